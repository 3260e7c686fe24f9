// Telling what --track was given: a track file (one JSON object), a server's
// welcome ({"id": N, "map": {...}}) or a recording (the map of its welcome,
// read by the recording library), and naming any other kind of file as what
// it is.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "recording/file_kind.h"
#include "recording/received.h"
#include "recording/recording.h"
#include "arena/rules.h"
#include "text/text.h"
#include "arena/track_parts.h"

namespace kartpilot::arena {

namespace {

int32_t line_at(std::string_view text, size_t offset) {
  int32_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

// One JSON value of the text, with nothing but blanks after it; on failure
// the line where reading stopped.
Json parse_whole(std::string_view text, int32_t& stopped_at) {
  const char* end = nullptr;
  Json root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
  const char* base = text.data();
  if (!root) {
    const char* at = cJSON_GetErrorPtr();
    stopped_at = line_at(text, at != nullptr && at >= base && at <= base + text.size()
                                   ? static_cast<size_t>(at - base)
                                   : 0);
    return nullptr;
  }
  size_t rest = end != nullptr && end >= base && end <= base + text.size()
                    ? static_cast<size_t>(end - base)
                    : text.size();
  size_t tail = text.find_first_not_of(" \t\r\n", rest);
  if (tail != std::string_view::npos) {
    stopped_at = line_at(text, tail);
    return nullptr;
  }
  return root;
}

// The map of a welcome, {"id": N, "map": {...}}, or null.
const cJSON* welcome_map(const cJSON* root) {
  const cJSON* map = any_case_member(root, "map");
  return cJSON_IsObject(map) && any_case_member(root, "tiles") == nullptr ? map : nullptr;
}

// The welcome of a recording, taken by the match's rules for received lines;
// false with the error when the recording cannot be read or holds none.
bool recording_welcome(std::string_view text, Json& welcome, int64_t& file_line,
                       std::string& error) {
  const Result<Recording> read = read_recording(text);
  if (!read.ok()) {
    error = "a recording that cannot be read: " + read.error;
    return false;
  }
  const Recording& recording = read.value;
  std::size_t next = 0;
  NextReceived found = next_received(recording.entries, next, false);
  if (found.line.kind != ReceivedKind::welcome) {
    error = "a recording without a welcome (no received line is JSON)";
    return false;
  }
  welcome = std::move(found.line.message);
  file_line = recording.entries[found.entry].file_line;
  return true;
}

constexpr const char* wanted_kinds = "--track wants a track file, a welcome line or a recording";

std::string wrong_kind(FileKind kind) {
  return std::string("this is ") + file_kind_name(kind) + "; " + wanted_kinds;
}

std::string printed(const cJSON* item) {
  char* text = cJSON_PrintUnformatted(item);
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}


}  // namespace

Result<Track> parse_track(std::string_view text, std::string_view default_name) {
  Track t;
  t.name = std::string(default_name);
  int32_t stopped_at = 1;
  Json root;
  Json welcome;
  const cJSON* object = nullptr;
  std::string where;  // the part of the text the track comes from, for errors
  std::string error;
  const FileKind kind = text_kind(text);
  if (kind == FileKind::replay || kind == FileKind::explanation || kind == FileKind::ledger ||
      kind == FileKind::empty)
    return failure<Track>(wrong_kind(kind));
  if (is_recording(text)) {
    int64_t line = 0;
    if (!recording_welcome(text, welcome, line, error)) return failure<Track>(std::move(error));
    where = "the welcome in line " + std::to_string(line + 1) + ": ";
    object = welcome_map(welcome.get());
    if (object == nullptr) return failure<Track>(where + "no \"map\" object");
  } else {
    root = parse_whole(text, stopped_at);
    if (!root)
      return failure<Track>("not valid JSON (near line " + std::to_string(stopped_at) + "); " + wanted_kinds);
    if (!cJSON_IsObject(root.get())) return failure<Track>("the file must hold one JSON object");
    object = root.get();
    if (const cJSON* map = welcome_map(root.get())) {
      where = "the welcome's map: ";
      object = map;
    }
  }
  // The replay's header holds the track object itself.
  t.file_text = object == root.get() ? std::string(text) : printed(object);
  if (const Result<void> read = parse_track_object(object, t); !read.ok()) {
    return failure<Track>(where + read.error);
  }
  return Result<Track>{std::move(t), ""};
}

Result<Track> load_track(const std::string& file) {
  if (file_kind(file) == FileKind::folder) return failure<Track>(file + ": " + wrong_kind(FileKind::folder));
  const Result<std::string> text = read_file(file);
  if (!text.ok()) return failure<Track>(text.error);
  std::string stem = file;
  size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  Result<Track> result = parse_track(text.value, stem);
  if (!result.ok()) result.error = file + ": " + result.error;
  return result;
}

}  // namespace kartpilot::arena
