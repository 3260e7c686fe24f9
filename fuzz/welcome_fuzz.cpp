// The welcome: arbitrary text through the parser, the track decoder, the three
// route builders and one planner call, then the same welcome through
// prepare_game. Checked against models of what each step promises:
//   - the grid: rows and columns as the entries of "tiles" and of its last row,
//     each row written with its own length as the stride into a grid resized
//     per row, and no grid at all once a row asks for more than
//     max_grid_cells; path entries as the integers cJSON holds;
//   - the route: empty when no checkpoint lies inside the grid; otherwise it
//     starts at the first one inside, passes the inside checkpoints in order,
//     stays inside the grid, and steps to a 4-neighbour every time except,
//     at the closing step only, onto the same tile;
//   - the passages: 4 * entry side + exit side from the route's own headings,
//     one "main:1013: Error" log line per negative code;
//   - the planner: a command of bits 0 to 4 only.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/game.h"
#include "client/settings.h"
#include "text/text.h"
#include "fuzz/fuzz_support.h"
#include "model/model.h"
#include "planner/planner.h"
#include "track/route.h"

namespace {

using kartpilot::TilePos;
using kartpilot::any_case_member;
using kartpilot::TileShape;
using kartpilot::fuzz::require;

constexpr size_t max_input = 1 << 16;

// A real welcome of at most 1 MiB holds at most this many cells (each at
// least `"-",`, four bytes). A short hostile text can ask for far more (many
// empty rows, then one long row); such inputs are skipped, not run slowly.
constexpr int64_t max_described_cells = (int64_t{1} << 20) / 4;

// Grid cells times route searches (one per checkpoint and the closing one)
// above which one run would take long enough to read as a hang.
constexpr int64_t max_search_work = int64_t{1} << 20;

int64_t entries(const cJSON* item) {
  if (!cJSON_IsArray(item)) return 0;
  int64_t count = 0;
  for (const cJSON* child = item->child; child != nullptr; child = child->next) ++count;
  return count;
}

int32_t integer(const cJSON* object, const char* key) {
  const cJSON* item = any_case_member(object, key);
  return item == nullptr ? 0 : item->valueint;
}

TileShape model_shape(const cJSON* item) {
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return TileShape::blank;
  switch (item->valuestring[0]) {
    case '-': return TileShape::horizontal;
    case '|': return TileShape::vertical;
    case '/': return TileShape::corner_se;
    case '`': return TileShape::corner_sw;
    case '\\': return TileShape::corner_ne;
    case ',': return TileShape::corner_nw;
    case '+': return TileShape::crossing;
    default: return TileShape::blank;
  }
}

// The largest grid the decoder builds on the way: rows times the length of each
// row, up to the first row whose grid would be beyond the decoder's cap.
int64_t largest_grid(const cJSON* tiles) {
  const int64_t rows = entries(tiles);
  int64_t largest = 0;
  if (rows == 0) return 0;
  for (const cJSON* row = tiles->child; row != nullptr; row = row->next) {
    const int64_t cells = rows * entries(row);
    if (cells > kartpilot::max_grid_cells) break;
    largest = std::max(largest, cells);
  }
  return largest;
}

struct ModelGrid {
  int32_t rows = 0;
  int32_t columns = 0;
  std::vector<TileShape> tiles;
};

ModelGrid model_grid(const cJSON* tiles) {
  ModelGrid grid;
  grid.rows = static_cast<int32_t>(entries(tiles));
  if (grid.rows == 0) return grid;
  int64_t y = 0;
  for (const cJSON* row = tiles->child; row != nullptr; row = row->next, ++y) {
    const int64_t n = entries(row);
    if (grid.rows * n > kartpilot::max_grid_cells) return ModelGrid{};
    grid.columns = static_cast<int32_t>(n);
    grid.tiles.resize(static_cast<size_t>(grid.rows * n), static_cast<TileShape>(0));
    int64_t x = 0;
    for (const cJSON* cell = n == 0 ? nullptr : row->child; cell != nullptr; cell = cell->next, ++x) {
      grid.tiles[static_cast<size_t>(y * n + x)] = model_shape(cell);
    }
  }
  return grid;
}

bool inside(const kartpilot::TrackMap& track, TilePos tile) {
  return tile.tile_x >= 0 && tile.tile_x < track.columns && tile.tile_y >= 0 &&
         tile.tile_y < track.rows;
}

int32_t heading(TilePos from, TilePos to) {
  if (to.tile_y < from.tile_y) return kartpilot::north;
  if (to.tile_y > from.tile_y) return kartpilot::south;
  if (to.tile_x < from.tile_x) return kartpilot::west;
  if (to.tile_x > from.tile_x) return kartpilot::east;
  return kartpilot::side_none;
}

int32_t opposite(int32_t side) {
  switch (side) {
    case kartpilot::west: return kartpilot::east;
    case kartpilot::east: return kartpilot::west;
    case kartpilot::north: return kartpilot::south;
    case kartpilot::south: return kartpilot::north;
    default: return kartpilot::side_none;
  }
}

void check_track(const cJSON* map, const kartpilot::TrackMap& track) {
  const ModelGrid grid = model_grid(any_case_member(map, "tiles"));
  require(track.rows == grid.rows, "rows differ from the entries of tiles");
  require(track.columns == grid.columns, "columns differ from the entries of the last row");
  require(track.tiles == grid.tiles, "the grid differs from the row-by-row model");
  require(track.tile_width == integer(map, "tile_width"), "tile_width is not the integer cJSON holds");
  require(track.tile_height == integer(map, "tile_height"), "tile_height is not the integer cJSON holds");

  const cJSON* modifiers = any_case_member(map, "modifiers");
  require(static_cast<int64_t>(track.modifiers.size()) == entries(modifiers),
          "one modifier per entry of modifiers");
  const cJSON* path = any_case_member(map, "path");
  require(static_cast<int64_t>(track.path.size()) == entries(path), "one checkpoint per entry of path");
  size_t k = 0;
  for (const cJSON* entry = cJSON_IsArray(path) ? path->child : nullptr; entry != nullptr;
       entry = entry->next, ++k) {
    require(track.path[k].tile_x == integer(entry, "tile_x"), "a checkpoint's tile_x differs");
    require(track.path[k].tile_y == integer(entry, "tile_y"), "a checkpoint's tile_y differs");
  }
}

void check_route(const kartpilot::TrackMap& track, const std::vector<TilePos>& tiles) {
  std::vector<TilePos> checkpoints;
  for (TilePos checkpoint : track.path) {
    if (inside(track, checkpoint)) checkpoints.push_back(checkpoint);
  }
  if (checkpoints.empty()) {
    require(tiles.empty(), "a route without any checkpoint inside the grid");
    return;
  }
  require(!tiles.empty(), "no route although a checkpoint lies inside the grid");
  require(tiles[0] == checkpoints[0], "the route does not start at the first checkpoint inside");
  const size_t n = tiles.size();
  size_t next_checkpoint = 0;
  for (size_t i = 0; i < n; ++i) {
    require(inside(track, tiles[i]), "a route tile outside the grid");
    if (next_checkpoint < checkpoints.size() && tiles[i] == checkpoints[next_checkpoint]) {
      ++next_checkpoint;
      // Equal successive checkpoints add no tile: one visit serves them all.
      while (next_checkpoint < checkpoints.size() &&
             checkpoints[next_checkpoint] == checkpoints[next_checkpoint - 1]) {
        ++next_checkpoint;
      }
    }
    const TilePos a = tiles[i];
    const TilePos b = tiles[(i + 1) % n];
    const int64_t distance = std::llabs(int64_t{a.tile_x} - b.tile_x) + std::llabs(int64_t{a.tile_y} - b.tile_y);
    if (i + 1 < n) {
      require(distance == 1, "successive route tiles are not 4-neighbours");
    } else {
      require(distance <= 1, "the route does not close on a neighbour of its first tile");
    }
  }
  // The closing checkpoint equal to the first one is reached by the wrap.
  while (next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint] == checkpoints[0]) {
    ++next_checkpoint;
  }
  require(next_checkpoint == checkpoints.size(), "the route misses a checkpoint or takes them out of order");
}

std::string check_passages(const std::vector<TilePos>& tiles, const std::vector<int32_t>& passages) {
  require(passages.size() == tiles.size(), "one passage code per route tile");
  const size_t n = tiles.size();
  std::string errors;
  for (size_t i = 0; i < n; ++i) {
    const int32_t exit = heading(tiles[i], tiles[(i + 1) % n]);
    const int32_t entry = opposite(heading(tiles[(i + n - 1) % n], tiles[i]));
    require(passages[i] == 4 * entry + exit, "a passage code differs from the route's headings");
    if (passages[i] < 0) errors += "main:1013: Error\n";
  }
  return errors;
}

bool same_bits(const std::vector<kartpilot::Vec2>& a, const std::vector<kartpilot::Vec2>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_input) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  cJSON* welcome = cJSON_Parse(text.c_str());
  if (welcome == nullptr) return 0;
  const cJSON* map = any_case_member(welcome, "map");
  const int64_t grid = largest_grid(any_case_member(map, "tiles"));
  const int64_t searches = entries(any_case_member(map, "path")) + 1;
  if (grid > max_described_cells || grid * searches > max_search_work) {
    cJSON_Delete(welcome);
    return 0;
  }
  kartpilot::TrackMap track = kartpilot::decode_track_map(map);
  check_track(map, track);

  const kartpilot::RouteBuild build = kartpilot::build_whole_route(track, kartpilot::skill_level);
  const kartpilot::Route& route = build.route;
  check_route(track, route.tiles);
  const std::string errors = check_passages(route.tiles, route.passages);
  require(errors.size() == static_cast<size_t>(build.degenerate_tiles) * std::strlen("main:1013: Error\n"),
          "the route build counts another number of degenerate tiles");
  require(route.points.size() == route.tiles.size(), "one aim point per route tile");

  if (!route.tiles.empty()) {
    kartpilot::Car car;
    car.pos = route.points[0];
    car.direction = {1.0f, 0.0f};
    kartpilot::RandomState draws = kartpilot::fuzz::fresh_draws();
    const kartpilot::Plan plan = kartpilot::plan_command(track, route, kartpilot::RouteCounters{}, car, false,
                                                         kartpilot::DrawSource{&draws});
    require(plan.command >= 0 && plan.command <= 31, "the planner set a bit above drift");
  }

  // The game handling builds the same route and logs the player id first.
  kartpilot::Game game;
  game.log = kartpilot::fuzz::log_sink();
  kartpilot::fuzz::take_log();
  kartpilot::prepare_game(game, welcome, kartpilot::skill_level);
  const cJSON* id = any_case_member(welcome, "id");
  if (id != nullptr) require(game.own_id == id->valueint, "the own id is not the integer cJSON holds");
  require(kartpilot::fuzz::take_log() ==
              "main:1562: Player id: " + std::to_string(game.own_id) + "\n" + errors,
          "prepare_game logged other lines than the player id and the route's errors");
  require(game.route.tiles == route.tiles, "prepare_game built another route");
  require(game.route.passages == route.passages, "prepare_game built other passages");
  require(same_bits(game.route.points, route.points), "prepare_game built other aim points");
  require(game.counters.progress == -1 && game.counters.tick == 0, "prepare_game left the counters set");

  cJSON_Delete(welcome);
  return 0;
}
