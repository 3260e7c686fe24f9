// Whatever a player calls itself, the JSON result, the replay, the
// recordings and the picture stay valid documents that carry the name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "recording/recording.h"
#include "text/text.h"
#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;
using namespace std::string_literals;
using namespace std::string_view_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes. The expected texts below hold one
// copy for each byte that is replaced.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Checks four functions against one table: json_string must give the same replacements as
// replace_invalid_utf8 and add the quotes and escapes on top.
TEST(ArenaText, BytesThatAreNotUtf8AreReplacedAndControlsEscaped) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string valid;  // valid_utf8
    std::string json;   // json_string
  };
  const std::string r(fffd);
  // The nul case needs the sv and s suffixes, as a plain literal would end at its zero byte. A cut
  // or overlong sequence gives one replacement per byte, not one per sequence: E2 82 becomes two.
  // Byte 7F stays as it is, since JSON asks for escapes only below 20 hex.
  const Case cases[] = {
      {"plain", "Zo\xC3\xAB <b>", "Zo\xC3\xAB <b>", "\"Zo\xC3\xAB <b>\""},
      {"two bad bytes", "\xFF\xFE", r + r, "\"" + r + r + "\""},
      {"quotes and backslash", "a\"b\\c", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", "a\x01\tb\x1F\x7F", "a\x01\tb\x1F\x7F", "\"a\\u0001\\tb\\u001f\x7F\""},
      {"nul", "a\0b"sv, "a\0b"s, "\"a\\u0000b\""},
      {"cut sequence", "ab\xE2\x82", "ab" + r + r, "\"ab" + r + r + "\""},
      {"overlong slash", "\xC0\xAF", r + r, "\"" + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", r + r + r, "\"" + r + r + r + "\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, "\"" + r + r + r + r + "\""},
      {"four bytes kept", "\xF0\x9F\x8F\x81", "\xF0\x9F\x8F\x81", "\"\xF0\x9F\x8F\x81\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_invalid_utf8(c.in), c.valid);
    // The validity check and the replacement must agree: a text is valid exactly when replacing
    // changes nothing in it.
    EXPECT_EQ(kartpilot::valid_utf8(c.in), c.valid == c.in);
    EXPECT_EQ(json_string(c.in), c.json);
    EXPECT_TRUE(converts_from_utf8(json_string(c.in)));
  }
}

// The name as the arena keeps it: control bytes dropped, each byte that is
// not UTF-8 replaced.
const std::string hostile_name = "\xFF\xFE\"Q\" <b>&amp;</b>\x01\x1B[1m";
// FF and FE become one replacement each, while 01 and 1B vanish. The "[1m" after the escape byte
// is ordinary text and stays.
const std::string kept_name = std::string(fffd) + std::string(fffd) + "\"Q\" <b>&amp;</b>[1m";

// Returns null when there is no players array or it is empty. The pointer belongs to the parsed
// tree, so use it only while that tree lives.
const cJSON* first_player(const cJSON* object) {
  const cJSON* players = exact_member(object, "players");
  return cJSON_IsArray(players) ? players->child : nullptr;
}

std::string name_of(const cJSON* player) {
  const cJSON* name = exact_member(player, "name");
  return cJSON_IsString(name) ? name->valuestring : "(no name)";
}

TEST(ArenaText, AHostileNameKeepsEveryFileValid) {
  std::filesystem::path dir = fresh_folder("names");
  ArenaProcess arena;
  // Port 0 lets the system pick a free port, so the test has to learn it from the running process
  // before connecting.
  start_arena(arena, {"--port", "0", "--players", "1", "--tick-limit", "20", "--json", "--out",
                      dir.string()},
              dir / "stdout.txt");
  uint16_t port = wait_for_port(arena);
  ASSERT_NE(port, 0) << arena.error;
  Client c = connect_client(port);
  ASSERT_EQ(log_in(c, hostile_name), 0);
  while (next_line(c)) send_text(c, "1\n");
  close_client(c);
  // The files are read only after the process has ended, when they are complete.
  ASSERT_EQ(finish_arena(arena), 0) << arena.error;

  std::string output = file_text(dir / "stdout.txt");
  // Cuts the trailing newlines. For empty output npos + 1 wraps to 0, which gives an empty text
  // and a failed parse instead of an exception.
  Json result = strict_json(output.substr(0, output.find_last_not_of('\n') + 1));
  ASSERT_NE(result, nullptr) << output;
  EXPECT_EQ(name_of(first_player(result.get())), kept_name);

  std::vector<std::string> replay = lines_of(file_text(dir / "replay.jsonl"));
  // The limit of 20 ticks plus two more lines; the first and the last line both carry the players.
  ASSERT_EQ(replay.size(), 22u);
  for (const std::string& line : replay) ASSERT_NE(strict_json(line), nullptr) << line;
  EXPECT_EQ(name_of(first_player(strict_json(replay.front()).get())), kept_name);
  EXPECT_EQ(name_of(first_player(strict_json(replay.back()).get())), kept_name);

  // The recording keeps the name line as it came: in base64, as it is not
  // UTF-8.
  std::vector<std::string> recording = lines_of(file_text(dir / "recording-0.jsonl"));
  ASSERT_GE(recording.size(), 3u);
  Json header = strict_json(recording[0]);
  ASSERT_NE(header, nullptr) << recording[0];
  EXPECT_STREQ(exact_member(header.get(), "player")->valuestring, kept_name.c_str());
  Json name_line = strict_json(recording[1]);
  ASSERT_NE(name_line, nullptr) << recording[1];
  ASSERT_TRUE(cJSON_IsString(exact_member(name_line.get(), "out_base64"))) << recording[1];
  EXPECT_STREQ(exact_member(name_line.get(), "out_base64")->valuestring, "//4iUSIgPGI+JmFtcDs8L2I+ARtbMW0=");

  // A missing xmllint fails the test instead of skipping the check, but the text checks below
  // still run.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is missing (scripts/bootstrap installs libxml2-utils)";
  } else {
    EXPECT_EQ(std::system(("xmllint --noout " + (dir / "race.svg").string()).c_str()), 0);
  }
  std::string svg = file_text(dir / "race.svg");
  EXPECT_NE(svg.find("&quot;Q&quot;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  // Reached only when no ASSERT returned early, so such a failure leaves the folder behind for
  // inspection.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kartpilot::arena
