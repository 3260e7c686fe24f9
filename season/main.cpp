// kartpilot-season: races every track with every seed, each driver program
// alone (or all together), several races at once, each one run of
// kartpilot-arena; then prints a table and writes season.json and season.svg.
//
//   kartpilot-season --tracks tracks/*.json --seeds 5 --out out/season -- build/release/kartpilot
//
// Exit status: 0 every race ran, 1 bad arguments or nothing could start,
// 2 some race did not run, 4 interrupted (SIGINT or SIGTERM).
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
#include <string>
#include <thread>
#include <vector>

#include "season.h"

namespace {

using namespace kartpilot::season;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int exit_arguments = 1;
constexpr int exit_not_run = 2;
constexpr int exit_interrupted = 4;

// Set by the signal handler; the arenas running, for SIGTERM to reach them.
std::atomic<int> stop_signal{0};
std::atomic<std::atomic<pid_t>*> running_arenas{nullptr};
std::atomic<size_t> running_count{0};

void on_signal(int sig) {
  stop_signal.store(sig);
  // Ctrl-C reaches the arenas from the terminal by itself; a SIGTERM sent to
  // the season alone is passed on.
  if (sig != SIGTERM) return;
  std::atomic<pid_t>* arenas = running_arenas.load();
  const size_t count = running_count.load();
  for (size_t i = 0; arenas != nullptr && i < count; ++i) {
    pid_t pid = arenas[i].load();
    if (pid > 0) ::kill(pid, SIGTERM);
  }
}

void catch_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // A second signal ends the season at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool executable(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(end > start ? dirs.substr(start, end - start) : ".") / name;
    if (executable(candidate)) return candidate.string();
    start = end + 1;
  }
  return "";
}

// --arena as given (looked up on PATH without a slash); else next to this
// program, then the one built beside it, then on PATH.
std::string find_arena(const std::string& given) {
  if (!given.empty()) {
    if (given.find('/') == std::string::npos) return on_path(given);
    return executable(given) ? given : "";
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable(self.parent_path() / "kartpilot-arena")) {
    return (self.parent_path() / "kartpilot-arena").string();
  }
  if (executable(KARTPILOT_SEASON_ARENA)) return KARTPILOT_SEASON_ARENA;
  return on_path("kartpilot-arena");
}

// tracks/ here, else the installed ones (share/kartpilot/tracks beside this
// program's bin), else the source tree's.
std::vector<std::string> bundled_tracks() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path installed = self.parent_path().parent_path() / "share" / "kartpilot" / "tracks";
  fs::path dir = KARTPILOT_SEASON_TRACKS;
  if (fs::is_directory("tracks", ec)) {
    dir = "tracks";
  } else if (!self.empty() && fs::is_directory(installed, ec)) {
    dir = installed;
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One race, from the arena's command line to its outcome; its result as the
// arena printed it stays in the race's folder as result.json.
RaceOutcome run_one(const Season& season, const RacePlan& race, std::atomic<pid_t>* slot) {
  RaceOutcome outcome;
  fs::path folder = fs::path(season.settings.out_dir) / race.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    outcome.error = folder.string() + ": " + ec.message();
    return outcome;
  }
  const fs::path log = folder / "arena.log";
  const Clock::time_point start = Clock::now();
  ArenaRun run = run_arena(arena_arguments(season.settings, season.tracks, season.programs, race),
                           log.string(), slot);
  const double seconds = since(start);
  if (!run.output.empty()) write_file(folder / "result.json", run.output);
  if (!run.started) {
    outcome.error = "cannot start " + season.settings.arena;
  } else if (run.exit_status != 0) {
    std::string reason = run.exit_status > 0 ? log_reason(log.string()) : "";
    outcome.error = (run.exit_status < 0 ? "the arena was ended by signal " + std::to_string(run.signal)
                                         : "the arena exited with status " + std::to_string(run.exit_status)) +
                    (reason.empty() ? "" : ": " + reason);
  } else {
    outcome = read_arena_result(run.output, race);
  }
  // A race the season was stopped during is no full race, however it ended.
  if (stop_signal.load() != 0) {
    outcome.ran = false;
    outcome.error = "interrupted" + (outcome.error.empty() ? "" : ": " + outcome.error);
  }
  outcome.seconds = seconds;
  return outcome;
}

struct Progress {
  std::mutex lock;
  size_t done = 0;
  size_t not_run = 0;
  bool terminal = false;
  Clock::time_point start;
};

void report(Progress& progress, const Season& season, const RacePlan& race,
            const RaceOutcome& outcome) {
  std::lock_guard<std::mutex> guard(progress.lock);
  ++progress.done;
  if (!outcome.ran) ++progress.not_run;
  const size_t total = season.races.size();
  if (progress.terminal) {
    constexpr size_t width = 30;
    const size_t filled = total > 0 ? progress.done * width / total : width;
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu races", bar.c_str(), progress.done, total);
    if (progress.not_run > 0) std::fprintf(stderr, ", %zu not run", progress.not_run);
    std::fprintf(stderr, ", %.1f s", since(progress.start));
    if (progress.done == total) std::fprintf(stderr, "\n");
  } else if (outcome.ran) {
    std::fprintf(stderr, "season: %zu/%zu %s: ran in %.2f s\n", progress.done, total,
                 race.folder.c_str(), outcome.seconds);
  } else {
    std::fprintf(stderr, "season: %zu/%zu %s: not run: %s\n", progress.done, total,
                 race.folder.c_str(), plain_text(outcome.error).c_str());
  }
  std::fflush(stderr);
}

void run_season(Season& season) {
  const size_t total = season.races.size();
  season.outcomes.assign(total, RaceOutcome{});
  // Bigger track files first, so that the long races do not come last.
  std::vector<size_t> order(total);
  std::iota(order.begin(), order.end(), 0);
  std::vector<uintmax_t> sizes;
  for (const TrackEntry& t : season.tracks) {
    std::error_code ec;
    uintmax_t size = fs::file_size(t.file, ec);
    sizes.push_back(ec ? 0 : size);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return sizes[season.races[a].track] > sizes[season.races[b].track];
  });

  const size_t jobs = std::min(static_cast<size_t>(season.settings.jobs), std::max<size_t>(total, 1));
  std::unique_ptr<std::atomic<pid_t>[]> slots(new std::atomic<pid_t>[jobs]);
  for (size_t i = 0; i < jobs; ++i) slots[i].store(0);
  running_count.store(0);
  running_arenas.store(slots.get());
  running_count.store(jobs);

  Progress progress;
  progress.terminal = ::isatty(2) == 1;
  progress.start = Clock::now();
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < jobs; ++w) {
    workers.emplace_back([&, w] {
      for (;;) {
        if (stop_signal.load() != 0) return;
        const size_t k = next.fetch_add(1);
        if (k >= total) return;
        const size_t r = order[k];
        season.outcomes[r] = run_one(season, season.races[r], &slots[w]);
        report(progress, season, season.races[r], season.outcomes[r]);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  running_count.store(0);
  running_arenas.store(nullptr);
  for (RaceOutcome& outcome : season.outcomes) {
    if (!outcome.ran && outcome.error.empty()) outcome.error = "interrupted before it started";
  }
  if (progress.terminal && progress.done < total) std::fprintf(stderr, "\n");
  season.interrupted = stop_signal.load() != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  // Everything after the first "--" names driver commands, split at "--".
  std::vector<std::string> own{argv[0]};
  std::vector<std::vector<std::string>> commands;
  bool in_commands = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      in_commands = true;
      commands.emplace_back();
    } else if (in_commands) {
      commands.back().push_back(a);
    } else {
      own.push_back(a);
    }
  }
  std::erase_if(commands, [](const std::vector<std::string>& c) { return c.empty(); });

  // Options.
  CLI::App app{"Races every track with every seed, with each driver program given after \"--\" "
               "as a player (alone, or all together), several races at once, each one run of "
               "kartpilot-arena; then prints a table per driver and track and writes "
               "season.json and season.svg."};
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  SeasonSettings settings;
  settings.jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("--tracks", settings.tracks, "Track files (default: every bundled track)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--seeds", settings.seeds, "Seeds 1..N for every track")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--out", settings.out_dir, "Folder for every race's folder, season.json and season.svg")
      ->capture_default_str();
  app.add_flag("--together", settings.together, "All programs in one race (default: each alone)");
  app.add_option("--jobs", settings.jobs, "Races at once (default: the number of cores)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--laps", settings.laps, "Laps of every race (default: the track's)")
      ->check(CLI::Range(1, 1000));
  app.add_flag("--realtime", settings.realtime, "Races in real time (default: lockstep)");
  app.add_option("--arena", settings.arena,
                 "The kartpilot-arena binary (default: next to this program, then on PATH)");
  app.footer("Driver programs: kartpilot-season [OPTIONS] -- PROGRAM [ARGS] [-- PROGRAM [ARGS]]\n"
             "Exit status: 0 every race ran, 1 bad arguments, 2 some race did not run, "
             "4 interrupted.");
  std::vector<const char*> own_argv;
  for (const std::string& a : own) own_argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(own_argv.size()), own_argv.data());
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : exit_arguments;
  }
  // What the season needs before any race: programs, tracks, the arena and
  // the output folder.
  if (commands.empty()) {
    std::fprintf(stderr, "kartpilot-season: no driver program; give one after \"--\"\n%s",
                 app.help().c_str());
    return exit_arguments;
  }
  if (settings.tracks.empty()) settings.tracks = bundled_tracks();
  if (settings.tracks.empty()) {
    std::fprintf(stderr, "kartpilot-season: no track files\n");
    return exit_arguments;
  }
  const std::string given_arena = settings.arena;
  settings.arena = find_arena(given_arena);
  if (settings.arena.empty()) {
    std::fprintf(stderr, "kartpilot-season: cannot find %s\n",
                 given_arena.empty() ? "kartpilot-arena (next to this program or on PATH)"
                                     : given_arena.c_str());
    return exit_arguments;
  }
  std::error_code ec;
  fs::create_directories(settings.out_dir, ec);
  if (ec) {
    std::fprintf(stderr, "kartpilot-season: %s: %s\n", settings.out_dir.c_str(), ec.message().c_str());
    return exit_arguments;
  }

  // The plan, then the races.
  Season season;
  season.settings = settings;
  season.tracks = label_tracks(settings.tracks);
  season.programs = name_programs(commands);
  season.races = plan_races(season.tracks, settings.seeds, season.programs.size(), settings.together);
  catch_signals();
  std::fprintf(stderr, "season: %zu races (tracks %zu, seeds %d, drivers %zu%s), %d at once\n",
               season.races.size(), season.tracks.size(), settings.seeds, season.programs.size(),
               settings.together ? " together" : "", settings.jobs);
  run_season(season);
  season.seconds = since(start);

  // The table, season.json and season.svg, also after an interruption.
  const std::vector<DriverTrack> summary = summarise(season);
  std::printf("%s", season_table(season, summary).c_str());
  const fs::path json_file = fs::path(settings.out_dir) / "season.json";
  const fs::path chart_file = fs::path(settings.out_dir) / "season.svg";
  if (!write_file(json_file, season_json(season, summary))) {
    std::fprintf(stderr, "kartpilot-season: cannot write %s\n", json_file.c_str());
  }
  if (!write_file(chart_file, season_svg(season, summary))) {
    std::fprintf(stderr, "kartpilot-season: cannot write %s\n", chart_file.c_str());
  }
  size_t not_run = 0;
  for (const RaceOutcome& o : season.outcomes) not_run += o.ran ? 0 : 1;
  std::printf("%zu race%s in %.1f s%s\nsummary: %s\nchart: %s\n", season.races.size(),
              season.races.size() == 1 ? "" : "s", season.seconds, season.interrupted ? ", interrupted" : "", json_file.c_str(),
              chart_file.c_str());
  std::fflush(stdout);
  if (season.interrupted) return exit_interrupted;
  return not_run > 0 ? exit_not_run : 0;
}
