// The season's parts without processes: names and folders, reading the
// arena's result, the numbers per driver and track, and safe text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "season/season.h"

namespace {

using namespace kartpilot::season;
using kartpilot::characters;
using kartpilot::replace_invalid_utf8;
using kartpilot::xml_text;

const std::string fffd = "\xEF\xBF\xBD";

// replace_invalid_utf8: every byte outside a well-formed sequence becomes one U+FFFD;
// plain_text: no control characters either; xml_text: no markup and nothing
// XML forbids.
TEST(SeasonText, AnyBytesBecomeSafeText) {
  struct Case {
    const char* what;
    std::string (*form)(std::string_view);
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", replace_invalid_utf8, "plain text", "plain text"},
      {"two-byte e acute", replace_invalid_utf8, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"four-byte chequered flag", replace_invalid_utf8, "\xF0\x9F\x8F\x81", "\xF0\x9F\x8F\x81"},
      {"lone 0xFF", replace_invalid_utf8, "a\xFF" "b", "a" + fffd + "b"},
      {"overlong slash, two bytes", replace_invalid_utf8, "\xC0\xAF", fffd + fffd},
      {"overlong slash, three bytes", replace_invalid_utf8, "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate U+D800", replace_invalid_utf8, "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", replace_invalid_utf8, "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"cut short euro sign", replace_invalid_utf8, "\xE2\x82", fffd + fffd},
      {"stray continuation", replace_invalid_utf8, "\x80" "x", fffd + "x"},
      {"terminal escapes", plain_text, "a\x1b[31mred\x7f\xFF\tz",
       "a" + fffd + "[31mred" + fffd + fffd + fffd + "z"},
      {"markup", xml_text, "<a & 'b'> \"c\"", "&lt;a &amp; &apos;b&apos;&gt; &quot;c&quot;"},
      {"controls in XML", xml_text, "tab\tnew\nbell\x07", "tab\tnew\nbell" + fffd},
      {"U+FFFE and U+FFFF", xml_text, "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},
      {"U+FFFD itself stays", xml_text, fffd, fffd},
      {"invalid byte then markup", xml_text, "\xFF<", fffd + "&lt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.form(c.in), c.out);
  }
}

TEST(SeasonPlan, NamesStayApartAndFoldersAreSafe) {
  std::vector<Program> programs = name_programs({{"kp"}, {"bot", "--name", "x"}, {"kp"}});
  ASSERT_EQ(programs.size(), 3u);
  EXPECT_EQ(programs[0].name, "kp #0");
  EXPECT_EQ(programs[1].name, "bot --name x");
  EXPECT_EQ(programs[2].name, "kp #2");

  std::vector<TrackEntry> tracks = label_tracks({"tracks/oval.json", "old/oval.json", "my track.json"});
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].label, "oval #0");
  EXPECT_EQ(tracks[1].label, "oval #1");
  EXPECT_EQ(tracks[2].label, "my track");

  std::vector<RacePlan> alone = plan_races(tracks, 2, 2, false);
  std::vector<std::string> folders;
  for (const RacePlan& r : alone) folders.push_back(r.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{
                         "oval__0-seed1-driver0", "oval__0-seed1-driver1", "oval__0-seed2-driver0",
                         "oval__0-seed2-driver1", "oval__1-seed1-driver0", "oval__1-seed1-driver1",
                         "oval__1-seed2-driver0", "oval__1-seed2-driver1", "my_track-seed1-driver0",
                         "my_track-seed1-driver1", "my_track-seed2-driver0", "my_track-seed2-driver1"}));
  EXPECT_EQ(alone[5].programs, std::vector<size_t>{1});
  EXPECT_EQ(alone[5].seed, 1u);

  // Labels that become alike as folder names: every folder gets its track's index.
  std::vector<RacePlan> together = plan_races(label_tracks({"a b.json", "a_b.json"}), 1, 3, true);
  ASSERT_EQ(together.size(), 2u);
  EXPECT_EQ(together[0].folder, "0-a_b-seed1-together");
  EXPECT_EQ(together[1].folder, "1-a_b-seed1-together");
  EXPECT_EQ(together[1].programs, (std::vector<size_t>{0, 1, 2}));
}

// A player as the arena's --json result writes one; program is its text
// ("0", "null").
std::string player(int id, const std::string& name, const std::string& laps, bool finished,
                   const std::string& program) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"finished\":" +
         (finished ? "true" : "false") + ",\"lap_ticks\":" + laps +
         ",\"best_lap_ticks\":0,\"missed_answers\":" + std::to_string(id + 3) +
         ",\"program\":" + program + "}";
}

TEST(SeasonResult, PlayersBelongToTheProgramTheArenaNames) {
  // Together: two programs log in under one name and join in the other
  // order; one player connected by itself; program 1 brought a second
  // player; program 2 never joined.
  RacePlan together{0, 1, {0, 1, 2}, "t"};
  std::string json = "{\"track\":\"T\",\"players\":[" +
                     player(0, "Pellumrin", "[700]", true, "1") + "," +
                     player(1, "Pellumrin", "[500,490]", true, "0") + "," +
                     player(2, "self", "[400]", true, "null") + "," +
                     player(3, "Pellumrin", "[450]", true, "1") + "]}";
  RaceOutcome outcome = read_arena_result(json, together);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_EQ(outcome.track_name, "T");
  ASSERT_EQ(outcome.players.size(), 3u);
  EXPECT_EQ(outcome.players[0].id, 1);
  EXPECT_EQ(outcome.players[0].lap_ticks, (std::vector<int32_t>{500, 490}));
  EXPECT_EQ(outcome.players[0].missed_answers, 4);
  EXPECT_EQ(outcome.players[1].id, 0);
  EXPECT_EQ(outcome.players[1].lap_ticks, (std::vector<int32_t>{700}));
  EXPECT_EQ(outcome.players[2].id, -1);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(outcome.players[k].program, k);

  // Alone: the arena's only program is the plan's third.
  RaceOutcome alone = read_arena_result(
      "{\"players\":[" + player(0, "bot", "[700]", true, "0") + "]}", RacePlan{0, 1, {2}, "t"});
  ASSERT_TRUE(alone.ran) << alone.error;
  ASSERT_EQ(alone.players.size(), 1u);
  EXPECT_EQ(alone.players[0].program, 2u);
  EXPECT_EQ(alone.players[0].id, 0);
}

TEST(SeasonResult, WhatIsNoResultIsRefusedWithAReason) {
  RacePlan race{0, 1, {0}, "t"};
  struct Case {
    const char* what;
    std::string json;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not JSON", "kartpilot-arena: no such track"},
      {"no players", "{\"track\":\"T\"}"},
      {"player without an id", "{\"players\":[{\"name\":\"x\",\"lap_ticks\":[],\"best_lap_ticks\":0,"
                               "\"missed_answers\":0}]}"},
      {"lap beyond int32", "{\"players\":[" + player(0, "x", "[1e300]", true, "0") + "]}"},
      {"fractional lap", "{\"players\":[" + player(0, "x", "[12.5]", true, "0") + "]}"},
      {"negative lap", "{\"players\":[" + player(0, "x", "[-2147483648]", true, "0") + "]}"},
      {"lap of no ticks", "{\"players\":[" + player(0, "x", "[0]", true, "0") + "]}"},
      {"negative missed answers", "{\"players\":[{\"id\":0,\"name\":\"x\",\"lap_ticks\":[],"
                                  "\"best_lap_ticks\":0,\"missed_answers\":-1,\"program\":0}]}"},
      {"lap as text", "{\"players\":[" + player(0, "x", "[\"500\"]", true, "0") + "]}"},
      {"player without a program", "{\"players\":[{\"id\":0,\"name\":\"x\",\"lap_ticks\":[],"
                                   "\"best_lap_ticks\":0,\"missed_answers\":0}]}"},
      {"program as text", "{\"players\":[" + player(0, "x", "[]", true, "\"0\"") + "]}"},
      {"negative program", "{\"players\":[" + player(0, "x", "[]", true, "-1") + "]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RaceOutcome outcome = read_arena_result(c.json, race);
    EXPECT_FALSE(outcome.ran);
    EXPECT_FALSE(outcome.error.empty());
  }
}

PlayerOutcome lapped(size_t program, std::vector<int32_t> laps, bool finished, int32_t missed) {
  PlayerOutcome p;
  p.program = program;
  p.id = 0;
  p.lap_ticks = std::move(laps);
  p.finished = finished;
  p.missed_answers = missed;
  return p;
}

RaceOutcome ran(PlayerOutcome p) {
  RaceOutcome r;
  r.ran = true;
  r.players = {std::move(p)};
  return r;
}

TEST(SeasonSummary, BestMedianAndSpreadOverEverySeed) {
  Season season;
  season.tracks = label_tracks({"a.json", "b.json"});
  season.programs = name_programs({{"p0"}, {"p1"}});
  season.races = plan_races(season.tracks, 2, 2, false);
  RaceOutcome failed;
  failed.error = "the arena exited with status 1";
  // Plan order: a s1 p0, a s1 p1, a s2 p0, a s2 p1, then the same on b.
  season.outcomes = {
      ran(lapped(0, {500, 480}, true, 1)),
      failed,
      ran(lapped(0, {510, 470, 530}, true, 2)),
      ran(lapped(1, {}, false, 7)),
      ran(lapped(0, {600, 640}, true, 0)),
      ran(lapped(1, {700}, true, 0)),
      ran(lapped(0, {610, 620}, false, 0)),
      failed,
  };
  // By hand: a/p0 laps 470 480 500 510 530, race bests 480 and 470;
  // b/p0 laps 600 610 620 640 (median between 610 and 620), bests 600, 610.
  struct Expected {
    size_t track, program;
    int32_t races, ran, finished, laps, best;
    double median;
    int32_t spread, missed;
  };
  const Expected expected[] = {
      {0, 0, 2, 2, 2, 5, 470, 500.0, 10, 3},
      {0, 1, 2, 1, 0, 0, 0, 0.0, 0, 7},
      {1, 0, 2, 2, 1, 4, 600, 615.0, 10, 0},
      {1, 1, 2, 1, 1, 1, 700, 700.0, 0, 0},
  };
  std::vector<DriverTrack> summary = summarise(season);
  ASSERT_EQ(summary.size(), std::size(expected));
  for (size_t i = 0; i < summary.size(); ++i) {
    SCOPED_TRACE(i);
    const DriverTrack& s = summary[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.track, e.track);
    EXPECT_EQ(s.program, e.program);
    EXPECT_EQ(s.races, e.races);
    EXPECT_EQ(s.ran, e.ran);
    EXPECT_EQ(s.finished, e.finished);
    EXPECT_EQ(s.laps, e.laps);
    EXPECT_EQ(s.best_lap_ticks, e.best);
    EXPECT_DOUBLE_EQ(s.median_lap_ticks, e.median);
    EXPECT_EQ(s.spread_ticks, e.spread);
    EXPECT_EQ(s.missed_answers, e.missed);
  }
  // 470 ticks at 30 a second; 615 ticks is 20.50 s.
  std::string table = season_table(season, summary);
  EXPECT_NE(table.find("15.67 s"), std::string::npos) << table;
  EXPECT_NE(table.find("20.50 s"), std::string::npos) << table;
  EXPECT_NE(table.find("not run: a-seed1-driver1: the arena exited with status 1"), std::string::npos)
      << table;
}

// Names beyond ASCII take one column per character, so that the columns stay
// in line: "finished" and each row's count start at the same character.
TEST(SeasonSummary, TableColumnsCountCharacters) {
  Season season;
  season.tracks = label_tracks({"\xC3\xA9t\xC3\xA9-\xC3\xA9t\xC3\xA9.json", "b.json"});
  season.programs = name_programs({{"pil\xC3\xB6t-\xC3\xB6-\xC3\xB6"}});
  season.races = plan_races(season.tracks, 1, 1, false);
  season.outcomes = {ran(lapped(0, {}, false, 0)), ran(lapped(0, {}, false, 0))};
  const std::string table = season_table(season, summarise(season));
  std::vector<size_t> columns;
  size_t start = 0;
  for (size_t end = table.find('\n'); end != std::string::npos; end = table.find('\n', start)) {
    const std::string line = table.substr(start, end - start);
    const size_t at = line.find(columns.empty() ? "finished" : "0/1");
    if (at != std::string::npos) columns.push_back(characters(line.substr(0, at)));
    start = end + 1;
  }
  // "track" is 7 characters wide here ("été-été") and "driver" 9 ("pilöt-ö-ö"),
  // each with a blank after it.
  EXPECT_EQ(columns, (std::vector<size_t>{18, 18, 18})) << table;
}

// Counts of many races add up past what one race can hold.
TEST(SeasonSummary, MissedAnswersAddUpBeyondOneRace) {
  Season season;
  season.tracks = label_tracks({"a.json"});
  season.programs = name_programs({{"p0"}});
  season.races = plan_races(season.tracks, 2, 1, false);
  season.outcomes = {ran(lapped(0, {}, false, 2147483647)), ran(lapped(0, {}, false, 2147483647))};
  std::vector<DriverTrack> summary = summarise(season);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].missed_answers, int64_t{4294967294});
  EXPECT_NE(season_table(season, summary).find(" 4294967294 "), std::string::npos);
}

// Each figure stands under its own heading: a table that swapped two columns
// would still hold every number. By hand: laps of 500 and 480 ticks give a best
// lap of 480 ticks (16.00 s) and a median of 490 (16.33 s); one race, so no
// spread of the race bests; one missed answer.
// Thirteen drivers together: places are ordinals as people write them, and
// one race is one race.
TEST(SeasonSummary, FinishingPlacesReadAsOrdinals) {
  Season season;
  season.tracks = label_tracks({"a.json"});
  std::vector<std::vector<std::string>> commands;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"}) {
    commands.push_back({name});
  }
  season.programs = name_programs(commands);
  season.races = plan_races(season.tracks, 1, season.programs.size(), true);
  RaceOutcome race;
  race.ran = true;
  for (size_t k = 0; k < season.programs.size(); ++k) {
    race.players.push_back(lapped(k, {500 + static_cast<int32_t>(k) * 10}, true, 0));
    race.players.back().id = static_cast<int32_t>(k);
  }
  season.outcomes = {race};
  const std::string table = season_table(season, summarise(season));
  for (const char* place : {" 1st ", " 2nd ", " 3rd ", " 4th ", " 11th ", " 12th ", " 13th "}) {
    EXPECT_NE(table.find(place), std::string::npos) << place << "\n" << table;
  }
  EXPECT_EQ(table.find("13rd"), std::string::npos) << table;
  EXPECT_NE(table.find(" over 1 race;"), std::string::npos) << table;
}

TEST(SeasonSummary, TheTableShowsEachFigureUnderItsHeading) {
  Season season;
  season.tracks = label_tracks({"a.json"});
  season.programs = name_programs({{"p0"}});
  season.races = plan_races(season.tracks, 1, 1, false);
  season.outcomes = {ran(lapped(0, {500, 480}, true, 1))};
  const std::string table = season_table(season, summarise(season));
  const size_t header_end = table.find('\n');
  ASSERT_NE(header_end, std::string::npos) << table;
  const std::string header = table.substr(0, header_end);
  const size_t row_end = table.find('\n', header_end + 1);
  const std::string row = table.substr(header_end + 1, row_end - header_end - 1);
  const auto cell_under = [&](const std::string& heading) {
    const size_t at = header.find(heading);
    if (at == std::string::npos || at >= row.size()) return std::string("(no column ") + heading + ")";
    const size_t end = row.find("  ", at);
    return row.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  struct Column {
    const char* heading;
    const char* cell;
  };
  const Column columns[] = {
      {"finished", "1/1"}, {"best lap", "16.00 s"}, {"median lap", "16.33 s"},
      {"spread", "0.00 s"}, {"missed", "1"},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(cell_under(c.heading), c.cell) << table;
  }
}

}  // namespace
