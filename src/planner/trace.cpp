// The trace pass: the reference search, keeping what it computes.
#include "planner/trace.h"

#include <algorithm>
#include <cstddef>

#include "planner/internal/look_ahead.h"

namespace kartpilot {
namespace {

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

}  // namespace

void trace_plan(const TrackMap& track, const Route& route, const RouteCounters& counters,
                const Car& own_car, bool moving_backwards, DrawSource draws, PlanTrace& trace) {
  trace.chosen = 0;
  trace.rescore = 0.0f;
  trace.command = drive_command(0, 0, moving_backwards);
  std::fill(std::begin(trace.pattern_best), std::end(trace.pattern_best), 0);
  trace.aim_first_index = 0;  // no aim point read
  trace.aim_last_index = -1;

  // Without a route there is nothing to measure against: candidate 0.
  trace.simulated = !route.tiles.empty() && !route.points.empty();
  if (!trace.simulated) {
    trace.scores.clear();
    trace.paths.clear();
    return;
  }
  trace.scores.resize(candidate_count);
  trace.paths.resize(static_cast<std::size_t>(candidate_count) * look_ahead_ticks);

  // Every candidate, in index order (the order of the draws), path kept.
  int64_t last_index = counters.progress;
  for (int32_t c = 0; c < candidate_count; ++c) {
    Vec2* path = &trace.paths[static_cast<std::size_t>(c) * look_ahead_ticks];
    int32_t final_index = counters.progress;
    trace.scores[static_cast<std::size_t>(c)] = look_ahead::run_candidate(
        track, route, counters, moving_backwards, c, own_car, draws,
        [&](int32_t i, const Car& car, int32_t p) {
          path[i] = car.pos;
          final_index = p;
        });
    last_index = std::max<int64_t>(last_index, final_index);
  }

  // route_progress reads the points around the start and the final indices.
  trace.aim_first_index = static_cast<int32_t>(std::max<int64_t>(int64_t{counters.progress} - 1, INT32_MIN));
  trace.aim_last_index = static_cast<int32_t>(std::min<int64_t>(last_index + 1, INT32_MAX));

  // The choice, overall and per pattern.
  const float* scores = trace.scores.data();
  trace.chosen = best_candidate(scores, 0, candidate_count);
  for (int32_t pattern = 0; pattern < action_pattern_count; ++pattern) {
    trace.pattern_best[pattern] =
        best_candidate(scores, pattern * switch_positions, switch_positions);
  }

  // The chosen candidate once more, as the search does; on ice it draws anew.
  trace.rescore = score_candidate(track, route, counters, moving_backwards, trace.chosen,
                                  own_car, draws);
  trace.command = drive_command(trace.chosen, 0, moving_backwards);
}

}  // namespace kartpilot
