// What a recording adds to a tick: the received tick line and the answer,
// each formatted as an entry and written to a file in its own write call, as
// kartpilot does with KARTPILOT_RECORD set; and the formatting alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/game.h"
#include "recording/received.h"
#include "recording/recording.h"
#include "bench/scenes.h"

namespace kartpilot::bench {
namespace {

// A tick line of four cars on the hazards track, as the server sends it.
std::string hazards_tick() {
  const Game game = prepared_game("hazards");
  std::vector<Car> cars;
  for (int32_t id = 0; id < 4; ++id) {
    Car car = car_on_route(game, 3 + id, 180.0f);
    car.id = id;
    cars.push_back(car);
  }
  return tick_message_text(cars);
}

void recording_tick(benchmark::State& state) {
  const std::string tick = hazards_tick();
  char path[] = "/tmp/kartpilot-bench-recording-XXXXXX";
  const int made = ::mkstemp(path);
  if (made < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(made);
  Recorder recorder;
  start_recording(recorder, path, 0x7F000001u, 31337);
  int64_t written = 0;
  for (auto _ : state) {
    record_line(recorder, Direction::in, tick);
    record_line(recorder, Direction::out, "9");
    // Keep the file small; the truncation is not timed.
    if (++written % 4096 == 0) {
      state.PauseTiming();
      if (::ftruncate(recorder.fd, 0) != 0) state.SkipWithError("cannot truncate");
      state.ResumeTiming();
    }
  }
  state.counters["tick_bytes"] = static_cast<double>(tick.size());
  record_end(recorder, "disconnected");
  ::unlink(path);
}

void recording_format(benchmark::State& state) {
  const std::string tick = hazards_tick();
  std::string entry;
  for (auto _ : state) {
    entry.clear();
    append_line_entry(entry, 123456789, Direction::in, tick);
    append_line_entry(entry, 123456999, Direction::out, "9");
    benchmark::DoNotOptimize(entry.data());
  }
}

BENCHMARK(recording_tick)->Name("recording/tick_and_answer_written")->Unit(benchmark::kMicrosecond);
BENCHMARK(recording_format)->Name("recording/tick_and_answer_formatted")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kartpilot::bench
