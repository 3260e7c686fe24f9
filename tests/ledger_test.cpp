// The driver recording into a folder: one file per match and one ledger line
// per match, with the real executable against scripted servers on 127.0.0.1,
// one match after another and several drivers at once. The ledger's fields
// are checked against what the test reads off the recordings and what its
// scripts sent.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "recording/ledger.h"
#include "recording/recording.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace kartpilot {
namespace {

using namespace test_support;

const std::string tick = "{\"cars\":[],\"shells\":[],\"boxes\":[]}\n";

// A match of the given ticks, sent `burst` at a time in one send once the
// ones before were answered (so that with bursts some wait while the driver
// answers the first).
std::vector<ScriptStep> match_script(int32_t id, int ticks, int burst = 1) {
  std::vector<ScriptStep> script = {await_lines(1),
                                    send_bytes("{\"id\":" + std::to_string(id) + ",\"map\":{}}\n"),
                                    await_lines(2)};
  for (int k = burst; k <= ticks; k += burst) {
    std::string bytes;
    for (int b = 0; b < burst; ++b) bytes += tick;
    script.push_back(send_bytes(bytes));
    script.push_back(await_lines(2 + static_cast<std::size_t>(k)));
  }
  script.push_back(close_connection());
  return script;
}

ProgramRun drive(const ScriptServer& server, const std::string& record) {
  ProgramOptions options;
  options.environment = {"KARTPILOT_RECORD=" + record};
  options.capture_error = true;
  return run_kartpilot({"127.0.0.1", std::to_string(server.port)}, options);
}

// Whether text is the shape: '#' stands for a digit, '*' for one or more.
bool has_shape(std::string_view text, std::string_view shape) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 0;
  for (const char s : shape) {
    if (s == '*') {
      if (at >= text.size() || !digit(text[at])) return false;
      while (at < text.size() && digit(text[at])) ++at;
    } else if (at >= text.size() || (s == '#' ? !digit(text[at]) : text[at] != s)) {
      return false;
    } else {
      ++at;
    }
  }
  return at == text.size();
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& file : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(file.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string string_member(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : "(none)";
}

double number_member(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsNumber(item) ? item->valuedouble : -1.0;
}

// What a reader of the recording makes of it: the welcome's id, the ticks
// (received lines after the welcome) and the longest time from a tick to its
// answer (the sent lines after the "1").
struct ReadOff {
  std::string started, server, end;
  double player_id = -1.0;
  double ticks = 0.0;
  double longest_reply_us = 0.0;
};

ReadOff read_off(const std::string& text) {
  const Result<Recording> read = read_recording(text);
  EXPECT_TRUE(read.ok()) << read.error;
  const Recording& recording = read.value;
  EXPECT_FALSE(recording.cut_short);
  ReadOff off{recording.started, recording.server, "", -1.0, 0.0, 0.0};
  std::vector<int64_t> ticks, answers;
  int outs = 0;
  for (const RecordedEntry& e : recording.entries) {
    if (e.kind == EntryKind::in && off.player_id < 0) {
      cJSON* welcome = cJSON_Parse(e.text.c_str());
      off.player_id = number_member(welcome, "id");
      cJSON_Delete(welcome);
    } else if (e.kind == EntryKind::in) {
      ticks.push_back(e.t);
    } else if (e.kind == EntryKind::out && ++outs > 2) {
      answers.push_back(e.t);
    } else if (e.kind == EntryKind::end) {
      off.end = e.text;
    }
  }
  EXPECT_EQ(ticks.size(), answers.size());
  off.ticks = static_cast<double>(answers.size());
  for (std::size_t i = 0; i < std::min(ticks.size(), answers.size()); ++i)
    off.longest_reply_us = std::max(off.longest_reply_us, static_cast<double>(answers[i] - ticks[i]));
  return off;
}

// Each ledger line against its recording; returns the recordings named.
std::vector<std::string> check_ledger(const std::string& folder) {
  static const std::vector<std::string> members = {
      "kartpilot_ledger", "recording", "started", "ended", "server",
      "player_id",        "ticks",     "longest_reply_us", "end"};
  std::vector<std::string> named;
  for (const std::string& line : split_lines(file_text(folder + "/matches.jsonl"))) {
    SCOPED_TRACE(line);
    cJSON* entry = cJSON_Parse(line.c_str());
    EXPECT_TRUE(cJSON_IsObject(entry));
    std::vector<std::string> keys;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, entry) keys.push_back(member->string);
    EXPECT_EQ(keys, members);
    EXPECT_EQ(number_member(entry, "kartpilot_ledger"), 1.0);
    const std::string name = string_member(entry, "recording");
    named.push_back(name);
    const ReadOff off = read_off(file_text(folder + "/" + name));
    EXPECT_EQ(string_member(entry, "started"), off.started);
    EXPECT_GE(string_member(entry, "ended"), off.started);
    EXPECT_EQ(string_member(entry, "ended").size(), off.started.size());
    EXPECT_EQ(string_member(entry, "server"), off.server);
    EXPECT_EQ(number_member(entry, "player_id"), off.player_id);
    EXPECT_EQ(number_member(entry, "ticks"), off.ticks);
    EXPECT_EQ(number_member(entry, "longest_reply_us"), off.longest_reply_us);
    EXPECT_EQ(string_member(entry, "end"), off.end);
    cJSON_Delete(entry);
  }
  return named;
}

TEST(FolderRecording, TwoMatchesInARowLeaveTwoRecordingsAndTwoLedgerLines) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir / "matches";  // made by the driver
  const int32_t ids[] = {7, 3};
  const int ticks[] = {5, 9};
  const int bursts[] = {1, 3};
  for (int match = 0; match < 2; ++match) {
    SCOPED_TRACE(match);
    ScriptServer server(match_script(ids[match], ticks[match], bursts[match]));
    ASSERT_TRUE(server.listening);
    const ProgramRun run = drive(server, folder + "/");
    EXPECT_TRUE(run.exited && run.exit_status == 0);
    EXPECT_EQ(run.error_output, "");
    EXPECT_FALSE(server.finish().timed_out);
  }
  const std::vector<std::string> files = files_in(folder);
  ASSERT_EQ(files.size(), 3u);
  for (int match = 0; match < 2; ++match) {
    SCOPED_TRACE(match);
    // Named by the UTC start and the process, so that they sort by start:
    // the first file is the first match.
    const std::string& name = files[static_cast<std::size_t>(match)];
    EXPECT_TRUE(has_shape(name, "match-########T######.######Z-*.jsonl")) << name;
    const ReadOff off = read_off(file_text(folder + "/" + name));
    EXPECT_EQ(off.player_id, ids[match]);
    EXPECT_EQ(off.ticks, ticks[match]);
    EXPECT_EQ(off.end, "disconnected");
  }
  EXPECT_EQ(files[2], "matches.jsonl");
  EXPECT_EQ(check_ledger(folder), std::vector<std::string>(files.begin(), files.begin() + 2));
}

TEST(FolderRecording, SeveralDriversAtOnceLoseNoFileAndNoLedgerLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir.path.string();  // an existing folder, no trailing "/"
  constexpr int drivers = 8;
  std::vector<std::unique_ptr<ScriptServer>> servers;
  std::vector<std::future<ProgramRun>> runs;
  for (int i = 0; i < drivers; ++i) {
    servers.push_back(std::make_unique<ScriptServer>(match_script(100 + i, 20 + i)));
    ASSERT_TRUE(servers.back()->listening);
  }
  for (int i = 0; i < drivers; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] { return drive(*servers[i], folder); }));
  for (auto& run : runs) EXPECT_EQ(run.get().exit_status, 0);
  for (auto& server : servers) EXPECT_FALSE(server->finish().timed_out);

  std::vector<std::string> recordings = files_in(folder);
  std::erase(recordings, "matches.jsonl");
  ASSERT_EQ(recordings.size(), static_cast<std::size_t>(drivers));
  std::vector<std::string> named = check_ledger(folder);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, recordings);
  std::set<double> ids;
  for (const std::string& name : recordings) ids.insert(read_off(file_text(folder + "/" + name)).player_id);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(drivers));
}

// A folder that cannot be written: one message, the match played as ever.
TEST(FolderRecording, AnUnwritableFolderIsOneMessageAndAnUnrecordedMatch) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "plain", "a file, not a folder\n");
  ScriptServer reference_server(match_script(4, 3));
  const ProgramRun reference = drive(reference_server, "");
  const std::string reference_sent = reference_server.finish().received;
  struct Case {
    const char* what;
    std::string record;
    std::string said;
  };
  const Case cases[] = {
      {"a folder that cannot be made", "/proc/kartpilot-cannot-be-made/",
       "kartpilot: cannot make the recording folder /proc/kartpilot-cannot-be-made (No such file or "
       "directory); the match goes on unrecorded\n"},
      {"a file in the folder's place", dir / "plain" + "/", dir / "plain" + "/match-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptServer server(match_script(4, 3));
    const ProgramRun run = drive(server, c.record);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, reference.output);
    EXPECT_EQ(server.finish().received, reference_sent);
    EXPECT_EQ(split_lines(run.error_output).size(), 1u) << run.error_output;
    EXPECT_NE(run.error_output.find(c.said), std::string::npos) << run.error_output;
  }
  EXPECT_EQ(file_text(dir / "plain"), "a file, not a folder\n");
}

// A server that closes before the welcome: the match has no player id, and
// its ledger line says so with null rather than a number.
TEST(FolderRecording, AMatchWithoutAWelcomeHasANullPlayerId) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ScriptServer server({await_lines(1), close_connection()});
  ASSERT_TRUE(server.listening);
  const ProgramRun run = drive(server, dir.path.string() + "/");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(server.finish().timed_out);
  const std::vector<std::string> ledger = split_lines(file_text(dir / "matches.jsonl"));
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_NE(ledger[0].find(", \"player_id\": null, \"ticks\": 0,"), std::string::npos) << ledger[0];
}

TEST(FolderRecording, AFailedConnectionLeavesNothingInTheFolder) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ProgramOptions options;
  options.environment = {"KARTPILOT_RECORD=" + dir.path.string() + "/"};
  options.capture_error = true;
  const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(unused_port())}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(files_in(dir.path.string()), std::vector<std::string>{});
}

TEST(FolderRecording, ValuesThatNameAFolder) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "plain", "");
  struct Case {
    std::string value;
    bool folder;
  };
  const Case cases[] = {
      {dir.path.string(), true},    {dir.path.string() + "/", true},
      {dir / "missing/", true},     {dir / "missing", false},
      {dir / "plain", false},       {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(names_folder(c.value), c.folder);
  }
}

TEST(FolderRecording, MatchFileNamesSortByStartAndCarryTheProcess) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point start;
    int64_t process_id;
    const char* name;
  };
  const Case cases[] = {
      {system_clock::time_point{}, 1, "match-19700101T000000.000000Z-1.jsonl"},
      {sys_days{year{2026} / 12 / 21} + hours{3} + minutes{15} + seconds{2} + microseconds{123456},
       12345, "match-20261221T031502.123456Z-12345.jsonl"},
      {sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + microseconds{999999},
       4194304, "match-20261231T235959.999999Z-4194304.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_file_name(c.start, c.process_id), c.name);
  }
}

TEST(LedgerLine, ReadsWhatTheFormatSaysAndRefusesTheRest) {
  const std::string good =
      "{\"kartpilot_ledger\": 1, \"recording\": \"match-20261221T031502.123456Z-12345.jsonl\", "
      "\"started\": \"2026-12-21T03:15:02.123500Z\", \"ended\": \"2026-12-21T03:16:40.000001Z\", "
      "\"server\": \"10.0.0.5:31337\", \"player_id\": 2, \"ticks\": 1543, "
      "\"longest_reply_us\": 3300, \"end\": \"disconnected\"}";
  const Result<LedgerEntry> parsed = parse_ledger_line(good);
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const LedgerEntry& entry = parsed.value;
  EXPECT_EQ(entry.recording, "match-20261221T031502.123456Z-12345.jsonl");
  EXPECT_EQ(entry.started, "2026-12-21T03:15:02.123500Z");
  EXPECT_EQ(entry.ended, "2026-12-21T03:16:40.000001Z");
  EXPECT_EQ(entry.server, "10.0.0.5:31337");
  EXPECT_TRUE(entry.has_player_id);
  EXPECT_EQ(entry.player_id, 2);
  EXPECT_EQ(entry.ticks, 1543);
  EXPECT_EQ(entry.longest_reply_us, 3300);
  EXPECT_EQ(entry.end, "disconnected");
  std::string written;
  append_ledger_line(written, entry);
  EXPECT_EQ(written, good + "\n");

  auto with = [&](const std::string& from, const std::string& to) {
    const std::size_t at = good.find(from);
    std::string line = good.substr(0, at);
    line.append(to);
    line.append(good, at + from.size());
    return line;
  };
  struct Case {
    const char* what;
    std::string line;
  };
  const Case refused[] = {
      {"another version", with("\"kartpilot_ledger\": 1", "\"kartpilot_ledger\": 2")},
      {"a path", with("\"recording\": \"match-", "\"recording\": \"../match-")},
      {"the folder itself", with("match-20261221T031502.123456Z-12345.jsonl", "..")},
      {"negative ticks", with("\"ticks\": 1543", "\"ticks\": -1")},
      {"fractional ticks", with("\"ticks\": 1543", "\"ticks\": 15.5")},
      {"an id that is no number", with("\"player_id\": 2", "\"player_id\": \"2\"")},
      {"an id beyond 32 bits", with("\"player_id\": 2", "\"player_id\": 4294967296")},
      {"no end", with(", \"end\": \"disconnected\"", "")},
      {"not JSON", good.substr(0, 40)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const Result<LedgerEntry> bad = parse_ledger_line(c.line);
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error.empty());
  }
  const Result<LedgerEntry> without_id =
      parse_ledger_line(with("\"player_id\": 2", "\"player_id\": null"));
  ASSERT_TRUE(without_id.ok());
  EXPECT_FALSE(without_id.value.has_player_id);
}

}  // namespace
}  // namespace kartpilot
