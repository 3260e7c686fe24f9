// Reading replays: what is kept, what is tolerated, what is refused.
#include <gtest/gtest.h>

#include "arena/replay.h"

namespace kartpilot::arena {
namespace {

// Feeds hand-written replay texts to read_replay and checks what comes back: the cars with their
// points, the results, the defaults, or the exact error. The header, tick and result texts below
// are each one line without its newline, so every test joins them with "\n" or "\r\n" into the
// replay it needs. The ids are 0 and 3, so a car's place in the list read back is not its id. The
// texts live in memory and no test changes them, so the tests can run in any order.
const char* header =
    R"({"kind": "header", "version": 1, "track": {"tile_width": 128, "tile_height": 128,)"
    R"( "tiles": [["-"]], "modifiers": [], "path": []}, "laps": 2, "seed": 1,)"
    R"( "tick_seconds": 0.05, "players": [{"id": 0, "name": "Pellumrin"}, {"id": 3, "name": "Rival"}]})";

// Car 0 carries the full set of members, car 3 only id, position and velocity, so each use also
// checks that a sparse car is accepted. The velocities give round speeds: (3, 4) has length 5 and
// (0, -2) has length 2.
std::string tick(int t, float x0, float x3) {
  return R"({"kind": "tick", "tick": )" + std::to_string(t) +
         R"(, "cars": [{"id": 0, "pos": {"x": )" + std::to_string(x0) +
         R"(, "y": 10}, "direction": {"x": 1, "y": 0}, "velocity": {"x": 3, "y": 4},)"
         R"( "powerup": "none", "command": 1, "lap": 0, "checkpoint": 1, "finished": false,)"
         R"( "off_road": false}, {"id": 3, "pos": {"x": )" + std::to_string(x3) +
         R"(, "y": 20}, "velocity": {"x": 0, "y": -2}}], "shells": [], "boxes": []})";
}

// The 900 ticks differ on purpose from the tick lines' small numbers, so a test can tell which of
// the two was taken. Player 3 leaves out its name, best lap and total.
const char* result =
    R"({"kind": "result", "ticks": 900, "players": [{"id": 0, "name": "Pellumrin", "laps": 2,)"
    R"( "finished": true, "lap_ticks": [412, 398], "best_lap_ticks": 398, "total_ticks": 810,)"
    R"( "off_road_ticks": 12, "wall_contacts": 0, "missed_answers": 0},)"
    R"( {"id": 3, "laps": 1, "finished": false, "lap_ticks": [450]}]})";

TEST(ReplayReading, KeepsPositionsSpeedsAndResults) {
  std::string text = std::string(header) + "\n" + tick(1, 10, 30) + "\n" + tick(2, 11, 31) +
                     "\n" + result + "\n";
  Result<Replay> read = read_replay(text);
  ASSERT_TRUE(read.ok()) << read.error;
  const Replay& r = read.value;
  EXPECT_EQ(r.laps, 2);
  EXPECT_EQ(r.tick_seconds, 0.05f);
  // The header text has spaces in its track and this text has none: the track is compared in
  // compact form, with its members in their first order.
  EXPECT_EQ(r.track_json,
            R"({"tile_width":128,"tile_height":128,"tiles":[["-"]],"modifiers":[],"path":[]})");
  ASSERT_EQ(r.cars.size(), 2u);
  EXPECT_EQ(r.cars[0].id, 0);
  EXPECT_EQ(r.cars[0].name, "Pellumrin");
  ASSERT_EQ(r.cars[0].points.size(), 2u);
  EXPECT_EQ(r.cars[0].points[1].pos, (Vec2{11.0f, 10.0f}));
  EXPECT_EQ(r.cars[0].points[1].speed, 5.0f);
  EXPECT_EQ(r.cars[0].points[1].tick, 2);
  EXPECT_EQ(r.cars[1].name, "Rival");
  EXPECT_EQ(r.cars[1].points[0].speed, 2.0f);
  EXPECT_TRUE(r.has_result);
  // The result line's count wins over the last tick line, which is 2.
  EXPECT_EQ(r.ticks, 900);
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].lap_ticks, (std::vector<int32_t>{412, 398}));
  EXPECT_EQ(r.results[0].best_lap_ticks, 398);
  EXPECT_EQ(r.results[0].total_ticks, 810);
  EXPECT_TRUE(r.results[0].finished);
  // A result player without a name takes the header's.
  EXPECT_EQ(r.results[1].name, "Rival");
  EXPECT_FALSE(r.results[1].finished);
  // An absent best lap stays 0; it is not worked out from the lap of 450 ticks that the same entry
  // lists.
  EXPECT_EQ(r.results[1].best_lap_ticks, 0);
}

TEST(ReplayReading, ToleratesWhatARaceCutShortOrANewerArenaWrites) {
  // The expected ticks are the result line's when there is one, else the number of the last whole
  // tick line. Zero points also covers a replay in which no car was kept.
  struct Case {
    const char* name;
    std::string text;
    size_t points_of_car_0;
    int32_t ticks;
  };
  // Only an unfinished last line is dropped quietly; the same damage further up is an error, as
  // the Refuses test shows. In "car without position" 1e400 is too large even for a double, while
  // 1e39 fits a double but not a float (largest about 3.4e38). Each such car is skipped, yet its
  // tick still counts.
  const Case cases[] = {
      {"no result", std::string(header) + "\n" + tick(1, 10, 30) + "\n" + tick(2, 11, 31), 2, 2},
      {"last line cut", std::string(header) + "\n" + tick(1, 10, 30) + "\n{\"kind\": \"ti", 1, 1},
      {"blank lines and CRLF",
       std::string(header) + "\r\n\r\n" + tick(1, 10, 30) + "\r\n   \n" + result + "\r\n", 1, 900},
      {"unknown kinds and members",
       std::string(header) + "\n{\"kind\": \"chat\", \"text\": 1}\n" + tick(1, 10, 30) + "\n", 1,
       1},
      {"car without position",
       std::string(header) + "\n" +
           R"({"kind": "tick", "tick": 1, "cars": [{"id": 0, "pos": {"x": 1e400, "y": 1}},)"
           R"( {"id": 0, "pos": {"x": "a", "y": 1}}, {"id": 0}, {"id": 0, "pos": {"x": 1e39, "y": 0}}]})",
       0, 1},
      {"cars not an array", std::string(header) + "\n{\"kind\": \"tick\", \"tick\": 4, \"cars\": 3}",
       0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Replay> read = read_replay(c.text);
    ASSERT_TRUE(read.ok()) << read.error;
    // The cars may be empty here, so the first one is looked at only after that check.
    size_t points = read.value.cars.empty() ? 0 : read.value.cars[0].points.size();
    EXPECT_EQ(points, c.points_of_car_0);
    EXPECT_EQ(read.value.ticks, c.ticks);
  }
}

TEST(ReplayReading, CarsWithoutAHeaderNameAndOddNumbers) {
  // Id 7 is not among the header's players. Each velocity part fits a float, but the length, about
  // 4.24e38, does not.
  std::string text = std::string(header) + "\n" +
                     R"({"kind": "tick", "tick": 1, "cars": [{"id": 7, "pos": {"x": 1, "y": 2},)"
                     R"( "velocity": {"x": 3e38, "y": 3e38}}]})";
  Result<Replay> read = read_replay(text);
  ASSERT_TRUE(read.ok()) << read.error;
  // One car, not three: the header's players get no entry of their own without a position in some
  // tick line.
  ASSERT_EQ(read.value.cars.size(), 1u);
  EXPECT_EQ(read.value.cars[0].name, "car 7");
  // A speed beyond the range of float is held at the largest float.
  EXPECT_EQ(read.value.cars[0].points[0].speed, std::numeric_limits<float>::max());
  EXPECT_FALSE(read.value.has_result);
}

TEST(ReplayReading, HeaderDefaults) {
  // Neither the negative tick length nor the players that are no array make the read fail. The
  // missing laps become 3, and the tick length falls back to the float nearest 1/30.
  Result<Replay> read =
      read_replay(R"({"kind": "header", "version": 1, "tick_seconds": -1, "players": 5})");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.laps, 3);
  EXPECT_EQ(read.value.tick_seconds, 0.0333333351f);
  EXPECT_EQ(read.value.track_json, "");
}

TEST(ReplayReading, Refuses) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "the replay is empty"},
      {"blank", "\n \n\r\n", "the replay is empty"},
      {"tick first", tick(1, 1, 1), "the replay does not start with a header line"},
      {"not JSON first", "hello\n" + std::string(header), "the replay does not start with a header line"},
      {"header not an object", "[1, 2]", "the replay does not start with a header line"},
      {"no version", R"({"kind": "header", "laps": 2})",
       "the replay header has no \"version\"; this build reads version 1"},
      {"a version that is no number", R"({"kind": "header", "version": "1"})",
       "the replay header has no \"version\"; this build reads version 1"},
      {"a later version", R"({"kind": "header", "version": 2})",
       "replay format version 2; this build reads version 1"},
      {"version 0", R"({"kind": "header", "version": 0})",
       "replay format version 0; this build reads version 1"},
      {"a version between", R"({"kind": "header", "version": 1.5})",
       "replay format version 1.5; this build reads version 1"},
      {"middle line not JSON",
       std::string(header) + "\n" + tick(1, 1, 1) + "\n\n{oops\n" + tick(2, 1, 1),
       "line 4 of the replay is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Replay> read = read_replay(c.text);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error, c.error);
  }
}

}  // namespace
}  // namespace kartpilot::arena
