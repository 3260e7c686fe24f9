// The planner's trace: everything the search weighed for one tick, for the
// tools that explain a race. It runs the search in a pass of its own, on the
// fast kernels' lanes in an instantiation of their own, so plan_command
// carries nothing of it unless asked to plan by tracing (PlanOptions::trace).
//
// Index
//   - Trace          PlanTrace, pattern_of, switch_tick_of, trace_plan,
//                    trace_plan_with, trace_plan_reference
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"
#include "planner/fast_planner.h"
#include "planner/planner.h"
#include "track/route.h"
#include "vehicle/vehicle.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Trace
//-----------------------------------------------------------------------------

struct PlanTrace {
  bool simulated = false;       // false: no route tiles or points, nothing simulated
  std::vector<float> scores;    // by candidate, the score the search compared
  std::vector<Vec2> paths;      // by candidate, look_ahead_ticks positions after each tick
  int32_t chosen = 0;           // the winning candidate
  float rescore = 0.0f;         // its second scoring run (the plan's score)
  Command command = 0;          // its command at offset 0, as the plan gives it
  int32_t pattern_best[action_pattern_count] = {};  // best candidate of each pattern
  int32_t aim_first_index = 0;  // route indices (unwrapped) of the first and last aim
  int32_t aim_last_index = -1;  // point route_progress read; last < first: none
};

// The action pattern of candidate c, and the tick offset from which it holds
// its second command (60 holds the first throughout).
inline int32_t pattern_of(int32_t candidate) { return candidate / switch_positions; }
inline int32_t switch_tick_of(int32_t candidate) {
  return look_ahead_ticks - candidate % switch_positions;
}

// The search of plan_command_reference with every candidate's score and path
// kept: the same simulation, the same choice (lowest index on ties, NaN never
// wins) and the same draws from the source, in the same order, so the command
// and the source's state afterwards are those of plan_command for the same
// inputs. The best of each pattern is chosen by the same rule. Reuses the
// trace's storage; allocates only when that grows.
//
// trace_plan_reference runs every candidate step by step. trace_plan_with
// gives the same trace, bit for bit: the candidates that never reach ice come
// from the kernel's lanes (a kernel this processor lacks, and the cases the
// lanes leave to the reference, run step by step), and those that reach ice
// are finished on a lean lane from where they reached it, in candidate order,
// so that they draw as the search does.
// trace_plan is trace_plan_with on the widest available kernel.
void trace_plan(const TrackMap& track, const Route& route, const RouteCounters& counters,
                const Car& own_car, bool moving_backwards, DrawSource draws, PlanTrace& trace);
void trace_plan_with(FastKernel kernel, const TrackMap& track, const Route& route,
                     const RouteCounters& counters, const Car& own_car, bool moving_backwards,
                     DrawSource draws, PlanTrace& trace);
void trace_plan_reference(const TrackMap& track, const Route& route, const RouteCounters& counters,
                          const Car& own_car, bool moving_backwards, DrawSource draws,
                          PlanTrace& trace);

}  // namespace kartpilot
