// Pictures of a track: the grid with its road pieces, the modifier areas,
// the checkpoints, the driver's route and racing line and, from a replay,
// every car's driven line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kartpilot::view {

struct RenderResult {
  bool ok = false;
  std::string svg;    // the picture when ok
  std::string error;  // what is wrong with the input otherwise
};

// track_json: a track file (the map members plus the arena's own members).
// replay_jsonl: a replay of the local race server, or empty for none.
// skill_level selects the racing line drawn (the driver uses 99).
RenderResult render_svg(std::string_view track_json, std::string_view replay_jsonl,
                        int32_t skill_level);

}  // namespace kartpilot::view
