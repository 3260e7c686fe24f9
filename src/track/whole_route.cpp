// The route as one piece: the three builders in the order each needs the
// results of the ones before it.
#include "track/route.h"

namespace kartpilot {

RouteBuild build_whole_route(const TrackMap& track, int32_t skill_level) {
  RouteBuild build;
  build.route.tiles = build_route(track);
  build.route.passages = build_passages(build.route);
  build.degenerate_tiles = degenerate_passages(build.route.passages);
  build.route.points = build_points(track, build.route, skill_level);
  return build;
}

}  // namespace kartpilot
