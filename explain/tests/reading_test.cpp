// The explanation read back by the reader beside its writer: the fixture
// kartpilot-explain wrote for web/test (the explain tests hold it equal to
// what it writes now), checked against the recording it explains.
#include <gtest/gtest.h>

#include <string>

#include "explain/explain.h"
#include "recording/recording.h"
#include "support/temp_dir.h"

namespace kartpilot::explain {
namespace {

const std::string fixtures = KARTPILOT_WEB_FIXTURES_DIR;

TEST(ExplanationReading, EveryTickOfTheRecordingWithItsAnswer) {
  const Result<Explanation> read =
      read_explanation(test_support::file_text(fixtures + "/explanation-v3.jsonl"));
  ASSERT_TRUE(read.ok()) << read.error;
  const Explanation& e = read.value;
  EXPECT_EQ(e.recording, "recording.jsonl");
  EXPECT_EQ(e.own_id, 0);
  ASSERT_FALSE(e.route_tiles.empty());
  EXPECT_EQ(e.route_tiles[0], (TilePos{4, 1}));
  EXPECT_TRUE(e.has_summary);
  EXPECT_TRUE(e.reproduced);
  // The answers come from the recording itself: after the name and the
  // reply to the welcome, one sent line per tick.
  const Result<Recording> recording_read = read_recording(test_support::file_text(fixtures + "/recording.jsonl"));
  ASSERT_TRUE(recording_read.ok()) << recording_read.error;
  const Recording& recording = recording_read.value;
  std::vector<std::string> sent;
  std::vector<int64_t> received_at;  // 0-based file lines of the received entries
  for (const RecordedEntry& entry : recording.entries) {
    if (entry.kind == EntryKind::out) sent.push_back(entry.text);
    if (entry.kind == EntryKind::in) received_at.push_back(entry.file_line);
  }
  // The first received line is the welcome, then one per tick.
  ASSERT_EQ(received_at.size(), e.ticks.size() + 1);
  ASSERT_EQ(e.ticks.size() + 2, sent.size());
  EXPECT_EQ(e.summary_ticks, static_cast<int64_t>(e.ticks.size()));
  for (std::size_t i = 0; i < e.ticks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.ticks[i].tick, static_cast<int32_t>(i + 1));
    // Lines count from 1, as every message counts them.
    EXPECT_EQ(e.ticks[i].line, received_at[i + 1] + 1);
    ASSERT_TRUE(e.ticks[i].recorded_is_command);
    EXPECT_EQ(std::to_string(e.ticks[i].recorded), sent[i + 2]);
    EXPECT_EQ(e.ticks[i].recomputed, e.ticks[i].recorded);
  }
}

TEST(ExplanationReading, RefusesWhatIsNoExplanationOfThisVersion) {
  const std::string header =
      R"({"kartpilot_explanation": 3, "recording": "r.jsonl", "own_id": 3, "route": {"tiles": []}})";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "the explanation is empty"},
      {"a recording", R"({"kartpilot_recording": 1})", "the first line is not an explanation header"},
      {"not JSON", "hello", "the first line is not an explanation header"},
      {"version 1", R"({"kartpilot_explanation": 1})",
       "explanation format version 1; this build reads version 3"},
      {"version 2, whose lines count from 0", R"({"kartpilot_explanation": 2})",
       "explanation format version 2; this build reads version 3"},
      {"a version that is no number", R"({"kartpilot_explanation": "3"})",
       "explanation format version \"3\"; this build reads version 3"},
      {"a middle line not JSON", header + "\n{\"tick\": 1}\n{oops\n{\"tick\": 2}\n",
       "line 3 of the explanation is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Explanation> read = read_explanation(c.text);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error.substr(0, std::string(c.error).size()), c.error);
  }
  // Cut short while being written: the ticks so far, no summary.
  const Result<Explanation> cut = read_explanation(header + "\n{\"tick\": 1, \"recorded\": null}\n{\"ti");
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.value.own_id, 3);
  ASSERT_EQ(cut.value.ticks.size(), 1u);
  EXPECT_FALSE(cut.value.ticks[0].recorded_is_command);
  EXPECT_FALSE(cut.value.has_summary);
}

}  // namespace
}  // namespace kartpilot::explain
