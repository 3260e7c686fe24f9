// The race: cars on their start slots, one tick of every car, shells,
// dropped items, item boxes and the lap rule.
#include <algorithm>
#include <cmath>
#include <limits>

#include "arena/rules.h"

namespace kartpilot::arena {

namespace {

constexpr float shell_turn = 0.139626339f;  // 8 degrees per tick at most, radians
constexpr float throw_distance = 20.0f;     // pixels ahead of or behind the car
constexpr float pickup_reach = static_cast<float>(box_size) / 2.0f + 6.0f;  // pixels

// A pickup draws an index into this list, and each item stands here once, so the odds are as good
// as equal. The order counts: moving an entry changes which items a given seed hands out.
constexpr PowerUp box_items[] = {
    PowerUp::banana, PowerUp::greenshell, PowerUp::redshell,    PowerUp::blueshell,
    PowerUp::oil,    PowerUp::mushroom,   PowerUp::bigmushroom, PowerUp::lightning,
    PowerUp::star,
};

// Direction of d with length 1. A zero, NaN or infinite length gives (1, 0) instead, so a thrown
// item still has a direction; the negated comparison is what catches NaN.
Vec2 unit(Vec2 d) {
  float length = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(length > 0.0f) || !std::isfinite(length)) return {1.0f, 0.0f};
  return {d.x / length, d.y / length};
}

float distance2(Vec2 a, Vec2 b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Laps completed times checkpoints plus checkpoints reached in this lap.
int64_t standing(const Race& race, const RaceCar& car) {
  int64_t n = static_cast<int64_t>(race.track->map.path.size());
  // The checkpoint field names the next one to reach, so the count reached is one less, wrapped
  // round. With a path of 5, a car waiting for checkpoint 0 in lap 2 stands at 2 * 5 + 4 = 14, and
  // completing the lap gives 3 * 5 + 0 = 15.
  int64_t reached = (car.checkpoint + n - 1) % n;
  return static_cast<int64_t>(car.lap) * n + reached;
}

// Returns an index into race.cars, or -1 when no other car is active. On equal distances the lower
// index wins, and finished cars count as long as they are active.
int32_t nearest_other(const Race& race, size_t owner, Vec2 from) {
  int32_t best = -1;
  float best_d = std::numeric_limits<float>::infinity();
  for (size_t j = 0; j < race.cars.size(); ++j) {
    if (j == owner || !race.cars[j].active) continue;
    float d = distance2(race.cars[j].car.pos, from);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int32_t>(j);
    }
  }
  return best;
}

// The owner is left out, so a leading car that fires gets the best placed of the others. Ties go
// to the lower index; -1 means no other active car.
int32_t leader_other(const Race& race, size_t owner) {
  int32_t best = -1;
  int64_t best_s = -1;
  for (size_t j = 0; j < race.cars.size(); ++j) {
    if (j == owner || !race.cars[j].active) continue;
    int64_t s = standing(race, race.cars[j]);
    if (s > best_s) {
      best_s = s;
      best = static_cast<int32_t>(j);
    }
  }
  return best;
}

// The area keeps a corner, not a centre, hence the shift by half the size: a centre of 100.4 with
// size 10 gives 95.
Modifier square_at(TileType type, Vec2 centre, int32_t size) {
  Modifier a;
  a.type = type;
  // Positions are finite and bounded by the grid, so the rounding is defined.
  a.x = static_cast<int32_t>(std::lround(centre.x)) - size / 2;
  a.y = static_cast<int32_t>(std::lround(centre.y)) - size / 2;
  a.width = size;
  a.height = size;
  return a;
}

// Items act along the car's heading, not its velocity. Whatever the item did, the slot is emptied
// at the end, which lets take_boxes fill it again in the same tick.
void use_powerup(Race& race, size_t i) {
  RaceCar& car = race.cars[i];
  Vec2 u = unit(car.car.direction);
  switch (car.car.powerup) {
    case PowerUp::mushroom:
    case PowerUp::bigmushroom:
    case PowerUp::star:
      // The boost runs from the next tick on, which is the tick the driver
      // first sees the item gone.
      car.car.boost_tick = race.tick + 1;
      break;
    case PowerUp::banana:
    case PowerUp::oil: {
      Vec2 behind{car.car.pos.x - u.x * throw_distance, car.car.pos.y - u.y * throw_distance};
      Dropped item;
      item.area = square_at(car.car.powerup == PowerUp::banana ? TileType::banana : TileType::oil,
                            behind, dropped_size);
      item.expires = race.tick + dropped_ticks;
      race.dropped.push_back(item);
      break;
    }
    case PowerUp::greenshell:
    case PowerUp::redshell:
    case PowerUp::blueshell: {
      ShellState s;
      s.type = car.car.powerup == PowerUp::greenshell ? ShellType::green
               : car.car.powerup == PowerUp::redshell   ? ShellType::red
                                                 : ShellType::blue;
      s.pos = {car.car.pos.x + u.x * throw_distance, car.car.pos.y + u.y * throw_distance};
      s.velocity = {u.x * shell_speed, u.y * shell_speed};
      s.owner = static_cast<int32_t>(i);
      // The target is chosen once, at firing, and home never picks another. With -1 a shell flies
      // straight on.
      s.target = s.type == ShellType::green ? -1
                 : s.type == ShellType::red ? nearest_other(race, i, car.car.pos)
                                            : leader_other(race, i);
      s.born = race.tick;
      race.shells.push_back(s);
      break;
    }
    case PowerUp::lightning:
      for (size_t j = 0; j < race.cars.size(); ++j) {
        // Velocity is cleared just once; the cars can pick up speed again in the next tick.
        if (j != i && race.cars[j].active) race.cars[j].car.velocity = {0.0f, 0.0f};
      }
      break;
    case PowerUp::none:
      break;
  }
  car.car.powerup = PowerUp::none;
}

// Red and blue shells turn toward their target by at most shell_turn.
void home(const Race& race, ShellState& s) {
  if (s.target < 0 || static_cast<size_t>(s.target) >= race.cars.size()) return;
  const RaceCar& target = race.cars[static_cast<size_t>(s.target)];
  if (!target.active) return;
  float wx = target.car.pos.x - s.pos.x;
  float wy = target.car.pos.y - s.pos.y;
  // Cross and dot product together give the signed angle from the flight direction to the target.
  // Both carry the same length factors, so nothing has to be normalised first.
  float cross = s.velocity.x * wy - s.velocity.y * wx;
  float dot = s.velocity.x * wx + s.velocity.y * wy;
  float angle = std::atan2(cross, dot);
  if (!std::isfinite(angle)) return;
  angle = std::clamp(angle, -shell_turn, shell_turn);
  float c = std::cos(angle);
  float sn = std::sin(angle);
  // A pure rotation, so the shell's speed stays the same. Both components are computed from the
  // old velocity before it is assigned.
  s.velocity = {s.velocity.x * c - s.velocity.y * sn, sn * s.velocity.x + c * s.velocity.y};
}

void fly_shells(Race& race) {
  std::vector<ShellState> kept;
  for (ShellState s : race.shells) {
    home(race, s);
    s.pos = {s.velocity.x * tick_seconds + s.pos.x, s.velocity.y * tick_seconds + s.pos.y};
    // A shell whose age equals shell_ticks still flies this tick; one tick later it is dropped.
    if (race.tick - s.born > shell_ticks) continue;
    int32_t c = 0;
    int32_t r = 0;
    // Blue shells fly over walls; the others break on them.
    bool gone = s.type == ShellType::blue ? !tile_of(*race.track, s.pos, c, r)
                                          : blocked(*race.track, s.pos);
    if (gone) continue;
    bool hit = false;
    // The loop ends at the first hit, so a shell stops one car at most, the one with the lowest
    // index in reach.
    for (size_t j = 0; j < race.cars.size() && !hit; ++j) {
      RaceCar& car = race.cars[j];
      if (!car.active) continue;
      // A fresh shell starts close to its owner and must not stop it; once the grace ticks are
      // over, the owner can be hit like the others.
      if (static_cast<int32_t>(j) == s.owner && race.tick - s.born < shell_grace_ticks) continue;
      if (distance2(car.car.pos, s.pos) < shell_hit_radius * shell_hit_radius) {
        car.car.velocity = {0.0f, 0.0f};
        hit = true;
      }
    }
    if (!hit) kept.push_back(s);
  }
  race.shells = std::move(kept);
}

void take_boxes(Race& race) {
  for (ItemBox& box : race.boxes) {
    // A back_at of 0 means the box is there; otherwise it holds the tick of its return, and the
    // box can be taken in that very tick.
    if (box.back_at != 0 && race.tick >= box.back_at) box.back_at = 0;
    if (box.back_at != 0) continue;
    for (RaceCar& car : race.cars) {
      if (!car.active || car.car.powerup != PowerUp::none) continue;
      if (std::fabs(car.car.pos.x - box.centre.x) < pickup_reach &&
          std::fabs(car.car.pos.y - box.centre.y) < pickup_reach) {
        // The generator is shared with the ice in step_car, so an extra or missing draw here
        // changes everything random that follows in the race.
        car.car.powerup = box_items[race.random() % std::size(box_items)];
        box.back_at = race.tick + box_respawn_ticks;
        break;
      }
    }
  }
}

}  // namespace

// The race keeps a pointer to the track, which must outlive it. The order of ids fixes each car's
// index, start slot and place in the commands given to step_race.
Race start_race(const Track& track, std::span<const int32_t> ids, int32_t laps,
                uint32_t seed) {
  Race race;
  race.track = &track;
  race.laps = laps;
  race.random.seed(seed);
  const std::vector<Start> slots =
      start_slots(track, static_cast<int32_t>(std::min<size_t>(ids.size(), INT32_MAX)));
  for (size_t i = 0; i < ids.size(); ++i) {
    const Start& slot = slots[i];
    RaceCar car;
    car.car.id = ids[i];
    car.car.pos = slot.pos;
    car.car.direction = slot.heading;
    race.cars.push_back(car);
  }
  for (Vec2 b : track.boxes) race.boxes.push_back({b, 0});
  return race;
}

// Checkpoints count only in path order, by the tile the car is on after its move. With a path of 4
// the next one runs 1, 2, 3, then 0, and reaching 0 completes the lap.
void count_progress(Race& race, int32_t car_index) {
  RaceCar& car = race.cars[static_cast<size_t>(car_index)];
  const std::vector<TilePos>& path = race.track->map.path;
  if (car.finished || path.empty()) return;
  int32_t c = 0;
  int32_t r = 0;
  if (!tile_of(*race.track, car.car.pos, c, r)) return;
  const TilePos& next = path[static_cast<size_t>(car.checkpoint)];
  if (c != next.tile_x || r != next.tile_y) return;
  if (car.checkpoint != 0) {
    car.checkpoint = (car.checkpoint + 1) % static_cast<int32_t>(path.size());
    return;
  }
  car.lap += 1;
  int32_t ticks = race.tick - car.lap_start_tick;
  car.lap_ticks.push_back(ticks);
  car.lap_start_tick = race.tick;
  car.checkpoint = 1;
  // The lap number has already been raised, so the event names the lap just completed.
  race.events.push_back({car_index, car.lap, ticks});
  if (car.lap >= race.laps) car.finished = true;
}

void step_race(Race& race, std::span<const int32_t> commands) {
  race.tick += 1;
  race.events.clear();
  for (size_t i = 0; i < race.cars.size(); ++i) {
    RaceCar& car = race.cars[i];
    if (!car.active) continue;
    // A car without a command gets 0, and bits above the lowest six are dropped.
    car.command = i < commands.size() ? (commands[i] & 63) : 0;
    StepOutcome outcome = step_car(*race.track, race.dropped, car.car, car.command, race.tick,
                                   race.random);
    if (outcome.dropped_hit >= 0) {
      // Removed at once, so cars later in the loop no longer meet this banana. Dropped oil is not
      // reported by step_car and stays until it expires.
      race.dropped.erase(race.dropped.begin() + outcome.dropped_hit);
    }
    // Creeping on against a wall stops the car again and again; that is one contact.
    if (outcome.wall) {
      // wall_tick moves on with every touch, counted or not, so the gap runs from the last touch
      // and a long scrape stays one contact.
      if (race.tick - car.wall_tick > wall_contact_gap && !car.finished) car.wall_contacts += 1;
      car.wall_tick = race.tick;
    }
    car.touching_wall = outcome.wall;
    car.off_road = !on_road(*race.track, car.car.pos);
    if (car.off_road && !car.finished) car.off_road_ticks += 1;
    count_progress(race, static_cast<int32_t>(i));
  }
  fly_shells(race);
  // A loop of its own, so that items are aimed after all cars have moved. Coming after fly_shells,
  // it also leaves a new shell at its throwing point until the next tick.
  for (size_t i = 0; i < race.cars.size(); ++i) {
    RaceCar& car = race.cars[i];
    if (car.active && (car.command & CommandBit::use_powerup) != 0 && car.car.powerup != PowerUp::none) {
      use_powerup(race, i);
    }
  }
  // Boxes come after item use, so an item picked up now can be used in the next tick at the
  // earliest.
  take_boxes(race);
  std::erase_if(race.dropped, [&](const Dropped& d) { return d.expires <= race.tick; });
}

// Inactive cars do not hold up the end; with no active car left the race is over.
bool race_over(const Race& race) {
  for (const RaceCar& car : race.cars) {
    if (car.active && !car.finished) return false;
  }
  return true;
}

int32_t default_tick_limit(const Track& track, int32_t laps) {
  int64_t road = 0;
  for (TileShape p : track.map.tiles) road += p == TileShape::blank ? 0 : 1;
  // Three seconds per road tile and lap is slow even off the road.
  int64_t limit = 300 + static_cast<int64_t>(std::max(laps, 1)) * std::max<int64_t>(road, 1) * 90;
  return static_cast<int32_t>(std::min<int64_t>(limit, 100'000'000));
}

}  // namespace kartpilot::arena
