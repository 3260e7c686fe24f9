// The race server: listens on 127.0.0.1, lets players log in, plays the race
// in lockstep or in real time, and reports the result. Also starts driver
// programs and reports what a race produced.
//
// Index
//   - Settings     Mode, ServerSettings
//   - Listening    Listener, open_listener, close_listener
//   - Results      PlayerResult, DriverReport, RaceResult
//   - Serving      run_race
//   - Drivers      Driver, launch_driver, DriverEnd, wait_drivers
//   - Reports      count_text, laps_text, result_table, result_json, replay_result
//   - Files        LineFile, open_line_file, write_line, write_lines,
//                  close_line_file, race_file, publish_race_files
//
// Wire: every line ends in "\n" (a "\r" before it is dropped). A player
// sends its name; the server answers {"id": N, "map": {...}}; the player
// answers "1" once it is ready; then one tick message per tick goes to every
// player and one command line (a decimal integer, 0..63) comes back per tick.
//
// Answers: the k-th line a player sends after "1" answers the k-th tick
// message. An answer that is not there when its tick is played is missed (the
// player's last command is used again); when it arrives afterwards it is late
// (lockstep drops it, real time takes it as the latest command). A line that
// is no command in 0..63 is garbage: counted, the last command stays. A line
// sent before there is a tick to answer is garbage too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "arena/rules.h"
#include "text/result.h"

namespace kartpilot::arena {

//-----------------------------------------------------------------------------
// Settings
//-----------------------------------------------------------------------------

enum class Mode : int32_t {
  lockstep,  // each tick waits for every answer (or the tick timeout)
  realtime,  // ticks at 30 Hz with each player's latest command
};

struct ServerSettings {
  int32_t players = 1;            // players to wait for before the start
  int32_t laps = 3;               // laps to finish
  uint32_t seed = 1;              // item boxes and ice
  Mode mode = Mode::lockstep;
  int32_t tick_limit = 0;         // ticks; 0: default_tick_limit
  double tick_timeout = 1.0;      // seconds a lockstep tick waits for answers
  double welcome_timeout = 10.0;  // seconds a player may take to answer "1"
  double join_timeout = 30.0;     // seconds to wait for all players to be ready
  std::FILE* progress = nullptr;  // lap lines and notes, or nothing
  std::vector<pid_t> drivers;     // started programs: once all have exited, nobody else is awaited
  // Listening sockets on 127.0.0.1, one per started program, by the
  // program's index: a player that connects to one came from that program.
  std::vector<int> program_listeners;
  int interrupt_fd = -1;          // readable once the race must end at once; -1: never
  std::string replay_file;        // written as the race runs; empty: kept in the result only
  std::string recording_dir;      // recording-<id>.jsonl per player; empty: none
  // When set, recording_dir is a staging folder: once the race starts (every
  // player is lined up, before the first tick), publish_race_files moves what
  // it holds into publish_dir, so that a race that never starts leaves that
  // folder as it was.
  std::string publish_dir;
};

//-----------------------------------------------------------------------------
// Listening
//-----------------------------------------------------------------------------

struct Listener {
  int fd = -1;        // listening socket on 127.0.0.1
  uint16_t port = 0;  // the bound port (the chosen one when 0 was asked)
  std::string error;  // why opening failed
};

Listener open_listener(uint16_t port);
void close_listener(Listener& listener);

//-----------------------------------------------------------------------------
// Results
//-----------------------------------------------------------------------------

struct PlayerResult {
  int32_t id = 0;
  std::string name;
  int32_t program = -1;            // index of the started program it came from; -1: none
  int32_t laps = 0;                // completed
  bool finished = false;
  bool left = false;               // closed the connection during the race
  std::vector<int32_t> lap_ticks;  // per completed lap
  int32_t best_lap_ticks = 0;      // 0 without a completed lap
  int32_t total_ticks = 0;         // sum of completed laps
  int32_t off_road_ticks = 0;
  int32_t wall_contacts = 0;
  int32_t missed_answers = 0;
  int32_t late_answers = 0;
  int32_t garbage_lines = 0;
  double latency_median_ms = 0.0;  // reply latency, tick sent to answer read
  double latency_max_ms = 0.0;
};

// A driver program the server started.
struct DriverReport {
  std::string command;      // as given, blank-separated
  std::string log_file;     // its output
  int32_t exit_status = -1; // -1: stopped by the server, never started, or ended by a signal
  int32_t signal = 0;       // the signal that ended it by itself (a crash); 0: none
};

// An outcome, not a Result: a race that was not played still says how it
// ended (interrupted, the drivers' reports), and the program reports those too.
struct RaceResult {
  bool ok = false;                  // a race was played
  std::string error;                // why not
  std::string track_name;
  int32_t laps = 0;
  uint32_t seed = 0;
  Mode mode = Mode::lockstep;
  int32_t ticks = 0;                // ticks played
  int32_t tick_limit = 0;
  bool tick_limit_reached = false;
  bool interrupted = false;         // ended early by interrupt_fd (before the start: ok is false)
  std::vector<PlayerResult> players;  // in id order
  std::vector<DriverReport> drivers;  // filled by the program that launched them
  std::string replay;               // header, tick lines and result line
};

//-----------------------------------------------------------------------------
// Serving
//-----------------------------------------------------------------------------

// Plays one race on the listener (and the programs' listeners; the server's
// own may be closed, fd -1, when every player comes from a program): gathers the
// players, runs the ticks, then closes every connection. Never stops for
// what a player sends. Once interrupt_fd is readable, the race ends after the
// tick in play: the result and the replay's result line say so, and the
// players' connections close without waiting for what is still queued.
RaceResult run_race(Listener& listener, const Track& track, const ServerSettings& settings);

//-----------------------------------------------------------------------------
// Drivers
//-----------------------------------------------------------------------------

struct Driver {
  pid_t pid = -1;
  std::string log_file;  // its standard output and error
  std::string error;     // why it could not be started (the system's reason)
};

// Starts command + "127.0.0.1" + port, writing its output to log_file. The
// port is the program's own listener's, which tells its players from others.
// pid stays -1 when the program could not be started, and error says why
// (the exec's own failure, "No such file or directory", comes from the child).
Driver launch_driver(const std::vector<std::string>& command, uint16_t port,
                     const std::string& log_file);

// How a started driver ended.
struct DriverEnd {
  int32_t exit_status = -1;  // -1: stopped by the server, never ran, or ended by a signal
  int32_t signal = 0;        // the signal that ended it before the server stopped it; 0: none
};

// Waits up to grace_seconds for each driver to exit, then stops it (SIGTERM,
// then SIGKILL); returns how each ended.
std::vector<DriverEnd> wait_drivers(const std::vector<Driver>& drivers, double grace_seconds);

//-----------------------------------------------------------------------------
// Reports
//-----------------------------------------------------------------------------

// "1 lap", "3 laps".
// "1 lap", "2 laps": a count with its noun in the number it takes.
std::string count_text(int64_t count, std::string_view one, std::string_view many);
std::string laps_text(int32_t laps);
std::string result_table(const RaceResult& result);
std::string result_json(const RaceResult& result);
// The replay's last line.
std::string replay_result(const RaceResult& result);

//-----------------------------------------------------------------------------
// Files
//-----------------------------------------------------------------------------

// A file written a line at a time, each line in a single write, so that a
// process killed at any moment leaves only whole lines behind. The players'
// recordings are such files, their entries formatted by the driver's own
// recording writer (recording/recording.h), so that both sides write one format.
struct LineFile {
  int fd = -1;
  std::string path;
  bool failed = false;  // a write failed; nothing more is written
};

// Creates or truncates the file; fd stays -1 when that fails.
LineFile open_line_file(const std::string& path);
// Writes text and "\n"; false (and failed set) when the write did not go through.
bool write_line(LineFile& file, std::string_view text);
// Writes lines that already end in "\n" as they stand, in a single write.
bool write_lines(LineFile& file, std::string_view lines);
void close_line_file(LineFile& file);

// Whether a file name is one a race writes in its output folder, so that an
// earlier race's copy would be taken for the new one's: recording-N.jsonl,
// driver-N.log, explanation-N.jsonl (which scripts/play writes beside the
// recordings), N decimal digits, and race.svg. replay.jsonl is not among them: the new race
// writes it over at its start.
bool race_file(std::string_view name);

// The start of a race in `out`: the earlier race's files (race_file) leave
// it, then everything in `staging` moves in (files that are open keep being
// written where they now are) and `staging` goes. The error is the first
// step that failed; it goes on with the other files.
Result<void> publish_race_files(const std::string& staging, const std::string& out);

}  // namespace kartpilot::arena
