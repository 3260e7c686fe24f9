// Telling a file's kind. The line formats (recordings, replays, explanations)
// are known by a header member of their first line; a track file or a welcome
// may span lines, so then the whole text is read as one value.
#include "recording/file_kind.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/text.h"

namespace kartpilot {
namespace {

// The kind of one JSON value; other_json when it is of no known kind.
FileKind value_kind(const cJSON* value) {
  if (!cJSON_IsObject(value)) return FileKind::other_json;
  if (exact_member(value, "kartpilot_recording") != nullptr) return FileKind::recording;
  if (exact_member(value, "kartpilot_explanation") != nullptr) return FileKind::explanation;
  if (exact_member(value, "kartpilot_ledger") != nullptr) return FileKind::ledger;
  const char* kind = cJSON_GetStringValue(exact_member(value, "kind"));
  if (kind != nullptr && std::string_view(kind) == "header") return FileKind::replay;
  if (any_case_member(value, "tiles") != nullptr) return FileKind::track;
  if (cJSON_IsObject(any_case_member(value, "map"))) return FileKind::welcome;
  return FileKind::other_json;
}

// The whole text as one JSON value, with nothing but blanks after it.
Json whole_value(std::string_view text) {
  const char* end = nullptr;
  Json value(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
  if (!value || end == nullptr) return nullptr;
  const std::size_t rest = static_cast<std::size_t>(end - text.data());
  if (rest < text.size() && text.find_first_not_of(" \t\r\n", rest) != std::string_view::npos) {
    return nullptr;
  }
  return value;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

const char* file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::track: return "a track file";
    case FileKind::welcome: return "a welcome line";
    case FileKind::recording: return "a recording";
    case FileKind::replay: return "a replay";
    case FileKind::explanation: return "an explanation";
    case FileKind::ledger: return "a ledger";
    case FileKind::other_json: return "JSON of an unknown kind";
    case FileKind::not_json: return "not JSON";
    case FileKind::empty: return "an empty file";
    case FileKind::folder: return "a folder";
    case FileKind::unreadable: return "not readable";
  }
  return "not readable";
}

FileKind text_kind(std::string_view text) {
  if (blank(text)) return FileKind::empty;
  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    const Json first = parse_json(text.substr(0, newline));
    const FileKind kind = value_kind(first.get());
    if (kind != FileKind::other_json) return kind;
  }
  const Json whole = whole_value(text);
  if (!whole) return FileKind::not_json;
  return value_kind(whole.get());
}

FileKind file_kind(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return FileKind::folder;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileKind::unreadable;
  std::string first;
  std::getline(in, first);
  if (in.bad()) return FileKind::unreadable;
  if (in.eof()) return text_kind(first);
  const Json line = parse_json(first);
  const FileKind kind = value_kind(line.get());
  if (kind != FileKind::other_json) return kind;
  std::ostringstream rest;
  rest << in.rdbuf();
  if (in.bad()) return FileKind::unreadable;
  return text_kind(first + "\n" + rest.str());
}

}  // namespace kartpilot
