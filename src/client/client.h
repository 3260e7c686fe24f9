// The match client: settings from the command line, the TCP connection and its
// line framing, the match loop, and the game handling of each message.
//
// Index
//   - Logging        LogLine, the driver's log lines, log_line
//   - Settings       parse_address, parse_port
//   - Connection     Connection, connect_to_server, send_line, read_line
//   - Game handling  Game, prepare_game, answer_tick, moving_backwards
//   - Match loop     Match, run_match
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/model.h"
#include "planner/command.h"
#include "track/route.h"

struct cJSON;

namespace kartpilot {

//-----------------------------------------------------------------------------
// Logging
//-----------------------------------------------------------------------------

// One line of the driver's log: the number it is written under and its text.
struct LogLine {
  int number;
  std::string_view text;
};

// Every line the driver logs, in one table. Each number stays with its text:
// peers that read the log know the lines by both.
inline constexpr LogLine log_network_started{214, "Network started"};
inline constexpr LogLine log_connect_error{228, "Connect error"};  // then the error number
inline constexpr LogLine log_connected{232, "Connected"};
inline constexpr LogLine log_disconnected{267, "Disconnected"};
inline constexpr LogLine log_route_error{1013, "Error"};           // once per degenerate tile
inline constexpr LogLine log_player_id{1562, "Player id: "};       // then the own id

// Writes "main:<number>: <text><detail>\n" to the standard output. Nothing is
// flushed.
void log_line(const LogLine& line, std::string_view detail = {});

//-----------------------------------------------------------------------------
// Settings
//-----------------------------------------------------------------------------

inline constexpr uint32_t default_address = 0x7F000001u;  // 127.0.0.1
inline constexpr uint16_t default_port = 31337;
inline constexpr const char* player_name = "Pellumrin";
inline constexpr int32_t skill_level = driver_skill_level;

// Dotted decimal IPv4 in host byte order; anything but four parts gives
// 127.0.0.1. Never fails.
uint32_t parse_address(std::string_view text);

// A decimal port read like a formatted stream extraction. Never fails.
uint16_t parse_port(std::string_view text);

//-----------------------------------------------------------------------------
// Connection
//-----------------------------------------------------------------------------

inline constexpr std::size_t max_line_length = std::size_t{1} << 30;  // bytes
inline constexpr std::string_view disconnected = "DISCONNECTED";

// A line longer than line_limit bytes is dropped whole: its bytes are
// discarded as they arrive (never more than line_limit of them are held), and
// reading goes on with the line after its newline. The limit is a field only
// so that tests can make it small; the driver always uses max_line_length.
struct Connection {
  int32_t fd = -1;     // socket descriptor as the platform returned it
  std::string buffer;  // received bytes not yet handed out
  bool skipping_long_line = false;  // dropping a line longer than line_limit
  std::size_t line_limit = max_line_length;  // bytes; longest line handed out
};

// Logs "Network started", connects (blocking) and logs the outcome: "Connected",
// or "Connect error" followed by a line holding only the error number. Also
// makes the process ignore SIGPIPE, so that a send into a closed or never
// connected socket fails quietly instead of ending the process.
void connect_to_server(Connection& connection, uint32_t address, uint16_t port);

// Sends text and "\n" in one send call; failures are silent.
void send_line(Connection& connection, std::string_view text);

// The next non-empty line without its newline (a carriage return stays), or
// "DISCONNECTED" (logged as "Disconnected") when the peer closed or a receive
// failed. An unfinished last line is dropped. Interrupted receives are retried.
std::string read_line(Connection& connection);

//-----------------------------------------------------------------------------
// Game handling
//-----------------------------------------------------------------------------

// Everything that lasts from one message to the next.
struct Game {
  int32_t own_id = 0;
  TrackMap track;
  Route route;  // with its progress and tick counters
  GameState current_state;
  GameState previous_state;
};

// Own id, track and route from the welcome (any JSON value).
void prepare_game(Game& game, const cJSON* welcome, int32_t skill_level);

// The command for one tick message (any JSON value).
Command answer_tick(Game& game, const cJSON* tick_message, int32_t skill_level);

// Whether the velocity points more than a right angle away from the heading.
bool moving_backwards(const Car& car);

//-----------------------------------------------------------------------------
// Match loop
//-----------------------------------------------------------------------------

struct Match {
  Connection connection;
  int32_t skill_level = 0;
  Game game;
};

// Plays one game from the log-in to the end of the connection, then closes
// the socket.
void run_match(uint32_t address, uint16_t port, std::string_view player_name,
               int32_t skill_level);

}  // namespace kartpilot
