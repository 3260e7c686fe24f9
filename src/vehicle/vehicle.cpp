// One tick of the own car's predicted motion, and its progress along the route.
//
// This is the reference model: every step is written in the order the motion is
// defined, one float operation at a time, so that any faster variant can be
// checked against it bit for bit. Single precision throughout; the compiler is
// kept from fusing or reordering operations by -ffp-contract=off.
#include <cmath>
#include <cstddef>

#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using namespace vehicle_constants;

// (dx, dy) <- (dx*c - dy*s, s*dx + c*dy), both from the old values.
void turn(Vec2& heading, float c, float s) {
  const float dx = heading.x;
  const float dy = heading.y;
  heading.x = (dx * c) - (dy * s);
  heading.y = (s * dx) + (c * dy);
}

// Strict containment; the far edges are float sums of the converted ints.
bool contains(const Modifier& m, float px, float py) {
  const float x0 = static_cast<float>(m.x);
  const float y0 = static_cast<float>(m.y);
  const float x1 = static_cast<float>(m.x) + static_cast<float>(m.width);
  const float y1 = static_cast<float>(m.y) + static_cast<float>(m.height);
  return x0 < px && y0 < py && px < x1 && py < y1;
}

// One velocity component: v <- ((F - (q*v)*sp - k*v) / 20) * dt + v.
float integrate(float force, float v, float sp, float k, float q) {
  return ((((force - ((q * v) * sp)) - (k * v)) / mass) * tick_length) + v;
}

void scale(Vec2& v, float factor) {
  v.x = v.x * factor;
  v.y = v.y * factor;
}

// The drag of a tick, on road and on mud: the lane's where the lane test
// holds, else the stronger one outside it.
struct Drag {
  float k = off_lane_linear;
  float q = off_lane_quadratic;
  float mud_k = mud_off_lane_linear;
  float mud_q = mud_off_lane_quadratic;
};

Drag lane_drag(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index,
               TilePos tile) {
  if (!on_lane(track, route, position, route_index, tile)) return Drag{};
  return Drag{lane_linear, lane_quadratic, mud_lane_linear, mud_lane_quadratic};
}

// The first modifier that contains the car acts, and only that one.
void apply_first_modifier(Car& car, Drag& drag, const TrackMap& track, DrawSource draws) {
  for (const Modifier& m : track.modifiers) {
    if (!contains(m, car.pos.x, car.pos.y)) continue;
    switch (m.type) {
      case TileType::booster:
        scale(car.velocity, booster_factor);
        drag.k = 0.0f;
        drag.q = 0.0f;
        break;
      case TileType::mud:
        drag.k = drag.mud_k;
        drag.q = drag.mud_q;
        break;
      case TileType::banana:
        scale(car.velocity, banana_factor);
        break;
      case TileType::oil:
        turn(car.direction, steer_cos, steer_sin);
        break;
      case TileType::ice:
        turn(car.direction, ice_cos, draw(draws) % 2 == 1 ? ice_sin : -ice_sin);
        break;
      case TileType::track:
      case TileType::grass:
      case TileType::wall:
      case TileType::startarea:
      case TileType::water:
        break;
    }
    return;
  }
}

// Thrust along the heading the modifier left, before steering.
Vec2 thrust_force(Vec2 heading, int32_t command) {
  Vec2 force{0.0f, 0.0f};
  if ((command & throttle) != 0) {
    force.x = thrust * heading.x;
    force.y = thrust * heading.y;
  }
  if ((command & reverse) != 0) {
    force.x = force.x - (thrust * heading.x);
    force.y = force.y - (thrust * heading.y);
  }
  return force;
}

// Left first, then right.
void steer(Vec2& heading, int32_t command) {
  if ((command & steer_left) != 0) turn(heading, steer_cos, -steer_sin);
  if ((command & steer_right) != 0) turn(heading, steer_cos, steer_sin);
}

// x then y, each from its old component, with the speed after the modifier.
void integrate_velocity(Vec2& v, Vec2 force, const Drag& drag) {
  const float vx0 = v.x;
  const float vy0 = v.y;
  const float sp = std::sqrt((vx0 * vx0) + (vy0 * vy0));
  v.x = integrate(force.x, vx0, sp, drag.k, drag.q);
  v.y = integrate(force.y, vy0, sp, drag.k, drag.q);
}

// The grip of this tick; a drift lasts one tick.
float take_grip(Car& car) {
  const float g = car.drift == 1 ? drift_grip : grip;
  car.drift = 0;
  return g;
}

// Sideways velocity damped against the steered, normalised heading.
void damp_sideways(Car& car, float g) {
  const float dx = car.direction.x;
  const float dy = car.direction.y;
  const float len = std::sqrt((dx * dx) + (dy * dy));
  const float ux = dx / len;
  const float uy = dy / len;
  const float nx = (right_angle_cos * ux) - uy;
  const float ny = (right_angle_cos * uy) + ux;
  const float vx = car.velocity.x;
  const float vy = car.velocity.y;
  const float along = (ux * vx) + (uy * vy);
  const float across = (vx * nx) + (vy * ny);
  car.velocity.x = (ux * along) + ((nx * across) * g);
  car.velocity.y = (uy * along) + ((ny * across) * g);
}

void move(Car& car) {
  car.pos.x = (car.velocity.x * tick_length) + car.pos.x;
  car.pos.y = (car.velocity.y * tick_length) + car.pos.y;
}

}  // namespace

void advance_car(Car& car, int32_t route_index, int32_t command, int32_t tick_offset,
                 const TrackMap& track, const Route& route, const RouteCounters& counters,
                 DrawSource draws) {
  const TilePos tile = tile_of_position(track, car.pos.x, car.pos.y);
  Drag drag = lane_drag(track, route, car.pos, route_index, tile);
  apply_first_modifier(car, drag, track, draws);
  const Vec2 force = thrust_force(car.direction, command);
  steer(car.direction, command);
  if ((command & drift) != 0) car.drift = 1;
  integrate_velocity(car.velocity, force, drag);
  if (boost_active(car.boost_tick, counters.tick, tick_offset)) scale(car.velocity, boost_factor);
  damp_sideways(car, take_grip(car));
  move(car);
}

bool boost_active(int32_t boost_tick, int32_t route_tick, int32_t tick_offset) {
  // The int sum is formed in 64 bits so that no tick count can overflow;
  // within the int32 range it is the same number.
  const int64_t clock_ticks = static_cast<int64_t>(route_tick) + static_cast<int64_t>(tick_offset);
  const float t = static_cast<float>(clock_ticks) * tick_length;
  return ((static_cast<float>(boost_tick) * tick_length) + boost_duration) > t;
}

int32_t follow_route(const Car& car, int32_t route_index, const TrackMap& track,
                     const Route& route) {
  const int64_t n = static_cast<int64_t>(route.tiles.size());
  if (n == 0) return route_index;
  // The index cannot grow past the int32 range; there it stays.
  if (route_index == INT32_MAX) return route_index;
  const int32_t m = route_index + 1;
  const TilePos next = route.tiles[static_cast<std::size_t>(wrap_index(m, n))];
  const TilePos here = tile_of_position(track, car.pos.x, car.pos.y);
  return next == here ? m : route_index;
}

}  // namespace kartpilot
