// The match loop: one game from the log-in to the end of the connection.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/connection.h"
#include "client/game.h"
#include "client/log.h"
#include "recording/recording.h"

namespace kartpilot {

struct Match {
  Connection connection;
  int32_t skill_level = 0;
  Game game;
  Recorder recorder;
};

// Plays one game from the log-in to the end of the connection, then closes
// the socket; the connection and game handling log to the sink. With a
// recording path, the match is recorded there; the lines sent and logged are
// the same either way.
void run_match(uint32_t address, uint16_t port, std::string_view player_name,
               int32_t skill_level, std::string_view recording_path, LogSink log);

}  // namespace kartpilot
