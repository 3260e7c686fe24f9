// The kartpilot-view command line, run as a program.
#include <gtest/gtest.h>

#include "view_fixtures.h"

namespace kartpilot::view {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::ToolRun;
using testing::view_tool;

const std::string replay =
    R"({"kind": "header", "version": 1, "track": {"tile_width": 64, "tile_height": 64, "tiles": [["-", "-"]], "path": []}, "players": []})"
    "\n"
    R"({"kind": "tick", "tick": 1, "cars": [{"id": 0, "pos": {"x": 10, "y": 32}, "velocity": {"x": 1, "y": 0}}]})"
    "\n";

const std::string oval = std::string(KARTPILOT_VIEW_FIXTURES) + "/oval.json";

TEST(ViewTool, WritesTheSvgNamedAfterTheTrackFileHere) {
  TempDir dir;
  ToolRun r = view_tool(dir, {oval});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kartpilot-view: wrote oval.svg\n");
  EXPECT_NE(read_text(dir / "oval.svg").find("<title>Oval</title>"), std::string::npos);
}

TEST(ViewTool, OutPngSkillAndReplay) {
  TempDir dir;
  testing::write_text(dir / "race.jsonl", replay);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* svg;  // file expected in the directory
    const char* png;  // or "" for none
    const char* text;  // expected inside the SVG
  };
  const Case cases[] = {
      {"out and png", {oval, "--out", "pic.svg", "--png"}, "pic.svg", "pic.png", "<title>Oval</title>"},
      {"out without .svg", {oval, "--out", "picture", "--png"}, "picture", "picture.png", "Oval"},
      {"skill", {oval, "--skill", "2", "--out", "s.svg"}, "s.svg", "", ">racing line, skill 2</text>"},
      {"replay alone", {"--replay", "race.jsonl"}, "race.svg", "", "data-car=\"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun r = view_tool(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(read_text(dir / c.svg).find(c.text), std::string::npos);
    if (*c.png) {
      EXPECT_EQ(read_text(dir / c.png).rfind("\x89PNG", 0), 0u);
    }
  }
}

TEST(ViewTool, FailsWithAMessage) {
  TempDir dir;
  testing::write_text(dir / "bad.json", "{\"tiles\": ");
  testing::write_text(dir / "empty.jsonl", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"nothing", {}, "kartpilot-view: give a track file, a --replay file, or both\n"},
      {"no such track", {"missing.json"}, "missing.json"},
      {"bad track", {"bad.json"}, "kartpilot-view: bad.json: the track is not JSON\n"},
      {"empty replay", {"--replay", "empty.jsonl"}, "kartpilot-view: the replay empty.jsonl is empty\n"},
      {"bad skill", {oval, "--skill", "many"}, "--skill"},
      {"unwritable", {oval, "--out", "no/such/dir/x.svg"},
       "kartpilot-view: cannot write no/such/dir/x.svg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun r = view_tool(dir, c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.svg"));
}

}  // namespace
}  // namespace kartpilot::view
