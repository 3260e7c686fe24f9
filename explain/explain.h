// kartpilot-explain: a recording re-driven through the driver's own code,
// every recorded answer checked against the recomputed one, and what the
// planner weighed at every tick written as an explanation (JSON Lines; the
// README shows an example).
//
// Index
//   - Format         explanation_version, the lines of version 3
//   - Paths          path_every, path_limit_px, put_path
//   - Difference     Difference
//   - Explanation    ExplainOutcome, explain_recording
//   - Reading        ExplainedTick, Explanation, read_explanation
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <vector>

#include "client/redrive.h"
#include "recording/recording.h"
#include "text/result.h"

namespace kartpilot::explain {

//-----------------------------------------------------------------------------
// Format
//-----------------------------------------------------------------------------

// The version in the header. Version 3 (this writer) is version 2 with every
// "line" counted from 1, as people and every message count lines (the
// recording's header is line 1). Version 2 against version 1: tick
// paths are whole pixels, every second position, difference-coded (put_path);
// aim points are route indices into the header's points; a pattern's entry
// drops its pattern and switch tick (its index and candidate give them); the
// chosen candidate's path is its pattern's. A tick line is some 3 to 4 KB
// where version 1 took 25 KB.
//
// Lines, each one JSON object, members in this order:
//   header   {"kartpilot_explanation": 3, "recording": NAME, "own_id": N,
//             "route": {"tiles": [[x, y], ...], "points": [[x, y], ...]},
//             "track": the welcome's map}
//   tick     {"tick", "line", "latency_us", "recorded", "recomputed", "car",
//             "progress", "next_tile", "moving_backwards",
//             "aim_first_index", "aim_count", "chosen", "patterns", "off_road"}
//   summary  {"summary": {"ticks", "reproduced", "first_difference"}}
// Exact where a check needs it: every integer, the car, the route points, and
// every score (the shortest decimal that reads back to the same float; null
// when not finite). The aim points are route.points[(aim_first_index + i)
// mod the point count] for i below aim_count. "chosen" is null and
// "patterns" empty when the planner did not run; otherwise "chosen" is
// {"candidate", "pattern", "switch_tick", "score", "command"} and "patterns"
// the best of each of the 17 patterns in pattern order, each {"candidate",
// "score", "path"}. The chosen path is patterns[chosen.pattern].path unless
// "chosen" carries a "path" of its own (written only when the two differ).
inline constexpr int explanation_version = 3;

//-----------------------------------------------------------------------------
// Paths
//-----------------------------------------------------------------------------

// A written path keeps the position after every path_every-th tick: of a
// 60-tick look-ahead, those after ticks 2, 4, ..., 60.
inline constexpr std::size_t path_every = 2;
// Coordinates beyond this many pixels (far past any track) are written null.
inline constexpr double path_limit_px = 1e9;

// Appends positions[path_every - 1], positions[2 * path_every - 1], ... as
// one flat JSON array x, y, x, y, ...: each coordinate rounded to the nearest
// whole pixel (halves away from zero), every point after the first written as
// its difference from the point before it. A point with a coordinate that is
// not finite or beyond path_limit_px is written null, null, and the point
// after it is written whole again (not as a difference). Example: the
// positions after ticks 2, 4, 6 and 8 at (10.4, 20.6), (12.5, 19.5), (NaN, 0)
// and (7, 8) give [10,21,3,-1,null,null,7,8].
void put_path(std::string& out, const Vec2* positions, std::size_t count);

//-----------------------------------------------------------------------------
// Difference
//-----------------------------------------------------------------------------

// The first tick whose recorded answer is not what the driver answers now.
struct Difference {
  int32_t tick = 0;           // the route's tick counter after the tick (1-based)
  int64_t file_line = 0;      // 0-based line of the tick in the recording
  std::string recorded;       // the answer as recorded
  bool recorded_is_command = false;
  Command recorded_command = 0;
  Command recomputed = 0;
};

//-----------------------------------------------------------------------------
// Explanation
//-----------------------------------------------------------------------------

struct ExplainOutcome {
  int64_t ticks = 0;          // ticks re-driven
  bool reproduced = true;     // every recorded answer was recomputed
  bool has_difference = false;
  Difference first_difference;
  bool consistent = true;     // the process's rand() stayed still while the ticks were re-driven
  std::string inconsistency;  // near which tick it moved, when it did
};

// Re-drives the recording from a fresh game, drawing from a copy of the rand()
// generator as it stands (a fresh process has drawn nothing); rand() itself
// is not drawn from. With out, writes the explanation there (header, one line
// per tick, summary); the trace pass then runs for every tick, each from its
// own copy of the state the tick started from. name is the recording's file
// name for the header. The driver's log lines go to no sink.
ExplainOutcome explain_recording(const Recording& recording, const std::string& name,
                                 std::FILE* out);

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

// What a tick line says of the answer: the numbers a check or a picture
// starts from (the paths stay in the file).
struct ExplainedTick {
  int32_t tick = 0;
  int64_t line = 0;            // the tick's line in the recording, 1-based
  bool recorded_is_command = false;
  int32_t recorded = 0;        // the recorded answer, when it is a command
  int32_t recomputed = 0;
  int32_t progress = 0;
  bool planned = false;        // "chosen" is not null
  int32_t chosen_candidate = -1;
  int32_t chosen_command = 0;
  bool off_road = false;
};

struct Explanation {
  std::string recording;       // the header's "recording"
  int32_t own_id = 0;
  std::vector<TilePos> route_tiles;
  std::vector<ExplainedTick> ticks;
  bool has_summary = false;    // false when the explanation was cut short
  int64_t summary_ticks = 0;
  bool reproduced = false;
};

// Reads an explanation of this writer's explanation_version: the header
// first (another version, or a file that is no explanation, is refused by
// name), then tick lines and the summary; members it does not read are
// ignored. A last line that is not JSON is taken as cut short while being
// written; an earlier one is an error naming its line (1-based).
Result<Explanation> read_explanation(std::string_view jsonl);

}  // namespace kartpilot::explain
