// The driver's benchmark: the planner on each kernel and on its
// straightforward path, a whole tick of game handling, recorded races
// replayed tick by tick, tick decoding, and the route build on a large grid.
// Run through scripts/bench, which asks for medians of repeated runs; after
// the table this program prints the planner's ratios and the races' tick
// times read back from its own JSON output.
//
// Own options (the others go to the benchmark library; --help lists both):
//   --kernel=best|portable|avx2|avx512|all   the kernels timed (default best)
//   --race=FILE                               a recording to replay as well
//                                             (the driver's or an arena's)
//   --version                                 the name and version
//
// Exit status (the tools' one convention): 0 every case ran; 1 a case
// reported an error (a kernel that disagrees with the reference, a scene that
// moved); 2 bad usage; 3 a --race file that cannot be read.
//
// Index
//   - Options        --kernel, --race
//   - Planner        plan_command on four scenes, per kernel and reference,
//                    each kernel first checked against the reference
//   - Game           answer_tick on a 4-car tick, decode_game_state
//   - Races          recorded races through answer_tick, per tick
//   - Route build    build_whole_route, 256 x 256
//   - Main           the processor and its kernels, runs, the summary lines,
//                    --help, --version, the exit status
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/agreement.h"
#include "client/game.h"
#include "client/settings.h"
#include "bench/memory.h"
#include "planner/planner.h"
#include "planner/fast_planner.h"
#include "bench/races.h"
#include "bench/scenes.h"
#include "track/route.h"

namespace kartpilot::bench {
namespace {

//-----------------------------------------------------------------------------
// Options
//-----------------------------------------------------------------------------

// A path through plan_command: one kernel, or the reference.
struct Path {
  const char* name;
  PlanPath plan;
  FastKernel kernel;  // unused for the reference
};

constexpr Path kernel_paths[] = {
    {"portable", PlanPath::portable, FastKernel::portable},
    {"avx2", PlanPath::avx2, FastKernel::avx2},
    {"avx512", PlanPath::avx512, FastKernel::avx512},
};
constexpr Path reference_path{"reference", PlanPath::reference, FastKernel::portable};

struct Options {
  std::vector<Path> kernels;       // available ones only
  std::vector<std::string> races;  // recordings to replay
};

Options& options() {
  static Options o;
  return o;
}

const char* kernel_name(FastKernel k) {
  return k == FastKernel::avx512 ? "avx512" : k == FastKernel::avx2 ? "avx2" : "portable";
}

// What a kernel needs of the processor, for the line that says why it is skipped.
const char* kernel_needs(FastKernel k) {
  return k == FastKernel::avx512 ? "AVX-512F" : k == FastKernel::avx2 ? "AVX2" : "nothing";
}

// The processor's model name as the operating system reports it.
std::string processor_name() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (line.rfind("model name", 0) != 0 || colon == std::string::npos) continue;
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string("unknown") : line.substr(start);
  }
  return "unknown";
}

// "processor: NAME; kernels: portable, avx2; avx512 skipped: this processor
// lacks AVX-512F; the driver uses avx2"
std::string machine_line() {
  std::string line = "processor: " + processor_name() + "; kernels here:";
  std::string skipped;
  for (const Path& p : kernel_paths) {
    if (fast_kernel_available(p.kernel)) {
      line += std::string(" ") + p.name;
    } else {
      skipped += std::string("; ") + p.name + " skipped: this processor lacks " + kernel_needs(p.kernel);
    }
  }
  return line + skipped + "; the driver uses " + kernel_name(best_fast_kernel());
}

// Takes the options of this program out of argv; false (with a message) for
// a kernel name it does not know.
bool take_options(int& argc, char** argv) {
  std::string kernel = "best";
  std::vector<std::string> races = {std::string(KARTPILOT_BENCH_DIR) + "/races/hazards.jsonl",
                                    std::string(KARTPILOT_BENCH_DIR) + "/races/oval.jsonl"};
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--kernel=", 0) == 0) {
      kernel = arg.substr(9);
    } else if (arg.rfind("--race=", 0) == 0) {
      races.push_back(arg.substr(7));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  Options& o = options();
  o.races = races;
  for (const Path& p : kernel_paths) {
    const bool wanted = kernel == "all" || kernel == p.name ||
                        (kernel == "best" && p.kernel == best_fast_kernel());
    if (!wanted) continue;
    if (fast_kernel_available(p.kernel)) {
      o.kernels.push_back(p);
    } else {
      std::fprintf(stderr, "kartpilot_bench: the %s kernel is skipped: this processor lacks %s\n", p.name,
                   kernel_needs(p.kernel));
    }
  }
  if (o.kernels.empty() && kernel != "all" && kernel != "best" && kernel != "portable" &&
      kernel != "avx2" && kernel != "avx512") {
    std::fprintf(stderr, "kartpilot_bench: --kernel=%s: expected best, portable, avx2, avx512 or all\n",
                 kernel.c_str());
    return false;
  }
  return true;
}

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
    oval.counters.progress = 1;
    oval.counters.tick = 120;
    const Car oval_car = car_on_route(oval, 1, 100.0f);
    out.push_back(PlanScene{"plain", oval, oval_car});

    Game hazards = prepared_game("hazards");
    hazards.counters.tick = 120;
    const int32_t booster = route_index_at(hazards, 836.0f, 192.0f);
    const int32_t ice = route_index_at(hazards, 192.0f, 416.0f);
    if (booster < 1 || ice < 2) {
      std::fprintf(stderr, "kartpilot_bench: the hazards track has moved its booster or ice\n");
      std::exit(1);
    }
    hazards.counters.progress = booster - 1;
    out.push_back(PlanScene{"modifiers", hazards, car_on_route(hazards, booster - 1, 100.0f)});
    hazards.counters.progress = ice - 1;
    out.push_back(PlanScene{"ice", hazards, car_on_route(hazards, ice - 1, 100.0f)});
    // On the ice itself every candidate draws from its first tick on.
    Car on_ice = car_on_route(hazards, ice, 100.0f);
    on_ice.pos = Vec2{192.0f, 416.0f};
    hazards.counters.progress = ice;
    out.push_back(PlanScene{"on_ice", hazards, on_ice});
    return out;
  }();
  return scenes;
}

// How many times one call draws rand(): found by replaying the sequence.
double draws_per_call(const PlanScene& s, FastKernel kernel) {
  std::srand(12345);
  (void)plan_command_with(kernel, s.game.track, s.game.route, s.game.counters, s.car, false,
                          DrawSource{});
  const int next = std::rand();
  std::srand(12345);
  for (int32_t n = 0; n <= 1038 * look_ahead_ticks; ++n) {
    if (std::rand() == next) return n;
  }
  return -1.0;
}

// One call on the path from a seeded rand(), and where it left rand().
PlanOutcome plan_outcome(const PlanScene& s, const Path& path) {
  std::srand(777);
  PlanOutcome outcome;
  outcome.plan = path.plan == PlanPath::reference
                     ? plan_command_reference(s.game.track, s.game.route, s.game.counters, s.car, false,
                                              DrawSource{})
                     : plan_command_with(path.kernel, s.game.track, s.game.route, s.game.counters,
                                         s.car, false, DrawSource{});
#ifdef KARTPILOT_BENCH_DISAGREEING_KERNEL
  // A build that checks the check: every kernel answers another command.
  if (path.plan != PlanPath::reference) outcome.plan.command ^= 1;
#endif
  outcome.next_draw = std::rand();
  return outcome;
}

void plan_on(benchmark::State& state, int32_t scene, Path path) {
  const PlanScene& s = plan_scenes()[static_cast<std::size_t>(scene)];
  const std::string differs = disagreement(plan_outcome(s, reference_path), plan_outcome(s, path));
  if (!differs.empty()) {
    const std::string error = std::string("the ") + path.name + " kernel differs from the reference: " + differs;
    state.SkipWithError(error.c_str());
    return;
  }
  const FastKernel kernel = path.kernel;
  state.counters["rand_draws"] = draws_per_call(s, kernel);
  const uint64_t before = heap_count().allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_command_with(kernel, s.game.track, s.game.route, s.game.counters,
                                               s.car, false, DrawSource{}));
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(heap_count().allocations - before), benchmark::Counter::kAvgIterations);
}

void plan_reference(benchmark::State& state, int32_t scene) {
  const PlanScene& s = plan_scenes()[static_cast<std::size_t>(scene)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_command_reference(s.game.track, s.game.route, s.game.counters,
                                                    s.car, false, DrawSource{}));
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
// Races
//-----------------------------------------------------------------------------

std::vector<RaceRecording>& recordings() {
  static std::vector<RaceRecording> races;
  return races;
}

// Every tick of a recorded race through answer_tick on one path, one replay
// per iteration; the counters are over the ticks of every replay.
void race_case(benchmark::State& state, int32_t race, Path path) {
  const RaceRecording& r = recordings()[static_cast<std::size_t>(race)];
  std::vector<int64_t> all;
  all.reserve(r.ticks.size() * 16);
  TickTimes times;
  times.nanoseconds.resize(r.ticks.size());
  int64_t replays = 0;
  int64_t growth = 0;
  for (auto _ : state) {
    replay_race(r, path.plan, times);
    all.insert(all.end(), times.nanoseconds.begin(), times.nanoseconds.end());
    growth = std::max(growth, times.live_bytes_growth);
    ++replays;
  }
  state.counters["ticks"] = static_cast<double>(r.ticks.size());
  state.counters["allocs_per_tick"] =
      static_cast<double>(times.allocations) / static_cast<double>(std::max<int64_t>(1, replays * static_cast<int64_t>(r.ticks.size())));
  state.counters["heap_growth_bytes"] = static_cast<double>(growth);
  state.counters["max_us"] = quantile_us(all, 1.0);
  state.counters["p99_us"] = quantile_us(all, 0.99);
  state.counters["median_us"] = quantile_us(all, 0.5);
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

// False (with a message) when a recording cannot be read.
bool register_all() {
  const Options& o = options();
  for (int32_t i = 0; i < static_cast<int32_t>(plan_scenes().size()); ++i) {
    const std::string name = plan_scenes()[static_cast<std::size_t>(i)].name;
    for (const Path& p : o.kernels) {
      benchmark::RegisterBenchmark(("plan_command/" + name + "/" + p.name).c_str(), plan_on, i, p)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("plan_command/" + name + "/reference").c_str(), plan_reference, i)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("answer_tick/hazards_4_cars", answer_tick_case)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("decode_game_state/4_cars", decode_game_state_case)->Unit(benchmark::kMicrosecond);
  for (const std::string& file : o.races) {
    Result<RaceRecording> race = read_race(file);
    if (!race.ok()) {
      std::fprintf(stderr, "kartpilot_bench: %s\n", race.error.c_str());
      return false;
    }
    recordings().push_back(std::move(race.value));
  }
  for (int32_t i = 0; i < static_cast<int32_t>(recordings().size()); ++i) {
    const std::string name = "race/" + recordings()[static_cast<std::size_t>(i)].name + "/";
    std::vector<Path> paths = o.kernels;
    paths.push_back(reference_path);
    for (const Path& p : paths) {
      // One replay is many ticks: a few replays are enough.
      benchmark::RegisterBenchmark((name + p.name).c_str(), race_case, i, p)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(p.plan == PlanPath::reference ? 1 : 3);
    }
  }
  benchmark::RegisterBenchmark("route_build/256x256_64_checkpoints", route_build_case)
      ->Unit(benchmark::kMillisecond);
  return true;
}

// The run's own JSON output as a tree; null where it cannot be read. The
// library writes NaN (the spread of a counter that is always 0) as NaN (or
// nan), which is not JSON.
cJSON* read_output(const std::string& json_file) {
  std::ifstream in(json_file);
  if (!in) return nullptr;
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  for (const char* word : {"-NaN", "NaN", "-nan", "nan", "-Infinity", "Infinity", "-inf", "inf"}) {
    const std::string value = std::string(": ") + word;
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
      text.replace(at, value.size(), ": null");
    }
  }
  return cJSON_Parse(text.c_str());
}

double number_in(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsNumber(item) ? item->valuedouble : 0.0;
}

// The ratio against the reference each scene is meant to reach on every kernel
// but the portable one.
double goal_of(const std::string& scene) {
  return scene == "ice" || scene == "on_ice" ? 10.0 : 20.0;
}

// How slow a race's 99th-percentile tick may be, against the reference's median.
constexpr double tail_goal = 0.2;

// The CPU time an explanation may take a tick, in microseconds.
constexpr double explanation_goal_us = 500.0;

// Race -> path -> (median, p99) microseconds per tick, in the order of the run.
using RaceTicks = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::pair<double, double>>>>>;

// How a race's slowest ticks on each kernel compare with a typical tick of
// the reference in the same run:
//   race <name> <path>: p99 is R of the reference's median
void print_tail_ratios(const RaceTicks& ticks) {
  for (const auto& [race, paths] : ticks) {
    double reference_median = 0.0;
    for (const auto& [path, times] : paths) {
      if (path == "reference") reference_median = times.first;
    }
    if (reference_median <= 0.0) continue;
    for (const auto& [path, times] : paths) {
      if (path == "reference") continue;
      std::printf("race %s %s: p99 is %.2f of the reference's median (goal at most %.1f)\n", race.c_str(),
                  path.c_str(), times.second / reference_median, tail_goal);
    }
  }
}

// After the table, from the medians (or, without repetitions, the single
// runs) of the JSON output:
//   processor: ...; kernels here: ...
//   plan_command <scene>: <kernel> X us (ratio R), ..., reference Y us (goal G)
//   race <name> <path>: median X us, p99 Y us, max Z us per tick
//   race <name> <path>: p99 is R of the reference's median (goal at most 0.2)
//   explanation <race>: X us of CPU a tick (goal at most 500), Y us of wall clock
void print_summary(const std::string& json_file) {
  cJSON* root = read_output(json_file);
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "benchmarks");
  bool medians = false;
  for (const cJSON* b = list != nullptr ? list->child : nullptr; b != nullptr; b = b->next) {
    const cJSON* aggregate = cJSON_GetObjectItemCaseSensitive(b, "aggregate_name");
    medians = medians || (cJSON_IsString(aggregate) && std::strcmp(aggregate->valuestring, "median") == 0);
  }
  // scene -> path -> microseconds, in the order of the run.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> scenes;
  std::vector<std::string> races;
  std::vector<std::string> explanations;
  RaceTicks ticks;
  for (const cJSON* b = list != nullptr ? list->child : nullptr; b != nullptr; b = b->next) {
    const cJSON* run = cJSON_GetObjectItemCaseSensitive(b, "run_name");
    const cJSON* aggregate = cJSON_GetObjectItemCaseSensitive(b, "aggregate_name");
    if (!cJSON_IsString(run)) continue;
    if (medians != (cJSON_IsString(aggregate) && std::strcmp(aggregate->valuestring, "median") == 0)) continue;
    std::string name = run->valuestring;
    // A case with a fixed count of iterations has it appended to its name.
    const std::size_t fixed = name.find("/iterations:");
    if (fixed != std::string::npos) name.resize(fixed);
    const std::size_t first = name.find('/');
    const std::size_t last = name.rfind('/');
    if (name.rfind("explanation/", 0) == 0 && first == last) {
      char line[256];
      std::snprintf(line, sizeof line, "explanation %s: %.0f us of CPU a tick (goal at most %.0f), %.0f us of wall clock",
                    name.substr(first + 1).c_str(), number_in(b, "cpu_us_per_tick"), explanation_goal_us,
                    number_in(b, "us_per_tick"));
      explanations.emplace_back(line);
      continue;
    }
    if (first == std::string::npos || first == last) continue;
    const std::string kind = name.substr(0, first);
    const std::string what = name.substr(first + 1, last - first - 1);
    const std::string path = name.substr(last + 1);
    char line[256];
    if (kind == "plan_command") {
      if (scenes.empty() || scenes.back().first != what) scenes.push_back({what, {}});
      scenes.back().second.emplace_back(path, number_in(b, "cpu_time"));
    } else if (kind == "race") {
      std::snprintf(line, sizeof line, "race %s %s: median %.1f us, p99 %.1f us, max %.1f us per tick",
                    what.c_str(), path.c_str(), number_in(b, "median_us"), number_in(b, "p99_us"),
                    number_in(b, "max_us"));
      races.emplace_back(line);
      if (ticks.empty() || ticks.back().first != what) ticks.push_back({what, {}});
      ticks.back().second.emplace_back(path, std::make_pair(number_in(b, "median_us"), number_in(b, "p99_us")));
    }
  }
  cJSON_Delete(root);
  std::printf("\n%s of plan_command (microseconds per call) and of the races' ticks:\n%s\n",
              medians ? "Medians" : "Single runs", machine_line().c_str());
  for (const auto& [scene, paths] : scenes) {
    double reference = 0.0;
    for (const auto& [path, us] : paths) {
      if (path == "reference") reference = us;
    }
    std::string text = "plan_command " + scene + ":";
    for (const auto& [path, us] : paths) {
      char part[96];
      if (path == "reference") {
        std::snprintf(part, sizeof part, " reference %.1f us", us);
      } else {
        std::snprintf(part, sizeof part, " %s %.1f us (ratio %.1f),", path.c_str(), us,
                      us > 0.0 ? reference / us : 0.0);
      }
      text += part;
    }
    std::printf("%s (goal %.0f)\n", text.c_str(), goal_of(scene));
  }
  for (const std::string& line : races) std::printf("%s\n", line.c_str());
  print_tail_ratios(ticks);
  for (const std::string& line : explanations) std::printf("%s\n", line.c_str());
}

// The display reporter, counting the runs that reported an error.
template <class Base>
class Counting : public Base {
 public:
  using Base::Base;
  int errors = 0;
  void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) ++errors;
    }
    Base::ReportRuns(runs);
  }
};


// This program's own options, before the benchmark library's.
void print_help() {
  std::printf(
      "kartpilot_bench: the driver's benchmark (Google Benchmark)\n"
      "\n"
      "Own options:\n"
      "  --kernel=best|portable|avx2|avx512|all\n"
      "                  the planner kernels timed (default best: the one the driver chooses here)\n"
      "  --race=FILE     a recording to replay tick by tick as well (the driver's or an arena's)\n"
      "  --version       print the name and version, then exit\n"
      "  --help          this text\n"
      "\n"
      "Exit status: 0 every case ran; 1 a case reported an error (a kernel whose plan or draws\n"
      "differ from the reference's); 2 bad usage; 3 a --race file that cannot be read or is no\n"
      "recording.\n"
      "\n"
      "The benchmark library's options:\n");
  benchmark::PrintDefaultHelp();
}

bool asks_for_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) return true;
  return false;
}

}  // namespace
}  // namespace kartpilot::bench

int main(int argc, char** argv) {
  using namespace kartpilot::bench;
  if (asks_for_version(argc, argv)) {
    std::printf("kartpilot_bench %s\n", kartpilot::driver_version);
    return 0;
  }
  std::string out_file;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--benchmark_out=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) out_file = argv[i] + std::strlen(flag);
    json = json || std::strcmp(argv[i], "--benchmark_format=json") == 0;
  }
  if (!take_options(argc, argv)) return 2;
  benchmark::Initialize(&argc, argv, print_help);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  std::fprintf(stderr, "kartpilot_bench: %s\n", machine_line().c_str());
  if (!register_all()) return 3;
  int errors = 0;
  if (json) {
    Counting<benchmark::JSONReporter> reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    errors = reporter.errors;
  } else {
    Counting<benchmark::ConsoleReporter> reporter(isatty(STDOUT_FILENO) != 0
                                                      ? benchmark::ConsoleReporter::OO_Color
                                                      : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    errors = reporter.errors;
  }
  benchmark::Shutdown();
  if (!out_file.empty()) print_summary(out_file);
  if (errors > 0) {
    std::fprintf(stderr, "kartpilot_bench: %d case%s reported an error\n", errors, errors == 1 ? "" : "s");
    return 1;
  }
  return 0;
}
