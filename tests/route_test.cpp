/*
 * Tests the search for cheapest ways over a grid of track pieces and the route that joins a
 * track's checkpoints into a loop. Hand-worked cases pin down step costs, tie-breaking and odd
 * input, and random grids compare the results with slower reference code. In that code step_cost
 * and neighbours feed two searches: literal_search gives costs and parents, and reference_route
 * strings its results together leg by leg, while least_costs confirms the costs by another method.
 * Equal costs are common, so the order in which steps are queued is part of the expected result.
 * Positions must pass inside before cell_of turns them into an index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "track/route.h"
#include "support/track_fixtures.h"

namespace kartpilot {
namespace {

using fixtures::draw_track;

// Renders tiles as text such as "(0,0)(1,0)", so that a failed comparison prints both routes in
// readable form. An empty list gives an empty string.
std::string show(const std::vector<TilePos>& tiles) {
  std::string text;
  for (const TilePos t : tiles) {
    text += '(';
    text += std::to_string(t.tile_x);
    text += ',';
    text += std::to_string(t.tile_y);
    text += ')';
  }
  return text;
}

// Row-major index: in a grid 3 columns wide, (2,1) is cell 1 * 3 + 2 = 5. The position must lie in
// the grid, because a negative coordinate turns into a huge unsigned value.
std::size_t cell_of(const TrackMap& track, TilePos t) {
  return static_cast<std::size_t>(t.tile_y) * static_cast<std::size_t>(track.columns) +
         static_cast<std::size_t>(t.tile_x);
}

// Both coordinates are tested, not the index: in a grid 3 columns wide, (3,0) would give cell 3,
// which belongs to (0,1).
bool inside(const TrackMap& track, TilePos t) {
  return t.tile_x >= 0 && t.tile_y >= 0 && t.tile_x < track.columns && t.tile_y < track.rows;
}

//-----------------------------------------------------------------------------
// Reference searches, written straight from the rules
//-----------------------------------------------------------------------------

// The cost of one step from -> to, without cost(from).
uint32_t step_cost(const TrackMap& track, TilePos from, TilePos to, TilePos avoid) {
  // Both positions must be inside the grid and adjacent, so that exactly one of the four direction
  // tests below applies.
  const fixtures::OpenSides f = fixtures::open_sides_of(track.tiles[cell_of(track, from)]);
  const fixtures::OpenSides t = fixtures::open_sides_of(track.tiles[cell_of(track, to)]);
  bool from_open = false;
  bool to_open = false;
  // Rows count downward, so a smaller tile_y lies to the north. The comma makes both assignments
  // one statement, which puts both under the if.
  if (to.tile_y < from.tile_y) from_open = f.north, to_open = t.south;
  if (to.tile_y > from.tile_y) from_open = f.south, to_open = t.north;
  if (to.tile_x < from.tile_x) from_open = f.west, to_open = t.east;
  if (to.tile_x > from.tile_x) from_open = f.east, to_open = t.west;
  uint32_t cost = 2;
  if (!from_open) cost += 8;
  if (!to_open) cost += 8;
  // A piece with no open side is blank. Its facing side is closed too, so a step onto a blank
  // costs at least 2 + 8 + 16 = 26, and 34 if the side being left is also closed.
  if (!t.north && !t.south && !t.west && !t.east) cost += 16;
  // The surcharge makes the avoid tile dearer without barring it. It is enough to turn a tie,
  // since every other part of the cost is even. An avoid position outside the grid matches no
  // step.
  if (to == avoid) cost += 1;
  return cost;
}

// North, south, west, east. This order settles which of two equally cheap ways is kept, so
// changing it changes the expected parents. Positions outside the grid are returned as well and
// are left to the caller to drop.
std::vector<TilePos> neighbours(TilePos t) {
  return {{t.tile_x, t.tile_y - 1}, {t.tile_x, t.tile_y + 1}, {t.tile_x - 1, t.tile_y},
          {t.tile_x + 1, t.tile_y}};
}

// The search with its literal step queue: every (from, to) pair appended and
// kept, taken strictly in order.
RouteSearch literal_search(const TrackMap& track, TilePos start, TilePos avoid) {
  // The start must be inside the grid, since its cell is written without a check.
  RouteSearch search;
  const std::size_t cells = static_cast<std::size_t>(track.columns) * static_cast<std::size_t>(track.rows);
  search.cost.assign(cells, unreached);
  search.parent.assign(cells, TilePos{});
  search.cost[cell_of(track, start)] = 0;
  std::vector<std::pair<TilePos, TilePos>> steps;
  for (const TilePos to : neighbours(start)) steps.push_back({start, to});
  // The list grows while it is being walked, hence the index and the size read afresh on each
  // pass. The walk ends because steps are appended only when a cost drops, and costs cannot drop
  // below zero.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    // The pair is copied, because the push_back below may move the vector's storage and would
    // leave a reference dangling.
    const auto [from, to] = steps[k];
    if (!inside(track, to)) continue;
    // The cost of from is read when the step is taken, not when it was queued, so an improvement
    // made in between is already counted.
    const uint32_t cost = search.cost[cell_of(track, from)] + step_cost(track, from, to, avoid);
    // Strictly less: a second way of equal cost leaves the first parent standing and queues
    // nothing.
    if (cost < search.cost[cell_of(track, to)]) {
      search.cost[cell_of(track, to)] = cost;
      search.parent[cell_of(track, to)] = from;
      for (const TilePos next : neighbours(to)) steps.push_back({to, next});
    }
  }
  return search;
}

// Least costs by a priority queue, for the costs alone.
std::vector<uint32_t> least_costs(const TrackMap& track, TilePos start, TilePos avoid) {
  const std::size_t cells = static_cast<std::size_t>(track.columns) * static_cast<std::size_t>(track.rows);
  std::vector<uint32_t> cost(cells, unreached);
  using Entry = std::pair<uint32_t, std::size_t>;
  // std::greater turns the queue into a min-heap ordered by cost, then by cell index. That order
  // differs from the step queue's, so ties may fall differently and no parents are recorded here.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  cost[cell_of(track, start)] = 0;
  open.push({0, cell_of(track, start)});
  while (!open.empty()) {
    const auto [c, cell] = open.top();
    open.pop();
    // Entries are not removed when a cell gets cheaper. If a cell was pushed at 10 and later at 4,
    // the entry with 10 comes out last, no longer matches the stored 4 and is skipped.
    if (c != cost[cell]) continue;
    // Reverses cell_of: with 3 columns, cell 5 becomes x = 5 % 3 = 2 and y = 5 / 3 = 1.
    const TilePos from{static_cast<int32_t>(cell % static_cast<std::size_t>(track.columns)),
                       static_cast<int32_t>(cell / static_cast<std::size_t>(track.columns))};
    for (const TilePos to : neighbours(from)) {
      if (!inside(track, to)) continue;
      const uint32_t next = c + step_cost(track, from, to, avoid);
      if (next < cost[cell_of(track, to)]) {
        cost[cell_of(track, to)] = next;
        open.push({next, cell_of(track, to)});
      }
    }
  }
  return cost;
}

// The route assembled from literal searches run to their end.
std::vector<TilePos> reference_route(const TrackMap& track) {
  std::vector<TilePos> path;
  for (const TilePos t : track.path)
    if (inside(track, t)) path.push_back(t);
  if (path.empty()) return {};
  std::vector<TilePos> route{path[0]};
  // Returns the tiles of one leg from the goal backward, without the start. It reads route by
  // reference to find the avoid tile, so each leg has to be appended before the next one is
  // computed.
  auto leg = [&](TilePos start, TilePos goal) {
    std::vector<TilePos> collected;
    if (start == goal) return collected;
    // The route ends on this leg's start, so the entry before it is the tile the route came from.
    // With only one tile so far, (-1,-1) stands for no avoid tile.
    const TilePos avoid = route.size() >= 2 ? route[route.size() - 2] : TilePos{-1, -1};
    const RouteSearch search = literal_search(track, start, avoid);
    // Only the start has cost 0, as each step adds at least 2, so following the parents stops
    // there.
    for (TilePos t = goal; search.cost[cell_of(track, t)] != 0; t = search.parent[cell_of(track, t)])
      collected.push_back(t);
    return collected;
  };
  for (std::size_t i = 1; i < path.size(); ++i) {
    const std::vector<TilePos> collected = leg(path[i - 1], path[i]);
    // Reverse iterators turn the goal-first list into driving order.
    route.insert(route.end(), collected.rbegin(), collected.rend());
  }
  const std::vector<TilePos> collected = leg(path.back(), path[0]);
  // The closing leg's goal is the first checkpoint, which already opens the route. It is collected
  // first and therefore comes last in reverse, where rend() - 1 cuts it off. The size test also
  // keeps an empty leg away from that subtraction.
  if (collected.size() > 1) route.insert(route.end(), collected.rbegin(), collected.rend() - 1);
  return route;
}

TrackMap random_grid(fixtures::Random& random, int32_t columns, int32_t rows) {
  // Open sides by piece: '-' west and east, '|' north and south, '/' south and east, '`' south and
  // west, '\' north and east, ',' north and west, '+' all four, '.' none. The bound of 8 below
  // must match the number of pieces, or the terminating zero could be drawn.
  static const char pieces[] = "-|/`\\,+.";
  std::vector<std::string> drawing(static_cast<std::size_t>(rows));
  for (std::string& row : drawing)
    for (int32_t x = 0; x < columns; ++x) row += pieces[fixtures::below(random, 8)];
  return draw_track(drawing, {});
}

//-----------------------------------------------------------------------------
// route_search
//-----------------------------------------------------------------------------

TEST(RouteSearch, StepCostsFollowThePieces) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    TilePos avoid;
    TilePos target;
    uint32_t cost;  // from (0, 0)
  };
  // Worked example for the ring's blank middle: (0,0) to (1,0) costs 2, then the step south costs
  // 2, plus 8 for the closed south side of '-', 8 for the blank's closed side and 16 for the
  // blank, so 2 + 34 = 36.
  const Case cases[] = {
      {"connected pieces", {"--"}, {-1, -1}, {1, 0}, 2},
      {"horizontal southward into vertical", {"-", "|"}, {-1, -1}, {0, 1}, 10},
      {"vertical southward into horizontal", {"|", "-"}, {-1, -1}, {0, 1}, 10},
      {"both facing sides closed", {"||"}, {-1, -1}, {1, 0}, 18},
      {"open side onto blank", {"-."}, {-1, -1}, {1, 0}, 26},
      {"closed side onto blank", {"|."}, {-1, -1}, {1, 0}, 34},
      {"blank onto open side", {".-"}, {-1, -1}, {1, 0}, 10},
      {"blank onto blank", {".."}, {-1, -1}, {1, 0}, 34},
      {"into the avoid tile", {"--"}, {1, 0}, {1, 0}, 3},
      {"avoid tile elsewhere", {"---"}, {2, 0}, {1, 0}, 2},
      {"avoid tile outside the grid", {"--"}, {5, 0}, {1, 0}, 2},
      {"corner south-east, then its neighbour below", {"/", "|"}, {-1, -1}, {0, 1}, 2},
      {"corner north-west entered from the west", {"-,"}, {-1, -1}, {1, 0}, 2},
      {"crossing into corner south-west", {"+`"}, {-1, -1}, {1, 0}, 2},
      {"crossing into corner north-east", {"+\\"}, {-1, -1}, {1, 0}, 10},
      {"two steps, the cheap way round", {"/`", "\\,"}, {-1, -1}, {1, 1}, 4},
      {"into the blank middle of a ring", {"/--`", "|..|", "\\--,"}, {-1, -1}, {1, 1}, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackMap track = draw_track(c.rows, {});
    const RouteSearch search = route_search(track, {0, 0}, c.avoid);
    // Has to stop the case on failure, because the lines below index into cost.
    ASSERT_EQ(search.cost.size(), track.tiles.size());
    EXPECT_EQ(search.cost[0], 0u);
    EXPECT_EQ(search.cost[cell_of(track, c.target)], c.cost);
  }
}

TEST(RouteSearch, QueueOrderDecidesBetweenEqualWays) {
  // From (0,0) on "+" pieces (1,1) costs 4 both ways; the step south is
  // queued first, so the way through (0,1) stands.
  const TrackMap track = draw_track({"++", "++"}, {});
  const RouteSearch search = route_search(track, {0, 0}, {-1, -1});
  EXPECT_EQ(search.cost[cell_of(track, {1, 1})], 4u);
  EXPECT_EQ(search.parent[cell_of(track, {1, 1})], (TilePos{0, 1}));
  EXPECT_EQ(search.parent[cell_of(track, {0, 1})], (TilePos{0, 0}));
  EXPECT_EQ(search.parent[cell_of(track, {1, 0})], (TilePos{0, 0}));

  // With (0,1) to avoid, the way through (1,0) is cheaper by one.
  const RouteSearch avoiding = route_search(track, {0, 0}, {0, 1});
  // One step of 2 plus the surcharge of 1. Going on from here would bring (1,1) to 5, which the
  // way through (1,0) undercuts with 2 + 2 = 4, replacing the parent set first.
  EXPECT_EQ(avoiding.cost[cell_of(track, {0, 1})], 3u);
  EXPECT_EQ(avoiding.cost[cell_of(track, {1, 1})], 4u);
  EXPECT_EQ(avoiding.parent[cell_of(track, {1, 1})], (TilePos{1, 0}));
}

TEST(RouteSearch, MatchesTheLiteralStepQueueAndFindsLeastCosts) {
  fixtures::Random random;
  for (int32_t round = 0; round < 400; ++round) {
    const int32_t columns = 1 + fixtures::below(random, 9);
    const int32_t rows = 1 + fixtures::below(random, 9);
    const TrackMap track = random_grid(random, columns, rows);
    const TilePos start{fixtures::below(random, columns), fixtures::below(random, rows)};
    TilePos avoid{-1, -1};
    // Three kinds of avoid tile: one in the grid, one just past the right edge, and none. The
    // middle kind catches a comparison by cell index: with 4 columns, (4,1) has index 8, the same
    // as (0,2).
    switch (fixtures::below(random, 3)) {
      case 0: avoid = {fixtures::below(random, columns), fixtures::below(random, rows)}; break;
      case 1: avoid = {columns, fixtures::below(random, rows)}; break;
      default: break;
    }
    SCOPED_TRACE("round " + std::to_string(round));

    const RouteSearch search = route_search(track, start, avoid);
    const RouteSearch literal = literal_search(track, start, avoid);
    // The cost arrays must agree in size before the loop below indexes both parent arrays.
    ASSERT_EQ(search.cost, literal.cost);
    EXPECT_EQ(search.cost, least_costs(track, start, avoid));
    for (std::size_t cell = 0; cell < search.cost.size(); ++cell) {
      // The start is reached from nowhere, so its parent is not compared.
      if (search.cost[cell] == 0) continue;
      EXPECT_EQ(search.parent[cell], literal.parent[cell]) << "cell " << cell;
    }
  }
}

TEST(RouteSearch, StartOutsideTheGridReachesNothing) {
  const TrackMap track = draw_track({"/`", "\\,"}, {});
  // In this 2x2 grid (2,0) would have the index of (0,1), so a check of the index alone would let
  // it through. The extreme values would overflow if neighbours were computed before the bounds
  // are checked.
  for (const TilePos start : {TilePos{-1, 0}, TilePos{2, 0}, TilePos{0, 2}, TilePos{INT32_MAX, INT32_MIN}}) {
    SCOPED_TRACE(show({start}));
    const RouteSearch search = route_search(track, start, {-1, -1});
    EXPECT_EQ(search.cost, std::vector<uint32_t>(4, unreached));
  }
}

TEST(RouteSearch, CellsMissingFromTheTilesReadAsBlank) {
  TrackMap short_track = draw_track({"--.", "...", "..."}, {});
  // Keeps only the two '-' pieces while columns and rows stay at 3. The tiles cut off were all
  // blank, so both tracks must give the same nine costs.
  short_track.tiles.resize(2);
  const TrackMap full_track = draw_track({"--.", "...", "..."}, {});
  const RouteSearch short_search = route_search(short_track, {0, 0}, {-1, -1});
  const RouteSearch full_search = route_search(full_track, {0, 0}, {-1, -1});
  EXPECT_EQ(short_search.cost, full_search.cost);
  EXPECT_EQ(short_search.cost.size(), 9u);
}

TEST(RouteSearch, GridsLargerThanTheDecoderYieldsAreNoGrid) {
  TrackMap track;
  track.columns = 1 << 13;
  // 8192 * 2049 is 16,785,408 cells, one row more than 2^24. Both checkpoints lie within these
  // dimensions, so the empty route comes from the grid's size and not from dropped checkpoints.
  track.rows = (1 << 11) + 1;
  track.path = {{0, 0}, {5, 5}};
  const RouteSearch search = route_search(track, {0, 0}, {-1, -1});
  EXPECT_TRUE(search.cost.empty());
  EXPECT_TRUE(search.parent.empty());
  EXPECT_TRUE(build_route(track).empty());
}

//-----------------------------------------------------------------------------
// build_route
//-----------------------------------------------------------------------------

const std::vector<std::string> ring_3x3 = {"/-`", "|.|", "\\-,"};

TEST(BuildRoute, FollowsTheCheckpoints) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<TilePos> path;
    std::vector<TilePos> tiles;
  };
  // Example of the avoid tile at work: in the route (1,0), (1,1), (0,0) on crossings, the second
  // leg avoids (1,0). That way costs 3 + 2 = 5 against 4 through (0,1). Without the surcharge both
  // would cost 4 and north, queued first, would win. When the last checkpoint repeats the first,
  // the closing leg is empty, so the repeated tile stays at the end.
  const Case cases[] = {
      {"3x3 ring clockwise",
       ring_3x3,
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}},
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}},
      {"3x3 ring against the drawing",
       ring_3x3,
       {{0, 0}, {0, 2}, {2, 2}, {2, 0}},
       {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}}},
      {"5x3 ring never crosses its blank tiles",
       {"/---`", "|...|", "\\---,"},
       {{0, 0}, {4, 0}, {4, 2}, {0, 2}},
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {3, 2}, {2, 2}, {1, 2}, {0, 2},
        {0, 1}}},
      {"2x2 crossings: south before east, back through (1,0)",
       {"++", "++"},
       {{0, 0}, {1, 1}},
       {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
      {"3x3 crossings: back through the avoid tile rather than round it",
       {"+++", "+++", "+++"},
       {{1, 1}, {1, 0}, {1, 2}},
       {{1, 1}, {1, 0}, {1, 1}, {1, 2}}},
      {"2x2 crossings: the tile the route came from turns an equal way aside",
       {"++", "++"},
       {{1, 0}, {1, 1}, {0, 0}},
       {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
      {"the way home: a cheaper way still waits in the queue when the first one arrives",
       {"//,+\\", "|.|\\/", "+//.+", "-..\\,", "+,\\//"},
       {{3, 1}, {1, 3}},
       {{3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 3}, {0, 3}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"single checkpoint", ring_3x3, {{2, 2}}, {{2, 2}}},
      {"two equal checkpoints", ring_3x3, {{1, 0}, {1, 0}}, {{1, 0}}},
      {"equal successive checkpoints add nothing",
       ring_3x3,
       {{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 2}},
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}},
      {"last checkpoint equals the first",
       ring_3x3,
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}},
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}},
      {"neighbouring checkpoints: the closing leg adds nothing",
       ring_3x3,
       {{0, 0}, {1, 0}},
       {{0, 0}, {1, 0}}},
      {"checkpoints outside the grid are left out",
       ring_3x3,
       {{-1, 0}, {0, 0}, {3, 0}, {2, 0}, {2, -1}, {2, 2}, {0, 2}, {0, 3}, {INT32_MIN, INT32_MAX}},
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}},
      {"no checkpoint inside the grid", ring_3x3, {{3, 3}, {-1, -1}}, {}},
      {"no checkpoint", ring_3x3, {}, {}},
      {"no grid", {}, {{0, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(build_route(draw_track(c.rows, c.path))), show(c.tiles));
  }
}

TEST(BuildRoute, WalksEachLegBackFromItsGoal) {
  // On the 3x3 "+" field the first leg (1,1) -> (1,0) and the closing leg
  // (1,2) -> (1,1) are single steps; the middle leg returns through the
  // avoid tile: 2 + 1 + 2 = 5 beats the detour of 8.
  const TrackMap track = draw_track({"+++", "+++", "+++"}, {{1, 1}, {1, 0}, {1, 2}});
  // These are the second leg's arguments: the route so far is (1,1), (1,0), so the search starts
  // at (1,0) and avoids (1,1).
  const RouteSearch middle = route_search(track, {1, 0}, {1, 1});
  EXPECT_EQ(middle.cost[cell_of(track, {1, 2})], 5u);
  EXPECT_EQ(middle.parent[cell_of(track, {1, 2})], (TilePos{1, 1}));
}

// Generated loops drawn with the proper pieces, checkpoints along them in
// either sense.
TEST(BuildRoute, GeneratedLoopsGiveClosedChainsThroughTheCheckpoints) {
  fixtures::Random random;
  for (int32_t round = 0; round < 300; ++round) {
    const int32_t columns = 2 + fixtures::below(random, 23);
    const int32_t rows = 2 + fixtures::below(random, 23);
    const std::vector<TilePos> loop = fixtures::random_loop(random, columns, rows, 400);
    TrackMap track = fixtures::draw_loop(columns, rows, loop);

    // Two to eight distinct loop tiles, in loop order from a random one.
    const int32_t n = static_cast<int32_t>(loop.size());
    const int32_t wanted = 2 + fixtures::below(random, 7);
    std::vector<bool> chosen(loop.size());
    // The same index may be drawn more than once, which leaves fewer marked tiles than wanted.
    for (int32_t k = 0; k < wanted; ++k) chosen[static_cast<std::size_t>(fixtures::below(random, n))] = true;
    const int32_t first = fixtures::below(random, n);
    const bool against = fixtures::below(random, 2) == 1;
    // The first checkpoint goes in whether it is marked or not, and the loop below starts at k = 1
    // so that it is not added twice.
    track.path.push_back(loop[static_cast<std::size_t>(first)]);
    for (int32_t k = 1; k < n; ++k) {
      // Adding n keeps the dividend positive when going backward: with n = 8, first = 1 and k = 3
      // the index is (1 - 3 + 8) % 8 = 6.
      const int32_t i = against ? (first - k + n) % n : (first + k) % n;
      if (chosen[static_cast<std::size_t>(i)]) track.path.push_back(loop[static_cast<std::size_t>(i)]);
    }
    // If no tile other than the first was marked, its successor on the loop joins the path, so
    // there are always two different checkpoints.
    if (track.path.size() < 2) track.path.push_back(loop[static_cast<std::size_t>((first + 1) % n)]);
    SCOPED_TRACE("round " + std::to_string(round) + " path " + show(track.path));

    Route route;
    route.tiles = build_route(track);
    const std::vector<TilePos>& tiles = route.tiles;
    EXPECT_EQ(show(tiles), show(reference_route(track)));
    ASSERT_GE(tiles.size(), 2u);
    EXPECT_EQ(tiles[0], track.path[0]);
    // The modulo also compares the last tile with the first, which checks that the chain closes.
    for (std::size_t i = 0; i < tiles.size(); ++i)
      EXPECT_TRUE(fixtures::adjacent(tiles[i], tiles[(i + 1) % tiles.size()])) << "index " << i;
    EXPECT_TRUE(fixtures::visits_in_order(tiles, track.path));

    testing::internal::CaptureStdout();
    // The stages run in order on one Route: tiles, then passages, then points, each call receiving
    // what the earlier ones filled in.
    route.passages = build_passages(route);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(route.passages.size(), tiles.size());
    for (const int32_t code : route.passages) {
      // On properly drawn loops a negative code is a failure, whereas the random grids of the next
      // test only have their negative codes counted.
      EXPECT_GE(code, 0);
      EXPECT_LE(code, 15);
    }
    route.points = build_points(track, route, 99);
    ASSERT_EQ(route.points.size(), tiles.size());
    for (const Vec2 point : route.points) EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
  }
}

// Random pieces and random checkpoints, some outside the grid, some repeated.
TEST(BuildRoute, AnyGridGivesAChainThroughTheCheckpointsInside) {
  fixtures::Random random;
  for (int32_t round = 0; round < 300; ++round) {
    const int32_t columns = 1 + fixtures::below(random, 12);
    const int32_t rows = 1 + fixtures::below(random, 12);
    TrackMap track = random_grid(random, columns, rows);
    const int32_t count = fixtures::below(random, 7);
    std::vector<TilePos> inside_path;
    for (int32_t k = 0; k < count; ++k) {
      // Coordinates run from -1 to one past the last column or row, so checkpoints can fall just
      // outside each edge.
      TilePos t{fixtures::below(random, columns + 2) - 1, fixtures::below(random, rows + 2) - 1};
      // Repeats the checkpoint before it, which may itself lie outside the grid. Repeats inside
      // the grid are kept in inside_path too.
      if (k > 0 && fixtures::below(random, 5) == 0) t = track.path.back();
      track.path.push_back(t);
      if (inside(track, t)) inside_path.push_back(t);
    }
    SCOPED_TRACE("round " + std::to_string(round) + " path " + show(track.path));

    Route route;
    route.tiles = build_route(track);
    const std::vector<TilePos>& tiles = route.tiles;
    EXPECT_EQ(show(tiles), show(reference_route(track)));
    EXPECT_TRUE(fixtures::visits_in_order(tiles, inside_path));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      EXPECT_TRUE(inside(track, tiles[i]));
      // With no checkpoint inside the grid the route is empty and the loop body never runs, so the
      // modulo cannot divide by zero.
      const TilePos next = tiles[(i + 1) % tiles.size()];
      // A tile is followed by itself only in a one-tile route or where the
      // last checkpoint equals the first.
      if (tiles[i] == next) {
        // In a one-tile route the modulo leads from tile 0 back to itself. Otherwise equal
        // neighbours are accepted only at the wrap from the last tile to the first.
        EXPECT_TRUE(tiles.size() == 1 || (i + 1 == tiles.size() && inside_path.back() == inside_path[0]))
            << "index " << i;
      } else {
        EXPECT_TRUE(fixtures::adjacent(tiles[i], next)) << "index " << i;
      }
    }

    // The track layer writes nothing; the whole build counts every negative
    // code for the caller to log; every point finite.
    testing::internal::CaptureStdout();
    const RouteBuild build = build_whole_route(track, driver_skill_level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Runs the passage stage separately on the tiles from build_route, so the whole build can be
    // compared with its single stages.
    route.passages = build_passages(route);
    int32_t negative = 0;
    for (const int32_t code : route.passages) negative += code < 0 ? 1 : 0;
    EXPECT_EQ(build.degenerate_tiles, negative);
    EXPECT_EQ(build.route.tiles, route.tiles);
    EXPECT_EQ(build.route.passages, route.passages);
    // Tiles and passages stay the same for all three skills, so only the points are computed
    // again.
    for (const int32_t skill : {1, 2, 99}) {
      const std::vector<Vec2> points = build_points(track, route, skill);
      // A route without tiles must give no points, and this comparison covers that case as well.
      ASSERT_EQ(points.size(), tiles.size());
      for (const Vec2 point : points) EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
    }
  }
}

}  // namespace
}  // namespace kartpilot
