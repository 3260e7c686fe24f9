// A recording drawn at one tick: the track from its welcome, and the fan of
// what the planner weighed there, re-driven through the driver's own code.
#include <string>

#include "explain/fan.h"

#include "client/redrive.h"
#include "client/settings.h"
#include "recording/recording.h"
#include "planner/trace.h"
#include "view/scene.h"

namespace kartpilot::explain {

using view::Fan;
using view::Scene;

Result<std::string> render_recording_svg(std::string_view recording_jsonl, int32_t tick) {
  // The recording and its welcome.
  const Result<Recording> read = read_recording(recording_jsonl);
  if (!read.ok()) return failure<std::string>(read.error);
  const Recording& recording = read.value;
  // Refused here because the loop below re-drives at least one tick before it tests the counter,
  // so a request for tick 0 would otherwise draw tick 1.
  if (tick < 1) return failure<std::string>("the tick must be 1 or more");
  if (!random_state_works())
    return failure<std::string>("this C library's rand() state cannot be taken out and put back");
  // The re-drive draws from a copy of the sequence a fresh driver starts
  // with; the process's own generator is left alone.
  RandomState draws = save_random_state();
  Redrive redrive;
  // The game keeps drawing from this copy through every later redrive_tick, so draws has to
  // outlive redrive's use.
  start_redrive(redrive, recording, DrawSource{&draws});
  if (!redrive.welcomed) return failure<std::string>("the recording holds no welcome");

  Scene scene;
  scene.skill_level = redrive.skill_level;
  if (const Result<void> loaded = view::load_track(redrive.track_json, scene); !loaded.ok())
    return failure<std::string>("the welcome's map: " + loaded.error);
  scene.name = "recording, tick " + std::to_string(tick);
  scene.notes.push_back("recorded " + recording.started + " from " + recording.server +
                        " by driver " + recording.driver +
                        (recording.player.empty() ? "" : ", player " + recording.player));

  // Up to the tick, then its trace from the generator state it started with.
  RedriveTick at;
  // The counter is tested after each step, so for tick 3 the loop stops with the game as it stands
  // after the third tick and with that tick's answer in at. Running out of ticks first is an error
  // that tells how many there were.
  do {
    if (!redrive_tick(redrive, at))
      return failure<std::string>("the recording has " + std::to_string(redrive.ticks) +
                                  " ticks, fewer than " + std::to_string(tick));
  } while (redrive.game.counters.tick < tick);
  Fan& fan = scene.fan;
  // Set even when the planner did not run at this tick: the fan then has its tick, command and
  // progress but no candidate paths or aim points.
  scene.has_fan = true;
  fan.tick = redrive.game.counters.tick;
  // The command shown is the one the driver computes now, which can differ from the recorded one.
  fan.command = at.recomputed;
  fan.progress = redrive.game.counters.progress;
  if (int64_t latency = 0; answer_latency(at, latency)) fan.latency_us = latency;
  const Route& route = redrive.game.route;
  const auto n = static_cast<int64_t>(route.tiles.size());
  fan.has_next_tile = n > 0;
  // The route is a loop, so the tile after the last is the first: with 40 tiles, progress 39 gives
  // index 0. Widening before the addition keeps it from overflowing.
  if (n > 0) fan.next_tile = route.tiles[static_cast<size_t>(wrap_index(int64_t{redrive.game.counters.progress} + 1, n))];
  const int32_t own = find_car(redrive.game.current_state.cars, redrive.game.own_id);
  if (own >= 0) {
    fan.car_pos = redrive.game.current_state.cars[static_cast<size_t>(own)].pos;
    fan.car_heading = redrive.game.current_state.cars[static_cast<size_t>(own)].direction;
  } else {
    scene.notes.push_back("the own car is not in this tick");
  }
  PlanTrace trace;
  // Must come before the loop at the end, which steps the game on and overwrites at. random_before
  // gives the trace the same draws the tick had.
  if (trace_tick(redrive.game, at.planned, at.random_before, trace).planned &&
      trace.simulated) {
    fan.chosen = trace.chosen;
    fan.chosen_pattern = pattern_of(trace.chosen);
    fan.chosen_switch_tick = switch_tick_of(trace.chosen);
    fan.scores = trace.scores;
    fan.paths.resize(static_cast<size_t>(candidate_count));
    for (int32_t c = 0; c < candidate_count; ++c) {
      const auto first = trace.paths.begin() + static_cast<std::ptrdiff_t>(c) * look_ahead_ticks;
      // The trace holds all candidates' positions in one flat array, look_ahead_ticks to each.
      // With 60 ticks, candidate 2 takes positions 120 to 179.
      fan.paths[static_cast<size_t>(c)].assign(first, first + look_ahead_ticks);
    }
    const auto points = static_cast<int64_t>(route.points.size());
    // The aim indices can run past the end of the route and are wrapped one by one: with 200
    // points, 198 to 201 gives points 198, 199, 0 and 1. An empty route is kept out, as there is
    // nothing to wrap onto.
    for (int64_t i = trace.aim_first_index; points > 0 && i <= trace.aim_last_index; ++i)
      fan.aim_points.push_back(route.points[static_cast<size_t>(wrap_index(i, points))]);
  }

  // Where the own car really went.
  for (int32_t k = 0; k < look_ahead_ticks && redrive_tick(redrive, at); ++k) {
    // A tick without the own car adds no point, so the path can be shorter than the look-ahead, as
    // it is when the recording ends first.
    const int32_t later = find_car(redrive.game.current_state.cars, redrive.game.own_id);
    if (later >= 0) fan.real_path.push_back(redrive.game.current_state.cars[static_cast<size_t>(later)].pos);
  }

  return Result<std::string>{view::draw_svg(scene), ""};
}

}  // namespace kartpilot::explain
