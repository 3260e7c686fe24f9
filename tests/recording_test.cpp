// Recording a match: the entry formats, the recorder, reading a recording
// back, and the driver recording real matches against a scripted server on
// 127.0.0.1 (in process and as the executable, killed or not).
//
// Expected entries are written out by hand from the format; base64 values
// were checked against Python's base64 module, and the UTF-8 cases follow the
// Unicode standard's table of well-formed byte sequences.
//
// Index (test suites)
//   - Formats                 RecordingFormat
//   - Recorder and reader     Recorder, Recording
//   - Matches recorded        MatchRecording
//   - The executable          ProgramRecording
//   - Sending without delay   Connection
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/match.h"
#include "client/settings.h"
#include "recording/recording.h"
#include "text/text.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace kartpilot {
namespace {

using namespace test_support;

// The address as one number, high byte first: 0x7F is 127 and the low byte is 1, so a recording
// names the server 127.0.0.1.
constexpr uint32_t loopback = 0x7F000001u;
// Neither this line nor the tick carries a line end. The scripts add it themselves, so a test can
// end the same tick with a carriage return or put two ticks in one write.
const std::string welcome = "{\"id\":7,\"map\":{}}";
const std::string tick = "{\"cars\":[],\"shells\":[],\"boxes\":[]}";

bool parses_as_object(const std::string& line) {
  // The length is passed because a line may hold a zero byte and must not be read beyond its size.
  // cJSON stops after the first complete value and ignores what follows, so an entry with its line
  // end still attached passes too. Input that does not parse gives null, which cJSON_IsObject
  // answers with false and cJSON_Delete accepts.
  cJSON* parsed = cJSON_ParseWithLength(line.data(), line.size());
  const bool object = cJSON_IsObject(parsed);
  cJSON_Delete(parsed);
  return object;
}

// The recording's lines of one direction, in order.
std::vector<std::string> lines_of(const Recording& recording, EntryKind kind) {
  std::vector<std::string> lines;
  // Lines stored as text and lines stored as base64 both come back as the same kind, so they
  // appear here together in file order. A line dropped for its length has a kind of its own and is
  // left out.
  for (const RecordedEntry& e : recording.entries)
    if (e.kind == kind) lines.push_back(e.text);
  return lines;
}

// Every line the server sent, empty ones included (split_lines keeps them).
std::vector<std::string> sent_lines(const std::vector<ScriptStep>& script) {
  // The bytes of the send steps are joined before they are split, because a step need not end
  // where a line ends. Split step by step, a line sent in two pieces would count as two.
  std::string all;
  for (const ScriptStep& step : script)
    if (step.kind == StepKind::send) all += step.bytes;
  return split_lines(all);
}

//-----------------------------------------------------------------------------
// Formats
//-----------------------------------------------------------------------------

TEST(RecordingFormat, LineEntriesAreJsonThatKeepsEveryByte) {
  struct Case {
    const char* name;
    Direction direction;
    std::string line;
    std::string entry;
  };
  // The expected entries can be followed by hand. For "not UTF-8" the bytes FF FE 41 are the
  // six-bit groups 63, 63, 57, 1, which base64 writes as "//5B". That literal is split before the
  // A because a hex escape would otherwise swallow it. The zero-byte case gives its length, since
  // a string built from a bare literal would end at the zero.
  const Case cases[] = {
      {"a tick", Direction::in, "{\"id\":7}", "{\"t\": 1234, \"in\": \"{\\\"id\\\":7}\"}\n"},
      {"empty", Direction::in, "", "{\"t\": 1234, \"in\": \"\"}\n"},
      {"backslash and quote", Direction::in, "a\\\"b", "{\"t\": 1234, \"in\": \"a\\\\\\\"b\"}\n"},
      {"control characters", Direction::in, "\t\r\n\x01\x1f\x7f",
       "{\"t\": 1234, \"in\": \"\\t\\r\\n\\u0001\\u001f\x7f\"}\n"},
      {"a zero byte", Direction::in, std::string("a\0b", 3), "{\"t\": 1234, \"in\": \"a\\u0000b\"}\n"},
      {"UTF-8 kept as it is", Direction::in, "Grüße € \xF0\x9F\x98\x80",
       "{\"t\": 1234, \"in\": \"Grüße € \xF0\x9F\x98\x80\"}\n"},
      {"not UTF-8", Direction::in, "\xff\xfe" "A", "{\"t\": 1234, \"in_base64\": \"//5B\"}\n"},
      {"a command", Direction::out, "9", "{\"t\": 1234, \"out\": \"9\"}\n"},
      {"an overlong form sent", Direction::out, "\xc0\x80",
       "{\"t\": 1234, \"out_base64\": \"wIA=\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry;
    append_line_entry(entry, 1234, c.direction, c.line);
    EXPECT_EQ(entry, c.entry);
    EXPECT_TRUE(parses_as_object(entry));
    // And back, byte for byte.
    std::string file;
    // The reader takes entries only after a header line, so the single entry is put behind one. It
    // is then the only element of the entries, as the header is not counted among them.
    append_recording_header(file, "s", "a");
    const Result<Recording> result = read_recording(file + entry);
    ASSERT_TRUE(result.ok()) << result.error;
    const Recording& read = result.value;
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].kind, c.direction == Direction::in ? EntryKind::in : EntryKind::out);
    EXPECT_EQ(read.entries[0].t, 1234);
    EXPECT_EQ(read.entries[0].text, c.line);
  }
}

TEST(RecordingFormat, EscapesAtEveryPlaceOfALongLine) {
  // Escaped texts written out by hand; the line is long enough to be read
  // eight bytes at a time, and each character is tried at every offset.
  const std::pair<char, std::string> escapes[] = {
      {'\0', "\\u0000"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'"', "\\\""},
      {'\\', "\\\\"}, {'\n', "\\n"}, {' ', " "}, {'\x7f', "\x7f"}, {'~', "~"},
  };
  for (const auto& [c, escaped] : escapes) {
    // Offsets 0 to 16 cover each place in the first two blocks of eight and the first place of the
    // third. The line has 24 bytes, so at least seven plain bytes follow the character, and a
    // block that is skipped or copied twice after it shows up as well.
    for (std::size_t offset = 0; offset < 17; ++offset) {
      SCOPED_TRACE("byte " + std::to_string(static_cast<int>(c)) + " at " + std::to_string(offset));
      std::string line(24, 'a');
      line[offset] = c;
      // The output starts with a byte of its own to show that the escaper appends and does not
      // replace what is already there.
      std::string out = "x";
      append_json_escaped(out, line);
      std::string expected = "x";
      // The escaped form stands for one byte of the line, so 23 plain ones remain around it: with
      // offset 3, three before and twenty after.
      expected.append(offset, 'a').append(escaped).append(23 - offset, 'a');
      EXPECT_EQ(out, expected);
    }
  }
}

// One meaning for "driver", the writer's version; the race server adds the
// player's name as "player"; a header of an older race server, with the name
// in "driver", still reads.
TEST(RecordingFormat, TheHeaderNamesTheWriterAndThePlayerApart) {
  std::string arena;
  append_recording_header(arena, "s", "127.0.0.1:4", "Zo\xC3\xAB");
  // The version is taken from driver_version and not written out, so the expected text follows
  // when the version changes. The name holds a two-byte character, which stays as it is in the
  // header.
  EXPECT_EQ(arena, "{\"kartpilot_recording\": 1, \"started\": \"s\", \"server\": \"127.0.0.1:4\", "
                   "\"driver\": \"" + std::string(driver_version) + "\", \"player\": \"Zo\xC3\xAB\"}\n");
  const Result<Recording> result = read_recording(arena);
  ASSERT_TRUE(result.ok()) << result.error;
  const Recording& read = result.value;
  EXPECT_EQ(read.driver, driver_version);
  EXPECT_EQ(read.player, "Zo\xC3\xAB");
  const Result<Recording> old_result = read_recording(
      "{\"kartpilot_recording\": 1, \"started\": \"s\", \"server\": \"a\", \"driver\": \"bot\"}\n");
  ASSERT_TRUE(old_result.ok()) << old_result.error;
  const Recording& old = old_result.value;
  EXPECT_EQ(old.driver, "bot");
  EXPECT_EQ(old.player, "");
}

TEST(RecordingFormat, HeaderDroppedLineEndAndTimestamps) {
  std::string text;
  // No player is given here, and the expected header then has no "player" field at all, not an
  // empty one.
  append_recording_header(text, "2026-12-20T07:31:02.123456Z", "127.0.0.1:31337");
  append_dropped_entry(text, 1400, 1073741825);
  append_end_entry(text, 99999, "disconnected");
  EXPECT_EQ(text,
            "{\"kartpilot_recording\": 1, \"started\": \"2026-12-20T07:31:02.123456Z\", "
            "\"server\": \"127.0.0.1:31337\", \"driver\": \"" + std::string(driver_version) +
                "\"}\n"
            "{\"t\": 1400, \"in_dropped\": 1073741825}\n"
            "{\"t\": 99999, \"end\": \"disconnected\"}\n");

  struct Moment {
    int64_t micros;  // since the epoch
    const char* text;
  };
  // The first moment shows that the fraction keeps six digits when it is zero. The last is one
  // microsecond before 1 March 2000: a leap day in a year divisible by 400, with the fraction cut
  // and not rounded up into the next second.
  const Moment moments[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1798270262123456, "2026-12-26T07:31:02.123456Z"},
      {951868799999999, "2000-02-29T23:59:59.999999Z"},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.text);
    EXPECT_EQ(utc_timestamp(std::chrono::system_clock::time_point(std::chrono::microseconds(m.micros))),
              m.text);
  }
}

TEST(RecordingFormat, Utf8IsWellFormedOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Most cases sit on either side of a limit. C2 80 is the lowest two-byte character, while C1 BF
  // would decode to 7F, which fits in one byte. ED 9F BF is the last character before the
  // surrogates, and ED A0 80 would be the first surrogate. F4 90 80 80 would be 110000, one above
  // the highest code point.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII past a block of eight", "abcdefgh\xe2\x82\xac", true},
      {"a bad byte past a block of eight", "12345678\xff", false},
      {"U+0080", "\xc2\x80", true},
      {"overlong two bytes", "\xc1\xbf", false},
      {"U+0800", "\xe0\xa0\x80", true},
      {"overlong three bytes", "\xe0\x9f\xbf", false},
      {"U+D7FF", "\xed\x9f\xbf", true},
      {"a surrogate", "\xed\xa0\x80", false},
      {"U+FFFF", "\xef\xbf\xbf", true},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
      {"U+10000", "\xf0\x90\x80\x80", true},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"a lead byte F5", "\xf5\x80\x80\x80", false},
      {"a lone continuation byte", "\x80", false},
      {"cut short", "ab\xe2\x82", false},
      {"a continuation byte missing", "\xe2\x28\xa1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.bytes), c.valid);
  }
}

TEST(RecordingFormat, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each byte that belongs to no well-formed character gets a replacement of its own, not one for
  // the whole broken sequence: the two bytes of the cut-off E2 82 become two, the three of the
  // surrogate three. Well-formed characters right behind bad bytes are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xE2\x82\xac", "plain \xE2\x82\xac"},
      {"a\xff" "b", "a" + r + "b"},
      {"cut short \xE2\x82", "cut short " + r + r},
      {"\xED\xA0\x80 surrogate", r + r + r + " surrogate"},
      {"\xC0\x80\xF0\x9F\x98\x80", r + r + "\xF0\x9F\x98\x80"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(replace_invalid_utf8(bytes), text);
  }
}

TEST(RecordingFormat, Base64BothWays) {
  // The lengths 0 to 6 go through both kinds of padding twice. The last vector, 00 FF FE, splits
  // into the groups 0, 15, 63, 62 and so covers a zero byte and the two signs "/" and "+".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    std::string encoded;
    append_base64(encoded, bytes);
    EXPECT_EQ(encoded, text);
    // The target starts with other text because decoding must replace it, even when there is
    // nothing to decode and the result is empty.
    std::string decoded = "stale";
    EXPECT_TRUE(decode_base64(text, decoded));
    EXPECT_EQ(decoded, bytes);
  }
  // In order: a group of three characters, one character that yields only six bits, a character
  // after the padding, a sign outside the alphabet, padding before the last group, and a space.
  // Decoding is strict, and the reader refuses a whole recording over such an entry.
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zg==Zg==", "Zm 9"}) {
    SCOPED_TRACE(bad);
    std::string decoded;
    EXPECT_FALSE(decode_base64(bad, decoded));
  }
}

//-----------------------------------------------------------------------------
// Recorder and reader
//-----------------------------------------------------------------------------

TEST(Recorder, LinesLongerThanAPieceComeBackWhole) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // A character and a quote astride every piece boundary, and base64 groups
  // that do not end where the pieces do.
  std::string text;
  while (text.size() < 3 * recording_piece + 7) text += "ab\"\xe2\x82\xac\\";
  // The only bad byte is the first one of the second piece, so the first piece alone looks like
  // valid text. The key "in" or "in_base64" comes before the value in the entry, so the choice has
  // to rest on the whole line and not on its first piece.
  std::string bytes(2 * recording_piece + 1, 'x');
  bytes[recording_piece] = '\xff';

  Recorder recorder;
  start_recording(recorder, dir / "r.jsonl", loopback, 4242);
  ASSERT_GE(recorder.fd, 0);
  record_line(recorder, Direction::in, text);
  record_line(recorder, Direction::in, bytes);
  record_end(recorder, "disconnected");

  const std::string file = file_text(dir / "r.jsonl");
  const std::vector<std::string> lines = split_lines(file);
  // The file has four lines: the header, the two recorded lines and the end. The reader returns
  // three entries because the header is not one, so lines[2] below is the line that entries[1] was
  // read from.
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_TRUE(parses_as_object(line));
  const Result<Recording> result = read_recording(file);
  ASSERT_TRUE(result.ok()) << result.error;
  const Recording& read = result.value;
  EXPECT_EQ(read.server, "127.0.0.1:4242");
  EXPECT_EQ(read.driver, driver_version);
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].text, text);
  EXPECT_EQ(read.entries[1].text, bytes);
  EXPECT_NE(lines[2].find("\"in_base64\""), std::string::npos);
  EXPECT_EQ(read.entries[2].kind, EntryKind::end);
}

TEST(RecordingRead, ReadsEntriesAndRefusesWhatIsNoRecording) {
  const std::string header =
      "{\"kartpilot_recording\": 1, \"started\": \"x\", \"server\": \"1.2.3.4:5\", \"driver\": \"d\"}\n";
  const std::string body =
      "{\"t\": 5, \"out\": \"Pellumrin\"}\n"
      "{\"t\": 9, \"in\": \"DISCONNECTED\\u0000x\"}\n"
      "{\"t\": 10, \"in_dropped\": 1073741825}\n"
      "{\"t\": 12, \"note\": [1, {\"in\": \"no\"}], \"in\": \"yes\"}\n"
      "{\"t\": 13, \"something\": \"new\"}\n"
      "{\"t\": 14, \"end\": \"disconnected\"}\n";
  {
    SCOPED_TRACE("a recording cut short while a line was written");
    // The tail has no closing quote, brace or line end, as when the writer stops in the middle of
    // an entry. It is left out and reported through cut_short, while the six complete entries
    // before it stay usable.
    const Result<Recording> result = read_recording(header + body + "{\"t\": 15, \"in\": \"{\\\"ca");
    ASSERT_TRUE(result.ok()) << result.error;
    const Recording& read = result.value;
    EXPECT_TRUE(read.cut_short);
    EXPECT_EQ(read.server, "1.2.3.4:5");
    ASSERT_EQ(read.entries.size(), 6u);
    EXPECT_EQ(read.entries[0].kind, EntryKind::out);
    EXPECT_EQ(read.entries[0].file_line, 1);
    // The length is 14: twelve letters, the zero byte and the x. A reader that treated the value
    // as a C string would return only the first twelve.
    EXPECT_EQ(read.entries[1].text, std::string("DISCONNECTED\0x", 14));
    EXPECT_EQ(read.entries[2].kind, EntryKind::in_dropped);
    EXPECT_EQ(read.entries[2].length, 1073741825u);
    // The "in" nested inside "note" is ignored; only a key of the entry's own object counts.
    EXPECT_EQ(read.entries[3].text, "yes");
    // An entry with a time but no known key is kept as "other" and is no error, so a recording
    // with additional kinds of entries can still be read.
    EXPECT_EQ(read.entries[4].kind, EntryKind::other);
    EXPECT_EQ(read.entries[5].kind, EntryKind::end);
    EXPECT_EQ(read.entries[5].text, "disconnected");
  }
  {
    SCOPED_TRACE("a garbage last line that ends in a line end");
    // A last line that is not JSON counts as cut short even when a line end follows it. The same
    // garbage with more lines behind it is an error, as the case "not JSON inside" below shows.
    const Result<Recording> result = read_recording(header + body + "{\"t\": 15, \"in\": gar\n");
    ASSERT_TRUE(result.ok()) << result.error;
    const Recording& read = result.value;
    EXPECT_TRUE(read.cut_short);
    EXPECT_EQ(read.entries.size(), 6u);
  }
  struct Bad {
    const char* name;
    std::string text;
    const char* error;
    bool header;  // the first line is a recording header all the same
  };
  // The leniency towards a last line covers only text that is not JSON. The cases "no time" and
  // "bad base64" also end the file, but they parse as objects and are refused.
  const Bad bad[] = {
      {"empty", "", "the recording is empty", false},
      {"a replay", "{\"kind\": \"header\", \"version\": 1}\n",
       "the first line is not a recording header", false},
      {"another version", "{\"kartpilot_recording\": 2}\n",
       "recording format version 2; this build reads version 1", true},
      {"version 0", "{\"kartpilot_recording\": 0}\n" + body,
       "recording format version 0; this build reads version 1", true},
      {"a version that is no number", "{\"kartpilot_recording\": \"1\"}\n",
       "the first line is not a recording header", true},
      {"not JSON inside", header + "garbage\n" + body, "line 2 is not a JSON object", true},
      {"no time", header + "{\"in\": \"x\"}\n", "line 2 is not a recording entry", true},
      {"bad base64", header + "{\"t\": 1, \"in_base64\": \"Zg=\"}\n", "line 2 is not a recording entry",
       true},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const Result<Recording> read = read_recording(b.text);
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(read.error.starts_with(b.error)) << read.error;
    // is_recording judges the first line alone and looks for the header's key, not its value. It
    // therefore answers true for a version this build cannot read, for a version given as a string
    // and for files with broken entries; read_recording is what decides whether the file is
    // usable.
    EXPECT_EQ(is_recording(b.text), b.header);
  }
}

//-----------------------------------------------------------------------------
// Matches recorded
//-----------------------------------------------------------------------------

struct RecordedMatch {
  ScriptResult result;
  std::string log;
  std::string file;
  Result<Recording> recording;
};

RecordedMatch record_in_process(const TempDir& dir, const std::vector<ScriptStep>& script) {
  RecordedMatch match;
  ScriptServer server(script);
  // The ASSERT macros return without a value and cannot be used in a function that returns one, so
  // the check is an EXPECT followed by a return of the empty match.
  EXPECT_TRUE(server.listening);
  if (!server.listening) return match;
  // Capturing has to begin before the match, whose log goes to stdout, and has to end before this
  // function returns, since only one capture can be active at a time.
  testing::internal::CaptureStdout();
  run_match(loopback, server.port, player_name, skill_level, dir / "r.jsonl",
            LogSink{stdout});
  match.log = testing::internal::GetCapturedStdout();
  match.result = server.finish();
  // The file is read once run_match has returned, when the end entry is written too.
  match.file = file_text(dir / "r.jsonl");
  match.recording = read_recording(match.file);
  return match;
}

// The recording says what the server saw, both ways, each line's answer after
// it, times in order, and the end last.
void expect_faithful(const RecordedMatch& match, const std::vector<ScriptStep>& script,
                     const std::string& end) {
  ASSERT_TRUE(match.recording.ok()) << match.recording.error;
  const Recording& r = match.recording.value;
  EXPECT_FALSE(r.cut_short);
  for (const std::string& line : split_lines(match.file)) EXPECT_TRUE(parses_as_object(line));
  // Junk and empty lines are part of this comparison: a line the driver cannot use is still
  // recorded.
  EXPECT_EQ(lines_of(r, EntryKind::in), sent_lines(script));
  EXPECT_EQ(lines_of(r, EntryKind::out), split_lines(match.result.received));
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(r.entries.back().kind, EntryKind::end);
  EXPECT_EQ(r.entries.back().text, end);
  for (std::size_t i = 1; i < r.entries.size(); ++i) EXPECT_LE(r.entries[i - 1].t, r.entries[i].t);
  // Answers come after the line they answer: the k-th "out" after the log-in
  // follows the k-th line that parsed as JSON.
  std::size_t json_lines = 0, answers = 0;
  for (const RecordedEntry& e : r.entries) {
    if (e.kind == EntryKind::in && parses_as_object(e.text)) ++json_lines;
    // The first entry is the log-in, sent before the server has said anything, so it answers no
    // line. It is told apart by its address because its text could occur again.
    if (e.kind == EntryKind::out && &e != &r.entries.front()) {
      ++answers;
      // At the k-th answer at least k JSON lines must have gone by. The welcome is answered as
      // well, so after the log-in the sequence starts with the welcome (one JSON line) and its
      // answer (1 <= 1). Lines that do not parse raise neither count.
      EXPECT_LE(answers, json_lines) << "an answer before its line";
    }
  }
}

TEST(MatchRecording, HoldsEveryLineBothWaysInOrder) {
  // A tick that parses although it is not UTF-8 (cJSON takes the bytes as they
  // are), one ending in a carriage return, junk and an empty line.
  const std::string odd_tick = "{\"cars\":[{\"id\":7,\"powerup\":\"\xff\xfe\"}]}";
  struct Case {
    const char* name;
    std::vector<ScriptStep> script;
    const char* end;
  };
  // await_lines counts the client's lines from the start of the connection. In the first case that
  // is 1 for the log-in, 2 with the answer to the welcome and 5 after three more ticks: the odd
  // one and the one with a carriage return are answered, "not json" and the empty line are not.
  const Case cases[] = {
      {"the server closes",
       {await_lines(1), send_bytes("noise\n" + welcome + "\n"), await_lines(2),
        send_bytes(tick + "\nnot json\n\n" + odd_tick + "\n" + tick + "\r\n"), await_lines(5),
        send_bytes(tick + "\n"), await_lines(6)},
       "disconnected"},
      {"the server says DISCONNECTED",
       {await_lines(1), send_bytes(welcome + "\n" + tick + "\n"), await_lines(3),
        send_bytes("DISCONNECTED\n")},
       "server_said_disconnected"},
      {"gone before the welcome", {await_lines(1), send_bytes("noise\n")}, "disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RecordedMatch match = record_in_process(dir, c.script);
    EXPECT_FALSE(match.result.timed_out);
    expect_faithful(match, c.script, c.end);
    EXPECT_EQ(match.recording.value.entries.front().text, player_name);
  }
}

TEST(MatchRecording, ConnectFailureAndNoPathAtAll) {
  TempDir dir;
  const uint16_t port = unused_port();
  ASSERT_NE(port, 0);
  run_match(loopback, port, player_name, skill_level, dir / "r.jsonl", LogSink{});
  const Result<Recording> result = read_recording(file_text(dir / "r.jsonl"));
  ASSERT_TRUE(result.ok()) << result.error;
  const Recording& read = result.value;
  EXPECT_EQ(read.server, "127.0.0.1:" + std::to_string(port));
  // The recording is opened even though no connection comes about, and it holds just the end. The
  // log-in is absent because it was never sent.
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].kind, EntryKind::end);
  EXPECT_EQ(read.entries[0].text, "connect_failed");

  // Without a path nothing is written, and nothing is said.
  Recorder recorder;
  // This recorder never gets a file: fd stays -1, and the calls below must return quietly, because
  // a match without a recording makes the same calls.
  testing::internal::CaptureStderr();
  start_recording(recorder, "", loopback, port);
  record_line(recorder, Direction::out, "x");
  record_end(recorder, "disconnected");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(recorder.fd, -1);
}

TEST(MatchRecording, LinesDroppedForTheirLengthAreRecordedByIt) {
  const ScriptStep taken = await_taken();  // what follows comes in a receive of its own
  struct Case {
    const char* name;
    std::vector<ScriptStep> script;
    std::vector<uint64_t> dropped;
  };
  // The limit set below is 8, so nine bytes without the line end are one too many. "Over the limit
  // across blocks" reaches 4, then 8, and passes the limit only with the last byte; the recorded
  // length is still the whole 9. A long line that never gets its line end leaves no entry, as its
  // length is not known.
  const Case cases[] = {
      {"one byte over", {send_bytes("123456789\nok\n")}, {9}},
      {"two in one block", {send_bytes("a\n" + std::string(20, 'x') + "\n123456789\nc\n")}, {20, 9}},
      {"over the limit across blocks",
       {send_bytes("1234"), taken, send_bytes("5678"), taken, send_bytes("9\nok\n")},
       {9}},
      {"across many receive blocks",
       {send_bytes(std::string(5000, 'x')), taken, send_bytes(std::string(5000, 'y')),
        taken, send_bytes("\nnext\n")},
       {10000}},
      {"unfinished when the connection ends", {send_bytes("ok\n" + std::string(20, 'x'))}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScriptServer server(c.script);
    ASSERT_TRUE(server.listening);
    Recorder recorder;
    Connection connection;
    testing::internal::CaptureStdout();
    connect_to_server(connection, loopback, server.port);
    server.client_fd = connection.fd;
    start_recording(recorder, dir / "r.jsonl", loopback, server.port);
    // read_line records what it receives through this pointer, so the recorder has to outlive the
    // reading. The end is recorded by hand further down because run_match is not involved here.
    connection.recorder = &recorder;
    connection.line_limit = 8;
    // A dropped line does not end the loop; reading goes on with the next line until the
    // connection is gone.
    while (read_line(connection) != disconnected) {
    }
    testing::internal::GetCapturedStdout();
    record_end(recorder, "disconnected");
    ::close(connection.fd);
    EXPECT_FALSE(server.finish().timed_out);

    const Result<Recording> result = read_recording(file_text(dir / "r.jsonl"));
    ASSERT_TRUE(result.ok()) << result.error;
    const Recording& read = result.value;
    std::vector<uint64_t> dropped;
    for (const RecordedEntry& e : read.entries)
      if (e.kind == EntryKind::in_dropped) dropped.push_back(e.length);
    EXPECT_EQ(dropped, c.dropped);
  }
}

//-----------------------------------------------------------------------------
// The executable
//-----------------------------------------------------------------------------

std::vector<ScriptStep> short_match() {
  // The client sends five lines in all: the log-in, the answer to the welcome and one answer for
  // each of the three ticks. "not json" gets none.
  return {await_lines(1), send_bytes(welcome + "\n"), await_lines(2),
          send_bytes(tick + "\n" + tick + "\nnot json\n" + tick + "\n"), await_lines(5)};
}

TEST(ProgramRecording, SameLinesSentAndLoggedAndTheRecordingHoldsThem) {
  TempDir dir;
  const std::vector<ScriptStep> script = short_match();
  std::string received[2], output[2];
  // The first round runs without the variable and the second with it. Both play the same script,
  // so a difference in what was sent or printed can only come from recording.
  for (int recorded = 0; recorded < 2; ++recorded) {
    ScriptServer server(script);
    ASSERT_TRUE(server.listening);
    ProgramOptions options;
    if (recorded == 1) options.environment = {std::string(record_variable) + "=" + (dir / "r.jsonl")};
    options.capture_error = true;
    const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(server.port)}, options);
    const ScriptResult result = server.finish();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.error_output, "");
    EXPECT_FALSE(result.timed_out);
    received[recorded] = result.received;
    output[recorded] = run.output;
    if (recorded == 1) {
      // The recording is filled in afterwards because it is read from the file text that this line
      // stores.
      RecordedMatch match{result, run.output, file_text(dir / "r.jsonl"), {}};
      match.recording = read_recording(match.file);
      expect_faithful(match, script, "disconnected");
    }
  }
  EXPECT_EQ(received[1], received[0]);
  EXPECT_EQ(output[1], output[0]);
}

TEST(ProgramRecording, KilledMidMatchLeavesEveryEntryBeforeTheKillWhole) {
  TempDir dir;
  std::promise<int> pid;
  // The script is built before the program runs, so the kill step waits on a future for the
  // process id. It is a shared one because the steps are copied into the vector, and a plain
  // future cannot be copied.
  std::shared_future<int> started = pid.get_future().share();
  constexpr std::size_t answered = 12;  // answers the server waits for before the kill
  // The burst has far more ticks than the twelve answers waited for, so the kill can strike while
  // lines are still being handled and recorded.
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += tick + "\n";
  const std::vector<ScriptStep> script = {
      await_lines(1), send_bytes(welcome + "\n"), await_lines(2), send_bytes(burst),
      await_lines(2 + answered), run_action([started] { ::kill(started.get(), SIGKILL); })};
  ScriptServer server(script);
  ASSERT_TRUE(server.listening);
  ProgramOptions options;
  options.environment = {std::string(record_variable) + "=" + (dir / "r.jsonl")};
  options.started = [&pid](int id) { pid.set_value(id); };
  const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(server.port)}, options);
  const ScriptResult result = server.finish();
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_FALSE(result.timed_out);

  // Every complete line parses; the server's lines up to the kill are all there.
  const std::string file = file_text(dir / "r.jsonl");
  for (const std::string& line : split_lines(file)) EXPECT_TRUE(parses_as_object(line)) << line;
  const Result<Recording> file_read = read_recording(file);
  // Reading must succeed even if the kill cut the last entry. cut_short is not checked, since the
  // kill may just as well fall between two entries.
  ASSERT_TRUE(file_read.ok()) << file_read.error;
  const Recording& read = file_read.value;
  const std::vector<std::string> outs = lines_of(read, EntryKind::out);
  const std::vector<std::string> seen = split_lines(result.received);
  ASSERT_GE(seen.size(), 2 + answered);
  // The recording may hold an answer that never reached the server, but not the other way round.
  // What the server saw must therefore be the beginning of what was recorded.
  ASSERT_GE(outs.size(), seen.size());
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), outs.begin()));
  const std::vector<std::string> ins = lines_of(read, EntryKind::in);
  const std::vector<std::string> sent = sent_lines(script);
  // Thirteen lines at least: the welcome and the twelve ticks whose answers the server waited for.
  // How many more were recorded depends on the moment of the kill, so the upper bound is the
  // number sent and the order is checked as a prefix.
  ASSERT_GE(ins.size(), 1 + answered);
  ASSERT_LE(ins.size(), sent.size());
  EXPECT_TRUE(std::equal(ins.begin(), ins.end(), sent.begin()));
}

TEST(ProgramRecording, AFileThatCannotBeWrittenIsReportedOnceAndTheMatchGoesOn) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* says;  // in the message
  };
  // The first two paths fail when the file is opened. /dev/full opens normally and refuses each
  // write, so it tests that a failure is reported once and not again for every entry.
  const Case cases[] = {
      {"no such directory", dir / "missing/r.jsonl", "cannot open"},
      // (An existing directory is a folder to record into, see ledger_test.cpp.)
      {"a file in a directory's place", dir / "plain/r.jsonl", "cannot open"},
      {"a full device", "/dev/full", "cannot write"},
  };
  write_file(dir / "plain", "");
  // What the program prints without a recording. Each failing case must print exactly this, with
  // the trouble going to the error output alone.
  std::string usual_output;
  {
    ScriptServer server(short_match());
    ASSERT_TRUE(server.listening);
    usual_output = run_kartpilot({"127.0.0.1", std::to_string(server.port)}).output;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(short_match());
    ASSERT_TRUE(server.listening);
    ProgramOptions options;
    options.environment = {std::string(record_variable) + "=" + c.path};
    options.capture_error = true;
    const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(server.port)}, options);
    const ScriptResult result = server.finish();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, usual_output);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(split_lines(result.received).size(), 5u);
    EXPECT_EQ(split_lines(run.error_output).size(), 1u) << run.error_output;
    EXPECT_NE(run.error_output.find(c.says), std::string::npos) << run.error_output;
    EXPECT_NE(run.error_output.find(c.path), std::string::npos) << run.error_output;
  }
}

//-----------------------------------------------------------------------------
// Sending without delay
//-----------------------------------------------------------------------------

// The match loop tells nothing itself: a recording that cannot be opened is
// returned, once, for the program to say, and the match is played all the same.
TEST(FileRecording, ARecordingThatCannotBeOpenedIsReturnedNotPrinted) {
  const TempDir dir;
  const std::string path = dir / "no-such-folder/r.jsonl";
  ScriptServer server({await_lines(1), send_bytes(welcome + "\n"), await_lines(2),
                       send_bytes(tick + "\n"), await_lines(3)});
  ASSERT_TRUE(server.listening);
  const std::vector<std::string> troubles =
      run_match(loopback, server.port, player_name, skill_level, path, LogSink{});
  EXPECT_FALSE(server.finish().timed_out);
  // run_match hands its troubles back as text, one element for the failed open, although several
  // lines of this match would have been recorded after it.
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_EQ(troubles[0], "cannot open the recording " + path +
                             " (No such file or directory); the match goes on unrecorded");
}

TEST(Connection, TwoTicksInOneWriteAreBothAnsweredAtOnce) {
  // Without a route the driver answers at once, so the gap between the two
  // answers of a burst is the network's. Held back until the first answer is
  // acknowledged, the second would arrive some 40 ms after the first.
  constexpr int bursts = 9;
  std::vector<ScriptStep> script = {await_lines(1), send_bytes(welcome + "\n"), await_lines(2)};
  for (int b = 0; b < bursts; ++b) {
    // Both ticks go out in a single step, and the next burst waits until both answers are in.
    // Otherwise answers of neighbouring bursts could overlap and the gaps would say nothing about
    // one burst.
    script.push_back(send_bytes(tick + "\n" + tick + "\n"));
    script.push_back(await_lines(static_cast<std::size_t>(2 + 2 * (b + 1))));
  }
  ScriptServer server(script);
  ASSERT_TRUE(server.listening);
  run_match(loopback, server.port, player_name, skill_level, {}, LogSink{});
  const ScriptResult result = server.finish();
  ASSERT_FALSE(result.timed_out);
  // Twenty lines: the log-in, the answer to the welcome and two answers for each of the nine
  // bursts. The first two take the indices 0 and 1, so burst b has its answers at 2 + 2b and 3 +
  // 2b, burst 0 at 2 and 3.
  ASSERT_EQ(result.line_times.size(), static_cast<std::size_t>(2 + 2 * bursts));
  std::vector<double> gaps;
  for (int b = 0; b < bursts; ++b) {
    const auto first = result.line_times[static_cast<std::size_t>(2 + 2 * b)];
    const auto second = result.line_times[static_cast<std::size_t>(3 + 2 * b)];
    gaps.push_back(std::chrono::duration<double, std::milli>(second - first).count());
  }
  std::sort(gaps.begin(), gaps.end());
  // With nine sorted gaps the median is the one at index 4, so up to four bursts slowed by a busy
  // machine do not fail the test. The bound of 20 ms lies halfway between no delay and the 40 ms
  // of a held-back answer.
  EXPECT_LT(gaps[bursts / 2], 20.0) << "median gap between the two answers of a burst, ms";
}

}  // namespace
}  // namespace kartpilot
