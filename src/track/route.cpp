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
// A leg of the route needs only the way back from its goal, and the search
// for it stops as soon as that way can no longer change (goal_settled); the
// way is the one the search run to its end would leave.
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
//   - A grid of more than max_tiles tiles (the decoder never yields one) is
//     treated as no grid: no route, and a search returns empty lists.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "track/route.h"

namespace kartpilot {
namespace {

//-----------------------------------------------------------------------------
// Grid
//-----------------------------------------------------------------------------

// The most tiles a grid may hold; keeps padded cell indices within 32 bits
// and every cost below 2^30.
constexpr int64_t max_tiles = int64_t{1} << 24;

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

// Step directions in the order the search takes them.
enum Direction : uint8_t { to_north = 0, to_south = 1, to_west = 2, to_east = 3 };

// The direction back along a step in each direction.
constexpr uint8_t reverse_of[4] = {to_south, to_north, to_east, to_west};

// A label packs a tile's cost and the direction of the step that reached it:
// 4 * cost + direction. Costs stay below 2^30, so labels never wrap, and the
// label of an unreached tile lies above every other.
constexpr uint32_t unreached_label = 0xFFFFFFFFu;

uint32_t cost_of(uint32_t label) { return label == unreached_label ? unreached : label >> 2; }

// The grid as the search walks it, framed by one ring of border cells. A
// border cell holds label 0 for the whole search, which no step undercuts,
// so a step off the grid is dropped without a bounds test. Tile (x, y) is
// padded cell (y + 1) * stride + x + 1; cell 0 is border.
struct Grid {
  int32_t columns = 0;              // tiles in a row, >= 0
  int32_t rows = 0;                 // number of rows, >= 0
  std::size_t stride = 0;           // padded cells in a row: columns + 2
  std::size_t cells = 0;            // padded cells: stride * (rows + 2)
  std::vector<uint8_t> weight;      // 4 per padded cell: step costs, avoid unit not included
  std::vector<uint32_t> fresh;      // per padded cell: the labels every search starts from
};

bool inside(const Grid& grid, TilePos tile) {
  return tile.tile_x >= 0 && tile.tile_y >= 0 && tile.tile_x < grid.columns &&
         tile.tile_y < grid.rows;
}

std::size_t cell_of(const Grid& grid, TilePos tile) {
  return (static_cast<std::size_t>(tile.tile_y) + 1) * grid.stride +
         static_cast<std::size_t>(tile.tile_x) + 1;
}

TilePos tile_of(const Grid& grid, std::size_t cell) {
  return {static_cast<int32_t>(cell % grid.stride) - 1, static_cast<int32_t>(cell / grid.stride) - 1};
}

// The padded neighbour of a cell in a direction.
std::size_t step_to(const Grid& grid, std::size_t cell, uint8_t direction) {
  switch (direction) {
    case to_north: return cell - grid.stride;
    case to_south: return cell + grid.stride;
    case to_west: return cell - 1;
    default: return cell + 1;
  }
}

Grid make_grid(const TrackMap& track) {
  Grid grid;
  if (track.columns > 0 && track.rows > 0 && int64_t{track.columns} * track.rows <= max_tiles) {
    grid.columns = track.columns;
    grid.rows = track.rows;
  }
  grid.stride = static_cast<std::size_t>(grid.columns) + 2;
  grid.cells = grid.stride * (static_cast<std::size_t>(grid.rows) + 2);

  // Open sides per padded cell; border cells and cells missing from a short
  // tiles list have none.
  std::vector<uint8_t> open(grid.cells, 0);
  grid.fresh.assign(grid.cells, 0);
  const std::size_t drawn = track.tiles.size();
  std::size_t index = 0;
  for (int32_t y = 0; y < grid.rows; ++y) {
    for (int32_t x = 0; x < grid.columns; ++x, ++index) {
      const std::size_t cell = cell_of(grid, {x, y});
      grid.fresh[cell] = unreached_label;
      if (index < drawn) open[cell] = open_sides(track.tiles[index]);
    }
  }

  // Step costs: 2, 8 if the side left is closed, 8 if the side entered is
  // closed, 16 onto a tile with no open side.
  const uint8_t leaving[4] = {open_north, open_south, open_west, open_east};
  const uint8_t entering[4] = {open_south, open_north, open_east, open_west};
  grid.weight.assign(4 * grid.cells, 0);
  for (std::size_t cell = 0; cell < grid.cells; ++cell) {
    if (grid.fresh[cell] != unreached_label) continue;  // border
    for (uint8_t d = 0; d < 4; ++d) {
      const uint8_t to_open = open[step_to(grid, cell, d)];
      uint8_t cost = 2;
      if ((open[cell] & leaving[d]) == 0) cost += 8;
      if ((to_open & entering[d]) == 0) cost += 8;
      if (to_open == 0) cost += 16;
      grid.weight[4 * cell + d] = cost;
    }
  }
  return grid;
}

//-----------------------------------------------------------------------------
// Search
//-----------------------------------------------------------------------------

// The working state of one search, kept between the legs of a route so that
// its buffers are allocated once.
struct Search {
  std::vector<uint32_t> label;  // per padded cell; border cells 0
  std::vector<uint32_t> ring;   // queue of from-cells, a power of two long
};

// No goal: run the search to the end of its queue.
constexpr std::size_t whole_grid = 0;

// Whether the label of goal can no longer change: every entry still waiting
// is for a tile whose cost is at least cost(goal) - 2. A step costs 2 at
// least, so from then on every step taken reaches at least cost(goal), and
// every entry appended is for a tile of such a cost: no tile of cost up to
// cost(goal) is improved again. That covers the goal and every tile of its
// chain of parents, whose costs fall toward the start: the walk back from the
// goal is already the one the search run to its end would give.
bool goal_settled(const Search& search, std::size_t goal, std::size_t head, std::size_t tail,
                  std::size_t mask) {
  const uint32_t goal_label = search.label[goal];
  if (goal_label == unreached_label) return false;
  const uint32_t goal_cost = goal_label >> 2;
  for (std::size_t i = head; i != tail; ++i)
    if ((search.label[search.ring[i & mask]] >> 2) + 2 < goal_cost) return false;
  return true;
}

// One step from a tile whose label, without its direction bits, is base. It
// improves the target when cost(from) + step cost < cost(to), that is when
// base + 4 * step cost + 3 < label(to). Without branches, since the outcome
// of a step is as good as random: the label store writes the old label back
// when the step is dropped, and the ring slot past the tail is written always
// and kept only on an improvement.
template <uint8_t direction>
inline void take_step(uint32_t* label, uint32_t* ring, std::size_t mask, std::size_t& tail,
                      std::size_t to, uint32_t base, uint8_t weight) {
  const uint32_t reach = base + (static_cast<uint32_t>(weight) << 2);
  const uint32_t known = label[to];
  const bool better = reach + 3 < known;
  label[to] = better ? reach + direction : known;
  ring[tail & mask] = static_cast<uint32_t>(to);
  tail += better ? 1 : 0;
}

// Runs the search from start (inside the grid) to the end of its queue, or
// until the label of goal is settled. The grid's weights carry the avoid unit
// while it runs.
void run_search(Grid& grid, Search& search, TilePos start, TilePos avoid, std::size_t goal) {
  // Every tile unreached, the start at 0.
  search.label = grid.fresh;
  const std::size_t start_cell = cell_of(grid, start);
  search.label[start_cell] = 0;

  // The avoid unit on the four steps into the avoid tile.
  const std::size_t avoid_cell = inside(grid, avoid) ? cell_of(grid, avoid) : 0;
  if (avoid_cell != 0)
    for (uint8_t d = 0; d < 4; ++d) ++grid.weight[4 * step_to(grid, avoid_cell, d) + reverse_of[d]];

  // The four steps from the start, as one entry.
  if (search.ring.size() < 64) search.ring.assign(64, 0);
  std::size_t mask = search.ring.size() - 1;
  std::size_t head = 0;  // entries taken so far
  std::size_t tail = 0;  // entries appended so far
  search.ring[tail++ & mask] = static_cast<uint32_t>(start_cell);

  // Take the steps in queue order. A cost is that of a way without a
  // repeated tile (a repeat would have been dropped by the strict
  // comparison), at most 35 per step over fewer than max_tiles steps, so
  // below 2^30. The goal is looked at whenever the entries appended during
  // the previous round have all been taken, which looks at every entry once
  // at most.
  uint32_t* label = search.label.data();
  const uint8_t* weight = grid.weight.data();
  const std::size_t stride = grid.stride;
  std::size_t round_end = tail;
  while (head != tail) {
    if (head == round_end) {
      round_end = tail;
      if (goal != whole_grid && goal_settled(search, goal, head, tail, mask)) break;
    }
    // Room for the four entries this one may append.
    if (tail - head + 4 > search.ring.size()) {
      std::vector<uint32_t> grown(search.ring.size() * 2);
      for (std::size_t i = head; i != tail; ++i) grown[i - head] = search.ring[i & mask];
      tail -= head;
      round_end -= head;
      head = 0;
      search.ring.swap(grown);
      mask = search.ring.size() - 1;
    }
    uint32_t* ring = search.ring.data();
    const std::size_t from = ring[head++ & mask];
    const uint32_t base = label[from] & ~3u;
    const uint8_t* w = weight + 4 * from;
    take_step<to_north>(label, ring, mask, tail, from - stride, base, w[to_north]);
    take_step<to_south>(label, ring, mask, tail, from + stride, base, w[to_south]);
    take_step<to_west>(label, ring, mask, tail, from - 1, base, w[to_west]);
    take_step<to_east>(label, ring, mask, tail, from + 1, base, w[to_east]);
  }
  // Every tile holds its least cost from the start, or the goal's way
  // back is settled.

  if (avoid_cell != 0)
    for (uint8_t d = 0; d < 4; ++d) --grid.weight[4 * step_to(grid, avoid_cell, d) + reverse_of[d]];
}

//-----------------------------------------------------------------------------
// Route building
//-----------------------------------------------------------------------------

// The second-to-last tile of the route so far, or (-1, -1).
TilePos avoid_tile(const std::vector<TilePos>& route) {
  return route.size() >= 2 ? route[route.size() - 2] : TilePos{-1, -1};
}

// The tiles of one leg, collected from the goal back to the start, which is
// left out. The walk is bounded by the grid size: parents lead to ever lower
// costs, so a settled way never needs more.
std::vector<TilePos> leg(Grid& grid, Search& search, TilePos start, TilePos goal, TilePos avoid) {
  std::vector<TilePos> collected;
  if (start == goal) return collected;
  std::size_t cell = cell_of(grid, goal);
  run_search(grid, search, start, avoid, cell);
  for (std::size_t walked = 0; walked < grid.cells; ++walked) {
    const uint32_t label = search.label[cell];
    if (label >> 2 == 0) break;
    collected.push_back(tile_of(grid, cell));
    cell = step_to(grid, cell, reverse_of[label & 3u]);
  }
  return collected;
}

}  // namespace

RouteSearch route_search(const TrackMap& track, TilePos start, TilePos avoid) {
  Grid grid = make_grid(track);
  const std::size_t tiles = static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows);
  RouteSearch result;
  result.cost.assign(tiles, unreached);
  result.parent.assign(tiles, TilePos{});
  if (!inside(grid, start)) return result;
  Search search;
  run_search(grid, search, start, avoid, whole_grid);
  std::size_t index = 0;
  for (int32_t y = 0; y < grid.rows; ++y) {
    for (int32_t x = 0; x < grid.columns; ++x, ++index) {
      const std::size_t cell = cell_of(grid, {x, y});
      const uint32_t label = search.label[cell];
      result.cost[index] = cost_of(label);
      if (label != 0 && label != unreached_label)
        result.parent[index] = tile_of(grid, step_to(grid, cell, reverse_of[label & 3u]));
    }
  }
  return result;
}

std::vector<TilePos> build_route(const TrackMap& track) {
  Grid grid = make_grid(track);
  std::vector<TilePos> path;
  for (const TilePos& checkpoint : track.path)
    if (inside(grid, checkpoint)) path.push_back(checkpoint);
  if (path.empty()) return {};

  // The route starts at the first checkpoint.
  std::vector<TilePos> route{path[0]};

  // One leg to every further checkpoint.
  Search search;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const std::vector<TilePos> collected = leg(grid, search, path[i - 1], path[i], avoid_tile(route));
    route.insert(route.end(), collected.rbegin(), collected.rend());
  }

  // The way back to the first checkpoint, without the first checkpoint.
  const std::vector<TilePos> collected = leg(grid, search, path.back(), path[0], avoid_tile(route));
  if (collected.size() > 1) route.insert(route.end(), collected.rbegin(), collected.rend() - 1);

  return route;
}

}  // namespace kartpilot
