// Reading a recording back, and re-driving it: the match loop's handling of
// the received lines, without a socket, from a fresh game.
//
// The "in" and "out" strings are decoded here byte for byte, also past a
// "\u0000" escape: the driver compares a whole line with "DISCONNECTED", so a
// line holding a zero byte must keep every byte. (The JSON parser keeps text
// only up to the zero, which is also all that the driver's parse reads.)
#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/client.h"

namespace kartpilot {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Json parse(std::string_view text) {
  return Json(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
}

//-----------------------------------------------------------------------------
// Strings byte for byte
//-----------------------------------------------------------------------------

void skip_blanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                              text[at] == '\r'))
    ++at;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(std::string_view text, std::size_t at, uint32_t& value) {
  if (at + 4 > text.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_value(text[at + k]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 63)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 63)));
    out.push_back(static_cast<char>(0x80 | (code & 63)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 63)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 63)));
    out.push_back(static_cast<char>(0x80 | (code & 63)));
  }
}

// A JSON string starting at the quote at `at`; `at` ends after its closing quote.
bool read_string(std::string_view text, std::size_t& at, std::string& out) {
  out.clear();
  if (at >= text.size() || text[at] != '"') return false;
  ++at;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '"') return true;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at >= text.size()) return false;
    const char e = text[at++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t code = 0;
        if (!read_hex4(text, at, code)) return false;
        at += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' ||
              !read_hex4(text, at + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
          at += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          return false;
        }
        append_utf8(out, code);
        break;
      }
      default: return false;
    }
  }
  return false;
}

// Skips one JSON value of any kind (the text is known to be JSON).
void skip_value(std::string_view text, std::size_t& at) {
  std::string ignored;
  int depth = 0;
  do {
    skip_blanks(text, at);
    if (at >= text.size()) return;
    const char c = text[at];
    if (c == '"') {
      if (!read_string(text, at, ignored)) return;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      --depth;
      ++at;
    } else if (depth > 0 && (c == ',' || c == ':')) {
      ++at;
    } else {
      // A number or a literal, to the character that ends it.
      while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
             text[at] != ':' && text[at] != ' ' && text[at] != '\t' && text[at] != '\n' &&
             text[at] != '\r')
        ++at;
    }
  } while (depth > 0);
}

// The exact bytes of the string member `key` of the top-level object.
bool string_member(std::string_view text, std::string_view key, std::string& value) {
  std::size_t at = 0;
  skip_blanks(text, at);
  if (at >= text.size() || text[at] != '{') return false;
  ++at;
  std::string name;
  for (;;) {
    skip_blanks(text, at);
    if (at >= text.size() || text[at] == '}') return false;
    if (!read_string(text, at, name)) return false;
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != ':') return false;
    ++at;
    skip_blanks(text, at);
    if (name == key && at < text.size() && text[at] == '"') return read_string(text, at, value);
    skip_value(text, at);
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != ',') return false;
    ++at;
  }
}

//-----------------------------------------------------------------------------
// Entries
//-----------------------------------------------------------------------------

const cJSON* member(const cJSON* object, const char* key) {
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

// A whole number in the int64 range, as JSON numbers hold them (doubles).
bool whole_number(const cJSON* item, int64_t& value) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) >= 9.2e18) return false;
  value = static_cast<int64_t>(v);
  return true;
}

// The first line of a recording: an object with "kartpilot_recording": 1.
bool is_header(const cJSON* object) {
  int64_t version = 0;
  return cJSON_IsObject(object) &&
         whole_number(member(object, "kartpilot_recording"), version) && version == 1;
}

std::string string_value(const cJSON* item) {
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

// One entry line; false when it is malformed.
bool read_entry(std::string_view text, const cJSON* object, RecordedEntry& entry) {
  if (!whole_number(member(object, "t"), entry.t)) return false;
  if (cJSON_IsString(member(object, "in"))) {
    entry.kind = EntryKind::in;
    return string_member(text, "in", entry.text);
  }
  if (cJSON_IsString(member(object, "out"))) {
    entry.kind = EntryKind::out;
    return string_member(text, "out", entry.text);
  }
  if (const cJSON* b = member(object, "in_base64"); cJSON_IsString(b)) {
    entry.kind = EntryKind::in;
    return decode_base64(string_value(b), entry.text);
  }
  if (const cJSON* b = member(object, "out_base64"); cJSON_IsString(b)) {
    entry.kind = EntryKind::out;
    return decode_base64(string_value(b), entry.text);
  }
  if (const cJSON* d = member(object, "in_dropped"); d != nullptr) {
    int64_t length = 0;
    if (!whole_number(d, length) || length < 0) return false;
    entry.kind = EntryKind::in_dropped;
    entry.length = static_cast<uint64_t>(length);
    return true;
  }
  if (const cJSON* end = member(object, "end"); cJSON_IsString(end)) {
    entry.kind = EntryKind::end;
    entry.text = string_value(end);
    return true;
  }
  entry.kind = EntryKind::other;
  return true;
}

// The answer as the driver writes a command: a decimal integer in range.
bool read_command(const std::string& text, Command& command) {
  if (text.empty() || text.size() > 11) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  command = static_cast<Command>(value);
  return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

bool is_recording(std::string_view text) {
  return is_header(parse(text.substr(0, text.find('\n'))).get());
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return !in.bad();
}

RecordingRead read_recording(std::string_view jsonl) {
  RecordingRead read;
  std::size_t at = 0;
  int64_t file_line = 0;
  while (at < jsonl.size()) {
    std::size_t end = jsonl.find('\n', at);
    const bool last = end == std::string_view::npos || end + 1 >= jsonl.size();
    if (end == std::string_view::npos) end = jsonl.size();
    const std::string_view text = jsonl.substr(at, end - at);
    at = end + 1;
    const int64_t line = file_line++;
    const Json object = parse(text);
    if (!cJSON_IsObject(object.get())) {
      if (line > 0 && last) {
        read.cut_short = true;
        break;
      }
      read.error = line == 0 ? "the first line is not a recording header"
                             : "line " + std::to_string(line + 1) + " is not a JSON object";
      return read;
    }
    if (line == 0) {
      if (!is_header(object.get())) {
        read.error = "the first line is not a recording header (\"kartpilot_recording\": 1)";
        return read;
      }
      read.started = string_value(member(object.get(), "started"));
      read.server = string_value(member(object.get(), "server"));
      read.driver = string_value(member(object.get(), "driver"));
      continue;
    }
    RecordedEntry entry;
    entry.file_line = line;
    if (!read_entry(text, object.get(), entry)) {
      read.error = "line " + std::to_string(line + 1) + " is not a recording entry";
      return read;
    }
    read.entries.push_back(std::move(entry));
  }
  if (file_line == 0) {
    read.error = "the recording is empty";
    return read;
  }
  read.ok = true;
  return read;
}

//-----------------------------------------------------------------------------
// Re-driving
//-----------------------------------------------------------------------------

void start_redrive(Redrive& redrive, const RecordingRead& recording, DrawSource draws) {
  redrive.recording = &recording;
  redrive.next = 0;
  redrive.welcomed = false;
  redrive.ended = false;
  redrive.track_json = "null";
  redrive.answers.clear();
  redrive.ticks = 0;
  redrive.game = Game{};
  redrive.game.draws = draws;

  // The sent lines after the log-in line: the reply to the welcome, then one
  // answer per tick, in order.
  bool log_in = true;
  for (std::size_t i = 0; i < recording.entries.size(); ++i) {
    if (recording.entries[i].kind != EntryKind::out) continue;
    if (!log_in) redrive.answers.push_back(i);
    log_in = false;
  }

  // The first line that parses as JSON is the welcome.
  const std::vector<RecordedEntry>& entries = recording.entries;
  while (redrive.next < entries.size()) {
    const std::size_t index = redrive.next++;
    const std::string& line = entries[index].text;
    if (entries[index].kind != EntryKind::in || line.empty()) continue;
    if (line == disconnected) break;
    const Json welcome(cJSON_Parse(line.c_str()), &cJSON_Delete);
    if (!welcome) continue;
    prepare_game(redrive.game, welcome.get(), redrive.skill_level);
    const cJSON* map = cJSON_IsObject(welcome.get()) ? cJSON_GetObjectItem(welcome.get(), "map")
                                                    : nullptr;
    if (map != nullptr) {
      char* printed = cJSON_PrintUnformatted(map);
      // cJSON keeps a string's bytes as they came; only strings can hold
      // bytes above 0x7F, so the text stays JSON of the same shape.
      if (printed != nullptr) redrive.track_json = replace_invalid_utf8(printed);
      cJSON_free(printed);
    }
    redrive.welcomed = true;
    redrive.welcome_entry = index;
    return;
  }
  redrive.ended = true;
}

bool redrive_tick(Redrive& redrive, RedriveTick& tick) {
  if (redrive.ended || !redrive.welcomed) return false;
  const std::vector<RecordedEntry>& entries = redrive.recording->entries;
  while (redrive.next < entries.size()) {
    const std::size_t index = redrive.next++;
    const RecordedEntry& entry = entries[index];
    if (entry.kind != EntryKind::in || entry.text.empty()) continue;
    if (entry.text == disconnected) break;
    const Json message(cJSON_Parse(entry.text.c_str()), &cJSON_Delete);
    if (!message) continue;

    tick.entry = index;
    tick.file_line = entry.file_line;
    tick.t = entry.t;
    tick.random_before = draw_state(redrive.game.draws);
    tick.recomputed = answer_tick(redrive.game, message.get(), redrive.skill_level);
    redrive.ticks += 1;

    tick.answered = redrive.ticks < redrive.answers.size();
    tick.answer.clear();
    tick.answer_is_command = false;
    tick.recorded = 0;
    tick.answer_t = 0;
    if (tick.answered) {
      const RecordedEntry& answer = entries[redrive.answers[redrive.ticks]];
      tick.answer = answer.text;
      tick.answer_t = answer.t;
      tick.answer_is_command = read_command(answer.text, tick.recorded);
    }
    return true;
  }
  redrive.ended = true;
  return false;
}

bool answer_latency(const RedriveTick& tick, int64_t& micros) {
  return tick.answered && !__builtin_sub_overflow(tick.answer_t, tick.t, &micros);
}

bool planner_ran(const Game& game, int32_t skill_level) {
  return skill_level >= 1 && !game.route.tiles.empty() &&
         find_car(game.current_state.cars, game.own_id) >= 0;
}

bool same_random_state(const RandomState& a, const RandomState& b) {
  return a.valid && b.valid && std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

TickTrace trace_tick(const Game& game, int32_t skill_level, const RandomState& random_before,
                     PlanTrace& trace) {
  TickTrace outcome;
  if (!planner_ran(game, skill_level)) return outcome;
  const int32_t own = find_car(game.current_state.cars, game.own_id);
  const Car& car = game.current_state.cars[static_cast<std::size_t>(own)];

  RandomState traced = random_before;
  trace_plan(game.track, game.route, game.counters, car, moving_backwards(car), DrawSource{&traced},
             trace);

  outcome.planned = true;
  outcome.same_draws = same_random_state(draw_state(game.draws), traced);
  return outcome;
}

}  // namespace kartpilot
