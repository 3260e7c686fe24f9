// The game on its own: motion of a car, the road of the pieces, walls,
// modifier areas, boosts, laps, power-ups and item boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "arena/rules.h"

namespace kartpilot::arena {
namespace {

// A 20 x 3 grid: a long straight in row 1 between blank rows, checkpoints at
// both ends.
Track straight_track(const std::string& extra_modifiers = "") {
  // Both rows are built as JSON arrays of 20 tiles; the comma goes before every tile but the
  // first. The grid is thus 2560 x 384 pixels and the road row covers y 128 to 256.
  std::string row_blank = "[";
  std::string row_road = "[";
  for (int i = 0; i < 20; ++i) {
    row_blank += std::string(i ? "," : "") + "\".\"";
    row_road += std::string(i ? "," : "") + "\"-\"";
  }
  row_blank += "]";
  row_road += "]";
  std::string text = "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[" + row_blank + "," +
                     row_road + "," + row_blank + "],\"modifiers\":[" + extra_modifiers +
                     "],\"path\":[{\"tile_x\":0,\"tile_y\":1},{\"tile_x\":19,\"tile_y\":1}]}";
  Result<Track> load = parse_track(text, "straight");
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_TRUE(load.ok()) << load.error;
  return load.value;
}

Track oval() {
  Result<Track> load = load_track(std::string(KARTPILOT_ARENA_TRACKS) + "/oval.json");
  EXPECT_TRUE(load.ok()) << load.error;
  return load.value;
}

// All other members keep the defaults of Car, the id included. Assigning the result over a car of
// a race therefore wipes its id, which is why tests with several cars set it again. The heading is
// used as given and should have length one.
Car car_at(Vec2 pos, Vec2 heading = {1.0f, 0.0f}) {
  Car car;
  car.pos = pos;
  car.direction = heading;
  return car;
}

float speed(const Car& car) {
  return std::sqrt(car.velocity.x * car.velocity.x + car.velocity.y * car.velocity.y);
}

// Exact floats, not near values: a change in the order of the single-precision operations can show
// up here even when the formula stays the same.
TEST(ArenaPhysics, FromRestOnAStraightMatchesTheVehicleModel) {
  Track track = straight_track();
  std::mt19937 random(1);
  Car car = car_at({200.0f, 192.0f});
  step_car(track, {}, car, 1, 1, random);
  // A thrust of 2500 over a mass of 20 for a thirtieth of a second gives 4.1667; at rest there is
  // no drag yet. The position then moves by the new velocity, 4.1667 / 30 = 0.1389, not by the old
  // one.
  EXPECT_EQ(car.velocity.x, 4.16666698f);
  EXPECT_EQ(car.velocity.y, -1.63917719e-7f);  // the right-angle constant's residue
  EXPECT_EQ(car.pos.x, 200.138885f);
  EXPECT_EQ(car.direction.x, 1.0f);
  EXPECT_EQ(car.direction.y, 0.0f);
}

TEST(ArenaPhysics, TopSpeedOnAndOffTheRoad) {
  struct Case {
    const char* name;
    float y;    // lane: 192 is the middle of the road, 140 is 12 pixels in from its edge
    float top;  // where thrust equals drag
  };
  // The drag is 0.1 * v * v + 3 * v. At 143.82 that is about 2068 + 431, which equals the thrust
  // of 2500 on the road. Local y 12 (140 - 128) falls short of the band, which starts past 20.
  const Case cases[] = {{"on the road", 192.0f, 143.82f}, {"off the road", 140.0f, 37.20f}};
  Track track = straight_track();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(1);
    Car car = car_at({70.0f, c.y});
    // 300 ticks are ten seconds, enough to settle at the top speed. Even at 143.82 the car covers
    // less than 1439 pixels from x 70, so it stays clear of the east edge at 2560.
    for (int t = 1; t <= 300; ++t) step_car(track, {}, car, 1, t, random);
    EXPECT_NEAR(speed(car), c.top, 0.01f);
    EXPECT_EQ(on_road(track, car.pos), c.y == 192.0f);
  }
}

TEST(ArenaPhysics, ThrottleAndReverseTogetherGiveNoThrust) {
  Track track = straight_track();
  std::mt19937 random(1);
  Car car = car_at({200.0f, 192.0f});
  // Commands are sums of bits: 1 throttle, 2 reverse, 4 left, 8 right, 16 drift, 32 use the item.
  // Here 3 is throttle plus reverse, and the two must cancel to exactly zero.
  step_car(track, {}, car, 3, 1, random);
  EXPECT_EQ(car.velocity.x, 0.0f);
  EXPECT_EQ(car.velocity.y, 0.0f);
  EXPECT_EQ(car.pos.x, 200.0f);
}

TEST(ArenaPhysics, SteeringTurnsByThreeDegrees) {
  Track track = straight_track();
  std::mt19937 random(1);
  Car left = car_at({200.0f, 192.0f});
  Car right = left;
  step_car(track, {}, left, 4, 1, random);
  step_car(track, {}, right, 8, 1, random);
  // The components are the cosine and sine of 3 degrees. As y grows to the south, a left turn from
  // east makes y negative and a right turn makes it positive.
  EXPECT_EQ(left.direction.x, 0.99862951f);
  EXPECT_EQ(left.direction.y, -0.0523359589f);
  EXPECT_EQ(right.direction.y, 0.0523359589f);
}

TEST(ArenaPhysics, WallsStopTheCar) {
  struct Case {
    const char* name;
    std::string modifiers;
    Vec2 start;
    Vec2 heading;
    float limit;  // the car never passes this x (east) or goes below it (west)
  };
  const Case cases[] = {
      {"a wall area across the road", "{\"type\":\"wall\",\"x\":600,\"y\":128,\"width\":40,\"height\":128}",
       {400.0f, 192.0f}, {1.0f, 0.0f}, 600.0f},
      {"the grid's west edge", "", {60.0f, 192.0f}, {-1.0f, 0.0f}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track track = straight_track(c.modifiers);
    int32_t id = 0;
    // One id makes a race of one car; the other arguments are the number of laps and the seed.
    Race race = start_race(track, std::span<const int32_t>(&id, 1), 3, 1);
    race.cars[0].car = car_at(c.start, c.heading);
    int32_t throttle = 1;
    bool stopped = false;
    for (int t = 0; t < 200; ++t) {
      step_race(race, std::span<const int32_t>(&throttle, 1));
      const RaceCar& car = race.cars[0];
      if (c.heading.x > 0) {
        ASSERT_LT(car.car.pos.x, c.limit);
      } else {
        // The west limit allows equality because x 0 still belongs to the grid.
        ASSERT_GE(car.car.pos.x, c.limit);
      }
      if (car.touching_wall) {
        stopped = true;
        EXPECT_EQ(car.car.velocity.x, 0.0f);
      }
    }
    // Without this a car that never reached the wall would pass the checks in the loop.
    EXPECT_TRUE(stopped);
    // Pressing on against the wall is one contact, not one per tick.
    EXPECT_EQ(race.cars[0].wall_contacts, 1);
  }
}

TEST(ArenaPhysics, AWallStopsOnlyTheAxisThatMeetsIt) {
  Track track = straight_track("{\"type\":\"wall\",\"x\":600,\"y\":128,\"width\":40,\"height\":128}");
  std::mt19937 random(1);
  Car car = car_at({599.0f, 192.0f});
  // At 60 pixels a second a tick moves the car almost 2 pixels east, from 599 to about 601 and so
  // into the wall at 600. The move south stays in the clear, so only x may be stopped.
  car.velocity = {60.0f, 30.0f};
  StepOutcome outcome = step_car(track, {}, car, 0, 1, random);
  EXPECT_TRUE(outcome.wall);
  EXPECT_EQ(car.velocity.x, 0.0f);
  EXPECT_EQ(car.pos.x, 599.0f);
  EXPECT_GT(car.pos.y, 192.0f);  // it slides along the wall
}

TEST(ArenaPhysics, AWallContactNeedsFifteenTicksFreeOfWallsBeforeIt) {
  Track track = straight_track("{\"type\":\"wall\",\"x\":600,\"y\":128,\"width\":40,\"height\":128}");
  struct Case {
    const char* name;
    std::vector<int32_t> pushes;  // ticks on which the car is driven into the wall
    int32_t contacts;
  };
  // The free ticks are those strictly between two pushes. From 3 to 18 they are 4 to 17, which is
  // 14 and still the same contact; from 3 to 19 they are 15 and a new contact begins. The count
  // starts at the last tick of pressing: after 5, a push at 21 has 6 to 20 free.
  const Case cases[] = {
      {"one push", {3}, 1},
      {"pressing on for five ticks", {3, 4, 5, 6, 7}, 1},
      {"again after 14 free ticks", {3, 18}, 1},
      {"again after 15 free ticks", {3, 19}, 2},
      {"pressing, then again after 15 free ticks", {3, 4, 5, 21}, 2},
      {"three times, 15 free ticks apart", {3, 19, 35}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t id = 0;
    Race race = start_race(track, std::span<const int32_t>(&id, 1), 3, 1);
    race.cars[0].car = car_at({599.0f, 192.0f});
    int32_t none = 0;
    for (int32_t tick = 1; tick <= 40; ++tick) {
      bool push = std::find(c.pushes.begin(), c.pushes.end(), tick) != c.pushes.end();
      // Setting the velocity before each tick makes contact depend on the schedule alone. A push
      // reaches past x 600 and is stopped, which leaves the car at 599 for the next one; with zero
      // velocity and no command it rests there without touching.
      race.cars[0].car.velocity = {push ? 60.0f : 0.0f, 0.0f};
      step_race(race, std::span<const int32_t>(&none, 1));
      // Confirms the schedule itself, so that a wrong contact count can only come from the
      // counting.
      ASSERT_EQ(race.cars[0].touching_wall, push) << "tick " << tick;
    }
    EXPECT_EQ(race.cars[0].wall_contacts, c.contacts);
  }
}

TEST(ArenaPhysics, AWallHoldsOnlyItsInsideAndTheGridEdgeBlocks) {
  Track track = straight_track("{\"type\":\"wall\",\"x\":600,\"y\":128,\"width\":40,\"height\":128}");
  struct Case {
    const char* name;
    Vec2 pos;
    bool blocked;
  };
  // With nextafter the cases test the neighbouring float on each side of an edge. A wall is open
  // on all four sides: its edge lines do not block. The grid is half open: 0 is inside, while 2560
  // (20 * 128) and 384 (3 * 128) are already outside.
  const float inf = INFINITY;
  const Case cases[] = {
      {"on the west edge", {600.0f, 192.0f}, false},
      {"just east of the west edge", {std::nextafter(600.0f, inf), 192.0f}, true},
      {"on the east edge", {640.0f, 192.0f}, false},
      {"just west of the east edge", {std::nextafter(640.0f, 0.0f), 192.0f}, true},
      {"on the north edge", {620.0f, 128.0f}, false},
      {"just south of the north edge", {620.0f, std::nextafter(128.0f, inf)}, true},
      {"on the south edge", {620.0f, 256.0f}, false},
      {"just north of the south edge", {620.0f, std::nextafter(256.0f, 0.0f)}, true},
      {"on the grid's west edge", {0.0f, 192.0f}, false},
      {"just west of the grid", {-0.001f, 192.0f}, true},
      {"just inside the grid's east edge", {std::nextafter(2560.0f, 0.0f), 192.0f}, false},
      {"on the grid's east edge", {2560.0f, 192.0f}, true},
      {"on the grid's south edge", {100.0f, 384.0f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocked(track, c.pos), c.blocked);
  }
}

TEST(ArenaPhysics, ModifierAreas) {
  struct Case {
    const char* name;
    const char* type;
    Vec2 velocity_before;
    Vec2 velocity_after;  // with no command, heading east
  };
  // Along the heading grip keeps the speed; the residue across it rounds away.
  const Case cases[] = {
      {"a booster multiplies by 1.2 and removes the drag", "booster", {100.0f, 0.0f}, {120.000008f, 0.0f}},
      {"a banana keeps a tenth, then drag acts", "banana", {100.0f, 0.0f}, {9.93333340f, 0.0f}},
  };
  // The banana case fixes the order of the steps. Cutting first gives 10, and drag then takes (10
  // + 30) / 20 / 30 = 0.067, leaving 9.933. Were drag first, it would take 2.17 from 100 and the
  // cut would leave 9.78.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track track = straight_track(std::string("{\"type\":\"") + c.type +
                                 "\",\"x\":380,\"y\":150,\"width\":60,\"height\":80}");
    std::mt19937 random(1);
    Car car = car_at({400.0f, 192.0f});
    car.velocity = c.velocity_before;
    step_car(track, {}, car, 0, 1, random);
    EXPECT_EQ(car.velocity.x, c.velocity_after.x);
    EXPECT_NEAR(car.velocity.y, c.velocity_after.y, 1e-5f);
  }
}

TEST(ArenaPhysics, OnlyTheFirstAreaActsAndItsEdgeIsOutside) {
  // Grass listed first hides the booster below it; on the booster's west edge
  // nothing acts.
  Track track = straight_track(
      "{\"type\":\"grass\",\"x\":380,\"y\":150,\"width\":30,\"height\":80},"
      "{\"type\":\"booster\",\"x\":380,\"y\":150,\"width\":60,\"height\":80}");
  struct Case {
    const char* name;
    float x;
    bool boosted;
  };
  // The grass covers x 380 to 410 and the booster x 380 to 440. So 395 lies in both, 420 in the
  // booster only, and 380 on the west edge of both, which is inside neither.
  const Case cases[] = {{"under the grass", 395.0f, false},
                        {"on the booster alone", 420.0f, true},
                        {"on the booster's west edge", 380.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(1);
    Car car = car_at({c.x, 192.0f});
    car.velocity = {100.0f, 0.0f};
    step_car(track, {}, car, 0, 1, random);
    // 110 separates the outcomes: the booster lifts 100 to about 120, and without it the car
    // coasts and can only lose speed.
    EXPECT_EQ(car.velocity.x > 110.0f, c.boosted);
  }
}

TEST(ArenaPhysics, MudAndOilAndIce) {
  Track track = straight_track(
      "{\"type\":\"mud\",\"x\":128,\"y\":128,\"width\":300,\"height\":128},"
      "{\"type\":\"oil\",\"x\":1000,\"y\":128,\"width\":100,\"height\":128},"
      "{\"type\":\"ice\",\"x\":1500,\"y\":128,\"width\":100,\"height\":128}");
  std::mt19937 random(7);
  Car mud = car_at({140.0f, 192.0f});
  // In five seconds at no more than about 47 pixels a second the car covers under 240 pixels from
  // x 140, so it is still in the mud, which ends at 428.
  for (int t = 1; t <= 150; ++t) step_car(track, {}, mud, 1, t, random);
  EXPECT_NEAR(speed(mud), 46.6f, 0.1f);

  Car oil = car_at({1050.0f, 192.0f});
  step_car(track, {}, oil, 0, 1, random);
  EXPECT_EQ(oil.direction.y, 0.0523359589f);  // turned by +3 degrees

  Car ice = car_at({1550.0f, 192.0f});
  // Looks at the next draw on a copy, so the generator passed to step_car still has that draw
  // ahead. An odd draw turns the car by +4 degrees, an even one by -4. Copy it right before the
  // step, or another draw could come in between.
  std::mt19937 copy = random;
  bool odd = copy() % 2u == 1u;
  step_car(track, {}, ice, 0, 1, random);
  EXPECT_EQ(ice.direction.y, odd ? 0.0697564706f : -0.0697564706f);
}

TEST(ArenaPhysics, DriftGripCarriesIntoTheNextTick) {
  Track track = straight_track();
  struct Case {
    const char* name;
    int32_t drift_before;  // the flag the last tick left
    int32_t command;
    float across_kept;     // share of the sideways speed kept
  };
  const Case cases[] = {{"no drift", 0, 0, 0.9f},
                        {"drift bit now", 0, 16, 0.97f},
                        {"drift in the last tick", 1, 0, 0.97f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(1);
    Car car = car_at({400.0f, 192.0f});
    // The car faces east and moves south, so its whole speed is sideways and grip acts on all of
    // it.
    car.velocity = {0.0f, 1.0f};
    car.drift = c.drift_before;
    step_car(track, {}, car, c.command, 1, random);
    // From (0, 1) the drag takes 0.1 * 1 + 3 over 20 times a tick first.
    float v = ((0.0f - (0.1f * 1.0f) * 1.0f - 3.0f * 1.0f) / 20.0f) * tick_seconds + 1.0f;
    // Drag takes 3.1 / 20 / 30 = 0.0052 from 1, leaving 0.9948. Grip then keeps 0.8953 of it
    // without drift and 0.9650 with drift, whether the bit is set now or the flag came from the
    // last tick.
    EXPECT_NEAR(car.velocity.y, v * c.across_kept, 1e-6f);
    // The flag left behind depends on this tick's bit alone. A carried flag loosens the grip for
    // one tick and does not renew itself.
    EXPECT_EQ(car.drift, (c.command & 16) != 0 ? 1 : 0);
  }
}

TEST(ArenaPhysics, BoostLastsTwoAndAHalfSeconds) {
  struct Case {
    int32_t boost_tick;
    int32_t first;  // first boosted tick
    int32_t last;   // last boosted tick
  };
  // The single-precision comparison gives 76 ticks from 178 on.
  const Case cases[] = {{100, 100, 174}, {178, 178, 253}};
  Track track = straight_track();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boost_tick);
    for (int32_t t = c.first - 2; t <= c.last + 2; ++t) {
      SCOPED_TRACE(t);
      std::mt19937 random(1);
      // Every tick starts with a fresh pair of cars that differ only in boost_tick. No speed
      // builds up from one tick to the next, so any difference after the step is the boost's.
      Car plain = car_at({400.0f, 192.0f});
      plain.velocity = {100.0f, 0.0f};
      Car boosted = plain;
      boosted.boost_tick = c.boost_tick;
      step_car(track, {}, plain, 1, t, random);
      step_car(track, {}, boosted, 1, t, random);
      bool expect = t >= c.first && t <= c.last;
      if (t < c.boost_tick) continue;  // a boost never starts before its tick
      EXPECT_EQ(boosted.velocity.x != plain.velocity.x, expect);
    }
  }
}

TEST(ArenaPhysics, UsingAMushroomBoostsFromTheNextTick) {
  Track track = straight_track();
  int32_t ids[] = {0, 1};
  Race race = start_race(track, ids, 3, 1);
  // Both cars start from the same place and state, so their speeds can be compared directly. The
  // second one is the control that uses no item.
  race.cars[0].car = car_at({300.0f, 192.0f});
  race.cars[1].car = car_at({300.0f, 192.0f});
  race.cars[1].car.id = 1;
  race.cars[0].car.powerup = PowerUp::mushroom;
  int32_t commands[] = {33, 1};  // throttle and use; throttle
  step_race(race, commands);
  EXPECT_EQ(race.cars[0].car.powerup, PowerUp::none);
  // The item is used in tick 1 and the boost is dated to tick 2, so the motion of tick 1 is still
  // plain.
  EXPECT_EQ(race.cars[0].car.boost_tick, 2);
  EXPECT_EQ(race.cars[0].car.velocity.x, race.cars[1].car.velocity.x);  // not in the tick of use
  int32_t throttle[] = {1, 1};
  step_race(race, throttle);
  // The cars were equal after the first tick, so the whole lead comes from one boosted tick.
  EXPECT_GT(race.cars[0].car.velocity.x, race.cars[1].car.velocity.x * 1.04f);
}

TEST(ArenaRoad, PiecesGiveTheirBands) {
  // One tile of each piece in a row, 128 x 128; local points per piece.
  Result<Track> load = parse_track(
      "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\"|\",\"/\",\"`\",\"\\\\\",\",\",\"+\",\".\"]],"
      "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}],"
      "\"starts\":[{\"x\":64,\"y\":64,\"heading\":{\"x\":1,\"y\":0}}]}",
      "pieces");
  ASSERT_TRUE(load.ok()) << load.error;
  struct Case {
    int32_t column;
    float lx;
    float ly;
    bool road;
  };
  // A straight's band is 20 < local y < 108, both limits excluded. A corner's band is a ring
  // between the same radii around one corner of the tile. For "/" that corner is (128, 128): (64,
  // 64) is 90.5 away and on the road, (127, 127) is 1.4 away and (1, 1) is 179.6 away, both off
  // it.
  const Case cases[] = {
      {0, 64, 20, false}, {0, 64, 20.5f, true}, {0, 0.5f, 107.5f, true}, {0, 64, 108, false},
      {1, 20, 64, false}, {1, 21, 64, true},    {1, 107, 1, true},       {1, 108, 64, false},
      // "/" rings around the south-east corner.
      {2, 64, 64, true},  {2, 127, 127, false}, {2, 1, 1, false},        {2, 30, 110, true},
      // "`" around the south-west corner.
      {3, 64, 64, true},  {3, 1, 127, false},   {3, 100, 110, true},     {3, 127, 1, false},
      // "\" around the north-east corner.
      {4, 64, 64, true},  {4, 127, 1, false},   {4, 30, 20, true},
      // "," around the north-west corner: (20, 0) lies exactly 20 away.
      {5, 64, 64, true},  {5, 20, 0.0f, false}, {5, 30, 30, true},       {5, 108, 0.0f, false},
      // "+" either band; its corners are off the road.
      {6, 64, 5, true},   {6, 5, 64, true},     {6, 5, 5, false},        {6, 64, 64, true},
      {7, 64, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " at " + std::to_string(c.lx) + ", " +
                 std::to_string(c.ly));
    EXPECT_EQ(on_road(load.value, {static_cast<float>(c.column) * 128.0f + c.lx, c.ly}), c.road);
  }
  // Places off the grid are off the road: x -1 lies before the first column and y 128 just below
  // the only row. NaN must give false too and never pick a tile.
  EXPECT_FALSE(on_road(load.value, {-1.0f, 64.0f}));
  EXPECT_FALSE(on_road(load.value, {64.0f, 128.0f}));
  EXPECT_FALSE(on_road(load.value, {NAN, 64.0f}));
}

TEST(ArenaLaps, CheckpointsInOrderThenTheFirstCompleteALap) {
  Track track = oval();
  ASSERT_EQ(track.map.path.size(), 4u);
  // Steps name checkpoints by index; the car stands on each for one tick.
  struct Case {
    const char* name;
    std::vector<int32_t> visits;
    int32_t laps;
    int32_t checkpoint;
  };
  // A car starts with checkpoint 1 as its next, and only that one counts when visited. Out of
  // order, 2 is ignored, 1 moves the target to 2, then 3 and 0 are ignored, so the target stays 2.
  // A lap is complete when checkpoint 0 is reached as the target, which then becomes 1 again.
  const Case cases[] = {
      {"a whole lap", {1, 2, 3, 0}, 1, 1},
      {"the first again without the rest", {1, 0}, 0, 2},
      {"out of order", {2, 1, 3, 0}, 0, 2},
      {"backwards", {3, 2, 1, 0}, 0, 2},
      {"two laps", {1, 2, 3, 0, 1, 2, 3, 0}, 2, 1},
      {"a lap and a half", {1, 2, 3, 0, 1, 2}, 1, 3},
      {"all but the return", {1, 2, 3}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t id = 0;
    Race race = start_race(track, std::span<const int32_t>(&id, 1), 2, 1);
    for (int32_t k : c.visits) {
      const TilePos& tile = track.map.path[static_cast<size_t>(k)];
      // The test calls count_progress directly instead of step_race, so it moves the clock itself.
      // Four visits of 10 ticks give the 40 ticks per lap expected below, and a second lap is
      // timed from the end of the first.
      race.tick += 10;
      race.cars[0].car.pos = {(static_cast<float>(tile.tile_x) + 0.5f) * 128.0f,
                          (static_cast<float>(tile.tile_y) + 0.5f) * 128.0f};
      count_progress(race, 0);
    }
    EXPECT_EQ(race.cars[0].lap, c.laps);
    EXPECT_EQ(race.cars[0].checkpoint, c.checkpoint);
    EXPECT_EQ(race.cars[0].finished, c.laps >= 2);
    EXPECT_EQ(race_over(race), c.laps >= 2);
    for (int32_t ticks : race.cars[0].lap_ticks) EXPECT_EQ(ticks, 40);
  }
}

TEST(ArenaLaps, ALapDrivenOnTheStraightTrack) {
  // From the west end to the east end and back: the checkpoints in order.
  Track track = straight_track();
  int32_t id = 0;
  Race race = start_race(track, std::span<const int32_t>(&id, 1), 1, 1);
  int32_t throttle = 1;
  // The tick limit ends the loop if the checkpoint is never reached, so a failure shows in the
  // checks below and not as a hang.
  while (race.cars[0].checkpoint == 1 && race.tick < 1000) {
    step_race(race, std::span<const int32_t>(&throttle, 1));
  }
  // The path has two checkpoints, so after the far one the target wraps to 0, the first, and only
  // the return is left.
  EXPECT_EQ(race.cars[0].checkpoint, 0);
  int32_t c = 0;
  int32_t r = 0;
  ASSERT_TRUE(tile_of(track, race.cars[0].car.pos, c, r));
  EXPECT_EQ(c, 19);
  // The car is turned round by hand and its speed cleared, so that it drives back west from rest.
  race.cars[0].car.direction = {-1.0f, 0.0f};
  race.cars[0].car.velocity = {0.0f, 0.0f};
  while (!race.cars[0].finished && race.tick < 3000) {
    step_race(race, std::span<const int32_t>(&throttle, 1));
  }
  EXPECT_TRUE(race.cars[0].finished);
  ASSERT_EQ(race.cars[0].lap_ticks.size(), 1u);
  // The loop stops in the tick of the finish and the only lap began at tick 0, so its length is
  // the race's clock.
  EXPECT_EQ(race.cars[0].lap_ticks[0], race.tick);
  EXPECT_TRUE(race_over(race));
}

TEST(ArenaLaps, OffRoadTicksAndWallContactsCountUntilTheFinish) {
  Track track = straight_track("{\"type\":\"wall\",\"x\":600,\"y\":128,\"width\":40,\"height\":128}");
  struct Case {
    const char* name;
    int32_t next_checkpoint;  // 0: the far end was reached, the next tick finishes
    bool finished;
    int32_t off_road_ticks;
    int32_t wall_contacts;
  };
  const Case cases[] = {
      {"racing", 1, false, 10, 1},
      {"finished", 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t id = 0;
    Race race = start_race(track, std::span<const int32_t>(&id, 1), 1, 1);
    // The car stands on the tile of checkpoint 0 in a race of one lap. If that is the target, the
    // next step finishes the race for it; if the target is 1, the same step counts nothing.
    race.cars[0].car = car_at({64.0f, 192.0f});  // on the road of the first checkpoint's tile
    race.cars[0].checkpoint = c.next_checkpoint;
    int32_t none = 0;
    step_race(race, std::span<const int32_t>(&none, 1));
    EXPECT_EQ(race.cars[0].finished, c.finished);
    // Ten ticks at rest on the blank row north of the road.
    race.cars[0].car.pos = {300.0f, 60.0f};
    for (int t = 0; t < 10; ++t) step_race(race, std::span<const int32_t>(&none, 1));
    EXPECT_EQ(race.cars[0].off_road_ticks, c.off_road_ticks);
    // Then into the wall.
    race.cars[0].car.pos = {599.0f, 192.0f};
    race.cars[0].car.velocity = {60.0f, 0.0f};
    step_race(race, std::span<const int32_t>(&none, 1));
    // The motion still reports the wall after the finish; only the counters stop.
    EXPECT_TRUE(race.cars[0].touching_wall);
    EXPECT_EQ(race.cars[0].wall_contacts, c.wall_contacts);
  }
}

TEST(ArenaItems, BoxGivesASeededPowerUpAndReturns) {
  Track track = oval();
  ASSERT_FALSE(track.boxes.empty());
  // Runs one tick of a new race with the car on the first box. Two calls with the same seed must
  // give the same power-up.
  auto take = [&](uint32_t seed) {
    int32_t id = 0;
    Race race = start_race(track, std::span<const int32_t>(&id, 1), 3, seed);
    race.cars[0].car.pos = track.boxes[0];
    int32_t none = 0;
    step_race(race, std::span<const int32_t>(&none, 1));
    return race;
  };
  Race race = take(5);
  EXPECT_NE(race.cars[0].car.powerup, PowerUp::none);
  EXPECT_EQ(race.cars[0].car.powerup, take(5).cars[0].car.powerup);
  // back_at is 0 while a box lies on the track; once it is taken, it holds a nonzero value until
  // the box returns.
  EXPECT_NE(race.boxes[0].back_at, 0);
  std::string message = tick_message(race);
  // Only the part from "boxes" on is searched, because the car stands on the first box and its own
  // pos would match the same coordinates.
  std::string boxes = message.substr(message.find("\"boxes\""));
  EXPECT_EQ(boxes.find(shortest_float(track.boxes[0].x) + ",\"y\":" + shortest_float(track.boxes[0].y)),
            std::string::npos);
  EXPECT_NE(boxes.find(shortest_float(track.boxes[1].x) + ",\"y\":" + shortest_float(track.boxes[1].y)),
            std::string::npos);
  // A car that holds an item passes the other box without taking it.
  race.cars[0].car.pos = track.boxes[1];
  PowerUp held = race.cars[0].car.powerup;
  int32_t none = 0;
  step_race(race, std::span<const int32_t>(&none, 1));
  EXPECT_EQ(race.cars[0].car.powerup, held);
  EXPECT_EQ(race.boxes[1].back_at, 0);
  race.cars[0].car.pos = {320.0f, 64.0f};
  while (race.tick < 1 + box_respawn_ticks) step_race(race, std::span<const int32_t>(&none, 1));
  // The box was taken in tick 1, so it lies there again once the clock reaches 1 +
  // box_respawn_ticks.
  EXPECT_EQ(race.boxes[0].back_at, 0);
}

TEST(ArenaItems, ThrownAndDroppedItems) {
  Track track = straight_track();
  int32_t ids[] = {0, 1};
  struct Case {
    const char* name;
    PowerUp item;
    Vec2 other;         // where the other car waits
    bool other_stops;  // its velocity is zeroed (shell, lightning) or cut (banana)
  };
  // The thrower waits at (300, 192) facing east. The red shell must bend 22 pixels to the side to
  // hit, while the green one flies straight and must miss a car 42 pixels off its line.
  const Case cases[] = {
      {"a green shell hits the car ahead", PowerUp::greenshell, {500.0f, 192.0f}, true},
      {"a red shell homes on a car off the line", PowerUp::redshell, {600.0f, 170.0f}, true},
      {"a blue shell finds the leader", PowerUp::blueshell, {900.0f, 192.0f}, true},
      {"lightning stops everyone else", PowerUp::lightning, {1500.0f, 192.0f}, true},
      {"a green shell misses a car off its line", PowerUp::greenshell, {600.0f, 150.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Race race = start_race(track, ids, 3, 1);
    race.cars[0].car = car_at({300.0f, 192.0f});
    race.cars[1].car = car_at(c.other);
    race.cars[1].car.id = 1;
    race.cars[1].checkpoint = 1;
    // A lap ahead makes the second car the leader, which the blue shell needs to find it.
    race.cars[1].lap = 1;  // ahead in the race
    race.cars[0].car.powerup = c.item;
    bool stopped = false;
    int32_t commands[] = {32, 1};
    for (int t = 0; t < 120 && !stopped; ++t) {
      step_race(race, commands);
      // The use bit is sent for the first tick only. The other car keeps the throttle on
      // throughout, so a speed of exactly zero means that it was struck.
      commands[0] = 0;
      stopped = t > 0 && race.cars[1].car.velocity.x == 0.0f && race.cars[1].car.velocity.y == 0.0f;
      if (c.item == PowerUp::lightning) {
        // Lightning acts in the tick of use and the throttle would speed the car up again, so it
        // is judged after the first step.
        stopped = race.cars[1].car.velocity.x == 0.0f;
        break;
      }
    }
    EXPECT_EQ(stopped, c.other_stops);
    EXPECT_EQ(race.cars[0].car.powerup, PowerUp::none);
  }
}

TEST(ArenaItems, ABlueShellHomesOnTheLeaderByLapsThenCheckpoints) {
  Track track = oval();
  ASSERT_EQ(track.map.path.size(), 4u);
  struct Standing {
    int32_t lap;
    int32_t next_checkpoint;  // index in the path; 0 once the other three are reached
  };
  struct Case {
    const char* name;
    Standing thrower;
    Standing rivals[3];
    int32_t leader;  // car index
  };
  // Laps decide first, then the checkpoints reached in the lap. A target of 0 ranks highest
  // because the other three are done: among cars with two laps, targets 1, 0 and 3 mean none,
  // three and two reached, so car 2 leads. In the last case the thrower has the most laps but is
  // left out, and car 3 leads the rest.
  const Case cases[] = {
      {"the same lap, more checkpoints", {0, 1}, {{1, 2}, {1, 3}, {0, 0}}, 2},
      {"a lap more beats more checkpoints", {0, 1}, {{0, 0}, {0, 3}, {1, 1}}, 3},
      {"every checkpoint of the lap reached", {0, 1}, {{2, 1}, {2, 0}, {2, 3}}, 2},
      {"not the thrower itself", {3, 1}, {{0, 2}, {0, 1}, {0, 3}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t ids[] = {0, 1, 2, 3};
    // Five laps are more than any standing in the table, so no car counts as finished.
    Race race = start_race(track, ids, 5, 1);
    // Along the top straight, off the checkpoints' tiles (so the tick counts
    // no progress), the thrower first; the leader is never the nearest car.
    const float xs[] = {300.0f, 540.0f, 700.0f, 620.0f};
    for (int32_t i = 0; i < 4; ++i) {
      const Standing& s = i == 0 ? c.thrower : c.rivals[i - 1];
      race.cars[static_cast<size_t>(i)].car = car_at({xs[i], 192.0f});
      race.cars[static_cast<size_t>(i)].car.id = i;
      race.cars[static_cast<size_t>(i)].lap = s.lap;
      race.cars[static_cast<size_t>(i)].checkpoint = s.next_checkpoint;
    }
    race.cars[0].car.powerup = PowerUp::blueshell;
    int32_t commands[] = {32, 0, 0, 0};
    step_race(race, commands);
    // One step is enough, as the shell gets its target when it is thrown. The ASSERT guards the
    // two reads of shells[0] after it.
    ASSERT_EQ(race.shells.size(), 1u);
    EXPECT_EQ(race.shells[0].type, ShellType::blue);
    EXPECT_EQ(race.shells[0].target, c.leader);
  }
}

TEST(ArenaItems, ADroppedBananaStrikesOnceAndVanishes) {
  Track track = straight_track();
  int32_t ids[] = {0, 1};
  Race race = start_race(track, ids, 3, 1);
  race.cars[0].car = car_at({400.0f, 192.0f});
  race.cars[0].car.powerup = PowerUp::banana;
  race.cars[1].car = car_at({300.0f, 192.0f});
  race.cars[1].car.id = 1;
  race.cars[1].car.velocity = {100.0f, 0.0f};
  int32_t drop[] = {32, 0};
  step_race(race, drop);
  ASSERT_EQ(race.dropped.size(), 1u);
  EXPECT_EQ(race.dropped[0].area.type, TileType::banana);
  int32_t coast[] = {0, 1};
  // The struck car is on the throttle and speeds up again, so the lowest speed is kept over all
  // ticks; the final speed would not show the hit.
  float slowest = 1000.0f;
  for (int t = 0; t < 90; ++t) {
    step_race(race, coast);
    slowest = std::min(slowest, race.cars[1].car.velocity.x);
  }
  EXPECT_LT(slowest, 20.0f);  // struck: from about 144 pixels per second
  EXPECT_TRUE(race.dropped.empty());
  // The banana slows the car but does not hold it: it passes the place where the first car stands,
  // at x 400.
  EXPECT_GT(race.cars[1].car.pos.x, 420.0f);  // it got through
}

TEST(ArenaLines, TickMessageHoldsExactlyTheDecodedMembers) {
  Result<Track> load = parse_track(
      "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\"-\"]],"
      "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}],"
      "\"starts\":[{\"x\":60.5,\"y\":48,\"heading\":{\"x\":2,\"y\":0}}],"
      "\"boxes\":[{\"x\":200,\"y\":64}]}",
      "two");
  ASSERT_TRUE(load.ok()) << load.error;
  int32_t ids[] = {4};
  // The id 4 differs from the car's index 0, which shows that the message carries the id. The
  // start heading of length 2 comes out as 1, so it is brought to unit length on the way.
  Race race = start_race(load.value, ids, 3, 1);
  race.cars[0].car.powerup = PowerUp::bigmushroom;
  race.cars[0].car.drift = 1;
  race.shells.push_back({ShellType::red, {10.0f, 20.5f}, {-420.0f, 0.0f}, 0, -1, 0});
  // Comparing the whole text fixes the order of the members and the number format, and shows that
  // the shell's last three fields are not sent.
  EXPECT_EQ(tick_message(race),
            "{\"cars\":[{\"id\":4,\"direction\":{\"x\":1,\"y\":0},\"velocity\":{\"x\":0,\"y\":0},"
            "\"pos\":{\"x\":60.5,\"y\":48},\"drift\":true,\"width\":20,\"height\":12,"
            "\"powerup\":\"bigmushroom\"}],\"shells\":[{\"type\":\"red\",\"x\":10,\"y\":20.5,"
            "\"dx\":-420,\"dy\":0}],\"boxes\":[{\"x\":200,\"y\":64,\"width\":24,\"height\":24}]}");
  // A car whose player left is no longer sent.
  race.cars[0].active = false;
  // The car stays in race.cars, so indices remain valid; only the message leaves it out.
  EXPECT_EQ(tick_message(race).substr(0, 11), "{\"cars\":[],");
}

TEST(ArenaLines, WelcomeMapHoldsOnlyTheFiveMembers) {
  Result<Track> load = load_track(std::string(KARTPILOT_ARENA_TRACKS) + "/hazards.json");
  ASSERT_TRUE(load.ok()) << load.error;
  std::string welcome = welcome_line(load.value, 2);
  EXPECT_EQ(welcome.substr(0, 15), "{\"id\":2,\"map\":{");
  // These members may appear in a track file, but a player's map must not contain them.
  for (const char* absent : {"\"name\"", "\"starts\"", "\"boxes\"", "\"laps\""}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(welcome.find(absent), std::string::npos);
  }
  // The map reads back as the same track.
  Result<Track> again = parse_track(map_json(load.value), "again");
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.value.cells, load.value.cells);
  EXPECT_EQ(again.value.map.modifiers.size(), load.value.map.modifiers.size());
  EXPECT_EQ(again.value.map.path.size(), load.value.map.path.size());
  // Comparing the two texts covers every member that is sent, where the checks above compare only
  // cells and counts.
  EXPECT_EQ(map_json(again.value), map_json(load.value));
}

TEST(ArenaLines, FloatsReadBackExactly) {
  const float values[] = {4.16666698f, -1.63917719e-7f, 0.0333333351f, 143.82f, 1e30f, -0.0f};
  for (float v : values) {
    SCOPED_TRACE(v);
    // The text must parse back to the same float, however few digits it has, so a player computes
    // with the arena's exact values.
    EXPECT_EQ(std::strtof(shortest_float(v).c_str(), nullptr), v);
  }
  // JSON has no notation for NaN or infinity, so null keeps the line valid.
  EXPECT_EQ(shortest_float(NAN), "null");
  EXPECT_EQ(shortest_float(INFINITY), "null");
}

}  // namespace
}  // namespace kartpilot::arena
