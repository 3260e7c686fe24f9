// Text that may come from anywhere (command lines, player names, file names)
// made safe for the JSON and SVG the season writes.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "files/files.h"
#include "season/season.h"

namespace kartpilot::season {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string plain_text(std::string_view text) {
  std::string out;
  for (char ch : replace_invalid_utf8(text)) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass for
    // control characters below 0x20.
    const unsigned char c = static_cast<unsigned char>(ch);
    // Tabs and line breaks are replaced as well. Bytes from 0x80 up pass, since the call above has
    // already left only valid UTF-8.
    if (c < 0x20 || c == 0x7F) {
      out += replacement;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string decimal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return buffer;
}

cJSON* string_array(const std::vector<std::string>& words) {
  cJSON* array = cJSON_CreateArray();
  // Invalid bytes are replaced first, so that the JSON written from the array stays valid UTF-8.
  for (const std::string& w : words) cJSON_AddItemToArray(array, cJSON_CreateString(replace_invalid_utf8(w).c_str()));
  return array;
}

bool write_file(const std::filesystem::path& file, const std::string& text) {
  const Result<void> written = files::write_whole_file(file.string(), text);
  if (written.ok()) return true;
  std::fprintf(stderr, "kartpilot-season: %s\n", written.error.c_str());
  return false;
}

bool whole_number(const cJSON* item, double lowest, double highest, int32_t& out) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  // The limits are narrowed to those of int32_t whatever the caller asks for, because converting a
  // double outside that range is undefined.
  if (!std::isfinite(v) || v < std::max(lowest, -2147483648.0) ||
      v > std::min(highest, 2147483647.0) || v != std::floor(v)) {
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace kartpilot::season
