// The text helpers every tool writes through. Expected values are written out
// by hand: XML 1.0's character range (tab, newline, carriage return, U+0020 to
// U+D7FF, U+E000 to U+FFFD, U+10000 to U+10FFFF), the shortest decimal forms
// found by a short Python search (the fewest %g digits that read back as the
// same float32 through struct), and cJSON's two lookups.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "text/text.h"

namespace kartpilot {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
      {"utf-8 kept", "Zo\xC3\xAB \xE2\x86\x92 3\xC2\xB0", "Zo\xC3\xAB \xE2\x86\x92 3\xC2\xB0"},
      {"four-byte kept", "\xF0\x9F\x8F\x81", "\xF0\x9F\x8F\x81"},
      {"tab, newline, carriage return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"other controls", "a\x01" "b\x1F", "a" + fffd + "b" + fffd},
      {"DEL and C1 are XML characters", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"nul", "a\0b"sv, "a" + fffd + "b"},
      {"stray continuation", "\x80x", fffd + "x"},
      {"cut sequence", "ab\xC3", "ab" + fffd},
      {"overlong", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE\xEF\xBF\xBF", "a" + fffd + fffd},
      {"U+FFFD itself", fffd, fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"invalid byte then markup", "\xFF<", fffd + "&lt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_text(c.in), c.out);
  }
}

TEST(JsonString, QuotesAnyBytesAsValidJson) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\n\r\t", "\"\\n\\r\\t\""},
      {"other controls", "\x01\x1F", "\"\\u0001\\u001f\""},
      {"nul", "a\0b"sv, "\"a\\u0000b\""},
      {"not UTF-8", "a\xFF", "\"a" + fffd + "\""},
      {"DEL stays", "\x7F", "\"\x7F\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.in), c.out);
  }
}

TEST(Characters, CountsCodePointsAndFindsTheirOffsets) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t count;
    std::size_t index;
    std::size_t offset;  // of the character at index
  };
  const Case cases[] = {
      {"empty", "", 0, 0, 0},
      {"ascii", "abc", 3, 1, 1},
      {"two-byte", "Zo\xC3\xAB!", 4, 3, 4},
      {"three-byte", "\xE2\x86\x92x", 2, 1, 3},
      {"four-byte", "\xF0\x9F\x8F\x81x", 2, 1, 4},
      {"index past the end", "ab", 2, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(characters(c.text), c.count);
    EXPECT_EQ(offset_of_character(c.text, c.index), c.offset);
  }
}

TEST(ShortestFloat, ReadsBackExactlyAndWritesNullForNonFinite) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.1f, "0.1"},
      {16.0f, "16"},
      {-2.5e-07f, "-2.5e-07"},
      {4.16666698f, "4.166667"},
      {0.0333333351f, "0.033333335"},
      {1e30f, "1e+30"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortest_float(c.value), c.text);
    std::string appended = "[";
    append_shortest_float(appended, c.value);
    EXPECT_EQ(appended, "["s + c.text);
  }
}

// The two lookup rules apart: the driver's (any case, first match) and the
// formats' own (exact name); neither looks into a value that is not an object.
TEST(Members, ExactAndAnyCaseAreTwoRules) {
  const Json object = parse_json(R"({"ID": 1, "id": 2, "Map": 3})");
  const Json array = parse_json(R"([{"id": 4}])");
  ASSERT_TRUE(object && array);
  struct Case {
    const char* name;
    const cJSON* found;
    int expected;  // -1: nothing found
  };
  const Case cases[] = {
      {"any case takes the first match", any_case_member(object.get(), "id"), 1},
      {"exact takes the exact name", exact_member(object.get(), "id"), 2},
      {"exact misses another case", exact_member(object.get(), "map"), -1},
      {"any case finds another case", any_case_member(object.get(), "map"), 3},
      {"any case: an array has no members", any_case_member(array.get(), "id"), -1},
      {"exact: an array has no members", exact_member(array.get(), "id"), -1},
      {"no value", exact_member(nullptr, "id"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected < 0) {
      EXPECT_EQ(c.found, nullptr);
    } else {
      ASSERT_NE(c.found, nullptr);
      EXPECT_EQ(c.found->valueint, c.expected);
    }
  }
}

TEST(ParseJson, ReadsOnlyTheViewsBytes) {
  const std::string text = "[1]\0garbage"s;
  EXPECT_TRUE(parse_json(std::string_view(text).substr(0, 3)));
  EXPECT_FALSE(parse_json(std::string_view(text).substr(0, 2)));
  EXPECT_FALSE(parse_json(""));
}

// The one whole-file reader: every byte as it is, and a failure that names
// the path and the system's reason.
TEST(ReadFile, TheBytesOrWhatIsWrong) {
  const test_support::TempDir dir;
  const std::string bytes = "a\r\n\0b\xff"s;
  test_support::write_file(dir / "f", bytes);
  const Result<std::string> read = read_file(dir / "f");
  EXPECT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value, bytes);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing", "cannot read " + (dir / "missing") + ": No such file or directory"},
      {dir.path.string(), dir.path.string() + ": this is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> failed = read_file(c.path);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(failed.value, "");
  }
}

}  // namespace
}  // namespace kartpilot
