// Recorded races for the benchmark: the lines a driver received, read from
// JSON Lines recordings, and their replay through the game handling, tick by
// tick, timed one tick at a time.
//
// Index
//   - Recordings     RaceRecording, read_recording
//   - Replay         TickTimes, replay_race
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kartpilot::bench {

//-----------------------------------------------------------------------------
// Recordings
//-----------------------------------------------------------------------------

// A race as one driver received it: the welcome and every line after it.
struct RaceRecording {
  std::string name;                // the file name without folder and .jsonl
  std::string welcome;             // the first received line that is JSON
  std::vector<std::string> ticks;  // the received lines after it, in order
};

// Reads a recording of JSON Lines: objects {"t": seconds, "in": line} for
// received lines (others, such as {"t": .., "out": ..}, are skipped). The
// welcome is the first received line that parses as JSON, as the driver
// takes it. Returns false with a message in error when the file cannot be
// read or holds no welcome.
bool read_recording(const std::string& path, RaceRecording& race, std::string& error);

//-----------------------------------------------------------------------------
// Replay
//-----------------------------------------------------------------------------

// Nanoseconds per tick line, and the heap use seen across the replay.
struct TickTimes {
  std::vector<int64_t> nanoseconds;  // one per tick line, in order
  uint64_t allocations = 0;          // operator new calls during the ticks
  int64_t live_bytes_growth = 0;     // live heap bytes after the ticks minus before
};

// Prepares a game from the welcome (once per recording: the driver logs its
// "Player id" line then), and answers every tick line as the match loop does
// (parse, answer_tick, free), timing each line. times.nanoseconds must have
// room for race.ticks.size() entries; nothing is allocated for it here.
void replay_race(const RaceRecording& race, TickTimes& times);

// The q-quantile (0..1) of the times, by the nearest rank; sorts them.
double quantile_us(std::vector<int64_t>& nanoseconds, double q);

}  // namespace kartpilot::bench
