// Text that may come from anywhere (a peer, a file, a command line) made safe
// for what the project writes: UTF-8 checking and repair, JSON and XML
// escaping, base64, the shortest float, and owning and reading cJSON trees.
// The one definition of each; every tool and the driver call these.
//
// Index
//   - UTF-8      valid_utf8, replace_invalid_utf8, characters, offset_of_character
//   - JSON text  append_json_escaped, json_string
//   - XML text   xml_text
//   - Base64     append_base64, decode_base64
//   - Numbers    append_shortest_float, shortest_float, counted
//   - cJSON      Json, parse_json, exact_member, any_case_member, print_json,
//                add_text
//   - Files      read_file
//   - Words      joined
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.h"

struct cJSON;

namespace kartpilot {

//-----------------------------------------------------------------------------
// UTF-8
//-----------------------------------------------------------------------------

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: each byte that is not part of a well-formed
// sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// The characters (code points) of valid UTF-8 text: the bytes that start one.
// For columns of text tables and line widths of pictures.
std::size_t characters(std::string_view text);

// Byte offset of the character at index `index` of valid UTF-8 text, or the
// text's size when it has no more characters than that.
std::size_t offset_of_character(std::string_view text, std::size_t index);

//-----------------------------------------------------------------------------
// JSON text
//-----------------------------------------------------------------------------

// JSON string contents (without the quotes) for any bytes of valid UTF-8:
// quote, backslash and control characters escaped (\n, \r, \t in short form,
// the others as \u00XX); every other byte as it is.
void append_json_escaped(std::string& out, std::string_view text);

// A JSON string literal, with its quotes, of replace_invalid_utf8(text): valid
// JSON whatever the bytes.
std::string json_string(std::string_view text);

//-----------------------------------------------------------------------------
// XML text
//-----------------------------------------------------------------------------

// Any bytes as XML 1.0 element text or attribute value: made valid UTF-8
// (replace_invalid_utf8), markup escaped (& < > " '), and every character XML
// 1.0 cannot hold replaced by U+FFFD: the control characters other than tab,
// newline and carriage return, and U+FFFE, U+FFFF. DEL and the C1 controls
// are characters of XML 1.0 and stay.
std::string xml_text(std::string_view text);

//-----------------------------------------------------------------------------
// Base64
//-----------------------------------------------------------------------------

// Standard base64 with padding, and back. Decoding gives false for text that
// is not base64 (no line breaks, no missing padding).
void append_base64(std::string& out, std::string_view bytes);
bool decode_base64(std::string_view text, std::string& bytes);

//-----------------------------------------------------------------------------
// Numbers
//-----------------------------------------------------------------------------

// The shortest decimal text that reads back as the same float ("0.1",
// "-2.5e-07", "16"). A value that is not finite is written as null: JSON has
// no number for it, and null is the one JSON value that says "no number".
// A writer of anything but JSON checks std::isfinite first.
void append_shortest_float(std::string& out, float value);
std::string shortest_float(float value);

// A count in words with its noun, singular for one: "1 match", "0 matches",
// "3 matches".
std::string counted(int64_t count, std::string_view one, std::string_view many);

//-----------------------------------------------------------------------------
// cJSON
//-----------------------------------------------------------------------------

struct JsonDeleter {
  void operator()(cJSON* item) const;
};

// An owned cJSON tree; null when the text did not parse.
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The text parsed by cJSON's rules (the first value; what follows it is not
// looked at), bounded by the view's size rather than a zero byte.
Json parse_json(std::string_view text);

// The member of an object by its exact name, the first in order; null when
// the value is not an object or has no such member. The rule of every format
// this project defines (recordings, replays, explanations, season files).
const cJSON* exact_member(const cJSON* object, const char* key);

// The member of an object whose name matches the key in any case (ASCII), the
// first in order; null when the value is not an object or has none. The rule
// by which the driver reads the game server's messages, and so every tool
// that reads a welcome or a track as the driver does.
const cJSON* any_case_member(const cJSON* object, const char* key);

// The tree's JSON text, unformatted, with every string and member name made
// valid UTF-8 first (replace_invalid_utf8, in place); "null" without a tree.
std::string print_json(cJSON* root);

// Adds replace_invalid_utf8(text) to the object as a string member.
cJSON* add_text(cJSON* object, const char* key, std::string_view text);

//-----------------------------------------------------------------------------
// Files
//-----------------------------------------------------------------------------

// The whole file's bytes, the one reader of whole files. The error names the
// path and the system's reason: "PATH: this is a folder", "cannot read PATH:
// No such file or directory".
Result<std::string> read_file(const std::string& path);

//-----------------------------------------------------------------------------
// Words
//-----------------------------------------------------------------------------

// The words separated by single blanks, as a command is shown.
std::string joined(const std::vector<std::string>& words);

}  // namespace kartpilot
