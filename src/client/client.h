// The match client: settings from the command line, the TCP connection and its
// line framing, the match loop, the game handling of each message, the
// recording of a match, and re-driving a recording through the same code.
//
// Index
//   - Logging        LogLine, the driver's log lines, log_line
//   - Settings       parse_address, parse_port
//   - Recording      Direction, Recorder, start_recording, record_line,
//                    record_dropped_line, record_end, and the entry formats
//                    append_recording_header, append_line_entry,
//                    append_dropped_entry, append_end_entry, utc_timestamp,
//                    valid_utf8, replace_invalid_utf8, append_json_escaped,
//                    append_base64, decode_base64
//   - Connection     Connection, connect_to_server, send_line, read_line
//   - Game handling  Game, prepare_game, answer_tick, moving_backwards
//   - Match loop     Match, run_match
//   - Re-driving     EntryKind, RecordedEntry, RecordingRead, is_recording,
//                    read_file, read_recording, RedriveTick, answer_latency, Redrive,
//                    start_redrive, redrive_tick, planner_ran, same_random_state,
//                    TickTrace, trace_tick
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "planner/planner.h"
#include "planner/trace.h"
#include "track/route.h"
#include "vehicle/vehicle.h"

struct cJSON;

namespace kartpilot {

//-----------------------------------------------------------------------------
// Logging
//-----------------------------------------------------------------------------

// One line of the driver's log: the number it is written under and its text.
struct LogLine {
  int number;
  std::string_view text;
};

// Every line the driver logs, in one table. Each number stays with its text:
// peers that read the log know the lines by both.
inline constexpr LogLine log_network_started{214, "Network started"};
inline constexpr LogLine log_connect_error{228, "Connect error"};  // then the error number
inline constexpr LogLine log_connected{232, "Connected"};
inline constexpr LogLine log_disconnected{267, "Disconnected"};
inline constexpr LogLine log_route_error{1013, "Error"};           // once per degenerate tile
inline constexpr LogLine log_player_id{1562, "Player id: "};       // then the own id

// Writes "main:<number>: <text><detail>\n" to the standard output. Nothing is
// flushed.
void log_line(const LogLine& line, std::string_view detail = {});

//-----------------------------------------------------------------------------
// Settings
//-----------------------------------------------------------------------------

inline constexpr uint32_t default_address = 0x7F000001u;  // 127.0.0.1
inline constexpr uint16_t default_port = 31337;
inline constexpr const char* player_name = "Pellumrin";
inline constexpr int32_t skill_level = driver_skill_level;

// Dotted decimal IPv4 in host byte order; anything but four parts gives
// 127.0.0.1. Never fails.
uint32_t parse_address(std::string_view text);

// A decimal port read like a formatted stream extraction. Never fails.
uint16_t parse_port(std::string_view text);

//-----------------------------------------------------------------------------
// Recording
//-----------------------------------------------------------------------------

// A recording is a JSON Lines file of one match from the driver's side: a
// header, then every line received ("in", or "in_base64" when it is not valid
// UTF-8, or "in_dropped" with the length of a line dropped for its length) and
// every line sent ("out"), in the order they happened, with t in microseconds
// since the connection was made, then the end and why. The README describes
// the format; it is a public interface and stays as it is.
//
// Each entry reaches the file in one write call (only a line of more than
// recording_piece bytes takes several), so a process killed at any moment
// leaves every earlier entry whole. Nothing here writes to the standard
// output, and no failure stops the match: a file that cannot be opened or
// written is reported once on the standard error and recording stops.

inline constexpr const char* record_variable = "KARTPILOT_RECORD";
inline constexpr std::size_t recording_piece = std::size_t{1} << 16;  // bytes of a line per write

// The driver's version as the build knows it: the project version, and the
// source revision when the build was configured from a git checkout.
extern const char* const driver_version;

enum class Direction : int32_t {
  in = 0,   // received from the peer
  out = 1,  // sent to the peer
};

struct Recorder {
  int32_t fd = -1;    // the recording file; -1 when not recording (or given up)
  std::string path;   // as given, for the message on failure
  std::chrono::steady_clock::time_point start;  // t = 0: the connection was made
  std::string entry;  // the entry being written; kept to reuse its storage
};

// Opens (creates or truncates) the file at path and writes the header, with
// the moment of the call as t = 0 and "started". An empty path records
// nothing. A file that cannot be opened is reported on the standard error.
void start_recording(Recorder& recorder, std::string_view path, uint32_t address, uint16_t port);

// One line received or sent, without its newline.
void record_line(Recorder& recorder, Direction direction, std::string_view line);

// A received line that was dropped for its length, by its length in bytes.
void record_dropped_line(Recorder& recorder, uint64_t length);

// The last entry ("disconnected", "server_said_disconnected", "connect_failed");
// closes the file. Nothing is recorded after it.
void record_end(Recorder& recorder, std::string_view why);

// The entry formats, each appending one JSON line with its "\n". Strings are
// escaped so that the line is valid JSON whatever the bytes are; a line that
// is not valid UTF-8 is stored in base64 ("in_base64", "out_base64"), so that
// every byte comes back. The one writer of the format: the local race server
// writes its players' recordings with these too.
void append_recording_header(std::string& out, std::string_view started, std::string_view server,
                             std::string_view driver);
void append_line_entry(std::string& out, int64_t t, Direction direction, std::string_view line);
void append_dropped_entry(std::string& out, int64_t t, uint64_t length);
void append_end_entry(std::string& out, int64_t t, std::string_view why);

// "2026-12-20T07:31:02.123456Z": UTC, microseconds.
std::string utc_timestamp(std::chrono::system_clock::time_point moment);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: each byte that is not part of a well-formed
// sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// JSON string contents (without the quotes) for any bytes of valid UTF-8:
// quote, backslash and control characters escaped.
void append_json_escaped(std::string& out, std::string_view text);

// Standard base64 with padding, and back. Decoding gives false for text that
// is not base64.
void append_base64(std::string& out, std::string_view bytes);
bool decode_base64(std::string_view text, std::string& bytes);

//-----------------------------------------------------------------------------
// Connection
//-----------------------------------------------------------------------------

inline constexpr std::size_t max_line_length = std::size_t{1} << 30;  // bytes
inline constexpr std::string_view disconnected = "DISCONNECTED";

// A line longer than line_limit bytes is dropped whole: its bytes are
// discarded as they arrive (never more than line_limit of them are held), and
// reading goes on with the line after its newline. The limit is a field only
// so that tests can make it small; the driver always uses max_line_length.
//
// With a recorder, every line is recorded as it arrives (when the receive
// that completes it returns, also while earlier lines still wait to be
// handed out), and every line sent just before its send.
struct Connection {
  int32_t fd = -1;     // socket descriptor as the platform returned it
  std::string buffer;  // received bytes not yet handed out
  bool skipping_long_line = false;  // dropping a line longer than line_limit
  std::size_t line_limit = max_line_length;  // bytes; longest line handed out
  uint64_t dropped_length = 0;  // bytes of the line being dropped, so far
  bool connected = false;       // the connect call succeeded
  bool peer_ended = false;      // a receive saw the end of the stream or failed
  Recorder* recorder = nullptr;  // where lines are recorded; none when null
};

// Logs "Network started", connects (blocking) and logs the outcome: "Connected",
// or "Connect error" followed by a line holding only the error number. Also
// makes the process ignore SIGPIPE, so that a send into a closed or never
// connected socket fails quietly instead of ending the process. The socket
// sends each line as soon as it is handed over (TCP_NODELAY): without it, a
// line that follows another before the peer acknowledged it would wait for
// that acknowledgement, which a peer may delay by tens of milliseconds.
void connect_to_server(Connection& connection, uint32_t address, uint16_t port);

// Sends text and "\n" in one send call; failures are silent.
void send_line(Connection& connection, std::string_view text);

// The next non-empty line without its newline (a carriage return stays), or
// "DISCONNECTED" (logged as "Disconnected") when the peer closed or a receive
// failed. An unfinished last line is dropped. Interrupted receives are retried.
std::string read_line(Connection& connection);

//-----------------------------------------------------------------------------
// Game handling
//-----------------------------------------------------------------------------

// Everything that lasts from one message to the next.
struct Game {
  int32_t own_id = 0;
  TrackMap track;
  Route route;              // laid by prepare_game, only read after that
  RouteCounters counters;   // the route's counters, advanced by answer_tick
  GameState current_state;
  GameState previous_state;
  DrawSource draws;         // where the ice draws come from; rand() by default
};

// Own id, track and route from the welcome (any JSON value).
void prepare_game(Game& game, const cJSON* welcome, int32_t skill_level);

// The command for one tick message (any JSON value).
Command answer_tick(Game& game, const cJSON* tick_message, int32_t skill_level);

// Whether the velocity points more than a right angle away from the heading.
bool moving_backwards(const Car& car);

//-----------------------------------------------------------------------------
// Match loop
//-----------------------------------------------------------------------------

struct Match {
  Connection connection;
  int32_t skill_level = 0;
  Game game;
  Recorder recorder;
};

// Plays one game from the log-in to the end of the connection, then closes
// the socket. With a recording path, the match is recorded there (see
// Recording); the lines sent and logged are the same either way.
void run_match(uint32_t address, uint16_t port, std::string_view player_name,
               int32_t skill_level, std::string_view recording_path = {});

//-----------------------------------------------------------------------------
// Re-driving
//-----------------------------------------------------------------------------

// A recording read back, and the driver's own match handling run again on its
// received lines, tick by tick, from the state of a freshly started process.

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

struct RecordingRead {
  bool ok = false;
  std::string error;       // what is wrong when not ok
  std::string started;     // the header's members
  std::string server;
  std::string driver;
  std::vector<RecordedEntry> entries;  // every entry after the header, in order
  bool cut_short = false;  // the last line was unfinished (the writer was stopped)
};

// Whether the text (a file's first line, or a whole file) begins with a
// recording header.
bool is_recording(std::string_view text);

// The whole file's bytes into text; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& text);

// Reads a recording. The first line must be the header; a last line that is
// not JSON is taken as cut off while written and ignored (cut_short); any
// other line that is not a JSON object is an error.
RecordingRead read_recording(std::string_view jsonl);

// One answered tick of a re-drive: what the recording holds and what the
// driver's code computes now.
struct RedriveTick {
  std::size_t entry = 0;        // index of the tick's "in" entry in the entries
  int64_t file_line = 0;        // its line in the file
  int64_t t = 0;                // its t
  Command recomputed = 0;       // answer_tick's command now
  bool answered = false;        // the recording holds an answer for the tick
  std::string answer;           // that answer line, as sent
  bool answer_is_command = false;  // the answer is a decimal number in the int32 range
  Command recorded = 0;         // its value, when it is one
  int64_t answer_t = 0;         // its t
  RandomState random_before;    // the game's draw source before answer_tick ran
};

// The answer's time after the tick's, in microseconds; false when the tick was
// not answered or the difference is beyond the int64 range (the times are the
// file's, whatever it holds).
bool answer_latency(const RedriveTick& tick, int64_t& micros);

struct Redrive {
  const RecordingRead* recording = nullptr;
  int32_t skill_level = driver_skill_level;
  std::size_t next = 0;            // next entry to handle
  bool welcomed = false;           // the welcome was handled
  bool ended = false;              // no more ticks: the entries ran out or "DISCONNECTED"
  std::size_t welcome_entry = 0;   // index of the welcome's entry, when welcomed
  std::string track_json;          // the welcome's "map" as compact JSON ("null" if absent),
                                   // made valid UTF-8 by replace_invalid_utf8
  std::vector<std::size_t> answers;  // entries of the sent lines after the log-in line
  std::size_t ticks = 0;           // answered ticks so far
  Game game;
};

// Handles the recorded lines up to and including the welcome, as the match
// loop does (empty lines skipped, lines that are not JSON dropped, the line
// "DISCONNECTED" ends). prepare_game logs its lines on the standard output as
// in the driver. The game draws from the given source (DrawSource{}: rand(),
// as the driver does). The recording must outlive the re-drive.
void start_redrive(Redrive& redrive, const RecordingRead& recording, DrawSource draws);

// The next tick that answer_tick handles, or false when there is none.
bool redrive_tick(Redrive& redrive, RedriveTick& tick);

// Whether answer_tick ran the planner for the tick the game holds: the own
// car was in it, the route has tiles and the skill level is 1 or more.
bool planner_ran(const Game& game, int32_t skill_level);

// Whether two generator states are valid and the same.
bool same_random_state(const RandomState& a, const RandomState& b);

struct TickTrace {
  bool planned = false;     // planner_ran for the tick
  bool same_draws = false;  // the trace drew exactly as often as the tick did
};

// The planner's trace of the tick just re-driven, with the inputs plan_command
// had, drawing from a copy of random_before (the state its draws started
// from): neither the game's draw source nor rand() moves, so ticks can be
// traced in any order and on any thread. When the planner did not run for the
// tick, the trace is untouched. Meant for a C library whose generator state
// can be taken (random_state_works) when the game draws from rand().
TickTrace trace_tick(const Game& game, int32_t skill_level, const RandomState& random_before,
                     PlanTrace& trace);

}  // namespace kartpilot
