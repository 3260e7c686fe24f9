// What the files that read a track share among themselves (track_file.cpp,
// track_kind.cpp, start_slots.cpp); other code goes through rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arena/rules.h"
#include "text/result.h"

struct cJSON;

namespace kartpilot::arena {

// The index of a tile in Track::cells and Track::pieces; x and y inside the grid.
inline size_t cell_index(const Track& t, int32_t x, int32_t y) {
  return static_cast<size_t>(y) * static_cast<size_t>(t.map.columns) + static_cast<size_t>(x);
}

// Reads a track object into t (name, laps, grid, modifiers, path, starts,
// boxes, in that order), over what t holds already (a name the object lacks
// stays); the error names the member at fault.
Result<void> parse_track_object(const cJSON* root, Track& t);

// The slot of a track without starts: the first checkpoint's tile centre, or
// the point of its road free of walls nearest to it (the centre itself on a
// tile without road), heading the way the driver's route leaves the tile;
// false when there is none. For a track whose grid and path are read.
bool default_start(const Track& t, Start& s);

}  // namespace kartpilot::arena
