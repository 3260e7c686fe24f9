// What a race reports, in the result table, the JSON result and the replay's
// last line, for races played over loopback by scripted players. The
// expected numbers come from what the players were sent and did, read by the
// game rules (a lap: the checkpoints in order, then the first again; the road
// of a straight piece: the band 20 pixels inside its closed sides), never
// from the server's own bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cjson/cJSON.h>
#include <cstdio>
#include <initializer_list>
#include <sstream>

#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

// A member of a parsed object by a path of keys; null where one is missing.
const cJSON* at(const cJSON* item, std::initializer_list<const char*> keys) {
  for (const char* key : keys) item = exact_member(item, key);
  return item;
}

double number_at(const cJSON* item, std::initializer_list<const char*> keys) {
  const cJSON* found = at(item, keys);
  return cJSON_IsNumber(found) ? found->valuedouble : -1.0;
}

// The position of the car with the id in a tick message; false without one.
bool own_position(const std::string& tick_line, int32_t id, Vec2& pos) {
  Json tick(cJSON_Parse(tick_line.c_str()));
  const cJSON* cars = exact_member(tick.get(), "cars");
  for (const cJSON* car = cJSON_IsArray(cars) ? cars->child : nullptr; car != nullptr;
       car = car->next) {
    if (number_at(car, {"id"}) != id) continue;
    pos = {static_cast<float>(number_at(car, {"pos", "x"})),
           static_cast<float>(number_at(car, {"pos", "y"}))};
    return true;
  }
  return false;
}

// The cells of a player's row of the result table, in the order of the
// headings: laps, best lap, total, off road, walls, late, missed, garbage.
// Read from the row's end by their form, since a long cell pushes the rest
// of its row to the right.
std::vector<std::string> table_row(const std::string& table, int32_t id) {
  for (const std::string& line : lines_of(table)) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 12 || words[0] != std::to_string(id)) continue;
    auto take = [&words](size_t n) {
      std::string cell;
      for (size_t k = words.size() - n; k < words.size(); ++k) cell += (cell.empty() ? "" : " ") + words[k];
      words.resize(words.size() - n);
      return cell;
    };
    auto take_time = [&]() { return take(words.back() == "-" ? 1 : 3); };
    take(3);  // latency: median / max
    std::vector<std::string> counts;
    for (int k = 0; k < 5; ++k) counts.insert(counts.begin(), take(1));
    std::string total = take_time();
    std::string best = take_time();
    std::string laps = words.back() == "left" ? take(2) : take(1);
    std::vector<std::string> cells = {laps, best, total};
    cells.insert(cells.end(), counts.begin(), counts.end());
    return cells;
  }
  return {};
}

// A time as the table shows it: seconds with two decimals, then ticks.
std::string time_text(int32_t ticks) {
  if (ticks == 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s (%d)", ticks / 30.0, ticks);
  return text;
}

const cJSON* player_entry(const cJSON* root, int32_t id) {
  const cJSON* players = cJSON_GetObjectItemCaseSensitive(root, "players");
  for (const cJSON* p = cJSON_IsArray(players) ? players->child : nullptr; p != nullptr; p = p->next) {
    if (number_at(p, {"id"}) == id) return p;
  }
  return nullptr;
}

std::vector<int32_t> int_array(const cJSON* array) {
  std::vector<int32_t> values;
  for (const cJSON* v = cJSON_IsArray(array) ? array->child : nullptr; v != nullptr; v = v->next) {
    values.push_back(v->valueint);
  }
  return values;
}

// A straight of six tiles between blank rows; the laps run from the west
// tile to the third and back.
constexpr const char* straight_text = R"({
  "tile_width": 128, "tile_height": 128,
  "tiles": [[".", ".", ".", ".", ".", "."], ["-", "-", "-", "-", "-", "-"], [".", ".", ".", ".", ".", "."]],
  "path": [{"tile_x": 0, "tile_y": 1}, {"tile_x": 2, "tile_y": 1}],
  "starts": [{"x": 64, "y": 192, "heading": {"x": 1, "y": 0}},
             {"x": 40, "y": 149, "heading": {"x": 0.2, "y": -1}}]
})";

// The road by the rules: the middle row, 20 pixels inside its edges.
bool on_the_road(Vec2 pos) {
  const float ly = pos.y - 128.0f;
  return 20.0f < ly && ly < 108.0f;
}

int32_t column_of(Vec2 pos) { return static_cast<int32_t>(pos.x / 128.0f); }

// What a scripted player saw and did.
struct Seen {
  std::vector<int32_t> lap_ends;   // ticks at whose end a lap was complete
  int32_t off_road_ticks = 0;      // ticks that ended off the road
  std::vector<int32_t> touches;    // ticks on which a wall held the car back
  bool script_done = false;
};

// Tick message k shows the cars after tick k - 1.
struct Observer {
  Seen seen;
  int32_t tick = -1;
  Vec2 last;
  bool reached_second = false;

  // Returns false when the message holds no car of the player.
  bool look(const std::string& line, int32_t id, Vec2& pos) {
    if (!own_position(line, id, pos)) return false;
    tick += 1;
    if (tick > 0) {
      if (!on_the_road(pos)) seen.off_road_ticks += 1;
      // Held back at the grid's north edge: the move north was undone.
      if (pos.y == last.y && pos.y < 2.0f) seen.touches.push_back(tick);
    }
    if (column_of(pos) == 2) reached_second = true;
    if (column_of(pos) == 0 && reached_second) {
      seen.lap_ends.push_back(tick);
      reached_second = false;
    }
    last = pos;
    return true;
  }
};

// Laps to the third tile and back, the second one longer (on to the fourth
// tile first); one garbage line on the way; leaves after the second lap.
Seen play_laps(Client& c, int32_t id) {
  Observer o;
  int32_t phase = 0;  // 0, 2: forward to the turning point; 1, 3: backward home
  while (std::optional<std::string> line = next_line(c)) {
    Vec2 pos;
    size_t laps_before = o.seen.lap_ends.size();
    if (!o.look(*line, id, pos)) break;
    bool lap_now = o.seen.lap_ends.size() > laps_before;
    if ((phase == 0 && pos.x >= 256.0f) || (phase == 2 && pos.x >= 500.0f)) phase += 1;
    if ((phase == 1 || phase == 3) && lap_now) phase += 1;
    if (phase == 4) {
      o.seen.script_done = true;
      break;  // leaves without answering
    }
    send_text(c, o.tick == 9 ? "hello\n" : (phase % 2 == 0 ? "1\n" : "2\n"));
  }
  close_client(c);
  return o.seen;
}

// Into the grid's north edge, back off for a second, into it again, leave.
Seen play_walls(Client& c, int32_t id) {
  Observer o;
  int32_t phase = 0;  // 0, 2: on toward the edge; 1: backing off
  int32_t backing = 0;
  while (std::optional<std::string> line = next_line(c)) {
    Vec2 pos;
    if (!o.look(*line, id, pos)) break;
    size_t touches = o.seen.touches.size();
    if (phase == 0 && touches >= 5) phase = 1;
    if (phase == 1 && ++backing > 30) phase = 2;
    if (phase == 2 && touches >= 10) {
      o.seen.script_done = true;
      break;
    }
    send_text(c, phase == 1 ? "2\n" : "1\n");
  }
  close_client(c);
  return o.seen;
}

// Contacts by the rule: a wall that holds the car back after at least 15
// ticks free of walls.
int32_t contacts(const std::vector<int32_t>& touches) {
  int32_t n = 0;
  int32_t last = -1000;
  for (int32_t t : touches) {
    if (t - last - 1 >= 15) n += 1;
    last = t;
  }
  return n;
}

// What a player's row, result entry and last replay entry hold.
struct Expected {
  int32_t id;
  int32_t laps;
  std::vector<int32_t> lap_ticks;
  int32_t best;
  int32_t total;
  int32_t off_road;
  int32_t walls;
  int32_t garbage;
};

void expect_result_entry(const cJSON* p, const Expected& e) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(number_at(p, {"laps"}), e.laps);
  EXPECT_EQ(int_array(at(p, {"lap_ticks"})), e.lap_ticks);
  EXPECT_EQ(number_at(p, {"best_lap_ticks"}), e.best);
  EXPECT_NEAR(number_at(p, {"best_lap_seconds"}), e.best / 30.0, 0.0005);
  EXPECT_EQ(number_at(p, {"total_ticks"}), e.total);
  EXPECT_NEAR(number_at(p, {"total_seconds"}), e.total / 30.0, 0.0005);
  EXPECT_EQ(number_at(p, {"off_road_ticks"}), e.off_road);
  EXPECT_EQ(number_at(p, {"wall_contacts"}), e.walls);
  EXPECT_EQ(number_at(p, {"late_answers"}), 0);
  EXPECT_EQ(number_at(p, {"missed_answers"}), 0);
  EXPECT_EQ(number_at(p, {"garbage_lines"}), e.garbage);
  EXPECT_TRUE(cJSON_IsTrue(at(p, {"left"})));
}

void expect_replay_entry(const cJSON* r, const Expected& e) {
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(int_array(at(r, {"lap_ticks"})), e.lap_ticks);
  EXPECT_EQ(number_at(r, {"best_lap_ticks"}), e.best);
  EXPECT_EQ(number_at(r, {"total_ticks"}), e.total);
  EXPECT_EQ(number_at(r, {"off_road_ticks"}), e.off_road);
  EXPECT_EQ(number_at(r, {"wall_contacts"}), e.walls);
}

// The table, the JSON result and the replay's last entry all show each
// player as expected.
void expect_results(const RaceResult& result, const std::vector<Expected>& expected) {
  const std::string table = result_table(result);
  Json json(cJSON_Parse(result_json(result).c_str()));
  ASSERT_TRUE(cJSON_IsObject(json.get()));
  std::vector<std::string> replay = lines_of(result.replay);
  ASSERT_FALSE(replay.empty());
  Json last(cJSON_Parse(replay.back().c_str()));
  ASSERT_TRUE(cJSON_IsObject(last.get())) << replay.back();
  for (const Expected& e : expected) {
    SCOPED_TRACE("player " + std::to_string(e.id));
    const std::vector<std::string> cells = {std::to_string(e.laps) + "/5 left", time_text(e.best),
                                            time_text(e.total), std::to_string(e.off_road),
                                            std::to_string(e.walls), "0", "0",
                                            std::to_string(e.garbage)};
    EXPECT_EQ(table_row(table, e.id), cells) << table;
    expect_result_entry(player_entry(json.get(), e.id), e);
    expect_replay_entry(player_entry(last.get(), e.id), e);
  }
}

TEST(ArenaResults, TableJsonAndReplayShowBestTotalAndCounts) {
  Result<Track> load = parse_track(straight_text, "straight");
  ASSERT_TRUE(load.ok()) << load.error;
  ServerSettings settings;
  settings.players = 2;
  settings.laps = 5;
  settings.tick_limit = 3000;
  ServerRun run;
  start_server(run, load.value, settings);
  // Logged in one after the other, so the ids are 0 and 1.
  Client lapper = connect_client(run.listener.port);
  ASSERT_EQ(log_in(lapper, "lapper"), 0);
  Client wanderer = connect_client(run.listener.port);
  ASSERT_EQ(log_in(wanderer, "wanderer"), 1);
  Seen laps;
  Seen walls;
  std::thread first([&] { laps = play_laps(lapper, 0); });
  std::thread second([&] { walls = play_walls(wanderer, 1); });
  first.join();
  second.join();
  finish_server(run);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_TRUE(laps.script_done);
  ASSERT_TRUE(walls.script_done);

  // The two laps as the lapper saw them; the second is the longer one.
  ASSERT_EQ(laps.lap_ends.size(), 2u);
  const std::vector<int32_t> lap_ticks = {laps.lap_ends[0], laps.lap_ends[1] - laps.lap_ends[0]};
  ASSERT_LT(lap_ticks[0], lap_ticks[1]);
  ASSERT_EQ(contacts(walls.touches), 2);
  ASSERT_GT(walls.off_road_ticks, 0);
  expect_results(run.result, {
      {0, 2, lap_ticks, lap_ticks[0], lap_ticks[0] + lap_ticks[1], laps.off_road_ticks, contacts(laps.touches), 1},
      {1, 0, {}, 0, 0, walls.off_road_ticks, 2, 0},
  });
}

// A missed answer keeps the last command; when it arrives late, lockstep
// drops it, so a second missed answer still keeps the command before both.
TEST(ArenaResults, ALateAnswerIsDroppedAndTheNextMissKeepsTheCommandBeforeIt) {
  Result<Track> load = parse_track(straight_text, "straight");
  ASSERT_TRUE(load.ok()) << load.error;
  ServerSettings settings;
  settings.tick_limit = 5;
  settings.tick_timeout = 0.5;
  ServerRun run;
  start_server(run, load.value, settings);
  Client c = connect_client(run.listener.port);
  ASSERT_EQ(log_in(c, "late"), 0);
  // Tick message k arrives once tick k - 1 has been played, so the answer to
  // tick 2 sent on message 3 is late, and so is that to tick 3 on message 4.
  const char* answers[] = {"5\n", "", "12\n", "0\n3\n", "3\n"};
  int32_t k = 0;
  while (next_line(c)) {
    if (k < 5) send_text(c, answers[k]);
    ++k;
  }
  close_client(c);
  finish_server(run);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  EXPECT_EQ(k, 5);
  const int32_t commands[] = {5, 5, 5, 3, 3};
  std::vector<std::string> replay = lines_of(run.result.replay);
  ASSERT_EQ(replay.size(), 7u);
  for (size_t t = 0; t < 5; ++t) {
    SCOPED_TRACE("tick " + std::to_string(t + 1));
    Json line(cJSON_Parse(replay[t + 1].c_str()));
    const cJSON* cars = at(line.get(), {"cars"});
    ASSERT_TRUE(cJSON_IsArray(cars));
    EXPECT_EQ(number_at(cars->child, {"command"}), commands[t]);
  }
  const std::string table = result_table(run.result);
  const std::vector<std::string> cells = {"0/3", "-", "-", "0", "0", "2", "2", "0"};
  EXPECT_EQ(table_row(table, 0), cells) << table;
  Json json(cJSON_Parse(result_json(run.result).c_str()));
  const cJSON* p = player_entry(json.get(), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(number_at(p, {"late_answers"}), 2);
  EXPECT_EQ(number_at(p, {"missed_answers"}), 2);
  Json last(cJSON_Parse(replay.back().c_str()));
  EXPECT_EQ(number_at(player_entry(last.get(), 0), {"missed_answers"}), 2);
}

}  // namespace
}  // namespace kartpilot::arena

namespace kartpilot::arena {
namespace {

// The character (not byte) offset of text in a line, npos when absent.
size_t character_offset(const std::string& line, const std::string& text) {
  const size_t at = line.find(text);
  if (at == std::string::npos) return at;
  size_t characters = 0;
  for (size_t k = 0; k < at; ++k) characters += (static_cast<unsigned char>(line[k]) & 0xC0u) != 0x80u;
  return characters;
}

TEST(ArenaResults, TableColumnsStayInLineWithLongCells) {
  RaceResult result;
  result.track_name = "oval";
  result.laps = 5;
  PlayerResult fast;
  fast.id = 0;
  fast.name = "Pellumrin";
  fast.laps = 5;
  fast.best_lap_ticks = 487;
  fast.total_ticks = 2500;
  PlayerResult gone = fast;
  gone.id = 1;
  gone.name = "\xC3\xA9quipe du dimanche tr\xC3\xA8s longue";  // 30 characters, 32 bytes
  gone.laps = 2;
  gone.left = true;  // "2/5 left" is wider than the usual laps column
  result.players = {fast, gone};

  std::istringstream table(result_table(result));
  std::vector<std::string> lines;
  for (std::string line; std::getline(table, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << result_table(result);  // race line, header, two players
  // Each column's cell starts where its heading does, in both rows.
  const struct {
    const char* heading;
    const char* cell;
  } columns[] = {{"laps", "/5"}, {"best lap", "16.23 s"}, {"total", "83.33 s"},
                 {"latency ms", "0.00 / 0.00"}};
  for (const auto& column : columns) {
    SCOPED_TRACE(column.heading);
    const size_t heading = character_offset(lines[1], column.heading);
    ASSERT_NE(heading, std::string::npos);
    for (size_t row = 2; row < 4; ++row) {
      size_t cell = character_offset(lines[row], column.cell);
      if (column.cell[0] == '/') cell -= 1;  // the laps cell starts one digit earlier
      EXPECT_EQ(cell, heading) << result_table(result);
    }
  }
}

// The whole table of a small race, laid out by hand: players of one name
// told apart by the id that starts their row, each count in its own column.
TEST(ArenaResults, TheTableShowsEachCountUnderItsHeading) {
  RaceResult result;
  result.track_name = "oval";
  result.laps = 1;
  result.seed = 7;
  result.ticks = 600;
  PlayerResult first;
  first.id = 0;
  first.name = "bot";
  first.laps = 1;
  first.finished = true;
  first.best_lap_ticks = 530;
  first.total_ticks = 530;
  first.off_road_ticks = 12;
  first.wall_contacts = 2;
  first.late_answers = 3;
  first.missed_answers = 4;
  first.garbage_lines = 5;
  first.latency_median_ms = 0.5;
  first.latency_max_ms = 7.25;
  PlayerResult second;
  second.id = 1;
  second.name = "bot";
  second.left = true;
  second.wall_contacts = 1;
  second.late_answers = 6;
  second.missed_answers = 7;
  second.garbage_lines = 8;
  second.latency_median_ms = 1.0;
  second.latency_max_ms = 2.0;
  result.players = {first, second};
  EXPECT_EQ(result_table(result),
            "track oval, 1 lap, lockstep, seed 7, 600 ticks\n"
            "player                 laps     best lap           total              off road  walls  late  missed  garbage  latency ms median/max\n"
            "0 bot                  1/1      17.67 s (530)      17.67 s (530)      12        2      3     4       5        0.50 / 7.25\n"
            "1 bot                  0/1 left -                  -                  0         1      6     7       8        1.00 / 2.00\n");
}

}  // namespace
}  // namespace kartpilot::arena
