// Test support: a scripted game server on the loopback interface, and a
// runner for the real kartpilot executable.
//
// Index
//   - Script steps    ScriptStep, send_bytes, await_lines, await_taken,
//                     close_connection, reset_connection, run_action
//   - Script server   ScriptResult, ScriptServer, split_lines, unused_port
//   - Program runs    ProgramRun, ProgramOptions, run_program, run_kartpilot,
//                     PrivateNetworkRun, run_kartpilot_in_private_network
//
// A ScriptServer listens on 127.0.0.1 (an OS-chosen port unless one is asked
// for), accepts exactly one client on a background thread and plays its
// script step by step, while recording every byte the client sends. It is
// made for tests whose client is the code under test, in the same process
// (run_match, read_line) or as a child process (run_kartpilot):
//
//   ScriptServer server({await_lines(1),             // the log-in line
//                        send_bytes("{\"id\":7}\n"),  // the welcome
//                        await_lines(2),             // the reply "1"
//                        close_connection()});
//   run_match(0x7F000001u, server.port, "Pellumrin", 99);
//   const ScriptResult result = server.finish();
//   EXPECT_FALSE(result.timed_out);
//   EXPECT_EQ(result.received, "Pellumrin\n1\n");
//
// Nothing can hang a test: accepting, every await step and the final drain
// have time-outs. When an await step runs out of time the server marks the
// result timed_out and resets the connection, so a client blocked on a
// receive gets the end of its connection instead of waiting forever. When the
// script is over the server half-closes (the client reads the end of the
// stream) and keeps recording until the client closes its side; finish()
// waits for that, and after its own time-out stops the thread. The destructor
// calls finish() when the test did not.
//
// Sends from the server never raise SIGPIPE in the test process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kartpilot::test_support {

using Milliseconds = std::chrono::milliseconds;

inline constexpr Milliseconds default_await_timeout{10000};   // per await step
inline constexpr Milliseconds default_accept_timeout{10000};  // for the client to connect
inline constexpr Milliseconds default_finish_timeout{20000};  // script, drain and join
inline constexpr Milliseconds default_program_timeout{30000}; // per program run

//-----------------------------------------------------------------------------
// Script steps
//-----------------------------------------------------------------------------

enum class StepKind {
  send,         // hand bytes to one send call
  await_lines,  // wait until the client has sent that many lines in all
  await_taken,  // wait until the client has received every byte sent so far
  close,        // orderly end: shut the write side, then record until the client closes
  reset,        // abortive end: the client's next receive fails (connection reset)
  action,       // call a function on the script thread (say, to kill the client)
};

struct ScriptStep {
  StepKind kind = StepKind::send;
  std::string bytes;     // send: the bytes, all in one send call
  std::size_t lines = 0; // await_lines: newlines received since the start, at least
  Milliseconds time{0};  // await_lines, await_taken: time-out
  std::function<void()> action;  // action: what to call
};

ScriptStep send_bytes(std::string bytes);
// Counts every newline the client has sent since it connected (not since the
// previous step), so a script reads like the protocol: await_lines(1) for the
// log-in line, await_lines(2) for the reply to the welcome, and so on.
ScriptStep await_lines(std::size_t total_lines, Milliseconds timeout = default_await_timeout);
// For a client in the test process whose socket the test has put in client_fd:
// waits until every byte sent so far has reached the client's socket and the
// client has taken it from there, so that what the script sends next comes to
// the client in a receive of its own. The way to split the stream at a chosen
// point without guessing at timing.
ScriptStep await_taken(Milliseconds timeout = default_await_timeout);
ScriptStep close_connection();
ScriptStep reset_connection();
// Calls the function on the script thread, between the steps around it.
ScriptStep run_action(std::function<void()> action);

//-----------------------------------------------------------------------------
// Script server
//-----------------------------------------------------------------------------

struct ScriptResult {
  bool accepted = false;   // a client connected
  bool timed_out = false;  // something the script waited for did not happen: no client
                           // in time, an await step not met in time (or the client
                           // closed first), a send blocked, or finish() had to stop it
  std::string received;    // every byte the client sent, in order
  std::vector<std::chrono::steady_clock::time_point> line_times;  // when each newline arrived
};

// The lines of text without their newlines; an unfinished tail is dropped.
std::vector<std::string> split_lines(const std::string& text);

// A socket already bound and listening, for a ScriptServer to take over.
struct ListeningSocket {
  int fd = -1;
};

// A port on 127.0.0.1 where nothing listens: bound by the OS, then released.
// 0 when no port could be bound.
uint16_t unused_port();

struct ScriptServer {
  // Binds 127.0.0.1:port (0: the OS chooses) and starts the script thread.
  // When the port can't be bound, listening is false and nothing runs.
  explicit ScriptServer(std::vector<ScriptStep> script, uint16_t port = 0,
                        Milliseconds accept_timeout = default_accept_timeout);
  // Takes over the socket (closed by the server) and starts the script thread.
  ScriptServer(std::vector<ScriptStep> script, ListeningSocket socket,
               Milliseconds accept_timeout = default_accept_timeout);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Waits for the script to end and the client to close (at most timeout,
  // then stops the thread and marks timed_out), joins it and returns what
  // happened. Later calls return the same result.
  ScriptResult finish(Milliseconds timeout = default_finish_timeout);

  bool listening = false;  // the listening socket is bound
  uint16_t port = 0;       // where it listens, host byte order
  // The socket of a client in the test process, for await_taken; the test
  // sets it once connected (from any thread, at any time).
  std::atomic<int> client_fd{-1};

  // Internals, shared with the script thread.
  std::vector<ScriptStep> script;
  Milliseconds accept_timeout;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};  // finish() writes here to stop the thread early
  ScriptResult result;          // written by the thread, read after the join
  bool finished = false;        // joined
  std::mutex mutex;             // guards done
  std::condition_variable done_signal;
  bool done = false;            // the script thread has ended
  std::thread thread;
};

//-----------------------------------------------------------------------------
// Program runs
//-----------------------------------------------------------------------------

struct ProgramRun {
  bool started = false;    // the program could be spawned
  bool exited = false;     // ended by itself through exit
  int exit_status = -1;    // its exit status, when exited
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed (SIGKILL) after the time-out
  std::string output;      // everything it wrote to its standard output
  std::string error_output;  // its standard error, when captured
};

struct ProgramOptions {
  std::vector<std::string> environment;  // "NAME=value" entries added to the tests' own
  bool capture_error = false;            // standard error into ProgramRun::error_output
  std::function<void(int)> started;      // called with the process id once it runs
  Milliseconds timeout = default_program_timeout;
};

// Runs path with the arguments (argv[0] is path), its standard output
// captured through a pipe and its standard error shared with the tests
// (captured too on request).
ProgramRun run_program(const std::string& path, const std::vector<std::string>& arguments,
                       Milliseconds timeout = default_program_timeout);
ProgramRun run_program(const std::string& path, const std::vector<std::string>& arguments,
                       const ProgramOptions& options);

// run_program on the kartpilot executable that was built with the tests.
ProgramRun run_kartpilot(const std::vector<std::string>& arguments,
                         Milliseconds timeout = default_program_timeout);
ProgramRun run_kartpilot(const std::vector<std::string>& arguments,
                         const ProgramOptions& options);

struct PrivateNetworkRun {
  bool made = false;   // the network namespace could be made; otherwise nothing ran
  ProgramRun run;      // the program, when made
  ScriptResult result; // the script server's side, when made
};

// Runs the kartpilot executable in a network namespace of its own (its
// loopback interface brought up, nothing else in it), where a script server
// listens on 127.0.0.1:port. A fixed port can so be tested while the machine
// uses it for something else. Where the system allows no such namespace (no
// privilege and no user namespaces), made is false.
PrivateNetworkRun run_kartpilot_in_private_network(std::vector<ScriptStep> script, uint16_t port,
                                                   const std::vector<std::string>& arguments,
                                                   Milliseconds timeout = default_program_timeout);

}  // namespace kartpilot::test_support
