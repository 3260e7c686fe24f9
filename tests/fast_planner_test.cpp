// The fast search against the reference: the same command, the same score bit
// patterns and the same draws of rand(), on every kernel this processor has.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "planner/planner.h"
#include "planner/fast_planner.h"
#include "planner/trace.h"
#include "support/alloc_counter.h"
#include "support/route_fixtures.h"
#include "vehicle/vehicle.h"

namespace kartpilot {

void PrintTo(FastKernel kernel, std::ostream* os) {
  *os << (kernel == FastKernel::avx512 ? "avx512" : kernel == FastKernel::avx2 ? "avx2" : "portable");
}

namespace {

using testing::car_at;
using testing::Fixture;
using testing::ring_track;

//-----------------------------------------------------------------------------
// Tracks
//-----------------------------------------------------------------------------

// A rectangle of the given kind covering tile (x, y) in part.
Modifier patch(TileType type, int32_t x, int32_t y, int32_t width, int32_t height) {
  return Modifier{type, x, y, width, height};
}

// The ring without modifiers.
Fixture plain_ring() { return ring_track(8, 5); }

// Mud, booster, banana and oil on the ring's straights and corners, with an
// overlap where grass listed first hides a booster, and an empty rectangle.
Fixture hazard_ring() {
  Fixture f = ring_track(8, 5);
  f.track.modifiers = {
      patch(TileType::startarea, 140, 20, 100, 88),
      patch(TileType::grass, 600, 10, 60, 40),
      patch(TileType::booster, 610, 20, 16, 84),  // under the grass in part
      patch(TileType::booster, 400, 24, 16, 80),
      patch(TileType::mud, 960, 150, 60, 300),
      patch(TileType::banana, 700, 560, 16, 16),
      patch(TileType::oil, 420, 540, 64, 42),
      patch(TileType::wall, 0, 300, 40, 100),
      patch(TileType::water, 880, 20, 40, 40),
      patch(TileType::track, 200, 600, 0, 50),  // contains no point
      patch(TileType::mud, 30, 200, 80, 260),
  };
  return f;
}

// The hazards and ice patches along the way, one in a corner.
Fixture icy_ring() {
  Fixture f = hazard_ring();
  f.track.modifiers.push_back(patch(TileType::ice, 250, 30, 90, 70));
  f.track.modifiers.push_back(patch(TileType::ice, 920, 500, 100, 100));
  f.track.modifiers.push_back(patch(TileType::ice, 20, 20, 90, 90));
  return f;
}

// Ice strips across the top straight with gaps of a few ticks between them,
// so that look-aheads leave one and reach the next, and a patch in a corner.
Fixture ice_strips() {
  Fixture f = ring_track(8, 5);
  for (int32_t x = 180; x < 900; x += 110) f.track.modifiers.push_back(patch(TileType::ice, x, 10, 50, 110));
  f.track.modifiers.push_back(patch(TileType::booster, 620, 40, 16, 60));
  f.track.modifiers.push_back(patch(TileType::ice, 900, 20, 100, 100));
  f.track.modifiers.push_back(patch(TileType::ice, 20, 520, 90, 90));
  return f;
}

// Tiles 160 wide and 112 high, so the outer ring radius (160 - 20) exceeds the
// tile height, with a mud strip and a booster.
Fixture wide_ring() {
  Fixture f;
  f.track.tile_width = 160;
  f.track.tile_height = 112;
  f.track.columns = 6;
  f.track.rows = 4;
  for (int32_t x = 0; x < 5; ++x) f.route.tiles.push_back({x, 0});
  for (int32_t y = 0; y < 3; ++y) f.route.tiles.push_back({5, y});
  for (int32_t x = 5; x > 0; --x) f.route.tiles.push_back({x, 3});
  for (int32_t y = 3; y > 0; --y) f.route.tiles.push_back({0, y});
  testing::fill_passages_and_centres(f);
  f.track.modifiers = {patch(TileType::mud, 300, 10, 50, 90), patch(TileType::booster, 820, 150, 80, 16)};
  return f;
}

// A route that passes one tile twice, with codes the lane table has no lane
// for (5, 0, 17, -3), fewer passage codes than tiles, and more aim points
// than tiles.
Fixture odd_route() {
  Fixture f = ring_track(5, 4);
  // Back and forth over the north row's second tile.
  f.route.tiles.insert(f.route.tiles.begin() + 2, TilePos{1, 0});
  testing::fill_passages_and_centres(f);
  f.route.passages[4] = 5;
  f.route.passages[6] = 0;
  f.route.passages[7] = 17;
  f.route.passages[8] = -3;
  f.route.passages.pop_back();
  f.route.points.push_back(Vec2{300.0f, 300.0f});
  f.route.points.push_back(Vec2{100.0f, 400.0f});
  f.track.modifiers = {patch(TileType::oil, 100, 20, 200, 90), patch(TileType::ice, 500, 300, 60, 60)};
  return f;
}

// A route of one tile and a route of two points.
Fixture tiny_route(int32_t tiles) {
  Fixture f = ring_track(2, 2);
  f.route.tiles.resize(static_cast<std::size_t>(tiles));
  f.route.passages.resize(static_cast<std::size_t>(tiles));
  f.route.points.resize(static_cast<std::size_t>(tiles));
  return f;
}

//-----------------------------------------------------------------------------
// Random states
//-----------------------------------------------------------------------------

// splitmix64: the same states on every platform.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi).
  float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next() >> 40) * (1.0f / 16777216.0f);
  }
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  bool chance(int32_t percent) { return below(100) < percent; }
};

struct State {
  Route route;
  RouteCounters counters;
  Car car;
  bool backwards = false;
};

// A state near the route: mostly on or beside a route tile near progress,
// sometimes anywhere around the track; speeds up to past the terminal speeds,
// any heading, drift flags, boost stamps in and out of their window.
State random_state(const Fixture& f, Random& rng) {
  State s;
  s.route = f.route;
  const int32_t n = static_cast<int32_t>(f.route.tiles.size());
  const int32_t laps = rng.below(4);
  const int32_t at = rng.below(n);
  s.counters.progress = rng.chance(5) ? -1 : laps * n + at;
  if (rng.chance(3)) s.counters.progress = (1 << 30) + at;
  s.counters.tick = rng.below(3000);

  const float w = static_cast<float>(f.track.tile_width);
  const float h = static_cast<float>(f.track.tile_height);
  Car& car = s.car;
  car.id = 7;
  if (rng.chance(80)) {
    const TilePos tile = f.route.tiles[static_cast<std::size_t>((at + rng.below(3) + n - 1) % n)];
    car.pos = Vec2{static_cast<float>(tile.tile_x) * w + rng.uniform(0.0f, w),
                   static_cast<float>(tile.tile_y) * h + rng.uniform(0.0f, h)};
  } else {
    car.pos = Vec2{rng.uniform(-200.0f, static_cast<float>(f.track.columns) * w + 200.0f),
                   rng.uniform(-200.0f, static_cast<float>(f.track.rows) * h + 200.0f)};
  }
  const float heading = rng.uniform(-3.14159265f, 3.14159265f);
  const float length = rng.chance(70) ? 1.0f : rng.uniform(0.2f, 3.0f);
  car.direction = Vec2{std::cos(heading) * length, std::sin(heading) * length};
  if (rng.chance(1)) car.direction = Vec2{0.0f, 0.0f};

  const int32_t speed_kind = rng.below(10);
  float speed = 0.0f;
  if (speed_kind < 2) speed = rng.uniform(0.0f, 2.0f);             // standstill
  else if (speed_kind < 7) speed = rng.uniform(0.0f, 150.0f);      // up to in-lane terminal
  else if (speed_kind < 9) speed = rng.uniform(150.0f, 400.0f);    // boosted, beyond
  else speed = rng.uniform(400.0f, 3000.0f);                      // the drag overshoots
  const float course = rng.chance(70) ? heading + rng.uniform(-0.5f, 0.5f) : rng.uniform(-3.14159265f, 3.14159265f);
  car.velocity = Vec2{std::cos(course) * speed, std::sin(course) * speed};
  if (rng.chance(1)) car.velocity = Vec2{INFINITY, 0.0f};

  car.drift = rng.below(3);
  switch (rng.below(4)) {
    case 0: car.boost_tick = no_tick; break;
    case 1: car.boost_tick = s.counters.tick - rng.below(80); break;  // in the window or leaving it
    case 2: car.boost_tick = s.counters.tick - 75 - rng.below(10); break;  // about to end
    default: car.boost_tick = s.counters.tick + rng.below(5); break;  // stamped ahead
  }
  // As the game handling forms it, but not always: both values for any state.
  const float dot = car.velocity.x * car.direction.x + car.velocity.y * car.direction.y;
  s.backwards = rng.chance(85) ? dot < 0.0f : rng.chance(50);
  return s;
}

//-----------------------------------------------------------------------------
// Comparison
//-----------------------------------------------------------------------------

constexpr FastKernel all_kernels[] = {FastKernel::portable, FastKernel::avx2, FastKernel::avx512};

const char* kernel_name(FastKernel k) {
  switch (k) {
    case FastKernel::avx512: return "avx512";
    case FastKernel::avx2: return "avx2";
    case FastKernel::portable: break;
  }
  return "portable";
}

// Ends the test as skipped, with the reason, where the kernel cannot run.
#define SKIP_WITHOUT(kernel)                                                                  \
  if (!fast_kernel_available(kernel))                                                         \
  GTEST_SKIP() << "the " << kernel_name(kernel)                                               \
               << " kernel cannot run on this processor, so it is not compared here"

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// Where rand() stands: the next two draws.
std::pair<int, int> rand_position() {
  const int a = std::rand();
  const int b = std::rand();
  return {a, b};
}

// Every candidate's score and the plan on the kernel, against the reference.
void expect_same_as_reference(FastKernel kernel, const Fixture& f, const State& s, unsigned seed,
                              IceDraws ice_draws = IceDraws::ahead) {
  static float want[candidate_count];
  static float got[candidate_count];
  std::srand(seed);
  for (int32_t c = 0; c < candidate_count; ++c) {
    want[c] = score_candidate(f.track, s.route, s.counters, s.backwards, c, s.car, DrawSource{});
  }
  const auto want_draws = rand_position();
  std::srand(seed + 1);
  const Plan want_plan = plan_command_reference(f.track, s.route, s.counters, s.car, s.backwards,
                                                DrawSource{});
  const auto want_plan_draws = rand_position();

  std::srand(seed);
  candidate_scores_with(kernel, f.track, s.route, s.counters, s.car, s.backwards, DrawSource{},
                        got, ice_draws);
  EXPECT_EQ(rand_position(), want_draws) << "draws of the scores";
  int32_t wrong = 0;
  for (int32_t c = 0; c < candidate_count; ++c) {
    if (bits(got[c]) != bits(want[c]) && wrong++ < 3) {
      ADD_FAILURE() << "candidate " << c << ": " << got[c] << " (" << std::hex << bits(got[c])
                    << "), reference " << want[c] << " (" << bits(want[c]) << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
  std::srand(seed + 1);
  const Plan plan = plan_command_with(kernel, f.track, s.route, s.counters, s.car, s.backwards,
                                      DrawSource{}, ice_draws);
  EXPECT_EQ(rand_position(), want_plan_draws) << "draws of the plan";
  EXPECT_EQ(plan.command, want_plan.command);
  EXPECT_EQ(bits(plan.score), bits(want_plan.score)) << plan.score << " vs " << want_plan.score;
}

struct TrackCase {
  const char* name;
  Fixture (*make)();
  int32_t states;
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

Fixture one_tile() { return tiny_route(1); }
Fixture two_tiles() { return tiny_route(2); }

// Thousands of random states over tracks with every modifier kind, on each
// kernel. Each track and kernel is its own test so that the suite runs them
// side by side.
class FastMatchesReference : public ::testing::TestWithParam<std::tuple<TrackCase, FastKernel>> {};

TEST_P(FastMatchesReference, OnRandomStates) {
  const auto& [tc, kernel] = GetParam();
  SKIP_WITHOUT(kernel);
  const Fixture f = tc.make();
  Random rng{0x5eed0000ull + static_cast<uint64_t>(tc.states) * 131u + std::string(tc.name).size()};
  for (int32_t i = 0; i < tc.states; ++i) {
    const State s = random_state(f, rng);
    SCOPED_TRACE("state " + std::to_string(i) + " at (" + std::to_string(s.car.pos.x) + ", " +
                 std::to_string(s.car.pos.y) + ") progress " + std::to_string(s.counters.progress));
    expect_same_as_reference(kernel, f, s, 1000u + static_cast<unsigned>(i));
    if (::testing::Test::HasFailure()) break;
  }
}

// The trace from the kernel's lanes against the reference's trace of the
// same state: every score and position bit, the choice overall and per
// pattern, the aim indices, the rescore and where the draws end.
void expect_trace_as_reference(FastKernel kernel, const Fixture& f, const State& s, unsigned seed) {
  static PlanTrace want;
  static PlanTrace got;  // reused, as the tools reuse theirs
  std::srand(seed);
  RandomState want_state = save_random_state();
  RandomState got_state = want_state;
  trace_plan_reference(f.track, s.route, s.counters, s.car, s.backwards, DrawSource{&want_state}, want);
  trace_plan_with(kernel, f.track, s.route, s.counters, s.car, s.backwards, DrawSource{&got_state}, got);
  ASSERT_EQ(got.simulated, want.simulated);
  ASSERT_EQ(got.scores.size(), want.scores.size());
  ASSERT_EQ(got.paths.size(), want.paths.size());
  for (std::size_t c = 0; c < want.scores.size(); ++c) {
    ASSERT_EQ(bits(got.scores[c]), bits(want.scores[c])) << "score of candidate " << c;
    const std::size_t first = c * look_ahead_ticks;
    for (std::size_t i = first; i < first + look_ahead_ticks; ++i) {
      ASSERT_EQ(bits(got.paths[i].x), bits(want.paths[i].x)) << "candidate " << c << " tick " << i - first;
      ASSERT_EQ(bits(got.paths[i].y), bits(want.paths[i].y)) << "candidate " << c << " tick " << i - first;
    }
  }
  EXPECT_EQ(got.chosen, want.chosen);
  EXPECT_EQ(bits(got.rescore), bits(want.rescore));
  EXPECT_EQ(got.command, want.command);
  for (int32_t p = 0; p < action_pattern_count; ++p) EXPECT_EQ(got.pattern_best[p], want.pattern_best[p]);
  EXPECT_EQ(got.aim_first_index, want.aim_first_index);
  EXPECT_EQ(got.aim_last_index, want.aim_last_index);
  EXPECT_EQ(std::memcmp(got_state.words, want_state.words, sizeof got_state.words), 0)
      << "the draws ended elsewhere";
}

// A tenth as many states as the search's own test: the reference trace is slow.
TEST_P(FastMatchesReference, TracesAsTheReference) {
  const auto& [tc, kernel] = GetParam();
  SKIP_WITHOUT(kernel);
  const Fixture f = tc.make();
  Random rng{0x7ace0000ull + static_cast<uint64_t>(tc.states) * 131u + std::string(tc.name).size()};
  for (int32_t i = 0; i < tc.states / 10; ++i) {
    const State s = random_state(f, rng);
    SCOPED_TRACE("state " + std::to_string(i) + " at (" + std::to_string(s.car.pos.x) + ", " +
                 std::to_string(s.car.pos.y) + ") progress " + std::to_string(s.counters.progress));
    expect_trace_as_reference(kernel, f, s, 3000u + static_cast<unsigned>(i));
    if (::testing::Test::HasFailure()) break;
  }
}

const TrackCase track_cases[] = {
    {"plain", plain_ring, 400},      {"hazards", hazard_ring, 500}, {"ice", icy_ring, 500},
    {"ice_strips", ice_strips, 400}, {"wide", wide_ring, 400},      {"odd", odd_route, 400},
    {"one_tile", one_tile, 150},     {"two_tiles", two_tiles, 150},
};

std::string kernel_param_name(const ::testing::TestParamInfo<FastKernel>& info) {
  return kernel_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Tracks, FastMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(track_cases), ::testing::ValuesIn(all_kernels)),
                         [](const ::testing::TestParamInfo<std::tuple<TrackCase, FastKernel>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  kernel_name(std::get<1>(info.param));
                         });

//-----------------------------------------------------------------------------
// Chosen states
//-----------------------------------------------------------------------------

// What the sharing of look-aheads rests on: every candidate holds its row's
// s = 0 command before its switch tick and its row's s = 60 command from it on.
TEST(FastPlanner, EveryCandidateHoldsTwoConstantHalves) {
  for (int32_t c = 0; c < candidate_count; ++c) {
    const int32_t row = c / switch_positions;
    const int32_t k = look_ahead_ticks - c % switch_positions;
    const Command before = decode_candidate(row * switch_positions, 0);
    const Command after = decode_candidate(row * switch_positions + switch_positions - 1, 0);
    for (int32_t i = 0; i < look_ahead_ticks; ++i) {
      ASSERT_EQ(decode_candidate(c, i), i < k ? before : after) << "candidate " << c << " tick " << i;
    }
  }
}

Fixture many_modifiers(int32_t count) {
  Fixture f = hazard_ring();
  // Small grass squares off the road, then the hazards as before.
  std::vector<Modifier> extra;
  for (int32_t m = 0; m < count; ++m) extra.push_back(patch(TileType::grass, 2000 + 20 * m, 2000, 10, 10));
  f.track.modifiers.insert(f.track.modifiers.begin(), extra.begin(), extra.end());
  return f;
}

// One row of 64-pixel tiles, on which a boosted car crosses several within
// the look-ahead, and ice over tiles 32 to 35. Route index INT32_MAX falls on
// tile 31 (INT32_MAX = 31 modulo 48), so a car that counts on past it finds
// its lane where the reference finds none, runs onto the ice faster, and
// draws a different number of times (the scores are 2^38 there, too coarse
// to tell).
Fixture fast_row() {
  Fixture f = testing::straight_track(48, 64, 64);
  f.track.modifiers.push_back(patch(TileType::ice, 32 * 64, 0, 4 * 64, 64));
  return f;
}

// A boosted car under throttle inside the tile of route index `progress`.
State crossing_tiles(const Fixture& f, int32_t progress) {
  State s;
  s.route = f.route;
  s.counters.progress = progress;
  s.counters.tick = 10;
  const TilePos tile = f.route.tiles[static_cast<std::size_t>(
      wrap_index(progress, static_cast<int64_t>(f.route.tiles.size())))];
  s.car = car_at(static_cast<float>(tile.tile_x * 64 + 40), 32.0f);
  s.car.velocity = Vec2{140.0f, 0.0f};
  s.car.boost_tick = 10;
  return s;
}

// How far the route index of that car gets in the look-ahead under throttle.
int32_t tiles_crossed(const Fixture& f, const State& s) {
  Car car = s.car;
  int32_t p = s.counters.progress;
  for (int32_t i = 0; i < look_ahead_ticks; ++i) {
    advance_car(car, p, throttle, i, f.track, s.route, s.counters, DrawSource{});
    p = follow_route(car, p, f.track, s.route);
  }
  return p - s.counters.progress;
}

class OnKernel : public ::testing::TestWithParam<FastKernel> {
 protected:
  void SetUp() override { SKIP_WITHOUT(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, OnKernel, ::testing::ValuesIn(all_kernels), kernel_param_name);

// Near the top of the int32 range the lanes could count route indices past
// INT32_MAX, where follow_route stops: there the reference runs. The car
// really crosses tiles (at least four, as the same tile with a small index
// shows), so from 3 below the top a lane that counted on would score
// differently.
TEST_P(OnKernel, ProgressNearTheTopOfTheRange) {
  const Fixture f = fast_row();
  for (const int32_t below_top : {64, 63, 40, 3, 1}) {
    SCOPED_TRACE("progress INT32_MAX - " + std::to_string(below_top));
    const int32_t progress = INT32_MAX - below_top;
    const int32_t same_tile = wrap_index(progress, static_cast<int64_t>(f.route.tiles.size()));
    ASSERT_GE(tiles_crossed(f, crossing_tiles(f, same_tile)), 4);
    expect_same_as_reference(GetParam(), f, crossing_tiles(f, progress), 78u);
  }
}

// States at the edges of what the lanes hold, and the cases that go to the
// reference (which must then give the reference's result too).
TEST_P(OnKernel, ChosenStatesMatchTheReference) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    Fixture fixture;
    Vec2 pos;
    Vec2 direction;
    Vec2 velocity;
    int32_t progress;
    int32_t drift;
    int32_t tick;
    int32_t boost_tick;
    bool backwards;
  };
  Fixture zero_width = plain_ring();
  zero_width.track.tile_width = 0;
  Fixture negative_height = plain_ring();
  negative_height.track.tile_height = -128;
  Fixture huge_tiles = plain_ring();
  for (TilePos& t : huge_tiles.route.tiles) t.tile_x += 1 << 30;
  Fixture min_tiles = plain_ring();
  min_tiles.route.tiles[2] = TilePos{INT32_MIN, INT32_MIN};
  Fixture start_on_ice = icy_ring();
  const Case cases[] = {
      {"rolling on the straight", plain_ring(), {300, 64}, {1, 0}, {100, 0}, 2, 0, 10, no_tick, false},
      {"into the corner with boost", hazard_ring(), {900, 64}, {1, 0}, {140, 5}, 6, 1, 500, 480, false},
      {"boost ends within the look-ahead", hazard_ring(), {380, 60}, {1, 0}, {120, 0}, 2, 0, 175, 100, false},
      {"boost stamped in the future", hazard_ring(), {380, 60}, {1, 0}, {120, 0}, 2, 0, 175, 178, false},
      {"standing on the booster", hazard_ring(), {405, 64}, {1, 0}, {10, 0}, 3, 0, 10, no_tick, false},
      {"standing in mud", hazard_ring(), {990, 300}, {0, 1}, {20, 20}, 9, 0, 10, no_tick, false},
      {"on oil, moving backwards", hazard_ring(), {450, 560}, {-1, 0}, {40, 0}, 13, 0, 10, no_tick, true},
      {"on the banana", hazard_ring(), {708, 568}, {-1, 0}, {80, 0}, 11, 2, 10, no_tick, false},
      {"approaching ice", icy_ring(), {200, 64}, {1, 0}, {120, 0}, 1, 0, 10, no_tick, false},
      {"starting on ice", start_on_ice, {300, 64}, {1, 0}, {120, 0}, 2, 0, 10, no_tick, false},
      {"ice in the corner", icy_ring(), {960, 440}, {0, 1}, {90, 0}, 10, 0, 10, no_tick, false},
      {"before the ice strips", ice_strips(), {140, 64}, {1, 0}, {130, 0}, 1, 0, 10, no_tick, false},
      {"on a strip, boosted", ice_strips(), {300, 64}, {1, 0}, {130, 0}, 2, 1, 10, 5, false},
      {"between two strips", ice_strips(), {345, 60}, {1, 0.1f}, {140, 10}, 2, 0, 10, no_tick, false},
      {"between strips, reversing", ice_strips(), {565, 64}, {-1, 0}, {-30, 0}, 4, 0, 10, no_tick, true},
      {"standing on a strip", ice_strips(), {420, 64}, {0, 1}, {0, 0}, 3, 0, 10, no_tick, false},
      {"progress at -1", plain_ring(), {64, 64}, {1, 0}, {0, 0}, -1, 0, 0, no_tick, false},
      {"progress INT32_MIN", plain_ring(), {300, 64}, {1, 0}, {100, 0}, INT32_MIN, 0, 10, no_tick, false},
      {"tick near INT32_MAX", plain_ring(), {300, 64}, {1, 0}, {100, 0}, 2, 0, INT32_MAX - 3, INT32_MAX - 70, false},
      {"tile width 0", zero_width, {300, 64}, {1, 0}, {100, 0}, 2, 0, 10, no_tick, false},
      {"negative tile height", negative_height, {300, -64}, {1, 0}, {100, 0}, 2, 0, 10, no_tick, false},
      {"tiles beyond 2^30", huge_tiles, {300, 64}, {1, 0}, {100, 0}, 2, 0, 10, no_tick, false},
      {"a route tile at INT32_MIN", min_tiles, {nan, 64}, {1, 0}, {100, 0}, 1, 0, 10, no_tick, false},
      {"255 modifiers before the hazards", many_modifiers(245), {405, 64}, {1, 0}, {100, 0}, 3, 0, 10, no_tick, false},
      {"257 modifiers before the hazards", many_modifiers(247), {405, 64}, {1, 0}, {100, 0}, 3, 0, 10, no_tick, false},
      {"no heading", plain_ring(), {300, 64}, {0, 0}, {100, 0}, 2, 0, 10, no_tick, false},
      {"long heading", plain_ring(), {300, 64}, {3, 4}, {100, 0}, 2, 0, 10, no_tick, false},
      {"tiny velocity", plain_ring(), {300, 64}, {1, 0}, {1e-40f, -1e-39f}, 2, 0, 10, no_tick, false},
      {"exploding speed", plain_ring(), {300, 64}, {1, 0}, {5000, 300}, 2, 0, 10, no_tick, false},
      {"infinite velocity", plain_ring(), {300, 64}, {1, 0}, {INFINITY, 0}, 2, 0, 10, no_tick, true},
      {"position far away", plain_ring(), {1e30f, -1e30f}, {1, 0}, {100, 0}, 2, 0, 10, no_tick, false},
      {"position infinite", plain_ring(), {-INFINITY, 64}, {1, 0}, {100, 0}, 2, 0, 10, no_tick, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    s.route = c.fixture.route;
    s.counters.progress = c.progress;
    s.counters.tick = c.tick;
    s.car = car_at(c.pos.x, c.pos.y, c.direction.x, c.direction.y);
    s.car.velocity = c.velocity;
    s.car.drift = c.drift;
    s.car.boost_tick = c.boost_tick;
    s.backwards = c.backwards;
    expect_same_as_reference(GetParam(), c.fixture, s, 77u);
  }
}

// Where rand()'s state cannot be taken out, candidates on ice draw rand()
// themselves, one after the other: the same scores and draws.
TEST_P(OnKernel, DrawsRandItselfWhereDrawsCannotBeMadeAhead) {
  for (const auto make : {icy_ring, ice_strips}) {
    const Fixture f = make();
    Random rng{4242};
    for (int32_t i = 0; i < 40 && !::testing::Test::HasFailure(); ++i) {
      SCOPED_TRACE("state " + std::to_string(i));
      expect_same_as_reference(GetParam(), f, random_state(f, rng), 500u + static_cast<unsigned>(i),
                               IceDraws::from_source);
    }
  }
}

// With a source that owns a state, the fast search draws from that state
// alone: the reference's scores, plan and draws from an equal state, and
// rand() untouched. With draws made ahead and without.
TEST_P(OnKernel, AnOwnedSourceDrawsAsTheReferenceAndLeavesRandAlone) {
  int32_t drew = 0;  // states whose search drew at all
  for (const bool ahead : {true, false}) {
    for (const auto make : {icy_ring, ice_strips}) {
      const Fixture f = make();
      Random rng{ahead ? 313u : 314u};
      for (int32_t i = 0; i < 30 && !::testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE(std::string(ahead ? "ahead" : "one by one") + ", state " + std::to_string(i));
        const State s = random_state(f, rng);
        std::srand(900u + static_cast<unsigned>(i));
        RandomState want_state = save_random_state();
        RandomState got_state = want_state;
        const RandomState start = want_state;
        std::srand(4u);
        const auto rand_before = rand_position();
        std::srand(4u);
        const Plan want = plan_command_reference(f.track, s.route, s.counters, s.car, s.backwards,
                                                 DrawSource{&want_state});
        const Plan got = plan_command_with(GetParam(), f.track, s.route, s.counters, s.car,
                                           s.backwards, DrawSource{&got_state},
                                           ahead ? IceDraws::ahead : IceDraws::from_source);
        EXPECT_EQ(rand_position(), rand_before) << "rand() moved";
        EXPECT_EQ(got.command, want.command);
        EXPECT_EQ(bits(got.score), bits(want.score));
        EXPECT_EQ(std::memcmp(got_state.words, want_state.words, sizeof got_state.words), 0)
            << "the owned state ended elsewhere";
        drew += std::memcmp(start.words, want_state.words, sizeof start.words) != 0;
      }
    }
  }
  EXPECT_GT(drew, 0) << "no state drew: the ice was never reached";
}

// The fast search allocates nothing, also where candidates reach ice.
TEST_P(OnKernel, AllocatesNothing) {
  for (const auto make : {icy_ring, ice_strips}) {
    const Fixture f = make();
    Random rng{99};
    for (int32_t i = 0; i < 20; ++i) {
      const State s = random_state(f, rng);
      const std::uint64_t before = testing::allocation_count();
      const Plan plan = plan_command_with(GetParam(), f.track, s.route, s.counters, s.car,
                                          s.backwards, DrawSource{});
      EXPECT_EQ(testing::allocation_count() - before, 0u);
      EXPECT_GE(plan.command, 1);
    }
  }
}

}  // namespace
}  // namespace kartpilot
