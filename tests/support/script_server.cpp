// The scripted server tests talk to, and the driver started as a program.
//
// Index
//   - Playing the script   Wait, wait_readable, Peer, take_available, record_until,
//                          client_took_everything, record_until_taken, reset, play,
//                          close_fd
//   - Script steps         send_bytes, await_lines, await_taken, close_connection,
//                          reset_connection, run_action, split_lines
//   - The server           start, unused_port, ScriptServer, finish
//   - Programs             argv_of, words_of, collect
//   - Running programs     listen_in_new_network, send_socket, receive_socket,
//                          run_program, run_kartpilot
#include "support/script_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kartpilot::test_support {
namespace {

//-----------------------------------------------------------------------------
// Playing the script
//-----------------------------------------------------------------------------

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

// Whether every byte sent to the watched client has reached its socket (the
// server's send queue holds nothing unacknowledged) and the client has taken
// it from there.
bool client_took_everything(const ScriptServer& server, const Peer& peer) {
  const int client = server.client_fd.load();
  int unsent = 0;
  int unread = 0;
  return client >= 0 && ::ioctl(peer.fd, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
         ::ioctl(client, FIONREAD, &unread) == 0 && unread == 0;
}

// Records until the watched client has taken everything sent, looking again
// every millisecond; false when the client closes, the deadline passes or the
// stop pipe is written first.
bool record_until_taken(const ScriptServer& server, Peer& peer, ScriptResult& result, int stop_fd,
                        Clock::time_point deadline) {
  while (!client_took_everything(server, peer)) {
    if (peer.closed || Clock::now() >= deadline) return false;
    const auto look_again = std::min(deadline, Clock::now() + Milliseconds(1));
    const Wait wait = wait_readable(peer.fd, stop_fd, look_again);
    if (wait == Wait::stopped) return false;
    if (wait == Wait::ready) take_available(peer, result);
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
      case StepKind::await_taken:
        if (!record_until_taken(server, peer, result, stop_fd, Clock::now() + step.time)) {
          result.timed_out = true;
          reset(peer);
          return;
        }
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

//-----------------------------------------------------------------------------
// Script steps
//-----------------------------------------------------------------------------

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

ScriptStep await_taken(Milliseconds timeout) {
  ScriptStep step;
  step.kind = StepKind::await_taken;
  step.time = timeout;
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

//-----------------------------------------------------------------------------
// The server
//-----------------------------------------------------------------------------

namespace {

// Finds the port of the listening socket and starts the script thread; on
// failure the socket is closed and nothing runs.
void start(ScriptServer& server) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(server.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(server.stop_pipe, O_CLOEXEC) != 0) {
    close_fd(server.listen_fd);
    return;
  }
  server.port = ntohs(address.sin_port);
  server.listening = true;
  server.thread = std::thread([&server] {
    play(server);
    const std::lock_guard<std::mutex> lock(server.mutex);
    server.done = true;
    server.done_signal.notify_all();
  });
}

}  // namespace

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
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 4) != 0) {
    close_fd(listen_fd);
    return;
  }
  start(*this);
}

ScriptServer::ScriptServer(std::vector<ScriptStep> steps, ListeningSocket socket,
                           Milliseconds accept_wait)
    : script(std::move(steps)), accept_timeout(accept_wait), listen_fd(socket.fd) {
  if (listen_fd >= 0) start(*this);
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

//-----------------------------------------------------------------------------
// Programs
//-----------------------------------------------------------------------------

namespace {

// argv for path and its arguments; the words must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

std::vector<std::string> words_of(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// Reads the started program's output (and its standard error, when err is
// not -1) until their end, kills the program past the deadline (which ends
// the output too), and reaps it.
void collect(ProgramRun& run, pid_t pid, int out, int err, Milliseconds timeout) {
  run.started = true;
  const auto deadline = Clock::now() + timeout;
  char block[4096];
  int pipes[2] = {out, err};
  int open_pipes = err >= 0 ? 2 : 1;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 && !run.timed_out) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
    }
    pollfd fds[2] = {{pipes[0], POLLIN, 0}, {pipes[1], POLLIN, 0}};
    const int wait_ms = run.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000));
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (run.timed_out) break;  // killed, yet something else holds the pipe
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      if (pipes[k] < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(pipes[k], block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(pipes[k]);
        pipes[k] = -1;
        open_pipes -= 1;
        continue;
      }
      (k == 0 ? run.output : run.error_output).append(block, static_cast<std::size_t>(n));
    }
  }
  for (const int fd : pipes) {
    if (fd >= 0) ::close(fd);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.exited = !run.timed_out;
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
}

//-----------------------------------------------------------------------------
// Running programs
//-----------------------------------------------------------------------------

// In the child of a fork, before it runs the program: a network namespace
// of its own (with a user namespace of its own where that takes no
// privilege), its loopback interface up, and a socket listening on
// 127.0.0.1:port there. Only system calls: the parent may have threads.
// Returns the listening socket, or -1.
int listen_in_new_network(uint16_t port) {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return -1;
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return -1;
  ifreq loopback{};
  std::memcpy(loopback.ifr_name, "lo", 3);
  const bool up = ::ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP),
                   ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
  ::close(control);
  if (!up) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0)
    return -1;
  return fd;
}

// Hands a socket (or, for -1, the news that there is none) through a
// Unix-domain socket.
void send_socket(int channel, int fd) {
  char byte = fd >= 0 ? 'y' : 'n';
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  while (::sendmsg(channel, &message, 0) < 0 && errno == EINTR) {
  }
}

int receive_socket(int channel) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t n;
  while ((n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  const cmsghdr* header = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

}  // namespace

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
  std::vector<std::string> words = words_of(path, arguments);
  const std::vector<char*> argv = argv_of(words);
  int err[2] = {-1, -1};
  if (options.capture_error && ::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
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
  collect(run, pid, out[0], err[0], options.timeout);
  return run;
}

ProgramRun run_kartpilot(const std::vector<std::string>& arguments, Milliseconds timeout) {
  return run_program(KARTPILOT_BINARY, arguments, timeout);
}

PrivateNetworkRun run_kartpilot_in_private_network(std::vector<ScriptStep> script, uint16_t port,
                                                   const std::vector<std::string>& arguments,
                                                   Milliseconds timeout) {
  PrivateNetworkRun outcome;
  int out[2];
  int channel[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return outcome;
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return outcome;
  }
  // Everything the child needs is made before the fork: it allocates nothing.
  std::vector<std::string> words = words_of(KARTPILOT_BINARY, arguments);
  const std::vector<char*> argv = argv_of(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = listen_in_new_network(port);
    send_socket(channel[1], fd);
    if (fd < 0) ::_exit(127);
    ::close(fd);
    ::dup2(out[1], STDOUT_FILENO);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(channel[1]);
  const int listening = pid > 0 ? receive_socket(channel[0]) : -1;
  ::close(channel[0]);
  if (listening < 0) {
    ::close(out[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
  }
  outcome.made = true;
  ScriptServer server(std::move(script), ListeningSocket{listening});
  collect(outcome.run, pid, out[0], -1, timeout);
  outcome.result = server.finish();
  return outcome;
}

ProgramRun run_kartpilot(const std::vector<std::string>& arguments,
                         const ProgramOptions& options) {
  return run_program(KARTPILOT_BINARY, arguments, options);
}

}  // namespace kartpilot::test_support
