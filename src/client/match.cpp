// The match loop: log-in, welcome, reply, then one command per tick message
// until the connection ends. One thread; the socket blocks between messages,
// and messages that arrive meanwhile wait and are answered in order.
//
// The socket is closed when the match ends. The process would release it at
// exit anyway; closing it here lets a caller (a test, say) run several
// matches in one process without leaking descriptors.
#include <cjson/cJSON.h>
#include <string>
#include <unistd.h>

#include "client/client.h"

namespace kartpilot {
namespace {

void end_match(Match& match) {
  // The match ends on "DISCONNECTED": the end of the stream, or the line
  // itself from the server.
  record_end(match.recorder,
             match.connection.peer_ended ? "disconnected" : "server_said_disconnected");
  if (match.connection.fd >= 0) ::close(match.connection.fd);
  match.connection.fd = -1;
}

}  // namespace

void run_match(uint32_t address, uint16_t port, std::string_view player_name,
               int32_t skill_level, std::string_view recording_path) {
  Match match;
  match.skill_level = skill_level;

  // Log-in and welcome.
  connect_to_server(match.connection, address, port);
  // The recording's clock starts with the connection.
  start_recording(match.recorder, recording_path, address, port);
  if (!match.connection.connected) record_end(match.recorder, "connect_failed");
  match.connection.recorder = &match.recorder;
  send_line(match.connection, player_name);
  // The first line that parses as JSON is the welcome; others are dropped.
  cJSON* welcome = nullptr;
  while (welcome == nullptr) {
    const std::string line = read_line(match.connection);
    if (line == disconnected) {
      end_match(match);
      return;
    }
    welcome = cJSON_Parse(line.c_str());
  }
  prepare_game(match.game, welcome, match.skill_level);
  cJSON_Delete(welcome);
  // Only now, with the game prepared.
  send_line(match.connection, "1");

  // Each tick message, in arrival order.
  for (;;) {
    const std::string line = read_line(match.connection);
    if (line == disconnected) break;
    // Not JSON: no answer, nothing changes.
    cJSON* tick_message = cJSON_Parse(line.c_str());
    if (tick_message == nullptr) continue;
    const Command command = answer_tick(match.game, tick_message, match.skill_level);
    cJSON_Delete(tick_message);
    send_line(match.connection, std::to_string(command));
  }
  end_match(match);
}

}  // namespace kartpilot
