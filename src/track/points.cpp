// Aim points: the racing line through the route tiles.
//
// A code outside 0..15 (a tile followed by itself) is no passage: its point
// is the tile centre at every skill level, and its turn sense counts as a
// reversal, so every four-tile window that contains it gets line shift 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "track/route.h"

namespace kartpilot {
namespace {

//-----------------------------------------------------------------------------
// Tables by passage code
//-----------------------------------------------------------------------------

// The turn sense of a reversal, far enough out to put every window that
// holds one outside the pattern.
constexpr int32_t reversal = -9999;

// +1 right turn, -1 left turn, 0 straight.
constexpr std::array<int32_t, 16> turn_sense = {
    reversal, 0, -1, 1,   //  0..3
    0, reversal, 1, -1,   //  4..7
    1, -1, reversal, 0,   //  8..11
    -1, 1, 0, reversal,   // 12..15
};

// Tiles toward the east (x) and the south (y).
constexpr std::array<Vec2, 16> aim_offsets = {{
    {0.0f, 0.0f},      //  0 reversal
    {0.25f, 0.0f},     //  1 straight, heading east
    {-0.25f, -0.25f},  //  2 west to north, left turn
    {-0.25f, 0.25f},   //  3 west to south, right turn
    {-0.25f, 0.0f},    //  4 straight, heading west
    {0.0f, 0.0f},      //  5 reversal
    {0.25f, -0.25f},   //  6 east to north, right turn
    {0.25f, 0.25f},    //  7 east to south, left turn
    {-0.25f, -0.25f},  //  8 north to west, right turn
    {0.25f, -0.25f},   //  9 north to east, left turn
    {0.0f, 0.0f},      // 10 reversal
    {0.0f, 0.25f},     // 11 straight, heading south
    {-0.25f, 0.25f},   // 12 south to west, left turn
    {0.25f, 0.25f},    // 13 south to east, right turn
    {0.0f, -0.25f},    // 14 straight, heading north
    {0.0f, 0.0f},      // 15 reversal
}};

// Tiles toward the east (x) and the south (y), 11/128 toward the driver's right.
constexpr std::array<Vec2, 16> shift_offsets = {{
    {0.0f, 0.0f},              //  0 reversal
    {0.0f, 0.0859375f},        //  1 straight, heading east
    {0.0859375f, 0.0859375f},  //  2 west to north, left turn
    {-0.0859375f, 0.0859375f}, //  3 west to south, right turn
    {0.0f, -0.0859375f},       //  4 straight, heading west
    {0.0f, 0.0f},              //  5 reversal
    {0.0859375f, -0.0859375f}, //  6 east to north, right turn
    {-0.0859375f, -0.0859375f},//  7 east to south, left turn
    {-0.0859375f, -0.0859375f},//  8 north to west, right turn
    {-0.0859375f, 0.0859375f}, //  9 north to east, left turn
    {0.0f, 0.0f},              // 10 reversal
    {-0.0859375f, 0.0f},       // 11 straight, heading south
    {0.0859375f, -0.0859375f}, // 12 south to west, left turn
    {0.0859375f, 0.0859375f},  // 13 south to east, right turn
    {0.0859375f, 0.0f},        // 14 straight, heading north
    {0.0f, 0.0f},              // 15 reversal
}};

// Line shift by the turn senses a, b, c, d of four successive tiles, at
// 27 (a + 1) + 9 (b + 1) + 3 (c + 1) + (d + 1). One row per (a, b), one column
// per (c, d), each in the order left, straight, right.
constexpr std::array<int8_t, 81> shift_pattern = {
    // c d: LL  LS  LR  SL  SS  SR  RL  RS  RR
    -1, +1, -1, -1, -1, -1, +1, -1, -1,  // a b: LL
    +1, +1, -1, 0,  0,  0,  +1, 0,  -1,  //      LS
    +1, +1, 0,  +1, +1, -1, -1, -1, -1,  //      LR
    +1, +1, +1, -1, -1, -1, +1, -1, -1,  //      SL
    +1, +1, -1, +1, 0,  -1, -1, -1, +1,  //      SS
    +1, +1, -1, +1, +1, +1, -1, -1, -1,  //      SR
    +1, -1, -1, +1, -1, -1, 0,  -1, -1,  //      RL
    +1, 0,  -1, 0,  0,  0,  -1, -1, -1,  //      RS
    +1, +1, +1, +1, +1, +1, -1, -1, +1,  //      RR
};

bool is_passage(int32_t code) { return code >= 0 && code < 16; }

int32_t sense_of(int32_t code) {
  return is_passage(code) ? turn_sense[static_cast<std::size_t>(code)] : reversal;
}

}  // namespace

std::vector<Vec2> build_points(const TrackMap& track, const Route& route, int32_t skill_level) {
  // A tile beyond the end of the passage list counts as no passage.
  const std::size_t n = route.tiles.size();
  auto code_at = [&](std::size_t i) { return i < route.passages.size() ? route.passages[i] : -1; };

  // Turn senses.
  std::vector<int32_t> sense(n, 0);
  for (std::size_t i = 0; i < n; ++i) sense[i] = sense_of(code_at(i));

  // Line shifts; a reversal anywhere in the window puts the number out of range.
  std::vector<int32_t> shift(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t number = 27 * (sense[(i + n - 1) % n] + 1) + 9 * (sense[i] + 1) +
                           3 * (sense[(i + 1) % n] + 1) + (sense[(i + 2) % n] + 1);
    if (number >= 0 && number <= 80) shift[i] = shift_pattern[static_cast<std::size_t>(number)];
  }

  // Points, in single precision, the tile size applied last.
  const float width = static_cast<float>(track.tile_width);
  const float height = static_cast<float>(track.tile_height);
  std::vector<Vec2> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(route.tiles[i].tile_x);
    const float y = static_cast<float>(route.tiles[i].tile_y);
    const int32_t code = code_at(i);
    if (skill_level <= 1 || !is_passage(code)) {
      points[i] = {(x + 0.5f) * width, (y + 0.5f) * height};
      continue;
    }
    const Vec2 aim = aim_offsets[static_cast<std::size_t>(code)];
    if (skill_level == 2) {
      points[i] = {(x + 0.5f + aim.x) * width, (y + 0.5f + aim.y) * height};
      continue;
    }
    const Vec2 offset = shift_offsets[static_cast<std::size_t>(code)];
    const float s = static_cast<float>(shift[i]);
    points[i] = {(x + 0.5f + aim.x + offset.x * s) * width, (y + 0.5f + aim.y + offset.y * s) * height};
  }
  return points;
}

}  // namespace kartpilot
