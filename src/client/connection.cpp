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
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

#include "client/client.h"

namespace kartpilot {
namespace {

inline constexpr std::size_t receive_block = 4096;  // bytes per recv call

// Appends one received block to the buffer, dropping whatever belongs to a
// line longer than the limit. The buffer holds no newline when this is
// called (complete lines are handed out before a receive), so all of it is
// the unfinished line.
void take_block(Connection& connection, const char* block, std::size_t size) {
  std::string& buffer = connection.buffer;
  std::size_t open = buffer.size();  // bytes of the unfinished line held
  std::size_t i = 0;
  while (i < size) {
    const void* found = std::memchr(block + i, '\n', size - i);
    const std::size_t end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - block) : size;
    const bool complete = found != nullptr;
    const std::size_t length = end - i;  // bytes of this line in the block
    if (connection.skipping_long_line) {
      if (complete) connection.skipping_long_line = false;
    } else if (open + length > connection.line_limit) {
      // Too long: forget what was held of it and skip to its newline.
      buffer.resize(buffer.size() - open);
      connection.skipping_long_line = !complete;
      open = 0;
    } else {
      buffer.append(block + i, complete ? length + 1 : length);
      open = complete ? 0 : open + length;
    }
    i = complete ? end + 1 : size;
  }
}

}  // namespace

void connect_to_server(Connection& connection, uint32_t address, uint16_t port) {
  // 1.
  log_line(log_network_started);
  // 2.
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(address);
  // 3.
  connection.buffer.clear();
  connection.skipping_long_line = false;
  // A send into a closed or unconnected socket must fail quietly, not end the
  // process with a broken-pipe signal. Sends keep their flags at 0, so the
  // signal is ignored for the whole process before the socket is used.
  std::signal(SIGPIPE, SIG_IGN);
  // 4. A failed socket call leaves -1, which the connect call then reports.
  connection.fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // 5. Blocking, without a time-out of its own.
  const int result =
      ::connect(connection.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  // 6.
  if (result != 0) {
    const int error = errno;
    log_line(log_connect_error);
    std::printf("%d\n", error);
  } else {
    log_line(log_connected);
  }
}

void send_line(Connection& connection, std::string_view text) {
  // 1.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // 2. One call, no flags; a short or failed send is neither repeated nor
  //    reported (the next receive notices a closed connection).
  const ssize_t sent = ::send(connection.fd, line.data(), line.size(), 0);
  static_cast<void>(sent);
}

std::string read_line(Connection& connection) {
  std::string& buffer = connection.buffer;
  char block[receive_block];
  for (;;) {
    // 1.
    const std::size_t p = buffer.find('\n');
    // 2. Empty lines are never handed out.
    if (p == 0) {
      buffer.erase(0, 1);
      continue;
    }
    // 3. Lines longer than the limit never reach the buffer (take_block).
    if (p != std::string::npos) {
      std::string line = buffer.substr(0, p);
      buffer.erase(0, p + 1);
      return line;
    }
    // 4. An interrupted receive is no end of the connection: try again.
    ssize_t received;
    do {
      received = ::recv(connection.fd, block, sizeof block, 0);
    } while (received < 0 && errno == EINTR);
    // 5.
    if (received > 0) {
      take_block(connection, block, static_cast<std::size_t>(received));
      continue;
    }
    // 6. Orderly close or failure; an unfinished line stays unread.
    log_line(log_disconnected);
    return std::string(disconnected);
  }
}

}  // namespace kartpilot
