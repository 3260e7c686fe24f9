#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <set>

#include "planner/planner.h"

namespace kartpilot {
namespace {

using Sequence = std::array<Command, look_ahead_ticks>;

Sequence sequence_of(int32_t candidate) {
  Sequence s{};
  for (int32_t i = 0; i < look_ahead_ticks; ++i) s[static_cast<size_t>(i)] = decode_candidate(candidate, i);
  return s;
}

TEST(DecodeCandidate, Examples) {
  struct Case {
    const char* name;
    int32_t candidate;
    Command before;       // on offsets below `switch_at`
    int32_t switch_at;    // first offset with `after`
    Command after;
  };
  const Case cases[] = {
      {"c = 0: throttle throughout", 0, throttle, 60, 0},
      {"c = 1: reverse on the last offset", 1, throttle, 59, reverse},
      {"c = 60: reverse throughout", 60, 0, 0, reverse},
      {"c = 61: coast while steering left", 61, steer_left, 60, 0},
      {"c = 305: throttle, left and drift", 305, throttle | steer_left | drift, 60, 0},
      {"c = 1036: throttle and left", 1036, 0, 0, throttle | steer_left},
      {"c = 121: throttle and left", 121, 0, 0, throttle | steer_left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t i = 0; i < look_ahead_ticks; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(decode_candidate(c.candidate, i), i < c.switch_at ? c.before : c.after);
    }
  }
}

// Each row at s = 30 (switch tick 30): the command before and after the switch.
TEST(DecodeCandidate, EveryRowBeforeAndAfterItsSwitch) {
  struct Row {
    Command before;
    Command after;
  };
  constexpr Command t = throttle, r = reverse, l = steer_left, g = steer_right, d = drift;
  const Row rows[action_pattern_count] = {
      {t, r},                   //  0 throttle, then reverse
      {l, t | l},               //  1 steer left; coast, then throttle
      {g, t | g},               //  2 steer right; coast, then throttle
      {l, r | l},               //  3 steer left; coast, then reverse
      {g, r | g},               //  4 steer right; coast, then reverse
      {t | l | d, t | l},       //  5 throttle and left; drift until the switch
      {t | g | d, t | g},       //  6 throttle and right; drift until the switch
      {t | l | d, t},           //  7 throttle; left and drift until the switch
      {t | g | d, t},           //  8 throttle; right and drift until the switch
      {r, t | l},               //  9 reverse, then throttle and left
      {r, t | g},               // 10 reverse, then throttle and right
      {r | l, t | l},           // 11 left; reverse, then throttle
      {r | g, t | g},           // 12 right; reverse, then throttle
      {t | l, t},               // 13 throttle; left until the switch
      {t | g, t},               // 14 throttle; right until the switch
      {t | l, t | g},           // 15 throttle; left, then right
      {t | g, t | l},           // 16 throttle; right, then left
  };
  for (int32_t row = 0; row < action_pattern_count; ++row) {
    SCOPED_TRACE(::testing::Message() << "row " << row);
    const int32_t c = row * switch_positions + 30;
    for (int32_t i = 0; i < look_ahead_ticks; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(decode_candidate(c, i), i < 30 ? rows[row].before : rows[row].after);
    }
    // s = 0: only the before half; s = 60: only the after half.
    for (int32_t i = 0; i < look_ahead_ticks; ++i) {
      EXPECT_EQ(decode_candidate(row * switch_positions, i), rows[row].before);
      EXPECT_EQ(decode_candidate(row * switch_positions + 60, i), rows[row].after);
    }
  }
}

TEST(DecodeCandidate, CandidatesHold1013DistinctSequences) {
  std::set<Sequence> distinct;
  for (int32_t c = 0; c < candidate_count; ++c) distinct.insert(sequence_of(c));
  EXPECT_EQ(distinct.size(), 1013u);

  // These hold throttle and steer_left on every tick.
  const Sequence left_throttle = sequence_of(121);
  for (int32_t c : {365, 609, 731, 793, 915, 1036}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(sequence_of(c), left_throttle);
  }
}

TEST(DecodeCandidate, CurrentTickCommands) {
  std::set<Command> first;
  for (int32_t c = 0; c < candidate_count; ++c) {
    const Command command = decode_candidate(c, 0);
    first.insert(command);
    EXPECT_EQ(command & ~(throttle | reverse | steer_left | steer_right | drift), 0)
        << "decoded candidates use bits 0 to 4 only";
  }
  EXPECT_EQ(first, (std::set<Command>{1, 2, 4, 5, 6, 8, 9, 10, 21, 25}));
}

TEST(DecodeCandidate, OutOfRangeInputsAreSafe) {
  struct Case {
    int32_t candidate;
    int32_t offset;
    Command want;
  };
  const Case cases[] = {
      {-1, 0, 0},
      {candidate_count, 0, 0},
      {INT32_MIN, 0, 0},
      {INT32_MAX, 0, 0},
      // Offsets beyond the look-ahead behave as past the switch; negative ones as before it.
      {1, INT32_MAX, reverse},
      {1, INT32_MIN, throttle},
      {60, -1, throttle},
      {0, 60, reverse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.candidate << " at " << c.offset);
    EXPECT_EQ(decode_candidate(c.candidate, c.offset), c.want);
  }
}

}  // namespace
}  // namespace kartpilot
