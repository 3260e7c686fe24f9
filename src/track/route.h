// Track analysis: the route through the checkpoints, the passage of the route
// through each of its tiles, and the racing line of aim points. All of it is
// built once per race, before the reply to the welcome.
//
// Index
//   - Route          the three parallel lists; RouteCounters, the match's
//                    place along them
//   - Route search   RouteSearch, route_search, build_route
//   - Passages       Side, build_passages
//   - Aim points     build_points
//   - Whole route    driver_skill_level, RouteBuild, build_whole_route
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Route
//-----------------------------------------------------------------------------

// Three lists of equal length n, indexed by route index. Indices are kept
// unwrapped and every lookup reduces them modulo n. Built once per race and
// only read after that.
struct Route {
  std::vector<TilePos> tiles;     // closed chain of 4-adjacent tiles
  std::vector<int32_t> passages;  // 4 * entry side + exit side per tile
  std::vector<Vec2> points;       // aim points, pixels
};

// The route's counters: where the match stands on the route. Game handling
// owns and advances them, once per tick message; the planner and the vehicle
// model are handed them with every call.
struct RouteCounters {
  int32_t progress = -1;  // last route index the own car reached
  int32_t tick = 0;       // tick messages handled so far
};

// An index reduced into 0..n-1 (n > 0), also for negative indices.
inline int32_t wrap_index(int64_t index, int64_t n) {
  int64_t r = index % n;
  return static_cast<int32_t>(r < 0 ? r + n : r);
}

//-----------------------------------------------------------------------------
// Route search
//-----------------------------------------------------------------------------

inline constexpr uint32_t unreached = 0x80000000u;

// The result of one first-in first-out label-correcting search over the grid.
struct RouteSearch {
  std::vector<uint32_t> cost;   // per tile; unreached, 0 at the start, >= 2 elsewhere
  std::vector<TilePos> parent;  // per tile; where the cheapest known step came from
};

// Least costs from start over the whole grid (start must lie inside it). The
// avoid tile costs one unit more to enter; (-1, -1) when there is none.
RouteSearch route_search(const TrackMap& track, TilePos start, TilePos avoid);

// The closed chain of tiles through the checkpoints that lie inside the grid.
// Empty when none does.
std::vector<TilePos> build_route(const TrackMap& track);

//-----------------------------------------------------------------------------
// Passages
//-----------------------------------------------------------------------------

enum Side : int32_t {
  side_none = -1,
  west = 0,
  east = 1,
  north = 2,
  south = 3,
};

// One code per route tile: 4 * entry side + exit side. A negative code (a
// tile followed by itself) is stored as computed; the caller learns of it
// through degenerate_passages.
std::vector<int32_t> build_passages(const Route& route);

// How many codes are negative: tiles followed by themselves, which have no
// heading. The driver logs one "Error" line for each.
int32_t degenerate_passages(const std::vector<int32_t>& passages);

//-----------------------------------------------------------------------------
// Aim points
//-----------------------------------------------------------------------------

// The racing line: tile centres at skill 1 and below, a quarter tile ahead or
// toward the inner corner at 2, and the sideways line shift on top from 3 on.
// Codes outside 0..15 get the tile centre and no shift.
std::vector<Vec2> build_points(const TrackMap& track, const Route& route, int32_t skill_level);

//-----------------------------------------------------------------------------
// Whole route
//-----------------------------------------------------------------------------

// The skill level the driver plays at; tools that show the driver's racing
// line use it too.
inline constexpr int32_t driver_skill_level = 99;

struct RouteBuild {
  Route route;                   // tiles, passages, points
  int32_t degenerate_tiles = 0;  // negative passage codes (degenerate_passages)
};

// The route as the driver lays it before answering the welcome: build_route,
// then build_passages, then build_points at the skill level, each reading what
// the earlier ones built. Nothing is logged.
RouteBuild build_whole_route(const TrackMap& track, int32_t skill_level);

}  // namespace kartpilot
