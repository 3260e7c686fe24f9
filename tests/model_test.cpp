// The position-to-tile rule and the car lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/model.h"

namespace kartpilot {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Negating a NaN flips just its sign bit, so -nan in the cases below is still a NaN.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Converting a float outside the int32_t range to an integer is undefined behaviour in C++, so
// such quotients have to be caught before the cast, and INT32_MIN stands for them. The cases sit
// on both sides of each limit: floats just below 2^31 are 128 apart, so 2147483520 is the largest
// that fits; beyond -2^31 they are 256 apart, so -2147483904 is the first that does not.
TEST(TileCoordinate, TruncatesTowardZeroAndGuardsEveryUnrepresentableQuotient) {
  struct Case {
    const char* name;
    float quotient;
    int32_t expected;
  };
  const Case cases[] = {
      {"zero", 0.0f, 0},
      {"negative zero", -0.0f, 0},
      {"just below one", 0.99999994f, 0},
      {"one", 1.0f, 1},
      {"positive fraction", 2.75f, 2},
      {"small negative fraction", -0.5f, 0},
      {"negative fraction", -1.5f, -1},
      {"largest float below 2^31", 2147483520.0f, 2147483520},
      {"2^31 is out of range", 2147483648.0f, INT32_MIN},
      {"-2^31 converts to INT32_MIN itself", -2147483648.0f, INT32_MIN},
      {"first float above -2^31", -2147483520.0f, -2147483520},
      {"first float below -2^31", -2147483904.0f, INT32_MIN},
      {"1e30", 1e30f, INT32_MIN},
      {"-1e30", -1e30f, INT32_MIN},
      {"+inf", inf, INT32_MIN},
      {"-inf", -inf, INT32_MIN},
      {"NaN", nan, INT32_MIN},
      {"negative NaN", -nan, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tile_coordinate(c.quotient), c.expected);
  }
}

// The tile size becomes a float before the division, and the quotient then follows the rule above:
// 100 / 32 = 3.125 gives row 3, and 300 / -128 = -2.34 gives column -2. A zero size yields
// infinity for 5 / 0 and NaN for 0 / 0, so that axis becomes INT32_MIN while the other keeps its
// own result.
TEST(TileOfPosition, DividesEachAxisByItsTileSizeAndTruncates) {
  struct Case {
    const char* name;
    int32_t tile_width;
    int32_t tile_height;
    float px;
    float py;
    TilePos expected;
  };
  const Case cases[] = {
      {"origin", 128, 128, 0.0f, 0.0f, {0, 0}},
      {"inside the first tile", 128, 128, 100.1f, 127.99999f, {0, 0}},
      {"on a tile edge", 128, 128, 128.0f, 256.0f, {1, 2}},
      {"axes use their own size", 64, 32, 100.0f, 100.0f, {1, 3}},
      {"negative positions truncate toward zero", 128, 128, -5.0f, -127.9f, {0, 0}},
      {"a full tile to the west", 128, 128, -128.0f, -300.0f, {-1, -2}},
      {"negative tile size", -128, 128, 300.0f, 300.0f, {-2, 2}},
      // 16777217 becomes 16777216.0f, so the quotient is exactly 1; a divisor
      // kept as an integer or a quotient in double would give 0.
      {"tile size rounded to float", 16777217, 16777217, 16777216.0f, 16777216.0f, {1, 1}},
      {"huge positions", 128, 128, 1e30f, -1e30f, {INT32_MIN, INT32_MIN}},
      {"last column below 2^31", 1, 1, 2147483520.0f, -2147483648.0f, {2147483520, INT32_MIN}},
      {"infinite positions", 128, 128, inf, -inf, {INT32_MIN, INT32_MIN}},
      {"NaN positions", 128, 128, nan, nan, {INT32_MIN, INT32_MIN}},
      {"zero tile size", 0, 0, 5.0f, -5.0f, {INT32_MIN, INT32_MIN}},
      {"zero tile size at the origin", 0, 0, 0.0f, 0.0f, {INT32_MIN, INT32_MIN}},
      {"only the width is zero", 0, 128, 5.0f, 300.0f, {INT32_MIN, 2}},
      {"only the height is zero", 128, 0, 300.0f, 5.0f, {2, INT32_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackMap track;
    track.tile_width = c.tile_width;
    track.tile_height = c.tile_height;
    const TilePos tile = tile_of_position(track, c.px, c.py);
    EXPECT_EQ(tile.tile_x, c.expected.tile_x);
    EXPECT_EQ(tile.tile_y, c.expected.tile_y);
  }
}

// The answer is an index into the array, and -1 means that no car matches. -1 may also be the
// wanted id: searching {-1, 3} for it gives index 0.
TEST(FindCar, GivesTheFirstCarInArrayOrderWithTheId) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    int32_t wanted;
    int32_t expected;
  };
  const Case cases[] = {
      {"no cars", {}, 0, -1},
      {"only car", {4}, 4, 0},
      {"absent id", {4, 5}, 6, -1},
      {"order of the array, not of the ids", {9, 2, 5}, 2, 1},
      {"last car", {9, 2, 5}, 5, 2},
      {"duplicate ids give the first", {3, 7, 7}, 7, 1},
      {"zero is an ordinary id", {1, 0}, 0, 1},
      {"negative id", {-1, 3}, -1, 0},
      {"extreme id", {INT32_MIN, INT32_MAX}, INT32_MAX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cars are added in the order of ids, so an index into ids is also the expected index into
    // cars.
    std::vector<Car> cars;
    for (int32_t id : c.ids) {
      Car car;
      car.id = id;
      cars.push_back(car);
    }
    EXPECT_EQ(find_car(cars, c.wanted), c.expected);
  }
}

}  // namespace
}  // namespace kartpilot
