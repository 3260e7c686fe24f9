// The motion of one car in one tick. The steps and the order of every
// floating-point operation follow the driver's vehicle model, so that a
// prediction made with it comes true to the last bit; what differs is said
// in game.h at step_car (tests/model_agreement_test.cpp holds the two
// together).
#include <cmath>

#include "arena/rules.h"

namespace kartpilot::arena {

namespace {

using namespace physics;

void turn(Vec2& d, float c, float s) {
  float x = d.x * c - d.y * s;
  float y = s * d.x + c * d.y;
  d = {x, y};
}

// Drag coefficients, linear (k) and quadratic (q), and those mud would set.
struct Drag {
  float k = 0.0f;
  float q = 0.0f;
  float mud_k = 0.0f;
  float mud_q = 0.0f;
};

// Drag by the road under the car.
Drag drag_under(const Track& track, Vec2 p) {
  bool road = on_road(track, p);
  return {road ? road_linear : off_road_linear, road ? road_quadratic : off_road_quadratic,
          road ? mud_road_linear : mud_off_road_linear, road ? mud_road_quadratic : mud_off_road_quadratic};
}

// The first area that holds the car acts; dropped items lie on top of the
// track's own areas. A dropped banana that acts is noted in the outcome.
const Modifier* acting_area(const Track& track, std::span<const Dropped> dropped, Vec2 p,
                        StepOutcome& outcome) {
  for (size_t i = 0; i < dropped.size(); ++i) {
    if (contains(dropped[i].area, p)) {
      if (dropped[i].area.type == TileType::banana) outcome.dropped_hit = static_cast<int32_t>(i);
      return &dropped[i].area;
    }
  }
  for (const Modifier& a : track.map.modifiers) {
    if (contains(a, p)) return &a;
  }
  return nullptr;
}

void apply_area(const Modifier* area, Car& car, Drag& drag, std::mt19937& random) {
  if (area == nullptr) return;
  Vec2& d = car.direction;
  Vec2& v = car.velocity;
  switch (area->type) {
    case TileType::booster:
      v.x = v.x * booster_factor;
      v.y = v.y * booster_factor;
      drag.k = 0.0f;
      drag.q = 0.0f;
      break;
    case TileType::mud:
      drag.k = drag.mud_k;
      drag.q = drag.mud_q;
      break;
    case TileType::banana:
      v.x = v.x * banana_factor;
      v.y = v.y * banana_factor;
      break;
    case TileType::oil:
      turn(d, steer_cos, steer_sin);
      break;
    case TileType::ice:
      if (random() % 2u == 1u) {
        turn(d, ice_cos, ice_sin);
      } else {
        turn(d, ice_cos, -ice_sin);
      }
      break;
    case TileType::track:
    case TileType::grass:
    case TileType::wall:
    case TileType::startarea:
    case TileType::water:
      break;
  }
}

// Thrust along the heading left by the areas.
Vec2 thrust_force(int32_t command, Vec2 d) {
  Vec2 f;
  if ((command & CommandBit::throttle) != 0) {
    f.x = thrust * d.x;
    f.y = thrust * d.y;
  }
  if ((command & CommandBit::reverse) != 0) {
    f.x = f.x - thrust * d.x;
    f.y = f.y - thrust * d.y;
  }
  return f;
}

// Steering, left before right, and drift.
void steer(Car& car, int32_t command) {
  if ((command & CommandBit::steer_left) != 0) turn(car.direction, steer_cos, -steer_sin);
  if ((command & CommandBit::steer_right) != 0) turn(car.direction, steer_cos, steer_sin);
  if ((command & CommandBit::drift) != 0) car.drift = 1;
}

// Integration with linear and quadratic drag.
void integrate(Vec2& v, Vec2 f, const Drag& drag) {
  float speed = std::sqrt(v.x * v.x + v.y * v.y);
  v.x = ((f.x - (drag.q * v.x) * speed - drag.k * v.x) / mass) * tick_seconds + v.x;
  v.y = ((f.y - (drag.q * v.y) * speed - drag.k * v.y) / mass) * tick_seconds + v.y;
}

// Boost of a used mushroom, bigmushroom or star.
void apply_boost(Car& car, int32_t tick) {
  float now = static_cast<float>(tick) * tick_seconds;
  if (static_cast<float>(car.boost_tick) * tick_seconds + boost_seconds > now) {
    car.velocity.x = car.velocity.x * boost_factor;
    car.velocity.y = car.velocity.y * boost_factor;
  }
}

// Grip: the sideways part of the velocity is damped. The drift shown in the
// tick message carries into the next tick, as a driver that starts its
// prediction from that flag expects.
void apply_grip(Car& car, int32_t command) {
  const Vec2& d = car.direction;
  Vec2& v = car.velocity;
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
}

// Move, axis by axis: a wall or the grid's edge stops that axis.
void move(const Track& track, Car& car, StepOutcome& outcome) {
  Vec2& v = car.velocity;
  Vec2& p = car.pos;
  Vec2 next{v.x * tick_seconds + p.x, p.y};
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
}

}  // namespace

StepOutcome step_car(const Track& track, std::span<const Dropped> dropped, Car& car,
                     int32_t command, int32_t tick, std::mt19937& random) {
  StepOutcome outcome;
  Drag drag = drag_under(track, car.pos);
  apply_area(acting_area(track, dropped, car.pos, outcome), car, drag, random);
  const Vec2 force = thrust_force(command, car.direction);
  steer(car, command);
  integrate(car.velocity, force, drag);
  apply_boost(car, tick);
  apply_grip(car, command);
  move(track, car, outcome);
  return outcome;
}

}  // namespace kartpilot::arena
