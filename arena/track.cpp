// Tracks: reading a track file, a welcome or a recording (the five map
// members as the driver reads them, the arena's own members with checks that
// name the member at fault), the start slots of a field, the road of the grid
// and the words shared with the wire.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "game.h"
#include "recording/received.h"
#include "recording/recording.h"
#include "track/route.h"
#include "text/text.h"

namespace kartpilot::arena {

namespace {

constexpr const char* surface_words[] = {
    "track", "grass", "wall", "ice", "oil", "booster", "startarea", "mud", "water", "banana",
};
constexpr const char* powerup_words[] = {
    "none", "banana", "greenshell", "redshell", "blueshell", "oil", "mushroom",
    "bigmushroom", "lightning", "star",
};
constexpr const char* shell_words[] = {"green", "red", "blue"};

constexpr int32_t max_tile_size = 4096;  // pixels
constexpr int32_t min_tile_size = 2 * static_cast<int32_t>(physics::road_margin) + 1;
constexpr int32_t max_grid = 1000;       // tiles per side
constexpr double max_coordinate = 1e8;   // pixels, keeps float sums exact enough

// An integer of the map as the driver reads it: the item's valueint, which
// cJSON truncates and saturates (true is 1, other types 0), 0 when missing.
int32_t driver_integer(const cJSON* object, const char* key) {
  const cJSON* item = any_case_member(object, key);
  return item == nullptr ? 0 : item->valueint;
}

// Reads an integer member of the arena's own; the message explains what is
// wrong otherwise.
bool read_int(const cJSON* object, const char* key, const std::string& where,
              int32_t& out, std::string& error, bool required = true) {
  const cJSON* item = any_case_member(object, key);
  if (item == nullptr) {
    if (required) error = where + ": \"" + key + "\" is missing";
    return !required;
  }
  if (!cJSON_IsNumber(item)) {
    error = where + ": \"" + key + "\" must be a number";
    return false;
  }
  double v = item->valuedouble;
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > max_coordinate) {
    error = where + ": \"" + key + "\" must be a whole number of reasonable size";
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

bool read_real(const cJSON* object, const char* key, const std::string& where, float& out,
               std::string& error) {
  const cJSON* item = any_case_member(object, key);
  if (item == nullptr) {
    error = where + ": \"" + key + "\" is missing";
    return false;
  }
  if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble) ||
      std::fabs(item->valuedouble) > max_coordinate) {
    error = where + ": \"" + key + "\" must be a finite number";
    return false;
  }
  out = static_cast<float>(item->valuedouble);
  return true;
}

const cJSON* optional_array(const cJSON* root, const char* key, std::string& error) {
  const cJSON* item = any_case_member(root, key);
  if (item != nullptr && !cJSON_IsArray(item)) {
    error = std::string("\"") + key + "\" must be an array";
  }
  return item;
}

// The entries of a list as the driver walks them: none unless it is an array.
const cJSON* first_entry(const cJSON* list) { return cJSON_IsArray(list) ? list->child : nullptr; }

std::string tile_text(int32_t x, int32_t y) {
  std::string text = "(";
  text += std::to_string(x);
  text += ", ";
  text += std::to_string(y);
  text += ")";
  return text;
}

size_t cell_index(const Track& t, int32_t x, int32_t y) {
  return static_cast<size_t>(y) * static_cast<size_t>(t.columns) + static_cast<size_t>(x);
}

// The tile size as the driver reads it, within the sizes a road fits in.
bool parse_tile_size(const cJSON* root, const char* key, int32_t& out, std::string& error) {
  const cJSON* item = any_case_member(root, key);
  if (item == nullptr) {
    error = std::string("track: \"") + key + "\" is missing";
    return false;
  }
  if (!cJSON_IsNumber(item)) {
    error = std::string("track: \"") + key + "\" must be a number";
    return false;
  }
  out = item->valueint;
  if (out < min_tile_size || out > max_tile_size) {
    error = "track: tile_width and tile_height must lie in 41..4096 pixels (a road band is "
            "20 pixels inside each side)";
    return false;
  }
  return true;
}

// Rows of tiles, each tile read as the driver reads it: the first byte of a
// string of any length (an empty string, and a value that is no string, are
// blank). The grid keeps a printable character per cell for the welcome it
// sends: the tile's own, or a blank for one that is not printable ASCII.
bool parse_grid(const cJSON* root, Track& t, std::string& error) {
  if (!parse_tile_size(root, "tile_width", t.tile_width, error) ||
      !parse_tile_size(root, "tile_height", t.tile_height, error)) {
    return false;
  }
  const cJSON* tiles = any_case_member(root, "tiles");
  if (tiles == nullptr) {
    error = "track: \"tiles\" is missing";
    return false;
  }
  if (!cJSON_IsArray(tiles) || cJSON_GetArraySize(tiles) == 0) {
    error = "track: \"tiles\" must be a non-empty array of rows";
    return false;
  }
  t.rows = cJSON_GetArraySize(tiles);
  if (t.rows > max_grid) {
    error = "track: the grid may have at most 1000 tiles per side";
    return false;
  }
  int32_t y = 0;
  for (const cJSON* row = tiles->child; row != nullptr; row = row->next, ++y) {
    std::string where = "tiles[" + std::to_string(y) + "]";
    if (!cJSON_IsArray(row) || cJSON_GetArraySize(row) == 0) {
      error = where + ": a row must be a non-empty array of tiles";
      return false;
    }
    int32_t n = cJSON_GetArraySize(row);
    if (y == 0) t.columns = n;
    if (n != t.columns) {
      error = where + ": has " + std::to_string(n) + " tiles, the first row has " +
              std::to_string(t.columns);
      return false;
    }
    if (n > max_grid) {
      error = "track: the grid may have at most 1000 tiles per side";
      return false;
    }
    for (const cJSON* cell = row->child; cell != nullptr; cell = cell->next) {
      const char* text = cJSON_GetStringValue(cell);
      const TileShape shape = tile_shape_from_char(text);
      const unsigned char first = text != nullptr ? static_cast<unsigned char>(text[0]) : 0;
      t.cells.push_back(first > 0x20 && first < 0x7f ? static_cast<char>(first) : ' ');
      t.pieces.push_back(static_cast<Piece>(shape));
    }
  }
  return true;
}

// Modifiers as the driver reads them: a word outside the list is grass, a
// number missing or of another type is 0, and an area of no size acts nowhere.
void parse_modifiers(const cJSON* root, Track& t) {
  for (const cJSON* m = first_entry(any_case_member(root, "modifiers")); m != nullptr; m = m->next) {
    Area a;
    a.type = static_cast<Surface>(tile_type_from_name(cJSON_GetStringValue(any_case_member(m, "type"))));
    a.x = driver_integer(m, "x");
    a.y = driver_integer(m, "y");
    a.width = driver_integer(m, "width");
    a.height = driver_integer(m, "height");
    t.areas.push_back(a);
  }
}

// Checkpoints as the driver reads them, then what the lap rule needs: at
// least two, each on a road tile, and not all on one tile.
bool parse_path(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = any_case_member(root, "path");
  if (list == nullptr) {
    error = "track: \"path\" is missing";
    return false;
  }
  int32_t k = 0;
  for (const cJSON* p = first_entry(list); p != nullptr; p = p->next, ++k) {
    std::string where = "path[" + std::to_string(k) + "]";
    Checkpoint c{driver_integer(p, "tile_x"), driver_integer(p, "tile_y")};
    if (c.tile_x < 0 || c.tile_x >= t.columns || c.tile_y < 0 || c.tile_y >= t.rows) {
      error = where + ": tile " + tile_text(c.tile_x, c.tile_y) + " is outside the " +
              std::to_string(t.columns) + " x " + std::to_string(t.rows) + " grid";
      return false;
    }
    if (t.pieces[cell_index(t, c.tile_x, c.tile_y)] == Piece::blank) {
      error = where + ": tile " + tile_text(c.tile_x, c.tile_y) + " has no road";
      return false;
    }
    t.path.push_back(c);
  }
  if (t.path.size() < 2) {
    error = "track: \"path\" must be an array of at least two checkpoints";
    return false;
  }
  for (const Checkpoint& c : t.path) {
    if (c.tile_x != t.path[0].tile_x || c.tile_y != t.path[0].tile_y) return true;
  }
  error = "path: every checkpoint is on the tile " + tile_text(t.path[0].tile_x, t.path[0].tile_y) +
          ", so a lap would never leave it";
  return false;
}

//-----------------------------------------------------------------------------
// Start slots
//-----------------------------------------------------------------------------

constexpr float slot_gap = 24.0f;      // pixels from one car to the next in a file: a car and a little
constexpr float slot_spacing = 20.0f;  // pixels at least between two slots: a car's length

Vec tile_centre(const Track& t, TilePos tile) {
  return {(static_cast<float>(tile.tile_x) + 0.5f) * static_cast<float>(t.tile_width),
          (static_cast<float>(tile.tile_y) + 0.5f) * static_cast<float>(t.tile_height)};
}

bool free_road(const Track& t, Vec p) { return on_road(t, p) && !blocked(t, p); }

float distance(Vec a, Vec b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The tiles of the driver's route, from the first checkpoint's on.
std::vector<TilePos> route_tiles(const Track& t) {
  return build_whole_route(track_map(t), driver_skill_level).route.tiles;
}

// The direction the route leaves the first checkpoint's tile in; toward the
// second checkpoint, along the larger difference, when the route never leaves it.
Vec route_heading(const Track& t, const std::vector<TilePos>& route) {
  for (const TilePos& next : route) {
    int32_t dx = next.tile_x - t.path[0].tile_x;
    int32_t dy = next.tile_y - t.path[0].tile_y;
    if (dx != 0 || dy != 0) {
      return std::abs(dx) >= std::abs(dy) ? Vec{dx > 0 ? 1.0f : -1.0f, 0.0f}
                                          : Vec{0.0f, dy > 0 ? 1.0f : -1.0f};
    }
  }
  int32_t dx = t.path[1].tile_x - t.path[0].tile_x;
  int32_t dy = t.path[1].tile_y - t.path[0].tile_y;
  return std::abs(dx) >= std::abs(dy) ? Vec{dx >= 0 ? 1.0f : -1.0f, 0.0f}
                                      : Vec{0.0f, dy >= 0 ? 1.0f : -1.0f};
}

// The slot of a track without starts: the first checkpoint's tile centre, or
// the point of its road free of walls nearest to the centre, on a lattice of
// at most 129 x 129 points; false when there is none.
bool default_start(const Track& t, Start& s) {
  const Vec centre = tile_centre(t, {t.path[0].tile_x, t.path[0].tile_y});
  s.pos = centre;
  if (!free_road(t, centre)) {
    const float x0 = static_cast<float>(t.path[0].tile_x) * static_cast<float>(t.tile_width);
    const float y0 = static_cast<float>(t.path[0].tile_y) * static_cast<float>(t.tile_height);
    const int32_t step_x = std::max(1, t.tile_width / 128);
    const int32_t step_y = std::max(1, t.tile_height / 128);
    float best = INFINITY;
    for (int32_t i = 0; i <= t.tile_width; i += step_x) {
      for (int32_t j = 0; j <= t.tile_height; j += step_y) {
        Vec p{x0 + static_cast<float>(i), y0 + static_cast<float>(j)};
        float d = distance(p, centre);
        if (d < best && free_road(t, p)) {
          best = d;
          s.pos = p;
        }
      }
    }
    if (best == INFINITY) return false;
  }
  s.heading = route_heading(t, route_tiles(t));
  return true;
}

// The line behind the front, backward along the route: the front, then the
// centres of the route's tiles from the last back to the second, with the
// length of the line up to each point.
struct Backward {
  std::vector<Vec> points;
  std::vector<float> reach;  // pixels from the front to each point
};

Backward backward_line(const Track& t, Vec front, Vec heading) {
  Backward line;
  line.points.push_back(front);
  const std::vector<TilePos> route = route_tiles(t);
  TilePos last = route.empty() ? TilePos{t.path[0].tile_x, t.path[0].tile_y} : route[0];
  for (size_t i = route.size(); i-- > 1;) {
    if (route[i] == last) continue;
    line.points.push_back(tile_centre(t, route[i]));
    last = route[i];
  }
  if (line.points.size() == 1) {
    // Nowhere to go back to: straight on behind the front.
    const float length = 4.0f * static_cast<float>(std::max(t.tile_width, t.tile_height));
    line.points.push_back({front.x - heading.x * length, front.y - heading.y * length});
  }
  line.reach.push_back(0.0f);
  for (size_t i = 1; i < line.points.size(); ++i) {
    line.reach.push_back(line.reach.back() + distance(line.points[i - 1], line.points[i]));
  }
  return line;
}

// The point s pixels behind the front along the line (ahead of it for s < 0)
// and the heading forward there; false past the line's end.
bool point_behind(const Backward& line, float s, Vec& pos, Vec& heading) {
  if (!(s <= line.reach.back())) return false;
  size_t i = s <= 0.0f ? 0
                       : static_cast<size_t>(std::lower_bound(line.reach.begin(), line.reach.end(), s) -
                                             line.reach.begin()) - 1;
  const Vec a = line.points[i];
  const Vec b = line.points[i + 1];
  const float length = line.reach[i + 1] - line.reach[i];
  const Vec back{(b.x - a.x) / length, (b.y - a.y) / length};
  const float along = s - line.reach[i];
  pos = {a.x + back.x * along, a.y + back.y * along};
  heading = {0.0f - back.x, 0.0f - back.y};  // never -0 on the wire
  return true;
}

// A slot at s behind the front and u to the left of the line, when it lies on
// the road, free of walls and clear of every slot so far.
bool add_slot(const Track& t, const Backward& line, float s, float u, float spacing,
              std::vector<Start>& slots) {
  Vec pos;
  Vec heading;
  if (!point_behind(line, s, pos, heading)) return false;
  const Vec left{heading.y, -heading.x};
  pos = {pos.x + left.x * u, pos.y + left.y * u};
  if (!free_road(t, pos)) return false;
  for (const Start& other : slots) {
    if (distance(other.pos, pos) < spacing) return false;
  }
  slots.push_back({pos, heading});
  return true;
}

bool parse_starts(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = optional_array(root, "starts", error);
  if (!error.empty()) return false;
  if (list == nullptr || cJSON_GetArraySize(list) == 0) {
    Start s;
    if (!default_start(t, s)) {
      error = "starts: none given, and the first checkpoint's tile " +
              tile_text(t.path[0].tile_x, t.path[0].tile_y) + " has no road free of walls";
      return false;
    }
    t.starts.push_back(s);
    return true;
  }
  int32_t k = 0;
  for (const cJSON* p = list->child; p != nullptr; p = p->next, ++k) {
    std::string where = "starts[" + std::to_string(k) + "]";
    Start s;
    if (!cJSON_IsObject(p)) {
      error = where + ": must be an object";
      return false;
    }
    if (!read_real(p, "x", where, s.pos.x, error) || !read_real(p, "y", where, s.pos.y, error)) {
      return false;
    }
    const cJSON* h = any_case_member(p, "heading");
    if (!cJSON_IsObject(h)) {
      error = where + ": \"heading\" must be an object with x and y";
      return false;
    }
    Vec heading;
    if (!read_real(h, "x", where + ".heading", heading.x, error) ||
        !read_real(h, "y", where + ".heading", heading.y, error)) {
      return false;
    }
    float length = std::sqrt(heading.x * heading.x + heading.y * heading.y);
    if (!(length > 0.0f) || !std::isfinite(length)) {
      error = where + ": \"heading\" must not be zero";
      return false;
    }
    s.heading = {heading.x / length, heading.y / length};
    int32_t c = 0;
    int32_t r = 0;
    if (!tile_of(t, s.pos, c, r) || c != t.path[0].tile_x || r != t.path[0].tile_y) {
      error = where + ": not on the first checkpoint's tile " +
              tile_text(t.path[0].tile_x, t.path[0].tile_y);
      return false;
    }
    if (!on_road(t, s.pos)) {
      error = where + ": off the road";
      return false;
    }
    if (blocked(t, s.pos)) {
      error = where + ": inside a wall";
      return false;
    }
    for (size_t j = 0; j < t.starts.size(); ++j) {
      if (t.starts[j].pos.x == s.pos.x && t.starts[j].pos.y == s.pos.y) {
        error = where + ": the same spot as starts[" + std::to_string(j) + "]";
        return false;
      }
    }
    t.starts.push_back(s);
  }
  return true;
}

bool parse_boxes(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = optional_array(root, "boxes", error);
  if (!error.empty()) return false;
  if (list == nullptr) return true;
  int32_t k = 0;
  for (const cJSON* p = list->child; p != nullptr; p = p->next, ++k) {
    std::string where = "boxes[" + std::to_string(k) + "]";
    Vec b;
    if (!cJSON_IsObject(p)) {
      error = where + ": must be an object";
      return false;
    }
    if (!read_real(p, "x", where, b.x, error) || !read_real(p, "y", where, b.y, error)) {
      return false;
    }
    int32_t c = 0;
    int32_t r = 0;
    if (!tile_of(t, b, c, r)) {
      error = where + ": outside the grid";
      return false;
    }
    t.boxes.push_back(b);
  }
  return true;
}

// A track object: the five map members read as the driver reads them, the
// arena's own members as they are documented.
bool parse_track_object(const cJSON* root, Track& t, std::string& error) {
  const cJSON* name = any_case_member(root, "name");
  if (name != nullptr && !cJSON_IsString(name)) {
    error = "\"name\" must be a string";
    return false;
  }
  if (name != nullptr) t.name = name->valuestring;
  if (!read_int(root, "laps", "track", t.laps, error, false)) return false;
  if (t.laps < 1 || t.laps > 1000) {
    error = "track: \"laps\" must lie in 1..1000";
    return false;
  }
  if (!parse_grid(root, t, error)) return false;
  parse_modifiers(root, t);
  return parse_path(root, t, error) && parse_starts(root, t, error) && parse_boxes(root, t, error);
}

int32_t line_at(std::string_view text, size_t offset) {
  int32_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

// One JSON value of the text, with nothing but blanks after it; on failure
// the line where reading stopped.
Json parse_whole(std::string_view text, int32_t& stopped_at) {
  const char* end = nullptr;
  Json root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
  const char* base = text.data();
  if (!root) {
    const char* at = cJSON_GetErrorPtr();
    stopped_at = line_at(text, at != nullptr && at >= base && at <= base + text.size()
                                   ? static_cast<size_t>(at - base)
                                   : 0);
    return nullptr;
  }
  size_t rest = end != nullptr && end >= base && end <= base + text.size()
                    ? static_cast<size_t>(end - base)
                    : text.size();
  size_t tail = text.find_first_not_of(" \t\r\n", rest);
  if (tail != std::string_view::npos) {
    stopped_at = line_at(text, tail);
    return nullptr;
  }
  return root;
}

// The map of a welcome, {"id": N, "map": {...}}, or null.
const cJSON* welcome_map(const cJSON* root) {
  const cJSON* map = any_case_member(root, "map");
  return cJSON_IsObject(map) && any_case_member(root, "tiles") == nullptr ? map : nullptr;
}

// The welcome of a recording, taken by the match's rules for received lines;
// false with the error when the recording cannot be read or holds none.
bool recording_welcome(std::string_view text, Json& welcome, int64_t& file_line,
                       std::string& error) {
  const RecordingRead recording = read_recording(text);
  if (!recording.ok) {
    error = "a recording that cannot be read: " + recording.error;
    return false;
  }
  std::size_t next = 0;
  NextReceived found = next_received(recording.entries, next, false);
  if (found.line.kind != ReceivedKind::welcome) {
    error = "a recording without a welcome (no received line is JSON)";
    return false;
  }
  welcome = std::move(found.line.message);
  file_line = recording.entries[found.entry].file_line;
  return true;
}

std::string printed(const cJSON* item) {
  char* text = cJSON_PrintUnformatted(item);
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace

const char* surface_word(Surface s) { return surface_words[static_cast<int32_t>(s)]; }
const char* powerup_word(PowerUp p) { return powerup_words[static_cast<int32_t>(p)]; }
const char* shell_word(ShellType t) { return shell_words[static_cast<int32_t>(t)]; }

TrackLoad parse_track(std::string_view text, std::string_view default_name) {
  TrackLoad result;
  Track& t = result.track;
  t.name = std::string(default_name);
  int32_t stopped_at = 1;
  Json root;
  Json welcome;
  const cJSON* object = nullptr;
  std::string where;  // the part of the text the track comes from, for errors
  if (is_recording(text)) {
    int64_t line = 0;
    if (!recording_welcome(text, welcome, line, result.error)) return result;
    where = "the welcome in line " + std::to_string(line + 1) + ": ";
    object = welcome_map(welcome.get());
    if (object == nullptr) {
      result.error = where + "no \"map\" object";
      return result;
    }
  } else {
    root = parse_whole(text, stopped_at);
    if (!root) {
      result.error = "not valid JSON (near line " + std::to_string(stopped_at) + ")";
      return result;
    }
    if (!cJSON_IsObject(root.get())) {
      result.error = "the file must hold one JSON object";
      return result;
    }
    object = root.get();
    if (const cJSON* map = welcome_map(root.get())) {
      where = "the welcome's map: ";
      object = map;
    }
  }
  // The replay's header holds the track object itself.
  t.file_text = object == root.get() ? std::string(text) : printed(object);
  if (!parse_track_object(object, t, result.error)) {
    result.error = where + result.error;
    return result;
  }
  result.ok = true;
  return result;
}

TrackLoad load_track(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  TrackLoad result;
  if (!in) {
    result.error = file + ": cannot be read";
    return result;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string stem = file;
  size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  result = parse_track(text.str(), stem);
  if (!result.ok) result.error = file + ": " + result.error;
  return result;
}

// The arena's words and pieces keep the driver's order, so a value converts
// by its number.
static_assert(static_cast<int32_t>(Piece::horizontal) == static_cast<int32_t>(TileShape::horizontal) &&
              static_cast<int32_t>(Piece::corner_nw) == static_cast<int32_t>(TileShape::corner_nw) &&
              static_cast<int32_t>(Piece::blank) == static_cast<int32_t>(TileShape::blank));
static_assert(static_cast<int32_t>(Surface::track) == static_cast<int32_t>(TileType::track) &&
              static_cast<int32_t>(Surface::startarea) == static_cast<int32_t>(TileType::startarea) &&
              static_cast<int32_t>(Surface::banana) == static_cast<int32_t>(TileType::banana));

TrackMap track_map(const Track& track) {
  TrackMap map;
  map.tile_width = track.tile_width;
  map.tile_height = track.tile_height;
  map.columns = track.columns;
  map.rows = track.rows;
  // Both enumerations list the pieces in the order of their characters.
  for (Piece p : track.pieces) map.tiles.push_back(static_cast<TileShape>(p));
  for (const Area& a : track.areas) {
    map.modifiers.push_back({static_cast<TileType>(a.type), a.x, a.y, a.width, a.height});
  }
  for (const Checkpoint& c : track.path) map.path.push_back({c.tile_x, c.tile_y});
  return map;
}

bool tile_of(const Track& track, Vec pos, int32_t& column, int32_t& row) {
  float fx = pos.x / static_cast<float>(track.tile_width);
  float fy = pos.y / static_cast<float>(track.tile_height);
  // The range test comes first so that no conversion meets a NaN or a huge value.
  if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(track.columns) &&
        fy < static_cast<float>(track.rows))) {
    return false;
  }
  column = static_cast<int32_t>(fx);
  row = static_cast<int32_t>(fy);
  return column < track.columns && row < track.rows;
}

bool on_road(const Track& track, Vec pos) {
  int32_t c = 0;
  int32_t r = 0;
  if (!tile_of(track, pos, c, r)) return false;
  Piece piece = track.pieces[static_cast<size_t>(r) * static_cast<size_t>(track.columns) +
                             static_cast<size_t>(c)];
  float w = static_cast<float>(track.tile_width);
  float h = static_cast<float>(track.tile_height);
  float lx = pos.x - static_cast<float>(c) * w;
  float ly = pos.y - static_cast<float>(r) * h;
  const float margin = physics::road_margin;
  float outer = w - margin;
  float outer2 = outer * outer;
  auto ring = [&](float dx, float dy) {
    float d2 = dx * dx + dy * dy;
    return physics::road_inner_radius_sq < d2 && d2 < outer2;
  };
  bool across_band = margin < ly && ly < h - margin;  // runs west-east
  bool along_band = margin < lx && lx < w - margin;   // runs north-south
  switch (piece) {
    case Piece::horizontal: return across_band;
    case Piece::vertical: return along_band;
    case Piece::corner_se: return ring(w - lx, h - ly);
    case Piece::corner_sw: return ring(lx, h - ly);
    case Piece::corner_ne: return ring(w - lx, ly);
    case Piece::corner_nw: return ring(lx, ly);
    case Piece::crossing: return across_band || along_band;
    case Piece::blank: return false;
  }
  return false;
}

bool blocked(const Track& track, Vec pos) {
  int32_t c = 0;
  int32_t r = 0;
  if (!tile_of(track, pos, c, r)) return true;
  for (const Area& a : track.areas) {
    if (a.type == Surface::wall && contains(a, pos)) return true;
  }
  return false;
}

bool contains(const Area& a, Vec pos) {
  return static_cast<float>(a.x) < pos.x && static_cast<float>(a.y) < pos.y &&
         pos.x < static_cast<float>(a.x) + static_cast<float>(a.width) &&
         pos.y < static_cast<float>(a.y) + static_cast<float>(a.height);
}

std::vector<Start> start_slots(const Track& track, int32_t count) {
  std::vector<Start> slots;
  if (count <= 0 || track.starts.empty()) return slots;
  const size_t wanted = static_cast<size_t>(count);
  const size_t given = std::min(wanted, track.starts.size());
  slots.assign(track.starts.begin(), track.starts.begin() + static_cast<std::ptrdiff_t>(given));
  if (slots.size() == wanted) return slots;

  // The given slots as a pattern: how far behind the tile centre each lies
  // and how far to the left of the route.
  const Start& first = track.starts[0];
  const Vec centre = tile_centre(track, {track.path[0].tile_x, track.path[0].tile_y});
  const Backward line = backward_line(track, centre, first.heading);
  Vec front_pos;
  Vec front_heading;
  point_behind(line, 0.0f, front_pos, front_heading);
  const Vec left{front_heading.y, -front_heading.x};
  std::vector<Vec> pattern;  // (s, u) per given slot
  float nearest = INFINITY;
  float farthest = -INFINITY;
  for (const Start& g : track.starts) {
    const Vec d{g.pos.x - centre.x, g.pos.y - centre.y};
    const float s = -(d.x * front_heading.x + d.y * front_heading.y);
    pattern.push_back({s, d.x * left.x + d.y * left.y});
    nearest = std::min(nearest, s);
    farthest = std::max(farthest, s);
  }

  // The pattern again and again behind itself, a row's step further back
  // than its own length. Candidates are bounded, so that a road that holds
  // few slots is not searched to the end of a long route again and again.
  const size_t m = pattern.size();
  const float extent = farthest - nearest;
  const float period = m > 1 && extent > 0.0f ? extent + extent / static_cast<float>(m - 1) : slot_gap;
  const size_t tries = 4096 + 64 * wanted;
  for (size_t k = 1; k <= tries / m && slots.size() < wanted; ++k) {
    for (const Vec& g : pattern) {
      add_slot(track, line, g.x + static_cast<float>(k) * period, g.y, slot_spacing, slots);
      if (slots.size() == wanted) return slots;
    }
  }

  // Where the pattern leaves the road: a single file along the route behind
  // the given slots, closer and closer where the road is short.
  for (float gap = slot_gap; slots.size() < wanted && gap >= 1.0f / 64.0f; gap /= 2.0f) {
    const float spacing = slot_spacing * gap / slot_gap;
    for (size_t j = 1; j <= tries && slots.size() < wanted; ++j) {
      const float s = farthest + gap * static_cast<float>(j);
      if (!(s <= line.reach.back())) break;
      add_slot(track, line, s, 0.0f, spacing, slots);
    }
  }
  // Only a track with less road than the field needs gets here.
  for (size_t i = 0; slots.size() < wanted; ++i) slots.push_back(slots[i]);
  return slots;
}

}  // namespace kartpilot::arena
