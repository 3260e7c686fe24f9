#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "client/settings.h"

namespace kartpilot {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The fixed settings. The executable's use of them is checked end to end in
// match_test.cpp.
TEST(Settings, DefaultsAreLoopbackAndPort31337) {
  EXPECT_EQ(default_address, ip(127, 0, 0, 1));
  EXPECT_EQ(default_port, 31337);
  EXPECT_STREQ(player_name, "Pellumrin");
  EXPECT_EQ(skill_level, 99);
}

TEST(Settings, AddressParts) {
  struct Case {
    std::string_view text;
    uint32_t expected;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"10.0.0.5", ip(10, 0, 0, 5)},
      {"127.0.0.1", ip(127, 0, 0, 1)},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"0.0.0.0", 0},
      // Anything but four parts falls back to the loopback address.
      {"localhost", default_address},
      {"1.2.3", default_address},
      {"1.2.3.4.5", default_address},
      {"", default_address},
      {".", default_address},
      {"...", default_address},
      {"1.2.3.4..", default_address},
      {"192.168.1.1 ", ip(192, 168, 1, 1)},  // text after the digits is ignored
      {"3232235777", default_address},       // a single number is one part
      // A final dot starts no new part.
      {"1.2.3.4.", ip(1, 2, 3, 4)},
      // Parts are not masked: surplus bits spill into the byte to the left.
      {"10.0.0.300", ip(10, 0, 1, 44)},
      {"126.256.0.1", ip(127, 0, 0, 1)},
      {"0.0.0.2130706433", ip(127, 0, 0, 1)},
      {"1.2.65536.4", ip(1, 2, 0, 4)},  // OR-ed, not added
      {"4294967295.0.0.0", ip(255, 0, 0, 0)},          // bits beyond 31 are lost
      {"99999999999999999999.0.0.1", ip(255, 0, 0, 1)}, // saturates, then shifts
      {"0.0.0.4294967296", 0xFFFFFFFFu},               // saturates to all ones
      // Each part is read like a stream extraction.
      {" 1.\t2.\n3.\v4", ip(1, 2, 3, 4)},
      {"\f1.\r2.3.4", ip(1, 2, 3, 4)},
      {"1x.2y.3z.4!", ip(1, 2, 3, 4)},
      {"+1.+2.+3.+4", ip(1, 2, 3, 4)},
      {"007.08.009.0010", ip(7, 8, 9, 10)},
      {"0x7f.0.0.1", ip(0, 0, 0, 1)},
      {"1.2.3.-4", 0xFFFFFFFCu},      // -4 modulo 2^32 fills every byte
      {"-1.0.0.0", ip(255, 0, 0, 0)},
      {"1.2.3.- 4", ip(1, 2, 3, 0)},  // a blank after the sign: no digits
      {"1.2.3.-", ip(1, 2, 3, 0)},
      {"1.2.3.+-4", ip(1, 2, 3, 0)},
      // Empty and all-blank parts read as 0.
      {"1..2.3", ip(1, 0, 2, 3)},
      {"....", 0},
      {"1. .3.4", ip(1, 0, 3, 4)},
      {"a.b.c.d", 0},
      // Only the six C white-space characters are skipped.
      {"\x1c" "1.2.3.4", ip(0, 2, 3, 4)},
      {"\xa0" "1.2.3.4", ip(0, 2, 3, 4)},
      {"1.2.3.4\0" "9"sv, ip(1, 2, 3, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << std::string(c.text) << '"');
    EXPECT_EQ(parse_address(c.text), c.expected);
  }
}

TEST(Settings, PortNumbers) {
  struct Case {
    std::string_view text;
    uint16_t expected;
  };
  const Case cases[] = {
      {"31337", 31337},
      {"8080", 8080},
      {"0", 0},
      {"65535", 65535},
      {"007", 7},
      {"70000", 65535},   // too large: the largest port
      {"65536", 65535},
      {"99999999999999999999999999", 65535},
      {"abc", 0},         // no digits
      {"  42", 42},       // leading blanks skipped
      {"\t\n\v\f\r 9", 9},
      {"8080x", 8080},    // the rest is ignored
      {"1 2", 1},
      {"0x10", 0},
      {"-1", 65535},      // minus: negated modulo 2^16
      {"-5", 65531},
      {"-65535", 1},
      {"-0", 0},
      {"-70000", 65535},  // the magnitude saturates before the sign applies
      {"-65536", 65535},
      {"-", 0},
      {"- 5", 0},         // a blank after the sign: no digits
      {"+-5", 0},
      {"--5", 0},
      {"+7", 7},
      {"", 0},            // empty and all-blank texts read as 0
      {"   ", 0},
      {"\x1c" "5", 0},    // not one of the six white-space characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << std::string(c.text) << '"');
    EXPECT_EQ(parse_port(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kartpilot
