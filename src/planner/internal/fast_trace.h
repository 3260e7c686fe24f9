// The fast search's part of a trace: every candidate that never reaches ice,
// from the lanes, with its path. Candidates that reach ice draw, so the
// trace runs them itself, in candidate order (trace.cpp).
//
// Index
//   - Lanes for a trace   LaneTrace, trace_lanes
#pragma once

#include <cstdint>

#include "model/model.h"
#include "planner/fast_planner.h"
#include "planner/planner.h"
#include "track/route.h"

namespace kartpilot::fast {

//-----------------------------------------------------------------------------
// Lanes for a trace
//-----------------------------------------------------------------------------

// Arrays by candidate (candidate_count each; paths look_ahead_ticks a
// candidate) that trace_lanes fills.
struct LaneTrace {
  Vec2* paths = nullptr;           // the position after each tick
  float* scores = nullptr;         // score_candidate's score, bit for bit
  int32_t* final_index = nullptr;  // the route index after the last tick
  bool* on_ice = nullptr;          // reached ice: nothing else is set for it
};

// Every candidate on the kernel's lanes, as plan_command_with runs them; a
// candidate that reaches ice is only marked. Draws nothing. False, with
// nothing set, where the kernel cannot run, where the lanes cannot be exact
// (the search runs the reference there), and where the car starts on ice.
bool trace_lanes(FastKernel kernel, const TrackMap& track, const Route& route,
                 const RouteCounters& counters, const Car& car, bool backwards, LaneTrace& out);

}  // namespace kartpilot::fast
