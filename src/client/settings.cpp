// Settings from the command line: the server's dotted IPv4 address and its
// port. Neither ever fails; odd text gives odd but well-defined numbers.
//
// Numbers are read the way a formatted stream extraction into an unsigned type
// reads them in decimal: leading white space (the six characters of C's
// isspace: blank, \t, \n, \v, \f, \r) is skipped, one optional sign is taken,
// then digits up to the first non-digit. No digit gives 0, which also covers
// an empty or all-blank text and a blank after the sign. A magnitude too large
// for the width saturates to the largest value first; only a magnitude that
// fits is negated, modulo 2^width, for a minus sign (-5 as a port is 65531,
// -70000 is 65535).
#include <cstdint>
#include <string_view>

#include "client/settings.h"

namespace kartpilot {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of text for an unsigned type whose largest value is
// max (65535 or 4294967295). Works in 64 bits, so nothing can overflow.
uint64_t read_unsigned(std::string_view text, uint64_t max) {
  std::size_t i = 0;
  // Leading white space.
  while (i < text.size() && is_blank(text[i])) ++i;
  // One optional sign.
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Digits up to the first non-digit; the rest is ignored.
  uint64_t magnitude = 0;
  bool too_large = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (too_large || magnitude > (max - digit) / 10) {
      too_large = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  // No digit reads as 0 (magnitude stays 0).
  // Too large for the width: the largest value, whatever the sign.
  if (too_large) return max;
  if (negative) return (max + 1 - magnitude) & max;  // modulo 2^width
  return magnitude;
}

}  // namespace

uint32_t parse_address(std::string_view text) {
  // Split at every dot. Each dot ends a part; a final dot starts no new
  // part, and an empty text has no parts at all.
  std::string_view parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t dot = text.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
    if (count < 4) parts[count] = text.substr(start, end - start);
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Anything but four parts: the loopback address.
  if (count != 4) return default_address;
  // Four unmasked 32-bit parts, OR-ed at their byte positions; surplus bits
  // spill into the bytes to the left, bits beyond bit 31 are lost.
  uint32_t p[4];
  for (std::size_t k = 0; k < 4; ++k) {
    p[k] = static_cast<uint32_t>(read_unsigned(parts[k], UINT32_MAX));
  }
  return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

uint16_t parse_port(std::string_view text) {
  return static_cast<uint16_t>(read_unsigned(text, UINT16_MAX));
}

}  // namespace kartpilot
