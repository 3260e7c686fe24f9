// Route search and route building.
//
// The search is a first-in first-out label-correcting search, and which of
// several equally cheap ways it keeps depends on its queue discipline, so the
// order of work below is part of the result.
//
// The queue holds from-tiles instead of (from, to) steps. The four steps out
// of one tile are appended together and therefore taken one right after the
// other; taking one of them can only lower the cost of its own target, which
// is neither the from-tile nor one of the other three targets. Taking the
// four steps when their from-tile leaves the queue, with the from-tile's cost
// as it stands then, is therefore the same search step for step. Taken
// entries leave the queue, so its memory follows the entries still waiting,
// not every step ever appended.
//
// Degenerate tracks:
//   - Checkpoints outside the grid are left out before the route is built;
//     the route runs through the checkpoints that lie inside, in their order.
//   - A track with no checkpoint inside the grid (an empty checkpoint list
//     included) gets an empty route.
//   - Grid cells missing from a short `tiles` list read as blank, and a
//     shape value outside the enumeration has no open side either.
//   - A search from a start outside the grid reaches no tile: every cost
//     stays unreached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "track/route.h"

namespace kartpilot {
namespace {

//-----------------------------------------------------------------------------
// Grid
//-----------------------------------------------------------------------------

// Open sides of a piece, one bit each.
constexpr uint8_t open_north = 1;
constexpr uint8_t open_south = 2;
constexpr uint8_t open_west = 4;
constexpr uint8_t open_east = 8;

uint8_t open_sides(TileShape shape) {
  switch (shape) {
    case TileShape::horizontal: return open_west | open_east;
    case TileShape::vertical: return open_north | open_south;
    case TileShape::corner_se: return open_south | open_east;
    case TileShape::corner_sw: return open_south | open_west;
    case TileShape::corner_ne: return open_north | open_east;
    case TileShape::corner_nw: return open_north | open_west;
    case TileShape::crossing: return open_north | open_south | open_west | open_east;
    case TileShape::blank: return 0;
  }
  return 0;
}

// The grid as the search walks it: cell index y * columns + x.
struct Grid {
  int64_t columns = 0;         // tiles in a row, >= 0
  int64_t rows = 0;            // number of rows, >= 0
  std::size_t cells = 0;       // columns * rows
  std::vector<uint8_t> open;   // open sides per cell
};

Grid make_grid(const TrackMap& track) {
  Grid grid;
  grid.columns = track.columns > 0 ? track.columns : 0;
  grid.rows = track.rows > 0 ? track.rows : 0;
  if (grid.columns == 0 || grid.rows == 0) {
    grid.columns = 0;
    grid.rows = 0;
  }
  // Both factors are below 2^31, so the product fits.
  grid.cells = static_cast<std::size_t>(grid.columns * grid.rows);
  grid.open.assign(grid.cells, 0);
  const std::size_t drawn = track.tiles.size() < grid.cells ? track.tiles.size() : grid.cells;
  for (std::size_t i = 0; i < drawn; ++i) grid.open[i] = open_sides(track.tiles[i]);
  return grid;
}

bool inside(const Grid& grid, TilePos tile) {
  return tile.tile_x >= 0 && tile.tile_y >= 0 && tile.tile_x < grid.columns &&
         tile.tile_y < grid.rows;
}

std::size_t cell_of(const Grid& grid, TilePos tile) {
  return static_cast<std::size_t>(int64_t{tile.tile_y} * grid.columns + tile.tile_x);
}

//-----------------------------------------------------------------------------
// Queue of from-tiles
//-----------------------------------------------------------------------------

// A first-in first-out ring of cell indices that doubles when full.
struct CellQueue {
  std::vector<std::size_t> ring;  // capacity, a power of two
  std::size_t head = 0;           // index of the oldest entry
  std::size_t size = 0;           // entries waiting
};

void push(CellQueue& queue, std::size_t cell) {
  if (queue.size == queue.ring.size()) {
    std::vector<std::size_t> grown(queue.ring.empty() ? 64 : queue.ring.size() * 2);
    for (std::size_t i = 0; i < queue.size; ++i)
      grown[i] = queue.ring[(queue.head + i) & (queue.ring.size() - 1)];
    queue.ring.swap(grown);
    queue.head = 0;
  }
  queue.ring[(queue.head + queue.size) & (queue.ring.size() - 1)] = cell;
  ++queue.size;
}

std::size_t pop(CellQueue& queue) {
  const std::size_t cell = queue.ring[queue.head];
  queue.head = (queue.head + 1) & (queue.ring.size() - 1);
  --queue.size;
  return cell;
}

//-----------------------------------------------------------------------------
// Search
//-----------------------------------------------------------------------------

// No cell: the avoid tile when it lies outside the grid.
constexpr std::size_t no_cell = static_cast<std::size_t>(-1);

RouteSearch search_grid(const Grid& grid, TilePos start, TilePos avoid) {
  RouteSearch search;
  // 1. Every tile unreached, the start at 0.
  search.cost.assign(grid.cells, unreached);
  search.parent.assign(grid.cells, TilePos{});
  if (!inside(grid, start)) return search;
  const std::size_t avoid_cell = inside(grid, avoid) ? cell_of(grid, avoid) : no_cell;
  const std::size_t start_cell = cell_of(grid, start);
  search.cost[start_cell] = 0;

  // 2. The four steps from the start.
  CellQueue queue;
  push(queue, start_cell);

  // 3. Take the steps in queue order. Every cost is that of a way without a
  // repeated tile (a repeat would have been dropped by the strict comparison),
  // at most 35 per step over fewer than 2^31 / 35 steps for any grid the
  // decoder yields, so the sum never reaches unreached.
  const std::size_t columns = static_cast<std::size_t>(grid.columns);
  const std::size_t rows = static_cast<std::size_t>(grid.rows);
  while (queue.size > 0) {
    const std::size_t from = pop(queue);
    const std::size_t from_x = from % columns;
    const std::size_t from_y = from / columns;
    const TilePos from_tile{static_cast<int32_t>(from_x), static_cast<int32_t>(from_y)};
    const uint32_t from_cost = search.cost[from];
    const uint8_t from_open = grid.open[from];

    // One step from -> to, leaving through from_side and entering through
    // to_side; a step that would leave the grid has been dropped already.
    auto take = [&](std::size_t to, uint8_t from_side, uint8_t to_side) {
      const uint8_t to_open = grid.open[to];
      uint32_t cost = from_cost + 2;
      if ((from_open & from_side) == 0) cost += 8;
      if ((to_open & to_side) == 0) cost += 8;
      if (to_open == 0) cost += 16;
      if (to == avoid_cell) cost += 1;
      if (cost < search.cost[to]) {
        search.cost[to] = cost;
        search.parent[to] = from_tile;
        push(queue, to);
      }
    };
    if (from_y > 0) take(from - columns, open_north, open_south);
    if (from_y + 1 < rows) take(from + columns, open_south, open_north);
    if (from_x > 0) take(from - 1, open_west, open_east);
    if (from_x + 1 < columns) take(from + 1, open_east, open_west);
  }
  // 4. Every tile holds its least cost from the start.
  return search;
}

//-----------------------------------------------------------------------------
// Route building
//-----------------------------------------------------------------------------

// The second-to-last tile of the route so far, or (-1, -1).
TilePos avoid_tile(const std::vector<TilePos>& route) {
  return route.size() >= 2 ? route[route.size() - 2] : TilePos{-1, -1};
}

// The way from the search's start to goal, goal first and the start left out.
// The walk is bounded by the grid size: parents lead to ever lower costs, so a
// finished search never needs more.
std::vector<TilePos> walk_back(const Grid& grid, const RouteSearch& search, TilePos goal) {
  std::vector<TilePos> collected;
  TilePos tile = goal;
  for (std::size_t walked = 0; walked < grid.cells; ++walked) {
    const std::size_t cell = cell_of(grid, tile);
    if (search.cost[cell] == 0) break;
    collected.push_back(tile);
    tile = search.parent[cell];
  }
  return collected;
}

// The collected tiles of one leg, from start (left out) to goal.
std::vector<TilePos> leg(const Grid& grid, TilePos start, TilePos goal, TilePos avoid) {
  if (start == goal) return {};
  return walk_back(grid, search_grid(grid, start, avoid), goal);
}

}  // namespace

RouteSearch route_search(const TrackMap& track, TilePos start, TilePos avoid) {
  return search_grid(make_grid(track), start, avoid);
}

std::vector<TilePos> build_route(const TrackMap& track) {
  const Grid grid = make_grid(track);
  std::vector<TilePos> path;
  for (const TilePos& checkpoint : track.path)
    if (inside(grid, checkpoint)) path.push_back(checkpoint);
  if (path.empty()) return {};

  // 1. The route starts at the first checkpoint.
  std::vector<TilePos> route{path[0]};

  // 2. One leg to every further checkpoint.
  for (std::size_t i = 1; i < path.size(); ++i) {
    const std::vector<TilePos> collected = leg(grid, path[i - 1], path[i], avoid_tile(route));
    route.insert(route.end(), collected.rbegin(), collected.rend());
  }

  // 3. The way back to the first checkpoint, without the first checkpoint.
  const std::vector<TilePos> collected = leg(grid, path.back(), path[0], avoid_tile(route));
  if (collected.size() > 1) route.insert(route.end(), collected.rbegin(), collected.rend() - 1);

  // 4.
  return route;
}

}  // namespace kartpilot
