// The arena's reading of a player's lines: a player on 127.0.0.1 sends the
// input to a lockstep race on the oval. The input is split into lines; the
// player sends at once everything up to the line that reads "1" (its name,
// the lines before the ready answer), then one answer per tick message: the
// next lines up to the first one with content (empty lines carry nothing),
// and "0" once the input is used up; any unfinished tail goes with the answer
// to the last tick.
//
// Model of the server's reading: a "\r" before the newline is dropped, empty
// lines are skipped; the first line is the name; lines before "1" are
// garbage; an answer is garbage unless it is blanks, decimal digits and
// blanks with a value in 0..63. Checked: the race is played to its end with
// the player in it, no answer is missed or late, the garbage count is the
// model's, and the name kept is short, printable and UTF-8.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text/text.h"
#include "fuzz/fuzz_support.h"
#include "arena/rules.h"
#include "arena/server.h"

namespace {

using kartpilot::fuzz::require;

// Below the server's longest line (64 KiB), whose handling depends on how
// the bytes are cut into receives.
constexpr size_t max_input = 1 << 15;
constexpr int32_t race_ticks = 24;

struct Plan {
  std::string before_race;            // sent at once after connecting
  std::vector<std::string> answers;   // one per tick message, each ending in "\n"
  std::string tail;                   // the unfinished last line
  int32_t garbage_before = 0;         // lines before "1", the name not counted
  std::vector<bool> answer_is_garbage;
};

std::string content(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

bool is_command(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const size_t digits = i;
  uint32_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value > 63 ? value : value * 10 + static_cast<uint32_t>(line[i] - '0');
    ++i;
  }
  if (i == digits) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i == line.size() && value <= 63;
}

// Empty when the input never says "1" after a name: such a player never gets
// into the race, which only the join time-out would end.
bool plan_of(std::string_view input, Plan& plan) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl = input.find('\n'); nl != std::string_view::npos; nl = input.find('\n', start)) {
    lines.push_back(input.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  plan.tail = std::string(input.substr(start));
  size_t i = 0;
  bool named = false;
  bool ready = false;
  for (; i < lines.size() && !ready; ++i) {
    plan.before_race.append(lines[i]);
    const std::string line = content(lines[i].substr(0, lines[i].size() - 1));
    if (line.empty()) continue;
    if (!named) {
      named = true;
    } else if (line == "1") {
      ready = true;
    } else {
      ++plan.garbage_before;
    }
  }
  if (!ready) return false;
  std::string answer;
  for (; i < lines.size(); ++i) {
    answer.append(lines[i]);
    const std::string line = content(lines[i].substr(0, lines[i].size() - 1));
    if (line.empty()) continue;
    plan.answers.push_back(answer);
    plan.answer_is_garbage.push_back(!is_command(line));
    answer.clear();
  }
  // Empty lines after the last answer go with the tail.
  plan.tail = answer + plan.tail;
  return true;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the server closed: the race is over
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Plays the plan until the server closes the connection.
void play(uint16_t port, const Plan& plan) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "the player's socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "the player could not connect");
  send_all(fd, plan.before_race);
  size_t lines = 0;  // welcome, then ticks
  size_t answered = 0;
  char block[65536];
  for (;;) {
    const ssize_t received = ::recv(fd, block, sizeof block, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    for (ssize_t k = 0; k < received; ++k) {
      if (block[k] != '\n') continue;
      if (lines++ == 0) continue;  // the welcome
      send_all(fd, answered < plan.answers.size() ? std::string_view(plan.answers[answered]) : "0\n");
      ++answered;
      if (answered == static_cast<size_t>(race_ticks)) send_all(fd, plan.tail);
    }
  }
  ::close(fd);
}

const kartpilot::arena::Track& oval() {
  static const kartpilot::Result<kartpilot::arena::Track> load =
      kartpilot::arena::load_track(KARTPILOT_FUZZ_TRACK);
  require(load.ok(), "the oval track does not load");
  return load.value;
}

kartpilot::arena::Listener& listener() {
  static kartpilot::arena::Listener open = kartpilot::arena::open_listener(0);
  require(open.fd >= 0, "the arena cannot listen on 127.0.0.1");
  return open;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_input) return 0;
  Plan plan;
  if (!plan_of(std::string_view(reinterpret_cast<const char*>(data), size), plan)) return 0;

  kartpilot::arena::ServerSettings settings;
  settings.players = 1;
  settings.laps = 1;
  settings.tick_limit = race_ticks;
  // The player answers at once; the time-outs only end a run that has gone wrong.
  settings.tick_timeout = 20.0;
  settings.welcome_timeout = 20.0;
  settings.join_timeout = 20.0;
  kartpilot::arena::Listener& server = listener();
  std::thread player(play, server.port, std::cref(plan));
  const kartpilot::arena::RaceResult result = kartpilot::arena::run_race(server, oval(), settings);
  player.join();

  require(result.ok, "the race was not played");
  require(result.players.size() == 1, "the player is not in the race");
  const kartpilot::arena::PlayerResult& p = result.players[0];
  require(!p.left, "the player counts as gone");
  require(p.missed_answers == 0 && p.late_answers == 0, "an answer counts as missed or late");
  int32_t garbage = plan.garbage_before;
  for (size_t i = 0; i < plan.answers.size() && i < static_cast<size_t>(result.ticks); ++i) {
    garbage += plan.answer_is_garbage[i] ? 1 : 0;
  }
  require(p.garbage_lines == garbage, "the garbage count differs from the model");
  require(!p.name.empty() && p.name.size() <= 32, "the player's name is empty or long");
  for (char c : p.name) {
    require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "the player's name holds a control byte");
  }
  require(kartpilot::valid_utf8(p.name), "the player's name is not UTF-8");
  return 0;
}
