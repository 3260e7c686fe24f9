// The lines the server writes: the welcome, the tick messages and the
// replay's header and tick lines. Floats are written in their shortest form
// that reads back as the same single-precision value.
#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>


#include "arena/replay.h"
#include "arena/rules.h"
#include "track/route.h"

namespace kartpilot::arena {

namespace {

// Builds the JSON texts that players and the replay receive. The map and the tick lines are
// appended piece by piece to a string, with commas and brackets placed by hand, while the replay
// header is built as a cJSON tree because it embeds the parsed track file. Both tick writers leave
// out inactive cars and share the helpers for vectors, shells and boxes, so a change to a helper
// alters the players' messages and the replay alike.
void add_vec(std::string& out, const char* key, Vec2 v) {
  out += '"';
  out += key;
  out += "\":{\"x\":";
  out += shortest_float(v.x);
  out += ",\"y\":";
  out += shortest_float(v.y);
  out += '}';
}

// Writes two members without a comma before or after them; the caller puts one in front and closes
// the object.
void add_shells_and_boxes(std::string& out, const Race& race) {
  out += "\"shells\":[";
  for (size_t i = 0; i < race.shells.size(); ++i) {
    const ShellState& s = race.shells[i];
    if (i > 0) out += ',';
    out += "{\"type\":\"";
    out += shell_type_name(s.type);
    out += "\",\"x\":" + shortest_float(s.pos.x) + ",\"y\":" + shortest_float(s.pos.y) +
           ",\"dx\":" + shortest_float(s.velocity.x) + ",\"dy\":" + shortest_float(s.velocity.y) +
           '}';
  }
  out += "],\"boxes\":[";
  // Boxes can be skipped, so the index cannot tell whether a comma is due, as it does for the
  // shells; this flag does.
  bool first = true;
  for (const ItemBox& b : race.boxes) {
    // Only a box whose back_at is 0 is listed, so a list can be shorter than race.boxes, or empty.
    if (b.back_at != 0) continue;
    if (!first) out += ',';
    first = false;
    // x and y are the box's centre, not a corner, although width and height follow.
    out += "{\"x\":" + shortest_float(b.centre.x) + ",\"y\":" + shortest_float(b.centre.y) +
           ",\"width\":" + std::to_string(box_size) + ",\"height\":" + std::to_string(box_size) +
           '}';
  }
  out += ']';
}

}  // namespace

// Tiles come out as one array per row, while modifiers and path keep the order they have in the
// track. The path's order matters: the bot joins its points in turn to make its route.
std::string map_json(const Track& track) {
  std::string out = "{\"tile_width\":" + std::to_string(track.map.tile_width) +
                    ",\"tile_height\":" + std::to_string(track.map.tile_height) + ",\"tiles\":[";
  for (int32_t y = 0; y < track.map.rows; ++y) {
    if (y > 0) out += ',';
    out += '[';
    for (int32_t x = 0; x < track.map.columns; ++x) {
      if (x > 0) out += ',';
      // A view of exactly one character, since a cell is a single char with no terminator after
      // it. The index is row by row: with 10 columns, row 2 and column 3 is cell 23.
      out += json_string(std::string_view(
          &track.cells[static_cast<size_t>(y) * static_cast<size_t>(track.map.columns) +
                       static_cast<size_t>(x)],
          1));
    }
    out += ']';
  }
  out += "],\"modifiers\":[";
  for (size_t i = 0; i < track.map.modifiers.size(); ++i) {
    const Modifier& a = track.map.modifiers[i];
    if (i > 0) out += ',';
    out += "{\"type\":\"";
    out += tile_type_name(a.type);
    out += "\",\"x\":" + std::to_string(a.x) + ",\"y\":" + std::to_string(a.y) +
           ",\"width\":" + std::to_string(a.width) + ",\"height\":" + std::to_string(a.height) +
           '}';
  }
  out += "],\"path\":[";
  for (size_t i = 0; i < track.map.path.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"tile_x\":" + std::to_string(track.map.path[i].tile_x) +
           ",\"tile_y\":" + std::to_string(track.map.path[i].tile_y) + '}';
  }
  out += "]}";
  return out;
}

// The map goes in as an object, not as quoted text; run_bot looks for a number under id and an
// object under map.
std::string welcome_line(const Track& track, int32_t id) {
  return "{\"id\":" + std::to_string(id) + ",\"map\":" + map_json(track) + "}";
}

std::string tick_message(const Race& race) {
  std::string out = "{\"cars\":[";
  bool first = true;
  for (const RaceCar& car : race.cars) {
    if (!car.active) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(car.car.id) + ',';
    add_vec(out, "direction", car.car.direction);
    out += ',';
    add_vec(out, "velocity", car.car.velocity);
    out += ',';
    add_vec(out, "pos", car.car.pos);
    // Only the value 1 is written as true; any other drift value reads as false.
    out += car.car.drift == 1 ? ",\"drift\":true" : ",\"drift\":false";
    out += ",\"width\":" + std::to_string(car_width) + ",\"height\":" + std::to_string(car_height) +
           ",\"powerup\":\"" + powerup_name(car.car.powerup) + "\"}";
  }
  out += "],";
  add_shells_and_boxes(out, race);
  out += '}';
  return out;
}

namespace {

// The driver's own racing line for the track (its aim points at the skill the
// driver plays with), so that viewers can lay it over the race.
std::string racing_line_json(const cJSON* track_file) {
  const TrackMap map = decode_track_map(track_file);
  // Builds a route for the whole track, which is far more work than a tick line; it is done once,
  // for the header.
  const Route route = build_whole_route(map, driver_skill_level).route;
  std::string out = "[";
  for (size_t i = 0; i < route.points.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"x\":" + shortest_float(route.points[i].x) + ",\"y\":" + shortest_float(route.points[i].y) + '}';
  }
  return out + "]";
}

}  // namespace

std::string replay_header(const Track& track, int32_t laps, uint32_t seed,
                          std::span<const PlayerName> players) {
  // The header owns whatever is added to it, so the single delete at the end also frees the track,
  // the player list and each player.
  cJSON* header = cJSON_CreateObject();
  cJSON_AddStringToObject(header, "kind", "header");
  cJSON_AddNumberToObject(header, "version", static_cast<double>(replay_version));
  // Parsed by length, so the text needs no terminator. If it does not parse, the header is still
  // written, with a null track and an empty line.
  cJSON* track_file = cJSON_ParseWithLength(track.file_text.data(), track.file_text.size());
  if (track_file != nullptr) {
    cJSON_AddItemToObject(header, "track", track_file);
  } else {
    cJSON_AddNullToObject(header, "track");
  }
  cJSON_AddNumberToObject(header, "laps", laps);
  // A double holds every 32-bit seed exactly, so the seed reads back unchanged.
  cJSON_AddNumberToObject(header, "seed", seed);
  // Numbers in their shortest single-precision form, as in the tick lines.
  cJSON_AddRawToObject(header, "tick_seconds", shortest_float(tick_seconds).c_str());
  // cJSON copies the raw text, so the temporary string may go after the call. track_file is still
  // readable here because adding it to the header handed over ownership without moving it.
  cJSON_AddRawToObject(header, "line",
                       track_file != nullptr ? racing_line_json(track_file).c_str() : "[]");
  cJSON* list = cJSON_AddArrayToObject(header, "players");
  for (const PlayerName& p : players) {
    cJSON* player = cJSON_CreateObject();
    cJSON_AddNumberToObject(player, "id", p.id);
    add_text(player, "name", p.name);
    cJSON_AddItemToArray(list, player);
  }
  std::string out = print_json(header);
  cJSON_Delete(header);
  return out;
}

// Carries what a player is not told, such as each car's command, lap, checkpoint and off-road
// state, and leaves out drift and the car's size. With no active car the list is written as an
// empty array.
std::string replay_tick(const Race& race) {
  std::string out = "{\"kind\":\"tick\",\"tick\":" + std::to_string(race.tick) + ",\"cars\":[";
  bool first = true;
  for (const RaceCar& car : race.cars) {
    if (!car.active) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(car.car.id) + ',';
    add_vec(out, "pos", car.car.pos);
    out += ',';
    add_vec(out, "direction", car.car.direction);
    out += ',';
    add_vec(out, "velocity", car.car.velocity);
    out += ",\"powerup\":\"";
    out += powerup_name(car.car.powerup);
    // The command is the plain number with its bits added up: throttle 1 and steering 8 appear as
    // 9.
    out += "\",\"command\":" + std::to_string(car.command) + ",\"lap\":" + std::to_string(car.lap) +
           ",\"checkpoint\":" + std::to_string(car.checkpoint) +
           ",\"finished\":" + (car.finished ? "true" : "false") +
           ",\"off_road\":" + (car.off_road ? "true" : "false") + '}';
  }
  out += "],";
  add_shells_and_boxes(out, race);
  out += '}';
  return out;
}

}  // namespace kartpilot::arena
