// kartpilot-explain on a race the real driver recorded against the real local
// race server, on the hazards track (its ice draws rand()), run as programs.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "explain/explain.h"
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
  return file_text(dir / "driver.jsonl");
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
  const Json track = parse(file_text(hazards));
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

// The chosen candidate: the driver's command, the best of its pattern,
// and no pattern's best beats it.
void expect_chosen_is_best(const cJSON* tick) {
  const cJSON* chosen = at(tick, "chosen");
  ASSERT_TRUE(cJSON_IsObject(chosen));
  EXPECT_EQ(number(chosen, "command"), static_cast<double>(static_cast<int>(number(tick, "recomputed")) & 31));
  const cJSON* patterns = at(tick, "patterns");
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
}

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

  const std::vector<std::string> explained = lines(file_text(dir / "explained.jsonl"));
  ASSERT_GE(explained.size(), 3u);
  const Json header = parse(explained.front());
  ASSERT_TRUE(cJSON_IsObject(header.get()));
  EXPECT_EQ(number(header.get(), "kartpilot_explanation"), 3);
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
    // "line" names the tick's own line of the recording, counted from 1.
    const auto line = static_cast<std::size_t>(number(tick.get(), "line"));
    ASSERT_GE(line, 1u);
    ASSERT_LE(line, recorded.size());
    const std::string& entry = recorded[line - 1];
    EXPECT_TRUE(entry.starts_with("{\"t\": ")) << entry.substr(0, 40);
    EXPECT_NE(entry.find("\"in\": \"{\\\"cars\\\""), std::string::npos);

    const cJSON* car = at(tick.get(), "car");
    ASSERT_TRUE(cJSON_IsObject(car));
    const double x = number(car, "x"), y = number(car, "y");
    for (const Rect& r : ice) ticks_on_ice += x > r.x && x < r.x + r.w && y > r.y && y < r.y + r.h;

    expect_chosen_is_best(tick.get());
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
  // The tick's own line, counted from 1 in the message and in the summary
  // alike: the last received line before its answer.
  std::size_t tick_index = outs[1 + changed_tick];
  while (recorded[tick_index].find("\"in\": ") == std::string::npos) --tick_index;
  const std::string tick_line = std::to_string(tick_index + 1);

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
    EXPECT_NE(run.error_output.find("tick " + std::to_string(changed_tick) + " (line " + tick_line),
              std::string::npos)
        << run.error_output;
    EXPECT_NE(run.error_output.find(c.said + ", recomputed " + std::to_string(original)),
              std::string::npos)
        << run.error_output;
    const std::vector<std::string> explained = lines(file_text(dir / "explained.jsonl"));
    ASSERT_FALSE(explained.empty());
    EXPECT_NE(explained.back().find("\"reproduced\": false, \"first_difference\": {\"tick\": " +
                                    std::to_string(changed_tick) + ", \"line\": " + tick_line +
                                    ", \"recorded\": " + c.recorded +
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

  const std::vector<std::string> explained = lines(file_text(dir / "explained.jsonl"));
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
  // web/test/fixtures: kartpilot-explain recording.jsonl --out explanation-v3.jsonl
  const std::string fixtures = KARTPILOT_WEB_FIXTURES_DIR;
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const ProgramRun run =
      explain({fixtures + "/recording.jsonl", "--out", dir / "explanation-v3.jsonl"});
  ASSERT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_TRUE(file_text(dir / "explanation-v3.jsonl") ==
              file_text(fixtures + "/explanation-v3.jsonl"))
      << "web/test/fixtures/explanation-v3.jsonl is not what kartpilot-explain writes now";
}

// A welcome on an empty grid and one tick without the own car, answered 0 as
// the driver answers such a tick.
const std::string header_line =
    "{\"kartpilot_recording\": 1, \"started\": \"s\", \"server\": \"a\", \"driver\": \"d\"}\n";
const std::string welcome_lines =
    "{\"t\": 0, \"out\": \"Pellumrin\"}\n"
    "{\"t\": 1, \"in\": \"{\\\"id\\\":0,\\\"map\\\":{\\\"tiles\\\":[]}}\"}\n"
    "{\"t\": 2, \"out\": \"1\"}\n";
const std::string tick_lines =
    "{\"t\": 10, \"in\": \"{\\\"cars\\\":[]}\"}\n"
    "{\"t\": 14, \"out\": \"0\"}\n";

// A recording entry holding a received line, the line escaped by cJSON.
std::string received(int64_t t, const std::string& line) {
  cJSON* text = cJSON_CreateString(line.c_str());
  char* printed = cJSON_PrintUnformatted(text);
  std::string entry = "{\"t\": " + std::to_string(t) + ", \"in\": " + printed + "}\n";
  cJSON_free(printed);
  cJSON_Delete(text);
  return entry;
}

// The next tile is the route tile after the one reached: one ahead of the car
// while it follows the route, the same while it stands still or is absent,
// and the route's first tile again from its last.
TEST(ExplainTool, NamesTheRouteTileTheCarHeadsFor) {
  // A 7 x 3 ring of 128-pixel tiles, driven clockwise from its north-west
  // corner: its 16 route tiles, listed by hand.
  const std::string welcome =
      R"({"id":7,"map":{"tile_width":128,"tile_height":128,)"
      R"("tiles":[["/","-","-","-","-","-","`"],["|",".",".",".",".",".","|"],)"
      R"(["\\","-","-","-","-","-",","]],"modifiers":[],)"
      R"("path":[{"tile_x":0,"tile_y":0},{"tile_x":6,"tile_y":0},{"tile_x":6,"tile_y":2},{"tile_x":0,"tile_y":2}]}})";
  const int ring[16][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {6, 1},
                           {6, 2}, {5, 2}, {4, 2}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  struct Step {
    int on;  // the ring tile the car stands on; -1: no own car in the tick
    int progress;  // the route index reached, counted on over laps
    int next;      // the ring tile it heads for
  };
  std::vector<Step> steps;
  for (int k = 0; k < 16; ++k) steps.push_back({k, k, (k + 1) % 16});
  steps.push_back({15, 15, 0});  // stands still on the last tile
  steps.push_back({-1, 15, 0});  // no own car: nothing moves
  steps.push_back({0, 16, 1});   // the lap closes onto the first tile (progress runs on)
  steps.push_back({2, 16, 1});   // a tile skipped is no step

  std::string recording = header_line + "{\"t\": 0, \"out\": \"Pellumrin\"}\n" +
                          received(1, welcome) + "{\"t\": 2, \"out\": \"1\"}\n";
  int64_t t = 10;
  for (const Step& step : steps) {
    std::string cars = "[]";
    if (step.on >= 0) {
      const int x = ring[step.on][0] * 128 + 64;
      const int y = ring[step.on][1] * 128 + 64;
      cars = "[{\"id\":7,\"pos\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
             "},\"direction\":{\"x\":1,\"y\":0},\"velocity\":{\"x\":0,\"y\":0}}]";
    }
    recording += received(t, "{\"cars\":" + cars + ",\"shells\":[],\"boxes\":[]}");
    t += 10;
  }
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "ring.jsonl", recording);
  const ProgramRun run = explain({dir / "ring.jsonl", "--out", dir / "explained.jsonl"});
  ASSERT_EQ(run.exit_status, 0) << run.error_output;

  const std::vector<std::string> explained = lines(file_text(dir / "explained.jsonl"));
  ASSERT_EQ(explained.size(), steps.size() + 2);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i + 1));
    const Json line = parse(explained[i + 1]);
    EXPECT_EQ(number(line.get(), "progress"), steps[i].progress);
    const cJSON* next = at(line.get(), "next_tile");
    ASSERT_EQ(cJSON_GetArraySize(next), 2);
    EXPECT_EQ(cJSON_GetArrayItem(next, 0)->valuedouble, ring[steps[i].next][0]);
    EXPECT_EQ(cJSON_GetArrayItem(next, 1)->valuedouble, ring[steps[i].next][1]);
  }
}

// Every refusal and every run without a tick to check names what it found,
// exits with the tools' status for it and leaves the folder's files as they
// were, byte for byte: the recording, and an explanation written before.
TEST(ExplainTool, RefusesWhatIsNoRecordingAndLeavesTheFolderAlone) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "match.jsonl", header_line + welcome_lines + tick_lines);
  write_file(dir / "old.jsonl", "an earlier explanation\n");
  write_file(dir / "replay.jsonl", "{\"kind\": \"header\", \"version\": 1, \"track\": null}\n");
  write_file(dir / "old-explanation.jsonl", "{\"kartpilot_explanation\": 1}\n");
  write_file(dir / "welcome.json", "{\"id\": 0, \"map\": {}}\n");
  write_file(dir / "other.jsonl", header_line + welcome_lines);
  write_file(dir / "track.json", "{\r\n  \"tiles\": []\r\n}\r\n");
  write_file(dir / "matches.jsonl", "{\"kartpilot_ledger\": 1, \"recording\": \"m.jsonl\"}\n");
  write_file(dir / "empty.jsonl", "");
  write_file(dir / "broken.jsonl", "{\"kartpilot_recording\": 1}\nnot json\n{\"t\": 1, \"end\": \"x\"}\n");
  write_file(dir / "in-welcome.jsonl", header_line + welcome_lines);
  write_file(dir / "cut.jsonl", header_line + welcome_lines + "{\"t\": 10, \"in\": \"{\\\"ca");
  write_file(dir / "never.jsonl", header_line + "{\"t\": 1, \"end\": \"connect_failed\"}\n");
  write_file(dir / "no-json.jsonl", header_line + "{\"t\": 0, \"out\": \"Pellumrin\"}\n"
                                                  "{\"t\": 1, \"in\": \"hello\"}\n");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("match.jsonl", dir / "link.jsonl");
  std::filesystem::create_hard_link(dir / "match.jsonl", dir / "hard.jsonl");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"no recording", {}, 2, "recording is required"},
      {"an unknown option", {dir / "match.jsonl", "--explain"}, 2, "--explain"},
      {"a track file", {hazards}, 3, "hazards.json: this is a track file; kartpilot-explain wants a recording"},
      {"a replay", {dir / "replay.jsonl"}, 3, "replay.jsonl: this is a replay; kartpilot-explain wants"},
      {"an explanation", {dir / "old-explanation.jsonl"}, 3, "this is an explanation; kartpilot-explain wants"},
      {"a welcome line", {dir / "welcome.json"}, 3, "this is a welcome line; kartpilot-explain wants"},
      {"an empty file", {dir / "empty.jsonl"}, 3, "this is an empty file; kartpilot-explain wants"},
      {"a broken line", {dir / "broken.jsonl"}, 3, "line 2 is not a JSON object"},
      {"a folder", {dir / "folder"}, 3, "folder: this is a folder; kartpilot-explain wants a recording"},
      {"a missing file", {dir / "missing.jsonl"}, 3, "cannot read " + (dir / "missing.jsonl")},
      {"an explanation that cannot be written", {dir / "match.jsonl", "--out", dir / "no/such"}, 3,
       "cannot write " + (dir / "no/such")},
      {"a folder as output", {dir / "match.jsonl", "--out", dir / "folder"}, 3,
       "cannot write " + (dir / "folder") + ": Is a directory"},
      {"another recording as output", {dir / "match.jsonl", "--out", dir / "other.jsonl"}, 3,
       "--out " + (dir / "other.jsonl") + " is a recording, not an explanation; it is left as it is"},
      {"a replay as output", {dir / "match.jsonl", "--out", dir / "replay.jsonl"}, 3,
       "--out " + (dir / "replay.jsonl") + " is a replay, not an explanation"},
      {"a track file as output", {dir / "match.jsonl", "--out", dir / "track.json"}, 3,
       "--out " + (dir / "track.json") + " is a track file, not an explanation"},
      {"a welcome line as output", {dir / "match.jsonl", "--out", dir / "welcome.json"}, 3,
       "is a welcome line, not an explanation"},
      {"a ledger as output", {dir / "match.jsonl", "--out", dir / "matches.jsonl"}, 3,
       "--out " + (dir / "matches.jsonl") + " is a ledger, not an explanation"},
      {"the recording as output", {dir / "match.jsonl", "--out", dir / "match.jsonl"}, 3,
       "is the recording " + (dir / "match.jsonl") + " itself"},
      {"another spelling", {dir / "match.jsonl", "--out", dir / "folder/../match.jsonl"}, 3,
       "itself; give another file"},
      {"a symbolic link", {dir / "match.jsonl", "--out", dir / "link.jsonl"}, 3, "itself"},
      {"a hard link", {dir / "hard.jsonl", "--out", dir / "match.jsonl"}, 3, "itself"},
      {"a recording that ends in the welcome", {dir / "in-welcome.jsonl", "--out", dir / "old.jsonl"}, 1,
       "in-welcome.jsonl: the recording ends in the welcome: 0 ticks to check"},
      {"a recording cut inside its first tick", {dir / "cut.jsonl", "--out", dir / "old.jsonl"}, 1,
       "the recording ends in the welcome: 0 ticks to check"},
      {"a match that never began", {dir / "never.jsonl"}, 1, "the recording holds no welcome"},
      {"no received line is JSON", {dir / "no-json.jsonl", "--out", dir / "old.jsonl"}, 1,
       "holds no welcome (no received line is JSON): 0 ticks to check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = folder_files(dir.path);
    const ProgramRun run = explain(c.arguments);
    EXPECT_EQ(run.exit_status, c.status) << run.error_output;
    EXPECT_NE(run.error_output.find(c.said), std::string::npos) << run.error_output;
    EXPECT_EQ(run.output.find("reproduced"), std::string::npos) << run.output;
    EXPECT_EQ(folder_files(dir.path), before);
  }
}

TEST(ExplainTool, ReplacesAnEarlierExplanationOnlyWithAComplete) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "match.jsonl", header_line + welcome_lines + tick_lines);
  write_file(dir / "explained.jsonl", "an earlier explanation\n");
  const ProgramRun run = explain({dir / "match.jsonl", "--out", dir / "explained.jsonl"});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, "1 tick, every answer reproduced\n");
  const std::vector<std::string> explained = lines(file_text(dir / "explained.jsonl"));
  ASSERT_EQ(explained.size(), 3u);
  EXPECT_NE(explained.back().find("\"reproduced\": true"), std::string::npos) << explained.back();
  // Nothing of the writing is left beside it.
  EXPECT_EQ(folder_files(dir.path).size(), 2u);
}

// The explanation holds the process's rand() still while it traces: when it
// moves all the same (here another thread draws from it), the explanation
// says so rather than passing a trace that may not be the driver's.
TEST(ExplainTool, NoticesWhenTheProcesssRandMovedWhileTracing) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const Result<Recording> read = read_recording(record_race(dir));
  ASSERT_TRUE(read.ok()) << read.error;
  const Recording& recording = read.value;
  std::FILE* out = std::fopen((dir / "explained.jsonl").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    while (!done.load()) (void)std::rand();
  });
  const explain::ExplainOutcome outcome = explain::explain_recording(recording, "driver.jsonl", out);
  done.store(true);
  drawer.join();
  std::fclose(out);
  EXPECT_FALSE(outcome.consistent);
  EXPECT_NE(outcome.inconsistency.find("the process's rand() moved"), std::string::npos) << outcome.inconsistency;
}

// A recording of another program (an arena's recording of its bot) differs,
// and the message says why: the header names another player.
TEST(ExplainTool, SaysWhenTheRecordingIsOfAnotherProgram) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string changed = "{\"t\": 10, \"in\": \"{\\\"cars\\\":[]}\"}\n{\"t\": 14, \"out\": \"5\"}\n";
  struct Case {
    const char* name;
    std::string player;
    bool named;
  };
  const Case cases[] = {{"the arena's bot", "bot", true}, {"the driver", "Pellumrin", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "other.jsonl",
               "{\"kartpilot_recording\": 1, \"started\": \"s\", \"server\": \"a\", \"driver\": \"d\", "
               "\"player\": \"" + c.player + "\"}\n" + welcome_lines + changed);
    const ProgramRun run = explain({dir / "other.jsonl"});
    EXPECT_EQ(run.exit_status, 1) << run.error_output;
    EXPECT_EQ(run.output, "1 tick, first difference at tick 1\n");
    const std::string note = "recorded 5, recomputed 0; the recording's header names the player \"bot\", "
                             "not the driver's \"Pellumrin\": it records another program\n";
    EXPECT_EQ(run.error_output.find(note) != std::string::npos, c.named) << run.error_output;
  }
}

// The file being written beside the explanation, when there is one with bytes in it.
std::string partial_file(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("explained.jsonl.partial-", 0) == 0 && entry.file_size() > 0) return name;
  }
  return "";
}

// A signal while the explanation is being written leaves nothing beside it,
// and the earlier explanation as it was.
TEST(ExplainTool, ASignalWhileWritingLeavesNoFileBeside) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_FALSE(record_race(dir).empty());
  write_file(dir / "explained.jsonl", "an earlier explanation\n");
  std::vector<std::string> words = {KARTPILOT_EXPLAIN_BINARY, dir / "driver.jsonl", "--out",
                                    dir / "explained.jsonl"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (partial_file(dir).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(partial_file(dir).empty());
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(partial_file(dir), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(file_text(dir / "explained.jsonl"), "an earlier explanation\n");
}

TEST(ExplainTool, VersionAndHelp) {
  const ProgramRun version = explain({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, std::string("kartpilot-explain ") + driver_version + "\n");
  const ProgramRun help = explain({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* said : {"recording", "--out", "--version", "Exit status"})
    EXPECT_NE(help.output.find(said), std::string::npos) << said;
}

}  // namespace
}  // namespace kartpilot
