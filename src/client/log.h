// The driver's log: every line it writes, in one table, and the sink the
// connection and game handling write them through.
#pragma once

#include <cstdio>
#include <string_view>

namespace kartpilot {

// One line of the driver's log: the number it is written under and its text.
struct LogLine {
  int number;
  std::string_view text;
};

// Every line the driver logs. Each number stays with its text: peers that
// read the log know the lines by both.
inline constexpr LogLine log_network_started{214, "Network started"};
inline constexpr LogLine log_connect_error{228, "Connect error"};  // then the error number
inline constexpr LogLine log_connected{232, "Connected"};
inline constexpr LogLine log_disconnected{267, "Disconnected"};
inline constexpr LogLine log_route_error{1013, "Error"};           // once per degenerate tile
inline constexpr LogLine log_player_id{1562, "Player id: "};       // then the own id

// Where log lines go: the driver gives its standard output; a tool that runs
// the driver's code for itself gives its own file or none. A null file
// discards every line.
struct LogSink {
  std::FILE* file = nullptr;
};

// Writes "main:<number>: <text><detail>\n" to the sink. Nothing is flushed.
void log_line(LogSink sink, const LogLine& line, std::string_view detail = {});

// Writes the decimal number and "\n" alone, as the line after "Connect error".
void log_number(LogSink sink, int number);

}  // namespace kartpilot
