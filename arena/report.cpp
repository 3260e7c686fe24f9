// What a race produced, for people (a table), for scripts (JSON) and for the
// replay's last line. The JSON is built as a tree, so whatever a player calls
// itself, the text stays valid.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>


#include "arena/server.h"

namespace kartpilot::arena {

namespace {

// snprintf stops at 63 characters plus the terminator, so a huge value comes out shortened instead
// of running past the buffer.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Milliseconds or seconds kept to three decimals, as a JSON number.
double thousandths(double value) {
  // JSON has no way to write NaN or infinity, so either becomes 0 and the member stays a number
  // for scripts.
  if (!std::isfinite(value)) return 0.0;
  // Scaled up, rounded to a whole number and scaled back: 12.34567 becomes 12345.67, then 12346,
  // then 12.346.
  return std::round(value * 1000.0) / 1000.0;
}

// Divides by 30 in double precision, because the single-precision tick_seconds is only near 1/30.
// 100 ticks give 3.333.
double seconds(int32_t ticks) { return thousandths(static_cast<double>(ticks) / 30.0); }

// Measures with characters(), the same count that sets the column widths in result_table; the two
// must agree or the columns drift. Text at or over the width is never cut, and the test also keeps
// the unsigned subtraction from wrapping. The extra space separates neighbouring columns even when
// a cell fills its own.
std::string pad(std::string text, size_t width) {
  const size_t shown = characters(text);
  if (shown < width) text.append(width - shown, ' ');
  return text + ' ';
}

// Zero ticks stand for no time at all, such as a best lap when no lap was completed, and show as a
// dash. 915 ticks show as "30.50 s (915)".
std::string time_cell(int32_t ticks) {
  if (ticks == 0) return "-";
  return fixed(static_cast<double>(ticks) / 30.0, 2) + " s (" + std::to_string(ticks) + ")";
}

// The list belongs to the caller until it is attached to a parent.
cJSON* int_list(const std::vector<int32_t>& values) {
  cJSON* list = cJSON_CreateArray();
  for (int32_t v : values) cJSON_AddItemToArray(list, cJSON_CreateNumber(v));
  return list;
}

// The members the JSON result and the replay's result line share.
cJSON* player_object(const PlayerResult& p) {
  // The object is returned without a parent, so the caller must attach it or delete it.
  // read_replay looks up id, name, laps, finished and the three lap and total tick members by
  // these exact names; renaming one here would make it fall back to its default without an error.
  cJSON* o = cJSON_CreateObject();
  cJSON_AddNumberToObject(o, "id", p.id);
  add_text(o, "name", p.name);
  cJSON_AddNumberToObject(o, "laps", p.laps);
  cJSON_AddBoolToObject(o, "finished", p.finished);
  cJSON_AddItemToObject(o, "lap_ticks", int_list(p.lap_ticks));
  cJSON_AddNumberToObject(o, "best_lap_ticks", p.best_lap_ticks);
  cJSON_AddNumberToObject(o, "total_ticks", p.total_ticks);
  cJSON_AddNumberToObject(o, "off_road_ticks", p.off_road_ticks);
  cJSON_AddNumberToObject(o, "wall_contacts", p.wall_contacts);
  cJSON_AddNumberToObject(o, "missed_answers", p.missed_answers);
  return o;
}

// Takes ownership of the whole tree: root and everything attached to it are gone after the call.
std::string printed(cJSON* root) {
  std::string out = print_json(root);
  cJSON_Delete(root);
  return out;
}

}  // namespace

// Only a count of exactly 1 takes the singular, so zero reads "0 laps".
std::string count_text(int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string laps_text(int32_t laps) { return count_text(laps, "lap", "laps"); }

// The first line sums up the race, for example "track oval, 3 laps, lockstep, seed 7, 2745 ticks",
// with notes appended for a race that hit its limit or was interrupted.
std::string result_table(const RaceResult& r) {
  std::string out = "track " + replace_invalid_utf8(r.track_name) + ", " + laps_text(r.laps) +
                    ", " + (r.mode == Mode::lockstep ? "lockstep" : "real time") + ", seed " +
                    std::to_string(r.seed) + ", " + std::to_string(r.ticks) + " ticks" +
                    (r.tick_limit_reached ? " (tick limit reached)" : "") +
                    (r.interrupted ? " (interrupted)" : "") + "\n";

  // The cells first, then each column as wide as its widest cell (at least
  // its usual width), so a long name or a player who left keeps the rows in line.
  std::vector<std::vector<std::string>> rows;
  // The titles are an ordinary first row, so they take part in the width calculation. Titles,
  // player cells and the widths below must keep the same order and number of columns.
  rows.push_back({"player", "laps", "best lap", "total", "off road", "walls", "late", "missed",
                  "garbage", "latency ms median/max"});
  for (const PlayerResult& p : r.players) {
    std::string laps = std::to_string(p.laps) + "/" + std::to_string(r.laps);
    // This makes "2/3 left", eight characters against the usual six, so the column widens for
    // every row.
    if (p.left) laps += " left";
    rows.push_back({std::to_string(p.id) + " " + replace_invalid_utf8(p.name), laps,
                    time_cell(p.best_lap_ticks), time_cell(p.total_ticks),
                    std::to_string(p.off_road_ticks), std::to_string(p.wall_contacts),
                    std::to_string(p.late_answers), std::to_string(p.missed_answers),
                    std::to_string(p.garbage_lines),
                    fixed(p.latency_median_ms, 2) + " / " + fixed(p.latency_max_ms, 2)});
  }
  // The last width is a placeholder: both loops stop before the final column, which is appended
  // unpadded so that rows end without trailing spaces.
  std::vector<size_t> widths = {22, 6, 18, 18, 9, 6, 5, 7, 8, 0};
  for (const std::vector<std::string>& row : rows) {
    for (size_t c = 0; c + 1 < row.size(); ++c) widths[c] = std::max(widths[c], characters(row[c]));
  }
  for (const std::vector<std::string>& row : rows) {
    for (size_t c = 0; c + 1 < row.size(); ++c) out += pad(row[c], widths[c]);
    out += row.back() + "\n";
  }
  return out;
}

// Builds on player_object and adds what the replay line leaves out: times in seconds, latency,
// late and garbage counts, and the drivers.
std::string result_json(const RaceResult& r) {
  cJSON* root = cJSON_CreateObject();
  add_text(root, "track", r.track_name);
  cJSON_AddNumberToObject(root, "laps", r.laps);
  cJSON_AddNumberToObject(root, "seed", r.seed);
  // Scripts get "realtime" as one word, unlike the table's "real time".
  cJSON_AddStringToObject(root, "mode", r.mode == Mode::lockstep ? "lockstep" : "realtime");
  cJSON_AddNumberToObject(root, "ticks", r.ticks);
  cJSON_AddNumberToObject(root, "tick_limit", r.tick_limit);
  cJSON_AddBoolToObject(root, "tick_limit_reached", r.tick_limit_reached);
  cJSON_AddBoolToObject(root, "interrupted", r.interrupted);
  cJSON* players = cJSON_AddArrayToObject(root, "players");
  for (const PlayerResult& p : r.players) {
    cJSON* o = player_object(p);
    // A negative program means there is none. It is written as null, so the member is present for
    // every player.
    if (p.program >= 0) {
      cJSON_AddNumberToObject(o, "program", p.program);
    } else {
      cJSON_AddNullToObject(o, "program");
    }
    cJSON_AddBoolToObject(o, "left", p.left);
    cJSON* lap_seconds = cJSON_AddArrayToObject(o, "lap_seconds");
    // Entry for entry the same laps as lap_ticks, each rounded on its own, so their sum can differ
    // slightly from total_seconds.
    for (int32_t t : p.lap_ticks) cJSON_AddItemToArray(lap_seconds, cJSON_CreateNumber(seconds(t)));
    // Without a completed lap this is 0, where the table shows a dash.
    cJSON_AddNumberToObject(o, "best_lap_seconds", seconds(p.best_lap_ticks));
    cJSON_AddNumberToObject(o, "total_seconds", seconds(p.total_ticks));
    cJSON_AddNumberToObject(o, "late_answers", p.late_answers);
    cJSON_AddNumberToObject(o, "garbage_lines", p.garbage_lines);
    cJSON* latency = cJSON_AddObjectToObject(o, "latency_ms");
    cJSON_AddNumberToObject(latency, "median", thousandths(p.latency_median_ms));
    cJSON_AddNumberToObject(latency, "max", thousandths(p.latency_max_ms));
    cJSON_AddItemToArray(players, o);
  }
  cJSON* drivers = cJSON_AddArrayToObject(root, "drivers");
  for (const DriverReport& d : r.drivers) {
    cJSON* o = cJSON_CreateObject();
    add_text(o, "command", d.command);
    add_text(o, "log", d.log_file);
    // 0 is a real exit status, so only negative values mean none; for the signal below, 0 already
    // means none.
    if (d.exit_status >= 0) {
      cJSON_AddNumberToObject(o, "exit_status", d.exit_status);
    } else {
      cJSON_AddNullToObject(o, "exit_status");
    }
    if (d.signal > 0) {
      cJSON_AddNumberToObject(o, "signal", d.signal);
    } else {
      cJSON_AddNullToObject(o, "signal");
    }
    cJSON_AddItemToArray(drivers, o);
  }
  return printed(root);
}

// The "kind" is what read_replay selects on, and "ticks" replaces the count it took from the last
// tick line.
std::string replay_result(const RaceResult& r) {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "kind", "result");
  cJSON_AddNumberToObject(root, "ticks", r.ticks);
  cJSON_AddBoolToObject(root, "interrupted", r.interrupted);
  cJSON* players = cJSON_AddArrayToObject(root, "players");
  for (const PlayerResult& p : r.players) cJSON_AddItemToArray(players, player_object(p));
  return printed(root);
}

}  // namespace kartpilot::arena
