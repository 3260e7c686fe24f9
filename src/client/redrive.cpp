// Re-driving a recording: the match loop's handling of the received lines,
// without a socket, from a fresh game.
#include "client/redrive.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "planner/trace.h"
#include "recording/received.h"
#include "text/text.h"

namespace kartpilot {
namespace {

// The answer as the driver writes a command: a decimal integer in range.
bool read_command(const std::string& text, Command& command) {
  // Eleven characters is the length of "-2147483648", the longest int32. The cap also keeps the
  // sum below far inside int64: eleven nines still fit, and the range check then rejects them.
  if (text.empty() || text.size() > 11) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  // The sign is applied before the range check, so "-2147483648" passes while "2147483648" fails.
  // command is written only on success.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  command = static_cast<Command>(value);
  return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// Re-driving
//-----------------------------------------------------------------------------

void start_redrive(Redrive& redrive, const Recording& recording, DrawSource draws) {
  redrive.recording = &recording;
  redrive.next = 0;
  redrive.welcomed = false;
  redrive.ended = false;
  redrive.track_json = "null";
  redrive.answers.clear();
  redrive.ticks = 0;
  // Assigning a new Game wipes its log and draw source too, so both are set again after it.
  redrive.game = Game{};
  redrive.game.log = redrive.log;
  redrive.game.draws = draws;

  // The sent lines after the log-in line: the reply to the welcome, then one
  // answer per tick, in order.
  bool log_in = true;
  // With out entries at 0, 2 and 5, entry 0 is the log-in line and answers becomes {2, 5}: 2
  // replies to the welcome, 5 answers the first tick.
  for (std::size_t i = 0; i < recording.entries.size(); ++i) {
    if (recording.entries[i].kind != EntryKind::out) continue;
    if (!log_in) redrive.answers.push_back(i);
    log_in = false;
  }

  const NextReceived welcome = next_received(recording.entries, redrive.next, false);
  // Ending here leaves welcomed false, so redrive_tick returns false from its first call.
  if (welcome.line.kind != ReceivedKind::welcome) {
    redrive.ended = true;
    return;
  }
  prepare_game(redrive.game, welcome.line.message.get(), redrive.skill_level);
  if (const cJSON* map = any_case_member(welcome.line.message.get(), "map"); map != nullptr) {
    // The printed text is a heap copy that has to be freed here. If printing fails, track_json
    // keeps the "null" set above, which is still valid JSON.
    char* printed = cJSON_PrintUnformatted(map);
    // cJSON keeps a string's bytes as they came; only strings can hold
    // bytes above 0x7F, so the text stays JSON of the same shape.
    if (printed != nullptr) redrive.track_json = replace_invalid_utf8(printed);
    cJSON_free(printed);
  }
  redrive.welcomed = true;
  redrive.welcome_entry = welcome.entry;
}

bool redrive_tick(Redrive& redrive, RedriveTick& tick) {
  if (redrive.ended || !redrive.welcomed) return false;
  const std::vector<RecordedEntry>& entries = redrive.recording->entries;
  const NextReceived message = next_received(entries, redrive.next, true);
  if (message.line.kind != ReceivedKind::tick) {
    redrive.ended = true;
    return false;
  }
  const RecordedEntry& entry = entries[message.entry];
  tick.entry = message.entry;
  tick.file_line = entry.file_line;
  tick.t = entry.t;
  // Taken before answer_tick, which may draw. trace_tick needs this earlier state to repeat the
  // same draws.
  tick.random_before = draw_state(redrive.game.draws);
  const TickAnswer answer = answer_tick(redrive.game, message.line.message.get(), redrive.skill_level);
  tick.recomputed = answer.command;
  tick.planned = answer.planned;
  // Counted before the lookup below because answers[0] is the reply to the welcome: the first tick
  // makes ticks 1 and reads answers[1]. With two answers, the second tick counts as unanswered.
  redrive.ticks += 1;

  tick.answered = redrive.ticks < redrive.answers.size();
  // The caller may pass the same tick again, so the previous tick's answer is cleared even when
  // this one has none.
  tick.answer.clear();
  tick.answer_is_command = false;
  tick.recorded = 0;
  tick.answer_t = 0;
  if (tick.answered) {
    const RecordedEntry& recorded = entries[redrive.answers[redrive.ticks]];
    tick.answer = recorded.text;
    tick.answer_t = recorded.t;
    tick.answer_is_command = read_command(recorded.text, tick.recorded);
  }
  return true;
}

bool answer_latency(const RedriveTick& tick, int64_t& micros) {
  // An unanswered tick leaves micros untouched.
  return tick.answered && !__builtin_sub_overflow(tick.answer_t, tick.t, &micros);
}

bool same_random_state(const RandomState& a, const RandomState& b) {
  // Two invalid states compare as different, so an unknown state never passes for a match.
  return a.valid && b.valid && std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

TickTrace trace_tick(const Game& game, bool planned, const RandomState& random_before,
                     PlanTrace& trace) {
  TickTrace outcome;
  if (!planned) return outcome;
  const int32_t own = find_car(game.current_state.cars, game.own_id);
  const Car& car = game.current_state.cars[static_cast<std::size_t>(own)];

  RandomState traced = random_before;
  trace_plan(game.track, game.route, game.counters, car, moving_backwards(car), DrawSource{&traced},
             trace);

  outcome.planned = true;
  // trace_plan has advanced the copy while the game's source stands where the tick left it, so
  // game must not have handled a later tick before this comparison.
  outcome.same_draws = same_random_state(draw_state(game.draws), traced);
  return outcome;
}

}  // namespace kartpilot
