// A recording drawn at one tick with the fan of what the planner weighed
// there: the candidate-fan picture, which re-drives the recording through the
// driver's own code, and so sits above the drawing of tracks and races.
#pragma once

#include <cstdint>
#include <string_view>

#include "view/render.h"

namespace kartpilot::explain {

// A recording of a match (kartpilot's KARTPILOT_RECORD, or the race server's
// recording-<id>.jsonl): the track from its welcome and the planner's fan at
// tick N (1-based), re-driven through the driver's own code from a fresh
// process state: every candidate path coloured by score, the chosen one, the
// own car's real path over the next 60 ticks, the aim points and the next
// route tile. A tick below 1 or past the recording's last is an error.
// Writes nothing to the standard output or the standard error: the re-drive's
// game handling logs to no sink.
Result<std::string> render_recording_svg(std::string_view recording_jsonl, int32_t tick);

}  // namespace kartpilot::explain
