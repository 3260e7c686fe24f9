// kartpilot-season when runs overlap or are stopped part-way, with real
// processes: two seasons on one folder, signals to the season by its process
// id and to its whole group, a result that comes after the signal, and a
// `race` killed outright with a resume started at once.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "season/tests/support/processes.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using namespace season_test;
using kartpilot::exact_member;
using kartpilot::Json;

const std::string large = std::string(KARTPILOT_TRACKS) + "/large.json";
const std::string oval = std::string(KARTPILOT_TRACKS) + "/oval.json";

// Waits until the file exists and is not empty (a minute at most).
bool wait_for_file(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (!(fs::exists(file, ec) && fs::file_size(file, ec) > 0)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether the process is gone (a zombie waiting for its new parent counts),
// after waiting ten seconds at most.
bool ends(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t state = line.rfind(')') + 2;
    if (state < line.size() && line[state] == 'Z') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) found.push_back(std::stoi(name));
  }
  return found;
}

const cJSON* race_named(const cJSON* season, const std::string& folder) {
  const cJSON* race = nullptr;
  cJSON_ArrayForEach(race, exact_member(season, "races")) {
    const cJSON* name = exact_member(race, "folder");
    if (cJSON_IsString(name) && folder == name->valuestring) return race;
  }
  return nullptr;
}

TEST(SeasonOverlap, ASecondSeasonOnTheFolderIsRefusedAtOnceNamingTheFirst) {
  const fs::path dir = scratch("two-seasons");
  const fs::path out = dir / "same";
  const std::vector<std::string> args = {"--tracks", large, "--seeds", "1", "--jobs", "1", "--out",
                                         out.string(), "--", KARTPILOT_BINARY};
  std::vector<std::string> first_args = args;
  first_args.insert(first_args.begin(), KARTPILOT_SEASON_BINARY);
  Child first = start(first_args, dir / "first.txt");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_for_file(out / "large-seed1-driver0" / "arena.log"));
  Finished second = season(dir, args);
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_NE(second.err.find("kartpilot-season: " + out.string() + " is in use by process " +
                            std::to_string(first.pid) + " (kartpilot-season --tracks"),
            std::string::npos)
      << second.err;
  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(finish(first).status, 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(out / ".kartpilot.lock"));
}

// A signal to the season's process alone, or to its whole group as a
// terminal's Ctrl-C sends it, reaches the race still running; the race that
// had finished keeps its result.
TEST(SeasonOverlap, ASignalReachesTheRunningRaceAndTheFinishedOneCounts) {
  struct Case {
    const char* name;
    int signal;
    bool whole_group;
  };
  const Case cases[] = {{"SIGINT to the season", SIGINT, false},
                        {"SIGINT to its group", SIGINT, true},
                        {"SIGTERM to its group", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("signals");
    const fs::path out = dir / "out";
    Child child = start({KARTPILOT_SEASON_BINARY, "--tracks", large, oval, "--seeds", "1", "--jobs", "2",
                         "--out", out.string(), "--", KARTPILOT_BINARY},
                        dir / "stdout.txt", true);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(wait_for_file(out / "oval-seed1-driver0" / "race.json"));
    ASSERT_FALSE(fs::exists(out / "large-seed1-driver0" / "race.json")) << "the large race ended first";
    ASSERT_EQ(::kill(c.whole_group ? -child.pid : child.pid, c.signal), 0);
    Finished run = finish(child);
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    Json doc = parse_file(out / "season.json");
    ASSERT_TRUE(doc);
    const cJSON* finished = race_named(doc.get(), "oval-seed1-driver0");
    const cJSON* running = race_named(doc.get(), "large-seed1-driver0");
    ASSERT_NE(finished, nullptr);
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(cJSON_IsTrue(exact_member(finished, "ran")));
    EXPECT_FALSE(cJSON_IsTrue(exact_member(running, "ran")));
    const cJSON* error = exact_member(running, "error");
    ASSERT_TRUE(cJSON_IsString(error));
    EXPECT_EQ(std::string(error->valuestring)
                  .rfind("interrupted: the arena exited with status " + std::to_string(128 + c.signal), 0),
              0u)
        << error->valuestring;
  }
}

// An arena that finishes its race although the signal came: its result is
// whole, so the race counts as run.
TEST(SeasonOverlap, AResultCompleteAfterTheSignalCountsAsRun) {
  const fs::path dir = scratch("late-result");
  const fs::path fifo = dir / "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path arena = dir / "arena";
  std::ofstream(arena) << "#!/bin/sh\n"
                          "trap '' INT TERM\n"
                          "echo started > " << (dir / "started").string() << "\n"
                          "read line < " << fifo.string() << "\n"
                          "echo '{\"track\": \"Oval\", \"interrupted\": false, \"players\": [{\"id\": 0, "
                          "\"name\": \"Pellumrin\", \"laps\": 1, \"finished\": true, \"lap_ticks\": [300], "
                          "\"best_lap_ticks\": 300, \"missed_answers\": 0, \"program\": 0}], "
                          "\"drivers\": [{\"exit_status\": 0}]}'\n";
  ::chmod(arena.c_str(), 0755);
  const fs::path out = dir / "out";
  Child child = start({KARTPILOT_SEASON_BINARY, "--arena", arena.string(), "--tracks", oval, "--seeds",
                       "1", "--out", out.string(), "--", KARTPILOT_BINARY},
                      dir / "stdout.txt");
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(wait_for_file(dir / "started"));
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  std::ofstream(fifo) << "go\n";
  Finished run = finish(child);
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  EXPECT_NE(run.err.find("kartpilot-season: 1 race (tracks 1, seeds 1, drivers 1), "), std::string::npos)
      << run.err;
  Json record = parse_file(out / "oval-seed1-driver0" / "race.json");
  ASSERT_TRUE(record);
  EXPECT_TRUE(cJSON_IsTrue(exact_member(record.get(), "ran")));
}

// A `race` killed outright takes its arena (and the arena its driver) along,
// so a resume started at once is the folder's only writer. The first driver
// never connects: its arena would wait half a minute for it.
TEST(SeasonOverlap, AKilledRaceTakesItsArenaAlongAndAResumeRunsAlone) {
  const fs::path dir = scratch("killed-race");
  const fs::path folder = dir / "large-seed1-driver0";
  const fs::path started = dir / "driver-started";
  Child first = start({KARTPILOT_SEASON_BINARY, "race", "--track", large, "--seed", "1", "--out",
                       folder.string(), "--", "/bin/sh", "-c", "echo $$ > " + started.string() + "; exec sleep 300"},
                      dir / "first.txt");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_for_file(started));
  const std::vector<pid_t> arenas = children_of(first.pid);
  ASSERT_EQ(arenas.size(), 1u);
  const std::vector<pid_t> drivers = children_of(arenas[0]);
  ASSERT_EQ(drivers.size(), 1u);
  ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
  finish(first);
  // The arena and its driver go with the race, not at the end of theirs; the
  // resume then starts as soon as they are gone (while they die they still
  // hold the folder, and a resume refuses, naming them).
  EXPECT_TRUE(ends(arenas[0]));
  EXPECT_TRUE(ends(drivers[0]));
  Finished resume = season(dir, {"race", "--track", large, "--seed", "1", "--out", folder.string(), "--",
                                 KARTPILOT_BINARY});
  EXPECT_EQ(resume.status, 0) << resume.err;
  Json record = parse_file(folder / "race.json");
  ASSERT_TRUE(record);
  EXPECT_TRUE(cJSON_IsTrue(exact_member(record.get(), "ran")));
  Json result = parse_file(folder / "result.json");
  ASSERT_TRUE(result);
  EXPECT_TRUE(cJSON_IsFalse(exact_member(result.get(), "interrupted")));
}

}  // namespace
