// A driver's match ledger checked match by match, and pruned to its last
// matches.
#include "explain/ledger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

#include "recording/ledger.h"
#include "recording/recording.h"
#include "text/text.h"
#include "explain/explain.h"

namespace kartpilot::explain {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string last_end(const RecordingRead& recording) {
  for (auto entry = recording.entries.rbegin(); entry != recording.entries.rend(); ++entry) {
    if (entry->kind == EntryKind::end) return entry->text;
  }
  return "";
}

// What the ledger says that the recording does not, or "".
std::string disagreement(const LedgerEntry& entry, const RecordingRead& recording) {
  auto differs = [](const char* what, const std::string& ledger, const std::string& recorded) {
    return std::string("the ledger's ") + what + " is \"" + ledger + "\", the recording's \"" +
           recorded + "\"";
  };
  if (recording.cut_short) return "the recording's last line is cut off";
  if (entry.started != recording.started) return differs("start", entry.started, recording.started);
  if (entry.server != recording.server) return differs("server", entry.server, recording.server);
  const std::string end = last_end(recording);
  if (entry.end != end) return differs("end", entry.end, end);
  return "";
}

std::string answer_text(const Difference& d) {
  return d.recorded_is_command ? std::to_string(d.recorded_command)
                               : "\"" + d.recorded + "\" (not a command)";
}

MatchVerdict check_match(const std::string& folder, int64_t ledger_line, std::string_view line) {
  MatchVerdict verdict;
  verdict.ledger_line = ledger_line;
  LedgerEntry entry;
  std::string error;
  if (!parse_ledger_line(line, entry, error)) {
    verdict.verdict = "not a ledger line: " + error;
    return verdict;
  }
  verdict.recording = entry.recording;
  const Result<std::string> file = read_file(folder + "/" + entry.recording);
  if (!file.ok()) {
    verdict.verdict = "cannot read the recording";
    return verdict;
  }
  const RecordingRead recording = read_recording(file.value);
  if (!recording.ok) {
    verdict.verdict = "not a recording: " + recording.error;
    return verdict;
  }
  if (verdict.verdict = disagreement(entry, recording); !verdict.verdict.empty()) return verdict;
  const ExplainOutcome outcome = explain_recording(recording, entry.recording, nullptr);
  if (outcome.has_difference) {
    const Difference& d = outcome.first_difference;
    verdict.verdict = "tick " + std::to_string(d.tick) + " (line " + std::to_string(d.file_line + 1) +
                      ") differs: recorded " + answer_text(d) + ", recomputed " +
                      std::to_string(d.recomputed);
  } else if (outcome.ticks != entry.ticks) {
    verdict.verdict = "the ledger says " + std::to_string(entry.ticks) +
                      " ticks answered, the recording holds " + std::to_string(outcome.ticks);
  } else {
    verdict.reproduced = true;
    verdict.verdict = std::to_string(outcome.ticks) + " ticks, every answer reproduced";
  }
  return verdict;
}

// The ledger opened and locked as drivers lock it to append; -1 with the
// reason when it cannot be.
int lock_ledger(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int result = fd < 0 ? -1 : 0;
  while (fd >= 0 && (result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool write_whole(const std::string& path, std::string_view text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool written = fd >= 0;
  while (written && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!written) error = "cannot write " + path + ": " + std::strerror(errno);
  if (fd >= 0 && (::fsync(fd) != 0 || ::close(fd) != 0) && written) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    written = false;
  }
  return written;
}

}  // namespace

//-----------------------------------------------------------------------------
// Checking
//-----------------------------------------------------------------------------

LedgerCheck check_ledger(const std::string& folder) {
  LedgerCheck check;
  const std::string path = folder + "/" + ledger_file_name;
  const Result<std::string> file = read_file(path);
  if (!file.ok()) {
    check.error = "cannot read " + path + " (a folder the driver records into, with "
                  "KARTPILOT_RECORD=FOLDER/, holds it)";
    return check;
  }
  const std::string& text = file.value;
  check.read = true;
  int64_t number = 0;
  for (const std::string_view line : split_lines(text)) {
    ++number;
    if (!line.empty()) check.matches.push_back(check_match(folder, number, line));
  }
  return check;
}

//-----------------------------------------------------------------------------
// Pruning
//-----------------------------------------------------------------------------

Pruning keep_last_matches(const std::string& folder, int64_t keep) {
  Pruning pruning;
  const std::string path = folder + "/" + ledger_file_name;
  const int fd = lock_ledger(path, pruning.error);
  if (fd < 0) return pruning;
  const Result<std::string> file = read_file(path);
  if (!file.ok()) {
    pruning.error = file.error;
    ::close(fd);
    return pruning;
  }
  const std::string& text = file.value;
  std::vector<std::string_view> lines = split_lines(text);
  std::erase_if(lines, [](std::string_view line) { return line.empty(); });
  const std::size_t first_kept =
      lines.size() > static_cast<std::size_t>(keep) ? lines.size() - static_cast<std::size_t>(keep) : 0;
  std::string kept;
  for (std::size_t i = first_kept; i < lines.size(); ++i) kept.append(lines[i]).push_back('\n');

  const std::string fresh = path + ".pruning-" + std::to_string(::getpid());
  if (!write_whole(fresh, kept, pruning.error) || std::rename(fresh.c_str(), path.c_str()) != 0) {
    if (pruning.error.empty()) pruning.error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(fresh.c_str());
    ::close(fd);
    return pruning;
  }
  ::close(fd);  // drivers waiting on the old ledger now find the new one

  for (std::size_t i = 0; i < first_kept; ++i) {
    LedgerEntry entry;
    std::string error;
    if (parse_ledger_line(lines[i], entry, error) &&
        ::unlink((folder + "/" + entry.recording).c_str()) == 0) {
      ++pruning.files_removed;
    }
  }
  pruning.done = true;
  pruning.kept = static_cast<int64_t>(lines.size() - first_kept);
  pruning.removed = static_cast<int64_t>(first_kept);
  return pruning;
}

}  // namespace kartpilot::explain
