// The arena's promises to its user, held against the real program: a start
// that fails leaves --out byte for byte as it was and names what is wrong
// with what was wanted, a race that starts leaves nothing of the earlier
// race that could be taken for its own, and the exit status says which of
// these happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;
namespace fs = std::filesystem;

// Every entry under the folder, hidden ones too: a file's bytes, or "<folder>".
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    found[name] = e.is_directory() ? "<folder>" : file_text(e.path());
  }
  return found;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// An earlier race of two bots in `out`, with the explanations scripts/play
// writes beside the recordings and a file of the user's own.
void earlier_race(const fs::path& out) {
  ProgramRun run = run_program("--port 0 --tick-limit 5 --players 2 --out " + out.string() + " -- " +
                               KARTPILOT_ARENA_BOT);
  ASSERT_EQ(run.status, 0) << run.output;
  write(out / "explanation-0.jsonl", "{\"kartpilot_explanation\": 1, \"recording\": \"recording-0.jsonl\"}\n");
  write(out / "explanation-1.jsonl", "{\"kartpilot_explanation\": 1, \"recording\": \"recording-1.jsonl\"}\n");
  write(out / "notes.txt", "mine\n");
  write(out / "explanation-best.jsonl", "mine too\n");
  for (const char* file : {"replay.jsonl", "race.svg", "recording-0.jsonl", "recording-1.jsonl",
                           "driver-0.log", "driver-1.log"}) {
    ASSERT_TRUE(fs::exists(out / file)) << file;
  }
}

// Holds a loopback port until it goes.
struct HeldPort {
  Listener listener;
  explicit HeldPort(uint16_t port) : listener(open_listener(port)) {}
  ~HeldPort() { close_listener(listener); }
};

TEST(ArenaUserFiles, AFailedStartLeavesTheFolderAsItWasAndSaysWhy) {
  const fs::path dir = fresh_folder("failed-start");
  const fs::path out = dir / "out";
  earlier_race(out);
  const std::map<std::string, std::string> before = contents(out);
  HeldPort busy(0);
  ASSERT_GE(busy.listener.fd, 0) << busy.listener.error;
  const std::string busy_port = std::to_string(busy.listener.port);
  write(dir / "not-a-program", "#!/bin/sh\n");
  ::chmod((dir / "not-a-program").c_str(), 0644);
  write(dir / "empty.json", "");
  write(dir / "text.json", "laps: 3\n");
  const std::string bot = KARTPILOT_ARENA_BOT;
  const std::string race = "--tick-limit 5 --out " + out.string();
  const std::string wanted = "; --track wants a track file, a welcome line or a recording";

  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::vector<std::string> words;  // each in the output
  };
  const Case cases[] = {
      {"a busy port", race + " --port " + busy_port + " -- " + bot, 3,
       {"cannot listen on 127.0.0.1:" + busy_port + ": Address already in use"}},
      {"a driver that does not exist", race + " -- " + (dir / "nothing").string(), 3,
       {"cannot start " + (dir / "nothing").string() + ": No such file or directory"}},
      {"a driver that may not be run", race + " -- " + (dir / "not-a-program").string(), 3,
       {"cannot start", "Permission denied"}},
      {"a second driver that does not exist", race + " -- " + bot + " -- " + (dir / "nothing").string(), 3,
       {"cannot start", "No such file or directory"}},
      {"a replay as the track", race + " --track " + (out / "replay.jsonl").string() + " -- " + bot, 3,
       {"replay.jsonl: this is a replay" + wanted}},
      {"an explanation as the track", race + " --track " + (out / "explanation-0.jsonl").string() + " -- " + bot,
       3, {"explanation-0.jsonl: this is an explanation" + wanted}},
      {"a folder as the track", race + " --track " + dir.string() + " -- " + bot, 3,
       {"this is a folder" + wanted}},
      {"an empty track file", race + " --track " + (dir / "empty.json").string() + " -- " + bot, 3,
       {"empty.json: this is an empty file" + wanted}},
      {"a track file that is no JSON", race + " --track " + (dir / "text.json").string() + " -- " + bot, 3,
       {"text.json: not valid JSON (near line 1)" + wanted}},
      {"a recording the race would replace as the track",
       race + " --track " + (out / "recording-1.jsonl").string() + " -- " + bot, 3,
       {"recording-1.jsonl is a file of the race in --out", "copy it elsewhere or give another --out"}},
      {"a file as the output folder", "--tick-limit 5 --out " + (out / "notes.txt").string() + " -- " + bot, 3,
       {"notes.txt", "a folder was wanted"}},
      {"laps that are no number", race + " --laps abc -- " + bot, 2, {"--laps: abc is not a whole number"}},
      {"a timeout that is no number", race + " --tick-timeout soon -- " + bot, 2,
       {"--tick-timeout: soon is not a number"}},
      {"laps out of range", race + " --laps 0 -- " + bot, 2, {"--laps: 0 is below 1"}},
      {"an unknown option", race + " --speed 3 -- " + bot, 2, {"--speed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& w : c.words) EXPECT_NE(run.output.find(w), std::string::npos) << w << "\n" << run.output;
    EXPECT_EQ(contents(out), before);
  }
  fs::remove_all(dir);
}

TEST(ArenaUserFiles, AFailedStartMakesNoOutputFolder) {
  const fs::path dir = fresh_folder("no-folder");
  ProgramRun run = run_program("--out " + (dir / "new").string() + " -- " + (dir / "nothing").string());
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_FALSE(fs::exists(dir / "new"));
  fs::remove_all(dir);
}

// The earlier race's per-player files go once the new race starts, among
// them those of players the new race does not have; the user's own stay.
TEST(ArenaUserFiles, AStartedRaceLeavesNothingOfTheEarlierOne) {
  const fs::path dir = fresh_folder("started");
  const fs::path out = dir / "out";
  earlier_race(out);
  const std::string earlier_replay = file_text(out / "replay.jsonl");
  ProgramRun run = run_program("--tick-limit 5 --json --out " + out.string() + " -- " + KARTPILOT_ARENA_BOT);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : contents(out)) names.push_back(name);
  const std::vector<std::string> expected = {"driver-0.log", "explanation-best.jsonl", "notes.txt", "race.svg",
                                             "recording-0.jsonl", "replay.jsonl"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(file_text(out / "notes.txt"), "mine\n");
  EXPECT_NE(file_text(out / "replay.jsonl"), earlier_replay);
  // The driver went on writing its log after it moved in: the bot's last
  // line comes once the race is over.
  EXPECT_EQ(file_text(out / "driver-0.log").rfind("kartpilot-arena-bot: id 0, 5 ticks answered", 0), 0u)
      << file_text(out / "driver-0.log");
  EXPECT_NE(run.output.find("\"log\":\"" + (out / "driver-0.log").string() + "\""), std::string::npos)
      << run.output;
  fs::remove_all(dir);
}

// Drivers that ran but never got ready: no race, status 1, the folder as it
// was, and what they wrote kept apart where the message says.
TEST(ArenaUserFiles, ARaceNotHeldLeavesTheFolderAsItWas) {
  const fs::path dir = fresh_folder("not-held");
  const fs::path out = dir / "out";
  earlier_race(out);
  std::map<std::string, std::string> expected = contents(out);
  ProgramRun run = run_program("--out " + out.string() + " -- /bin/sh -c 'echo gave up; exit 4'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("every driver exited before it was ready"), std::string::npos) << run.output;
  const fs::path kept = out / ".kartpilot-arena-starting" / "driver-0.log";
  EXPECT_NE(run.output.find(kept.string()), std::string::npos) << run.output;
  expected[".kartpilot-arena-starting"] = "<folder>";
  expected[".kartpilot-arena-starting/driver-0.log"] = "gave up\n";
  EXPECT_EQ(contents(out), expected);
  fs::remove_all(dir);
}

// Every player a started program: the port players of their own would use
// is not needed, busy or not; it is when one more player is awaited.
TEST(ArenaUserFiles, TheDefaultPortIsNeededOnlyForPlayersOfTheirOwn) {
  const fs::path dir = fresh_folder("default-port");
  HeldPort held(31337);  // busy afterwards, by this test or by another program
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    const char* words;
  };
  const Case cases[] = {
      {"one started player", "-- " KARTPILOT_ARENA_BOT, 0, "no port is opened for others"},
      {"the same program twice", "--players 2 -- " KARTPILOT_ARENA_BOT, 0, "no port is opened for others"},
      {"a player of its own awaited", "--players 2 --join-timeout 1", 3, "cannot listen on 127.0.0.1:31337"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = run_program("--tick-limit 5 --out " + (dir / "out").string() + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.words), std::string::npos) << run.output;
  }
  fs::remove_all(dir);
}

TEST(ArenaUserFiles, TheStatusAndTheHelpFollowTheToolsConvention) {
  const fs::path dir = fresh_folder("statuses");
  write(dir / "typo.json",
        "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\"-\"]],"
        "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}],"
        "\"modifiers\":[{\"type\":\"boostr\",\"x\":0,\"y\":0,\"width\":9,\"height\":9}],\"laps\":1}");
  const std::string out = " --out " + (dir / "out").string();
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"the version", "--version", 0, {std::string("kartpilot-arena ") + driver_version + "\n"}},
      {"a track checked with warnings", "--check --track " + (dir / "typo.json").string(), 0,
       {"typo.json: warning: modifiers[0]: type \"boostr\" is no modifier kind, so the area is grass",
        "typo.json: typo, 2 x 1 tiles of 128 x 128 pixels, 2 checkpoints, 1 modifier, 1 start, 0 boxes, 1 lap\n"}},
      {"a race not finished under --require-finish", "--tick-limit 5 --require-finish" + out + " -- " +
       KARTPILOT_ARENA_BOT, 1, {"track Oval, 3 laps,"}},
      {"a race of one lap", "--laps 1 --require-finish" + out + " -- " + KARTPILOT_ARENA_BOT, 0,
       {"track Oval, 1 lap,"}},
      {"the help", "--help", 0,
       {"--track", "--laps", "--port", "--players", "--realtime", "--seed", "--tick-limit", "--tick-timeout",
        "--welcome-timeout", "--join-timeout", "--out", "--json", "--check", "--require-finish", "--version",
        "Exit status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& w : c.words) EXPECT_NE(run.output.find(w), std::string::npos) << w << "\n" << run.output;
  }
  fs::remove_all(dir);
}

// The bot in a real-time race that would run for a minute, into out.
void start_long_race(ArenaProcess& arena, const fs::path& out, const fs::path& stdout_file) {
  start_arena(arena, {"--realtime", "--laps", "3", "--json", "--out", out.string(), "--", KARTPILOT_ARENA_BOT},
              stdout_file);
}

// Two arenas on one folder: the second refuses at once, naming the first,
// and the first's race is whole.
TEST(ArenaUserFiles, ASecondArenaOnTheFolderIsRefusedAndTheFirstRaceIsWhole) {
  const fs::path dir = fresh_folder("two-arenas");
  const fs::path out = dir / "same";
  ArenaProcess first;
  start_long_race(first, out, dir / "first.txt");
  ASSERT_TRUE(wait_for_note(first, "race on")) << first.error;
  ProgramRun second = run_program("--tick-limit 5 --out " + out.string() + " -- " + KARTPILOT_ARENA_BOT);
  EXPECT_EQ(second.status, 3) << second.output;
  EXPECT_NE(second.output.find("kartpilot-arena: " + out.string() + " is in use by process " +
                               std::to_string(first.pid) + " (kartpilot-arena --realtime"),
            std::string::npos)
      << second.output;
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(finish_arena(first), 143) << first.error;
  for (const std::string& line : lines_of(file_text(out / "replay.jsonl"))) {
    EXPECT_NE(strict_json(line), nullptr) << line;
  }
  EXPECT_FALSE(lines_of(file_text(out / "recording-0.jsonl")).empty());
  EXPECT_FALSE(fs::exists(out / ".kartpilot.lock"));
  fs::remove_all(dir);
}

// Once a race has started, the earlier race's files are gone (its picture
// too), while files that only look like them stay.
TEST(ArenaUserFiles, ARaceUnderWayHasClearedTheEarlierRaceButNotTheUsersFiles) {
  const fs::path dir = fresh_folder("under-way");
  const fs::path out = dir / "out";
  earlier_race(out);
  for (const char* name : {"recording-.jsonl", "driver-.log", "explanation-.jsonl", "race.svg.txt"}) {
    write(out / name, "mine\n");
  }
  ArenaProcess arena;
  start_long_race(arena, out, dir / "stdout.txt");
  ASSERT_TRUE(wait_for_note(arena, "race on")) << arena.error;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : contents(out)) names.push_back(name);
  const std::vector<std::string> expected = {
      ".kartpilot.lock", "driver-.log", "driver-0.log", "explanation-.jsonl", "explanation-best.jsonl",
      "notes.txt", "race.svg.txt", "recording-.jsonl", "recording-0.jsonl", "replay.jsonl"};
  EXPECT_EQ(names, expected);
  ::kill(arena.pid, SIGTERM);
  EXPECT_EQ(finish_arena(arena), 143) << arena.error;
  fs::remove_all(dir);
}

// Whether the process is gone (a zombie waiting for its new parent counts).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t state = line.rfind(')') + 2;
  return state < line.size() && line[state] == 'Z';
}

// An arena killed outright takes its drivers along, and what it left in the
// folder (the staging folder, the lock file) stops no later race.
TEST(ArenaUserFiles, AKilledArenaTakesItsDriversAlongAndBlocksNoLaterRace) {
  const fs::path dir = fresh_folder("killed");
  const fs::path out = dir / "out";
  const fs::path pid_file = dir / "driver.pid";
  ArenaProcess arena;
  start_arena(arena, {"--out", out.string(), "--", "/bin/sh", "-c",
                      "echo $$ > " + pid_file.string() + "; exec sleep 300"},
              dir / "stdout.txt");
  ASSERT_TRUE(wait_for_lines(pid_file, 1)) << arena.error;
  const pid_t driver = std::stoi(file_text(pid_file));
  ::kill(arena.pid, SIGKILL);
  EXPECT_EQ(finish_arena(arena), 128 + SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone(driver) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone(driver));
  ASSERT_TRUE(fs::exists(out / ".kartpilot-arena-starting"));
  ProgramRun later = run_program("--tick-limit 5 --out " + out.string() + " -- " + KARTPILOT_ARENA_BOT);
  EXPECT_EQ(later.status, 0) << later.output;
  EXPECT_FALSE(fs::exists(out / ".kartpilot-arena-starting"));
  EXPECT_FALSE(fs::exists(out / ".kartpilot.lock"));
  EXPECT_TRUE(fs::exists(out / "recording-0.jsonl"));
  fs::remove_all(dir);
}

TEST(ArenaUserFiles, TheBotFollowsTheToolsConvention) {
  uint16_t closed_port = 0;  // free a moment ago, so nobody answers there
  {
    HeldPort once(0);
    ASSERT_GE(once.listener.fd, 0) << once.listener.error;
    closed_port = once.listener.port;
  }
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string words;
  };
  const Case cases[] = {
      {"the version", "--version", 0, std::string("kartpilot-arena-bot ") + driver_version + "\n"},
      {"the help", "--help", 0, "--throttle-only"},
      {"an unknown option", "--fast", 2, "--fast"},
      {"a port that is no number", "127.0.0.1 abc", 2, "abc is not a whole number"},
      {"another address", "10.0.0.1 5", 2, "10.0.0.1: connects to 127.0.0.1 only"},
      {"no server", "127.0.0.1 " + std::to_string(closed_port), 1,
       "kartpilot-arena-bot: cannot connect to 127.0.0.1:" + std::to_string(closed_port) +
           ": Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = run_binary(KARTPILOT_ARENA_BOT, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.words), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace kartpilot::arena
