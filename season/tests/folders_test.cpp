// What a season leaves in its folders: a race's command line as a shell
// reads it, the plan read back, and which folder holds which race's result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "season/season.h"

namespace {

using namespace kartpilot::season;
namespace fs = std::filesystem;

// Files from an earlier run would be read as results, so the folder is emptied first. Two tests
// must not share a name, or one would wipe the other's files.
fs::path fresh(const std::string& name) {
  const fs::path dir = fs::path(KARTPILOT_SEASON_SCRATCH) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// popen hands the command to a shell, which is what puts the quoting to the test. If it fails, the
// pointer is null, the loop does not start and the output is empty; the command's exit status is
// not looked at.
std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char block[4096];
  size_t n = 0;
  while (pipe && (n = std::fread(block, 1, sizeof block, pipe.get())) > 0) out.append(block, n);
  return out;
}

struct Fixture {
  SeasonSettings settings;
  std::vector<TrackEntry> tracks;
  std::vector<Program> programs;
  std::vector<RacePlan> races;
};

// One track and two seeds raced together make two races. The apostrophe in the track's file and
// the space in the arena's path make quoting matter in each command line.
Fixture two_programs(const std::string& tricky) {
  Fixture f;
  f.settings.arena = "/opt/arena dir/kartpilot-arena";
  f.settings.laps = 2;
  f.settings.seeds = 2;
  f.settings.together = true;
  f.tracks = label_tracks({"tracks/it's.json"});
  f.programs = name_programs({{"driver", "--name", tricky}, {"bot"}});
  // The plan is built from literals and not from f.settings, so a change of the seeds or of
  // together above has to be made here too.
  f.races = plan_races(f.tracks, 2, 2, true);
  return f;
}

TEST(SeasonFolders, ARaceLineIsReadBackWordForWord) {
  const fs::path dir = fresh("race-line");
  const fs::path echo = dir / "words";
  // The script prints each argument in brackets, so a word that was split or joined shows. The
  // stream is a temporary and closes at the end of the statement, before the script is run.
  std::ofstream(echo) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n";
  fs::permissions(echo, fs::perms::owner_all);
  const std::string tricky = "a 'quoted' $HOME `x` \\ \"b\" *";
  Fixture f = two_programs(tricky);
  f.settings.realtime = true;
  const std::string line = race_command(echo.string(), f.settings, f.tracks, f.programs, f.races[1], "out/t-seed2");
  EXPECT_EQ(output_of(line),
            "[race][--arena][/opt/arena dir/kartpilot-arena][--track][tracks/it's.json][--seed][2]"
            "[--laps][2][--realtime][--out][out/t-seed2][--][bot][--][driver][--name][" + tricky + "]")
      << "seed 2 together: the start order turned by one";
}

// The folder of the second race is compared too, because a plan read back must lead to the same
// folders as the one that was recorded.
TEST(SeasonFolders, APlanReadsBackAsTheSameSeason) {
  const Fixture f = two_programs("x y");
  const kartpilot::Result<Season> read = read_plan(plan_record(f.settings, f.tracks, f.programs));
  ASSERT_TRUE(read.ok()) << read.error;
  const Season& season = read.value;
  EXPECT_EQ(season.settings.seeds, 2);
  EXPECT_EQ(season.settings.laps, 2);
  EXPECT_TRUE(season.settings.together);
  EXPECT_FALSE(season.settings.realtime);
  ASSERT_EQ(season.tracks.size(), 1u);
  EXPECT_EQ(season.tracks[0].label, "it's");
  ASSERT_EQ(season.programs.size(), 2u);
  EXPECT_EQ(season.programs[0].command, (std::vector<std::string>{"driver", "--name", "x y"}));
  ASSERT_EQ(season.races.size(), 2u);
  EXPECT_EQ(season.races[1].folder, f.races[1].folder);

  struct Case {
    const char* what;
    std::string json;
  };
  // Left open at the front, so that the version is the only thing that differs between the
  // accepted plan and the one refused for its version.
  const std::string good_rest = "\"laps\":null,\"mode\":\"lockstep\",\"seeds\":1,\"together\":false,"
                                "\"tracks\":[\"a.json\"],\"programs\":[[\"kp\"]]}";
  const Case refused[] = {
      {"not JSON", "plan"},
      {"another version", "{\"version\":2," + good_rest},
      {"no seeds", "{\"version\":1,\"laps\":null,\"mode\":\"lockstep\",\"together\":false,"
                   "\"tracks\":[\"a.json\"],\"programs\":[[\"kp\"]]}"},
      {"an unknown mode", "{\"version\":1,\"laps\":null,\"mode\":\"fast\",\"seeds\":1,\"together\":false,"
                          "\"tracks\":[\"a.json\"],\"programs\":[[\"kp\"]]}"},
      {"an empty command", "{\"version\":1,\"laps\":null,\"mode\":\"lockstep\",\"seeds\":1,\"together\":false,"
                           "\"tracks\":[\"a.json\"],\"programs\":[[]]}"},
      {"no tracks", "{\"version\":1,\"laps\":null,\"mode\":\"lockstep\",\"seeds\":1,\"together\":false,"
                    "\"tracks\":[],\"programs\":[[\"kp\"]]}"},
  };
  // The control for the cases below: it shows that the common text is valid, so that a refusal
  // comes from the one thing a case changes.
  const kartpilot::Result<Season> accepted = read_plan("{\"version\":1," + good_rest);
  ASSERT_TRUE(accepted.ok()) << accepted.error;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const kartpilot::Result<Season> s = read_plan(c.json);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.error.empty());
  }
}

// Each case writes a folder with or without race.json and result.json and reads it back as the
// outcome of races[0]. A result counts only if the record beside it fits both the race and the
// settings.
TEST(SeasonFolders, AFolderHoldsTheResultOfItsOwnRaceOnly) {
  const fs::path dir = fresh("folder-outcome");
  const Fixture f = two_programs("x");
  const RacePlan& race = f.races[0];
  RaceOutcome done;
  done.ran = true;
  done.seconds = 1.25;
  RaceOutcome failed;
  failed.error = "the arena exited with status 1: no road";
  // The result names program 0 alone although two raced, so the second driver has to come back as
  // a player with id -1.
  const std::string result =
      "{\"players\":[{\"id\":0,\"name\":\"a\",\"finished\":true,\"lap_ticks\":[500,490],"
      "\"best_lap_ticks\":490,\"missed_answers\":0,\"program\":0}]}";
  // The race stays the same and only the laps differ, 3 instead of 2, which shows that the
  // settings are compared as well.
  SeasonSettings other_laps = f.settings;
  other_laps.laps = 3;
  struct Case {
    const char* what;
    std::string record;  // race.json; empty: none
    std::string result;  // result.json; empty: none
    bool ran;
    std::string error;
  };
  const Case cases[] = {
      {"nothing yet", "", "", false, "no result yet"},
      {"ran", race_record(f.settings, f.tracks, f.programs, race, done), result, true, ""},
      {"failed", race_record(f.settings, f.tracks, f.programs, race, failed), "", false, failed.error},
      {"another seed", race_record(f.settings, f.tracks, f.programs, f.races[1], done), result, false,
       "race.json is of another race"},
      {"other laps", race_record(other_laps, f.tracks, f.programs, race, done), result, false,
       "race.json is of another race"},
      {"ran, but its result is gone", race_record(f.settings, f.tracks, f.programs, race, done), "", false,
       "the arena printed no result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / c.what;
    fs::create_directories(folder);
    if (!c.record.empty()) std::ofstream(folder / race_file) << c.record;
    if (!c.result.empty()) std::ofstream(folder / "result.json") << c.result;
    const RaceOutcome outcome = folder_outcome(f.settings, f.tracks, f.programs, race, folder.string());
    EXPECT_EQ(outcome.ran, c.ran);
    EXPECT_EQ(outcome.error, c.error);
    // Players and seconds are checked only for the case that ran.
    if (!c.ran) continue;
    ASSERT_EQ(outcome.players.size(), 2u);
    EXPECT_EQ(outcome.players[0].lap_ticks, (std::vector<int32_t>{500, 490}));
    EXPECT_EQ(outcome.players[1].id, -1);
    // The result holds no duration, so 1.25 can only come from the record in race.json.
    EXPECT_DOUBLE_EQ(outcome.seconds, 1.25);
  }
}

}  // namespace
