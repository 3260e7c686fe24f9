// The recording the arena writes for each player: from the player's side,
// every line it was sent ("in") and every line it answered ("out"), in
// order, with the server's microseconds since the player connected. The
// entries are the driver's recording writer's (its own tests hold their
// bytes); here the files are read as JSON by this test, and again by the
// driver's recording reader, which the explaining tools use.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>

#include "recording/received.h"
#include "recording/recording.h"
#include "text/text.h"
#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

using Entry = std::pair<std::string, std::string>;  // key, text

struct Recording {
  Json header;
  std::vector<Entry> entries;
  std::vector<int64_t> times;
};

Recording read_recording(const std::filesystem::path& file) {
  Recording r;
  std::vector<std::string> lines = lines_of(file_text(file));
  if (lines.empty()) return r;
  r.header = strict_json(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    Json entry = strict_json(lines[i]);
    if (entry == nullptr) {
      ADD_FAILURE() << "not JSON: " << lines[i];
      continue;
    }
    const cJSON* t = exact_member(entry.get(), "t");
    const cJSON* what = t != nullptr ? t->next : nullptr;
    if (!cJSON_IsNumber(t) || t != entry->child || !cJSON_IsString(what) || what->next != nullptr) {
      ADD_FAILURE() << "not {t, one string}: " << lines[i];
      continue;
    }
    r.times.push_back(static_cast<int64_t>(t->valuedouble));
    r.entries.emplace_back(what->string, what->valuestring);
  }
  return r;
}

// The header names the server, the player and when it connected: in UTC, to
// the microsecond, and a moment ago.
void expect_header(const cJSON* header, uint16_t port, const std::string& name) {
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(exact_member(header, "kartpilot_recording")->valueint, 1);
  EXPECT_STREQ(exact_member(header, "server")->valuestring, ("127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_STREQ(exact_member(header, "driver")->valuestring, kartpilot::driver_version);
  EXPECT_STREQ(exact_member(header, "player")->valuestring, name.c_str());
  std::string started = exact_member(header, "started")->valuestring;
  std::string shape = started;
  for (char& ch : shape) ch = ch >= '0' && ch <= '9' ? '9' : ch;
  ASSERT_EQ(shape, "9999-99-99T99:99:99.999999Z") << started;
  std::tm parts{};
  ::strptime(started.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  EXPECT_LT(std::abs(std::difftime(std::time(nullptr), ::timegm(&parts))), 60.0);
}

// The driver's recording reader sees the same entries, base64 decoded.
void expect_reader_agrees(const std::string& file_text, const std::string& name, const std::vector<Entry>& expected) {
  const kartpilot::Result<kartpilot::Recording> result = kartpilot::read_recording(file_text);
  ASSERT_TRUE(result.ok()) << result.error;
  const kartpilot::Recording& read = result.value;
  EXPECT_FALSE(read.cut_short);
  EXPECT_EQ(read.driver, kartpilot::driver_version);
  EXPECT_EQ(read.player, name);
  ASSERT_EQ(read.entries.size(), expected.size());
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const auto& [key, text] = expected[i];
    const EntryKind kind = key == "end"              ? EntryKind::end
                           : key.starts_with("in") ? EntryKind::in
                                                   : EntryKind::out;
    std::string bytes = text;
    if (key.ends_with("_base64")) {
      ASSERT_TRUE(decode_base64(text, bytes)) << text;
    }
    EXPECT_EQ(read.entries[i].kind, kind) << i;
    EXPECT_EQ(read.entries[i].text, bytes) << i;
  }
}

void expect_times_rise(const std::vector<int64_t>& times) {
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i - 1], times[i]) << i;
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.front(), 0);
}

// What the player keeping to the end sends after each tick message, and
// the lines the recording keeps of it (a "\r" before the newline goes, a
// line that is not UTF-8 is kept in base64, an empty line is a line too, a
// line past 64 KiB is cut there).
const std::vector<std::pair<std::string, std::vector<std::string>>> kept_answers = {
    {"1\n", {"1"}},
    {"bad \xFF\n", {"base64:YmFkIP8="}},
    {"  5 \n", {"  5 "}},
    {"\n7\n", {"", "7"}},
    {"63\r\n", {"63"}},
    {std::string(70000, 'x') + "\n", {std::string(65536, 'x')}},
};

// Answers every tick message with the next of kept_answers until the race
// ends, and says what its recording should keep of each.
size_t answer_to_the_end(Client& a, std::vector<Entry>& expected) {
  size_t k = 0;
  while (std::optional<std::string> tick = next_line(a)) {
    expected.push_back({"in", *tick});
    const auto& [sent, kept] = k < kept_answers.size() ? kept_answers[k] : kept_answers[0];
    send_text(a, sent);
    for (const std::string& line : kept) {
      if (line.starts_with("base64:")) {
        expected.push_back({"out_base64", line.substr(7)});
      } else {
        expected.push_back({"out", line});
      }
    }
    ++k;
  }
  return k;
}

// Answers two tick messages and leaves while the server waits for its third
// answer, so no fourth tick message can be on its way to it.
void answer_twice_and_leave(Client& b, std::vector<Entry>& expected) {
  for (int k = 0; k < 3; ++k) {
    std::optional<std::string> tick = next_line(b);
    if (!tick) return;
    expected.push_back({"in", *tick});
    if (k == 2) break;
    send_text(b, "9\n");
    expected.push_back({"out", "9"});
  }
  close_client(b);
}

TEST(ArenaRecording, HoldsWhatEachPlayerWasSentAndAnswered) {
  std::filesystem::path dir = fresh_folder("recording");
  Track track = oval();
  ServerSettings settings;
  settings.players = 2;
  settings.tick_limit = 10;
  settings.recording_dir = dir.string();
  ServerRun run;
  start_server(run, track, settings);

  std::vector<Entry> expected_a = {{"out", "stays"}};
  Client a = connect_client(run.listener.port);
  send_text(a, "stays\r\n");
  std::optional<std::string> welcome = next_line(a);
  ASSERT_TRUE(welcome);
  expected_a.push_back({"in", *welcome});
  send_text(a, "1\n");
  expected_a.push_back({"out", "1"});

  Client b = connect_client(run.listener.port);
  ASSERT_EQ(log_in(b, "leaves"), 1);
  std::vector<Entry> expected_b = {{"out", "leaves"}, {"in", "?"}, {"out", "1"}};
  std::thread leaver([&] { answer_twice_and_leave(b, expected_b); });
  const size_t ticks = answer_to_the_end(a, expected_a);
  leaver.join();
  close_client(a);
  finish_server(run);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  EXPECT_EQ(ticks, 10u);
  expected_a.push_back({"end", "race_over"});
  expected_b.push_back({"end", "disconnected"});

  struct Player {
    const char* file;
    const char* name;
    std::vector<Entry>& expected;
  };
  Player players[] = {{"recording-0.jsonl", "stays", expected_a},
                      {"recording-1.jsonl", "leaves", expected_b}};
  for (const Player& p : players) {
    SCOPED_TRACE(p.file);
    Recording r = read_recording(dir / p.file);
    expect_header(r.header.get(), run.listener.port, p.name);
    // The welcome the player that leaves got is its own: take it from the file.
    if (&p.expected == &expected_b && r.entries.size() > 1) p.expected[1].second = r.entries[1].second;
    EXPECT_EQ(r.entries, p.expected);
    expect_reader_agrees(file_text(dir / p.file), p.name, p.expected);
    expect_times_rise(r.times);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kartpilot::arena
