// One race: the arena's command line, running it, reading what it printed,
// and the race's folder filled.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "files/files.h"
#include "season/season.h"
#include "text/text.h"

namespace kartpilot::season {

namespace {

// A whole number from lowest to the top of the int32 range, or nothing (NaN
// and out of range included).
bool read_int(const cJSON* item, int32_t& out, double lowest = -2147483648.0) {
  return whole_number(item, lowest, 2147483647.0, out);
}

// A player of the arena's result and the index of the program it came from
// (-1: none); false when it is not one.
bool read_player(const cJSON* item, PlayerOutcome& p, int32_t& program) {
  if (!cJSON_IsObject(item)) return false;
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
  const cJSON* laps = cJSON_GetObjectItemCaseSensitive(item, "lap_ticks");
  const cJSON* from = cJSON_GetObjectItemCaseSensitive(item, "program");
  program = -1;
  if (!cJSON_IsNull(from) && (!read_int(from, program) || program < 0)) return false;
  if (!read_int(cJSON_GetObjectItemCaseSensitive(item, "id"), p.id) || !cJSON_IsString(name) ||
      !cJSON_IsArray(laps) ||
      !read_int(cJSON_GetObjectItemCaseSensitive(item, "best_lap_ticks"), p.best_lap_ticks) ||
      !read_int(cJSON_GetObjectItemCaseSensitive(item, "missed_answers"), p.missed_answers, 0.0)) {
    return false;
  }
  p.name = name->valuestring;
  p.finished = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(item, "finished"));
  const cJSON* lap = nullptr;
  cJSON_ArrayForEach(lap, laps) {
    int32_t ticks = 0;
    if (!read_int(lap, ticks, 1.0)) return false;  // a lap takes a tick at least
    p.lap_ticks.push_back(ticks);
  }
  return true;
}

// How each started program ended: the arena's "drivers", in the order of
// its command line, which is the plan's. Entries that are not as expected
// leave the program's end unknown rather than fail the race.
void read_program_ends(const cJSON* drivers, std::vector<PlayerOutcome>& players) {
  for (size_t k = 0; k < players.size(); ++k) {
    const cJSON* entry = cJSON_GetArrayItem(drivers, static_cast<int>(k));
    if (!cJSON_IsObject(entry) || k > 100000) break;
    int32_t value = 0;
    if (read_int(cJSON_GetObjectItemCaseSensitive(entry, "exit_status"), value, 0.0)) {
      players[k].exit_status = value;
    }
    if (read_int(cJSON_GetObjectItemCaseSensitive(entry, "signal"), value, 1.0)) players[k].signal = value;
  }
}

// Whether the arena printed the result of a whole race: it says it was not
// interrupted, and the arena ended well or was stopped only after the race
// was over (the season's signal came late).
bool whole_result(const ArenaRun& run, int stop_signal) {
  const bool ended_well = run.exit_status == 0 || (stop_signal != 0 && run.exit_status == 128 + stop_signal);
  if (!run.started || !ended_well) return false;
  Json root(cJSON_ParseWithLength(run.output.data(), run.output.size()));
  return root && cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(root.get(), "interrupted"));
}

std::string failure(const ArenaRun& run, const std::string& arena, const std::string& log) {
  if (!run.started) return "cannot start " + arena;
  if (run.exit_status < 0) return "the arena was ended by signal " + std::to_string(run.signal);
  const std::string reason = log_reason(log);
  return "the arena exited with status " + std::to_string(run.exit_status) +
         (reason.empty() ? "" : ": " + reason);
}

// What one run of the arena gave: a race that counts whenever its result is
// whole, whichever signal came; else why not.
RaceOutcome arena_outcome(const ArenaRun& run, const RacePlan& race, const std::string& arena,
                          const std::string& log, int stop_signal) {
  RaceOutcome outcome;
  if (whole_result(run, stop_signal)) return read_arena_result(run.output, race);
  if (run.started && run.exit_status == 0) {
    outcome = read_arena_result(run.output, race);
    if (!outcome.ran) return outcome;
    outcome = RaceOutcome{};
    outcome.error = "the arena's race was interrupted";
  } else {
    outcome.error = failure(run, arena, log);
  }
  if (stop_signal != 0) outcome.error = "interrupted: " + outcome.error;
  return outcome;
}

}  // namespace

std::vector<std::string> arena_arguments(const SeasonSettings& settings,
                                         const std::vector<TrackEntry>& tracks,
                                         const std::vector<Program>& programs,
                                         const RacePlan& race, const std::string& folder) {
  std::vector<std::string> argv{settings.arena,
                                "--track", tracks[race.track].file,
                                "--port", "0",
                                "--json",
                                "--seed", std::to_string(race.seed),
                                "--out", folder};
  if (settings.laps > 0) {
    argv.push_back("--laps");
    argv.push_back(std::to_string(settings.laps));
  }
  if (settings.realtime) argv.push_back("--realtime");
  for (size_t p : race.programs) {
    argv.push_back("--");
    argv.insert(argv.end(), programs[p].command.begin(), programs[p].command.end());
  }
  return argv;
}

ArenaRun run_arena(const std::vector<std::string>& argv, const std::string& error_file,
                   std::atomic<pid_t>* running, const std::atomic<int>* stop) {
  ArenaRun run;
  // Close-on-exec, so that arenas started meanwhile by other threads hold no
  // copy of the writing end (the reader would then never see the end).
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // Closed by the exec; a failed exec sends its errno through it instead.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  const pid_t season = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec: the season has threads.
    // A group of its own, so that the season alone decides which signal
    // reaches the race and when; and it dies with the season, so that
    // nothing writes into the race's folder once its owner is gone.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != season) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execv(pointers[0], pointers.data());
    const int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(report[0]);
    return run;
  }
  ::setpgid(pid, pid);
  int exec_error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    ::close(out[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return run;
  }
  run.started = true;
  if (running != nullptr) running->store(pid);
  // A signal that came while it was being started found no pid to pass to.
  if (stop != nullptr && stop->load() != 0) ::kill(-pid, stop->load());

  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  // Cleared before the wait: a pid not yet waited for cannot have been reused.
  if (running != nullptr) running->store(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

RaceOutcome read_arena_result(std::string_view json, const RacePlan& race) {
  RaceOutcome outcome;
  Json root(cJSON_ParseWithLength(json.data(), json.size()));
  const cJSON* players = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "players") : nullptr;
  if (!cJSON_IsArray(players)) {
    outcome.error = "the arena printed no result";
    return outcome;
  }
  const cJSON* track = cJSON_GetObjectItemCaseSensitive(root.get(), "track");
  if (cJSON_IsString(track)) outcome.track_name = track->valuestring;

  outcome.players.resize(race.programs.size());
  for (size_t k = 0; k < race.programs.size(); ++k) outcome.players[k].program = race.programs[k];
  // Players in the order they joined: the first of a program counts.
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, players) {
    PlayerOutcome p;
    int32_t program = -1;
    if (!read_player(item, p, program)) {
      outcome.error = "the arena's result has a player without id, name, laps, answers or program";
      return outcome;
    }
    if (program < 0 || static_cast<size_t>(program) >= race.programs.size()) continue;
    PlayerOutcome& slot = outcome.players[static_cast<size_t>(program)];
    if (slot.id >= 0) continue;
    p.program = slot.program;
    slot = p;
  }
  read_program_ends(cJSON_GetObjectItemCaseSensitive(root.get(), "drivers"), outcome.players);
  outcome.ran = true;
  return outcome;
}

bool crashed(const PlayerOutcome& p) { return p.exit_status > 0 || p.signal > 0; }

std::string crash_text(const PlayerOutcome& p) {
  if (p.signal > 0) return "signal " + std::to_string(p.signal);
  if (p.exit_status > 0) return "exit status " + std::to_string(p.exit_status);
  return "";
}

std::string log_reason(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

}  // namespace kartpilot::season

namespace kartpilot::season {

RaceOutcome run_race(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                     const std::vector<Program>& programs, const RacePlan& race,
                     const std::string& folder, std::atomic<pid_t>* running,
                     const std::atomic<int>& stop) {
  RaceOutcome outcome;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    outcome.error = folder + ": " + ec.message();
    return outcome;
  }
  files::FolderLock lock = files::lock_folder(folder);
  if (!lock.held) {
    outcome.error = lock.error;
    return outcome;
  }
  // A record of an earlier try would otherwise stand for this race while it runs.
  std::filesystem::remove(std::filesystem::path(folder) / race_file, ec);
  const std::string log = (std::filesystem::path(folder) / "arena.log").string();
  const auto start = std::chrono::steady_clock::now();
  const ArenaRun run = run_arena(arena_arguments(settings, tracks, programs, race, folder), log, running, &stop);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::string error;
  if (!run.output.empty() && !write_file(std::filesystem::path(folder) / "result.json", run.output)) {
    error = "cannot write " + (std::filesystem::path(folder) / "result.json").string();
  }
  outcome = arena_outcome(run, race, settings.arena, log, stop.load());
  if (!error.empty() && outcome.ran) {
    outcome.ran = false;
    outcome.error = error;
  }
  outcome.seconds = took.count();
  if (!write_file(std::filesystem::path(folder) / race_file,
                  race_record(settings, tracks, programs, race, outcome)) && outcome.ran) {
    outcome.ran = false;
    outcome.error = "cannot write " + (std::filesystem::path(folder) / race_file).string();
  }
  files::unlock_folder(lock);
  return outcome;
}

}  // namespace kartpilot::season
