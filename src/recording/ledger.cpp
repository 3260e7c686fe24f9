// The match ledger's format, its one-write appends, the per-match file names
// and the tally the match loop keeps for it.
#include "recording/ledger.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/recording.h"
#include "text/text.h"

namespace kartpilot {
namespace {

// The leading comma means a first member must already stand in out. A value that is not valid
// UTF-8 is replaced whole by "?", so one bad string costs its own text and not the line.
void append_string_member(std::string& out, const char* key, std::string_view value) {
  out.append(", \"").append(key).append("\": \"");
  append_json_escaped(out, valid_utf8(value) ? value : std::string_view("?"));
  out.push_back('"');
}

void append_number_member(std::string& out, const char* key, int64_t value) {
  out.append(", \"").append(key).append("\": ").append(std::to_string(value));
}

bool get_string(const cJSON* object, const char* key, std::string& value, std::string& error) {
  const cJSON* item = exact_member(object, key);
  // A missing member and one of another type fail alike, with the key in the error; value is then
  // left as it was.
  if (!cJSON_IsString(item)) {
    error = std::string("no string \"") + key + "\"";
    return false;
  }
  value = item->valuestring;
  return true;
}

// A whole number in [low, high]: doubles hold every integer up to 2^53, and
// the range test comes before the conversion.
bool get_integer(const cJSON* object, const char* key, int64_t low, int64_t high, int64_t& value,
                 std::string& error) {
  const cJSON* item = exact_member(object, key);
  const double number = cJSON_IsNumber(item) ? item->valuedouble : -1.0e300;
  // Written as a negated "inside", so a NaN fails too. The cast back and forth finds fractions:
  // 2.5 becomes 2 and differs.
  if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high)) ||
      number != static_cast<double>(static_cast<int64_t>(number))) {
    error = std::string("no whole number \"") + key + "\" in range";
    return false;
  }
  value = static_cast<int64_t>(number);
  return true;
}

bool get_player_id(const cJSON* object, LedgerEntry& entry, std::string& error) {
  const cJSON* item = exact_member(object, "player_id");
  // An explicit null is the valid form of "no id"; a missing member is not null to cJSON and falls
  // through to get_integer, which reports it.
  if (cJSON_IsNull(item)) {
    entry.has_player_id = false;
    return true;
  }
  int64_t id = 0;
  if (!get_integer(object, "player_id", INT32_MIN, INT32_MAX, id, error)) return false;
  entry.has_player_id = true;
  entry.player_id = static_cast<int32_t>(id);
  return true;
}

bool bare_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

//-----------------------------------------------------------------------------
// Folder mode
//-----------------------------------------------------------------------------

bool names_folder(std::string_view value) {
  if (value.empty()) return false;
  // The trailing slash decides without asking the disk, so a folder that does not exist yet counts
  // as one too.
  if (value.back() == '/') return true;
  struct stat status{};
  return ::stat(std::string(value).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string match_file_name(std::chrono::system_clock::time_point start, int64_t process_id) {
  // "2026-12-21T03:15:02.123456Z" without its separators.
  std::string name = "match-";
  // The "T", the point and the "Z" stay. Dropping the colons and dashes leaves the digits in order
  // from year to microsecond, which is what makes names sort by time.
  for (const char c : utc_timestamp(start)) {
    if (c != '-' && c != ':') name.push_back(c);
  }
  return name.append("-").append(std::to_string(process_id)).append(".jsonl");
}

//-----------------------------------------------------------------------------
// Ledger lines
//-----------------------------------------------------------------------------

void append_ledger_line(std::string& out, const LedgerEntry& entry) {
  // The version goes first and without a comma, since the member helpers each put one before their
  // own key.
  out.append("{\"kartpilot_ledger\": ").append(std::to_string(ledger_format_version));
  append_string_member(out, "recording", entry.recording);
  append_string_member(out, "started", entry.started);
  append_string_member(out, "ended", entry.ended);
  append_string_member(out, "server", entry.server);
  if (entry.has_player_id) {
    append_number_member(out, "player_id", entry.player_id);
  } else {
    out.append(", \"player_id\": null");
  }
  append_number_member(out, "ticks", entry.ticks);
  append_number_member(out, "longest_reply_us", entry.longest_reply_us);
  append_string_member(out, "end", entry.end);
  out.append("}\n");
}

Result<LedgerEntry> parse_ledger_line(std::string_view line) {
  const Json object = parse_json(line);
  if (!cJSON_IsObject(object.get())) return failure<LedgerEntry>("not a JSON object");
  std::string error;
  int64_t version = 0;
  // The version is judged before the other members, so a line of another format is reported as
  // that and not as lacking some member.
  if (!get_integer(object.get(), "kartpilot_ledger", 0, INT32_MAX, version, error)) {
    return failure<LedgerEntry>(std::move(error));
  }
  if (version != ledger_format_version) {
    return failure<LedgerEntry>("ledger format " + std::to_string(version) + ", not " +
                                std::to_string(ledger_format_version));
  }
  LedgerEntry entry;
  // The chain stops at the first member that fails, so error names that one. The counts end at
  // 2^53, up to which a double holds each whole number exactly.
  const bool read = get_string(object.get(), "recording", entry.recording, error) &&
                    get_string(object.get(), "started", entry.started, error) &&
                    get_string(object.get(), "ended", entry.ended, error) &&
                    get_string(object.get(), "server", entry.server, error) &&
                    get_player_id(object.get(), entry, error) &&
                    get_integer(object.get(), "ticks", 0, INT64_C(1) << 53, entry.ticks, error) &&
                    get_integer(object.get(), "longest_reply_us", 0, INT64_C(1) << 53,
                                entry.longest_reply_us, error) &&
                    get_string(object.get(), "end", entry.end, error);
  if (!read) return failure<LedgerEntry>(std::move(error));
  // A name such as "../x.jsonl" or "a/b" would lead out of the folder when joined to its path.
  if (!bare_file_name(entry.recording)) {
    return failure<LedgerEntry>("the recording \"" + entry.recording +
                                "\" is not a file name of the folder");
  }
  return Result<LedgerEntry>{std::move(entry), {}};
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

namespace {

// The ledger opened for appending and locked. Pruning replaces the file
// while holding the lock on the old one, so a lock won on a file that is no
// longer the ledger is let go and the new file opened.
int open_locked_ledger(const std::string& path) {
  for (;;) {
    // Opening inside the loop lets O_CREAT make the ledger anew if the name is gone. O_CLOEXEC
    // keeps the descriptor, and the lock tied to it, out of programs started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat opened{}, named{};
    // Device and inode together identify a file. If this waited on inode 10 while inode 11 was
    // renamed into its place, fstat gives 10 and stat gives 11, and the loop starts over.
    if (result == 0 && ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      return fd;
    }
    // close may overwrite errno, which the caller turns into the error text.
    const int reason = errno;
    ::close(fd);
    // A failed flock ends the attempt; a stale or vanished file leads to another open.
    if (result != 0) {
      errno = reason;
      return -1;
    }
  }
}

}  // namespace

Result<void> write_ledger_line(const std::string& folder, const LedgerEntry& entry) {
  // The line is complete before the lock is taken, so other writers wait for little more than the
  // write itself.
  std::string line;
  append_ledger_line(line, entry);
  const int fd = open_locked_ledger(folder + "/" + ledger_file_name);
  if (fd < 0) return failure_of(std::strerror(errno));
  ssize_t written = -1;
  // An interrupted call that returned -1 wrote nothing, so repeating it cannot double the line.
  while ((written = ::write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
  }
  const int reason = errno;
  ::close(fd);  // and with it the lock
  if (written == static_cast<ssize_t>(line.size())) return {};
  // A short count sets no errno, hence a text of its own.
  return failure_of(written < 0 ? std::strerror(reason) : "a short write");
}

//-----------------------------------------------------------------------------
// Tally
//-----------------------------------------------------------------------------

void tally_arrival(MatchTally& tally, std::string_view line, int64_t t) {
  // Empty lines must stay out of the queue: one left in would shift the pairing, and later replies
  // would be measured from the wrong arrival.
  if (!line.empty()) tally.arrivals.push_back(t);
}

void tally_handed_out(MatchTally& tally) {
  if (tally.arrivals.empty()) return;
  // Arrivals leave in the order they came, so the front belongs to the line just taken. With an
  // empty queue the previous time stays.
  tally.handed_out_t = tally.arrivals.front();
  tally.arrivals.pop_front();
}

void tally_answer(MatchTally& tally) {
  ++tally.ticks;
  // The caller must have set sent_t for this reply first. A line taken at 1000 and answered at
  // 1450 gives 450, which replaces a longest of 300 but not one of 500.
  const int64_t reply = tally.sent_t - tally.handed_out_t;
  if (reply > tally.longest_reply_us) tally.longest_reply_us = reply;
}

}  // namespace kartpilot
