// Tick messages on a fixed track: every line of the input is one message
// (lines the parser rejects are skipped, as the match loop drops them), and
// each parsable one goes through answer_tick in turn. Checked per message:
// the tick count grows by exactly one, progress grows by zero or one, the
// command uses bits 0 to 5 only, nothing is logged, and every car's boost
// stamp is either carried over from the car at its index in the previous
// message, this tick, or -9999 for a car the previous message did not have.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "client/game.h"
#include "client/settings.h"
#include "fuzz/fuzz_support.h"

namespace {

using kartpilot::fuzz::require;

constexpr size_t max_input = 1 << 16;

// Each message costs one full planner search; more would only repeat it.
constexpr int max_messages = 6;

// A ring of 6 x 4 tiles with one of each surface kind along it, like the
// tracks the arena races on. The own car is id 2.
constexpr const char* welcome_text = R"({"id":2,"map":{"tile_width":128,"tile_height":128,
"tiles":[["/","-","-","-","-","`"],["|",".",".",".",".","|"],["|",".",".",".",".","|"],["\\","-","-","-","-",","]],
"modifiers":[{"type":"booster","x":256,"y":16,"width":96,"height":96},
{"type":"ice","x":640,"y":128,"width":128,"height":128},
{"type":"mud","x":512,"y":384,"width":128,"height":128},
{"type":"oil","x":200,"y":400,"width":40,"height":40},
{"type":"water","x":0,"y":256,"width":60,"height":128},
{"type":"wall","x":300,"y":140,"width":300,"height":220},
{"type":"startarea","x":0,"y":0,"width":128,"height":128},
{"type":"banana","x":400,"y":30,"width":20,"height":20}],
"path":[{"tile_x":0,"tile_y":0},{"tile_x":5,"tile_y":0},{"tile_x":5,"tile_y":3},{"tile_x":0,"tile_y":3}]}})";

const kartpilot::Game& prepared_game() {
  static const kartpilot::Game game = [] {
    kartpilot::Game prepared;
    prepared.log = kartpilot::fuzz::log_sink();
    cJSON* welcome = cJSON_Parse(welcome_text);
    require(welcome != nullptr, "the fixed welcome does not parse");
    kartpilot::prepare_game(prepared, welcome, kartpilot::skill_level);
    cJSON_Delete(welcome);
    require(!prepared.route.tiles.empty(), "the fixed track has no route");
    kartpilot::fuzz::take_log();
    return prepared;
  }();
  return game;
}

void check_stamps(const kartpilot::GameState& previous, const kartpilot::GameState& current, int32_t tick) {
  for (size_t i = 0; i < current.cars.size(); ++i) {
    const int32_t stamp = current.cars[i].boost_tick;
    if (i < previous.cars.size() && tick >= 2) {
      require(stamp == previous.cars[i].boost_tick || stamp == tick,
              "a boost stamp neither carried over nor renewed");
    } else {
      require(stamp == kartpilot::no_tick, "a car without a predecessor has a boost stamp");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_input) return 0;
  kartpilot::Game game = prepared_game();
  kartpilot::RandomState draws = kartpilot::fuzz::fresh_draws();
  game.draws = kartpilot::DrawSource{&draws};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int messages = 0;
  size_t start = 0;
  while (start <= input.size() && messages < max_messages) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string line(input.substr(start, end - start));
    start = end + 1;
    cJSON* message = cJSON_Parse(line.c_str());
    if (message == nullptr) continue;
    ++messages;

    const kartpilot::GameState previous = game.previous_state;
    const int32_t tick = game.counters.tick;
    const int32_t progress = game.counters.progress;
    const kartpilot::Command command = kartpilot::answer_tick(game, message, kartpilot::skill_level).command;
    cJSON_Delete(message);

    require(game.counters.tick == tick + 1, "the tick count did not grow by one");
    require(game.counters.progress == progress || game.counters.progress == progress + 1,
            "progress moved other than by zero or one route index");
    require(command >= 0 && command <= 63, "the command has bits above the power-up bit");
    require(kartpilot::fuzz::take_log().empty(), "a tick message logged something");
    check_stamps(previous, game.current_state, game.counters.tick);
    require(game.previous_state.cars.size() == game.current_state.cars.size(),
            "the state was not kept for the next message");
  }
  return 0;
}
