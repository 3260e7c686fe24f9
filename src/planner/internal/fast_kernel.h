// The lane kernel of the fast search, written once over a lane type V and
// compiled by each fast_kernel_*.cpp for its own instruction set.
//
// Index
//   - Two vectors    Twice: two vectors of a lane type as one
//   - Constants      the vehicle model's numbers, as the reference writes them
//   - One tick       step_lanes, advance_vector: advance_car then
//                    follow_route, V::width lanes; a lane that reaches ice
//                    keeps its state there (keep_ice_state)
//   - Measure        measure_vector: route_progress of V::width lanes
//   - Lanes          run_lanes: each vector of lanes over its whole
//                    look-ahead (run_group), the chains spawning the after
//                    lanes, then the measures; NoPaths, KeepPaths: what a
//                    trace keeps
//   - Lean lane      lean_tick, lean_measure: one lane as scalar code, its
//                    state in registers, the modifiers near it by keep_near_box
//   - One lane       finish_lane: one candidate from a state, drawing on ice
//   - Set aside      run_parked: the candidates set aside off the ice
//   - Ice            run_ice: candidates from where they reached ice, one
//                    after another on a lean lane
//
// V provides F (float lanes), I (int32 lanes), M (a lane mask), width, and the
// operations used below. Arithmetic on F is written with + - * / and runs as
// one IEEE operation per lane: the order of every step is that of
// vehicle.cpp, lane.cpp and planner.cpp, and nothing may be fused
// (-ffp-contract=off) or reordered. Commutative operands (a * b, a + b) keep
// the reference's order too, so that even the operand order matches.
//
// It is included only inside the region that fast_kernel_begin.h opens, and
// includes nothing itself: its templates, all in an anonymous namespace, are
// what is compiled for the region's instruction set.
#pragma once

#if !defined(KARTPILOT_KERNEL_REGION)
#error "fast_kernel.h belongs inside a kernel region (fast_kernel_begin.h)"
#endif

namespace kartpilot::fast {
namespace {

//-----------------------------------------------------------------------------
// Two vectors
//-----------------------------------------------------------------------------

// Whether V walks the window's slots by shifts (near_from, at_from,
// next_slot, sign_mask): one shift a slot instead of comparisons, for lanes
// no more than max_shift_spread route indices apart.
inline constexpr int32_t max_shift_spread = 29;
template <class V>
constexpr bool slots_by_shifts() {
  if constexpr (requires { V::shifts_slots; }) {
    return V::shifts_slots;
  } else {
    return false;
  }
}

// Two vectors of V as one of twice the width, every operation done on both
// halves in turn: the halves' chains of dependent operations are independent,
// so the processor overlaps them.
template <class V>
struct Twice {
  static constexpr int32_t width = 2 * V::width;
  static_assert(width <= 32, "lane masks are 32-bit words");
  using H = V;
  struct F {
    typename V::F a, b;
    F operator+(F y) const { return F{a + y.a, b + y.b}; }
    F operator-(F y) const { return F{a - y.a, b - y.b}; }
    F operator*(F y) const { return F{a * y.a, b * y.b}; }
    F operator/(F y) const { return F{a / y.a, b / y.b}; }
  };
  struct I {
    typename V::I a, b;
  };
  struct M {
    typename V::M a, b;
  };

  static F load(const float* p) { return F{V::load(p), V::load(p + V::width)}; }
  static void store(float* p, F v) {
    V::store(p, v.a);
    V::store(p + V::width, v.b);
  }
  static I loadi(const int32_t* p) { return I{V::loadi(p), V::loadi(p + V::width)}; }
  static void storei(int32_t* p, I v) {
    V::storei(p, v.a);
    V::storei(p + V::width, v.b);
  }
  static F set(float x) { return F{V::set(x), V::set(x)}; }
  static I seti(int32_t x) { return I{V::seti(x), V::seti(x)}; }
  static F sqrt(F x) { return F{V::sqrt(x.a), V::sqrt(x.b)}; }
  static M lt(F x, F y) { return M{V::lt(x.a, y.a), V::lt(x.b, y.b)}; }
  static F select(M m, F t, F f) { return F{V::select(m.a, t.a, f.a), V::select(m.b, t.b, f.b)}; }
  static I selecti(M m, I t, I f) { return I{V::selecti(m.a, t.a, f.a), V::selecti(m.b, t.b, f.b)}; }
  static M eqi(I x, I y) { return M{V::eqi(x.a, y.a), V::eqi(x.b, y.b)}; }
  static M mask_of(I x) { return M{V::mask_of(x.a), V::mask_of(x.b)}; }
  static I int_of(M m) { return I{V::int_of(m.a), V::int_of(m.b)}; }
  static M bit(I x, int32_t b) { return M{V::bit(x.a, b), V::bit(x.b, b)}; }
  static M and_(M x, M y) { return M{V::and_(x.a, y.a), V::and_(x.b, y.b)}; }
  static M or_(M x, M y) { return M{V::or_(x.a, y.a), V::or_(x.b, y.b)}; }
  static M andnot(M x, M y) { return M{V::andnot(x.a, y.a), V::andnot(x.b, y.b)}; }
  static M none() { return M{V::none(), V::none()}; }
  static M all() { return M{V::all(), V::all()}; }
  static bool any(M m) { return V::any(V::or_(m.a, m.b)); }
  static uint32_t bits(M m) { return V::bits(m.a) | V::bits(m.b) << V::width; }
  static M from_bits(uint32_t b) {
    return M{V::from_bits(b & ((1u << V::width) - 1u)), V::from_bits(b >> V::width)};
  }
  static M first(int32_t n) { return M{V::first(n), V::first(n - V::width)}; }
  static M near(I q, int32_t j) { return M{V::near(q.a, j), V::near(q.b, j)}; }
  static constexpr bool shifts_slots = slots_by_shifts<V>();
  static I near_from(I q, int32_t lo) { return I{V::near_from(q.a, lo), V::near_from(q.b, lo)}; }
  static I at_from(I q, int32_t lo) { return I{V::at_from(q.a, lo), V::at_from(q.b, lo)}; }
  static I next_slot(I u) { return I{V::next_slot(u.a), V::next_slot(u.b)}; }
  static M sign_mask(I u) { return M{V::sign_mask(u.a), V::sign_mask(u.b)}; }
  static I add_one(I q, M m) { return I{V::add_one(q.a, m.a), V::add_one(q.b, m.b)}; }
  // Over lanes that are never NaN.
  static float hmin(F x) {
    const float a = V::hmin(x.a);
    const float b = V::hmin(x.b);
    return b < a ? b : a;
  }
  static float hmax(F x) {
    const float a = V::hmax(x.a);
    const float b = V::hmax(x.b);
    return a < b ? b : a;
  }
  // A half without active lanes gives INT32_MAX (INT32_MIN) and so never wins.
  static int32_t min_i(I q, M m) {
    const int32_t a = V::min_i(q.a, m.a);
    const int32_t b = V::min_i(q.b, m.b);
    return b < a ? b : a;
  }
  static int32_t max_i(I q, M m) {
    const int32_t a = V::max_i(q.a, m.a);
    const int32_t b = V::max_i(q.b, m.b);
    return a < b ? b : a;
  }
  static I tile(F pos, float size, bool zero) { return I{V::tile(pos.a, size, zero), V::tile(pos.b, size, zero)}; }
  static I tile_scaled(F pos, float inverse) { return I{V::tile_scaled(pos.a, inverse), V::tile_scaled(pos.b, inverse)}; }
};

//-----------------------------------------------------------------------------
// Constants
//-----------------------------------------------------------------------------

namespace k {
using namespace vehicle_constants;
inline constexpr float margin = vehicle_constants::lane_margin;
}  // namespace k

//-----------------------------------------------------------------------------
// One tick
//-----------------------------------------------------------------------------

// (dx, dy) <- (dx*c - dy*s, s*dx + c*dy) on the lanes of m.
template <class V>
inline void turn_lanes(typename V::M m, typename V::F& dx, typename V::F& dy, typename V::F c,
                       typename V::F s) {
  using F = typename V::F;
  const F nx = (dx * c) - (dy * s);
  const F ny = (s * dx) + (c * dy);
  dx = V::select(m, nx, dx);
  dy = V::select(m, ny, dy);
}

// Keeps the state at the start of this tick for the lanes that just reached
// ice; the reference finishes them from there.
template <class V>
inline void keep_ice_state(Lanes& lanes, int32_t base, typename V::M ice, int32_t tick,
                           typename V::F px, typename V::F py, typename V::F vx,
                           typename V::F vy, typename V::F dx, typename V::F dy,
                           typename V::I q, typename V::I tx, typename V::I ty) {
  alignas(64) float fpx[V::width], fpy[V::width], fvx[V::width], fvy[V::width], fdx[V::width],
      fdy[V::width];
  alignas(64) int32_t iq[V::width], itx[V::width], ity[V::width];
  V::storei(itx, tx);
  V::storei(ity, ty);
  V::store(fpx, px);
  V::store(fpy, py);
  V::store(fvx, vx);
  V::store(fvy, vy);
  V::store(fdx, dx);
  V::store(fdy, dy);
  V::storei(iq, q);
  const uint32_t bits = V::bits(ice);
  for (int32_t l = 0; l < V::width; ++l) {
    if ((bits >> l & 1u) == 0) continue;
    const int32_t slot = base + l;
    if (lanes.ice_tick[slot] >= 0) continue;  // kept already: the rest is not used
    lanes.ice_tick[slot] = tick;
    lanes.ice_px[slot] = fpx[l];
    lanes.ice_py[slot] = fpy[l];
    lanes.ice_vx[slot] = fvx[l];
    lanes.ice_vy[slot] = fvy[l];
    lanes.ice_dx[slot] = fdx[l];
    lanes.ice_dy[slot] = fdy[l];
    lanes.ice_q[slot] = iq[l];
    lanes.ice_tx[slot] = itx[l];
    lanes.ice_ty[slot] = ity[l];
  }
}

// The bounding box of lane positions, lane by lane; a position that is not a
// number leaves it unchanged (it lies in no modifier anyway).
template <class V>
struct Bounds {
  typename V::F min_x;
  typename V::F min_y;
  typename V::F max_x;
  typename V::F max_y;

  // Written out, so that it is compiled for the kernel's instruction set.
  Bounds()
      : min_x(V::set(INFINITY)), min_y(V::set(INFINITY)), max_x(V::set(-INFINITY)),
        max_y(V::set(-INFINITY)) {}

  void add(typename V::F x, typename V::F y) {
    min_x = V::select(V::lt(x, min_x), x, min_x);
    min_y = V::select(V::lt(y, min_y), y, min_y);
    max_x = V::select(V::lt(max_x, x), x, max_x);
    max_y = V::select(V::lt(max_y, y), y, max_y);
  }

  // Only the lanes of m.
  void add(typename V::F x, typename V::F y, typename V::M m) {
    min_x = V::select(V::and_(m, V::lt(x, min_x)), x, min_x);
    min_y = V::select(V::and_(m, V::lt(y, min_y)), y, min_y);
    max_x = V::select(V::and_(m, V::lt(max_x, x)), x, max_x);
    max_y = V::select(V::and_(m, V::lt(max_y, y)), y, max_y);
  }
};

// Keeps the modifiers that can contain a position inside the box: one with
// x0 < px < x1 for some px in [min_x, max_x] has x0 < max_x and min_x < x1.
template <class V>
inline void select_near_modifiers(Workspace& ws, const Bounds<V>& b) {
  const float min_x = V::hmin(b.min_x);
  const float min_y = V::hmin(b.min_y);
  const float max_x = V::hmax(b.max_x);
  const float max_y = V::hmax(b.max_y);
  ws.near_box_valid = false;
  int32_t n = 0;
  for (int32_t m = 0; m < ws.modifier_count; ++m) {
    const ModifierBox& box = ws.modifiers[m];
    if (box.x0 < max_x && min_x < box.x1 && box.y0 < max_y && min_y < box.y1) {
      ws.near_modifiers[n++] = box;
    }
  }
  ws.near_modifier_count = n;
}

// As select_near_modifiers, for lanes that move little from one call to the
// next: the selection is made for the box widened by near_margin on every
// side, and kept while the positions stay inside that widened box (a
// superset of the modifiers that meet the positions is as exact: each one
// is still tested lane by lane).
inline void keep_near_box(Workspace& ws, float min_x, float min_y, float max_x, float max_y) {
  if (ws.near_box_valid && ws.near_box[0] < min_x && ws.near_box[1] < min_y && max_x < ws.near_box[2] &&
      max_y < ws.near_box[3]) {
    return;
  }
  constexpr float near_margin = 32.0f;
  const float x0 = min_x - near_margin;
  const float y0 = min_y - near_margin;
  const float x1 = max_x + near_margin;
  const float y1 = max_y + near_margin;
  int32_t n = 0;
  for (int32_t m = 0; m < ws.modifier_count; ++m) {
    const ModifierBox& box = ws.modifiers[m];
    if (box.x0 < x1 && x0 < box.x1 && box.y0 < y1 && y0 < box.y1) ws.near_modifiers[n++] = box;
  }
  ws.near_modifier_count = n;
  // Positions that are not all finite leave no box to keep.
  ws.near_box_valid = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
  ws.near_box[0] = x0;
  ws.near_box[1] = y0;
  ws.near_box[2] = x1;
  ws.near_box[3] = y1;
}

// keep_near_box for the bounding box of a vector's lanes.
template <class V>
inline void keep_near_modifiers(Workspace& ws, const Bounds<V>& b) {
  keep_near_box(ws, V::hmin(b.min_x), V::hmin(b.min_y), V::hmax(b.max_x), V::hmax(b.max_y));
}

// What the tick of a lane brings beyond its command: the server's drift (on
// tick 0 only) and the boost clock.
template <class V>
struct Clock {
  typename V::M server_drift;
  typename V::M boosted;
};

// The clock of lanes that all stand at the same tick.
template <class V>
inline Clock<V> clock_at(const Workspace& ws, int32_t tick) {
  return Clock<V>{tick == 0 && ws.server_drift ? V::all() : V::none(),
                  ws.boosted[tick] ? V::all() : V::none()};
}

// The state of V::width lanes in registers, as the lanes hold it.
template <class V>
struct LaneRegs {
  typename V::F px, py, vx, vy, dx, dy;
  typename V::I q, tx, ty;
};

template <class V>
inline LaneRegs<V> load_lanes(const Lanes& lanes, int32_t base) {
  return LaneRegs<V>{V::load(lanes.px + base), V::load(lanes.py + base), V::load(lanes.vx + base),
                     V::load(lanes.vy + base), V::load(lanes.dx + base), V::load(lanes.dy + base),
                     V::loadi(lanes.q + base),  V::loadi(lanes.tx + base), V::loadi(lanes.ty + base)};
}

template <class V>
inline void store_lanes(Lanes& lanes, int32_t base, const LaneRegs<V>& s) {
  V::store(lanes.px + base, s.px);
  V::store(lanes.py + base, s.py);
  V::store(lanes.vx + base, s.vx);
  V::store(lanes.vy + base, s.vy);
  V::store(lanes.dx + base, s.dx);
  V::store(lanes.dy + base, s.dy);
  V::storei(lanes.q + base, s.q);
  V::storei(lanes.tx + base, s.tx);
  V::storei(lanes.ty + base, s.ty);
}

// Where the lanes' command bits are set; a lane that keeps its command keeps
// these.
template <class V>
struct CommandBits {
  typename V::M forward, backward, left, right, drift;
};

template <class V>
inline CommandBits<V> command_bits(typename V::I command) {
  return CommandBits<V>{V::bit(command, throttle), V::bit(command, reverse), V::bit(command, steer_left),
                        V::bit(command, steer_right), V::bit(command, drift)};
}

// What takes no box of the positions.
struct NoBounds {
  template <class F>
  void add(F, F) const {}
};

// advance_car and follow_route on the lanes s, which lanes base .. base +
// width - 1 hold, of which those in active are alive (the others compute
// values nobody reads). mods are the modifiers that can contain an alive
// lane, in list order. The new positions go into next. A lane that reaches
// ice keeps its state at that tick (tick names it) and goes on without the
// ice's turn: the lean lane finishes it from the kept state. Returns the
// lanes that stood on ice.
template <class V, class Next>
[[gnu::always_inline]] inline typename V::M step_lanes(const Workspace& ws, Lanes& lanes, int32_t base,
                                                       LaneRegs<V>& s, const CommandBits<V>& bits,
                                                       typename V::M active, int32_t tick,
                                                       const Clock<V>& clock, const ModifierBox* mods,
                                                       int32_t mod_count, Next& next) {
  using F = typename V::F;
  using I = typename V::I;
  using M = typename V::M;
  const LaneWindow& window = ws.lane_window;

  F px = s.px;
  F py = s.py;
  F vx = s.vx;
  F vy = s.vy;
  F dx = s.dx;
  F dy = s.dy;
  I q = s.q;
  const I tx = s.tx;
  const I ty = s.ty;

  // The tile of the car is the one follow_route found last tick.
  const int32_t q_lo = V::min_i(q, active);
  const int32_t q_hi = V::max_i(q, active);

  // on_lane: every window slot that is p - 1, p or p + 1 of some lane, with
  // its element's tile and lane test. The lanes agree on the order-free OR.
  M in_lane = V::none();
  const auto lane_slot = [&](int32_t j, M near) {
    const M here = V::and_(near, V::and_(V::eqi(tx, V::seti(window.tile_x[j])), V::eqi(ty, V::seti(window.tile_y[j]))));
    if (!V::any(here)) return;
    const F lx = px - V::set(window.origin_x[j]);
    const F ly = py - V::set(window.origin_y[j]);
    M inside = V::none();
    switch (static_cast<LaneShape>(window.shape[j])) {
      case LaneShape::west_east:
        inside = V::and_(V::lt(V::set(k::margin), ly), V::lt(ly, V::set(ws.band_y_hi)));
        break;
      case LaneShape::north_south:
        inside = V::and_(V::lt(V::set(k::margin), lx), V::lt(lx, V::set(ws.band_x_hi)));
        break;
      case LaneShape::ring: {
        const F ax = window.flip_x[j] != 0 ? V::set(ws.tile_width) - lx : lx;
        const F ay = window.flip_y[j] != 0 ? V::set(ws.tile_height) - ly : ly;
        const F r2 = (ax * ax) + (ay * ay);
        inside = V::and_(V::lt(V::set(k::inner_radius_sq), r2), V::lt(r2, V::set(ws.outer_sq)));
        break;
      }
      case LaneShape::none:
        break;
    }
    in_lane = V::or_(in_lane, V::and_(here, inside));
  };
  const bool shifted = slots_by_shifts<V>() && q_hi - q_lo <= max_shift_spread;
  if constexpr (slots_by_shifts<V>()) {
    if (shifted) {
      I near = V::near_from(q, q_lo);
      for (int32_t j = q_lo; j <= q_hi + 2; ++j) {
        lane_slot(j, V::sign_mask(near));
        near = V::next_slot(near);
      }
    }
  }
  if (!shifted) {
    for (int32_t j = q_lo; j <= q_hi + 2; ++j) lane_slot(j, V::near(q, j));
  }
  F drag_k = V::select(in_lane, V::set(k::lane_linear), V::set(k::off_lane_linear));
  F drag_q = V::select(in_lane, V::set(k::lane_quadratic), V::set(k::off_lane_quadratic));

  // The first modifier that contains the lane, in list order.
  M pending = active;
  M booster = V::none();
  M mud = V::none();
  M banana = V::none();
  M oil = V::none();
  M ice = V::none();
  for (int32_t m = 0; m < mod_count; ++m) {
    const ModifierBox& box = mods[m];
    const M in = V::and_(pending, V::and_(V::and_(V::lt(V::set(box.x0), px), V::lt(V::set(box.y0), py)),
                                          V::and_(V::lt(px, V::set(box.x1)), V::lt(py, V::set(box.y1)))));
    if (!V::any(in)) continue;
    pending = V::andnot(pending, in);
    switch (static_cast<TileType>(box.type)) {
      case TileType::booster: booster = V::or_(booster, in); break;
      case TileType::mud: mud = V::or_(mud, in); break;
      case TileType::banana: banana = V::or_(banana, in); break;
      case TileType::oil: oil = V::or_(oil, in); break;
      case TileType::ice: ice = V::or_(ice, in); break;
      case TileType::track:
      case TileType::grass:
      case TileType::wall:
      case TileType::startarea:
      case TileType::water: break;
    }
    if (!V::any(pending)) break;
  }
  if (V::any(ice)) keep_ice_state<V>(lanes, base, ice, tick, px, py, vx, vy, dx, dy, q, tx, ty);
  if (V::any(booster)) {
    const F factor = V::set(k::booster_factor);
    vx = V::select(booster, vx * factor, vx);
    vy = V::select(booster, vy * factor, vy);
    drag_k = V::select(booster, V::set(0.0f), drag_k);
    drag_q = V::select(booster, V::set(0.0f), drag_q);
  }
  if (V::any(mud)) {
    drag_k = V::select(mud, V::select(in_lane, V::set(k::mud_lane_linear), V::set(k::mud_off_lane_linear)), drag_k);
    drag_q = V::select(mud, V::select(in_lane, V::set(k::mud_lane_quadratic), V::set(k::mud_off_lane_quadratic)), drag_q);
  }
  if (V::any(banana)) {
    const F factor = V::set(k::banana_factor);
    vx = V::select(banana, vx * factor, vx);
    vy = V::select(banana, vy * factor, vy);
  }
  if (V::any(oil)) turn_lanes<V>(oil, dx, dy, V::set(k::steer_cos), V::set(k::steer_sin));

  // Thrust along the heading left by the modifier.
  const F zero = V::set(0.0f);
  const F thrust = V::set(k::thrust);
  const F thrust_x = thrust * dx;
  const F thrust_y = thrust * dy;
  const M forward = bits.forward;
  const M backward = bits.backward;
  F fx = V::select(forward, thrust_x, zero);
  F fy = V::select(forward, thrust_y, zero);
  fx = V::select(backward, fx - thrust_x, fx);
  fy = V::select(backward, fy - thrust_y, fy);

  // Steering: left first, then right.
  const M left = bits.left;
  if (V::any(left)) turn_lanes<V>(left, dx, dy, V::set(k::steer_cos), V::set(-k::steer_sin));
  const M right = bits.right;
  if (V::any(right)) turn_lanes<V>(right, dx, dy, V::set(k::steer_cos), V::set(k::steer_sin));

  // Drift for this tick; only tick 0 carries the server's drift.
  const M drifting = V::or_(bits.drift, clock.server_drift);

  // Speed after the modifier.
  const F sp = V::sqrt((vx * vx) + (vy * vy));

  // Integration, each component from its old value.
  const F tick_length = V::set(k::tick_length);
  const F mass = V::set(k::mass);
  const F nvx = ((((fx - ((drag_q * vx) * sp)) - (drag_k * vx)) / mass) * tick_length) + vx;
  const F nvy = ((((fy - ((drag_q * vy) * sp)) - (drag_k * vy)) / mass) * tick_length) + vy;
  vx = nvx;
  vy = nvy;

  // Boost clock, lane by lane.
  if (V::any(clock.boosted)) {
    const F factor = V::set(k::boost_factor);
    vx = V::select(clock.boosted, vx * factor, vx);
    vy = V::select(clock.boosted, vy * factor, vy);
  }

  // Grip.
  const F g = V::select(drifting, V::set(k::drift_grip), V::set(k::grip));

  // Sideways damping against the steered, normalised heading.
  const F len = V::sqrt((dx * dx) + (dy * dy));
  const F ux = dx / len;
  const F uy = dy / len;
  const F c90 = V::set(k::right_angle_cos);
  const F nx = (c90 * ux) - uy;
  const F ny = (c90 * uy) + ux;
  const F along = (ux * vx) + (uy * vy);
  const F across = (vx * nx) + (vy * ny);
  vx = (ux * along) + ((nx * across) * g);
  vy = (uy * along) + ((ny * across) * g);

  // Move.
  px = (vx * tick_length) + px;
  py = (vy * tick_length) + py;
  next.add(px, py);

  // follow_route: one index on where the new tile is that of p + 1.
  const I ntx = ws.inverse_width != 0.0f ? V::tile_scaled(px, ws.inverse_width)
                                          : V::tile(px, ws.tile_width, ws.width_zero);
  const I nty = ws.inverse_height != 0.0f ? V::tile_scaled(py, ws.inverse_height)
                                           : V::tile(py, ws.tile_height, ws.height_zero);
  M step = V::none();
  const auto follow_slot = [&](int32_t j, M at) {
    step = V::or_(step, V::and_(at, V::and_(V::eqi(ntx, V::seti(window.tile_x[j])),
                                            V::eqi(nty, V::seti(window.tile_y[j])))));
  };
  if constexpr (slots_by_shifts<V>()) {
    if (shifted) {
      I at = V::at_from(q, q_lo);
      for (int32_t j = q_lo + 2; j <= q_hi + 2; ++j) {
        follow_slot(j, V::sign_mask(at));
        at = V::next_slot(at);
      }
    }
  }
  if (!shifted) {
    for (int32_t j = q_lo + 2; j <= q_hi + 2; ++j) follow_slot(j, V::eqi(q, V::seti(j - 2)));
  }
  q = V::add_one(q, step);
  s = LaneRegs<V>{px, py, vx, vy, dx, dy, q, ntx, nty};
  return ice;
}

// step_lanes on the lanes base .. base + width - 1 as the lanes hold them,
// with ws.near_modifiers.
template <class V>
inline typename V::M advance_vector(Workspace& ws, Lanes& lanes, int32_t base, typename V::M active,
                                    int32_t tick, const Clock<V>& clock, Bounds<V>& next) {
  LaneRegs<V> s = load_lanes<V>(lanes, base);
  const CommandBits<V> bits = command_bits<V>(V::loadi(lanes.command + base));
  const typename V::M ice = step_lanes<V>(ws, lanes, base, s, bits, active, tick, clock, ws.near_modifiers,
                                          ws.near_modifier_count, next);
  store_lanes<V>(lanes, base, s);
  return ice;
}

//-----------------------------------------------------------------------------
// Measure
//-----------------------------------------------------------------------------

// route_progress at the lanes' final positions and route indices.
template <class V>
inline void measure_vector(const Workspace& ws, Lanes& lanes, int32_t base, typename V::M active) {
  using F = typename V::F;
  using I = typename V::I;
  using M = typename V::M;
  const ScoreWindow& window = ws.score_window;
  const F px = V::load(lanes.px + base);
  const F py = V::load(lanes.py + base);
  const I q = V::loadi(lanes.q + base);
  const int32_t q_lo = V::min_i(q, active);
  const int32_t q_hi = V::max_i(q, active);
  F result = V::set(0.0f);
  for (int32_t j = q_lo; j <= q_hi; ++j) {
    const M at = V::and_(active, V::eqi(q, V::seti(j)));
    if (!V::any(at)) continue;
    const F cx = V::set(window.cur_x[j]);
    const F cy = V::set(window.cur_y[j]);
    const F nxp = V::set(window.next_x[j]);
    const F nyp = V::set(window.next_y[j]);
    const F ex = px - cx;
    const F ey = py - cy;
    const F r = V::sqrt((ex * ex) + (ey * ey));
    const F fx = px - nxp;
    const F fy = py - nyp;
    const F u = V::sqrt((fx * fx) + (fy * fy));
    const F proj = (((px - cx) * V::set(window.dir_x[j])) + ((py - cy) * V::set(window.dir_y[j]))) /
                   V::set(window.dir_sq[j]);
    const F value = V::select(V::lt(proj, V::set(0.0f)), V::set(window.behind[j]) - r,
                              V::set(window.past[j]) - u);
    result = V::select(at, value, result);
  }
  V::store(lanes.end_progress + base, result);
}

//-----------------------------------------------------------------------------
// Lanes
//-----------------------------------------------------------------------------

// The state of V::width lanes, lane by lane.
template <class V>
struct LaneValues {
  alignas(64) float px[V::width];
  alignas(64) float py[V::width];
  alignas(64) float vx[V::width];
  alignas(64) float vy[V::width];
  alignas(64) float dx[V::width];
  alignas(64) float dy[V::width];
  alignas(64) int32_t q[V::width];
  alignas(64) int32_t tx[V::width];
  alignas(64) int32_t ty[V::width];
};

template <class V>
inline void spill_lanes(LaneValues<V>& out, const LaneRegs<V>& s) {
  V::store(out.px, s.px);
  V::store(out.py, s.py);
  V::store(out.vx, s.vx);
  V::store(out.vy, s.vy);
  V::store(out.dx, s.dx);
  V::store(out.dy, s.dy);
  V::storei(out.q, s.q);
  V::storei(out.tx, s.tx);
  V::storei(out.ty, s.ty);
}

inline void put_state(Lanes& l, int32_t i, const LaneState& s);

// Lane i of v into slot d.
template <class V>
inline void put_lane(Lanes& l, int32_t d, const LaneValues<V>& v, int32_t i) {
  put_state(l, d, LaneState{v.px[i], v.py[i], v.vx[i], v.vy[i], v.dx[i], v.dy[i], v.q[i], v.tx[i], v.ty[i]});
}

// The lanes of row r with switch tick k start from their chain's state at the
// start of tick k, drawn or not: s holds the chains base .. base + width - 1.
template <class V>
inline void spawn_lanes(Workspace& ws, int32_t base, const LaneRegs<V>& s, int32_t k) {
  LaneValues<V> v;
  spill_lanes<V>(v, s);
  Lanes& l = ws.lanes;
  const int32_t first = ws.chain_count + rows * (k - 1);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t c = ws.spawn_chain[r];
    if (c < base || c >= base + V::width) continue;
    const int32_t d = first + r;
    put_lane<V>(l, d, v, c - base);
    l.ice_tick[d] = l.ice_tick[c];
    if (l.ice_tick[c] >= 0) {
      for (float* f : {l.ice_px, l.ice_py, l.ice_vx, l.ice_vy, l.ice_dx, l.ice_dy}) f[d] = f[c];
      for (int32_t* f : {l.ice_q, l.ice_tx, l.ice_ty}) f[d] = f[c];
    }
  }
}

// The chains' state goes to their own slots only: the vector's other lanes
// are after lanes, spawned already.
template <class V>
inline void store_chains(Lanes& l, int32_t base, int32_t count, const LaneRegs<V>& s) {
  LaneValues<V> v;
  spill_lanes<V>(v, s);
  for (int32_t i = 0; i < count && i < V::width; ++i) put_lane<V>(l, base + i, v, i);
}

// Keeps ws.near_modifiers a superset of the modifiers that contain an alive
// lane of s: the selection of keep_near_modifiers holds while every such lane
// lies strictly inside its box.
template <class V>
inline void keep_near_lanes(Workspace& ws, const LaneRegs<V>& s, typename V::M active) {
  if (ws.near_box_valid) {
    const typename V::M inside =
        V::and_(V::and_(V::lt(V::set(ws.near_box[0]), s.px), V::lt(s.px, V::set(ws.near_box[2]))),
                V::and_(V::lt(V::set(ws.near_box[1]), s.py), V::lt(s.py, V::set(ws.near_box[3]))));
    if (!V::any(V::andnot(active, inside))) return;
  }
  Bounds<V> b;
  b.add(s.px, s.py, active);
  keep_near_modifiers<V>(ws, b);
}

// The lanes of m from t, the others from f.
template <class V>
inline LaneRegs<V> select_lanes(typename V::M m, const LaneRegs<V>& t, const LaneRegs<V>& f) {
  return LaneRegs<V>{V::select(m, t.px, f.px),  V::select(m, t.py, f.py),  V::select(m, t.vx, f.vx),
                     V::select(m, t.vy, f.vy),  V::select(m, t.dx, f.dx),  V::select(m, t.dy, f.dy),
                     V::selecti(m, t.q, f.q),   V::selecti(m, t.tx, f.tx), V::selecti(m, t.ty, f.ty)};
}

// What the lanes keep of their positions: nothing for the search itself, so
// that its instantiation is the plain loop.
struct NoPaths {
  static constexpr bool keeps = false;
  void keep(const float*, const float*, int32_t, int32_t, int32_t) const {}
};

// For a trace: the position of lane `slot` after tick t goes to at[slot][t].
struct KeepPaths {
  static constexpr bool keeps = true;
  Vec2* const* at;
  // px[l], py[l] is the position of lane base + l.
  void keep(const float* px, const float* py, int32_t base, int32_t count, int32_t tick) const {
    for (int32_t l = 0; l < count; ++l) at[base + l][tick] = Vec2{px[l], py[l]};
  }
};

// The lanes base .. base + width - 1 below end, each from its start to the
// end of the look-ahead, with their state in registers all along: the
// vector's consecutive ticks wait on each other, but the processor overlaps
// the next vector's first ticks with the last ones. The chains start at tick
// 0, the after lanes of switch tick k at k (from_tick is the first lane's).
// A lane not started yet keeps its state (and its ice counts). The chains
// spawn their after lanes at the start of every tick.
template <class V, bool chains, class Paths>
inline LaneRegs<V> run_group(Workspace& ws, int32_t base, int32_t end, int32_t from_tick, const Paths& paths) {
  using M = typename V::M;
  Lanes& l = ws.lanes;
  LaneRegs<V> s = load_lanes<V>(l, base);
  const CommandBits<V> bits = command_bits<V>(V::loadi(l.command + base));
  const M alive = V::first(end - base);
  NoBounds next;
  for (int32_t tick = from_tick; tick < look_ahead_ticks; ++tick) {
    if constexpr (chains) {
      if (tick > 0) spawn_lanes<V>(ws, base, s, tick);
    }
    const int32_t started = chains ? end - base : ws.chain_count + rows * tick - base;
    const Clock<V> clock = clock_at<V>(ws, tick);
    if (started < end - base && started < V::width) {
      const M active = V::first(started);
      if (ws.modifier_count != 0) keep_near_lanes<V>(ws, s, active);
      const LaneRegs<V> before = s;
      step_lanes<V>(ws, l, base, s, bits, active, tick, clock, ws.near_modifiers, ws.near_modifier_count,
                    next);
      s = select_lanes<V>(active, s, before);
    } else {
      if (ws.modifier_count != 0) keep_near_lanes<V>(ws, s, alive);
      step_lanes<V>(ws, l, base, s, bits, alive, tick, clock, ws.near_modifiers, ws.near_modifier_count,
                    next);
    }
    if constexpr (Paths::keeps) {
      alignas(64) float px[V::width], py[V::width];
      V::store(px, s.px);
      V::store(py, s.py);
      const int32_t count = started < end - base ? started : end - base;
      paths.keep(px, py, base, count < V::width ? count : V::width, tick);
    }
  }
  return s;
}

// The chains first, spawning the after lanes tick by tick, then the after
// lanes vector by vector, then the measures.
template <class V, class Paths = NoPaths>
void run_lanes(Workspace& ws, Paths paths = {}) {
  ws.near_box_valid = false;
  ws.near_modifier_count = 0;
  const int32_t chains = ws.chain_count;
  for (int32_t base = 0; base < chains; base += V::width) {
    store_chains<V>(ws.lanes, base, chains - base, run_group<V, true>(ws, base, chains, 0, paths));
  }
  const int32_t end = chains + after_lanes;
  for (int32_t base = chains; base < end; base += V::width) {
    const int32_t from_tick = (base - chains) / rows + 1;
    store_lanes<V>(ws.lanes, base, run_group<V, false>(ws, base, end, from_tick, paths));
  }
  for (int32_t base = 0; base < end; base += V::width) {
    measure_vector<V>(ws, ws.lanes, base, V::first(end - base));
  }
}

//-----------------------------------------------------------------------------
// Lean lane
//-----------------------------------------------------------------------------

// One candidate on ice is a chain of dependent ticks: its draws start where
// the one before it stopped drawing. Such a chain runs fastest as plain
// scalar code with its state in registers, the modifiers near it chosen for a
// box around it and kept while it stays inside (keep_near_box), and nothing
// stored between ticks.
struct LeanLane {
  float px, py, vx, vy, dx, dy;
  int32_t q, tx, ty;
};

inline LeanLane lean_of(const LaneState& s) {
  return LeanLane{s.px, s.py, s.vx, s.vy, s.dx, s.dy, s.q, s.tx, s.ty};
}
inline LaneState state_of(const LeanLane& s) {
  return LaneState{s.px, s.py, s.vx, s.vy, s.dx, s.dy, s.q, s.tx, s.ty};
}

// Whether slot j's lane test holds at (px, py), as advance_vector tests it.
inline bool lean_inside(const Workspace& ws, int32_t j, float px, float py) {
  const LaneWindow& window = ws.lane_window;
  const float lx = px - window.origin_x[j];
  const float ly = py - window.origin_y[j];
  switch (static_cast<LaneShape>(window.shape[j])) {
    case LaneShape::west_east:
      return k::margin < ly && ly < ws.band_y_hi;
    case LaneShape::north_south:
      return k::margin < lx && lx < ws.band_x_hi;
    case LaneShape::ring: {
      const float ax = window.flip_x[j] != 0 ? ws.tile_width - lx : lx;
      const float ay = window.flip_y[j] != 0 ? ws.tile_height - ly : ly;
      const float r2 = (ax * ax) + (ay * ay);
      return k::inner_radius_sq < r2 && r2 < ws.outer_sq;
    }
    case LaneShape::none:
      break;
  }
  return false;
}

inline int32_t lean_tile(float pos, float size, float inverse, bool zero) {
  if (inverse != 0.0f) return tile_coordinate(pos * inverse);
  return zero ? INT32_MIN : tile_coordinate(pos / size);
}

inline void lean_turn(float& dx, float& dy, float c, float s) {
  const float nx = (dx * c) - (dy * s);
  const float ny = (s * dx) + (c * dy);
  dx = nx;
  dy = ny;
}

// advance_car then follow_route for one lane, in advance_vector's order; a
// tick on ice takes odd() (true turns to the right). Returns whether the lane
// stood on ice.
template <class Odd>
[[gnu::always_inline]] inline bool lean_tick(const Workspace& ws, LeanLane& s,
                                             int32_t tick, int32_t command, Odd&& odd) {
  const LaneWindow& window = ws.lane_window;
  bool in_lane = false;
  for (int32_t j = s.q; j <= s.q + 2 && !in_lane; ++j) {
    in_lane = s.tx == window.tile_x[j] && s.ty == window.tile_y[j] && lean_inside(ws, j, s.px, s.py);
  }
  float drag_k = in_lane ? k::lane_linear : k::off_lane_linear;
  float drag_q = in_lane ? k::lane_quadratic : k::off_lane_quadratic;

  bool ice = false;
  for (int32_t n = 0; n < ws.near_modifier_count; ++n) {
    const ModifierBox& box = ws.near_modifiers[n];
    if (!(box.x0 < s.px && box.y0 < s.py && s.px < box.x1 && s.py < box.y1)) continue;
    switch (static_cast<TileType>(box.type)) {
      case TileType::booster:
        s.vx = s.vx * k::booster_factor;
        s.vy = s.vy * k::booster_factor;
        drag_k = 0.0f;
        drag_q = 0.0f;
        break;
      case TileType::mud:
        drag_k = in_lane ? k::mud_lane_linear : k::mud_off_lane_linear;
        drag_q = in_lane ? k::mud_lane_quadratic : k::mud_off_lane_quadratic;
        break;
      case TileType::banana:
        s.vx = s.vx * k::banana_factor;
        s.vy = s.vy * k::banana_factor;
        break;
      case TileType::oil:
        lean_turn(s.dx, s.dy, k::steer_cos, k::steer_sin);
        break;
      case TileType::ice: {
        // The sign by bits: a branch on a draw would be mispredicted half the time.
        const uint32_t sign = static_cast<uint32_t>(!odd()) << 31;
        ice = true;
        lean_turn(s.dx, s.dy, k::ice_cos, std::bit_cast<float>(std::bit_cast<uint32_t>(k::ice_sin) ^ sign));
        break;
      }
      case TileType::track:
      case TileType::grass:
      case TileType::wall:
      case TileType::startarea:
      case TileType::water:
        break;
    }
    break;
  }

  // Thrust along the heading left by the modifier.
  const float thrust_x = k::thrust * s.dx;
  const float thrust_y = k::thrust * s.dy;
  float fx = (command & throttle) != 0 ? thrust_x : 0.0f;
  float fy = (command & throttle) != 0 ? thrust_y : 0.0f;
  if ((command & reverse) != 0) {
    fx = fx - thrust_x;
    fy = fy - thrust_y;
  }
  if ((command & steer_left) != 0) lean_turn(s.dx, s.dy, k::steer_cos, -k::steer_sin);
  if ((command & steer_right) != 0) lean_turn(s.dx, s.dy, k::steer_cos, k::steer_sin);
  const bool drifting = (command & drift) != 0 || (tick == 0 && ws.server_drift);

  const float sp = std::sqrt((s.vx * s.vx) + (s.vy * s.vy));
  const float nvx = ((((fx - ((drag_q * s.vx) * sp)) - (drag_k * s.vx)) / k::mass) * k::tick_length) + s.vx;
  const float nvy = ((((fy - ((drag_q * s.vy) * sp)) - (drag_k * s.vy)) / k::mass) * k::tick_length) + s.vy;
  float vx = nvx;
  float vy = nvy;
  if (ws.boosted[tick]) {
    vx = vx * k::boost_factor;
    vy = vy * k::boost_factor;
  }
  const float g = drifting ? k::drift_grip : k::grip;

  const float len = std::sqrt((s.dx * s.dx) + (s.dy * s.dy));
  const float ux = s.dx / len;
  const float uy = s.dy / len;
  const float nx = (k::right_angle_cos * ux) - uy;
  const float ny = (k::right_angle_cos * uy) + ux;
  const float along = (ux * vx) + (uy * vy);
  const float across = (vx * nx) + (vy * ny);
  s.vx = (ux * along) + ((nx * across) * g);
  s.vy = (uy * along) + ((ny * across) * g);

  s.px = (s.vx * k::tick_length) + s.px;
  s.py = (s.vy * k::tick_length) + s.py;
  const int32_t ntx = lean_tile(s.px, ws.tile_width, ws.inverse_width, ws.width_zero);
  const int32_t nty = lean_tile(s.py, ws.tile_height, ws.inverse_height, ws.height_zero);
  if (ntx == window.tile_x[s.q + 2] && nty == window.tile_y[s.q + 2]) ++s.q;
  s.tx = ntx;
  s.ty = nty;
  return ice;
}

// route_progress at the lane's position and route index, as measure_vector forms it.
inline float lean_measure(const Workspace& ws, const LeanLane& s) {
  const ScoreWindow& window = ws.score_window;
  const int32_t j = s.q;
  const float cx = window.cur_x[j];
  const float cy = window.cur_y[j];
  const float ex = s.px - cx;
  const float ey = s.py - cy;
  const float r = std::sqrt((ex * ex) + (ey * ey));
  const float fx = s.px - window.next_x[j];
  const float fy = s.py - window.next_y[j];
  const float u = std::sqrt((fx * fx) + (fy * fy));
  const float proj = (((s.px - cx) * window.dir_x[j]) + ((s.py - cy) * window.dir_y[j])) / window.dir_sq[j];
  return proj < 0.0f ? window.behind[j] - r : window.past[j] - u;
}

//-----------------------------------------------------------------------------
// One lane
//-----------------------------------------------------------------------------

inline void put_state(Lanes& l, int32_t i, const LaneState& s) {
  l.px[i] = s.px;
  l.py[i] = s.py;
  l.vx[i] = s.vx;
  l.vy[i] = s.vy;
  l.dx[i] = s.dx;
  l.dy[i] = s.dy;
  l.q[i] = s.q;
  l.tx[i] = s.tx;
  l.ty[i] = s.ty;
}

inline LaneState state_of(const Lanes& l, int32_t i) {
  return LaneState{l.px[i], l.py[i], l.vx[i], l.vy[i], l.dx[i], l.dy[i], l.q[i], l.tx[i], l.ty[i]};
}

// What a lane finished on its own keeps of its positions: nothing for the
// search, each position after each tick for a trace.
struct NoPath {
  void keep(int32_t, float, float) const {}
};
struct KeepPath {
  Vec2* at;
  void keep(int32_t tick, float px, float py) const { at[tick] = Vec2{px, py}; }
};

// One candidate on a lean lane from `from` at the start of `tick` to the end
// of its look-ahead, taking a draw (from the call's source itself, or one
// made ahead) on every tick on ice.
template <class Path = NoPath>
inline Finish finish_lane(Workspace& ws, const LaneState& from, int32_t tick, Halves halves,
                          LaneDraws& source, Path path = {}) {
  ws.near_box_valid = false;
  LeanLane s = lean_of(from);
  const auto odd = [&source] {
    if (source.odd == nullptr) return kartpilot::draw(source.fallback) % 2 == 1;
    return source.odd[source.next++] != 0;
  };
  Finish out;
  for (; tick < look_ahead_ticks; ++tick) {
    keep_near_box(ws, s.px, s.py, s.px, s.py);
    const int32_t command = tick < halves.switch_tick ? halves.before : halves.after;
    out.draws += lean_tick(ws, s, tick, command, odd) ? 1 : 0;
    path.keep(tick, s.px, s.py);
  }
  out.end = lean_measure(ws, s);
  out.q = s.q;
  return out;
}

//-----------------------------------------------------------------------------
// Set aside
//-----------------------------------------------------------------------------

// Orders the candidates set aside by start tick into lanes, and the lanes
// that switch after they start by switch tick.
inline void order_parked(Workspace& ws) {
  const int32_t n = ws.parked_count;
  int32_t next[look_ahead_ticks + 1] = {};
  for (int32_t p = 0; p < n; ++p) ++next[ws.parked[p].start];
  int32_t at = 0;
  for (int32_t t = 0; t <= look_ahead_ticks; ++t) {
    ws.start_first[t] = at;
    at += next[t];
    next[t] = ws.start_first[t];
  }
  for (int32_t p = 0; p < n; ++p) ws.parked_from[next[ws.parked[p].start]++] = p;

  const auto switches_later = [&ws](int32_t i) {
    const Parked& p = ws.parked[ws.parked_from[i]];
    return p.start < p.halves.switch_tick && p.halves.switch_tick < look_ahead_ticks;
  };
  int32_t switches[look_ahead_ticks + 1] = {};
  for (int32_t i = 0; i < n; ++i) {
    if (switches_later(i)) ++switches[ws.parked[ws.parked_from[i]].halves.switch_tick];
  }
  at = 0;
  for (int32_t t = 0; t <= look_ahead_ticks; ++t) {
    ws.switch_first[t] = at;
    at += switches[t];
    switches[t] = ws.switch_first[t];
  }
  for (int32_t i = 0; i < n; ++i) {
    if (switches_later(i)) ws.switch_lanes[switches[ws.parked[ws.parked_from[i]].halves.switch_tick]++] = i;
  }
}

// The lanes of the candidates set aside start at their start ticks, in start
// order, so the lanes alive at a tick are a prefix, as in run_lanes.
template <class V>
void run_parked(Workspace& ws) {
  order_parked(ws);
  Lanes& l = ws.parked_lanes;
  Bounds<V> bounds;
  for (int32_t tick = 1; tick < look_ahead_ticks; ++tick) {
    for (int32_t i = ws.start_first[tick]; i < ws.start_first[tick + 1]; ++i) {
      const Parked& p = ws.parked[ws.parked_from[i]];
      put_state(l, i, p.state);
      l.command[i] = tick < p.halves.switch_tick ? p.halves.before : p.halves.after;
      l.ice_tick[i] = -1;
      bounds.add(V::set(p.state.px), V::set(p.state.py));
    }
    for (int32_t s = ws.switch_first[tick]; s < ws.switch_first[tick + 1]; ++s) {
      const int32_t i = ws.switch_lanes[s];
      l.command[i] = ws.parked[ws.parked_from[i]].halves.after;
    }
    const int32_t end = ws.start_first[tick + 1];
    if (end == 0) continue;
    select_near_modifiers<V>(ws, bounds);
    bounds = Bounds<V>{};
    for (int32_t base = 0; base < end; base += V::width) {
      advance_vector<V>(ws, l, base, V::first(end - base), tick, clock_at<V>(ws, tick), bounds);
    }
  }
  const int32_t n = ws.parked_count;
  for (int32_t base = 0; base < n; base += V::width) {
    measure_vector<V>(ws, l, base, V::first(n - base));
  }
}

//-----------------------------------------------------------------------------
// Ice
//-----------------------------------------------------------------------------

// The items on ice in order, each from the exact place in the draws where
// the one before it stopped drawing, on one lean lane: each is set aside
// after its first tick off the ice, or ends there.
inline int32_t run_ice(Workspace& ws, DrawsAhead& draws, int32_t used) {
  ws.near_box_valid = false;
  for (int32_t k = 0; k < ws.ice_item_count; ++k) {
    const IceItem& it = ws.ice_items[k];
    make_draws(draws, used + look_ahead_ticks);
    LeanLane s = lean_of(it.from);
    int32_t taken = 0;
    const auto odd = [&draws, used, &taken] { return draws.odd[used + taken] != 0; };
    int32_t t = it.tick;
    bool parked = false;
    while (t < look_ahead_ticks) {
      keep_near_box(ws, s.px, s.py, s.px, s.py);
      const int32_t command = t < it.halves.switch_tick ? it.halves.before : it.halves.after;
      const bool ice = lean_tick(ws, s, t, command, odd);
      taken += ice ? 1 : 0;
      ++t;
      if (t < look_ahead_ticks && !ice) {
        ws.parked[ws.parked_count++] = Parked{state_of(s), t, it.candidate, it.halves};
        parked = true;
        break;
      }
    }
    used += taken;
    ws.draws_through[it.candidate] = used;
    if (!parked) ws.end_of[it.candidate] = lean_measure(ws, s);
  }
  return used;
}

}  // namespace
}  // namespace kartpilot::fast
