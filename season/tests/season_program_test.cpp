// kartpilot-season as users run it: the real arena, the real driver and the
// arena's bot. What the season reports is checked against the result each
// race's arena printed (result.json in the race's folder), summed up here
// independently.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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

#include "season/tests/support/processes.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using namespace season_test;
using kartpilot::Json;
using kartpilot::exact_member;

// A name no markup or JSON writer may pass through as it is: markup, quotes,
// a byte that is no UTF-8 and a control character.
const std::string hostile = "b<o>t&\"q'\xFF\x01";
const std::string replacement = "\xEF\xBF\xBD";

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

// The statistics of season.json against the arena's results: per track and
// seed the driver's median lap minus the bot's (race_medians: per track and
// seed, each driver's median lap of that race).
void expect_statistics(const cJSON* doc, const std::map<std::pair<size_t, int>, std::map<size_t, double>>& race_medians,
                       const std::string& table, bool together) {
  std::vector<double> differences;
  for (const auto& [race, medians] : race_medians) {
    if (medians.size() == 2) differences.push_back(medians.at(0) - medians.at(1));
  }
  const cJSON* pair = cJSON_GetArrayItem(exact_member(exact_member(doc, "statistics"), "pairs"), 0);
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(exact_member(pair, "pairs")->valueint, 4);
  ASSERT_EQ(differences.size(), 4u);
  std::sort(differences.begin(), differences.end());
  EXPECT_DOUBLE_EQ(exact_member(pair, "median_difference_ticks")->valuedouble,
                   (differences[1] + differences[2]) / 2.0);
  EXPECT_TRUE(cJSON_IsNull(exact_member(pair, "ci"))) << "four pairs are too few for an interval";
  EXPECT_NE(table.find("(no interval: 4 pairs, 6 needed)"), std::string::npos) << table;
  EXPECT_NE(table.find("too few races to decide between"), std::string::npos) << table;
  const cJSON* placings = exact_member(exact_member(doc, "statistics"), "placings");
  EXPECT_EQ(cJSON_GetArraySize(placings), together ? 2 : 0);
}

// The small season's tracks and drivers, and the names the season shows.
struct SmallSeason {
  std::vector<std::string> tracks = {"oval", "figure-eight"};
  std::string kartpilot = KARTPILOT_BINARY;
  std::string bot = KARTPILOT_ARENA_BOT;
  std::vector<std::string> drivers = {kartpilot, bot + " --name " + hostile};
  // Driver names as the season shows them: the command, with the byte that is
  // no UTF-8 replaced in the JSON, and the control character too in the table.
  std::string in_json = bot + " --name b<o>t&\"q'" + replacement + "\x01";
  std::string in_table = bot + " --name b<o>t&\"q'" + replacement + replacement;
  std::vector<std::string> shown = {kartpilot, in_table};
};

// The players: the driver's own name, and the bot's (whatever the arena
// makes of its last bytes).
size_t driver_of(const std::string& player) {
  if (player == "Pellumrin") return 0;
  return player.rfind("b<o>t&\"q'", 0) == 0 ? 1 : 2;
}

// The arena's results, summed up per (track, driver), and per (track, seed)
// each driver's median lap of that race.
struct ArenaTally {
  std::map<std::pair<size_t, size_t>, Tally> tally;
  std::map<std::pair<size_t, int>, std::map<size_t, double>> race_medians;
};

// The race folders of one track and seed.
std::vector<std::string> race_folders(const SmallSeason& s, size_t t, int seed, bool together) {
  const std::string race = s.tracks[t] + "-seed" + std::to_string(seed);
  if (together) return {race + "-together"};
  std::vector<std::string> folders;
  for (size_t d = 0; d < s.drivers.size(); ++d) folders.push_back(race + "-driver" + std::to_string(d));
  return folders;
}

// Adds one race folder's result.json to the tally.
void tally_race(const fs::path& folder, const SmallSeason& s, size_t t, int seed, ArenaTally& into) {
  Json result = parse_file(folder / "result.json");
  ASSERT_TRUE(result) << "no result.json";
  EXPECT_EQ(exact_member(result.get(), "seed")->valueint, seed);
  const cJSON* p = nullptr;
  cJSON_ArrayForEach(p, exact_member(result.get(), "players")) {
    const size_t d = driver_of(exact_member(p, "name")->valuestring);
    ASSERT_LT(d, s.drivers.size()) << exact_member(p, "name")->valuestring;
    Tally& tally = into.tally[{t, d}];
    tally.finished += cJSON_IsTrue(exact_member(p, "finished")) ? 1 : 0;
    tally.missed += exact_member(p, "missed_answers")->valueint;
    int best = 0;
    const cJSON* lap = nullptr;
    cJSON_ArrayForEach(lap, exact_member(p, "lap_ticks")) {
      tally.laps.push_back(lap->valueint);
      best = best == 0 ? lap->valueint : std::min(best, lap->valueint);
    }
    if (best > 0) tally.race_bests.push_back(best);
    std::vector<int> race_laps(tally.laps.end() - cJSON_GetArraySize(exact_member(p, "lap_ticks")), tally.laps.end());
    if (!race_laps.empty()) into.race_medians[{t, seed}][d] = median(race_laps);
  }
}

void tally_arena_results(const fs::path& out, const SmallSeason& s, bool together, ArenaTally& into) {
  for (size_t t = 0; t < s.tracks.size(); ++t) {
    for (int seed = 1; seed <= 2; ++seed) {
      for (const std::string& folder : race_folders(s, t, seed, together)) {
        SCOPED_TRACE(folder);
        tally_race(out / folder, s, t, seed, into);
      }
    }
  }
}

// One summary entry of season.json, and its row of the table, against the tally.
void expect_summary_entry(const cJSON* entry, const SmallSeason& s, const ArenaTally& arena, const std::string& table) {
  const size_t d = static_cast<size_t>(exact_member(entry, "driver")->valueint);
  const std::string track = exact_member(entry, "track")->valuestring;
  const size_t t = static_cast<size_t>(std::find(s.tracks.begin(), s.tracks.end(), track) - s.tracks.begin());
  ASSERT_LT(t, s.tracks.size()) << track;
  ASSERT_LT(d, s.drivers.size());
  SCOPED_TRACE(track + " " + s.drivers[d]);
  ASSERT_EQ(arena.tally.count({t, d}), 1u) << "every driver completes a lap on these tracks";
  const Tally& tally = arena.tally.at({t, d});
  ASSERT_FALSE(tally.laps.empty()) << "every driver completes a lap on these tracks";
  const int best = *std::min_element(tally.laps.begin(), tally.laps.end());
  const int spread = *std::max_element(tally.race_bests.begin(), tally.race_bests.end()) -
                     *std::min_element(tally.race_bests.begin(), tally.race_bests.end());
  EXPECT_EQ(exact_member(entry, "races")->valueint, 2);
  EXPECT_EQ(exact_member(entry, "finished")->valueint, tally.finished);
  EXPECT_EQ(exact_member(entry, "best_lap_ticks")->valueint, best);
  EXPECT_DOUBLE_EQ(exact_member(entry, "median_lap_ticks")->valuedouble, median(tally.laps));
  EXPECT_EQ(exact_member(entry, "spread_ticks")->valueint, spread);
  EXPECT_EQ(exact_member(entry, "missed_answers")->valueint, tally.missed);

  const std::string row = table_row(table, track, s.shown[d]);
  ASSERT_FALSE(row.empty()) << table;
  const std::string finished = std::to_string(tally.finished) + "/2";
  EXPECT_NE(row.find(" " + finished + " "), std::string::npos) << row;
  EXPECT_NE(row.find(seconds(best)), std::string::npos) << row;
  EXPECT_NE(row.find(seconds(median(tally.laps))), std::string::npos) << row;
}

// season.json: valid, and its summary is the tally.
void expect_season_json(const cJSON* doc, const SmallSeason& s, const ArenaTally& arena, const std::string& table,
                        bool together) {
  EXPECT_FALSE(cJSON_IsTrue(exact_member(doc, "interrupted")));
  const cJSON* driver_list = exact_member(doc, "drivers");
  ASSERT_EQ(cJSON_GetArraySize(driver_list), 2);
  EXPECT_EQ(exact_member(cJSON_GetArrayItem(driver_list, 1), "name")->valuestring, s.in_json);
  EXPECT_EQ(cJSON_GetArraySize(exact_member(doc, "races")), together ? 4 : 8);
  const cJSON* summary = exact_member(doc, "summary");
  ASSERT_EQ(cJSON_GetArraySize(summary), 4);
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, summary) expect_summary_entry(entry, s, arena, table);
}

// The chart: well-formed, every name escaped, and per track the driver
// with the lower median lap has the taller bar.
void expect_chart(const fs::path& chart, const SmallSeason& s, const ArenaTally& arena) {
  expect_well_formed_xml(chart);
  const std::string svg = file_text(chart);
  EXPECT_NE(svg.find("--name b&lt;o&gt;t&amp;&quot;q&apos;" + replacement + replacement + "</text>"),
            std::string::npos);
  for (size_t t = 0; t < s.tracks.size(); ++t) {
    SCOPED_TRACE(s.tracks[t]);
    std::vector<double> heights = bar_heights(svg, s.tracks[t]);
    ASSERT_EQ(heights.size(), s.drivers.size());
    ASSERT_EQ(arena.tally.count({t, 0}) + arena.tally.count({t, 1}), 2u);
    const double median_kartpilot = median(arena.tally.at({t, 0}).laps);
    const double median_bot = median(arena.tally.at({t, 1}).laps);
    ASSERT_NE(median_kartpilot, median_bot);
    EXPECT_EQ(heights[0] > heights[1], median_kartpilot < median_bot);
  }
  EXPECT_NE(svg.find(">0 %</text>"), std::string::npos) << "the axis starts at zero";
}

// The season's command line for the small season.
std::vector<std::string> small_season_args(const SmallSeason& s, const fs::path& out, bool together) {
  std::vector<std::string> args = {"--tracks"};
  for (const std::string& t : s.tracks) args.push_back(std::string(KARTPILOT_TRACKS) + "/" + t + ".json");
  args.insert(args.end(), {"--seeds", "2", "--laps", "1", "--jobs", "4", "--out", out.string()});
  if (together) args.push_back("--together");
  args.insert(args.end(), {"--", s.kartpilot, "--", s.bot, "--name", hostile});
  return args;
}

TEST(SeasonProgram, TwoTracksTwoSeedsTwoDriversGiveTableJsonAndChart) {
  struct Case {
    const char* what;
    bool together;
  };
  const Case cases[] = {{"each alone", false}, {"together", true}};
  const SmallSeason s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch(std::string("small-") + (c.together ? "together" : "alone"));
    Finished run = season(dir, small_season_args(s, dir / "out", c.together));
    ASSERT_EQ(run.status, 0) << run.err << run.out;

    ArenaTally arena;
    tally_arena_results(dir / "out", s, c.together, arena);
    if (HasFatalFailure()) return;
    const fs::path json_file = dir / "out" / "season.json";
    expect_utf8(json_file);
    Json doc = parse_file(json_file);
    ASSERT_TRUE(doc) << "season.json does not parse";
    expect_season_json(doc.get(), s, arena, run.out, c.together);
    expect_chart(dir / "out" / "season.svg", s, arena);
    expect_statistics(doc.get(), arena.race_medians, run.out, c.together);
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
  // A track file by its kind (it has tiles), which the arena refuses.
  std::ofstream(broken) << "{\"name\": \"no path\", \"tiles\": [[\"-\"]]}\n";
  const std::string oval = std::string(KARTPILOT_TRACKS) + "/oval.json";
  const std::string out = (dir / "out").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;  // in the standard error, or the standard output for --version
  };
  const Case cases[] = {
      {"no driver program", {"--tracks", oval, "--out", out}, 2, "no driver program"},
      {"unknown option", {"--bogus", "--out", out, "--", KARTPILOT_BINARY}, 2, "--bogus"},
      {"seeds that are no number", {"--seeds", "many", "--out", out, "--", KARTPILOT_BINARY}, 2, "many"},
      {"plan with an unknown option", {"plan", "--jobs", "3", "--", KARTPILOT_BINARY}, 2, "--jobs"},
      {"summary without a folder", {"summary"}, 2, "DIR"},
      {"summary of a folder without a plan", {"summary", dir.string()}, 3, "plan.json"},
      {"no such arena", {"--arena", "/nonexistent/kartpilot-arena", "--out", out, "--", KARTPILOT_BINARY},
       3, "/nonexistent/kartpilot-arena"},
      {"version", {"--version"}, 0, "kartpilot-season "},
      {"a track the arena refuses",
       {"--tracks", broken.string(), oval, "--seeds", "1", "--laps", "1", "--out", out, "--", KARTPILOT_BINARY},
       1, "not run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Finished run = season(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((run.err + run.out).find(c.says), std::string::npos) << run.err << run.out;
  }
  // The refused track's race is listed with the arena's reason; the oval's ran.
  Json doc = parse_file(dir / "out" / "season.json");
  ASSERT_TRUE(doc);
  const cJSON* races = exact_member(doc.get(), "races");
  ASSERT_EQ(cJSON_GetArraySize(races), 2);
  const cJSON* refused = cJSON_GetArrayItem(races, 0);
  EXPECT_FALSE(cJSON_IsTrue(exact_member(refused, "ran")));
  const std::string error = exact_member(refused, "error")->valuestring;
  EXPECT_NE(error.find("status 3"), std::string::npos) << error;
  EXPECT_NE(error.find("broken.json"), std::string::npos) << error;
  EXPECT_TRUE(cJSON_IsTrue(exact_member(cJSON_GetArrayItem(races, 1), "ran")));
}

// Every file in a folder and its bytes, to see that nothing was touched.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path().lexically_relative(dir).string()] =
        entry.is_regular_file() ? file_text(entry.path()) : "(folder)";
  }
  return files;
}

TEST(SeasonProgram, TracksAndProgramsAreCheckedBeforeTheFirstRace) {
  const fs::path dir = scratch("checks");
  const fs::path out = dir / "out";
  fs::create_directories(out / "oval-seed1-driver0");
  std::ofstream(out / "season.json") << "an earlier season\n";
  std::ofstream(out / "oval-seed1-driver0" / "result.json") << "an earlier result\n";
  const fs::path plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  const std::string oval = std::string(KARTPILOT_TRACKS) + "/oval.json";
  const std::string missing = (dir / "missing.json").string();
  const std::string replay = (dir / "replay.jsonl").string();
  const std::string picture = (dir / "pic.png").string();
  std::ofstream(replay) << "{\"kind\": \"header\", \"version\": 1}\n";
  std::ofstream(picture) << "\x89PNG\r\n";
  const std::map<std::string, std::string> before = contents(out);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> named;  // every problem in the one message
  };
  const Case cases[] = {
      {"a missing track and two bad programs",
       {"--tracks", oval, missing, "--out", out.string(), "--", (dir / "nowhere").string(), "--",
        plain.string(), "--", KARTPILOT_BINARY},
       {missing + ": cannot be read", (dir / "nowhere").string() + ": no such file",
        plain.string() + ": not an executable file"}},
      {"tracks of the wrong kind",
       {"--tracks", replay, picture, "--out", out.string(), "--", KARTPILOT_BINARY},
       {replay + ": this is a replay; a track file, a welcome line or a recording was wanted",
        picture + ": this is not JSON; a track file"}},
      {"a folder as track and a command not on PATH",
       {"--tracks", dir.string(), "--out", out.string(), "--", "no-such-driver-program-here"},
       {dir.string() + ": is a folder", "no-such-driver-program-here: not found on PATH"}},
      {"the same in a plan",
       {"plan", "--tracks", missing, "--out", out.string(), "--", KARTPILOT_BINARY}, {missing}},
      {"a race of a plan",
       {"race", "--track", missing, "--seed", "1", "--out", (out / "oval-seed1-driver0").string(), "--",
        KARTPILOT_BINARY},
       {missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Finished run = season(dir, c.args);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("nothing was raced"), std::string::npos) << run.err;
    for (const std::string& problem : c.named) {
      EXPECT_NE(run.err.find(problem), std::string::npos) << problem << "\n" << run.err;
    }
    EXPECT_EQ(contents(out), before);
  }
  // A folder that does not exist yet is not made either.
  Finished run = season(dir, {"--tracks", missing, "--out", (dir / "new").string(), "--", KARTPILOT_BINARY});
  EXPECT_EQ(run.status, 3);
  EXPECT_FALSE(fs::exists(dir / "new"));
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
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;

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

// The folders under out holding race.json.
std::vector<std::string> raced(const fs::path& out) {
  std::vector<std::string> folders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec)) {
    if (fs::exists(entry.path() / "race.json")) folders.push_back(entry.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

TEST(SeasonProgram, AnInterruptedSeasonResumesWithTheRacesWithoutAResult) {
  const fs::path dir = scratch("resume");
  Finished whole = season(dir, small_season(dir / "whole"));
  ASSERT_EQ(whole.status, 0) << whole.err;

  // Stopped once its first race has its result.
  const fs::path out = dir / "stopped";
  Child child = start([&] {
    std::vector<std::string> args = small_season(out);
    args.insert(args.begin(), KARTPILOT_SEASON_BINARY);
    return args;
  }(), dir / "stopped.txt");
  ASSERT_GT(child.pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (raced(out).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no race finished";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  Finished stopped = finish(child);
  ASSERT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
  Json partial = parse_file(out / "season.json");
  ASSERT_TRUE(partial);
  int ran = 0;
  const cJSON* race = nullptr;
  cJSON_ArrayForEach(race, exact_member(partial.get(), "races")) ran += cJSON_IsTrue(exact_member(race, "ran")) ? 1 : 0;
  ASSERT_GE(ran, 1);
  ASSERT_LT(ran, 8) << "the season was not interrupted";

  // Started again: the races that ran keep their folders byte for byte.
  std::map<std::string, std::string> kept;
  for (const std::string& folder : raced(out)) kept[folder] = file_text(out / folder / "race.json");
  Finished again = season(dir, small_season(out));
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string had = ran == 1 ? "1 race already has" : std::to_string(ran) + " races already have";
  EXPECT_NE(again.err.find(had + " a result; " + std::to_string(8 - ran) + " to run"),
            std::string::npos)
      << again.err;
  for (const auto& [folder, record] : kept) {
    if (record.find("\"ran\":\ttrue") == std::string::npos) continue;
    SCOPED_TRACE(folder);
    EXPECT_EQ(file_text(out / folder / "race.json"), record);
  }
  EXPECT_EQ(comparable_season(out), comparable_season(dir / "whole"));
}

// A plan's lines run by a shell, half, then what --remaining lists; the
// summary is that of the season run in one process.
TEST(SeasonProgram, APlanRunLineByLineSumsUpAsTheSeason) {
  const fs::path dir = scratch("plan");
  Finished whole = season(dir, small_season(dir / "whole"));
  ASSERT_EQ(whole.status, 0) << whole.err;

  const std::vector<std::string> args = small_plan(dir / "planned");
  Finished plan = season(dir, args);
  ASSERT_EQ(plan.status, 0) << plan.err;
  std::vector<std::string> lines;
  std::istringstream text(plan.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u) << plan.out;

  const auto run_lines = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      SCOPED_TRACE(lines[i]);
      const std::string command = "cd / && " + lines[i] + " 2>/dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  };
  run_lines(0, 3);
  // Half run: the summary names what is missing.
  Finished partial = season(dir, {"summary", (dir / "planned").string()});
  EXPECT_EQ(partial.status, 1) << partial.err;
  EXPECT_NE(partial.out.find("not run: figure-eight-seed2-driver1: missing: no race.json"), std::string::npos)
      << partial.out;
  // Again, only the lines without a result; a line run twice keeps its race.
  std::vector<std::string> remaining_args = args;
  remaining_args.insert(remaining_args.begin() + 1, "--remaining");
  Finished remaining = season(dir, remaining_args);
  ASSERT_EQ(remaining.status, 0) << remaining.err;
  const std::string rest = [&] {
    std::string out;
    for (size_t i = 3; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
  }();
  EXPECT_EQ(remaining.out, rest);
  // The same from plan.json alone, without the season's options again; a
  // season option beside it is refused rather than half obeyed.
  Finished from_plan = season(dir, {"plan", "--remaining", "--out", (dir / "planned").string()});
  ASSERT_EQ(from_plan.status, 0) << from_plan.err;
  EXPECT_EQ(from_plan.out, rest);
  Finished second_opinion =
      season(dir, {"plan", "--remaining", "--seeds", "3", "--out", (dir / "planned").string()});
  EXPECT_EQ(second_opinion.status, 2);
  EXPECT_NE(second_opinion.err.find("--seeds is not for it"), std::string::npos) << second_opinion.err;
  const fs::path first = dir / "planned" / "oval-seed1-driver0" / "race.json";
  const std::string first_record = file_text(first);
  ASSERT_NE(first_record.find("\"ran\":\ttrue"), std::string::npos) << first_record;
  run_lines(0, lines.size());
  EXPECT_EQ(file_text(first), first_record);

  Finished summary = season(dir, {"summary", (dir / "planned").string()});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(comparable_season(dir / "planned"), comparable_season(dir / "whole"));
  // The plan kept the arena its lines name; a summary knows no wall time and
  // says whose time it gives.
  Json summed = parse_file(dir / "planned" / "season.json");
  ASSERT_TRUE(summed);
  const cJSON* arena = exact_member(exact_member(summed.get(), "settings"), "arena");
  ASSERT_TRUE(cJSON_IsString(arena));
  EXPECT_NE(lines[0].find(std::string("--arena ") + arena->valuestring + " "), std::string::npos) << lines[0];
  EXPECT_TRUE(cJSON_IsNull(exact_member(summed.get(), "seconds")));
  EXPECT_GT(exact_member(summed.get(), "race_seconds")->valuedouble, 0.0);
  EXPECT_NE(summary.out.find("8 races; their own times added up: "), std::string::npos) << summary.out;
  EXPECT_NE(whole.out.find("8 races in "), std::string::npos) << whole.out;
  EXPECT_NE(whole.out.find(" s wall time (their own times added up: "), std::string::npos) << whole.out;

  // Some race folders alone: the others are named as not given.
  Finished some = season(dir, {"summary", "--out", (dir / "some").string(),
                               (dir / "planned" / "oval-seed1-driver0").string(),
                               (dir / "planned" / "oval-seed2-driver0").string()});
  EXPECT_EQ(some.status, 1) << some.err;
  EXPECT_NE(some.out.find("not run: oval-seed1-driver1: missing: not among the folders given"),
            std::string::npos)
      << some.out;
  EXPECT_EQ(some.out.find("not run: oval-seed1-driver0"), std::string::npos) << some.out;
  // Without --out, the whole season's summary is not replaced by that of one race.
  const std::string season_json = kartpilot::read_file((dir / "planned" / "season.json").string()).value;
  Finished one = season(dir, {"summary", (dir / "planned" / "oval-seed1-driver0").string()});
  EXPECT_EQ(one.status, 2) << one.err;
  EXPECT_NE(one.err.find("give --out FOLDER"), std::string::npos) << one.err;
  EXPECT_EQ(kartpilot::read_file((dir / "planned" / "season.json").string()).value, season_json);
  // Another season's folder next to it is refused.
  Finished mixed = season(dir, {"summary", (dir / "planned").string(), (dir / "whole").string()});
  EXPECT_EQ(mixed.status, 3);
  EXPECT_NE(mixed.err.find("different seasons"), std::string::npos) << mixed.err;
}
