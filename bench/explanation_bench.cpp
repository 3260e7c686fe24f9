// The explanation of a recorded race as kartpilot-explain writes it: the
// re-drive, the trace of every tick and the lines, into memory. Counters: the
// explanation's bytes per tick, the wall-clock microseconds per tick (the
// traces run on several threads) and the process's CPU microseconds per tick
// (every thread's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

#include "recording/recording.h"
#include "text/text.h"
#include "vehicle/vehicle.h"
#include "explain/explain.h"

namespace kartpilot::bench {
namespace {

// The CPU time of every thread of the process so far, in seconds.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void explain_race(benchmark::State& state, const std::string& path) {
  const Result<std::string> file = read_file(path);
  if (!file.ok()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  const Result<Recording> read = read_recording(file.value);
  if (!read.ok() || !random_state_works()) {
    state.SkipWithError(("not a recording, or rand() cannot be put back: " + path).c_str());
    return;
  }
  const Recording& recording = read.value;
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  std::size_t bytes = 0;
  int64_t ticks = 0;
  for (auto _ : state) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    if (out == nullptr) {
      state.SkipWithError("no memory stream");
      break;
    }
    // The generator as a fresh process has it, so that the ice reproduces.
    std::srand(1);
    explain::ExplainOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    outcome = explain::explain_recording(recording, "race.jsonl", out);
    cpu_seconds += process_cpu_seconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(out);
    bytes += size;
    std::free(buffer);
    ticks += outcome.ticks;
    if (!outcome.reproduced || !outcome.consistent || outcome.ticks == 0) {
      state.SkipWithError("the explanation did not reproduce the race");
      break;
    }
  }
  if (ticks > 0) {
    state.counters["bytes_per_tick"] = static_cast<double>(bytes) / static_cast<double>(ticks);
    state.counters["us_per_tick"] = seconds * 1e6 / static_cast<double>(ticks);
    state.counters["cpu_us_per_tick"] = cpu_seconds * 1e6 / static_cast<double>(ticks);
  }
}

// One explanation is many ticks: one a run is enough.
BENCHMARK_CAPTURE(explain_race, hazards, std::string(KARTPILOT_BENCH_DIR) + "/races/hazards.jsonl")
    ->Name("explanation/hazards")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(explain_race, oval, std::string(KARTPILOT_BENCH_DIR) + "/races/oval.jsonl")
    ->Name("explanation/oval")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace kartpilot::bench
