// Track files: the bundled tracks are sound and drivable, and a bad file is
// refused with a message that names the member at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "bot.h"
#include "game.h"
#include "server.h"

namespace kartpilot::arena {
namespace {

std::vector<std::string> bundled_tracks() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(KARTPILOT_ARENA_TRACKS)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

Piece piece_of(const Track& t, int32_t x, int32_t y) {
  return t.pieces[static_cast<size_t>(y) * static_cast<size_t>(t.columns) + static_cast<size_t>(x)];
}

TEST(ArenaTracks, EveryBundledTrackLoadsAndIsSound) {
  std::vector<std::string> files = bundled_tracks();
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TrackLoad load = load_track(file);
    ASSERT_TRUE(load.ok) << load.error;
    const Track& t = load.track;
    EXPECT_FALSE(t.name.empty());
    for (const Checkpoint& c : t.path) {
      SCOPED_TRACE("checkpoint " + std::to_string(c.tile_x) + ", " + std::to_string(c.tile_y));
      EXPECT_NE(piece_of(t, c.tile_x, c.tile_y), Piece::blank);
      // The checkpoint tile's centre is on the road, so a car passing it does.
      Vec centre{(static_cast<float>(c.tile_x) + 0.5f) * static_cast<float>(t.tile_width),
                 (static_cast<float>(c.tile_y) + 0.5f) * static_cast<float>(t.tile_height)};
      EXPECT_TRUE(on_road(t, centre));
    }
    EXPECT_GE(t.starts.size(), 4u);
    for (const Start& s : t.starts) {
      EXPECT_TRUE(on_road(t, s.pos));
      EXPECT_FALSE(blocked(t, s.pos));
      int32_t c = 0;
      int32_t r = 0;
      ASSERT_TRUE(tile_of(t, s.pos, c, r));
      EXPECT_EQ(c, t.path[0].tile_x);
      EXPECT_EQ(r, t.path[0].tile_y);
    }
    // The route over connected pieces closes through every checkpoint and
    // sets off along the start heading.
    std::vector<Checkpoint> route = bot_route(t);
    ASSERT_GE(route.size(), 4u);
    Checkpoint first = route[0];
    Checkpoint second = route[1];
    Vec heading = t.starts[0].heading;
    EXPECT_EQ(static_cast<float>(second.tile_x - first.tile_x), heading.x);
    EXPECT_EQ(static_cast<float>(second.tile_y - first.tile_y), heading.y);
    for (const Vec& b : t.boxes) EXPECT_TRUE(on_road(t, b));
  }
}

TEST(ArenaTracks, TheBundleHasEveryKindOfTrack) {
  bool large = false;
  bool non_square = false;
  bool crossing = false;
  std::set<Surface> kinds;
  std::set<std::string> names;
  for (const std::string& file : bundled_tracks()) {
    TrackLoad load = load_track(file);
    ASSERT_TRUE(load.ok) << load.error;
    const Track& t = load.track;
    names.insert(std::filesystem::path(file).stem().string());
    large = large || (t.columns >= 40 && t.rows >= 40);
    non_square = non_square || t.tile_width != t.tile_height;
    for (Piece p : t.pieces) crossing = crossing || p == Piece::crossing;
    for (const Area& a : t.areas) kinds.insert(a.type);
  }
  EXPECT_TRUE(large);
  EXPECT_TRUE(non_square);
  EXPECT_TRUE(crossing);
  for (Surface s : {Surface::mud, Surface::booster, Surface::banana, Surface::oil, Surface::ice,
                    Surface::wall, Surface::grass}) {
    SCOPED_TRACE(surface_word(s));
    EXPECT_TRUE(kinds.count(s) == 1);
  }
  EXPECT_TRUE(names.count("oval") == 1);  // the default track
}

// The steering bot finishes a lap of every bundled track over loopback, in
// lockstep, without a missed answer: the tracks are drivable.
TEST(ArenaTracks, TheSteeringBotFinishesALapOfEachTrack) {
  for (const std::string& file : bundled_tracks()) {
    SCOPED_TRACE(file);
    TrackLoad load = load_track(file);
    ASSERT_TRUE(load.ok) << load.error;
    Listener listener = open_listener(0);
    ASSERT_GE(listener.fd, 0) << listener.error;
    ServerSettings settings;
    settings.laps = 1;
    settings.join_timeout = 10.0;
    BotSettings bot;
    std::thread player([&] { run_bot(listener.port, bot); });
    RaceResult result = run_race(listener, load.track, settings);
    player.join();
    close_listener(listener);
    ASSERT_TRUE(result.ok) << result.error;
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
  const Case cases[] = {
      {"not JSON", "{\"tile_width\": 128,", "not valid JSON"},
      {"not an object", "[1, 2]", "one JSON object"},
      {"no tile width", "{\"tile_height\":128,\"tiles\":[[\"-\"]]," + path + "}", "\"tile_width\" is missing"},
      {"a tile width that is no number", "{\"tile_width\":\"big\",\"tile_height\":128}", "must be a number"},
      {"a fractional tile size", "{\"tile_width\":128.5,\"tile_height\":128}", "whole number"},
      {"tiles too small", "{\"tile_width\":40,\"tile_height\":128}", "41..4096"},
      {"no tiles", "{\"tile_width\":128,\"tile_height\":128," + path + "}", "\"tiles\" is missing"},
      {"ragged rows", "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\"-\"],[\"-\"]]}",
       "tiles[1]: has 1 tiles, the first row has 2"},
      {"a long tile string", "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"--\"]]}",
       "tiles[0][0]: must be a one-character string"},
      {"an unknown modifier", "{" + grid + ",\"modifiers\":[{\"type\":\"lava\",\"x\":0,\"y\":0,\"width\":5,\"height\":5}]," + path + "}",
       "modifiers[0]: unknown type \"lava\""},
      {"a modifier of no size", "{" + grid + ",\"modifiers\":[{\"type\":\"mud\",\"x\":0,\"y\":0,\"width\":0,\"height\":5}]," + path + "}",
       "modifiers[0]: width and height must be positive"},
      {"a modifier without x", "{" + grid + ",\"modifiers\":[{\"type\":\"mud\",\"y\":0,\"width\":3,\"height\":5}]," + path + "}",
       "modifiers[0]: \"x\" is missing"},
      {"no path", "{" + grid + "}", "\"path\" is missing"},
      {"one checkpoint", "{" + grid + ",\"path\":[{\"tile_x\":0,\"tile_y\":0}]}", "at least two"},
      {"a checkpoint outside", "{" + grid + ",\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":9,\"tile_y\":1}]}",
       "path[1]: tile (9, 1) is outside the 2 x 2 grid"},
      {"a checkpoint on a blank tile",
       "{\"tile_width\":128,\"tile_height\":128,\"tiles\":[[\"-\",\".\"]],\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":0}]}",
       "path[1]: tile (1, 0) has no road"},
      {"a repeated checkpoint", "{" + grid + ",\"path\":[{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":0,\"tile_y\":0},{\"tile_x\":1,\"tile_y\":1}]}",
       "path[1]: repeats the checkpoint before it"},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackLoad load = parse_track(c.text, "bad");
    EXPECT_FALSE(load.ok);
    EXPECT_NE(load.error.find(c.error), std::string::npos) << load.error;
  }
  // The same grid with its path is fine, and gets a start of its own.
  TrackLoad good = parse_track("{" + grid + "," + path + "}", "ring");
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.track.name, "ring");
  EXPECT_EQ(good.track.laps, 3);
  ASSERT_EQ(good.track.starts.size(), 1u);
  EXPECT_EQ(good.track.starts[0].pos.x, 64.0f);
  EXPECT_EQ(good.track.starts[0].heading.x, 1.0f);
}

TEST(ArenaTracks, LoadingNamesTheFile) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "kartpilot-arena-track-test";
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / "broken.json";
  std::ofstream(file) << "{\"tile_width\": 128}";
  TrackLoad load = load_track(file.string());
  EXPECT_FALSE(load.ok);
  EXPECT_EQ(load.error.rfind(file.string() + ": ", 0), 0u) << load.error;
  TrackLoad missing = load_track((dir / "absent.json").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("absent.json: cannot be read"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kartpilot::arena
