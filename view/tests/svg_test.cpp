// The drawing of decoded scenes: road geometry, modifiers, checkpoints, the
// route, the racing line, the driven lines and the legend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "view/scene.h"
#include "view/tests/view_fixtures.h"

namespace kartpilot::view {
namespace {

using testing::count_of;
using testing::element;
using testing::grid;

// Builds small Scene values in memory, passes them to draw_svg and looks for exact fragments in
// the SVG text that comes back. The grid fixture turns rows of characters into a track, and
// element cuts one piece out of the picture, so that a match elsewhere cannot satisfy a check. The
// matching is plain text: attribute order, number format and the nesting of groups are all part of
// what is pinned here. The tests share no state, and table cases build a new Scene in each pass of
// their loop. Some expected strings are made with svg_number and speed_colour, which have their
// own tests at the end.
std::string road_of(const std::string& svg) {
  return element(svg, "<path class=\"road\"", "/>");
}
// Gives an empty string when the picture has no such path, which the blank tile test relies on.
std::string kerbs_of(const std::string& svg) {
  return element(svg, "<path class=\"kerbs\"", "/>");
}

// For the corner "/" the open sides are south and east, so both arcs are centred on (128, 128):
// the outer radius is 128 - 20 = 108 and the inner one is 20. The road joins the two arcs into a
// closed shape, while the kerbs repeat the same arcs as separate open strokes, leaving the tile's
// open sides without a kerb. The crossing is two overlapping rectangles with four L-shaped kerbs,
// one in each corner of the tile.
TEST(RoadPieces, EachShapeIsDrawnFromItsOpenSides) {
  struct Case {
    const char* piece;
    const char* road;   // the road path's d
    const char* kerbs;  // the kerb path's d
  };
  // One 128-pixel tile; the road keeps 20 pixels from every closed side.
  const Case cases[] = {
      {"-", "M0 20h128v88h-128z", "M0 20h128M0 108h128"},
      {"|", "M20 0h88v128h-88z", "M20 0v128M108 0v128"},
      // Corners: quarter rings between radius 20 and 108 around the corner
      // that lies between the two open sides.
      {"/", "M20 128A108 108 0 0 1 128 20L128 108A20 20 0 0 0 108 128z",
       "M20 128A108 108 0 0 1 128 20M128 108A20 20 0 0 0 108 128"},
      {"`", "M108 128A108 108 0 0 0 0 20L0 108A20 20 0 0 1 20 128z",
       "M108 128A108 108 0 0 0 0 20M0 108A20 20 0 0 1 20 128"},
      {"\\", "M20 0A108 108 0 0 0 128 108L128 20A20 20 0 0 1 108 0z",
       "M20 0A108 108 0 0 0 128 108M128 20A20 20 0 0 1 108 0"},
      {",", "M108 0A108 108 0 0 1 0 108L0 20A20 20 0 0 0 20 0z",
       "M108 0A108 108 0 0 1 0 108M0 20A20 20 0 0 0 20 0"},
      {"+", "M0 20h128v88h-128zM20 0h88v128h-88z",
       "M0 20H20V0M128 20H108V0M0 108H20V128M128 108H108V128"},
  };
  for (const Case& c : cases) {
    // A failed EXPECT does not end the test, so the loop goes on to the later cases and this trace
    // tells which piece a message belongs to.
    SCOPED_TRACE(c.piece);
    Scene scene;
    scene.track = grid({c.piece});
    std::string svg = draw_svg(scene);
    // The road element is compared whole, fill included; of the kerbs only the path data is
    // pinned, so their stroke style may change freely.
    EXPECT_EQ(road_of(svg), std::string("<path class=\"road\" fill=\"#5c6064\" d=\"") + c.road +
                                "\"/>");
    EXPECT_NE(kerbs_of(svg).find(std::string("d=\"") + c.kerbs + "\""), std::string::npos)
        << kerbs_of(svg);
  }
}

// A dot, a space and a letter that is no piece all become blank tiles in grid. The 2 x 2 tiles of
// 128 give the grass its 256 pixels.
TEST(RoadPieces, BlankTilesAreGrassOnly) {
  Scene scene;
  scene.track = grid({"..", " x"});
  std::string svg = draw_svg(scene);
  // Empty means that the path element is absent altogether, not that it is there with empty path
  // data.
  EXPECT_EQ(road_of(svg), "");
  EXPECT_EQ(kerbs_of(svg), "");
  EXPECT_NE(svg.find("<rect class=\"grass\" x=\"0\" y=\"0\" width=\"256\" height=\"256\""),
            std::string::npos);
}

// The offset piece starts at x = 2 * 128 = 256 and y = 128 + 20 = 148. In the wide corner the
// outer radii are 160 - 20 = 140 across and 100 - 20 = 80 down, while the inner arc keeps 20 both
// ways. The 40-pixel tile has an inset of 40 / 4 = 10, leaving a road 20 high; at 80 pixels a
// quarter tile is 20, so the two rules meet without a step.
TEST(RoadPieces, PiecesSitInTheirTilesAndFollowTheTileSize) {
  struct Case {
    const char* name;
    TrackMap track;
    const char* road;
  };
  TrackMap wide = grid({"/"});
  // The grid fixture makes square tiles, so the two sides are set apart afterwards.
  wide.tile_width = 160;
  wide.tile_height = 100;
  const Case cases[] = {
      // Column 2, row 1 of a 3 x 2 grid.
      {"offset", grid({"...", "..-"}), "M256 148h128v88h-128z"},
      // Tiles that are not square bend as quarter ellipses.
      {"wide corner", wide, "M20 100A140 80 0 0 1 160 20L160 80A20 20 0 0 0 140 100z"},
      // Below 80 pixels the inset shrinks to a quarter tile.
      {"small tile", grid({"-"}, 40), "M0 10h40v20h-40z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.track = c.track;
    EXPECT_NE(road_of(draw_svg(scene)).find(std::string("d=\"") + c.road + "\""),
              std::string::npos)
        << road_of(draw_svg(scene));
  }
}

TEST(RoadPieces, ShortTileListDrawsTheMissingCellsAsGrass) {
  // A record whose grid is shorter than rows x columns must not be read past.
  Scene scene;
  scene.track = grid({"--"});
  // The map now claims 3 x 2 = 6 cells, but its tile list still holds two.
  scene.track.rows = 3;
  std::string svg = draw_svg(scene);
  // Each straight piece closes its outline with one z and nothing else in the element contains
  // that letter, so counting it counts the pieces drawn.
  EXPECT_EQ(count_of(road_of(svg), "z"), 2u);
}

TEST(Modifiers, EachKindHasItsColourAndLegendEntry) {
  struct Case {
    TileType type;
    const char* colour;
    const char* label;
  };
  const Case cases[] = {
      {TileType::track, "#a7adb3", "track surface"}, {TileType::grass, "#2e7d32", "grass"},
      {TileType::wall, "#3e2723", "wall"},           {TileType::ice, "#81d4fa", "ice"},
      {TileType::oil, "#6a1b9a", "oil"},             {TileType::booster, "#ff9100", "booster"},
      {TileType::startarea, "#ffffff", "start area"}, {TileType::mud, "#8d6e63", "mud"},
      {TileType::water, "#1565c0", "water"},         {TileType::banana, "#ffee58", "banana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    scene.track = grid({"---"});
    // The four numbers are x, y, width and height in track pixels, as the rectangle checked below
    // shows.
    scene.track.modifiers.push_back({c.type, 10, 20, 30, 40});
    std::string svg = draw_svg(scene);
    std::string rect = element(svg, "<rect class=\"modifier\"", "</rect>");
    EXPECT_NE(rect.find("x=\"10\" y=\"20\" width=\"30\" height=\"40\""), std::string::npos)
        << rect;
    EXPECT_NE(rect.find(std::string("fill=\"") + c.colour + "\" fill-opacity=\"0.55\""),
              std::string::npos)
        << rect;
    // Cut to the end of the document, because element stops at the first closing text it meets and
    // a group nested in the legend would end the cut early.
    std::string legend = element(svg, "<g class=\"legend\"", "</svg>");
    // With the bracket before and the closing tag after it, the label has to be the whole text,
    // not just a part of a longer one.
    EXPECT_NE(legend.find(std::string(">") + c.label + "</text>"), std::string::npos);
  }
}

// A zero width and a negative height both count as empty. The legend follows what is drawn, so a
// kind whose areas are all empty gets no entry.
TEST(Modifiers, EmptyAreasAreNeitherDrawnNorListed) {
  Scene scene;
  scene.track = grid({"---"});
  scene.track.modifiers = {{TileType::oil, 10, 10, 0, 30},
                           {TileType::ice, 10, 10, 30, -2},
                           {TileType::mud, 40, 40, 20, 20}};
  std::string svg = draw_svg(scene);
  EXPECT_EQ(count_of(svg, "<rect class=\"modifier\""), 1u);
  std::string legend = element(svg, "<g class=\"legend\"", "</svg>");
  EXPECT_NE(legend.find(">mud</text>"), std::string::npos);
  EXPECT_EQ(legend.find(">oil</text>"), std::string::npos);
  EXPECT_EQ(legend.find(">ice</text>"), std::string::npos);
}

TEST(Checkpoints, NumberedInDrivingOrderOneBadgePerTile) {
  Scene scene;
  scene.track = grid({"----"});
  // Numbers count from 1 along this list. The second visit to (1, 0) adds its number to the badge
  // already there, and the last three entries fail on both coordinates, on a negative column and
  // on a row past the single one.
  scene.track.path = {{1, 0}, {3, 0}, {1, 0}, {9, 9}, {-1, 0}, {0, 1}};
  std::string svg = draw_svg(scene);
  // Checkpoint badges are groups themselves, so a bare closing tag would end the cut at the first
  // badge. The start of the next group is included to find the end of the whole track group.
  std::string track = element(svg, "<g class=\"track\"", "</g>\n<g class=\"tile-numbers\"");
  // Checkpoints 1 and 3 share tile (1, 0); 4 to 6 lie outside the grid.
  EXPECT_EQ(count_of(track, "<g class=\"checkpoint\">"), 2u);
  EXPECT_NE(track.find(">1, 3</text>"), std::string::npos);
  EXPECT_NE(track.find(">2</text>"), std::string::npos);
  EXPECT_EQ(track.find(">4</text>"), std::string::npos);
  // The badge sits in the north-west of its tile, the frame around the tile.
  EXPECT_NE(track.find("<g class=\"checkpoint\"><rect x=\"134\" y=\"6\""), std::string::npos);
  // Tile (3, 0) starts at x = 384; the frame is inset by 3 on both sides, which gives x = 387 and
  // a width of 128 - 6 = 122.
  EXPECT_NE(track.find("<rect class=\"checkpoint-tile\" x=\"387\" y=\"3\" width=\"122\""),
            std::string::npos);
}

TEST(Route, ThinLineThroughTileCentresWithArrows) {
  Scene scene;
  scene.track = grid({"/`", "\\,"});
  scene.route = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::string svg = draw_svg(scene);
  std::string route = element(svg, "<g class=\"route\">", "</g>");
  // The route lists its four tiles once, without repeating the first; the Z draws the step from
  // (0, 1) back to the start.
  EXPECT_NE(route.find("d=\"M64 64L192 64L192 192L64 192Z\""), std::string::npos) << route;
  // One arrow head per step, just past the middle of the step, pointing along it:
  // east from (64, 64) to (192, 64), then south, west and north back to the start.
  EXPECT_NE(route.find("M132 64L124 68.8L124 59.2z"), std::string::npos) << route;
  // The step south has its middle at (192, 128). The tip lies 4 pixels past it at y = 132, the
  // base 4 before it at y = 124, and the base reaches 4.8 to either side.
  EXPECT_NE(route.find("M192 132L187.2 124L196.8 124z"), std::string::npos) << route;
  EXPECT_NE(route.find("M124 192L132 187.2L132 196.8z"), std::string::npos) << route;
  EXPECT_NE(route.find("M64 124L68.8 132L59.2 132z"), std::string::npos) << route;
}

// An empty route leaves out the whole group.
TEST(Route, NoneAndOneTile) {
  Scene scene;
  scene.track = grid({"-"});
  EXPECT_EQ(draw_svg(scene).find("class=\"route\""), std::string::npos);
  scene.route = {{0, 0}};
  std::string route = element(draw_svg(scene), "<g class=\"route\">", "</g>");
  // The closing quote right after the point shows that there is neither a line nor a Z. A lone
  // move paints nothing in SVG, hence the circle that marks the tile.
  EXPECT_NE(route.find("d=\"M64 64\""), std::string::npos) << route;
  EXPECT_NE(route.find("<circle cx=\"64\" cy=\"64\""), std::string::npos) << route;
}

// One coordinate that is not finite drops its point from both the path and the dots, and the
// points on either side are joined directly. Of four aim points two remain, and 83.59375 is
// written as 83.59.
TEST(RacingLine, ClosedLineWithADotPerAimPointSkippingNonFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Scene scene;
  scene.track = grid({"---"});
  scene.route = {{0, 0}, {1, 0}, {2, 0}, {1, 0}};
  scene.line = {{83.59375f, 83.59375f}, {nan, 50.0f}, {175.0f, 50.0f}, {inf, 1.0f}};
  scene.skill_level = 7;
  std::string svg = draw_svg(scene);
  // Two closing tags in a row mark the end, since the dots sit in a group inside this one.
  std::string line = element(svg, "<g class=\"racing-line\">", "</g></g>");
  EXPECT_NE(line.find("d=\"M83.59 83.59L175 50Z\""), std::string::npos) << line;
  EXPECT_EQ(count_of(line, "<circle"), 2u);
  EXPECT_NE(svg.find(">racing line, skill 7</text>"), std::string::npos);
  // The whole picture is searched, so no name, note or legend text in this scene may contain these
  // letters.
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
}

// A finite y does not save a point whose x is NaN. With no point left the group is omitted instead
// of being drawn empty.
TEST(RacingLine, NoAimPointsNoLine) {
  Scene scene;
  scene.track = grid({"---"});
  scene.line = {{std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  EXPECT_EQ(draw_svg(scene).find("class=\"racing-line\""), std::string::npos);
}

// One car with id 4 on a strip of five tiles, 640 pixels wide. The results stay empty, which the
// legend takes as a race cut short; a test that wants finished laps fills them in itself.
Scene replay_scene(std::vector<ReplayPoint> points) {
  Scene scene;
  scene.track = grid({"-----"});
  scene.has_replay = true;
  scene.cars.push_back({4, "Pellumrin", std::move(points)});
  return scene;
}

// The colour comes from speed_colour itself, so these checks pin the choice of bin and the
// geometry, not the colours.
std::string segment(float fraction, const char* d) {
  return "<path stroke=\"" + speed_colour(fraction) + "\" d=\"" + d + "\"/>";
}

TEST(DrivenLines, ColouredBySpeedFromSlowBlueToFastRed) {
  Scene scene = replay_scene({{{10, 10}, 0.0f, 1},
                              {{20, 10}, 0.0f, 2},
                              {{30, 10}, 100.0f, 3},
                              {{40, 10}, 100.0f, 4},
                              {{50, 10}, 100.0f, 5}});
  std::string svg = draw_svg(scene);
  std::string trace = element(svg, "<g class=\"trace\" data-car=\"4\"", "</g>");
  // Each segment takes the mean speed of its ends against the top speed, in
  // sixteen bins; neighbouring segments of one bin share a path.
  EXPECT_NE(trace.find(segment(0.5f / 16, "M10 10L20 10")), std::string::npos) << trace;
  // The ends have speeds 0 and 100, so the mean is 50 and the fraction 0.5. That is bin 8 of 16,
  // painted in the colour of its middle, 8.5 / 16.
  EXPECT_NE(trace.find(segment(8.5f / 16, "M20 10L30 10")), std::string::npos) << trace;
  // A fraction of exactly 1 would give bin 16, so it is held in the last one, 15. Both segments at
  // top speed fall there and become one path, which makes three paths for four segments.
  EXPECT_NE(trace.find(segment(15.5f / 16, "M30 10L40 10L50 10")), std::string::npos) << trace;
  EXPECT_EQ(count_of(trace, "<path"), 3u);
  // The legend shows the scale up to the top speed.
  std::string legend = element(svg, "<g class=\"legend\"", "</svg>");
  EXPECT_NE(legend.find(">driven line, speed in px/s</text>"), std::string::npos);
  EXPECT_NE(legend.find("text-anchor=\"end\" fill=\"#333\">100</text>"), std::string::npos);
  // The line's start is marked with the car's id.
  EXPECT_NE(svg.find("<g class=\"trace-start\"><circle cx=\"10\" cy=\"10\""), std::string::npos);
}

// The step from x = 20 to x = 300 is 280 pixels, more than the 128 of a tile. The speed is the
// same throughout, so a change of bin cannot be what splits the line.
TEST(DrivenLines, AJumpOfMoreThanATileBreaksTheLine) {
  Scene scene = replay_scene({{{10, 10}, 50.0f, 1},
                              {{20, 10}, 50.0f, 2},
                              {{300, 10}, 50.0f, 3},
                              {{310, 10}, 50.0f, 4}});
  std::string trace = element(draw_svg(scene), "<g class=\"trace\" data-car=\"4\"", "</g>");
  EXPECT_NE(trace.find("d=\"M10 10L20 10\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("d=\"M300 10L310 10\""), std::string::npos) << trace;
  EXPECT_EQ(trace.find("L300"), std::string::npos) << trace;
}

// The top speed is 0 here, so the fraction would be 0 / 0; the segment must land in the slowest
// bin. It also has no length and is still written.
TEST(DrivenLines, StandingCarsAreAllSlow) {
  Scene scene = replay_scene({{{10, 10}, 0.0f, 1}, {{10, 10}, 0.0f, 2}});
  std::string trace = element(draw_svg(scene), "<g class=\"trace\" data-car=\"4\"", "</g>");
  EXPECT_NE(trace.find(segment(0.5f / 16, "M10 10L10 10")), std::string::npos) << trace;
}

TEST(Legend, PlayersWithTheirLapsAndBestLap) {
  Scene scene = replay_scene({{{10, 10}, 1.0f, 1}});
  // Lap times are in ticks, 30 to the second: 398 / 30 gives 13.27 s and 500 / 30 gives 16.67 s.
  // The third player has no lap, so the best time is left out, not shown as zero.
  scene.results = {{4, "Pellumrin", 3, true, {412, 398, 401}, 398, 1211},
                   {5, "Other", 1, false, {500}, 500, 0},
                   {6, "Slow", 0, false, {}, 0, 0}};
  std::string legend = element(draw_svg(scene), "<g class=\"legend\"", "</svg>");
  // The id and name, then the laps, the best lap in seconds and whether the
  // player finished.
  EXPECT_NE(legend.find(">4 Pellumrin</text>"), std::string::npos) << legend;
  EXPECT_NE(legend.find(">3 laps, best 13.27 s</text>"), std::string::npos);
  EXPECT_NE(legend.find(">5 Other</text>"), std::string::npos);
  // A single lap takes the singular.
  EXPECT_NE(legend.find(">1 lap, best 16.67 s, not finished</text>"), std::string::npos);
  EXPECT_NE(legend.find(">6 Slow</text>"), std::string::npos);
  EXPECT_NE(legend.find(">0 laps, not finished</text>"), std::string::npos);
  EXPECT_EQ(legend.find("cut short"), std::string::npos);
}

// Without results there are no laps to show, so the ids and names come from the cars of the
// replay.
TEST(Legend, RaceCutShortListsTheCars) {
  Scene scene = replay_scene({{{10, 10}, 1.0f, 1}});
  std::string legend = element(draw_svg(scene), "<g class=\"legend\"", "</svg>");
  EXPECT_NE(legend.find(">4 Pellumrin</text>"), std::string::npos) << legend;
  EXPECT_NE(legend.find(">the race was cut short: no result</text>"), std::string::npos);
}

TEST(Legend, NoReplayNoSpeedScale) {
  Scene scene;
  scene.track = grid({"-"});
  std::string svg = draw_svg(scene);
  EXPECT_EQ(svg.find("speed in px/s"), std::string::npos);
  EXPECT_EQ(svg.find("<g class=\"trace\""), std::string::npos);
}

TEST(Legend, TitleSizeAndNotes) {
  Scene scene;
  scene.track = grid({"---", "---"}, 100);
  // Holds an ampersand, angle brackets and double quotes, the characters that would break the
  // markup if they were copied as they are.
  scene.name = "Ring & <b>\"Road\"</b>";
  scene.notes = {"checkpoint 2 (9, 9) lies outside the grid"};
  std::string svg = draw_svg(scene);
  EXPECT_NE(svg.find("<title>Ring &amp; &lt;b&gt;&quot;Road&quot;&lt;/b&gt;</title>"),
            std::string::npos);
  // Searches the whole picture, so the name has to be escaped in the legend as well as in the
  // title element.
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find(">3 × 2 tiles of 100 × 100 px</text>"), std::string::npos);
  EXPECT_NE(svg.find(">checkpoint 2 (9, 9) lies outside the grid</text>"), std::string::npos);
  // An empty name falls back to a fixed title.
  scene.name.clear();
  EXPECT_NE(draw_svg(scene).find("<title>track</title>"), std::string::npos);
}

TEST(Legend, LongTextsWrapToTheLegendWidth) {
  struct Case {
    const char* name;
    std::string title;
    std::vector<std::string> lines;  // the title's lines in the legend
  };
  // A title line holds 22 characters: "Broken ring (one piece" fills it exactly. Words move to the
  // next line whole, a word longer than a line is split, and text left over after the second line
  // is replaced by an ellipsis that counts towards the 22. In UTF-8 the letter Ä takes two bytes,
  // so counting bytes would split that word after eleven letters.
  const Case cases[] = {
      {"fits", "Oval", {"Oval"}},
      {"two lines", "Broken ring (one piece missing)", {"Broken ring (one piece", "missing)"}},
      {"cut after two lines", "The long and winding road that leads to your door",
       {"The long and winding", "road that leads to…"}},
      {"one long word", "Abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN",
       {"Abcdefghijklmnopqrstuv", "wxyz0123456789ABCDEFG…"}},
      {"characters, not bytes", "Ääääääääääääääääääääää Ö", {"Ääääääääääääääääääääää", "Ö"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.track = grid({"-"});
    scene.name = c.title;
    std::string legend = element(draw_svg(scene), "<g class=\"legend\"", "</svg>");
    // The size line follows the title, so stopping there keeps bold text further down from being
    // counted as title lines.
    std::string bold = legend.substr(0, legend.find(" tiles of "));
    EXPECT_EQ(count_of(bold, "font-weight=\"bold\" fill=\"#1d1d1f\">"), c.lines.size()) << bold;
    for (const std::string& line : c.lines)
      EXPECT_NE(bold.find("font-weight=\"bold\" fill=\"#1d1d1f\">" + line + "</text>"),
                std::string::npos)
          << line;
  }
  // Notes wrap over up to three lines.
  Scene scene;
  scene.track = grid({"-"});
  // Notes have longer lines than the title: the first takes 43 characters, and the word "grid"
  // would bring it to 48.
  scene.notes = {"checkpoint 12 (1000, 2000) lies outside the grid of this track"};
  std::string legend = element(draw_svg(scene), "<g class=\"legend\"", "</svg>");
  EXPECT_NE(legend.find(">checkpoint 12 (1000, 2000) lies outside the</text>"), std::string::npos)
      << legend;
  EXPECT_NE(legend.find(">grid of this track</text>"), std::string::npos);
}

TEST(Picture, SizedForTheGridItsMarginsAndTheLegend) {
  Scene scene;
  scene.track = grid({"--------", "--------", "--------", "--------", "--------", "--------"});
  // 8 x 6 tiles of 128: tile numbers 15.36 px high, a margin of 2.4 of them
  // on each side, the legend 300 wide beside the grid, scaled by 768 / 600.
  std::string svg = draw_svg(scene);
  // 128 * 0.12 is the 15.36 of the tile numbers, and 2.4 times that is 36.864.
  const double margin = 128 * 0.12 * 2.4;
  // Three margins: left of the grid, between grid and legend, and right of the legend. With the
  // grid's 1024 and the legend's 300 * 1.28 = 384 this makes 1518.592.
  const double width = margin + 8 * 128 + margin + 300 * 1.28 + margin;
  const double height = margin + 6 * 128 + margin;
  // Formatted with svg_number, so the expected text is rounded the same way as the picture, for
  // example 1518.59.
  std::string size = "width=\"" + svg_number(width) + "\" height=\"" + svg_number(height) +
                     "\" viewBox=\"0 0 " + svg_number(width) + " " + svg_number(height) + "\"";
  EXPECT_NE(svg.find(size), std::string::npos) << svg.substr(0, 300);
  EXPECT_NE(svg.find("<g class=\"track\" transform=\"translate(" + svg_number(margin) + " " +
                     svg_number(margin) + ")\""),
            std::string::npos);
}

TEST(Marks, BoxesAndStartSlots) {
  Scene scene;
  scene.track = grid({"---"});
  // The box at infinity has no place in the picture and is skipped.
  scene.boxes = {{100, 64}, {std::numeric_limits<float>::infinity(), 1}};
  scene.starts = {{{50, 64}, {1, 0}}, {{60, 80}, {0, 0}}};
  std::string svg = draw_svg(scene);
  std::string track = element(svg, "<g class=\"track\"", "</g>\n<g class=\"tile-numbers\"");
  EXPECT_EQ(count_of(track, "<g class=\"box\">"), 1u);
  // The square is centred on the box: 100 - 8 = 92 and 64 - 8 = 56, with sides of 16.
  EXPECT_NE(track.find("<rect x=\"92\" y=\"56\" width=\"16\" height=\"16\""), std::string::npos);
  // A heading draws an arrow pointing along it; no heading a dot.
  EXPECT_NE(track.find("<path class=\"start\""), std::string::npos);
  EXPECT_NE(track.find("<circle class=\"start\" cx=\"60\" cy=\"80\""), std::string::npos);
  std::string legend = element(svg, "<g class=\"legend\"", "</svg>");
  EXPECT_NE(legend.find(">item box</text>"), std::string::npos);
  EXPECT_NE(legend.find(">start slot and heading</text>"), std::string::npos);
}

TEST(Helpers, SvgNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  // Values are rounded to two decimals and trailing zeros are dropped. -0.001 must not come out as
  // "-0", large values are written in full without an exponent, and values that are not finite
  // become 0 so that the attribute stays a valid number. The long text for 1e30 is the exact value
  // of the nearest double.
  const Case cases[] = {
      {0.0, "0"},           {1.5, "1.5"},
      {2.0, "2"},           {-0.001, "0"},
      {83.59375, "83.59"},  {-12.376, "-12.38"},
      {108.0, "108"},       {1e30, "1000000000000000019884624838656"},
      {std::nan(""), "0"},  {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(svg_number(c.value), c.text);
  }
}

TEST(Helpers, SpeedColours) {
  struct Case {
    float fraction;
    const char* colour;
  };
  // The five colours sit at quarters of the range and are blended in between. At 0.125, halfway
  // between the first two, red is (44 + 171) / 2 = 107.5, rounded to 108, or 6c. Fractions outside
  // 0 to 1 take the nearer end, and NaN takes the slow one.
  const Case cases[] = {
      {0.0f, "#2c7bb6"},  {0.25f, "#abd9e9"}, {0.5f, "#ffffbf"},
      {0.75f, "#fdae61"}, {1.0f, "#d7191c"},  {0.125f, "#6caad0"},
      {-3.0f, "#2c7bb6"}, {7.0f, "#d7191c"},  {std::numeric_limits<float>::quiet_NaN(), "#2c7bb6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(speed_colour(c.fraction), c.colour);
  }
}

}  // namespace
}  // namespace kartpilot::view
