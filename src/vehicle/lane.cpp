// The lane test: whether a position lies well inside the passage of a route
// tile, which chooses between the low and the high drag of the vehicle model.
#include <cstddef>

#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

constexpr float margin = vehicle_constants::lane_margin;
constexpr float inner_radius_sq = vehicle_constants::inner_radius_sq;

// The lane test of the route element e (already in 0..n-1): local
// coordinates, then the band or ring of its passage code.
bool in_lane_element(const TrackMap& track, const Route& route, Vec2 position, std::size_t e) {
  // A passage list shorter than the tile list leaves the rest without a code.
  if (e >= route.passages.size()) return false;
  const TilePos tile = route.tiles[e];
  const int32_t code = route.passages[e];

  // Local coordinates within the tile.
  const float w = static_cast<float>(track.tile_width);
  const float h = static_cast<float>(track.tile_height);
  const float lx = position.x - (static_cast<float>(tile.tile_x) * w);
  const float ly = position.y - (static_cast<float>(tile.tile_y) * h);

  // By the passage code. The outer radius of every turn is tile_width - 20,
  // also on tiles that are not square.
  const float outer = w - margin;
  const float outer_sq = outer * outer;
  const LaneTest test = lane_test_of(code);
  switch (test.shape) {
    case LaneShape::west_east:
      return margin < ly && ly < (h - margin);
    case LaneShape::north_south:
      return margin < lx && lx < (w - margin);
    case LaneShape::ring: {
      const float ax = test.flip_x ? w - lx : lx;
      const float ay = test.flip_y ? h - ly : ly;
      const float r2 = (ax * ax) + (ay * ay);
      return inner_radius_sq < r2 && r2 < outer_sq;
    }
    case LaneShape::none:  // entry side equals exit side, or no passage at all
      break;
  }
  return false;
}

}  // namespace

LaneTest lane_test_of(int32_t passage_code) {
  switch (passage_code) {
    case 1:
    case 4:  // west and east
      return LaneTest{LaneShape::west_east, false, false};
    case 11:
    case 14:  // north and south
      return LaneTest{LaneShape::north_south, false, false};
    case 2:
    case 8:  // west and north: around the north-west corner
      return LaneTest{LaneShape::ring, false, false};
    case 6:
    case 9:  // east and north: around the north-east corner
      return LaneTest{LaneShape::ring, true, false};
    case 3:
    case 12:  // west and south: around the south-west corner
      return LaneTest{LaneShape::ring, false, true};
    case 7:
    case 13:  // east and south: around the south-east corner
      return LaneTest{LaneShape::ring, true, true};
    default:
      return LaneTest{};
  }
}

bool in_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index) {
  const int64_t n = static_cast<int64_t>(route.tiles.size());
  if (n == 0) return false;
  // The route element.
  const std::size_t e = static_cast<std::size_t>(wrap_index(route_index, n));
  return in_lane_element(track, route, position, e);
}

bool on_lane(const TrackMap& track, const Route& route, Vec2 position, int32_t route_index,
             TilePos car_tile) {
  const int64_t n = static_cast<int64_t>(route.tiles.size());
  if (n == 0) return false;
  // p - 1, p and p + 1 in this order; formed in 64 bits so no index overflows.
  for (int64_t delta = -1; delta <= 1; ++delta) {
    const std::size_t e = static_cast<std::size_t>(wrap_index(static_cast<int64_t>(route_index) + delta, n));
    if (route.tiles[e] == car_tile && in_lane_element(track, route, position, e)) return true;
  }
  return false;
}

}  // namespace kartpilot
