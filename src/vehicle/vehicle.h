// The vehicle model: one tick of the own car's predicted motion, its progress
// along the route, and the lane test that chooses its drag.
//
// Index
//   - Constants      the model's numbers, shared with the planner's fast path
//   - Motion         advance_car, follow_route, boost_active
//   - Lane test      in_lane, on_lane, LaneShape, lane_test_of
//   - Random draws   RandomState, random_state_works, save_random_state,
//                    restore_random_state, DrawSource, draw_from, draw,
//                    draw_state, take_back_draw, draw_odd
#pragma once

#include <cstdint>
#include <cstdlib>

#include "model/model.h"
#include "track/route.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Constants
//-----------------------------------------------------------------------------

// Each is the single-precision number nearest to its decimal. The reference
// model and the planner's fast path both read them from here, so the two can
// never disagree on a constant.
namespace vehicle_constants {
inline constexpr float tick_length = 0.0333333351f;  // 1/30 s
inline constexpr float mass = 20.0f;
inline constexpr float thrust = 2500.0f;             // along the heading
inline constexpr float steer_cos = 0.99862951f;      // 3 degrees
inline constexpr float steer_sin = 0.0523359589f;
inline constexpr float ice_cos = 0.997564077f;       // 4 degrees
inline constexpr float ice_sin = 0.0697564706f;
inline constexpr float lane_linear = 3.0f;           // drag inside the lane
inline constexpr float lane_quadratic = 0.1f;
inline constexpr float off_lane_linear = 30.0f;      // drag outside the lane
inline constexpr float off_lane_quadratic = 1.0f;
inline constexpr float mud_lane_linear = 21.0f;
inline constexpr float mud_lane_quadratic = 0.7f;
inline constexpr float mud_off_lane_linear = 210.0f;
inline constexpr float mud_off_lane_quadratic = 7.0f;
inline constexpr float booster_factor = 1.2f;        // per tick, no drag
inline constexpr float banana_factor = 0.1f;         // per tick
inline constexpr float boost_factor = 1.05f;         // per tick while the boost lasts
inline constexpr float boost_duration = 2.5f;        // seconds after boost_tick
inline constexpr float grip = 0.9f;                  // sideways velocity kept per tick
inline constexpr float drift_grip = 0.97f;
// cos of the single-precision pi/2; the perpendicular keeps this residue.
inline constexpr float right_angle_cos = -4.37113883e-8f;
inline constexpr float lane_margin = 20.0f;          // pixels kept from a closed side
inline constexpr float inner_radius_sq = 400.0f;     // lane_margin squared
}  // namespace vehicle_constants

//-----------------------------------------------------------------------------
// Motion
//-----------------------------------------------------------------------------

struct DrawSource;

// One game tick (1/30 s) of the car under a command (bits 0 to 4 are read).
// tick_offset is the 0-based tick within the look-ahead; of the counters only
// the tick is read (the boost clock). The only effect outside the car is one
// draw from the source while the car stands on ice.
// Meant for a route with at least one tile; without tiles the car counts as
// outside the lane and nothing divides or takes a modulo by zero.
void advance_car(Car& car, int32_t route_index, int32_t command, int32_t tick_offset,
                 const TrackMap& track, const Route& route, const RouteCounters& counters,
                 DrawSource draws);

// Whether the boost recorded at boost_tick still speeds the car up on the
// tick tick_offset ticks after route_tick: its 2.5 s run past the tick's time.
bool boost_active(int32_t boost_tick, int32_t route_tick, int32_t tick_offset);

// The route index after the tick: one more when the car now stands on the next
// route tile, otherwise the given one. Without route tiles, and at INT32_MAX
// (where the index cannot grow), the given one.
int32_t follow_route(const Car& car, int32_t route_index, const TrackMap& track,
                     const Route& route);

//-----------------------------------------------------------------------------
// Lane test
//-----------------------------------------------------------------------------

// Whether a position lies well inside the passage of one route element.
// False without route tiles, for an element without a passage code, and for
// codes outside the passage table (0, 5, 10, 15, negative, above 15).
bool in_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index);

// How the lane of a route element is tested, by its passage code: a band
// across the tile (west-east or north-south), the ring around one corner, or
// no lane at all (codes 0, 5, 10, 15, and codes outside 0..15). A ring is
// measured from the west and north edges, or from the east edge where flip_x
// is set (w - lx) and from the south edge where flip_y is set (h - ly).
enum class LaneShape : int32_t { none = 0, west_east = 1, north_south = 2, ring = 3 };

struct LaneTest {
  LaneShape shape = LaneShape::none;
  bool flip_x = false;
  bool flip_y = false;
};

LaneTest lane_test_of(int32_t passage_code);

// in_lane for the route elements p - 1, p and p + 1 that stand on the car's tile.
// Any int32 index is safe: the neighbours are formed in 64 bits.
bool on_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index,
             TilePos car_tile);

//-----------------------------------------------------------------------------
// Random draws
//-----------------------------------------------------------------------------

// A generator state in the C library's default layout: an additive feedback
// over 31 words, whose every draw adds the word three places behind to the
// word at the front, returns that sum without its lowest bit, and moves both
// places on by one. The header word in front holds 5 * (the place behind) + 3.
// rand()'s own state can be taken out into one and put back (POSIX setstate),
// and one can be drawn from here without touching rand() at all.
struct RandomState {
  bool valid = false;         // false: nothing could be taken; restoring does nothing
  uint32_t words[32] = {};    // the state array with its header word in front
};

// Taking rand()'s state out and putting it back are safe from any thread at
// once (first calls included): each runs whole, under one lock. rand() drawn
// on another thread meanwhile still moves the one sequence of the process.
//
// Whether rand() keeps that layout: taking and putting back its state
// reproduces it, and drawing from a taken state gives what rand() gives.
// Checked on the first call (the check itself leaves the sequence where it
// was when it passes); callers keep a slower exact path for when it is false.
bool random_state_works();

// The generator's state now; invalid when the layout is not the one expected.
RandomState save_random_state();

// Puts a saved state back: the next rand() returns what it returned after the
// save. An invalid state changes nothing and gives false.
bool restore_random_state(const RandomState& state);

// Where the ice draws come from. The driver's source is the C library's
// rand() itself (own is null). A source that owns a state draws from it in
// place, so that a trace, a test or a tool can draw a copy of the driver's
// sequence while the process's generator stays untouched. Plain data: copying
// the source shares the state it points to.
struct DrawSource {
  RandomState* own = nullptr;
};

// The next draw from an owned state, advancing it. A state that is invalid or
// not of the default layout (its header names another type or a place beyond
// the words) gives 0 and stays as it is.
int draw_from(RandomState& state);

// The next draw: rand(), or the owned state's next value (draw_from). Inline,
// so that the driver's draw stays a plain call of rand().
inline int draw(DrawSource source) {
  return source.own == nullptr ? std::rand() : draw_from(*source.own);
}

// The source's state now: the owned one, or rand()'s taken out.
RandomState draw_state(DrawSource source);

// Takes the last draw from a state of the default layout back; any other
// state stays as it is.
void take_back_draw(RandomState& state);

// count draws (count >= 0) from an owned state, as draw makes them one by one,
// keeping only whether each is odd (odd[n] is 1 or 0): what the ice turns
// read, made in one pass for the fast search's draws ahead.
void draw_odd(RandomState& state, uint8_t* odd, int32_t count);

}  // namespace kartpilot
