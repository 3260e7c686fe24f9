// The fast search's part of a trace: every candidate with its path, from the
// lanes where it never reaches ice, else finished from there on a lean lane
// in candidate order, drawing as the search's first runs draw.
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
};

// Every candidate as plan_command_with's first runs give it, in candidate
// order: what score_candidate called for c = 0, 1, ... 1036 would give, with
// the same draws from `draws`. False, with nothing set or drawn, where the
// kernel cannot run and where the lanes cannot be exact (the search runs the
// reference there).
bool trace_lanes(FastKernel kernel, const TrackMap& track, const Route& route,
                 const RouteCounters& counters, const Car& car, bool backwards, DrawSource draws,
                 LaneTrace& out);

}  // namespace kartpilot::fast
