// The connection and its line framing, against a scripted server on
// 127.0.0.1. The test itself is the client: it calls connect_to_server,
// send_line and read_line directly.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/connection.h"
#include "support/script_server.h"

namespace kartpilot {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

constexpr uint32_t loopback = 0x7F000001u;
constexpr std::size_t read_bound = 5000;  // no test reads more lines than this

Connection logging_connection() {
  Connection connection;
  connection.log = LogSink{stdout};
  return connection;
}

// A client connection that is closed when the test ends, so that the server's
// drain sees the client go even when an assertion returns early. Declare it
// after the ScriptServer.
struct Client {
  Connection connection = logging_connection();
  ~Client() {
    if (connection.fd >= 0) ::close(connection.fd);
  }
};

// connect_to_server with its log lines checked.
void connect_checked(Connection& connection, uint16_t port) {
  testing::internal::CaptureStdout();
  connect_to_server(connection, loopback, port);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "main:214: Network started\nmain:232: Connected\n");
}

// Every line up to the first "DISCONNECTED" (not included).
std::vector<std::string> read_until_disconnected(Connection& connection) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < read_bound; ++i) {
    std::string line = read_line(connection);
    if (line == disconnected) return lines;
    lines.push_back(std::move(line));
  }
  ADD_FAILURE() << "no end of the connection after " << read_bound << " lines";
  return lines;
}

std::string many_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

std::vector<std::string> many_lines_read(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(Connection, FramesLinesFromTheByteStream) {
  struct Case {
    const char* name;
    std::vector<ScriptStep> script;  // then the server closes
    std::vector<std::string> lines;  // read before "DISCONNECTED"
    const char* log;                 // printed while reading
  };
  const char* disconnected_log = "main:267: Disconnected\n";
  const ScriptStep taken = await_taken();  // what follows comes in a receive of its own
  const Case cases[] = {
      {"two lines in one block", {send_bytes("first\nsecond\n")}, {"first", "second"},
       disconnected_log},
      {"one line split over several blocks",
       {send_bytes("{\"id\":"), taken, send_bytes("12}"), taken, send_bytes("\n")},
       {"{\"id\":12}"}, disconnected_log},
      {"newline alone in its block",
       {send_bytes("abc"), taken, send_bytes("\n"), taken, send_bytes("\ndef\n")},
       {"abc", "def"}, disconnected_log},
      {"empty lines are skipped", {send_bytes("\n\nfirst\n\n\nsecond\n\n")}, {"first", "second"},
       disconnected_log},
      {"carriage returns stay", {send_bytes("one\r\n\r\ntwo\r\r\n")}, {"one\r", "\r", "two\r\r"},
       disconnected_log},
      {"zero bytes stay", {send_bytes(std::string("a\0b\n", 4))}, {std::string("a\0b", 3)},
       disconnected_log},
      {"a line longer than a receive block",
       {send_bytes(std::string(10000, 'x') + "\n")}, {std::string(10000, 'x')},
       disconnected_log},
      {"lines across receive block boundaries", {send_bytes(many_lines(1500))},
       many_lines_read(1500), disconnected_log},
      {"an unfinished last line is dropped", {send_bytes("whole\nhalf")}, {"whole"},
       disconnected_log},
      {"nothing but an unfinished line", {send_bytes("half")}, {}, disconnected_log},
      {"nothing at all", {}, {}, disconnected_log},
      {"the server resets the connection",
       {send_bytes("a\n"), taken, reset_connection()}, {"a"},
       disconnected_log},
      // The line itself ends the reading; no receive ended, so nothing is logged.
      {"the server sends DISCONNECTED", {send_bytes("a\nDISCONNECTED\nb\n")}, {"a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    ASSERT_TRUE(server.listening);
    ScriptResult result;
    {
      Client client;
      connect_checked(client.connection, server.port);
      server.client_fd = client.connection.fd;
      testing::internal::CaptureStdout();
      EXPECT_EQ(read_until_disconnected(client.connection), c.lines);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
    result = server.finish();
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.timed_out);
  }
}

// Complete lines already buffered are handed out without another receive: the
// server sends "after" only once the client has answered, so a client that
// received first would wait for it forever (until the server gives up).
TEST(Connection, HandsOutBufferedLinesBeforeReceivingAgain) {
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two lines", "first\nsecond\n", {"first", "second"}},
      {"empty lines between and after", "\n\nfirst\n\n\nsecond\n\n\n", {"first", "second"}},
      {"eleven messages", many_lines(11), many_lines_read(11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({send_bytes(c.block), await_lines(1, milliseconds(3000)),
                         send_bytes("after\n")});
    ASSERT_TRUE(server.listening);
    {
      Client client;
      connect_checked(client.connection, server.port);
      testing::internal::CaptureStdout();
      for (const std::string& expected : c.lines) EXPECT_EQ(read_line(client.connection), expected);
      send_line(client.connection, "ack");
      EXPECT_EQ(read_line(client.connection), "after");
      EXPECT_EQ(read_line(client.connection), disconnected);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "main:267: Disconnected\n");
    }
    const ScriptResult result = server.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.received, "ack\n");
  }
}

TEST(Connection, DropsLinesLongerThanTheLimit) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<ScriptStep> script;
    std::vector<std::string> lines;
  };
  const ScriptStep taken = await_taken();  // what follows comes in a receive of its own
  const std::string x20(20, 'x');
  const Case cases[] = {
      {"exactly the limit", 8, {send_bytes("12345678\nok\n")}, {"12345678", "ok"}},
      {"one byte over", 8, {send_bytes("123456789\nok\n")}, {"ok"}},
      {"several long lines in one block", 8,
       {send_bytes("a\n" + x20 + "\nb\n" + "123456789" + "\nc\n")}, {"a", "b", "c"}},
      {"grows over the limit across blocks", 8,
       {send_bytes("1234"), taken, send_bytes("5678"), taken, send_bytes("9\nok\n")},
       {"ok"}},
      {"reaches the limit across blocks", 8,
       {send_bytes("1234"), taken, send_bytes("5678\nok\n")}, {"12345678", "ok"}},
      {"spans many receive blocks", 8,
       {send_bytes(std::string(5000, 'x')), taken, send_bytes(std::string(5000, 'y')), taken,
        send_bytes("\nnext\n")},
       {"next"}},
      {"its newline arrives alone", 8,
       {send_bytes(x20), taken, send_bytes("\n"), taken, send_bytes("ok\n")},
       {"ok"}},
      {"followed by empty lines", 8, {send_bytes(x20 + "\n\n\nok\n")}, {"ok"}},
      {"unfinished at the end", 8, {send_bytes("ok\n" + x20)}, {"ok"}},
      {"limit 0 drops every line", 0, {send_bytes("a\n\nb\n")}, {}},
      {"a long line under a large limit", 100000,
       {send_bytes(std::string(50000, 'z') + "\nok\n")}, {std::string(50000, 'z'), "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    ASSERT_TRUE(server.listening);
    {
      Client client;
      connect_checked(client.connection, server.port);
      server.client_fd = client.connection.fd;
      client.connection.line_limit = c.limit;
      testing::internal::CaptureStdout();
      EXPECT_EQ(read_until_disconnected(client.connection), c.lines);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "main:267: Disconnected\n");
      // Never more than the limit of an unfinished line is held.
      EXPECT_LE(client.connection.buffer.size(), c.limit);
    }
    EXPECT_FALSE(server.finish().timed_out);
  }
}

TEST(Connection, SendsEachTextWithOneNewline) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string received;
  };
  const Case cases[] = {
      {"a name", {"Pellumrin"}, "Pellumrin\n"},
      {"an empty text", {""}, "\n"},
      {"several in order", {"1", "-17", "32"}, "1\n-17\n32\n"},
      {"a carriage return stays", {"a\r"}, "a\r\n"},
      {"a long text", {std::string(100000, 'q')}, std::string(100000, 'q') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({await_lines(c.texts.size())});
    ASSERT_TRUE(server.listening);
    {
      Client client;
      connect_checked(client.connection, server.port);
      for (const std::string& text : c.texts) send_line(client.connection, text);
      testing::internal::CaptureStdout();
      EXPECT_EQ(read_line(client.connection), disconnected);
      testing::internal::GetCapturedStdout();
    }
    const ScriptResult result = server.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.received, c.received);
  }
}

TEST(Connection, NothingListeningIsLoggedAndReadsAsDisconnected) {
  const uint16_t port = unused_port();
  Client client;
  testing::internal::CaptureStdout();
  connect_to_server(client.connection, loopback, port);
  send_line(client.connection, "Pellumrin");  // into the unconnected socket: lost, quietly
  EXPECT_EQ(read_line(client.connection), disconnected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "main:214: Network started\nmain:228: Connect error\n" + std::to_string(ECONNREFUSED) +
                "\nmain:267: Disconnected\n");
}

TEST(Connection, SendingIntoAClosedConnectionDoesNotEndTheProcess) {
  // Start from the default, which would end the process on a broken pipe.
  std::signal(SIGPIPE, SIG_DFL);
  ScriptServer server({reset_connection()});
  ASSERT_TRUE(server.listening);
  Client client;
  connect_checked(client.connection, server.port);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_line(client.connection), disconnected);
  for (int i = 0; i < 3; ++i) send_line(client.connection, "1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "main:267: Disconnected\n");
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// Whether the thread sleeps in a receive, as the kernel reports its system call.
bool asleep_in_receive(pid_t thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  std::ifstream file(path);
  long call = -1;
  return static_cast<bool>(file >> call) && call == SYS_recvfrom;
}

// Looks again every millisecond until the condition holds, for ten seconds at most.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// A receive interrupted by a signal is retried: it is no end of the connection.
// The signal comes while the client sleeps in its receive, and the server
// sends only once the client sleeps in a receive again.
TEST(Connection, InterruptedReceiveIsRetried) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART: a blocked recv returns EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  interruptions.store(0);

  ScriptServer server({await_lines(1), send_bytes("late\n")});
  ASSERT_TRUE(server.listening);
  Client client;
  connect_checked(client.connection, server.port);

  const pid_t reader = static_cast<pid_t>(::syscall(SYS_gettid));
  const pthread_t reader_thread = ::pthread_self();
  bool interrupted_asleep = false;
  bool asleep_again = false;
  std::thread interrupter([&] {
    interrupted_asleep = eventually([&] { return asleep_in_receive(reader); });
    ::pthread_kill(reader_thread, SIGUSR1);
    asleep_again = eventually([&] { return interruptions.load() > 0 && asleep_in_receive(reader); });
    // Whatever happened, let the server send, so that the reader wakes.
    ::send(client.connection.fd, "go\n", 3, MSG_NOSIGNAL);
  });
  testing::internal::CaptureStdout();
  const std::string line = read_line(client.connection);
  interrupter.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ::sigaction(SIGUSR1, &previous, nullptr);
  if (!interrupted_asleep) GTEST_SKIP() << "the receive could not be seen asleep in /proc";
  EXPECT_TRUE(asleep_again) << "the receive was not taken up again";
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(line, "late");
}

}  // namespace
}  // namespace kartpilot

//-----------------------------------------------------------------------------
// The test server and program runner themselves: their time-outs are what
// keeps a broken client from hanging the suite.
//-----------------------------------------------------------------------------

namespace kartpilot {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

TEST(ScriptServer, UnmetAwaitResetsTheClient) {
  ScriptServer server({await_lines(1, milliseconds(200)), send_bytes("never\n")});
  ASSERT_TRUE(server.listening);
  Client client;
  connect_checked(client.connection, server.port);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_line(client.connection), disconnected);
  testing::internal::GetCapturedStdout();
  const ScriptResult result = server.finish();
  EXPECT_TRUE(result.accepted);
  EXPECT_TRUE(result.timed_out);
}

TEST(ScriptServer, NoClientTimesOut) {
  ScriptServer server({send_bytes("hello\n")}, 0, milliseconds(100));
  ASSERT_TRUE(server.listening);
  const ScriptResult result = server.finish();
  EXPECT_FALSE(result.accepted);
  EXPECT_TRUE(result.timed_out);
}

TEST(ScriptServer, FinishStopsWaitingForAClientThatStaysOpen) {
  ScriptServer server({send_bytes("a\n")});
  ASSERT_TRUE(server.listening);
  Client client;
  connect_checked(client.connection, server.port);
  send_line(client.connection, "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_line(client.connection), "a");
  EXPECT_EQ(read_line(client.connection), disconnected);
  testing::internal::GetCapturedStdout();
  const auto start = std::chrono::steady_clock::now();
  const ScriptResult result = server.finish(milliseconds(200));  // the client is still open
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.received, "x\n");
}

TEST(ProgramRunner, CapturesOutputAndStatusAndKillsOnTimeout) {
  const ProgramRun done = run_program("/bin/sh", {"-c", "echo hi; exit 3"});
  EXPECT_TRUE(done.exited);
  EXPECT_EQ(done.exit_status, 3);
  EXPECT_EQ(done.output, "hi\n");

  const ProgramRun slow = run_program("/bin/sh", {"-c", "exec sleep 30"}, milliseconds(200));
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.exited);
  EXPECT_EQ(slow.signal, SIGKILL);

  EXPECT_FALSE(run_program("/nonexistent/program", {}).started);
}

}  // namespace
}  // namespace kartpilot
