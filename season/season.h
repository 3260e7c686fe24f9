// kartpilot-season: many races of kartpilot-arena, summed up. Every track is
// raced with every seed, each program alone or all of them together; each race
// is one run of the real kartpilot-arena binary, whose --json result is read
// back. The summary is a table, a JSON document and an SVG chart. A season
// also splits into a plan (one command line per race, for a cluster engine to
// run) and a summary of the race folders those command lines filled.
//
// Index
//   - Plan        Program, TrackEntry, SeasonSettings, RacePlan, name_programs,
//                 label_tracks, plan_races, find_program,
//                 input_problems
//   - Racing      PlayerOutcome, RaceOutcome, ArenaRun, arena_arguments, run_arena,
//                 read_arena_result, log_reason, run_race
//   - Folders     race_file, plan_file, race_record, plan_record, read_plan,
//                 folder_outcome, race_command
//   - Summary     ticks_per_second, Interval, Season, DriverTrack, summarise,
//                 median_of
//   - Statistics  median_interval_rank, median_interval,
//                 PairedDifference, paired_differences, verdict, Placing,
//                 placings, finishing_places
//   - Reports     season_table, season_json, season_svg
//   - Text        plain_text, decimal, string_array, write_file, whole_number
//                 (add_text: text/text.h)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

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
  int32_t jobs = 1;         // races at once; 0 in a summary of folders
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

// The executable file a command names: with a slash the file itself, else
// the first of PATH's folders that holds it; empty when there is none.
std::string find_program(const std::string& command);

// What keeps a season from starting, one line each: a track file that cannot
// be read, a driver program that does not exist or cannot be executed (a
// command without a slash is looked up on PATH). Empty when all is well.
std::vector<std::string> input_problems(const std::vector<TrackEntry>& tracks,
                                        const std::vector<Program>& programs);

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

// The arena's command line for one race into folder.
std::vector<std::string> arena_arguments(const SeasonSettings& settings,
                                         const std::vector<TrackEntry>& tracks,
                                         const std::vector<Program>& programs,
                                         const RacePlan& race, const std::string& folder);

// Runs argv (argv[0] a path) with standard input from /dev/null, standard
// error into error_file, and collects the standard output. While it runs,
// *running holds its pid (0 before and after), for a signal handler to pass a
// signal on; should *stop be set once it has started, it gets SIGTERM.
ArenaRun run_arena(const std::vector<std::string>& argv, const std::string& error_file,
                   std::atomic<pid_t>* running, const std::atomic<int>* stop = nullptr);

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

// One race into folder: the arena run there (its result kept as result.json,
// its standard error as arena.log), then race.json written with what was
// raced and how it went. A non-zero *stop (a signal's number) during the race
// makes it no full race, however it ended.
RaceOutcome run_race(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                     const std::vector<Program>& programs, const RacePlan& race,
                     const std::string& folder, std::atomic<pid_t>* running,
                     const std::atomic<int>& stop);

//-----------------------------------------------------------------------------
// Folders
//-----------------------------------------------------------------------------
// A race folder holds race.json: {"version": 1, "track": FILE, "seed": N,
// "laps": N or null, "mode": "lockstep" or "realtime", "programs": [[COMMAND
// WORD, ...], ...], "ran": BOOL, "error": TEXT or null, "seconds": S}. A
// season folder holds plan.json: {"version": 1, "seeds": N, "together": BOOL,
// "laps": N or null, "mode": ..., "tracks": [FILE, ...], "programs":
// [[COMMAND WORD, ...], ...]}; the races follow from it by plan_races.

constexpr const char* race_file = "race.json";
constexpr const char* plan_file = "plan.json";

std::string race_record(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                        const std::vector<Program>& programs, const RacePlan& race,
                        const RaceOutcome& outcome);

std::string plan_record(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                        const std::vector<Program>& programs);

struct Season;

// A season (settings, tracks, programs, races; no outcomes) from plan.json's
// text; false with the reason in error when it is none.
bool read_plan(std::string_view json, Season& season, std::string& error);

// The outcome a race's folder already holds: ran only when its race.json is
// of this very race (track file, seed, laps, mode and commands alike) and
// says it ran, and its result.json reads as the arena's result. Otherwise
// not ran, with why ("no result yet", the arena's failure, "another race").
RaceOutcome folder_outcome(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                           const std::vector<Program>& programs, const RacePlan& race,
                           const std::string& folder);

// The one command line that runs this race into folder: this program's race
// command, every word quoted for a POSIX shell.
std::string race_command(const std::string& self, const SeasonSettings& settings,
                         const std::vector<TrackEntry>& tracks,
                         const std::vector<Program>& programs, const RacePlan& race,
                         const std::string& folder);

//-----------------------------------------------------------------------------
// Summary
//-----------------------------------------------------------------------------

constexpr double ticks_per_second = 30.0;  // the arena's tick rate, for seconds from ticks

// A 95 % confidence interval; known only with enough values for one.
struct Interval {
  bool known = false;
  double low = 0.0;
  double high = 0.0;
};

struct Season {
  SeasonSettings settings;
  std::vector<TrackEntry> tracks;
  std::vector<Program> programs;
  std::vector<RacePlan> races;
  std::vector<RaceOutcome> outcomes;  // one per race, in plan order
  bool interrupted = false;
  double seconds = 0.0;               // wall-clock time of the whole season; in a summary
                                      // of folders, the races' times added up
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
  int32_t lapped_races = 0;     // races with a completed lap, the unit of the two below
  double race_median_ticks = 0; // median over those races of each race's median lap; 0 without
  Interval race_median_ci;      // its 95 % interval
};

// Track-major, then program order: one entry per (track, program).
std::vector<DriverTrack> summarise(const Season& season);

// The middle value, or the mean of the two middle values; 0 for none.
double median_of(std::vector<int32_t> values);
double median_of(std::vector<double> values);

//-----------------------------------------------------------------------------
// Statistics
//-----------------------------------------------------------------------------
// Every interval is the distribution-free one for a median from order
// statistics: with n values sorted, x(k) to x(n + 1 - k) (1-based) holds the
// median with probability 1 - 2 P(B < k), B binomial (n, 1/2). k is the
// largest rank whose P(B < k) is at most 2.5 %, so that the interval covers at
// least 95 %; below 6 values there is none. No assumption on the shape of the
// laps' distribution, no random numbers, and a small case checks by hand.

// k as above (1-based), 0 for none (n below 6).
size_t median_interval_rank(size_t n);

// The 95 % interval for the median of values.
Interval median_interval(std::vector<double> values);

// Two drivers compared over the same track and seed: the unit is a pair of
// races (alone: the two races of that track and seed; together: the one
// race) in which both completed a lap; its value is driver a's median lap of
// that race minus driver b's, in ticks. Pairs where only one completed a lap
// are counted apart and not in the interval; races that did not run count
// nowhere.
struct PairedDifference {
  size_t a = 0;
  size_t b = 0;               // a < b, into Season::programs
  int32_t pairs = 0;          // both completed a lap
  int32_t only_a = 0;         // only a completed a lap
  int32_t only_b = 0;
  double median_ticks = 0.0;  // median of a - b; 0 without pairs
  Interval ci;                // 95 % interval of that median
};

// Every pair of programs, (0, 1), (0, 2), ... (1, 2), ...
std::vector<PairedDifference> paired_differences(const Season& season);

// A plain sentence: "A is faster than B by 0.42 s a lap (95 % CI 0.31 to
// 0.55) on 800 paired races", or "no difference shown between A and B"
// with why (the interval holds zero, or too few pairs for one).
std::string verdict(const Season& season, const PairedDifference& d);

// The places of a race's players, in the order of outcome.players: more laps
// first, then the smaller sum of lap ticks; alike players share the better
// place (1, 2, 2, 4). A player that never joined has no laps.
std::vector<int32_t> finishing_places(const RaceOutcome& outcome);

// Where a driver finished, over the races it ran with others.
struct Placing {
  size_t program = 0;
  int32_t races = 0;            // races that ran with two drivers or more
  std::vector<int32_t> places;  // places[k]: races finished in place k + 1
  double mean_place = 0.0;      // 0 without races
};

// One per program, in program order; empty unless drivers raced together.
std::vector<Placing> placings(const Season& season);

//-----------------------------------------------------------------------------
// Reports
//-----------------------------------------------------------------------------

// For people: a row per track and driver, the verdict of every pair of
// drivers, the finishing places when they raced together, then the races
// that did not run.
std::string season_table(const Season& season, const std::vector<DriverTrack>& summary);

// season.json: the settings, the drivers, the tracks, every race, the summary
// and the statistics.
std::string season_json(const Season& season, const std::vector<DriverTrack>& summary);

// season.svg: per track a group of bars, one colour per driver; a bar's
// height is the track's fastest median lap divided by the driver's median lap
// (100 % is the fastest driver there), on an axis from zero, labelled with the
// median lap; its error bar is the 95 % interval of the median race, in the
// same terms. The verdicts stand below the legend.
std::string season_svg(const Season& season, const std::vector<DriverTrack>& summary);

//-----------------------------------------------------------------------------
// Text
//-----------------------------------------------------------------------------

// add_text (names made valid UTF-8, as the arena writes them), characters
// and xml_text come from text/text.h.

// replace_invalid_utf8, then control characters (C0 and DEL) replaced by U+FFFD: safe
// to print on a terminal.
std::string plain_text(std::string_view text);

// value with digits decimals ("%.*f").
std::string decimal(double value, int digits);

// A JSON array of the words, each made valid UTF-8 (replace_invalid_utf8).
cJSON* string_array(const std::vector<std::string>& words);

// The file holds text, as a whole (replaced when it was there); false when
// it could not be written.
bool write_file(const std::filesystem::path& file, const std::string& text);

// A JSON number that is a whole number in [lowest, highest] (both within the
// int32 range), or false: NaN, infinities, fractions and other types included.
bool whole_number(const cJSON* item, double lowest, double highest, int32_t& out);

}  // namespace kartpilot::season
