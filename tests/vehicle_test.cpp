#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "planner/command.h"
#include "support/route_fixtures.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using testing::car_at;
using testing::Fixture;
using testing::straight_track;

// On the straight of 8 tiles the car stands on tile 1 at (200, 64), in the
// middle of the lane. Route index 1 puts tile 1 in the window of the lane test;
// route index 5 leaves it out, so the car counts as outside the lane.
constexpr int32_t index_inside = 1;
constexpr int32_t index_outside = 5;

Modifier everywhere(TileType type) { return Modifier{type, -100000, -100000, 1000000, 1000000}; }

struct TickCase {
  const char* name;
  Vec2 direction;
  Vec2 velocity;
  int32_t drift;
  int32_t command;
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
    Fixture f = straight_track(8);
    if (c.modifier) f.track.modifiers.push_back(everywhere(*c.modifier));
    f.route.tick = 1;
    Car car = car_at(200.0f, 64.0f, c.direction.x, c.direction.y);
    car.velocity = c.velocity;
    car.drift = c.drift;
    car.boost_tick = c.boosted ? 0 : no_tick;
    advance_car(car, c.inside_lane ? index_inside : index_outside, c.command, 0, f.track, f.route);
    EXPECT_EQ(car.direction.x, c.want_direction.x);
    EXPECT_EQ(car.direction.y, c.want_direction.y);
    EXPECT_EQ(car.velocity.x, c.want_velocity.x);
    EXPECT_EQ(car.velocity.y, c.want_velocity.y);
    EXPECT_EQ(car.pos.x, c.want_pos.x);
    EXPECT_EQ(car.pos.y, c.want_pos.y);
    EXPECT_EQ(car.drift, 0) << "a drift lasts one tick";
  }
}

TEST(AdvanceCar, ThrottleFromRestMovesByTheIntegratedStep) {
  // From x = 0 the position is the step itself: 4.16666698 * (1/30).
  Fixture f = straight_track(4);
  Car car = car_at(0.0f, 64.0f);
  advance_car(car, 0, throttle, 0, f.track, f.route);
  EXPECT_EQ(car.velocity.x, 4.16666698f);
  EXPECT_EQ(car.velocity.y, -1.63917719e-7f) << "the residue of the right-angle cosine";
  EXPECT_EQ(car.pos.x, 0.13888891f);
  EXPECT_EQ(car.pos.y, 64.0f);
}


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
    Car neither = both;
    advance_car(both, index_inside, throttle | reverse | c.extra, 0, f.track, f.route);
    advance_car(neither, index_inside, c.extra, 0, f.track, f.route);
    EXPECT_EQ(both.velocity.x, neither.velocity.x);
    EXPECT_EQ(both.velocity.y, neither.velocity.y);
    EXPECT_EQ(both.pos.x, neither.pos.x);
    EXPECT_EQ(both.pos.y, neither.pos.y);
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
    Fixture f = straight_track(64);
    if (c.modifier) f.track.modifiers.push_back(everywhere(*c.modifier));
    Car car = car_at(70.0f, c.start_y);
    int32_t p = 0;
    for (int32_t i = 0; i < 900; ++i) {
      advance_car(car, p, throttle, i, f.track, f.route);
      p = follow_route(car, p, f.track, f.route);
    }
    EXPECT_NEAR(car.velocity.x, c.want_speed, 0.002f);
    EXPECT_NEAR(car.velocity.y, 0.0f, 1e-3f);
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
    advance_car(car, index_inside, 0, 0, f.track, f.route);
    if (c.inside) {
      EXPECT_EQ(car.velocity.x, 120.000008f);
    } else {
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
    advance_car(car, index_inside, 0, 0, f.track, f.route);
    EXPECT_EQ(car.velocity.x > 100.0f, c.inside);
  }
}

// Only the first modifier that contains the car acts, even one without effect.
TEST(AdvanceCar, OnlyTheFirstContainingModifierActs) {
  const Modifier booster = everywhere(TileType::booster);
  const Modifier grass = everywhere(TileType::grass);
  const Modifier banana = everywhere(TileType::banana);
  const Modifier far_mud{TileType::mud, 5000, 5000, 100, 100};
  struct Case {
    const char* name;
    std::vector<Modifier> modifiers;
    float want_vx;  // after one tick from 100 px/s, inside the lane, no command
  };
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
    advance_car(car, index_inside, 0, 0, f.track, f.route);
    EXPECT_EQ(car.velocity.x, c.want_vx);
  }
}

TEST(AdvanceCar, BoosterAndBananaActEveryTick) {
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
    advance_car(car, index_inside, 0, i, f.track, f.route);
    want = want * 1.2f;
    EXPECT_EQ(car.velocity.x, want);
  }
  // On the banana: a tenth per tick, then the lane drag.
  car.pos = Vec2{600.0f, 64.0f};
  const float before = car.velocity.x;
  advance_car(car, 4, 0, 3, f.track, f.route);
  EXPECT_LT(car.velocity.x, before * 0.1f);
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
    Car plain = server;
    plain.drift = 0;
    for (int32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      advance_car(server, index_inside, throttle, i, f.track, f.route);
      advance_car(plain, index_inside, throttle | (i == 0 ? c.first_command : 0), i, f.track, f.route);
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
  const Case cases[] = {{100, 100, 174}, {178, 178, 253}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boost_tick);
    int32_t count = 0;
    int32_t last = INT32_MIN;
    for (int32_t clock = c.first_on; clock < c.first_on + 200; ++clock) {
      // The clock is tick + offset; split it both ways.
      for (int32_t offset : {0, 59}) {
        Fixture f = straight_track(8);
        f.route.tick = clock - offset;
        Car car = car_at(200.0f, 64.0f);
        car.velocity = Vec2{100.0f, 0.0f};
        car.boost_tick = c.boost_tick;
        advance_car(car, index_inside, 0, offset, f.track, f.route);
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
    EXPECT_EQ(count, c.last_on - c.first_on + 1);
  }
  {
    SCOPED_TRACE("never recorded");
    for (int32_t tick : {1, 2, 500}) {
      for (int32_t offset = 0; offset < 60; ++offset) {
        Fixture f = straight_track(8);
        f.route.tick = tick;
        Car car = car_at(200.0f, 64.0f);
        car.velocity = Vec2{100.0f, 0.0f};
        car.boost_tick = no_tick;
        advance_car(car, index_inside, 0, offset, f.track, f.route);
        EXPECT_EQ(car.velocity.x, 97.8333359f);
      }
    }
  }
  {
    SCOPED_TRACE("a clock beyond the int32 range does not overflow");
    Fixture f = straight_track(8);
    f.route.tick = INT32_MAX;
    Car car = car_at(200.0f, 64.0f);
    car.velocity = Vec2{100.0f, 0.0f};
    car.boost_tick = INT32_MAX;
    advance_car(car, index_inside, 0, 59, f.track, f.route);
    EXPECT_EQ(car.velocity.x, 97.8333359f);
  }
}

// On ice every simulated tick draws rand() once; an odd draw turns +4 degrees,
// an even one -4 degrees. srand only makes the test's sequence reproducible.
TEST(AdvanceCar, IceDrawsOncePerTickAndParityTurns) {
  // Seeds whose first draw is odd and even.
  unsigned odd_seed = 0;
  unsigned even_seed = 0;
  for (unsigned seed = 1; odd_seed == 0 || even_seed == 0; ++seed) {
    std::srand(seed);
    (std::rand() % 2 == 1 ? odd_seed : even_seed) = seed;
  }
  struct TurnCase {
    const char* name;
    unsigned seed;
    float want_dy;
  };
  const TurnCase turns[] = {{"odd draw: +4 degrees", odd_seed, 0.0697564706f},
                            {"even draw: -4 degrees", even_seed, -0.0697564706f}};
  for (const TurnCase& c : turns) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    f.track.modifiers.push_back(everywhere(TileType::ice));
    Car car = car_at(200.0f, 64.0f);
    std::srand(c.seed);
    advance_car(car, index_inside, 0, 0, f.track, f.route);
    EXPECT_EQ(car.direction.x, 0.997564077f);
    EXPECT_EQ(car.direction.y, c.want_dy);
  }

  struct DrawCase {
    const char* name;
    std::vector<Modifier> modifiers;
    int32_t ticks;
    int32_t want_draws;
  };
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
      if (car.pos.x > 0.0f && car.pos.x < 256.0f) ++on_ice;
      advance_car(car, p, throttle, i, f.track, f.route);
      p = follow_route(car, p, f.track, f.route);
    }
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

TEST(AdvanceCar, WithoutRouteTilesTheCarIsOutsideTheLane) {
  Fixture f = straight_track(8);
  Route empty;
  Car car = car_at(200.0f, 64.0f);
  car.velocity = Vec2{100.0f, 0.0f};
  advance_car(car, 0, 0, 0, f.track, empty);
  EXPECT_EQ(car.velocity.x, 78.3333282f);
  EXPECT_EQ(follow_route(car, 7, f.track, empty), 7);
}

TEST(FollowRoute, AdvancesAtMostOneIndexOntoTheNextTile) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    Car car = car_at(c.pos.x, c.pos.y);
    EXPECT_EQ(follow_route(car, c.index, f.track, f.route), c.want);
  }
}

}  // namespace
}  // namespace kartpilot
