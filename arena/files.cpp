// Files the server writes while the race runs: the replay and the players'
// recordings, one line per write.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "arena/server.h"

namespace kartpilot::arena {

// Writes lines to files through plain descriptors, and moves a race's finished files from a
// staging folder into the output folder. A failed open or write marks the LineFile for good, and
// later writes to it return false without trying. Nothing is buffered here, so a line has been
// handed to the system once its write returns.
LineFile open_line_file(const std::string& path) {
  LineFile file;
  file.path = path;
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  file.failed = file.fd < 0;
  return file;
}

namespace {

// Writes the parts in one call, going on after a short write (a full disk,
// say) with what is left.
bool write_parts(LineFile& file, iovec* parts, int count) {
  if (file.fd < 0 || file.failed) return false;
  size_t left = 0;
  for (int k = 0; k < count; ++k) left += parts[k].iov_len;
  int first = 0;
  while (left > 0) {
    ssize_t n = ::writev(file.fd, parts + first, count - first);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too; retrying it could loop forever.
    if (n <= 0) {
      file.failed = true;
      return false;
    }
    auto done = static_cast<size_t>(n);
    left -= done;
    // Passes over the parts written in full. For 10 bytes of text and a newline, a write of 4
    // leaves 6 bytes of text; a write of 10 leaves just the newline.
    while (first < count && done >= parts[first].iov_len) {
      done -= parts[first].iov_len;
      ++first;
    }
    if (first < count) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

}  // namespace

bool write_line(LineFile& file, std::string_view text) {
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  return write_parts(file, parts, 2);
}

// Adds no newline, so the text must bring its own.
bool write_lines(LineFile& file, std::string_view lines) {
  iovec part = {const_cast<char*>(lines.data()), lines.size()};
  return write_parts(file, &part, 1);
}

void close_line_file(LineFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

bool race_file(std::string_view name) {
  auto numbered = [&](std::string_view prefix, std::string_view suffix) {
    // The length test demands at least one character between prefix and suffix, so
    // "recording-.jsonl" does not match.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      return false;
    }
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return number.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return numbered("recording-", ".jsonl") || numbered("driver-", ".log") ||
         numbered("explanation-", ".jsonl") || name == "race.svg";
}

Result<void> publish_race_files(const std::string& staging, const std::string& out) {
  namespace fs = std::filesystem;
  std::string error;
  std::error_code ec;
  auto failed = [&](const fs::path& what) {
    if (error.empty()) error = "cannot clear or move " + what.string() + ": " + ec.message();
  };
  // The old files go before the new ones come, so a race with fewer players keeps no recordings
  // from a larger one.
  for (const fs::directory_entry& entry : fs::directory_iterator(out, ec)) {
    std::error_code kind;
    if (!race_file(entry.path().filename().string()) || entry.is_directory(kind)) continue;
    if (!fs::remove(entry.path(), ec) && ec) failed(entry.path());
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(staging, ec)) {
    fs::rename(entry.path(), fs::path(out) / entry.path().filename(), ec);
    if (ec) failed(entry.path());
  }
  // Removes only an empty folder, so a file that could not be moved is kept.
  fs::remove(staging, ec);
  if (ec) failed(staging);
  return Result<void>{std::move(error)};
}

}  // namespace kartpilot::arena
