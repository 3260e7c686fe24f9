// Paths as the explanation writes them, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "explain/explain.h"

namespace kartpilot::explain {
namespace {

// Positions the writer must skip (those after odd-numbered ticks): a value
// that would show in the output if it were taken.
constexpr Vec2 skipped{9999.0f, 9999.0f};
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(ExplanationPath, WholePixelsOfEverySecondTickAsDifferences) {
  struct Case {
    const char* name;
    std::vector<Vec2> positions;  // after ticks 1, 2, 3, ...
    std::string written;
  };
  const Case cases[] = {
      {"nothing", {}, "[]"},
      {"the header's example",
       {skipped, {10.4f, 20.6f}, skipped, {12.5f, 19.5f}, skipped, {nan, 0.0f}, skipped, {7.0f, 8.0f}},
       "[10,21,3,-1,null,null,7,8]"},
      {"halves away from zero, below zero too",
       {skipped, {-0.5f, -2.5f}, skipped, {-3.49f, 1.5f}},
       "[-1,-3,-2,5]"},
      {"beyond the limit or infinite: null, and the next point whole",
       {skipped, {1e10f, 5.0f}, skipped, {inf, 1.0f}, skipped, {3.0f, 4.0f}, skipped, {5.0f, -1e9f}},
       "[null,null,null,null,3,4,2,-1000000004]"},
      {"an odd position at the end is left out", {skipped, {1.0f, 2.0f}, skipped}, "[1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    put_path(out, c.positions.data(), c.positions.size());
    EXPECT_EQ(out, "x" + c.written);
  }
}

}  // namespace
}  // namespace kartpilot::explain
