// The match ledger: with KARTPILOT_RECORD naming a folder, every match is
// recorded into a file of its own there, and one line per match is appended
// to the folder's matches.jsonl when the match ends. The README describes the
// ledger format; it is a public interface, versioned by the "kartpilot_ledger"
// member every line carries (lines are appended by many processes, so there
// is no header line).
//
// Index
//   - Folder mode    names_folder, match_file_name, ledger_file_name
//   - Ledger lines   LedgerEntry, append_ledger_line, parse_ledger_line
//   - Writing        write_ledger_line
//   - Tally          MatchTally, tally_arrival, tally_handed_out, tally_answer
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "text/result.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Folder mode
//-----------------------------------------------------------------------------

inline constexpr int32_t ledger_format_version = 1;
inline constexpr const char* ledger_file_name = "matches.jsonl";

// Whether a KARTPILOT_RECORD value names a folder: it ends in "/" or names an
// existing directory (a link to one included). Anything else is a file.
bool names_folder(std::string_view value);

// "match-20261221T031502.123456Z-12345.jsonl": the UTC start time with
// microseconds and the process id, so that names sort by start time and two
// drivers never pick the same one.
std::string match_file_name(std::chrono::system_clock::time_point start, int64_t process_id);

//-----------------------------------------------------------------------------
// Ledger lines
//-----------------------------------------------------------------------------

// One match as the ledger holds it.
struct LedgerEntry {
  std::string recording;       // the recording's file name in the folder
  std::string started;         // UTC, as the recording's header has it
  std::string ended;           // UTC, when the connection ended
  std::string server;          // "ADDRESS:PORT", as the recording's header has it
  bool has_player_id = false;  // false when no welcome arrived
  int32_t player_id = 0;       // the welcome's id
  int64_t ticks = 0;           // ticks answered
  int64_t longest_reply_us = 0;  // the longest answer t minus its tick's t; 0 without ticks
  std::string end;             // why the match ended: the recording's last "end"
};

// The entry as one JSON line with its "\n", members in the documented order.
void append_ledger_line(std::string& out, const LedgerEntry& entry);

// Reads one ledger line (without its newline). The error says what is wrong
// when it is not a ledger line of this version, or its recording is not a
// bare file name (a ledger names only files of its own folder).
Result<LedgerEntry> parse_ledger_line(std::string_view line);

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

// Appends the entry to the folder's ledger in one write call on a file opened
// for appending, under an exclusive lock that the ledger tool's pruning also
// takes, so that lines of drivers sharing the folder are never cut or mixed.
// The error is the reason (errno's text) when it cannot be written.
Result<void> write_ledger_line(const std::string& folder, const LedgerEntry& entry);

//-----------------------------------------------------------------------------
// Tally
//-----------------------------------------------------------------------------

// What the match loop counts for the ledger, on the recording's clock: the t
// of every line received (its "in" entry), until the loop takes it, and the
// replies. A reply's time is its "out" t minus the t of the tick it answers,
// as a reader of the recording measures it.
struct MatchTally {
  std::deque<int64_t> arrivals;  // t of received lines not yet handed out
  int64_t handed_out_t = 0;      // t of the line the loop took last
  int64_t sent_t = 0;            // t of the line sent last
  int64_t ticks = 0;             // ticks answered
  int64_t longest_reply_us = 0;
};

// A received line's "in" entry was stamped t. Empty lines are skipped by the
// loop and not counted.
void tally_arrival(MatchTally& tally, std::string_view line, int64_t t);

// The loop took the oldest received line.
void tally_handed_out(MatchTally& tally);

// The line sent last answered the line taken last.
void tally_answer(MatchTally& tally);

}  // namespace kartpilot
