// A driver's match ledger checked match by match, and pruned to its last
// matches.
#include "explain/ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files/files.h"
#include "recording/ledger.h"
#include "recording/recording.h"
#include "text/text.h"
#include "explain/explain.h"

namespace kartpilot::explain {
namespace {

// Splits at each newline without copying, so the views hold only while text's buffer lives. Blank
// lines are kept, as callers count lines by position. "a\n\nb" gives three lines; "a\n" gives one,
// with no empty line after it.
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

// Searches from the back, so with several end entries the last one counts; a recording without one
// gives the empty string.
std::string last_end(const Recording& recording) {
  for (auto entry = recording.entries.rbegin(); entry != recording.entries.rend(); ++entry) {
    if (entry->kind == EntryKind::end) return entry->text;
  }
  return "";
}

// What the ledger says that the recording does not, or "".
std::string disagreement(const LedgerEntry& entry, const Recording& recording) {
  auto differs = [](const char* what, const std::string& ledger, const std::string& recorded) {
    return std::string("the ledger's ") + what + " is \"" + ledger + "\", the recording's \"" +
           recorded + "\"";
  };
  // Tested first, since a recording that was cut off may lack its end entry and would then be
  // reported as a differing end.
  if (recording.cut_short) return "the recording's last line is cut off";
  if (entry.started != recording.started) return differs("start", entry.started, recording.started);
  if (entry.server != recording.server) return differs("server", entry.server, recording.server);
  const std::string end = last_end(recording);
  if (entry.end != end) return differs("end", entry.end, end);
  return "";
}

// A command is written as its number; other text is quoted and marked, so a recorded text "3x"
// cannot be taken for command 3.
std::string answer_text(const Difference& d) {
  return d.recorded_is_command ? std::to_string(d.recorded_command)
                               : "\"" + d.recorded + "\" (not a command)";
}

// Goes from the cheapest check to the dearest and stops at the first that fails: the ledger line,
// the recording file, what the two say of the match, then the full re-drive. Only the last branch
// sets reproduced, so each early return leaves a verdict that gives its reason.
MatchVerdict check_match(const std::string& folder, int64_t ledger_line, std::string_view line) {
  MatchVerdict verdict;
  verdict.ledger_line = ledger_line;
  const Result<LedgerEntry> parsed = parse_ledger_line(line);
  if (!parsed.ok()) {
    verdict.verdict = "not a ledger line: " + parsed.error;
    return verdict;
  }
  const LedgerEntry& entry = parsed.value;
  verdict.recording = entry.recording;
  const Result<std::string> file = read_file(folder + "/" + entry.recording);
  if (!file.ok()) {
    verdict.verdict = "cannot read the recording";
    return verdict;
  }
  const Result<Recording> read = read_recording(file.value);
  if (!read.ok()) {
    verdict.verdict = "not a recording: " + read.error;
    return verdict;
  }
  const Recording& recording = read.value;
  if (verdict.verdict = disagreement(entry, recording); !verdict.verdict.empty()) return verdict;
  // A null output makes this a check alone: no explanation is written and the planner does not
  // trace.
  const ExplainOutcome outcome = explain_recording(recording, entry.recording, nullptr);
  if (outcome.has_difference) {
    const Difference& d = outcome.first_difference;
    // file_line counts from 0 while messages count from 1, hence the added one.
    verdict.verdict = "tick " + std::to_string(d.tick) + " (line " + std::to_string(d.file_line + 1) +
                      ") differs: recorded " + answer_text(d) + ", recomputed " +
                      std::to_string(d.recomputed);
  } else if (outcome.ticks != entry.ticks) {
    // Reached only when no answer differed, so the count is the one thing left to disagree on.
    verdict.verdict = "the ledger says " + std::to_string(entry.ticks) +
                      " ticks answered, the recording holds " + std::to_string(outcome.ticks);
  } else {
    verdict.reproduced = true;
    verdict.verdict = counted(outcome.ticks, "tick", "ticks") + ", every answer reproduced";
  }
  return verdict;
}

// The ledger opened and locked as drivers lock it to append; -1 with the
// reason when it cannot be.
int lock_ledger(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int result = fd < 0 ? -1 : 0;
  // A signal can interrupt the wait for the lock; the empty loop asks again, and any other failure
  // falls through to the error below.
  while (fd >= 0 && (result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    // The reason is taken before the close, which may change errno.
    error = "cannot read " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The ledger split for pruning: the text kept, and the recordings of the
// removed matches that no kept line names.
struct LedgerLines {
  std::string kept;
  std::vector<std::string> doomed;
};

// Works in two passes, because how many matches must go is known only once all are counted. Lines
// that do not parse are reported in pruning but stay in the kept text and do not count as matches.
LedgerLines sort_lines(std::string_view text, int64_t keep, Pruning& pruning) {
  struct Line {
    std::string_view text;
    bool match = false;
    std::string recording;
  };
  std::vector<Line> lines;
  int64_t number = 0;
  int64_t matches = 0;
  for (const std::string_view line : split_lines(text)) {
    ++number;
    if (line.empty()) continue;
    const Result<LedgerEntry> entry = parse_ledger_line(line);
    const bool match = entry.ok();
    if (!match) pruning.unreadable.push_back("ledger line " + std::to_string(number) + ": not a ledger line: " + entry.error);
    matches += match ? 1 : 0;
    lines.push_back({line, match, entry.value.recording});
  }
  // The oldest go first, as drivers append to the ledger: with 5 matches and keep 3, the first 2
  // match lines are removed.
  int64_t to_remove = matches > keep ? matches - keep : 0;
  LedgerLines sorted;
  std::vector<std::string> kept_recordings;
  for (const Line& line : lines) {
    if (line.match && to_remove > 0) {
      --to_remove;
      ++pruning.removed;
      sorted.doomed.push_back(line.recording);
      continue;
    }
    pruning.kept += line.match ? 1 : 0;
    if (line.match) kept_recordings.push_back(line.recording);
    sorted.kept.append(line.text).push_back('\n');
  }
  // A recording can be named by more than one line. One that a kept match still names must stay on
  // disk, or that match could no longer be checked.
  std::erase_if(sorted.doomed, [&](const std::string& name) {
    return std::find(kept_recordings.begin(), kept_recordings.end(), name) != kept_recordings.end();
  });
  return sorted;
}

void delete_recordings(const std::string& folder, const LedgerLines& lines, Pruning& pruning) {
  for (const std::string& name : lines.doomed) {
    // Only files really deleted are counted; one that is already gone, or listed twice, is passed
    // over without an error.
    if (::unlink((folder + "/" + name).c_str()) == 0) ++pruning.files_removed;
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// Checking
//-----------------------------------------------------------------------------

Result<std::vector<MatchVerdict>> check_ledger(const std::string& folder) {
  const std::string path = folder + "/" + ledger_file_name;
  const Result<std::string> file = read_file(path);
  if (!file.ok())
    return failure<std::vector<MatchVerdict>>("cannot read " + path +
                                              " (a folder the driver records into, with "
                                              "KARTPILOT_RECORD=FOLDER/, holds it)");
  const std::string& text = file.value;
  std::vector<MatchVerdict> matches;
  int64_t number = 0;
  for (const std::string_view line : split_lines(text)) {
    ++number;
    // Blank lines get no verdict but are still counted, so ledger_line is the line's place in the
    // file.
    if (!line.empty()) matches.push_back(check_match(folder, number, line));
  }
  return Result<std::vector<MatchVerdict>>{std::move(matches), ""};
}

//-----------------------------------------------------------------------------
// Pruning
//-----------------------------------------------------------------------------

Pruning keep_last_matches(const std::string& folder, int64_t keep) {
  Pruning pruning;
  const std::string path = folder + "/" + ledger_file_name;
  // Asked before any lock is taken, so a folder without a readable ledger is refused at once.
  if (::access(path.c_str(), R_OK) != 0) {
    pruning.error = "cannot read " + path + ": " + std::strerror(errno);
    return pruning;
  }
  // The folder lock is taken before the ledger's and given back after it.
  files::FolderLock folder_lock = files::lock_folder(folder);
  if (!folder_lock.held) {
    pruning.error = folder_lock.error;
    return pruning;
  }
  const int fd = lock_ledger(path, pruning.error);
  // Read only once the lock is held, so a line appended while this waited is part of the text and
  // is not lost in the rewrite.
  const Result<std::string> text = fd >= 0 ? read_file(path) : Result<std::string>{};
  if (fd >= 0 && !text.ok()) pruning.error = text.error;
  if (fd >= 0 && pruning.error.empty()) {
    const LedgerLines lines = sort_lines(text.value, keep, pruning);
    const Result<void> written = files::write_whole_file(path, lines.kept);
    pruning.error = written.error;
    // The recordings go only after the shorter ledger is written. If the write fails, nothing is
    // deleted and each match in the ledger keeps its file; a stop between the two steps leaves
    // spare recordings rather than lines naming missing ones.
    if (written.ok()) {
      ::close(fd);  // drivers waiting on the old ledger now find the new one
      delete_recordings(folder, lines, pruning);
      pruning.done = true;
    }
  }
  // Covers the paths where reading or writing failed. After a success the descriptor is already
  // closed, and its number could by then belong to another file.
  if (fd >= 0 && !pruning.done) ::close(fd);
  files::unlock_folder(folder_lock);
  return pruning;
}

}  // namespace kartpilot::explain
