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
//   - Folders     race_file, plan_file, race_record, plan_record, same_season, read_plan,
//                 folder_outcome, race_command
//   - Summary     ticks_per_second, Interval, Season, DriverTrack, summarise,
//                 median_of
//   - Statistics  median_interval_rank, median_interval,
//                 PairedDifference, paired_differences, lap_difference_text, Placing,
//                 placings, finishing_places
//   - Verdicts    verdict_level, sign_test_p, holm_adjusted, pairs_needed,
//                 pair_result, Decision, Comparison, comparisons, verdict
//   - Sequential test  SequentialTest, Sequential, SequentialState,
//                 sequential_state, sequential_test_problem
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

#include "text/result.h"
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
  std::string file;          // as given
  std::string label;         // file name without ".json"; "#index" added when two are alike
  bool seed_matters = true;  // false: a track file without item boxes and ice, whose
                             // lockstep races the seed cannot change
};

struct SeasonSettings {
  std::vector<std::string> tracks;
  int32_t seeds = 10;       // seeds 1..seeds: 10, so that every cell has an interval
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

// Labels, and whether the seed matters on each (read from the file: a map,
// or a welcome line's "map", with item boxes or an ice modifier; a file
// that says neither, a recording say, counts as one where it does).
std::vector<TrackEntry> label_tracks(const std::vector<std::string>& files);

// Track by track, seed by seed; alone, one race per program in program order;
// together, one race whose order of programs (the arena's start slots) is
// turned by one place a seed: seed 1 0, 1, 2; seed 2 1, 2, 0; ...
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
  bool finished = false;            // completed every lap
  std::vector<int32_t> lap_ticks;   // completed laps
  int32_t best_lap_ticks = 0;       // 0 without a lap
  int32_t missed_answers = 0;
  int32_t exit_status = -1;         // the program's, from the arena's result; -1: none known
                                    // (stopped by the arena, or an older result)
  int32_t signal = 0;               // the signal that ended the program by itself; 0: none
};

// A program that ended with a status other than 0 or by a signal of its own.
bool crashed(const PlayerOutcome& p);

// "exit status 3", "signal 11"; empty when it did not crash.
std::string crash_text(const PlayerOutcome& p);

// An outcome, not a Result: a race that did not run is one of the season's
// races all the same, written to its summary and its folder with why.
struct RaceOutcome {
  bool ran = false;                   // the arena played the race and printed its result
  std::string error;                  // why not
  std::string track_name;             // the arena's name of the track
  std::vector<PlayerOutcome> players; // one per program of the race, in the plan's order
  double seconds = 0.0;               // wall-clock time of the arena
};

// An outcome, not a Result: how the arena's process ended, read whichever
// way it ended; started false is an arena that could not be started.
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
// [[COMMAND WORD, ...], ...], "arena": PATH}; the races follow from it by
// plan_races. "arena" came later: a plan without it reads as one whose
// arena is to be found as the season finds it.

constexpr const char* race_file = "race.json";
constexpr const char* plan_file = "plan.json";

std::string race_record(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                        const std::vector<Program>& programs, const RacePlan& race,
                        const RaceOutcome& outcome);

std::string plan_record(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                        const std::vector<Program>& programs);

// Whether two plan.json texts are of one season: alike in everything but the
// arena (which may move between runs), and the seeds too unless any_seeds.
bool same_season(std::string_view plan, std::string_view other, bool any_seeds);

struct Season;

// A season (settings, tracks, programs, races; no outcomes) from plan.json's
// text; the error gives the reason when it is none.
Result<Season> read_plan(std::string_view json);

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
  double seconds = 0.0;               // wall-clock time of the whole season; 0 in a summary
                                      // of folders, which cannot know it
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
  int32_t crashed = 0;          // races whose program crashed (crashed())
  std::string crash;            // the first of those, as crash_text() says it; empty without
  int32_t lapped_races = 0;     // races with a completed lap, the unit of the two below; on a
                                // track whose seed does not matter, alike races count once
  int32_t alike_races = 0;      // lapped races left out as alike to an earlier seed's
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
// nowhere; where the seed changes nothing, a pair with the laps of an
// earlier seed's counts once.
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

// The laps compared, for the reader who wants seconds: "lap of A minus B's:
// median 0.42 s (95 % CI 0.31 to 0.55) over 800 pairs; a lap by A only: 2
// races". No verdict: the sign test decides those.
std::string lap_difference_text(const Season& season, const PairedDifference& d);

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
// Verdicts
//-----------------------------------------------------------------------------
// The unit is a pair: the same track and seed raced by two drivers (alone:
// their two races; together: the one race). A driver finishes a race when it
// completes every lap without crashing; the one that finishes beats the one
// that does not, the faster of two finishers (smaller sum of laps) beats the
// slower, and two that do not finish, or finish alike, tie. Whether one is
// faster is an exact two-sided sign test on the pairs one of them won, ties
// left out, at 5 %; with more than two drivers the p-values of one family
// (all tracks together, or one track) are corrected by Holm's step-down
// method. The effect is, per pair both finished and not alike, the second
// driver's time minus the first's in per cent of the first's: scale-free, so
// that a track of 300 s laps weighs no more than one of 17 s; its median and
// the order-statistics interval above. On a track whose seed changes nothing
// (lockstep, no item boxes, no ice), a pair whose races came out exactly as
// an earlier seed's is the same observation again and counts once.

constexpr double verdict_level = 0.05;

// Exact two-sided sign test: 2 P(B <= min(wins, losses)), B binomial
// (wins + losses, 1/2), at most 1; 1 without pairs.
double sign_test_p(int64_t wins, int64_t losses);

// Holm's adjusted p-values, in the order given: the i-th smallest p times
// (m + 1 - i), made non-decreasing in that order, at most 1.
std::vector<double> holm_adjusted(const std::vector<double>& p);

// The fewest pairs for which a sign test can reach the level at all
// (2^(1 - n) <= level): 6 at 5 %.
int32_t pairs_needed(double level);

// Driver a's result against driver b's in one pair: +1 a won, -1 b won, 0 a tie.
int pair_result(const PlayerOutcome& a, const PlayerOutcome& b);

enum class Decision { faster, slower, no_difference, too_few };

// Drivers a and b over one track, or all tracks (pooled).
struct Comparison {
  size_t a = 0;
  size_t b = 0;              // a < b, into Season::programs
  bool pooled = true;        // all tracks; else only track
  size_t track = 0;
  int32_t wins = 0;          // pairs a won
  int32_t losses = 0;        // pairs b won
  int32_t ties = 0;
  int32_t repeats = 0;       // pairs left out as the same race as an earlier seed's
  int32_t unfinished_a = 0;  // pairs a did not finish
  int32_t unfinished_b = 0;
  double p = 1.0;            // the sign test's
  double p_corrected = 1.0;  // Holm's; the same as p with two drivers
  int32_t timed = 0;         // pairs both finished, not alike: the effect's values
  double effect_percent = 0; // median of (b - a) / a x 100: above 0 a is faster; 0 without
  Interval effect_ci;        // its 95 % interval
  Decision decision = Decision::too_few;
};

// Per pair of drivers (0, 1), (0, 2) ... (1, 2) ...: the pooled comparison,
// then one per track in track order.
std::vector<Comparison> comparisons(const Season& season);

// "A is faster than B by 3.1 % of A's time (95 % CI 2.8 to 3.4; 10 pairs
// won, 0 lost, 50 ties; sign test p = 0.002)", "... is slower ...", "no
// difference shown between A and B (60 pairs, the interval -0.3 to 0.4 %
// ...)", "too few races to decide between A and B (5 pairs; 6 needed)";
// "on TRACK" for a track's.
std::string verdict(const Season& season, const Comparison& c);

//-----------------------------------------------------------------------------
// Sequential test
//-----------------------------------------------------------------------------
// compare's test on pair outcomes: the candidate's chance of winning a pair
// that is not a tie is p0 when it is not better, p1 when it is; a tie counts
// half a win and half a loss (so that ties, which say "not better", move the
// test that way). The log-likelihood ratio of W wins, L losses and T ties is
// (W + T/2) ln(p1/p0) + (L + T/2) ln((1 - p1)/(1 - p0)); Wald's bounds make
// "better" of a ratio at ln((1 - beta)/alpha) or above and "not better" of
// one at ln(beta/(1 - alpha)) or below, so that a candidate that is not
// better is called better about alpha of the time at most, and one of p1 is
// called not better about beta of the time.

struct SequentialTest {
  double alpha = 0.05;  // the chance of calling better what is not
  double beta = 0.05;   // the chance of calling not better what is better by p1
  double p0 = 0.5;
  double p1 = 0.6;
};

enum class Sequential { better, not_better, undecided };

struct SequentialState {
  double llr = 0.0;
  double lower = 0.0;  // ln(beta / (1 - alpha))
  double upper = 0.0;  // ln((1 - beta) / alpha)
  Sequential decision = Sequential::undecided;
};

// The test after wins, losses and ties of the candidate. The options must
// hold 0 < alpha, beta < 1 / 2 and 0 < p0 < p1 < 1 (sequential_test_problem).
SequentialState sequential_state(const SequentialTest& test, int64_t wins, int64_t losses, int64_t ties);

// What is wrong with the options, naming what is wanted.
Result<void> sequential_test_problem(const SequentialTest& test);

//-----------------------------------------------------------------------------
// Reports
//-----------------------------------------------------------------------------

// For people: a row per track and driver, the verdict of every pair of
// drivers, the finishing places when they raced together, then the races
// that did not run.
std::string season_table(const Season& season, const std::vector<DriverTrack>& summary);

// season.json: the version, the settings, the drivers, the tracks, every
// race, the summary and the statistics. Version 2 added "version" itself,
// crashes, alike races, statistics.verdicts and race_seconds (the races'
// own times added up), made a median difference without pairs null (it was
// 0) and a summary's seconds null (it was the races' times added up); the
// unversioned files before it are version 1.
constexpr int season_json_version = 2;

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

// The file holds text, as a whole: written aside and renamed over what was
// there, so a reader (or a season resumed after a kill) finds the old file
// or the new one, never a part. False, after "kartpilot-season: cannot write
// FILE: REASON" on the standard error, when it could not be written.
bool write_file(const std::filesystem::path& file, const std::string& text);

// A JSON number that is a whole number in [lowest, highest] (both within the
// int32 range), or false: NaN, infinities, fractions and other types included.
bool whole_number(const cJSON* item, double lowest, double highest, int32_t& out);

}  // namespace kartpilot::season
