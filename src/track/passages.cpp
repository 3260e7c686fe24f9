// Passage codes: how the route enters and leaves each of its tiles.
//
// A tile followed by itself (a route of one tile, or a route whose last
// checkpoint equals its first) has no heading; its code and its successor's
// code come out negative or otherwise outside the sixteen passages. Such
// codes are kept as computed, and the aim points treat them as no passage.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "track/route.h"

namespace kartpilot {
namespace {

// The side of here on which next lies, rows first.
Side heading(TilePos here, TilePos next) {
  if (next.tile_y < here.tile_y) return north;
  if (next.tile_y > here.tile_y) return south;
  if (next.tile_x < here.tile_x) return west;
  if (next.tile_x > here.tile_x) return east;
  return side_none;
}

Side opposite(Side side) {
  switch (side) {
    case west: return east;
    case east: return west;
    case north: return south;
    case south: return north;
    case side_none: return side_none;
  }
  return side_none;
}

}  // namespace

std::vector<int32_t> build_passages(const Route& route) {
  const std::size_t n = route.tiles.size();

  // The heading of every index.
  std::vector<Side> headings(n, side_none);
  for (std::size_t i = 0; i < n; ++i) headings[i] = heading(route.tiles[i], route.tiles[(i + 1) % n]);

  // Entry side from the previous heading, exit side from this one.
  std::vector<int32_t> passages(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Side entry = opposite(headings[(i + n - 1) % n]);
    passages[i] = headings[i] + 4 * entry;
  }
  return passages;
}

int32_t degenerate_passages(const std::vector<int32_t>& passages) {
  int32_t count = 0;
  for (const int32_t code : passages) {
    if (code < 0) ++count;
  }
  return count;
}

}  // namespace kartpilot
