// The match's rules for a received line.
#include "recording/received.h"

#include <cjson/cJSON.h>

namespace kartpilot {

// Sorts a line for a match, and scans a recording's entries by the same sorting. Neither function
// remembers the welcome: the caller must pass welcomed as true after one, or the next JSON line
// counts as a welcome again.
Received classify_received(const std::string& line, bool welcomed) {
  Received received;
  if (line.empty()) return received;
  // Tested before parsing, since the bare word is not JSON and would come out as not_json.
  if (line == disconnected) {
    received.kind = ReceivedKind::disconnected;
    return received;
  }
  received.message = Json(cJSON_Parse(line.c_str()));
  if (!received.message) {
    received.kind = ReceivedKind::not_json;
  } else {
    received.kind = welcomed ? ReceivedKind::tick : ReceivedKind::welcome;
  }
  return received;
}

NextReceived next_received(const std::vector<RecordedEntry>& entries, std::size_t& next,
                           bool welcomed) {
  NextReceived found;
  while (next < entries.size()) {
    // Moves on before the tests, so skipped entries are used up too: from 0 over out, in "", in
    // "{}", entry is 2 and next ends at 3.
    const std::size_t index = next++;
    if (entries[index].kind != EntryKind::in) continue;
    Received line = classify_received(entries[index].text, welcomed);
    if (line.kind == ReceivedKind::empty || line.kind == ReceivedKind::not_json) continue;
    found.entry = index;
    found.line = std::move(line);
    return found;
  }
  found.entry = entries.size();
  found.line.kind = ReceivedKind::disconnected;
  return found;
}

}  // namespace kartpilot
