// Reading a recording back: the header, then every entry with the bytes of
// its line.
//
// The "in" and "out" strings are decoded here byte for byte, also past a
// "\u0000" escape: the driver compares a whole line with "DISCONNECTED", so a
// line holding a zero byte must keep every byte. (The JSON parser keeps text
// only up to the zero, which is also all that the driver's parse reads.)
#include <cjson/cJSON.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "recording/recording.h"
#include "text/text.h"

namespace kartpilot {
namespace {

//-----------------------------------------------------------------------------
// Strings byte for byte
//-----------------------------------------------------------------------------

void skip_blanks(std::string_view text, std::size_t& at) {
  // These four are the blanks JSON allows between tokens. It may stop at the end of the text, so
  // callers test at before they index.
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
  // The length test keeps the loop inside the text. The position is passed by value, so the caller
  // moves past the four digits itself.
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
  // Code 0 takes this branch and becomes a real zero byte, which is how an escaped zero survives
  // in the string.
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    // The lead byte carries the top bits and the next one the low six: 0xE9 gives 0xC3 0xA9.
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 63)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 63)));
    out.push_back(static_cast<char>(0x80 | (code & 63)));
  } else {
    // Reached for joined surrogate pairs, which end at 0x10FFFF, so the three top bits fit:
    // 0x1F600 gives F0 9F 98 80.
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
      // Plain bytes are copied as they are, so UTF-8 sequences pass through undecoded.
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
        // Codes past 0xFFFF come as two escapes, a high half and then a low one; a high half
        // without its partner is refused.
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          // The length test comes first because the two index reads after it rely on it. The six
          // characters are the backslash, the "u" and four digits.
          if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' ||
              !read_hex4(text, at + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
          at += 6;
          // Each half gives ten bits. For D83D DE00: 0x3D shifted by ten is 0xF400, plus 0x10000
          // and 0x200 makes 0x1F600.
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
  // The text ended before a closing quote; out then holds what was decoded so far.
  return false;
}

// Skips one JSON value of any kind (the text is known to be JSON).
void skip_value(std::string_view text, std::size_t& at) {
  std::string ignored;
  int depth = 0;
  // One count serves braces and brackets, since the text is known to nest properly. A plain value
  // leaves depth at 0 and ends the loop after one pass; for {"a": [1, 2]} it goes 1, 2, 1, 0.
  do {
    skip_blanks(text, at);
    if (at >= text.size()) return;
    const char c = text[at];
    if (c == '"') {
      // Strings are read whole, so a brace or an escaped quote inside one does not disturb the
      // depth.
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
    // The name is decoded before it is compared, so a key written with escapes still matches.
    if (!read_string(text, at, name)) return false;
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != ':') return false;
    ++at;
    skip_blanks(text, at);
    // A member of that name whose value is not a string is passed over and the search goes on.
    // Nested objects are skipped whole, so their members cannot match.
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

// A whole number in the int64 range, as JSON numbers hold them (doubles).
bool whole_number(const cJSON* item, int64_t& value) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow.
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) >= 9.2e18) return false;
  value = static_cast<int64_t>(v);
  return true;
}

// What is wrong with the first line as a recording header of this build's
// version; empty when nothing is.
std::string header_error(const cJSON* object) {
  const cJSON* version = exact_member(object, "kartpilot_recording");
  int64_t number = 0;
  // A missing version, a string and a fraction such as 1.5 all count as no header; a whole number
  // of another version gets the message below instead.
  if (version == nullptr || !whole_number(version, number)) {
    return "the first line is not a recording header (\"kartpilot_recording\": " +
           std::to_string(recording_version) + ")";
  }
  if (number != recording_version) {
    return "recording format version " + std::to_string(number) + "; this build reads version " +
           std::to_string(recording_version);
  }
  return {};
}

std::string string_value(const cJSON* item) {
  // A missing or non-string member reads as empty, so the header's descriptive members are
  // optional.
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

// One entry line; false when it is malformed.
bool read_entry(std::string_view text, const cJSON* object, RecordedEntry& entry) {
  // The time is required of each entry, also of kinds this reader does not know.
  if (!whole_number(exact_member(object, "t"), entry.t)) return false;
  // The parsed object settles which kind the line is, while string_member takes the bytes from the
  // raw text, past any zero. A member of the wrong type falls through to the tests below.
  if (cJSON_IsString(exact_member(object, "in"))) {
    entry.kind = EntryKind::in;
    return string_member(text, "in", entry.text);
  }
  if (cJSON_IsString(exact_member(object, "out"))) {
    entry.kind = EntryKind::out;
    return string_member(text, "out", entry.text);
  }
  // Here the parser's copy will do: base64 text contains no zero byte, and the decoding restores
  // those of the line.
  if (const cJSON* b = exact_member(object, "in_base64"); cJSON_IsString(b)) {
    entry.kind = EntryKind::in;
    return decode_base64(string_value(b), entry.text);
  }
  if (const cJSON* b = exact_member(object, "out_base64"); cJSON_IsString(b)) {
    entry.kind = EntryKind::out;
    return decode_base64(string_value(b), entry.text);
  }
  if (const cJSON* d = exact_member(object, "in_dropped"); d != nullptr) {
    int64_t length = 0;
    // A negative length would turn into a huge one in the unsigned field.
    if (!whole_number(d, length) || length < 0) return false;
    entry.kind = EntryKind::in_dropped;
    entry.length = static_cast<uint64_t>(length);
    return true;
  }
  if (const cJSON* end = exact_member(object, "end"); cJSON_IsString(end)) {
    entry.kind = EntryKind::end;
    entry.text = string_value(end);
    return true;
  }
  // An object with a time but no known member is kept as "other", so it does not make the
  // recording unreadable.
  entry.kind = EntryKind::other;
  return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

bool is_recording(std::string_view text) {
  // Without a newline find gives npos, and substr then takes the whole text. The parsed value
  // lives until the comparison is done, and no pointer into it is kept.
  return exact_member(parse_json(text.substr(0, text.find('\n'))).get(), "kartpilot_recording") != nullptr;
}

Result<Recording> read_recording(std::string_view jsonl) {
  Recording read;
  std::size_t at = 0;
  int64_t file_line = 0;
  while (at < jsonl.size()) {
    std::size_t end = jsonl.find('\n', at);
    // A final line counts as last with or without its newline.
    const bool last = end == std::string_view::npos || end + 1 >= jsonl.size();
    if (end == std::string_view::npos) end = jsonl.size();
    const std::string_view text = jsonl.substr(at, end - at);
    at = end + 1;
    // Counted from 0, as entries store it; the messages add 1.
    const int64_t line = file_line++;
    const Json object = parse_json(text);
    if (!cJSON_IsObject(object.get())) {
      // An unreadable last line is taken as a write that was cut off: the entries before it are
      // kept and cut_short is set. The same in the middle, or in the header, fails the whole read.
      if (line > 0 && last) {
        read.cut_short = true;
        break;
      }
      return failure<Recording>(line == 0 ? "the first line is not a recording header"
                                          : "line " + std::to_string(line + 1) + " is not a JSON object");
    }
    if (line == 0) {
      if (std::string error = header_error(object.get()); !error.empty())
        return failure<Recording>(std::move(error));
      read.started = string_value(exact_member(object.get(), "started"));
      read.server = string_value(exact_member(object.get(), "server"));
      read.driver = string_value(exact_member(object.get(), "driver"));
      read.player = string_value(exact_member(object.get(), "player"));
      continue;
    }
    RecordedEntry entry;
    entry.file_line = line;
    // A line that parses as an object but is malformed as an entry fails the read, even when it is
    // the last.
    if (!read_entry(text, object.get(), entry)) {
      return failure<Recording>("line " + std::to_string(line + 1) + " is not a recording entry");
    }
    read.entries.push_back(std::move(entry));
  }
  // No line was counted, which happens for a text of no bytes.
  if (file_line == 0) return failure<Recording>("the recording is empty");
  return Result<Recording>{std::move(read), ""};
}

}  // namespace kartpilot
