/*
 * Connects tests to the arena in three ways: blocking sockets that play a client, a server thread
 * inside the test, and child processes watched through a pipe. Incoming bytes are appended to a
 * buffer kept in the caller's record, so a line split across two reads is joined and bytes past
 * the wanted line wait for the next call. A server run goes through start_server, the clients and
 * then finish_server; a child goes through start_arena, the waits and then finish_arena.
 */
#include "arena/tests/scripted.h"
#include "text/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kartpilot::arena::scripted {

using Clock = std::chrono::steady_clock;

// The budget of one whole wait, turned into a fixed deadline at its start, so a child that keeps
// writing cannot stretch it.
constexpr auto patience = std::chrono::seconds(20);

Client connect_client(uint16_t port) {
  Client c;
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Limits one recv, not a whole next_line: a peer sending a few bytes every 4 s without a newline
  // keeps that call going.
  timeval tv{5, 0};
  ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(c.fd);
    c.fd = -1;
  }
  return c;
}

void send_text(Client& c, const std::string& text) {
  // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and end the whole
  // test program.
  ssize_t ignored = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
  (void)ignored;
}

std::optional<std::string> next_line(Client& c) {
  for (;;) {
    // The buffer is searched before the socket is read, since one recv may bring several lines:
    // after "a\nb\n" this call returns "a" and the next returns "b" without a recv.
    size_t nl = c.buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = c.buffer.substr(0, nl);
      c.buffer.erase(0, nl + 1);
      return line;
    }
    char block[65536];
    ssize_t n = ::recv(c.fd, block, sizeof block, 0);
    if (n <= 0) return std::nullopt;
    c.buffer.append(block, static_cast<size_t>(n));
  }
}

void close_client(Client& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

int32_t log_in(Client& c, const std::string& name) {
  send_text(c, name + "\n");
  std::optional<std::string> welcome = next_line(c);
  if (!welcome) return -1;
  Json root(cJSON_Parse(welcome->c_str()));
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "id");
  // A welcome that is not JSON also ends here, because cJSON's lookups accept a null root and find
  // nothing.
  if (!cJSON_IsNumber(id)) return -1;
  send_text(c, "1\n");
  return id->valueint;
}

Track oval() {
  Result<Track> load = load_track(std::string(KARTPILOT_ARENA_TRACKS) + "/oval.json");
  EXPECT_TRUE(load.ok()) << load.error;
  return load.value;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::filesystem::path fresh_folder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kartpilot-arena-" + name + "-XXXXXX")).string();
  // mkdtemp writes the chosen letters over the X's in place, so afterwards the pattern itself is
  // the folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder " << pattern << ": " << std::strerror(errno);
    return {};
  }
  return pattern;
}

bool converts_from_utf8(const std::string& text) {
  iconv_t cd = ::iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no UTF-8 converter";
    return false;
  }
  std::string input = text;
  char* in = input.data();
  size_t in_left = input.size();
  bool good = true;
  while (in_left > 0 && good) {
    char block[4096];
    char* out = block;
    size_t out_left = sizeof block;
    if (::iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
      // E2BIG only says the block is full, and iconv has already moved the input on. A block holds
      // 1024 code points of 4 bytes, so 3000 ASCII characters take three rounds. An invalid or
      // cut-off sequence gives another error and ends the loop.
      good = errno == E2BIG;
    }
  }
  ::iconv_close(cd);
  return good;
}

Json strict_json(const std::string& text) {
  if (!converts_from_utf8(text)) return nullptr;
  const char* end = nullptr;
  Json root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
  // The parser accepts text after the document, so the end pointer is checked here: even a newline
  // after the closing brace is refused.
  if (root == nullptr || end != text.data() + text.size()) return nullptr;
  return root;
}

ProgramRun run_program(const std::string& arguments) {
  return run_binary(KARTPILOT_ARENA_BINARY, arguments);
}

ProgramRun run_binary(const std::string& binary, const std::string& arguments) {
  ProgramRun run;
  std::string command = binary + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char block[4096];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) run.output.append(block, n);
  // Called after the output's end was read; pclose waits for the child, which could otherwise hang
  // on a full pipe.
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void start_server(ServerRun& run, const Track& track, const ServerSettings& settings) {
  run.listener = open_listener(0);
  ASSERT_GE(run.listener.fd, 0) << run.listener.error;
  // The thread holds references to run and track, so both must stay alive and in place until
  // finish_server; the settings are copied.
  run.thread = std::thread([&run, &track, settings] {
    run.result = run_race(run.listener, track, settings);
  });
}

void finish_server(ServerRun& run) {
  // The join comes first because the thread still uses the listener, and run.result may be read
  // only after it.
  run.thread.join();
  close_listener(run.listener);
}

ArenaProcess::~ArenaProcess() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (error_fd >= 0) ::close(error_fd);
}

void start_arena(ArenaProcess& arena, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output_file) {
  arena.output_file = output_file;
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return;
  std::vector<std::string> words{KARTPILOT_ARENA_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of words, which must not change until the exec. The list
  // is built before the fork so that the child allocates nothing.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // a group of its own, as a shell starts a job
    int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stream buffers copied from the test program; finish_arena
    // then reports 127.
    if (out < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(error_pipe[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(error_pipe[1]);
  // With the parent's write end closed, the pipe ends when the child's side does; kept open, it
  // would make read_error wait out its deadline.
  arena.pid = pid;
  arena.error_fd = error_pipe[0];
}

namespace {

// Reads what the pipe has within the time left; false at its end or when
// time ran out.
bool read_error(ArenaProcess& arena, Clock::time_point deadline) {
  if (arena.error_fd < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{arena.error_fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char block[4096];
  ssize_t n = ::read(arena.error_fd, block, sizeof block);
  if (n <= 0) {
    ::close(arena.error_fd);
    // Tells the pipe's end from a timeout, since both return false; finish_arena relies on it.
    arena.error_fd = -1;
    return false;
  }
  arena.error.append(block, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::optional<std::string> wait_for_note(ArenaProcess& arena, std::string_view text) {
  auto deadline = Clock::now() + patience;
  for (;;) {
    size_t at = arena.error.find(text);
    if (at != std::string::npos) {
      size_t start = arena.error.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      size_t end = arena.error.find('\n', at);
      if (end != std::string::npos) return arena.error.substr(start, end - start);
    }
    if (!read_error(arena, deadline)) return std::nullopt;
  }
}

uint16_t wait_for_port(ArenaProcess& arena) {
  std::optional<std::string> line = wait_for_note(arena, "listening on 127.0.0.1:");
  if (!line) return 0;
  return static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

int finish_arena(ArenaProcess& arena) {
  auto deadline = Clock::now() + patience;
  while (read_error(arena, deadline)) {
  }
  if (arena.pid <= 0) return -1;
  bool stuck = arena.error_fd >= 0;  // its standard error is still open
  if (stuck) {
    ADD_FAILURE() << "the arena did not end within " << patience.count() << " s";
    ::kill(arena.pid, SIGKILL);
    ::close(arena.error_fd);
    arena.error_fd = -1;
  }
  int status = 0;
  if (::waitpid(arena.pid, &status, 0) != arena.pid) return -1;
  // The pid is reaped and may be given to another process, so the destructor must not signal it.
  arena.pid = -1;
  if (stuck) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool wait_for_lines(const std::filesystem::path& file, size_t lines) {
  // Woken by every change in the file's folder, so no time goes by unseen.
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, file.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  auto deadline = Clock::now() + patience;
  bool enough = false;
  for (;;) {
    // The watch was set before this read, so a change between reading and polling stays queued and
    // wakes the poll.
    std::string text = file_text(file);
    enough = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (enough || left <= 0) break;
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char events[4096];
    // Only empties the queue; left unread, the events would make the next poll return at once and
    // the loop spin.
    ssize_t ignored = ::read(watch, events, sizeof events);
    (void)ignored;
  }
  ::close(watch);
  return enough;
}

}  // namespace kartpilot::arena::scripted
