// Decoding of the welcome's "map" object and of the tick messages, from trees
// already parsed by cJSON, and the word lookups of the enumerations.
//
// Index
//   - Reading helpers   read_integer, read_real, read_vec2, read_word, first_entry,
//                       entry_count
//   - Word tables       kind_of_word, word_of_kind over the tables of model.h
//   - Word lookups      tile_shape_from_char, tile_type_from_name,
//                       powerup_from_name, shell_type_from_name, and the
//                       names of values: tile_type_name, powerup_name,
//                       shell_type_name
//   - Track decoding    decode_track_map
//   - Tick decoding     decode_game_state
//
// Malformed input. A message that parses as JSON but lacks members or holds
// values of other types never fails; it is read through cJSON's fields as they
// stand, so the result is what a well-formed message with those fields would
// give:
//   - Keys are found with cJSON_GetObjectItem: without regard to case, the first
//     match in message order. A missing member reads as 0 (numbers), as a word
//     outside every table (words) and as an empty list (arrays).
//   - Integers are always the item's valueint, which cJSON saturates: 1e10 and
//     1e400 read as 2147483647, -1e10 as -2147483648. true reads as 1, false,
//     null, strings, arrays and objects as 0.
//   - Reals are the item's valuedouble rounded to float; beyond the float range
//     that is an infinity, which is carried on (only its conversion to an int
//     is guarded, see tile_coordinate). true, false, null, strings, arrays and
//     objects read as 0.
//   - A word that is not a string (valuestring NULL) is a word outside every
//     table: a tile is blank, a surface grass, a power-up none, a shell green.
//   - A value that is not an array has no entries; a value that is not an
//     object has no members. So a car, shell, box, modifier or path entry that
//     is not an object still takes its place in its list, with every field read
//     as missing (a car keeps boost_tick -9999), and a "direction", "velocity"
//     or "pos" that is not an object gives (0, 0). The root (the map or the
//     tick message) may be null or of any type.
//   - A grid larger than max_grid_cells at any row decodes as no grid (rows,
//     columns and tiles all 0) while the rest of the map decodes as usual:
//     unequal rows size the grid by the row count times the current row's
//     length, so a few hundred kilobytes of empty rows and one long row would
//     otherwise ask for tens of GiB.
// Nothing is reported. A failure to obtain memory propagates as std::bad_alloc.
#include <cjson/cJSON.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/model.h"
#include "text/text.h"

namespace kartpilot {
namespace {

//-----------------------------------------------------------------------------
// Reading helpers
//-----------------------------------------------------------------------------

int32_t read_integer(const cJSON* object, const char* key) {
  const cJSON* item = any_case_member(object, key);
  return item == nullptr ? 0 : item->valueint;
}

float read_real(const cJSON* object, const char* key) {
  const cJSON* item = any_case_member(object, key);
  return item == nullptr ? 0.0f : static_cast<float>(item->valuedouble);
}

Vec2 read_vec2(const cJSON* object, const char* key) {
  const cJSON* pair = any_case_member(object, key);
  return Vec2{read_real(pair, "x"), read_real(pair, "y")};
}

// NULL unless the item is a string.
const char* word_of(const cJSON* item) { return cJSON_GetStringValue(item); }

const char* read_word(const cJSON* object, const char* key) {
  return word_of(any_case_member(object, key));
}

// A value that is not an array has no entries.
const cJSON* first_entry(const cJSON* array) {
  return cJSON_IsArray(array) ? array->child : nullptr;
}

std::size_t entry_count(const cJSON* array) {
  std::size_t count = 0;
  for (const cJSON* entry = first_entry(array); entry != nullptr; entry = entry->next) {
    ++count;
  }
  return count;
}

//-----------------------------------------------------------------------------
// Word tables (model.h): lookups in table order
//-----------------------------------------------------------------------------

// The kind of the first table word equal to the word, or the fallback.
template <class Kind, std::size_t N>
Kind kind_of_word(const char* word, const std::array<KindWord<Kind>, N>& table, Kind fallback) {
  if (word == nullptr) {
    return fallback;
  }
  for (const KindWord<Kind>& entry : table) {
    if (std::strcmp(word, entry.word) == 0) {
      return entry.kind;
    }
  }
  return fallback;
}

// The word of a value; one outside the table (only a cast makes one) is
// named by the fallback.
template <class Kind, std::size_t N>
const char* word_of_kind(Kind kind, const std::array<KindWord<Kind>, N>& table, Kind fallback) {
  const auto index = static_cast<std::size_t>(kind);
  return index < N ? table[index].word : table[static_cast<std::size_t>(fallback)].word;
}

}  // namespace

//-----------------------------------------------------------------------------
// Word lookups
//-----------------------------------------------------------------------------

TileShape tile_shape_from_char(const char* text) {
  if (text == nullptr) {
    return TileShape::blank;
  }
  for (const ShapeChar& entry : tile_shape_chars) {
    if (text[0] == entry.character) {
      return entry.shape;
    }
  }
  return TileShape::blank;
}

TileType tile_type_from_name(const char* word) {
  return kind_of_word(word, tile_type_words, TileType::grass);
}

PowerUp powerup_from_name(const char* word) {
  return kind_of_word(word, powerup_words, PowerUp::none);
}

ShellType shell_type_from_name(const char* word) {
  return kind_of_word(word, shell_type_words, ShellType::green);
}

const char* tile_type_name(TileType type) {
  return word_of_kind(type, tile_type_words, TileType::grass);
}

const char* powerup_name(PowerUp powerup) {
  return word_of_kind(powerup, powerup_words, PowerUp::none);
}

const char* shell_type_name(ShellType type) {
  return word_of_kind(type, shell_type_words, ShellType::green);
}

//-----------------------------------------------------------------------------
// Track decoding
//-----------------------------------------------------------------------------

TrackMap decode_track_map(const cJSON* map) {
  // Empty arrays, integers 0.
  TrackMap track;

  // Tile size.
  track.tile_width = read_integer(map, "tile_width");
  track.tile_height = read_integer(map, "tile_height");

  // The row count; with no rows the grid stays empty.
  const cJSON* tiles = any_case_member(map, "tiles");
  const std::size_t rows = entry_count(tiles);
  bool too_large = rows > static_cast<std::size_t>(INT32_MAX);
  if (!too_large) {
    track.rows = static_cast<int32_t>(rows);
  }

  // Row by row, each with its own length as the stride.
  std::size_t y = 0;
  for (const cJSON* row = first_entry(tiles); row != nullptr && !too_large;
       row = row->next, ++y) {
    // The row length becomes the column count, unless the grid it asks
    // for is beyond the cap (counted in 64 bits: rows and n both fit in
    // int32 here, so the product cannot wrap).
    const std::size_t n = entry_count(row);
    const uint64_t cells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(n);
    if (n > static_cast<std::size_t>(INT32_MAX) ||
        cells > static_cast<uint64_t>(max_grid_cells)) {
      too_large = true;
      break;
    }
    track.columns = static_cast<int32_t>(n);

    // Cells that fit keep their values, new cells are 0.
    track.tiles.resize(static_cast<std::size_t>(cells), TileShape{0});

    // Row y at stride n.
    std::size_t x = 0;
    for (const cJSON* cell = first_entry(row); cell != nullptr; cell = cell->next, ++x) {
      track.tiles[y * n + x] = tile_shape_from_char(word_of(cell));
    }
  }
  if (too_large) {
    track.rows = 0;
    track.columns = 0;
    track.tiles = {};
  }

  // Modifiers.
  const cJSON* modifiers = any_case_member(map, "modifiers");
  track.modifiers.resize(entry_count(modifiers));
  std::size_t k = 0;
  for (const cJSON* entry = first_entry(modifiers); entry != nullptr; entry = entry->next, ++k) {
    Modifier& modifier = track.modifiers[k];
    modifier.type = tile_type_from_name(read_word(entry, "type"));
    modifier.x = read_integer(entry, "x");
    modifier.y = read_integer(entry, "y");
    modifier.width = read_integer(entry, "width");
    modifier.height = read_integer(entry, "height");
  }

  // Path.
  const cJSON* path = any_case_member(map, "path");
  track.path.resize(entry_count(path));
  k = 0;
  for (const cJSON* entry = first_entry(path); entry != nullptr; entry = entry->next, ++k) {
    track.path[k].tile_x = read_integer(entry, "tile_x");
    track.path[k].tile_y = read_integer(entry, "tile_y");
  }

  return track;
}

//-----------------------------------------------------------------------------
// Tick decoding
//-----------------------------------------------------------------------------

GameState decode_game_state(const cJSON* message) {
  // Empty arrays.
  GameState state;

  // Cars, with no boost recorded.
  const cJSON* cars = any_case_member(message, "cars");
  state.cars.resize(entry_count(cars));
  std::size_t k = 0;
  for (const cJSON* entry = first_entry(cars); entry != nullptr; entry = entry->next, ++k) {
    Car& car = state.cars[k];
    car.id = read_integer(entry, "id");
    car.direction = read_vec2(entry, "direction");
    car.velocity = read_vec2(entry, "velocity");
    car.pos = read_vec2(entry, "pos");
    car.drift = read_integer(entry, "drift");
    car.width = read_integer(entry, "width");
    car.height = read_integer(entry, "height");
    car.powerup = powerup_from_name(read_word(entry, "powerup"));
    car.boost_tick = no_tick;
  }

  // Shells.
  const cJSON* shells = any_case_member(message, "shells");
  state.shells.resize(entry_count(shells));
  k = 0;
  for (const cJSON* entry = first_entry(shells); entry != nullptr; entry = entry->next, ++k) {
    Shell& shell = state.shells[k];
    shell.type = shell_type_from_name(read_word(entry, "type"));
    shell.x = read_real(entry, "x");
    shell.y = read_real(entry, "y");
    shell.dx = read_real(entry, "dx");
    shell.dy = read_real(entry, "dy");
  }

  // Boxes.
  const cJSON* boxes = any_case_member(message, "boxes");
  state.boxes.resize(entry_count(boxes));
  k = 0;
  for (const cJSON* entry = first_entry(boxes); entry != nullptr; entry = entry->next, ++k) {
    Box& box = state.boxes[k];
    box.x = read_real(entry, "x");
    box.y = read_real(entry, "y");
    box.width = read_real(entry, "width");
    box.height = read_real(entry, "height");
  }

  return state;
}

}  // namespace kartpilot
