// From a track file and a replay to a picture: the track is checked, decoded
// by the driver's own decoder, given the driver's own route and racing line,
// and drawn with the replay's driven lines.
//
// Choices for input the driver would take but a picture cannot show well:
//   - tile_width and tile_height must be whole numbers from 1 to max_tile_size,
//     and "tiles" 1 to max_tiles rows of equally many (1 to max_tiles) entries;
//     anything else is refused with an error naming the member.
//   - checkpoints outside the grid are left to the route builder (it skips
//     them) and listed as notes in the legend.
//   - with an empty track text the replay header's track is drawn; with both,
//     the replay must have been recorded on the same tiles.
#include <cjson/cJSON.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "arena/rules.h"
#include "view/render.h"
#include "view/scene.h"
#include "track/route.h"
#include "text/text.h"

namespace kartpilot::view {
namespace {

// The value when it is an array, else null (no entries).
const cJSON* array_or_null(const cJSON* value) { return cJSON_IsArray(value) ? value : nullptr; }

// The arena's limits, for every track file read.
constexpr int32_t max_tile_size = arena::max_track_tile_pixels;
constexpr int32_t max_tiles = arena::max_track_tiles;

// The checks follow the driver's decoder: keys found regardless of case.
std::string check_track(const cJSON* root) {
  if (!cJSON_IsObject(root)) return "the track is not a JSON object";
  for (const char* key : {"tile_width", "tile_height"}) {
    const cJSON* size = cJSON_GetObjectItem(root, key);
    if (!cJSON_IsNumber(size) || size->valuedouble != std::floor(size->valuedouble) ||
        size->valueint < 1 || size->valueint > max_tile_size)
      return std::string("the track's \"") + key + "\" must be a whole number of pixels from 1 to " +
             std::to_string(max_tile_size);
  }
  const cJSON* tiles = cJSON_GetObjectItem(root, "tiles");
  int rows = cJSON_IsArray(tiles) ? cJSON_GetArraySize(tiles) : 0;
  if (rows == 0) return "the track has no \"tiles\" rows";
  if (rows > max_tiles) return "the track has more than " + std::to_string(max_tiles) + " rows";
  int columns = -1;
  int y = 0;
  const cJSON* row = nullptr;
  cJSON_ArrayForEach(row, tiles) {
    if (!cJSON_IsArray(row)) return "row " + std::to_string(y) + " of \"tiles\" is not an array";
    int n = cJSON_GetArraySize(row);
    if (n == 0 || n > max_tiles)
      return "row " + std::to_string(y) + " of \"tiles\" must hold 1 to " +
             std::to_string(max_tiles) + " tiles";
    if (columns >= 0 && n != columns)
      return "row " + std::to_string(y) + " of \"tiles\" has " + std::to_string(n) +
             " tiles, row 0 has " + std::to_string(columns);
    columns = n;
    ++y;
  }
  return {};
}

// A finite float member of an object (the arena's own members are
// case-sensitive); false otherwise.
bool read_real(const cJSON* object, const char* key, float& out) {
  const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key)
                                             : nullptr;
  if (!cJSON_IsNumber(item)) return false;
  double v = item->valuedouble;
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
  out = static_cast<float>(v);
  return true;
}

void read_extras(const cJSON* root, Scene& scene) {
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name");
  if (cJSON_IsString(name) && name->valuestring) scene.name = name->valuestring;
  const cJSON* item = nullptr;
  const cJSON* boxes = cJSON_GetObjectItemCaseSensitive(root, "boxes");
  cJSON_ArrayForEach(item, array_or_null(boxes)) {
    Vec2 b;
    if (read_real(item, "x", b.x) && read_real(item, "y", b.y)) scene.boxes.push_back(b);
  }
  const cJSON* starts = cJSON_GetObjectItemCaseSensitive(root, "starts");
  cJSON_ArrayForEach(item, array_or_null(starts)) {
    StartSlot s;
    if (!read_real(item, "x", s.pos.x) || !read_real(item, "y", s.pos.y)) continue;
    const cJSON* heading = cJSON_GetObjectItemCaseSensitive(item, "heading");
    if (!read_real(heading, "x", s.heading.x) || !read_real(heading, "y", s.heading.y))
      s.heading = {};
    scene.starts.push_back(s);
  }
}

bool same_tiles(const cJSON* a, const cJSON* b) {
  for (const char* key : {"tile_width", "tile_height", "tiles"})
    if (!cJSON_Compare(cJSON_GetObjectItem(a, key), cJSON_GetObjectItem(b, key), true))
      return false;
  return true;
}

// Fills the scene from a track that passed check_track.
void decode_checked_track(const cJSON* track, Scene& scene) {
  scene.track = decode_track_map(track);
  read_extras(track, scene);

  // The driver's route and racing line, and notes on what it leaves out.
  const TrackMap& map = scene.track;
  for (size_t i = 0; i < map.path.size(); ++i) {
    TilePos p = map.path[i];
    if (p.tile_x < 0 || p.tile_x >= map.columns || p.tile_y < 0 || p.tile_y >= map.rows)
      scene.notes.push_back("checkpoint " + std::to_string(i + 1) + " (" +
                            std::to_string(p.tile_x) + ", " + std::to_string(p.tile_y) +
                            ") lies outside the grid");
  }
  if (map.path.empty()) scene.notes.push_back("the track has no checkpoints: no route");
  const Route route = build_whole_route(map, scene.skill_level).route;
  scene.route = route.tiles;
  scene.line = route.points;
}

}  // namespace

Result<std::string> render_svg(std::string_view track_json, std::string_view replay_jsonl,
                               int32_t skill_level) {
  Scene scene;
  scene.skill_level = skill_level;

  // The replay, when there is one.
  Replay replay;
  if (!replay_jsonl.empty()) {
    Result<arena::Replay> read = arena::read_replay(replay_jsonl);
    if (!read.ok()) return failure<std::string>(read.error);
    replay = std::move(read.value);
    scene.has_replay = true;
  }

  // The track: the file's, else the replay's.
  if (track_json.empty() && replay.track_json.empty())
    return failure<std::string>(scene.has_replay ? "the replay header holds no track" : "no track given");
  Json track = parse_json(track_json.empty() ? std::string_view(replay.track_json) : track_json);
  if (!track) return failure<std::string>("the track is not JSON");
  if (std::string error = check_track(track.get()); !error.empty()) return failure<std::string>(error);
  if (scene.has_replay && !track_json.empty() && !replay.track_json.empty()) {
    Json recorded = parse_json(replay.track_json);
    if (!recorded || !same_tiles(track.get(), recorded.get()))
      return failure<std::string>("the replay was recorded on another track");
  }
  decode_checked_track(track.get(), scene);

  // The driven lines.
  scene.cars = std::move(replay.cars);
  scene.results = std::move(replay.results);
  scene.tick_seconds = replay.tick_seconds;

  return Result<std::string>{draw_svg(scene), ""};
}

Result<void> load_track(std::string_view track_json, Scene& scene) {
  Json track = parse_json(track_json);
  if (!track) return failure_of("the track is not JSON");
  if (std::string error = check_track(track.get()); !error.empty()) return failure_of(error);
  decode_checked_track(track.get(), scene);
  return {};
}

}  // namespace kartpilot::view
