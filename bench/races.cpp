#include "races.h"

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>

#include "client/client.h"
#include "memory.h"

namespace kartpilot::bench {

bool read_recording(const std::string& path, RaceRecording& race, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  race.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (race.name.size() > 6 && race.name.compare(race.name.size() - 6, 6, ".jsonl") == 0) {
    race.name.resize(race.name.size() - 6);
  }
  race.welcome.clear();
  race.ticks.clear();
  std::string line;
  while (std::getline(in, line)) {
    cJSON* entry = cJSON_Parse(line.c_str());
    const cJSON* received = cJSON_GetObjectItemCaseSensitive(entry, "in");
    if (cJSON_IsString(received)) {
      if (!race.welcome.empty()) {
        race.ticks.emplace_back(received->valuestring);
      } else if (cJSON* json = cJSON_Parse(received->valuestring); json != nullptr) {
        race.welcome = received->valuestring;
        cJSON_Delete(json);
      }
    }
    cJSON_Delete(entry);
  }
  if (race.welcome.empty()) {
    error = path + " holds no welcome";
    return false;
  }
  return true;
}

void replay_race(const RaceRecording& race, TickTimes& times) {
  // Prepared once per recording: prepare_game logs a line each time.
  static std::map<std::string, Game> prepared;
  auto found = prepared.find(race.name);
  if (found == prepared.end()) {
    cJSON* welcome = cJSON_Parse(race.welcome.c_str());
    Game game;
    prepare_game(game, welcome, skill_level);
    cJSON_Delete(welcome);
    found = prepared.emplace(race.name, std::move(game)).first;
  }
  Game game = found->second;

  const HeapCount before = heap_count();
  for (std::size_t i = 0; i < race.ticks.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    // As the match loop handles a line: parse, answer, free, the reply text.
    cJSON* message = cJSON_Parse(race.ticks[i].c_str());
    if (message != nullptr) {
      const std::string reply = std::to_string(answer_tick(game, message, skill_level));
      benchmark::DoNotOptimize(reply.data());
      cJSON_Delete(message);
    }
    const auto end = std::chrono::steady_clock::now();
    times.nanoseconds[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  }
  const HeapCount after = heap_count();
  times.allocations += after.allocations - before.allocations;
  times.live_bytes_growth = static_cast<int64_t>(after.live_bytes) - static_cast<int64_t>(before.live_bytes);
}

double quantile_us(std::vector<int64_t>& nanoseconds, double q) {
  if (nanoseconds.empty()) return 0.0;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  // The nearest rank: the smallest value with at least q of all at or below it.
  const double rank = std::ceil(q * static_cast<double>(nanoseconds.size()));
  const std::size_t at = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
  return static_cast<double>(nanoseconds[std::min(at, nanoseconds.size() - 1)]) / 1000.0;
}

}  // namespace kartpilot::bench
