// The real program stopped in the middle of a real-time race: a signal that
// asks it to stop ends the race with every file whole and the result marked,
// and SIGKILL leaves files whose every complete line reads.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

// Every line that ends in a newline reads as JSON; the lines.
std::vector<std::string> whole_lines(const std::filesystem::path& file) {
  std::string text = file_text(file);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
    EXPECT_NE(strict_json(lines.back()), nullptr) << file << " line " << lines.size();
  }
  return lines;
}

bool valid_svg(const std::filesystem::path& file) {
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is missing (scripts/bootstrap installs libxml2-utils)";
    return false;
  }
  return std::system(("xmllint --noout " + file.string()).c_str()) == 0;
}

// The bot in a real-time race that would run for a minute.
void start_long_race(ArenaProcess& arena, const std::filesystem::path& dir, bool json) {
  std::vector<std::string> arguments{"--realtime", "--laps", "3", "--port", "0",
                                     "--out", dir.string()};
  if (json) arguments.push_back("--json");
  arguments.insert(arguments.end(), {"--", KARTPILOT_ARENA_BOT});
  start_arena(arena, arguments, dir / "stdout.txt");
}

TEST(ArenaInterrupt, SignalsEndTheRaceWithEverythingWritten) {
  struct Case {
    int signal;
    int status;
    bool json;
    bool whole_group;  // as Ctrl-C in a terminal signals every process of the job
  };
  const Case cases[] = {{SIGINT, 130, false, true}, {SIGTERM, 143, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::filesystem::path dir = fresh_folder("interrupt");
    ArenaProcess arena;
    start_long_race(arena, dir, c.json);
    ASSERT_TRUE(wait_for_note(arena, "race on")) << arena.error;
    // The replay grows as the race runs: header and a dozen ticks.
    ASSERT_TRUE(wait_for_lines(dir / "replay.jsonl", 13)) << arena.error;
    ::kill(c.whole_group ? -arena.pid : arena.pid, c.signal);
    EXPECT_EQ(finish_arena(arena), c.status) << arena.error;
    EXPECT_NE(arena.error.find("race interrupted after"), std::string::npos) << arena.error;
    // The bot saw its connection close and left by itself.
    EXPECT_EQ(arena.error.find("ended with"), std::string::npos) << arena.error;

    std::string output = file_text(dir / "stdout.txt");
    if (c.json) {
      Json result = strict_json(output.substr(0, output.find_last_not_of('\n') + 1));
      ASSERT_NE(result, nullptr) << output;
      EXPECT_TRUE(cJSON_IsTrue(exact_member(result.get(), "interrupted")));
      const cJSON* driver = exact_member(result.get(), "drivers")->child;
      ASSERT_NE(driver, nullptr);
      EXPECT_EQ(exact_member(driver, "exit_status")->valueint, 0);
    } else {
      EXPECT_NE(output.find("ticks (interrupted)\n"), std::string::npos) << output;
    }

    std::vector<std::string> replay = whole_lines(dir / "replay.jsonl");
    ASSERT_GE(replay.size(), 14u);
    Json last = strict_json(replay.back());
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(exact_member(last.get(), "kind")->valuestring, "result");
    EXPECT_TRUE(cJSON_IsTrue(exact_member(last.get(), "interrupted")));
    EXPECT_EQ(exact_member(last.get(), "ticks")->valueint, static_cast<int>(replay.size()) - 2);
    EXPECT_TRUE(valid_svg(dir / "race.svg"));
    std::vector<std::string> recording = whole_lines(dir / "recording-0.jsonl");
    ASSERT_FALSE(recording.empty());
    Json end = strict_json(recording.back());
    ASSERT_NE(end, nullptr) << recording.back();
    EXPECT_STREQ(cJSON_GetStringValue(exact_member(end.get(), "end")), "interrupted") << recording.back();
    std::filesystem::remove_all(dir);
  }
}

TEST(ArenaInterrupt, AKilledArenaLeavesWholeLines) {
  std::filesystem::path dir = fresh_folder("killed");
  ArenaProcess arena;
  start_long_race(arena, dir, false);
  ASSERT_TRUE(wait_for_note(arena, "race on")) << arena.error;
  ASSERT_TRUE(wait_for_lines(dir / "replay.jsonl", 21)) << arena.error;
  ASSERT_TRUE(wait_for_lines(dir / "recording-0.jsonl", 21)) << arena.error;
  ::kill(arena.pid, SIGKILL);
  EXPECT_EQ(finish_arena(arena), 128 + SIGKILL);
  // Everything written before the kill is there, line by line.
  std::vector<std::string> replay = whole_lines(dir / "replay.jsonl");
  EXPECT_GE(replay.size(), 21u);
  EXPECT_NE(replay.front().find("\"kind\":\"header\""), std::string::npos);
  EXPECT_GE(whole_lines(dir / "recording-0.jsonl").size(), 21u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kartpilot::arena
