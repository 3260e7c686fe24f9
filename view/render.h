// Pictures of a track: the grid with its road pieces, the modifier areas,
// the checkpoints, the driver's route and racing line and, from a replay,
// every car's driven line, or from a recording the planner's fan at one tick.
//
// Index
//   - Rendering   render_svg (a recording's fan: explain/fan.h)
//   - PNG         convert_to_png
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/result.h"

namespace kartpilot::view {

//-----------------------------------------------------------------------------
// Rendering
//-----------------------------------------------------------------------------

// track_json: a track file (the map members plus the arena's own members),
// or empty to draw the track held in the replay's header.
// replay_jsonl: a replay of the local race server, or empty for none.
// skill_level selects the racing line drawn (the driver uses 99).
// The value is the SVG picture; the error, what is wrong with the input.
// Writes nothing to the standard output or the standard error (the driver's
// route code logs nothing; a degenerate route is counted, not told).
Result<std::string> render_svg(std::string_view track_json, std::string_view replay_jsonl,
                               int32_t skill_level);

//-----------------------------------------------------------------------------
// PNG
//-----------------------------------------------------------------------------

// Converts the SVG file svg_path into the PNG file png_path with the named
// converter program, looked up on PATH (default rsvg-convert from Debian's
// librsvg2-bin). The error says what went wrong.
Result<void> convert_to_png(const std::string& svg_path, const std::string& png_path,
                           const std::string& converter = "rsvg-convert");

}  // namespace kartpilot::view
