// The vehicle model: one tick of the own car's predicted motion, its progress
// along the route, and the lane test that chooses its drag.
//
// Index
//   - Motion         advance_car, follow_route
//   - Lane test      in_lane, on_lane
#pragma once

#include <cstdint>

#include "model/model.h"
#include "track/route.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Motion
//-----------------------------------------------------------------------------

// One game tick (1/30 s) of the car under a command (bits 0 to 4 are read).
// tick_offset is the 0-based tick within the look-ahead. The only effect
// outside the car is one draw of rand() while the car stands on ice.
// The route must have at least one tile.
void advance_car(Car& car, int32_t route_index, int32_t command, int32_t tick_offset,
                 const TrackMap& track, const Route& route);

// The route index after the tick: one more when the car now stands on the next
// route tile, otherwise the given one.
int32_t follow_route(const Car& car, int32_t route_index, const TrackMap& track,
                     const Route& route);

//-----------------------------------------------------------------------------
// Lane test
//-----------------------------------------------------------------------------

// Whether a position lies well inside the passage of one route element.
bool in_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index);

// in_lane for the route elements p - 1, p and p + 1 that stand on the car's tile.
bool on_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index,
             TilePos car_tile);

}  // namespace kartpilot
