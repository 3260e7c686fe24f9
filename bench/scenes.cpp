/*
 * Builds the inputs that benchmarks measure: games prepared from track files, cars placed on their
 * routes, tick messages as JSON, and a grid holding one long closed road. prepared_game reads a
 * track through track_text, wraps it in a welcome and keeps the result in a cache for later calls.
 * car_on_route and route_index_at then work on such a game. serpentine_grid needs no file: it
 * takes the road from serpentine_road and derives each tile's shape from its two neighbours on the
 * road.
 */
#include "bench/scenes.h"
#include "text/text.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace kartpilot::bench {

std::string track_text(const std::string& name) {
  const std::string path = std::string(KARTPILOT_TRACKS_DIR) + "/" + name + ".json";
  Result<std::string> text = read_file(path);
  if (!text.ok()) {
    std::fprintf(stderr, "kartpilot_bench: %s\n", text.error.c_str());
    std::exit(1);
  }
  // value is a member of a local, so a plain return would copy the string; the move hands it over.
  return std::move(text.value);
}

Game prepared_game(const std::string& name) {
  // Prepared once per track: prepare_game logs a line each time.
  static std::map<std::string, Game> prepared;
  const auto found = prepared.find(name);
  if (found != prepared.end()) return found->second;
  // The file's text becomes the map's value as it stands, so it must itself be one JSON value.
  const std::string welcome = "{\"id\": 0, \"map\": " + track_text(name) + "}";
  cJSON* tree = cJSON_Parse(welcome.c_str());
  Game game;
  prepare_game(game, tree, skill_level);
  cJSON_Delete(tree);
  if (game.route.points.empty()) {
    std::fprintf(stderr, "kartpilot_bench: track %s has no route\n", name.c_str());
    std::exit(1);
  }
  // Reached only when the route has points, so a cached game has them too.
  prepared.emplace(name, game);
  return game;
}

Car car_on_route(const Game& game, int32_t index, float speed) {
  const std::size_t n = game.route.points.size();
  const Vec2 here = game.route.points[static_cast<std::size_t>(wrap_index(index, static_cast<int64_t>(n)))];
  // Both indices wrap, so the last point heads for the first. The sum is taken in 64 bits because
  // index + 1 could overflow int32_t.
  const Vec2 next = game.route.points[static_cast<std::size_t>(wrap_index(int64_t{index} + 1, static_cast<int64_t>(n)))];
  const float ex = next.x - here.x;
  const float ey = next.y - here.y;
  const float len = std::sqrt(ex * ex + ey * ey);
  Car car;
  car.id = 0;
  car.pos = here;
  // Two equal points give no heading; east stands in for it and avoids a division by zero.
  car.direction = len > 0.0f ? Vec2{ex / len, ey / len} : Vec2{1.0f, 0.0f};
  car.velocity = Vec2{car.direction.x * speed, car.direction.y * speed};
  car.width = 20;
  car.height = 12;
  car.boost_tick = no_tick;
  return car;
}

int32_t route_index_at(const Game& game, float x, float y) {
  const TilePos tile = tile_of_position(game.track, x, y);
  for (std::size_t i = 0; i < game.route.tiles.size(); ++i) {
    if (game.route.tiles[i] == tile) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string tick_message_text(const std::vector<Car>& cars) {
  std::string out = "{\"cars\": [";
  char buffer[512];
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const Car& c = cars[i];
    // Nine significant digits bring a float back to the same bits when it is parsed.
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"id\": %d, \"direction\": {\"x\": %.9g, \"y\": %.9g}, \"velocity\": {\"x\": "
                  "%.9g, \"y\": %.9g}, \"pos\": {\"x\": %.9g, \"y\": %.9g}, \"drift\": false, "
                  "\"width\": 20, \"height\": 12, \"powerup\": \"%s\"}",
                  i == 0 ? "" : ", ", c.id, c.direction.x, c.direction.y, c.velocity.x,
                  c.velocity.y, c.pos.x, c.pos.y, i % 2 == 0 ? "mushroom" : "none");
    out += buffer;
  }
  out += "], \"shells\": [{\"type\": \"green\", \"x\": 300, \"y\": 190, \"dx\": 1, \"dy\": 0}], "
         "\"boxes\": [{\"x\": 1088, \"y\": 179, \"width\": 16, \"height\": 16}]}";
  return out;
}

std::vector<TilePos> serpentine_road(int32_t size, int32_t checkpoints, std::vector<TilePos>* marks) {
  // Snake rows at y = 1 + spacing * k, joined at alternating ends by short
  // columns; the first runs east from (1, 1). From the end of the last row
  // (an even count of joins, so it ends in the east) the road goes down to
  // the last row but one, west along it and north up column 1 home.
  const int32_t snake_rows = (checkpoints - 2) / 2;
  // Rounding down keeps the last snake row at or above size - 4, clear of the home row at size -
  // 2. With size 64 and 12 checkpoints there are 5 rows, 59 / 4 = 14 apart, at y = 1, 15, 29, 43
  // and 57; home is row 62. One snake row alone would divide by zero.
  const int32_t spacing = (size - 5) / (snake_rows - 1);
  std::vector<TilePos> road;
  auto mark = [&](TilePos t) {
    if (marks != nullptr) marks->push_back(t);
  };
  bool east = true;
  for (int32_t k = 0; k < snake_rows; ++k) {
    const int32_t y = 1 + spacing * k;
    // Only the first row touches column 1; the others stop at column 2 to leave the way north
    // free.
    const int32_t from = east ? (k == 0 ? 1 : 2) : size - 2;
    const int32_t to = east ? size - 2 : 2;
    mark({from, y});
    for (int32_t x = from; east ? x <= to : x >= to; x += east ? 1 : -1) road.push_back({x, y});
    mark({to, y});
    if (k + 1 < snake_rows) {
      // Both ends of the join are left out because the rows push those tiles themselves.
      for (int32_t yy = y + 1; yy < y + spacing; ++yy) road.push_back({to, yy});
    }
    east = !east;
  }
  const int32_t home_row = size - 2;
  const int32_t east_end = road.back().tile_x;
  for (int32_t y = road.back().tile_y + 1; y <= home_row; ++y) road.push_back({east_end, y});
  for (int32_t x = east_end - 1; x >= 1; --x) {
    road.push_back({x, home_row});
    if (x == size / 2) mark({x, home_row});
  }
  // Stops at y = 2: (1, 1) is already the road's first tile, and the ring must not hold it twice.
  for (int32_t y = home_row - 1; y >= 2; --y) {
    road.push_back({1, y});
    if (y == size / 2) mark({1, y});
  }
  return road;
}

TrackMap serpentine_grid(int32_t size, int32_t checkpoints) {
  std::vector<TilePos> marks;
  const std::vector<TilePos> road = serpentine_road(size, checkpoints, &marks);
  TrackMap track;
  track.tile_width = 128;
  track.tile_height = 128;
  track.columns = size;
  track.rows = size;
  track.tiles.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), TileShape::blank);
  const std::size_t n = road.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Adding n first keeps the unsigned index from wrapping below zero at i = 0, where the
    // previous tile is the road's last.
    const TilePos a = road[(i + n - 1) % n];
    const TilePos b = road[i];
    const TilePos c = road[(i + 1) % n];
    // Open toward the previous and the next tile.
    bool open_w = false, open_e = false, open_n = false, open_s = false;
    for (const TilePos& o : {a, c}) {
      open_w = open_w || o.tile_x < b.tile_x;
      open_e = open_e || o.tile_x > b.tile_x;
      open_n = open_n || o.tile_y < b.tile_y;
      open_s = open_s || o.tile_y > b.tile_y;
    }
    // y grows southward. The tile (1, 1) has (1, 2) before it and (2, 1) after it, so it opens
    // south and east and becomes corner_se.
    TileShape shape = TileShape::crossing;
    if (open_w && open_e) shape = TileShape::horizontal;
    else if (open_n && open_s) shape = TileShape::vertical;
    else if (open_s && open_e) shape = TileShape::corner_se;
    else if (open_s && open_w) shape = TileShape::corner_sw;
    else if (open_n && open_e) shape = TileShape::corner_ne;
    else if (open_n && open_w) shape = TileShape::corner_nw;
    track.tiles[static_cast<std::size_t>(b.tile_y) * static_cast<std::size_t>(size) +
                static_cast<std::size_t>(b.tile_x)] = shape;
  }
  track.path = marks;
  return track;
}

}  // namespace kartpilot::bench
