// Recorded races for the benchmark: the lines a driver received, taken from
// a recording (the driver's own or one an arena wrote from the player's side)
// by the client's reader, and their replay through the game handling, tick by
// tick, timed one tick at a time.
//
// Index
//   - Recordings     RaceRecording, read_race
//   - Replay         TickTimes, replay_race
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/game.h"
#include "recording/recording.h"
#include "text/result.h"

namespace kartpilot::bench {

//-----------------------------------------------------------------------------
// Recordings
//-----------------------------------------------------------------------------

// A race as one driver received it: the game its welcome prepared and the
// tick lines after it.
struct RaceRecording {
  std::string name;                // the file name without folder and .jsonl
  Game prepared;                   // prepare_game on the welcome
  std::vector<std::string> ticks;  // the received lines after the welcome that are JSON, in order
};

// Reads a recording with read_recording and takes its received lines as the
// match loop would have them: the first that parses as JSON is the welcome
// (prepared here, so the driver's "Player id" line is logged once), then every
// later one that parses, up to the line "DISCONNECTED"; lines dropped for
// their length never reached the loop. The error says when the file cannot
// be read, is not a recording, or holds no welcome.
Result<RaceRecording> read_race(const std::string& path);

//-----------------------------------------------------------------------------
// Replay
//-----------------------------------------------------------------------------

// Nanoseconds per tick line, and the heap use seen across the replay.
struct TickTimes {
  std::vector<int64_t> nanoseconds;  // one per tick line, in order
  uint64_t allocations = 0;          // operator new calls during the ticks
  int64_t live_bytes_growth = 0;     // live heap bytes after the ticks minus before
};

// Answers every tick line, from a copy of the prepared game planning on the
// path, as the match loop does (parse, answer_tick, free), timing each line. times.nanoseconds must have
// room for race.ticks.size() entries; nothing is allocated for it here.
void replay_race(const RaceRecording& race, PlanPath path, TickTimes& times);

// The q-quantile (0..1) of the times, by the nearest rank; sorts them.
double quantile_us(std::vector<int64_t>& nanoseconds, double q);

}  // namespace kartpilot::bench
