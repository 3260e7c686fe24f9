// What kind of file the user gave, told by its first line (or, for a file of
// one JSON value over many lines, by the whole text), so that a tool can say
// what it got and what it wanted: "this is a replay; --track wants a track
// file, a welcome line or a recording".
//
// Index
//   - Kinds    FileKind, file_kind_name
//   - Telling  text_kind, file_kind
#pragma once

#include <string>
#include <string_view>

namespace kartpilot {

//-----------------------------------------------------------------------------
// Kinds
//-----------------------------------------------------------------------------

enum class FileKind {
  track,        // a JSON object with "tiles" (members in any case, as the driver reads a map)
  welcome,      // a welcome line: a JSON object with a "map" object and no "tiles"
  recording,    // first line: an object with "kartpilot_recording"
  replay,       // first line: the race server's replay header, {"kind": "header", ...}
  explanation,  // first line: an object with "kartpilot_explanation"
  ledger,       // first line: an object with "kartpilot_ledger" (a driver's matches.jsonl)
  other_json,   // JSON of none of these kinds
  not_json,     // text that is not JSON
  empty,        // no bytes, or only blanks
  folder,       // a directory
  unreadable,   // missing, or cannot be read
};

// The kind in words for a message, with its article: "a track file",
// "a recording", "a replay", "an explanation", "a ledger", "a welcome line", "a folder",
// "an empty file", "not JSON", "JSON of an unknown kind", "not readable".
const char* file_kind_name(FileKind kind);

//-----------------------------------------------------------------------------
// Telling
//-----------------------------------------------------------------------------

// The kind of a file's text: its first line when that is a JSON object of a
// known kind, else the whole text as one JSON value.
FileKind text_kind(std::string_view text);

// The kind of the file at path; only the first line is read when it tells.
FileKind file_kind(const std::string& path);

}  // namespace kartpilot
