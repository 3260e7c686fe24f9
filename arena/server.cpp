// The race server's event loop: one thread, non-blocking sockets and poll().
// Gathering lets players log in and get ready; racing sends the tick
// messages, collects the answers (lockstep or real time) and plays the ticks.
//
// Index
//   - State          Phase, Player, Server
//   - Notes and recordings
//                    note, who, seconds_text, micros_since, record,
//                    end_recording, open_recording
//   - Connections    close_player, leave, flush, send_line
//   - Lines          parse_command, clean_name, on_answer, on_line,
//                    take_lines, receive
//   - Polling        accept_new, Slot, Owner, pump
//   - Gathering      count_ready, expire_logins, drivers_gone, gather
//   - Racing         all_answered, send_tick, add_replay_line, play_tick,
//                    close_all, line_up, race_ticks
//   - Results        median, add_player_results
//   - Listening      open_listener, close_listener
//   - Serving        run_race
#include "arena/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "recording/received.h"
#include "recording/recording.h"
#include "text/text.h"

namespace kartpilot::arena {

namespace {

//-----------------------------------------------------------------------------
// State
//-----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr size_t max_line = 65536;               // bytes; longer lines are garbage
constexpr size_t max_pending_output = 64u << 20;  // bytes a player may leave unread
constexpr size_t max_name = 32;                   // bytes of a player name kept
constexpr auto realtime_period = std::chrono::microseconds(33333);

enum class Phase {
  naming,    // connected, name line awaited
  welcomed,  // welcome sent, "1" awaited
  ready,     // answered "1", waits for the start
  racing,    // has a car
  gone,      // closed
};

struct Player {
  int fd = -1;
  int32_t id = -1;            // given when the name arrives
  std::string name;
  int32_t program = -1;       // the started program whose listener it came through; -1: none
  Phase phase = Phase::naming;
  std::string in;             // received bytes without a newline yet
  std::string out;            // bytes not yet sent
  bool skipping = false;      // dropping the rest of an overlong line
  Clock::time_point since;    // connected, or welcome sent
  Clock::time_point connected;
  std::string started;        // when it connected, UTC, for its recording
  LineFile recording;         // what it was sent and what it answered
  std::string entry;          // the recording entry being written; kept to reuse its storage
  int32_t car = -1;           // index in the race's cars
  int32_t answers = 0;        // answer lines received during the race
  int32_t command = 0;        // the command its car is driven with
  bool left = false;          // closed its connection during the race
  int32_t missed = 0;
  int32_t late = 0;
  int32_t garbage = 0;
  std::vector<double> latency_ms;
};

struct Server {
  Listener* listener = nullptr;
  const Track* track = nullptr;
  const ServerSettings* settings = nullptr;
  std::vector<Player> players;
  int32_t next_id = 0;
  bool racing = false;
  int32_t ticks_sent = 0;                  // tick messages sent
  int32_t ticks_played = 0;                // ticks stepped
  std::vector<Clock::time_point> sent_at;  // per tick message
  Race race;
  bool interrupted = false;                // interrupt_fd became readable
  LineFile replay;
};

//-----------------------------------------------------------------------------
// Notes and recordings
//-----------------------------------------------------------------------------

void note(const Server& server, const std::string& text) {
  if (server.settings->progress != nullptr) {
    std::fprintf(server.settings->progress, "kartpilot-arena: %s\n", text.c_str());
    std::fflush(server.settings->progress);
  }
}

std::string who(const Player& p) { return p.name + " (id " + std::to_string(p.id) + ")"; }

std::string seconds_text(int32_t ticks) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", static_cast<double>(ticks) / 30.0);
  return buffer;
}

int64_t micros_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

// A line the player was sent (in) or answered (out), in one write.
void record(Player& p, Direction direction, std::string_view line) {
  if (p.recording.fd < 0) return;
  p.entry.clear();
  append_line_entry(p.entry, micros_since(p.connected), direction, line);
  write_lines(p.recording, p.entry);
}

// The recording's last entry, `why` the connection ended; the file is closed.
void end_recording(Player& p, std::string_view why) {
  if (p.recording.fd < 0) return;
  p.entry.clear();
  append_end_entry(p.entry, micros_since(p.connected), why);
  write_lines(p.recording, p.entry);
  close_line_file(p.recording);
}

// The recording starts once the player has an id (its name has arrived).
void open_recording(const Server& server, Player& p) {
  const ServerSettings& s = *server.settings;
  if (s.recording_dir.empty()) return;
  std::string path = s.recording_dir + "/recording-" + std::to_string(p.id) + ".jsonl";
  p.recording = open_line_file(path);
  if (p.recording.fd < 0) {
    note(server, "cannot write " + path + ": " + std::strerror(errno));
    return;
  }
  // The server is the address the player connected to (a started program
  // has a port of its own); the header's "driver" is this build's version,
  // and the program at the other end is known by the name it gave ("player").
  sockaddr_in local{};
  socklen_t length = sizeof local;
  uint16_t port = server.listener->port;
  if (::getsockname(p.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) port = ntohs(local.sin_port);
  p.entry.clear();
  append_recording_header(p.entry, p.started, "127.0.0.1:" + std::to_string(port), p.name);
  write_lines(p.recording, p.entry);
}

//-----------------------------------------------------------------------------
// Connections
//-----------------------------------------------------------------------------

// `why` is the recording's last word on the connection.
void close_player(Player& p, std::string_view why) {
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
  if (p.phase == Phase::racing) p.left = true;
  p.phase = Phase::gone;
  end_recording(p, why);
}

void leave(Server& server, Player& p, const std::string& why) {
  bool was_racing = p.phase == Phase::racing;
  if (p.id >= 0 && p.phase != Phase::gone) note(server, who(p) + " " + why);
  close_player(p, "disconnected");
  if (was_racing && p.car >= 0) server.race.cars[static_cast<size_t>(p.car)].active = false;
}

void flush(Server& server, Player& p) {
  while (!p.out.empty() && p.fd >= 0) {
    ssize_t n = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    leave(server, p, "left (the connection failed)");
    return;
  }
}

void send_line(Server& server, Player& p, const std::string& text) {
  if (p.fd < 0) return;
  record(p, Direction::in, text);
  p.out += text;
  p.out += '\n';
  if (p.out.size() > max_pending_output) {
    leave(server, p, "was dropped (it does not read its messages)");
    return;
  }
  flush(server, p);
}

//-----------------------------------------------------------------------------
// Lines
//-----------------------------------------------------------------------------

// A command: optional blanks, decimal digits, optional blanks; 0..63.
bool parse_command(const std::string& line, int32_t& command) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t start = i;
  int32_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value * 10 + (line[i] - '0');
    if (value > 63) return false;
    ++i;
  }
  if (i == start) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i != line.size()) return false;
  command = value;
  return true;
}

// The name as it is shown and written: valid UTF-8 without control
// characters or surrounding blanks, cut to max_name bytes between characters.
std::string clean_name(const std::string& line) {
  std::string printable;
  for (char ch : line) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) printable += ch;
  }
  std::string valid = replace_invalid_utf8(printable);
  size_t a = valid.find_first_not_of(' ');
  if (a == std::string::npos) return "player";
  std::string name = valid.substr(a);
  if (name.size() > max_name) {
    size_t cut = max_name;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  size_t b = name.find_last_not_of(' ');
  return b == std::string::npos ? "player" : name.substr(0, b + 1);
}

void on_answer(Server& server, Player& p, const std::string& line, Clock::time_point now) {
  if (p.answers >= server.ticks_sent) {
    p.garbage += 1;  // nothing to answer yet
    return;
  }
  p.answers += 1;
  int32_t index = p.answers;
  p.latency_ms.push_back(
      std::chrono::duration<double, std::milli>(now - server.sent_at[static_cast<size_t>(index - 1)])
          .count());
  int32_t command = 0;
  bool good = parse_command(line, command);
  if (!good) p.garbage += 1;
  if (index <= server.ticks_played) {
    p.late += 1;
    if (good && server.settings->mode == Mode::realtime) p.command = command;
    return;
  }
  if (good) p.command = command;
}

void on_line(Server& server, Player& p, const std::string& line, Clock::time_point now) {
  switch (p.phase) {
    case Phase::naming:
      p.id = server.next_id++;
      p.name = clean_name(line);
      p.phase = Phase::welcomed;
      p.since = now;
      open_recording(server, p);
      record(p, Direction::out, std::string_view(line).substr(0, max_line));
      send_line(server, p, welcome_line(*server.track, p.id));
      return;
    case Phase::welcomed:
      if (line == "1") {
        p.phase = Phase::ready;
        note(server, who(p) + " is ready");
      } else {
        p.garbage += 1;
      }
      return;
    case Phase::ready:
      p.garbage += 1;
      return;
    case Phase::racing:
      on_answer(server, p, line, now);
      return;
    case Phase::gone:
      return;
  }
}

void take_lines(Server& server, Player& p, Clock::time_point now) {
  size_t start = 0;
  while (p.phase != Phase::gone) {
    size_t nl = p.in.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = p.in.substr(start, nl - start);
    start = nl + 1;
    if (p.skipping) {
      p.skipping = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A name line opens the recording, which then starts with it. A line
    // is kept to max_line bytes however its bytes arrived.
    if (p.phase != Phase::naming) record(p, Direction::out, std::string_view(line).substr(0, max_line));
    if (line.empty()) continue;  // empty lines carry nothing
    on_line(server, p, line, now);
  }
  p.in.erase(0, start);
  if (p.in.size() > max_line) {
    // An overlong line is one garbage line, and during the race it is the
    // player's answer to its tick like any other line.
    if (!p.skipping) {
      record(p, Direction::out, std::string_view(p.in).substr(0, max_line));
      if (p.phase == Phase::racing) {
        on_answer(server, p, std::string(), now);
      } else {
        p.garbage += 1;
      }
    }
    p.skipping = true;
    p.in.clear();
  }
}

void receive(Server& server, Player& p, Clock::time_point now) {
  char block[65536];
  for (int round = 0; round < 16 && p.fd >= 0; ++round) {
    ssize_t n = ::recv(p.fd, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      p.in.append(block, static_cast<size_t>(n));
      take_lines(server, p, now);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    leave(server, p, server.racing ? "left the race" : "left before the start");
    return;
  }
}

//-----------------------------------------------------------------------------
// Polling
//-----------------------------------------------------------------------------

// Players connecting to a listener: `program` is the started program whose
// listener it is, -1 for the server's own.
void accept_new(Server& server, int listener, int32_t program, Clock::time_point now) {
  for (int round = 0; round < 64; ++round) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    if (server.racing) {
      ::close(fd);  // the race has begun
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    // Each line goes out at once: without it a tick that follows an
    // unacknowledged one waits for the player's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Player p;
    p.fd = fd;
    p.program = program;
    p.since = now;
    p.connected = now;
    p.started = utc_timestamp(std::chrono::system_clock::now());
    server.players.push_back(std::move(p));
  }
}

// What a polled descriptor belongs to.
enum class Slot { interrupt, listener, player };
struct Owner {
  Slot slot;
  int32_t index;  // listener: the program, -1 for the server's own; player: into players
};

// One round of poll() until the deadline at most, and the work it brings.
// Returns at once when the race is interrupted.
void pump(Server& server, Clock::time_point deadline) {
  if (server.interrupted) return;
  const ServerSettings& s = *server.settings;
  std::vector<pollfd> fds;
  std::vector<Owner> owner;
  if (s.interrupt_fd >= 0) {
    fds.push_back({s.interrupt_fd, POLLIN, 0});
    owner.push_back({Slot::interrupt, -1});
  }
  if (server.listener->fd >= 0) {
    fds.push_back({server.listener->fd, POLLIN, 0});
    owner.push_back({Slot::listener, -1});
  }
  for (size_t k = 0; k < s.program_listeners.size(); ++k) {
    if (s.program_listeners[k] < 0) continue;
    fds.push_back({s.program_listeners[k], POLLIN, 0});
    owner.push_back({Slot::listener, static_cast<int32_t>(k)});
  }
  for (size_t i = 0; i < server.players.size(); ++i) {
    const Player& p = server.players[i];
    if (p.fd < 0) continue;
    short events = POLLIN;
    if (!p.out.empty()) events |= POLLOUT;
    fds.push_back({p.fd, events, 0});
    owner.push_back({Slot::player, static_cast<int32_t>(i)});
  }
  auto now = Clock::now();
  int timeout = 0;
  if (deadline > now) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    timeout = static_cast<int>(std::min<int64_t>(ms, 1000));
  }
  int n = ::poll(fds.data(), fds.size(), timeout);
  if (n <= 0) return;
  now = Clock::now();
  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    if (owner[k].slot == Slot::interrupt) {
      server.interrupted = true;
      return;
    }
    if (owner[k].slot == Slot::listener) {
      accept_new(server, fds[k].fd, owner[k].index, now);
      continue;
    }
    Player& p = server.players[static_cast<size_t>(owner[k].index)];
    if ((fds[k].revents & POLLOUT) != 0) flush(server, p);
    if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) receive(server, p, now);
  }
}

//-----------------------------------------------------------------------------
// Gathering
//-----------------------------------------------------------------------------

int32_t count_ready(const Server& server) {
  int32_t n = 0;
  for (const Player& p : server.players) n += p.phase == Phase::ready ? 1 : 0;
  return n;
}

void expire_logins(Server& server, Clock::time_point now) {
  auto limit = std::chrono::duration<double>(server.settings->welcome_timeout);
  for (Player& p : server.players) {
    if ((p.phase == Phase::naming || p.phase == Phase::welcomed) && now - p.since > limit) {
      leave(server, p, p.phase == Phase::naming ? "sent no name" : "did not answer the welcome in time");
    }
  }
}

// Whether every started driver has exited; the status stays for the caller
// to collect.
bool drivers_gone(const ServerSettings& s) {
  if (s.drivers.empty()) return false;
  for (pid_t pid : s.drivers) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) continue;
    if (info.si_pid == 0) return false;  // still running
  }
  return true;
}

bool gather(Server& server, std::string& error) {
  const ServerSettings& s = *server.settings;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(s.join_timeout));
  while (count_ready(server) < s.players) {
    auto now = Clock::now();
    if (now >= deadline) break;
    if (drivers_gone(s)) {
      pump(server, now);  // what they sent before they went
      if (count_ready(server) == 0) {
        error = "every driver exited before it was ready";
        return false;
      }
      break;
    }
    pump(server, std::min(deadline, now + std::chrono::milliseconds(100)));
    if (server.interrupted) {
      error = "interrupted before the start";
      return false;
    }
    expire_logins(server, Clock::now());
  }
  int32_t ready = count_ready(server);
  if (ready == 0) {
    error = "no player was ready within " + std::to_string(static_cast<int>(s.join_timeout)) + " s";
    return false;
  }
  if (ready < s.players) {
    note(server, "starting with " + std::to_string(ready) + " of " + std::to_string(s.players) +
                     " players after " + std::to_string(static_cast<int>(s.join_timeout)) + " s");
  }
  for (Player& p : server.players) {
    if (p.phase == Phase::naming || p.phase == Phase::welcomed) close_player(p, "disconnected");
  }
  return true;
}

//-----------------------------------------------------------------------------
// Racing
//-----------------------------------------------------------------------------

bool all_answered(const Server& server) {
  for (const Player& p : server.players) {
    if (p.phase == Phase::racing && p.answers < server.ticks_sent) return false;
  }
  return true;
}

void send_tick(Server& server) {
  std::string message = tick_message(server.race);
  server.ticks_sent += 1;
  server.sent_at.push_back(Clock::now());
  for (Player& p : server.players) {
    if (p.phase == Phase::racing) send_line(server, p, message);
  }
}

// The replay goes to the file line by line as the race runs and stays whole
// in the result for the picture.
void add_replay_line(Server& server, RaceResult& result, const std::string& line) {
  result.replay += line;
  result.replay += '\n';
  if (server.replay.fd >= 0 && !write_line(server.replay, line)) {
    note(server, "cannot write " + server.replay.path + ": " + std::strerror(errno) +
                     "; the replay goes on in memory only");
    close_line_file(server.replay);
  }
}

void play_tick(Server& server, std::vector<int32_t>& commands, RaceResult& result) {
  for (Player& p : server.players) {
    if (p.phase != Phase::racing) continue;
    if (p.answers < server.ticks_sent) p.missed += 1;
    commands[static_cast<size_t>(p.car)] = p.command;
  }
  step_race(server.race, commands);
  server.ticks_played += 1;
  add_replay_line(server, result, replay_tick(server.race));
  for (const LapEvent& e : server.race.events) {
    const RaceCar& car = server.race.cars[static_cast<size_t>(e.car)];
    for (const Player& p : server.players) {
      if (p.car != e.car) continue;
      note(server, who(p) + " lap " + std::to_string(e.lap) + "/" +
                       std::to_string(server.race.laps) + " " + seconds_text(e.ticks) + " (" +
                       std::to_string(e.ticks) + " ticks)" + (car.finished ? ", finished" : ""));
    }
  }
}

// Sends what is still queued, for a second at most (nothing once
// interrupted), then closes everyone.
void close_all(Server& server, std::string_view why) {
  auto deadline = Clock::now() + std::chrono::seconds(1);
  while (!server.interrupted) {
    bool pending = false;
    for (const Player& p : server.players) pending = pending || (p.fd >= 0 && !p.out.empty());
    if (!pending || Clock::now() >= deadline) break;
    pump(server, deadline);
  }
  for (Player& p : server.players) {
    if (p.fd >= 0) {
      ::close(p.fd);
      p.fd = -1;
    }
    end_recording(p, why);
  }
}

// Cars in id order, which is the order of the name lines; the replay begins.
std::vector<int32_t> line_up(Server& server, RaceResult& result) {
  const ServerSettings& settings = *server.settings;
  std::vector<int32_t> ids;
  std::vector<PlayerName> names;
  for (Player& p : server.players) {
    if (p.phase != Phase::ready) continue;
    p.phase = Phase::racing;
    p.car = static_cast<int32_t>(ids.size());
    ids.push_back(p.id);
    names.push_back({p.id, p.name});
  }
  server.race = start_race(*server.track, ids, settings.laps, settings.seed);
  server.racing = true;
  if (!settings.publish_dir.empty()) {
    const Result<void> published = publish_race_files(settings.recording_dir, settings.publish_dir);
    if (!published.ok()) note(server, published.error);
  }
  result.tick_limit = settings.tick_limit > 0 ? settings.tick_limit
                                              : default_tick_limit(*server.track, settings.laps);
  if (!settings.replay_file.empty()) {
    server.replay = open_line_file(settings.replay_file);
    if (server.replay.fd < 0) {
      note(server, "cannot write " + settings.replay_file + ": " + std::strerror(errno));
    }
  }
  add_replay_line(server, result, replay_header(*server.track, settings.laps, settings.seed, names));
  note(server, "race on " + server.track->name + ": " + laps_text(settings.laps) + ", " +
                   std::to_string(ids.size()) + (ids.size() == 1 ? " player, " : " players, ") +
                   (settings.mode == Mode::lockstep ? "lockstep" : "real time") +
                   ", at most " + std::to_string(result.tick_limit) + " ticks");
  return ids;
}

// Tick after tick until everyone has finished, the tick limit or an
// interrupt; a tick cut short by the interrupt is not played.
void race_ticks(Server& server, RaceResult& result, size_t cars) {
  const ServerSettings& settings = *server.settings;
  std::vector<int32_t> commands(cars, 0);
  auto tick_timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings.tick_timeout));
  auto next_step = Clock::now() + realtime_period;
  while (!race_over(server.race) && server.ticks_played < result.tick_limit && !server.interrupted) {
    send_tick(server);
    if (settings.mode == Mode::lockstep) {
      auto deadline = server.sent_at.back() + tick_timeout;
      while (!all_answered(server) && Clock::now() < deadline && !server.interrupted) {
        pump(server, deadline);
      }
    } else {
      while (Clock::now() < next_step && !server.interrupted) pump(server, next_step);
      next_step += realtime_period;
      // A machine that fell far behind starts counting afresh from now.
      if (Clock::now() > next_step + std::chrono::seconds(1)) next_step = Clock::now() + realtime_period;
    }
    if (server.interrupted) break;
    play_tick(server, commands, result);
  }
  result.ticks = server.ticks_played;
  result.interrupted = server.interrupted;
  result.tick_limit_reached = !race_over(server.race) && !server.interrupted;
  note(server, std::string(server.interrupted ? "race interrupted" : "race over") + " after " +
                   std::to_string(result.ticks) + " ticks (" + seconds_text(result.ticks) + ")" +
                   (result.tick_limit_reached ? ", the tick limit was reached" : ""));
}

//-----------------------------------------------------------------------------
// Results
//-----------------------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void add_player_results(const Server& server, RaceResult& result) {
  for (const Player& p : server.players) {
    if (p.car < 0) continue;
    const RaceCar& car = server.race.cars[static_cast<size_t>(p.car)];
    PlayerResult r;
    r.id = p.id;
    r.name = p.name;
    r.program = p.program;
    r.laps = car.lap;
    r.finished = car.finished;
    r.left = p.left;
    r.lap_ticks = car.lap_ticks;
    for (int32_t t : car.lap_ticks) {
      r.total_ticks += t;
      if (r.best_lap_ticks == 0 || t < r.best_lap_ticks) r.best_lap_ticks = t;
    }
    r.off_road_ticks = car.off_road_ticks;
    r.wall_contacts = car.wall_contacts;
    r.missed_answers = p.missed;
    r.late_answers = p.late;
    r.garbage_lines = p.garbage;
    r.latency_median_ms = median(p.latency_ms);
    for (double l : p.latency_ms) r.latency_max_ms = std::max(r.latency_max_ms, l);
    result.players.push_back(r);
  }
  std::sort(result.players.begin(), result.players.end(),
            [](const PlayerResult& a, const PlayerResult& b) { return a.id < b.id; });
}

}  // namespace

//-----------------------------------------------------------------------------
// Listening
//-----------------------------------------------------------------------------

Listener open_listener(uint16_t port) {
  Listener listener;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    listener.error = std::string("socket: ") + std::strerror(errno);
    return listener;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    listener.error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return listener;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  listener.fd = fd;
  listener.port = ntohs(address.sin_port);
  return listener;
}

void close_listener(Listener& listener) {
  if (listener.fd >= 0) ::close(listener.fd);
  listener.fd = -1;
}

//-----------------------------------------------------------------------------
// Serving
//-----------------------------------------------------------------------------

RaceResult run_race(Listener& listener, const Track& track, const ServerSettings& settings) {
  RaceResult result;
  result.track_name = track.name;
  result.laps = settings.laps;
  result.seed = settings.seed;
  result.mode = settings.mode;
  Server server;
  server.listener = &listener;
  server.track = &track;
  server.settings = &settings;
  bool program_listening = std::any_of(settings.program_listeners.begin(),
                                       settings.program_listeners.end(), [](int fd) { return fd >= 0; });
  if (listener.fd < 0 && !program_listening) {
    result.error = "not listening";
    return result;
  }
  if (!gather(server, result.error)) {
    result.interrupted = server.interrupted;
    close_all(server, server.interrupted ? "interrupted" : "disconnected");
    return result;
  }
  std::vector<int32_t> ids = line_up(server, result);
  race_ticks(server, result, ids.size());
  close_all(server, server.interrupted ? "interrupted" : "race_over");
  add_player_results(server, result);
  add_replay_line(server, result, replay_result(result));
  close_line_file(server.replay);
  result.ok = true;
  return result;
}

}  // namespace kartpilot::arena
