/*
 * Checks the single-precision vehicle model by stepping cars over small fixture tracks and
 * comparing heading, velocity and position with values worked out beforehand. Each step goes
 * through advance_car, which changes the car in place. Tests that travel along the route then call
 * follow_route, whose result is the index for the next step. The early tests isolate one rule from
 * a simple state, and the pinned trajectories then run the rules together, where small differences
 * build up. The ice tests and the trajectories also depend on the global rand() sequence, so they
 * call srand just before the steps whose draws they check.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "planner/planner.h"
#include "support/route_fixtures.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using testing::car_at;
using testing::Fixture;
using testing::ring_track;
using testing::straight_track;

// On the straight of 8 tiles the car stands on tile 1 at (200, 64), in the
// middle of the lane. Route index 1 puts tile 1 in the window of the lane test;
// route index 5 leaves it out, so the car counts as outside the lane.
constexpr int32_t index_inside = 1;
constexpr int32_t index_outside = 5;

// Covers -100000 to 900000 on both axes, since the last two values are a width and a height. A car
// anywhere on the fixture tracks is therefore strictly inside, and a test can switch an effect on
// without thinking about edges.
Modifier everywhere(TileType type) { return Modifier{type, -100000, -100000, 1000000, 1000000}; }

// One row of the single-tick table: the state before the tick, what acts during it, and the state
// wanted after it. The starting position is not a field because it is the same for all rows.
struct TickCase {
  const char* name;
  Vec2 direction;
  Vec2 velocity;
  // The drift value the car holds when the tick starts, separate from the drift bit in command. A
  // 1 gives the drift grip and a 2 does not.
  int32_t drift;
  int32_t command;
  // Chooses the route index passed to advance_car, not a position. The car stands at mid-lane
  // either way, so only the window of the lane test differs.
  bool inside_lane;
  std::optional<TileType> modifier;
  bool boosted;
  Vec2 want_direction;
  Vec2 want_velocity;
  Vec2 want_pos;
};

// One tick from (200, 64), each value checked to the last bit. The expected
// values come from an independent single-precision evaluation of the motion
// steps, one rounded operation at a time.
TEST(AdvanceCar, OneTickIsExactToTheLastBit) {
  const std::optional<TileType> none;
  // The rows fix the order of the motion steps. Coasting at 100 px/s in the lane loses 0.15 * 100
  // + 0.005 * 100 * 100 = 65 px/s per second, or 2.1667 in a tick, which gives 97.8333. Outside
  // the lane the loss is ten times that, and in mud seven times. A boost multiplies after the
  // drag: 97.8333 * 1.05 = 102.725. Sideways, 50 loses 0.6667 to drag and the rest is scaled by
  // the grip: 49.3333 * 0.9 = 44.4.
  const TickCase cases[] = {
      {"throttle from rest", {1, 0}, {0, 0}, 0, 1, true, none, false,
       {1, 0}, {4.16666698f, -1.63917719e-07f}, {200.138885f, 64.0f}},
      {"throttle and steer_left: thrust along the old heading", {1, 0}, {0, 0}, 0, 1 | 4, true, none, false,
       {0.99862951f, -0.0523359589f}, {4.16552544f, -0.0217769295f}, {200.138855f, 63.9992752f}},
      {"throttle and steer_right", {1, 0}, {0, 0}, 0, 1 | 8, true, none, false,
       {0.99862951f, 0.0523359589f}, {4.16552544f, 0.0217766017f}, {200.138855f, 64.0007248f}},
      {"coast sideways: grip 0.9", {1, 0}, {0, 50}, 0, 0, true, none, false,
       {1, 0}, {-1.94078552e-06f, 44.3999977f}, {200.0f, 65.4800034f}},
      {"drift bit sideways: grip 0.97", {1, 0}, {0, 50}, 0, 16, true, none, false,
       {1, 0}, {-2.09173572e-06f, 47.8533325f}, {200.0f, 65.595108f}},
      {"server drift 1 sideways: grip 0.97", {1, 0}, {0, 50}, 1, 0, true, none, false,
       {1, 0}, {-2.09173572e-06f, 47.8533325f}, {200.0f, 65.595108f}},
      {"server drift 2 sideways: grip 0.9", {1, 0}, {0, 50}, 2, 0, true, none, false,
       {1, 0}, {-1.94078552e-06f, 44.3999977f}, {200.0f, 65.4800034f}},
      {"coast inside the lane", {1, 0}, {100, 0}, 0, 0, true, none, false,
       {1, 0}, {97.8333359f, -3.84878786e-06f}, {203.261108f, 64.0f}},
      {"coast outside the lane", {1, 0}, {100, 0}, 0, 0, false, none, false,
       {1, 0}, {78.3333282f, -3.08165272e-06f}, {202.611115f, 64.0f}},
      {"banana: a tenth, then drag", {1, 0}, {100, 0}, 0, 0, true, TileType::banana, false,
       {1, 0}, {9.9333334f, -3.90779803e-07f}, {200.331116f, 64.0f}},
      {"booster: 1.2 and no drag", {1, 0}, {100, 0}, 0, 0, false, TileType::booster, false,
       {1, 0}, {120.000008f, -4.72083002e-06f}, {204.0f, 64.0f}},
      {"booster with throttle: only thrust acts", {1, 0}, {100, 0}, 0, 1, false, TileType::booster, false,
       {1, 0}, {124.166672f, -4.88474734e-06f}, {204.138885f, 64.0f}},
      {"oil: +3 degrees before the thrust", {1, 0}, {0, 0}, 0, 1, true, TileType::oil, false,
       {0.99862951f, 0.0523359589f}, {4.16095591f, 0.21806632f}, {200.138702f, 64.0072708f}},
      {"mud inside the lane", {1, 0}, {100, 0}, 0, 0, true, TileType::mud, false,
       {1, 0}, {84.8333359f, -3.33736466e-06f}, {202.827774f, 64.0f}},
      {"mud outside the lane", {1, 0}, {100, 0}, 0, 0, false, TileType::mud, false,
       {1, 0}, {-51.6666718f, 2.03257969e-06f}, {198.277771f, 64.0f}},
      {"grass: no effect", {1, 0}, {100, 0}, 0, 0, true, TileType::grass, false,
       {1, 0}, {97.8333359f, -3.84878786e-06f}, {203.261108f, 64.0f}},
      {"boost inside the lane", {1, 0}, {100, 0}, 0, 0, true, none, true,
       {1, 0}, {102.724998f, -4.04122693e-06f}, {203.424164f, 64.0f}},
      {"a heading of length 2 doubles the thrust", {2, 0}, {0, 0}, 0, 1, true, none, false,
       {2, 0}, {8.33333397f, -3.27835437e-07f}, {200.277771f, 64.0f}},
      {"diagonal heading, steer_left and drift", {0.6f, 0.8f}, {30, -40}, 0, 4 | 16, true, none, false,
       {0.641046464f, 0.767502069f}, {28.494381f, -38.5432129f}, {200.949814f, 62.7152252f}},
      {"drag terms subtracted left to right", {1, 0}, {1.59f, 26.7f}, 0, 1, true, none, false,
       {1, 0}, {5.74162769f, 23.8027267f}, {200.191391f, 64.7934265f}},
      {"steer_left, then steer_right: the turns cancel only up to rounding", {0.0755923986f, 0.997138798f},
       {20, -5}, 0, 1 | 4 | 8, true, none, false,
       {0.0755923837f, 0.997138739f}, {18.1370831f, -0.650761008f}, {200.604568f, 63.9783096f}},
      {"use_powerup and higher bits are ignored", {1, 0}, {0, 0}, 0, 1 | 32 | 64 | 1024, true, none, false,
       {1, 0}, {4.16666698f, -1.63917719e-07f}, {200.138885f, 64.0f}},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each row keeps the modifier pushed below from leaking into the next one.
    Fixture f = straight_track(8);
    if (c.modifier) f.track.modifiers.push_back(everywhere(*c.modifier));
    // The clock has to be near boost_tick for the boosted row: recorded at 0 and read at 1, the
    // boost is still running, because 0 + 2.5 > 1/30.
    f.counters.tick = 1;
    Car car = car_at(200.0f, 64.0f, c.direction.x, c.direction.y);
    car.velocity = c.velocity;
    car.drift = c.drift;
    car.boost_tick = c.boosted ? 0 : no_tick;
    // The 0 after the command is the tick offset added to counters.tick, so the simulated clock
    // here is 1.
    advance_car(car, c.inside_lane ? index_inside : index_outside, c.command, 0, f.track, f.route,
                f.counters, DrawSource{});
    // EXPECT_EQ rather than EXPECT_FLOAT_EQ, which would accept a difference of a few units in the
    // last place and so hide a regrouped operation.
    EXPECT_EQ(car.direction.x, c.want_direction.x);
    EXPECT_EQ(car.direction.y, c.want_direction.y);
    EXPECT_EQ(car.velocity.x, c.want_velocity.x);
    EXPECT_EQ(car.velocity.y, c.want_velocity.y);
    EXPECT_EQ(car.pos.x, c.want_pos.x);
    EXPECT_EQ(car.pos.y, c.want_pos.y);
    // Checked for rows that start with drift 0, 1 and 2 and for those that send the drift bit, so
    // neither source may leave anything behind for the next tick.
    EXPECT_EQ(car.drift, 0) << "a drift lasts one tick";
  }
}

// Near x = 200 neighbouring floats are about 0.000015 apart, so adding a small step there rounds
// away its low bits. Starting at 0 keeps the whole step visible, and a slightly wrong time step
// would show.
TEST(AdvanceCar, ThrottleFromRestMovesByTheIntegratedStep) {
  // From x = 0 the position is the step itself: 4.16666698 * (1/30).
  Fixture f = straight_track(4);
  Car car = car_at(0.0f, 64.0f);
  advance_car(car, 0, throttle, 0, f.track, f.route, f.counters, DrawSource{});
  EXPECT_EQ(car.velocity.x, 4.16666698f);
  // The sideways unit vector has a cosine of about -4.37e-8 where exact arithmetic has 0. The
  // thrust's share of it, scaled by the grip, is 4.16667 * -4.37e-8 * 0.9, or about -1.64e-7.
  EXPECT_EQ(car.velocity.y, -1.63917719e-7f) << "the residue of the right-angle cosine";
  EXPECT_EQ(car.pos.x, 0.13888891f);
  EXPECT_EQ(car.pos.y, 64.0f);
}


// Steps two equal cars, one with throttle and reverse added to its command and one without. Equal
// results show that the pair cancels completely and leaves steering, drift and drag as they were.
TEST(AdvanceCar, ThrottleAndReverseTogetherGiveNoThrust) {
  struct Case {
    const char* name;
    Vec2 velocity;
    int32_t extra;  // other bits sent along with throttle and reverse
  };
  const Case cases[] = {
      {"at rest", {0, 0}, 0},
      {"at rest while steering", {0, 0}, steer_left},
      {"moving", {80, -15}, 0},
      {"moving while drifting", {80, -15}, drift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    Car both = car_at(200.0f, 64.0f);
    both.velocity = c.velocity;
    // Copied after the velocity is set, so that the two cars differ in nothing but the command.
    Car neither = both;
    advance_car(both, index_inside, throttle | reverse | c.extra, 0, f.track, f.route, f.counters,
                DrawSource{});
    advance_car(neither, index_inside, c.extra, 0, f.track, f.route, f.counters, DrawSource{});
    EXPECT_EQ(both.velocity.x, neither.velocity.x);
    EXPECT_EQ(both.velocity.y, neither.velocity.y);
    EXPECT_EQ(both.pos.x, neither.pos.x);
    EXPECT_EQ(both.pos.y, neither.pos.y);
    // Agreement between the two cars would not notice a push that both receive. A car at rest must
    // also stay at exactly zero speed and in place, even while it steers.
    if (c.velocity.x == 0.0f && c.velocity.y == 0.0f) {
      EXPECT_EQ(both.velocity.x, 0.0f);
      EXPECT_EQ(both.velocity.y, 0.0f);
      EXPECT_EQ(both.pos.x, 200.0f);
      EXPECT_EQ(both.pos.y, 64.0f);
    }
  }
}

// Steady throttle settles where thrust equals drag.
TEST(AdvanceCar, TerminalSpeedsUnderThrottle) {
  // The wanted speeds solve thrust = drag for a thrust of 125 px/s per second. In the lane, 0.15 *
  // 143.824 + 0.005 * 143.824 * 143.824 is about 21.6 + 103.4 = 125. The other rows scale the drag
  // by 10 outside the lane, by 7 in mud and by 70 for both.
  struct Case {
    const char* name;
    float start_y;                    // 64 is mid-lane, 10 is outside it
    std::optional<TileType> modifier;
    float want_speed;
  };
  const Case cases[] = {
      {"inside the lane", 64.0f, std::nullopt, 143.824f},
      {"outside the lane", 10.0f, std::nullopt, 37.2015f},
      {"mud inside the lane", 64.0f, TileType::mud, 46.615f},
      {"mud outside the lane", 10.0f, TileType::mud, 9.1276f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The track must outlast the run. At 143.824 px/s the fastest car covers less than 900 *
    // 143.824 / 30 = 4315 px, well within 64 tiles of 128 px, which is 8192 px.
    Fixture f = straight_track(64);
    if (c.modifier) f.track.modifiers.push_back(everywhere(*c.modifier));
    Car car = car_at(70.0f, c.start_y);
    int32_t p = 0;
    for (int32_t i = 0; i < 900; ++i) {
      advance_car(car, p, throttle, i, f.track, f.route, f.counters, DrawSource{});
      // The index has to keep up with the car. With a stale one the window of the lane test would
      // fall behind, and the car would count as outside the lane in mid-run.
      p = follow_route(car, p, f.track, f.route);
    }
    EXPECT_NEAR(car.velocity.x, c.want_speed, 0.002f);
    EXPECT_NEAR(car.velocity.y, 0.0f, 1e-3f);
    // Even the slowest case travels about 9.1276 * 30 = 274 px from x = 70, far beyond the first
    // tile's end at 128, so an index still at 0 would mean that follow_route never advanced.
    EXPECT_GT(p, 0) << "the route index followed the car";
  }
}

// A booster covering x in (100, 300), y in (0, 128); a car at 100 px/s
// heading east speeds up exactly when it stands strictly inside.
TEST(AdvanceCar, ModifierEdgesAreOutside) {
  struct Case {
    Vec2 pos;
    bool inside;
  };
  // Both the near and the far edge are excluded on each axis. The values beside 100, 300 and 128
  // are the neighbouring floats, so a comparison that let the edge in, or one with a tolerance,
  // would fail.
  const Case cases[] = {
      {{100.0f, 64.0f}, false},     {{100.00001f, 64.0f}, true}, {{300.0f, 64.0f}, false},
      {{299.99997f, 64.0f}, true},  {{200.0f, 0.0f}, false},     {{200.0f, 0.00001f}, true},
      {{200.0f, 128.0f}, false},    {{200.0f, 127.99999f}, true}, {{99.0f, 64.0f}, false},
      {{200.0f, -5.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.pos.x << ", " << c.pos.y << ")");
    Fixture f = straight_track(8);
    f.track.modifiers.push_back(Modifier{TileType::booster, 100, 0, 200, 128});
    Car car = car_at(c.pos.x, c.pos.y);
    car.velocity = Vec2{100.0f, 0.0f};
    advance_car(car, index_inside, 0, 0, f.track, f.route, f.counters, DrawSource{});
    if (c.inside) {
      EXPECT_EQ(car.velocity.x, 120.000008f);
    } else {
      // Only a slowdown is required here, because the amount varies: the positions at y = 0, 128
      // and -5 lie off the lane and meet the stronger drag, while those at y = 64 do not.
      EXPECT_LT(car.velocity.x, 100.0f);
    }
  }
}

// Far out the edges are float sums of the converted ints: 16777217 converts
// to 16777216, and 16777216 + 5 rounds to 16777220, so a booster at x = 16777217
// of width 5 ends at 16777220, not at 16777222.
TEST(AdvanceCar, FarModifierEdgesAreFloatSums) {
  struct Case {
    Vec2 pos;
    bool inside;
  };
  // Floats of this size are 2 apart. The row at 16777220 tells the two ways of adding apart: it is
  // the far edge itself when the sum is made in floats, but would lie inside if the ints were
  // added first to give 16777222.
  const Case cases[] = {
      {{16777218.0f, 64.0f}, true},
      {{16777220.0f, 64.0f}, false},
      {{16777216.0f, 64.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pos.x);
    Fixture f = straight_track(8);
    f.track.modifiers.push_back(Modifier{TileType::booster, 16777217, 0, 5, 128});
    Car car = car_at(c.pos.x, c.pos.y);
    car.velocity = Vec2{100.0f, 0.0f};
    advance_car(car, index_inside, 0, 0, f.track, f.route, f.counters, DrawSource{});
    // The sign of the change is enough: the booster raises the speed to about 120, and without it
    // drag takes the speed below 100.
    EXPECT_EQ(car.velocity.x > 100.0f, c.inside);
  }
}

// Only the first modifier that contains the car acts, even one without effect.
TEST(AdvanceCar, OnlyTheFirstContainingModifierActs) {
  const Modifier booster = everywhere(TileType::booster);
  const Modifier grass = everywhere(TileType::grass);
  const Modifier banana = everywhere(TileType::banana);
  // Spans 5000 to 5100 on both axes, far from the car at (200, 64). It shows that "first" means
  // the first area holding the car, not the first in the list.
  const Modifier far_mud{TileType::mud, 5000, 5000, 100, 100};
  struct Case {
    const char* name;
    std::vector<Modifier> modifiers;
    float want_vx;  // after one tick from 100 px/s, inside the lane, no command
  };
  // Swapping grass and booster changes the result, which shows that list order decides. In the
  // banana row a booster acting as well would leave the car near 12 px/s instead of 9.93.
  const Case cases[] = {
      {"no modifier", {}, 97.8333359f},
      {"grass before booster", {grass, booster}, 97.8333359f},
      {"booster before grass", {booster, grass}, 120.000008f},
      {"banana before booster", {banana, booster}, 9.9333334f},
      {"a mud area elsewhere before the booster", {far_mud, booster}, 120.000008f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    f.track.modifiers = c.modifiers;
    Car car = car_at(200.0f, 64.0f);
    car.velocity = Vec2{100.0f, 0.0f};
    advance_car(car, index_inside, 0, 0, f.track, f.route, f.counters, DrawSource{});
    EXPECT_EQ(car.velocity.x, c.want_vx);
  }
}

TEST(AdvanceCar, BoosterAndBananaActEveryTick) {
  // The two areas meet at x = 512. The three booster ticks move the car only from 150 to about
  // 164.6, so it stays on the booster until the test places it on the banana.
  Fixture f = straight_track(8);
  f.track.modifiers.push_back(Modifier{TileType::booster, 0, 0, 512, 128});
  f.track.modifiers.push_back(Modifier{TileType::banana, 512, 0, 512, 128});
  Car car = car_at(150.0f, 64.0f);
  car.velocity = Vec2{100.0f, 0.0f};
  // On the booster: 1.2 per tick and nothing else (the sideways split leaves
  // the along-heading component unchanged).
  float want = 100.0f;
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    advance_car(car, index_inside, 0, i, f.track, f.route, f.counters, DrawSource{});
    // Multiplied step by step in float so that it rounds as the car's speed does: 120.000008, then
    // about 144, then about 172.8. A single product with 1.2 cubed could differ in the last bit.
    want = want * 1.2f;
    EXPECT_EQ(car.velocity.x, want);
  }
  // On the banana: a tenth per tick, then the lane drag.
  car.pos = Vec2{600.0f, 64.0f};
  const float before = car.velocity.x;
  // Index 4 goes with the new position, since 600 / 128 truncates to tile 4. With the old index
  // the car would count as outside the lane.
  advance_car(car, 4, 0, 3, f.track, f.route, f.counters, DrawSource{});
  EXPECT_LT(car.velocity.x, before * 0.1f);
  // The two bounds allow a loss of up to 1 percent after the tenth. In the lane a speed of about
  // 17.28 loses near 0.14, or 0.8 percent. Drag from outside the lane would take about 8 percent
  // and fail.
  EXPECT_GT(car.velocity.x, before * 0.1f * 0.99f);
}

// A server drift of 1 lasts for the first simulated tick only; 2 is no drift.
TEST(AdvanceCar, ServerDriftLastsOneTick) {
  struct Case {
    const char* name;
    int32_t server_drift;
    int32_t first_command;
  };
  // Each case is compared with a car that starts without drift and gets the
  // drift bit on the first tick or not at all.
  const Case cases[] = {
      {"drift 1 acts like the drift bit on the first tick", 1, drift},
      {"drift 2 acts like no drift", 2, 0},
      {"drift -1 acts like no drift", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    Car server = car_at(200.0f, 64.0f);
    server.velocity = Vec2{20.0f, 50.0f};
    server.drift = c.server_drift;
    // The copy has the same start but no server drift, so whatever drift it shows comes from its
    // command bits.
    Car plain = server;
    plain.drift = 0;
    for (int32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      advance_car(server, index_inside, throttle, i, f.track, f.route, f.counters, DrawSource{});
      // The extra bit goes out on tick 0 only. The three later ticks would expose a server drift
      // that lasted longer than the first.
      advance_car(plain, index_inside, throttle | (i == 0 ? c.first_command : 0), i, f.track,
                  f.route, f.counters, DrawSource{});
      EXPECT_EQ(server.velocity.x, plain.velocity.x);
      EXPECT_EQ(server.velocity.y, plain.velocity.y);
      EXPECT_EQ(server.pos.x, plain.pos.x);
      EXPECT_EQ(server.pos.y, plain.pos.y);
      EXPECT_EQ(server.drift, 0);
    }
  }
}

// The boost factor acts while boost_tick * (1/30) + 2.5 > (tick + offset) * (1/30)
// in single precision: 75 ticks from 100, 76 from 178, never from -9999.
TEST(AdvanceCar, BoostWindows) {
  struct Case {
    int32_t boost_tick;
    int32_t first_on;  // first clock tick checked, boost on
    int32_t last_on;   // last clock tick with the boost
  };
  // In exact arithmetic both boosts would end 75 ticks after they began, with the two sides equal
  // at clocks 175 and 253 and the strict comparison false. Rounding keeps the left side just
  // larger at 253, which gives the second row its 76th tick.
  const Case cases[] = {{100, 100, 174}, {178, 178, 253}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boost_tick);
    int32_t count = 0;
    // If the boost never acts, this stays at INT32_MIN and the check on the last tick fails.
    int32_t last = INT32_MIN;
    for (int32_t clock = c.first_on; clock < c.first_on + 200; ++clock) {
      // The clock is tick + offset; split it both ways.
      for (int32_t offset : {0, 59}) {
        Fixture f = straight_track(8);
        // With offset 59 the counter lies behind the boost: clock 100 means tick 41, before the
        // recorded 100. Such a boost must still count as running.
        f.counters.tick = clock - offset;
        Car car = car_at(200.0f, 64.0f);
        car.velocity = Vec2{100.0f, 0.0f};
        car.boost_tick = c.boost_tick;
        advance_car(car, index_inside, 0, offset, f.track, f.route, f.counters, DrawSource{});
        // 102.724998 is the in-lane coasting speed of 97.8333359 times 1.05. The check below
        // accepts no third value, so a boost of another size cannot pass as off.
        const bool on = car.velocity.x == 102.724998f;
        if (!on) {
          EXPECT_EQ(car.velocity.x, 97.8333359f);
        }
        if (offset == 0) {
          if (on) {
            ++count;
            last = clock;
          }
        } else {
          EXPECT_EQ(on, clock <= c.last_on) << "clock " << clock;
        }
      }
    }
    EXPECT_EQ(last, c.last_on);
    // Together with the last tick this rules out gaps: 174 - 100 + 1 = 75 boosted ticks ending at
    // 174 must have begun at 100.
    EXPECT_EQ(count, c.last_on - c.first_on + 1);
  }
  {
    SCOPED_TRACE("never recorded");
    // The smallest clocks are the ones most likely to fall into a window that began long before,
    // so ticks 1 and 2 are tried with all offsets from 0 to 59.
    for (int32_t tick : {1, 2, 500}) {
      for (int32_t offset = 0; offset < 60; ++offset) {
        Fixture f = straight_track(8);
        f.counters.tick = tick;
        Car car = car_at(200.0f, 64.0f);
        car.velocity = Vec2{100.0f, 0.0f};
        car.boost_tick = no_tick;
        advance_car(car, index_inside, 0, offset, f.track, f.route, f.counters, DrawSource{});
        EXPECT_EQ(car.velocity.x, 97.8333359f);
      }
    }
  }
  {
    SCOPED_TRACE("a clock beyond the int32 range does not overflow");
    Fixture f = straight_track(8);
    // The clock is INT32_MAX + 59. Wrapped round it would be negative and the boost would seem to
    // be running. As floats the boost tick and the clock both round to 2147483648, and after the
    // division by 30 floats are 8 apart, so adding 2.5 changes nothing. The sides are equal and
    // the strict comparison is false.
    f.counters.tick = INT32_MAX;
    Car car = car_at(200.0f, 64.0f);
    car.velocity = Vec2{100.0f, 0.0f};
    car.boost_tick = INT32_MAX;
    advance_car(car, index_inside, 0, 59, f.track, f.route, f.counters, DrawSource{});
    EXPECT_EQ(car.velocity.x, 97.8333359f);
  }
}

// On ice every simulated tick draws rand() once; an odd draw turns +4 degrees,
// an even one -4 degrees. srand only makes the test's sequence reproducible.
TEST(AdvanceCar, IceDrawsOncePerTickAndParityTurns) {
  // Seeds whose first draw is odd and even.
  unsigned odd_seed = 0;
  unsigned even_seed = 0;
  // Zero means not found yet, so the seeds start at 1. A later seed may replace an earlier one of
  // the same parity, which does no harm, since each stored seed has the parity of its variable.
  for (unsigned seed = 1; odd_seed == 0 || even_seed == 0; ++seed) {
    std::srand(seed);
    (std::rand() % 2 == 1 ? odd_seed : even_seed) = seed;
  }
  struct TurnCase {
    const char* name;
    unsigned seed;
    float want_dy;
  };
  // The wanted values are the sine of 4 degrees with either sign. The x component is the cosine,
  // 0.997564077, for both turns, so it is not part of the table.
  const TurnCase turns[] = {{"odd draw: +4 degrees", odd_seed, 0.0697564706f},
                            {"even draw: -4 degrees", even_seed, -0.0697564706f}};
  for (const TurnCase& c : turns) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    f.track.modifiers.push_back(everywhere(TileType::ice));
    Car car = car_at(200.0f, 64.0f);
    // Seeded directly before the step, so that the tick on the ice consumes the seed's first draw.
    std::srand(c.seed);
    advance_car(car, index_inside, 0, 0, f.track, f.route, f.counters, DrawSource{});
    EXPECT_EQ(car.direction.x, 0.997564077f);
    EXPECT_EQ(car.direction.y, c.want_dy);
  }

  struct DrawCase {
    const char* name;
    std::vector<Modifier> modifiers;
    int32_t ticks;
    // How many draws the run must take, or -1 when the test counts the ticks spent on the ice
    // itself.
    int32_t want_draws;
  };
  // The grass rows show that a draw belongs to the modifier that acts: ice hidden behind grass
  // takes none. In the last row the ice ends at x = 256. From 200 at about 4.7 px a tick, the car
  // leaves it after roughly 12 of the 60 ticks.
  const DrawCase draws[] = {
      {"ice everywhere", {everywhere(TileType::ice)}, 25, 25},
      {"no modifier", {}, 25, 0},
      {"grass before ice", {everywhere(TileType::grass), everywhere(TileType::ice)}, 25, 0},
      {"ice before grass", {everywhere(TileType::ice), everywhere(TileType::grass)}, 25, 25},
      {"ice on the first tile only", {Modifier{TileType::ice, 0, 0, 256, 128}}, 60, -1},
  };
  for (const DrawCase& c : draws) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(16);
    f.track.modifiers = c.modifiers;
    Car car = car_at(200.0f, 64.0f);
    car.velocity = Vec2{140.0f, 0.0f};
    std::srand(12345);
    int32_t p = 1;
    int32_t on_ice = 0;
    for (int32_t i = 0; i < c.ticks; ++i) {
      // Counted before the step because advance_car picks the modifier from the position at the
      // start of the tick. Counting afterwards would miss the tick that carries the car off the
      // ice.
      if (car.pos.x > 0.0f && car.pos.x < 256.0f) ++on_ice;
      advance_car(car, p, throttle, i, f.track, f.route, f.counters, DrawSource{});
      p = follow_route(car, p, f.track, f.route);
    }
    // One draw past the run marks where the sequence stands. Replaying the same seed, skipping the
    // wanted number of draws and taking one more must give the same value, so a draw too many or
    // too few shows.
    const int next = std::rand();
    const int32_t want = c.want_draws >= 0 ? c.want_draws : on_ice;
    if (c.want_draws < 0) {
      EXPECT_GT(on_ice, 0);
      EXPECT_LT(on_ice, c.ticks);
    }
    std::srand(12345);
    for (int32_t k = 0; k < want; ++k) (void)std::rand();
    EXPECT_EQ(next, std::rand()) << "the draws were not " << want;
  }
}

// Longer runs through every kind of modifier, each state pinned to the last
// bit every ten ticks. The expected states come from `python3
// tests/independent_model.py trajectories`, which evaluates the motion on its
// own, one rounded single-precision operation at a time: a drag term grouped
// another way, a grip or a turn read differently, shows within a few ticks
// even where one tick from a simple state cannot tell. rand() starts from
// srand(1), whose sequence the script computes with its own copy of the C
// library's generator.
struct CommandRun {
  Command command;
  int32_t ticks;
};

// The state wanted after a given number of ticks, counted from the start of the trajectory and not
// from the start of a command run.
struct PinnedState {
  int32_t tick;  // after this many ticks
  Vec2 pos;
  Vec2 direction;
  Vec2 velocity;
  int32_t route_index;  // as follow_route left it
};

// A complete run: track, starting car, commands and checkpoints. The pinned states must be in
// rising tick order, because the loop walks them once from front to back.
struct Trajectory {
  const char* name;
  Fixture fixture;
  Car car;
  int32_t start_index;
  // The counter's tick at the start, which the boost is measured against. The ring case has 100
  // with a boost recorded at 80, so the boost runs out about 55 ticks into a run of 60.
  int32_t route_tick;
  std::vector<CommandRun> runs;
  int next_draw;  // rand() after the run
  std::vector<PinnedState> pinned;
};

// Takes the fixture by value and returns it changed, so a table row can build its track in a
// single expression.
Fixture with(Fixture f, Modifier m) {
  f.track.modifiers.push_back(m);
  return f;
}

// A car with its velocity and, if given, a recorded boost. Left out, boost_tick is no_tick, which
// gives no boost.
Car moving(float x, float y, float vx, float vy, int32_t boost_tick = no_tick) {
  Car car = car_at(x, y);
  car.velocity = Vec2{vx, vy};
  car.boost_tick = boost_tick;
  return car;
}

TEST(AdvanceCar, PinnedTrajectories) {
  const Trajectory trajectories[] = {
    {"in and out of the lane: throttle, steering, drift, coasting, reverse",
     straight_track(16), moving(200, 64, 0, 0), 1, 1,
     {{throttle, 12}, {throttle | steer_left, 16}, {throttle | steer_right | drift, 24}, {0, 6},
      {reverse, 8}, {throttle | reverse | steer_left, 4}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {207.449463f, 64.0f}, {1.0f, 0.0f}, {39.9647675f, -6.43851399e-06f}, 1},
       {20, {226.863083f, 62.4859962f}, {0.913545191f, -0.406736583f}, {70.3916168f, -13.6843367f}, 1},
       {30, {251.843185f, 51.2952271f}, {0.743144333f, -0.669130325f}, {76.7598419f, -48.9862175f}, 1},
       {40, {280.672058f, 33.2089958f}, {0.978146732f, -0.20791167f}, {95.6241074f, -53.2395554f}, 2},
       {50, {315.67981f, 19.6353436f}, {0.951055467f, 0.309016556f}, {110.673004f, -26.9635258f}, 2},
       {60, {330.510468f, 18.4970512f}, {0.913544357f, 0.406736106f}, {15.3570385f, 0.0929450989f}, 2},
       {70, {329.267975f, 16.9997997f}, {0.978146195f, 0.207911402f}, {-7.87000799f, -4.24921942f}, 2},
     }},
    {"mud inside the lane",
     with(straight_track(16), everywhere(TileType::mud)), moving(200, 64, 140, 0), 1, 1,
     {{throttle, 20}, {throttle | steer_left | drift, 10}, {throttle, 10}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {225.965454f, 64.0f}, {1.0f, 0.0f}, {57.9176216f, -1.18131047e-05f}, 1},
       {20, {243.192474f, 64.0f}, {1.0f, 0.0f}, {48.8208694f, -1.08613876e-05f}, 1},
       {30, {258.853638f, 62.6772041f}, {0.86602509f, -0.499999911f}, {45.0460052f, -9.63779068f}, 2},
       {40, {272.810181f, 56.7696495f}, {0.86602509f, -0.499999911f}, {40.7220001f, -21.2434464f}, 2},
     }},
    {"mud outside the lane",
     with(straight_track(16), everywhere(TileType::mud)), moving(200, 14, 60, 10), 1, 1,
     {{throttle | steer_right, 10}, {throttle, 20}, {reverse | steer_left, 10}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {202.368011f, 14.5625954f}, {0.86602509f, 0.499999911f}, {8.25388432f, 3.80215263f}, 1},
       {20, {205.014236f, 16.0596199f}, {0.86602509f, 0.499999911f}, {7.9050684f, 4.56323576f}, 1},
       {30, {207.649139f, 17.5808697f}, {0.86602509f, 0.499999911f}, {7.90476322f, 4.56381607f}, 1},
       {40, {205.389801f, 16.9698277f}, {0.999999404f, 3.35276127e-08f}, {-9.0481472f, -0.832064509f}, 1},
     }},
    {"booster, then the lane drag",
     with(straight_track(32), Modifier{TileType::booster, 150, 0, 25, 128}), moving(140, 64, 100, 0), 1, 1,
     {{throttle, 25}, {0, 10}, {throttle | steer_right, 10}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {203.082352f, 63.9999886f}, {1.0f, 0.0f}, {271.922699f, -6.51446244e-05f}, 1},
       {20, {280.20929f, 63.9999504f}, {1.0f, 0.0f}, {206.743484f, -6.38275451e-05f}, 2},
       {30, {341.253754f, 63.9999199f}, {1.0f, 0.0f}, {159.030197f, -5.55466468e-05f}, 2},
       {40, {388.260101f, 64.8490677f}, {0.965925694f, 0.258819044f}, {136.525314f, 10.6813374f}, 3},
       {45, {410.441986f, 68.700325f}, {0.86602509f, 0.499999911f}, {129.787262f, 32.1710777f}, 3},
     }},
    {"banana, crawled through",
     with(straight_track(16), Modifier{TileType::banana, 200, 0, 8, 128}), moving(190, 64, 140, 5), 1, 1,
     {{throttle, 40}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {205.617401f, 64.3955765f}, {1.0f, 0.0f}, {4.62703276f, -4.60070382e-08f}, 1},
       {20, {207.15976f, 64.3955765f}, {1.0f, 0.0f}, {4.62701941f, -1.99930483e-07f}, 1},
       {30, {210.071213f, 64.3955765f}, {1.0f, 0.0f}, {20.9856663f, -2.19901199e-06f}, 1},
       {40, {224.054886f, 64.3955765f}, {1.0f, 0.0f}, {58.1098366f, -1.18002599e-05f}, 1},
     }},
    {"oil: the heading turns while on it",
     with(straight_track(16), Modifier{TileType::oil, 300, 0, 100, 128}), moving(200, 64, 120, 0), 1, 1,
     {{throttle, 30}, {throttle | steer_left, 15}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {241.869904f, 64.0f}, {1.0f, 0.0f}, {129.521576f, -2.9528579e-05f}, 1},
       {20, {286.193329f, 64.0f}, {1.0f, 0.0f}, {135.353394f, -3.88577719e-05f}, 2},
       {30, {331.780518f, 65.4445267f}, {0.951056361f, 0.309016973f}, {135.921524f, 15.3260098f}, 2},
       {40, {376.344604f, 75.2321167f}, {0.951055765f, 0.309017003f}, {132.957733f, 36.8331146f}, 2},
       {45, {398.513977f, 81.7997208f}, {0.951055467f, 0.309017003f}, {133.11319f, 40.7938805f}, 3},
     }},
    {"ice: a draw of rand() per tick on it",
     with(straight_track(16), Modifier{TileType::ice, 250, 0, 200, 128}), moving(200, 64, 110, 0), 1, 1,
     {{throttle, 20}, {throttle | drift, 10}, {throttle | steer_left, 15}},
     1315634022,  // the next rand() from srand(1), after 32 draws
     {
       {10, {239.253235f, 64.0f}, {1.0f, 0.0f}, {123.22361f, -2.79046344e-05f}, 1},
       {20, {281.773956f, 65.2940903f}, {0.978147924f, 0.20791173f}, {129.359329f, 12.8296928f}, 2},
       {30, {325.660278f, 71.3050995f}, {0.978148222f, 0.2079117f}, {133.004837f, 22.5510082f}, 2},
       {40, {369.700775f, 71.9794235f}, {0.829038024f, -0.559193432f}, {126.338608f, -21.1400681f}, 2},
       {45, {389.851318f, 66.0602951f}, {0.7986359f, -0.601815641f}, {117.844055f, -43.8089981f}, 3},
     }},
    {"boost ending on the way round a corner, and the turn lanes",
     ring_track(6, 4), moving(460, 64, 90, 0, 80), 3, 100,
     {{throttle, 20}, {throttle | steer_right, 14}, {steer_right | drift, 6}, {throttle | steer_right, 10},
      {throttle, 10}},
     1804289383,  // the next rand() from srand(1), after 0 draws
     {
       {10, {503.079193f, 64.0f}, {1.0f, 0.0f}, {161.555908f, -3.71072456e-05f}, 3},
       {20, {569.171082f, 63.9999847f}, {1.0f, 0.0f}, {226.134918f, -6.82356258e-05f}, 4},
       {30, {651.563782f, 72.389183f}, {0.86602509f, 0.499999911f}, {254.233932f, 59.1647644f}, 5},
       {40, {731.592529f, 104.785606f}, {0.499999613f, 0.866024852f}, {225.66394f, 111.716499f}, 5},
       {50, {764.444336f, 132.952652f}, {2.60770321e-08f, 0.999998927f}, {24.1804314f, 52.3721504f}, 6},
       {60, {767.4198f, 148.683472f}, {2.60770321e-08f, 0.999998927f}, {2.57821035f, 41.5227203f}, 6},
     }},
  };
  for (const Trajectory& t : trajectories) {
    SCOPED_TRACE(t.name);
    // A copy, since the table is const and the counter is set for each trajectory.
    Fixture f = t.fixture;
    f.counters.tick = t.route_tick;
    Car car = t.car;
    int32_t p = t.start_index;
    int32_t tick = 0;
    auto pinned = t.pinned.begin();
    // Seeded again for each trajectory, so the draws of the ice run cannot move the expected
    // next_draw of those after it.
    std::srand(1);
    for (const CommandRun& run : t.runs) {
      // The tick goes on counting across command runs because it is the offset handed to
      // advance_car. Starting it again at 0 would set the boost clock back with each new command.
      for (int32_t i = 0; i < run.ticks; ++i, ++tick) {
        advance_car(car, p, run.command, tick, f.track, f.route, f.counters, DrawSource{});
        // The step uses the index from before the move and the index is updated afterwards, so a
        // pinned route_index already reflects the new position.
        p = follow_route(car, p, f.track, f.route);
        // The loop's tick counts completed steps before this one, so after the step it is one
        // behind the pinned count: tick 9 is compared with the state pinned at 10.
        if (pinned == t.pinned.end() || pinned->tick != tick + 1) continue;
        SCOPED_TRACE(::testing::Message() << "after tick " << pinned->tick);
        EXPECT_EQ(car.pos.x, pinned->pos.x);
        EXPECT_EQ(car.pos.y, pinned->pos.y);
        EXPECT_EQ(car.direction.x, pinned->direction.x);
        EXPECT_EQ(car.direction.y, pinned->direction.y);
        EXPECT_EQ(car.velocity.x, pinned->velocity.x);
        EXPECT_EQ(car.velocity.y, pinned->velocity.y);
        EXPECT_EQ(p, pinned->route_index);
        ++pinned;
      }
    }
    // Without this, a checkpoint beyond the end of the runs or out of order would be passed over
    // silently, along with those after it.
    EXPECT_EQ(pinned, t.pinned.end()) << "every pinned state was reached";
    EXPECT_EQ(std::rand(), t.next_draw) << "the draws of rand() differ";
  }
}

// An empty route leaves no tile for the lane test, so 100 px/s drops to 78.3333282 as it does
// outside the lane, although the car is at mid-lane. follow_route has no next tile and returns the
// index it was given.
TEST(AdvanceCar, WithoutRouteTilesTheCarIsOutsideTheLane) {
  Fixture f = straight_track(8);
  Route empty;
  Car car = car_at(200.0f, 64.0f);
  car.velocity = Vec2{100.0f, 0.0f};
  advance_car(car, 0, 0, 0, f.track, empty, RouteCounters{}, DrawSource{});
  EXPECT_EQ(car.velocity.x, 78.3333282f);
  EXPECT_EQ(follow_route(car, 7, f.track, empty), 7);
}

// The next tile is the one at index + 1, wrapped to the route's 8 tiles: from 7 it is tile 0 and
// the result is 8, not 0, so laps add up. At 400 px the car is on tile 3, since 400 / 128
// truncates to 3, and index 2 moves on to 3. A car two tiles ahead or one behind leaves the index
// alone.
TEST(FollowRoute, AdvancesAtMostOneIndexOntoTheNextTile) {
  // Converting a NaN to an integer is undefined in C++, so this position must be turned away
  // before any tile is computed from it.
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    int32_t index;
    Vec2 pos;
    int32_t want;
  };
  // Straight of 8 tiles (0,0) .. (7,0), 128 pixels each.
  const Case cases[] = {
      {"on the next tile", 2, {400.0f, 64.0f}, 3},
      {"still on the same tile", 2, {300.0f, 64.0f}, 2},
      {"on the tile after next", 2, {530.0f, 64.0f}, 2},
      {"back on the previous tile", 2, {200.0f, 64.0f}, 2},
      {"before the first tile: tiles[0] is next", -1, {10.0f, 64.0f}, 0},
      {"after the last tile: tiles[0] is next again", 7, {10.0f, 64.0f}, 8},
      {"later laps keep counting", 15, {10.0f, 64.0f}, 16},
      {"on the next tile's column but another row", 2, {400.0f, 200.0f}, 2},
      {"the tile boundary belongs to the eastern tile", 2, {384.0f, 64.0f}, 3},
      {"just west of it", 2, {383.99997f, 64.0f}, 2},
      {"a position that is not a number", 2, {nan, 64.0f}, 2},
      {"negative coordinates truncate toward zero", -1, {-10.0f, 64.0f}, 0},
      {"the largest index stays", INT32_MAX, {10.0f, 64.0f}, INT32_MAX},
      {"the smallest index moves on", INT32_MIN, {200.0f, 64.0f}, INT32_MIN + 1},
  };
  // The two extreme rows test the index arithmetic. INT32_MAX stays although the car is on the
  // tile that would come next, because one more would overflow. INT32_MIN + 1 is negative, and the
  // % operator gives -7 for it, which has to be lifted by 8 to reach tile 1, where x = 200 lies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    Car car = car_at(c.pos.x, c.pos.y);
    EXPECT_EQ(follow_route(car, c.index, f.track, f.route), c.want);
  }
}

}  // namespace
}  // namespace kartpilot
