// kartpilot-view on a recording: the planner's fan at one tick, run as the
// program on a recording made up here (the own car rolls east along the oval's
// top straight, 4 px a tick, from x = 200).
#include <gtest/gtest.h>

#include <string>

#include "view/tests/view_fixtures.h"

namespace kartpilot::view {
namespace {

using testing::count_of;
using testing::element;
using testing::read_text;
using testing::TempDir;
using testing::ToolRun;
using testing::view_tool;

constexpr int ticks = 80;

std::string tick_line(int i) {
  const std::string x = std::to_string(200 + 4 * i);
  return "{\\\"cars\\\":[{\\\"id\\\":5,\\\"pos\\\":{\\\"x\\\":600,\\\"y\\\":64}},{\\\"id\\\":3,"
         "\\\"direction\\\":{\\\"x\\\":1,\\\"y\\\":0},\\\"velocity\\\":{\\\"x\\\":120,\\\"y\\\":0},"
         "\\\"pos\\\":{\\\"x\\\":" + x + ",\\\"y\\\":64}}],\\\"shells\\\":[],\\\"boxes\\\":[]}";
}

std::string recording() {
  std::string map = testing::fixture("oval.json");
  std::string escaped;
  for (char c : map) {
    if (c == '\n') continue;
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string text =
      "{\"kartpilot_recording\": 1, \"started\": \"2026-12-20T07:31:02.123456Z\", \"server\": "
      "\"127.0.0.1:31337\", \"driver\": \"test\"}\n"
      "{\"t\": 10, \"out\": \"Pellumrin\"}\n"
      "{\"t\": 20, \"in\": \"{\\\"id\\\":3,\\\"map\\\":" + escaped + "}\"}\n"
      "{\"t\": 30, \"out\": \"1\"}\n";
  for (int i = 0; i < ticks; ++i) {
    const int t = 1000 + 1000 * i;  // each answer 250 us after its tick
    text += "{\"t\": " + std::to_string(t) + ", \"in\": \"" + tick_line(i) + "\"}\n";
    text += "{\"t\": " + std::to_string(t + 250) + ", \"out\": \"1\"}\n";
  }
  return text + "{\"t\": 99999999, \"end\": \"disconnected\"}\n";
}

TEST(RecordingView, DrawsThePlannersFanAtOneTick) {
  TempDir dir;
  testing::write_text(dir / "match.jsonl", recording());
  const ToolRun r = view_tool(dir, {"match.jsonl", "--tick", "5", "--png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "") << "the driver's log lines stay off the standard output";
  EXPECT_EQ(r.err, "kartpilot-view: wrote match-tick-5.svg\nkartpilot-view: wrote match-tick-5.png\n");
  const std::string svg = read_text(dir / "match-tick-5.svg");  // the PNG proves it is XML

  EXPECT_EQ(count_of(svg, "<g class=\"fan\" data-tick=\"5\">"), 1u);
  EXPECT_EQ(count_of(svg, "<path class=\"candidate\""), 1037u);
  EXPECT_EQ(count_of(svg, "<g class=\"chosen-path\""), 1u);
  // The car at tick 5 stands at x = 216; then it really went 4 px a tick for
  // the 60 ticks after.
  const std::string real = element(svg, "<path class=\"real-path\"", "/>");
  EXPECT_NE(real.find("d=\"M216 64L220 64L224 64"), std::string::npos) << real.substr(0, 200);
  EXPECT_EQ(count_of(real, "L"), 60u);
  EXPECT_NE(real.find("L456 64\""), std::string::npos) << "ends at tick 65";
  // The route starts at the first checkpoint (1, 0), which the car stands on:
  // it heads for tile (2, 0).
  EXPECT_NE(svg.find("<rect class=\"next-tile\" x=\"256\" y=\"0\" width=\"128\" height=\"128\""),
            std::string::npos);
  EXPECT_GE(count_of(element(svg, "<g class=\"aim-points\"", "</g>"), "<circle"), 3u);
  EXPECT_NE(svg.find(">Planner at tick 5</text>"), std::string::npos);
  EXPECT_NE(svg.find(">progress 0, reply latency 0.25 ms</text>"), std::string::npos);
}

TEST(RecordingView, RefusesTicksItCannotDraw) {
  TempDir dir;
  testing::write_text(dir / "match.jsonl", recording());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"no tick", {"match.jsonl"}, 2, "is a recording: give --tick N"},
      {"tick 0", {"match.jsonl", "--tick", "0"}, 2, "--tick: 0 is below 1"},
      {"beyond the end", {"match.jsonl", "--tick", "81"}, 3, "the recording has 80 ticks, fewer than 81"},
      {"a tick for a track file", {std::string(KARTPILOT_VIEW_FIXTURES) + "/oval.json", "--tick", "3"}, 2,
       "--tick needs a recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = view_tool(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kartpilot::view
