#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "track/route.h"
#include "support/track_fixtures.h"

namespace kartpilot {
namespace {

// A route with its passages, built the way the game builds it.
Route prepared_route(const std::vector<TilePos>& tiles) {
  Route route;
  route.tiles = tiles;
  testing::internal::CaptureStdout();
  route.passages = build_passages(route);
  testing::internal::GetCapturedStdout();
  return route;
}

TrackMap tile_size(int32_t width, int32_t height) {
  TrackMap track;
  track.tile_width = width;
  track.tile_height = height;
  return track;
}

void expect_points(const std::vector<Vec2>& points, const std::vector<Vec2>& expected) {
  ASSERT_EQ(points.size(), expected.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, expected[i].x) << "index " << i;
    EXPECT_EQ(points[i].y, expected[i].y) << "index " << i;
  }
}

const std::vector<std::string> ring_7x3 = {"/-----`", "|.....|", "\\-----,"};
const std::vector<TilePos> ring_7x3_path = {{0, 0}, {6, 0}, {6, 2}, {0, 2}};

const std::vector<Vec2> ring_7x3_full_line = {
    {83.59375f, 83.59375f}, {175.0f, 50.0f},         {275.0f, 50.0f},        {375.0f, 50.0f},
    {475.0f, 41.40625f},    {575.0f, 41.40625f},     {616.40625f, 83.59375f}, {658.59375f, 175.0f},
    {616.40625f, 216.40625f}, {525.0f, 250.0f},      {425.0f, 250.0f},       {325.0f, 250.0f},
    {225.0f, 258.59375f},   {125.0f, 258.59375f},    {83.59375f, 216.40625f}, {41.40625f, 125.0f},
};
const std::vector<Vec2> ring_7x3_corner_cut = {
    {75.0f, 75.0f},   {175.0f, 50.0f},  {275.0f, 50.0f},  {375.0f, 50.0f},
    {475.0f, 50.0f},  {575.0f, 50.0f},  {625.0f, 75.0f},  {650.0f, 175.0f},
    {625.0f, 225.0f}, {525.0f, 250.0f}, {425.0f, 250.0f}, {325.0f, 250.0f},
    {225.0f, 250.0f}, {125.0f, 250.0f}, {75.0f, 225.0f},  {50.0f, 125.0f},
};
const std::vector<Vec2> ring_7x3_centres = {
    {50.0f, 50.0f},   {150.0f, 50.0f},  {250.0f, 50.0f},  {350.0f, 50.0f},
    {450.0f, 50.0f},  {550.0f, 50.0f},  {650.0f, 50.0f},  {650.0f, 150.0f},
    {650.0f, 250.0f}, {550.0f, 250.0f}, {450.0f, 250.0f}, {350.0f, 250.0f},
    {250.0f, 250.0f}, {150.0f, 250.0f}, {50.0f, 250.0f},  {50.0f, 150.0f},
};

TEST(BuildPoints, SkillLevelsOnTheSevenByThreeRing) {
  const TrackMap track = fixtures::draw_track(ring_7x3, ring_7x3_path);
  const Route route = prepared_route(build_route(track));
  ASSERT_EQ(route.tiles.size(), 16u);
  struct Case {
    int32_t skill;
    const std::vector<Vec2>* points;
  };
  const Case cases[] = {
      {99, &ring_7x3_full_line}, {3, &ring_7x3_full_line},   {INT32_MAX, &ring_7x3_full_line},
      {2, &ring_7x3_corner_cut}, {1, &ring_7x3_centres},     {0, &ring_7x3_centres},
      {-1, &ring_7x3_centres},   {INT32_MIN, &ring_7x3_centres},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("skill " + std::to_string(c.skill));
    expect_points(build_points(track, route, c.skill), *c.points);
  }
}

TEST(BuildPoints, WidthScalesEastAndHeightSouth) {
  const TrackMap track = fixtures::draw_track(ring_7x3, ring_7x3_path, 100, 60);
  const std::vector<Vec2> points = build_points(track, prepared_route(build_route(track)), 99);
  ASSERT_EQ(points.size(), 16u);
  struct Case {
    std::size_t index;
    Vec2 point;
  };
  const Case cases[] = {
      {0, {83.59375f, 50.15625f}},
      {4, {475.0f, 24.84375f}},
      {7, {658.59375f, 105.0f}},
      {12, {225.0f, 155.15625f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    EXPECT_EQ(points[c.index].x, c.point.x);
    EXPECT_EQ(points[c.index].y, c.point.y);
  }
}

TEST(BuildPoints, FullLineOnRoutesOfEveryKind) {
  struct Case {
    const char* name;
    std::vector<TilePos> tiles;
    int32_t skill;
    std::vector<Vec2> points;  // tiles of 100 x 100 pixels
  };
  const Case cases[] = {
      {"3x3 ring clockwise: apex inside, straights toward the outside",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}},
       99,
       {{83.59375f, 83.59375f}, {175.0f, 41.40625f}, {216.40625f, 83.59375f}, {258.59375f, 175.0f},
        {216.40625f, 216.40625f}, {125.0f, 258.59375f}, {83.59375f, 216.40625f}, {41.40625f, 125.0f}}},
      {"3x3 ring against the clock",
       {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}},
       99,
       {{83.59375f, 83.59375f}, {41.40625f, 175.0f}, {83.59375f, 216.40625f}, {175.0f, 258.59375f},
        {216.40625f, 216.40625f}, {258.59375f, 125.0f}, {216.40625f, 83.59375f}, {125.0f, 41.40625f}}},
      {"reversals: centre, and no shift in any window that holds one",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 1}, {2, 0}, {1, 0}},
       99,
       {{50.0f, 50.0f}, {175.0f, 50.0f}, {225.0f, 75.0f}, {250.0f, 175.0f}, {250.0f, 250.0f},
        {250.0f, 125.0f}, {225.0f, 75.0f}, {125.0f, 50.0f}}},
      {"one tile: no passage, its centre", {{3, 4}}, 99, {{350.0f, 450.0f}}},
      {"one tile at the corner cut", {{3, 4}}, 2, {{350.0f, 450.0f}}},
      {"last tile equals the first: no passage at index 0, no shift beside it",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}},
       99,
       {{50.0f, 50.0f}, {175.0f, 50.0f}, {216.40625f, 83.59375f}, {258.59375f, 175.0f},
        {216.40625f, 216.40625f}, {125.0f, 258.59375f}, {83.59375f, 216.40625f}, {50.0f, 125.0f},
        {50.0f, 75.0f}}},
      {"last tile equals the first at the corner cut",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}},
       2,
       {{50.0f, 50.0f}, {175.0f, 50.0f}, {225.0f, 75.0f}, {250.0f, 175.0f}, {225.0f, 225.0f},
        {125.0f, 250.0f}, {75.0f, 225.0f}, {50.0f, 125.0f}, {50.0f, 75.0f}}},
      {"no tiles", {}, 99, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_points(build_points(tile_size(100, 100), prepared_route(c.tiles), c.skill), c.points);
  }
}

TEST(BuildPoints, SumsInWrittenOrderAndTheTileSizeLast) {
  // Near 2^23 single precision holds no halves: x + 0.5 rounds to even
  // before the quarter is added, and the tile size multiplies the rounded sum.
  const int32_t x0 = 8388607;
  const Route route = prepared_route({{x0, 0}, {x0 + 1, 0}, {x0 + 2, 0}, {x0 + 2, 1}, {x0 + 1, 1}, {x0, 1}});
  ASSERT_EQ(route.passages[1], 1);
  struct Case {
    int32_t size;
    Vec2 point;  // of the straight tile (x0 + 1, 0), shifted one toward the north
  };
  const Case cases[] = {
      {1, {8388608.0f, 0.4140625f}},
      {3, {25165824.0f, 1.2421875f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tile size " + std::to_string(c.size));
    const std::vector<Vec2> points = build_points(tile_size(c.size, c.size), route, 99);
    EXPECT_EQ(points[1].x, c.point.x);
    EXPECT_EQ(points[1].y, c.point.y);
  }
}

TEST(BuildPoints, TilesWithoutAPassageCodeGetTheirCentre) {
  Route route;
  route.tiles = {{0, 0}, {1, 0}};
  expect_points(build_points(tile_size(100, 100), route, 99), {{50.0f, 50.0f}, {150.0f, 50.0f}});
}

// Every window of four turn senses, driven on a route: tiles 1 to 4 turn as
// a, b, c, d, and the point of tile 2 moves from its skill-2 place by one
// shift toward the driver's right (+1), toward the left (-1) or not at all.
TEST(BuildPoints, LineShiftOfEveryWindowOfFourTurns) {
  // Rows a b, columns c d, each in the order left, straight, right.
  const int32_t expected[9][9] = {
      {-1, +1, -1, -1, -1, -1, +1, -1, -1},  // LL
      {+1, +1, -1, 0, 0, 0, +1, 0, -1},      // LS
      {+1, +1, 0, +1, +1, -1, -1, -1, -1},   // LR
      {+1, +1, +1, -1, -1, -1, +1, -1, -1},  // SL
      {+1, +1, -1, +1, 0, -1, -1, -1, +1},   // SS
      {+1, +1, -1, +1, +1, +1, -1, -1, -1},  // SR
      {+1, -1, -1, +1, -1, -1, 0, -1, -1},   // RL
      {+1, 0, -1, 0, 0, 0, -1, -1, -1},      // RS
      {+1, +1, +1, +1, +1, +1, -1, -1, +1},  // RR
  };
  const char* names = "LSR";
  const TrackMap track = tile_size(128, 128);
  // Heading (dx, dy) turned by a sense: right is clockwise on the screen.
  auto turn = [](TilePos h, int32_t sense) {
    if (sense > 0) return TilePos{-h.tile_y, h.tile_x};
    if (sense < 0) return TilePos{h.tile_y, -h.tile_x};
    return h;
  };
  for (int32_t window = 0; window < 81; ++window) {
    const int32_t senses[4] = {window / 27 - 1, window / 9 % 3 - 1, window / 3 % 3 - 1, window % 3 - 1};
    const std::string name = {names[senses[0] + 1], names[senses[1] + 1], ' ', names[senses[2] + 1],
                              names[senses[3] + 1]};
    SCOPED_TRACE(name);

    // Tiles 0 and 1 heading east, then the four turns, then straight home.
    std::vector<TilePos> tiles{{0, 0}, {1, 0}};
    std::vector<TilePos> headings{{1, 0}};
    for (const int32_t sense : senses) {
      headings.push_back(turn(headings.back(), sense));
      tiles.push_back({tiles.back().tile_x + headings.back().tile_x, tiles.back().tile_y + headings.back().tile_y});
    }
    fixtures::walk_home(tiles);
    const Route route = prepared_route(tiles);

    const Vec2 cut = build_points(track, route, 2)[2];
    const Vec2 line = build_points(track, route, 99)[2];
    const float dx = line.x - cut.x;
    const float dy = line.y - cut.y;
    EXPECT_TRUE(dx == 0.0f || dx == 11.0f || dx == -11.0f) << dx;
    EXPECT_TRUE(dy == 0.0f || dy == 11.0f || dy == -11.0f) << dy;
    // Right of the heading into tile 2 plus right of the heading out of it.
    const TilePos in = turn(headings[1], 1);
    const TilePos out = turn(headings[2], 1);
    const float toward_right = dx * static_cast<float>(in.tile_x + out.tile_x) +
                               dy * static_cast<float>(in.tile_y + out.tile_y);
    const int32_t shift = toward_right > 0.0f ? 1 : (toward_right < 0.0f ? -1 : 0);
    EXPECT_EQ(shift, expected[window / 9][window % 9]);
  }
}

// Turning a route a quarter turn clockwise turns its racing line with it:
// tile (x, y) goes to (-y - 1, x) and pixel (px, py) to (-py, px). Tile
// sizes of 128 keep every sum exact, so any entry of the offset tables that
// breaks the symmetry of its passage shows.
TEST(BuildPoints, QuarterTurnOfTheRouteTurnsTheLine) {
  fixtures::Random random;
  const TrackMap track = tile_size(128, 128);
  for (int32_t round = 0; round < 300; ++round) {
    const std::vector<TilePos> tiles = fixtures::random_walk_route(random, fixtures::below(random, 30));
    std::vector<TilePos> turned;
    for (const TilePos t : tiles) turned.push_back({-t.tile_y - 1, t.tile_x});
    const Route route = prepared_route(tiles);
    const Route turned_route = prepared_route(turned);
    SCOPED_TRACE("round " + std::to_string(round));
    for (const int32_t skill : {2, 99}) {
      SCOPED_TRACE("skill " + std::to_string(skill));
      const std::vector<Vec2> points = build_points(track, route, skill);
      std::vector<Vec2> expected;
      for (const Vec2 p : points) expected.push_back({-p.y, p.x});
      expect_points(build_points(track, turned_route, skill), expected);
    }
  }
}

}  // namespace
}  // namespace kartpilot
