#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/game.h"
#include "client/settings.h"
#include "planner/planner.h"
#include "support/script_server.h"
#include "text/text.h"

namespace kartpilot {
namespace {

// A 7 x 3 ring of 128-pixel tiles driven clockwise from its north-west corner.
constexpr const char* ring_welcome = R"({"id": 7, "map": {
  "tile_width": 128, "tile_height": 128,
  "tiles": [["/", "-", "-", "-", "-", "-", "`"],
            ["|", ".", ".", ".", ".", ".", "|"],
            ["\\", "-", "-", "-", "-", "-", ","]],
  "modifiers": [],
  "path": [{"tile_x": 0, "tile_y": 0}, {"tile_x": 6, "tile_y": 0},
           {"tile_x": 6, "tile_y": 2}, {"tile_x": 0, "tile_y": 2}]}})";

// The welcome as the server sends it: one line.
std::string ring_welcome_line() {
  std::string line = ring_welcome;
  std::string flat;
  for (char c : line) {
    if (c != '\n') flat += c;
  }
  return flat;
}

Json parse(const std::string& text) {
  Json tree(cJSON_Parse(text.c_str()));
  EXPECT_NE(tree, nullptr) << text;
  return tree;
}

struct CarSpec {
  int id = 7;
  float x = 64.0f, y = 64.0f;      // position, pixels
  float dx = 1.0f, dy = 0.0f;      // heading
  float vx = 0.0f, vy = 0.0f;      // velocity
  const char* powerup = "none";
};

std::string car_json(const CarSpec& c) {
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"id": %d, "pos": {"x": %.9g, "y": %.9g}, "direction": {"x": %.9g, "y": %.9g},)"
                R"( "velocity": {"x": %.9g, "y": %.9g}, "drift": false, "width": 20, "height": 12,)"
                R"( "powerup": "%s"})",
                c.id, c.x, c.y, c.dx, c.dy, c.vx, c.vy, c.powerup);
  return text;
}

std::string tick_json(std::initializer_list<CarSpec> cars) {
  std::string text = R"({"cars": [)";
  bool first = true;
  for (const CarSpec& c : cars) {
    if (!first) text += ", ";
    first = false;
    text += car_json(c);
  }
  return text + R"(], "shells": [], "boxes": []})";
}

Game prepared(const char* welcome = ring_welcome, int32_t skill = skill_level) {
  Game game;
  prepare_game(game, parse(welcome).get(), skill);
  return game;
}

TickAnswer answered(Game& game, const std::string& tick, int32_t skill = skill_level) {
  return answer_tick(game, parse(tick).get(), skill);
}

Command answer(Game& game, const std::string& tick, int32_t skill = skill_level) {
  return answered(game, tick, skill).command;
}

// Centre of a tile of the ring, pixels.
CarSpec on_tile(int tx, int ty) {
  CarSpec c;
  c.x = static_cast<float>(tx) * 128.0f + 64.0f;
  c.y = static_cast<float>(ty) * 128.0f + 64.0f;
  return c;
}

TEST(PrepareGame, BuildsTheRouteAndLogsTheOwnId) {
  Game game;
  game.log = LogSink{stdout};
  testing::internal::CaptureStdout();
  prepare_game(game, parse(ring_welcome).get(), skill_level);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "main:1562: Player id: 7\n");
  EXPECT_EQ(game.own_id, 7);
  ASSERT_EQ(game.route.tiles.size(), 16u);
  EXPECT_EQ(game.route.passages.size(), 16u);
  EXPECT_EQ(game.route.points.size(), 16u);
  EXPECT_EQ(game.route.tiles[0], (TilePos{0, 0}));
  EXPECT_EQ(game.route.tiles[1], (TilePos{1, 0}));
  EXPECT_EQ(game.counters.progress, -1);
  EXPECT_EQ(game.counters.tick, 0);
}

// No line reaches the standard output unless the sink is it: a tool that
// re-drives a match gives its own file, or none.
TEST(PrepareGame, LogsOnlyToTheSinkItIsGiven) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Game given;
  given.log = LogSink{file};
  Game silent;
  testing::internal::CaptureStdout();
  prepare_game(given, parse(ring_welcome).get(), skill_level);
  prepare_game(silent, parse(ring_welcome).get(), skill_level);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::rewind(file);
  char text[64] = {};
  const std::size_t read = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, read), "main:1562: Player id: 7\n");
}

TEST(PrepareGame, WelcomeWithoutIdOrNotAnObjectGivesIdZero) {
  for (const char* welcome : {"42", R"({"map": {}})", "[1, 2]"}) {
    SCOPED_TRACE(welcome);
    Game game;
    game.log = LogSink{stdout};
    testing::internal::CaptureStdout();
    prepare_game(game, parse(welcome).get(), skill_level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "main:1562: Player id: 0\n");
    EXPECT_EQ(game.own_id, 0);
    EXPECT_TRUE(game.route.tiles.empty());
  }
}

TEST(AnswerTick, ProgressFollowsOnlyTheNextRouteTile) {
  Game game = prepared();
  const int n = static_cast<int>(game.route.tiles.size());

  answer(game, tick_json({on_tile(0, 0)}));
  EXPECT_EQ(game.counters.tick, 1);
  EXPECT_EQ(game.counters.progress, 0);

  answer(game, tick_json({on_tile(2, 0)}));  // the tile after next
  EXPECT_EQ(game.counters.progress, 0);

  // One step per message, all the way round and on into the next lap.
  for (int i = 1; i <= n + 1; ++i) {
    const TilePos t = game.route.tiles[i % n];
    answer(game, tick_json({on_tile(t.tile_x, t.tile_y)}));
    EXPECT_EQ(game.counters.progress, i);
  }
  EXPECT_EQ(game.counters.progress, n + 1);
  EXPECT_EQ(game.counters.tick, n + 3);
}

TEST(AnswerTick, PositionsWithoutATileNeverMoveProgress) {
  struct Case {
    const char* name;
    int tile_width;
    const char* x;  // as written in the message
  };
  const Case cases[] = {
      {"tile width 0", 0, "64"},
      {"infinite position", 128, "1e999"},
      {"position beyond int range", 128, "1e30"},
      {"far negative position", 128, "-1e30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string welcome = ring_welcome;
    welcome.replace(welcome.find("128"), 3, std::to_string(c.tile_width));
    Game game = prepared(welcome.c_str());
    std::string tick = tick_json({on_tile(0, 0)});
    tick.replace(tick.find("\"x\": 64"), std::strlen("\"x\": 64"), std::string("\"x\": ") + c.x);
    answer(game, tick);
    EXPECT_EQ(game.counters.progress, -1);
  }
}

TEST(AnswerTick, BoostTicksCarryOverByListPosition) {
  Game game = prepared();
  CarSpec own = on_tile(0, 0);
  CarSpec other = on_tile(3, 2);
  other.id = 3;

  own.powerup = "mushroom";
  other.powerup = "star";
  answer(game, tick_json({own, other}));
  EXPECT_EQ(game.current_state.cars[0].boost_tick, no_tick);  // no carry-over on the first tick

  own.powerup = "none";  // used the mushroom
  answer(game, tick_json({own, other}));
  EXPECT_EQ(game.current_state.cars[0].boost_tick, 2);
  EXPECT_EQ(game.current_state.cars[1].boost_tick, no_tick);  // star followed by star

  CarSpec newcomer = on_tile(5, 2);
  newcomer.id = 9;
  answer(game, tick_json({own, other, newcomer}));
  EXPECT_EQ(game.current_state.cars[0].boost_tick, 2);  // carried on
  EXPECT_EQ(game.current_state.cars[2].boost_tick, no_tick);

  // Pairing is by position, not id: the car now first inherits car 0's stamp.
  answer(game, tick_json({other, own}));
  EXPECT_EQ(game.current_state.cars[0].boost_tick, 2);
  EXPECT_EQ(game.previous_state.cars[0].id, 3);
}

// Only the speed power-ups (mushroom, bigmushroom, star: the x 1.05 boost)
// start a boost when the car lets go of them, at the tick it does; any change
// of the held power-up counts as letting go.
TEST(AnswerTick, OnlySpeedPowerUpsLetGoStartABoost) {
  struct Case {
    const char* held;   // ticks 1 and 2
    const char* after;  // tick 3
    int32_t boost_tick;
  };
  const Case cases[] = {
      {"mushroom", "none", 3},       {"bigmushroom", "none", 3},  {"star", "none", 3},
      {"mushroom", "banana", 3},     {"star", "mushroom", 3},     {"banana", "none", no_tick},
      {"oil", "none", no_tick},      {"greenshell", "none", no_tick},
      {"redshell", "none", no_tick}, {"blueshell", "none", no_tick},
      {"lightning", "none", no_tick}, {"none", "mushroom", no_tick},
      {"star", "star", no_tick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " then " + c.after);
    Game game = prepared();
    CarSpec own = on_tile(0, 0);
    CarSpec other = on_tile(3, 2);
    other.id = 3;
    own.powerup = c.held;
    other.powerup = c.held;
    answer(game, tick_json({own, other}));
    answer(game, tick_json({own, other}));
    EXPECT_EQ(game.current_state.cars[0].boost_tick, no_tick);
    EXPECT_EQ(game.current_state.cars[1].boost_tick, no_tick);
    own.powerup = c.after;
    answer(game, tick_json({own, other}));
    EXPECT_EQ(game.current_state.cars[0].boost_tick, c.boost_tick);
    EXPECT_EQ(game.current_state.cars[1].boost_tick, no_tick);  // still holds it
  }
}

TEST(AnswerTick, CommandIsThePlannersWithThePowerUpBit) {
  Game game = prepared();
  CarSpec own = on_tile(1, 0);
  own.vx = 60.0f;
  own.powerup = "banana";
  const TickAnswer tick = answered(game, tick_json({own}));
  const Command command = tick.command;
  EXPECT_TRUE(tick.planned);

  const Car& car = game.current_state.cars[0];
  const Plan plan = plan_command(game.track, game.route, game.counters, car, moving_backwards(car),
                                 DrawSource{});
  EXPECT_EQ(command, plan.command | use_powerup);
  EXPECT_EQ(command & use_powerup, use_powerup);
}

// The game draws from the source it is given: on an icy ring, a game given
// an owned copy of rand()'s state answers as one drawing from rand() itself,
// its state ends where rand() ends, and rand() is not drawn from.
TEST(AnswerTick, DrawsFromTheGivenSource) {
  std::string icy = ring_welcome;
  const std::string no_modifiers = R"("modifiers": [])";
  icy.replace(icy.find(no_modifiers), no_modifiers.size(),
              R"("modifiers": [{"type": "ice", "x": 0, "y": 0, "width": 896, "height": 384}])");
  Game from_rand = prepared(icy.c_str());
  Game from_own = prepared(icy.c_str());
  std::srand(31);
  RandomState own = save_random_state();
  const RandomState start = own;
  from_own.draws = DrawSource{&own};
  for (int step = 0; step < 5; ++step) {
    CarSpec car = on_tile(1 + step, 0);
    car.vx = 80.0f;
    const std::string tick = tick_json({car});
    const RandomState rand_before = save_random_state();
    const Command mine = answer(from_own, tick);
    EXPECT_EQ(std::memcmp(rand_before.words, save_random_state().words, sizeof own.words), 0)
        << "the owned source's game drew from rand()";
    EXPECT_EQ(answer(from_rand, tick), mine);
    EXPECT_EQ(std::memcmp(own.words, save_random_state().words, sizeof own.words), 0)
        << "the owned state and rand() part at step " << step;
  }
  EXPECT_NE(std::memcmp(own.words, start.words, sizeof own.words), 0) << "nothing was drawn";
}

TEST(AnswerTick, CommandsWhereThePlannerHasNothingToDo) {
  struct Case {
    const char* name;
    const char* welcome;
    int32_t skill;
    const char* powerup;
    int own_id_in_tick;
    Command expected;
  };
  const char* no_route = R"({"id": 7, "map": {"tile_width": 128, "tile_height": 128,
      "tiles": [["-"]], "path": [{"tile_x": 5, "tile_y": 5}]}})";
  const Case cases[] = {
      {"no own car", ring_welcome, skill_level, "banana", 8, 0},
      {"empty route", no_route, skill_level, "none", 7, 1},
      {"empty route with a power-up", no_route, skill_level, "star", 7, 1 | use_powerup},
      {"skill below 1", ring_welcome, 0, "banana", 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game game = prepared(c.welcome, c.skill);
    CarSpec own = on_tile(0, 0);
    own.id = c.own_id_in_tick;
    own.powerup = c.powerup;
    const TickAnswer tick = answered(game, tick_json({own}), c.skill);
    EXPECT_EQ(tick.command, c.expected);
    EXPECT_FALSE(tick.planned);
    EXPECT_EQ(game.counters.tick, 1);
  }
  Game game = prepared();
  EXPECT_EQ(answer(game, R"({"cars": []})"), 0);
  EXPECT_EQ(answer(game, "17"), 0);
  EXPECT_EQ(game.counters.progress, -1);
  EXPECT_EQ(game.counters.tick, 2);
}

TEST(MovingBackwards, ComparesVelocityAndHeading) {
  struct Case {
    float dx, dy, vx, vy;
    bool expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {-1.0f, 0.0f, 0.0f, 0.0f, true},   // at rest facing west: atan2 gives pi
      {0.0f, 1.0f, 0.0f, 0.0f, false},   // at rest facing south: exactly a right angle
      {1.0f, 0.0f, 50.0f, 1.0f, false},
      {1.0f, 0.0f, -50.0f, 1.0f, true},
      {0.0f, -1.0f, 0.0f, 30.0f, true},
      {1.0f, 0.0f, 1.0f, 1.01f, false},
      {1.0f, 0.0f, -0.01f, 1.0f, true},
      {nan, 0.0f, 1.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " / " << c.vx << "," << c.vy);
    Car car;
    car.direction = {c.dx, c.dy};
    car.velocity = {c.vx, c.vy};
    EXPECT_EQ(moving_backwards(car), c.expected);
  }
}

// A whole scripted race over loopback against the real executable: a car
// driven round the ring, three hundred ticks, some of them holding items.
TEST(ScriptedRace, OneReplyPerTickAsThePlannerDecides) {
  Game reference = prepared();
  const std::vector<TilePos>& route = reference.route.tiles;
  const int n = static_cast<int>(route.size());

  std::vector<std::string> ticks;
  for (int t = 0; t < 300; ++t) {
    // 16 ticks per route tile, from one tile centre toward the next.
    const TilePos from = route[(t / 16) % n];
    const TilePos to = route[(t / 16 + 1) % n];
    const float f = static_cast<float>(t % 16) / 16.0f;
    CarSpec car = on_tile(from.tile_x, from.tile_y);
    const float dx = static_cast<float>(to.tile_x - from.tile_x);
    const float dy = static_cast<float>(to.tile_y - from.tile_y);
    car.x += dx * 128.0f * f;
    car.y += dy * 128.0f * f;
    car.dx = dx;
    car.dy = dy;
    car.vx = dx * 160.0f;
    car.vy = dy * 160.0f;
    car.powerup = t >= 100 && t < 120 ? "banana" : t >= 150 && t < 160 ? "mushroom" : "none";
    CarSpec rival = on_tile(3, 2);
    rival.id = 2;
    ticks.push_back(tick_json({rival, car}));
  }

  std::vector<std::string> expected = {player_name, "1"};
  for (const std::string& tick : ticks) {
    expected.push_back(std::to_string(answer(reference, tick)));
  }
  EXPECT_EQ(reference.counters.tick, 300);
  EXPECT_GT(reference.counters.progress, n);  // more than a lap

  using namespace test_support;
  std::vector<ScriptStep> script = {await_lines(1), send_bytes(std::string(ring_welcome_line()) + "\n"),
                                    await_lines(2)};
  // Ticks in bursts of various sizes, each burst answered before the next.
  std::size_t sent = 0;
  for (std::size_t burst : {1u, 11u, 50u, 1u, 137u, 100u}) {
    std::string bytes;
    for (std::size_t i = 0; i < burst; ++i) bytes += ticks[sent + i] + "\n";
    sent += burst;
    script.push_back(send_bytes(bytes));
    script.push_back(await_lines(2 + sent, Milliseconds(60000)));
  }
  ASSERT_EQ(sent, ticks.size());
  script.push_back(close_connection());

  ScriptServer server(script);
  ASSERT_TRUE(server.listening);
  const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(server.port)},
                                       Milliseconds(120000));
  const ScriptResult result = server.finish();

  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(run.output,
            "main:214: Network started\nmain:232: Connected\nmain:1562: Player id: 7\n"
            "main:267: Disconnected\n");
  const std::vector<std::string> replies = split_lines(result.received);
  EXPECT_EQ(replies, expected);
  int with_powerup = 0;
  for (std::size_t i = 2; i < replies.size(); ++i) with_powerup += (std::stoi(replies[i]) & use_powerup) != 0;
  EXPECT_EQ(with_powerup, 30);

  // Some replies as `python3 tests/independent_model.py race` finds them on
  // its own: its own progress, boost carry-over, model and search. Tick 100 holds a banana; the mushroom held up to tick
  // 159 is used at tick 160, whose boost then shapes the look-ahead.
  struct Reply {
    std::size_t tick;
    Command command;
  };
  const Reply pinned[] = {{0, 1},    {1, 1},    {15, 21},  {16, 21}, {100, 37},
                          {159, 53}, {160, 9},  {161, 9},  {230, 25}, {299, 21}};
  ASSERT_EQ(replies.size(), 2 + ticks.size());
  for (const Reply& r : pinned) {
    EXPECT_EQ(replies[2 + r.tick], std::to_string(r.command)) << "tick " << r.tick;
  }
}

}  // namespace
}  // namespace kartpilot
