// The track file: the five map members read as the driver reads them, the
// arena's own members with checks that name the member at fault, the
// warnings about what is read otherwise than it is written, and the words
// shared with the wire.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>

#include "arena/rules.h"
#include "text/text.h"
#include "arena/track_parts.h"

namespace kartpilot::arena {

namespace {


constexpr int32_t min_tile_size = 2 * static_cast<int32_t>(physics::road_margin) + 1;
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

// A position of the arena's own members: an object with x and y.
bool read_point(const cJSON* p, const std::string& where, Vec2& out, std::string& error) {
  if (!cJSON_IsObject(p)) {
    error = where + ": must be an object";
    return false;
  }
  return read_real(p, "x", where, out.x, error) && read_real(p, "y", where, out.y, error);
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
  if (out < min_tile_size || out > max_track_tile_pixels) {
    error = "track: tile_width and tile_height must lie in " + std::to_string(min_tile_size) +
            ".." + std::to_string(max_track_tile_pixels) +
            " pixels (a road band is 20 pixels inside each side)";
    return false;
  }
  return true;
}

// Text from the file for a message, in quotes, valid UTF-8 whatever its bytes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += replace_invalid_utf8(text);
  out += '"';
  return out;
}

// A blank tile drawn with a character that is no piece and not one of the
// usual blanks ("." and " ", or an empty string) is most likely a typo: one
// warning per such character, with its first tile and how many there are.
void warn_unknown_tiles(const cJSON* root, Track& t) {
  struct Unknown {
    std::string shown;
    int32_t x = 0;
    int32_t y = 0;
    int32_t count = 0;
  };
  std::vector<Unknown> unknown;
  int32_t y = 0;
  for (const cJSON* row = any_case_member(root, "tiles")->child; row != nullptr; row = row->next, ++y) {
    int32_t x = 0;
    for (const cJSON* cell = row->child; cell != nullptr; cell = cell->next, ++x) {
      if (t.map.tiles[cell_index(t, x, y)] != TileShape::blank) continue;
      const char* text = cJSON_GetStringValue(cell);
      if (text != nullptr && (text[0] == '\0' || text[0] == '.' || text[0] == ' ')) continue;
      const std::string shown = text == nullptr ? std::string("a value that is no string")
                                                : quoted(std::string_view(text, 1));
      auto same = std::find_if(unknown.begin(), unknown.end(),
                               [&](const Unknown& u) { return u.shown == shown; });
      if (same == unknown.end()) {
        unknown.push_back({shown, x, y, 1});
      } else {
        same->count += 1;
      }
    }
  }
  for (const Unknown& u : unknown) {
    std::string more = u.count > 1 ? " and " + std::to_string(u.count - 1) + " more" : "";
    t.warnings.push_back("tiles: " + u.shown + " at " + tile_text(u.x, u.y) + more +
                         " is no piece character (- | / ` \\ , +), so it is read as blank");
  }
}

// Rows of tiles, each tile read as the driver reads it: the first byte of a
// string of any length (an empty string, and a value that is no string, are
// blank). The grid keeps a printable character per cell for the welcome it
// sends: the tile's own, or a blank for one that is not printable ASCII.
bool parse_grid(const cJSON* root, Track& t, std::string& error) {
  if (!parse_tile_size(root, "tile_width", t.map.tile_width, error) ||
      !parse_tile_size(root, "tile_height", t.map.tile_height, error)) {
    return false;
  }
  const std::string too_large = "track: the grid may have at most " +
                                std::to_string(max_track_tiles) + " tiles per side";
  const cJSON* tiles = any_case_member(root, "tiles");
  if (tiles == nullptr) {
    error = "track: \"tiles\" is missing";
    return false;
  }
  if (!cJSON_IsArray(tiles) || cJSON_GetArraySize(tiles) == 0) {
    error = "track: \"tiles\" must be a non-empty array of rows";
    return false;
  }
  t.map.rows = cJSON_GetArraySize(tiles);
  if (t.map.rows > max_track_tiles) {
    error = too_large;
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
    if (y == 0) t.map.columns = n;
    if (n != t.map.columns) {
      error = where + ": has " + std::to_string(n) + " tiles, the first row has " +
              std::to_string(t.map.columns);
      return false;
    }
    if (n > max_track_tiles) {
      error = too_large;
      return false;
    }
    for (const cJSON* cell = row->child; cell != nullptr; cell = cell->next) {
      const char* text = cJSON_GetStringValue(cell);
      const TileShape shape = tile_shape_from_char(text);
      const unsigned char first = text != nullptr ? static_cast<unsigned char>(text[0]) : 0;
      t.cells.push_back(first > 0x20 && first < 0x7f ? static_cast<char>(first) : ' ');
      t.map.tiles.push_back(shape);
    }
  }
  warn_unknown_tiles(root, t);
  return true;
}

// Modifiers as the driver reads them: a word outside the list is grass (with
// a warning unless the word is "grass"), a number missing or of another type
// is 0, and an area of no size acts nowhere.
void parse_modifiers(const cJSON* root, Track& t) {
  int32_t k = 0;
  for (const cJSON* m = first_entry(any_case_member(root, "modifiers")); m != nullptr; m = m->next, ++k) {
    Modifier a;
    const char* word = cJSON_GetStringValue(any_case_member(m, "type"));
    a.type = tile_type_from_name(word);
    if (a.type == TileType::grass && (word == nullptr || std::string_view(word) != "grass")) {
      const std::string what =
          word == nullptr ? std::string("no \"type\" word") : "type " + quoted(word) + " is no modifier kind";
      t.warnings.push_back("modifiers[" + std::to_string(k) + "]: " + what + ", so the area is grass");
    }
    a.x = driver_integer(m, "x");
    a.y = driver_integer(m, "y");
    a.width = driver_integer(m, "width");
    a.height = driver_integer(m, "height");
    t.map.modifiers.push_back(a);
  }
}

// Checkpoints as the driver reads them, then what the lap rule needs: at
// least two, inside the grid, and not all on one tile. One on a tile without
// road is raced on (the cars drive onto it as onto grass) with a warning.
bool parse_path(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = any_case_member(root, "path");
  if (list == nullptr) {
    error = "track: \"path\" is missing";
    return false;
  }
  int32_t k = 0;
  for (const cJSON* p = first_entry(list); p != nullptr; p = p->next, ++k) {
    std::string where = "path[" + std::to_string(k) + "]";
    TilePos c{driver_integer(p, "tile_x"), driver_integer(p, "tile_y")};
    if (c.tile_x < 0 || c.tile_x >= t.map.columns || c.tile_y < 0 || c.tile_y >= t.map.rows) {
      error = where + ": tile " + tile_text(c.tile_x, c.tile_y) + " is outside the " +
              std::to_string(t.map.columns) + " x " + std::to_string(t.map.rows) + " grid";
      return false;
    }
    if (t.map.tiles[cell_index(t, c.tile_x, c.tile_y)] == TileShape::blank) {
      t.warnings.push_back(where + ": tile " + tile_text(c.tile_x, c.tile_y) +
                           " has no road; the cars drive onto it as onto grass");
    }
    t.map.path.push_back(c);
  }
  if (t.map.path.size() < 2) {
    error = "track: \"path\" must be an array of at least two checkpoints";
    return false;
  }
  for (const TilePos& c : t.map.path) {
    if (c.tile_x != t.map.path[0].tile_x || c.tile_y != t.map.path[0].tile_y) return true;
  }
  error = "path: every checkpoint is on the tile " + tile_text(t.map.path[0].tile_x, t.map.path[0].tile_y) +
          ", so a lap would never leave it";
  return false;
}


bool parse_starts(const cJSON* root, Track& t, std::string& error) {
  const cJSON* list = optional_array(root, "starts", error);
  if (!error.empty()) return false;
  if (list == nullptr || cJSON_GetArraySize(list) == 0) {
    Start s;
    if (!default_start(t, s)) {
      error = "starts: none given, and the first checkpoint's tile " +
              tile_text(t.map.path[0].tile_x, t.map.path[0].tile_y) + " has no road free of walls";
      return false;
    }
    t.starts.push_back(s);
    return true;
  }
  int32_t k = 0;
  for (const cJSON* p = list->child; p != nullptr; p = p->next, ++k) {
    std::string where = "starts[" + std::to_string(k) + "]";
    Start s;
    if (!read_point(p, where, s.pos, error)) return false;
    const cJSON* h = any_case_member(p, "heading");
    if (!cJSON_IsObject(h)) {
      error = where + ": \"heading\" must be an object with x and y";
      return false;
    }
    Vec2 heading;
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
    if (!tile_of(t, s.pos, c, r) || c != t.map.path[0].tile_x || r != t.map.path[0].tile_y) {
      error = where + ": not on the first checkpoint's tile " +
              tile_text(t.map.path[0].tile_x, t.map.path[0].tile_y);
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
    Vec2 b;
    if (!read_point(p, where, b, error)) return false;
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

// A track object: the five map members read as the driver reads them, the
// arena's own members as they are documented.
Result<void> parse_track_object(const cJSON* root, Track& t) {
  const cJSON* name = any_case_member(root, "name");
  if (name != nullptr && !cJSON_IsString(name)) return failure_of("\"name\" must be a string");
  if (name != nullptr) t.name = name->valuestring;
  std::string error;
  if (!read_int(root, "laps", "track", t.laps, error, false)) return failure_of(std::move(error));
  if (t.laps < 1 || t.laps > 1000) return failure_of("track: \"laps\" must lie in 1..1000");
  if (!parse_grid(root, t, error)) return failure_of(std::move(error));
  parse_modifiers(root, t);
  if (parse_path(root, t, error) && parse_starts(root, t, error) && parse_boxes(root, t, error)) {
    return {};
  }
  return failure_of(std::move(error));
}


}  // namespace kartpilot::arena
