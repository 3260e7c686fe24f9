// The renderer's own records: what one picture shows, already decoded.
// render_svg fills a Scene from the track and replay texts (the replay read
// by arena/replay.h), explain's render_recording_svg from a recording;
// draw_svg turns a Scene into SVG text.
//
// Index
//   - Fan        Fan (what the planner weighed at one tick of a recording)
//   - Scene      StartSlot, Scene, load_track, draw_svg
//   - Helpers    speed_colour, svg_number (text goes through xml_text, text/text.h)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arena/replay.h"
#include "model/model.h"
#include "text/result.h"

namespace kartpilot::view {

// The replay's records, read by the arena's reader beside its writer.
using arena::Replay;
using arena::ReplayCar;
using arena::ReplayPlayer;
using arena::ReplayPoint;

//-----------------------------------------------------------------------------
// Fan
//-----------------------------------------------------------------------------

// The planner at one tick of a recording: every candidate's predicted path,
// the chosen one, where the car really went, the aim points it measured
// against and the route tile it heads for.
struct Fan {
  int32_t tick = 0;                       // the route's tick counter (1-based)
  Vec2 car_pos;                           // the own car at the tick
  Vec2 car_heading;
  std::vector<std::vector<Vec2>> paths;   // by candidate; empty when the planner did not run
  std::vector<float> scores;              // parallel to paths
  int32_t chosen = -1;                    // index into paths, -1 when none
  int32_t chosen_pattern = 0;             // the chosen candidate's pattern and switch tick,
  int32_t chosen_switch_tick = 0;         //   when there is one (planner/trace.h)
  int32_t command = 0;                    // the command answered (recomputed)
  std::vector<Vec2> real_path;            // the own car at the following ticks
  std::vector<Vec2> aim_points;           // in route order
  bool has_next_tile = false;
  TilePos next_tile;
  int32_t progress = 0;
  int64_t latency_us = -1;                // the recorded reply latency; -1 when none (answer_latency)
};

//-----------------------------------------------------------------------------
// Scene
//-----------------------------------------------------------------------------

// One grid slot of the track file's "starts".
struct StartSlot {
  Vec2 pos;      // pixels
  Vec2 heading;  // any length; zero draws a dot only
};

struct Scene {
  TrackMap track;                 // tiles, modifiers and checkpoints
  std::string name;               // the title; empty shows "track"
  std::vector<StartSlot> starts;  // the track file's "starts"
  std::vector<Vec2> boxes;        // the track file's item box centres, pixels
  std::vector<TilePos> route;     // the driver's route tiles, in driving order
  std::vector<Vec2> line;         // the driver's aim points, parallel to route
  int32_t skill_level = 99;       // named in the legend next to the line
  bool has_replay = false;        // draws the speed legend and the players
  std::vector<ReplayCar> cars;     // driven lines
  std::vector<ReplayPlayer> results;
  float tick_seconds = 0.0333333351f;  // turns lap ticks into seconds in the legend
  std::vector<std::string> notes;      // shown at the foot of the legend
  bool has_fan = false;                // draws the fan and its legend
  Fan fan;
};

// Checks and decodes a track (the map members, and the arena's own ones when
// present) into the scene, with the driver's route and racing line at the
// scene's skill level. Fails with what is wrong with the track; the scene is
// filled in place because the caller sets its skill level and its notes first.
Result<void> load_track(std::string_view track_json, Scene& scene);

// The picture as SVG text: 1 unit is 1 pixel of the track, the grid drawn
// with a margin for the tile numbers and the legend to its right. Values that
// are not finite are left out; names are escaped.
std::string draw_svg(const Scene& scene);

//-----------------------------------------------------------------------------
// Helpers
//-----------------------------------------------------------------------------

// "#rrggbb" from blue (fraction 0, slow) over cyan, green and yellow to red
// (fraction 1, fast). Fractions outside 0..1 and NaN are clamped.
std::string speed_colour(float fraction);

// A number for SVG: fixed notation with at most two decimals, trailing zeros
// dropped, "0" for values that are not finite.
std::string svg_number(double value);

}  // namespace kartpilot::view
