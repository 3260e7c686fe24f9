// kartpilot-arena: a local race server. Loads a track, starts the driver
// programs given after "--" (each gets the address and a port of its own
// appended), plays one race and prints the result; writes a replay and a
// picture.
//
//   kartpilot-arena --track tracks/oval.json --laps 3 -- build/release/kartpilot
//
// Several drivers: repeat "--" between their commands, or give --players N
// with one command to start it N times.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game.h"
#include "render.h"
#include "server.h"

namespace {

using namespace kartpilot::arena;

constexpr int exit_error = 1;
constexpr int exit_unfinished = 3;
constexpr int exit_interrupted = 128;  // plus the signal's number, as shells report it

struct Options {
  std::string track_file;
  int laps = 0;
  int port = 31337;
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

// The arena's own arguments and, after the first "--", the driver commands
// split at each further "--".
struct SplitArguments {
  std::vector<std::string> own;
  std::vector<std::vector<std::string>> commands;
};

// The installed tracks beside the installed program, else the source tree's.
std::string default_track() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path installed =
        self.parent_path() / KARTPILOT_ARENA_INSTALLED_TRACKS / "oval.json";
    if (std::filesystem::is_regular_file(installed, ec)) return installed.lexically_normal().string();
  }
  return std::string(KARTPILOT_ARENA_TRACKS) + "/oval.json";
}

bool write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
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

// Recordings of an earlier race with more players would be mistaken for
// this race's.
void remove_old_recordings(const std::string& out_dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(out_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("recording-") && name.ends_with(".jsonl")) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

SplitArguments split_arguments(int argc, char** argv) {
  SplitArguments split;
  split.own.push_back(argv[0]);
  bool in_commands = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      in_commands = true;
      split.commands.emplace_back();
      continue;
    }
    if (in_commands) {
      split.commands.back().push_back(a);
    } else {
      split.own.push_back(a);
    }
  }
  std::erase_if(split.commands, [](const std::vector<std::string>& c) { return c.empty(); });
  return split;
}

// Reads the options; on a parse error or --help, returns the exit status
// that CLI11 chose after printing its message.
std::optional<int> parse_options(int argc, char** argv, Options& o) {
  SplitArguments split = split_arguments(argc, argv);
  o.commands = split.commands;
  o.track_file = default_track();
  CLI::App app{"A local race server for kartpilot: plays one race against the driver programs "
               "given after \"--\" (each is started with 127.0.0.1 and a port of its own appended, "
               "so that the result names the program each player came from) or against "
               "players that connect by themselves to --port."};
  // A later option wins, so that scripts can pass overrides on.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--track", o.track_file, "Track file (JSON)")->capture_default_str();
  app.add_option("--laps", o.laps, "Laps to finish (default: the track's, else 3)")
      ->check(CLI::Range(1, 1000));
  app.add_option("--port", o.port, "TCP port on 127.0.0.1; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--players", o.players,
                 "Players to wait for (default: one per driver command, at least 1); with one "
                 "driver command, starts it this many times")
      ->check(CLI::Range(1, 64));
  app.add_flag("--realtime", o.realtime, "Tick at 30 Hz with each player's latest command "
                                         "(default: lockstep, each tick waits for every answer)");
  app.add_option("--seed", o.seed, "Seed of the item boxes and ice")->capture_default_str();
  app.add_option("--tick-limit", o.tick_limit,
                 "Ticks after which the race ends (default: from laps and track size)")
      ->check(CLI::Range(1, 100000000));
  app.add_option("--tick-timeout", o.tick_timeout,
                 "Seconds a lockstep tick waits for an answer before it counts as missed")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 3600.0));
  app.add_option("--welcome-timeout", o.welcome_timeout,
                 "Seconds a player may take to send its name and to answer the welcome")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 3600.0));
  app.add_option("--join-timeout", o.join_timeout,
                 "Seconds to wait for every player to be ready")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));
  app.add_option("--out", o.out_dir, "Folder for replay.jsonl, race.svg and the drivers' logs")
      ->capture_default_str();
  app.add_flag("--json", o.json, "Print the result as JSON on the standard output");
  app.add_flag("--check", o.check, "Only load and check the track, then exit");
  app.add_flag("--require-finish", o.require_finish,
               "Exit with status 3 unless every player finished without a missed answer and "
               "every started driver exited with status 0");
  app.footer("Driver commands: kartpilot-arena [OPTIONS] -- PROGRAM [ARGS] [-- PROGRAM [ARGS]]");
  std::vector<const char*> own_argv;
  for (const std::string& a : split.own) own_argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(own_argv.size()), own_argv.data());
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return std::nullopt;
}

void print_track_summary(const Options& o, const Track& track) {
  std::printf("%s: %s, %d x %d tiles of %d x %d pixels, %zu checkpoints, %zu modifiers, "
              "%zu starts, %zu boxes, %d laps\n",
              o.track_file.c_str(), track.name.c_str(), track.columns, track.rows,
              track.tile_width, track.tile_height, track.path.size(), track.areas.size(),
              track.starts.size(), track.boxes.size(), track.laps);
}

ServerSettings server_settings(const Options& o, const Track& track) {
  ServerSettings settings;
  settings.players = std::max({o.players, static_cast<int>(o.commands.size()), 1});
  settings.laps = o.laps > 0 ? o.laps : track.laps;
  settings.seed = o.seed;
  settings.mode = o.realtime ? Mode::realtime : Mode::lockstep;
  settings.tick_limit = o.tick_limit;
  settings.tick_timeout = o.tick_timeout;
  settings.welcome_timeout = o.welcome_timeout;
  settings.join_timeout = o.join_timeout;
  settings.progress = stderr;
  settings.replay_file = (std::filesystem::path(o.out_dir) / "replay.jsonl").string();
  settings.recording_dir = o.out_dir;
  return settings;
}

// The folder for the race's files, without the recordings of an earlier race.
bool prepare_out_dir(const Options& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  if (ec) {
    std::fprintf(stderr, "kartpilot-arena: %s: %s\n", o.out_dir.c_str(), ec.message().c_str());
    return false;
  }
  remove_old_recordings(o.out_dir);
  return true;
}

// The listening socket, and on the standard error the track and the port
// (which scripts read when they asked for any free port).
Listener listen_and_announce(const Options& o) {
  Listener listener = open_listener(static_cast<uint16_t>(o.port));
  if (listener.fd < 0) {
    std::fprintf(stderr, "kartpilot-arena: cannot listen on %s\n", listener.error.c_str());
    return listener;
  }
  std::fprintf(stderr, "arena: track %s\n", o.track_file.c_str());
  std::fprintf(stderr, "arena: listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener.port));
  std::fflush(stderr);
  return listener;
}

void close_listeners(std::vector<Listener>& listeners) {
  for (Listener& l : listeners) close_listener(l);
}

// Starts every driver command, each with a listener of its own whose port it
// is given, so that the players connecting there are known to come from it;
// false (with the started ones stopped) when one cannot be started.
bool launch_drivers(const Options& o, Listener& listener, std::vector<Listener>& own_listeners,
                    std::vector<Driver>& drivers, std::vector<DriverReport>& reports) {
  auto give_up = [&] {
    close_listener(listener);
    close_listeners(own_listeners);
    wait_drivers(drivers, 0.0);
    return false;
  };
  for (size_t i = 0; i < o.commands.size(); ++i) {
    Listener own = open_listener(0);
    if (own.fd < 0) {
      std::fprintf(stderr, "kartpilot-arena: cannot listen for %s on %s\n",
                   o.commands[i][0].c_str(), own.error.c_str());
      return give_up();
    }
    own_listeners.push_back(own);
    std::string log = (std::filesystem::path(o.out_dir) / ("driver-" + std::to_string(i) + ".log"))
                          .string();
    Driver d = launch_driver(o.commands[i], own.port, log);
    if (d.pid < 0) {
      std::fprintf(stderr, "kartpilot-arena: cannot start %s\n", o.commands[i][0].c_str());
      return give_up();
    }
    drivers.push_back(d);
    reports.push_back({joined(o.commands[i]), log, -1});
  }
  return true;
}

// Gives the drivers a few seconds to exit after the race (one after an
// interrupt) and notes those that did not end well.
void collect_drivers(const std::vector<Driver>& drivers, bool interrupted,
                     std::vector<DriverReport>& reports) {
  std::vector<int32_t> statuses = wait_drivers(drivers, interrupted ? 1.0 : 5.0);
  for (size_t i = 0; i < reports.size(); ++i) {
    reports[i].exit_status = statuses[i];
    if (statuses[i] != 0) {
      std::fprintf(stderr, "arena: driver %zu (%s) ended with %s; its output is in %s\n", i,
                   reports[i].command.c_str(),
                   statuses[i] < 0 ? "no exit status"
                                   : ("status " + std::to_string(statuses[i])).c_str(),
                   reports[i].log_file.c_str());
    }
  }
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
  kartpilot::view::RenderResult svg = kartpilot::view::render_svg(track.file_text, result.replay, 99);
  w.have_picture = svg.ok && write_file(w.picture, svg.svg);
  if (!svg.ok) std::fprintf(stderr, "arena: no picture: %s\n", svg.error.c_str());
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
  return good ? 0 : exit_unfinished;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (std::optional<int> done = parse_options(argc, argv, o)) return *done;

  TrackLoad load = load_track(o.track_file);
  if (!load.ok) {
    std::fprintf(stderr, "kartpilot-arena: %s\n", load.error.c_str());
    return exit_error;
  }
  const Track& track = load.track;
  if (o.check) {
    print_track_summary(o, track);
    return 0;
  }

  if (o.commands.size() == 1 && o.players > 1) {
    o.commands.resize(static_cast<size_t>(o.players), o.commands[0]);
  }
  ServerSettings settings = server_settings(o, track);
  if (!prepare_out_dir(o)) return exit_error;
  Listener listener = listen_and_announce(o);
  if (listener.fd < 0) return exit_error;
  settings.interrupt_fd = catch_interrupts();

  std::vector<Listener> own_listeners;
  std::vector<Driver> drivers;
  std::vector<DriverReport> reports;
  if (!launch_drivers(o, listener, own_listeners, drivers, reports)) return exit_error;
  for (const Driver& d : drivers) settings.drivers.push_back(d.pid);
  for (const Listener& l : own_listeners) settings.program_listeners.push_back(l.fd);

  RaceResult result = run_race(listener, track, settings);
  close_listener(listener);
  close_listeners(own_listeners);
  collect_drivers(drivers, result.interrupted, reports);
  result.drivers = reports;
  if (!result.ok) {
    std::fprintf(stderr, "kartpilot-arena: %s\n", result.error.c_str());
    return caught_signal != 0 ? exit_interrupted + caught_signal : exit_error;
  }

  Written written = draw_picture(o, track, result);
  print_result(o, result, written);
  return exit_status(o, result);
}
