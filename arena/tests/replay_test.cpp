// The replay's own lines: the header keeps the track as read, made valid
// UTF-8 to the last member name, and each tick line carries every car's
// race state under its own name.
#include <gtest/gtest.h>

#include <string>

#include "arena/replay.h"
#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

// Checks the lines that replay_header and replay_tick write, first by parsing them as strict JSON,
// then by giving them to read_replay. No race is played: the tests take a fresh race from
// start_race, set its fields by hand and write it out, so each expected value is one the test
// chose. The constant here is what a broken byte in a name must turn into.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(ArenaReplay, TheHeaderHoldsTheTrackAsReadInValidText) {
  // The bytes FF and FE never occur in UTF-8, and C3 opens a two-byte character that the closing
  // quote breaks off. The literal is split after \xFF because the "a" that follows would otherwise
  // be read as part of the hex escape.
  const std::string text =
      "{\"name\":\"Ov\xFF" "al\",\"n\xFE" "ote\":[\"\xC3\"],\"tile_width\":128,\"tile_height\":128,"
      "\"tiles\":[[\"-\",\"-\"]],\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}]}";
  Result<Track> load = parse_track(text, "bytes");
  ASSERT_TRUE(load.ok()) << load.error;
  const PlayerName players[] = {{0, "b\xFFot"}, {1, "bot"}};
  const std::string header = replay_header(load.value, 2, 9, players);
  Json root = strict_json(header);
  ASSERT_NE(root, nullptr) << header;
  const cJSON* track = exact_member(root.get(), "track");
  EXPECT_STREQ(cJSON_GetStringValue(exact_member(track, "name")), ("Ov" + replacement + "al").c_str());
  // The member is looked up by its repaired name, so this fails if only the values were made
  // valid.
  const cJSON* note = exact_member(track, ("n" + replacement + "ote").c_str());
  ASSERT_TRUE(cJSON_IsArray(note)) << header;
  // The lone C3 gives exactly one replacement character and does not swallow the quote after it.
  EXPECT_STREQ(cJSON_GetStringValue(note->child), replacement.c_str());
  EXPECT_EQ(exact_member(root.get(), "laps")->valueint, 2);
  EXPECT_EQ(exact_member(root.get(), "seed")->valueint, 9);
  const cJSON* first = exact_member(root.get(), "players")->child;
  EXPECT_STREQ(cJSON_GetStringValue(exact_member(first, "name")), ("b" + replacement + "ot").c_str());
  EXPECT_EQ(exact_member(first->next, "id")->valueint, 1);
}

TEST(ArenaReplay, ATickLineCarriesEachCarsRaceState) {
  const Track track = oval();
  // Ids that are not the cars' indexes show that the line carries the id and not the place in the
  // list.
  const int32_t ids[] = {4, 7};
  Race race = start_race(track, ids, 3, 1);
  race.tick = 12;
  struct State {
    int32_t lap, checkpoint, command;
    bool finished, off_road;
  };
  // The two cars differ in every field, so a value written for the wrong car, or under the wrong
  // one of the three number members, shows up.
  const State states[] = {{2, 3, 9, false, true}, {3, 1, 17, true, false}};
  for (size_t i = 0; i < 2; ++i) {
    race.cars[i].lap = states[i].lap;
    race.cars[i].checkpoint = states[i].checkpoint;
    race.cars[i].command = states[i].command;
    race.cars[i].finished = states[i].finished;
    race.cars[i].off_road = states[i].off_road;
  }
  const std::string line = replay_tick(race);
  Json root = strict_json(line);
  ASSERT_NE(root, nullptr) << line;
  EXPECT_EQ(exact_member(root.get(), "tick")->valueint, 12);
  const cJSON* car = exact_member(root.get(), "cars")->child;
  for (size_t i = 0; i < 2; ++i, car = car->next) {
    SCOPED_TRACE(i);
    ASSERT_NE(car, nullptr) << line;
    EXPECT_EQ(exact_member(car, "id")->valueint, ids[i]);
    EXPECT_EQ(exact_member(car, "lap")->valueint, states[i].lap);
    EXPECT_EQ(exact_member(car, "checkpoint")->valueint, states[i].checkpoint);
    EXPECT_EQ(exact_member(car, "command")->valueint, states[i].command);
    EXPECT_EQ(cJSON_IsTrue(exact_member(car, "finished")), states[i].finished);
    EXPECT_EQ(cJSON_IsTrue(exact_member(car, "off_road")), states[i].off_road);
  }
  // After two steps the list must be at its end: no car beyond the two was written.
  EXPECT_EQ(car, nullptr);
}

// The one reader takes what the one writer writes: the header's version, the
// players' names and every car's position, line after line.
TEST(ArenaReplay, TheReaderTakesWhatTheWriterWrites) {
  const Track track = oval();
  const int32_t ids[] = {2, 5};
  Race race = start_race(track, ids, 3, 1);
  const PlayerName players[] = {{2, "Ada"}, {5, "Bo"}};
  std::string text = replay_header(track, 3, 1, players) + "\n";
  for (int32_t tick = 1; tick <= 2; ++tick) {
    race.tick = tick;
    // Only the first car is moved, by one pixel a tick, so its points tell the ticks apart: 101 on
    // tick 1, 102 on tick 2. These are whole numbers that a float holds exactly, so the check
    // below can compare for equality.
    race.cars[0].car.pos = {100.0f + static_cast<float>(tick), 200.0f};
    text += replay_tick(race) + "\n";
  }
  Result<Replay> read = read_replay(text);
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.value.cars.size(), 2u);
  EXPECT_EQ(read.value.cars[0].name, "Ada");
  EXPECT_EQ(read.value.cars[1].name, "Bo");
  ASSERT_EQ(read.value.cars[0].points.size(), 2u);
  EXPECT_EQ(read.value.cars[0].points[1].pos, (Vec2{102.0f, 200.0f}));
  EXPECT_EQ(read.value.laps, 3);
  // The text ends after the tick lines, as for a race cut short, and is still read without error.
  EXPECT_FALSE(read.value.has_result);
}

}  // namespace
}  // namespace kartpilot::arena
