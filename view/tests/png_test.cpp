// PNG conversion through rsvg-convert, started without a shell.
#include <gtest/gtest.h>

#include "view/render.h"
#include "view/scene.h"
#include "view/tests/view_fixtures.h"

namespace kartpilot::view {
namespace {

using testing::TempDir;

// Draws scenes and fixtures to SVG, hands the files to convert_to_png and checks either the PNG
// that appears or the error text that comes back. full_scene fills a scene by hand, without the
// driver's route code, and serves all the tests here as a valid picture. is_png compares the eight
// signature bytes at the very start of a file, so the same bytes further in do not count.
bool is_png(const std::string& path) {
  return testing::read_text(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// A scene with something of every layer, names that need escaping included.
Scene full_scene() {
  Scene s;
  s.track = testing::grid({"/-`.", "|.+`", "\\-,,"});
  // The markup characters have to be escaped, and the byte FF occurs in no valid UTF-8, so copying
  // the name unchanged would make the XML malformed.
  s.name = "Everything <&> \"drawn\" \xFF";
  s.track.modifiers = {{TileType::ice, 10, 10, 100, 50}, {TileType::wall, 140, 0, 20, 128}};
  s.track.path = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
  s.route = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  // One point per route tile, 6 px right of its centre and 4 px above: tile (1, 0) gives 198 60,
  // not 192 64.
  for (TilePos t : s.route) s.line.push_back({t.tile_x * 128.0f + 70, t.tile_y * 128.0f + 60});
  s.boxes = {{200, 64}};
  s.starts = {{{100, 64}, {1, 0}}};
  s.has_replay = true;
  ReplayCar car{0, "Zoë", {}};
  for (int i = 0; i < 50; ++i) car.points.push_back({{64.0f + i * 6, 64.0f}, i * 10.0f, i});
  s.cars.push_back(car);
  s.results = {{0, "Zoë", 1, true, {300}, 300, 300}};
  s.notes = {"a note"};
  return s;
}

TEST(Png, ConvertsWhatTheRendererDraws) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string svg;
  };
  const Case cases[] = {
      {"full scene", draw_svg(full_scene())},
      {"empty scene", draw_svg(Scene{})},
      {"oval track", render_svg(testing::fixture("oval.json"), "", 99).value},
      {"figure eight", render_svg(testing::fixture("eight.json"), "", 99).value},
      {"broken ring", render_svg(testing::fixture("gap.json"), "", 99).value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused track leaves an empty value, and its error is dropped when the table is filled, so
    // the failure has to be caught here.
    ASSERT_FALSE(c.svg.empty());
    testing::write_text(dir / "in.svg", c.svg);
    // rsvg-convert refuses text that is not well-formed XML.
    EXPECT_EQ(convert_to_png(dir / "in.svg", dir / "out.png").error, "");
    EXPECT_TRUE(is_png(dir / "out.png"));
    // Without this, a PNG from one case could pass for the next one's.
    std::filesystem::remove(dir / "out.png");
  }
}

TEST(Png, FileNamesArePassedAsTheyStand) {
  TempDir dir;
  struct Case {
    const char* svg;
    const char* png;
  };
  const Case cases[] = {
      {"a b;touch INJECTED;'$(touch INJECTED)'.svg", "`touch INJECTED` & x.png"},
      {"-rf.svg", "-o.png"},
      {"--help.svg", "--version.png"},
  };
  // Relative names, so that a leading '-' reaches the converter as it stands.
  std::filesystem::path before = std::filesystem::current_path();
  // This changes the folder for the whole process. The loop uses EXPECT, so a failed check still
  // reaches the line that sets it back before dir goes out of scope.
  std::filesystem::current_path(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svg);
    testing::write_text(c.svg, draw_svg(full_scene()));
    EXPECT_EQ(convert_to_png(c.svg, c.png).error, "");
    EXPECT_TRUE(is_png(c.png));
  }
  std::filesystem::current_path(before);
  // The file would exist if a shell had run the touch commands in the names.
  EXPECT_FALSE(std::filesystem::exists(dir / "INJECTED"));
}

TEST(Png, ClearErrors) {
  TempDir dir;
  testing::write_text(dir / "bad.svg", "<svg><unclosed></svg>");
  testing::write_text(dir / "good.svg", draw_svg(full_scene()));
  struct Case {
    const char* name;
    std::string svg;
    std::string converter;
    std::string error;
  };
  const Case cases[] = {
      {"no converter", dir / "good.svg", "kartpilot-no-such-converter",
       "the SVG converter 'kartpilot-no-such-converter' was not found on PATH (install Debian's "
       "librsvg2-bin)"},
      {"not XML", dir / "bad.svg", "rsvg-convert",
       "the SVG converter 'rsvg-convert' failed on " + (dir / "bad.svg") + " (status 1)"},
      {"no file", dir / "missing.svg", "rsvg-convert",
       "the SVG converter 'rsvg-convert' failed on " + (dir / "missing.svg") + " (status 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Naming the converter lets the not-found case run without changing PATH.
    EXPECT_EQ(convert_to_png(c.svg, dir / "out.png", c.converter).error, c.error);
  }
}

}  // namespace
}  // namespace kartpilot::view
