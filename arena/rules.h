// The rules of the races the local race server holds: tracks and their
// loading, the motion of one kart per tick, the race with its item boxes,
// items (the wire's power-ups) and laps, and the lines the server writes
// (tick messages, welcome, replay). The game's things are the driver's model
// (model/model.h: TileShape, TileType, PowerUp, ShellType, Vec2, TilePos,
// Modifier, with the words of its tables); what is named here is what the
// arena adds to them.
//
// Index
//   - Tracks             Start, Track,
//                        parse_track, load_track, start_slots,
//                        on_road, tile_of, blocked, contains
//   - Cars and physics   the physics constants, RaceCar, Dropped, StepOutcome,
//                        step_car
//   - Race               ShellState, ItemBox, LapEvent, Race, start_race,
//                        step_race, count_progress, race_over, default_tick_limit
//   - Lines              map_json, welcome_line, tick_message, PlayerName,
//                        replay_header, replay_tick
//
// Units: pixels (x east, y south), pixels per second, ticks of 1/30 s. The
// motion is computed in single precision in the same order as the driver's
// vehicle model, so a driver that predicts with that model sees its
// predictions come true while it stays on the road and away from walls.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "text/text.h"

struct cJSON;

namespace kartpilot::arena {

//-----------------------------------------------------------------------------
// Tracks
//-----------------------------------------------------------------------------

// The largest track file any tool reads: the arena races on it, the view
// draws it (the browser viewer holds the same numbers).
constexpr int32_t max_track_tiles = 1000;        // per row and per column
constexpr int32_t max_track_tile_pixels = 4096;  // tile_width and tile_height

struct Start {
  Vec2 pos;      // pixels, on the road (the track's own slots: of the first checkpoint's tile)
  Vec2 heading;  // unit vector along the route
};

// A track as the arena races on it: the driver's TrackMap of the welcome the
// arena sends, and what the arena adds to it.
struct Track {
  std::string name;                    // shown to users; the file's stem when absent
  // The grid (tiles 1..4096 pixels a side, at most max_track_tiles a side),
  // the modifiers in file order and the checkpoints in driving order (at
  // least 2), as the driver decodes them.
  TrackMap map;
  std::vector<char> cells;             // the piece characters, row-major, north first
  std::vector<Start> starts;           // grid slots; one is made when the file has none (start_slots)
  std::vector<Vec2> boxes;             // item box centres, pixels
  int32_t laps = 3;                    // default lap count
  std::string file_text;               // the track object as read, for the replay header
  // What the arena reads differently from what the file seems to mean, and
  // races on anyway: a modifier type word in no table (grass), a tile
  // character that is no piece (blank), a checkpoint on a tile without road.
  std::vector<std::string> warnings;
};

// Parses and checks a track: a track file (one JSON object), a server's
// welcome ({"id": N, "map": {...}}) or a recording (JSON Lines after a
// {"kartpilot_recording": 1, ...} header; the first received line that is
// JSON is the welcome). The five map members are read as the driver's
// decoder reads them; what the arena cannot race on is refused, the error
// naming the member at fault ("path[2]: tile (9, 1) is outside the 8 x 5
// grid"); the warnings of a track raced on anyway come in the Track.
Result<Track> parse_track(std::string_view text, std::string_view default_name);

// Reads the file and parses it; errors read "FILE: what is wrong".
Result<Track> load_track(const std::string& file);

// Start slots for a field of count cars, all on different spots: the track's
// own slots in order, then the pattern they form repeated behind them along
// the driver's route (and where that leaves the road, a single file along the
// route). Only a track with less road than the field needs shares a spot.
// For a track parse_track accepted: count slots (none for count <= 0).
std::vector<Start> start_slots(const Track& track, int32_t count);

// Whether a position lies on the driveable road of the grid: the band of a
// straight piece 20 pixels inside its closed sides, the quarter ring of a
// corner piece between 20 and tile_width - 20 pixels around the corner that
// its two open sides enclose, either band of a crossing, nothing on a blank
// tile or outside the grid. All comparisons are strict.
bool on_road(const Track& track, Vec2 pos);

// The tile of a position, truncated toward zero in single precision; false
// when it lies outside the grid (or is not finite).
bool tile_of(const Track& track, Vec2 pos, int32_t& column, int32_t& row);

// Whether a position is inside a wall area or outside the grid.
bool blocked(const Track& track, Vec2 pos);

// Whether an area holds a position: x < px < x + width and y < py < y + height,
// the far edges being float sums of the converted integers.
bool contains(const Modifier& area, Vec2 pos);

//-----------------------------------------------------------------------------
// Cars and physics
//-----------------------------------------------------------------------------

inline constexpr float tick_seconds = 0.0333333351f;  // 1/30 s
inline constexpr int32_t car_width = 20;               // pixels, sent in ticks
inline constexpr int32_t car_height = 12;              // pixels, sent in ticks
inline constexpr int32_t no_boost = -9999;             // boost_tick when none

// The numbers of the motion, each the single-precision number nearest to its
// decimal: the same values as the driver's vehicle model, written here again
// because the arena's physics is its own code.
namespace physics {
inline constexpr float mass = 20.0f;
inline constexpr float thrust = 2500.0f;                // along the heading
inline constexpr float steer_cos = 0.99862951f;         // 3 degrees a tick
inline constexpr float steer_sin = 0.0523359589f;
inline constexpr float ice_cos = 0.997564077f;          // 4 degrees, either way at random
inline constexpr float ice_sin = 0.0697564706f;
inline constexpr float road_linear = 3.0f;              // drag on the road
inline constexpr float road_quadratic = 0.1f;
inline constexpr float off_road_linear = 30.0f;         // drag off the road
inline constexpr float off_road_quadratic = 1.0f;
inline constexpr float mud_road_linear = 21.0f;         // mud: seven times the drag
inline constexpr float mud_road_quadratic = 0.7f;
inline constexpr float mud_off_road_linear = 210.0f;
inline constexpr float mud_off_road_quadratic = 7.0f;
inline constexpr float booster_factor = 1.2f;           // per tick, and no drag
inline constexpr float banana_factor = 0.1f;            // per tick on a banana
inline constexpr float boost_factor = 1.05f;            // per tick while a boost lasts
inline constexpr float boost_seconds = 2.5f;            // after boost_tick
inline constexpr float grip = 0.9f;                     // sideways velocity kept per tick
inline constexpr float drift_grip = 0.97f;
// cos of the single-precision pi/2; the perpendicular keeps this residue.
inline constexpr float right_angle_cos = -4.37113883e-8f;
inline constexpr float road_margin = 20.0f;             // pixels of a piece's closed sides that are no road
inline constexpr float road_inner_radius_sq = road_margin * road_margin;  // a corner's inner ring
}  // namespace physics

// Commands are the driver's CommandBit values (model/model.h): the motion
// reads throttle, reverse, steering and drift; use_powerup is the race's.

// A car in the race: the driver's Car, as the tick messages send it, and the
// race's bookkeeping. The car's heading is of unit length at the start and
// never renormalised; its drift (1: drifted in the last tick) carries into
// the next tick; its boost_tick is the first tick of the current boost; its
// width and height stay 0, the ticks sending car_width and car_height.
struct RaceCar {
  Car car;                          // id: the player id, 0, 1, 2, ... in join order
  int32_t command = 0;              // the command applied in the last tick
  bool active = true;               // false once the player has left
  // Race bookkeeping.
  int32_t lap = 0;                  // laps completed
  int32_t checkpoint = 1;           // index in path of the next checkpoint
  bool finished = false;            // completed the race's lap count
  int32_t lap_start_tick = 0;       // tick at which the current lap began
  std::vector<int32_t> lap_ticks;   // duration of each completed lap, ticks
  int32_t off_road_ticks = 0;       // ticks that ended off the road, until the finish
  int32_t wall_contacts = 0;        // walls met after wall_contact_gap free ticks, until the finish
  bool touching_wall = false;       // the last tick was stopped by a wall
  int32_t wall_tick = -1000;        // last tick a wall stopped the car
  bool off_road = false;            // the last tick ended off the road
};

// Banana and oil dropped by a car: areas that act on every car until they
// expire (a banana also disappears once it has struck a car).
struct Dropped {
  Modifier area;        // type banana or oil
  int32_t expires = 0;  // last tick on which it acts
};

struct StepOutcome {
  bool wall = false;         // the move was stopped by a wall or the grid's edge
  int32_t dropped_hit = -1;  // index of the dropped banana that struck the car, or -1
};

// One tick of one car under a command (bits: 1 throttle, 2 reverse, 4 steer
// left, 8 steer right, 16 drift; others ignored here), the tick's number
// (1 for the first tick of the race) and the race's random source (drawn once
// on ice). The steps and their single-precision operations are the driver's
// vehicle model's, in its order, so the result is its result to the bit,
// except that: the road comes from the pieces (on_road: either band of a
// crossing, where the model's lane is the route's band); walls stop the move,
// axis by axis; the drift flag carries into the next tick; the ice draw comes
// from the race's generator; dropped bananas and oil act like areas.
StepOutcome step_car(const Track& track, std::span<const Dropped> dropped, Car& car,
                     int32_t command, int32_t tick, std::mt19937& random);

//-----------------------------------------------------------------------------
// Race
//-----------------------------------------------------------------------------

inline constexpr int32_t box_size = 24;             // pixels, square item box
inline constexpr int32_t box_respawn_ticks = 150;   // a taken box returns after 5 s
inline constexpr int32_t dropped_ticks = 450;       // bananas and oil last 15 s
inline constexpr int32_t dropped_size = 24;         // pixels, square
inline constexpr float shell_speed = 420.0f;        // pixels per second
inline constexpr int32_t shell_ticks = 180;         // a shell flies 6 s at most
inline constexpr int32_t shell_grace_ticks = 15;    // the thrower is safe this long
inline constexpr float shell_hit_radius = 14.0f;    // pixels
inline constexpr int32_t wall_contact_gap = 15;     // ticks free of walls before a new contact

struct ShellState {
  ShellType type = ShellType::green;
  Vec2 pos;             // pixels
  Vec2 velocity;        // pixels per second
  int32_t owner = -1;   // car index of the thrower
  int32_t target = -1;  // car index it homes on (red, blue), or -1
  int32_t born = 0;     // tick it was thrown
};

struct ItemBox {
  Vec2 centre;           // pixels
  int32_t back_at = 0;   // 0 when present, else the tick it returns
};

// A lap completed in the last tick, for the progress lines.
struct LapEvent {
  int32_t car = 0;    // car index
  int32_t lap = 0;    // 1-based number of the lap just completed
  int32_t ticks = 0;  // its duration
};

struct Race {
  const Track* track = nullptr;   // not owned
  int32_t laps = 3;               // lap count to finish
  int32_t tick = 0;               // ticks played so far
  std::mt19937 random;            // item draws and ice
  std::vector<RaceCar> cars;      // in id order
  std::vector<ShellState> shells;
  std::vector<ItemBox> boxes;
  std::vector<Dropped> dropped;
  std::vector<LapEvent> events;   // of the last tick
};

// Cars get the start slots (start_slots) in order, at rest, facing the
// slot's heading.
Race start_race(const Track& track, std::span<const int32_t> ids, int32_t laps,
                uint32_t seed);

// One tick: every active car moves under its command (indexed like cars),
// shells fly and strike, checkpoints and laps are counted, power-ups are used
// (bit 32) and item boxes are taken.
void step_race(Race& race, std::span<const int32_t> commands);

// Checkpoints in order, then a return to the first checkpoint completes a lap.
// Called after each move with the car's tile; finished cars stay finished.
void count_progress(Race& race, int32_t car_index);

// Every active car has finished, or no car is active.
bool race_over(const Race& race);

// A default tick limit: generous time per road tile and lap.
int32_t default_tick_limit(const Track& track, int32_t laps);

//-----------------------------------------------------------------------------
// Lines
//-----------------------------------------------------------------------------

// The five members of the welcome's "map", as one JSON object.
std::string map_json(const Track& track);
// {"id": N, "map": {...}}
std::string welcome_line(const Track& track, int32_t id);
// {"cars": [...], "shells": [...], "boxes": [...]} of the active cars.
std::string tick_message(const Race& race);

struct PlayerName {
  int32_t id = 0;
  std::string name;
};

std::string replay_header(const Track& track, int32_t laps, uint32_t seed,
                          std::span<const PlayerName> players);
std::string replay_tick(const Race& race);

}  // namespace kartpilot::arena
