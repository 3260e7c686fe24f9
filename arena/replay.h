// The replay format of the local race server, JSON Lines: a header
// ({"kind": "header", "version": 1, "track", "laps", "seed", "tick_seconds",
// "line", "players"}), one line per tick ({"kind": "tick", ...}) and, when the
// race ended, a result line ({"kind": "result", ...}). The arena writes it
// (replay_header and replay_tick in arena/rules.h, replay_result in
// arena/server.h); read_replay reads back what the pictures need. A reader
// ignores members and line kinds it does not know; the version changes when a
// member it reads changes meaning or goes.
//
// Index
//   - Format    replay_version
//   - Replay    ReplayPoint, ReplayCar, ReplayPlayer, Replay, read_replay
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "text/result.h"

namespace kartpilot::arena {

//-----------------------------------------------------------------------------
// Format
//-----------------------------------------------------------------------------

// The header's "version", written by replay_header and required by read_replay.
inline constexpr int64_t replay_version = 1;

//-----------------------------------------------------------------------------
// Replay
//-----------------------------------------------------------------------------

// One car at one tick of a replay.
struct ReplayPoint {
  Vec2 pos;            // pixels
  float speed = 0.0f;  // length of the velocity, pixels per second
  int32_t tick = 0;    // the tick line's "tick"
};

// One car's driven line, in tick order.
struct ReplayCar {
  int32_t id = 0;
  std::string name;               // from the header's players; "car <id>" when absent
  std::vector<ReplayPoint> points;  // one per tick line that holds the car
};

// One player of the result line.
struct ReplayPlayer {
  int32_t id = 0;
  std::string name;
  int32_t laps = 0;                // laps completed
  bool finished = false;
  std::vector<int32_t> lap_ticks;  // ticks per lap, in order
  int32_t best_lap_ticks = 0;      // 0 when no lap was completed
  int32_t total_ticks = 0;
};

struct Replay {
  std::string track_json;             // the header's "track", as compact JSON
  int32_t laps = 3;                   // the header's "laps"
  float tick_seconds = 0.0333333351f;  // the header's "tick_seconds"
  std::vector<ReplayCar> cars;         // in order of first appearance
  bool has_result = false;            // false when the race was cut short
  int32_t ticks = 0;                  // the result's "ticks", or the last tick line's
  std::vector<ReplayPlayer> results;  // the result's players, in its order
};

// Reads a replay in JSON Lines. Blank lines are skipped; the first line must
// be the header, of this build's replay_version (another version, or none,
// is refused, naming it). A last line that is not JSON is taken as a race cut short
// while being written and ignored; any earlier line that is not JSON is an
// error. Lines of kinds other than "tick" and "result" are ignored, and so are
// cars without a finite position.
Result<Replay> read_replay(std::string_view jsonl);

}  // namespace kartpilot::arena
