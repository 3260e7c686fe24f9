// The TCP connection to the game server and its line framing.
//
// Lines end in "\n" in both directions. Received bytes are kept in the
// connection's buffer until a whole line is there; complete lines are handed
// out before the socket is read again. The end of the connection reads as the
// line "DISCONNECTED".
//
// Over-long lines: a line of more than line_limit bytes (2^30 in the driver)
// is dropped whole. Its bytes are discarded block by block as they arrive, so
// the buffer never holds more than line_limit bytes of one line, and reading
// goes on with the line after its newline.
//
// Recording: a received line is recorded when the receive that completes it
// returns (a dropped one by its length), a sent line just before its send, so
// the times are those of the socket and not of the match loop's turn.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

#include "client/connection.h"

namespace kartpilot {
namespace {

inline constexpr std::size_t receive_block = 4096;  // bytes per recv call

// Appends one received block to the buffer, dropping whatever belongs to a
// line longer than the limit. The buffer holds no newline when this is
// called (complete lines are handed out before a receive), so all of it is
// the unfinished line. Each line completed here is recorded now, with the
// moment the block arrived.
void take_block(Connection& connection, const char* block, std::size_t size) {
  std::string& buffer = connection.buffer;
  Recorder* recorder =
      connection.recorder != nullptr && connection.recorder->fd >= 0 ? connection.recorder
                                                                     : nullptr;
  std::size_t open = buffer.size();  // bytes of the unfinished line held
  std::size_t i = 0;
  while (i < size) {
    const void* found = std::memchr(block + i, '\n', size - i);
    const std::size_t end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - block) : size;
    const bool complete = found != nullptr;
    const std::size_t length = end - i;  // bytes of this line in the block
    if (connection.skipping_long_line) {
      connection.dropped_length += length;
      if (complete) {
        connection.skipping_long_line = false;
        if (recorder != nullptr) record_dropped_line(*recorder, connection.dropped_length);
      }
    } else if (open + length > connection.line_limit) {
      // Too long: forget what was held of it and skip to its newline.
      buffer.resize(buffer.size() - open);
      connection.skipping_long_line = !complete;
      connection.dropped_length = open + length;
      if (complete && recorder != nullptr) record_dropped_line(*recorder, connection.dropped_length);
      open = 0;
    } else {
      buffer.append(block + i, complete ? length + 1 : length);
      if (complete && recorder != nullptr) {
        const std::size_t line_length = open + length;
        record_line(*recorder, Direction::in,
                    std::string_view(buffer).substr(buffer.size() - 1 - line_length, line_length));
      }
      open = complete ? 0 : open + length;
    }
    i = complete ? end + 1 : size;
  }
}

}  // namespace

void connect_to_server(Connection& connection, uint32_t address, uint16_t port) {
  log_line(connection.log, log_network_started);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(address);
  connection.buffer.clear();
  connection.skipping_long_line = false;
  connection.dropped_length = 0;
  connection.connected = false;
  connection.peer_ended = false;
  // A send into a closed or unconnected socket must fail quietly, not end the
  // process with a broken-pipe signal. Sends keep their flags at 0, so the
  // signal is ignored for the whole process before the socket is used.
  std::signal(SIGPIPE, SIG_IGN);
  // A failed socket call leaves -1, which the connect call then reports.
  connection.fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Each line goes out at once, also one that follows a line the server has
  // not acknowledged yet: a delayed acknowledgement would otherwise hold the
  // second of two quick answers for tens of milliseconds. On a failed socket
  // call this fails too, harmlessly.
  const int no_delay = 1;
  ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  // Blocking, without a time-out of its own.
  const int result =
      ::connect(connection.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  if (result != 0) {
    const int error = errno;
    log_line(connection.log, log_connect_error);
    log_number(connection.log, error);
  } else {
    log_line(connection.log, log_connected);
    connection.connected = true;
  }
}

void send_line(Connection& connection, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // Recorded before the send, so that a recording holds every line the
  // server may have received, even from a process killed right after.
  if (connection.recorder != nullptr) record_line(*connection.recorder, Direction::out, text);
  // One call, no flags; a short or failed send is neither repeated nor
  // reported (the next receive notices a closed connection).
  const ssize_t sent = ::send(connection.fd, line.data(), line.size(), 0);
  static_cast<void>(sent);
}

std::string read_line(Connection& connection) {
  std::string& buffer = connection.buffer;
  char block[receive_block];
  for (;;) {
    const std::size_t p = buffer.find('\n');
    // Empty lines are never handed out.
    if (p == 0) {
      buffer.erase(0, 1);
      continue;
    }
    // Lines longer than the limit never reach the buffer (take_block).
    if (p != std::string::npos) {
      std::string line = buffer.substr(0, p);
      buffer.erase(0, p + 1);
      return line;
    }
    // An interrupted receive is no end of the connection: try again.
    ssize_t received;
    do {
      received = ::recv(connection.fd, block, sizeof block, 0);
    } while (received < 0 && errno == EINTR);
    if (received > 0) {
      take_block(connection, block, static_cast<std::size_t>(received));
      continue;
    }
    // Orderly close or failure; an unfinished line stays unread.
    log_line(connection.log, log_disconnected);
    connection.peer_ended = true;
    return std::string(disconnected);
  }
}

}  // namespace kartpilot
