// The planner's trace against the planner itself: the fast plan_command and
// its candidate scores (code of its own) give the command, the score bits and
// the rand() draws the trace shows, also on ice, and planning through the
// trace option gives the same; a path is checked against stepping the vehicle
// model by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <utility>

#include "planner/planner.h"
#include "planner/fast_planner.h"
#include "planner/trace.h"
#include "support/route_fixtures.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

using testing::car_at;
using testing::Fixture;
using testing::ring_track;

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// Where rand() stands: the next two draws.
std::pair<int, int> rand_position() {
  const int a = std::rand();
  const int b = std::rand();
  return {a, b};
}

Fixture icy_ring() {
  Fixture f = ring_track(8, 5);
  f.track.modifiers = {Modifier{TileType::ice, 250, 30, 90, 70},
                       Modifier{TileType::mud, 960, 150, 60, 300}};
  return f;
}

TEST(PlanTrace, ShowsWhatThePlannerDoes) {
  struct Case {
    const char* name;
    Fixture fixture;
    Car car;
    int32_t progress;
    bool backwards;
    bool draws;  // the search draws rand() (a candidate reaches the ice)
  };
  Car rolling = car_at(200.0f, 64.0f);
  rolling.velocity = Vec2{120.0f, 0.0f};
  Car on_ice = car_at(300.0f, 64.0f);
  on_ice.velocity = Vec2{80.0f, 10.0f};
  Car reversing = car_at(1000.0f, 300.0f, 0.0f, 1.0f);
  reversing.velocity = Vec2{0.0f, -40.0f};
  const Case cases[] = {
      {"plain ring", ring_track(8, 5), rolling, 1, false, false},
      {"approaching ice", icy_ring(), rolling, 1, false, true},
      {"on the ice", icy_ring(), on_ice, 2, false, true},
      {"rolling backwards through mud", icy_ring(), reversing, 9, true, false},
  };
  PlanTrace trace;  // reused from case to case, as the tools do
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Route& route = c.fixture.route;
    const RouteCounters counters{c.progress, 200};
    const TrackMap& track = c.fixture.track;

    std::srand(7);
    const auto start = rand_position();
    std::srand(7);
    trace_plan(track, route, counters, c.car, c.backwards, DrawSource{}, trace);
    const auto after_trace = rand_position();
    std::srand(7);
    const Plan plan = plan_command(track, route, counters, c.car, c.backwards, DrawSource{});
    EXPECT_EQ(rand_position(), after_trace) << "the same draws";
    EXPECT_EQ(after_trace != start, c.draws);

    // Planning through the trace option, fast or by the reference: the same
    // plan and draws, and the same trace.
    for (const PlanPath path : {PlanPath::best, PlanPath::reference}) {
      PlanTrace planned;
      std::srand(7);
      const Plan through = plan_command(track, route, counters, c.car, c.backwards, DrawSource{},
                                        PlanOptions{.path = path, .trace = &planned});
      EXPECT_EQ(rand_position(), after_trace) << "the same draws";
      EXPECT_EQ(through.command, plan.command);
      EXPECT_EQ(bits(through.score), bits(plan.score));
      EXPECT_EQ(planned.chosen, trace.chosen);
      EXPECT_EQ(planned.paths, trace.paths);
    }

    ASSERT_TRUE(trace.simulated);
    EXPECT_EQ(trace.command, plan.command);
    EXPECT_EQ(bits(trace.rescore), bits(plan.score));
    EXPECT_EQ(drive_command(trace.chosen, 0, c.backwards), plan.command);

    float scores[candidate_count];
    std::srand(7);
    candidate_scores_with(best_fast_kernel(), track, route, counters, c.car, c.backwards,
                          DrawSource{}, scores);
    ASSERT_EQ(trace.scores.size(), static_cast<std::size_t>(candidate_count));
    int32_t wrong = 0;
    for (int32_t k = 0; k < candidate_count; ++k)
      wrong += bits(trace.scores[static_cast<std::size_t>(k)]) != bits(scores[k]);
    EXPECT_EQ(wrong, 0);

    // The best of each pattern lies in the pattern, and none beats the chosen.
    // Ties keep the lowest index: no earlier candidate scores as high.
    for (int32_t k = 0; k < trace.chosen; ++k)
      EXPECT_FALSE(scores[k] >= scores[trace.chosen]) << "candidate " << k;
    for (int32_t p = 0; p < action_pattern_count; ++p) {
      const int32_t best = trace.pattern_best[p];
      EXPECT_EQ(pattern_of(best), p);
      EXPECT_FALSE(scores[best] > scores[trace.chosen]) << "pattern " << p;
      for (int32_t k = p * switch_positions; k < best; ++k)
        EXPECT_FALSE(scores[k] >= scores[best]) << "pattern " << p << ", candidate " << k;
    }

    // Candidate 0 draws first: stepped by hand from the same start.
    std::srand(7);
    Car car = c.car;
    int32_t index = counters.progress;
    for (int32_t i = 0; i < look_ahead_ticks; ++i) {
      advance_car(car, index, drive_command(0, i, c.backwards), i, track, route, counters,
                  DrawSource{});
      index = follow_route(car, index, track, route);
      EXPECT_EQ(trace.paths[static_cast<std::size_t>(i)], car.pos) << "tick " << i;
    }
    EXPECT_EQ(trace.aim_first_index, counters.progress - 1);
    EXPECT_GE(trace.aim_last_index, index + 1);
  }
}

TEST(PlanTrace, NothingToMeasureAgainstSimulatesNothing) {
  Fixture f = ring_track(8, 5);
  f.route.points.clear();
  PlanTrace trace;
  trace.scores.assign(3, 1.0f);
  trace_plan(f.track, f.route, f.counters, car_at(200.0f, 64.0f), true, DrawSource{}, trace);
  EXPECT_FALSE(trace.simulated);
  EXPECT_TRUE(trace.scores.empty());
  EXPECT_EQ(trace.command, reverse);  // candidate 0, exchanged while moving backwards
}

TEST(PlanTrace, CandidatesByPatternAndSwitchTick) {
  struct Case {
    int32_t candidate, pattern, switch_tick;
  };
  const Case cases[] = {{0, 0, 60}, {60, 0, 0}, {61, 1, 60}, {183, 3, 60}, {912, 14, 2}, {1036, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(pattern_of(c.candidate), c.pattern);
    EXPECT_EQ(switch_tick_of(c.candidate), c.switch_tick);
    // One command before the switch tick, another from it on.
    for (int32_t i = 0; i < look_ahead_ticks; ++i) {
      const int32_t half_start = i < c.switch_tick ? 0 : c.switch_tick;
      EXPECT_EQ(decode_candidate(c.candidate, i), decode_candidate(c.candidate, half_start));
    }
    if (c.switch_tick > 0 && c.switch_tick < look_ahead_ticks) {
      EXPECT_NE(decode_candidate(c.candidate, c.switch_tick),
                decode_candidate(c.candidate, c.switch_tick - 1));
    }
  }
}

}  // namespace
}  // namespace kartpilot
