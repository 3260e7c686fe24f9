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

#include "client/client.h"

#ifndef KARTPILOT_DRIVER_VERSION
#define KARTPILOT_DRIVER_VERSION "unknown"
#endif

namespace kartpilot {

const char* const driver_version = KARTPILOT_DRIVER_VERSION;

namespace {

// Each byte as it stands in a JSON string, in a slot of eight bytes, and its
// length there: quote, backslash and the control characters escaped (short
// forms where JSON has them, \u00XX otherwise), every other byte as it is.
// Copying whole slots and moving on by the length needs no branch per byte.
struct EscapeTable {
  char text[256][8];
  uint8_t size[256];
};

constexpr EscapeTable escape_table = [] {
  constexpr char hex[] = "0123456789abcdef";
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    char* slot = t.text[c];
    uint8_t size = 2;
    slot[0] = '\\';
    switch (c) {
      case '"': slot[1] = '"'; break;
      case '\\': slot[1] = '\\'; break;
      case '\n': slot[1] = 'n'; break;
      case '\r': slot[1] = 'r'; break;
      case '\t': slot[1] = 't'; break;
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          for (int k = 0; k < 6; ++k) slot[k] = escape[k];
          size = 6;
        } else {
          slot[0] = static_cast<char>(c);
          size = 1;
        }
    }
    t.size[c] = size;
  }
  return t;
}();

// Whether any of the eight bytes is a quote, a backslash or a control
// character: a zero byte of word ^ quotes marks a quote, and so on; a byte
// below 0x20 borrows when 0x20 is taken from it.
bool needs_escape(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool control = ((word - 0x20 * ones) & ~word & highs) != 0;
  return control || has_zero(word ^ ('"' * ones)) || has_zero(word ^ ('\\' * ones));
}

char* put_escaped(char* p, char c) {
  const auto b = static_cast<unsigned char>(c);
  std::memcpy(p, escape_table.text[b], sizeof escape_table.text[b]);
  return p + escape_table.size[b];
}

constexpr char base64_digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

// Length of the UTF-8 sequence that starts with byte c, 0 for a byte that
// cannot start one.
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

//-----------------------------------------------------------------------------
// Writing the file
//-----------------------------------------------------------------------------

void give_up(Recorder& recorder, const char* what, int error) {
  std::fprintf(stderr, "kartpilot: %s the recording %s (%s); the match goes on unrecorded\n",
               what, recorder.path.c_str(), std::strerror(error));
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

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII, eight bytes at a time.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    const std::size_t length = sequence_length(c);
    if (length == 0 || i + length > size) return false;
    if (length == 1) {
      ++i;
      continue;
    }
    // The second byte's range excludes overlong forms, surrogates and
    // anything above U+10FFFF.
    const unsigned char d = p[i + 1];
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    if (d < low || d > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[at]));
    if (length == 0 || !valid_utf8(bytes.substr(at, length))) {
      text.append("\xEF\xBF\xBD");  // U+FFFD
      at += 1;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

void append_json_escaped(std::string& out, std::string_view text) {
  std::size_t escaped = 0;
  for (const char c : text) escaped += escape_table.size[static_cast<unsigned char>(c)];
  if (escaped == text.size()) {
    out.append(text);
    return;
  }
  // Room for the escaped text and one slot's overhang, then cut to size.
  const std::size_t start = out.size();
  out.resize(start + escaped + sizeof escape_table.text[0]);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (!needs_escape(word)) {
      std::memcpy(p, &word, sizeof word);
      p += 8;
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) p = put_escaped(p, text[k]);
  }
  for (; i < text.size(); ++i) p = put_escaped(p, text[i]);
  out.resize(start + escaped);
}

void append_base64(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    const char group[] = {base64_digits[v >> 18], base64_digits[(v >> 12) & 63],
                          base64_digits[(v >> 6) & 63], base64_digits[v & 63]};
    out.append(group, 4);
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const uint32_t v = (uint32_t{p[i]} << 16) | (two ? uint32_t{p[i + 1]} << 8 : 0);
    const char group[] = {base64_digits[v >> 18], base64_digits[(v >> 12) & 63],
                          two ? base64_digits[(v >> 6) & 63] : '=', '='};
    out.append(group, 4);
  }
}

bool decode_base64(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return false;  // "x=" then a digit
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int d = value(text[i + static_cast<std::size_t>(k)]);
      if (d < 0) return false;
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    bytes.push_back(static_cast<char>(v >> 16));
    if (pad < 2) bytes.push_back(static_cast<char>((v >> 8) & 255));
    if (pad < 1) bytes.push_back(static_cast<char>(v & 255));
  }
  return true;
}

void append_recording_header(std::string& out, std::string_view started, std::string_view server,
                             std::string_view driver) {
  out.append("{\"kartpilot_recording\": 1, \"started\": \"");
  append_json_escaped(out, started);
  out.append("\", \"server\": \"");
  append_json_escaped(out, server);
  out.append("\", \"driver\": \"");
  append_json_escaped(out, valid_utf8(driver) ? driver : std::string_view("?"));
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
    const int error = errno;
    std::fprintf(stderr, "kartpilot: cannot open the recording %s (%s); the match goes on "
                         "unrecorded\n", recorder.path.c_str(), std::strerror(error));
    return;
  }
  char server[32];
  std::snprintf(server, sizeof server, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 255,
                (address >> 8) & 255, address & 255, static_cast<unsigned>(port));
  recorder.started = utc_timestamp(started);
  recorder.server = server;
  recorder.entry.clear();
  append_recording_header(recorder.entry, recorder.started, recorder.server, driver_version);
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
