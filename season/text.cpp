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

std::string xml_text(std::string_view text) {
  std::string clean = replace_invalid_utf8(text);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const char ch = clean[i];
    const unsigned char c = static_cast<unsigned char>(ch);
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
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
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

std::string decimal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return buffer;
}

}  // namespace kartpilot::season
