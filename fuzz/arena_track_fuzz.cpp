// The arena's reading of a track file: arbitrary text through parse_track.
// A file is either refused with a reason or accepted as a track that the
// arena can race on and the driver can read: checked, for an accepted one,
// that its grid, checkpoints and starts are consistent, that the welcome the
// arena would send parses, and that the driver decodes from it the same grid,
// tile size, modifiers and checkpoints, and lays a route through them.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "arena/rules.h"
#include "model/model.h"
#include "track/route.h"

namespace {

using kartpilot::fuzz::require;

constexpr size_t max_input = 1 << 16;

// Grid cells times route searches above which the driver's route would take
// long enough to read as a hang (the arena accepts up to 1000 x 1000 tiles).
constexpr int64_t max_search_work = int64_t{1} << 20;

kartpilot::TileShape driver_shape(char c) {
  const char text[2] = {c, '\0'};
  return kartpilot::tile_shape_from_char(text);
}

void check_accepted(const kartpilot::arena::Track& track) {
  require(track.map.columns > 0 && track.map.rows > 0, "an accepted track without a grid");
  const size_t cells = static_cast<size_t>(track.map.columns) * static_cast<size_t>(track.map.rows);
  require(track.cells.size() == cells && track.map.tiles.size() == cells, "the grid has the wrong size");
  require(track.map.tile_width > 0 && track.map.tile_height > 0, "an accepted track with an empty tile");
  require(track.map.path.size() >= 2, "an accepted track with fewer than two checkpoints");
  for (const kartpilot::TilePos& c : track.map.path) {
    require(c.tile_x >= 0 && c.tile_x < track.map.columns && c.tile_y >= 0 && c.tile_y < track.map.rows,
            "an accepted checkpoint outside the grid");
  }
  require(!track.starts.empty(), "an accepted track without a start");

  // What the driver reads of it.
  const std::string welcome = kartpilot::arena::welcome_line(track, 0);
  cJSON* root = cJSON_Parse(welcome.c_str());
  require(root != nullptr, "the arena's welcome is not JSON");
  const kartpilot::TrackMap map = kartpilot::decode_track_map(cJSON_GetObjectItem(root, "map"));
  cJSON_Delete(root);
  require(map.columns == track.map.columns && map.rows == track.map.rows, "the driver reads another grid size");
  require(map.tile_width == track.map.tile_width && map.tile_height == track.map.tile_height,
          "the driver reads another tile size");
  for (size_t i = 0; i < cells; ++i) {
    require(map.tiles[i] == driver_shape(track.cells[i]), "the driver reads another piece");
  }
  require(map.modifiers.size() == track.map.modifiers.size(), "the driver reads another number of modifiers");
  for (size_t i = 0; i < track.map.modifiers.size(); ++i) {
    const kartpilot::Modifier& m = map.modifiers[i];
    const kartpilot::Modifier& a = track.map.modifiers[i];
    require(static_cast<int32_t>(m.type) == static_cast<int32_t>(a.type) && m.x == a.x && m.y == a.y &&
                m.width == a.width && m.height == a.height,
            "the driver reads another modifier");
  }
  require(map.path.size() == track.map.path.size(), "the driver reads another number of checkpoints");
  for (size_t i = 0; i < track.map.path.size(); ++i) {
    require(map.path[i].tile_x == track.map.path[i].tile_x && map.path[i].tile_y == track.map.path[i].tile_y,
            "the driver reads another checkpoint");
  }
  if (static_cast<int64_t>(cells) * static_cast<int64_t>(track.map.path.size() + 1) <= max_search_work) {
    const std::vector<kartpilot::TilePos> route = kartpilot::build_route(map);
    require(!route.empty() && route[0] == map.path[0], "the driver lays no route from the first checkpoint");
    // A full field starts on the road, free of walls; on a first checkpoint
    // without road, the first slot is its tile's centre.
    const std::vector<kartpilot::arena::Start> slots = kartpilot::arena::start_slots(track, 16);
    require(slots.size() == 16, "a field without a slot for every car");
    const size_t first = static_cast<size_t>(track.map.path[0].tile_y) * static_cast<size_t>(track.map.columns) +
                         static_cast<size_t>(track.map.path[0].tile_x);
    const bool blank_start = track.map.tiles[first] == kartpilot::TileShape::blank;
    for (const kartpilot::arena::Start& s : slots) {
      require((blank_start || kartpilot::arena::on_road(track, s.pos)) && !kartpilot::arena::blocked(track, s.pos),
              "a start slot off the road or in a wall");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_input) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kartpilot::Result<kartpilot::arena::Track> load = kartpilot::arena::parse_track(text, "fuzz");
  if (load.ok()) {
    check_accepted(load.value);
  } else {
    require(!load.error.empty(), "a refused track without a reason");
  }
  return 0;
}
