// The season's statistics against values from outside its code: the ranks
// of order_statistics.py (beside this file, exact integer arithmetic) and
// small seasons worked out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "season/season.h"

namespace {

using namespace kartpilot::season;

constexpr size_t checked_up_to = 3000;

TEST(SeasonStatistics, IntervalRanksAreThoseOfExactArithmetic) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  const std::string command = "python3 '" + std::string(KARTPILOT_SEASON_TESTS) +
                              "/order_statistics.py' ranks " + std::to_string(checked_up_to);
  std::unique_ptr<FILE, decltype(&pclose)> script(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(script);
  size_t n = 0;
  size_t k = 0;
  size_t compared = 0;
  while (std::fscanf(script.get(), "%zu %zu", &n, &k) == 2) {
    ASSERT_EQ(median_interval_rank(n), k) << "n = " << n;
    ++compared;
  }
  EXPECT_EQ(compared, checked_up_to + 1) << "the script printed too little";
}

TEST(SeasonStatistics, MedianIntervalsOfSmallCases) {
  // The ranks agree with the printed tables for a median's 95 % interval
  // (n = 6: x(1)..x(6), n = 9: x(2)..x(8), n = 20: x(6)..x(15)).
  struct Case {
    const char* what;
    std::vector<double> values;
    bool known;
    double low, high;
  };
  const Case cases[] = {
      {"none", {}, false, 0, 0},
      {"five values claim no 95 %", {1, 2, 3, 4, 5}, false, 0, 0},
      {"six: the extremes", {40, 10, 30, 20, 25, 15}, true, 10, 40},
      {"nine: second to eighth", {9, 1, 8, 2, 7, 3, 6, 4, 5}, true, 2, 8},
      {"twelve with ties: third to tenth", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8}, true, 2, 6},
      {"all alike", {7, 7, 7, 7, 7, 7, 7}, true, 7, 7},
      {"twenty: sixth to fifteenth",
       {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, true, 6, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Interval interval = median_interval(c.values);
    EXPECT_EQ(interval.known, c.known);
    if (!c.known) continue;
    EXPECT_DOUBLE_EQ(interval.low, c.low);
    EXPECT_DOUBLE_EQ(interval.high, c.high);
  }
}

PlayerOutcome player(size_t program, std::vector<int32_t> laps) {
  PlayerOutcome p;
  p.program = program;
  p.id = static_cast<int32_t>(program);
  p.finished = !laps.empty();
  p.lap_ticks = std::move(laps);
  return p;
}

RaceOutcome ran(std::vector<PlayerOutcome> players) {
  RaceOutcome r;
  r.ran = true;
  r.players = std::move(players);
  return r;
}

// One track, each driver alone; per seed the two drivers' laps.
Season alone(const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>>& seeds) {
  Season season;
  season.settings.seeds = static_cast<int32_t>(seeds.size());
  season.tracks = label_tracks({"t.json"});
  season.programs = name_programs({{"p0"}, {"p1"}});
  season.races = plan_races(season.tracks, season.settings.seeds, 2, false);
  for (const auto& [a, b] : seeds) {
    season.outcomes.push_back(ran({player(0, a)}));
    season.outcomes.push_back(ran({player(1, b)}));
  }
  return season;
}

TEST(SeasonStatistics, PairsAreRacesOfOneTrackAndSeed) {
  // Per seed p0's median lap minus p1's: 20, 25, 10, 30, 15, 40 ticks (the
  // median of two laps is their mean), then a seed where only p0 has a lap
  // and one whose race of p1 did not run. Sorted 10 15 20 25 30 40: median
  // 22.5 ticks = 0.75 s, n = 6 gives x(1)..x(6): 10 to 40 ticks, 0.33 to 1.33 s.
  Season season = alone({{{500}, {480}},
                         {{520, 530}, {500}},
                         {{510}, {500}},
                         {{530}, {490, 510}},
                         {{515}, {500}},
                         {{540}, {500}},
                         {{500}, {}},
                         {{500}, {400}}});
  season.outcomes.back() = RaceOutcome{};
  const std::vector<PairedDifference> pairs = paired_differences(season);
  ASSERT_EQ(pairs.size(), 1u);
  const PairedDifference& d = pairs[0];
  EXPECT_EQ(d.pairs, 6);
  EXPECT_EQ(d.only_a, 1);
  EXPECT_EQ(d.only_b, 0);
  EXPECT_DOUBLE_EQ(d.median_ticks, 22.5);
  ASSERT_TRUE(d.ci.known);
  EXPECT_DOUBLE_EQ(d.ci.low, 10.0);
  EXPECT_DOUBLE_EQ(d.ci.high, 40.0);
  EXPECT_EQ(lap_difference_text(season, d),
            "lap of p0 minus p1's: median 0.75 s (95 % CI 0.33 to 1.33) over 6 pairs; a lap by p0 "
            "only: 1 race");
  // Without a pair there is no median to speak of, and who lapped alone is named.
  const Season lonely = alone({{{500}, {}}, {{}, {500}}, {{}, {510}}});
  EXPECT_EQ(lap_difference_text(lonely, paired_differences(lonely)[0]),
            "lap of p0 minus p1's: no pair with a lap by both; a lap by p0 only: 1 race; a lap by "
            "p1 only: 2 races");
}

TEST(SeasonStatistics, FinishingPlacesRankLapsThenTime) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> laps;  // per player
    std::vector<int32_t> places;
  };
  const Case cases[] = {
      {"by the sum of laps", {{480, 530}, {500, 500}, {600}, {}}, {2, 1, 3, 4}},
      {"more laps beat a faster single lap", {{300}, {400, 400}}, {2, 1}},
      {"alike players share the better place", {{500}, {400}, {500}, {600}}, {2, 1, 2, 4}},
      {"nobody with a lap", {{}, {}}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PlayerOutcome> players;
    for (size_t p = 0; p < c.laps.size(); ++p) players.push_back(player(p, c.laps[p]));
    EXPECT_EQ(finishing_places(ran(players)), c.places);
  }
}

TEST(SeasonStatistics, PlacingsCountRacesTogetherAndPairThem) {
  // Three seeds together; seed 3 did not run. Seed 1: p1 then p0; seed 2: p0
  // then p1.
  Season season;
  season.settings.seeds = 3;
  season.settings.together = true;
  season.tracks = label_tracks({"t.json"});
  season.programs = name_programs({{"p0"}, {"p1"}});
  season.races = plan_races(season.tracks, 3, 2, true);
  season.outcomes = {ran({player(0, {520}), player(1, {500})}),
                     ran({player(0, {490}), player(1, {500})}), RaceOutcome{}};
  const std::vector<Placing> places = placings(season);
  ASSERT_EQ(places.size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(places[p].races, 2);
    EXPECT_EQ(places[p].places, (std::vector<int32_t>{1, 1}));
    EXPECT_DOUBLE_EQ(places[p].mean_place, 1.5);
  }
  const std::vector<PairedDifference> pairs = paired_differences(season);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].pairs, 2);
  EXPECT_DOUBLE_EQ(pairs[0].median_ticks, 5.0);  // +20 and -10

  // Three seeds cannot share two start slots out evenly, and the table says so.
  EXPECT_NE(season_table(season, summarise(season)).find("3 seeds are no multiple of 2 drivers"),
            std::string::npos);

  // Each alone: no places at all.
  EXPECT_TRUE(placings(alone({{{500}, {500}}})).empty());
}

TEST(SeasonStatistics, TheMedianRaceOfADriverHasItsInterval) {
  // Per-race medians 600 610 590 620 605 615: median 607.5, n = 6 gives the
  // extremes 590 to 620; a race without a lap is no value.
  Season season = alone({{{600}, {1}}, {{600, 620}, {1}}, {{590}, {1}}, {{620}, {1}},
                         {{605}, {1}}, {{610, 620}, {1}}, {{}, {1}}});
  const std::vector<DriverTrack> summary = summarise(season);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0].lapped_races, 6);
  EXPECT_DOUBLE_EQ(summary[0].race_median_ticks, 607.5);
  ASSERT_TRUE(summary[0].race_median_ci.known);
  EXPECT_DOUBLE_EQ(summary[0].race_median_ci.low, 590.0);
  EXPECT_DOUBLE_EQ(summary[0].race_median_ci.high, 620.0);
  // 607.5 ticks is 20.25 s; 590 and 620 are 19.67 and 20.67 s.
  EXPECT_NE(season_table(season, summary).find("20.25 s (19.67 to 20.67)"), std::string::npos)
      << season_table(season, summary);
}

}  // namespace
