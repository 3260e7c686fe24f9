// Scenes for the benchmark: bundled tracks prepared as the driver prepares
// them, fixed car states on them, tick messages, and a generated large grid.
//
// Index
//   - Bundled tracks   track_text, prepared_game
//   - Car states       car_on_route, route_index_at
//   - Messages         tick_message_text
//   - Large grid       serpentine_grid
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/game.h"
#include "client/settings.h"
#include "model/model.h"

namespace kartpilot::bench {

// The text of tracks/<name>.json; exits with a message when it is missing.
std::string track_text(const std::string& name);

// The game after the welcome {"id": 0, "map": <the track file>}, prepared
// once per track (prepare_game logs its "Player id" line then).
Game prepared_game(const std::string& name);

// A car on the racing line at route index i, heading for the next aim point
// at the given speed (pixels per second), id 0, no boost recorded.
Car car_on_route(const Game& game, int32_t index, float speed);

// The first route index whose tile holds the point, or -1.
int32_t route_index_at(const Game& game, float x, float y);

// A tick message with these cars, no shells and no boxes.
std::string tick_message_text(const std::vector<Car>& cars);

// The closed road of serpentine_grid, in driving order from (1, 1); marks
// (may be null) receives its checkpoints.
std::vector<TilePos> serpentine_road(int32_t size, int32_t checkpoints, std::vector<TilePos>* marks);

// A size x size grid with one closed road, 128-pixel tiles: (checkpoints - 2)
// / 2 rows of a snake, spaced evenly, each with a checkpoint at both ends,
// then home along the south and west edges past two more checkpoints. Every
// leg between checkpoints is cheapest along the road, so the route is the
// road. Meant for size >= 64 and an even count of checkpoints >= 6 with
// (checkpoints - 2) / 2 odd.
TrackMap serpentine_grid(int32_t size, int32_t checkpoints);

}  // namespace kartpilot::bench
