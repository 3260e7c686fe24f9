// Test tracks for the route, passage and aim point tests: grids drawn as rows
// of characters, generated closed loops drawn with the proper pieces, and the
// checks that every route must pass.
//
// Index
//   - Drawing     draw_track, draw_loop
//   - Generators  Random, random_loop, random_walk_route
//   - Checks      adjacent, visits_in_order
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"

namespace kartpilot::fixtures {

//-----------------------------------------------------------------------------
// Drawing
//-----------------------------------------------------------------------------

// A track from rows of equal length, north row first.
inline TrackMap draw_track(const std::vector<std::string>& rows, const std::vector<TilePos>& path,
                           int32_t tile_width = 100, int32_t tile_height = 100) {
  TrackMap track;
  track.tile_width = tile_width;
  track.tile_height = tile_height;
  track.rows = static_cast<int32_t>(rows.size());
  track.columns = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
  for (const std::string& row : rows)
    for (char c : row) {
      const char text[2] = {c, '\0'};
      track.tiles.push_back(tile_shape_from_char(text));
    }
  track.path = path;
  return track;
}

// Open sides of a shape, as north, south, west, east flags.
struct OpenSides {
  bool north = false;
  bool south = false;
  bool west = false;
  bool east = false;
};

inline OpenSides open_sides_of(TileShape shape) {
  switch (shape) {
    case TileShape::horizontal: return {false, false, true, true};
    case TileShape::vertical: return {true, true, false, false};
    case TileShape::corner_se: return {false, true, false, true};
    case TileShape::corner_sw: return {false, true, true, false};
    case TileShape::corner_ne: return {true, false, false, true};
    case TileShape::corner_nw: return {true, false, true, false};
    case TileShape::crossing: return {true, true, true, true};
    case TileShape::blank: break;
  }
  return {};
}

// Draws a closed chain of distinct tiles into an otherwise blank grid, every
// tile with the piece open toward its two neighbours in the chain.
inline TrackMap draw_loop(int32_t columns, int32_t rows, const std::vector<TilePos>& loop) {
  TrackMap track;
  track.tile_width = 100;
  track.tile_height = 100;
  track.columns = columns;
  track.rows = rows;
  track.tiles.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                     TileShape::blank);
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TilePos here = loop[i];
    OpenSides open;
    for (const TilePos other : {loop[(i + n - 1) % n], loop[(i + 1) % n]}) {
      open.north = open.north || other.tile_y < here.tile_y;
      open.south = open.south || other.tile_y > here.tile_y;
      open.west = open.west || other.tile_x < here.tile_x;
      open.east = open.east || other.tile_x > here.tile_x;
    }
    TileShape shape = TileShape::blank;
    if (open.west && open.east) shape = TileShape::horizontal;
    if (open.north && open.south) shape = TileShape::vertical;
    if (open.south && open.east) shape = TileShape::corner_se;
    if (open.south && open.west) shape = TileShape::corner_sw;
    if (open.north && open.east) shape = TileShape::corner_ne;
    if (open.north && open.west) shape = TileShape::corner_nw;
    track.tiles[static_cast<std::size_t>(here.tile_y) * static_cast<std::size_t>(columns) +
                static_cast<std::size_t>(here.tile_x)] = shape;
  }
  return track;
}

//-----------------------------------------------------------------------------
// Generators
//-----------------------------------------------------------------------------

// A small deterministic generator, the same on every platform.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15u;
};

inline uint32_t next(Random& random) {
  random.state = random.state * 6364136223846793005u + 1442695040888963407u;
  return static_cast<uint32_t>(random.state >> 33);
}

// A number in 0..bound - 1 (bound > 0).
inline int32_t below(Random& random, int32_t bound) {
  return static_cast<int32_t>(next(random) % static_cast<uint32_t>(bound));
}

// A closed chain of distinct 4-adjacent tiles inside a columns x rows grid
// (both >= 2): a rectangle pushed out sideways by random bumps. A bump
// replaces the step A -> B by A -> A' -> B' -> B, where A' and B' lie beside
// A and B and on no tile of the chain, so the chain stays simple.
inline std::vector<TilePos> random_loop(Random& random, int32_t columns, int32_t rows,
                                        int32_t bumps) {
  const int32_t x0 = below(random, columns - 1);
  const int32_t y0 = below(random, rows - 1);
  const int32_t x1 = x0 + 1 + below(random, columns - 1 - x0);
  const int32_t y1 = y0 + 1 + below(random, rows - 1 - y0);
  std::vector<TilePos> loop;
  for (int32_t x = x0; x < x1; ++x) loop.push_back({x, y0});
  for (int32_t y = y0; y < y1; ++y) loop.push_back({x1, y});
  for (int32_t x = x1; x > x0; --x) loop.push_back({x, y1});
  for (int32_t y = y1; y > y0; --y) loop.push_back({x0, y});

  std::vector<bool> used(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  auto cell = [&](TilePos t) {
    return static_cast<std::size_t>(t.tile_y) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(t.tile_x);
  };
  for (const TilePos t : loop) used[cell(t)] = true;
  for (int32_t k = 0; k < bumps; ++k) {
    const std::size_t i = static_cast<std::size_t>(below(random, static_cast<int32_t>(loop.size())));
    const TilePos a = loop[i];
    const TilePos b = loop[(i + 1) % loop.size()];
    const int32_t side = below(random, 2) == 0 ? 1 : -1;
    // Perpendicular to a -> b.
    const int32_t dx = (b.tile_y - a.tile_y) * side;
    const int32_t dy = (a.tile_x - b.tile_x) * side;
    const TilePos a2{a.tile_x + dx, a.tile_y + dy};
    const TilePos b2{b.tile_x + dx, b.tile_y + dy};
    auto free_inside = [&](TilePos t) {
      return t.tile_x >= 0 && t.tile_y >= 0 && t.tile_x < columns && t.tile_y < rows &&
             !used[cell(t)];
    };
    if (!free_inside(a2) || !free_inside(b2)) continue;
    used[cell(a2)] = true;
    used[cell(b2)] = true;
    loop.insert(loop.begin() + static_cast<std::ptrdiff_t>(i) + 1, {a2, b2});
  }
  return loop;
}

// Closes a chain of 4-adjacent tiles: straight back to (0, 0), columns
// first, without repeating (0, 0) at the end.
inline void walk_home(std::vector<TilePos>& chain) {
  for (;;) {
    TilePos t = chain.back();
    if (t.tile_x != 0) {
      t.tile_x += t.tile_x < 0 ? 1 : -1;
    } else if (t.tile_y != 0) {
      t.tile_y += t.tile_y < 0 ? 1 : -1;
    } else {
      break;
    }
    chain.push_back(t);
  }
  if (chain.size() > 1) chain.pop_back();
}

// A closed chain of 4-adjacent tiles from (0, 0) with at least two tiles and
// no tile followed by itself: a random walk, then straight home. Tiles may
// repeat and the chain may reverse, so every passage code occurs.
inline std::vector<TilePos> random_walk_route(Random& random, int32_t steps) {
  std::vector<TilePos> route{{0, 0}};
  for (int32_t k = 0; k < steps; ++k) {
    TilePos t = route.back();
    switch (below(random, 4)) {
      case 0: --t.tile_y; break;
      case 1: ++t.tile_y; break;
      case 2: --t.tile_x; break;
      default: ++t.tile_x; break;
    }
    route.push_back(t);
  }
  walk_home(route);
  if (route.size() < 2) route = {{0, 0}, {1, 0}};
  return route;
}

//-----------------------------------------------------------------------------
// Checks
//-----------------------------------------------------------------------------

inline bool adjacent(TilePos a, TilePos b) {
  const int64_t dx = int64_t{a.tile_x} - b.tile_x;
  const int64_t dy = int64_t{a.tile_y} - b.tile_y;
  return (dx == 0 && (dy == 1 || dy == -1)) || (dy == 0 && (dx == 1 || dx == -1));
}

// Whether the route starts at path[0] and passes the checkpoints in order.
inline bool visits_in_order(const std::vector<TilePos>& route, const std::vector<TilePos>& path) {
  if (path.empty()) return route.empty();
  if (route.empty() || route[0] != path[0]) return false;
  std::size_t at = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == route[at]) continue;
    ++at;
    while (at < route.size() && route[at] != path[i]) ++at;
    if (at == route.size()) return false;
  }
  return true;
}

}  // namespace kartpilot::fixtures
