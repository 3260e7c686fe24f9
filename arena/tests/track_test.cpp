// Track files: the bundled tracks are sound and drivable, and a bad file is
// refused with a message that names the member at fault.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "arena/bot.h"
#include "arena/rules.h"
#include "arena/server.h"
#include "support/temp_dir.h"
#include "track/route.h"
#include "text/text.h"

namespace kartpilot::arena {
namespace {

// Sorted because a directory is listed in no particular order, so failures come in the same
// sequence on any machine.
std::vector<std::string> bundled_tracks() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(KARTPILOT_ARENA_TRACKS)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Tiles are stored row after row: with 3 columns, (1, 2) is index 2 * 3 + 1 = 7. Nothing is
// checked here, so x and y must lie inside the grid.
TileShape piece_of(const Track& t, int32_t x, int32_t y) {
  return t.map.tiles[static_cast<size_t>(y) * static_cast<size_t>(t.map.columns) + static_cast<size_t>(x)];
}

TEST(ArenaTracks, EveryBundledTrackLoadsAndIsSound) {
  std::vector<std::string> files = bundled_tracks();
  // With no files the loop below would run zero times and the test would pass without having
  // checked a track.
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Result<Track> load = load_track(file);
    ASSERT_TRUE(load.ok()) << load.error;
    const Track& t = load.value;
    EXPECT_FALSE(t.name.empty());
    for (const TilePos& c : t.map.path) {
      SCOPED_TRACE("checkpoint " + std::to_string(c.tile_x) + ", " + std::to_string(c.tile_y));
      EXPECT_NE(piece_of(t, c.tile_x, c.tile_y), TileShape::blank);
      // The checkpoint tile's centre is on the road, so a car passing it does.
      Vec2 centre{(static_cast<float>(c.tile_x) + 0.5f) * static_cast<float>(t.map.tile_width),
                 (static_cast<float>(c.tile_y) + 0.5f) * static_cast<float>(t.map.tile_height)};
      EXPECT_TRUE(on_road(t, centre));
    }
    EXPECT_GE(t.starts.size(), 4u);
    for (const Start& s : t.starts) {
      EXPECT_TRUE(on_road(t, s.pos));
      // Being on the road and being blocked are separate questions: a wall area can lie over a
      // road piece.
      EXPECT_FALSE(blocked(t, s.pos));
      int32_t c = 0;
      int32_t r = 0;
      // An ASSERT, since the column and row mean nothing when the position has no tile.
      ASSERT_TRUE(tile_of(t, s.pos, c, r));
      EXPECT_EQ(c, t.map.path[0].tile_x);
      EXPECT_EQ(r, t.map.path[0].tile_y);
    }
    // The route over connected pieces closes through every checkpoint and
    // sets off along the start heading.
    std::vector<TilePos> route = bot_route(t);
    ASSERT_GE(route.size(), 4u);
    TilePos first = route[0];
    TilePos second = route[1];
    Vec2 heading = t.starts[0].heading;
    // Compared exactly: the step from (3, 1) to (4, 1) is (1, 0), so the start heading must be a
    // unit vector along one axis that points at the second route tile.
    EXPECT_EQ(static_cast<float>(second.tile_x - first.tile_x), heading.x);
    EXPECT_EQ(static_cast<float>(second.tile_y - first.tile_y), heading.y);
    for (const Vec2& b : t.boxes) EXPECT_TRUE(on_road(t, b));
  }
}

TEST(ArenaTracks, TheBundleHasEveryKindOfTrack) {
  // These flags gather over the whole bundle, so one track is enough for each and a single track
  // may satisfy several.
  bool large = false;
  bool non_square = false;
  bool crossing = false;
  std::set<TileType> kinds;
  std::set<std::string> names;
  for (const std::string& file : bundled_tracks()) {
    Result<Track> load = load_track(file);
    ASSERT_TRUE(load.ok()) << load.error;
    const Track& t = load.value;
    names.insert(std::filesystem::path(file).stem().string());
    large = large || (t.map.columns >= 40 && t.map.rows >= 40);
    non_square = non_square || t.map.tile_width != t.map.tile_height;
    for (TileShape p : t.map.tiles) crossing = crossing || p == TileShape::crossing;
    for (const Modifier& a : t.map.modifiers) kinds.insert(a.type);
  }
  EXPECT_TRUE(large);
  EXPECT_TRUE(non_square);
  EXPECT_TRUE(crossing);
  for (TileType s : {TileType::mud, TileType::booster, TileType::banana, TileType::oil, TileType::ice,
                    TileType::wall, TileType::grass}) {
    SCOPED_TRACE(tile_type_name(s));
    // A set counts a value as 0 or 1, so this asks whether at least one area of that kind was
    // seen, however many there are.
    EXPECT_TRUE(kinds.count(s) == 1);
  }
  EXPECT_TRUE(names.count("oval") == 1);  // the default track
}

// The steering bot finishes a lap of every bundled track over loopback, in
// lockstep, without a missed answer: the tracks are drivable.
TEST(ArenaTracks, TheSteeringBotFinishesALapOfEachTrack) {
  for (const std::string& file : bundled_tracks()) {
    SCOPED_TRACE(file);
    Result<Track> load = load_track(file);
    ASSERT_TRUE(load.ok()) << load.error;
    // Opened before the player's thread starts, because the bot needs the port the system chose
    // for 0.
    Listener listener = open_listener(0);
    ASSERT_GE(listener.fd, 0) << listener.error;
    ServerSettings settings;
    settings.laps = 1;
    settings.join_timeout = 10.0;
    BotSettings bot;
    // The bot needs a thread of its own because run_race holds this one until the race is over.
    std::thread player([&] { run_bot(listener.port, bot); });
    RaceResult result = run_race(listener, load.value, settings);
    // The join stands before the assertions on the result: an ASSERT that returned with the thread
    // still joinable would destroy it and terminate the program.
    player.join();
    close_listener(listener);
    ASSERT_TRUE(result.ok) << result.error;
    // Guards the players[0] below, and shows that the bot was the one player in the race.
    ASSERT_EQ(result.players.size(), 1u);
    EXPECT_TRUE(result.players[0].finished);
    EXPECT_EQ(result.players[0].missed_answers, 0);
    EXPECT_FALSE(result.tick_limit_reached);
  }
}

TEST(ArenaTracks, BadFilesAreRefusedWithTheReason) {
  const std::string grid =
      "\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"/\",\"`\"],[\"\\\\\",\",\"]]";
  const std::string path = "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":1}]";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the message
  };
  // Some texts lack more than the fault they are named for, so they also fix the order of the
  // checks: "tiles too small" has no tiles or path, yet the size must be reported, and "ragged
  // rows" has no path, yet the row is. Positions are chosen by tile: x = 200 falls in column 200 /
  // 128 = 1, off the first checkpoint's tile, while (5, 5) is on that tile but beside its road.
  // The last cases show that the parser also takes a welcome line or a recording.
  const Case cases[] = {
      {"not JSON", "{\"tile_width\": 128,", "not valid JSON"},
      {"not an object", "[1, 2]", "one JSON object"},
      {"no tile width", "{\"tile_height\":128,\"tiles\":[[\"-\"]]," + path + "}", "\"tile_width\" is missing"},
      {"a tile width that is no number", "{\"tile_width\":\"big\",\"tile_height\":128}", "must be a number"},
      {"tiles too small", "{\"tile_width\":40,\"tile_height\":128}", "41..4096"},
      {"no tiles", "{\"tile_width\":128,\"tile_height\":128," + path + "}", "\"tiles\" is missing"},
      {"ragged rows", "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\"-\"],[\"-\"]]}",
       "tiles[1]: has 1 tiles, the first row has 2"},
      {"no path", "{" + grid + "}", "\"path\" is missing"},
      {"one checkpoint", "{" + grid + ",\"path\":[{\"tile_x\":0,\"tile_y\":0}]}", "at least two"},
      {"a checkpoint outside", "{" + grid + ",\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":9,\"tile_y\":1}]}",
       "path[1]: tile (9, 1) is outside the 2 x 2 grid"},
      {"a start on another tile", "{" + grid + "," + path + ",\"starts\":[{\"x\":200,\"y\":30,\"heading\":{\"x\":1,\"y\":0}}]}",
       "starts[0]: not on the first checkpoint's tile (0, 0)"},
      {"a start off the road", "{" + grid + "," + path + ",\"starts\":[{\"x\":5,\"y\":5,\"heading\":{\"x\":1,\"y\":0}}]}",
       "starts[0]: off the road"},
      {"a start in a wall", "{" + grid + ",\"modifiers\":[{\"type\":\"wall\",\"x\":60,\"y\":60,\"width\":20,\"height\":20}]," + path +
       ",\"starts\":[{\"x\":70,\"y\":70,\"heading\":{\"x\":1,\"y\":0}}]}",
       "starts[0]: inside a wall"},
      {"a start without heading", "{" + grid + "," + path + ",\"starts\":[{\"x\":70,\"y\":70}]}",
       "starts[0]: \"heading\" must be an object"},
      {"a zero heading", "{" + grid + "," + path + ",\"starts\":[{\"x\":70,\"y\":70,\"heading\":{\"x\":0,\"y\":0}}]}",
       "starts[0]: \"heading\" must not be zero"},
      {"a box outside", "{" + grid + "," + path + ",\"boxes\":[{\"x\":-5,\"y\":70}]}", "boxes[0]: outside the grid"},
      {"no laps", "{" + grid + "," + path + ",\"laps\":0}", "\"laps\" must lie in 1..1000"},
      {"a name that is no string", "{" + grid + "," + path + ",\"name\":7}", "\"name\" must be a string"},
      {"a path that never leaves its tile", "{" + grid + ",\"path\":[{\"tile_x\":1,\"tile_y\":1},{\"tile_x\":1,\"tile_y\":1}]}",
       "path: every checkpoint is on the tile (1, 1), so a lap would never leave it"},
      {"a path that is no array", "{" + grid + ",\"path\":{\"tile_x\":0,\"tile_y\":0}}",
       "at least two checkpoints"},
      {"two starts on one spot", "{" + grid + "," + path + ",\"starts\":[{\"x\":70,\"y\":70,\"heading\":{\"x\":1,\"y\":0}},"
       "{\"x\":90,\"y\":60,\"heading\":{\"x\":1,\"y\":0}},{\"x\":70,\"y\":70,\"heading\":{\"x\":0,\"y\":1}}]}",
       "starts[2]: the same spot as starts[0]"},
      {"text after the track", "{" + grid + "," + path + "}\n{}", "not valid JSON (near line 2)"},
      {"a welcome whose map has no path", "{\"id\":1,\"map\":{" + grid + "}}", "the welcome's map: track: \"path\" is missing"},
      {"a recording without a welcome",
       "{\"kartpilot_recording\":1}\n{\"t\":0,\"out\":\"me\"}\n{\"t\":9,\"in\":\"not json\"}\n",
       "a recording without a welcome"},
      {"a recording whose welcome has no map",
       "{\"kartpilot_recording\":1}\n{\"t\":0,\"out\":\"me\"}\n{\"t\":9,\"in\":\"{\\\"id\\\":4}\"}\n",
       "the welcome in line 3: no \"map\" object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Track> load = parse_track(c.text, "bad");
    EXPECT_FALSE(load.ok());
    // Only a part has to match, so wording around it may change; the whole message is printed when
    // the part is absent.
    EXPECT_NE(load.error.find(c.error), std::string::npos) << load.error;
  }
}

// The grid's limit, 1000 tiles a side, as the view also draws: at it the
// track is raced on, one past it refused, in either direction.
TEST(ArenaTracks, GridsUpToOneThousandTilesASide) {
  // Fills the grid with one piece, "+", which serves a single row as well as a single column.
  const auto track = [](int columns, int rows) {
    std::string tiles;
    for (int y = 0; y < rows; ++y) {
      // The comma goes before each row but the first, because JSON allows none at the end; the
      // cells below do the same.
      tiles += y ? ",[" : "[";
      for (int x = 0; x < columns; ++x) tiles += x ? ",\"+\"" : "\"+\"";
      tiles += "]";
    }
    // The second checkpoint has to be on another tile than the first. With one column there is no
    // (1, 0), so it moves to (0, 1).
    const std::string to = columns > 1 ? "\"tile_x\":1,\"tile_y\":0" : "\"tile_x\":0,\"tile_y\":1";
    return "{\"tile_width\":64,\"tile_height\":64,\"tiles\":[" + tiles +
           "],\"path\":[{\"tile_x\":0,\"tile_y\":0},{" + to + "}]}";
  };
  struct Case {
    int columns, rows;
    bool ok;
  };
  // One side is kept at 1, so the limit is reached with 1000 tiles instead of a million, and
  // columns and rows are tested apart from each other.
  const Case cases[] = {{1000, 1, true}, {1, 1000, true}, {1001, 1, false}, {1, 1001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Result<Track> load = parse_track(track(c.columns, c.rows), "big");
    EXPECT_EQ(load.ok(), c.ok) << load.error;
    if (!c.ok) {
      // Compared as a whole, so a refusal for some other reason does not pass as the limit.
      EXPECT_EQ(load.error, "track: the grid may have at most 1000 tiles per side");
    }
  }
}

// What the arena reads other than the file seems to mean is raced on, with
// one warning per mistake; a sound file has none.
TEST(ArenaTracks, WhatIsReadOtherwiseThanWrittenIsWarnedAbout) {
  const std::string path = "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}]";
  // The extra members go last and bring their own leading comma, so an empty string still leaves
  // valid JSON.
  auto track = [&](const std::string& tiles, const std::string& extra) {
    return "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[" + tiles + "]," + path + extra + "}";
  };
  // Two road pieces for the two checkpoints of the path, then the three spellings of a blank tile
  // that must not cause a warning.
  const std::string row = "[\"-\",\"-\",\".\",\" \",\"\"]";
  // The type argument carries its own trailing comma, so area("") yields an area with no "type"
  // key at all.
  auto area = [](const std::string& type) {
    return "{" + type + "\"x\":0,\"y\":0,\"width\":10,\"height\":10}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;
  };
  // The tile case shows how warnings are grouped. "x" at (2, 0) is met first, and "x" at (0, 1)
  // and "xy" at (1, 1) join it by their first character, which makes "and 2 more". "#" and the
  // number 7 get warnings of their own, listed in the order they are met row by row.
  const Case cases[] = {
      {"usual blanks and known words", track(row, ",\"modifiers\":[" + area("\"type\":\"grass\",") + "," +
                                                      area("\"type\":\"booster\",") + "]"),
       {}},
      {"a typo in a type word",
       track(row, ",\"modifiers\":[" + area("\"type\":\"mud\",") + "," + area("\"type\":\"boostr\",") + "]"),
       {"modifiers[1]: type \"boostr\" is no modifier kind, so the area is grass"}},
      {"a word in another case", track(row, ",\"modifiers\":[" + area("\"type\":\"Ice\",") + "]"),
       {"modifiers[0]: type \"Ice\" is no modifier kind, so the area is grass"}},
      {"no type word", track(row, ",\"modifiers\":[" + area("") + "," + area("\"type\":3,") + "]"),
       {"modifiers[0]: no \"type\" word, so the area is grass",
        "modifiers[1]: no \"type\" word, so the area is grass"}},
      {"tile characters that are no piece",
       track("[\"-\",\"-\",\"x\",\"#\"],[\"x\",\"xy\",\"|\",7]", ""),
       {"tiles: \"x\" at (2, 0) and 2 more is no piece character (- | / ` \\ , +), so it is read as blank",
        "tiles: \"#\" at (3, 0) is no piece character (- | / ` \\ , +), so it is read as blank",
        "tiles: a value that is no string at (3, 1) is no piece character (- | / ` \\ , +), so it is read "
        "as blank"}},
      {"a checkpoint on a blank tile", track("[\"-\",\".\"]", ""),
       {"path[1]: tile (1, 0) has no road; the cars drive onto it as onto grass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Track> load = parse_track(c.text, "warned");
    ASSERT_TRUE(load.ok()) << load.error;
    // The full lists are compared, so a surplus warning or a changed order fails just as a missing
    // one does.
    EXPECT_EQ(load.value.warnings, c.warnings);
  }
  for (const std::string& file : bundled_tracks()) {
    SCOPED_TRACE(file);
    EXPECT_EQ(load_track(file).value.warnings, std::vector<std::string>{});
  }
}

// A checkpoint without road counts as any other: a car that reaches its
// tile goes on to the next, and a lap through it completes.
TEST(ArenaTracks, ACheckpointOnABlankTileIsRacedOn) {
  struct Case {
    const char* name;
    const char* tiles;
    Vec2 start;  // by hand: the first checkpoint's tile centre, on its road or not
  };
  const Case cases[] = {
      {"the second checkpoint blank", "[\"-\",\".\",\"-\"]", {64.0f, 64.0f}},
      {"the first checkpoint blank", "[\".\",\"-\",\"-\"]", {64.0f, 64.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        std::string("{\"tile_width\":128,\"tile_height\":128,\"tiles\":[") + c.tiles +
        "],\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0},{\"tile_x\":2,\"tile_y\":0}]}";
    Result<Track> load = parse_track(text, "blank");
    ASSERT_TRUE(load.ok()) << load.error;
    ASSERT_EQ(load.value.starts.size(), 1u);
    // The given start is the centre of tile (0, 0), 128 / 2 = 64 both ways, and it must be the
    // same whether that tile has a road or is blank.
    EXPECT_EQ(load.value.starts[0].pos.x, c.start.x);
    EXPECT_EQ(load.value.starts[0].pos.y, c.start.y);
    const int32_t ids[] = {0};
    Race race = start_race(load.value, ids, 1, 1);
    RaceCar& car = race.cars[0];
    // The centres of tiles 1, 2 and 0 in turn: checkpoints 1 and 2, then the lap.
    const float centres[] = {192.0f, 320.0f, 64.0f};
    // The checkpoint the car heads for after each step. It sets out for 1; reaching tile 1 makes
    // it 2, tile 2 makes it 0, and tile 0 completes the lap and makes it 1 again.
    const int32_t next[] = {2, 0, 1};
    for (size_t k = 0; k < 3; ++k) {
      // The car is put on the tile and only the progress is counted, so the result doesn't depend
      // on how a car drives over a blank tile.
      car.car.pos = {centres[k], 64.0f};
      count_progress(race, 0);
      EXPECT_EQ(car.checkpoint, next[k]) << k;
    }
    EXPECT_EQ(car.lap, 1);
    EXPECT_TRUE(car.finished);
  }
}

// Compares the maps member by member, which names the one that differs. The ASSERT on the sizes
// keeps the loop inside both lists, but it returns from this function only: the caller goes on.
void expect_same_map(const TrackMap& a, const TrackMap& b) {
  EXPECT_EQ(a.tile_width, b.tile_width);
  EXPECT_EQ(a.tile_height, b.tile_height);
  EXPECT_EQ(a.columns, b.columns);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.tiles, b.tiles);
  ASSERT_EQ(a.modifiers.size(), b.modifiers.size());
  for (size_t i = 0; i < a.modifiers.size(); ++i) {
    SCOPED_TRACE("modifier " + std::to_string(i));
    EXPECT_EQ(a.modifiers[i].type, b.modifiers[i].type);
    EXPECT_EQ(a.modifiers[i].x, b.modifiers[i].x);
    EXPECT_EQ(a.modifiers[i].y, b.modifiers[i].y);
    EXPECT_EQ(a.modifiers[i].width, b.modifiers[i].width);
    EXPECT_EQ(a.modifiers[i].height, b.modifiers[i].height);
  }
  EXPECT_EQ(a.path, b.path);
}

// A welcome carries the map under "map", while in a bare track the root object is the map. The
// root owns the parsed tree, so it has to live until the decoding is done.
TrackMap decoded(const std::string& text, bool welcome) {
  Json root(cJSON_Parse(text.c_str()));
  return decode_track_map(welcome ? cJSON_GetObjectItem(root.get(), "map") : root.get());
}

// Whatever map the driver accepts and the arena can race on is read as the
// driver's decoder reads it, and the welcome the arena sends reads back the same.
TEST(ArenaTracks, MapsAreReadAsTheDriverReadsThem) {
  const std::string ring = "[[\"/\",\"`\"],[\"\\\\\",\",\"]]";
  const std::string size = "\"tile_width\":128,\"tile_height\":128";
  const std::string path = "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}]";
  struct Case {
    const char* name;
    std::string text;
    bool welcome;
  };
  // The hand checks after the loop pick cases 1, 2 and 3 by index, so new cases belong at the end.
  const Case cases[] = {
      {"tile strings of any length", "{" + size + ",\"tiles\":[[\"/--\",\"`x\"],[\"\\\\ \",\",,,,\"]]," + path + "}", false},
      {"empty strings and values that are no strings are blank",
       "{" + size + ",\"tiles\":[[\"/\",\"`\",\"\"],[\"\\\\\",\",\",null],[7,[],\"\\u00e9\"]]," + path + "}", false},
      {"words outside the lists are grass",
       "{" + size + ",\"tiles\":" + ring + ",\"modifiers\":[{\"type\":\"lava\",\"x\":1,\"y\":2,\"width\":3,\"height\":4},"
       "{\"type\":7,\"x\":1,\"y\":2,\"width\":3,\"height\":4},{\"x\":5}]," + path + "}", false},
      {"numbers as the driver reads them",
       "{" + size + ",\"tiles\":" + ring + ",\"modifiers\":[{\"type\":\"mud\",\"x\":12.7,\"y\":\"100\",\"width\":1e10,"
       "\"height\":-5}],\"path\":[{\"tile_x\":0.9,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":true}]}", false},
      {"keys in any case", "{\"Tile_Width\":128,\"TILE_HEIGHT\":128,\"Tiles\":" + ring +
       ",\"PATH\":[{\"Tile_X\":0,\"tile_y\":0},{\"TILE_X\":1,\"tile_y\":0}]}", false},
      {"a fractional tile size", "{\"tile_width\":128.5,\"tile_height\":128,\"tiles\":" + ring + "," + path + "}", false},
      {"repeated checkpoints", "{" + size + ",\"tiles\":" + ring +
       ",\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":1},{\"tile_x\":0,\"tile_y\":0}]}", false},
      {"a welcome", "{\"id\":3,\"map\":{" + size + ",\"tiles\":[[\"/\",\"`\"],[\"\\\\\",\"\"]],\"modifiers\":[]," + path + "}}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Track> load = parse_track(c.text, "odd");
    ASSERT_TRUE(load.ok()) << load.error;
    // The reference for both comparisons below: the same text, read by the driver's decoder
    // without the arena's parser.
    const TrackMap driver = decoded(c.text, c.welcome);
    {
      SCOPED_TRACE("the arena's track");
      expect_same_map(load.value.map, driver);
    }
    {
      SCOPED_TRACE("the arena's welcome");
      // A round trip: the track is written as a welcome line and decoded again, so a value lost or
      // altered in writing shows up here even when the parsing was right.
      expect_same_map(decoded(welcome_line(load.value, 0), true), driver);
    }
  }
  // A few of those readings by hand.
  Result<Track> odd = parse_track(cases[1].text, "odd");
  ASSERT_TRUE(odd.ok());
  // The grid has 3 columns, so index 2 is the empty string that ends the first row and index 3 is
  // the backslash that starts the second.
  EXPECT_EQ(odd.value.map.tiles[2], TileShape::blank);
  EXPECT_EQ(odd.value.map.tiles[3], TileShape::corner_ne);
  Result<Track> numbers = parse_track(cases[3].text, "odd");
  ASSERT_TRUE(numbers.ok());
  ASSERT_EQ(numbers.value.map.modifiers.size(), 1u);
  // The fraction of 12.7 is cut off, not rounded. Below, the string "100" is no number and gives
  // 0, and 1e10 is held at the largest 32-bit value.
  EXPECT_EQ(numbers.value.map.modifiers[0].x, 12);
  EXPECT_EQ(numbers.value.map.modifiers[0].y, 0);
  EXPECT_EQ(numbers.value.map.modifiers[0].width, 2147483647);
  // A JSON true in place of a number reads as 1, which puts this checkpoint on tile (1, 1).
  EXPECT_EQ(numbers.value.map.path[1].tile_y, 1);
  Result<Track> words = parse_track(cases[2].text, "odd");
  ASSERT_TRUE(words.ok());
  // Three areas end up as grass for different reasons: an unknown word, a number as the type, and
  // no type at all.
  for (const Modifier& a : words.value.map.modifiers) EXPECT_EQ(a.type, TileType::grass);
  EXPECT_EQ(words.value.map.modifiers[2].x, 5);
  // The third area gives nothing but x, so the numbers it leaves out are 0.
  EXPECT_EQ(words.value.map.modifiers[2].width, 0);
}

TEST(ArenaTracks, WithoutStartsTheSlotIsOnTheRoadNearestTheFirstCheckpointHeadingAlongTheRoute) {
  struct Case {
    const char* name;
    std::string text;
    Vec2 pos;
    Vec2 heading;
  };
  // Positions are in pixels with y growing downward, so north is (0, -1). In the second case the
  // first checkpoint is tile (0, 1), whose centre is (64, 128 + 64) = (64, 192). In the third the
  // wall spans y = 50 to 78, and its edge at 50 already counts as free.
  const Case cases[] = {
      {"a corner's centre, the route leaving east",
       "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"/\",\"`\"],[\"\\\\\",\",\"]],"
       "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}]}",
       {64.0f, 64.0f}, {1.0f, 0.0f}},
      // The second checkpoint lies to the north-east, the route leaves north.
      {"a vertical piece, the route leaving north",
       "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"/\",\"-\",\"`\"],[\"|\",\".\",\"|\"],[\"\\\\\",\"-\",\",\"]],"
       "\"path\":[{\"tile_x\":0,\"tile_y\":1},{\"tile_x\":1,\"tile_y\":0},{\"tile_x\":2,\"tile_y\":1}]}",
       {64.0f, 192.0f}, {0.0f, -1.0f}},
      // A wall over the centre: the nearest free points are 14 pixels north
      // and south of it, on the wall's edges; the northern one comes first.
      {"a wall over the centre",
       "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\"-\"]],"
       "\"modifiers\":[{\"type\":\"wall\",\"x\":40,\"y\":50,\"width\":48,\"height\":28}],"
       "\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}]}",
       {64.0f, 50.0f}, {1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Track> load = parse_track(c.text, "no-starts");
    ASSERT_TRUE(load.ok()) << load.error;
    // A track without starts gets exactly one slot; the ASSERT also guards the access that
    // follows.
    ASSERT_EQ(load.value.starts.size(), 1u);
    const Start& s = load.value.starts[0];
    EXPECT_EQ(s.pos.x, c.pos.x);
    EXPECT_EQ(s.pos.y, c.pos.y);
    EXPECT_EQ(s.heading.x, c.heading.x);
    EXPECT_EQ(s.heading.y, c.heading.y);
  }
}

// The route tiles from the first checkpoint's backward: its own, the last, ...
std::vector<TilePos> tiles_behind(const Track& t) {
  const std::vector<TilePos> route = build_whole_route(t.map, driver_skill_level).route.tiles;
  std::vector<TilePos> behind;
  if (route.empty()) return behind;
  behind.push_back(route[0]);
  // The test comes before the decrement, so the body sees size - 1 down to 1 and the unsigned
  // index can't wrap. A route A B C D gives A, D, C, B, and a route of one tile gives just that
  // tile.
  for (size_t i = route.size(); i-- > 1;) behind.push_back(route[i]);
  return behind;
}

// Sixteen players on every bundled track, with its own starts and as the bare
// map a server sends: sixteen spots a car's length apart at least, on the road
// free of walls, the track's own slots first, the others in the tiles behind.
TEST(ArenaTracks, SixteenPlayersGetSixteenSpots) {
  for (const std::string& file : bundled_tracks()) {
    Result<Track> own = load_track(file);
    ASSERT_TRUE(own.ok()) << own.error;
    // Sends the track through the arena's own welcome line and parses it again, so this copy holds
    // only what survives that trip.
    Result<Track> bare = parse_track(welcome_line(own.value, 0), "welcome");
    ASSERT_TRUE(bare.ok()) << bare.error;
    for (const Track* t : {&own.value, &bare.value}) {
      SCOPED_TRACE(file + (t == &own.value ? " with its starts" : " as a welcome"));
      std::vector<Start> slots = start_slots(*t, 16);
      ASSERT_EQ(slots.size(), 16u);
      const std::vector<TilePos> behind = tiles_behind(*t);
      for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        const Start& s = slots[i];
        // Given slots must come back unchanged and in order; the further ones are held only to the
        // rules below.
        if (i < t->starts.size()) {
          EXPECT_EQ(s.pos.x, t->starts[i].pos.x);
          EXPECT_EQ(s.pos.y, t->starts[i].pos.y);
        }
        EXPECT_TRUE(on_road(*t, s.pos));
        EXPECT_FALSE(blocked(*t, s.pos));
        // Slots added by the code need a heading of length 1 too; the tolerance allows for
        // rounding in the square root.
        EXPECT_NEAR(std::sqrt(s.heading.x * s.heading.x + s.heading.y * s.heading.y), 1.0f, 1e-6f);
        int32_t c = 0;
        int32_t r = 0;
        ASSERT_TRUE(tile_of(*t, s.pos, c, r));
        // Index 0 is the first checkpoint's tile and 1 the tile just behind it, so a limit of 5
        // lets the field reach back four tiles.
        auto at = std::find(behind.begin(), behind.end(), TilePos{c, r});
        EXPECT_LT(at - behind.begin(), 5) << "on tile " << c << ", " << r;
        // Comparing with earlier slots only covers each pair once, 120 pairs for 16 slots.
        for (size_t j = 0; j < i; ++j) {
          float dx = s.pos.x - slots[j].pos.x;
          float dy = s.pos.y - slots[j].pos.y;
          EXPECT_GE(std::sqrt(dx * dx + dy * dy), 20.0f) << "and slot " << j;
        }
      }
      // The race puts the cars there.
      std::vector<int32_t> ids(16);
      for (int32_t i = 0; i < 16; ++i) ids[static_cast<size_t>(i)] = i;
      Race race = start_race(*t, ids, 1, 1);
      ASSERT_EQ(race.cars.size(), 16u);
      for (size_t i = 0; i < 16; ++i) {
        // Compared exactly, because the race must use the very spots that start_slots gives for
        // the same number of cars.
        EXPECT_EQ(race.cars[i].car.pos.x, slots[i].pos.x);
        EXPECT_EQ(race.cars[i].car.pos.y, slots[i].pos.y);
      }
    }
  }
}

// The oval's four given slots repeated as rows behind them, worked out by
// hand: from the first checkpoint's tile centre (448, 192), heading east,
// they lie -45, -19, 6 and 32 px behind it and 26 px to the left or right, a
// pattern 77 px long; each row lies a pattern and a gap (77 / 3 px) further
// back, 102.667 px, on the straight west of the centre.
TEST(ArenaTracks, ALargerFieldRepeatsTheGivenRowsBehindThem) {
  const Track track = load_track(std::string(KARTPILOT_ARENA_TRACKS) + "/oval.json").value;
  // Traced for the outer lane: slot 0 is at 448 + 45 = 493 and 192 - 26 = 166. Slot 4 repeats it
  // one step back, 493 - 102.667 = 390.333, and slot 8 two steps back, 287.667.
  const Vec2 expected[] = {
      {493.0f, 166.0f},     {467.0f, 218.0f},     {442.0f, 166.0f},     {416.0f, 218.0f},
      {390.3333f, 166.0f},  {364.3333f, 218.0f},  {339.3333f, 166.0f},  {313.3333f, 218.0f},
      {287.6667f, 166.0f},  {261.6667f, 218.0f},  {236.6667f, 166.0f},  {210.6667f, 218.0f},
  };
  const std::vector<Start> slots = start_slots(track, 12);
  ASSERT_EQ(slots.size(), 12u);
  for (size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    // The step back is no whole number of pixels and the expected values are rounded to four
    // decimals, so the positions need a tolerance; the headings are exact.
    EXPECT_NEAR(slots[i].pos.x, expected[i].x, 1e-3f);
    EXPECT_NEAR(slots[i].pos.y, expected[i].y, 1e-3f);
    EXPECT_EQ(slots[i].heading.x, 1.0f);
    EXPECT_EQ(slots[i].heading.y, 0.0f);
  }
}

TEST(ArenaTracks, LoadingNamesTheFile) {
  const test_support::TempDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::filesystem::path& dir = scratch.path;
  std::filesystem::path file = dir / "broken.json";
  // The stream is a temporary that is destroyed at the end of this statement, so the text is
  // written out and the file closed before load_track opens it.
  std::ofstream(file) << "{\"tile_width\": 128}";
  Result<Track> load = load_track(file.string());
  EXPECT_FALSE(load.ok());
  // rfind with position 0 can match only at the very start, so this tests that the message begins
  // with the file's path.
  EXPECT_EQ(load.error.rfind(file.string() + ": ", 0), 0u) << load.error;
  Result<Track> missing = load_track((dir / "absent.json").string());
  EXPECT_FALSE(missing.ok());
  // A file that can't be opened gives another form of message than one that can't be parsed: the
  // path comes inside it, followed by the system's own reason.
  EXPECT_EQ(missing.error, "cannot read " + (dir / "absent.json").string() + ": No such file or directory");
}

}  // namespace
}  // namespace kartpilot::arena
