/*
 * Turns a recording into a prepared game plus raw tick lines, then replays those lines while
 * measuring time and heap use. Parsing during loading only selects lines; the text is kept, so
 * each replay pays for parsing again. A replay works on its own copy of the prepared game, so one
 * loaded race can be replayed repeatedly and on different planning paths. The times it fills in
 * can then go to the quantile function, which reorders them.
 */
#include "bench/races.h"

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "client/game.h"
#include "client/settings.h"
#include "recording/received.h"
#include "recording/recording.h"
#include "bench/memory.h"
#include "text/text.h"

namespace kartpilot::bench {

Result<RaceRecording> read_race(const std::string& path) {
  const Result<std::string> text = read_file(path);
  if (!text.ok()) return failure<RaceRecording>(text.error);
  const Result<Recording> read = read_recording(text.value);
  if (!read.ok()) return failure<RaceRecording>(path + ": " + read.error);
  const Recording& recording = read.value;
  RaceRecording race;
  const std::size_t slash = path.find_last_of('/');
  race.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // The strict comparison keeps a file named only ".jsonl" from ending up with an empty name;
  // "races/oval.jsonl" becomes "oval".
  if (race.name.size() > 6 && race.name.compare(race.name.size() - 6, 6, ".jsonl") == 0) {
    race.name.resize(race.name.size() - 6);
  }

  // The received lines as the match loop meets them: up to "DISCONNECTED",
  // the first JSON one the welcome, then only those that parse.
  bool welcomed = false;
  for (const RecordedEntry& entry : recording.entries) {
    if (entry.kind != EntryKind::in) continue;
    if (entry.text == disconnected) break;
    cJSON* message = cJSON_Parse(entry.text.c_str());
    if (message == nullptr) continue;
    if (welcomed) {
      race.ticks.push_back(entry.text);
    } else {
      race.prepared = Game{};
      prepare_game(race.prepared, message, skill_level);
      welcomed = true;
    }
    cJSON_Delete(message);
  }
  if (!welcomed) return failure<RaceRecording>(path + " holds no welcome");
  return Result<RaceRecording>{std::move(race), {}};
}

// Overwrites the times and the live growth but adds to allocations, so reusing one TickTimes sums
// the allocations over its replays.
void replay_race(const RaceRecording& race, PlanPath path, TickTimes& times) {
  // Copied before the first heap count, so the copy itself is not charged to the ticks.
  Game game = race.prepared;
  game.planning.path = path;

  const HeapCount before = heap_count();
  for (std::size_t i = 0; i < race.ticks.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    // As the match loop handles a line: parse, answer, free, the reply text.
    cJSON* message = cJSON_Parse(race.ticks[i].c_str());
    if (message != nullptr) {
      // The reply is destroyed at the end of this block, so its release falls inside the timed
      // span too.
      const std::string reply = std::to_string(answer_tick(game, message, skill_level).command);
      benchmark::DoNotOptimize(reply.data());
      cJSON_Delete(message);
    }
    const auto end = std::chrono::steady_clock::now();
    times.nanoseconds[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  }
  const HeapCount after = heap_count();
  times.allocations += after.allocations - before.allocations;
  // Both counts are made signed before subtracting, so a replay that ends with fewer live bytes
  // gives a negative growth instead of wrapping.
  times.live_bytes_growth = static_cast<int64_t>(after.live_bytes) - static_cast<int64_t>(before.live_bytes);
}

double quantile_us(std::vector<int64_t>& nanoseconds, double q) {
  if (nanoseconds.empty()) return 0.0;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  // The nearest rank: the smallest value with at least q of all at or below it.
  const double rank = std::ceil(q * static_cast<double>(nanoseconds.size()));
  // Ranks count from 1 and indices from 0: five times with q 0.5 give ceil(2.5) = 3, index 2, the
  // median. A q of 0 gives rank 0 and takes the smallest.
  const std::size_t at = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
  return static_cast<double>(nanoseconds[std::min(at, nanoseconds.size() - 1)]) / 1000.0;
}

}  // namespace kartpilot::bench
