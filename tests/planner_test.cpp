/*
 * Checks how the planner picks a command: progress along the racing line is measured first, a
 * candidate's score is built on that progress, and the plan takes the candidate with the best
 * score. The tests follow the same order, so a failure in an early group usually explains failures
 * in the later ones. Floats are compared exactly, which makes the order and rounding of
 * single-precision operations part of the expected behaviour. Random draws come from the shared
 * std::rand state, so tests that count draws reseed it and compare the next value.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "planner/planner.h"
#include "support/alloc_counter.h"
#include "support/route_fixtures.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using testing::car_at;
using testing::Fixture;
using testing::ring_track;
using testing::straight_track;

// The sizes are taken from route.points because points has already been moved from. Tiles and
// passages are only filler of matching length.
Route route_with_points(std::vector<Vec2> points) {
  Route route;
  route.points = std::move(points);
  route.tiles.assign(route.points.size(), TilePos{});
  route.passages.assign(route.points.size(), 1);
  return route;
}

// With tiles of 128 pixels and index b, a position before cur measures b * 128 minus its distance
// to cur, the first form; otherwise it measures (b + 1) * 128 minus its distance to next, the
// second form. The index is wrapped only to pick the points, while the unwrapped value is
// multiplied: index 4 on three points reads point 1 but gives 512 - 42 = 470. A projection that is
// not a number fails the "before" comparison and so lands in the second form.
TEST(RouteProgress, MeasuresAlongTheRacingLine) {
  const Route three = route_with_points({{64, 64}, {192, 64}, {320, 64}});
  const Route four = route_with_points({{64, 64}, {192, 64}, {320, 64}, {448, 64}});
  const Route two = route_with_points({{64, 64}, {192, 64}});
  // cur is far from its neighbours' difference: ((1 - 0) + 1e9) - 1e9 is 0 in
  // single precision, so d is zero and proj is not a number, while next - prev
  // would point east and put the position behind cur.
  const Route absorbed = route_with_points({{0, 0}, {1e9f, 0}, {1, 0}});
  struct Case {
    const char* name;
    const Route* route;
    Vec2 pos;
    int32_t index;
    float want;
  };
  // At the extreme indices the product is 2^38 in size, where neighbouring floats are at least
  // 16384 apart, so the distances of 120 and 42 pixels vanish in rounding. Computing b + 1 in
  // int32_t would overflow for INT32_MAX.
  const Case cases[] = {
      {"not yet at cur: 128 - 42", &three, {150, 64}, 1, 86.0f},
      {"past cur: 256 - 120", &three, {200, 64}, 1, 136.0f},
      {"cur itself: the second form", &three, {192, 64}, 1, 128.0f},
      // Square to the line beside cur the projection is exactly 0, which counts
      // as past cur: 256 - |(192, 100) - (320, 64)| = 256 - sqrt(17680), and the
      // next float west of 192 is before it: 128 - 36 (Python's float32 rounding).
      {"beside cur, proj exactly 0: past", &three, {192, 100}, 1, 123.033844f},
      {"a float before that: not yet", &three, {191.99998f, 100}, 1, 92.0f},
      {"index 4 wraps to 1", &three, {150, 64}, 4, 470.0f},
      {"-1 reads n - 2, n - 1 and 0: behind cur", &four, {500, 64}, -1, -180.0f},
      {"-1 reads n - 2, n - 1 and 0: past cur", &four, {400, 64}, -1, -336.0f},
      {"two points: proj is not a number, second form", &two, {100, 64}, 0, 36.0f},
      {"two points, the other index", &two, {100, 64}, 1, 220.0f},
      {"d in the written order", &absorbed, {0, 0}, 1, 255.0f},
      {"the largest index: (b + 1) without overflow", &three, {200, 64}, INT32_MAX, 274877906944.0f},
      {"the smallest index", &three, {150, 64}, INT32_MIN, -274877906944.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route_progress(*c.route, c.pos, c.index), c.want);
  }
}

// With no points there is nothing to wrap the index onto, so the empty route has to be answered
// before any modulo.
TEST(RouteProgress, WithoutPointsIsZero) {
  EXPECT_EQ(route_progress(Route{}, Vec2{10, 20}, 5), 0.0f);
}

// Scores as `python3 tests/independent_model.py scores` computes them, its own
// look-ahead and measure included; a penalised candidate scores 1 below its
// progress.
TEST(ScoreCandidate, ReversingFromStandstillLosesOne) {
  struct Case {
    const char* name;
    Vec2 velocity;
    bool backwards;
    int32_t candidate;
    float want;
  };
  // The score is the progress gained over the look-ahead, which is why coasting at rest gives 0.
  // The penalty needs a start in reverse, after any exchange, and a squared speed below 2: 1.4 *
  // 1.4 + 0.1 * 0.1 = 1.97 is penalised, 1 + 1 = 2 is not. Throttle gains about 177.15 from rest,
  // and reverse loses as much and one more, -178.15.
  const Case cases[] = {
      {"at rest, reverse: penalised", {0, 0}, false, 60, -178.151184f},
      {"at rest, throttle", {0, 0}, false, 0, 177.151215f},
      {"at rest, reverse then throttle and left: penalised", {0, 0}, false, 9 * 61, -178.151184f},
      {"at rest, reverse while steering: penalised", {0, 0}, false, 11 * 61, -85.3232117f},
      {"at rest, coasting", {0, 0}, false, 61, 0.0f},
      {"at rest, coasting then reverse (not yet)", {0, 0}, false, 3 * 61, 0.0f},
      {"moving backwards: throttle becomes reverse, penalised", {0, 0}, true, 0, -178.151184f},
      {"moving backwards: reverse becomes throttle", {0, 0}, true, 60, 177.151215f},
      {"moving backwards: throttle, left, drift, penalised", {0, 0}, true, 305, -88.9816742f},
      {"moving backwards: coasting", {0, 0}, true, 61, 0.0f},
      {"squared speed 1.97: penalised", {1.4f, 0.1f}, false, 60, -176.671844f},
      {"squared speed exactly 2", {1.0f, 1.0f}, false, 60, -176.095474f},
      {"moving", {10.0f, 0.0f}, false, 60, -166.365082f},
      {"moving backwards and moving", {-10.0f, 0.0f}, true, 0, -187.397736f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = straight_track(12);
    Car car = car_at(330.0f, 64.0f);
    car.velocity = c.velocity;
    // The first counter is the route progress, set to 2 here to match the car's place at x = 330.
    EXPECT_EQ(score_candidate(f.track, f.route, RouteCounters{2, f.counters.tick}, c.backwards,
                              c.candidate, car, DrawSource{}), c.want);
  }
}

// While moving backwards every simulated tick is exchanged as well: candidate
// 0 (throttle) then drives exactly like candidate 60 (reverse) does forwards.
TEST(ScoreCandidate, MovingBackwardsExchangesEverySimulatedTick) {
  const Fixture f = ring_track(6, 4);
  // At rest both sides of the comparison carry the penalty for reversing; at (-40, 3) the squared
  // speed is 1609 and neither does. The exchange has to hold in both situations.
  for (Vec2 velocity : {Vec2{0, 0}, Vec2{-40, 3}}) {
    SCOPED_TRACE(velocity.x);
    Car car = car_at(200.0f, 64.0f);
    car.velocity = velocity;
    EXPECT_EQ(score_candidate(f.track, f.route, RouteCounters{1, f.counters.tick}, true, 0, car,
                              DrawSource{}),
              score_candidate(f.track, f.route, RouteCounters{1, f.counters.tick}, false, 60, car,
                              DrawSource{}));
    // Without throttle or reverse there is nothing to exchange.
    EXPECT_EQ(score_candidate(f.track, f.route, RouteCounters{1, f.counters.tick}, true, 61, car,
                              DrawSource{}),
              score_candidate(f.track, f.route, RouteCounters{1, f.counters.tick}, false, 61, car,
                              DrawSource{}));
    // Guards against a flag that is ignored: the equalities above would not show on their own that
    // it changes the outcome for the same candidate.
    EXPECT_NE(score_candidate(f.track, f.route, RouteCounters{1, f.counters.tick}, true, 0, car,
                              DrawSource{}),
              score_candidate(f.track, f.route, RouteCounters{1, f.counters.tick}, false, 0, car,
                              DrawSource{}));
  }
}

// Different candidate numbers can describe the same commands over the look-ahead. They must score
// exactly alike, since the choice between them is then left to the lowest index, and a rounding
// difference would let a later one win.
TEST(ScoreCandidate, EqualSequencesScoreAlike) {
  const Fixture f = ring_track(6, 4);
  Car car = car_at(600.0f, 70.0f);
  car.velocity = Vec2{90.0f, 10.0f};
  const float want = score_candidate(f.track, f.route, RouteCounters{4, f.counters.tick}, false,
                                     121, car, DrawSource{});
  // NaN compares unequal even to itself, so it would fail every comparison below; this check names
  // the real cause.
  EXPECT_FALSE(std::isnan(want));
  for (int32_t c : {365, 609, 731, 793, 915, 1036}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(score_candidate(f.track, f.route, RouteCounters{4, f.counters.tick}, false, c, car,
                              DrawSource{}), want);
  }
}

TEST(PlanCommand, ThrottleOnAStraight) {
  struct Case {
    const char* name;
    Vec2 pos;
    Vec2 velocity;
    int32_t progress;
  };
  // Progress -1 is the state before the first tile is reached: it names the last route element,
  // with element 0 as the next one.
  const Case cases[] = {
      {"standing mid-lane", {200.0f, 64.0f}, {0, 0}, 1},
      {"rolling mid-lane", {330.0f, 64.0f}, {60, 0}, 2},
      {"standing before the first tile is reached", {60.0f, 64.0f}, {0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(16);
    f.counters.progress = c.progress;
    Car car = car_at(c.pos.x, c.pos.y);
    car.velocity = c.velocity;
    const Plan plan = plan_command(f.track, f.route, f.counters, car, false, DrawSource{});
    EXPECT_EQ(plan.command, throttle);
    // The command alone could come from another candidate that also starts with throttle; the
    // exact score ties the plan to the value of candidate 0.
    EXPECT_EQ(plan.score, score_candidate(f.track, f.route, RouteCounters{c.progress,
                                          f.counters.tick}, false, 0, car, DrawSource{}));
    EXPECT_GT(plan.score, 0.0f);
  }
}

// The command and score of the best candidate, lowest index on ties, as
// `python3 tests/independent_model.py plans` finds them with its own model,
// candidates and scoring, every single-precision operation rounded on its own.
TEST(PlanCommand, ChoosesTheBestCandidate) {
  struct Case {
    const char* name;
    Vec2 pos;
    Vec2 direction;
    Vec2 velocity;
    int32_t progress;
    bool backwards;
    Command want_command;
    float want_score;
  };
  // The expected command is the one to send now, after the exchange, so candidate 0 appears as
  // reverse when rolling backwards. Facing the wrong way, reversing moves the car along the route,
  // and it wins even with the penalty: 177.151215 - 1 = 176.151215.
  const Case cases[] = {
      {"approaching the north-east corner", {560.0f, 64.0f}, {1, 0}, {120, 0}, 3, false,
       throttle | steer_right, 320.793945f},  // candidate 889
      {"in the north-east corner", {704.0f, 70.0f}, {1, 0}, {80, 10}, 5, false,
       reverse | steer_right, 101.209045f},  // candidate 781
      {"facing the wrong way", {300.0f, 64.0f}, {-1, 0}, {0, 0}, 2, false,
       reverse, 176.151215f},  // candidate 60
      {"rolling backwards", {300.0f, 64.0f}, {-1, 0}, {50, 0}, 2, true,
       reverse, 223.534119f},  // candidate 0, exchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = ring_track(6, 4);
    f.counters.progress = c.progress;
    Car car = car_at(c.pos.x, c.pos.y, c.direction.x, c.direction.y);
    car.velocity = c.velocity;
    // The reference planner runs on the same inputs and has to give the identical command and
    // score, so a faster evaluation in plan_command may not change a single rounding.
    for (const Plan plan : {plan_command(f.track, f.route, f.counters, car, c.backwards,
                                         DrawSource{}),
                            plan_command_reference(f.track, f.route, f.counters, car, c.backwards,
                                                   DrawSource{})}) {
      EXPECT_EQ(plan.command, c.want_command);
      EXPECT_EQ(plan.score, c.want_score);
    }
  }
}

// At a route index near 2^30 every position measures the same in single
// precision (2^37, spaced 16384 apart), so every candidate scores 0 and those
// that start reversing from standstill score -1. The first 0 must stay chosen:
// candidate 0 forwards, candidate 60 (reverse, exchanged to throttle) when
// moving backwards. A >= comparison would pick the last one instead.
TEST(PlanCommand, TiesGoToTheLowestIndex) {
  // A gain of a few hundred pixels is far below half of the 16384 spacing, so the progress before
  // and after the look-ahead rounds to the same value and their difference is 0.
  Fixture f = straight_track(8);
  f.counters.progress = 1 << 30;  // names element 0
  const Car car = car_at(64.0f, 64.0f);
  for (int32_t c : {0, 60, 61, 1036}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(score_candidate(f.track, f.route, f.counters, false, c, car, DrawSource{}),
                              c == 60 ? -1.0f : 0.0f);
  }
  // The exchange moves the penalty from candidate 60 to candidate 0, which is what makes the
  // lowest tied index differ between the two directions.
  EXPECT_EQ(score_candidate(f.track, f.route, f.counters, true, 0, car, DrawSource{}), -1.0f);
  EXPECT_EQ(score_candidate(f.track, f.route, f.counters, true, 60, car, DrawSource{}), 0.0f);

  const Plan forwards = plan_command(f.track, f.route, f.counters, car, false, DrawSource{});
  EXPECT_EQ(forwards.command, throttle);
  EXPECT_EQ(forwards.score, 0.0f);
  const Plan backwards = plan_command(f.track, f.route, f.counters, car, true, DrawSource{});
  EXPECT_EQ(backwards.command, throttle) << "candidate 60 exchanged";
  EXPECT_EQ(backwards.score, 0.0f);
}

// When no score beats -1e11 (every score is not a number), candidate 0 stays.
TEST(PlanCommand, NotANumberFallsBackToCandidateZero) {
  // A comparison with NaN is false, so no candidate can replace the one the search starts from.
  // The returned score is expected to be NaN too, not the -1e11 starting bound.
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    Vec2 pos;
    Vec2 velocity;
    bool backwards;
    Command want;
  };
  const Case cases[] = {
      {"position not a number", {nan, 64.0f}, {0, 0}, false, throttle},
      {"position not a number, moving backwards", {nan, 64.0f}, {0, 0}, true, reverse},
      {"velocity not a number", {200.0f, 64.0f}, {nan, 0}, false, throttle},
      {"velocity infinite", {200.0f, 64.0f}, {INFINITY, 0}, true, reverse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = straight_track(8);
    f.counters.progress = 1;
    Car car = car_at(c.pos.x, c.pos.y);
    car.velocity = c.velocity;
    const Plan plan = plan_command(f.track, f.route, f.counters, car, c.backwards, DrawSource{});
    EXPECT_EQ(plan.command, c.want);
    EXPECT_TRUE(std::isnan(plan.score));
  }
}

// An empty tile list or an empty point list is enough to skip the search. The answer is still
// candidate 0 with the exchange applied, at score 0.
TEST(PlanCommand, WithoutARouteAnswersCandidateZero) {
  Fixture f = straight_track(8);
  // Ice makes each simulated tick take a random draw, so any simulation would show up in the
  // std::rand sequence checked below.
  f.track.modifiers.push_back(Modifier{TileType::ice, -1000, -1000, 100000, 100000});
  struct Case {
    const char* name;
    bool clear_tiles;
    bool clear_points;
  };
  const Case cases[] = {{"no tiles", true, false}, {"no points", false, true}, {"nothing", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears lists in its own copy, so the next one starts from the full route again.
    Route route = f.route;
    if (c.clear_tiles) route.tiles.clear();
    if (c.clear_points) route.points.clear();
    const Car car = car_at(200.0f, 64.0f);
    for (bool backwards : {false, true}) {
      std::srand(99);
      const Plan plan = plan_command(f.track, route, f.counters, car, backwards, DrawSource{});
      EXPECT_EQ(plan.command, backwards ? reverse : throttle);
      EXPECT_EQ(plan.score, 0.0f);
      // If the planner drew nothing, this is the first value after seeding with 99, the same one
      // that reseeding gives below.
      const int next = std::rand();
      std::srand(99);
      EXPECT_EQ(next, std::rand()) << "nothing was simulated";
    }
  }
}

// On ice every simulated tick draws once: 1038 look-aheads of 60 ticks.
TEST(PlanCommand, OnIceEverySimulatedTickDrawsOnce) {
  Fixture f = straight_track(8);
  f.counters.progress = 1;
  // The ice extends far past the track, so no candidate can drive off it within its 60 ticks and
  // miss a draw.
  f.track.modifiers.push_back(Modifier{TileType::ice, -100000, -100000, 1000000, 1000000});
  const Car car = car_at(200.0f, 64.0f);
  std::srand(2024);
  (void)plan_command(f.track, f.route, f.counters, car, false, DrawSource{});
  const int next = std::rand();
  std::srand(2024);
  // Replays 1038 * 60 = 62280 draws from the same seed. One draw more or fewer in the planner
  // would shift the sequence, and the values compared next would come from different positions.
  for (int32_t k = 0; k < 1038 * 60; ++k) (void)std::rand();
  EXPECT_EQ(next, std::rand());
}

// The planner has to work without heap memory, with and without modifiers on the track. The
// fixtures, route and car are prepared before the first reading so that their own allocations do
// not count.
TEST(PlanCommand, AllocatesNothing) {
  struct Case {
    const char* name;
    Fixture fixture;
    Vec2 pos;
  };
  Fixture icy = ring_track(6, 4);
  icy.track.modifiers.push_back(Modifier{TileType::grass, 0, 0, 50, 50});
  icy.track.modifiers.push_back(Modifier{TileType::ice, 0, 0, 1000, 1000});
  const Case cases[] = {
      {"straight", straight_track(16), {200.0f, 64.0f}},
      {"ring with modifiers", icy, {600.0f, 64.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Route& route = c.fixture.route;
    const RouteCounters counters{1, 0};
    const Car car = car_at(c.pos.x, c.pos.y);
    const std::uint64_t before = testing::allocation_count();
    const Plan plan = plan_command(c.fixture.track, route, counters, car, false, DrawSource{});
    // Read before the assertions, so that nothing but the plan_command call lies between the two
    // readings.
    const std::uint64_t after = testing::allocation_count();
    EXPECT_EQ(after - before, 0u);
    // A planner that did no work would allocate nothing either; a command other than 0 shows that
    // one was chosen.
    EXPECT_NE(plan.command, 0);
  }
  // The counter does see allocations.
  const std::uint64_t before = testing::allocation_count();
  // The vector object and its buffer of three ints are two separate allocations, hence the bound
  // of 2. Deleting it before the reading is fine because the count is a running total that frees
  // do not lower.
  auto* probe = new std::vector<int>(3);
  delete probe;
  EXPECT_GE(testing::allocation_count() - before, 2u);
}

}  // namespace
}  // namespace kartpilot
