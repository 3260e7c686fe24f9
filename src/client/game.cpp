// Game handling of the welcome and of each tick message.
//
// This first version learns the own id and the track and answers every tick
// with the plain throttle; route building and the planner come later.
//
// A welcome that is not an object, or an object without an "id" member, gives
// own id 0: the match goes on (and every tick is answered) rather than being
// abandoned. A present "id" of any JSON type is read through cJSON's integer
// field as it stands (a string reads as 0, true as 1, out-of-range numbers
// saturate).
#include <cjson/cJSON.h>
#include <string>

#include "client/client.h"

namespace kartpilot {
namespace {

const cJSON* member(const cJSON* object, const char* key) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, key) : nullptr;
}

}  // namespace

void prepare_game(Game& game, const cJSON* welcome, int32_t /*skill_level*/) {
  // 1.
  const cJSON* id = member(welcome, "id");
  game.own_id = id != nullptr ? id->valueint : 0;
  game.track = decode_track_map(member(welcome, "map"));
  // 2.
  log_line(1562, "Player id: " + std::to_string(game.own_id));
  // 4.
  game.route.progress = -1;
  game.route.tick = 0;
}

Command answer_tick(Game& game, const cJSON* tick_message, int32_t /*skill_level*/) {
  game.current_state = decode_game_state(tick_message);
  game.previous_state = game.current_state;
  return throttle;
}

bool moving_backwards(const Car& /*car*/) { return false; }

}  // namespace kartpilot
