// kartpilot-arena: a local race server. Loads a track, starts the driver
// programs given after "--" (each gets the address and a port of its own
// appended), plays one race and prints the result; writes a replay and a
// picture.
//
//   kartpilot-arena --track tracks/oval.json --laps 3 -- build/release/kartpilot
//
// Several drivers: repeat "--" between their commands, or give --players N
// with one command to start it N times.
//
// Index
//   - Options            Options, default_track, add_race_options,
//                        add_output_options, parse_options
//   - Interrupts         on_signal, catch_interrupts
//   - The track          print_track_summary, print_track_warnings
//   - The output folder  OutFolder, race_would_replace, prepare_out_dir,
//                        discard_out_dir, keep_unstarted, write_file
//   - Ports and drivers  player_count, listen_and_announce,
//                        open_program_listeners, launch_drivers, collect_drivers
//   - The race           server_settings, draw_picture, print_result,
//                        exit_status, hold_race, main
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "files/files.h"
#include "recording/recording.h"
#include "view/render.h"
#include "arena/rules.h"
#include "arena/server.h"

namespace {

using namespace kartpilot::arena;
using kartpilot::cli::exit_interrupted;
using kartpilot::cli::exit_outcome;
using kartpilot::cli::exit_unusable;
using kartpilot::cli::exit_usage;
using kartpilot::cli::add_number;
using kartpilot::cli::add_whole;

// exit_outcome (cli.h): no race held, or one not finished under
// --require-finish; exit_unusable: a track, port, program or folder it cannot
// work with.

// Where a race's files wait until the race starts, inside --out.
constexpr const char* staging_name = ".kartpilot-arena-starting";

//-----------------------------------------------------------------------------
// Options
//-----------------------------------------------------------------------------

struct Options {
  std::string track_file;
  int laps = 0;
  int port = 31337;
  bool port_given = false;  // --port on the command line: listen there even if every player is started
  int players = 0;
  bool realtime = false;
  uint32_t seed = 1;
  int tick_limit = 0;
  double tick_timeout = 1.0;
  double welcome_timeout = 10.0;
  double join_timeout = 30.0;
  std::string out_dir = "out";
  bool json = false;
  bool check = false;
  bool require_finish = false;
  std::vector<std::vector<std::string>> commands;  // driver programs with their arguments
};

// The bundled oval, found from the program's own place (installed or in the
// build tree); a bare name, refused as missing, where there is none.
std::string default_track() {
  const std::string bundled = kartpilot::cli::data_path("tracks/oval.json");
  return bundled.empty() ? std::string("tracks/oval.json") : bundled;
}

// The track, the players and the clock of the race.
void add_race_options(CLI::App& app, Options& o) {
  app.add_option("--track", o.track_file,
                 "Track file (JSON), a server's welcome line or a recording (the map of its welcome)")
      ->type_name("FILE")
      ->capture_default_str();
  add_whole(app, "--laps", o.laps, "Laps to finish (default: the track's, else 3)", 1, 1000);
  add_whole(app, "--port", o.port,
            "TCP port on 127.0.0.1 for players that connect by themselves; 0 picks a free one "
            "(printed on the standard error). Not opened unless given when every player is a "
            "started driver command",
            0, 65535)
      ->capture_default_str();
  add_whole(app, "--players", o.players,
            "Players to wait for (default: one per driver command, at least 1); with one "
            "driver command, starts it this many times",
            1, 64);
  app.add_flag("--realtime", o.realtime, "Tick at 30 Hz with each player's latest command "
                                         "(default: lockstep, each tick waits for every answer)");
  add_whole(app, "--seed", o.seed, "Seed of the item boxes and ice", 0, UINT32_MAX)
      ->capture_default_str();
  add_whole(app, "--tick-limit", o.tick_limit,
            "Ticks after which the race ends (default: from laps and track size)", 1, 100000000);
  add_number(app, "--tick-timeout", o.tick_timeout,
             "Seconds a lockstep tick waits for an answer before it counts as missed", 0.001, 3600.0)
      ->capture_default_str();
  add_number(app, "--welcome-timeout", o.welcome_timeout,
             "Seconds a player may take to send its name and to answer the welcome", 0.001, 3600.0)
      ->capture_default_str();
  add_number(app, "--join-timeout", o.join_timeout, "Seconds to wait for every player to be ready",
             0.001, 86400.0)
      ->capture_default_str();
}

// What the arena writes and how it ends.
void add_output_options(CLI::App& app, Options& o) {
  app.add_option("--out", o.out_dir,
                 "Folder for replay.jsonl, race.svg, recording-ID.jsonl and driver-N.log. Left as "
                 "it was unless a race starts; then the earlier race's recording-N, driver-N, "
                 "explanation-N and race.svg files go")->type_name("FOLDER")
      ->capture_default_str();
  app.add_flag("--json", o.json, "Print the result as JSON on the standard output");
  app.add_flag("--check", o.check,
               "Only load and check the track (warnings on the standard error), then exit");
  app.add_flag("--require-finish", o.require_finish,
               "Exit with status 1 unless every player finished without a missed answer and "
               "every started driver exited with status 0");
}

// Reads the options; on a parse error, --help or --version, returns the exit
// status after the parser printed its message: 0, or exit_usage for a mistake.
std::optional<int> parse_options(int argc, char** argv, Options& o) {
  kartpilot::cli::Arguments split = kartpilot::cli::split_arguments(argc, argv);
  o.commands = split.commands;
  o.track_file = default_track();
  CLI::App app{"A local race server for kartpilot: plays one race against the driver programs "
               "given after \"--\" (each is started with 127.0.0.1 and a port of its own appended, "
               "so that the result names the program each player came from) or against "
               "players that connect by themselves to --port."};
  // A later option wins, so that scripts can pass overrides on.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  kartpilot::cli::add_version(app, "kartpilot-arena", kartpilot::driver_version);
  add_race_options(app, o);
  add_output_options(app, o);
  app.footer("Driver commands: kartpilot-arena [OPTIONS] -- PROGRAM [ARGS] [-- PROGRAM [ARGS]]\n"
             "Exit status: 0 a race was held (and finished, under --require-finish); 1 no race "
             "was held, or one not finished under --require-finish; 2 options it cannot take; "
             "3 a track, port, program or output folder it cannot work with; 128 + N after "
             "signal N (130 for SIGINT, 143 for SIGTERM).");
  if (std::optional<int> done = kartpilot::cli::parse_command_line(app, split.own)) return done;
  o.port_given = app.count("--port") > 0;
  return std::nullopt;
}

//-----------------------------------------------------------------------------
// Interrupts: SIGINT and SIGTERM end the race through a pipe that the server
// polls; a second one ends the program the usual way.
//-----------------------------------------------------------------------------

volatile std::sig_atomic_t caught_signal = 0;
int interrupt_pipe[2] = {-1, -1};

void on_signal(int number) {
  if (caught_signal == 0) caught_signal = number;
  int saved = errno;
  char byte = 1;
  ssize_t ignored = ::write(interrupt_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// The read end for the server, or -1 when no pipe could be made.
int catch_interrupts() {
  if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return interrupt_pipe[0];
}

//-----------------------------------------------------------------------------
// The track
//-----------------------------------------------------------------------------

void print_track_summary(const Options& o, const Track& track) {
  const auto count = [](std::size_t n, std::string_view one, std::string_view many) {
    return count_text(static_cast<int64_t>(n), one, many);
  };
  const std::string counts = count(track.map.path.size(), "checkpoint", "checkpoints") + ", " +
                             count(track.map.modifiers.size(), "modifier", "modifiers") + ", " +
                             count(track.starts.size(), "start", "starts") + ", " +
                             count(track.boxes.size(), "box", "boxes") + ", " +
                             laps_text(track.laps);
  std::printf("%s: %s, %d x %d tiles of %d x %d pixels, %s\n", o.track_file.c_str(),
              track.name.c_str(), track.map.columns, track.map.rows, track.map.tile_width, track.map.tile_height,
              counts.c_str());
}

void print_track_warnings(const Options& o, const Track& track) {
  for (const std::string& w : track.warnings) {
    std::fprintf(stderr, "kartpilot-arena: %s: warning: %s\n", o.track_file.c_str(), w.c_str());
  }
}

//-----------------------------------------------------------------------------
// The output folder
//-----------------------------------------------------------------------------

// The race's folder: files go to the staging folder inside it until the
// race starts (publish_race_files), so a race that never starts leaves the
// folder as it was. Locked from before the staging folder is made until the
// arena ends, so that no other arena (or season, or scripts/play) writes there
// meanwhile.
struct OutFolder {
  std::filesystem::path dir;
  std::filesystem::path staging;
  bool created = false;  // the arena made dir; it goes again when nothing was left in it
  kartpilot::files::FolderLock lock;
};

// Whether the track file is one the race would clear or write over in the
// folder (the same file, by identity): the earlier race's recording, say.
bool race_would_replace(const std::string& track_file, const std::string& out_dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(out_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!race_file(name) && name != "replay.jsonl") continue;
    std::error_code same_ec;
    if (std::filesystem::equivalent(entry.path(), track_file, same_ec)) return true;
  }
  return false;
}

// Makes the folder (and a fresh staging folder in it); nothing of what it
// already holds is touched.
bool prepare_out_dir(const Options& o, OutFolder& out) {
  std::error_code ec;
  out.dir = o.out_dir;
  out.staging = out.dir / staging_name;
  out.created = std::filesystem::create_directories(out.dir, ec);
  if (ec || !std::filesystem::is_directory(out.dir, ec)) {
    std::fprintf(stderr, "kartpilot-arena: --out %s: %s; a folder was wanted\n", o.out_dir.c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return false;
  }
  out.lock = kartpilot::files::lock_folder(o.out_dir);
  if (!out.lock.held) {
    std::fprintf(stderr, "kartpilot-arena: %s\n", out.lock.error.c_str());
    if (out.created) std::filesystem::remove(out.dir, ec);
    return false;
  }
  // What a killed arena left to stage goes: this start is the folder's only writer.
  std::filesystem::remove_all(out.staging, ec);
  if (!std::filesystem::create_directory(out.staging, ec)) {
    std::fprintf(stderr, "kartpilot-arena: cannot write in %s: %s\n", o.out_dir.c_str(),
                 ec ? ec.message().c_str() : "the staging folder is in the way");
    kartpilot::files::unlock_folder(out.lock);
    if (out.created) std::filesystem::remove(out.dir, ec);
    return false;
  }
  return true;
}

// A start that failed: what was staged goes, the lock, and the folder the arena made.
void discard_out_dir(OutFolder& out) {
  std::error_code ec;
  std::filesystem::remove_all(out.staging, ec);
  kartpilot::files::unlock_folder(out.lock);
  if (out.created) std::filesystem::remove(out.dir, ec);
}

// A race that was not held: the staging folder stays only when the players
// or drivers left something there to read.
void keep_unstarted(OutFolder& out) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(out.staging, ec)) {
    std::error_code size_ec;
    if (entry.is_regular_file(size_ec) && entry.file_size(size_ec) == 0) {
      std::filesystem::remove(entry.path(), size_ec);
    }
  }
  if (std::filesystem::is_empty(out.staging, ec) && !ec) {
    discard_out_dir(out);
    return;
  }
  std::fprintf(stderr, "kartpilot-arena: no race started, so %s is as it was; what the players and "
                       "drivers wrote is in %s\n",
               out.dir.c_str(), out.staging.c_str());
}

bool write_file(const std::filesystem::path& file, const std::string& text) {
  const kartpilot::Result<void> written = kartpilot::files::write_whole_file(file.string(), text);
  if (written.ok()) return true;
  std::fprintf(stderr, "kartpilot-arena: %s\n", written.error.c_str());
  return false;
}

//-----------------------------------------------------------------------------
// Ports and drivers
//-----------------------------------------------------------------------------

int player_count(const Options& o) {
  return std::max({o.players, static_cast<int>(o.commands.size()), 1});
}

// The server's own listening socket, for players that connect by themselves:
// needed when more players are awaited than are started, or when --port was
// given. On the standard error the track and the port (which scripts read
// when they asked for any free port).
bool listen_and_announce(const Options& o, Listener& listener) {
  std::fprintf(stderr, "kartpilot-arena: track %s\n", o.track_file.c_str());
  if (!o.port_given && player_count(o) <= static_cast<int>(o.commands.size())) {
    std::fprintf(stderr, "kartpilot-arena: every player is started here, so no port is opened for others "
                         "(--port opens one)\n");
    return true;
  }
  listener = open_listener(static_cast<uint16_t>(o.port));
  if (listener.fd < 0) {
    std::fprintf(stderr, "kartpilot-arena: cannot listen on %s\n", listener.error.c_str());
    return false;
  }
  std::fprintf(stderr, "kartpilot-arena: listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener.port));
  std::fflush(stderr);
  return true;
}

void close_listeners(std::vector<Listener>& listeners) {
  for (Listener& l : listeners) close_listener(l);
}

// A listener per driver command, so that the players connecting there are
// known to come from it.
bool open_program_listeners(const Options& o, std::vector<Listener>& own_listeners) {
  for (const std::vector<std::string>& command : o.commands) {
    Listener own = open_listener(0);
    if (own.fd < 0) {
      std::fprintf(stderr, "kartpilot-arena: cannot listen for %s on %s\n", command[0].c_str(),
                   own.error.c_str());
      return false;
    }
    own_listeners.push_back(own);
  }
  return true;
}

// Starts every driver command, each given its own listener's port, its log
// in the staging folder; false (with the started ones stopped) when one
// cannot be started.
bool launch_drivers(const Options& o, const OutFolder& out, const std::vector<Listener>& own_listeners,
                    std::vector<Driver>& drivers, std::vector<DriverReport>& reports) {
  for (size_t i = 0; i < o.commands.size(); ++i) {
    const std::string log = "driver-" + std::to_string(i) + ".log";
    Driver d = launch_driver(o.commands[i], own_listeners[i].port, (out.staging / log).string());
    if (d.pid < 0) {
      std::fprintf(stderr, "kartpilot-arena: cannot start %s: %s\n", o.commands[i][0].c_str(),
                   d.error.c_str());
      wait_drivers(drivers, 0.0);
      return false;
    }
    drivers.push_back(d);
    reports.push_back({kartpilot::joined(o.commands[i]), (out.dir / log).string(), -1, 0});
  }
  return true;
}

// Gives the drivers a few seconds to exit after the race (one after an
// interrupt) and notes those that did not end well.
void collect_drivers(const std::vector<Driver>& drivers, bool interrupted,
                     std::vector<DriverReport>& reports) {
  std::vector<DriverEnd> ends = wait_drivers(drivers, interrupted ? 1.0 : 5.0);
  for (size_t i = 0; i < reports.size() && i < ends.size(); ++i) {
    reports[i].exit_status = ends[i].exit_status;
    reports[i].signal = ends[i].signal;
    if (ends[i].exit_status != 0) {
      const std::string how = ends[i].signal > 0      ? "signal " + std::to_string(ends[i].signal)
                              : ends[i].exit_status < 0 ? std::string("no exit status")
                                                        : "status " + std::to_string(ends[i].exit_status);
      std::fprintf(stderr, "kartpilot-arena: driver %zu (%s) ended with %s; its output is in %s\n", i,
                   reports[i].command.c_str(), how.c_str(), reports[i].log_file.c_str());
    }
  }
}

//-----------------------------------------------------------------------------
// The race
//-----------------------------------------------------------------------------

ServerSettings server_settings(const Options& o, const Track& track, const OutFolder& out) {
  ServerSettings settings;
  settings.players = player_count(o);
  settings.laps = o.laps > 0 ? o.laps : track.laps;
  settings.seed = o.seed;
  settings.mode = o.realtime ? Mode::realtime : Mode::lockstep;
  settings.tick_limit = o.tick_limit;
  settings.tick_timeout = o.tick_timeout;
  settings.welcome_timeout = o.welcome_timeout;
  settings.join_timeout = o.join_timeout;
  settings.progress = stderr;
  settings.replay_file = (out.dir / "replay.jsonl").string();
  settings.recording_dir = out.staging.string();
  settings.publish_dir = out.dir.string();
  return settings;
}

struct Written {
  std::filesystem::path replay;
  std::filesystem::path picture;
  bool have_picture = false;
};

// The replay was written as the race ran; the picture is drawn from it.
Written draw_picture(const Options& o, const Track& track, const RaceResult& result) {
  Written w;
  w.replay = std::filesystem::path(o.out_dir) / "replay.jsonl";
  w.picture = std::filesystem::path(o.out_dir) / "race.svg";
  kartpilot::Result<std::string> svg = kartpilot::view::render_svg(track.file_text, result.replay, 99);
  w.have_picture = svg.ok() && write_file(w.picture, svg.value);
  if (!svg.ok()) std::fprintf(stderr, "kartpilot-arena: no picture: %s\n", svg.error.c_str());
  return w;
}

void print_result(const Options& o, const RaceResult& result, const Written& w) {
  if (o.json) {
    std::printf("%s\n", result_json(result).c_str());
  } else {
    std::printf("%s", result_table(result).c_str());
    std::printf("replay: %s\n", w.replay.c_str());
    if (w.have_picture) std::printf("picture: %s\n", w.picture.c_str());
  }
  std::fflush(stdout);
}

int exit_status(const Options& o, const RaceResult& result) {
  if (caught_signal != 0) return exit_interrupted + caught_signal;
  if (!o.require_finish) return 0;
  bool good = !result.players.empty();
  for (const PlayerResult& p : result.players) good = good && p.finished && p.missed_answers == 0;
  for (const DriverReport& d : result.drivers) good = good && d.exit_status == 0;
  return good ? 0 : exit_outcome;
}

// The race itself, once every input, port and program is known to work.
int hold_race(const Options& o, const Track& track, OutFolder& out, Listener& listener,
              std::vector<Listener>& own_listeners, ServerSettings& settings,
              const std::vector<Driver>& drivers, std::vector<DriverReport>& reports) {
  for (const Driver& d : drivers) settings.drivers.push_back(d.pid);
  for (const Listener& l : own_listeners) settings.program_listeners.push_back(l.fd);
  RaceResult result = run_race(listener, track, settings);
  close_listener(listener);
  close_listeners(own_listeners);
  if (!result.ok) {
    for (DriverReport& r : reports) {
      r.log_file = (out.staging / std::filesystem::path(r.log_file).filename()).string();
    }
  }
  collect_drivers(drivers, result.interrupted, reports);
  result.drivers = reports;
  if (!result.ok) {
    std::fprintf(stderr, "kartpilot-arena: %s\n", result.error.c_str());
    keep_unstarted(out);
    return caught_signal != 0 ? exit_interrupted + caught_signal : exit_outcome;
  }
  Written written = draw_picture(o, track, result);
  print_result(o, result, written);
  return exit_status(o, result);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (std::optional<int> done = parse_options(argc, argv, o)) return *done;

  kartpilot::Result<Track> load = load_track(o.track_file);
  if (!load.ok()) {
    std::fprintf(stderr, "kartpilot-arena: %s\n", load.error.c_str());
    return exit_unusable;
  }
  const Track& track = load.value;
  print_track_warnings(o, track);
  if (o.check) {
    print_track_summary(o, track);
    return 0;
  }

  if (race_would_replace(o.track_file, o.out_dir)) {
    std::fprintf(stderr, "kartpilot-arena: --track %s is a file of the race in --out %s, which a new "
                         "race there replaces; copy it elsewhere or give another --out\n",
                 o.track_file.c_str(), o.out_dir.c_str());
    return exit_unusable;
  }
  if (o.commands.size() == 1 && o.players > 1) {
    o.commands.resize(static_cast<size_t>(o.players), o.commands[0]);
  }
  Listener listener;
  std::vector<Listener> own_listeners;
  auto give_up = [&] {
    close_listener(listener);
    close_listeners(own_listeners);
    return exit_unusable;
  };
  OutFolder out;
  if (!listen_and_announce(o, listener) || !open_program_listeners(o, own_listeners) ||
      !prepare_out_dir(o, out)) {
    return give_up();
  }
  ServerSettings settings = server_settings(o, track, out);
  settings.interrupt_fd = catch_interrupts();
  std::vector<Driver> drivers;
  std::vector<DriverReport> reports;
  if (!launch_drivers(o, out, own_listeners, drivers, reports)) {
    discard_out_dir(out);
    return give_up();
  }
  const int status = hold_race(o, track, out, listener, own_listeners, settings, drivers, reports);
  kartpilot::files::unlock_folder(out.lock);
  return status;
}
