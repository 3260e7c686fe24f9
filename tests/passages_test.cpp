/*
 * Checks the code that each route tile gets from its two neighbours on the closed route, where the
 * last tile leads back to the first. Fixed routes pin down exact codes, including those of tiles
 * whose neighbour is the tile itself, and one route is built from a drawn track. Random walks then
 * compare the codes with an independent calculation and require that all sixteen ordinary codes
 * turn up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "track/route.h"
#include "support/track_fixtures.h"

namespace kartpilot {
namespace {

// Fills in the tiles alone, so the codes have to come from them and not from passages already
// stored.
Route route_of(const std::vector<TilePos>& tiles) {
  Route route;
  route.tiles = tiles;
  return route;
}

TEST(BuildPassages, CodesAndErrorLines) {
  struct Case {
    const char* name;
    std::vector<TilePos> tiles;
    std::vector<int32_t> codes;
    std::size_t error_lines;
  };
  // A code is 4 * entry + exit, with sides west 0, east 1, north 2 and south 3; tile (0, 0) of the
  // first ring has south behind and east ahead, 4 * 3 + 1 = 13. A neighbour on the same tile
  // counts as side -1, so a single tile gives -4 - 1 = -5. A missing exit can hide in an ordinary
  // value: entry south gives 12 - 1 = 11, which is not counted as an error.
  const Case cases[] = {
      {"3x3 ring clockwise: right turns at the corners",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}},
       {13, 1, 3, 11, 8, 4, 6, 14},
       0},
      {"3x3 ring the other way: left turns at the corners",
       {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}},
       {7, 11, 9, 1, 2, 14, 12, 4},
       0},
      {"out and back along a row: reversals west and east", {{0, 0}, {1, 0}}, {5, 0}, 0},
      {"out and back along a column: reversals south and north", {{0, 0}, {0, 1}}, {15, 10}, 0},
      {"a square against the clock", {{5, 5}, {6, 5}, {6, 4}, {5, 4}}, {9, 2, 12, 7}, 0},
      {"a diagonal successor: rows are compared first", {{0, 0}, {1, 1}}, {15, 10}, 0},
      {"one tile", {{3, 4}}, {-5}, 1},
      {"last tile equals the first, reached heading north",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}},
       {-3, 1, 3, 11, 8, 4, 6, 14, 11},
       1},
      {"last tile equals the first, reached heading west",
       {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}},
       {-1, 11, 9, 1, 2, 14, 12, 4, 3},
       1},
      {"last tile equals the first, reached heading south",
       {{0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}},
       {-3, 1, 2, 14, 12, 4, 7, 11, 7},
       1},
      {"last tile equals the first, reached heading east",
       {{2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}},
       {-1, 11, 8, 4, 6, 14, 13, 1, -1},
       2},
      {"no tiles", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to be ended by GetCapturedStdout before the next case starts another one.
    testing::internal::CaptureStdout();
    const std::vector<int32_t> codes = build_passages(route_of(c.tiles));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the track layer logs nothing";
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(degenerate_passages(codes), static_cast<int32_t>(c.error_lines));
  }
}

TEST(BuildPassages, ReadsTheRouteBuiltFromTheTrack) {
  const TrackMap track = fixtures::draw_track({"/-`", "|.|", "\\-,"}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  EXPECT_EQ(build_passages(route_of(build_route(track))), (std::vector<int32_t>{13, 1, 3, 11, 8, 4, 6, 14}));
}

// Every code names the side toward the previous tile and the side toward the
// next one, on closed walks that turn, reverse and revisit tiles.
TEST(BuildPassages, CodesNameTheSidesTowardTheNeighbours) {
  // Columns are compared first here, while build_passages compares rows first; the two agree on
  // steps that change a single coordinate.
  auto side_toward = [](TilePos from, TilePos to) {
    if (to.tile_x == from.tile_x - 1) return 0;
    if (to.tile_x == from.tile_x + 1) return 1;
    if (to.tile_y == from.tile_y - 1) return 2;
    return 3;
  };
  fixtures::Random random;
  std::vector<bool> seen(16);
  for (int32_t round = 0; round < 200; ++round) {
    const std::vector<TilePos> tiles = fixtures::random_walk_route(random, fixtures::below(random, 40));
    SCOPED_TRACE("round " + std::to_string(round));
    testing::internal::CaptureStdout();
    const std::vector<int32_t> codes = build_passages(route_of(tiles));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Stops the test on a wrong size, because the loop below indexes codes by tile.
    ASSERT_EQ(codes.size(), tiles.size());
    const std::size_t n = tiles.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero: with n =
      // 8, index 0 reads tile 7.
      const int32_t entry = side_toward(tiles[i], tiles[(i + n - 1) % n]);
      const int32_t exit = side_toward(tiles[i], tiles[(i + 1) % n]);
      EXPECT_EQ(codes[i], 4 * entry + exit) << "index " << i;
      // The range check keeps a wrong code from indexing outside seen.
      if (codes[i] >= 0 && codes[i] < 16) seen[static_cast<std::size_t>(codes[i])] = true;
    }
  }
  // Without this, walks that missed some turn or reversal would pass without having tested it.
  for (std::size_t code = 0; code < 16; ++code) EXPECT_TRUE(seen[code]) << "code " << code << " never occurred";
}

}  // namespace
}  // namespace kartpilot
