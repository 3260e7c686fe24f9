// Track files: parsing with checks that name the member at fault, the road
// of the grid and the words shared with the wire.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "game.h"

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
constexpr int32_t max_grid = 1000;       // tiles per side
constexpr double max_coordinate = 1e8;   // pixels, keeps float sums exact enough

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};

// Reads an integer member; the message explains what is wrong otherwise.
bool read_int(const cJSON* object, const char* key, const std::string& where,
              int32_t& out, std::string& error, bool required = true) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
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
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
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
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  if (item != nullptr && !cJSON_IsArray(item)) {
    error = std::string("\"") + key + "\" must be an array";
  }
  return item;
}

std::string tile_text(int32_t x, int32_t y) {
  std::string text = "(";
  text += std::to_string(x);
  text += ", ";
  text += std::to_string(y);
  text += ")";
  return text;
}

bool parse_grid(const cJSON* root, Track& t, std::string& error) {
  if (!read_int(root, "tile_width", "track", t.tile_width, error)) return false;
  if (!read_int(root, "tile_height", "track", t.tile_height, error)) return false;
  if (t.tile_width < 41 || t.tile_width > max_tile_size || t.tile_height < 41 ||
      t.tile_height > max_tile_size) {
    error = "track: tile_width and tile_height must lie in 41..4096 pixels (a road band is "
            "20 pixels inside each side)";
    return false;
  }
  const cJSON* tiles = cJSON_GetObjectItemCaseSensitive(root, "tiles");
  if (tiles == nullptr) {
    error = "track: \"tiles\" is missing";
    return false;
  }
  if (!cJSON_IsArray(tiles) || cJSON_GetArraySize(tiles) == 0) {
    error = "track: \"tiles\" must be a non-empty array of rows";
    return false;
  }
  t.rows = cJSON_GetArraySize(tiles);
  int32_t y = 0;
  for (const cJSON* row = tiles->child; row != nullptr; row = row->next, ++y) {
    std::string where = "tiles[" + std::to_string(y) + "]";
    if (!cJSON_IsArray(row) || cJSON_GetArraySize(row) == 0) {
      error = where + ": a row must be a non-empty array of one-character strings";
      return false;
    }
    int32_t n = cJSON_GetArraySize(row);
    if (y == 0) t.columns = n;
    if (n != t.columns) {
      error = where + ": has " + std::to_string(n) + " tiles, the first row has " +
              std::to_string(t.columns);
      return false;
    }
    int32_t x = 0;
    for (const cJSON* cell = row->child; cell != nullptr; cell = cell->next, ++x) {
      if (!cJSON_IsString(cell) || std::string_view(cell->valuestring).size() != 1) {
        error = where + "[" + std::to_string(x) + "]: must be a one-character string";
        return false;
      }
      t.cells.push_back(cell->valuestring[0]);
      t.pieces.push_back(piece_from_char(cell->valuestring[0]));
    }
  }
  if (t.rows > max_grid || t.columns > max_grid) {
    error = "track: the grid may have at most 1000 tiles per side";
    return false;
  }
  return true;
}

bool parse_modifiers(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = optional_array(root, "modifiers", error);
  if (!error.empty()) return false;
  if (list == nullptr) return true;
  int32_t k = 0;
  for (const cJSON* m = list->child; m != nullptr; m = m->next, ++k) {
    std::string where = "modifiers[" + std::to_string(k) + "]";
    if (!cJSON_IsObject(m)) {
      error = where + ": must be an object";
      return false;
    }
    Area a;
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(m, "type");
    if (!cJSON_IsString(type)) {
      error = where + ": \"type\" must be a word";
      return false;
    }
    if (!surface_from_word(type->valuestring, a.type)) {
      error = where + ": unknown type \"" + std::string(type->valuestring) +
              "\" (track, grass, wall, ice, oil, booster, startarea, mud, water, banana)";
      return false;
    }
    if (!read_int(m, "x", where, a.x, error) || !read_int(m, "y", where, a.y, error) ||
        !read_int(m, "width", where, a.width, error) ||
        !read_int(m, "height", where, a.height, error)) {
      return false;
    }
    if (a.width <= 0 || a.height <= 0) {
      error = where + ": width and height must be positive";
      return false;
    }
    t.areas.push_back(a);
  }
  return true;
}

bool parse_path(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "path");
  if (list == nullptr) {
    error = "track: \"path\" is missing";
    return false;
  }
  if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) < 2) {
    error = "track: \"path\" must be an array of at least two checkpoints";
    return false;
  }
  int32_t k = 0;
  for (const cJSON* p = list->child; p != nullptr; p = p->next, ++k) {
    std::string where = "path[" + std::to_string(k) + "]";
    Checkpoint c;
    if (!cJSON_IsObject(p)) {
      error = where + ": must be an object";
      return false;
    }
    if (!read_int(p, "tile_x", where, c.tile_x, error) ||
        !read_int(p, "tile_y", where, c.tile_y, error)) {
      return false;
    }
    if (c.tile_x < 0 || c.tile_x >= t.columns || c.tile_y < 0 || c.tile_y >= t.rows) {
      error = where + ": tile " + tile_text(c.tile_x, c.tile_y) + " is outside the " +
              std::to_string(t.columns) + " x " + std::to_string(t.rows) + " grid";
      return false;
    }
    if (t.pieces[static_cast<size_t>(c.tile_y) * static_cast<size_t>(t.columns) +
                 static_cast<size_t>(c.tile_x)] == Piece::blank) {
      error = where + ": tile " + tile_text(c.tile_x, c.tile_y) + " has no road";
      return false;
    }
    if (!t.path.empty() && t.path.back().tile_x == c.tile_x && t.path.back().tile_y == c.tile_y) {
      error = where + ": repeats the checkpoint before it";
      return false;
    }
    t.path.push_back(c);
  }
  if (t.path.front().tile_x == t.path.back().tile_x &&
      t.path.front().tile_y == t.path.back().tile_y) {
    error = "path: the last checkpoint repeats the first (a lap returns to it by itself)";
    return false;
  }
  return true;
}

// A slot at the centre of the first checkpoint's tile, heading toward the
// second checkpoint along the larger difference.
Start default_start(const Track& t) {
  const Checkpoint& a = t.path[0];
  const Checkpoint& b = t.path[1];
  Start s;
  s.pos = {(static_cast<float>(a.tile_x) + 0.5f) * static_cast<float>(t.tile_width),
           (static_cast<float>(a.tile_y) + 0.5f) * static_cast<float>(t.tile_height)};
  int32_t dx = b.tile_x - a.tile_x;
  int32_t dy = b.tile_y - a.tile_y;
  if (std::abs(dx) >= std::abs(dy)) {
    s.heading = {dx >= 0 ? 1.0f : -1.0f, 0.0f};
  } else {
    s.heading = {0.0f, dy >= 0 ? 1.0f : -1.0f};
  }
  return s;
}

bool parse_starts(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = optional_array(root, "starts", error);
  if (!error.empty()) return false;
  if (list == nullptr || cJSON_GetArraySize(list) == 0) {
    Start s = default_start(t);
    if (!on_road(t, s.pos)) {
      error = "starts: none given and the centre of the first checkpoint's tile is off the road";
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
    const cJSON* h = cJSON_GetObjectItemCaseSensitive(p, "heading");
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

}  // namespace

Piece piece_from_char(char c) {
  switch (c) {
    case '-': return Piece::horizontal;
    case '|': return Piece::vertical;
    case '/': return Piece::corner_se;
    case '`': return Piece::corner_sw;
    case '\\': return Piece::corner_ne;
    case ',': return Piece::corner_nw;
    case '+': return Piece::crossing;
    default: return Piece::blank;
  }
}

bool surface_from_word(std::string_view word, Surface& out) {
  for (int32_t i = 0; i < 10; ++i) {
    if (word == surface_words[i]) {
      out = static_cast<Surface>(i);
      return true;
    }
  }
  return false;
}

const char* surface_word(Surface s) { return surface_words[static_cast<int32_t>(s)]; }
const char* powerup_word(PowerUp p) { return powerup_words[static_cast<int32_t>(p)]; }
const char* shell_word(ShellType t) { return shell_words[static_cast<int32_t>(t)]; }

TrackLoad parse_track(std::string_view text, std::string_view default_name) {
  TrackLoad result;
  Track& t = result.track;
  t.file_text = std::string(text);
  std::unique_ptr<cJSON, JsonDeleter> root(
      cJSON_ParseWithLength(t.file_text.data(), t.file_text.size()));
  if (!root) {
    const char* at = cJSON_GetErrorPtr();
    size_t offset = at != nullptr && at >= t.file_text.data() &&
                            at <= t.file_text.data() + t.file_text.size()
                        ? static_cast<size_t>(at - t.file_text.data())
                        : 0;
    int line = 1;
    for (size_t i = 0; i < offset; ++i) line += t.file_text[i] == '\n' ? 1 : 0;
    result.error = "not valid JSON (near line " + std::to_string(line) + ")";
    return result;
  }
  if (!cJSON_IsObject(root.get())) {
    result.error = "the file must hold one JSON object";
    return result;
  }
  std::string& error = result.error;
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(root.get(), "name");
  if (name != nullptr && !cJSON_IsString(name)) {
    error = "\"name\" must be a string";
    return result;
  }
  t.name = name != nullptr ? std::string(name->valuestring) : std::string(default_name);
  if (!read_int(root.get(), "laps", "track", t.laps, error, false)) return result;
  if (t.laps < 1 || t.laps > 1000) {
    error = "track: \"laps\" must lie in 1..1000";
    return result;
  }
  if (!parse_grid(root.get(), t, error) || !parse_modifiers(root.get(), t, error) ||
      !parse_path(root.get(), t, error) || !parse_starts(root.get(), t, error) ||
      !parse_boxes(root.get(), t, error)) {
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

}  // namespace kartpilot::arena
