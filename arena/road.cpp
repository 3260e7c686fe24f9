// The road of the grid: where a position lies, whether it is on the road or
// stopped by a wall.
#include "arena/rules.h"

namespace kartpilot::arena {

// On 100-pixel tiles, (250, 130) gives 2.5 and 1.3, so column 2, row 1. The west and north edges
// belong to the grid, the east and south edges do not. On the early false return, column and row
// are left untouched.
bool tile_of(const Track& track, Vec2 pos, int32_t& column, int32_t& row) {
  float fx = pos.x / static_cast<float>(track.map.tile_width);
  float fy = pos.y / static_cast<float>(track.map.tile_height);
  // The range test comes first so that no conversion meets a NaN or a huge value.
  if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(track.map.columns) &&
        fy < static_cast<float>(track.map.rows))) {
    // Comparisons with NaN are false, so the negated test lands here; testing for "outside"
    // directly would let NaN through.
    return false;
  }
  column = static_cast<int32_t>(fx);
  row = static_cast<int32_t>(fy);
  return column < track.map.columns && row < track.map.rows;
}

bool on_road(const Track& track, Vec2 pos) {
  int32_t c = 0;
  int32_t r = 0;
  if (!tile_of(track, pos, c, r)) return false;
  // Tiles are stored row by row; tile_of has already bounded both indices.
  TileShape piece = track.map.tiles[static_cast<size_t>(r) * static_cast<size_t>(track.map.columns) +
                             static_cast<size_t>(c)];
  float w = static_cast<float>(track.map.tile_width);
  float h = static_cast<float>(track.map.tile_height);
  float lx = pos.x - static_cast<float>(c) * w;
  float ly = pos.y - static_cast<float>(r) * h;
  const float margin = physics::road_margin;
  // Squared radii spare a square root. With 100-pixel tiles a corner's road lies between 400 and
  // 6400.
  float outer = w - margin;
  float outer2 = outer * outer;
  auto ring = [&](float dx, float dy) {
    float d2 = dx * dx + dy * dy;
    return physics::road_inner_radius_sq < d2 && d2 < outer2;
  };
  bool across_band = margin < ly && ly < h - margin;  // runs west-east
  bool along_band = margin < lx && lx < w - margin;   // runs north-south
  switch (piece) {
    case TileShape::horizontal: return across_band;
    case TileShape::vertical: return along_band;
    // Distances run from the corner between the two open sides, here the south-east one: local
    // (60, 50) gives 40 and 50, squared sum 4100, on the road.
    case TileShape::corner_se: return ring(w - lx, h - ly);
    case TileShape::corner_sw: return ring(lx, h - ly);
    case TileShape::corner_ne: return ring(w - lx, ly);
    case TileShape::corner_nw: return ring(lx, ly);
    case TileShape::crossing: return across_band || along_band;
    case TileShape::blank: return false;
  }
  return false;
}

bool blocked(const Track& track, Vec2 pos) {
  int32_t c = 0;
  int32_t r = 0;
  // Leaving the grid counts as hitting a wall; the tile itself is not used further.
  if (!tile_of(track, pos, c, r)) return true;
  for (const Modifier& a : track.map.modifiers) {
    if (a.type == TileType::wall && contains(a, pos)) return true;
  }
  return false;
}

// With x 100 and width 24, 100 and 124 are outside and 100.5 is inside. An area of zero width or
// height holds nothing.
bool contains(const Modifier& a, Vec2 pos) {
  return static_cast<float>(a.x) < pos.x && static_cast<float>(a.y) < pos.y &&
         pos.x < static_cast<float>(a.x) + static_cast<float>(a.width) &&
         pos.y < static_cast<float>(a.y) + static_cast<float>(a.height);
}

}  // namespace kartpilot::arena
