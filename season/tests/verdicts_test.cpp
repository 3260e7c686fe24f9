// The verdicts against values from outside their code: verdicts.py beside
// this file (exact arithmetic with fractions) for the sign test, Holm's
// correction and the sequential test; small seasons worked out by hand for
// the outcomes and the wording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "season/season.h"

namespace {

using namespace kartpilot::season;

// system() gives 0 only if the shell found python3. The tests that need the script skip themselves
// otherwise.
bool have_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// The script's output for these words.
std::string script(const std::string& words) {
  // The words go to the shell unquoted, so that spaces split them into separate arguments.
  const std::string command =
      "python3 '" + std::string(KARTPILOT_SEASON_TESTS) + "/verdicts.py' " + words;
  // If popen fails, the pointer is null, pclose is not called and the result is an empty string.
  // The callers notice that by counting lines or by a failed read.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

TEST(SeasonVerdicts, SignTestIsThatOfExactArithmetic) {
  if (!have_python()) GTEST_SKIP() << "python3 is missing";
  std::istringstream lines(script("sign 70"));
  int64_t w = 0;
  int64_t l = 0;
  double p = 0.0;
  size_t compared = 0;
  while (lines >> w >> l >> p) {
    // The tolerance is relative because p becomes tiny: 70 wins to 0 give 2 / 2^70, about 1.7e-21,
    // and an absolute 1e-12 would accept zero in its place.
    ASSERT_NEAR(sign_test_p(w, l), p, 1e-12 * p) << w << " wins, " << l << " losses";
    ++compared;
  }
  // Wins and losses each run from 0 to 70. The loop also ends on a line it cannot parse, so
  // without this count an empty output would pass.
  EXPECT_EQ(compared, 71u * 71u) << "the script printed too little";
  // Far beyond the script's grid the sum must not underflow: 1500 against
  // 1500 is as even as can be.
  EXPECT_DOUBLE_EQ(sign_test_p(1500, 1500), 1.0);
  // With 3000 pairs sign_test_p() takes its logarithmic branch; 2^-3000 itself is too small for a
  // double.
  EXPECT_GT(sign_test_p(1400, 1600), 0.0);
}

TEST(SeasonVerdicts, HolmAndTheFewestPairsAreThoseOfExactArithmetic) {
  if (!have_python()) GTEST_SKIP() << "python3 is missing";
  // Traced for the first case: sorted, 0.01 x 3 = 0.03, 0.03 x 2 = 0.06 and 0.04 x 1 = 0.04, which
  // is raised to 0.06. Back in the order given that is 0.03, 0.06, 0.06.
  const std::vector<std::vector<double>> cases = {
      {0.01, 0.04, 0.03}, {0.5}, {0.002, 0.002, 0.9, 0.0001}, {0.3, 0.2, 0.4, 0.6, 0.01, 0.04}};
  for (const std::vector<double>& p : cases) {
    std::string words = "holm";
    // to_string writes six decimals, and the cases have four at most, so the script receives the
    // same values.
    for (double v : p) words.append(" ").append(std::to_string(v));
    SCOPED_TRACE(words);
    std::istringstream expected(script(words));
    const std::vector<double> adjusted = holm_adjusted(p);
    for (double a : adjusted) {
      double e = -1.0;
      // The script's values are read in the order of the input, which is also the order
      // holm_adjusted() returns, not the sorted one.
      ASSERT_TRUE(expected >> e);
      EXPECT_NEAR(a, e, 1e-12);
    }
  }
  // By hand: 2^(1 - n) first falls to 0.05 or below at n = 6, to 0.01 at 8, to 0.5 at 2 and to
  // 0.001 at 11.
  for (const char* level : {"0.05", "0.01", "0.5", "0.001"}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(std::to_string(pairs_needed(std::stod(level))) + "\n", script(std::string("needed ") + level));
  }
}

TEST(SeasonVerdicts, SequentialTestDecidesAsExactArithmetic) {
  if (!have_python()) GTEST_SKIP() << "python3 is missing";
  // words repeats the four numbers in test for the script, so the two have to be changed together;
  // the fifth number goes to the script alone.
  struct Case {
    SequentialTest test;
    const char* words;
  };
  // The empty braces take the defaults, which the script's words therefore pin at 0.05, 0.05, 0.5
  // and 0.6.
  const Case cases[] = {
      {{}, "0.05 0.05 0.5 0.6 60"},
      {{0.1, 0.2, 0.45, 0.55}, "0.1 0.2 0.45 0.55 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    std::istringstream lines(script(std::string("sprt ") + c.words));
    int64_t w = 0, l = 0, t = 0;
    std::string decision;
    size_t compared = 0;
    size_t decided = 0;
    while (lines >> w >> l >> t >> decision) {
      const Sequential got = sequential_state(c.test, w, l, t).decision;
      const std::string word = got == Sequential::better       ? "better"
                               : got == Sequential::not_better ? "not_better"
                                                               : "continue";
      ASSERT_EQ(word, decision) << w << " wins, " << l << " losses, " << t << " ties";
      decided += word != "continue";
      ++compared;
    }
    EXPECT_GT(compared, 10000u) << "the script printed too little";
    // Makes sure that the comparison covered real decisions and not merely thousands of states
    // that say "continue".
    EXPECT_GT(decided, 100u);
  }
}

TEST(SeasonVerdicts, SequentialTestOptionsAreChecked) {
  // An empty error means that the options are accepted, and the defaults have to be.
  EXPECT_EQ(sequential_test_problem({}).error, "");
  EXPECT_NE(sequential_test_problem({0.0, 0.05, 0.5, 0.6}).error, "");
  EXPECT_NE(sequential_test_problem({0.05, 0.5, 0.5, 0.6}).error, "");
  // With p0 equal to p1 a win and a loss would both weigh ln(1) = 0, and the test could never
  // decide.
  EXPECT_NE(sequential_test_problem({0.05, 0.05, 0.6, 0.6}).error, "");
  EXPECT_NE(sequential_test_problem({0.05, 0.05, 0.5, 1.0}).error, "");
  // NaN compares false with everything, so a check written as "reject if too low or too high"
  // would let it through.
  EXPECT_NE(sequential_test_problem({std::nan(""), 0.05, 0.5, 0.6}).error, "");
}

// A driver's race: its laps, whether it finished them all, how it ended.
struct Race {
  std::vector<int32_t> laps;
  // The defaults make Race{{500}} a driver that finished in 500 ticks and ended normally.
  bool finished = true;
  int32_t exit_status = 0;
};

PlayerOutcome player(size_t program, const Race& race) {
  PlayerOutcome p;
  p.program = program;
  // Any id of zero or more will do here: finished_race() treats a negative one as not having
  // finished.
  p.id = static_cast<int32_t>(program);
  // Without a lap there is no finish, whatever the flag says. Race{{}} alone would otherwise count
  // as finished.
  p.finished = race.finished && !race.laps.empty();
  p.lap_ticks = race.laps;
  p.exit_status = race.exit_status;
  return p;
}

TEST(SeasonVerdicts, PairOutcomesCountEveryWayOfNotFinishing) {
  struct Case {
    const char* what;
    Race a, b;
    int result;
  };
  const Race never_moved{{}, false, 0};
  // The first case by hand: 500 + 510 = 1010 against 520 + 495 = 1015, so a wins although b has
  // the faster single lap.
  const Case cases[] = {
      {"the smaller sum of laps wins", {{500, 510}}, {{520, 495}}, 1},
      {"alike sums tie", {{500, 510}}, {{510, 500}}, 0},
      {"a finisher beats one that never moved", never_moved, {{900}}, -1},
      {"a finisher beats one that parked after a lap", {{500, 500}}, {{400}, false}, 1},
      {"a crash loses, laps or not", {{400}, true, 3}, {{900}}, -1},
      {"two that do not finish tie", never_moved, {{400}, false, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pair_result(player(0, c.a), player(1, c.b)), c.result);
    // Swapping the drivers must flip the sign, and a tie must stay a tie.
    EXPECT_EQ(pair_result(player(1, c.b), player(0, c.a)), -c.result);
  }
}

RaceOutcome ran(std::vector<PlayerOutcome> players) {
  RaceOutcome r;
  r.ran = true;
  r.players = std::move(players);
  return r;
}

// Each driver alone on the tracks given, seed by seed: races[t][s][p].
Season alone(const std::vector<std::string>& track_files,
             const std::vector<std::vector<std::vector<Race>>>& races) {
  Season season;
  // The first track fixes the number of seeds, and its first seed the number of drivers, so races
  // must hold at least one of each and have the same shape on every track.
  season.settings.seeds = static_cast<int32_t>(races[0].size());
  season.tracks = label_tracks(track_files);
  std::vector<std::vector<std::string>> commands;
  for (size_t p = 0; p < races[0][0].size(); ++p) commands.push_back({std::string("p").append(std::to_string(p))});
  season.programs = name_programs(commands);
  // entries_of() matches races and outcomes by index. The plan therefore has to run through
  // tracks, then seeds, then drivers, as the loops below do.
  season.races = plan_races(season.tracks, season.settings.seeds, commands.size(), false);
  for (const auto& track : races) {
    for (const auto& seed : track) {
      // One outcome per driver, since nobody shares a race here.
      for (size_t p = 0; p < seed.size(); ++p) season.outcomes.push_back(ran({player(p, seed[p])}));
    }
  }
  return season;
}

// p0 in 500 ticks each seed, p1 in the ticks given.
std::vector<std::vector<Race>> against_500(const std::vector<int32_t>& b) {
  std::vector<std::vector<Race>> seeds;
  for (int32_t ticks : b) seeds.push_back({Race{{500}}, Race{{ticks}}});
  return seeds;
}

// Calls nest to build runs: repeated(repeated({}, 500, 50), 495, 10) is fifty times 500 followed
// by ten times 495.
std::vector<int32_t> repeated(std::vector<int32_t> values, int32_t value, size_t times) {
  values.insert(values.end(), times, value);
  return values;
}

TEST(SeasonVerdicts, EachVerdictSaysWhichWayAndHowSure) {
  // p1's time minus p0's in per cent of p0's 500 ticks: 505 is +1 %. The
  // sign test's p by hand: 6 of 6 is 2 / 64 = 0.03125; 4 of 6 is 2 (1 + 6 +
  // 15) / 64 = 0.6875; 10 of 10 is 2 / 1024 = 0.00195.
  struct Case {
    const char* what;
    std::vector<std::vector<Race>> seeds;
    Decision decision;
    std::string verdict;
  };
  std::vector<std::vector<Race>> never_moves = against_500(repeated({}, 0, 10));
  // Replaces p1's race entirely, so the 0 ticks passed above are mere filler.
  for (auto& seed : never_moves) seed[1] = Race{{}, false, 0};
  std::vector<std::vector<Race>> crashes = against_500(repeated({}, 480, 6));
  // At 480 ticks p1 would beat p0's 500; only the exit status makes it lose.
  for (auto& seed : crashes) seed[1].exit_status = 3;
  // The first case traced: the differences are 1, 2, 3, 4, 5 and 6 %, the median is 3.50, and with
  // six values the interval reaches from the smallest to the largest. Printed to three digits,
  // 0.03125 becomes 0.0312. In the case with 50 ties only the ten differences of -1 % are timed;
  // counting the ties as zeros would give a median of 0.
  const Case cases[] = {
      {"an interval above zero: the first is faster",
       against_500({505, 510, 515, 520, 525, 530}), Decision::faster,
       "p0 is faster than p1 by 3.50 % of p0's time (95 % CI 1.00 to 6.00); 6 pairs: p0 won 6, p1 "
       "won 0, 0 ties; exact sign test without the ties p = 0.0312"},
      {"an interval below zero: the first is slower",
       against_500({495, 490, 485, 480, 475, 470}), Decision::slower,
       "p0 is slower than p1 by 3.50 % of p0's time (95 % CI 1.00 to 6.00); 6 pairs: p0 won 0, p1 "
       "won 6, 0 ties; exact sign test without the ties p = 0.0312"},
      {"an interval across zero", against_500({490, 495, 505, 510, 515, 520}),
       Decision::no_difference,
       "no difference shown between p0 and p1 (6 pairs, the interval of p1's time minus p0's -2.00 "
       "to 4.00 % of p0's); 6 pairs: p0 won 4, p1 won 2, 0 ties; exact sign test without the ties "
       "p = 0.688"},
      {"five pairs are too few", against_500({600, 600, 600, 600, 600}), Decision::too_few,
       "too few races to decide between p0 and p1 (5 pairs; 6 needed); 5 pairs: p0 won 5, p1 won 0, "
       "0 ties; exact sign test without the ties p = 0.0625"},
      {"ties do not hide a slower driver", against_500(repeated(repeated({}, 500, 50), 495, 10)),
       Decision::slower,
       "p0 is slower than p1 by 1.00 % of p0's time (95 % CI 1.00 to 1.00); 60 pairs: p0 won 0, p1 "
       "won 10, 50 ties; exact sign test without the ties p = 0.00195"},
      {"alike races throughout", against_500(repeated({}, 500, 8)), Decision::no_difference,
       "no difference shown between p0 and p1 (8 pairs, no interval: 0 timed pairs); 8 pairs: p0 "
       "won 0, p1 won 0, 8 ties; exact sign test without the ties p = 1"},
      {"a driver that never moves loses", never_moves, Decision::faster,
       "p0 is faster than p1 (no pair both finished apart from ties, so no time to compare); 10 "
       "pairs: p0 won 10, p1 won 0, 0 ties; p1 did not finish 10; exact sign test without the ties "
       "p = 0.00195"},
      {"a crash loses however fast", crashes, Decision::faster,
       "p0 is faster than p1 (no pair both finished apart from ties, so no time to compare); 6 "
       "pairs: p0 won 6, p1 won 0, 0 ties; p1 did not finish 6; exact sign test without the ties "
       "p = 0.0312"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Season season = alone({"t.json"}, {c.seeds});
    const std::vector<Comparison> all = comparisons(season);
    ASSERT_EQ(all.size(), 2u);  // pooled, then the one track
    EXPECT_EQ(all[0].decision, c.decision);
    EXPECT_EQ(verdict(season, all[0]), c.verdict);
    EXPECT_EQ(all[1].decision, c.decision) << "one track: the same pairs";
    // The label is the file name without .json, and only a track's own verdict mentions it.
    EXPECT_NE(verdict(season, all[1]).find(" on t "), std::string::npos) << verdict(season, all[1]);
  }
}

TEST(SeasonVerdicts, TheEffectIsScaleFreeAndTracksAreVerdictsOfTheirOwn) {
  // Track s of 100-tick races, track l of 10000: p1 is 10 % slower on s and
  // 1 % on l in every seed. Seconds would let l's 100 ticks outweigh s's 10;
  // per cent the median of six 10s and six 1s is 5.5.
  std::vector<std::vector<Race>> s;
  std::vector<std::vector<Race>> l;
  // The ticks are the same for each seed, yet all six count, because t.json-like tracks that
  // cannot be read are taken to depend on the seed.
  for (int seed = 0; seed < 6; ++seed) {
    s.push_back({Race{{100}}, Race{{110}}});
    l.push_back({Race{{10000}}, Race{{10100}}});
  }
  const Season season = alone({"s.json", "l.json"}, {s, l});
  const std::vector<Comparison> all = comparisons(season);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_DOUBLE_EQ(all[0].effect_percent, 5.5);
  EXPECT_NEAR(all[1].effect_percent, 10.0, 1e-9);
  EXPECT_NEAR(all[2].effect_percent, 1.0, 1e-9);
  for (const Comparison& c : all) EXPECT_EQ(c.decision, Decision::faster);
  // The pooled counts are the sums of the two tracks' counts, 6 + 6.
  EXPECT_EQ(all[0].wins, 12);
  EXPECT_EQ(all[1].wins, 6);
  EXPECT_EQ(all[2].wins, 6);
}

TEST(SeasonVerdicts, WithThreeDriversHolmCorrects) {
  // p0 against p1: 7 of 8 (p = 2 x 9 / 256 = 0.0703); p0 against p2: 8 of
  // 8 (2 / 256 = 0.00781); p1 against p2: 5 of 8 (2 x 93 / 256 = 0.727).
  // Holm: 0.00781 x 3 = 0.0234, then 0.0703 x 2 = 0.141, then 0.727.
  std::vector<std::vector<Race>> seeds;
  for (int seed = 0; seed < 8; ++seed) {
    // Seed 0 is p1's only win over p0 (490 against 500). p1 beats p2 in seed 0 (490 against 505)
    // and in the four odd seeds (510 against 520), but loses seeds 2, 4 and 6 (510 against 505),
    // which makes 5 of 8.
    seeds.push_back({Race{{500}}, Race{{seed == 0 ? 490 : 510}}, Race{{seed % 2 == 0 ? 505 : 520}}});
  }
  const Season season = alone({"t.json"}, {seeds});
  const std::vector<Comparison> all = comparisons(season);
  ASSERT_EQ(all.size(), 6u);  // each pair of drivers pooled and on t
  // Each pair's pooled verdict is followed by its verdict on t, so the pooled ones stand at 0, 2
  // and 4: p0 with p1, p0 with p2, p1 with p2.
  EXPECT_NEAR(all[0].p_corrected, 0.140625, 1e-12);
  EXPECT_EQ(all[0].decision, Decision::no_difference);
  EXPECT_NEAR(all[2].p_corrected, 0.0234375, 1e-12);
  EXPECT_EQ(all[2].decision, Decision::faster);
  EXPECT_NE(verdict(season, all[2]).find("p = 0.00781 (Holm-corrected 0.0234)"), std::string::npos)
      << verdict(season, all[2]);
  // The largest p of the family is multiplied by 1 and stays as it was.
  EXPECT_NEAR(all[4].p_corrected, 0.7265625, 1e-12);
}

TEST(SeasonVerdicts, AlikeRacesWhereTheSeedChangesNothingCountOnce) {
  const std::filesystem::path dir = std::filesystem::path(KARTPILOT_SEASON_SCRATCH) / "verdicts-seedless";
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain.json").string();
  const std::string icy = (dir / "icy.json").string();
  std::ofstream(plain) << R"({"tiles": [["/"]], "modifiers": [{"type": "mud"}], "boxes": []})";
  std::ofstream(icy) << R"({"tiles": [["/"]], "modifiers": [{"type": "ice"}], "boxes": []})";
  // The two files differ only in the modifier, so it is the ice that makes the seed matter.
  EXPECT_FALSE(label_tracks({plain})[0].seed_matters);
  EXPECT_TRUE(label_tracks({icy})[0].seed_matters);
  // A track that cannot be read counts as depending on the seed, so none of its races are merged.
  EXPECT_TRUE(label_tracks({(dir / "missing.json").string()})[0].seed_matters);

  // Ten alike seeds: one observation, too few to decide. A p1 whose races
  // differ from seed to seed there keeps all ten.
  const auto alike = against_500(repeated({}, 510, 10));
  const auto differing = against_500({510, 511, 512, 513, 514, 515, 516, 517, 518, 519});
  struct Case {
    const char* what;
    std::string track;
    std::vector<std::vector<Race>> seeds;
    int32_t counted, repeats;
  };
  // counted and repeats add up to the ten seeds in each case. In the last one p0 runs 500 ticks
  // every time, but p1 differs, and a pair is a repeat only if both races are.
  const Case cases[] = {
      {"alike, seed changes nothing", plain, alike, 1, 9},
      {"alike, but the seed draws the ice", icy, alike, 10, 0},
      {"a driver whose races differ", plain, differing, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Season season = alone({c.track}, {c.seeds});
    const Comparison pooled = comparisons(season)[0];
    EXPECT_EQ(pooled.wins + pooled.losses + pooled.ties, c.counted);
    EXPECT_EQ(pooled.repeats, c.repeats);
    const std::vector<DriverTrack> summary = summarise(season);
    EXPECT_EQ(summary[1].lapped_races, c.counted);
    EXPECT_EQ(summary[1].alike_races, c.repeats);
    EXPECT_EQ(paired_differences(season)[0].pairs, c.counted) << "the laps compared count alike";
    if (c.repeats > 0) {
      EXPECT_NE(verdict(season, pooled).find("9 more alike to an earlier seed's, counted once"),
                std::string::npos);
      // One race is left after merging, below the six that an interval needs at the 0.05 level.
      EXPECT_NE(season_table(season, summary).find("(no CI: 1 race, 9 alike, 6 needed)"), std::string::npos)
          << season_table(season, summary);
    }
  }
}

}  // namespace
