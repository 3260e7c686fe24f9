// The trace pass: the search's candidates with their paths kept, from the
// fast search's lanes (internal/fast_trace.h), or step by step as
// score_candidate runs them where the lanes cannot run.
//
// Index
//   - Steps          best_candidate, start_trace, run_kept, finish_trace
//   - Passes         trace_plan_reference, trace_plan_with, trace_plan
#include "planner/trace.h"

#include <algorithm>
#include <cstddef>

#include "planner/internal/fast_trace.h"
#include "planner/internal/look_ahead.h"

namespace kartpilot {
namespace {

//-----------------------------------------------------------------------------
// Steps
//-----------------------------------------------------------------------------

// The best of count candidates from first, as the search chooses: strictly
// better only, so ties keep the lowest index and NaN never wins; first when
// none beats the starting best.
int32_t best_candidate(const float* scores, int32_t first, int32_t count) {
  float best = starting_best;
  int32_t chosen = first;
  for (int32_t c = first; c < first + count; ++c) {
    if (scores[c] > best) {
      best = scores[c];
      chosen = c;
    }
  }
  return chosen;
}

// Clears what the last pass showed; false where the route leaves nothing to
// measure against, and candidate 0 is the answer without a simulation.
bool start_trace(const Route& route, bool moving_backwards, PlanTrace& trace) {
  trace.chosen = 0;
  trace.rescore = 0.0f;
  trace.command = drive_command(0, 0, moving_backwards);
  std::fill(std::begin(trace.pattern_best), std::end(trace.pattern_best), 0);
  trace.aim_first_index = 0;  // no aim point read
  trace.aim_last_index = -1;
  trace.simulated = !route.tiles.empty() && !route.points.empty();
  if (!trace.simulated) {
    trace.scores.clear();
    trace.paths.clear();
    return false;
  }
  trace.scores.resize(candidate_count);
  trace.paths.resize(static_cast<std::size_t>(candidate_count) * look_ahead_ticks);
  return true;
}

// Candidate c step by step as score_candidate runs it, its path kept and its
// score set; returns the route index after the last tick.
int32_t run_kept(const TrackMap& track, const Route& route, const RouteCounters& counters,
                 bool moving_backwards, int32_t c, const Car& own_car, DrawSource draws,
                 PlanTrace& trace) {
  Vec2* path = &trace.paths[static_cast<std::size_t>(c) * look_ahead_ticks];
  int32_t final_index = counters.progress;
  trace.scores[static_cast<std::size_t>(c)] = look_ahead::run_candidate(
      track, route, counters, moving_backwards, c, own_car, draws,
      [&](int32_t i, const Car& car, int32_t p) {
        path[i] = car.pos;
        final_index = p;
      });
  return final_index;
}

// The aim points read, the choice overall and per pattern, and the chosen
// candidate once more, as the search does (on ice it draws anew).
void finish_trace(const TrackMap& track, const Route& route, const RouteCounters& counters,
                  const Car& own_car, bool moving_backwards, DrawSource draws, int64_t last_index,
                  PlanTrace& trace) {
  // route_progress reads the points around the start and the final indices.
  trace.aim_first_index = static_cast<int32_t>(std::max<int64_t>(int64_t{counters.progress} - 1, INT32_MIN));
  trace.aim_last_index = static_cast<int32_t>(std::min<int64_t>(last_index + 1, INT32_MAX));

  const float* scores = trace.scores.data();
  trace.chosen = best_candidate(scores, 0, candidate_count);
  for (int32_t pattern = 0; pattern < action_pattern_count; ++pattern) {
    trace.pattern_best[pattern] =
        best_candidate(scores, pattern * switch_positions, switch_positions);
  }

  trace.rescore = score_candidate(track, route, counters, moving_backwards, trace.chosen,
                                  own_car, draws);
  trace.command = drive_command(trace.chosen, 0, moving_backwards);
}

}  // namespace

//-----------------------------------------------------------------------------
// Passes
//-----------------------------------------------------------------------------

void trace_plan_reference(const TrackMap& track, const Route& route, const RouteCounters& counters,
                          const Car& own_car, bool moving_backwards, DrawSource draws,
                          PlanTrace& trace) {
  if (!start_trace(route, moving_backwards, trace)) return;
  int64_t last_index = counters.progress;
  for (int32_t c = 0; c < candidate_count; ++c) {
    last_index = std::max<int64_t>(
        last_index, run_kept(track, route, counters, moving_backwards, c, own_car, draws, trace));
  }
  finish_trace(track, route, counters, own_car, moving_backwards, draws, last_index, trace);
}

void trace_plan_with(FastKernel kernel, const TrackMap& track, const Route& route,
                     const RouteCounters& counters, const Car& own_car, bool moving_backwards,
                     DrawSource draws, PlanTrace& trace) {
  if (!start_trace(route, moving_backwards, trace)) return;
  int32_t final_index[candidate_count];
  fast::LaneTrace lanes{trace.paths.data(), trace.scores.data(), final_index};
  const bool from_lanes =
      fast::trace_lanes(kernel, track, route, counters, own_car, moving_backwards, draws, lanes);
  int64_t last_index = counters.progress;
  for (int32_t c = 0; c < candidate_count; ++c) {
    if (!from_lanes) {
      final_index[c] = run_kept(track, route, counters, moving_backwards, c, own_car, draws, trace);
    }
    last_index = std::max<int64_t>(last_index, final_index[c]);
  }
  finish_trace(track, route, counters, own_car, moving_backwards, draws, last_index, trace);
}

void trace_plan(const TrackMap& track, const Route& route, const RouteCounters& counters,
                const Car& own_car, bool moving_backwards, DrawSource draws, PlanTrace& trace) {
  trace_plan_with(best_fast_kernel(), track, route, counters, own_car, moving_backwards, draws,
                  trace);
}

}  // namespace kartpilot
