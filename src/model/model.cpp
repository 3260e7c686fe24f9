// The position-to-tile rule and the car lookup shared by every subsystem.
//
// Index
//   - tile_coordinate   guarded float-to-int truncation
//   - tile_of_position  position / tile size, in single precision
//   - find_car          first car with an id
#include <cstddef>
#include <cstdint>

#include "model/model.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Tiles
//-----------------------------------------------------------------------------

TilePos tile_of_position(const TrackMap& track, float px, float py) {
  // A tile size of 0 would make the quotient infinite or NaN, which
  // tile_coordinate maps to INT32_MIN; answer that directly rather than
  // divide by zero.
  const int32_t column = track.tile_width == 0
                             ? INT32_MIN
                             : tile_coordinate(px / static_cast<float>(track.tile_width));
  const int32_t row = track.tile_height == 0
                          ? INT32_MIN
                          : tile_coordinate(py / static_cast<float>(track.tile_height));
  return TilePos{column, row};
}

//-----------------------------------------------------------------------------
// Cars
//-----------------------------------------------------------------------------

int32_t find_car(const std::vector<Car>& cars, int32_t id) {
  // Indices past int32 cannot be reported; no message is large enough to
  // hold that many cars, but the bound keeps the cast exact.
  for (std::size_t k = 0; k < cars.size() && k <= static_cast<std::size_t>(INT32_MAX); ++k) {
    if (cars[k].id == id) {
      return static_cast<int32_t>(k);
    }
  }
  return -1;
}

}  // namespace kartpilot
