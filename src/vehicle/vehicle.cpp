// One tick of the own car's predicted motion, and its progress along the route.
//
// This is the reference model: every step is written in the order the motion is
// defined, one float operation at a time, so that any faster variant can be
// checked against it bit for bit. Single precision throughout; the compiler is
// kept from fusing or reordering operations by -ffp-contract=off.
#include <cmath>
#include <cstddef>
#include <cstdlib>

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

}  // namespace

void advance_car(Car& car, int32_t route_index, int32_t command, int32_t tick_offset,
                 const TrackMap& track, const Route& route) {
  // 1. Tile of the car.
  const TilePos tile = tile_of_position(track, car.pos.x, car.pos.y);

  // 2. Drag by the lane test.
  float k = off_lane_linear;
  float q = off_lane_quadratic;
  float mud_k = mud_off_lane_linear;
  float mud_q = mud_off_lane_quadratic;
  if (on_lane(track, route, car.pos, route_index, tile)) {
    k = lane_linear;
    q = lane_quadratic;
    mud_k = mud_lane_linear;
    mud_q = mud_lane_quadratic;
  }

  // 3. The first modifier that contains the car acts, and only that one.
  for (const Modifier& m : track.modifiers) {
    if (!contains(m, car.pos.x, car.pos.y)) continue;
    switch (m.type) {
      case TileType::booster:
        car.velocity.x = car.velocity.x * booster_factor;
        car.velocity.y = car.velocity.y * booster_factor;
        k = 0.0f;
        q = 0.0f;
        break;
      case TileType::mud:
        k = mud_k;
        q = mud_q;
        break;
      case TileType::banana:
        car.velocity.x = car.velocity.x * banana_factor;
        car.velocity.y = car.velocity.y * banana_factor;
        break;
      case TileType::oil:
        turn(car.direction, steer_cos, steer_sin);
        break;
      case TileType::ice: {
        const int r = std::rand();
        if (r % 2 == 1) {
          turn(car.direction, ice_cos, ice_sin);
        } else {
          turn(car.direction, ice_cos, -ice_sin);
        }
        break;
      }
      default:  // track, grass, wall, startarea, water and unknown kinds
        break;
    }
    break;
  }

  // 4. Thrust along the heading left by the modifier, before steering.
  float fx = 0.0f;
  float fy = 0.0f;
  if ((command & throttle) != 0) {
    fx = thrust * car.direction.x;
    fy = thrust * car.direction.y;
  }
  if ((command & reverse) != 0) {
    fx = fx - (thrust * car.direction.x);
    fy = fy - (thrust * car.direction.y);
  }

  // 5. Steering: left first, then right.
  if ((command & steer_left) != 0) turn(car.direction, steer_cos, -steer_sin);
  if ((command & steer_right) != 0) turn(car.direction, steer_cos, steer_sin);

  // 6. Drift for this tick.
  if ((command & drift) != 0) car.drift = 1;

  // 7. Speed after the modifier.
  const float vx0 = car.velocity.x;
  const float vy0 = car.velocity.y;
  const float sp = std::sqrt((vx0 * vx0) + (vy0 * vy0));

  // 8. Integration, x then y, each from its old component.
  car.velocity.x = integrate(fx, vx0, sp, k, q);
  car.velocity.y = integrate(fy, vy0, sp, k, q);

  // 9. Boost clock.
  if (boost_active(car.boost_tick, route.tick, tick_offset)) {
    car.velocity.x = car.velocity.x * boost_factor;
    car.velocity.y = car.velocity.y * boost_factor;
  }

  // 10. Grip; a drift lasts one tick.
  const float g = car.drift == 1 ? drift_grip : grip;
  car.drift = 0;

  // 11. Sideways damping against the steered, normalised heading.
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

  // 12. Move.
  car.pos.x = (car.velocity.x * tick_length) + car.pos.x;
  car.pos.y = (car.velocity.y * tick_length) + car.pos.y;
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
