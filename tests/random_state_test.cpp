#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

// The C library's sequence after srand(1), which is also the sequence of a
// process that never seeds: the first values every such program prints.
constexpr int seeded_with_one[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793};

TEST(RandomState, PutBackReplaysTheSequenceFromTheSave) {
  ASSERT_TRUE(random_state_works()) << "this C library keeps its generator in another layout";
  std::srand(1);
  const RandomState start = save_random_state();
  ASSERT_TRUE(start.valid);
  for (const int expected : seeded_with_one) EXPECT_EQ(std::rand(), expected);

  // Put back twice, from different points: each time the same values follow.
  ASSERT_TRUE(restore_random_state(start));
  EXPECT_EQ(std::rand(), seeded_with_one[0]);
  EXPECT_EQ(std::rand(), seeded_with_one[1]);
  const RandomState middle = save_random_state();
  ASSERT_TRUE(restore_random_state(start));
  for (const int expected : seeded_with_one) EXPECT_EQ(std::rand(), expected);
  ASSERT_TRUE(restore_random_state(middle));
  EXPECT_EQ(std::rand(), seeded_with_one[2]);
}

TEST(RandomState, TakingTheStateDrawsNothing) {
  std::srand(1);
  EXPECT_EQ(std::rand(), seeded_with_one[0]);
  save_random_state();
  save_random_state();
  EXPECT_TRUE(random_state_works());
  EXPECT_EQ(std::rand(), seeded_with_one[1]);
}

TEST(RandomState, AnInvalidStateChangesNothing) {
  std::srand(1);
  EXPECT_FALSE(restore_random_state(RandomState{}));
  EXPECT_EQ(std::rand(), seeded_with_one[0]);
}

// A source that owns a state continues the sequence the state was taken at,
// across the wrap of its 31 words, while rand() stays where it was.
TEST(DrawSource, AnOwnedStateDrawsRandsSequenceWithoutMovingRand) {
  ASSERT_TRUE(random_state_works());
  std::srand(1);
  RandomState own = save_random_state();
  std::srand(5);
  const int first_after_five = std::rand();
  std::srand(5);

  const DrawSource source{&own};
  for (const int expected : seeded_with_one) EXPECT_EQ(draw(source), expected);
  EXPECT_EQ(std::rand(), first_after_five) << "drawing from an owned state moved rand()";

  // Further on, past the wrap, against rand() itself from the same seed.
  std::srand(1);
  for (const int skipped : seeded_with_one) EXPECT_EQ(std::rand(), skipped);
  for (int n = 0; n < 200; ++n) ASSERT_EQ(draw(source), std::rand()) << "draw " << n + 5;
}

TEST(DrawSource, TheDriversSourceIsRandItself) {
  std::srand(1);
  EXPECT_EQ(draw(DrawSource{}), seeded_with_one[0]);
  EXPECT_EQ(std::rand(), seeded_with_one[1]);
  RandomState taken = draw_state(DrawSource{});
  EXPECT_EQ(draw(DrawSource{&taken}), seeded_with_one[2]);
  EXPECT_EQ(std::rand(), seeded_with_one[2]) << "taking the state drew from rand()";
}

TEST(DrawSource, TakingBackADrawStepsTheSequenceBack) {
  std::srand(1);
  RandomState own = save_random_state();
  const RandomState start = own;
  const DrawSource source{&own};
  for (int n = 0; n < 40; ++n) draw(source);
  for (int n = 0; n < 40; ++n) take_back_draw(own);
  EXPECT_EQ(std::memcmp(own.words, start.words, sizeof own.words), 0);
  for (int n = 0; n < 3; ++n) draw(source);
  take_back_draw(own);
  EXPECT_EQ(draw(source), seeded_with_one[2]);
  EXPECT_EQ(draw(source), seeded_with_one[3]);
}

// The parities made in one pass are those of the draws one by one, from any
// place of the 31 words, and leave the state where the draws leave it.
TEST(DrawSource, OddDrawsInOnePassAreTheDrawsParities) {
  std::srand(1);
  RandomState one_by_one = save_random_state();
  for (const int32_t count : {0, 1, 30, 31, 32, 100}) {
    SCOPED_TRACE(count);
    RandomState in_one_pass = one_by_one;
    uint8_t odd[100] = {};
    draw_odd(in_one_pass, odd, count);
    for (int32_t n = 0; n < count; ++n) {
      ASSERT_EQ(odd[n], draw(DrawSource{&one_by_one}) % 2) << "draw " << n;
    }
    EXPECT_EQ(std::memcmp(in_one_pass.words, one_by_one.words, sizeof one_by_one.words), 0);
  }
  RandomState invalid = one_by_one;
  invalid.words[0] = 5u * 40u + 3u;
  const RandomState before = invalid;
  uint8_t odd[4] = {1, 1, 1, 1};
  draw_odd(invalid, odd, 4);
  EXPECT_EQ(std::memcmp(invalid.words, before.words, sizeof before.words), 0);
  for (const uint8_t o : odd) EXPECT_EQ(o, 0);
}

// A state of another layout is never read as one: its draws are 0 and it
// stays exactly as it was, also when a draw is taken back.
TEST(DrawSource, AStateOfAnotherLayoutDrawsZeroAndStays) {
  std::srand(1);
  const RandomState taken = save_random_state();
  struct Case {
    const char* name;
    bool valid;
    uint32_t header;
  };
  const Case cases[] = {
      {"nothing could be taken", false, taken.words[0]},
      {"a header naming another type", true, 5u * 7u + 4u},
      {"a header naming the linear type", true, 0u},
      {"a place beyond the 31 words", true, 5u * 31u + 3u},
      {"the largest header", true, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomState state = taken;
    state.valid = c.valid;
    state.words[0] = c.header;
    const RandomState before = state;
    EXPECT_EQ(draw(DrawSource{&state}), 0);
    take_back_draw(state);
    EXPECT_EQ(std::memcmp(state.words, before.words, sizeof state.words), 0);
    EXPECT_EQ(state.valid, before.valid);
  }
  EXPECT_EQ(std::rand(), seeded_with_one[0]);
}

// Taking the state out and putting it back are several calls on the
// process's one generator, first calls included: threads doing it at once must
// each see the state as it is, and leave rand() where it was (not in the
// state stepped aside into, which is seeded with 1).
TEST(RandomState, TakingAndPuttingBackFromManyThreadsAtOnceKeepsTheGenerator) {
  std::srand(2);
  const int next = std::rand();
  std::srand(2);
  constexpr int threads = 8;
  std::vector<RandomState> first(threads);
  std::vector<int> changed(threads, 0);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      first[static_cast<std::size_t>(t)] = save_random_state();
      for (int n = 0; n < 10000; ++n) {
        restore_random_state(first[static_cast<std::size_t>(t)]);
        const RandomState again = save_random_state();
        changed[static_cast<std::size_t>(t)] +=
            std::memcmp(again.words, first[static_cast<std::size_t>(t)].words, sizeof again.words) != 0;
      }
    });
  }
  for (std::thread& thread : running) thread.join();
  const RandomState after = save_random_state();
  for (int t = 0; t < threads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_TRUE(first[static_cast<std::size_t>(t)].valid);
    EXPECT_EQ(std::memcmp(first[static_cast<std::size_t>(t)].words, after.words, sizeof after.words), 0);
    EXPECT_EQ(changed[static_cast<std::size_t>(t)], 0);
  }
  EXPECT_EQ(std::rand(), next);
}

}  // namespace
}  // namespace kartpilot
