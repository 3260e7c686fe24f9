// kartpilot-explain: a recording re-driven through the driver's own code,
// every recorded answer checked against the recomputed one, and what the
// planner weighed at every tick written as an explanation (JSON Lines, see
// the README).
//
// Index
//   - Difference     Difference
//   - Explanation    ExplainOutcome, explain_recording
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "client/client.h"

namespace kartpilot::explain {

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
  bool consistent = true;     // every trace chose the driver's command with its draws
  std::string inconsistency;  // the first tick where it did not, when not
};

// Re-drives the recording from a fresh game, drawing from a copy of the rand()
// generator as it stands (a fresh process has drawn nothing); rand() itself
// is not drawn from. With out, writes the explanation there (header, one line
// per tick, summary); the trace pass then runs for every tick, each from its
// own copy of the state the tick started from. name is the recording's file
// name for the header. The driver's code logs its lines on the standard output.
ExplainOutcome explain_recording(const RecordingRead& recording, const std::string& name,
                                 std::FILE* out);

}  // namespace kartpilot::explain
