// The match's rules for a received line, in one place: the match loop, the
// re-drive of a recording and the race server's reading of a recording's
// welcome all take lines by them.
//
// Index
//   - Received lines  disconnected, ReceivedKind, Received, classify_received
//   - In recordings   NextReceived, next_received
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "recording/recording.h"
#include "text/text.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Received lines
//-----------------------------------------------------------------------------

// The line that ends a match, whether the server sent it or the connection
// ended (the connection hands it out then).
inline constexpr std::string_view disconnected = "DISCONNECTED";

enum class ReceivedKind {
  empty,         // passed over
  disconnected,  // the match ends
  not_json,      // passed over: no answer, nothing changes
  welcome,       // the first line that is JSON
  tick,          // every JSON line after the welcome
};

struct Received {
  ReceivedKind kind = ReceivedKind::empty;
  Json message;  // the parsed line, for a welcome or a tick
};

// What the line is to a match that has (welcomed) or has not yet had its
// welcome. The line is parsed as the driver parses it: up to its first zero
// byte, any JSON value.
Received classify_received(const std::string& line, bool welcomed);

//-----------------------------------------------------------------------------
// In recordings
//-----------------------------------------------------------------------------

struct NextReceived {
  std::size_t entry = 0;  // index of the entry; the entries' size when they ran out
  Received line;          // kind disconnected also when the entries ran out
};

// The next received line from entry `next` on that the match acts on: a
// welcome or a tick (by `welcomed`), or the end. Entries that are not received
// lines, and received lines that are empty or not JSON, are passed over.
// `next` moves past the entry returned.
NextReceived next_received(const std::vector<RecordedEntry>& entries, std::size_t& next,
                           bool welcomed);

}  // namespace kartpilot
