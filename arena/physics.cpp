// The motion of one car in one tick. The steps and the order of every
// floating-point operation follow the driver's vehicle model, so that a
// prediction made with it comes true to the last bit; what differs is said
// in game.h at step_car (tests/model_agreement_test.cpp holds the two
// together).
#include <cmath>

#include "game.h"

namespace kartpilot::arena {

namespace {

using namespace physics;

void turn(Vec& d, float c, float s) {
  float x = d.x * c - d.y * s;
  float y = s * d.x + c * d.y;
  d = {x, y};
}

}  // namespace

StepOutcome step_car(const Track& track, std::span<const Dropped> dropped, Car& car,
                     int32_t command, int32_t tick, std::mt19937& random) {
  StepOutcome outcome;
  Vec& d = car.direction;
  Vec& v = car.velocity;
  Vec& p = car.pos;

  // Drag by the road under the car.
  bool road = on_road(track, p);
  float k = road ? road_linear : off_road_linear;
  float q = road ? road_quadratic : off_road_quadratic;
  float mud_k = road ? mud_road_linear : mud_off_road_linear;
  float mud_q = road ? mud_road_quadratic : mud_off_road_quadratic;

  // The first area that holds the car acts; dropped items lie on top of
  // the track's own areas.
  const Area* area = nullptr;
  for (size_t i = 0; i < dropped.size(); ++i) {
    if (contains(dropped[i].area, p)) {
      area = &dropped[i].area;
      if (area->type == Surface::banana) outcome.dropped_hit = static_cast<int32_t>(i);
      break;
    }
  }
  if (area == nullptr) {
    for (const Area& a : track.areas) {
      if (contains(a, p)) {
        area = &a;
        break;
      }
    }
  }
  if (area != nullptr) {
    switch (area->type) {
      case Surface::booster:
        v.x = v.x * booster_factor;
        v.y = v.y * booster_factor;
        k = 0.0f;
        q = 0.0f;
        break;
      case Surface::mud:
        k = mud_k;
        q = mud_q;
        break;
      case Surface::banana:
        v.x = v.x * banana_factor;
        v.y = v.y * banana_factor;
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

  // Thrust along the heading left by the areas.
  float fx = 0.0f;
  float fy = 0.0f;
  if ((command & CommandBit::throttle) != 0) {
    fx = thrust * d.x;
    fy = thrust * d.y;
  }
  if ((command & CommandBit::reverse) != 0) {
    fx = fx - thrust * d.x;
    fy = fy - thrust * d.y;
  }

  // Steering, left before right, and drift.
  if ((command & CommandBit::steer_left) != 0) turn(d, steer_cos, -steer_sin);
  if ((command & CommandBit::steer_right) != 0) turn(d, steer_cos, steer_sin);
  if ((command & CommandBit::drift) != 0) car.drift = 1;

  // Integration with linear and quadratic drag.
  float speed = std::sqrt(v.x * v.x + v.y * v.y);
  v.x = ((fx - (q * v.x) * speed - k * v.x) / mass) * tick_seconds + v.x;
  v.y = ((fy - (q * v.y) * speed - k * v.y) / mass) * tick_seconds + v.y;

  // Boost of a used mushroom, bigmushroom or star.
  float now = static_cast<float>(tick) * tick_seconds;
  if (static_cast<float>(car.boost_tick) * tick_seconds + boost_seconds > now) {
    v.x = v.x * boost_factor;
    v.y = v.y * boost_factor;
  }

  // Grip: the sideways part of the velocity is damped. The drift shown in
  // the tick message carries into the next tick, as a driver that starts its
  // prediction from that flag expects.
  float kept = car.drift == 1 ? drift_grip : grip;
  car.drift = (command & CommandBit::drift) != 0 ? 1 : 0;
  float length = std::sqrt(d.x * d.x + d.y * d.y);
  if (length > 0.0f) {
    float ux = d.x / length;
    float uy = d.y / length;
    float nx = right_angle_cos * ux - uy;
    float ny = right_angle_cos * uy + ux;
    float along = ux * v.x + uy * v.y;
    float across = v.x * nx + v.y * ny;
    v.x = ux * along + (nx * across) * kept;
    v.y = uy * along + (ny * across) * kept;
  }

  // Move, axis by axis: a wall or the grid's edge stops that axis.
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
