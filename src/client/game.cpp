// Game handling: what the match loop does with the welcome and with every
// tick message.
//
// Choices where the protocol leaves it open:
//   - A welcome that is not an object, or has no "id", gives own id 0; a
//     missing "map" decodes as an empty track (no route).
//   - No own car in a tick message: the answer is 0 (no input) and progress
//     keeps its value; tick, the carry-over and previous_state run as usual.
//   - An empty route (no checkpoint inside the grid): no progress step and no
//     planner; the answer is 1, plus the power-up bit when one is held.
//   - A tile size of 0 or a position that is NaN or beyond int range maps to
//     no tile of the grid, so the progress step does not move.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "client/game.h"
#include "planner/planner.h"
#include "text/text.h"

namespace kartpilot {
namespace {

bool is_speed_powerup(PowerUp powerup) {
  return powerup == PowerUp::mushroom || powerup == PowerUp::bigmushroom ||
         powerup == PowerUp::star;
}

bool holds_powerup(const Car& car) {
  const int32_t value = static_cast<int32_t>(car.powerup);
  return value >= static_cast<int32_t>(PowerUp::banana) &&
         value <= static_cast<int32_t>(PowerUp::star);
}

// The own car steps one route index on when it stands on the next route tile.
void follow_progress(Game& game, const Car& own_car) {
  const Route& route = game.route;
  RouteCounters& counters = game.counters;
  const int64_t n = static_cast<int64_t>(route.tiles.size());
  if (n == 0) return;
  const TilePos next = route.tiles[wrap_index(int64_t{counters.progress} + 1, n)];
  if (tile_of_position(game.track, own_car.pos.x, own_car.pos.y) == next) {
    counters.progress = counters.progress + 1;
  }
}

// Cars are paired by list position. A car that let go of a speed power-up
// since the previous tick has used it now: its boost starts at this tick.
void carry_over_boost_ticks(const GameState& previous, GameState& current, int32_t tick) {
  const std::size_t paired = std::min(previous.cars.size(), current.cars.size());
  for (std::size_t i = 0; i < paired; ++i) {
    const Car& before = previous.cars[i];
    Car& now = current.cars[i];
    now.boost_tick = before.boost_tick;
    if (is_speed_powerup(before.powerup) && now.powerup != before.powerup) {
      now.boost_tick = tick;
    }
  }
}

}  // namespace

void prepare_game(Game& game, const cJSON* welcome, int32_t skill_level) {
  const cJSON* id = any_case_member(welcome, "id");
  game.own_id = id != nullptr ? id->valueint : 0;
  game.track = decode_track_map(any_case_member(welcome, "map"));

  log_line(game.log, log_player_id, std::to_string(game.own_id));

  // The whole route, then one "Error" line per tile that has no heading: the
  // same lines, in the same place of the log, as when they were written while
  // the passages were being built.
  RouteBuild build = build_whole_route(game.track, skill_level);
  game.route = std::move(build.route);
  for (int32_t i = 0; i < build.degenerate_tiles; ++i) log_line(game.log, log_route_error);

  game.counters = RouteCounters{};
}

TickAnswer answer_tick(Game& game, const cJSON* tick_message, int32_t skill_level) {
  RouteCounters& counters = game.counters;

  game.current_state = decode_game_state(tick_message);
  const int32_t own = find_car(game.current_state.cars, game.own_id);

  if (own >= 0) follow_progress(game, game.current_state.cars[own]);

  counters.tick = counters.tick + 1;

  if (counters.tick >= 2) {
    carry_over_boost_ticks(game.previous_state, game.current_state, counters.tick);
  }

  TickAnswer answer;
  if (skill_level < 1) {
    answer.command = throttle;
  } else if (own >= 0) {
    const Car& own_car = game.current_state.cars[own];
    if (game.route.tiles.empty()) {
      answer.command = throttle;
    } else {
      answer.command = plan_command(game.track, game.route, counters, own_car,
                                    moving_backwards(own_car), game.draws, game.planning)
                           .command;
      answer.planned = true;
    }
    if (holds_powerup(own_car)) answer.command |= use_powerup;
  }

  // The stamps carried over now reach the next tick.
  game.previous_state = game.current_state;
  return answer;
}

bool moving_backwards(const Car& car) {
  const double a = std::atan2(static_cast<double>(car.direction.y),
                              static_cast<double>(car.direction.x));
  const double b = std::atan2(static_cast<double>(car.velocity.y),
                              static_cast<double>(car.velocity.x));
  const float d = static_cast<float>(b) - static_cast<float>(a);
  const double s = static_cast<double>(std::fabs(d)) + 3.1415927410125732;
  const double r = std::fmod(s, 6.2831854820251465);
  const float w = static_cast<float>(r - 3.1415927410125732);
  return std::fabs(w) > 1.5707963705062866f;  // false for NaN
}

}  // namespace kartpilot
