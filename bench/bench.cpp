// The driver's benchmark: the planner on its fast and its straightforward
// path, a whole tick of game handling, tick decoding, and the route build on
// a large grid. Run through scripts/bench, which asks for medians of
// repeated runs; after the table this program prints the planner's
// fast/reference ratios read back from its own JSON output.
//
// Index
//   - Planner        plan_command on three scenes, fast and reference
//   - Game           answer_tick on a 4-car tick, decode_game_state
//   - Route build    build_route + build_passages + build_points, 256 x 256
//   - Main           runs, then the ratio lines
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "memory.h"
#include "planner/command.h"
#include "planner/fast_planner.h"
#include "scenes.h"
#include "track/route.h"

namespace kartpilot::bench {
namespace {

//-----------------------------------------------------------------------------
// Planner
//-----------------------------------------------------------------------------

struct PlanScene {
  const char* name;
  Game game;
  Car car;
};

// plain: the oval, rolling at 100 px/s one index past the start.
// modifiers: the hazards track, a tile before the booster, with the start
//   area, booster and walls in reach but no ice.
// ice: the hazards track, a tile before the ice patch on the west side.
// on_ice: standing on that patch.
std::vector<PlanScene>& plan_scenes() {
  static std::vector<PlanScene> scenes = [] {
    std::vector<PlanScene> out;
    Game oval = prepared_game("oval");
    oval.route.progress = 1;
    oval.route.tick = 120;
    const Car oval_car = car_on_route(oval, 1, 100.0f);
    out.push_back(PlanScene{"plain", oval, oval_car});

    Game hazards = prepared_game("hazards");
    hazards.route.tick = 120;
    const int32_t booster = route_index_at(hazards, 836.0f, 192.0f);
    const int32_t ice = route_index_at(hazards, 192.0f, 416.0f);
    if (booster < 1 || ice < 2) {
      std::fprintf(stderr, "kartpilot_bench: the hazards track has moved its booster or ice\n");
      std::exit(1);
    }
    hazards.route.progress = booster - 1;
    out.push_back(PlanScene{"modifiers", hazards, car_on_route(hazards, booster - 1, 100.0f)});
    hazards.route.progress = ice - 1;
    out.push_back(PlanScene{"ice", hazards, car_on_route(hazards, ice - 1, 100.0f)});
    // On the ice itself every candidate draws from its first tick on.
    Car on_ice = car_on_route(hazards, ice, 100.0f);
    on_ice.pos = Vec2{192.0f, 416.0f};
    hazards.route.progress = ice;
    out.push_back(PlanScene{"on_ice", hazards, on_ice});
    return out;
  }();
  return scenes;
}

// How many times one call draws rand(): found by replaying the sequence.
double draws_per_call(const PlanScene& s) {
  std::srand(12345);
  (void)plan_command(s.game.track, s.game.route, s.car, false);
  const int next = std::rand();
  std::srand(12345);
  for (int32_t n = 0; n <= 1038 * look_ahead_ticks; ++n) {
    if (std::rand() == next) return n;
  }
  return -1.0;
}

void plan_fast(benchmark::State& state, int32_t scene) {
  const PlanScene& s = plan_scenes()[static_cast<std::size_t>(scene)];
  state.counters["rand_draws"] = draws_per_call(s);
  const uint64_t before = heap_count().allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_command(s.game.track, s.game.route, s.car, false));
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(heap_count().allocations - before), benchmark::Counter::kAvgIterations);
}

void plan_reference(benchmark::State& state, int32_t scene) {
  const PlanScene& s = plan_scenes()[static_cast<std::size_t>(scene)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_command_reference(s.game.track, s.game.route, s.car, false));
  }
}

//-----------------------------------------------------------------------------
// Game
//-----------------------------------------------------------------------------

// Four cars on the hazards track near the start, the own car (id 0) first.
std::string four_car_tick(const Game& game) {
  std::vector<Car> cars;
  for (int32_t id = 0; id < 4; ++id) {
    Car car = car_on_route(game, 1 + id % 2, 60.0f + 10.0f * static_cast<float>(id));
    car.id = id;
    car.pos.y += static_cast<float>(id * 9 - 13);
    cars.push_back(car);
  }
  return tick_message_text(cars);
}

void answer_tick_case(benchmark::State& state) {
  Game game = prepared_game("hazards");
  const std::string text = four_car_tick(game);
  cJSON* tick = cJSON_Parse(text.c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer_tick(game, tick, skill_level));
  }
  cJSON_Delete(tick);
}

void decode_game_state_case(benchmark::State& state) {
  const Game game = prepared_game("hazards");
  const std::string text = four_car_tick(game);
  cJSON* tick = cJSON_Parse(text.c_str());
  for (auto _ : state) {
    GameState decoded = decode_game_state(tick);
    benchmark::DoNotOptimize(decoded.cars.data());
  }
  cJSON_Delete(tick);
}

//-----------------------------------------------------------------------------
// Route build
//-----------------------------------------------------------------------------

Route build_all(const TrackMap& track) { return build_whole_route(track, driver_skill_level).route; }

void route_build_case(benchmark::State& state) {
  const TrackMap track = serpentine_grid(256, 64);
  if (build_all(track).tiles != serpentine_road(256, 64, nullptr)) {
    state.SkipWithError("the route does not follow the generated road");
    return;
  }
  // One build outside the timing for the peak of live heap bytes.
  reset_peak();
  const uint64_t live_before = heap_count().live_bytes;
  const std::size_t tiles = build_all(track).tiles.size();
  const uint64_t peak = heap_count().peak_bytes - live_before;
  for (auto _ : state) {
    Route route = build_all(track);
    benchmark::DoNotOptimize(route.points.data());
  }
  state.counters["route_tiles"] = static_cast<double>(tiles);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

//-----------------------------------------------------------------------------
// Main
//-----------------------------------------------------------------------------

void register_all() {
  for (int32_t i = 0; i < static_cast<int32_t>(plan_scenes().size()); ++i) {
    const std::string name = plan_scenes()[static_cast<std::size_t>(i)].name;
    benchmark::RegisterBenchmark(("plan_command/" + name + "/fast").c_str(), plan_fast, i)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("plan_command/" + name + "/reference").c_str(), plan_reference, i)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("answer_tick/hazards_4_cars", answer_tick_case)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("decode_game_state/4_cars", decode_game_state_case)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("route_build/256x256_64_checkpoints", route_build_case)
      ->Unit(benchmark::kMillisecond);
}

// "plan_command <scene>: fast X us, reference Y us, ratio Z" from the medians
// (or, without repetitions, the single runs) in the JSON output.
void print_ratios(const std::string& json_file) {
  std::ifstream in(json_file);
  if (!in) return;
  std::ostringstream read;
  read << in.rdbuf();
  // The library writes NaN (the spread of a counter that is always 0) as
  // NaN (or nan), which is not JSON.
  std::string text = read.str();
  for (const char* word : {"-NaN", "NaN", "-nan", "nan", "-Infinity", "Infinity", "-inf", "inf"}) {
    const std::string value = std::string(": ") + word;
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
      text.replace(at, value.size(), ": null");
    }
  }
  cJSON* root = cJSON_Parse(text.c_str());
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "benchmarks");
  std::map<std::string, double> fast, reference;
  bool medians = false;
  for (const cJSON* b = list != nullptr ? list->child : nullptr; b != nullptr; b = b->next) {
    const cJSON* aggregate = cJSON_GetObjectItemCaseSensitive(b, "aggregate_name");
    medians = medians || (cJSON_IsString(aggregate) && std::strcmp(aggregate->valuestring, "median") == 0);
  }
  for (const cJSON* b = list != nullptr ? list->child : nullptr; b != nullptr; b = b->next) {
    const cJSON* run = cJSON_GetObjectItemCaseSensitive(b, "run_name");
    const cJSON* aggregate = cJSON_GetObjectItemCaseSensitive(b, "aggregate_name");
    const cJSON* time = cJSON_GetObjectItemCaseSensitive(b, "real_time");
    if (!cJSON_IsString(run) || !cJSON_IsNumber(time)) continue;
    if (medians != (cJSON_IsString(aggregate) && std::strcmp(aggregate->valuestring, "median") == 0)) continue;
    std::string name = run->valuestring;
    if (name.rfind("plan_command/", 0) != 0) continue;
    name = name.substr(std::strlen("plan_command/"));
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string scene = name.substr(0, slash);
    (name.substr(slash + 1) == "fast" ? fast : reference)[scene] = time->valuedouble;
  }
  cJSON_Delete(root);
  std::printf("\n%s of plan_command (microseconds):\n", medians ? "Medians" : "Single runs");
  for (const auto& [scene, f] : fast) {
    const auto r = reference.find(scene);
    if (r == reference.end()) continue;
    std::printf("plan_command %s: fast %.1f us, reference %.1f us, ratio %.1f\n", scene.c_str(), f,
                r->second, f > 0.0 ? r->second / f : 0.0);
  }
}

}  // namespace
}  // namespace kartpilot::bench

int main(int argc, char** argv) {
  std::string out_file;
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--benchmark_out=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) out_file = argv[i] + std::strlen(flag);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::fprintf(stderr, "kartpilot_bench: planner kernel %s\n",
               kartpilot::best_fast_kernel() == kartpilot::FastKernel::avx512 ? "avx512"
               : kartpilot::best_fast_kernel() == kartpilot::FastKernel::avx2 ? "avx2"
                                                                               : "portable");
  kartpilot::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!out_file.empty()) kartpilot::bench::print_ratios(out_file);
  return 0;
}
