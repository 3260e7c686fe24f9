// The TCP connection to the game server and its line framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/log.h"
#include "recording/received.h"
#include "recording/recording.h"

namespace kartpilot {

inline constexpr std::size_t max_line_length = std::size_t{1} << 30;  // bytes

// A line longer than line_limit bytes is dropped whole: its bytes are
// discarded as they arrive (never more than line_limit of them are held), and
// reading goes on with the line after its newline. The limit is a field only
// so that tests can make it small; the driver always uses max_line_length.
//
// With a recorder, every line is recorded as it arrives (when the receive
// that completes it returns, also while earlier lines still wait to be
// handed out), and every line sent just before its send.
struct Connection {
  int32_t fd = -1;     // socket descriptor as the platform returned it
  std::string buffer;  // received bytes not yet handed out
  bool skipping_long_line = false;  // dropping a line longer than line_limit
  std::size_t line_limit = max_line_length;  // bytes; longest line handed out
  uint64_t dropped_length = 0;  // bytes of the line being dropped, so far
  bool connected = false;       // the connect call succeeded
  bool peer_ended = false;      // a receive saw the end of the stream or failed
  Recorder* recorder = nullptr;  // where lines are recorded; none when null
  LogSink log;                  // where the connection's log lines go
};

// Logs "Network started", connects (blocking) and logs the outcome: "Connected",
// or "Connect error" followed by a line holding only the error number. Also
// makes the process ignore SIGPIPE, so that a send into a closed or never
// connected socket fails quietly instead of ending the process. The socket
// sends each line as soon as it is handed over (TCP_NODELAY): without it, a
// line that follows another before the peer acknowledged it would wait for
// that acknowledgement, which a peer may delay by tens of milliseconds.
void connect_to_server(Connection& connection, uint32_t address, uint16_t port);

// Sends text and "\n" in one send call; failures are silent.
void send_line(Connection& connection, std::string_view text);

// The next non-empty line without its newline (a carriage return stays), or
// "DISCONNECTED" (logged as "Disconnected") when the peer closed or a receive
// failed. An unfinished last line is dropped. Interrupted receives are retried.
std::string read_line(Connection& connection);

}  // namespace kartpilot
