// The driving planner: the 1037 candidate command sequences and the search
// that scores them against the racing line. Command and its bits are part of
// the game model (model/model.h), below the vehicle model that reads them.
// The fast path's public entry is fast_planner.h; its lanes, draws made
// ahead and kernels are the layer's own (internal/).
//
// Index
//   - Candidates     BitMode, ActionPattern, decode_candidate,
//                    exchange_drive_bits, drive_command
//   - Planner        route_progress, start_penalty, score_candidate,
//                    PlanPath, IceDraws, PlanOptions, plan_command,
//                    plan_command_reference
#pragma once

#include <cstdint>

#include "model/model.h"
#include "track/route.h"
#include "vehicle/vehicle.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Candidates
//-----------------------------------------------------------------------------

// How one bit behaves over the look-ahead, relative to the switch tick k.
enum class BitMode : int32_t {
  off = 0,
  on = 1,
  after_switch = 2,   // set on offsets i >= k
  before_switch = 3,  // set on offsets i < k
};

// Modes for throttle, reverse, steer_left, steer_right and drift, in this order.
struct ActionPattern {
  BitMode modes[5];
};

inline constexpr int32_t look_ahead_ticks = 60;
inline constexpr int32_t switch_positions = 61;
inline constexpr int32_t action_pattern_count = 17;
inline constexpr int32_t candidate_count = action_pattern_count * switch_positions;  // 1037

extern const ActionPattern action_patterns[action_pattern_count];

// The bits candidate c (0..1036) holds on tick offset i (0..59). A candidate
// outside 0..1036 holds no bits (0).
Command decode_candidate(int32_t candidate, int32_t tick_offset);

// Flips throttle and reverse when exactly one of them is set; no other bit
// changes. While the car moves backwards every simulated and sent command is
// exchanged, so that a pattern's throttle means thrust against the heading.
Command exchange_drive_bits(Command command);

// decode_candidate, exchanged when moving backwards.
Command drive_command(int32_t candidate, int32_t tick_offset, bool moving_backwards);

//-----------------------------------------------------------------------------
// Planner
//-----------------------------------------------------------------------------

inline constexpr float index_length = 128.0f;   // score pixels per route index
inline constexpr float starting_best = -1e11f;  // -99999997952 in single precision
inline constexpr float reversing_penalty = -1.0f;
inline constexpr float slow_speed_sq = 2.0f;    // (pixels per second) squared, for the penalty

// What a candidate whose first command is `first` loses for starting to
// reverse from (almost) standstill: reversing_penalty, else 0.
inline float start_penalty(Command first, Vec2 velocity) {
  const float speed_sq = (velocity.x * velocity.x) + (velocity.y * velocity.y);
  return (first & reverse) != 0 && speed_sq < slow_speed_sq ? reversing_penalty : 0.0f;
}

struct Plan {
  Command command = 0;  // bits 0 to 4
  float score = 0.0f;   // the chosen candidate's second scoring run
};

// How far along the racing line a position is, in pixels, where every route
// index counts 128. Meant for a route with at least one point; without points
// it is 0.
float route_progress(const Route& route, Vec2 position, int32_t route_index);

// The progress candidate c makes over the look-ahead, from a copy of the car
// at the counters' progress, drawing from the source on ice.
float score_candidate(const TrackMap& track, const Route& route, const RouteCounters& counters,
                      bool moving_backwards, int32_t candidate, Car car, DrawSource draws);

// The best of the 1037 candidates (lowest index on ties, NaN never wins).
// Allocates nothing. A route without tiles or without points has nothing to
// measure against: the answer is candidate 0's command at offset 0 (throttle,
// or reverse when moving backwards) with score 0, and nothing is simulated.
//
// The search starts at the counters' progress and reads their tick for the
// boost clock; the ice draws come from the source.
//
// What plan_command runs: the widest available kernel (the default), one
// kernel (one this processor lacks runs the reference), or the reference
// itself. Benchmarks and tests choose; the driver keeps the default.
enum class PlanPath : int32_t { best = 0, portable = 1, avx2 = 2, avx512 = 3, reference = 4 };

// Whether the fast search may make ice draws ahead (for rand() only where its
// state can be taken out), or must draw from the source itself candidate by
// candidate. Both give the same plan and draws; tests run each.
enum class IceDraws : int32_t { ahead = 0, from_source = 1 };

struct PlanTrace;  // planner/trace.h

// How one call of plan_command runs. Part of the call, so that no setting
// outlives it or reaches another thread.
struct PlanOptions {
  PlanPath path = PlanPath::best;
  IceDraws ice_draws = IceDraws::ahead;
  // Where set, the call plans by tracing (trace_plan_with on the path's
  // kernel, trace_plan_reference for the reference) and leaves the trace
  // here: the same command, score and draws, with everything the search
  // weighed, for a tool that explains the ticks it re-drives.
  PlanTrace* trace = nullptr;
};

// plan_command is the one the driver calls: it shares the look-ahead of the
// candidates of one action pattern up to their switch tick and runs the rest
// in SIMD lanes chosen at run time (AVX-512, AVX2, or SSE2 in the portable
// kernel). Its command, its score bit pattern and its draws (count and order)
// are those of plan_command_reference for every input; where it cannot be
// exact (ice, see fast_planner.h) it runs the reference's steps itself.
//
// plan_command_reference is the straightforward search, step by step, kept as
// the measure of exactness for tests and the benchmark.
Plan plan_command(const TrackMap& track, const Route& route, const RouteCounters& counters,
                  const Car& own_car, bool moving_backwards, DrawSource draws,
                  PlanOptions options = {});
Plan plan_command_reference(const TrackMap& track, const Route& route,
                            const RouteCounters& counters, const Car& own_car,
                            bool moving_backwards, DrawSource draws);

}  // namespace kartpilot
