// Recording a match: the entry formats, and the recorder that writes them as
// the match happens.
//
// Every entry is formatted into one buffer and handed to one write call on a
// file opened for appending, so an entry is either in the file whole or not at
// all when the process is killed. Only a received line longer than
// recording_piece bytes is written in pieces (its entry would otherwise need
// several times its length in memory); a kill can then cut that one entry.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "recording/ledger.h"
#include "recording/recording.h"
#include "text/text.h"

namespace kartpilot {
namespace {

void append_integer(std::string& out, uint64_t value) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void append_time(std::string& out, int64_t t) {
  out.append("{\"t\": ");
  if (t < 0) {
    out.push_back('-');
    append_integer(out, static_cast<uint64_t>(-(t + 1)) + 1);
  } else {
    append_integer(out, static_cast<uint64_t>(t));
  }
}

// The key of a line entry: base64 only for bytes that are not UTF-8.
const char* line_key(Direction direction, bool base64) {
  if (direction == Direction::in) return base64 ? ", \"in_base64\": \"" : ", \"in\": \"";
  return base64 ? ", \"out_base64\": \"" : ", \"out\": \"";
}

//-----------------------------------------------------------------------------
// Writing the file
//-----------------------------------------------------------------------------

// Why the recording stops, in the words the driver tells it with.
std::string stop_reason(const char* what, const std::string& path, int error) {
  return std::string(what) + " the recording " + path + " (" + std::strerror(error) +
         "); the match goes on unrecorded";
}

void give_up(Recorder& recorder, const char* what, int error) {
  recorder.error = stop_reason(what, recorder.path, error);
  ::close(recorder.fd);
  recorder.fd = -1;
  recorder.gave_up = true;
}

// Hands the bytes to the file, repeating only after a short write.
void write_out(Recorder& recorder, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && recorder.fd >= 0) {
    const ssize_t n = ::write(recorder.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      give_up(recorder, "cannot write", n < 0 ? errno : ENOSPC);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

int64_t micros_since_start(const Recorder& recorder) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now() - recorder.start)
      .count();
}

// A line too long for one entry buffer: the same bytes as
// append_line_entry, written piece by piece.
void write_long_line(Recorder& recorder, int64_t t, Direction direction, std::string_view line) {
  std::string& entry = recorder.entry;
  const bool base64 = !valid_utf8(line);
  entry.clear();
  append_time(entry, t);
  entry.append(line_key(direction, base64));
  // Pieces of whole base64 groups, and of whole UTF-8 sequences (the line is
  // valid UTF-8 when escaped, so a cut moved back over continuation bytes
  // lands on the start of a sequence).
  std::size_t at = 0;
  while (at < line.size() && recorder.fd >= 0) {
    std::size_t end = std::min(line.size(), at + recording_piece);
    if (end < line.size()) {
      if (base64) {
        end = at + (end - at) / 3 * 3;
      } else {
        while (end > at && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
      }
    }
    if (base64) {
      append_base64(entry, line.substr(at, end - at));
    } else {
      append_json_escaped(entry, line.substr(at, end - at));
    }
    write_out(recorder, entry);
    entry.clear();
    at = end;
  }
  entry.append("\"}\n");
  write_out(recorder, entry);
}

}  // namespace

//-----------------------------------------------------------------------------
// Formats
//-----------------------------------------------------------------------------

void append_recording_header(std::string& out, std::string_view started, std::string_view server,
                             std::string_view player) {
  out.append("{\"kartpilot_recording\": " + std::to_string(recording_version) + ", \"started\": \"");
  append_json_escaped(out, started);
  out.append("\", \"server\": \"");
  append_json_escaped(out, server);
  out.append("\", \"driver\": \"");
  append_json_escaped(out, driver_version);
  if (!player.empty()) {
    out.append("\", \"player\": \"");
    append_json_escaped(out, valid_utf8(player) ? player : std::string_view("?"));
  }
  out.append("\"}\n");
}

void append_line_entry(std::string& out, int64_t t, Direction direction, std::string_view line) {
  const bool base64 = !valid_utf8(line);
  append_time(out, t);
  out.append(line_key(direction, base64));
  if (base64) {
    append_base64(out, line);
  } else {
    append_json_escaped(out, line);
  }
  out.append("\"}\n");
}

void append_dropped_entry(std::string& out, int64_t t, uint64_t length) {
  append_time(out, t);
  out.append(", \"in_dropped\": ");
  append_integer(out, length);
  out.append("}\n");
}

void append_end_entry(std::string& out, int64_t t, std::string_view why) {
  append_time(out, t);
  out.append(", \"end\": \"");
  append_json_escaped(out, valid_utf8(why) ? why : std::string_view("?"));
  out.append("\"}\n");
}

std::string utc_timestamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(moment.time_since_epoch()).count();
  const int64_t seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  const auto fraction = static_cast<long>(micros - seconds * 1000000);
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

//-----------------------------------------------------------------------------
// Recorder
//-----------------------------------------------------------------------------

void start_recording(Recorder& recorder, std::string_view path, uint32_t address, uint16_t port) {
  recorder.start = std::chrono::steady_clock::now();
  const auto started = std::chrono::system_clock::now();
  if (path.empty()) return;
  recorder.path = std::string(path);
  recorder.fd = ::open(recorder.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                       0666);
  if (recorder.fd < 0) {
    recorder.error = stop_reason("cannot open", recorder.path, errno);
    return;
  }
  char server[32];
  std::snprintf(server, sizeof server, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 255,
                (address >> 8) & 255, address & 255, static_cast<unsigned>(port));
  recorder.started = utc_timestamp(started);
  recorder.server = server;
  recorder.entry.clear();
  append_recording_header(recorder.entry, recorder.started, recorder.server);
  write_out(recorder, recorder.entry);
}

void record_line(Recorder& recorder, Direction direction, std::string_view line) {
  if (recorder.fd < 0 && recorder.tally == nullptr) return;
  const int64_t t = micros_since_start(recorder);
  if (recorder.tally != nullptr) {
    if (direction == Direction::in) tally_arrival(*recorder.tally, line, t);
    if (direction == Direction::out) recorder.tally->sent_t = t;
  }
  if (recorder.fd < 0) return;
  if (line.size() > recording_piece) {
    write_long_line(recorder, t, direction, line);
    return;
  }
  recorder.entry.clear();
  append_line_entry(recorder.entry, t, direction, line);
  write_out(recorder, recorder.entry);
}

void record_dropped_line(Recorder& recorder, uint64_t length) {
  if (recorder.fd < 0) return;
  recorder.entry.clear();
  append_dropped_entry(recorder.entry, micros_since_start(recorder), length);
  write_out(recorder, recorder.entry);
}

void record_end(Recorder& recorder, std::string_view why) {
  if (recorder.fd < 0) return;
  recorder.entry.clear();
  append_end_entry(recorder.entry, micros_since_start(recorder), why);
  write_out(recorder, recorder.entry);
  if (recorder.fd >= 0) ::close(recorder.fd);
  recorder.fd = -1;
}

}  // namespace kartpilot
