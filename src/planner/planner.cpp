// The search: every candidate's look-ahead scored against the racing line.
//
// This is the reference planner. It follows the scoring steps one by one in
// single precision and allocates nothing: each candidate runs on a copy of the
// car taken by value. plan_command (fast_planner.cpp) must agree with it to the
// last bit and falls back on it wherever it cannot.
#include <cmath>
#include <cstddef>

#include "planner/planner.h"
#include "planner/internal/look_ahead.h"
#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

float distance(Vec2 a, Vec2 b) {
  const float ex = a.x - b.x;
  const float ey = a.y - b.y;
  return std::sqrt((ex * ex) + (ey * ey));
}

}  // namespace

float route_progress(const Route& route, Vec2 position, int32_t route_index) {
  const int64_t n = static_cast<int64_t>(route.points.size());
  if (n == 0) return 0.0f;
  const int64_t b = route_index;

  // The aim points around b.
  const Vec2 prev = route.points[static_cast<std::size_t>(wrap_index(b - 1, n))];
  const Vec2 cur = route.points[static_cast<std::size_t>(wrap_index(b, n))];
  const Vec2 next = route.points[static_cast<std::size_t>(wrap_index(b + 1, n))];

  // Distances to cur and next.
  const float r = distance(position, cur);
  const float u = distance(position, next);

  // The route direction at cur, in this order (not simplified to
  // next - prev, which can differ in the last bit), and the projection.
  const float ddx = ((next.x - prev.x) + cur.x) - cur.x;
  const float ddy = ((next.y - prev.y) + cur.y) - cur.y;
  const float proj = (((position.x - cur.x) * ddx) + ((position.y - cur.y) * ddy)) /
                     ((ddx * ddx) + (ddy * ddy));

  // Not yet past cur, or past it (also when proj is not a number).
  if (proj < 0.0f) return (static_cast<float>(b) * index_length) - r;
  return (static_cast<float>(b + 1) * index_length) - u;
}

float score_candidate(const TrackMap& track, const Route& route, const RouteCounters& counters,
                      bool moving_backwards, int32_t candidate, Car car, DrawSource draws) {
  return look_ahead::run_candidate(track, route, counters, moving_backwards, candidate, car, draws,
                                   [](int32_t, const Car&, int32_t) {});
}

Plan plan_command_reference(const TrackMap& track, const Route& route,
                            const RouteCounters& counters, const Car& own_car,
                            bool moving_backwards, DrawSource draws) {
  // Without a route there is nothing to measure against: candidate 0.
  if (route.tiles.empty() || route.points.empty()) {
    return Plan{drive_command(0, 0, moving_backwards), 0.0f};
  }

  // The best so far, below every real score.
  float best = starting_best;
  int32_t chosen = 0;

  // Strictly better only: ties keep the lowest index, NaN never wins.
  for (int32_t c = 0; c < candidate_count; ++c) {
    const float s = score_candidate(track, route, counters, moving_backwards, c, own_car, draws);
    if (s > best) {
      best = s;
      chosen = c;
    }
  }

  // The chosen candidate once more; on ice this run draws anew.
  const float score =
      score_candidate(track, route, counters, moving_backwards, chosen, own_car, draws);

  // Its first command and that second score.
  return Plan{drive_command(chosen, 0, moving_backwards), score};
}

}  // namespace kartpilot
