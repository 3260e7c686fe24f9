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
// Meant for a route with at least one tile; without tiles the car counts as
// outside the lane and nothing divides or takes a modulo by zero.
void advance_car(Car& car, int32_t route_index, int32_t command, int32_t tick_offset,
                 const TrackMap& track, const Route& route);

// The route index after the tick: one more when the car now stands on the next
// route tile, otherwise the given one. Without route tiles, and at INT32_MAX
// (where the index cannot grow), the given one.
int32_t follow_route(const Car& car, int32_t route_index, const TrackMap& track,
                     const Route& route);

//-----------------------------------------------------------------------------
// Lane test
//-----------------------------------------------------------------------------

// Whether a position lies well inside the passage of one route element.
// False without route tiles, for an element without a passage code, and for
// codes outside the passage table (0, 5, 10, 15, negative, above 15).
bool in_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index);

// in_lane for the route elements p - 1, p and p + 1 that stand on the car's tile.
// Any int32 index is safe: the neighbours are formed in 64 bits.
bool on_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index,
             TilePos car_tile);

}  // namespace kartpilot
