// kartpilot-season as users run it: the real arena, the real driver and the
// arena's bot. What the season reports is checked against the result each
// race's arena printed (result.json in the race's folder), summed up here
// independently.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kartpilot::Json;
using kartpilot::exact_member;
// A name no markup or JSON writer may pass through as it is: markup, quotes,
// a byte that is no UTF-8 and a control character.
const std::string hostile = "b<o>t&\"q'\xFF\x01";
const std::string replacement = "\xEF\xBF\xBD";

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  int err = -1;  // its standard error, to read
  fs::path out;  // its standard output goes here
};

Child start(const std::vector<std::string>& args, const fs::path& out_file) {
  Child child;
  child.out = out_file;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  child.err = err[0];
  return child;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Finished finish(Child& child, std::string err_so_far = "") {
  Finished run;
  run.err = std::move(err_so_far);
  char block[4096];
  ssize_t n = 0;
  while ((n = ::read(child.err, block, sizeof block)) > 0) run.err.append(block, static_cast<size_t>(n));
  ::close(child.err);
  int status = 0;
  if (child.pid > 0 && ::waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = read_file(child.out);
  return run;
}

fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(KARTPILOT_SEASON_SCRATCH) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Finished season(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), KARTPILOT_SEASON_BINARY);
  Child child = start(args, dir / "stdout.txt");
  return finish(child);
}

// A real tool's opinion: the file is well-formed XML.
void expect_well_formed_xml(const fs::path& file) {
  ASSERT_EQ(std::system("command -v xmllint >/dev/null 2>&1"), 0)
      << "xmllint is missing: scripts/bootstrap installs libxml2-utils";
  const std::string command = "xmllint --noout '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << file;
}

// JSON text is UTF-8: iconv refuses anything else.
void expect_utf8(const fs::path& file) {
  const std::string command = "iconv -f UTF-8 -t UTF-8 '" + file.string() + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << file << " is not UTF-8";
}

Json parse_file(const fs::path& file) {
  std::string text = read_file(file);
  return Json(cJSON_Parse(text.c_str()));
}

// One driver on one track, summed up from the arena's own results.
struct Tally {
  int finished = 0;
  std::vector<int> laps;
  std::vector<int> race_bests;
  int missed = 0;
};

double median(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// A row of the table: the line that starts with the track and holds the driver.
std::string table_row(const std::string& table, const std::string& track, const std::string& driver) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(track + " ", 0) == 0 && line.find(" " + driver + " ") != std::string::npos) {
      return line;
    }
  }
  return "";
}

// The bars of a track, in driver order: <g><title>NAME on TRACK: median
// ...</title><rect ... height="H"/></g>.
std::vector<double> bar_heights(const std::string& svg, const std::string& track) {
  std::vector<double> heights;
  const std::string open = "<g><title>";
  for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    const size_t end = svg.find("</title><rect ", at);
    const size_t close = svg.find('>', end + 14);
    if (end == std::string::npos || close == std::string::npos) break;
    const std::string title = svg.substr(at + open.size(), end - at - open.size());
    if (title.find(" on " + track + ": median") == std::string::npos) continue;
    const std::string rect = svg.substr(end, close - end);
    const size_t h = rect.find(" height=\"");
    if (h != std::string::npos) heights.push_back(std::strtod(rect.c_str() + h + 9, nullptr));
  }
  return heights;
}

std::string seconds(double ticks) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", ticks / 30.0);
  return buffer;
}

TEST(SeasonProgram, TwoTracksTwoSeedsTwoDriversGiveTableJsonAndChart) {
  struct Case {
    const char* what;
    bool together;
  };
  const Case cases[] = {{"each alone", false}, {"together", true}};
  const std::vector<std::string> tracks = {"oval", "figure-eight"};
  const std::string kartpilot = KARTPILOT_BINARY;
  const std::string bot = KARTPILOT_ARENA_BOT;
  // Driver names as the season shows them: the command, with the byte that is
  // no UTF-8 replaced in the JSON, and the control character too in the table.
  const std::vector<std::string> drivers = {kartpilot, bot + " --name " + hostile};
  const std::string in_json = bot + " --name b<o>t&\"q'" + replacement + "\x01";
  const std::string in_table = bot + " --name b<o>t&\"q'" + replacement + replacement;
  const std::vector<std::string> shown = {kartpilot, in_table};
  // The players: the driver's own name, and the bot's (whatever the arena
  // makes of its last bytes).
  const auto driver_of = [](const std::string& player) -> size_t {
    if (player == "Pellumrin") return 0;
    return player.rfind("b<o>t&\"q'", 0) == 0 ? 1 : 2;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch(std::string("small-") + (c.together ? "together" : "alone"));
    std::vector<std::string> args = {"--tracks"};
    for (const std::string& t : tracks) args.push_back(std::string(KARTPILOT_TRACKS) + "/" + t + ".json");
    args.insert(args.end(), {"--seeds", "2", "--laps", "1", "--jobs", "4", "--out", (dir / "out").string()});
    if (c.together) args.push_back("--together");
    args.insert(args.end(), {"--", kartpilot, "--", bot, "--name", hostile});
    Finished run = season(dir, args);
    ASSERT_EQ(run.status, 0) << run.err << run.out;

    // The arena's results, race folder by race folder.
    std::map<std::pair<size_t, size_t>, Tally> tally;  // (track, driver)
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (int seed = 1; seed <= 2; ++seed) {
        std::vector<std::string> folders;
        if (c.together) {
          folders.push_back(tracks[t] + "-seed" + std::to_string(seed) + "-together");
        } else {
          for (size_t d = 0; d < drivers.size(); ++d) {
            folders.push_back(tracks[t] + "-seed" + std::to_string(seed) + "-driver" + std::to_string(d));
          }
        }
        for (const std::string& folder : folders) {
          SCOPED_TRACE(folder);
          Json result = parse_file(dir / "out" / folder / "result.json");
          ASSERT_TRUE(result) << "no result.json";
          EXPECT_EQ(exact_member(result.get(), "seed")->valueint, seed);
          const cJSON* p = nullptr;
          cJSON_ArrayForEach(p, exact_member(result.get(), "players")) {
            const size_t d = driver_of(exact_member(p, "name")->valuestring);
            ASSERT_LT(d, drivers.size()) << exact_member(p, "name")->valuestring;
            Tally& s = tally[{t, d}];
            s.finished += cJSON_IsTrue(exact_member(p, "finished")) ? 1 : 0;
            s.missed += exact_member(p, "missed_answers")->valueint;
            int best = 0;
            const cJSON* lap = nullptr;
            cJSON_ArrayForEach(lap, exact_member(p, "lap_ticks")) {
              s.laps.push_back(lap->valueint);
              best = best == 0 ? lap->valueint : std::min(best, lap->valueint);
            }
            if (best > 0) s.race_bests.push_back(best);
          }
        }
      }
    }

    // season.json: valid, and its summary is the tally.
    const fs::path json_file = dir / "out" / "season.json";
    expect_utf8(json_file);
    Json doc = parse_file(json_file);
    ASSERT_TRUE(doc) << "season.json does not parse";
    EXPECT_FALSE(cJSON_IsTrue(exact_member(doc.get(), "interrupted")));
    const cJSON* driver_list = exact_member(doc.get(), "drivers");
    ASSERT_EQ(cJSON_GetArraySize(driver_list), 2);
    EXPECT_EQ(exact_member(cJSON_GetArrayItem(driver_list, 1), "name")->valuestring, in_json);
    const cJSON* races = exact_member(doc.get(), "races");
    EXPECT_EQ(cJSON_GetArraySize(races), c.together ? 4 : 8);
    const cJSON* summary = exact_member(doc.get(), "summary");
    ASSERT_EQ(cJSON_GetArraySize(summary), 4);
    const std::string table = run.out;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, summary) {
      const size_t d = static_cast<size_t>(exact_member(entry, "driver")->valueint);
      const std::string track = exact_member(entry, "track")->valuestring;
      const size_t t = static_cast<size_t>(std::find(tracks.begin(), tracks.end(), track) - tracks.begin());
      ASSERT_LT(t, tracks.size()) << track;
      ASSERT_LT(d, drivers.size());
      SCOPED_TRACE(track + " " + drivers[d]);
      const Tally& s = tally[{t, d}];
      ASSERT_FALSE(s.laps.empty()) << "every driver completes a lap on these tracks";
      const int best = *std::min_element(s.laps.begin(), s.laps.end());
      const int spread = *std::max_element(s.race_bests.begin(), s.race_bests.end()) -
                         *std::min_element(s.race_bests.begin(), s.race_bests.end());
      EXPECT_EQ(exact_member(entry, "races")->valueint, 2);
      EXPECT_EQ(exact_member(entry, "finished")->valueint, s.finished);
      EXPECT_EQ(exact_member(entry, "best_lap_ticks")->valueint, best);
      EXPECT_DOUBLE_EQ(exact_member(entry, "median_lap_ticks")->valuedouble, median(s.laps));
      EXPECT_EQ(exact_member(entry, "spread_ticks")->valueint, spread);
      EXPECT_EQ(exact_member(entry, "missed_answers")->valueint, s.missed);

      // The table has the same row.
      const std::string row = table_row(table, track, shown[d]);
      ASSERT_FALSE(row.empty()) << table;
      const std::string finished = std::to_string(s.finished) + "/2";
      EXPECT_NE(row.find(" " + finished + " "), std::string::npos) << row;
      EXPECT_NE(row.find(seconds(best)), std::string::npos) << row;
      EXPECT_NE(row.find(seconds(median(s.laps))), std::string::npos) << row;
    }

    // The chart: well-formed, every name escaped, and per track the driver
    // with the lower median lap has the taller bar.
    const fs::path chart = dir / "out" / "season.svg";
    expect_well_formed_xml(chart);
    const std::string svg = read_file(chart);
    EXPECT_NE(svg.find("--name b&lt;o&gt;t&amp;&quot;q&apos;" + replacement + replacement + "</text>"),
              std::string::npos);
    for (size_t t = 0; t < tracks.size(); ++t) {
      SCOPED_TRACE(tracks[t]);
      std::vector<double> heights = bar_heights(svg, tracks[t]);
      ASSERT_EQ(heights.size(), drivers.size());
      const double median_kartpilot = median(tally[{t, 0}].laps);
      const double median_bot = median(tally[{t, 1}].laps);
      ASSERT_NE(median_kartpilot, median_bot);
      EXPECT_EQ(heights[0] > heights[1], median_kartpilot < median_bot);
    }
  }
}

TEST(SeasonProgram, TogetherDriversOfOneNameAreToldApart) {
  // The driver and a bot that calls itself as the driver does; only the
  // driver completes a lap (a bot that only ever sends 1 drives into the edge
  // of the grid at the first corner). The bot, program 0, joins only once
  // program 1, the driver, has its welcome: the driver's recording goes into
  // a pipe that the bot's shell reads up to the welcome (and then drains), so
  // that the players join against the programs' order.
  const fs::path dir = scratch("twins");
  const fs::path pipe = dir / "recording";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string waits =
      "exec 3< '" + pipe.string() + "'; "
      "while read -r line <&3; do case $line in *'\"in\"'*) break;; esac; done; "
      "cat <&3 >/dev/null & exec \"$0\" --throttle-only --name Pellumrin \"$@\"";
  Finished run = season(dir, {"--tracks", std::string(KARTPILOT_TRACKS) + "/oval.json", "--seeds",
                              "1", "--laps", "1", "--together", "--out", (dir / "out").string(),
                              "--", "/bin/sh", "-c", waits, KARTPILOT_ARENA_BOT,
                              "--", "/usr/bin/env", "KARTPILOT_RECORD=" + pipe.string(),
                              KARTPILOT_BINARY});
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  // The arena's own result: two players of one name, the driver first, and
  // only it with a lap.
  Json result = parse_file(dir / "out" / "oval-seed1-together" / "result.json");
  ASSERT_TRUE(result);
  const cJSON* players = exact_member(result.get(), "players");
  ASSERT_EQ(cJSON_GetArraySize(players), 2);
  for (int id = 0; id < 2; ++id) {
    const cJSON* p = cJSON_GetArrayItem(players, id);
    EXPECT_STREQ(exact_member(p, "name")->valuestring, "Pellumrin");
    EXPECT_EQ(exact_member(p, "id")->valueint, id);
    EXPECT_EQ(cJSON_GetArraySize(exact_member(p, "lap_ticks")), id == 0 ? 1 : 0);
  }

  Json doc = parse_file(dir / "out" / "season.json");
  ASSERT_TRUE(doc);
  const cJSON* race = cJSON_GetArrayItem(exact_member(doc.get(), "races"), 0);
  std::map<int, int> id_of;  // driver -> player id
  const cJSON* p = nullptr;
  cJSON_ArrayForEach(p, exact_member(race, "players")) {
    id_of[exact_member(p, "driver")->valueint] = exact_member(p, "id")->valueint;
  }
  EXPECT_EQ(id_of, (std::map<int, int>{{0, 1}, {1, 0}}));
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, exact_member(doc.get(), "summary")) {
    const int driver = exact_member(entry, "driver")->valueint;
    SCOPED_TRACE(driver);
    EXPECT_EQ(exact_member(entry, "finished")->valueint, driver == 1 ? 1 : 0);
    EXPECT_EQ(exact_member(entry, "laps")->valueint, driver == 1 ? 1 : 0);
  }
}

TEST(SeasonProgram, ExitStatusSaysWhatWentWrong) {
  const fs::path dir = scratch("exit-status");
  const fs::path broken = dir / "broken.json";
  std::ofstream(broken) << "{\"name\": \"no tiles\"}\n";
  const std::string oval = std::string(KARTPILOT_TRACKS) + "/oval.json";
  const std::string out = (dir / "out").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"no driver program", {"--tracks", oval, "--out", out}, 1},
      {"unknown option", {"--bogus", "--out", out, "--", KARTPILOT_BINARY}, 1},
      {"no such arena", {"--arena", "/nonexistent/kartpilot-arena", "--out", out, "--", KARTPILOT_BINARY}, 1},
      {"a track the arena refuses",
       {"--tracks", broken.string(), oval, "--seeds", "1", "--laps", "1", "--out", out, "--", KARTPILOT_BINARY},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Finished run = season(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
  }
  // The refused track's race is listed with the arena's reason; the oval's ran.
  Json doc = parse_file(dir / "out" / "season.json");
  ASSERT_TRUE(doc);
  const cJSON* races = exact_member(doc.get(), "races");
  ASSERT_EQ(cJSON_GetArraySize(races), 2);
  const cJSON* refused = cJSON_GetArrayItem(races, 0);
  EXPECT_FALSE(cJSON_IsTrue(exact_member(refused, "ran")));
  const std::string error = exact_member(refused, "error")->valuestring;
  EXPECT_NE(error.find("status 1"), std::string::npos) << error;
  EXPECT_NE(error.find("broken.json"), std::string::npos) << error;
  EXPECT_TRUE(cJSON_IsTrue(exact_member(cJSON_GetArrayItem(races, 1), "ran")));
}

TEST(SeasonProgram, SigtermStopsTheSeasonAndKeepsItsSummary) {
  const fs::path dir = scratch("sigterm");
  const fs::path out = dir / "out";
  // The large track: a race takes seconds; one at a time, so the second has
  // not started when the signal comes.
  Child child = start({KARTPILOT_SEASON_BINARY, "--tracks", std::string(KARTPILOT_TRACKS) + "/large.json",
                       "--seeds", "2", "--jobs", "1", "--out", out.string(), "--", KARTPILOT_BINARY},
                      dir / "stdout.txt");
  ASSERT_GT(child.pid, 0);
  // The first arena is running once it has written to its log.
  const fs::path log = out / "large-seed1-driver0" / "arena.log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (!(fs::exists(log, ec) && fs::file_size(log, ec) > 0)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first race never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  Finished run = finish(child);
  EXPECT_EQ(run.status, 4) << run.err;

  Json doc = parse_file(out / "season.json");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(cJSON_IsTrue(exact_member(doc.get(), "interrupted")));
  const cJSON* races = exact_member(doc.get(), "races");
  ASSERT_EQ(cJSON_GetArraySize(races), 2);
  for (const cJSON* race = races->child; race != nullptr; race = race->next) {
    EXPECT_FALSE(cJSON_IsTrue(exact_member(race, "ran")));
  }
  // The running arena got the signal too and did not play its race out.
  const std::string first = exact_member(cJSON_GetArrayItem(races, 0), "error")->valuestring;
  EXPECT_EQ(first.rfind("interrupted: the arena ", 0), 0u) << first;
  EXPECT_EQ(std::string(exact_member(cJSON_GetArrayItem(races, 1), "error")->valuestring),
            "interrupted before it started");
  expect_well_formed_xml(out / "season.svg");
}

}  // namespace
