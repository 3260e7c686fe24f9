// The match loop: log-in, welcome, reply, then one command per tick message
// until the connection ends. One thread; the socket blocks between messages,
// and messages that arrive meanwhile wait and are answered in order.
//
// The socket is closed when the match ends. The process would release it at
// exit anyway; closing it here lets a caller (a test, say) run several
// matches in one process without leaking descriptors.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client/match.h"
#include "recording/ledger.h"
#include "recording/received.h"

namespace kartpilot {
namespace {

// In folder mode, the path of the match's own recording in the folder (made
// when missing); otherwise the path as given. A match whose connection failed
// is not recorded in a folder: a server that is down would otherwise leave a
// file for every try.
std::string recording_path_for(Match& match, std::string_view value) {
  if (!names_folder(value)) return std::string(value);
  if (!match.connection.connected) return "";
  match.folder = std::string(value);
  while (match.folder.size() > 1 && match.folder.back() == '/') match.folder.pop_back();
  // A folder that cannot be made is told by the reason of the making (the
  // open that would follow could only say the folder is missing).
  if (::mkdir(match.folder.c_str(), 0777) != 0 && errno != EEXIST) {
    match.troubles.push_back("cannot make the recording folder " + match.folder + " (" +
                             std::strerror(errno) + "); the match goes on unrecorded");
    match.folder.clear();
    return "";
  }
  match.recording = match_file_name(std::chrono::system_clock::now(), ::getpid());
  match.tally = MatchTally{};
  match.recorder.tally = &match.tally;
  return match.folder + "/" + match.recording;
}

// The match's ledger line, when its recording was written whole.
void enter_in_ledger(Match& match, std::string_view why) {
  LedgerEntry entry;
  entry.recording = match.recording;
  entry.started = match.recorder.started;
  entry.ended = utc_timestamp(std::chrono::system_clock::now());
  entry.server = match.recorder.server;
  entry.has_player_id = match.welcomed;
  entry.player_id = match.game.own_id;
  entry.ticks = match.tally.ticks;
  entry.longest_reply_us = match.tally.longest_reply_us;
  entry.end = std::string(why);
  const Result<void> written = write_ledger_line(match.folder, entry);
  if (!written.ok()) {
    match.troubles.push_back("cannot append to the ledger " + match.folder + "/" +
                             ledger_file_name + " (" + written.error + "); the match is recorded in " +
                             match.recording);
  }
}

void end_match(Match& match) {
  // The match ends on "DISCONNECTED": the end of the stream, or the line
  // itself from the server.
  const char* why = match.connection.peer_ended ? "disconnected" : "server_said_disconnected";
  const bool recording = match.recorder.fd >= 0;
  record_end(match.recorder, why);
  if (!match.recorder.error.empty()) match.troubles.push_back(match.recorder.error);
  if (recording && !match.recorder.gave_up && !match.folder.empty()) enter_in_ledger(match, why);
  if (match.connection.fd >= 0) ::close(match.connection.fd);
  match.connection.fd = -1;
}

// The line read_line returns, with the tally told that it was taken.
std::string take_line(Match& match) {
  std::string line = read_line(match.connection);
  if (match.recorder.tally != nullptr) tally_handed_out(match.tally);
  return line;
}

}  // namespace

std::vector<std::string> run_match(uint32_t address, uint16_t port, std::string_view player_name,
                                   int32_t skill_level, std::string_view recording_path,
                                   LogSink log) {
  Match match;
  match.skill_level = skill_level;
  match.connection.log = log;
  match.game.log = log;

  connect_to_server(match.connection, address, port);
  // The recording's clock starts with the connection.
  start_recording(match.recorder, recording_path_for(match, recording_path), address, port);
  if (!match.connection.connected) record_end(match.recorder, "connect_failed");
  match.connection.recorder = &match.recorder;
  send_line(match.connection, player_name);
  Received welcome;
  while (welcome.kind != ReceivedKind::welcome) {
    welcome = classify_received(take_line(match), false);
    if (welcome.kind == ReceivedKind::disconnected) {
      end_match(match);
      return match.troubles;
    }
  }
  prepare_game(match.game, welcome.message.get(), match.skill_level);
  match.welcomed = true;
  welcome.message.reset();
  // Only now, with the game prepared.
  send_line(match.connection, "1");

  // Each tick message, in arrival order; a line that is not JSON gets no
  // answer and changes nothing.
  for (;;) {
    const Received tick = classify_received(take_line(match), true);
    if (tick.kind == ReceivedKind::disconnected) break;
    if (tick.kind != ReceivedKind::tick) continue;
    const TickAnswer answer = answer_tick(match.game, tick.message.get(), match.skill_level);
    send_line(match.connection, std::to_string(answer.command));
    tally_answer(match.tally);
  }
  end_match(match);
  return match.troubles;
}

}  // namespace kartpilot
