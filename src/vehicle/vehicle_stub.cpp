// Placeholder until the vehicle model lands.
#include "vehicle/vehicle.h"

namespace kartpilot {
// Stands in for vehicle behaviour with fixed answers: cars never move, route progress never
// advances, and no point counts as inside a lane.
void advance_car(Car&, int32_t, int32_t, int32_t, const TrackMap&, const Route&) {}
int32_t follow_route(const Car&, int32_t route_index, const TrackMap&, const Route&) { return route_index; }
bool in_lane(const TrackMap&, const Route&, Vec2, int32_t) { return false; }
bool on_lane(const TrackMap&, const Route&, Vec2, int32_t, TilePos) { return false; }
}  // namespace kartpilot
