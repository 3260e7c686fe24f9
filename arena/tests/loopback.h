// Test support: the race server in a thread of its own and scripted players
// on blocking loopback sockets, for tests that play a race over real TCP.
#pragma once

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game.h"
#include "server.h"

namespace kartpilot::arena::loopback {

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A scripted player: a blocking socket whose receives give up after 5 s.
struct Client {
  int fd = -1;
  std::string buffer;
};

inline Client connect_client(uint16_t port) {
  Client c;
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

inline void send_text(Client& c, const std::string& text) {
  ssize_t ignored = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
  (void)ignored;
}

// The next line, or nothing once the server has closed (or after 5 s).
inline std::optional<std::string> next_line(Client& c) {
  for (;;) {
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

inline void close_client(Client& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// Sends the name, reads the welcome and answers "1"; the welcome's id or -1.
inline int32_t log_in(Client& c, const std::string& name, std::string* welcome_line = nullptr) {
  send_text(c, name + "\n");
  std::optional<std::string> welcome = next_line(c);
  if (!welcome) return -1;
  if (welcome_line != nullptr) *welcome_line = *welcome;
  Json root(cJSON_Parse(welcome->c_str()));
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "id");
  if (!cJSON_IsNumber(id)) return -1;
  send_text(c, "1\n");
  return id->valueint;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A member of a parsed object by a path of keys; null where one is missing.
inline const cJSON* at(const cJSON* item, std::initializer_list<const char*> keys) {
  for (const char* key : keys) item = cJSON_GetObjectItemCaseSensitive(item, key);
  return item;
}

inline double number_at(const cJSON* item, std::initializer_list<const char*> keys) {
  const cJSON* found = at(item, keys);
  return cJSON_IsNumber(found) ? found->valuedouble : -1.0;
}

// The position of the car with the id in a tick message; false without one.
inline bool own_position(const std::string& tick_line, int32_t id, Vec& pos) {
  Json tick(cJSON_Parse(tick_line.c_str()));
  const cJSON* cars = cJSON_GetObjectItemCaseSensitive(tick.get(), "cars");
  for (const cJSON* car = cJSON_IsArray(cars) ? cars->child : nullptr; car != nullptr;
       car = car->next) {
    if (number_at(car, {"id"}) != id) continue;
    pos = {static_cast<float>(number_at(car, {"pos", "x"})),
           static_cast<float>(number_at(car, {"pos", "y"}))};
    return true;
  }
  return false;
}

// The arena program as users start it: its exit status and everything it
// wrote to the standard output and error.
struct ProgramRun {
  int status = -1;
  std::string output;
};

inline ProgramRun run_arena(const std::string& arguments) {
  ProgramRun run;
  std::string command = std::string(KARTPILOT_ARENA_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char block[4096];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) run.output.append(block, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The server plays one race in a thread of its own while the test plays.
struct ServerRun {
  Listener listener;
  RaceResult result;
  std::thread thread;
};

inline void start_server(ServerRun& run, const Track& track, const ServerSettings& settings) {
  run.listener = open_listener(0);
  ASSERT_GE(run.listener.fd, 0) << run.listener.error;
  run.thread = std::thread([&run, &track, settings] {
    run.result = run_race(run.listener, track, settings);
  });
}

inline void finish_server(ServerRun& run) {
  if (run.thread.joinable()) run.thread.join();
  close_listener(run.listener);
}

}  // namespace kartpilot::arena::loopback
