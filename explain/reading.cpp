// Reading an explanation back, beside its writer (explanation.cpp): the
// header's version checked, the tick lines' numbers and the summary kept.
#include <cjson/cJSON.h>

#include <cmath>
#include <string>

#include "explain/explain.h"
#include "text/text.h"

namespace kartpilot::explain {
namespace {

// A whole number member within int64 (cJSON keeps numbers as doubles).
bool read_whole(const cJSON* object, const char* key, int64_t& out) {
  const cJSON* item = exact_member(object, key);
  // A missing member comes back null, which cJSON_IsNumber refuses like a member of another type.
  // On every refusal out keeps its old value.
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  // The bound lies just below 2^53 (about 9.007e15), up to which a double holds every whole number
  // exactly, so the cast neither rounds nor overflows. 2.5 fails the floor test.
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.0e15) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// The same, held to int32; fallback otherwise.
int32_t whole_or(const cJSON* object, const char* key, int32_t fallback) {
  int64_t value = 0;
  // 3000000000 is whole but beyond int32, so it gives the fallback rather than a wrapped number.
  if (!read_whole(object, key, value) || value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<int32_t>(value);
}

// Returns an empty string for a header this build can read. The caller passes null for a first
// line that is no object, which ends in the first message.
std::string header_error(const cJSON* header) {
  const std::string wanted = "this build reads version " + std::to_string(explanation_version);
  int64_t version = 0;
  if (exact_member(header, "kartpilot_explanation") == nullptr) {
    return "the first line is not an explanation header (\"kartpilot_explanation\": " +
           std::to_string(explanation_version) + ")";
  }
  if (!read_whole(header, "kartpilot_explanation", version) || version != explanation_version) {
    // Printed as JSON, so a version of the wrong type is shown as it stands, a string with its
    // quotes. The printed text is cJSON's allocation: it is copied before being freed, and is null
    // when printing fails.
    char* shown = cJSON_PrintUnformatted(exact_member(header, "kartpilot_explanation"));
    const std::string number = shown != nullptr ? shown : "?";
    cJSON_free(shown);
    return "explanation format version " + number + "; " + wanted;
  }
  return {};
}

void read_header(const cJSON* header, Explanation& e) {
  const cJSON* recording = exact_member(header, "recording");
  if (cJSON_IsString(recording)) e.recording = recording->valuestring;
  e.own_id = whole_or(header, "own_id", 0);
  const cJSON* listed = exact_member(exact_member(header, "route"), "tiles");
  // cJSON_ArrayForEach would walk an object's members just as well, so anything but an array
  // becomes null, which it loops over zero times.
  const cJSON* tiles = cJSON_IsArray(listed) ? listed : nullptr;
  const cJSON* tile = nullptr;
  cJSON_ArrayForEach(tile, tiles) {
    if (cJSON_GetArraySize(tile) != 2) continue;
    const cJSON* x = cJSON_GetArrayItem(tile, 0);
    const cJSON* y = cJSON_GetArrayItem(tile, 1);
    // The bound keeps both casts within int32, and a fraction is cut off: 2.7 becomes 2. A tile
    // that fails is left out, so later ones move up an index.
    if (cJSON_IsNumber(x) && cJSON_IsNumber(y) && std::fabs(x->valuedouble) < 1e9 &&
        std::fabs(y->valuedouble) < 1e9) {
      e.route_tiles.push_back({static_cast<int32_t>(x->valuedouble), static_cast<int32_t>(y->valuedouble)});
    }
  }
}

ExplainedTick read_tick(const cJSON* line) {
  ExplainedTick t;
  int64_t value = 0;
  t.tick = whole_or(line, "tick", 0);
  if (read_whole(line, "line", value)) t.line = value;
  // The range is tested only after a successful read, because value may still hold the line number
  // from above. A null or 64 is no command, and recorded then keeps its default.
  t.recorded_is_command = read_whole(line, "recorded", value) && value >= 0 && value <= 63;
  if (t.recorded_is_command) t.recorded = static_cast<int32_t>(value);
  t.recomputed = whole_or(line, "recomputed", 0);
  t.progress = whole_or(line, "progress", 0);
  const cJSON* chosen = exact_member(line, "chosen");
  t.planned = cJSON_IsObject(chosen);
  // Without a chosen object both fields keep their defaults; an object lacking a candidate gives
  // -1.
  if (t.planned) {
    t.chosen_candidate = whole_or(chosen, "candidate", -1);
    t.chosen_command = whole_or(chosen, "command", 0);
  }
  t.off_road = cJSON_IsTrue(exact_member(line, "off_road"));
  return t;
}

void read_summary(const cJSON* summary, Explanation& e) {
  // Set even when the members below are unreadable: it says only that a summary line was there.
  e.has_summary = true;
  int64_t ticks = 0;
  if (read_whole(summary, "ticks", ticks)) e.summary_ticks = ticks;
  e.reproduced = cJSON_IsTrue(exact_member(summary, "reproduced"));
}

}  // namespace

Result<Explanation> read_explanation(std::string_view jsonl) {
  Explanation e;
  int64_t number = 0;
  bool header = true;
  while (!jsonl.empty()) {
    const std::size_t end = jsonl.find('\n');
    const std::string_view text = jsonl.substr(0, end);
    // Must be worked out before the prefix is removed, as it compares with the old size. In
    // "a\nb\n" the first line has end + 1 = 2 of 4, the second 2 of 2, so the second is last.
    const bool last = end == std::string_view::npos || end + 1 == jsonl.size();
    jsonl.remove_prefix(end == std::string_view::npos ? jsonl.size() : end + 1);
    ++number;
    // Blank lines are skipped after being counted, so the number in an error matches the file.
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const Json line = parse_json(text);
    if (!cJSON_IsObject(line.get())) {
      if (header) return failure<Explanation>(header_error(nullptr));
      // The ticks read so far are still returned, with has_summary left unset. A broken header
      // gets no such leniency.
      if (last) break;  // cut short while being written
      return failure<Explanation>("line " + std::to_string(number) + " of the explanation is not JSON");
    }
    if (header) {
      if (std::string error = header_error(line.get()); !error.empty()) return failure<Explanation>(error);
      read_header(line.get(), e);
      header = false;
    } else if (const cJSON* summary = exact_member(line.get(), "summary")) {
      read_summary(summary, e);
    } else if (exact_member(line.get(), "tick") != nullptr) {
      // An object with neither a summary nor a tick is passed over without an error.
      e.ticks.push_back(read_tick(line.get()));
    }
  }
  // Reached with header still set only when every line was blank or there was none.
  if (header) return failure<Explanation>("the explanation is empty");
  return {std::move(e), {}};
}

}  // namespace kartpilot::explain
