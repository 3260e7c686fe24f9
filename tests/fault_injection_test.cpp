// Fault injection against the real kartpilot executable: a scripted server on
// 127.0.0.1 cuts the connection short, dribbles or floods the session, mixes
// junk into it and sends hostile but parsable maps and ticks. Whatever it
// does, the driver must exit 0 by itself, answer the welcome with "1" and
// every parsable tick with exactly one command in 0..63, in order, and log
// exactly the fixed lines.
//
// The expectation of each run comes from a model of the session as the
// driver sees it: the bytes framed into lines (empty lines skipped, an
// unfinished tail dropped), a line that the JSON parser rejects dropped, the
// first parsable line the welcome, every later one a tick, and a line
// "DISCONNECTED" the end without the "Disconnected" log line. Replies cannot
// be predicted bit for bit (they are the planner's), but the power-up bit
// can: the own car holding a banana sets 32 and holding nothing leaves it
// clear, so ticks that alternate the two pin each reply to its own tick.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/script_server.h"

namespace kartpilot {
namespace {

using test_support::await_lines;
using test_support::close_connection;
using test_support::ProgramRun;
using test_support::run_kartpilot;
using test_support::ScriptResult;
using test_support::ScriptServer;
using test_support::ScriptStep;
using test_support::send_bytes;
using test_support::split_lines;

//-----------------------------------------------------------------------------
// Messages
//-----------------------------------------------------------------------------

// The 3 x 3 ring with its four corners as checkpoints, own id 7.
std::string ring_map(const std::string& tile_size = "128") {
  return R"({"tile_width":)" + tile_size + R"(,"tile_height":)" + tile_size +
         R"(,"tiles":[["/","-","`"],["|",".","|"],["\\","-",","]],)"
         R"("modifiers":[{"type":"booster","x":128,"y":0,"width":128,"height":128}],)"
         R"("path":[{"tile_x":0,"tile_y":0},{"tile_x":2,"tile_y":0},)"
         R"({"tile_x":2,"tile_y":2},{"tile_x":0,"tile_y":2}]})";
}

std::string welcome_line(const std::string& map = ring_map(), const std::string& id = "7") {
  return R"({"id":)" + id + R"(,"map":)" + map + "}\n";
}

// A tick with the own car (id 7) at x along the north row of the ring, and a
// second car; the own car holds a banana when holding is set.
std::string tick_line(int x, bool holding) {
  return R"({"cars":[{"id":3,"direction":{"x":1,"y":0},"velocity":{"x":0,"y":0},)"
         R"("pos":{"x":64,"y":200},"drift":0,"width":20,"height":12,"powerup":"none"},)"
         R"({"id":7,"direction":{"x":1,"y":0},"velocity":{"x":90,"y":0},"pos":{"x":)" +
         std::to_string(x) + R"(,"y":64},"drift":0,"width":20,"height":12,"powerup":")" +
         (holding ? "banana" : "none") + R"("}],"shells":[],"boxes":[]})" + "\n";
}

// A tick in which only car 3 races: no own car, so no planner call.
std::string tick_without_own_car(int x) {
  return R"({"cars":[{"id":3,"direction":{"x":1,"y":0},"velocity":{"x":0,"y":0},"pos":{"x":)" +
         std::to_string(x) + R"(,"y":200},"powerup":"none"}],"shells":[],"boxes":[]})" + "\n";
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "\n";
}

//-----------------------------------------------------------------------------
// The model of a session
//-----------------------------------------------------------------------------

// What one run must show.
struct Expected {
  std::vector<std::optional<bool>> power_bits;  // per tick reply: bit 32 set, or unknown
  bool welcomed = false;                        // "1" was sent
  std::string log;                              // the whole standard output
};

// The power-up bit each tick line pins (lines not listed pin nothing).
using KnownTicks = std::map<std::string, bool>;

KnownTicks known(const std::vector<std::pair<std::string, bool>>& ticks) {
  KnownTicks map;
  for (const auto& [line, bit] : ticks) map[line.substr(0, line.size() - 1)] = bit;
  return map;
}

bool parses(const std::string& line) {
  cJSON* tree = cJSON_Parse(line.c_str());
  cJSON_Delete(tree);
  return tree != nullptr;
}

// The driver's view of bytes sent before the server closes the connection
// (or, with no close, before the end of the script). id is the expected text
// of the player id line, errors the number of "Error" lines of its route.
Expected model(const std::string& bytes, const std::string& id, int errors, const KnownTicks& ticks) {
  Expected expected;
  expected.log = "main:214: Network started\nmain:232: Connected\n";
  for (const std::string& line : split_lines(bytes)) {
    if (line.empty()) continue;
    if (line == "DISCONNECTED") return expected;
    if (!parses(line)) continue;
    if (!expected.welcomed) {
      expected.welcomed = true;
      expected.log += "main:1562: Player id: " + id + "\n";
      for (int i = 0; i < errors; ++i) expected.log += "main:1013: Error\n";
      continue;
    }
    const auto it = ticks.find(line);
    expected.power_bits.push_back(it == ticks.end() ? std::nullopt : std::optional<bool>(it->second));
  }
  expected.log += "main:267: Disconnected\n";
  return expected;
}

//-----------------------------------------------------------------------------
// Runs
//-----------------------------------------------------------------------------

struct Outcome {
  ProgramRun run;
  ScriptResult server;
};

Outcome play(std::vector<ScriptStep> script) {
  ScriptServer server(std::move(script));
  Outcome outcome;
  if (!server.listening) return outcome;
  outcome.run = run_kartpilot({"127.0.0.1", std::to_string(server.port)});
  outcome.server = server.finish();
  return outcome;
}

// The bytes, in one send call, after the log-in line has arrived; then the
// orderly close.
Outcome play_bytes(const std::string& bytes) {
  return play({await_lines(1), send_bytes(bytes), close_connection()});
}

bool is_command(const std::string& reply) {
  if (reply.empty() || reply.size() > 2) return false;
  if (!std::all_of(reply.begin(), reply.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (reply.size() == 2 && reply[0] == '0') return false;
  return std::stoi(reply) <= 63;
}

// Every difference between the run and the expectation, one per line; empty
// when the run is as it must be.
std::string differences(const Outcome& outcome, const Expected& expected) {
  std::string found;
  const ProgramRun& run = outcome.run;
  if (!run.started) return "the driver could not be started\n";
  if (run.timed_out) found += "the driver did not end by itself\n";
  if (!run.exited || run.exit_status != 0) {
    found += "the driver did not exit 0 (status " + std::to_string(run.exit_status) + ", signal " +
             std::to_string(run.signal) + ")\n";
  }
  if (!outcome.server.accepted) found += "the driver never connected\n";
  if (run.output != expected.log) found += "log:\n" + run.output + "expected log:\n" + expected.log;

  const std::vector<std::string> lines = split_lines(outcome.server.received);
  std::vector<std::string> replies;
  if (lines.empty() || lines[0] != "Pellumrin") {
    found += "the log-in line is missing\n";
  } else {
    replies.assign(lines.begin() + 1, lines.end());
  }
  if (expected.welcomed) {
    if (replies.empty() || replies[0] != "1") {
      found += "the welcome was not answered with 1\n";
    } else {
      replies.erase(replies.begin());
    }
  }
  if (replies.size() != expected.power_bits.size()) {
    found += std::to_string(replies.size()) + " tick replies, expected " +
             std::to_string(expected.power_bits.size()) + "\n";
  }
  for (size_t i = 0; i < replies.size() && i < expected.power_bits.size(); ++i) {
    if (!is_command(replies[i])) {
      found += "reply " + std::to_string(i) + " is not a command: '" + replies[i] + "'\n";
    } else if (expected.power_bits[i].has_value() &&
               ((std::stoi(replies[i]) & 32) != 0) != *expected.power_bits[i]) {
      found += "reply " + std::to_string(i) + " (" + replies[i] + ") answers another tick\n";
    }
  }
  return found;
}

// Several runs at once: each is a process of its own with its own server.
template <typename Run>
void run_in_parallel(size_t count, const Run& run_one) {
  const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 12);
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) run_one(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

//-----------------------------------------------------------------------------
// The recorded session
//-----------------------------------------------------------------------------

struct Session {
  std::string bytes;
  KnownTicks ticks;
};

Session recorded_session(int tick_count) {
  Session session;
  session.bytes = welcome_line();
  std::vector<std::pair<std::string, bool>> ticks;
  for (int i = 0; i < tick_count; ++i) {
    ticks.emplace_back(tick_line(64 + 10 * i, i % 2 == 1), i % 2 == 1);
    session.bytes += ticks.back().first;
  }
  session.ticks = known(ticks);
  return session;
}

TEST(FaultInjection, ClosingAtEveryByteOffsetOfASession) {
  const Session session = recorded_session(3);
  const size_t offsets = session.bytes.size() + 1;
  std::vector<std::string> failures(offsets);
  run_in_parallel(offsets, [&](size_t cut) {
    const std::string sent = session.bytes.substr(0, cut);
    failures[cut] = differences(play_bytes(sent), model(sent, "7", 0, session.ticks));
  });
  for (size_t cut = 0; cut < offsets; ++cut) {
    EXPECT_EQ(failures[cut], "") << "closed after " << cut << " bytes";
  }
}

TEST(FaultInjection, SessionOneByteAtATime) {
  const Session session = recorded_session(4);
  std::vector<ScriptStep> script{await_lines(1)};
  for (char byte : session.bytes) script.push_back(send_bytes(std::string(1, byte)));
  script.push_back(close_connection());
  EXPECT_EQ(differences(play(std::move(script)), model(session.bytes, "7", 0, session.ticks)), "");
}

TEST(FaultInjection, ThousandTicksInOneWrite) {
  // One tick in four has the own car, alternately holding a banana, so that
  // the replies stay pinned to their ticks while the planner runs for only a
  // quarter of them.
  std::string ticks;
  std::vector<std::pair<std::string, bool>> known_ticks;
  for (int i = 0; i < 1000; ++i) {
    if (i % 4 == 0) {
      const bool holding = i % 8 == 0;
      known_ticks.emplace_back(tick_line(64 + i % 50, holding), holding);
      ticks += known_ticks.back().first;
    } else {
      ticks += tick_without_own_car(i);
    }
  }
  const KnownTicks pinned = known(known_ticks);
  const Outcome outcome = play({await_lines(1), send_bytes(welcome_line()), await_lines(2),
                                send_bytes(ticks), close_connection()});
  const Expected expected = model(welcome_line() + ticks, "7", 0, pinned);
  ASSERT_EQ(expected.power_bits.size(), 1000u);
  EXPECT_EQ(differences(outcome, expected), "");
}

TEST(FaultInjection, JunkAndEmptyLinesAreSkipped) {
  const std::string a = tick_line(64, true);
  const std::string b = tick_line(80, false);
  const std::string c = tick_line(96, true);
  const KnownTicks pinned = known({{a, true}, {b, false}, {c, true}});
  const std::string junk_lines[] = {
      "garbage\n", "\n", "\r\n", "{\n", "}\n", "[1,2\n", "\x01\x02\xff\xfe\n", "   \n",
      "disconnected\n", "DISCONNECTED \n", "\"unterminated\n", "{\"cars\":[}\n", "\n\n\n",
      nested_arrays(1001),
  };
  std::string bytes;
  for (const std::string& junk : junk_lines) bytes += junk;
  bytes += welcome_line();
  for (const std::string& tick : {a, b, c}) {
    for (const std::string& junk : junk_lines) bytes += junk;
    bytes += tick;
  }
  // Text after a complete JSON value is ignored, so these are ticks too.
  bytes += "{} trailing words\n17 apples\n";
  bytes += nested_arrays(1000);
  const Expected expected = model(bytes, "7", 0, pinned);
  ASSERT_EQ(expected.power_bits.size(), 6u) << "the session should hold six parsable ticks";
  EXPECT_EQ(differences(play_bytes(bytes), expected), "");
}

TEST(FaultInjection, DisconnectedLineFromTheServerEndsTheMatchWithoutLogging) {
  const Session session = recorded_session(2);
  const std::string bytes = session.bytes + "DISCONNECTED\n" + tick_line(100, true);
  // No close: the driver has to end by itself on the line.
  const Outcome outcome = play({await_lines(1), send_bytes(bytes)});
  const Expected expected = model(bytes, "7", 0, session.ticks);
  ASSERT_EQ(expected.log.find("Disconnected"), std::string::npos);
  EXPECT_EQ(differences(outcome, expected), "");
}

//-----------------------------------------------------------------------------
// Hostile maps and ticks
//-----------------------------------------------------------------------------

std::string path_of(const std::vector<std::pair<int, int>>& checkpoints) {
  std::string path = "[";
  for (const auto& [x, y] : checkpoints) {
    if (path.size() > 1) path += ",";
    path += R"({"tile_x":)" + std::to_string(x) + R"(,"tile_y":)" + std::to_string(y) + "}";
  }
  return path + "]";
}

std::string map_of(const std::string& tiles, const std::string& path, const std::string& size = "128") {
  return R"({"tile_width":)" + size + R"(,"tile_height":)" + size + R"(,"tiles":)" + tiles +
         R"(,"modifiers":[],"path":)" + path + "}";
}

const std::string ring_tiles = R"([["/","-","`"],["|",".","|"],["\\","-",","]])";
const std::string ring_path = path_of({{0, 0}, {2, 0}, {2, 2}, {0, 2}});

std::string field_tiles(int columns, int rows) {
  std::string row = "[";
  for (int x = 0; x < columns; ++x) row += x == 0 ? "\"+\"" : ",\"+\"";
  row += "]";
  std::string tiles = "[";
  for (int y = 0; y < rows; ++y) tiles += (y == 0 ? "" : ",") + row;
  return tiles + "]";
}

// Rows that are all empty but the last: the grid they ask for is rows times
// the last row's length, far beyond what the decoder builds.
std::string empty_rows_then_one(int rows, int columns) {
  std::string tiles = "[";
  for (int y = 0; y + 1 < rows; ++y) tiles += "[],";
  std::string last = "[";
  for (int x = 0; x < columns; ++x) last += x == 0 ? "\"-\"" : ",\"-\"";
  return tiles + last + "]]";
}

struct HostileWelcome {
  const char* name;
  std::string welcome;  // the welcome line
  std::string id;       // the player id the driver logs
  int errors;           // "Error" lines of its route
};

TEST(FaultInjection, HostileButParsableMapsAreRaced) {
  const HostileWelcome cases[] = {
      {"tile size zero", welcome_line(ring_map("0")), "7", 0},
      {"tile size negative", welcome_line(ring_map("-128")), "7", 0},
      {"tile size beyond int", welcome_line(ring_map("1e30")), "7", 0},
      {"tile size infinite", welcome_line(ring_map("-1e400")), "7", 0},
      {"modifiers at 1e30",
       welcome_line(R"({"tile_width":128,"tile_height":128,"tiles":[["/","-","`"],["|",".","|"],["\\","-",","]],)"
                    R"("modifiers":[{"type":"booster","x":1e30,"y":-1e30,"width":1e30,"height":1e30},)"
                    R"({"type":"ice","x":-1e400,"y":0,"width":1e400,"height":-5}],"path":)" + ring_path + "}"),
       "7", 0},
      {"empty path", welcome_line(map_of(ring_tiles, "[]")), "7", 0},
      {"every checkpoint outside the grid", welcome_line(map_of(ring_tiles, path_of({{3, 0}, {-1, 1}, {0, 3}}))), "7", 0},
      {"some checkpoints outside the grid",
       welcome_line(map_of(ring_tiles, path_of({{0, 0}, {9, 9}, {2, 2}, {-1, 0}}))), "7", 0},
      {"last checkpoint is the first",
       welcome_line(map_of(ring_tiles, path_of({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}))), "7", 1},
      {"single checkpoint", welcome_line(map_of(ring_tiles, path_of({{1, 1}}))), "7", 1},
      {"empty grid", welcome_line(map_of("[]", ring_path)), "7", 0},
      {"rows of unequal length", welcome_line(map_of(R"([["/","-","`"],["|"],["\\","-",",","+"]])", ring_path)), "7", 0},
      {"grid beyond the decoder's cap", welcome_line(map_of(empty_rows_then_one(6000, 6000), ring_path)), "7", 0},
      {"large grid", welcome_line(map_of(field_tiles(200, 150), path_of({{0, 0}, {199, 0}, {199, 149}, {0, 149}}))), "7", 0},
      {"strings where numbers belong",
       welcome_line(R"({"tile_width":"128","tile_height":"128","tiles":[["/","-","`"],["|",".","|"],["\\","-",","]],)"
                    R"("path":[{"tile_x":"2","tile_y":"0"},{"tile_x":"2","tile_y":"2"}]})",
                    "\"7\""),
       "0", 1},
      {"numbers where strings belong", welcome_line(map_of(R"([[1,2,3],[4,null,true],[{},[],false]])", ring_path)), "7", 0},
      {"map of another type", welcome_line("[1,2,3]"), "7", 0},
      {"id beyond int", welcome_line(ring_map(), "1e12"), "2147483647", 0},
      {"welcome without an id", "{\"map\":" + ring_map() + "}\n", "0", 0},
      {"welcome of another type", "[7]\n", "0", 0},
      {"nesting beyond the parser's limit before the welcome", nested_arrays(1001) + welcome_line(), "7", 0},
  };
  const std::string ticks = tick_line(64, true) + tick_line(70, false) + tick_line(76, true);
  const KnownTicks pinned = known({{tick_line(64, true), true}, {tick_line(70, false), false}, {tick_line(76, true), true}});
  std::vector<std::string> failures(std::size(cases));
  run_in_parallel(std::size(cases), [&](size_t i) {
    const std::string bytes = cases[i].welcome + ticks;
    // The ticks hold car 7; with another own id they have no own car, whose
    // answer is the game handling's choice, so only their count is checked.
    const KnownTicks& bits = cases[i].id == "7" ? pinned : KnownTicks{};
    failures[i] = differences(play_bytes(bytes), model(bytes, cases[i].id, cases[i].errors, bits));
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(failures[i], "") << cases[i].name;
  }
}

TEST(FaultInjection, HostileButParsableTicksAreAnswered) {
  std::string crowd = R"({"cars":[)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) crowd += ",";
    crowd += R"({"id":)";
    crowd += std::to_string(i % 9);
    crowd += R"(,"pos":{"x":)";
    crowd += std::to_string(i);
    crowd += R"(,"y":64}})";
  }
  crowd += "]}\n";
  const std::string hostile[] = {
      R"({"cars":[{"id":7,"pos":{"x":1e30,"y":-1e30},"velocity":{"x":1e30,"y":1e30},"direction":{"x":1,"y":0}}]})",
      R"({"cars":[{"id":7,"pos":{"x":1e400,"y":-1e400},"velocity":{"x":-1e400,"y":1e400},"direction":{"x":1e400,"y":-1e400}}]})",
      R"({"cars":[{"id":7,"pos":{"x":64,"y":64},"direction":{"x":0,"y":0},"velocity":{"x":0,"y":0}}]})",
      R"({"cars":[{"id":"7","pos":"here","direction":[1,0],"velocity":true,"drift":"yes","width":1e30,"powerup":5}]})",
      R"({"cars":"all","shells":7,"boxes":{"x":1}})",
      R"({"cars":[1,"two",null,[],{}],"shells":[1,{"type":3,"x":"1"}],"boxes":[[],{"width":1e400}]})",
      R"({"cars":[{"id":7,"pos":{"x":-64,"y":-64},"powerup":"mushroom"}]})",
      R"({"cars":[{"id":7,"pos":{"x":64,"y":64},"powerup":"star"}]})",
      R"({"cars":[{"id":7,"pos":{"x":64,"y":64},"powerup":"Star"}]})",
      R"({"CARS":[{"ID":7,"POS":{"X":64,"Y":64}}]})",
      "{}", "[]", "5", "-1e400", "null", "true", "\"text\"",
      nested_arrays(1000).substr(0, 2000),
  };
  std::string bytes = welcome_line();
  for (const std::string& tick : hostile) bytes += tick + "\n";
  bytes += crowd;
  const Expected expected = model(bytes, "7", 0, {});
  ASSERT_EQ(expected.power_bits.size(), std::size(hostile) + 1);
  EXPECT_EQ(differences(play_bytes(bytes), expected), "");
}

}  // namespace
}  // namespace kartpilot
