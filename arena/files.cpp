// Files the server writes while the race runs: the replay and the players'
// recordings, one line per write.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "server.h"

namespace kartpilot::arena {

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

}  // namespace

LineFile open_line_file(const std::string& path) {
  LineFile file;
  file.path = path;
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  file.failed = file.fd < 0;
  return file;
}

bool write_line(LineFile& file, std::string_view text) {
  if (file.fd < 0 || file.failed) return false;
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  size_t left = text.size() + 1;
  int first = 0;
  while (left > 0) {
    ssize_t n = ::writev(file.fd, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file.failed = true;
      return false;
    }
    // A short write (a full disk, say): go on with what is left.
    auto done = static_cast<size_t>(n);
    left -= done;
    while (first < 2 && done >= parts[first].iov_len) {
      done -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

void close_line_file(LineFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

std::string recording_header(std::string_view started, std::string_view server,
                             std::string_view driver) {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddNumberToObject(root, "kartpilot_recording", 1);
  add_text(root, "started", started);
  add_text(root, "server", server);
  add_text(root, "driver", driver);
  std::string out = print_json(root);
  cJSON_Delete(root);
  return out;
}

std::string recording_entry(int64_t t, std::string_view key, std::string_view text) {
  // A line may hold NUL bytes, which a tree of C strings would cut short:
  // the entry is written with the escaping string writer instead.
  std::string out = "{\"t\":" + std::to_string(t) + ",";
  if ((key == "in" || key == "out") && !is_utf8(text)) {
    out += json_string(std::string(key) + "_base64") + ":\"" + base64(text) + "\"}";
  } else {
    out += json_string(key) + ":" + json_string(text) + "}";
  }
  return out;
}

}  // namespace kartpilot::arena
