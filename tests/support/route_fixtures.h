// Hand-built tracks and routes for the vehicle and planner tests: the route's
// lists are filled directly, so these tests depend on no route builder.
//
// Index
//   - straight_track    one east-west row of tiles, every tile passed west to east
//   - ring_track        a rectangular ring driven clockwise (east along the top)
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/model.h"
#include "track/route.h"

namespace kartpilot::testing {

struct Fixture {
  TrackMap track;
  Route route;
  RouteCounters counters;
};

// The side of tile a that faces its 4-neighbour b (west 0, east 1, north 2, south 3).
inline int32_t side_toward(TilePos a, TilePos b) {
  if (b.tile_x < a.tile_x) return 0;
  if (b.tile_x > a.tile_x) return 1;
  if (b.tile_y < a.tile_y) return 2;
  return 3;
}

// Passage codes (4 * entry side + exit side) and tile-centre aim points for a
// closed chain of tiles.
inline void fill_passages_and_centres(Fixture& f) {
  const std::size_t n = f.route.tiles.size();
  f.route.passages.assign(n, 0);
  f.route.points.assign(n, Vec2{});
  for (std::size_t i = 0; i < n; ++i) {
    const TilePos prev = f.route.tiles[(i + n - 1) % n];
    const TilePos cur = f.route.tiles[i];
    const TilePos next = f.route.tiles[(i + 1) % n];
    f.route.passages[i] = 4 * side_toward(cur, prev) + side_toward(cur, next);
    f.route.points[i] = Vec2{static_cast<float>(cur.tile_x * f.track.tile_width + f.track.tile_width / 2),
                             static_cast<float>(cur.tile_y * f.track.tile_height + f.track.tile_height / 2)};
  }
}

// A row of `length` tiles of code 1 (west to east) with 128-pixel tiles; the
// aim points are the tile centres (64 + 128 i, 64). The chain wraps from the
// east end back to the west end, which only matters for index arithmetic.
inline Fixture straight_track(int32_t length, int32_t tile_width = 128, int32_t tile_height = 128) {
  Fixture f;
  f.track.tile_width = tile_width;
  f.track.tile_height = tile_height;
  f.track.columns = length;
  f.track.rows = 1;
  f.track.tiles.assign(static_cast<std::size_t>(length), TileShape::horizontal);
  for (int32_t i = 0; i < length; ++i) {
    f.route.tiles.push_back(TilePos{i, 0});
    f.route.passages.push_back(1);
    f.route.points.push_back(Vec2{static_cast<float>(i * tile_width + tile_width / 2),
                                  static_cast<float>(tile_height / 2)});
  }
  return f;
}

// A ring of columns x rows tiles (both >= 2) around a blank centre, 128-pixel
// tiles, driven clockwise from the north-west corner: east along the north
// row, south down the east column, west along the south row, north up the
// west column. Aim points at the tile centres. The grid itself stays blank:
// the vehicle model and the planner read only the route's lists.
inline Fixture ring_track(int32_t columns, int32_t rows) {
  Fixture f;
  f.track.tile_width = 128;
  f.track.tile_height = 128;
  f.track.columns = columns;
  f.track.rows = rows;
  f.track.tiles.assign(static_cast<std::size_t>(columns * rows), TileShape::blank);
  for (int32_t x = 0; x < columns - 1; ++x) f.route.tiles.push_back({x, 0});
  for (int32_t y = 0; y < rows - 1; ++y) f.route.tiles.push_back({columns - 1, y});
  for (int32_t x = columns - 1; x > 0; --x) f.route.tiles.push_back({x, rows - 1});
  for (int32_t y = rows - 1; y > 0; --y) f.route.tiles.push_back({0, y});
  fill_passages_and_centres(f);
  return f;
}

// A car at rest at (x, y) facing (dx, dy), with no boost recorded.
inline Car car_at(float x, float y, float dx = 1.0f, float dy = 0.0f) {
  Car car;
  car.pos = Vec2{x, y};
  car.direction = Vec2{dx, dy};
  car.velocity = Vec2{0.0f, 0.0f};
  car.boost_tick = no_tick;
  return car;
}

}  // namespace kartpilot::testing
