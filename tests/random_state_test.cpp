#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace kartpilot
