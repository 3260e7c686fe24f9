// The command-line settings against a model of their reading rules: the whole
// input is read once as an address and once as a port.
//
// Model of a number (unsigned, of a given width): C white space skipped, one
// optional sign, then decimal digits up to the first other byte. No digit
// gives 0. A magnitude above the width's largest value gives that value, also
// after a minus sign; otherwise a minus sign negates modulo 2 to the width.
// Model of an address: the parts a "."-delimited field reader yields (a final
// dot starts no part, an empty text has none); four parts combine as
// p0 << 24 | p1 << 16 | p2 << 8 | p3 in 32 bits, anything else is 127.0.0.1.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "client/settings.h"
#include "fuzz/fuzz_support.h"

namespace {

using kartpilot::fuzz::require;

// Command lines are short; longer texts only repeat the digit loop.
constexpr size_t max_input = 4096;

bool c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint64_t model_number(std::string_view text, uint64_t largest) {
  size_t at = 0;
  while (at < text.size() && c_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t magnitude = 0;
  bool too_large = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (!too_large) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(text[at] - '0');
      too_large = magnitude > largest;
    }
  }
  if (too_large) return largest;
  return negative ? (largest + 1 - magnitude) & largest : magnitude;
}

std::vector<std::string_view> model_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

uint32_t model_address(std::string_view text) {
  const std::vector<std::string_view> parts = model_parts(text);
  if (parts.size() != 4) return 0x7F000001u;
  uint32_t address = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t part = static_cast<uint32_t>(model_number(parts[i], UINT32_MAX));
    address |= static_cast<uint32_t>(static_cast<uint64_t>(part) << (24 - 8 * i));
  }
  return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_input) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const uint32_t address = kartpilot::parse_address(text);
  const uint32_t expected_address = model_address(text);
  if (address != expected_address) {
    std::fprintf(stderr, "parse_address gave 0x%08x, the model 0x%08x\n", address, expected_address);
  }
  require(address == expected_address, "parse_address differs from the reading rules");

  const uint16_t port = kartpilot::parse_port(text);
  const uint16_t expected_port = static_cast<uint16_t>(model_number(text, UINT16_MAX));
  if (port != expected_port) {
    std::fprintf(stderr, "parse_port gave %u, the model %u\n", port, expected_port);
  }
  require(port == expected_port, "parse_port differs from the reading rules");
  return 0;
}
