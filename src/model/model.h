// The game model: the static track and the dynamic state of one tick, as the
// rest of the driver sees them, and their decoding from the server's JSON.
//
// Index
//   - Enumerations   TileShape, TileType, PowerUp, ShellType
//   - Words          KindWord, ShapeChar, tile_shape_chars, tile_type_words,
//                    powerup_words, shell_type_words and the names of values
//   - Records        Vec2, TilePos, Modifier, TrackMap, Car, Shell, Box, GameState
//   - Helpers        tile_coordinate, tile_of_position, find_car
//   - Decoding       decode_track_map, decode_game_state and the word lookups
//   - Command        Command, CommandBit
//
// Records are plain values: fixed-width fields and growable arrays, copied by
// value. Only the decoders write them, and the game handling writes each car's
// boost_tick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct cJSON;

namespace kartpilot {

//-----------------------------------------------------------------------------
// Enumerations (stored as signed 32-bit integers)
//-----------------------------------------------------------------------------

// The track piece of one grid cell; the open sides lead to the neighbours.
enum class TileShape : int32_t {
  horizontal = 0,  // '-'  open west and east
  vertical = 1,    // '|'  open north and south
  corner_se = 2,   // '/'  open south and east
  corner_sw = 3,   // '`'  open south and west
  corner_ne = 4,   // '\'  open north and east
  corner_nw = 5,   // ','  open north and west
  crossing = 6,    // '+'  open on all four sides
  blank = 7,       // anything else: no open side
};

// The surface kind of a modifier area. Unknown words read as grass.
enum class TileType : int32_t {
  track = 0,
  grass = 1,
  wall = 2,
  ice = 3,
  oil = 4,
  booster = 5,
  startarea = 6,
  mud = 7,
  water = 8,
  banana = 9,
};

// The item a car holds. Unknown words read as none.
enum class PowerUp : int32_t {
  none = 0,
  banana = 1,
  greenshell = 2,
  redshell = 3,
  blueshell = 4,
  oil = 5,
  mushroom = 6,
  bigmushroom = 7,
  lightning = 8,
  star = 9,
};

// The colour of a shell in flight. Unknown words read as green.
enum class ShellType : int32_t {
  green = 0,
  red = 1,
  blue = 2,
};

//-----------------------------------------------------------------------------
// Words
//-----------------------------------------------------------------------------
// The one table of each kind of word: the decoder, the arena's track file and
// lines, the pictures and the web viewer's web/words.js (held equal to these
// by a test) all read them. A new kind is an enumerator above and a row here;
// the build (-Wswitch-enum, and no switch over a kind has a default) then
// fails wherever the kind is not handled yet.

// The server's word of a kind. Entry k of a table holds the kind of value k,
// so lookups in table order find the words in value order.
template <class Kind>
struct KindWord {
  Kind kind;
  const char* word;
};

// The character of a track piece; every other character is blank.
struct ShapeChar {
  TileShape shape;
  char character;
};

inline constexpr std::array<ShapeChar, 7> tile_shape_chars = {{
    {TileShape::horizontal, '-'},
    {TileShape::vertical, '|'},
    {TileShape::corner_se, '/'},
    {TileShape::corner_sw, '`'},
    {TileShape::corner_ne, '\\'},
    {TileShape::corner_nw, ','},
    {TileShape::crossing, '+'},
}};

inline constexpr std::array<KindWord<TileType>, 10> tile_type_words = {{
    {TileType::track, "track"},
    {TileType::grass, "grass"},
    {TileType::wall, "wall"},
    {TileType::ice, "ice"},
    {TileType::oil, "oil"},
    {TileType::booster, "booster"},
    {TileType::startarea, "startarea"},
    {TileType::mud, "mud"},
    {TileType::water, "water"},
    {TileType::banana, "banana"},
}};

inline constexpr std::array<KindWord<PowerUp>, 10> powerup_words = {{
    {PowerUp::none, "none"},
    {PowerUp::banana, "banana"},
    {PowerUp::greenshell, "greenshell"},
    {PowerUp::redshell, "redshell"},
    {PowerUp::blueshell, "blueshell"},
    {PowerUp::oil, "oil"},
    {PowerUp::mushroom, "mushroom"},
    {PowerUp::bigmushroom, "bigmushroom"},
    {PowerUp::lightning, "lightning"},
    {PowerUp::star, "star"},
}};

inline constexpr std::array<KindWord<ShellType>, 3> shell_type_words = {{
    {ShellType::green, "green"},
    {ShellType::red, "red"},
    {ShellType::blue, "blue"},
}};

template <class Kind, std::size_t N>
constexpr bool in_value_order(const std::array<KindWord<Kind>, N>& table) {
  for (std::size_t k = 0; k < N; ++k) {
    if (static_cast<std::size_t>(table[k].kind) != k) return false;
  }
  return true;
}
static_assert(in_value_order(tile_type_words) && in_value_order(powerup_words) &&
              in_value_order(shell_type_words));
static_assert(
    [] {
      for (std::size_t k = 0; k < tile_shape_chars.size(); ++k) {
        if (static_cast<std::size_t>(tile_shape_chars[k].shape) != k) return false;
      }
      return static_cast<std::size_t>(TileShape::blank) == tile_shape_chars.size();
    }(),
    "the pieces in value order, each but blank with its character");

// The word of a value, for writing it. A value outside the table (only a
// cast can make one) is named as the decoder reads an unknown word: "grass",
// "none", "green".
const char* tile_type_name(TileType type);
const char* powerup_name(PowerUp powerup);
const char* shell_type_name(ShellType type);

//-----------------------------------------------------------------------------
// Records
//-----------------------------------------------------------------------------

struct Vec2 {
  float x = 0.0f;  // east component
  float y = 0.0f;  // south component
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct TilePos {
  int32_t tile_x = 0;  // column, 0 is the westmost
  int32_t tile_y = 0;  // row, 0 is the northmost
  friend bool operator==(const TilePos&, const TilePos&) = default;
};

// A rectangle of the track with a surface kind. A position lies inside when
// x < px < x + width and y < py < y + height (strict, in single precision).
struct Modifier {
  TileType type = TileType::track;
  int32_t x = 0;       // west edge, pixels
  int32_t y = 0;       // north edge, pixels
  int32_t width = 0;   // extent east of x, pixels
  int32_t height = 0;  // extent south of y, pixels
};

struct TrackMap {
  int32_t tile_width = 0;   // pixels per tile, horizontally
  int32_t tile_height = 0;  // pixels per tile, vertically
  int32_t columns = 0;      // tiles in a row
  int32_t rows = 0;         // number of rows
  std::vector<TileShape> tiles;     // rows x columns, row-major from the north-west
  std::vector<Modifier> modifiers;  // in message order
  std::vector<TilePos> path;        // checkpoints, in driving order
};

struct Car {
  int32_t id = 0;
  Vec2 direction;      // heading as the server sends it (never normalised)
  Vec2 velocity;       // pixels per second
  Vec2 pos;            // pixels
  int32_t drift = 0;   // only the value 1 means drifting
  int32_t width = 0;   // pixels, as sent
  int32_t height = 0;  // pixels, as sent
  PowerUp powerup = PowerUp::none;
  int32_t boost_tick = -9999;  // tick a speed power-up was used; -9999 never
};

struct Shell {
  ShellType type = ShellType::green;
  float x = 0.0f;
  float y = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
};

struct Box {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct GameState {
  std::vector<Car> cars;      // in message order
  std::vector<Shell> shells;  // in message order
  std::vector<Box> boxes;     // in message order
};

// No event recorded in a boost_tick stamp.
inline constexpr int32_t no_tick = -9999;

// The largest grid the track decoder builds, in cells (64 MiB of shapes). A
// short hostile message (many empty rows, then one long row) could otherwise
// demand rows x columns cells by the tens of GiB; a bigger grid decodes as
// none at all (rows, columns and tiles all 0).
inline constexpr int64_t max_grid_cells = int64_t{1} << 24;

//-----------------------------------------------------------------------------
// Helpers
//-----------------------------------------------------------------------------

// A single-precision tile quotient truncated toward zero. NaN and values
// outside the range of int32 give INT32_MIN, which is no tile of any grid.
// Inline: the fast search's lean lanes take it on every tick's chain.
inline int32_t tile_coordinate(float quotient) {
  // Converting a NaN or a value outside int32 to int is undefined, and the
  // server can send any position (1e30, or 1e400 which arrives as infinity).
  // Every float in [-2^31, 2^31) truncates to a valid int32; the comparison is
  // false for NaN.
  if (!(quotient >= -2147483648.0f && quotient < 2147483648.0f)) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(quotient);
}

// The tile that contains a position: each coordinate divided by the tile size
// (converted to float) in single precision and truncated toward zero.
TilePos tile_of_position(const TrackMap& track, float px, float py);

// Index of the first car with the given id, or -1.
int32_t find_car(const std::vector<Car>& cars, int32_t id);

//-----------------------------------------------------------------------------
// Decoding
//-----------------------------------------------------------------------------

// The welcome's "map" object (may be null or of any JSON type) as a TrackMap.
// Missing or mistyped numbers read as 0, words as a word outside every table,
// arrays as empty. A grid of more than max_grid_cells cells at any row decodes
// as no grid; the rest of the map still decodes.
TrackMap decode_track_map(const cJSON* map);

// A tick message (may be of any JSON type) as a GameState, with every car's
// boost_tick at -9999. Repairs as for decode_track_map.
GameState decode_game_state(const cJSON* message);

// Word lookups: exact, byte by byte; null reads as an unknown word.
TileShape tile_shape_from_char(const char* text);
TileType tile_type_from_name(const char* word);
PowerUp powerup_from_name(const char* word);
ShellType shell_type_from_name(const char* word);

//-----------------------------------------------------------------------------
// Command
//-----------------------------------------------------------------------------

// The integer sent to the server once per tick; only the low six bits are used.
// The vehicle model reads bits 0 to 4, the planner composes them, and the game
// handling adds use_powerup.
using Command = int32_t;

enum CommandBit : int32_t {
  throttle = 1,      // thrust along the heading
  reverse = 2,       // thrust against the heading
  steer_left = 4,    // heading turns by -3 degrees this tick
  steer_right = 8,   // heading turns by +3 degrees this tick
  drift = 16,        // sideways grip 0.97 instead of 0.9 this tick
  use_powerup = 32,  // added by the game handling; ignored by the vehicle model
};

}  // namespace kartpilot
