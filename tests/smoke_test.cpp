/*
 * Pins candidate_count at 17 rows * 61 columns = 1037.
 */
#include <gtest/gtest.h>

#include "planner/command.h"

namespace kartpilot {
namespace {

TEST(Skeleton, CandidateCountIsSeventeenRowsOfSixtyOne) {
  EXPECT_EQ(candidate_count, 1037);
}

}  // namespace
}  // namespace kartpilot
