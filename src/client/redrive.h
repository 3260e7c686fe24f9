// Re-driving a recording: the driver's own match handling run again on its
// received lines, tick by tick, from the state of a freshly started process,
// and the planner's trace of a re-driven tick.
//
// Index
//   - Re-driving  RedriveTick, answer_latency, Redrive, start_redrive, redrive_tick
//   - Tracing     same_random_state, TickTrace, trace_tick
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/game.h"
#include "client/log.h"
#include "planner/trace.h"
#include "recording/recording.h"
#include "vehicle/vehicle.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Re-driving
//-----------------------------------------------------------------------------

// One answered tick of a re-drive: what the recording holds and what the
// driver's code computes now.
struct RedriveTick {
  std::size_t entry = 0;        // index of the tick's "in" entry in the entries
  int64_t file_line = 0;        // its line in the file
  int64_t t = 0;                // its t
  Command recomputed = 0;       // answer_tick's command now
  bool planned = false;         // the planner chose it (answer_tick's planned)
  bool answered = false;        // the recording holds an answer for the tick
  std::string answer;           // that answer line, as sent
  bool answer_is_command = false;  // the answer is a decimal number in the int32 range
  Command recorded = 0;         // its value, when it is one
  int64_t answer_t = 0;         // its t
  RandomState random_before;    // the game's draw source before answer_tick ran
};

// The answer's time after the tick's, in microseconds; false when the tick was
// not answered or the difference is beyond the int64 range (the times are the
// file's, whatever it holds).
bool answer_latency(const RedriveTick& tick, int64_t& micros);

struct Redrive {
  const Recording* recording = nullptr;
  int32_t skill_level = driver_skill_level;
  LogSink log;                     // where the game handling's lines go; none by default
  std::size_t next = 0;            // next entry to handle
  bool welcomed = false;           // the welcome was handled
  bool ended = false;              // no more ticks: the entries ran out or "DISCONNECTED"
  std::size_t welcome_entry = 0;   // index of the welcome's entry, when welcomed
  std::string track_json;          // the welcome's "map" as compact JSON ("null" if absent),
                                   // made valid UTF-8 by replace_invalid_utf8
  std::vector<std::size_t> answers;  // entries of the sent lines after the log-in line
  std::size_t ticks = 0;           // answered ticks so far
  Game game;
};

// Handles the recorded lines up to and including the welcome, by the match's
// rules for received lines (classify_received). prepare_game logs its lines
// to the re-drive's sink. The game draws from the given source (DrawSource{}:
// rand(), as the driver does). The recording must outlive the re-drive.
void start_redrive(Redrive& redrive, const Recording& recording, DrawSource draws);

// The next tick that answer_tick handles, or false when there is none.
bool redrive_tick(Redrive& redrive, RedriveTick& tick);

//-----------------------------------------------------------------------------
// Tracing
//-----------------------------------------------------------------------------

// Whether two generator states are valid and the same.
bool same_random_state(const RandomState& a, const RandomState& b);

struct TickTrace {
  bool planned = false;     // the planner ran for the tick
  bool same_draws = false;  // the trace drew exactly as often as the tick did
};

// The planner's trace of the tick just re-driven (planned: whether the planner
// chose its answer), with the inputs plan_command had, drawing from a copy of
// random_before (the state its draws started from): neither the game's draw
// source nor rand() moves, so ticks can be traced in any order and on any
// thread. When the planner did not run for the tick, the trace is untouched.
// Meant for a C library whose generator state can be taken
// (random_state_works) when the game draws from rand().
TickTrace trace_tick(const Game& game, bool planned, const RandomState& random_before,
                     PlanTrace& trace);

}  // namespace kartpilot
