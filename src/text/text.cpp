// The text helpers. JSON escaping and UTF-8 checking run on every recorded
// line of a match and every line of an explanation, so both go eight bytes at
// a time over text that needs nothing done.
//
// Index
//   - UTF-8      sequence_length, valid_utf8, replace_invalid_utf8, characters,
//                offset_of_character
//   - JSON text  EscapeTable, needs_escape, append_json_escaped, json_string
//   - XML text   xml_text
//   - Base64     append_base64, decode_base64
//   - Numbers    append_shortest_float, shortest_float
//   - cJSON      JsonDeleter, parse_json, exact_member, any_case_member
#include "text/text.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kartpilot {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence that starts with byte c, 0 for a byte that
// cannot start one.
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

//-----------------------------------------------------------------------------
// UTF-8
//-----------------------------------------------------------------------------

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    const std::size_t length = sequence_length(c);
    if (length == 0 || i + length > size) return false;
    if (length == 1) {
      ++i;
      continue;
    }
    // The second byte's range excludes overlong forms, surrogates and
    // anything above U+10FFFF.
    const unsigned char d = p[i + 1];
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    if (d < low || d > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[at]));
    if (length == 0 || !valid_utf8(bytes.substr(at, length))) {
      text.append(replacement);
      at += 1;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += continuation(c) ? 0 : 1;
  return count;
}

std::size_t offset_of_character(std::string_view text, std::size_t index) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(text[i])) continue;
    if (count == index) return i;
    ++count;
  }
  return text.size();
}

//-----------------------------------------------------------------------------
// JSON text
//-----------------------------------------------------------------------------

namespace {

// Each byte as it stands in a JSON string, in a slot of eight bytes, and its
// length there: quote, backslash and the control characters escaped (short
// forms where JSON has them, \u00XX otherwise), every other byte as it is.
// Copying whole slots and moving on by the length needs no branch per byte.
struct EscapeTable {
  char text[256][8];
  uint8_t size[256];
};

constexpr EscapeTable escape_table = [] {
  constexpr char hex[] = "0123456789abcdef";
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    char* slot = t.text[c];
    uint8_t size = 2;
    slot[0] = '\\';
    switch (c) {
      case '"': slot[1] = '"'; break;
      case '\\': slot[1] = '\\'; break;
      case '\n': slot[1] = 'n'; break;
      case '\r': slot[1] = 'r'; break;
      case '\t': slot[1] = 't'; break;
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          for (int k = 0; k < 6; ++k) slot[k] = escape[k];
          size = 6;
        } else {
          slot[0] = static_cast<char>(c);
          size = 1;
        }
    }
    t.size[c] = size;
  }
  return t;
}();

// Whether any of the eight bytes is a quote, a backslash or a control
// character: a zero byte of word ^ quotes marks a quote, and so on; a byte
// below 0x20 borrows when 0x20 is taken from it.
bool needs_escape(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool control = ((word - 0x20 * ones) & ~word & highs) != 0;
  return control || has_zero(word ^ ('"' * ones)) || has_zero(word ^ ('\\' * ones));
}

char* put_escaped(char* p, char c) {
  const auto b = static_cast<unsigned char>(c);
  std::memcpy(p, escape_table.text[b], sizeof escape_table.text[b]);
  return p + escape_table.size[b];
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  std::size_t escaped = 0;
  for (const char c : text) escaped += escape_table.size[static_cast<unsigned char>(c)];
  if (escaped == text.size()) {
    out.append(text);
    return;
  }
  // Room for the escaped text and one slot's overhang, then cut to size.
  const std::size_t start = out.size();
  out.resize(start + escaped + sizeof escape_table.text[0]);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (!needs_escape(word)) {
      std::memcpy(p, &word, sizeof word);
      p += 8;
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) p = put_escaped(p, text[k]);
  }
  for (; i < text.size(); ++i) p = put_escaped(p, text[i]);
  out.resize(start + escaped);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  append_json_escaped(out, replace_invalid_utf8(text));
  out.push_back('"');
  return out;
}

//-----------------------------------------------------------------------------
// XML text
//-----------------------------------------------------------------------------

std::string xml_text(std::string_view text) {
  const std::string clean = replace_invalid_utf8(text);
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const char ch = clean[i];
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
      out += replacement;
      continue;
    }
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF (the text is valid UTF-8 here).
    if (c == 0xEF && i + 2 < clean.size() && static_cast<unsigned char>(clean[i + 1]) == 0xBF &&
        static_cast<unsigned char>(clean[i + 2]) >= 0xBE) {
      out += replacement;
      i += 2;
      continue;
    }
    out += ch;
  }
  return out;
}

//-----------------------------------------------------------------------------
// Base64
//-----------------------------------------------------------------------------

namespace {

constexpr char base64_digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    const char group[] = {base64_digits[v >> 18], base64_digits[(v >> 12) & 63],
                          base64_digits[(v >> 6) & 63], base64_digits[v & 63]};
    out.append(group, 4);
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const uint32_t v = (uint32_t{p[i]} << 16) | (two ? uint32_t{p[i + 1]} << 8 : 0);
    const char group[] = {base64_digits[v >> 18], base64_digits[(v >> 12) & 63],
                          two ? base64_digits[(v >> 6) & 63] : '=', '='};
    out.append(group, 4);
  }
}

bool decode_base64(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return false;  // "x=" then a digit
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int d = base64_value(text[i + static_cast<std::size_t>(k)]);
      if (d < 0) return false;
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    bytes.push_back(static_cast<char>(v >> 16));
    if (pad < 2) bytes.push_back(static_cast<char>((v >> 8) & 255));
    if (pad < 1) bytes.push_back(static_cast<char>(v & 255));
  }
  return true;
}

//-----------------------------------------------------------------------------
// Numbers
//-----------------------------------------------------------------------------

void append_shortest_float(std::string& out, float value) {
  char digits[32];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  if (!std::isfinite(value) || error != std::errc()) {
    out.append("null");
    return;
  }
  out.append(digits, end);
}

std::string shortest_float(float value) {
  std::string out;
  append_shortest_float(out, value);
  return out;
}

std::string counted(int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

//-----------------------------------------------------------------------------
// cJSON
//-----------------------------------------------------------------------------

void JsonDeleter::operator()(cJSON* item) const { cJSON_Delete(item); }

Json parse_json(std::string_view text) { return Json(cJSON_ParseWithLength(text.data(), text.size())); }

const cJSON* exact_member(const cJSON* object, const char* key) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
}

const cJSON* any_case_member(const cJSON* object, const char* key) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, key) : nullptr;
}

namespace {

void make_strings_utf8(cJSON* item) {
  for (; item != nullptr; item = item->next) {
    if (item->string != nullptr && !valid_utf8(item->string)) {
      std::string key = replace_invalid_utf8(item->string);
      char* copy = static_cast<char*>(cJSON_malloc(key.size() + 1));
      if (copy != nullptr) {
        std::memcpy(copy, key.c_str(), key.size() + 1);
        cJSON_free(item->string);
        item->string = copy;
      } else {
        item->string[0] = '\0';  // nothing left to go wrong
      }
    }
    if (cJSON_IsString(item) && item->valuestring != nullptr && !valid_utf8(item->valuestring)) {
      if (cJSON_SetValuestring(item, replace_invalid_utf8(item->valuestring).c_str()) == nullptr) {
        item->valuestring[0] = '\0';
      }
    }
    make_strings_utf8(item->child);
  }
}

}  // namespace

std::string print_json(cJSON* root) {
  if (root == nullptr) return "null";
  make_strings_utf8(root);
  char* printed = cJSON_PrintUnformatted(root);
  if (printed == nullptr) return "null";
  std::string out = printed;
  cJSON_free(printed);
  return out;
}

cJSON* add_text(cJSON* object, const char* key, std::string_view text) {
  return cJSON_AddStringToObject(object, key, replace_invalid_utf8(text).c_str());
}

Result<std::string> read_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return failure<std::string>(path + ": this is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure<std::string>("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return failure<std::string>("cannot read " + path + ": " + std::strerror(errno));
  return {buffer.str(), {}};
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace kartpilot
