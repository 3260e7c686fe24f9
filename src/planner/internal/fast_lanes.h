// The flat state the fast search's kernels work on: everything one call needs,
// laid out as arrays of lanes, prepared by fast_planner.cpp and advanced by
// one of the kernels (fast_kernel_*.cpp, all from the template in
// fast_kernel.h).
//
// Index
//   - Sizes          lane and window capacities
//   - Windows        LaneWindow, ScoreWindow
//   - Modifiers      ModifierBox
//   - Lanes          Lanes, LaneState, ice_state (put_state and state_of
//                    are the kernel's, in fast_kernel.h)
//   - Ice            Halves, Parked, LaneDraws, IceItem, Finish
//   - Workspace      Workspace, the kernels' entry points (run_lanes_*,
//                    run_parked_*, run_ice_*, finish_lane_portable,
//                    finish_lane_traced_portable)
//
// Lane layout: the chains (one per distinct constant command) take slots
// 0 .. chain_count - 1; after them the candidate of row r with switch tick k
// (1..59) takes slot chain_count + rows * (k - 1) + r. Lanes are spawned in
// that order (17 at the start of each tick k), so the lanes alive at tick i
// are the prefix 0 .. chain_count + rows * i - 1.
#pragma once

#include <cstdint>

#include "planner/planner.h"
#include "planner/internal/fast_draws.h"
#include "planner/fast_planner.h"

namespace kartpilot::fast {

//-----------------------------------------------------------------------------
// Sizes
//-----------------------------------------------------------------------------

inline constexpr int32_t rows = action_pattern_count;                       // 17
inline constexpr int32_t max_chains = 2 * action_pattern_count;              // 34
inline constexpr int32_t after_lanes = rows * (look_ahead_ticks - 1);        // 1003
inline constexpr int32_t lane_capacity = 1072;  // max_chains + after_lanes, padded for 32-lane loads
inline constexpr int32_t window_size = 64;      // route indices progress - 1 .. progress + 62
// A lane being finished after ice, past every other lane.
inline constexpr int32_t finishing_slot = max_chains + after_lanes;
static_assert(finishing_slot + 32 <= lane_capacity);

//-----------------------------------------------------------------------------
// Windows: the route around progress, resolved once per call
//-----------------------------------------------------------------------------

// Slot j holds the route element of index progress - 1 + j. A lane whose
// route index is progress + q tests slots q, q + 1, q + 2 (p - 1, p, p + 1).
struct LaneWindow {
  int32_t tile_x[window_size];  // the element's tile
  int32_t tile_y[window_size];
  int32_t shape[window_size];   // LaneShape
  int32_t flip_x[window_size];  // ring: 1 when measured from the east edge (w - lx)
  int32_t flip_y[window_size];  // ring: 1 when measured from the south edge (h - ly)
  float origin_x[window_size];  // float(tile_x) * float(tile_width), pixels
  float origin_y[window_size];  // float(tile_y) * float(tile_height), pixels
};

// Slot q holds what route_progress reads for the route index progress + q.
struct ScoreWindow {
  float cur_x[window_size];   // points[b], pixels
  float cur_y[window_size];
  float next_x[window_size];  // points[b + 1], pixels
  float next_y[window_size];
  float dir_x[window_size];   // ((next - prev) + cur) - cur
  float dir_y[window_size];
  float dir_sq[window_size];  // dir_x * dir_x + dir_y * dir_y
  float behind[window_size];  // float(b) * 128
  float past[window_size];    // float(b + 1) * 128
};

//-----------------------------------------------------------------------------
// Modifiers
//-----------------------------------------------------------------------------

// A modifier's edges as the vehicle model forms them; only modifiers that can
// contain a point are kept, in list order.
struct ModifierBox {
  float x0 = 0.0f;  // float(x), pixels
  float y0 = 0.0f;  // float(y)
  float x1 = 0.0f;  // float(x) + float(width)
  float y1 = 0.0f;  // float(y) + float(height)
  int32_t type = 0; // TileType
};

//-----------------------------------------------------------------------------
// Lanes
//-----------------------------------------------------------------------------

struct Lanes {
  alignas(64) float px[lane_capacity];  // position, pixels
  alignas(64) float py[lane_capacity];
  alignas(64) float vx[lane_capacity];  // velocity, pixels per second
  alignas(64) float vy[lane_capacity];
  alignas(64) float dx[lane_capacity];  // heading, never normalised
  alignas(64) float dy[lane_capacity];
  alignas(64) int32_t q[lane_capacity];        // route index - progress, 0..60
  alignas(64) int32_t tx[lane_capacity];       // tile of the position
  alignas(64) int32_t ty[lane_capacity];
  alignas(64) int32_t command[lane_capacity];  // bits 0 to 4, after the exchange
  // The first tick the lane stood on ice (-1 while it has not), and its state
  // at the start of that tick, from which the reference finishes it.
  alignas(64) int32_t ice_tick[lane_capacity];
  alignas(64) float ice_px[lane_capacity];
  alignas(64) float ice_py[lane_capacity];
  alignas(64) float ice_vx[lane_capacity];
  alignas(64) float ice_vy[lane_capacity];
  alignas(64) float ice_dx[lane_capacity];
  alignas(64) float ice_dy[lane_capacity];
  alignas(64) int32_t ice_q[lane_capacity];
  alignas(64) int32_t ice_tx[lane_capacity];
  alignas(64) int32_t ice_ty[lane_capacity];
  alignas(64) float end_progress[lane_capacity];  // route_progress after tick 59
};

// One lane's state at the start of a tick.
struct LaneState {
  float px = 0.0f;
  float py = 0.0f;
  float vx = 0.0f;
  float vy = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  int32_t q = 0;
  int32_t tx = 0;
  int32_t ty = 0;
};

// The state a lane kept at its first tick on ice.
inline LaneState ice_state(const Lanes& l, int32_t i) {
  return LaneState{l.ice_px[i], l.ice_py[i], l.ice_vx[i], l.ice_vy[i], l.ice_dx[i],
                   l.ice_dy[i], l.ice_q[i],  l.ice_tx[i], l.ice_ty[i]};
}

//-----------------------------------------------------------------------------
// Ice
//-----------------------------------------------------------------------------

// A candidate's command: `before` on ticks below switch_tick, `after` from it on.
struct Halves {
  int32_t before = 0;
  int32_t after = 0;
  int32_t switch_tick = 0;
};

// A candidate finished on one lane from its first tick on ice and set aside
// after its first tick off the ice: unless it comes back to ice, the rest
// draws nothing and can run in the lanes with the others set aside.
struct Parked {
  LaneState state;    // at the start of tick start
  int32_t start = 0;  // 1..59
  int32_t candidate = 0;
  Halves halves;
};

// Where a lane finished on its own takes its draws: from the call's source
// itself without draws made ahead, else odd[next], odd[next + 1], ...
struct LaneDraws {
  const uint8_t* odd = nullptr;
  int32_t next = 0;
  DrawSource fallback;  // the call's source, drawn from where odd is null
};

// A candidate that reached ice, to be finished from there.
struct IceItem {
  LaneState from;     // at the start of tick
  int32_t tick = 0;
  int32_t candidate = 0;
  Halves halves;
};

// How finish_lane left a candidate.
struct Finish {
  int32_t draws = 0;  // draws made
  float end = 0.0f;   // route_progress at its end
  int32_t q = 0;      // its route index after the last tick, less progress
};

//-----------------------------------------------------------------------------
// Workspace
//-----------------------------------------------------------------------------

struct Workspace {
  LaneWindow lane_window;
  ScoreWindow score_window;
  ModifierBox modifiers[max_fast_modifiers];
  int32_t modifier_count = 0;
  // The modifiers that meet the bounding box of every lane's position at the
  // start of the current tick, in list order: the others contain no lane.
  ModifierBox near_modifiers[max_fast_modifiers];
  int32_t near_modifier_count = 0;
  // The box the near modifiers were chosen for, where keep_near_modifiers
  // chose them (x0, y0, x1, y1); false after any other selection.
  bool near_box_valid = false;
  float near_box[4] = {};

  float tile_width = 0.0f;       // float(track.tile_width)
  float tile_height = 0.0f;
  float band_x_hi = 0.0f;        // tile_width - 20
  float band_y_hi = 0.0f;        // tile_height - 20
  float outer_sq = 0.0f;         // (tile_width - 20) squared
  bool width_zero = false;       // tile_width == 0: every column is INT32_MIN
  bool height_zero = false;
  // 1 / tile size where the size is a power of two, else 0. Scaling by a power
  // of two is one rounding of the same real number as the division, so
  // x * (1 / size) and x / size agree in every bit.
  float inverse_width = 0.0f;
  float inverse_height = 0.0f;
  bool boosted[look_ahead_ticks] = {};  // the boost clock, per tick offset
  bool server_drift = false;     // the car's drift is 1: grip 0.97 on tick 0
  bool starts_on_ice = false;    // every candidate draws from tick 0

  int32_t chain_count = 0;
  int32_t spawn_chain[rows] = {};  // chain whose state row r's lanes start from

  Lanes lanes;

  // The candidates set aside off the ice, in candidate order, and the same as
  // lanes ordered by start tick: lane i runs parked[parked_from[i]].
  // start_first[t] is the first lane that starts at tick t or later;
  // switch_lanes holds the lanes that switch after they start, by switch
  // tick from switch_first[t] on.
  Parked parked[candidate_count];
  int32_t parked_count = 0;
  Lanes parked_lanes;
  int32_t parked_from[lane_capacity] = {};
  int32_t start_first[look_ahead_ticks + 1] = {};
  int32_t switch_lanes[lane_capacity] = {};
  int32_t switch_first[look_ahead_ticks + 1] = {};

  // The candidates of one batch that reached ice, in candidate order.
  IceItem ice_items[candidate_count];
  int32_t ice_item_count = 0;

  // route_progress at the end of each candidate's first scoring run, and the
  // draws of the call up to and including that run.
  float end_of[candidate_count] = {};
  int32_t draws_through[candidate_count] = {};
};

// Advance every lane over the look-ahead (spawning the after lanes tick by
// tick) and measure route_progress at the end of every lane.
void run_lanes_portable(Workspace& ws);
void run_lanes_avx2(Workspace& ws);
void run_lanes_avx512(Workspace& ws);

// run_lanes with every lane's position after each tick kept for a trace: that
// of lane `slot` after tick t goes to paths[slot][t], for the lanes alive at
// t. A separate instantiation, so the search's own loop keeps nothing.
void run_lanes_traced_portable(Workspace& ws, Vec2* const* paths);
void run_lanes_traced_avx2(Workspace& ws, Vec2* const* paths);
void run_lanes_traced_avx512(Workspace& ws, Vec2* const* paths);

// The rest of the look-ahead of the candidates set aside (ws.parked), each
// from its start tick, and route_progress at their ends in
// parked_lanes.end_progress. A lane that comes back to ice keeps its state at
// that tick in parked_lanes.ice_*, as the lanes do.
void run_parked_portable(Workspace& ws);
void run_parked_avx2(Workspace& ws);
void run_parked_avx512(Workspace& ws);

// The first scoring runs of ws.ice_items, in order, taking their draws from
// draws.odd at `used` on: each is set aside into ws.parked after its first
// tick off the ice, or ends in ws.end_of; ws.draws_through gets the draws
// taken up to and including each. Returns the draws taken in all.
int32_t run_ice_portable(Workspace& ws, DrawsAhead& draws, int32_t used);
int32_t run_ice_avx2(Workspace& ws, DrawsAhead& draws, int32_t used);
int32_t run_ice_avx512(Workspace& ws, DrawsAhead& draws, int32_t used);

// A candidate from `from` at the start of `tick` to the end of its
// look-ahead, on one lane, drawing wherever advance_car would.
Finish finish_lane_portable(Workspace& ws, const LaneState& from, int32_t tick, Halves halves,
                            LaneDraws& source);

// finish_lane_portable with the position after each tick t kept in path[t].
Finish finish_lane_traced_portable(Workspace& ws, const LaneState& from, int32_t tick,
                                   Halves halves, LaneDraws& source, Vec2* path);

}  // namespace kartpilot::fast
