// Game handling: what the match does with the welcome and with every tick
// message.
#pragma once

#include <cstdint>

#include "client/log.h"
#include "model/model.h"
#include "planner/planner.h"
#include "track/route.h"
#include "vehicle/vehicle.h"

struct cJSON;

namespace kartpilot {

// Everything that lasts from one message to the next.
struct Game {
  int32_t own_id = 0;
  TrackMap track;
  Route route;              // laid by prepare_game, only read after that
  RouteCounters counters;   // the route's counters, advanced by answer_tick
  GameState current_state;
  GameState previous_state;
  LogSink log;              // where prepare_game's lines go
  DrawSource draws;         // where the ice draws come from; rand() by default
  PlanOptions planning;     // how the planner runs; the widest kernel by default
};

// Own id, track and route from the welcome (any JSON value); logs the own id
// and one "Error" per tile of the route without a heading.
void prepare_game(Game& game, const cJSON* welcome, int32_t skill_level);

// What answer_tick chose, and whether the planner chose it: the own car was
// in the tick, the route has tiles and the skill level is 1 or more.
struct TickAnswer {
  Command command = 0;
  bool planned = false;
};

// The answer to one tick message (any JSON value).
TickAnswer answer_tick(Game& game, const cJSON* tick_message, int32_t skill_level);

// Whether the velocity points more than a right angle away from the heading.
bool moving_backwards(const Car& car);

}  // namespace kartpilot
