// The match loop against a scripted server on 127.0.0.1: in process through
// run_match, and end to end through the kartpilot executable.
//
// The answers to tick messages are checked as command lines (a decimal
// integer each, one per JSON tick, in order) rather than as fixed values, so
// that these tests hold whatever command the game handling chooses.
#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/match.h"
#include "client/settings.h"
#include "support/script_server.h"

namespace kartpilot {
namespace {

using namespace test_support;

constexpr uint32_t loopback = 0x7F000001u;

const std::string started = "main:214: Network started\n";
const std::string connected = "main:232: Connected\n";
const std::string ended = "main:267: Disconnected\n";
std::string player(const std::string& id) { return "main:1562: Player id: " + id + "\n"; }

const std::string welcome = "{\"id\":7,\"map\":{}}\n";
const std::string tick = "{\"cars\":[],\"shells\":[],\"boxes\":[]}\n";

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A command as the loop writes it: a signed decimal integer, no leading
// zeros, blanks or plus sign.
bool is_command_line(const std::string& line) {
  std::size_t i = line.starts_with('-') ? 1 : 0;
  if (i == line.size()) return false;
  if (line[i] == '0') return line.size() == 1;
  for (; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return true;
}

// The client's lines: exactly `first`, then `answers` command lines.
void expect_client_lines(const std::string& received, const std::vector<std::string>& first,
                         std::size_t answers) {
  const std::vector<std::string> lines = split_lines(received);
  ASSERT_EQ(lines.size(), first.size() + answers) << received;
  EXPECT_TRUE(received.ends_with('\n'));
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(lines[i], first[i]);
  for (std::size_t i = first.size(); i < lines.size(); ++i) {
    EXPECT_TRUE(is_command_line(lines[i])) << "line " << i << ": " << lines[i];
  }
}

struct MatchRun {
  std::string log;
  ScriptResult result;
};

MatchRun play_in_process(std::vector<ScriptStep> script) {
  MatchRun run;
  ScriptServer server(std::move(script));
  EXPECT_TRUE(server.listening);
  if (!server.listening) return run;
  testing::internal::CaptureStdout();
  run_match(loopback, server.port, player_name, skill_level, {}, LogSink{stdout});
  run.log = testing::internal::GetCapturedStdout();
  run.result = server.finish();
  return run;
}

TEST(MatchLoop, FollowsTheMessageSequence) {
  struct Case {
    const char* name;
    std::vector<ScriptStep> script;  // then the server closes
    std::string log;
    std::vector<std::string> first;  // the client's first lines, exactly
    std::size_t answers;             // command lines after them
  };
  const std::vector<std::string> logged_in = {"Pellumrin"};
  const std::vector<std::string> replied = {"Pellumrin", "1"};
  const std::string full_log = started + connected + player("7") + ended;
  const Case cases[] = {
      {"welcome and three ticks",
       {await_lines(1), send_bytes(welcome), await_lines(2), send_bytes(tick), await_lines(3),
        send_bytes(tick + tick), await_lines(5)},
       full_log, replied, 3},
      {"eleven ticks in one send",
       {await_lines(1), send_bytes(welcome), await_lines(2), send_bytes(repeat(tick, 11)),
        await_lines(13)},
       full_log, replied, 11},
      {"welcome and ticks in one block", {await_lines(1), send_bytes(welcome + tick + tick)},
       full_log, replied, 2},
      {"empty lines and carriage returns",
       {await_lines(1), send_bytes("\n\n{\"id\":7}\r\n\n"), await_lines(2),
        send_bytes("{\"cars\":[]}\r\n\n")},
       full_log, replied, 1},
      {"server closes before the welcome", {await_lines(1)}, started + connected + ended,
       logged_in, 0},
      {"server closes in the middle of the welcome",
       {await_lines(1), send_bytes("{\"id\":3,\"map\":")}, started + connected + ended, logged_in,
       0},
      {"lines that are not JSON before the welcome",
       {await_lines(1), send_bytes("hello\n{x}\n]\n" + welcome), await_lines(2)}, full_log,
       replied, 0},
      {"a bare number is the welcome",
       {await_lines(1), send_bytes("42\n"), await_lines(2), send_bytes(tick), await_lines(3)},
       started + connected + player("0") + ended, replied, 1},
      {"text after the welcome's value is ignored",
       {await_lines(1), send_bytes("{\"id\":5} and more\n"), await_lines(2)},
       started + connected + player("5") + ended, replied, 0},
      {"lines that are not JSON between ticks get no answer",
       {await_lines(1), send_bytes(welcome), await_lines(2),
        send_bytes(tick + "garbage\n" + "{\"cars\":\n" + tick + "}\n")},
       full_log, replied, 2},
      {"any JSON value is a tick and is answered",
       {await_lines(1), send_bytes(welcome), await_lines(2),
        send_bytes("7\n[]\n\"text\"\nnull\ntrue\n{}\n")},
       full_log, replied, 6},
      {"DISCONNECTED before the welcome ends the match",
       {await_lines(1), send_bytes("DISCONNECTED\n" + welcome)}, started + connected, logged_in,
       0},
      {"DISCONNECTED between ticks ends the match",
       {await_lines(1), send_bytes(welcome), await_lines(2),
        send_bytes(tick + "DISCONNECTED\n" + tick), await_lines(3)},
       started + connected + player("7"), replied, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MatchRun run = play_in_process(c.script);
    EXPECT_EQ(run.log, c.log);
    EXPECT_TRUE(run.result.accepted);
    EXPECT_FALSE(run.result.timed_out);
    expect_client_lines(run.result.received, c.first, c.answers);
  }
}

TEST(MatchLoop, OwnIdComesFromTheWelcome) {
  struct Case {
    std::string welcome;
    std::string id;  // as logged
  };
  const Case cases[] = {
      {"{\"id\":5,\"map\":{}}", "5"},
      {"{\"map\":{},\"id\":-3}", "-3"},
      {"{\"ID\":5}", "5"},  // keys match without regard to case
      {"{\"id\":5,\"id\":6}", "5"},
      {"{\"id\":2.9}", "2"},
      {"{\"id\":-2.9}", "-2"},
      {"{\"id\":1e10}", "2147483647"},  // saturated
      {"{\"id\":-1e10}", "-2147483648"},
      {"{\"id\":1e400}", "2147483647"},
      {"{\"id\":true}", "1"},
      {"{\"id\":false}", "0"},
      {"{\"id\":\"7\"}", "0"},
      {"{\"id\":null}", "0"},
      {"{\"id\":[7]}", "0"},
      // No "id" member, or not an object at all: own id 0.
      {"{}", "0"},
      {"{\"idx\":5}", "0"},
      {"[{\"id\":4}]", "0"},
      {"42", "0"},
      {"\"id\"", "0"},
      {"null", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.welcome);
    const MatchRun run =
        play_in_process({await_lines(1), send_bytes(c.welcome + "\n"), await_lines(2)});
    EXPECT_EQ(run.log, started + connected + player(c.id) + ended);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.received, "Pellumrin\n1\n");
  }
}

TEST(MatchLoop, NothingListeningEndsTheMatchAtOnce) {
  const uint16_t port = unused_port();
  testing::internal::CaptureStdout();
  run_match(loopback, port, player_name, skill_level, {}, LogSink{stdout});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "main:214: Network started\nmain:228: Connect error\n" + std::to_string(ECONNREFUSED) +
                "\nmain:267: Disconnected\n");
}

//-----------------------------------------------------------------------------
// The executable
//-----------------------------------------------------------------------------

TEST(Program, PlaysAMatchEndToEnd) {
  ScriptServer server({await_lines(1), send_bytes("noise\n" + welcome), await_lines(2),
                       send_bytes(tick), await_lines(3),
                       send_bytes(tick + "not json\n" + tick + tick), await_lines(6)});
  ASSERT_TRUE(server.listening);
  const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(server.port)});
  const ScriptResult result = server.finish();
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, started + connected + player("7") + ended);
  EXPECT_FALSE(result.timed_out);
  expect_client_lines(result.received, {"Pellumrin", "1"}, 4);
}

TEST(Program, ReadsAddressAndPortFromTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the server's port
  };
  const Case cases[] = {
      {"dotted address", {"127.0.0.1", "@"}},
      {"host names are not resolved but fall back to loopback", {"localhost", "@"}},
      {"three parts fall back", {"1.2.3", "@"}},
      {"five parts fall back", {"1.2.3.4.5", "@"}},
      {"an empty address falls back", {"", "@"}},
      {"a final dot", {"127.0.0.1.", "@"}},
      {"surplus bits spill left", {"126.256.0.1", "@"}},
      {"one large part", {"0.0.0.2130706433", "@"}},
      {"trailing text after the port", {"127.0.0.1", "@x"}},
      {"blanks before the port", {"127.0.0.1", " \t@"}},
      {"a plus sign", {"127.0.0.1", "+@"}},
      {"a third argument changes nothing", {"127.0.0.1", "@", "10.0.0.5"}},
      {"more arguments change nothing", {"127.0.0.1", "@", "1.2.3.4", "9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({await_lines(1), send_bytes(welcome), await_lines(2)});
    ASSERT_TRUE(server.listening);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      const std::size_t at = argument.find('@');
      if (at != std::string::npos) argument.replace(at, 1, std::to_string(server.port));
    }
    const ProgramRun run = run_kartpilot(arguments);
    const ScriptResult result = server.finish();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, started + connected + player("7") + ended);
    EXPECT_EQ(result.received, "Pellumrin\n1\n");
  }
}

TEST(Program, NegativePortWrapsAround) {
  ScriptServer server({await_lines(1)});
  ASSERT_TRUE(server.listening);
  const ProgramRun run = run_kartpilot({"127.0.0.1", "-" + std::to_string(65536 - server.port)});
  const ScriptResult result = server.finish();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, started + connected + ended);
  EXPECT_EQ(result.received, "Pellumrin\n");
}

// Without a port argument the program uses 31337. It runs in a network
// namespace of its own, where nothing else can hold that port; where the
// system makes none, on the machine's own loopback, skipped when the port is
// taken there.
TEST(Program, DefaultsToLoopbackAndPort31337) {
  const std::vector<std::vector<std::string>> argument_lists = {{}, {"127.0.0.1"}, {"1.2.3"}};
  for (const std::vector<std::string>& arguments : argument_lists) {
    SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");
    const std::vector<ScriptStep> script = {await_lines(1), send_bytes(welcome), await_lines(2)};
    PrivateNetworkRun private_run = run_kartpilot_in_private_network(script, default_port, arguments);
    if (!private_run.made) {
      ScriptServer server(script, default_port);
      if (!server.listening) {
        GTEST_SKIP() << "no network namespace of its own could be made, and port 31337 is in use";
      }
      private_run.run = run_kartpilot(arguments);
      private_run.result = server.finish();
    }
    EXPECT_EQ(private_run.run.exit_status, 0);
    EXPECT_EQ(private_run.run.output, started + connected + player("7") + ended);
    EXPECT_FALSE(private_run.result.timed_out);
    EXPECT_EQ(private_run.result.received, "Pellumrin\n1\n");
  }
}

TEST(Program, NothingListeningExitsWithStatusZero) {
  const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(unused_port())});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, started + "main:228: Connect error\n" + std::to_string(ECONNREFUSED) +
                            "\n" + ended);
}

// The server goes away abruptly while ticks are still queued: the answers are
// sent into a reset connection, which must not end the process by a signal.
TEST(Program, SurvivesSendingIntoAResetConnection) {
  ScriptServer server({await_lines(1), send_bytes(welcome + repeat(tick, 5)), reset_connection()});
  ASSERT_TRUE(server.listening);
  const ProgramRun run = run_kartpilot({"127.0.0.1", std::to_string(server.port)});
  server.finish();
  EXPECT_EQ(run.signal, 0);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(run.output.starts_with(started + connected)) << run.output;
  EXPECT_TRUE(run.output.ends_with(ended)) << run.output;
}

}  // namespace
}  // namespace kartpilot
