// Placeholder until the track analysis lands.
#include "track/route.h"

namespace kartpilot {
RouteSearch route_search(const TrackMap&, TilePos, TilePos) { return {}; }
std::vector<TilePos> build_route(const TrackMap&) { return {}; }
std::vector<int32_t> build_passages(const Route&) { return {}; }
std::vector<Vec2> build_points(const TrackMap&, const Route&, int32_t) { return {}; }
}  // namespace kartpilot
