// The arena's motion held against the driver's vehicle model (advance_car):
// random command sequences over a ring that carries every modifier kind.
//
// How closely: bit for bit. The arena's physics is its own code, but it does
// the same single-precision operations in the same order, so every position,
// velocity and heading after a tick must be the very same float. The test
// gives the model what the arena's rules say differently, and nothing else:
//   - walls: the arena stops a move at a wall area or the grid's edge, the
//     model has no walls. A tick stopped by a wall is not compared; the model
//     car starts the next tick from the arena's car.
//   - drift: the arena carries the drift flag into the next tick (the tick
//     message shows it), the model forgets it after a tick. The model car gets
//     the arena's flag before each tick, as a driver reading the message does.
//   - ice: both draw once a tick on ice, the arena from its seeded generator,
//     the model from a draw source of its own. Before each tick the model's
//     source is drawn on until its next draw has the parity of the arena's
//     next draw.
//   - lanes: the model's lane is the passage of the route tile it is told, the
//     arena's road is the piece. The model is told the route index of the car's
//     tile; on a ring of straights and corners the two are then the same (at a
//     crossing they are not, see below).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "arena/rules.h"
#include "track/route.h"
#include "vehicle/vehicle.h"

namespace kartpilot::arena {
namespace {

// A ring of 6 x 4 tiles of 128 pixels with the driveway around the edge, a
// modifier of every kind along it, some spanning road and grass, one grass
// patch over a booster (the first area acts), and a wall block on the road.
constexpr const char* ring_text = R"({
  "tile_width": 128, "tile_height": 128,
  "tiles": [["/", "-", "-", "-", "-", "`"],
            ["|", ".", ".", ".", ".", "|"],
            ["|", ".", ".", ".", ".", "|"],
            ["\\", "-", "-", "-", "-", ","]],
  "modifiers": [
    {"type": "grass", "x": 150, "y": 10, "width": 30, "height": 60},
    {"type": "booster", "x": 150, "y": 10, "width": 80, "height": 108},
    {"type": "mud", "x": 270, "y": 0, "width": 90, "height": 128},
    {"type": "banana", "x": 400, "y": 30, "width": 70, "height": 70},
    {"type": "oil", "x": 520, "y": 0, "width": 80, "height": 128},
    {"type": "ice", "x": 650, "y": 0, "width": 110, "height": 128},
    {"type": "track", "x": 640, "y": 140, "width": 128, "height": 100},
    {"type": "startarea", "x": 520, "y": 390, "width": 100, "height": 122},
    {"type": "water", "x": 400, "y": 384, "width": 90, "height": 128},
    {"type": "wall", "x": 300, "y": 420, "width": 30, "height": 60},
    {"type": "ice", "x": 0, "y": 140, "width": 128, "height": 100},
    {"type": "mud", "x": 0, "y": 270, "width": 128, "height": 100},
    {"type": "grass", "x": 130, "y": 384, "width": 100, "height": 50}
  ],
  "path": [{"tile_x": 1, "tile_y": 0}, {"tile_x": 5, "tile_y": 1},
           {"tile_x": 4, "tile_y": 3}, {"tile_x": 0, "tile_y": 2}]
})";

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

bool same_state(const Car& arena, const kartpilot::Car& model) {
  return same_bits(arena.pos.x, model.pos.x) && same_bits(arena.pos.y, model.pos.y) &&
         same_bits(arena.velocity.x, model.velocity.x) &&
         same_bits(arena.velocity.y, model.velocity.y) &&
         same_bits(arena.direction.x, model.direction.x) &&
         same_bits(arena.direction.y, model.direction.y);
}

void copy_state(const Car& from, kartpilot::Car& to) {
  to.pos = {from.pos.x, from.pos.y};
  to.velocity = {from.velocity.x, from.velocity.y};
  to.direction = {from.direction.x, from.direction.y};
}

// The state of an arena car or a model car, every float to the last digit.
template <typename AnyCar>
std::string describe(const AnyCar& c) {
  char text[200];
  std::snprintf(text, sizeof text, "pos (%.9g, %.9g) velocity (%.9g, %.9g) direction (%.9g, %.9g)",
                c.pos.x, c.pos.y, c.velocity.x, c.velocity.y, c.direction.x, c.direction.y);
  return text;
}

// The route index of the tile that holds the position, or 0 off the route.
int32_t route_index_of(const Route& route, const TrackMap& map, Vec2 pos) {
  const TilePos tile = tile_of_position(map, pos.x, pos.y);
  for (size_t i = 0; i < route.tiles.size(); ++i) {
    if (route.tiles[i] == tile) return static_cast<int32_t>(i);
  }
  return 0;
}

// The first area that holds the position, as the word of its kind.
std::string area_under(const Track& track, Vec2 pos) {
  for (const Modifier& a : track.map.modifiers) {
    if (contains(a, pos)) return tile_type_name(a.type);
  }
  return "none";
}

// Draws from the model's source until its next draw has the parity of the
// arena's next draw.
void align_ice_draw(const std::mt19937& arena_random, RandomState& own) {
  std::mt19937 peek = arena_random;
  const bool odd = peek() % 2u == 1u;
  for (RandomState ahead = own; (draw_from(ahead) % 2 == 1) != odd; ahead = own) draw_from(own);
}

// A start anywhere on the ring's tiles, in any direction, at any speed; none
// when the place is blocked.
std::optional<Car> random_start(std::mt19937& dice, const Track& track, const Route& route, int32_t& tick) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const TilePos tile = route.tiles[dice() % route.tiles.size()];
  Car arena;
  arena.pos = {(static_cast<float>(tile.tile_x) + unit(dice)) * 128.0f,
               (static_cast<float>(tile.tile_y) + unit(dice)) * 128.0f};
  if (blocked(track, arena.pos)) return std::nullopt;
  const float angle = unit(dice) * 6.2831853f;
  arena.direction = {std::cos(angle), std::sin(angle)};
  const float speed = unit(dice) * 150.0f;
  const float course = unit(dice) * 6.2831853f;
  arena.velocity = {speed * std::cos(course), speed * std::sin(course)};
  arena.drift = dice() % 4 == 0 ? 1 : 0;
  tick = 1 + static_cast<int32_t>(dice() % 2000);
  if (dice() % 3 == 0) arena.boost_tick = tick - static_cast<int32_t>(dice() % 100);
  return arena;
}

// Commands held for a few ticks, mostly forward, with every bit.
int32_t next_command(std::mt19937& dice, int32_t command) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  if (dice() % 4 != 0) return command;
  return (unit(dice) < 0.75f ? CommandBit::throttle : 0) | (unit(dice) < 0.2f ? CommandBit::reverse : 0) |
         (unit(dice) < 0.3f ? CommandBit::steer_left : 0) | (unit(dice) < 0.3f ? CommandBit::steer_right : 0) |
         (unit(dice) < 0.25f ? CommandBit::drift : 0);
}

// Ticks compared per situation at their start, and ticks a wall stopped.
struct Coverage {
  std::map<std::string, int32_t> compared;
  int32_t wall_ticks = 0;
};

void count_situations(Coverage& coverage, const std::string& under, bool road, const Car& before,
                      const Car& after, int32_t command, int32_t tick) {
  coverage.compared[under] += 1;
  coverage.compared[road ? "road" : "off the road"] += 1;
  if (before.drift == 1 || (command & CommandBit::drift) != 0) coverage.compared["drifting"] += 1;
  if (after.boost_tick != no_boost && after.boost_tick + 75 > tick) coverage.compared["boosted"] += 1;
}

// What the ring, its route and the model's own draws are for one sequence.
struct Ring {
  const Track& track;
  const TrackMap& map;
  const Route& route;
  RandomState& own;
};

// One sequence of 150 ticks from a random start; the first tick where the
// arena and the model part fails the test.
void drive_sequence(const Ring& ring, int32_t sequence, std::mt19937& dice, Coverage& coverage) {
  int32_t tick = 0;
  std::optional<Car> start = random_start(dice, ring.track, ring.route, tick);
  if (!start) return;
  Car arena = *start;
  std::mt19937 arena_random(static_cast<uint32_t>(sequence));
  kartpilot::Car model;
  copy_state(arena, model);
  int32_t command = 0;
  for (int32_t step = 0; step < 150; ++step, ++tick) {
    command = next_command(dice, command);
    if (dice() % 200 == 0) arena.boost_tick = tick;  // a mushroom
    model.drift = arena.drift;
    model.boost_tick = arena.boost_tick;
    const RouteCounters counters{-1, tick};
    const int32_t index = route_index_of(ring.route, ring.map, arena.pos);
    const std::string under = area_under(ring.track, arena.pos);
    const bool road = on_road(ring.track, arena.pos);
    const Car before = arena;

    align_ice_draw(arena_random, ring.own);
    const StepOutcome outcome = step_car(ring.track, {}, arena, command, tick, arena_random);
    advance_car(model, index, command, 0, ring.map, ring.route, counters, DrawSource{&ring.own});

    if (outcome.wall) {
      coverage.wall_ticks += 1;
      copy_state(arena, model);
      continue;
    }
    ASSERT_TRUE(same_state(arena, model))
        << "sequence " << sequence << ", tick " << tick << ", command " << command << ", on " << under
        << (road ? " (road)" : " (off the road)") << "\n  from  " << describe(before) << "\n  arena "
        << describe(arena) << "\n  model " << describe(model);
    count_situations(coverage, under, road, before, arena, command, tick);
  }
}

TEST(ArenaModel, MotionIsTheVehicleModelsBitForBit) {
  Result<Track> load = parse_track(ring_text, "ring");
  ASSERT_TRUE(load.ok()) << load.error;
  const Track& track = load.value;
  const TrackMap& map = track.map;
  const Route route = build_whole_route(map, driver_skill_level).route;
  ASSERT_EQ(route.tiles.size(), 16u);  // each ring tile once
  // Any state of the default layout serves: only the parity of its draws
  // matters, and that is aligned before each tick.
  RandomState own = save_random_state();
  ASSERT_TRUE(own.valid) << "the C library's generator is not of the default layout";

  std::mt19937 dice(20240611);
  Coverage coverage;
  const Ring ring{track, map, route, own};
  for (int32_t sequence = 0; sequence < 400; ++sequence) {
    drive_sequence(ring, sequence, dice, coverage);
    if (HasFatalFailure()) return;
  }

  // The sequences went through every situation the motion knows.
  for (const char* situation : {"booster", "mud", "banana", "oil", "ice", "track", "grass",
                                "startarea", "water", "none", "road", "off the road", "drifting",
                                "boosted"}) {
    SCOPED_TRACE(situation);
    EXPECT_GE(coverage.compared[situation], 100);
  }
  EXPECT_GE(coverage.wall_ticks, 10);
}

// At a crossing the two lane rules part: the arena's road is either band, the
// model's lane is the band the route passes along.
TEST(ArenaModel, AtACrossingTheRoadIsEitherBandAndTheLaneIsTheRoutes) {
  Result<Track> load = load_track(std::string(KARTPILOT_ARENA_TRACKS) + "/figure-eight.json");
  ASSERT_TRUE(load.ok()) << load.error;
  const Track& track = load.value;
  const TrackMap& map = track.map;
  const Route route = build_whole_route(map, driver_skill_level).route;
  int32_t index = -1;
  for (size_t i = 0; i < route.tiles.size() && index < 0; ++i) {
    const TilePos t = route.tiles[i];
    const TileShape piece = track.map.tiles[static_cast<size_t>(t.tile_y * track.map.columns + t.tile_x)];
    // The route's first pass through the crossing.
    if (piece == TileShape::crossing) index = static_cast<int32_t>(i);
  }
  ASSERT_GE(index, 0);
  const TilePos tile = route.tiles[static_cast<size_t>(index)];
  const int32_t code = route.passages[static_cast<size_t>(index)];
  const bool west_east = code == 1 || code == 4;  // entered from one side, left by the other
  ASSERT_TRUE(west_east || code == 11 || code == 14) << code;
  struct Case {
    const char* name;
    float lx;
    float ly;
    bool road;
    bool lane;
  };
  // Local points of the crossing tile, with the route running west-east.
  const Case cases[] = {
      {"in both bands", 64.0f, 64.0f, true, true},
      {"in the band the route runs along", 5.0f, 64.0f, true, true},
      {"in the band across the route", 64.0f, 5.0f, true, false},
      {"in a corner", 5.0f, 5.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float lx = west_east ? c.lx : c.ly;
    const float ly = west_east ? c.ly : c.lx;
    const Vec2 pos{static_cast<float>(tile.tile_x) * 128.0f + lx,
                  static_cast<float>(tile.tile_y) * 128.0f + ly};
    EXPECT_EQ(on_road(track, pos), c.road);
    EXPECT_EQ(on_lane(map, route, {pos.x, pos.y}, index, tile), c.lane);
  }
}

}  // namespace
}  // namespace kartpilot::arena
