// The match loop: one game from the log-in to the end of the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/connection.h"
#include "client/game.h"
#include "client/log.h"
#include "recording/ledger.h"
#include "recording/recording.h"

namespace kartpilot {

struct Match {
  Connection connection;
  int32_t skill_level = 0;
  Game game;
  bool welcomed = false;  // the welcome was handled
  Recorder recorder;
  std::string folder;     // in folder mode, where the recording and the ledger go
  std::string recording;  // in folder mode, the recording's file name
  MatchTally tally;
  std::vector<std::string> troubles;  // what went wrong with the recording or the ledger
};

// Plays one game from the log-in to the end of the connection, then closes
// the socket; the connection and game handling log to the sink. With a
// recording path, the match is recorded there; the lines sent and logged are
// the same either way. A path that names a folder (see names_folder) records
// the match into a new file there (match_file_name; the folder itself is made
// when missing) and appends its line to the folder's ledger when it ends; a
// match whose connection failed, or whose recording could not be written
// whole, is left out of both. Returns what went wrong with the recording or
// the ledger ("cannot open the recording r.jsonl (Permission denied); the
// match goes on unrecorded"), none of which stops the match, for the program
// to tell; nothing of it reaches the sink.
std::vector<std::string> run_match(uint32_t address, uint16_t port, std::string_view player_name,
                                   int32_t skill_level, std::string_view recording_path,
                                   LogSink log);

}  // namespace kartpilot
