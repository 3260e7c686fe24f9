// The motion of one car in one tick. The steps and the order of every
// floating-point operation follow the driver's vehicle model, so that its
// one-tick prediction of a car on the road and away from walls is exact;
// the road comes from the tile pieces and walls stop the move.
#include <cmath>

#include "game.h"

namespace kartpilot::arena {

namespace {

constexpr float mass = 20.0f;
constexpr float thrust = 2500.0f;
constexpr float steer_cos = 0.99862951f;   // 3 degrees
constexpr float steer_sin = 0.0523359589f;
constexpr float ice_cos = 0.997564077f;    // 4 degrees
constexpr float ice_sin = 0.0697564706f;
constexpr float right_angle_cos = -4.37113883e-8f;
constexpr float boost_seconds = 2.5f;

constexpr int32_t bit_throttle = 1;
constexpr int32_t bit_reverse = 2;
constexpr int32_t bit_left = 4;
constexpr int32_t bit_right = 8;
constexpr int32_t bit_drift = 16;

void turn(Vec& d, float c, float s) {
  float x = d.x * c - d.y * s;
  float y = s * d.x + c * d.y;
  d = {x, y};
}

bool inside(const Area& a, Vec p) {
  return static_cast<float>(a.x) < p.x && static_cast<float>(a.y) < p.y &&
         p.x < static_cast<float>(a.x) + static_cast<float>(a.width) &&
         p.y < static_cast<float>(a.y) + static_cast<float>(a.height);
}

}  // namespace

StepOutcome step_car(const Track& track, std::span<const Dropped> dropped, Car& car,
                     int32_t command, int32_t tick, std::mt19937& random) {
  StepOutcome outcome;
  Vec& d = car.direction;
  Vec& v = car.velocity;
  Vec& p = car.pos;

  // 1-2. Drag by the road under the car.
  bool road = on_road(track, p);
  float k = road ? 3.0f : 30.0f;
  float q = road ? 0.1f : 1.0f;
  float mud_k = road ? 21.0f : 210.0f;
  float mud_q = road ? 0.7f : 7.0f;

  // 3. The first area that holds the car acts; dropped items lie on top of
  //    the track's own areas.
  const Area* area = nullptr;
  for (size_t i = 0; i < dropped.size(); ++i) {
    if (inside(dropped[i].area, p)) {
      area = &dropped[i].area;
      if (area->type == Surface::banana) outcome.dropped_hit = static_cast<int32_t>(i);
      break;
    }
  }
  if (area == nullptr) {
    for (const Area& a : track.areas) {
      if (inside(a, p)) {
        area = &a;
        break;
      }
    }
  }
  if (area != nullptr) {
    switch (area->type) {
      case Surface::booster:
        v.x = v.x * 1.2f;
        v.y = v.y * 1.2f;
        k = 0.0f;
        q = 0.0f;
        break;
      case Surface::mud:
        k = mud_k;
        q = mud_q;
        break;
      case Surface::banana:
        v.x = v.x * 0.1f;
        v.y = v.y * 0.1f;
        break;
      case Surface::oil:
        turn(d, steer_cos, steer_sin);
        break;
      case Surface::ice:
        if (random() % 2u == 1u) {
          turn(d, ice_cos, ice_sin);
        } else {
          turn(d, ice_cos, -ice_sin);
        }
        break;
      default:
        break;
    }
  }

  // 4. Thrust along the heading left by the areas.
  float fx = 0.0f;
  float fy = 0.0f;
  if ((command & bit_throttle) != 0) {
    fx = thrust * d.x;
    fy = thrust * d.y;
  }
  if ((command & bit_reverse) != 0) {
    fx = fx - thrust * d.x;
    fy = fy - thrust * d.y;
  }

  // 5-6. Steering and drift.
  if ((command & bit_left) != 0) turn(d, steer_cos, -steer_sin);
  if ((command & bit_right) != 0) turn(d, steer_cos, steer_sin);
  if ((command & bit_drift) != 0) car.drift = 1;

  // 7-8. Integration with linear and quadratic drag.
  float speed = std::sqrt(v.x * v.x + v.y * v.y);
  v.x = ((fx - (q * v.x) * speed - k * v.x) / mass) * tick_seconds + v.x;
  v.y = ((fy - (q * v.y) * speed - k * v.y) / mass) * tick_seconds + v.y;

  // 9. Boost of a used mushroom, bigmushroom or star.
  float now = static_cast<float>(tick) * tick_seconds;
  if (static_cast<float>(car.boost_tick) * tick_seconds + boost_seconds > now) {
    v.x = v.x * 1.05f;
    v.y = v.y * 1.05f;
  }

  // 10-11. Grip: the sideways part of the velocity is damped. The drift
  //        shown in the tick message carries into the next tick, as a
  //        driver that starts its prediction from that flag expects.
  float grip = car.drift == 1 ? 0.97f : 0.9f;
  car.drift = (command & bit_drift) != 0 ? 1 : 0;
  float length = std::sqrt(d.x * d.x + d.y * d.y);
  if (length > 0.0f) {
    float ux = d.x / length;
    float uy = d.y / length;
    float nx = right_angle_cos * ux - uy;
    float ny = right_angle_cos * uy + ux;
    float along = ux * v.x + uy * v.y;
    float across = v.x * nx + v.y * ny;
    v.x = ux * along + (nx * across) * grip;
    v.y = uy * along + (ny * across) * grip;
  }

  // 12. Move, axis by axis: a wall or the grid's edge stops that axis.
  Vec next{v.x * tick_seconds + p.x, p.y};
  if (blocked(track, next)) {
    next.x = p.x;
    v.x = 0.0f;
    outcome.wall = true;
  }
  next.y = v.y * tick_seconds + p.y;
  if (blocked(track, next)) {
    next.y = p.y;
    v.y = 0.0f;
    outcome.wall = true;
  }
  p = next;
  return outcome;
}

}  // namespace kartpilot::arena
