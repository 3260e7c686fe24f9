// The 17 action patterns and the decoding of a candidate into the command of
// one tick of its look-ahead.
#include "planner/planner.h"

namespace kartpilot {

namespace {
constexpr BitMode o = BitMode::off;
constexpr BitMode I = BitMode::on;
constexpr BitMode A = BitMode::after_switch;
constexpr BitMode B = BitMode::before_switch;
}  // namespace

// Columns: throttle, reverse, steer_left, steer_right, drift.
const ActionPattern action_patterns[action_pattern_count] = {
    {{B, A, o, o, o}},  //  0 throttle, then reverse from the switch tick
    {{A, o, I, o, o}},  //  1 steer left throughout; coast, then throttle
    {{A, o, o, I, o}},  //  2 steer right throughout; coast, then throttle
    {{o, A, I, o, o}},  //  3 steer left throughout; coast, then reverse
    {{o, A, o, I, o}},  //  4 steer right throughout; coast, then reverse
    {{I, o, I, o, B}},  //  5 throttle and steer left; drift until the switch
    {{I, o, o, I, B}},  //  6 throttle and steer right; drift until the switch
    {{I, o, B, o, B}},  //  7 throttle; steer left and drift until the switch
    {{I, o, o, B, B}},  //  8 throttle; steer right and drift until the switch
    {{A, B, A, o, o}},  //  9 reverse, then throttle and steer left
    {{A, B, o, A, o}},  // 10 reverse, then throttle and steer right
    {{A, B, I, o, o}},  // 11 steer left throughout; reverse, then throttle
    {{A, B, o, I, o}},  // 12 steer right throughout; reverse, then throttle
    {{I, o, B, o, o}},  // 13 throttle; steer left until the switch
    {{I, o, o, B, o}},  // 14 throttle; steer right until the switch
    {{I, o, B, A, o}},  // 15 throttle; steer left, then right
    {{I, o, A, B, o}},  // 16 throttle; steer right, then left
};

Command decode_candidate(int32_t candidate, int32_t tick_offset) {
  if (candidate < 0 || candidate >= candidate_count) return 0;
  const ActionPattern& pattern = action_patterns[candidate / switch_positions];
  const int64_t s = candidate % switch_positions;
  // 60 - i - s in 64 bits: any tick offset is safe.
  const int64_t until_switch = static_cast<int64_t>(look_ahead_ticks) - tick_offset - s;
  static constexpr Command bit_values[5] = {throttle, reverse, steer_left, steer_right, drift};
  Command command = 0;
  for (int bit = 0; bit < 5; ++bit) {
    bool set = false;
    switch (pattern.modes[bit]) {
      case BitMode::on:
        set = true;
        break;
      case BitMode::after_switch:
        set = until_switch <= 0;
        break;
      case BitMode::before_switch:
        set = until_switch > 0;
        break;
      case BitMode::off:  // and any other value, which matches no case
        break;
    }
    if (set) command = command + bit_values[bit];
  }
  return command;
}

Command exchange_drive_bits(Command command) {
  const bool has_throttle = (command & throttle) != 0;
  const bool has_reverse = (command & reverse) != 0;
  if (has_throttle != has_reverse) return command ^ (throttle | reverse);
  return command;
}

Command drive_command(int32_t candidate, int32_t tick_offset, bool moving_backwards) {
  const Command command = decode_candidate(candidate, tick_offset);
  return moving_backwards ? exchange_drive_bits(command) : command;
}

}  // namespace kartpilot

