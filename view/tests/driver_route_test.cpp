// Pictures of track files as the driver reads them: these go through the
// driver's own decoder and route code (decode_track_map, build_route,
// build_passages, build_points), so they hold only with those in place.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>

#include "view/render.h"
#include "view/scene.h"
#include "track/route.h"
#include "view/tests/view_fixtures.h"
#include "text/text.h"

namespace kartpilot::view {
namespace {

using testing::count_of;
using testing::element;
using testing::fixture;

// Renders small tracks and fixtures through render_svg and compares the path data in the SVG with
// the tiles and points of the driver's route. ring_track writes a closed ring, three rows high and
// as wide as asked, and route_d and line_d cut the drawn route and racing line out of the finished
// SVG. Some expectations are written out as coordinates; the fixture test computes them with the
// driver's own functions instead. Further tests look at notes, modifiers and replay lines on the
// track.
std::string ring_track(int columns) {
  // North row: corner, straights, corner; middle row: straight, blanks,
  // straight; south row: corner, straights, corner. Checkpoints at the corners.
  auto row = [&](const char* first, const char* middle, const char* last) {
    std::string r = std::string("[\"") + first + "\"";
    // Both corners are written in any case, so the row matches its width only from two columns up:
    // 7 columns give five middle tiles.
    for (int i = 0; i < columns - 2; ++i) r += std::string(", \"") + middle + "\"";
    return r + ", \"" + last + "\"]";
  };
  int e = columns - 1;
  // The south-west corner takes four backslashes in an ordinary literal: two reach the JSON, and
  // parsing it leaves one.
  return R"({"tile_width": 100, "tile_height": 100, "tiles": [)" + row("/", "-", "`") + ", " +
         row("|", ".", "|") + ", " + row("\\\\", "-", ",") +
         R"(], "modifiers": [], "path": [{"tile_x": 0, "tile_y": 0}, {"tile_x": )" +
         std::to_string(e) + R"(, "tile_y": 0}, {"tile_x": )" + std::to_string(e) +
         R"(, "tile_y": 2}, {"tile_x": 0, "tile_y": 2}]})";
}

std::string route_d(const std::string& svg) {
  std::string route = element(svg, "<g class=\"route\">", "</g>");
  // The space in front keeps attributes that merely end in d, such as id, from matching. It counts
  // among the 4 characters skipped to reach the value, along with the d, the equals sign and the
  // quote.
  size_t at = route.find(" d=\"");
  return at == std::string::npos ? "" : route.substr(at + 4, route.find('"', at + 4) - at - 4);
}

std::string line_d(const std::string& svg) {
  // The line's group has another group inside, so its end is sought as two closing tags together;
  // a single one could cut it short.
  std::string line = element(svg, "<g class=\"racing-line\">", "</g></g>");
  size_t at = line.find(" d=\"");
  return at == std::string::npos ? "" : line.substr(at + 4, line.find('"', at + 4) - at - 4);
}

TEST(WithDriverRoute, RouteFollowsTheCheckpointsThroughTileCentres) {
  // The checkpoints are just the four corners, so the route has to fill in the tiles between them.
  // Tile (2, 1) has its centre at 2 * 100 + 50 and 100 + 50, which is 250 150.
  Result<std::string> r = render_svg(ring_track(3), "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  // Clockwise from (0, 0) round the ring, never through the blank centre.
  EXPECT_EQ(route_d(r.value), "M50 50L150 50L250 50L250 150L250 250L150 250L50 250L50 150Z");
  EXPECT_EQ(count_of(r.value, "<g class=\"checkpoint\">"), 4u + 1u);  // four, and the legend's
  // The corner road is a band between two arcs round the tile's inner corner (100, 100), with
  // radii 80 and 20, so it is 60 px wide.
  EXPECT_NE(r.value.find("<path class=\"road\" fill=\"#5c6064\" d=\"M20 100A80 80 0 0 1 100 20L100 80A20 20 0 0 0 80 100z"),
            std::string::npos)
      << element(r.value, "<path class=\"road\"", "/>");
}

TEST(WithDriverRoute, RacingLineAtEachSkillLevel) {
  struct Case {
    int32_t skill;
    const char* line_start;
  };
  // The levels differ in their offset from the same tiles. Tile (4, 0) has its centre at 450 50;
  // level 2 moves the point 25 px ahead to 475 50, and level 99 also 8.59 px outwards to 475
  // 41.41, as the turn is two tiles on.
  const Case cases[] = {
      // The tile centres.
      {1, "M50 50L150 50L250 50L350 50L450 50L550 50L650 50L650 150"},
      // A quarter tile ahead on straights, toward the inner corner on turns.
      {2, "M75 75L175 50L275 50L375 50L475 50L575 50L625 75L650 175"},
      // And shifted sideways: toward the outside before a turn.
      {99, "M83.59 83.59L175 50L275 50L375 50L475 41.41L575 41.41L616.41 83.59L658.59 175"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skill);
    Result<std::string> r = render_svg(ring_track(7), "", c.skill);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(line_d(r.value).rfind(c.line_start, 0), 0u) << line_d(r.value);
    // One dot for each route tile: two rows of seven and one tile at either end of the middle row.
    EXPECT_EQ(count_of(element(r.value, "<g class=\"racing-line\">", "</g></g>"), "<circle"), 16u);
  }
}

TEST(WithDriverRoute, EveryFixtureShowsTheDriversOwnLine) {
  for (const char* name : {"oval.json", "eight.json", "gap.json"}) {
    SCOPED_TRACE(name);
    std::string text = fixture(name);
    Json json(cJSON_Parse(text.c_str()));
    TrackMap map = decode_track_map(json.get());
    // The expected line is computed at driver_skill_level while the picture is asked for at 99, so
    // the test holds only while both give the same points.
    const Route route = build_whole_route(map, driver_skill_level).route;
    ASSERT_FALSE(route.points.empty());

    std::string expected_route, expected_line;
    // The points are read with the tile's index, so the route must hold a point for each tile.
    for (size_t i = 0; i < route.tiles.size(); ++i) {
      expected_route += std::string(i ? "L" : "M") +
                        svg_number((route.tiles[i].tile_x + 0.5) * map.tile_width) + " " +
                        svg_number((route.tiles[i].tile_y + 0.5) * map.tile_height);
      expected_line += std::string(i ? "L" : "M") + svg_number(route.points[i].x) + " " +
                       svg_number(route.points[i].y);
    }
    Result<std::string> r = render_svg(text, "", 99);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(route_d(r.value), expected_route + "Z");
    EXPECT_EQ(line_d(r.value), expected_line + "Z");
  }
}

TEST(WithDriverRoute, OneCheckpointDrawsARouteOfOneTile) {
  Result<std::string> r = render_svg(
      R"({"tile_width": 100, "tile_height": 100, "tiles": [["-", "-"]], "path": [{"tile_x": 1, "tile_y": 0}]})",
      "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  // A single move without Z: one tile leaves nothing to join or close.
  EXPECT_EQ(route_d(r.value), "M150 50");
}

TEST(WithDriverRoute, NoCheckpointsNoRouteAndANote) {
  Result<std::string> r = render_svg(R"({"tile_width": 100, "tile_height": 100, "tiles": [["-"]]})", "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value.find("<g class=\"route\">"), std::string::npos);
  EXPECT_NE(r.value.find(">the track has no checkpoints: no route</text>"), std::string::npos);
}

TEST(WithDriverRoute, CheckpointsOutsideTheGridAreNoted) {
  Result<std::string> r = render_svg(fixture("gap.json"), "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.value.find(">checkpoint 5 (9, 9) lies outside the grid</text>"), std::string::npos);
  // Counted inside the track group only, since the legend draws a checkpoint of its own.
  EXPECT_EQ(count_of(element(r.value, "<g class=\"track\"", "</g>\n<g class=\"tile-numbers\""),
                     "<g class=\"checkpoint\">"),
            4u);
}

TEST(WithDriverRoute, ModifiersBoxesAndStartsOfATrackFile) {
  Result<std::string> r = render_svg(fixture("oval.json"), "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.value.find("<rect class=\"modifier\" x=\"384\" y=\"40\" width=\"48\" height=\"48\" "
                       "fill=\"#ff9100\""),
            std::string::npos);
  EXPECT_EQ(count_of(r.value, "<rect class=\"modifier\""), 4u);
  // The squares are placed by their corner: 440, 56 with side 16 is centred on 448, 64.
  EXPECT_NE(r.value.find("<rect x=\"440\" y=\"56\" width=\"16\" height=\"16\""), std::string::npos);
  EXPECT_NE(r.value.find("<rect x=\"56\" y=\"312\" width=\"16\" height=\"16\""), std::string::npos);
  EXPECT_NE(r.value.find(">6 × 4 tiles of 128 × 128 px</text>"), std::string::npos);
}

TEST(WithDriverRoute, ReplayLinesOnTheirTrack) {
  std::string track = ring_track(3);
  std::string replay =
      R"({"kind": "header", "version": 1, "track": )" + track + R"(, "players": [{"id": 2, "name": "A"}]})" "\n" +
      R"({"kind": "tick", "tick": 1, "cars": [{"id": 2, "pos": {"x": 50, "y": 50}, "velocity": {"x": 10, "y": 0}}]})" "\n" +
      R"({"kind": "tick", "tick": 2, "cars": [{"id": 2, "pos": {"x": 60, "y": 50}, "velocity": {"x": 30, "y": 0}}]})" "\n" +
      R"({"kind": "tick", "tick": 3, "cars": [{"id": 2, "pos": {"x": 70, "y": 50}, "velocity": {"x": 30, "y": 0}}]})" "\n";
  // An empty track text makes the renderer take the track from the replay's header, and both ways
  // have to give the same trace.
  for (const std::string& given : {track, std::string()}) {
    SCOPED_TRACE(given.empty() ? "track from the replay" : "track file");
    Result<std::string> r = render_svg(given, replay, 99);
    ASSERT_TRUE(r.ok()) << r.error;
    std::string trace = element(r.value, "<g class=\"trace\" data-car=\"2\"", "</g>");
    // The trace comes in two pieces, and the second starts again at 60 50 so that they meet
    // without a gap.
    EXPECT_NE(trace.find("d=\"M50 50L60 50\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("d=\"M60 50L70 50\""), std::string::npos) << trace;
    EXPECT_NE(route_d(r.value).find("M50 50L150 50"), std::string::npos);
  }
}

}  // namespace
}  // namespace kartpilot::view
