// Text that may come from anywhere (command lines, player names, file names)
// made safe for the JSON and SVG the season writes.
#include <cstdio>

#include "season.h"

namespace kartpilot::season {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string plain_text(std::string_view text) {
  std::string out;
  for (char ch : replace_invalid_utf8(text)) {
    const unsigned char c = static_cast<unsigned char>(ch);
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

}  // namespace kartpilot::season
