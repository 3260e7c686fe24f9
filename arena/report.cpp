// What a race produced, for people (a table), for scripts (JSON) and for the
// replay's last line.
#include <cstdio>

#include "server.h"

namespace kartpilot::arena {

namespace {

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string seconds(int32_t ticks) { return fixed(static_cast<double>(ticks) / 30.0, 3); }

std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text + ' ';
}

std::string time_cell(int32_t ticks) {
  if (ticks == 0) return "-";
  return fixed(static_cast<double>(ticks) / 30.0, 2) + " s (" + std::to_string(ticks) + ")";
}

std::string int_list(const std::vector<int32_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  return out + "]";
}

}  // namespace

std::string result_table(const RaceResult& r) {
  std::string out = "track " + r.track_name + ", " + std::to_string(r.laps) + " laps, " +
                    (r.mode == Mode::lockstep ? "lockstep" : "real time") + ", seed " +
                    std::to_string(r.seed) + ", " + std::to_string(r.ticks) + " ticks" +
                    (r.tick_limit_reached ? " (tick limit reached)" : "") + "\n";
  out += pad("player", 22) + pad("laps", 6) + pad("best lap", 18) + pad("total", 18) +
         pad("off road", 9) + pad("walls", 6) + pad("late", 5) + pad("missed", 7) +
         pad("garbage", 8) + "latency ms median/max\n";
  for (const PlayerResult& p : r.players) {
    std::string name = std::to_string(p.id) + " " + p.name;
    std::string laps = std::to_string(p.laps) + "/" + std::to_string(r.laps);
    if (p.left) laps += " left";
    out += pad(name, 22) + pad(laps, 6) + pad(time_cell(p.best_lap_ticks), 18) +
           pad(time_cell(p.total_ticks), 18) + pad(std::to_string(p.off_road_ticks), 9) +
           pad(std::to_string(p.wall_contacts), 6) + pad(std::to_string(p.late_answers), 5) +
           pad(std::to_string(p.missed_answers), 7) + pad(std::to_string(p.garbage_lines), 8) +
           fixed(p.latency_median_ms, 2) + " / " + fixed(p.latency_max_ms, 2) + "\n";
  }
  return out;
}

std::string result_json(const RaceResult& r) {
  std::string out = "{\"track\":" + json_string(r.track_name) +
                    ",\"laps\":" + std::to_string(r.laps) + ",\"seed\":" + std::to_string(r.seed) +
                    ",\"mode\":\"" + (r.mode == Mode::lockstep ? "lockstep" : "realtime") +
                    "\",\"ticks\":" + std::to_string(r.ticks) +
                    ",\"tick_limit\":" + std::to_string(r.tick_limit) +
                    ",\"tick_limit_reached\":" + (r.tick_limit_reached ? "true" : "false") +
                    ",\"players\":[";
  for (size_t i = 0; i < r.players.size(); ++i) {
    const PlayerResult& p = r.players[i];
    if (i > 0) out += ',';
    std::string lap_seconds = "[";
    for (size_t k = 0; k < p.lap_ticks.size(); ++k) {
      if (k > 0) lap_seconds += ',';
      lap_seconds += seconds(p.lap_ticks[k]);
    }
    lap_seconds += "]";
    out += "{\"id\":" + std::to_string(p.id) + ",\"name\":" + json_string(p.name) +
           ",\"laps\":" + std::to_string(p.laps) + ",\"finished\":" + (p.finished ? "true" : "false") +
           ",\"left\":" + (p.left ? "true" : "false") + ",\"lap_ticks\":" + int_list(p.lap_ticks) +
           ",\"lap_seconds\":" + lap_seconds +
           ",\"best_lap_ticks\":" + std::to_string(p.best_lap_ticks) +
           ",\"best_lap_seconds\":" + seconds(p.best_lap_ticks) +
           ",\"total_ticks\":" + std::to_string(p.total_ticks) +
           ",\"total_seconds\":" + seconds(p.total_ticks) +
           ",\"off_road_ticks\":" + std::to_string(p.off_road_ticks) +
           ",\"wall_contacts\":" + std::to_string(p.wall_contacts) +
           ",\"late_answers\":" + std::to_string(p.late_answers) +
           ",\"missed_answers\":" + std::to_string(p.missed_answers) +
           ",\"garbage_lines\":" + std::to_string(p.garbage_lines) +
           ",\"latency_ms\":{\"median\":" + fixed(p.latency_median_ms, 3) +
           ",\"max\":" + fixed(p.latency_max_ms, 3) + "}}";
  }
  out += "],\"drivers\":[";
  for (size_t i = 0; i < r.drivers.size(); ++i) {
    const DriverReport& d = r.drivers[i];
    if (i > 0) out += ',';
    out += "{\"command\":" + json_string(d.command) + ",\"log\":" + json_string(d.log_file) +
           ",\"exit_status\":" + (d.exit_status >= 0 ? std::to_string(d.exit_status) : "null") +
           "}";
  }
  out += "]}";
  return out;
}

std::string replay_result(const RaceResult& r) {
  std::string out = "{\"kind\":\"result\",\"ticks\":" + std::to_string(r.ticks) + ",\"players\":[";
  for (size_t i = 0; i < r.players.size(); ++i) {
    const PlayerResult& p = r.players[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + std::to_string(p.id) + ",\"name\":" + json_string(p.name) +
           ",\"laps\":" + std::to_string(p.laps) + ",\"finished\":" + (p.finished ? "true" : "false") +
           ",\"lap_ticks\":" + int_list(p.lap_ticks) +
           ",\"best_lap_ticks\":" + std::to_string(p.best_lap_ticks) +
           ",\"total_ticks\":" + std::to_string(p.total_ticks) +
           ",\"off_road_ticks\":" + std::to_string(p.off_road_ticks) +
           ",\"wall_contacts\":" + std::to_string(p.wall_contacts) +
           ",\"missed_answers\":" + std::to_string(p.missed_answers) + "}";
  }
  out += "]}";
  return out;
}

}  // namespace kartpilot::arena
