// Writing the explanation as the recording is re-driven, a line per tick.
//
// The re-drive itself runs in order on one thread. Tracing costs far more (the
// reference search, every path kept), so ticks are taken in batches: a tick
// whose planner drew rand() (ice) is traced at once, with the generator taken
// out and put back around the trace; the others are traced on worker threads,
// which never draw; then the batch's lines are written in order.
//
// Numbers are written in the shortest form that reads back to the same float,
// and a value that is not finite as null, so every line is valid JSON.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "explain.h"
#include "planner/trace.h"
#include "vehicle/vehicle.h"

namespace kartpilot::explain {
namespace {

constexpr std::size_t batch_ticks = 256;  // ticks re-driven before their traces are written
constexpr unsigned max_workers = 8;       // threads tracing at once

//-----------------------------------------------------------------------------
// JSON pieces
//-----------------------------------------------------------------------------

void put_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char digits[32];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  if (error != std::errc()) {
    out.append("null");
    return;
  }
  out.append(digits, end);
}

void put_int(std::string& out, int64_t value) { out.append(std::to_string(value)); }

void put_int_or_null(std::string& out, bool present, int64_t value) {
  if (present) {
    put_int(out, value);
  } else {
    out.append("null");
  }
}

void put_point(std::string& out, Vec2 p) {
  out.push_back('[');
  put_float(out, p.x);
  out.push_back(',');
  put_float(out, p.y);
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

void put_path(std::string& out, const PlanTrace& trace, int32_t candidate) {
  put_list(out, &trace.paths[static_cast<std::size_t>(candidate) * look_ahead_ticks],
           look_ahead_ticks, put_point);
}

// candidate, pattern, switch tick, score and path of one candidate.
void put_candidate(std::string& out, const PlanTrace& trace, int32_t candidate) {
  out.append("\"candidate\": ");
  put_int(out, candidate);
  out.append(", \"pattern\": ");
  put_int(out, pattern_of(candidate));
  out.append(", \"switch_tick\": ");
  put_int(out, switch_tick_of(candidate));
  out.append(", \"score\": ");
  put_float(out, trace.scores[static_cast<std::size_t>(candidate)]);
}

//-----------------------------------------------------------------------------
// Lines
//-----------------------------------------------------------------------------

void put_header(std::string& out, const Redrive& redrive, const std::string& name) {
  const Route& route = redrive.game.route;
  out.append("{\"kartpilot_explanation\": 1, \"recording\": ");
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
  RandomState random_after;    // the re-drive's generator after the tick
  std::string line;            // the tick's line, once written
  std::string inconsistency;   // empty when the trace agrees with the tick
};

void put_tick(std::string& out, const Game& game, const TickShot& shot, const PlanTrace* trace) {
  const Route& route = game.route;
  const RedriveTick& tick = shot.tick;
  const Car* car = shot.has_car ? &shot.car : nullptr;
  out.append("{\"tick\": ");
  put_int(out, shot.route_tick);
  out.append(", \"line\": ");
  put_int(out, tick.file_line);
  out.append(", \"latency_us\": ");
  int64_t latency = 0;
  const bool timed = answer_latency(tick, latency);
  put_int_or_null(out, timed, latency);
  out.append(", \"recorded\": ");
  put_int_or_null(out, tick.answered && tick.answer_is_command, tick.recorded);
  out.append(", \"recomputed\": ");
  put_int(out, tick.recomputed);

  out.append(", \"car\": ");
  if (car != nullptr) {
    out.append("{\"x\": ");
    put_float(out, car->pos.x);
    out.append(", \"y\": ");
    put_float(out, car->pos.y);
    out.append(", \"vx\": ");
    put_float(out, car->velocity.x);
    out.append(", \"vy\": ");
    put_float(out, car->velocity.y);
    out.append(", \"dx\": ");
    put_float(out, car->direction.x);
    out.append(", \"dy\": ");
    put_float(out, car->direction.y);
    out.append("}");
  } else {
    out.append("null");
  }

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

  // What the planner read and weighed.
  const bool planned = trace != nullptr && trace->simulated;
  const auto points = static_cast<int64_t>(route.points.size());
  out.append(", \"aim_points\": [");
  if (planned && points > 0) {
    for (int64_t i = trace->aim_first_index; i <= trace->aim_last_index; ++i) {
      if (i > trace->aim_first_index) out.push_back(',');
      put_point(out, route.points[static_cast<std::size_t>(wrap_index(i, points))]);
    }
  }
  out.append("], \"aim_first_index\": ");
  put_int(out, planned ? trace->aim_first_index : int64_t{shot.progress} - 1);
  out.append(", \"chosen\": ");
  if (planned) {
    out.push_back('{');
    put_candidate(out, *trace, trace->chosen);
    out.append(", \"command\": ");
    put_int(out, trace->command);
    out.append(", \"path\": ");
    put_path(out, *trace, trace->chosen);
    out.push_back('}');
  } else {
    out.append("null");
  }
  out.append(", \"patterns\": [");
  if (planned) {
    for (int32_t pattern = 0; pattern < action_pattern_count; ++pattern) {
      if (pattern > 0) out.append(", ");
      out.append("{\"pattern\": ");
      put_int(out, pattern);
      const int32_t best = trace->pattern_best[pattern];
      out.append(", ");
      put_candidate(out, *trace, best);
      out.append(", \"path\": ");
      put_path(out, *trace, best);
      out.push_back('}');
    }
  }
  out.append("], \"off_road\": ");
  const bool off_road =
      car != nullptr &&
      !on_lane(game.track, route, car->pos, shot.progress,
               tile_of_position(game.track, car->pos.x, car->pos.y));
  out.append(off_road ? "true" : "false");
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
    put_int(out, d.file_line);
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

// The trace of a tick against the tick itself: the same command, the same draws.
std::string check_trace(const TickShot& shot, const PlanTrace& trace, bool same_draws) {
  const Command planned = shot.tick.recomputed & ~Command{use_powerup};
  if (trace.command == planned && same_draws) return {};
  return "tick " + std::to_string(shot.route_tick) + ": the trace chose " +
         std::to_string(trace.command) + " where the driver chose " + std::to_string(planned) +
         (same_draws ? "" : ", and drew rand() otherwise");
}

// Traces the batch's planned ticks on worker threads. Each tick's trace draws
// from its own copy of the state the tick started from and must end where the
// tick ended, so no worker touches another's generator or rand(). The first
// count shots are the batch; those with a line are done.
void trace_in_parallel(const Game& game, std::vector<TickShot>& shots, std::size_t count) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    PlanTrace trace;
    for (std::size_t i = next++; i < count; i = next++) {
      TickShot& shot = shots[i];
      if (!shot.line.empty()) continue;
      RandomState traced = shot.tick.random_before;
      trace_plan(game.track, game.route, RouteCounters{shot.progress, shot.route_tick}, shot.car,
                 moving_backwards(shot.car), DrawSource{&traced}, trace);
      shot.inconsistency = check_trace(shot, trace, same_random_state(traced, shot.random_after));
      put_tick(shot.line, game, shot, &trace);
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, max_workers);
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

ExplainOutcome explain_recording(const RecordingRead& recording, const std::string& name,
                                 std::FILE* out) {
  ExplainOutcome outcome;
  RandomState draws = save_random_state();
  Redrive redrive;
  start_redrive(redrive, recording, DrawSource{&draws});
  std::string header;
  put_header(header, redrive, name);
  write(out, header);

  std::vector<TickShot> shots(batch_ticks);
  for (bool more = true; more;) {
    // A batch of ticks, re-driven in order. A tick without the planner is
    // written at once, the others once traced.
    const RandomState before_batch = save_random_state();
    std::size_t count = 0;
    while (count < batch_ticks) {
      TickShot& shot = shots[count];
      if (!redrive_tick(redrive, shot.tick)) {
        more = false;
        break;
      }
      ++count;
      outcome.ticks += 1;
      const Game& game = redrive.game;
      const RedriveTick& tick = shot.tick;
      shot.route_tick = game.counters.tick;
      shot.progress = game.counters.progress;
      const int32_t own = find_car(game.current_state.cars, game.own_id);
      shot.has_car = own >= 0;
      if (shot.has_car) shot.car = game.current_state.cars[static_cast<std::size_t>(own)];
      shot.random_after = draws;
      shot.line.clear();
      shot.inconsistency.clear();

      // The recorded answer against the recomputed one.
      const bool same = tick.answer_is_command && tick.recorded == tick.recomputed;
      if (tick.answered && !same && !outcome.has_difference) {
        outcome.reproduced = false;
        outcome.has_difference = true;
        outcome.first_difference = {shot.route_tick, tick.file_line, tick.answer,
                                    tick.answer_is_command, tick.recorded, tick.recomputed};
      }
      if (out == nullptr) continue;

      if (!planner_ran(game, redrive.skill_level)) put_tick(shot.line, game, shot, nullptr);
    }
    if (out == nullptr) continue;

    trace_in_parallel(redrive.game, shots, count);
    const bool untouched = same_random_state(before_batch, save_random_state());

    for (std::size_t i = 0; i < count; ++i) {
      const TickShot& shot = shots[i];
      if (outcome.consistent && (!shot.inconsistency.empty() || !untouched)) {
        outcome.consistent = false;
        outcome.inconsistency = !shot.inconsistency.empty()
                                    ? shot.inconsistency
                                    : "the process's rand() moved (near tick " +
                                          std::to_string(shot.route_tick) + ")";
      }
      write(out, shot.line);
    }
  }

  std::string summary;
  put_summary(summary, outcome);
  write(out, summary);
  return outcome;
}

}  // namespace kartpilot::explain
