// render_svg's own checks of its input, and what it takes from the track
// file and the replay beside the driver's decoder and route.
#include <gtest/gtest.h>

#include "view/render.h"
#include "view/tests/view_fixtures.h"

namespace kartpilot::view {
namespace {

using testing::fixture;

// Feeds texts to render_svg and checks what it refuses, with the exact error, and what it takes
// from a track and a replay. ring is a valid 3 by 3 track, and replay_on wraps a track text in a
// short replay, so the tests can pair a track with its own replay, with another track's or with
// none. An empty text stands for an input that was not given. Pictures are checked by searching
// the SVG for pieces of it, not by comparing it whole.
const std::string ring =
    R"({"name": "Ring", "tile_width": 100, "tile_height": 100,)"
    R"( "tiles": [["/", "-", "`"], ["|", ".", "|"], ["\\", "-", ","]], "modifiers": [],)"
    R"( "path": [{"tile_x": 0, "tile_y": 0}, {"tile_x": 2, "tile_y": 0}, {"tile_x": 2, "tile_y": 2},)"
    R"( {"tile_x": 0, "tile_y": 2}]})";

// The track is pasted in as it stands and the replay has one record to a line, so the text must
// hold no line break. The replay stops after two ticks without a result, which the renderer notes
// as a race cut short.
std::string replay_on(const std::string& track) {
  return R"({"kind": "header", "version": 1, "track": )" + track +
         R"(, "laps": 1, "players": [{"id": 0, "name": "Pellumrin"}]})" "\n" +
         R"({"kind": "tick", "tick": 1, "cars": [{"id": 0, "pos": {"x": 50, "y": 50}, "velocity": {"x": 1, "y": 0}}]})"
         "\n" +
         R"({"kind": "tick", "tick": 2, "cars": [{"id": 0, "pos": {"x": 60, "y": 50}, "velocity": {"x": 2, "y": 0}}]})"
         "\n";
}

TEST(RenderInput, RefusesTracksItCannotDraw) {
  struct Case {
    const char* name;
    std::string track;
    const char* error;
  };
  // These pieces are valid, so a case that uses them fails for the part it adds or leaves out.
  const std::string rows = R"("tiles": [["-"]])";
  const std::string sizes = R"("tile_width": 128, "tile_height": 128)";
  // The size cases surround the range 1 to 4096: 0 and -128 lie below it, 1e12 above, and 127.5 is
  // inside but not whole. The string "128" is refused too, as text is not turned into a number.
  const Case cases[] = {
      {"not JSON", "{\"tile_width\": 12", "the track is not JSON"},
      {"not an object", "[1, 2, 3]", "the track is not a JSON object"},
      {"no tiles", "{" + sizes + "}", "the track has no \"tiles\" rows"},
      {"tiles not an array", "{" + sizes + R"(, "tiles": "-"})", "the track has no \"tiles\" rows"},
      {"empty tiles", "{" + sizes + R"(, "tiles": []})", "the track has no \"tiles\" rows"},
      {"row not an array", "{" + sizes + R"(, "tiles": [["-"], "-"]})",
       "row 1 of \"tiles\" is not an array"},
      {"empty row", "{" + sizes + R"(, "tiles": [[]]})",
       "row 0 of \"tiles\" must hold 1 to 1000 tiles"},
      {"unequal rows", "{" + sizes + R"(, "tiles": [["-", "-"], ["-", "-"], ["-"]]})",
       "row 2 of \"tiles\" has 1 tiles, row 0 has 2"},
      {"no tile width", R"({"tile_height": 128, )" + rows + "}",
       "the track's \"tile_width\" must be a whole number of pixels from 1 to 4096"},
      {"zero tile height", R"({"tile_width": 128, "tile_height": 0, )" + rows + "}",
       "the track's \"tile_height\" must be a whole number of pixels from 1 to 4096"},
      {"negative", R"({"tile_width": -128, "tile_height": 128, )" + rows + "}",
       "the track's \"tile_width\" must be a whole number of pixels from 1 to 4096"},
      {"huge", R"({"tile_width": 1e12, "tile_height": 128, )" + rows + "}",
       "the track's \"tile_width\" must be a whole number of pixels from 1 to 4096"},
      {"fraction", R"({"tile_width": 127.5, "tile_height": 128, )" + rows + "}",
       "the track's \"tile_width\" must be a whole number of pixels from 1 to 4096"},
      {"word", R"({"tile_width": "128", "tile_height": 128, )" + rows + "}",
       "the track's \"tile_width\" must be a whole number of pixels from 1 to 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r = render_svg(c.track, "", 99);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.error);
    // No partial picture may come with an error.
    EXPECT_EQ(r.value, "");
  }
}

// The arena's limit, 1000 tiles a side: a grid at it is drawn, one past it
// refused in either direction.
TEST(RenderInput, DrawsGridsUpToTheArenasLimitAndNoLarger) {
  const auto row_of = [](int n) {
    std::string row = "[";
    for (int i = 0; i < n; ++i) row += i ? ",\"-\"" : "\"-\"";
    return row + "]";
  };
  // column_of(2) gives ["-"],["-"], two rows of one tile without the array around them, which head
  // opens and the final ]} closes. row_of(2) gives the single row ["-","-"].
  const auto column_of = [](int n) {
    std::string rows;
    for (int i = 0; i < n; ++i) rows += i ? ",[\"-\"]" : "[\"-\"]";
    return rows;
  };
  const std::string head = R"({"tile_width": 8, "tile_height": 8, "tiles": [)";
  EXPECT_TRUE(render_svg(head + row_of(1000) + "]}", "", 99).ok());
  EXPECT_TRUE(render_svg(head + column_of(1000) + "]}", "", 99).ok());
  // The two directions have messages of their own: 1001 tiles make row 0 too long, 1001 rows make
  // the track too high.
  EXPECT_EQ(render_svg(head + row_of(1001) + "]}", "", 99).error,
            "row 0 of \"tiles\" must hold 1 to 1000 tiles");
  EXPECT_EQ(render_svg(head + column_of(1001) + "]}", "", 99).error,
            "the track has more than 1000 rows");
}

TEST(RenderInput, KeysOfTheMapAreFoundRegardlessOfCase) {
  // As the driver's decoder finds them.
  Result<std::string> r = render_svg(R"({"Tile_Width": 64, "TILE_HEIGHT": 64, "Tiles": [["-"]]})", "", 99);
  // Checks stricter about case than the decoder would refuse tracks that the driver can read.
  EXPECT_TRUE(r.ok()) << r.error;
}

TEST(RenderInput, ReplayErrorsAndMismatches) {
  struct Case {
    const char* name;
    std::string track;
    std::string replay;
    const char* error;
  };
  const std::string other = R"({"tile_width": 100, "tile_height": 100, "tiles": [["-", "-"]]})";
  // The tile size case repeats ring's tiles and differs only in tile_width, 128 against 100. A bad
  // track in the replay's header gets the same message as one given as a track file.
  const Case cases[] = {
      {"replay not JSON", ring, "{\"kind\": ", "the replay does not start with a header line"},
      {"other track", ring, replay_on(other), "the replay was recorded on another track"},
      {"other tile size", ring,
       replay_on(R"({"tile_width": 128, "tile_height": 100, "tiles": [["/", "-", "`"], ["|", ".", "|"], ["\\", "-", ","]]})"),
       "the replay was recorded on another track"},
      {"no track anywhere", "", R"({"kind": "header", "version": 1, "players": []})",
       "the replay header holds no track"},
      {"nothing at all", "", "", "no track given"},
      {"replay's track bad", "", replay_on(R"({"tile_width": 0, "tiles": [["-"]]})"),
       "the track's \"tile_width\" must be a whole number of pixels from 1 to 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r = render_svg(c.track, c.replay, 99);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(RenderInput, TheReplayAloneBringsItsTrack) {
  Result<std::string> r = render_svg("", replay_on(ring), 99);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.value.find("<title>Ring</title>"), std::string::npos);
  EXPECT_NE(r.value.find("<g class=\"trace\" data-car=\"0\""), std::string::npos);
  // The marker sits at the car's position in tick 1, where the trace begins.
  EXPECT_NE(r.value.find("<g class=\"trace-start\"><circle cx=\"50\" cy=\"50\""), std::string::npos);
  EXPECT_NE(r.value.find(">the race was cut short: no result</text>"), std::string::npos);
}

TEST(RenderInput, TrackAndItsOwnReplayAgree) {
  // Member order and spacing do not matter, only the grid.
  Result<std::string> r = render_svg(ring, replay_on(R"({"tiles": [["/", "-", "`"], ["|", ".", "|"],)"
                                              R"( ["\\", "-", ","]], "tile_height": 100, "tile_width": 100})"),
                              99);
  // The replay's track also lacks ring's name, modifiers and path, so a comparison that took them
  // in would fail here.
  EXPECT_TRUE(r.ok()) << r.error;
}

TEST(RenderInput, ArenaMembersAreDrawn) {
  Result<std::string> r = render_svg(fixture("oval.json"), "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.value.find("<title>Oval</title>"), std::string::npos);
  // Two item boxes and two start slots with headings, on the track.
  std::string track = testing::element(r.value, "<g class=\"track\"", "</g>\n<g class=\"tile-numbers\"");
  EXPECT_EQ(testing::count_of(track, "<g class=\"box\">"), 2u);
  EXPECT_EQ(testing::count_of(track, "<path class=\"start\""), 2u);
  // Searched in the whole picture, not just the track group: without a replay no trace may appear
  // anywhere.
  EXPECT_EQ(r.value.find("class=\"trace\""), std::string::npos);
}

TEST(RenderInput, OddArenaMembersAreSkipped) {
  // One box lacks a y, one is no object and one has an x too large for a double, and all three are
  // dropped. The first start keeps its position but gets no direction from a heading of 1, so it
  // is drawn as a circle; the second has no x. The name is no string, so the title falls back to
  // track.
  Result<std::string> r = render_svg(
      R"({"name": 5, "tile_width": 64, "tile_height": 64, "tiles": [["-"]],)"
      R"( "boxes": [{"x": 1}, 3, {"x": 1e400, "y": 2}], "starts": [{"x": 10, "y": 10, "heading": 1}, {"y": 3}]})",
      "", 99);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.value.find("<title>track</title>"), std::string::npos);
  EXPECT_EQ(r.value.find("<g class=\"box\">"), std::string::npos);
  EXPECT_NE(r.value.find("<circle class=\"start\" cx=\"10\" cy=\"10\""), std::string::npos);
}

}  // namespace
}  // namespace kartpilot::view
