// A driver's match ledger checked: every match it lists re-driven from its
// recording and held against the ledger's line, and old matches pruned.
//
// Index
//   - Checking   MatchVerdict, check_ledger
//   - Pruning    Pruning, keep_last_matches
//   - Command    ledger_usage, ledger_requested, run_ledger_command
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/result.h"

namespace kartpilot::explain {

//-----------------------------------------------------------------------------
// Checking
//-----------------------------------------------------------------------------

struct MatchVerdict {
  int64_t ledger_line = 0;  // 1-based line of the ledger
  std::string recording;    // the file name the line gives ("" when the line is unreadable)
  bool reproduced = false;  // re-driven with every answer recomputed, and as the ledger says
  std::string verdict;      // "1543 ticks, every answer reproduced", or what is wrong
};

// Re-drives every recording the folder's ledger lists, each from the state
// of a freshly started driver (rand() seeded as at a process start), and
// compares what the ledger says of it (start, server, ticks answered, end)
// with the recording. Writes nothing to the standard output or the standard
// error: the re-drives' game handling logs to no sink. One verdict per
// ledger line, in the ledger's order; an error only when the ledger cannot
// be read.
Result<std::vector<MatchVerdict>> check_ledger(const std::string& folder);

//-----------------------------------------------------------------------------
// Pruning
//-----------------------------------------------------------------------------

struct Pruning {
  bool done = false;
  std::string error;          // why not, when not
  int64_t kept = 0;           // matches kept
  int64_t removed = 0;        // matches removed
  int64_t files_removed = 0;  // their recordings that were there and are gone
  std::vector<std::string> unreadable;  // "ledger line 3: not a ledger line: ..." (kept as they are)
};

// Keeps the last `keep` matches of the folder's ledger and removes the older
// ones' lines with their recordings. Only ledger lines count as matches: a
// line that is none is kept where it is and reported, and a recording that a
// kept line names is never deleted. The folder is locked for the pruning
// (another pruning is refused at once, naming its process), and the ledger is
// replaced whole (a new file renamed over it) under the lock drivers take to
// append, so that a driver ending a match meanwhile waits and appends to the
// new ledger. Recordings the ledger does not name (a match cut off by a kill)
// are left alone.
Pruning keep_last_matches(const std::string& folder, int64_t keep);

//-----------------------------------------------------------------------------
// Command
//-----------------------------------------------------------------------------

// The ledger mode in a sentence, for the tool's --help.
inline constexpr const char* ledger_usage =
    "Ledger mode: kartpilot-explain --ledger FOLDER re-drives every match of the driver's ledger "
    "FOLDER/matches.jsonl and prints one line per match with its verdict (exit status 1 when "
    "any does not reproduce); --ledger FOLDER --keep N keeps the last N matches and removes the "
    "others' recordings and lines (kartpilot-explain --ledger FOLDER --help).";

// Whether the command line asks for the ledger mode (holds "--ledger").
bool ledger_requested(int argc, char** argv);

// kartpilot-explain --ledger FOLDER [--keep N]: prints one line per match and
// a summary; the exit status follows the tools' convention.
int run_ledger_command(int argc, char** argv);

}  // namespace kartpilot::explain
