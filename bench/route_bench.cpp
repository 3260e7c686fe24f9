// The route build on random grids, where its first-in first-out search does
// the most work: every cell a random piece, four checkpoints at the far
// corners. The sizes show how the build time grows with the number of cells;
// the largest is the case a new user met (a welcome that waits seconds for
// its "1").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "model/model.h"
#include "track/route.h"

namespace kartpilot::bench {
namespace {

// A size x size grid of pieces drawn uniformly from the eight shapes, the
// same for every run (the engine's sequence is fixed by the standard), with
// checkpoints at the corners in the order north-west, north-east,
// south-east, south-west.
TrackMap random_grid(int32_t size) {
  TrackMap track;
  track.tile_width = 128;
  track.tile_height = 128;
  track.columns = size;
  track.rows = size;
  std::mt19937 engine(20240611u);
  track.tiles.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int64_t i = 0; i < int64_t{size} * size; ++i)
    track.tiles.push_back(static_cast<TileShape>(engine() % 8u));
  const int32_t far = size - 1;
  track.path = {{0, 0}, {far, 0}, {far, far}, {0, far}};
  return track;
}

void route_build_random(benchmark::State& state) {
  const TrackMap track = random_grid(static_cast<int32_t>(state.range(0)));
  std::size_t tiles = 0;
  for (auto _ : state) {
    const RouteBuild build = build_whole_route(track, driver_skill_level);
    tiles = build.route.tiles.size();
    benchmark::DoNotOptimize(build.route.points.data());
  }
  state.counters["cells"] = static_cast<double>(track.tiles.size());
  state.counters["route_tiles"] = static_cast<double>(tiles);
}

BENCHMARK(route_build_random)
    ->Name("route_build/random_grid_4_corners")
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kartpilot::bench
