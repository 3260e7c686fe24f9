// The match loop: log-in, welcome, reply, then one command per tick message
// until the connection ends. One thread; the socket blocks between messages,
// and messages that arrive meanwhile wait and are answered in order.
//
// The socket is closed when the match ends. The process would release it at
// exit anyway; closing it here lets a caller (a test, say) run several
// matches in one process without leaking descriptors.
#include <string>
#include <unistd.h>

#include "client/match.h"
#include "recording/received.h"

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
               int32_t skill_level, std::string_view recording_path, LogSink log) {
  Match match;
  match.skill_level = skill_level;
  match.connection.log = log;
  match.game.log = log;

  connect_to_server(match.connection, address, port);
  // The recording's clock starts with the connection.
  start_recording(match.recorder, recording_path, address, port);
  if (!match.connection.connected) record_end(match.recorder, "connect_failed");
  match.connection.recorder = &match.recorder;
  send_line(match.connection, player_name);
  Received welcome;
  while (welcome.kind != ReceivedKind::welcome) {
    welcome = classify_received(read_line(match.connection), false);
    if (welcome.kind == ReceivedKind::disconnected) {
      end_match(match);
      return;
    }
  }
  prepare_game(match.game, welcome.message.get(), match.skill_level);
  welcome.message.reset();
  // Only now, with the game prepared.
  send_line(match.connection, "1");

  // Each tick message, in arrival order; a line that is not JSON gets no
  // answer and changes nothing.
  for (;;) {
    const Received tick = classify_received(read_line(match.connection), true);
    if (tick.kind == ReceivedKind::disconnected) break;
    if (tick.kind != ReceivedKind::tick) continue;
    const TickAnswer answer = answer_tick(match.game, tick.message.get(), match.skill_level);
    send_line(match.connection, std::to_string(answer.command));
  }
  end_match(match);
}

}  // namespace kartpilot
