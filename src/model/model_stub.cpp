// Placeholder until the decoders land; replaced by model.cpp and decode.cpp.
#include "model/model.h"

namespace kartpilot {
// Each function ignores its arguments and answers with a fixed value: INT32_MIN for tiles, -1 for
// a car, or the kind an unknown word reads as.
int32_t tile_coordinate(float) { return INT32_MIN; }
TilePos tile_of_position(const TrackMap&, float, float) { return {INT32_MIN, INT32_MIN}; }
int32_t find_car(const std::vector<Car>&, int32_t) { return -1; }
// Empty braces keep the member defaults, so sizes and counts are 0 and the lists empty.
TrackMap decode_track_map(const cJSON*) { return {}; }
GameState decode_game_state(const cJSON*) { return {}; }
TileShape tile_shape_from_char(const char*) { return TileShape::blank; }
TileType tile_type_from_name(const char*) { return TileType::grass; }
PowerUp powerup_from_name(const char*) { return PowerUp::none; }
ShellType shell_type_from_name(const char*) { return ShellType::green; }
}  // namespace kartpilot
