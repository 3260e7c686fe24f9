// The road of the grid: where a position lies, whether it is on the road or
// stopped by a wall, and the grid as the driver decodes it.
#include "arena/rules.h"

namespace kartpilot::arena {

// The arena's words and pieces keep the driver's order, so a value converts
// by its number.
static_assert(static_cast<int32_t>(Piece::horizontal) == static_cast<int32_t>(TileShape::horizontal) &&
              static_cast<int32_t>(Piece::corner_nw) == static_cast<int32_t>(TileShape::corner_nw) &&
              static_cast<int32_t>(Piece::blank) == static_cast<int32_t>(TileShape::blank));
static_assert(static_cast<int32_t>(Surface::track) == static_cast<int32_t>(TileType::track) &&
              static_cast<int32_t>(Surface::startarea) == static_cast<int32_t>(TileType::startarea) &&
              static_cast<int32_t>(Surface::banana) == static_cast<int32_t>(TileType::banana));

TrackMap track_map(const Track& track) {
  TrackMap map;
  map.tile_width = track.tile_width;
  map.tile_height = track.tile_height;
  map.columns = track.columns;
  map.rows = track.rows;
  // Both enumerations list the pieces in the order of their characters.
  for (Piece p : track.pieces) map.tiles.push_back(static_cast<TileShape>(p));
  for (const Area& a : track.areas) {
    map.modifiers.push_back({static_cast<TileType>(a.type), a.x, a.y, a.width, a.height});
  }
  for (const Checkpoint& c : track.path) map.path.push_back({c.tile_x, c.tile_y});
  return map;
}

bool tile_of(const Track& track, Vec pos, int32_t& column, int32_t& row) {
  float fx = pos.x / static_cast<float>(track.tile_width);
  float fy = pos.y / static_cast<float>(track.tile_height);
  // The range test comes first so that no conversion meets a NaN or a huge value.
  if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(track.columns) &&
        fy < static_cast<float>(track.rows))) {
    return false;
  }
  column = static_cast<int32_t>(fx);
  row = static_cast<int32_t>(fy);
  return column < track.columns && row < track.rows;
}

bool on_road(const Track& track, Vec pos) {
  int32_t c = 0;
  int32_t r = 0;
  if (!tile_of(track, pos, c, r)) return false;
  Piece piece = track.pieces[static_cast<size_t>(r) * static_cast<size_t>(track.columns) +
                             static_cast<size_t>(c)];
  float w = static_cast<float>(track.tile_width);
  float h = static_cast<float>(track.tile_height);
  float lx = pos.x - static_cast<float>(c) * w;
  float ly = pos.y - static_cast<float>(r) * h;
  const float margin = physics::road_margin;
  float outer = w - margin;
  float outer2 = outer * outer;
  auto ring = [&](float dx, float dy) {
    float d2 = dx * dx + dy * dy;
    return physics::road_inner_radius_sq < d2 && d2 < outer2;
  };
  bool across_band = margin < ly && ly < h - margin;  // runs west-east
  bool along_band = margin < lx && lx < w - margin;   // runs north-south
  switch (piece) {
    case Piece::horizontal: return across_band;
    case Piece::vertical: return along_band;
    case Piece::corner_se: return ring(w - lx, h - ly);
    case Piece::corner_sw: return ring(lx, h - ly);
    case Piece::corner_ne: return ring(w - lx, ly);
    case Piece::corner_nw: return ring(lx, ly);
    case Piece::crossing: return across_band || along_band;
    case Piece::blank: return false;
  }
  return false;
}

bool blocked(const Track& track, Vec pos) {
  int32_t c = 0;
  int32_t r = 0;
  if (!tile_of(track, pos, c, r)) return true;
  for (const Area& a : track.areas) {
    if (a.type == Surface::wall && contains(a, pos)) return true;
  }
  return false;
}

bool contains(const Area& a, Vec pos) {
  return static_cast<float>(a.x) < pos.x && static_cast<float>(a.y) < pos.y &&
         pos.x < static_cast<float>(a.x) + static_cast<float>(a.width) &&
         pos.y < static_cast<float>(a.y) + static_cast<float>(a.height);
}

}  // namespace kartpilot::arena
