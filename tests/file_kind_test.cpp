// Telling a file's kind by its first line, on small fixtures written out by
// hand in each format.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "recording/file_kind.h"
#include "support/temp_dir.h"

namespace kartpilot {
namespace {

using test_support::TempDir;

// Each fixture is classified twice, as a string by text_kind and as a file on disk by file_kind,
// and both must give the same kind. A folder and a missing path come last, since they have no text
// to classify.
TEST(FileKind, ToldByTheFirstLineOrTheWholeValue) {
  struct Case {
    const char* name;
    std::string text;
    FileKind kind;
  };
  // Several rows sit close to another kind. The welcome and replay lines hold "tiles" one level
  // down, under "map" or "track", and must not pass for a track. The first line of a track over
  // many lines is a bare "{", so only the whole value can tell it. Two unknown JSON lines are not
  // one JSON value, hence not_json rather than other_json.
  const Case cases[] = {
      {"track file over many lines",
       "{\n  \"name\": \"Oval\",\n  \"tile_width\": 128,\n  \"tiles\": [[\"-\"]]\n}\n", FileKind::track},
      {"track file over many lines with CR LF line ends",
       "{\r\n  \"name\": \"Oval\",\r\n  \"tiles\": [[\"-\"]]\r\n}\r\n", FileKind::track},
      {"track keys in another case, one line", "{\"Tiles\": []}", FileKind::track},
      {"welcome line", "{\"id\": 3, \"map\": {\"tiles\": []}}\n", FileKind::welcome},
      {"recording",
       "{\"kartpilot_recording\": 1, \"started\": \"s\"}\n{\"t\": 0, \"out\": \"x\"}\n",
       FileKind::recording},
      {"recording of another version", "{\"kartpilot_recording\": 2}\n", FileKind::recording},
      {"replay", "{\"kind\": \"header\", \"version\": 1, \"track\": {\"tiles\": []}}\n{\"kind\": \"tick\"}\n",
       FileKind::replay},
      {"explanation", "{\"kartpilot_explanation\": 1, \"recording\": \"r\"}\n{\"tick\": 1}\n",
       FileKind::explanation},
      {"ledger", "{\"kartpilot_ledger\": 1, \"recording\": \"m.jsonl\"}\n", FileKind::ledger},
      {"other JSON", "[1, 2, 3]\n", FileKind::other_json},
      {"a map that is not an object", "{\"map\": 3}", FileKind::other_json},
      {"not JSON", "hello\nworld\n", FileKind::not_json},
      {"JSON Lines of no known kind", "{\"a\": 1}\n{\"b\": 2}\n", FileKind::not_json},
      {"empty", "", FileKind::empty},
      {"blanks", " \n\t\n", FileKind::empty},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_kind(c.text), c.kind);
    const std::string path = dir / "file";
    // Binary mode keeps the CR LF fixture byte for byte, and the temporary stream is closed at the
    // end of this statement, before file_kind opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(file_kind(path), c.kind);
  }
  EXPECT_EQ(file_kind(dir.path.string()), FileKind::folder);
  EXPECT_EQ(file_kind(dir / "missing"), FileKind::unreadable);
}

TEST(FileKind, NamesForMessages) {
  struct Case {
    FileKind kind;
    const char* name;
  };
  const Case cases[] = {
      {FileKind::track, "a track file"},     {FileKind::welcome, "a welcome line"},
      {FileKind::recording, "a recording"},  {FileKind::replay, "a replay"},
      {FileKind::explanation, "an explanation"}, {FileKind::folder, "a folder"},
      {FileKind::empty, "an empty file"},    {FileKind::not_json, "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(file_kind_name(c.kind), c.name);
  }
}

}  // namespace
}  // namespace kartpilot
