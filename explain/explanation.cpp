// Writing the explanation as the recording is re-driven, a line per tick.
//
// The re-drive runs in order on one thread, drawing from a generator state of
// its own (a copy of rand()'s as the explanation starts). Its planner traces
// as it plans (PlanOptions::trace), so each planned tick's line shows the very
// search that chose the re-driven command, at the cost of one search a tick.
//
// Numbers are written in the shortest form that reads back to the same float,
// and a value that is not finite as null, so every line is valid JSON.
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "explain/explain.h"
#include "planner/trace.h"
#include "text/text.h"
#include "vehicle/vehicle.h"

namespace kartpilot::explain {
namespace {

constexpr std::size_t batch_ticks = 256;  // ticks re-driven before their lines are written

//-----------------------------------------------------------------------------
// JSON pieces
//-----------------------------------------------------------------------------

void put_int(std::string& out, int64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, error == std::errc() ? end : digits);
}

void put_int_or_null(std::string& out, bool present, int64_t value) {
  if (present) {
    put_int(out, value);
  } else {
    out.append("null");
  }
}

void put_point(std::string& out, Vec2 p) {
  out.push_back('[');
  append_shortest_float(out, p.x);
  out.push_back(',');
  append_shortest_float(out, p.y);
  out.push_back(']');
}

void put_tile(std::string& out, TilePos t) {
  out.push_back('[');
  put_int(out, t.tile_x);
  out.push_back(',');
  put_int(out, t.tile_y);
  out.push_back(']');
}

template <typename Item, typename Put>
void put_list(std::string& out, const Item* items, std::size_t count, Put put) {
  out.push_back('[');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    put(out, items[i]);
  }
  out.push_back(']');
}

void put_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_json_escaped(out, valid_utf8(text) ? text : std::string_view("?"));
  out.push_back('"');
}

// A coordinate to the nearest whole pixel (halves away from zero); false
// when it is not finite or beyond path_limit_px.
bool whole_pixels(float value, int64_t& pixels) {
  const double rounded = std::round(static_cast<double>(value));
  if (!(std::fabs(rounded) <= path_limit_px)) return false;
  pixels = static_cast<int64_t>(rounded);
  return true;
}

// candidate, pattern and switch tick of one candidate, and its score as the
// search compared it.
void put_choice(std::string& out, const PlanTrace& trace, int32_t candidate) {
  out.append("\"candidate\": ");
  put_int(out, candidate);
  out.append(", \"pattern\": ");
  put_int(out, pattern_of(candidate));
  out.append(", \"switch_tick\": ");
  put_int(out, switch_tick_of(candidate));
  out.append(", \"score\": ");
  append_shortest_float(out, trace.scores[static_cast<std::size_t>(candidate)]);
}

void put_candidate_path(std::string& out, const PlanTrace& trace, int32_t candidate) {
  put_path(out, &trace.paths[static_cast<std::size_t>(candidate) * look_ahead_ticks],
           look_ahead_ticks);
}

//-----------------------------------------------------------------------------
// Lines
//-----------------------------------------------------------------------------

void put_header(std::string& out, const Redrive& redrive, const std::string& name) {
  const Route& route = redrive.game.route;
  out.append("{\"kartpilot_explanation\": ");
  put_int(out, explanation_version);
  out.append(", \"recording\": ");
  put_string(out, name);
  out.append(", \"own_id\": ");
  put_int(out, redrive.game.own_id);
  out.append(", \"route\": {\"tiles\": ");
  put_list(out, route.tiles.data(), route.tiles.size(), put_tile);
  out.append(", \"points\": ");
  put_list(out, route.points.data(), route.points.size(), put_point);
  out.append("}, \"track\": ");
  out.append(redrive.track_json);
  out.append("}\n");
}

// What a tick line shows of the game, taken as the tick was re-driven (the
// line may be written later, by a worker).
struct TickShot {
  RedriveTick tick;
  int32_t route_tick = 0;      // the route's counters after the tick
  int32_t progress = -1;
  bool has_car = false;        // the own car was in the tick
  Car car;
};

// The tick's place in the recording and its answers.
void put_answers(std::string& out, const TickShot& shot) {
  const RedriveTick& tick = shot.tick;
  out.append("{\"tick\": ");
  put_int(out, shot.route_tick);
  out.append(", \"line\": ");
  put_int(out, tick.file_line + 1);
  out.append(", \"latency_us\": ");
  int64_t latency = 0;
  const bool timed = answer_latency(tick, latency);
  put_int_or_null(out, timed, latency);
  out.append(", \"recorded\": ");
  put_int_or_null(out, tick.answered && tick.answer_is_command, tick.recorded);
  out.append(", \"recomputed\": ");
  put_int(out, tick.recomputed);
}

void put_car(std::string& out, const Car* car) {
  out.append(", \"car\": ");
  if (car == nullptr) {
    out.append("null");
    return;
  }
  const std::pair<const char*, float> members[] = {
      {"{\"x\": ", car->pos.x},        {", \"y\": ", car->pos.y},
      {", \"vx\": ", car->velocity.x}, {", \"vy\": ", car->velocity.y},
      {", \"dx\": ", car->direction.x}, {", \"dy\": ", car->direction.y}};
  for (const auto& [key, value] : members) {
    out.append(key);
    append_shortest_float(out, value);
  }
  out.push_back('}');
}

// Progress, the tile the car heads for, and whether it moves backwards.
void put_route_place(std::string& out, const Route& route, const TickShot& shot, const Car* car) {
  out.append(", \"progress\": ");
  put_int(out, shot.progress);
  out.append(", \"next_tile\": ");
  const auto n = static_cast<int64_t>(route.tiles.size());
  if (n > 0) {
    put_tile(out, route.tiles[static_cast<std::size_t>(wrap_index(int64_t{shot.progress} + 1, n))]);
  } else {
    out.append("null");
  }
  out.append(", \"moving_backwards\": ");
  out.append(car != nullptr && moving_backwards(*car) ? "true" : "false");
}

// The aim points by their route indices: the header holds the points.
void put_aim(std::string& out, const Route& route, const TickShot& shot, const PlanTrace* trace) {
  const bool aimed = trace != nullptr && !route.points.empty();
  const int64_t first = trace != nullptr ? trace->aim_first_index : int64_t{shot.progress} - 1;
  const int64_t count =
      aimed ? std::max<int64_t>(0, int64_t{trace->aim_last_index} - trace->aim_first_index + 1) : 0;
  out.append(", \"aim_first_index\": ");
  put_int(out, first);
  out.append(", \"aim_count\": ");
  put_int(out, count);
}

// The winning candidate. Its path is that of its pattern's best, which the
// same choosing rule makes the same candidate; written here only if not.
void put_chosen(std::string& out, const PlanTrace* trace) {
  out.append(", \"chosen\": ");
  if (trace == nullptr) {
    out.append("null");
    return;
  }
  out.push_back('{');
  put_choice(out, *trace, trace->chosen);
  out.append(", \"command\": ");
  put_int(out, trace->command);
  if (trace->pattern_best[pattern_of(trace->chosen)] != trace->chosen) {
    out.append(", \"path\": ");
    put_candidate_path(out, *trace, trace->chosen);
  }
  out.push_back('}');
}

// The best candidate of every pattern, in pattern order.
void put_patterns(std::string& out, const PlanTrace* trace) {
  out.append(", \"patterns\": [");
  for (int32_t pattern = 0; trace != nullptr && pattern < action_pattern_count; ++pattern) {
    if (pattern > 0) out.append(", ");
    const int32_t best = trace->pattern_best[pattern];
    out.append("{\"candidate\": ");
    put_int(out, best);
    out.append(", \"score\": ");
    append_shortest_float(out, trace->scores[static_cast<std::size_t>(best)]);
    out.append(", \"path\": ");
    put_candidate_path(out, *trace, best);
    out.push_back('}');
  }
  out.push_back(']');
}

void put_off_road(std::string& out, const Game& game, const TickShot& shot, const Car* car) {
  const bool off_road =
      car != nullptr &&
      !on_lane(game.track, game.route, car->pos, shot.progress,
               tile_of_position(game.track, car->pos.x, car->pos.y));
  out.append(", \"off_road\": ");
  out.append(off_road ? "true" : "false");
}

// trace: the tick's trace, or null when the planner did not run.
void put_tick(std::string& out, const Game& game, const TickShot& shot, const PlanTrace* trace) {
  const Car* car = shot.has_car ? &shot.car : nullptr;
  const PlanTrace* planned = trace != nullptr && trace->simulated ? trace : nullptr;
  put_answers(out, shot);
  put_car(out, car);
  put_route_place(out, game.route, shot, car);
  put_aim(out, game.route, shot, planned);
  put_chosen(out, planned);
  put_patterns(out, planned);
  put_off_road(out, game, shot, car);
  out.append("}\n");
}

void put_summary(std::string& out, const ExplainOutcome& outcome) {
  out.append("{\"summary\": {\"ticks\": ");
  put_int(out, outcome.ticks);
  out.append(", \"reproduced\": ");
  out.append(outcome.reproduced ? "true" : "false");
  out.append(", \"first_difference\": ");
  if (outcome.has_difference) {
    const Difference& d = outcome.first_difference;
    out.append("{\"tick\": ");
    put_int(out, d.tick);
    out.append(", \"line\": ");
    put_int(out, d.file_line + 1);
    out.append(", \"recorded\": ");
    put_int_or_null(out, d.recorded_is_command, d.recorded_command);
    out.append(", \"recomputed\": ");
    put_int(out, d.recomputed);
    out.push_back('}');
  } else {
    out.append("null");
  }
  out.append("}}\n");
}

void write(std::FILE* out, const std::string& text) {
  if (out != nullptr) std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

//-----------------------------------------------------------------------------
// Paths
//-----------------------------------------------------------------------------

void put_path(std::string& out, const Vec2* positions, std::size_t count) {
  out.push_back('[');
  bool after_point = false;  // the point before was written, so this one is a difference
  int64_t last_x = 0, last_y = 0;
  for (std::size_t i = path_every - 1; i < count; i += path_every) {
    if (i + 1 > path_every) out.push_back(',');
    int64_t x = 0, y = 0;
    if (!whole_pixels(positions[i].x, x) || !whole_pixels(positions[i].y, y)) {
      out.append("null,null");
      after_point = false;
      continue;
    }
    put_int(out, after_point ? x - last_x : x);
    out.push_back(',');
    put_int(out, after_point ? y - last_y : y);
    last_x = x;
    last_y = y;
    after_point = true;
  }
  out.push_back(']');
}

ExplainOutcome explain_recording(const Recording& recording, const std::string& name,
                                 std::FILE* out) {
  ExplainOutcome outcome;
  RandomState draws = save_random_state();
  Redrive redrive;
  start_redrive(redrive, recording, DrawSource{&draws});
  std::string header;
  put_header(header, redrive, name);
  write(out, header);

  PlanTrace trace;
  if (out != nullptr) redrive.game.planning.trace = &trace;
  TickShot shot;
  std::string lines;
  for (bool more = true; more;) {
    // A batch of ticks, re-driven and written in order; the process's rand()
    // must not move meanwhile, since the re-drive draws from its own copy.
    const RandomState before_batch = save_random_state();
    lines.clear();
    for (std::size_t count = 0; count < batch_ticks; ++count) {
      if (!redrive_tick(redrive, shot.tick)) {
        more = false;
        break;
      }
      outcome.ticks += 1;
      const Game& game = redrive.game;
      const RedriveTick& tick = shot.tick;
      shot.route_tick = game.counters.tick;
      shot.progress = game.counters.progress;
      const int32_t own = find_car(game.current_state.cars, game.own_id);
      shot.has_car = own >= 0;
      if (shot.has_car) shot.car = game.current_state.cars[static_cast<std::size_t>(own)];

      // The recorded answer against the recomputed one.
      const bool same = tick.answer_is_command && tick.recorded == tick.recomputed;
      if (tick.answered && !same && !outcome.has_difference) {
        outcome.reproduced = false;
        outcome.has_difference = true;
        outcome.first_difference = {shot.route_tick, tick.file_line, tick.answer,
                                    tick.answer_is_command, tick.recorded, tick.recomputed};
      }
      if (out != nullptr) put_tick(lines, game, shot, tick.planned ? &trace : nullptr);
    }
    if (out == nullptr) continue;
    if (outcome.consistent && !same_random_state(before_batch, save_random_state())) {
      outcome.consistent = false;
      outcome.inconsistency = "the process's rand() moved (near tick " + std::to_string(shot.route_tick) + ")";
    }
    write(out, lines);
  }

  std::string summary;
  put_summary(summary, outcome);
  write(out, summary);
  return outcome;
}

}  // namespace kartpilot::explain
