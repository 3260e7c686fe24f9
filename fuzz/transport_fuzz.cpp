// The line transport against a model of its framing. The input is a limit
// byte, then a series of chunks, each a length byte followed by that many
// bytes (the last chunk may be short). The limit byte sets the longest line
// handed out: 0 the driver's own 2^30 bytes, 1 to 127 that many bytes, 128 to
// 255 multiples of 64 bytes up to 8192, so lines on either side of the limit
// and across receive blocks are all within reach of a short input. The chunks are written, one write each, into one end of a local
// stream socket pair whose write side is then shut down; read_line reads the
// other end until the end of the connection.
//
// Model: the concatenated bytes split at every newline; empty lines are never
// handed out; every other byte (a carriage return too) stays in its line; the
// bytes after the last newline never form a line. A line that reads
// "DISCONNECTED" comes back as such but is not the end: only the end of the
// stream logs "main:267: Disconnected", once, with the final "DISCONNECTED".
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "fuzz/fuzz_support.h"

namespace {

using kartpilot::fuzz::require;

// Large enough for lines of several receive blocks (4096 bytes each), small
// enough that one run stays well under a millisecond.
constexpr size_t max_input = 1 << 16;

std::vector<std::string_view> split_chunks(std::string_view input) {
  std::vector<std::string_view> chunks;
  size_t at = 0;
  while (at < input.size()) {
    size_t length = static_cast<uint8_t>(input[at]);
    ++at;
    length = std::min(length, input.size() - at);
    chunks.push_back(input.substr(at, length));
    at += length;
  }
  return chunks;
}

size_t line_limit(uint8_t byte) {
  if (byte == 0) return kartpilot::max_line_length;
  if (byte < 128) return byte;
  return size_t{byte - 127u} * 64;
}

std::vector<std::string> model_lines(std::string_view stream, size_t limit) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t newline = stream.find('\n'); newline != std::string_view::npos;
       newline = stream.find('\n', start)) {
    const size_t length = newline - start;
    if (length > 0 && length <= limit) lines.emplace_back(stream.substr(start, newline - start));
    start = newline + 1;
  }
  return lines;  // what follows the last newline is dropped
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    require(sent > 0, "the test's own send failed");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > max_input) return 0;
  const size_t limit = line_limit(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> chunks = split_chunks(input);
  std::string stream;
  for (std::string_view chunk : chunks) stream.append(chunk);
  const std::vector<std::string> expected = model_lines(stream, limit);

  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair failed");
  // A writer of its own, so that a socket buffer smaller than the input never
  // blocks the reader and the writer against each other.
  std::thread writer([&chunks, fd = fds[1]] {
    for (std::string_view chunk : chunks) send_all(fd, chunk);
    ::shutdown(fd, SHUT_WR);
  });

  kartpilot::Connection connection;
  connection.fd = fds[0];
  connection.line_limit = limit;
  connection.log = kartpilot::fuzz::log_sink();
  kartpilot::fuzz::take_log();
  for (const std::string& line : expected) {
    require(kartpilot::read_line(connection) == line, "a line differs from the framing model");
    require(kartpilot::fuzz::take_log().empty(), "a line was handed out with a log line");
  }
  require(kartpilot::read_line(connection) == kartpilot::disconnected,
          "the end of the stream did not read as DISCONNECTED");
  require(kartpilot::fuzz::take_log() == "main:267: Disconnected\n",
          "the end of the stream was not logged exactly once as Disconnected");

  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
