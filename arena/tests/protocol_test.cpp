// The server over real loopback TCP with scripted clients: log-in, welcome,
// tick messages and commands, garbage, late and missing answers, players
// that leave, real time, and the program as users start it.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "arena/bot.h"
#include "arena/rules.h"
#include "arena/tests/scripted.h"
#include "arena/server.h"
#include "support/temp_dir.h"
#include "track/route.h"
#include "text/text.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

// Collects an object's member names so that a test can compare them with the exact expected set:
// an extra or a missing member both fail. The set drops order and duplicates, so neither is
// checked. A null pointer gives an empty set. It must not be given a non-empty array, since array
// items carry no name and m->string would be null.
std::set<std::string> member_names(const cJSON* object) {
  std::set<std::string> names;
  for (const cJSON* m = object != nullptr ? object->child : nullptr; m != nullptr; m = m->next) {
    names.insert(m->string);
  }
  return names;
}

// The command recorded for the first car in a replay tick line.
int32_t replay_command(const std::string& line) {
  Json root(cJSON_Parse(line.c_str()));
  const cJSON* cars = cJSON_GetObjectItemCaseSensitive(root.get(), "cars");
  const cJSON* car = cJSON_IsArray(cars) ? cars->child : nullptr;
  const cJSON* command = cJSON_GetObjectItemCaseSensitive(car, "command");
  return cJSON_IsNumber(command) ? command->valueint : -1;
}

// Follows one client through a whole race in step with the server: name, welcome, an answer to the
// welcome, then one answer per tick message until the connection ends. The same race is then
// checked from the other side, in the result and in the replay.
TEST(ArenaProtocol, LogInWelcomeTicksAndCommands) {
  Track track = oval();
  ServerSettings settings;
  settings.tick_limit = 30;
  ServerRun run;
  start_server(run, track, settings);
  Client c = connect_client(run.listener.port);
  ASSERT_GE(c.fd, 0);
  // The name ends in a carriage return as well as a newline; the result must still hold plain
  // "tester".
  send_text(c, "tester\r\n");
  std::optional<std::string> welcome = next_line(c);
  ASSERT_TRUE(welcome.has_value());
  Json root(cJSON_Parse(welcome->c_str()));
  ASSERT_TRUE(cJSON_IsObject(root.get()));
  EXPECT_EQ(member_names(root.get()), (std::set<std::string>{"id", "map"}));
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root.get(), "id")->valueint, 0);
  const cJSON* map = cJSON_GetObjectItemCaseSensitive(root.get(), "map");
  EXPECT_EQ(member_names(map),
            (std::set<std::string>{"tile_width", "tile_height", "tiles", "modifiers", "path"}));
  // This answers the welcome, not a tick. Without it the player does not count as ready and gets
  // no tick messages.
  send_text(c, "1\n");
  int32_t ticks = 0;
  float first_x = 0.0f;
  float last_x = 0.0f;
  while (std::optional<std::string> line = next_line(c)) {
    Json tick(cJSON_Parse(line->c_str()));
    ASSERT_TRUE(cJSON_IsObject(tick.get())) << *line;
    EXPECT_EQ(member_names(tick.get()), (std::set<std::string>{"cars", "shells", "boxes"}));
    const cJSON* car = cJSON_GetObjectItemCaseSensitive(tick.get(), "cars")->child;
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(member_names(car), (std::set<std::string>{"id", "direction", "velocity", "pos", "drift",
                                                        "width", "height", "powerup"}));
    float x = static_cast<float>(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(car, "pos"), "x")->valuedouble);
    // The first tick message goes out before any command has acted, so it must show the car
    // exactly on its start position. The cast to float makes the later exact comparison with the
    // track's own value possible.
    if (ticks == 0) first_x = x;
    last_x = x;
    ticks += 1;
    send_text(c, "1\n");
  }
  close_client(c);
  finish_server(run);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(run.result.ticks, 30);
  EXPECT_TRUE(run.result.tick_limit_reached);
  ASSERT_EQ(run.result.players.size(), 1u);
  const PlayerResult& p = run.result.players[0];
  EXPECT_EQ(p.name, "tester");
  EXPECT_EQ(p.missed_answers, 0);
  EXPECT_EQ(p.late_answers, 0);
  EXPECT_EQ(p.garbage_lines, 0);
  EXPECT_FALSE(p.left);
  EXPECT_EQ(first_x, track.starts[0].pos.x);
  EXPECT_GT(last_x, first_x + 20.0f);  // throttle moved it east
  // Header, one line per tick, result.
  std::vector<std::string> replay = lines_of(run.result.replay);
  // 1 header + 30 ticks + 1 result = 32 lines. Tick t therefore sits at replay[t], counting from
  // 1, and the result at replay[31].
  ASSERT_EQ(replay.size(), 32u);
  EXPECT_NE(replay[0].find("\"kind\":\"header\""), std::string::npos);
  EXPECT_NE(replay[31].find("\"kind\":\"result\""), std::string::npos);
  // The header carries the driver's racing line: one aim point per route tile.
  {
    Json header(cJSON_Parse(replay[0].c_str()));
    ASSERT_NE(header, nullptr);
    const TrackMap map = decode_track_map(cJSON_GetObjectItem(header.get(), "track"));
    const cJSON* line = cJSON_GetObjectItem(header.get(), "line");
    ASSERT_TRUE(cJSON_IsArray(line));
    // The route is rebuilt from the map stored in the header, not from the local track, so the
    // header must agree with itself. The check below rules out a match between two empty lists.
    EXPECT_EQ(static_cast<size_t>(cJSON_GetArraySize(line)), build_route(map).size());
    EXPECT_GT(cJSON_GetArraySize(line), 0);
  }
  EXPECT_EQ(replay_command(replay[1]), 1);
}

// Twelve answers meet twelve ticks. The first sets 9, the next six are garbage (a word, numbers
// out of range, two numbers, an overlong line, a JSON object) and "  13  " with spaces around it
// is accepted. That gives seven 9s, one 13 and four 1s.
TEST(ArenaProtocol, GarbageIsCountedAndTheLastCommandStays) {
  Track track = oval();
  ServerSettings settings;
  settings.tick_limit = 12;
  ServerRun run;
  start_server(run, track, settings);
  Client c = connect_client(run.listener.port);
  ASSERT_EQ(log_in(c, "noisy"), 0);
  // One answer per tick message; the garbage ones keep command 9.
  const std::vector<std::string> answers = {
      "9", "hello", "99", "-1", "5 5", std::string(70000, 'x'), "", "  13  ", "1", "1", "1", "1"};
  std::vector<int32_t> expected = {9, 9, 9, 9, 9, 9, 9, 13, 1, 1, 1, 1};
  size_t k = 0;
  while (std::optional<std::string> line = next_line(c)) {
    std::string answer = k < answers.size() ? answers[k] : "1";
    // The empty entry in the list only marks the place of this JSON text; an empty line is never
    // sent.
    if (answer.empty()) answer = "{\"not\": \"a command\"}";
    send_text(c, answer + "\n");
    ++k;
  }
  close_client(c);
  finish_server(run);
  ASSERT_TRUE(run.result.ok);
  const PlayerResult& p = run.result.players[0];
  // The 70000-character line must count once, however many reads it takes to arrive. A garbage
  // line still answers its tick, hence no missed answers below.
  EXPECT_EQ(p.garbage_lines, 6);
  EXPECT_EQ(p.missed_answers, 0);
  std::vector<std::string> replay = lines_of(run.result.replay);
  for (size_t t = 0; t < expected.size(); ++t) {
    SCOPED_TRACE(t + 1);
    // replay[0] is the header, so answer t belongs to replay line t + 1.
    EXPECT_EQ(replay_command(replay[t + 1]), expected[t]);
  }
}

// Each tick gets a different command, 8 + k, so an answer credited to the wrong tick shows up. If
// the late 5 were taken for tick 4, that tick would record 5 instead of 12 and the later ones
// would slip by one.
TEST(ArenaProtocol, LateAnswersAreMissedAndTheNextOnesStayInStep) {
  Track track = oval();
  ServerSettings settings;
  settings.tick_limit = 8;
  settings.tick_timeout = 0.3;
  ServerRun run;
  start_server(run, track, settings);
  Client c = connect_client(run.listener.port);
  ASSERT_EQ(log_in(c, "slow"), 0);
  int32_t k = 0;
  while (std::optional<std::string> line = next_line(c)) {
    ++k;
    // Past the timeout of tick 3, but in time for tick 4.
    if (k == 3) std::this_thread::sleep_for(std::chrono::milliseconds(450));
    send_text(c, std::to_string(k == 3 ? 5 : 8 + k) + "\n");
  }
  close_client(c);
  finish_server(run);
  ASSERT_TRUE(run.result.ok);
  const PlayerResult& p = run.result.players[0];
  EXPECT_EQ(p.missed_answers, 1);
  EXPECT_EQ(p.late_answers, 1);
  // Only the late answer can be this slow, as the client answers the other ticks at once. So an
  // answer that was dropped still counts towards the latency.
  EXPECT_GE(p.latency_max_ms, 400.0);
  std::vector<std::string> replay = lines_of(run.result.replay);
  // Tick 3 keeps the command of tick 2; the late 5 is dropped; tick 4 is on time.
  const int32_t expected[] = {9, 10, 10, 12, 13, 14, 15, 16};
  for (size_t t = 0; t < 8; ++t) {
    SCOPED_TRACE(t + 1);
    EXPECT_EQ(replay_command(replay[t + 1]), expected[t]);
  }
}

// The log-ins run one after the other, and each returns only once its id is known, which fixes the
// ids as 0 and 1.
TEST(ArenaProtocol, PlayersGetIdsInJoinOrderAndOneMayLeave) {
  Track track = oval();
  ServerSettings settings;
  settings.players = 2;
  settings.tick_limit = 20;
  ServerRun run;
  start_server(run, track, settings);
  Client a = connect_client(run.listener.port);
  ASSERT_EQ(log_in(a, "first"), 0);
  Client b = connect_client(run.listener.port);
  ASSERT_EQ(log_in(b, "second"), 1);
  // The first player needs its own thread because both must answer every tick while this thread
  // plays the second. It answers five ticks and then hangs up.
  std::thread leaver([&a] {
    for (int k = 0; k < 5; ++k) {
      if (!next_line(a)) return;
      send_text(a, "1\n");
    }
    close_client(a);
  });
  std::vector<size_t> cars_seen;
  while (std::optional<std::string> line = next_line(b)) {
    Json tick(cJSON_Parse(line->c_str()));
    cars_seen.push_back(static_cast<size_t>(
        cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(tick.get(), "cars"))));
    send_text(b, "1\n");
  }
  leaver.join();
  close_client(b);
  finish_server(run);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  EXPECT_EQ(run.result.ticks, 20);
  ASSERT_EQ(run.result.players.size(), 2u);
  EXPECT_EQ(run.result.players[0].name, "first");
  EXPECT_TRUE(run.result.players[0].left);
  EXPECT_FALSE(run.result.players[1].left);
  EXPECT_EQ(run.result.players[1].missed_answers, 0);
  // The race goes on to its full 20 ticks for the remaining player. Only the first and last car
  // counts are checked, so the exact tick at which the car disappears is left open.
  ASSERT_EQ(cars_seen.size(), 20u);
  EXPECT_EQ(cars_seen.front(), 2u);
  EXPECT_EQ(cars_seen.back(), 1u);
}

// The silent client takes id 0 but never becomes ready, so the race starts with one player
// although two were asked for. Ids are not renumbered: players[0] in the result has id 1.
TEST(ArenaProtocol, APlayerThatNeverAnswersTheWelcomeIsLeftOut) {
  Track track = oval();
  ServerSettings settings;
  settings.players = 2;
  settings.tick_limit = 5;
  settings.welcome_timeout = 0.2;
  settings.join_timeout = 1.0;
  ServerRun run;
  start_server(run, track, settings);
  Client silent = connect_client(run.listener.port);
  send_text(silent, "silent\n");
  ASSERT_TRUE(next_line(silent).has_value());  // the welcome, never answered
  Client ready = connect_client(run.listener.port);
  ASSERT_EQ(log_in(ready, "ready"), 1);
  int32_t ticks = 0;
  while (next_line(ready)) {
    ++ticks;
    send_text(ready, "1\n");
  }
  // The welcome was already read, so finding no further line also shows that no tick message was
  // sent to this client.
  EXPECT_FALSE(next_line(silent).has_value());  // closed
  close_client(silent);
  close_client(ready);
  finish_server(run);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_EQ(run.result.players.size(), 1u);
  EXPECT_EQ(run.result.players[0].id, 1);
  EXPECT_EQ(ticks, 5);
}

// Nobody connects, so run_race can run on the test's own thread; it returns once the short join
// timeout has passed.
TEST(ArenaProtocol, NobodyReadyIsAnError) {
  Track track = oval();
  ServerSettings settings;
  settings.join_timeout = 0.2;
  Listener listener = open_listener(0);
  ASSERT_GE(listener.fd, 0);
  RaceResult result = run_race(listener, track, settings);
  close_listener(listener);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("no player was ready"), std::string::npos);
}

// Runs the same race twice on fresh listeners and compares the replays as whole texts. Anything
// that differs between runs, such as a port or a measured time, would break this if it were
// written to the replay.
TEST(ArenaProtocol, SameSeedAndCommandsGiveTheSameReplay) {
  Result<Track> load = load_track(std::string(KARTPILOT_ARENA_TRACKS) + "/hazards.json");
  ASSERT_TRUE(load.ok());
  auto race = [&] {
    ServerSettings settings;
    settings.players = 2;
    settings.laps = 1;
    settings.seed = 7;
    Listener listener = open_listener(0);
    BotSettings one;
    one.name = "one";
    BotSettings two;
    two.name = "two";
    two.style = BotStyle::steer;
    // The bots need threads because run_race occupies this one. The listener is already open, so a
    // bot may connect before run_race starts.
    std::thread a([&] { run_bot(listener.port, one); });
    // The second joins once the first has its id, so the ids are fixed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread b([&] { run_bot(listener.port, two); });
    RaceResult result = run_race(listener, load.value, settings);
    a.join();
    b.join();
    close_listener(listener);
    return result;
  };
  RaceResult first = race();
  RaceResult second = race();
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.replay, second.replay);
  EXPECT_TRUE(first.players[0].finished);
  // Item boxes were taken along the way.
  bool held = false;
  for (int32_t p = 1; p <= 9; ++p) {
    held = held || first.replay.find(std::string("\"powerup\":\"") +
                                     powerup_name(static_cast<PowerUp>(p)) + "\"") != std::string::npos;
  }
  EXPECT_TRUE(held);
}

// 45 ticks at 30 Hz take 1.5 s. The bound of 1.3 s leaves room for the clock starting only after
// log-in, and the bounds of 3 leave room below the roughly six ticks slept through.
TEST(ArenaProtocol, RealTimeTicksAtThirtyHertzWithTheLatestCommand) {
  Track track = oval();
  ServerSettings settings;
  settings.mode = Mode::realtime;
  settings.tick_limit = 45;
  ServerRun run;
  start_server(run, track, settings);
  Client c = connect_client(run.listener.port);
  ASSERT_EQ(log_in(c, "sleepy"), 0);
  auto start = std::chrono::steady_clock::now();
  int32_t k = 0;
  while (next_line(c)) {
    // After the pause the client reads the waiting tick messages in a burst and answers each with
    // 9. Those answers come late for their ticks, yet unlike in the timeout test they are still
    // used.
    ++k;
    // A pause of about six ticks: those ticks go by without an answer.
    if (k == 10) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send_text(c, k >= 10 ? "9\n" : "1\n");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close_client(c);
  finish_server(run);
  ASSERT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.ticks, 45);
  EXPECT_GE(seconds, 1.3);
  const PlayerResult& p = run.result.players[0];
  EXPECT_GE(p.missed_answers, 3);
  EXPECT_GE(p.late_answers, 3);
  // The late answers still steer the car: the last ticks carry 9.
  std::vector<std::string> replay = lines_of(run.result.replay);
  EXPECT_EQ(replay_command(replay[45]), 9);
}

TEST(ArenaProgram, RacesALaunchedDriverAndWritesTheReplay) {
  const test_support::TempDir scratch;
  // With an empty path, "out" would become a relative folder and the replay would land in the
  // working directory.
  ASSERT_FALSE(scratch.path.empty());
  const std::filesystem::path out = scratch.path / "out";
  ProgramRun run = run_program("--track " KARTPILOT_ARENA_TRACKS "/oval.json --laps 2 --port 0 --json "
                        "--require-finish --out " + out.string() + " -- " KARTPILOT_ARENA_BOT);
  EXPECT_EQ(run.status, 0) << run.output;
  // The captured output holds progress lines as well as the JSON, so parsing starts at the
  // result's opening brace. cJSON_Parse ignores whatever follows the first complete value.
  size_t brace = run.output.find("{\"track\"");
  ASSERT_NE(brace, std::string::npos) << run.output;
  Json result(cJSON_Parse(run.output.c_str() + brace));
  ASSERT_TRUE(cJSON_IsObject(result.get())) << run.output;
  const cJSON* player = cJSON_GetObjectItemCaseSensitive(result.get(), "players")->child;
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(player, "finished")));
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(player, "laps")->valueint, 2);
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(player, "missed_answers")->valueint, 0);
  const cJSON* driver = cJSON_GetObjectItemCaseSensitive(result.get(), "drivers")->child;
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(driver, "exit_status")->valueint, 0);
  // Progress lines on the standard error: one per lap.
  EXPECT_NE(run.output.find("lap 1/2"), std::string::npos);
  EXPECT_NE(run.output.find("lap 2/2"), std::string::npos);
  std::ifstream replay(out / "replay.jsonl");
  std::string header;
  ASSERT_TRUE(std::getline(replay, header));
  // rfind with position 0 can only match at the start, so this tests a prefix: the kind, the
  // version and the track must come first, in this order.
  EXPECT_EQ(header.rfind("{\"kind\":\"header\",\"version\":1,\"track\":{", 0), 0u);
}

TEST(ArenaProgram, RefusesBadInputWithAReason) {
  const test_support::TempDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::filesystem::path& dir = scratch.path;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program reads it. The track has tiles but no "path", which the first case expects to see
  // named.
  std::ofstream(dir / "bad.json") << "{\"tile_width\": 128, \"tile_height\": 128, \"tiles\": [[\"-\"]]}";
  struct Case {
    const char* name;
    std::string arguments;
    const char* message;
  };
  const Case cases[] = {
      {"a bad track", "--check --track " + (dir / "bad.json").string(), "bad.json: track: \"path\" is missing"},
      {"a missing track", "--check --track " + (dir / "none.json").string(), "none.json: No such file or directory"},
      {"an unknown option", "--speed 3", "speed"},
      {"a port out of range", "--port 70000", "port"},
      {"a driver that does not exist", "--port 0 --out " + dir.string() + " -- " + (dir / "nothing").string(),
       "cannot start"},
      {"a driver that exits without playing", "--port 0 --out " + dir.string() + " -- /bin/true",
       "every driver exited before it was ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = run_program(c.arguments);
    // A failing status alone could have another cause, so the message must match too.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // A later option wins over an earlier one.
  ProgramRun good = run_program("--check --track " + (dir / "bad.json").string() +
                                " --track " KARTPILOT_ARENA_TRACKS "/large.json");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("42 x 40 tiles"), std::string::npos) << good.output;
}

}  // namespace
}  // namespace kartpilot::arena
