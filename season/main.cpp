// kartpilot-season: races every track with every seed, each driver program
// alone (or all together), several races at once, each one run of
// kartpilot-arena; then prints a table and writes season.json and season.svg.
// The same season splits into a plan of one command line per race, for a
// cluster engine to run, and a summary of the folders those races filled.
//
//   kartpilot-season --tracks tracks/*.json --seeds 5 --out out/season -- build/release/kartpilot
//   kartpilot-season plan --tracks tracks/*.json --out out/season -- kartpilot > plan.txt
//   kartpilot-season race --track T --seed N --out DIR -- PROGRAM ...   (a line of the plan)
//   kartpilot-season summary out/season
//   kartpilot-season compare -- BASE [ARGS] -- CANDIDATE [ARGS]   (until a sequential test decides)
//
// Index
//   - Signals        on_signal, catch_signals, signal_status
//   - Command lines  parse, add_season_options
//   - Checks         find_arena, bundled_tracks, prepare, claim_folder
//   - Racing         race_folder, Progress, report, keep_finished, run_season
//   - Reports        time_line, write_reports
//   - Commands       season_command, planned_season, plan_command, race_command_main,
//                    exit_undecided, claim_compare_folder, race_up_to, standing_line,
//                    compare_batches, compare_command, compare_verdict, summary_source,
//                    gather, summary_command, main
#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "files/files.h"
#include "recording/recording.h"
#include "season/season.h"
#include "text/text.h"

namespace {

using namespace kartpilot::season;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kartpilot::cli::exit_interrupted;
using kartpilot::cli::exit_outcome;
using kartpilot::cli::exit_unusable;
using kartpilot::cli::exit_usage;

//-----------------------------------------------------------------------------
// Signals
//-----------------------------------------------------------------------------

// Set by the signal handler; the arenas running, for SIGTERM to reach them.
std::atomic<int> stop_signal{0};
// Null while no races run; otherwise it points at an array that the caller of catch_signals owns,
// one pid per slot. The array must outlive every signal that can still find it, which is why
// run_season takes the pointer back before its slots are freed.
std::atomic<std::atomic<pid_t>*> running_arenas{nullptr};
std::atomic<size_t> running_count{0};

// Runs in signal context, so it keeps to atomic loads and stores and to kill, with no locks, no
// allocation and no output. stop_signal is stored before the arenas are signalled, so that a
// worker whose race ends because of the signal already sees it when it reaches for the next race.
void on_signal(int sig) {
  stop_signal.store(sig);
  // Each arena runs in a process group of its own, which a terminal's Ctrl-C
  // does not reach: the season passes the signal on, whoever sent it to whom.
  std::atomic<pid_t>* arenas = running_arenas.load();
  const size_t count = running_count.load();
  for (size_t i = 0; arenas != nullptr && i < count; ++i) {
    // A slot at 0 has no arena to signal. The test matters beyond saving a call: kill with -0 is
    // kill with 0, which would send the signal to the season's own process group.
    pid_t pid = arenas[i].load();
    if (pid > 0) ::kill(-pid, sig);
  }
}

// Publishes the slots, then installs the handler for both signals. The count goes to zero before
// the pointer changes and gets its value last, so that a signal landing between the stores finds
// nothing to walk and never pairs a new array with an old count. The slots must hold their
// starting zeros before the call. stop_signal is not cleared, so a signal taken in an earlier
// batch of compare still counts.
void catch_signals(std::atomic<pid_t>* slots, size_t count) {
  running_count.store(0);
  running_arenas.store(slots);
  running_count.store(count);
  // SA_RESTART lets interrupted system calls carry on, so that the rest of the program need not
  // handle EINTR for them. SA_RESETHAND gives up the handler of the signal that came and leaves
  // the other one in place: a SIGTERM after a first Ctrl-C is still passed on to the arenas.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // A second signal ends the season at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The shell's convention for a death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143. It
// means something only once a signal has come, as it gives a plain 128 before that, so callers
// test for the interruption first.
int signal_status() { return 128 + stop_signal.load(); }

//-----------------------------------------------------------------------------
// Command lines
//-----------------------------------------------------------------------------

using kartpilot::cli::Arguments;
using kartpilot::cli::add_whole;
using kartpilot::cli::split_arguments;

// Parses the tool's own words; an exit status when the tool is done already
// (help, version: 0; the parser's errors: bad usage).
std::optional<int> parse(CLI::App& app, const std::vector<std::string>& own) {
  kartpilot::cli::add_version(app, "kartpilot-season", kartpilot::driver_version);
  return kartpilot::cli::parse_command_line(app, own);
}

// The options of a whole season, run here or planned.
void add_season_options(CLI::App& app, SeasonSettings& settings) {
  // The defaults reach only options added after this line, so it has to stay first. A repeated
  // option then takes its last value instead of being an error, which lets a wrapper script's
  // options be overridden at the end of the line; --tracks sets its own policy because it is a
  // list.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--tracks", settings.tracks, "Track files (default: every bundled track)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_whole(app, "--seeds", settings.seeds, "Seeds 1..N for every track", 1, 100000)
      ->capture_default_str();
  app.add_option("--out", settings.out_dir,
                 "Folder for every race's folder, plan.json, season.json and season.svg")
      ->type_name("FOLDER")
      ->capture_default_str();
  app.add_flag("--together", settings.together, "All programs in one race (default: each alone)");
  add_whole(app, "--laps", settings.laps, "Laps of every race (default: the track's)", 1, 1000);
  app.add_flag("--realtime", settings.realtime, "Races in real time (default: lockstep)");
  app.add_option("--arena", settings.arena,
                 "The kartpilot-arena binary (default: next to this program, then on PATH)")
      ->type_name("PROGRAM");
}

const char* const status_footer =
    "Exit status: 0 every race ran, 1 some race did not run, 2 bad usage, 3 a track, program, "
    "arena or folder that cannot be used, 128 + N stopped by signal N.";

//-----------------------------------------------------------------------------
// Checks
//-----------------------------------------------------------------------------

// --arena as given (looked up on PATH without a slash); else the project's
// own (next to this program, or built beside it), then on PATH.
std::string find_arena(const std::string& given) {
  // An arena named by the user is the only one tried: when it is not found, the result is empty
  // and prepare reports it, rather than racing with another binary than the one asked for.
  if (!given.empty()) return find_program(given);
  const std::string own = kartpilot::cli::project_program("kartpilot-arena", "arena");
  return own.empty() ? find_program("kartpilot-arena") : own;
}

// tracks/ here, else the bundled ones found from this program's place
// (installed, or in the build tree).
std::vector<std::string> bundled_tracks() {
  std::error_code ec;
  fs::path dir = kartpilot::cli::data_path("tracks");
  // A tracks folder in the working directory wins as soon as it exists, even when it holds no
  // .json file; the bundled tracks are not added to it.
  if (fs::is_directory("tracks", ec)) dir = "tracks";
  std::vector<std::string> files;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception. The empty list comes back to prepare, which turns it into "no track files".
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  // A directory is listed in no particular order, so without the sort the same folder could give
  // its tracks, and with them the season's races, in a different order from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Everything a race needs, checked before the first one: programs, tracks and
// the arena; the season's names and races planned. An exit status when it
// cannot start, after one message naming every problem.
std::optional<int> prepare(Season& season, const std::vector<std::vector<std::string>>& commands,
                           const std::string& help) {
  SeasonSettings& settings = season.settings;
  // Missing programs are a mistake in the command line, so this one case shows the help and gives
  // the usage status at once. The problems below are about files and binaries; they are collected
  // and reported together with the status for unusable input.
  if (commands.empty()) {
    std::fprintf(stderr, "kartpilot-season: no driver program; give one after \"--\"\n%s", help.c_str());
    return exit_usage;
  }
  if (settings.tracks.empty()) settings.tracks = bundled_tracks();
  season.tracks = label_tracks(settings.tracks);
  season.programs = name_programs(commands);
  std::vector<std::string> problems = input_problems(season.tracks, season.programs);
  if (settings.tracks.empty()) problems.push_back("no track files (give --tracks)");
  // Kept because the next line overwrites the setting with what the search found, which is empty
  // on failure; the message needs the name the user typed.
  const std::string given_arena = settings.arena;
  settings.arena = find_arena(given_arena);
  if (settings.arena.empty()) {
    problems.push_back("cannot find " + (given_arena.empty()
                                             ? std::string("kartpilot-arena (next to this program or on PATH)")
                                             : "the arena " + given_arena));
  }
  if (!problems.empty()) {
    std::string message = "kartpilot-season: cannot start, nothing was raced:\n";
    for (const std::string& p : problems) message += "  " + plain_text(p) + "\n";
    std::fprintf(stderr, "%s", message.c_str());
    return exit_unusable;
  }
  // Planned last, since the races refer to tracks and programs by their index in the lists checked
  // above. Changing either list after this point would leave the races pointing at the wrong
  // entries.
  season.races = plan_races(season.tracks, settings.seeds, season.programs.size(), settings.together);
  return std::nullopt;
}

// The folder made and locked for this process alone; an exit status when it
// cannot be.
std::optional<int> lock_out_folder(const fs::path& folder, kartpilot::files::FolderLock& lock) {
  // A folder that is there already is no error for create_directories, so a season that is taken
  // up again passes here just as a new one does.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "kartpilot-season: %s: %s\n", folder.c_str(), ec.message().c_str());
    return exit_unusable;
  }
  // On success the lock belongs to the caller, who has to release it with unlock_folder on each
  // way out; on failure there is nothing to release.
  lock = kartpilot::files::lock_folder(folder.string());
  if (lock.held) return std::nullopt;
  std::fprintf(stderr, "kartpilot-season: %s\n", lock.error.c_str());
  return exit_unusable;
}

// The season's folder made and locked, holding this season's plan: an
// existing plan.json of another season is left alone and refused.
std::optional<int> claim_folder(const Season& season, kartpilot::files::FolderLock& lock) {
  const fs::path folder = season.settings.out_dir;
  // The lock comes before plan.json is read, so that no other season that locks the folder can put
  // its plan there between the comparison and the write below. Each failure after this line
  // releases the lock itself, and callers of claim_folder only return the status.
  if (std::optional<int> failed = lock_out_folder(folder, lock)) return failed;
  const std::string plan = plan_record(season.settings, season.tracks, season.programs);
  const kartpilot::Result<std::string> existing = kartpilot::read_file(folder / plan_file);
  // The last argument is false because the number of seeds is part of a season's identity here;
  // compare passes true, as its seeds grow while it runs.
  if (existing.ok() && !same_season(existing.value, plan, false)) {
    std::fprintf(stderr,
                 "kartpilot-season: %s holds another season's plan (tracks, seeds, laps, mode or "
                 "programs differ); give another --out or remove it\n",
                 (folder / plan_file).c_str());
    kartpilot::files::unlock_folder(lock);
    return exit_unusable;
  }
  // The plan is written when there was none, or when it is the same season in a different text. An
  // identical plan leaves the file untouched.
  if ((!existing.ok() || existing.value != plan) && !write_file(folder / plan_file, plan)) {
    kartpilot::files::unlock_folder(lock);
    return exit_unusable;
  }
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// Racing
//-----------------------------------------------------------------------------

double since(Clock::time_point start) {
  // Measured on the steady clock, so that setting the system's time during a long season does not
  // bend the result.
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Racing, keeping results, planning and summing up all take a race's path from here, which is how
// a later command finds what an earlier one left. It follows settings.out_dir, so replacing that
// setting moves every race's path with it.
std::string race_folder(const Season& season, const RacePlan& race) {
  return (fs::path(season.settings.out_dir) / race.folder).string();
}

// Shared by the worker threads. The lock guards the two counters and keeps the lines on stderr
// whole; total, terminal, quiet and start are set before the first worker starts and only read
// from then on. run_season reads done without the lock, but only after joining the workers.
struct Progress {
  // Held in report across the printing too, so that the counts shown never run backwards from one
  // line to the next.
  std::mutex lock;
  size_t done = 0;
  size_t total = 0;
  size_t not_run = 0;
  bool terminal = false;
  bool quiet = false;
  Clock::time_point start;
};

// Called by a worker once for each race it has run. Races kept from an earlier run never come
// here, so the counts are of the races left to run and not of the whole season.
void report(Progress& progress, const RacePlan& race, const RaceOutcome& outcome) {
  std::lock_guard<std::mutex> guard(progress.lock);
  ++progress.done;
  if (!outcome.ran) ++progress.not_run;
  if (progress.quiet) return;
  const size_t total = progress.total;
  if (progress.terminal) {
    constexpr size_t width = 30;
    // Multiplied before dividing, as the division drops the fraction: 7 of 20 races give 7 * 30 /
    // 20 = 10 marks, where 7 / 20 * 30 would give none. The bar is full exactly when done reaches
    // total, and filled never exceeds width, which the subtraction below relies on.
    const size_t filled = total > 0 ? progress.done * width / total : width;
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    // The carriage return goes back to the start of the line and the escape sequence clears it, so
    // that a shorter text leaves no remains of a longer one. The line stays open until the last
    // race; run_season closes it when a signal stops the season early.
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu races", bar.c_str(), progress.done, total);
    if (progress.not_run > 0) std::fprintf(stderr, ", %zu not run", progress.not_run);
    std::fprintf(stderr, ", %.1f s", since(progress.start));
    if (progress.done == total) std::fprintf(stderr, "\n");
  } else if (outcome.ran) {
    std::fprintf(stderr, "kartpilot-season: %zu/%zu %s: ran in %.2f s\n", progress.done, total,
                 race.folder.c_str(), outcome.seconds);
  } else {
    std::fprintf(stderr, "kartpilot-season: %zu/%zu %s: not run: %s\n", progress.done, total,
                 race.folder.c_str(), plain_text(outcome.error).c_str());
  }
  std::fflush(stderr);
}

// The races whose folders already hold their result keep it; the others are
// left to run, bigger track files first, so that the long races do not come
// last.
std::vector<size_t> keep_finished(Season& season) {
  // Holds indexes into season.races, and season.outcomes uses the same indexes, so sorting the
  // order moves neither of them. The outcomes must have been sized to the races before the call,
  // as run_season does.
  std::vector<size_t> order;
  for (size_t r = 0; r < season.races.size(); ++r) {
    const RacePlan& race = season.races[r];
    season.outcomes[r] = folder_outcome(season.settings, season.tracks, season.programs, race,
                                        race_folder(season, race));
    // A race that was tried before and did not run counts as unfinished too, so starting the
    // season again tries it again.
    if (!season.outcomes[r].ran) order.push_back(r);
  }
  std::vector<uintmax_t> sizes;
  for (const TrackEntry& t : season.tracks) {
    std::error_code ec;
    uintmax_t size = fs::file_size(t.file, ec);
    // On failure file_size returns the largest possible value, which would sort an unreadable
    // track to the front; 0 puts it last.
    sizes.push_back(ec ? 0 : size);
  }
  // Compares tracks through the races that use them. The sort is stable, so races on tracks of
  // equal size, including all races on one track, keep the order of the plan.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return sizes[season.races[a].track] > sizes[season.races[b].track];
  });
  return order;
}

// quiet: no progress of its own (compare reports its batches instead).
void run_season(Season& season, bool quiet = false) {
  // Starts from clean outcomes on each call. compare calls again with a longer list of races after
  // every batch, and the results of the earlier batches come back from their folders through
  // keep_finished rather than from memory.
  season.outcomes.assign(season.races.size(), RaceOutcome{});
  const std::vector<size_t> order = keep_finished(season);
  const size_t total = order.size();
  if (total < season.races.size() && !quiet) {
    const size_t kept = season.races.size() - total;
    std::fprintf(stderr, "kartpilot-season: %s already %s a result; %zu to run\n",
                 kartpilot::counted(static_cast<int64_t>(kept), "race", "races").c_str(),
                 kept == 1 ? "has" : "have", total);
  }
  // No more workers than races: 8 jobs with 3 races left give 3. With nothing left there is still
  // one worker and one slot; it takes index 0, finds it is not below a total of 0 and ends at
  // once.
  const size_t jobs = std::min(static_cast<size_t>(season.settings.jobs), std::max<size_t>(total, 1));
  std::unique_ptr<std::atomic<pid_t>[]> slots(new std::atomic<pid_t>[jobs]);
  // An array of atomics made this way may start with undefined values. The zeros must be in place
  // before catch_signals publishes the slots, or the handler could signal a process that is none
  // of ours.
  for (size_t i = 0; i < jobs; ++i) slots[i].store(0);
  catch_signals(slots.get(), jobs);

  Progress progress;
  progress.total = total;
  progress.terminal = ::isatty(2) == 1;
  progress.quiet = quiet;
  progress.start = Clock::now();
  // The next position in order to hand out. Each fetch_add gives a position to one worker only, so
  // two workers never run the same race, and each writes a different element of season.outcomes
  // without needing a lock.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < jobs; ++w) {
    workers.emplace_back([&, w] {
      // The signal is looked at before each race starts, so after a signal a worker ends with the
      // race it is on and takes no other. A position fetched but not raced is given up, which does
      // no harm because the season is then over.
      for (size_t k = next.fetch_add(1); k < total && stop_signal.load() == 0; k = next.fetch_add(1)) {
        const size_t r = order[k];
        const RacePlan& race = season.races[r];
        // The worker lends its own slot for the length of the race; the handler reads the slots to
        // know which arenas to signal. run_race also gets stop_signal, so that it can see an
        // interruption itself.
        season.outcomes[r] = run_race(season.settings, season.tracks, season.programs, race,
                                      race_folder(season, race), &slots[w], stop_signal);
        report(progress, race, season.outcomes[r]);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  // Withdrawn only once every worker has ended, since until then a signal must still reach the
  // arenas. It has to happen before the return frees the slots: the handler can stay installed
  // after this function and would otherwise walk freed memory.
  running_count.store(0);
  running_arenas.store(nullptr);
  // A race that no worker took still has the outcome read from its folder. The exact text picks
  // out those with no result at all; a race that failed in an earlier run keeps its own error,
  // which says more.
  for (size_t r : order) {
    if (!season.outcomes[r].ran && season.outcomes[r].error == "no result yet") {
      season.outcomes[r].error = "interrupted before it started";
    }
  }
  if (progress.terminal && !quiet && progress.done < total) std::fprintf(stderr, "\n");
  // Any signal taken so far counts, even one that came during the last race when every race has
  // its result; the exit status then reports the signal.
  season.interrupted = stop_signal.load() != 0;
}

//-----------------------------------------------------------------------------
// Reports
//-----------------------------------------------------------------------------

// "180 races in 35.0 s wall time (their own times added up: 153.2 s)"; a
// summary of folders knows only the races' own times.
std::string time_line(const Season& season) {
  // Takes in the races kept from earlier runs as well, so after a season is taken up again the sum
  // can be far larger than the wall time allows for the number of jobs.
  double own = 0.0;
  for (const RaceOutcome& o : season.outcomes) own += o.seconds;
  const size_t n = season.races.size();
  std::string line = std::to_string(n) + " race" + (n == 1 ? "" : "s");
  // No command line gives 0 jobs, as --jobs starts at 1; gather sets it to mark a season read back
  // from folders, which has no wall time.
  if (season.settings.jobs == 0) {
    return line + "; their own times added up: " + decimal(own, 1) +
           " s (the wall time is not known from the folders)";
  }
  return line + " in " + decimal(season.seconds, 1) + " s wall time (their own times added up: " +
         decimal(own, 1) + " s)";
}

// The table on the standard output, season.json and season.svg into folder;
// the exit status the season's races give.
int write_reports(const Season& season, const fs::path& folder) {
  const std::vector<DriverTrack> summary = summarise(season);
  std::printf("%s", season_table(season, summary).c_str());
  const fs::path json_file = folder / "season.json";
  const fs::path chart_file = folder / "season.svg";
  bool written = write_file(json_file, season_json(season, summary));
  // The call stands on the left of && so that the chart is still written when season.json could
  // not be; the other way round, the first failure would skip it.
  written = write_file(chart_file, season_svg(season, summary)) && written;
  size_t not_run = 0;
  for (const RaceOutcome& o : season.outcomes) not_run += o.ran ? 0 : 1;
  std::printf("%s%s\nsummary: %s\nchart: %s\n", time_line(season).c_str(),
              season.interrupted ? ", interrupted" : "", json_file.c_str(), chart_file.c_str());
  std::fflush(stdout);
  // The order ranks the statuses: a signal comes before a report that could not be written, and
  // that before races that did not run. Someone reading only the status learns the most serious of
  // them.
  if (season.interrupted) return signal_status();
  if (!written) return exit_unusable;
  return not_run > 0 ? exit_outcome : 0;
}

//-----------------------------------------------------------------------------
// Commands
//-----------------------------------------------------------------------------

const char* const programs_footer =
    "Driver programs: kartpilot-season [OPTIONS] -- PROGRAM [ARGS] [-- PROGRAM [ARGS]]\n"
    "Commands: plan (print one command line per race), race (run one line of a plan), "
    "summary DIR... (sum up race folders), compare (two programs until a sequential test "
    "decides); each has its own --help.\n";

int season_command(const Arguments& args) {
  // Taken before the parsing and the checks, so the wall time in the report covers the whole
  // command and not just the races.
  const Clock::time_point start = Clock::now();
  CLI::App app{"Races every track with every seed, with each driver program given after \"--\" "
               "as a player (alone, or all together), several races at once, each one run of "
               "kartpilot-arena; then prints a table per driver and track and writes "
               "season.json and season.svg. Races whose folder already holds their result are "
               "not run again."};
  app.name("kartpilot-season");
  Season season;
  // hardware_concurrency gives 0 when the number of cores is not known; at least one job is
  // needed, as 0 has a meaning of its own in time_line.
  season.settings.jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  add_season_options(app, season.settings);
  add_whole(app, "--jobs", season.settings.jobs, "Races at once (default: the number of cores)", 1,
            1024);
  app.footer(std::string(programs_footer) + status_footer);
  if (std::optional<int> done = parse(app, args.own)) return *done;
  // The checks come before claim_folder, so a mistyped track or program is reported without making
  // --out or writing a plan into it.
  if (std::optional<int> failed = prepare(season, args.commands, app.help())) return *failed;
  kartpilot::files::FolderLock lock;
  if (std::optional<int> failed = claim_folder(season, lock)) return *failed;
  std::fprintf(stderr, "kartpilot-season: %s (tracks %zu, seeds %d, drivers %zu%s), %d at once\n",
               kartpilot::counted(static_cast<int64_t>(season.races.size()), "race", "races").c_str(),
               season.tracks.size(), season.settings.seeds,
               season.programs.size(), season.settings.together ? " together" : "",
               season.settings.jobs);
  run_season(season);
  season.seconds = since(start);
  const int status = write_reports(season, season.settings.out_dir);
  kartpilot::files::unlock_folder(lock);
  return status;
}

// plan --remaining without programs: the season is the one --out/plan.json
// holds, options and all; options given besides would be a second opinion.
std::optional<int> planned_season(const CLI::App& app, Season& season) {
  // Asks whether the option was on the command line, not whether its value differs, so even
  // --seeds with its default value is refused.
  for (const char* option : {"--tracks", "--seeds", "--together", "--laps", "--realtime", "--arena"}) {
    if (app.count(option) > 0) {
      std::fprintf(stderr, "kartpilot-season: plan --remaining without programs takes the season "
                           "from %s/%s; %s is not for it (give the programs too, or only --out)\n",
                   season.settings.out_dir.c_str(), plan_file, option);
      return exit_usage;
    }
  }
  const fs::path file = fs::path(season.settings.out_dir) / plan_file;
  const kartpilot::Result<std::string> plan = kartpilot::read_file(file.string());
  // Saved because the whole season, settings included, is about to be replaced by the one from the
  // plan. The folder the user named has to win over anything the plan brings, as the race folders
  // are looked up under it.
  const std::string out_dir = season.settings.out_dir;
  // The plan is parsed only when the file could be read; otherwise an empty result stands in, and
  // the test below looks at the plan first so that the message names the reading error.
  const kartpilot::Result<Season> read = plan.ok() ? read_plan(plan.value) : kartpilot::Result<Season>{};
  if (!plan.ok() || !read.ok()) {
    std::fprintf(stderr, "kartpilot-season: %s\n",
                 plan.ok() ? (file.string() + ": " + read.error).c_str() : plan.error.c_str());
    return exit_unusable;
  }
  season = read.value;
  season.settings.out_dir = out_dir;
  // An arena found now fills in for a plan that names none, since each printed line should say
  // which arena to run.
  if (season.settings.arena.empty()) season.settings.arena = find_arena("");
  if (season.settings.arena.empty()) {
    std::fprintf(stderr, "kartpilot-season: %s names no arena and none is found\n", file.c_str());
    return exit_unusable;
  }
  return std::nullopt;
}

int plan_command(const Arguments& args) {
  CLI::App app{"Prints the season's races, one self-contained command line each (kartpilot-season "
               "race ...) with its own folder under --out, for a cluster engine to run; writes "
               "--out/plan.json for the summary. Lines of races whose folder already holds their "
               "result are left out with --remaining."};
  app.name("kartpilot-season plan");
  Season season;
  bool remaining = false;
  add_season_options(app, season.settings);
  app.add_flag("--remaining", remaining, "Only the races without a result yet");
  app.footer(std::string("Driver programs: kartpilot-season plan [OPTIONS] -- PROGRAM [ARGS] ...\n") +
             "Exit status: 0 planned, 2 bad usage, 3 a track, program, arena or folder that cannot be used.");
  if (std::optional<int> done = parse(app, args.own)) return *done;
  std::error_code ec;
  // The lines may run from another working directory than this one, so the folder each of them
  // carries has to be absolute.
  season.settings.out_dir = fs::absolute(season.settings.out_dir, ec).lexically_normal().string();
  kartpilot::files::FolderLock lock;
  // Two ways to a filled season: read back from an existing plan, which writes nothing and takes
  // no lock, or built from the command line like a season to be raced here, with the folder locked
  // and plan.json written. The loop below does not care which it was.
  if (remaining && args.commands.empty()) {
    if (std::optional<int> failed = planned_season(app, season)) return *failed;
  } else {
    for (std::string& t : season.settings.tracks) t = fs::absolute(t, ec).lexically_normal().string();
    if (std::optional<int> failed = prepare(season, args.commands, app.help())) return *failed;
    // Only after prepare has found the arena. Made absolute earlier, a bare name meant for PATH
    // would become a file in the working directory.
    season.settings.arena = fs::absolute(season.settings.arena, ec).string();
    if (std::optional<int> failed = claim_folder(season, lock)) return *failed;
  }
  // The path of the running binary itself (Linux), so that the printed lines start this same
  // program whatever PATH holds where they run.
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  for (const RacePlan& race : season.races) {
    const std::string folder = race_folder(season, race);
    // The same test keep_finished uses, so --remaining leaves out exactly the races a season run
    // here would keep.
    if (remaining && folder_outcome(season.settings, season.tracks, season.programs, race, folder).ran) continue;
    std::printf("%s\n", race_command(self, season.settings, season.tracks, season.programs, race, folder).c_str());
  }
  std::fflush(stdout);
  kartpilot::files::unlock_folder(lock);
  // The flush above pushes the last lines out first, so a full disk or a closed pipe shows up in
  // ferror. Without the check, a plan cut short would pass for a complete one.
  return std::ferror(stdout) ? exit_unusable : 0;
}

int race_command_main(const Arguments& args) {
  CLI::App app{"Runs one race of a season's plan into --out (the arena's files, result.json, "
               "arena.log, race.json); a folder that already holds this race's result is kept "
               "as it is."};
  app.name("kartpilot-season race");
  Season season;
  std::string track;
  uint32_t seed = 1;
  std::string folder;
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--track", track, "The track file")->type_name("FILE")->required();
  add_whole(app, "--seed", seed, "The race's seed", 1, 100000)->required();
  app.add_option("--out", folder, "The race's folder")->type_name("FOLDER")->required();
  add_whole(app, "--laps", season.settings.laps, "Laps (default: the track's)", 1, 1000);
  app.add_flag("--realtime", season.settings.realtime, "In real time (default: lockstep)");
  app.add_option("--arena", season.settings.arena, "The kartpilot-arena binary")
      ->type_name("PROGRAM");
  app.footer("Driver programs: kartpilot-season race [OPTIONS] -- PROGRAM [ARGS] ...\n"
             "Exit status: 0 the race ran (or had run), 1 it did not run, 2 bad usage, "
             "3 a track, program, arena or folder that cannot be used, 128 + N stopped by signal N.");
  if (std::optional<int> done = parse(app, args.own)) return *done;
  // A season of one track, so that the shared checks and run_race serve a single race as well.
  season.settings.tracks = {track};
  if (std::optional<int> failed = prepare(season, args.commands, app.help())) return *failed;
  // The track index is 0, the only one there is. The folder name stays empty because the path from
  // --out is passed along directly and race_folder is not used. The loop then puts all the
  // programs given into this one race.
  RacePlan race{0, seed, {}, ""};
  for (size_t p = 0; p < season.programs.size(); ++p) race.programs.push_back(p);
  kartpilot::files::FolderLock lock;
  if (std::optional<int> failed = lock_out_folder(folder, lock)) return *failed;
  // Looked up with the lock held: if a cluster engine starts the same line twice, the second
  // process either is refused the lock or finds the finished result, and does not write into a
  // folder in use.
  if (folder_outcome(season.settings, season.tracks, season.programs, race, folder).ran) {
    std::fprintf(stderr, "kartpilot-season: %s already holds this race's result\n", folder.c_str());
    kartpilot::files::unlock_folder(lock);
    return 0;
  }
  // One race, one slot. It has to exist before catch_signals publishes its address and to stay
  // alive while the race runs.
  std::atomic<pid_t> slot{0};
  catch_signals(&slot, 1);
  const RaceOutcome outcome =
      run_race(season.settings, season.tracks, season.programs, race, folder, &slot, stop_signal);
  kartpilot::files::unlock_folder(lock);
  // The signal is reported even when the race has its result, so that the caller knows the process
  // was told to stop.
  if (stop_signal.load() != 0) return signal_status();
  if (!outcome.ran) std::fprintf(stderr, "kartpilot-season: %s: not run: %s\n", folder.c_str(), plain_text(outcome.error).c_str());
  return outcome.ran ? 0 : exit_outcome;
}

// compare's exit statuses beyond the common ones: 0 the candidate is better,
// 1 it is not, this one when the race limit came first.
constexpr int exit_undecided = 4;

const char* const compare_footer =
    "Driver programs: kartpilot-season compare [OPTIONS] -- BASE [ARGS] -- CANDIDATE [ARGS]\n"
    "Exit status: 0 the candidate is better, 1 it is not better, 2 bad usage, 3 a track, program, "
    "arena or folder that cannot be used, 4 undecided at --max-pairs, 128 + N stopped by signal N.";

// compare's folder holds a season's plan whose seeds grow batch by batch: an
// existing plan.json must be this comparison's, whatever its seeds.
std::optional<int> claim_compare_folder(Season& season) {
  // Only looks, and writes nothing: race_up_to writes the plan for each batch. The caller holds
  // the folder's lock already and releases it whatever the answer.
  const fs::path file = fs::path(season.settings.out_dir) / plan_file;
  const kartpilot::Result<std::string> existing = kartpilot::read_file(file);
  if (!existing.ok()) return std::nullopt;
  const std::string plan = plan_record(season.settings, season.tracks, season.programs);
  if (same_season(existing.value, plan, true)) return std::nullopt;
  std::fprintf(stderr,
               "kartpilot-season: %s holds another season's plan (tracks, laps, mode or programs "
               "differ); give another --out or remove it\n", file.c_str());
  return exit_unusable;
}

// The seeds 1..seeds raced, with plan.json saying so first, so that every
// race folder belongs to the plan summary reads.
std::optional<int> race_up_to(Season& season, int32_t seeds) {
  season.settings.seeds = seeds;
  // Plans all seeds up to this one and not just the new one. run_season finds the earlier races
  // finished in their folders and runs only what is missing, so each batch ends with the outcomes
  // of every pair so far, and a race that did not run earlier gets another try. The programs race
  // alone, as a pair compares two separate races.
  season.races = plan_races(season.tracks, seeds, season.programs.size(), false);
  const fs::path file = fs::path(season.settings.out_dir) / plan_file;
  if (!write_file(file, plan_record(season.settings, season.tracks, season.programs))) return exit_unusable;
  run_season(season, true);
  return std::nullopt;
}

std::string fixed(double value, int digits) { return decimal(value, digits); }

std::string test_line(const SequentialTest& test) {
  return "alpha " + fixed(test.alpha, 3) + ", beta " + fixed(test.beta, 3) + ", p0 " +
         fixed(test.p0, 3) + ", p1 " + fixed(test.p1, 3);
}

// "12 pairs: the candidate won 8, lost 2, 2 ties; log-likelihood ratio 1.23
// (not better at -2.94 or below, better at 2.94 or above)".
std::string standing_line(const Comparison& c, const SequentialState& state) {
  // Comparison counts from the side of the base, so its losses are the candidate's wins and the
  // text swaps them: 2 wins, 8 losses and 2 ties read "12 pairs: the candidate won 8, lost 2, 2
  // ties".
  const int32_t pairs = c.wins + c.losses + c.ties;
  return std::to_string(pairs) + " pair" + (pairs == 1 ? "" : "s") + ": the candidate won " +
         std::to_string(c.losses) + ", lost " + std::to_string(c.wins) + ", " + std::to_string(c.ties) +
         " tie" + (c.ties == 1 ? "" : "s") + "; log-likelihood ratio " + fixed(state.llr, 2) +
         " (not better at " + fixed(state.lower, 2) + " or below, better at " + fixed(state.upper, 2) +
         " or above)";
}

// Batch after batch until the test decides, --max-pairs is reached or a
// signal comes; c and state as the last batch left them.
std::optional<int> compare_batches(Season& season, const SequentialTest& test, int32_t max_pairs,
                                   Comparison& c, SequentialState& state) {
  std::fprintf(stderr, "kartpilot-season: %s (base) against %s (candidate), %zu pairs a batch, %d races at "
                       "once; sequential probability ratio test, %s\n",
               plain_text(season.programs[0].name).c_str(), plain_text(season.programs[1].name).c_str(),
               season.tracks.size(), season.settings.jobs, test_line(test).c_str());
  // Each round adds one seed on every track. c and state are computed afresh from all outcomes
  // after each batch, not added up, so races kept from an earlier run of the same comparison count
  // just like new ones.
  for (int32_t seeds = 1; state.decision == Sequential::undecided; ++seeds) {
    // The pairs of the batches before this one, so the limit is tested between batches and can be
    // passed by part of one. With 4 tracks and --max-pairs 10, the rounds start at 0, 4 and 8
    // pairs, and the fourth would start at 12, so it stops after 12.
    const int64_t planned = static_cast<int64_t>(seeds - 1) * static_cast<int64_t>(season.tracks.size());
    if (planned >= max_pairs || seeds > 100000) break;
    if (std::optional<int> failed = race_up_to(season, seeds)) return failed;
    // An interrupted batch is not judged, since its missing races would weigh on the test; c and
    // state stay as the last complete batch left them.
    if (season.interrupted) break;
    c = comparisons(season).front();
    // Losses go first for the same reason as in standing_line: the test is about the candidate,
    // and its wins are the base's losses.
    state = sequential_state(test, c.losses, c.wins, c.ties);
    std::fprintf(stderr, "kartpilot-season: %s\n", standing_line(c, state).c_str());
    std::fflush(stderr);
  }
  return std::nullopt;
}

int compare_verdict(const Season& season, const SequentialTest& test, const Comparison& c,
                    const SequentialState& state);

int compare_command(const Arguments& args) {
  CLI::App app{"Races two driver programs, BASE and CANDIDATE, each alone on every track with seed "
               "1, then 2, ... (a batch of one seed on every track at a time, --jobs races at once) "
               "until a sequential probability ratio test on the pairs' outcomes decides whether the "
               "candidate is better, or --max-pairs is reached. A pair is one track and seed: the "
               "faster of two finishers wins it, one that finishes beats one that does not, a tie "
               "counts half a win and half a loss. Its races are ordinary race folders under --out "
               "with a plan.json that summary reads."};
  app.name("kartpilot-season compare");
  Season season;
  season.settings.out_dir = "out/compare";
  season.settings.jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  SequentialTest test;
  int32_t max_pairs = 600;
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--tracks", season.settings.tracks, "Track files (default: every bundled track)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--out", season.settings.out_dir, "Folder for every race's folder and plan.json")
      ->type_name("FOLDER")
      ->capture_default_str();
  add_whole(app, "--laps", season.settings.laps, "Laps of every race (default: the track's)", 1, 1000);
  add_whole(app, "--jobs", season.settings.jobs, "Races at once (default: the number of cores)", 1, 1024);
  app.add_option("--arena", season.settings.arena,
                 "The kartpilot-arena binary (default: next to this program, then on PATH)")
      ->type_name("PROGRAM");
  using kartpilot::cli::add_number;
  add_number(app, "--alpha", test.alpha, "Chance of calling better a candidate that is not", 0.0, 0.5,
             "CHANCE")->capture_default_str();
  add_number(app, "--beta", test.beta, "Chance of calling not better a candidate better by --p1",
             0.0, 0.5, "CHANCE")->capture_default_str();
  add_number(app, "--p0", test.p0,
             "The candidate's chance of winning a pair that is no tie when it is not better", 0.0,
             1.0, "CHANCE")->capture_default_str();
  add_number(app, "--p1", test.p1, "... and when it is better (above --p0)", 0.0, 1.0, "CHANCE")
      ->capture_default_str();
  add_whole(app, "--max-pairs", max_pairs,
            "Pairs after which it stops undecided (at the end of the batch that reaches them)", 1,
            10000000)->capture_default_str();
  app.footer(compare_footer);
  if (std::optional<int> done = parse(app, args.own)) return *done;
  // The test's numbers and the count of programs are checked before prepare, so these mistakes
  // give the usage status before any track or program is looked at.
  const kartpilot::Result<void> problem = sequential_test_problem(test);
  if (!problem.ok()) {
    std::fprintf(stderr, "kartpilot-season: %s\n", problem.error.c_str());
    return exit_usage;
  }
  // Everything later takes program 0 as the base and program 1 as the candidate, so a third
  // program has no place in it.
  if (args.commands.size() != 2) {
    std::fprintf(stderr, "kartpilot-season: wants two driver programs, BASE and CANDIDATE, "
                         "each after \"--\"; got %zu\n%s", args.commands.size(), app.help().c_str());
    return exit_usage;
  }
  if (std::optional<int> failed = prepare(season, args.commands, app.help())) return *failed;
  kartpilot::files::FolderLock lock;
  if (std::optional<int> failed = lock_out_folder(season.settings.out_dir, lock)) return *failed;
  Comparison c;
  SequentialState state;
  // The status is carried in one variable so that the lock is released in a single place,
  // whichever step failed.
  std::optional<int> failed = claim_compare_folder(season);
  if (!failed) failed = compare_batches(season, test, max_pairs, c, state);
  kartpilot::files::unlock_folder(lock);
  if (failed) return *failed;
  return compare_verdict(season, test, c, state);
}

// The verdict line and the status that goes with it.
int compare_verdict(const Season& season, const SequentialTest& test, const Comparison& c,
                    const SequentialState& state) {
  const std::string& base = season.programs[0].name;
  const std::string& candidate = season.programs[1].name;
  std::string line;
  // The starting value covers both ways of stopping without a decision, the limit on pairs and a
  // signal; for a signal the return below puts the signal's status in its place.
  int status = exit_undecided;
  if (state.decision == Sequential::better) {
    line = "the candidate " + candidate + " is better than " + base + ": decided after ";
    status = 0;
  } else if (state.decision == Sequential::not_better) {
    line = "the candidate " + candidate + " is not better than " + base + ": decided after ";
    status = exit_outcome;
  } else {
    line = "undecided whether the candidate " + candidate + " is better than " + base + ": stopped after ";
  }
  line += standing_line(c, state) + "; sequential probability ratio test, " + test_line(test);
  std::printf("%s\nraces: %s (kartpilot-season summary sums them up)\n", plain_text(line).c_str(),
              season.settings.out_dir.c_str());
  size_t not_run = 0;
  for (const RaceOutcome& o : season.outcomes) not_run += o.ran ? 0 : 1;
  if (not_run > 0) std::printf("%zu races did not run and count nowhere\n", not_run);
  std::fflush(stdout);
  // A signal outranks the verdict in the status, although the line above has already told how the
  // comparison stood.
  return season.interrupted ? signal_status() : status;
}

// Where the summary's folders lead: the season's folder and, when only some
// of its race folders were given, their names.
struct SummarySource {
  // Held in canonical form, which is what makes comparing two of them as paths meaningful.
  fs::path season_dir;
  std::vector<std::string> races;  // empty: every race of the season
};

std::optional<SummarySource> summary_source(const std::vector<std::string>& dirs) {
  SummarySource source;
  bool whole = false;
  for (const std::string& d : dirs) {
    // Normalising keeps a trailing slash, and such a path has no filename: "out/season/" would
    // have "out/season" as its parent. Taking that parent as the name makes the paths with and
    // without the slash mean the same folder.
    const fs::path given = fs::path(d).lexically_normal();
    const bool season_folder = fs::exists(given / plan_file);
    const fs::path named = given.has_filename() ? given : given.parent_path();
    std::error_code ec;
    // Symbolic links and ".." are resolved, so that two spellings of one season folder compare
    // equal below. A folder without a plan of its own is taken for a race folder, and its parent
    // for the season.
    const fs::path dir = fs::weakly_canonical(season_folder ? named : named.parent_path(), ec);
    if (!season_folder && !fs::exists(dir / plan_file)) {
      std::fprintf(stderr, "kartpilot-season: %s is no season folder (it holds no %s) nor a race "
                           "folder of one (its parent holds none)\n", d.c_str(), plan_file);
      return std::nullopt;
    }
    // season_dir is empty only for the first folder; every later one has to lead to the same
    // season, as one table cannot hold two plans.
    if (!source.season_dir.empty() && dir != source.season_dir) {
      std::fprintf(stderr, "kartpilot-season: %s and %s are folders of different seasons\n",
                   source.season_dir.c_str(), dir.c_str());
      return std::nullopt;
    }
    source.season_dir = dir;
    whole = whole || season_folder;
    if (!season_folder) source.races.push_back(named.filename().string());
  }
  // The season's folder given next to some of its race folders asks for everything, so the names
  // are dropped; an empty list stands for all races.
  if (whole) source.races.clear();
  return source;
}

// The season of the plan with the outcome every chosen folder holds; the
// races that were not chosen, or whose folder holds nothing, are named so.
std::optional<int> gather(const SummarySource& source, Season& season) {
  const kartpilot::Result<std::string> plan = kartpilot::read_file(source.season_dir / plan_file);
  if (!plan.ok()) {
    std::fprintf(stderr, "kartpilot-season: %s\n", plan.error.c_str());
    return exit_unusable;
  }
  const kartpilot::Result<Season> read = read_plan(plan.value);
  if (!read.ok()) {
    std::fprintf(stderr, "kartpilot-season: %s: %s\n", (source.season_dir / plan_file).c_str(),
                 read.error.c_str());
    return exit_unusable;
  }
  season = read.value;
  // The folder the plan was found in, not the one it was made for, so that a season copied or
  // moved to another place is still read from where it lies now.
  season.settings.out_dir = source.season_dir.string();
  season.settings.jobs = 0;
  // A name that is not in the plan stops the summary. Otherwise a mistyped or stray folder would
  // be passed over silently and its race shown as merely missing.
  for (const std::string& name : source.races) {
    if (std::none_of(season.races.begin(), season.races.end(),
                     [&](const RacePlan& r) { return r.folder == name; })) {
      std::fprintf(stderr, "kartpilot-season: %s is no race of the plan in %s\n", name.c_str(),
                   source.season_dir.c_str());
      return exit_unusable;
    }
  }
  for (const RacePlan& race : season.races) {
    RaceOutcome outcome;
    const bool chosen = source.races.empty() ||
                        std::find(source.races.begin(), source.races.end(), race.folder) != source.races.end();
    // Stands only for a race that was not chosen; for a chosen one the next line replaces the
    // whole outcome. One outcome is added per race in the plan's order, so that outcomes and races
    // share their indexes here as they do in run_season.
    outcome.error = "missing: not among the folders given";
    if (chosen) outcome = folder_outcome(season.settings, season.tracks, season.programs, race, race_folder(season, race));
    if (outcome.error == "no result yet") outcome.error = "missing: no " + std::string(race_file) + " in its folder";
    season.outcomes.push_back(outcome);
  }
  return std::nullopt;
}

int summary_command(const Arguments& args) {
  CLI::App app{"Sums up a season's race folders as the season does (table, season.json, "
               "season.svg), naming the races that are missing or did not run. Give the season's "
               "folder (the one holding plan.json) for all its races, or some of its race folders."};
  app.name("kartpilot-season summary");
  std::vector<std::string> dirs;
  std::string out;
  app.add_option("DIR", dirs, "The season's folder, or race folders of one season")
      ->type_name("")->required();
  app.add_option("--out", out,
                 "Folder for season.json and season.svg (default: the season's folder; needed "
                 "when only some race folders are given)")->type_name("FOLDER");
  app.footer(std::string("Exit status: 0 every race ran, 1 some race is missing or did not run, ") +
             "2 bad usage, 3 no plan.json found, folders of different seasons, or an output that "
             "cannot be written.");
  if (std::optional<int> done = parse(app, args.own)) return *done;
  if (!args.commands.empty()) {
    std::fprintf(stderr, "kartpilot-season: summary takes no driver programs; they are in plan.json\n");
    return exit_usage;
  }
  const std::optional<SummarySource> source = summary_source(dirs);
  // summary_source has already printed the reason, so an empty answer needs only the status.
  if (!source) return exit_unusable;
  // Without this rule a partial summary would replace the reports of the whole season, with the
  // races left out shown as missing.
  if (out.empty() && !source->races.empty()) {
    std::fprintf(stderr, "kartpilot-season: a summary of some of the season's races goes to a --out "
                         "of its own, so that %s/season.json and season.svg stay the whole "
                         "season's; give --out FOLDER\n", source->season_dir.c_str());
    return exit_usage;
  }
  Season season;
  if (std::optional<int> failed = gather(*source, season)) return *failed;
  const fs::path folder = out.empty() ? source->season_dir : fs::path(out);
  kartpilot::files::FolderLock lock;
  // Locks the folder that is written to, which for a whole season is the season's own: the reports
  // are not written while a season or a comparison holds it. A new --out folder is made on the
  // way.
  if (std::optional<int> failed = lock_out_folder(folder, lock)) return *failed;
  const int status = write_reports(season, folder);
  kartpilot::files::unlock_folder(lock);
  return status;
}

}  // namespace

// Only the very first word can name a command; anything else there, an option or "--", means a
// season. A driver program that happens to be called "plan" is therefore not mistaken for the
// command, as it comes after "--". The last argument of split_arguments is where the tool's own
// words begin: past the command's name, or right after the program's.
int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "plan") return plan_command(split_arguments(argc, argv, 2));
  if (first == "race") return race_command_main(split_arguments(argc, argv, 2));
  if (first == "summary") return summary_command(split_arguments(argc, argv, 2));
  if (first == "compare") return compare_command(split_arguments(argc, argv, 2));
  return season_command(split_arguments(argc, argv, 1));
}
