// The fast search: the lanes are prepared here, advanced by a kernel, and the
// candidates are then chosen exactly as the reference chooses them. See
// fast_planner.h for why the result is that of plan_command_reference.
//
// Index
//   - Commands       before_command, after_command, chain_for, slot_of, halves_of
//   - Preparation    keep_modifiers, note_ice, set_tile_bounds, set_clock,
//                    fill_lane_window, fill_score_window, start_chains,
//                    prepare, all_on_ice
//   - Kernels        entries_of, run_kernel
//   - Scores         Call, make_call, score_from
//   - Ice            Draws, first_runs (candidates that reach ice), second_run
//   - Search         first_scores, plan_command_with, candidate_scores_with,
//                    plan_command
//   - Trace          trace_lanes (internal/fast_trace.h)
//   - Availability   fast_kernel_available, best_fast_kernel
#include "planner/fast_planner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "planner/internal/fast_draws.h"
#include "planner/internal/fast_lanes.h"
#include "planner/internal/fast_trace.h"
#include "planner/trace.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using fast::Lanes;
using fast::Workspace;

constexpr float margin = vehicle_constants::lane_margin;

// The lanes live in static storage (about 90 KiB): nothing is allocated per
// call, and the stack stays small.
thread_local Workspace workspace;

//-----------------------------------------------------------------------------
// Commands
//-----------------------------------------------------------------------------

// Every bit of an action pattern is on, off, or switches once at the switch
// tick, so a row holds one command before its switch tick and one from it on:
// the s = 0 candidate shows the first on every tick, the s = 60 one the second.
Command before_command(int32_t row, bool backwards) {
  return drive_command(row * switch_positions, 0, backwards);
}
Command after_command(int32_t row, bool backwards) {
  return drive_command(row * switch_positions + switch_positions - 1, 0, backwards);
}

// The chain slot that simulates the constant command, added when new.
int32_t chain_for(Workspace& ws, Command command) {
  for (int32_t c = 0; c < ws.chain_count; ++c) {
    if (ws.lanes.command[c] == command) return c;
  }
  ws.lanes.command[ws.chain_count] = command;
  return ws.chain_count++;
}

// Where candidate c's look-ahead ends: a chain for s = 0 and s = 60, else the
// lane of its row and switch tick.
int32_t slot_of(const Workspace& ws, const int32_t (&before)[fast::rows],
                const int32_t (&after)[fast::rows], int32_t candidate) {
  const int32_t row = candidate / switch_positions;
  const int32_t s = candidate % switch_positions;
  if (s == 0) return before[row];
  if (s == switch_positions - 1) return after[row];
  const int32_t k = look_ahead_ticks - s;
  return ws.chain_count + fast::rows * (k - 1) + row;
}

// Candidate c's two commands and its switch tick.
fast::Halves halves_of(int32_t candidate, bool backwards) {
  const int32_t row = candidate / switch_positions;
  return fast::Halves{before_command(row, backwards), after_command(row, backwards),
                      look_ahead_ticks - candidate % switch_positions};
}

//-----------------------------------------------------------------------------
// Preparation
//-----------------------------------------------------------------------------

// 1 / size for a positive power of two (exact in float), else 0.
float power_of_two_inverse(int32_t size) {
  if (size <= 0 || (size & (size - 1)) != 0) return 0.0f;
  return 1.0f / static_cast<float>(size);
}

struct RowChains {
  int32_t before[fast::rows];  // chain slot of each row's first command
  int32_t after[fast::rows];   // chain slot of each row's second command
};

// Modifiers, edges formed as the vehicle model forms them. One whose edges
// admit no point (x0 >= x1 or y0 >= y1) never contains the car and is left
// out; false where more are left than the lanes hold.
bool keep_modifiers(Workspace& ws, const TrackMap& track) {
  ws.modifier_count = 0;
  for (const Modifier& m : track.modifiers) {
    fast::ModifierBox box;
    box.x0 = static_cast<float>(m.x);
    box.y0 = static_cast<float>(m.y);
    box.x1 = static_cast<float>(m.x) + static_cast<float>(m.width);
    box.y1 = static_cast<float>(m.y) + static_cast<float>(m.height);
    box.type = static_cast<int32_t>(m.type);
    if (!(box.x0 < box.x1 && box.y0 < box.y1)) continue;
    if (ws.modifier_count == max_fast_modifiers) return false;
    ws.modifiers[ws.modifier_count++] = box;
  }
  return true;
}

// Whether the car starts on ice (the first modifier containing it), so that
// it draws on tick 0 of every candidate.
void note_ice(Workspace& ws, const Car& car) {
  ws.starts_on_ice = false;
  for (int32_t m = 0; m < ws.modifier_count; ++m) {
    const fast::ModifierBox& box = ws.modifiers[m];
    if (box.x0 < car.pos.x && box.y0 < car.pos.y && car.pos.x < box.x1 && car.pos.y < box.y1) {
      ws.starts_on_ice = static_cast<TileType>(box.type) == TileType::ice;
      break;
    }
  }
}

// Tile sizes and the lane test's bounds.
void set_tile_bounds(Workspace& ws, const TrackMap& track) {
  ws.tile_width = static_cast<float>(track.tile_width);
  ws.tile_height = static_cast<float>(track.tile_height);
  ws.width_zero = track.tile_width == 0;
  ws.height_zero = track.tile_height == 0;
  ws.inverse_width = power_of_two_inverse(track.tile_width);
  ws.inverse_height = power_of_two_inverse(track.tile_height);
  ws.band_x_hi = ws.tile_width - margin;
  ws.band_y_hi = ws.tile_height - margin;
  const float outer = ws.tile_width - margin;
  ws.outer_sq = outer * outer;
}

// The boost clock and the server's drift.
void set_clock(Workspace& ws, const Car& car, const RouteCounters& counters) {
  for (int32_t i = 0; i < look_ahead_ticks; ++i) {
    ws.boosted[i] = boost_active(car.boost_tick, counters.tick, i);
  }
  ws.server_drift = car.drift == 1;
}

// The lane window: elements progress - 1 .. progress + 62.
void fill_lane_window(Workspace& ws, const Route& route, int32_t progress) {
  const int64_t n_tiles = static_cast<int64_t>(route.tiles.size());
  fast::LaneWindow& w = ws.lane_window;
  for (int32_t j = 0; j < fast::window_size; ++j) {
    const int64_t b = static_cast<int64_t>(progress) - 1 + j;
    const std::size_t e = static_cast<std::size_t>(wrap_index(b, n_tiles));
    const TilePos tile = route.tiles[e];
    const int32_t code = e < route.passages.size() ? route.passages[e] : -1;
    w.tile_x[j] = tile.tile_x;
    w.tile_y[j] = tile.tile_y;
    const LaneTest test = lane_test_of(code);
    w.shape[j] = static_cast<int32_t>(test.shape);
    w.flip_x[j] = test.flip_x ? 1 : 0;
    w.flip_y[j] = test.flip_y ? 1 : 0;
    w.origin_x[j] = static_cast<float>(tile.tile_x) * ws.tile_width;
    w.origin_y[j] = static_cast<float>(tile.tile_y) * ws.tile_height;
  }
}

// The score window: route_progress's reads for indices progress .. progress + 63.
void fill_score_window(Workspace& ws, const Route& route, int32_t progress) {
  const int64_t n_points = static_cast<int64_t>(route.points.size());
  fast::ScoreWindow& w = ws.score_window;
  for (int32_t q = 0; q < fast::window_size; ++q) {
    const int64_t b = static_cast<int64_t>(progress) + q;
    const Vec2 prev = route.points[static_cast<std::size_t>(wrap_index(b - 1, n_points))];
    const Vec2 cur = route.points[static_cast<std::size_t>(wrap_index(b, n_points))];
    const Vec2 next = route.points[static_cast<std::size_t>(wrap_index(b + 1, n_points))];
    w.cur_x[q] = cur.x;
    w.cur_y[q] = cur.y;
    w.next_x[q] = next.x;
    w.next_y[q] = next.y;
    w.dir_x[q] = ((next.x - prev.x) + cur.x) - cur.x;
    w.dir_y[q] = ((next.y - prev.y) + cur.y) - cur.y;
    w.dir_sq[q] = (w.dir_x[q] * w.dir_x[q]) + (w.dir_y[q] * w.dir_y[q]);
    w.behind[q] = static_cast<float>(b) * index_length;
    w.past[q] = static_cast<float>(b + 1) * index_length;
  }
}

// The chains: one lane per distinct constant command, from the car, and the
// after lanes' commands; their states are spawned tick by tick.
void start_chains(Workspace& ws, const TrackMap& track, const Car& car, bool backwards,
                  RowChains& chains) {
  Lanes& l = ws.lanes;
  ws.chain_count = 0;
  Command after[fast::rows];
  for (int32_t r = 0; r < fast::rows; ++r) {
    after[r] = after_command(r, backwards);
    chains.before[r] = chain_for(ws, before_command(r, backwards));
    chains.after[r] = chain_for(ws, after[r]);
    ws.spawn_chain[r] = chains.before[r];
  }
  const TilePos tile = tile_of_position(track, car.pos.x, car.pos.y);
  for (int32_t c = 0; c < ws.chain_count; ++c) {
    l.px[c] = car.pos.x;
    l.py[c] = car.pos.y;
    l.vx[c] = car.velocity.x;
    l.vy[c] = car.velocity.y;
    l.dx[c] = car.direction.x;
    l.dy[c] = car.direction.y;
    l.q[c] = 0;
    l.tx[c] = tile.tile_x;
    l.ty[c] = tile.tile_y;
    l.ice_tick[c] = -1;
  }
  for (int32_t k = 1; k < look_ahead_ticks; ++k) {
    for (int32_t r = 0; r < fast::rows; ++r) {
      l.command[ws.chain_count + fast::rows * (k - 1) + r] = after[r];
    }
  }
}

// Fills the workspace for one call; false where the lanes cannot be exact or
// cannot hold the track, and the reference must run instead.
bool prepare(Workspace& ws, const TrackMap& track, const Route& route,
             const RouteCounters& counters, const Car& car, bool backwards, RowChains& chains) {
  // The lanes count route indices from progress up to 61 on, in int32.
  if (counters.progress > INT32_MAX - 64) return false;
  if (!keep_modifiers(ws, track)) return false;
  note_ice(ws, car);
  set_tile_bounds(ws, track);
  set_clock(ws, car, counters);
  fill_lane_window(ws, route, counters.progress);
  fill_score_window(ws, route, counters.progress);
  start_chains(ws, track, car, backwards, chains);
  return true;
}

// Every lane stands on ice at tick 0: each candidate is finished from the car.
void all_on_ice(Workspace& ws, const TrackMap& track, const Car& car) {
  Lanes& l = ws.lanes;
  const TilePos tile = tile_of_position(track, car.pos.x, car.pos.y);
  for (int32_t slot = 0; slot < ws.chain_count + fast::after_lanes; ++slot) {
    l.ice_tick[slot] = 0;
    l.ice_px[slot] = car.pos.x;
    l.ice_py[slot] = car.pos.y;
    l.ice_vx[slot] = car.velocity.x;
    l.ice_vy[slot] = car.velocity.y;
    l.ice_dx[slot] = car.direction.x;
    l.ice_dy[slot] = car.direction.y;
    l.ice_q[slot] = 0;
    l.ice_tx[slot] = tile.tile_x;
    l.ice_ty[slot] = tile.tile_y;
  }
}

//-----------------------------------------------------------------------------
// Kernels
//-----------------------------------------------------------------------------

// The entry points of one kernel.
struct KernelEntries {
  void (*lanes)(Workspace&);
  void (*traced)(Workspace&, Vec2* const*);
  void (*parked)(Workspace&);
  int32_t (*ice)(Workspace&, fast::DrawsAhead&, int32_t);
};

const KernelEntries& entries_of(FastKernel kernel) {
  static const KernelEntries portable{fast::run_lanes_portable, fast::run_lanes_traced_portable,
                                      fast::run_parked_portable, fast::run_ice_portable};
  static const KernelEntries avx2{fast::run_lanes_avx2, fast::run_lanes_traced_avx2, fast::run_parked_avx2,
                                  fast::run_ice_avx2};
  // The ice lanes wait on each tick's result more than they compute: the
  // shorter division and square root of 8-lane AVX2 serve them better.
  static const KernelEntries avx512{fast::run_lanes_avx512, fast::run_lanes_traced_avx512, fast::run_parked_avx512,
                                    fast_kernel_available(FastKernel::avx2) ? fast::run_ice_avx2
                                                                            : fast::run_ice_avx512};
  switch (kernel) {
    case FastKernel::avx512:
      return avx512;
    case FastKernel::avx2:
      return avx2;
    case FastKernel::portable:
      break;
  }
  return portable;
}

void run_kernel(FastKernel kernel, Workspace& ws, const TrackMap& track, const Car& car) {
  if (ws.starts_on_ice) {
    all_on_ice(ws, track, car);
    return;
  }
  entries_of(kernel).lanes(ws);
}

//-----------------------------------------------------------------------------
// Scores
//-----------------------------------------------------------------------------

// What every score of one call shares.
struct Call {
  bool backwards = false;
  float start_progress = 0.0f;  // route_progress of the car at progress
  // The reversing penalty of a row's candidates: [row][0] for s < 60, whose
  // first command is the row's first half, [row][1] for s = 60.
  float penalty[fast::rows][2] = {};
};

float penalty_of(const Call& call, int32_t candidate) {
  const int32_t s = candidate % switch_positions;
  return call.penalty[candidate / switch_positions][s == switch_positions - 1 ? 1 : 0];
}

Call make_call(const Route& route, const RouteCounters& counters, const Car& car, bool backwards) {
  Call call;
  call.backwards = backwards;
  call.start_progress = route_progress(route, car.pos, counters.progress);
  for (int32_t r = 0; r < fast::rows; ++r) {
    call.penalty[r][0] = start_penalty(before_command(r, backwards), car.velocity);
    call.penalty[r][1] = start_penalty(after_command(r, backwards), car.velocity);
  }
  return call;
}

float score_from(const Call& call, float end, int32_t candidate) {
  return (end - call.start_progress) + penalty_of(call, candidate);
}

//-----------------------------------------------------------------------------
// Ice
//-----------------------------------------------------------------------------

// How many candidates set aside on ice run on together at most, and at first.
// A candidate that comes back to ice costs the rest of its batch, so the
// batch halves after each return and doubles after each batch without one.
constexpr int32_t max_batch = 32;

// The draws of one call, made ahead where that works, else from the source
// itself.
struct Draws {
  DrawSource source;
  fast::DrawsAhead* ahead = nullptr;
  int32_t used = 0;  // draws taken since the start of the call

  // Where the next candidate finished on one lane takes its draws.
  fast::LaneDraws lane() {
    if (ahead == nullptr) return fast::LaneDraws{nullptr, 0, source};
    fast::make_draws(*ahead, used + look_ahead_ticks);
    return fast::LaneDraws{ahead->odd, used, source};
  }
};

// Whether any lane reached ice, so that a call draws at all.
bool any_on_ice(const Workspace& ws) {
  for (int32_t slot = 0; slot < ws.chain_count + fast::after_lanes; ++slot) {
    if (ws.lanes.ice_tick[slot] >= 0) return true;
  }
  return false;
}

fast::Finish finish(Workspace& ws, const Call& call, Draws& draws, const Lanes& from, int32_t lane,
                    int32_t candidate) {
  fast::LaneDraws lane_draws = draws.lane();
  const fast::Finish f = fast::finish_lane_portable(ws, fast::ice_state(from, lane), from.ice_tick[lane],
                                                    halves_of(candidate, call.backwards), lane_draws);
  draws.used += f.draws;
  return f;
}

// Every candidate's first scoring run, with the reference's draws in its
// order: candidates that reach ice are finished in ascending order, one lane
// each, drawing tick by tick while on ice. With draws made ahead, each is set
// aside after its first tick off the ice, and a batch of them run on together
// in the lanes. One that comes back to ice there draws again: the draws of
// every later candidate of its batch were then taken too early, so it is
// finished on one lane from where it left the ice and the next batch starts
// after it.
void first_runs(FastKernel kernel, const Call& call, Workspace& ws, const RowChains& chains, Draws& draws) {
  int32_t batch = draws.ahead != nullptr ? max_batch : 0;
  for (int32_t from = 0; from < candidate_count;) {
    ws.parked_count = 0;
    ws.ice_item_count = 0;
    int32_t c = from;
    for (; c < candidate_count && (batch == 0 || ws.ice_item_count < batch); ++c) {
      const int32_t slot = slot_of(ws, chains.before, chains.after, c);
      if (ws.lanes.ice_tick[slot] < 0) {
        ws.end_of[c] = ws.lanes.end_progress[slot];
      } else if (batch > 0) {
        ws.ice_items[ws.ice_item_count++] =
            fast::IceItem{fast::ice_state(ws.lanes, slot), ws.lanes.ice_tick[slot], c, halves_of(c, call.backwards)};
      } else {
        ws.end_of[c] = finish(ws, call, draws, ws.lanes, slot, c).end;
      }
    }
    if (ws.ice_item_count > 0) draws.used = entries_of(kernel).ice(ws, *draws.ahead, draws.used);
    from = c;
    if (ws.parked_count == 0) continue;
    entries_of(kernel).parked(ws);

    // The first candidate set aside that came back to ice, if any.
    const Lanes& l = ws.parked_lanes;
    int32_t back = candidate_count;
    int32_t back_lane = -1;
    for (int32_t i = 0; i < ws.parked_count; ++i) {
      const int32_t candidate = ws.parked[ws.parked_from[i]].candidate;
      if (l.ice_tick[i] < 0) {
        ws.end_of[candidate] = l.end_progress[i];
      } else if (candidate < back) {
        back = candidate;
        back_lane = i;
      }
    }
    if (back_lane < 0) {
      batch = batch < max_batch ? batch * 2 : max_batch;
      continue;
    }
    draws.used = ws.draws_through[back];
    ws.end_of[back] = finish(ws, call, draws, l, back_lane, back).end;
    ws.draws_through[back] = draws.used;
    from = back + 1;
    batch = batch > 1 ? batch / 2 : 1;
  }
}

// The chosen candidate once more, as score_candidate would run it: anew from
// the tick it reached ice, otherwise the same deterministic score.
float second_run(const Call& call, Workspace& ws, const RowChains& chains, Draws& draws, int32_t candidate) {
  const int32_t slot = slot_of(ws, chains.before, chains.after, candidate);
  if (ws.lanes.ice_tick[slot] < 0) return score_from(call, ws.lanes.end_progress[slot], candidate);
  return score_from(call, finish(ws, call, draws, ws.lanes, slot, candidate).end, candidate);
}

//-----------------------------------------------------------------------------
// Search
//-----------------------------------------------------------------------------

thread_local fast::DrawsAhead draws_ahead;

// The lanes and every first scoring run (in ws.end_of); false where the
// reference must run instead. draws.ahead is set where the call draws, and
// its draws are then ended by end().
bool first_scores(FastKernel kernel, const TrackMap& track, const Route& route,
                  const RouteCounters& counters, const Car& car, bool backwards, RowChains& chains,
                  IceDraws ice_draws, Draws& draws, Call& call) {
  Workspace& ws = workspace;
  if (route.tiles.empty() || route.points.empty() || !fast_kernel_available(kernel) ||
      !prepare(ws, track, route, counters, car, backwards, chains)) {
    return false;
  }
  run_kernel(kernel, ws, track, car);
  call = make_call(route, counters, car, backwards);
  if (ice_draws == IceDraws::ahead && any_on_ice(ws) && fast::begin_draws(draws_ahead, draws.source)) {
    draws.ahead = &draws_ahead;
  }
  first_runs(kernel, call, ws, chains, draws);
  return true;
}

void end(Draws& draws) {
  if (draws.ahead != nullptr) fast::end_draws(*draws.ahead, draws.used, draws.source);
}

}  // namespace

Plan plan_command_with(FastKernel kernel, const TrackMap& track, const Route& route,
                       const RouteCounters& counters, const Car& own_car, bool moving_backwards,
                       DrawSource source, IceDraws ice_draws) {
  RowChains chains;
  Draws draws{source};
  Call call;
  if (!first_scores(kernel, track, route, counters, own_car, moving_backwards, chains, ice_draws,
                    draws, call)) {
    return plan_command_reference(track, route, counters, own_car, moving_backwards, source);
  }
  // Strictly better only, in ascending order: ties keep the lowest index, and
  // NaN never wins.
  const Workspace& ws = workspace;
  float best = starting_best;
  int32_t chosen = 0;
  for (int32_t c = 0; c < candidate_count; ++c) {
    const float s = score_from(call, ws.end_of[c], c);
    if (s > best) {
      best = s;
      chosen = c;
    }
  }
  const float score = second_run(call, workspace, chains, draws, chosen);
  end(draws);
  return Plan{drive_command(chosen, 0, moving_backwards), score};
}

void candidate_scores_with(FastKernel kernel, const TrackMap& track, const Route& route,
                           const RouteCounters& counters, const Car& own_car,
                           bool moving_backwards, DrawSource source,
                           float (&scores)[candidate_count], IceDraws ice_draws) {
  RowChains chains;
  Draws draws{source};
  Call call;
  if (route.tiles.empty() || route.points.empty()) {
    for (float& s : scores) s = 0.0f;
  } else if (!first_scores(kernel, track, route, counters, own_car, moving_backwards, chains,
                           ice_draws, draws, call)) {
    for (int32_t c = 0; c < candidate_count; ++c) {
      scores[c] = score_candidate(track, route, counters, moving_backwards, c, own_car, source);
    }
  } else {
    end(draws);
    for (int32_t c = 0; c < candidate_count; ++c) scores[c] = score_from(call, workspace.end_of[c], c);
  }
}

namespace {

// The kernel a plan path runs on; false for the reference.
bool kernel_of(PlanPath path, FastKernel& kernel) {
  switch (path) {
    case PlanPath::reference:
      return false;
    case PlanPath::portable:
      kernel = FastKernel::portable;
      return true;
    case PlanPath::avx2:
      kernel = FastKernel::avx2;
      return true;
    case PlanPath::avx512:
      kernel = FastKernel::avx512;
      return true;
    case PlanPath::best:
      break;
  }
  kernel = best_fast_kernel();
  return true;
}

}  // namespace

Plan plan_command(const TrackMap& track, const Route& route, const RouteCounters& counters,
                  const Car& own_car, bool moving_backwards, DrawSource draws,
                  PlanOptions options) {
  FastKernel kernel = FastKernel::portable;
  const bool fast = kernel_of(options.path, kernel);
  if (options.trace != nullptr) {
    PlanTrace& trace = *options.trace;
    if (fast) {
      trace_plan_with(kernel, track, route, counters, own_car, moving_backwards, draws, trace);
    } else {
      trace_plan_reference(track, route, counters, own_car, moving_backwards, draws, trace);
    }
    return Plan{trace.command, trace.rescore};
  }
  if (!fast) {
    return plan_command_reference(track, route, counters, own_car, moving_backwards, draws);
  }
  return plan_command_with(kernel, track, route, counters, own_car, moving_backwards, draws,
                           options.ice_draws);
}

//-----------------------------------------------------------------------------
// Trace
//-----------------------------------------------------------------------------

bool fast::trace_lanes(FastKernel kernel, const TrackMap& track, const Route& route,
                       const RouteCounters& counters, const Car& car, bool backwards, DrawSource draws,
                       LaneTrace& out) {
  Workspace& ws = workspace;
  RowChains chains;
  if (route.tiles.empty() || route.points.empty() || !fast_kernel_available(kernel) ||
      !prepare(ws, track, route, counters, car, backwards, chains)) {
    return false;
  }
  // A chain's positions are every candidate's of its row before the switch;
  // an after lane's are its own candidate's from the switch on.
  Vec2 chain_paths[fast::max_chains][look_ahead_ticks];
  Vec2* at[fast::lane_capacity] = {};
  for (int32_t c = 0; c < ws.chain_count; ++c) at[c] = chain_paths[c];
  for (int32_t c = 0; c < candidate_count; ++c) {
    const int32_t slot = slot_of(ws, chains.before, chains.after, c);
    if (slot >= ws.chain_count) at[slot] = out.paths + static_cast<std::ptrdiff_t>(c) * look_ahead_ticks;
  }
  if (ws.starts_on_ice) {
    all_on_ice(ws, track, car);
  } else {
    entries_of(kernel).traced(ws, at);
  }

  // A candidate that reached ice is finished from there in candidate order,
  // drawing from the source as the search's first runs do.
  const Call call = make_call(route, counters, car, backwards);
  for (int32_t c = 0; c < candidate_count; ++c) {
    const int32_t slot = slot_of(ws, chains.before, chains.after, c);
    const int32_t ice_tick = ws.lanes.ice_tick[slot];
    const int32_t row = c / switch_positions;
    const int32_t s = c % switch_positions;
    const int32_t chain = s == switch_positions - 1 ? chains.after[row] : chains.before[row];
    const int32_t from_chain = s == 0 || s == switch_positions - 1 ? look_ahead_ticks : look_ahead_ticks - s;
    Vec2* path = out.paths + static_cast<std::ptrdiff_t>(c) * look_ahead_ticks;
    const int32_t kept = ice_tick >= 0 ? std::min(from_chain, ice_tick) : from_chain;
    for (int32_t i = 0; i < kept; ++i) path[i] = chain_paths[chain][i];
    if (ice_tick < 0) {
      out.scores[c] = score_from(call, ws.lanes.end_progress[slot], c);
      out.final_index[c] = counters.progress + ws.lanes.q[slot];
      continue;
    }
    fast::LaneDraws source{nullptr, 0, draws};
    const fast::Finish f = fast::finish_lane_traced_portable(ws, fast::ice_state(ws.lanes, slot), ice_tick,
                                                             halves_of(c, backwards), source, path);
    out.scores[c] = score_from(call, f.end, c);
    out.final_index[c] = counters.progress + f.q;
  }
  return true;
}

//-----------------------------------------------------------------------------
// Availability
//-----------------------------------------------------------------------------

bool fast_kernel_available(FastKernel kernel) {
#if defined(__x86_64__)
  __builtin_cpu_init();  // harmless when done; needed before main
#endif
  switch (kernel) {
    case FastKernel::portable:
      return true;
    case FastKernel::avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
    case FastKernel::avx512:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx512f") != 0;
#else
      return false;
#endif
  }
  return false;
}

FastKernel best_fast_kernel() {
  static const FastKernel best = fast_kernel_available(FastKernel::avx512) ? FastKernel::avx512
                                 : fast_kernel_available(FastKernel::avx2) ? FastKernel::avx2
                                                                           : FastKernel::portable;
  return best;
}

}  // namespace kartpilot
