// Inside the planner: one candidate's look-ahead, step by step, with a hook
// after every simulated tick. The reference search and its trace both run
// candidates through this one function, so a trace shows exactly the motion
// and the draws that the search scored.
#pragma once

#include <cstdint>

#include "planner/planner.h"
#include "vehicle/vehicle.h"

namespace kartpilot::look_ahead {

// Runs candidate c on a copy of the car from the counters' progress and
// returns its score; after tick offset i (0..59) has moved the car,
// after_tick(i, car, route index) is called. With a hook that does nothing,
// the compiler leaves nothing of it.
template <typename AfterTick>
float run_candidate(const TrackMap& track, const Route& route, const RouteCounters& counters,
                    bool moving_backwards, int32_t candidate, Car car, DrawSource draws,
                    AfterTick&& after_tick) {
  const int32_t start_index = counters.progress;

  // Where the car starts.
  const float start_progress = route_progress(route, car.pos, start_index);

  // Starting to reverse from (almost) standstill is slightly discouraged.
  const float penalty = start_penalty(drive_command(candidate, 0, moving_backwards), car.velocity);

  // The look-ahead.
  int32_t p = start_index;
  for (int32_t i = 0; i < look_ahead_ticks; ++i) {
    const Command command = drive_command(candidate, i, moving_backwards);
    advance_car(car, p, command, i, track, route, counters, draws);
    p = follow_route(car, p, track, route);
    after_tick(i, car, p);
  }

  // Progress made, then the penalty.
  return (route_progress(route, car.pos, p) - start_progress) + penalty;
}

}  // namespace kartpilot::look_ahead
