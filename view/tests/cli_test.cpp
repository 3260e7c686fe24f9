// The kartpilot-view command line, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "recording/recording.h"
#include "view/tests/view_fixtures.h"

namespace kartpilot::view {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::ToolRun;
using testing::view_tool;

// Runs the command-line tool in temporary folders and checks its exit status, its output streams
// and the files it leaves behind. The inputs at the top feed the tests: a one-car replay that
// carries its own track, and the path of a fixture track. Drawings are checked by file name and by
// a piece of the SVG, refusals by status, by a piece of the message and by comparing the folder
// before and after. The cases of a table share one folder, so their file names depend on each
// other.
const std::string replay =
    R"({"kind": "header", "version": 1, "track": {"tile_width": 64, "tile_height": 64, "tiles": [["-", "-"]], "path": []}, "players": []})"
    "\n"
    R"({"kind": "tick", "tick": 1, "cars": [{"id": 0, "pos": {"x": 10, "y": 32}, "velocity": {"x": 1, "y": 0}}]})"
    "\n";

const std::string oval = std::string(KARTPILOT_VIEW_FIXTURES) + "/oval.json";

TEST(ViewTool, WritesTheSvgNamedAfterTheTrackFileHere) {
  TempDir dir;
  // Without --out the name comes from the input's stem, oval.json giving oval.svg, and the picture
  // lands in the folder the tool runs in, not beside the track.
  ToolRun r = view_tool(dir, {oval});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kartpilot-view: wrote oval.svg\n");
  EXPECT_NE(read_text(dir / "oval.svg").find("<title>Oval</title>"), std::string::npos);
}

TEST(ViewTool, OutPngSkillAndReplay) {
  TempDir dir;
  testing::write_text(dir / "race.jsonl", replay);
  std::string named = replay;
  // Inserting in front of the first "tile_width" puts the name inside the track object, not in the
  // header around it. The key has to be there: otherwise find gives npos and insert throws.
  named.insert(named.find("\"tile_width\""), "\"name\": \"Figure eight\", ");
  testing::write_text(dir / "named.jsonl", named);
  // The track sits under "map" here, so the title Oval shows that the inner object was drawn,
  // while the name welcome.svg still follows the outer file.
  testing::write_text(dir / "welcome.json", "{\"id\": 3, \"map\": " + testing::read_text(oval) + "}");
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
      // A replay alone is drawn on its own track and named after it.
      {"replay alone", {"--replay", "race.jsonl"}, "track.svg", "", "data-car=\"0\""},
      {"replay alone, named", {"--replay", "named.jsonl"}, "figure-eight.svg", "",
       "<title>Figure eight</title>"},
      {"a welcome line", {"welcome.json"}, "welcome.svg", "", "<title>Oval</title>"},
  };
  // All cases write into one folder, so each needs an output name of its own; with a repeated
  // name, a picture left by an earlier case could satisfy the check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun r = view_tool(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(read_text(dir / c.svg).find(c.text), std::string::npos);
    // An empty name skips the PNG check. The PNG's name swaps a .svg ending for .png, pic.svg
    // giving pic.png, and otherwise appends it, picture giving picture.png.
    if (*c.png) {
      EXPECT_EQ(read_text(dir / c.png).rfind("\x89PNG", 0), 0u);
    }
  }
}

// Every refusal names the problem, exits with the tools' status for it and
// leaves the folder's files as they were, byte for byte, with nothing added.
TEST(ViewTool, RefusesWithTheStatusAndLeavesTheFolderAlone) {
  TempDir dir;
  testing::write_text(dir / "bad.json", "{\"tiles\": ");
  testing::write_text(dir / "empty.jsonl", "");
  testing::write_text(dir / "race.jsonl", replay);
  // A replay under a picture's name: --out race.svg with --png derives race.png, which is then the
  // input itself.
  testing::write_text(dir / "race.png", replay);
  testing::write_text(dir / "own.json", testing::read_text(oval));
  // Track text under a .png name, so the refusal has to come from what the file holds and not from
  // its ending.
  testing::write_text(dir / "track.png", testing::read_text(oval));
  testing::write_text(dir / "explained.jsonl", "{\"kartpilot_explanation\": 1, \"recording\": \"r.jsonl\"}\n");
  std::filesystem::create_directory(dir / "folder");
  // The target is relative to the link's own folder, so writing through link.svg would overwrite
  // the race.jsonl beside it.
  std::filesystem::create_symlink("race.jsonl", dir / "link.svg");
  // The renderer alone would draw this one, a checkpoint outside the grid
  // shown as a note; the arena refuses it, and so does the tool.
  std::string outside = testing::read_text(oval);
  // Both texts are 26 characters long, and column 9 lies past the grid's last column, 5. If the
  // fixture spells this checkpoint differently, find gives npos and replace throws, so an
  // unchanged track is never tested by mistake.
  outside.replace(outside.find("{\"tile_x\": 5, \"tile_y\": 3}"), 26, "{\"tile_x\": 9, \"tile_y\": 3}");
  testing::write_text(dir / "outside.json", outside);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 2 stands for a command line that is wrong in itself, status 3 for a file that cannot be
  // read, used or written. The message is a fragment looked for anywhere in the error text.
  const Case cases[] = {
      {"nothing", {}, 2, "kartpilot-view: give a track file, a --replay file, or both\n"},
      {"unknown option", {oval, "--colour"}, 2, "--colour"},
      {"bad skill", {oval, "--skill", "many"}, 2, "--skill"},
      {"no such track", {"missing.json"}, 3, "cannot read missing.json: No such file"},
      {"a folder", {"folder"}, 3,
       "folder: this is a folder; the track argument wants a track file, a welcome line or a recording"},
      {"bad track", {"bad.json"}, 3, "kartpilot-view: bad.json: this is not JSON; the track argument"},
      {"a replay as the track", {"race.jsonl"}, 3,
       "race.jsonl: this is a replay; the track argument wants a track file, a welcome line or a "
       "recording (a replay goes with --replay)"},
      {"an explanation as the track", {"explained.jsonl"}, 3, "explained.jsonl: this is an explanation;"},
      {"an empty track", {"empty.jsonl"}, 3, "empty.jsonl: this is an empty file; the track argument"},
      {"a track as the replay", {oval, "--replay", "own.json"}, 3,
       "own.json: this is a track file; --replay wants a replay"},
      {"a folder as the replay", {"--replay", "folder"}, 3, "folder: this is a folder; --replay wants a replay"},
      {"an explanation as the replay", {"--replay", "explained.jsonl"}, 3,
       "explained.jsonl: this is an explanation; --replay wants a replay"},
      {"refused by the arena", {"outside.json"}, 3,
       "outside.json: path[2]: tile (9, 3) is outside the 6 x 4 grid"},
      {"empty replay", {"--replay", "empty.jsonl"}, 3, "kartpilot-view: the replay empty.jsonl is empty\n"},
      {"unwritable", {oval, "--out", "no/such/dir/x.svg"}, 3,
       "kartpilot-view: cannot write no/such/dir/x.svg: No such file or directory\n"},
      {"a folder as output", {oval, "--out", "folder"}, 3, "kartpilot-view: cannot write folder: Is a directory\n"},
      {"a replay as output", {oval, "--out", "race.jsonl"}, 3,
       "kartpilot-view: --out race.jsonl is a replay, not a picture; it is left as it is: give another --out\n"},
      {"an explanation as output", {oval, "--out", "explained.jsonl"}, 3,
       "kartpilot-view: --out explained.jsonl is an explanation, not a picture"},
      {"a track as the png", {oval, "--out", "track.svg", "--png"}, 3,
       "kartpilot-view: --out track.png is a track file, not a picture"},
      {"the replay as output", {"--replay", "race.jsonl", "--out", "race.jsonl"}, 3,
       "the output race.jsonl is the input race.jsonl itself"},
      {"another spelling", {"--replay", "race.jsonl", "--out", "folder/../race.jsonl"}, 3,
       "is the input race.jsonl itself"},
      {"through a link", {"--replay", "race.jsonl", "--out", "link.svg"}, 3,
       "the output link.svg is the input race.jsonl itself"},
      {"the track as output", {"own.json", "--out", "own.json"}, 3,
       "the output own.json is the input own.json itself"},
      {"the png over the replay", {"--replay", "race.png", "--out", "race.svg", "--png"}, 3,
       "the output race.png is the input race.png itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that a file changed by one case is not reported again by the
    // cases after it.
    const std::map<std::string, std::string> before = testing::folder_files(dir);
    ToolRun r = view_tool(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // With --png this also covers the first output: when race.png is refused, a race.svg already
    // written would show up here, so both names have to be checked before either is written.
    EXPECT_EQ(testing::folder_files(dir), before);
  }
}

TEST(ViewTool, VersionAndHelp) {
  TempDir dir;
  const ToolRun version = view_tool(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kartpilot-view ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find(driver_version), std::string::npos) << version.out;
  const ToolRun help = view_tool(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--replay", "--out", "--png", "--skill", "--tick", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // What the skill levels draw, and the driver's own one.
  EXPECT_NE(help.out.find("tile centres"), std::string::npos) << help.out;
  // The level is spelled out in the expected text, so this line has to follow when the help names
  // another one.
  EXPECT_NE(help.out.find("the driver plays at 99"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace kartpilot::view
