#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support/route_fixtures.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using testing::Fixture;

// One route element at tile (2, 1) with the given code, on tiles of the given
// size; positions are given in the tile's local coordinates.
Fixture single_tile(int32_t code, int32_t tile_width, int32_t tile_height) {
  Fixture f;
  f.track.tile_width = tile_width;
  f.track.tile_height = tile_height;
  f.route.tiles = {TilePos{2, 1}};
  f.route.passages = {code};
  f.route.points = {Vec2{0.0f, 0.0f}};
  return f;
}

struct LaneCase {
  const char* name;
  int32_t code;
  float lx;
  float ly;
  bool inside;
  int32_t tile_width = 128;
  int32_t tile_height = 128;
};

void check_lane_cases(const std::vector<LaneCase>& cases) {
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": code " << c.code << " at (" << c.lx << ", "
                                      << c.ly << ") on " << c.tile_width << "x" << c.tile_height);
    const Fixture f = single_tile(c.code, c.tile_width, c.tile_height);
    const Vec2 pos{2.0f * static_cast<float>(c.tile_width) + c.lx,
                   1.0f * static_cast<float>(c.tile_height) + c.ly};
    EXPECT_EQ(in_lane(f.track, f.route, pos, 0), c.inside);
  }
}

TEST(InLane, StraightPassagesKeepTwentyPixelsFromTheClosedSides) {
  check_lane_cases({
      {"west to east, on the north margin", 1, 64.0f, 20.0f, false},
      {"west to east, just inside", 1, 64.0f, 20.5f, true},
      {"west to east, mid lane", 1, 64.0f, 64.0f, true},
      {"west to east, just inside the south margin", 1, 64.0f, 107.5f, true},
      {"west to east, on the south margin", 1, 64.0f, 108.0f, false},
      {"west to east, x does not matter", 1, -50.0f, 64.0f, true},
      {"west to east, x does not matter (far east)", 1, 500.0f, 64.0f, true},
      {"east to west", 4, 64.0f, 20.0f, false},
      {"east to west", 4, 64.0f, 20.5f, true},
      {"east to west", 4, 64.0f, 108.0f, false},
      {"north to south, on the west margin", 11, 20.0f, 64.0f, false},
      {"north to south, just inside", 11, 20.5f, 64.0f, true},
      {"north to south, on the east margin", 11, 108.0f, 64.0f, false},
      {"north to south, y does not matter", 11, 64.0f, -300.0f, true},
      {"south to north", 14, 20.0f, 64.0f, false},
      {"south to north", 14, 107.5f, 64.0f, true},
      {"south to north", 14, 108.0f, 64.0f, false},
      {"west to east on a 96 high tile", 1, 64.0f, 75.5f, true, 128, 96},
      {"west to east on a 96 high tile, south margin", 1, 64.0f, 76.0f, false, 128, 96},
      {"north to south on a 96 wide tile, east margin", 11, 76.0f, 64.0f, false, 96, 128},
  });
}

TEST(InLane, TurnsUseTheQuarterRingAroundTheInnerCorner) {
  check_lane_cases({
      // West and north: around the north-west corner.
      {"west-north, exactly 20 from the corner", 2, 20.0f, 0.0f, false},
      {"west-north, (30, 30)", 2, 30.0f, 30.0f, true},
      {"west-north, on the outer radius", 2, 108.0f, 0.0f, false},
      {"west-north, inside the outer radius", 2, 107.5f, 0.0f, true},
      {"west-north, (14, 14) is within 20", 2, 14.0f, 14.0f, false},
      {"west-north, (15, 15) is beyond 20", 2, 15.0f, 15.0f, true},
      {"west-north, the far corner", 2, 100.0f, 100.0f, false},
      {"north-west", 8, 30.0f, 30.0f, true},
      {"north-west", 8, 20.0f, 0.0f, false},
      // East and north: around the north-east corner.
      {"east-north, 20 from the corner", 6, 108.0f, 0.0f, false},
      {"east-north, (98, 30)", 6, 98.0f, 30.0f, true},
      {"east-north, on the outer radius", 6, 20.0f, 0.0f, false},
      {"east-north, (15, 15) lies in the west-north ring only", 6, 15.0f, 15.0f, false},
      {"north-east", 9, 98.0f, 30.0f, true},
      // West and south: around the south-west corner.
      {"west-south, (30, 98)", 3, 30.0f, 98.0f, true},
      {"west-south, 20 from the corner", 3, 20.0f, 128.0f, false},
      {"west-south, on the outer radius", 3, 0.0f, 20.0f, false},
      {"south-west", 12, 30.0f, 98.0f, true},
      {"south-west, (15, 15) lies in the west-north ring only", 12, 15.0f, 15.0f, false},
      // East and south: around the south-east corner.
      {"east-south, (98, 98)", 7, 98.0f, 98.0f, true},
      {"east-south, 20 from the corner", 7, 108.0f, 128.0f, false},
      {"east-south, on the outer radius", 7, 128.0f, 20.0f, false},
      {"south-east", 13, 98.0f, 98.0f, true},
      {"south-east", 13, 30.0f, 30.0f, false},
  });
}

// The outer radius is tile_width - 20 also on tiles that are not square; the
// inner corner of a southern turn still sits at tile_height.
TEST(InLane, TurnsOnNonSquareTilesUseTheWidthForTheOuterRadius) {
  check_lane_cases({
      {"west-north, beyond height - 20 but within width - 20", 2, 100.0f, 10.0f, true, 128, 96},
      {"west-north, beyond width - 20", 2, 108.0f, 0.0f, false, 128, 96},
      {"west-south, measured from the south-west corner", 3, 100.0f, 86.0f, true, 128, 96},
      {"west-south, 20 from the south-west corner", 3, 0.0f, 76.0f, false, 128, 96},
      {"east-south, measured from (128, 96)", 7, 28.0f, 86.0f, true, 128, 96},
      {"east-north, on a narrow tall tile", 6, 60.0f, 40.0f, true, 96, 160},
      {"east-north, beyond width - 20 though within height - 20", 6, 10.0f, 60.0f, false, 96, 160},
  });
}

TEST(InLane, CodesWithoutAPassageAreNeverInside) {
  std::vector<LaneCase> cases;
  // Points that are inside for some code in the table.
  const float points[][2] = {{30.0f, 30.0f}, {64.0f, 64.0f}, {98.0f, 98.0f}, {30.0f, 98.0f}};
  for (int32_t code : {0, 5, 10, 15, -1, -5, 16, 17, 100, INT32_MIN, INT32_MAX}) {
    for (const auto& p : points) cases.push_back({"no passage", code, p[0], p[1], false});
  }
  check_lane_cases(cases);
}

// A route of five distinct tiles along a row, each with the code west to east.
Fixture five_tiles() {
  Fixture f = testing::straight_track(5);
  return f;
}

TEST(InLane, RouteIndicesWrap) {
  Fixture f = five_tiles();
  f.route.passages = {1, 1, 1, 1, 11};  // the last element runs north to south
  // (30, 64) local on tile 4 is inside for code 11 (20 < 30 < 108) and for
  // code 1; (64, 10) local is inside for code 11 only.
  const Vec2 only_north_south{4 * 128.0f + 64.0f, 10.0f};
  struct Case {
    int32_t index;
    bool inside;
  };
  const Case cases[] = {{4, true},       {-1, true},        {9, true},  {-6, true},
                        {3, false},      {0, false},        {INT32_MAX, false},
                        {INT32_MIN, false}};
  // INT32_MAX mod 5 = 2 and INT32_MIN mod 5 = 2 (wrapped): code 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(in_lane(f.track, f.route, only_north_south, c.index), c.inside);
  }
}

TEST(InLane, WithoutTilesOrWithoutAPassageCodeIsOutside) {
  Fixture f = five_tiles();
  const Vec2 mid{64.0f, 64.0f};
  ASSERT_TRUE(in_lane(f.track, f.route, mid, 0));
  Route empty;
  EXPECT_FALSE(in_lane(f.track, empty, mid, 0));
  EXPECT_FALSE(on_lane(f.track, empty, mid, 0, TilePos{0, 0}));
  // Passages shorter than tiles: the elements without a code are outside.
  f.route.passages.resize(2);
  const Vec2 on_tile_3{3 * 128.0f + 64.0f, 64.0f};
  EXPECT_FALSE(in_lane(f.track, f.route, on_tile_3, 3));
  EXPECT_FALSE(on_lane(f.track, f.route, on_tile_3, 3, TilePos{3, 0}));
  EXPECT_TRUE(in_lane(f.track, f.route, Vec2{128.0f + 64.0f, 64.0f}, 1));
}

TEST(OnLane, LooksAtTheRouteTilesAroundTheIndex) {
  struct Case {
    const char* name;
    int32_t index;
    int32_t car_column;  // the car stands mid-lane on tile (car_column, 0)
    bool inside;
  };
  const Case cases[] = {
      {"at p", 2, 2, true},
      {"at p - 1", 2, 1, true},
      {"at p + 1", 2, 3, true},
      {"two ahead", 2, 4, false},
      {"two behind", 2, 0, false},
      {"p = -1 names n - 2", -1, 3, true},
      {"p = -1 names n - 1", -1, 4, true},
      {"p = -1 names 0", -1, 0, true},
      {"p = -1 does not name 1", -1, 1, false},
      {"p = -1 does not name 2", -1, 2, false},
      {"p = n - 1 names 0 as p + 1", 4, 0, true},
      {"a later lap", 12, 3, true},
      {"a later lap, outside the window", 12, 0, false},
      {"INT32_MAX: elements 1, 2, 3", INT32_MAX, 3, true},
      {"INT32_MAX: not element 4", INT32_MAX, 4, false},
      {"INT32_MIN: elements 1, 2, 3", INT32_MIN, 1, true},
      {"INT32_MIN: not element 0", INT32_MIN, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = five_tiles();
    const TilePos tile{c.car_column, 0};
    const Vec2 pos{static_cast<float>(c.car_column) * 128.0f + 64.0f, 64.0f};
    EXPECT_EQ(on_lane(f.track, f.route, pos, c.index, tile), c.inside);
  }
}

TEST(OnLane, TheCarTileDecidesWhichElementsAreTested) {
  const Fixture f = five_tiles();
  // Mid-lane of tile 2 by position, but the given tile is not on the route.
  EXPECT_FALSE(on_lane(f.track, f.route, Vec2{320.0f, 64.0f}, 2, TilePos{2, 1}));
  // The given tile is on the route; the position is tested against its lane
  // in the route element's local coordinates.
  EXPECT_TRUE(on_lane(f.track, f.route, Vec2{320.0f, 64.0f}, 2, TilePos{2, 0}));
  EXPECT_FALSE(on_lane(f.track, f.route, Vec2{320.0f, 10.0f}, 2, TilePos{2, 0}));
}

TEST(OnLane, SingleElementRouteNamesItsElementThreeTimes) {
  for (int32_t index : {-1, 0, 1, 7, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    const Fixture f = single_tile(1, 128, 128);
    EXPECT_TRUE(on_lane(f.track, f.route, Vec2{300.0f, 192.0f}, index, TilePos{2, 1}));
    EXPECT_FALSE(on_lane(f.track, f.route, Vec2{300.0f, 130.0f}, index, TilePos{2, 1}));
    EXPECT_FALSE(on_lane(f.track, f.route, Vec2{300.0f, 192.0f}, index, TilePos{2, 0}));
  }
}

// A route that passes one tile twice: each element is tested with its own code.
TEST(OnLane, ATilePassedTwiceIsTestedWithEachCode) {
  struct Case {
    const char* name;
    std::vector<int32_t> passages;  // for tiles (0,0), (1,0), (1,0), (2,0)
    int32_t index;
    Vec2 local;  // on tile (1, 0)
    bool inside;
  };
  const Case cases[] = {
      {"first code straight east, second north-south: near the north side", {1, 1, 11, 1}, 1, {64, 10}, true},
      {"first code straight east, second north-south: near the west side", {1, 1, 11, 1}, 1, {10, 64}, true},
      {"both codes reject the corner", {1, 1, 11, 1}, 1, {10, 10}, false},
      {"both elements seen from the second", {1, 1, 11, 1}, 2, {64, 10}, true},
      {"only the first element in the window", {1, 1, 11, 1}, 0, {64, 10}, false},
      {"only the first element in the window, its code accepts", {1, 1, 11, 1}, 0, {10, 64}, true},
      {"only the second element in the window", {1, 1, 11, 1}, 3, {10, 64}, false},
      {"only the second element in the window, its code accepts", {1, 1, 11, 1}, 3, {64, 10}, true},
      {"a code without passage does not hide the other", {1, 0, 11, 1}, 1, {64, 10}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.track.tile_width = 128;
    f.track.tile_height = 128;
    f.route.tiles = {{0, 0}, {1, 0}, {1, 0}, {2, 0}};
    f.route.passages = c.passages;
    f.route.points.assign(4, Vec2{});
    const Vec2 pos{128.0f + c.local.x, c.local.y};
    EXPECT_EQ(on_lane(f.track, f.route, pos, c.index, TilePos{1, 0}), c.inside);
  }
}

}  // namespace
}  // namespace kartpilot
