// The recording format: one match from the driver's side, as JSON Lines, and
// its one writer and one reader. Every program of the project that writes or
// reads a recording does it through these.
//
// Index
//   - Format     recording_version, record_variable, recording_piece,
//                driver_version, Direction
//   - Writing    Recorder, start_recording, record_line, record_dropped_line,
//                record_end, append_recording_header, append_line_entry,
//                append_dropped_entry, append_end_entry, utc_timestamp
//   - Reading    EntryKind, RecordedEntry, Recording, is_recording,
//                read_recording
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Format
//-----------------------------------------------------------------------------

// A recording is a JSON Lines file of one match from the driver's side: a
// header, then every line received ("in", or "in_base64" when it is not valid
// UTF-8, or "in_dropped" with the length of a line dropped for its length) and
// every line sent ("out", or "out_base64"), in the order they happened, with t
// in microseconds since the connection was made, then the end and why. The
// README describes the format; it is a public interface and stays as it is.

// The header's "kartpilot_recording": the one version this build writes and
// reads.
inline constexpr int64_t recording_version = 1;

inline constexpr const char* record_variable = "KARTPILOT_RECORD";
inline constexpr std::size_t recording_piece = std::size_t{1} << 16;  // bytes of a line per write

// The driver's version as the build knows it: the project version, and the
// source revision (git describe) of the checkout at the last build, worked
// out at every build. Every recording names it, and every tool prints it for
// --version.
extern const char* const driver_version;

enum class Direction : int32_t {
  in = 0,   // received from the peer
  out = 1,  // sent to the peer
};

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

// Each entry reaches the file in one write call (only a line of more than
// recording_piece bytes takes several), so a process killed at any moment
// leaves every earlier entry whole. Nothing here writes to the standard
// output or the standard error, and no failure stops the match: a file that
// cannot be opened or written stops the recording, and error says why (once,
// for the program to tell).
struct MatchTally;

struct Recorder {
  int32_t fd = -1;    // the recording file; -1 when not recording (or given up)
  std::string path;   // as given, for the message on failure
  std::chrono::steady_clock::time_point start;  // t = 0: the connection was made
  std::string started;  // the header's "started" and "server"
  std::string server;
  std::string entry;  // the entry being written; kept to reuse its storage
  MatchTally* tally = nullptr;  // told the t of every line, recorded or not, when set
  bool gave_up = false;  // a write failed: the file lacks entries
  std::string error;     // why recording stopped ("cannot write the recording PATH
                         // (REASON); the match goes on unrecorded"); empty while it goes on
};

// Opens (creates or truncates) the file at path and writes the header, with
// the moment of the call as t = 0 and "started". An empty path records
// nothing. A file that cannot be opened leaves fd at -1 and says why in error.
void start_recording(Recorder& recorder, std::string_view path, uint32_t address, uint16_t port);

// One line received or sent, without its newline.
void record_line(Recorder& recorder, Direction direction, std::string_view line);

// A received line that was dropped for its length, by its length in bytes.
void record_dropped_line(Recorder& recorder, uint64_t length);

// The last entry, why the connection ended; closes the file. Nothing is
// recorded after it. The driver writes "disconnected" (the server closed it
// or a receive failed), "server_said_disconnected" (the line DISCONNECTED) or
// "connect_failed"; the local race server writes "disconnected" (the player
// left), "race_over" and "interrupted" (append_end_entry). A reader takes any
// word.
void record_end(Recorder& recorder, std::string_view why);

// The entry formats, each appending one JSON line with its "\n". Strings are
// escaped so that the line is valid JSON whatever the bytes are; a line that
// is not valid UTF-8 is stored in base64 ("in_base64", "out_base64"), so that
// every byte comes back. The local race server writes its players'
// recordings with these too.
//
// The header: "driver" is always driver_version, the version of the program
// that wrote the recording (the driver, or the race server of the same
// build); "player", written only when given (by the race server), is the name
// the player logged in with. Recordings from before "player" hold that name in
// "driver"; readers take "driver" as any text.
void append_recording_header(std::string& out, std::string_view started, std::string_view server,
                             std::string_view player = {});
void append_line_entry(std::string& out, int64_t t, Direction direction, std::string_view line);
void append_dropped_entry(std::string& out, int64_t t, uint64_t length);
void append_end_entry(std::string& out, int64_t t, std::string_view why);

// "2026-12-20T07:31:02.123456Z": UTC, microseconds.
std::string utc_timestamp(std::chrono::system_clock::time_point moment);

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

enum class EntryKind : int32_t {
  in = 0,          // a received line ("in" or "in_base64")
  in_dropped = 1,  // a received line dropped for its length
  out = 2,         // a sent line ("out" or "out_base64")
  end = 3,         // the end of the connection
  other = 4,       // a kind this reader does not know; skipped
};

struct RecordedEntry {
  EntryKind kind = EntryKind::other;
  int64_t t = 0;          // microseconds since the connection was made
  std::string text;       // in, out: the line's bytes; end: why
  uint64_t length = 0;    // in_dropped: the dropped line's length
  int64_t file_line = 0;  // 0-based line of the recording file (the header is 0)
};

// A recording as read: its header's members and its entries.
struct Recording {
  std::string started;     // the header's members
  std::string server;
  std::string driver;      // the writer's version (older race servers: the player's name)
  std::string player;      // the player's name, when the race server wrote it; "" otherwise
  std::vector<RecordedEntry> entries;  // every entry after the header, in order
  bool cut_short = false;  // the last line was unfinished (the writer was stopped)
};

// Whether the text (a file's first line, or a whole file) begins with a
// recording header of any version: an object with "kartpilot_recording".
bool is_recording(std::string_view text);

// Reads a recording. The first line must be the header of version
// recording_version (another version is refused, naming it); a last line that
// is not JSON is taken as cut off while written and ignored (cut_short); any
// other line that is not a JSON object is an error. The "in" and "out" strings
// keep every byte, also past a "\u0000" escape.
Result<Recording> read_recording(std::string_view jsonl);

}  // namespace kartpilot
