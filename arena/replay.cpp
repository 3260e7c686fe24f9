// Reading a replay of the local race server (JSON Lines: a header, one line
// per tick, a result). Only what the pictures need is kept: every car's
// position and speed per tick, and the result's lap times.
#include <cjson/cJSON.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "arena/replay.h"
#include "text/text.h"

namespace kartpilot::arena {
namespace {

// The value when it is an array, else null (no entries).
const cJSON* array_or_null(const cJSON* value) { return cJSON_IsArray(value) ? value : nullptr; }

// The member as an int (cJSON saturates out-of-range numbers), or fallback.
int32_t read_int(const cJSON* object, const char* key, int32_t fallback) {
  const cJSON* item = exact_member(object, key);
  return cJSON_IsNumber(item) ? static_cast<int32_t>(item->valueint) : fallback;
}

// The member as a finite float; false when it is missing, not a number or
// beyond the range of float (converting those would be undefined).
bool read_real(const cJSON* object, const char* key, float& out) {
  const cJSON* item = exact_member(object, key);
  if (!cJSON_IsNumber(item)) return false;
  double v = item->valuedouble;
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
  out = static_cast<float>(v);
  return true;
}

bool read_vec(const cJSON* object, const char* key, Vec2& out) {
  const cJSON* v = exact_member(object, key);
  return read_real(v, "x", out.x) && read_real(v, "y", out.y);
}

std::string read_word(const cJSON* object, const char* key) {
  const cJSON* item = exact_member(object, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

std::string kind_of(const cJSON* line) { return read_word(line, "kind"); }

// What is wrong with the header's version for this build; empty when nothing.
std::string version_error(const cJSON* header) {
  const cJSON* version = exact_member(header, "version");
  const std::string wanted = "this build reads version " + std::to_string(replay_version);
  if (!cJSON_IsNumber(version)) return "the replay header has no \"version\"; " + wanted;
  if (version->valuedouble != static_cast<double>(replay_version)) {
    char* shown = cJSON_PrintUnformatted(version);
    std::string number = shown != nullptr ? shown : "?";
    cJSON_free(shown);
    return "replay format version " + number + "; " + wanted;
  }
  return {};
}

struct Reader {
  Replay replay;
  std::vector<std::pair<int32_t, std::string>> names;  // the header's players

  std::string name_of(int32_t id) const {
    for (const auto& [pid, name] : names)
      if (pid == id) return name;
    return "car " + std::to_string(id);
  }

  ReplayCar& trace_of(int32_t id) {
    for (ReplayCar& car : replay.cars)
      if (car.id == id) return car;
    replay.cars.push_back(ReplayCar{id, name_of(id), {}});
    return replay.cars.back();
  }

  void header(const cJSON* line) {
    const cJSON* track = exact_member(line, "track");
    if (cJSON_IsObject(track)) {
      char* text = cJSON_PrintUnformatted(track);
      if (text) replay.track_json = text;
      cJSON_free(text);
    }
    replay.laps = read_int(line, "laps", 3);
    float seconds = 0.0f;
    if (read_real(line, "tick_seconds", seconds) && seconds > 0.0f) replay.tick_seconds = seconds;
    const cJSON* players = exact_member(line, "players");
    const cJSON* p = nullptr;
    cJSON_ArrayForEach(p, array_or_null(players)) {
      names.emplace_back(read_int(p, "id", 0), read_word(p, "name"));
    }
  }

  void tick(const cJSON* line) {
    int32_t tick = read_int(line, "tick", 0);
    replay.ticks = tick;
    const cJSON* cars = exact_member(line, "cars");
    const cJSON* c = nullptr;
    cJSON_ArrayForEach(c, array_or_null(cars)) {
      ReplayPoint point;
      point.tick = tick;
      if (!read_vec(c, "pos", point.pos)) continue;
      Vec2 velocity;
      if (read_vec(c, "velocity", velocity)) {
        double speed = std::hypot(static_cast<double>(velocity.x), static_cast<double>(velocity.y));
        point.speed = speed > static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(speed);
      }
      trace_of(read_int(c, "id", 0)).points.push_back(point);
    }
  }

  void result(const cJSON* line) {
    replay.has_result = true;
    replay.ticks = read_int(line, "ticks", replay.ticks);
    const cJSON* players = exact_member(line, "players");
    const cJSON* p = nullptr;
    cJSON_ArrayForEach(p, array_or_null(players)) {
      ReplayPlayer r;
      r.id = read_int(p, "id", 0);
      r.name = read_word(p, "name");
      if (r.name.empty()) r.name = name_of(r.id);
      r.laps = read_int(p, "laps", 0);
      r.finished = cJSON_IsTrue(exact_member(p, "finished"));
      const cJSON* laps = exact_member(p, "lap_ticks");
      const cJSON* l = nullptr;
      cJSON_ArrayForEach(l, array_or_null(laps)) {
        if (cJSON_IsNumber(l)) r.lap_ticks.push_back(static_cast<int32_t>(l->valueint));
      }
      r.best_lap_ticks = read_int(p, "best_lap_ticks", 0);
      r.total_ticks = read_int(p, "total_ticks", 0);
      replay.results.push_back(std::move(r));
    }
  }
};

}  // namespace

Result<Replay> read_replay(std::string_view jsonl) {
  // Cut the text into lines, dropping blank ones and carriage returns.
  std::vector<std::pair<size_t, std::string_view>> lines;  // (line number, text)
  size_t number = 0;
  for (size_t start = 0; start <= jsonl.size();) {
    size_t end = jsonl.find('\n', start);
    if (end == std::string_view::npos) end = jsonl.size();
    std::string_view text = jsonl.substr(start, end - start);
    ++number;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") != std::string_view::npos) lines.emplace_back(number, text);
    start = end + 1;
  }
  if (lines.empty()) return failure<Replay>("the replay is empty");

  // The header comes first.
  Reader reader;
  Json first = parse_json(lines[0].second);
  if (!first || kind_of(first.get()) != "header")
    return failure<Replay>("the replay does not start with a header line");
  if (std::string error = version_error(first.get()); !error.empty()) return failure<Replay>(error);
  reader.header(first.get());

  // Ticks and the result, in order.
  for (size_t i = 1; i < lines.size(); ++i) {
    Json line = parse_json(lines[i].second);
    if (!line) {
      if (i + 1 == lines.size()) break;  // cut short while being written
      return failure<Replay>("line " + std::to_string(lines[i].first) + " of the replay is not JSON");
    }
    std::string kind = kind_of(line.get());
    if (kind == "tick") reader.tick(line.get());
    else if (kind == "result") reader.result(line.get());
  }
  return {std::move(reader.replay), {}};
}

}  // namespace kartpilot::arena
