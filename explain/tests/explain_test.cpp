// kartpilot-explain on a race the real driver recorded against the real local
// race server, on the hazards track (its ice draws rand()), run as programs.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "text/text.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace kartpilot {
namespace {

using namespace test_support;

Json parse(const std::string& text) {
  return Json(cJSON_ParseWithLength(text.data(), text.size()));
}

const cJSON* at(const cJSON* object, const char* key) {
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

double number(const cJSON* object, const char* key) {
  const cJSON* item = at(object, key);
  return cJSON_IsNumber(item) ? item->valuedouble : -1e300;
}

const std::string hazards = std::string(KARTPILOT_TRACKS_DIR) + "/hazards.json";

// One lap of the hazards track, the driver recording it.
std::string record_race(const TempDir& dir) {
  ProgramOptions options;
  options.environment = {"KARTPILOT_RECORD=" + (dir / "driver.jsonl")};
  options.capture_error = true;
  options.timeout = std::chrono::milliseconds(240000);
  const ProgramRun race =
      run_program(KARTPILOT_ARENA_BINARY,
                  {"--track", hazards, "--laps", "1", "--port", "0", "--out", dir / "race", "--",
                   KARTPILOT_BINARY},
                  options);
  EXPECT_TRUE(race.exited) << race.error_output;
  EXPECT_EQ(race.exit_status, 0) << race.error_output;
  return read_file(dir / "driver.jsonl");
}

ProgramRun explain(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  options.capture_error = true;
  options.timeout = std::chrono::milliseconds(240000);
  return run_program(KARTPILOT_EXPLAIN_BINARY, arguments, options);
}

struct Rect {
  double x, y, w, h;
};

// The ice areas of the track file, read here on their own.
std::vector<Rect> ice_areas() {
  const Json track = parse(read_file(hazards));
  std::vector<Rect> ice;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, at(track.get(), "modifiers")) {
    const cJSON* type = at(m, "type");
    if (cJSON_IsString(type) && std::string(type->valuestring) == "ice")
      ice.push_back({number(m, "x"), number(m, "y"), number(m, "width"), number(m, "height")});
  }
  return ice;
}

std::vector<std::string> lines(const std::string& text) { return split_lines(text); }

TEST(ExplainTool, ReproducesARaceOnIceAndExplainsEveryTick) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string recording = record_race(dir);
  const std::vector<std::string> recorded = lines(recording);
  ASSERT_GT(recorded.size(), 100u);

  // Checking alone, then checking and explaining: the trace leaves the
  // driver's rand() sequence as it found it, or the ice would tell.
  const ProgramRun check = explain({dir / "driver.jsonl"});
  EXPECT_EQ(check.exit_status, 0) << check.error_output;
  const ProgramRun run = explain({dir / "driver.jsonl", "--out", dir / "explained.jsonl"});
  ASSERT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, check.output);
  EXPECT_EQ(run.output.find("main:"), std::string::npos) << "the driver's log stays out";

  const std::vector<std::string> explained = lines(read_file(dir / "explained.jsonl"));
  ASSERT_GE(explained.size(), 3u);
  const Json header = parse(explained.front());
  ASSERT_TRUE(cJSON_IsObject(header.get()));
  EXPECT_EQ(number(header.get(), "kartpilot_explanation"), 2);
  EXPECT_STREQ(cJSON_GetStringValue(at(header.get(), "recording")), "driver.jsonl");
  EXPECT_EQ(number(header.get(), "own_id"), 0);
  EXPECT_GT(cJSON_GetArraySize(at(at(header.get(), "route"), "tiles")), 0);
  EXPECT_TRUE(cJSON_IsArray(at(at(header.get(), "track"), "tiles")));

  const std::vector<Rect> ice = ice_areas();
  ASSERT_FALSE(ice.empty());
  int ticks_on_ice = 0;
  const std::size_t ticks = explained.size() - 2;
  for (std::size_t i = 1; i + 1 < explained.size(); ++i) {
    SCOPED_TRACE("explanation line " + std::to_string(i));
    const Json tick = parse(explained[i]);
    ASSERT_TRUE(cJSON_IsObject(tick.get()));
    EXPECT_EQ(number(tick.get(), "tick"), static_cast<double>(i));
    EXPECT_EQ(number(tick.get(), "recorded"), number(tick.get(), "recomputed"));
    EXPECT_GE(number(tick.get(), "latency_us"), 0);
    // "line" names the tick's own line of the recording.
    const auto line = static_cast<std::size_t>(number(tick.get(), "line"));
    ASSERT_LT(line, recorded.size());
    EXPECT_TRUE(recorded[line].starts_with("{\"t\": ")) << recorded[line].substr(0, 40);
    EXPECT_NE(recorded[line].find("\"in\": \"{\\\"cars\\\""), std::string::npos);

    const cJSON* car = at(tick.get(), "car");
    ASSERT_TRUE(cJSON_IsObject(car));
    const double x = number(car, "x"), y = number(car, "y");
    for (const Rect& r : ice) ticks_on_ice += x > r.x && x < r.x + r.w && y > r.y && y < r.y + r.h;

    // The chosen candidate: the driver's command, the best of its pattern,
    // and no pattern's best beats it.
    const cJSON* chosen = at(tick.get(), "chosen");
    ASSERT_TRUE(cJSON_IsObject(chosen));
    EXPECT_EQ(number(chosen, "command"),
              static_cast<double>(static_cast<int>(number(tick.get(), "recomputed")) & 31));
    const cJSON* patterns = at(tick.get(), "patterns");
    ASSERT_EQ(cJSON_GetArraySize(patterns), 17);
    // Its path is its pattern's best, which is itself.
    EXPECT_EQ(at(chosen, "path"), nullptr);
    const cJSON* own = cJSON_GetArrayItem(patterns, static_cast<int>(number(chosen, "pattern")));
    EXPECT_EQ(number(own, "candidate"), number(chosen, "candidate"));
    EXPECT_EQ(number(own, "score"), number(chosen, "score"));
    const cJSON* p = nullptr;
    cJSON_ArrayForEach(p, patterns) {
      // x, y after every second tick of the 60.
      EXPECT_EQ(cJSON_GetArraySize(at(p, "path")), 60);
      if (cJSON_IsNumber(at(p, "score"))) {
        EXPECT_LE(number(p, "score"), number(chosen, "score"));
      }
    }
    EXPECT_GT(number(tick.get(), "aim_count"), 2);
    EXPECT_LE(explained[i].size(), 5000u) << "a tick line within its budget";
  }
  EXPECT_GT(ticks_on_ice, 0) << "the race never reached the ice";

  const Json summary = parse(explained.back());
  const cJSON* s = at(summary.get(), "summary");
  EXPECT_EQ(number(s, "ticks"), static_cast<double>(ticks));
  EXPECT_TRUE(cJSON_IsTrue(at(s, "reproduced")));
  EXPECT_TRUE(cJSON_IsNull(at(s, "first_difference")));
  EXPECT_EQ(run.output, std::to_string(ticks) + " ticks, every answer reproduced\n");
}

TEST(ExplainTool, NamesTheFirstTickWhoseAnswerWasChanged) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::vector<std::string> recorded = lines(record_race(dir));
  // Sent lines: the name, "1", then one answer per tick.
  std::vector<std::size_t> outs;
  for (std::size_t i = 0; i < recorded.size(); ++i)
    if (recorded[i].find("\"out\": ") != std::string::npos) outs.push_back(i);
  constexpr std::size_t changed_tick = 150;
  ASSERT_GT(outs.size(), changed_tick + 1);
  std::string& answer = recorded[outs[1 + changed_tick]];
  const std::size_t value_at = answer.find("\"out\": \"") + 8;
  const int original = std::stoi(answer.substr(value_at));
  // The tick's own line: the last received line before its answer.
  std::size_t tick_line = outs[1 + changed_tick];
  while (recorded[tick_line].find("\"in\": ") == std::string::npos) --tick_line;

  struct Case {
    const char* name;
    std::string value;       // the recorded answer put in its place
    std::string recorded;    // as the summary gives it
    std::string said;        // in the message
  };
  const std::string other = std::to_string(original ^ 4);
  const Case cases[] = {
      {"another command", other, other, "recorded " + other},
      {"no command at all", "x", "null", "recorded \"x\" (not a command)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> copy = recorded;
    std::string& line = copy[outs[1 + changed_tick]];
    line = line.substr(0, value_at) + c.value + line.substr(line.find('"', value_at));
    std::string text;
    for (const std::string& l : copy) text += l + "\n";
    write_file(dir / "changed.jsonl", text);

    const ProgramRun run = explain({dir / "changed.jsonl", "--out", dir / "explained.jsonl"});
    EXPECT_EQ(run.exit_status, 1) << run.error_output;
    EXPECT_NE(run.error_output.find("tick " + std::to_string(changed_tick) + " (line " +
                                    std::to_string(tick_line + 1)),
              std::string::npos)
        << run.error_output;
    EXPECT_NE(run.error_output.find(c.said + ", recomputed " + std::to_string(original)),
              std::string::npos)
        << run.error_output;
    const std::vector<std::string> explained = lines(read_file(dir / "explained.jsonl"));
    ASSERT_FALSE(explained.empty());
    EXPECT_NE(explained.back().find("\"reproduced\": false, \"first_difference\": {\"tick\": " +
                                    std::to_string(changed_tick) + ", \"line\": " +
                                    std::to_string(tick_line) + ", \"recorded\": " + c.recorded +
                                    ", \"recomputed\": " + std::to_string(original) + "}"),
              std::string::npos)
        << explained.back();
  }
}

TEST(ExplainTool, WritesValidJsonWhateverTheRecordingHolds) {
  // A welcome whose map holds a byte that is not UTF-8 (base64 of
  // {"id":0,"map":{"name":"\xff","tiles":[]}}, made with Python's base64),
  // a tick answered 1.8e19 us after it (beyond the int64 range), and one
  // answered 4 us after it.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "hostile.jsonl",
             "{\"kartpilot_recording\": 1, \"started\": \"s\", \"server\": \"a\", \"driver\": \"d\"}\n"
             "{\"t\": 0, \"out\": \"Pellumrin\"}\n"
             "{\"t\": 1, \"in_base64\": \"eyJpZCI6MCwibWFwIjp7Im5hbWUiOiL/IiwidGlsZXMiOltdfX0=\"}\n"
             "{\"t\": 2, \"out\": \"1\"}\n"
             "{\"t\": -9000000000000000000, \"in\": \"{\\\"cars\\\":[]}\"}\n"
             "{\"t\": 9000000000000000000, \"out\": \"0\"}\n"
             "{\"t\": 10, \"in\": \"{\\\"cars\\\":[]}\"}\n"
             "{\"t\": 14, \"out\": \"0\"}\n");
  const ProgramRun run = explain({dir / "hostile.jsonl", "--out", dir / "explained.jsonl"});
  ASSERT_EQ(run.exit_status, 0) << run.error_output;

  const std::vector<std::string> explained = lines(read_file(dir / "explained.jsonl"));
  ASSERT_EQ(explained.size(), 4u);
  for (const std::string& line : explained) {
    EXPECT_TRUE(valid_utf8(line)) << line;
    EXPECT_TRUE(cJSON_IsObject(parse(line).get())) << line;
  }
  EXPECT_NE(explained[0].find("\"track\": {\"name\":\"\xEF\xBF\xBD\",\"tiles\":[]}"),
            std::string::npos)
      << explained[0];
  EXPECT_TRUE(cJSON_IsNull(at(parse(explained[1]).get(), "latency_us"))) << explained[1];
  EXPECT_EQ(number(parse(explained[2]).get(), "latency_us"), 4) << explained[2];
}

TEST(ExplainTool, WritesTheViewersFixtureAsItStands) {
  // The viewer's tests read this explanation as this writer makes it; a
  // change of the format shows here first. To make it again, in
  // web/test/fixtures: kartpilot-explain recording.jsonl --out explanation-v2.jsonl
  const std::string fixtures = KARTPILOT_WEB_FIXTURES_DIR;
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const ProgramRun run =
      explain({fixtures + "/recording.jsonl", "--out", dir / "explanation-v2.jsonl"});
  ASSERT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_TRUE(read_file(dir / "explanation-v2.jsonl") ==
              read_file(fixtures + "/explanation-v2.jsonl"))
      << "web/test/fixtures/explanation-v2.jsonl is not what kartpilot-explain writes now";
}

TEST(ExplainTool, RefusesWhatIsNoRecording) {
  TempDir dir;
  write_file(dir / "cut.jsonl", "{\"kartpilot_recording\": 1}\nnot json\n{\"t\": 1, \"end\": \"x\"}\n");
  write_file(dir / "empty.jsonl", "{\"kartpilot_recording\": 1}\n{\"t\": 1, \"end\": \"connect_failed\"}\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"a track file", {hazards}, 2, "the first line is not a recording header"},
      {"a broken line", {dir / "cut.jsonl"}, 2, "line 2 is not a JSON object"},
      {"an explanation that cannot be written", {dir / "empty.jsonl", "--out", dir / "no/such"}, 2,
       "cannot write " + (dir / "no/such")},
      {"a match that never began", {dir / "empty.jsonl"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = explain(c.arguments);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_NE(run.error_output.find(c.said), std::string::npos) << run.error_output;
  }
}

}  // namespace
}  // namespace kartpilot
