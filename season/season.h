// kartpilot-season: many races of kartpilot-arena, summed up. Every track is
// raced with every seed, each program alone or all of them together; each race
// is one run of the real kartpilot-arena binary, whose --json result is read
// back. The summary is a table, a JSON document and an SVG chart.
//
// Index
//   - Plan       Program, TrackEntry, SeasonSettings, RacePlan, name_programs,
//                label_tracks, plan_races
//   - Racing     PlayerOutcome, RaceOutcome, ArenaRun, arena_arguments, run_arena,
//                read_arena_result, log_reason
//   - Summary    ticks_per_second, Season, DriverTrack, summarise, median_of
//   - Reports    season_table, season_json, season_svg
//   - Text       add_text (the arena's), plain_text, decimal
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "game.h"

namespace kartpilot::season {

//-----------------------------------------------------------------------------
// Plan
//-----------------------------------------------------------------------------

// A driver program as given after "--".
struct Program {
  std::vector<std::string> command;  // program and its arguments
  std::string name;                  // the command joined by blanks, "#index" added for a repeat
};

struct TrackEntry {
  std::string file;   // as given
  std::string label;  // file name without ".json"; "#index" added when two are alike
};

struct SeasonSettings {
  std::vector<std::string> tracks;
  int32_t seeds = 5;        // seeds 1..seeds
  std::string out_dir = "out/season";
  bool together = false;    // all programs in one race instead of one race each
  int32_t jobs = 1;         // races at once
  int32_t laps = 0;         // 0: the track's own
  bool realtime = false;
  std::string arena;        // the kartpilot-arena binary
};

struct RacePlan {
  size_t track = 0;              // into Season::tracks
  uint32_t seed = 1;
  std::vector<size_t> programs;  // into Season::programs, in the order the arena starts them
  std::string folder;            // under the season's folder
};

// Display names: the command as given; identical commands get " #i" (i: the
// program's index) so that they stay apart.
std::vector<Program> name_programs(const std::vector<std::vector<std::string>>& commands);

std::vector<TrackEntry> label_tracks(const std::vector<std::string>& files);

// Track by track, seed by seed; alone, one race per program in program order.
// Folders: LABEL-seedN-driverI alone, LABEL-seedN-together together.
std::vector<RacePlan> plan_races(const std::vector<TrackEntry>& tracks, int32_t seeds,
                                 size_t programs, bool together);

//-----------------------------------------------------------------------------
// Racing
//-----------------------------------------------------------------------------

struct PlayerOutcome {
  size_t program = 0;               // into Season::programs
  int32_t id = -1;                  // the arena's player id; -1: never joined
  std::string name;                 // as the arena reported it
  bool finished = false;
  std::vector<int32_t> lap_ticks;   // completed laps
  int32_t best_lap_ticks = 0;       // 0 without a lap
  int32_t missed_answers = 0;
};

struct RaceOutcome {
  bool ran = false;                   // the arena played the race and printed its result
  std::string error;                  // why not
  std::string track_name;             // the arena's name of the track
  std::vector<PlayerOutcome> players; // one per program of the race, in the plan's order
  double seconds = 0.0;               // wall-clock time of the arena
};

struct ArenaRun {
  bool started = false;
  int32_t exit_status = -1;  // -1: killed by a signal
  int32_t signal = 0;        // the signal that ended it
  std::string output;        // its standard output
};

// The arena's command line for one race, its folder being out_dir/folder.
std::vector<std::string> arena_arguments(const SeasonSettings& settings,
                                         const std::vector<TrackEntry>& tracks,
                                         const std::vector<Program>& programs,
                                         const RacePlan& race);

// Runs argv (argv[0] a path) with standard input from /dev/null, standard
// error into error_file, and collects the standard output. While it runs,
// *running holds its pid (0 before and after), for a signal handler to pass a
// signal on.
ArenaRun run_arena(const std::vector<std::string>& argv, const std::string& error_file,
                   std::atomic<pid_t>* running);

// Reads the arena's --json result. Each player belongs to the race's program
// whose index the arena gave it ("program": the place of the program on the
// arena's command line, which is the plan's order), whatever it calls itself;
// should one program bring several, the first to join counts. A program
// without a player gets one that never joined; players that connected by
// themselves ("program": null) belong to no program. ran stays false, with
// the reason, when the text is no such result (a lap of less than a tick
// and a negative count of missed answers included).
RaceOutcome read_arena_result(std::string_view json, const RacePlan& race);

// The last non-blank line of a log file, for a short reason; empty if none.
std::string log_reason(const std::string& file);

//-----------------------------------------------------------------------------
// Summary
//-----------------------------------------------------------------------------

constexpr double ticks_per_second = 30.0;  // the arena's tick rate, for seconds from ticks

struct Season {
  SeasonSettings settings;
  std::vector<TrackEntry> tracks;
  std::vector<Program> programs;
  std::vector<RacePlan> races;
  std::vector<RaceOutcome> outcomes;  // one per race, in plan order
  bool interrupted = false;
  double seconds = 0.0;               // wall-clock time of the whole season
};

// One driver on one track over every seed.
struct DriverTrack {
  size_t program = 0;
  size_t track = 0;
  int32_t races = 0;            // planned
  int32_t ran = 0;              // the arena played them
  int32_t finished = 0;         // the driver completed every lap
  int32_t laps = 0;             // completed laps, all races
  int32_t best_lap_ticks = 0;   // the fastest lap of all races; 0 without a lap
  double median_lap_ticks = 0;  // median of every completed lap of all races; 0 without
  int32_t spread_ticks = 0;     // slowest minus fastest of the per-race best laps
  int64_t missed_answers = 0;   // all races
};

// Track-major, then program order: one entry per (track, program).
std::vector<DriverTrack> summarise(const Season& season);

// The middle value, or the mean of the two middle values; 0 for none.
double median_of(std::vector<int32_t> values);

//-----------------------------------------------------------------------------
// Reports
//-----------------------------------------------------------------------------

// For people: a row per track and driver, then the races that did not run.
std::string season_table(const Season& season, const std::vector<DriverTrack>& summary);

// season.json: the settings, the drivers, the tracks, every race and the summary.
std::string season_json(const Season& season, const std::vector<DriverTrack>& summary);

// season.svg: per track a group of bars, one colour per driver; a bar's
// height is the track's fastest median lap divided by the driver's median lap
// (100 % is the fastest driver there), labelled with the median lap.
std::string season_svg(const Season& season, const std::vector<DriverTrack>& summary);

//-----------------------------------------------------------------------------
// Text
//-----------------------------------------------------------------------------

// A string member of text made valid UTF-8 (replace_invalid_utf8: every byte
// outside a well-formed sequence becomes U+FFFD) added to a JSON object. The
// arena's, so that both write names alike; characters and xml_text come from
// text/text.h.
using arena::add_text;

// replace_invalid_utf8, then control characters (C0 and DEL) replaced by U+FFFD: safe
// to print on a terminal.
std::string plain_text(std::string_view text);

// value with digits decimals ("%.*f").
std::string decimal(double value, int digits);

}  // namespace kartpilot::season
