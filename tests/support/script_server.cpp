#include "support/script_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kartpilot::test_support {
namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { ready, timeout, stopped };

// Waits until fd is readable, the stop pipe is written, or the deadline.
Wait wait_readable(int fd, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::timeout;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::stopped;
    if (fds[1].revents != 0) return Wait::stopped;
    if (fds[0].revents != 0) return Wait::ready;
  }
}

// The client side of one accepted connection, as the script thread sees it.
struct Peer {
  int fd = -1;
  bool closed = false;        // the client ended its side (or the link broke)
  std::size_t newlines = 0;   // newlines received so far
};

// Takes whatever the client has sent without blocking.
void take_available(Peer& peer, ScriptResult& result) {
  char block[65536];
  for (;;) {
    const ssize_t n = ::recv(peer.fd, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      const auto now = Clock::now();
      result.received.append(block, static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        if (block[i] != '\n') continue;
        peer.newlines += 1;
        result.line_times.push_back(now);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    peer.closed = true;  // 0: orderly close; anything else: the link is gone
    return;
  }
}

// Records until the condition holds, the client closes, the deadline passes
// or the stop pipe is written. Returns whether the condition held.
template <typename Condition>
bool record_until(Peer& peer, ScriptResult& result, int stop_fd, Clock::time_point deadline,
                  Condition condition) {
  while (!condition()) {
    if (peer.closed) return false;
    if (wait_readable(peer.fd, stop_fd, deadline) != Wait::ready) return false;
    take_available(peer, result);
  }
  return true;
}

void reset(Peer& peer) {
  linger abort{1, 0};
  ::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(peer.fd);
  peer.fd = -1;
}

void play(ScriptServer& server) {
  ScriptResult& result = server.result;
  const int stop_fd = server.stop_pipe[0];
  if (wait_readable(server.listen_fd, stop_fd, Clock::now() + server.accept_timeout) !=
      Wait::ready) {
    result.timed_out = true;
    return;
  }
  Peer peer;
  peer.fd = ::accept4(server.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer.fd < 0) {
    result.timed_out = true;
    return;
  }
  result.accepted = true;
  // A client that stops reading can't block a send for longer than an await.
  timeval send_timeout{default_await_timeout.count() / 1000, 0};
  ::setsockopt(peer.fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  for (const ScriptStep& step : server.script) {
    switch (step.kind) {
      case StepKind::send: {
        const ssize_t sent = ::send(peer.fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          result.timed_out = true;
          reset(peer);
          return;
        }
        break;
      }
      case StepKind::await_lines: {
        const std::size_t wanted = step.lines;
        if (!record_until(peer, result, stop_fd, Clock::now() + step.time,
                          [&] { return peer.newlines >= wanted; })) {
          result.timed_out = true;
          reset(peer);
          return;
        }
        break;
      }
      case StepKind::pause:
        record_until(peer, result, stop_fd, Clock::now() + step.time, [] { return false; });
        break;
      case StepKind::close:
        ::shutdown(peer.fd, SHUT_WR);
        break;
      case StepKind::reset:
        take_available(peer, result);
        reset(peer);
        return;
      case StepKind::action:
        if (step.action) step.action();
        break;
    }
  }
  // Script over: the client reads the end of the stream; record until it
  // closes too. finish() bounds this wait through the stop pipe.
  ::shutdown(peer.fd, SHUT_WR);
  const auto forever = Clock::now() + std::chrono::hours(24);
  record_until(peer, result, stop_fd, forever, [] { return false; });
  ::close(peer.fd);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ScriptStep send_bytes(std::string bytes) {
  ScriptStep step;
  step.kind = StepKind::send;
  step.bytes = std::move(bytes);
  return step;
}

ScriptStep await_lines(std::size_t total_lines, Milliseconds timeout) {
  ScriptStep step;
  step.kind = StepKind::await_lines;
  step.lines = total_lines;
  step.time = timeout;
  return step;
}

ScriptStep pause_for(Milliseconds duration) {
  ScriptStep step;
  step.kind = StepKind::pause;
  step.time = duration;
  return step;
}

ScriptStep close_connection() {
  ScriptStep step;
  step.kind = StepKind::close;
  return step;
}

ScriptStep reset_connection() {
  ScriptStep step;
  step.kind = StepKind::reset;
  return step;
}

ScriptStep run_action(std::function<void()> action) {
  ScriptStep step;
  step.kind = StepKind::action;
  step.action = std::move(action);
  return step;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', start)) {
    lines.push_back(text.substr(start, p - start));
    start = p + 1;
  }
  return lines;
}

uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

ScriptServer::ScriptServer(std::vector<ScriptStep> steps, uint16_t wanted_port,
                           Milliseconds accept_wait)
    : script(std::move(steps)), accept_timeout(accept_wait) {
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listen_fd < 0) return;
  const int yes = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(wanted_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 4) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    close_fd(listen_fd);
    return;
  }
  port = ntohs(address.sin_port);
  listening = true;
  thread = std::thread([this] {
    play(*this);
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_signal.notify_all();
  });
}

ScriptServer::~ScriptServer() { finish(); }

ScriptResult ScriptServer::finish(Milliseconds timeout) {
  if (finished) return result;
  finished = true;
  if (thread.joinable()) {
    bool ended;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ended = done_signal.wait_for(lock, timeout, [this] { return done; });
    }
    if (!ended) {
      const char stop = 's';
      const ssize_t written = ::write(stop_pipe[1], &stop, 1);
      static_cast<void>(written);
    }
    thread.join();
    if (!ended) result.timed_out = true;
  }
  close_fd(listen_fd);
  close_fd(stop_pipe[0]);
  close_fd(stop_pipe[1]);
  return result;
}

ProgramRun run_program(const std::string& path, const std::vector<std::string>& arguments,
                       Milliseconds timeout) {
  ProgramOptions options;
  options.timeout = timeout;
  return run_program(path, arguments, options);
}

ProgramRun run_program(const std::string& path, const std::vector<std::string>& arguments,
                       const ProgramOptions& options) {
  ProgramRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  int err[2] = {-1, -1};
  if (options.capture_error && ::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }

  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = options.environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.capture_error) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    return run;
  }
  run.started = true;
  if (options.started) options.started(pid);

  // Read until the end of the output; past the deadline the program is
  // killed, which ends the output too.
  const auto deadline = Clock::now() + options.timeout;
  char block[4096];
  int open_pipes = err[0] >= 0 ? 2 : 1;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 && !run.timed_out) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const int wait_ms = run.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000));
    const int ready = ::poll(fds, err[0] >= 0 ? 2 : 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (run.timed_out) break;  // killed, yet something else holds the pipe
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      int& fd = k == 0 ? out[0] : err[0];
      if (fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
        fds[k].fd = -1;
        open_pipes -= 1;
        continue;
      }
      (k == 0 ? run.output : run.error_output).append(block, static_cast<std::size_t>(n));
    }
  }
  if (out[0] >= 0) ::close(out[0]);
  if (err[0] >= 0) ::close(err[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.exited = !run.timed_out;
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

ProgramRun run_kartpilot(const std::vector<std::string>& arguments, Milliseconds timeout) {
  return run_program(KARTPILOT_BINARY, arguments, timeout);
}

ProgramRun run_kartpilot(const std::vector<std::string>& arguments,
                         const ProgramOptions& options) {
  return run_program(KARTPILOT_BINARY, arguments, options);
}

}  // namespace kartpilot::test_support
