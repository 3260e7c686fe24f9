// Verdicts of real seasons and real compares: the real arena, the real
// driver, the arena's bot, and small programs that crash or never lap.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/processes.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using namespace season_test;
using kartpilot::exact_member;

// The tests look for these same strings in the output, because a driver is named there by its
// command words.
const std::string kartpilot = KARTPILOT_BINARY;
const std::string bot = KARTPILOT_ARENA_BOT;
const std::string oval = std::string(KARTPILOT_TRACKS) + "/oval.json";
const std::string figure_eight = std::string(KARTPILOT_TRACKS) + "/figure-eight.json";

// An executable shell script in dir.
std::string script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path file = dir / name;
  // The temporary stream closes at the end of this statement. A script still open for writing
  // could not be executed.
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
  return file.string();
}

std::vector<std::string> with_programs(std::vector<std::string> args,
                                       const std::vector<std::vector<std::string>>& programs) {
  // Each program gets its own "--" in front, so its options, such as the bot's --throttle-only,
  // stay with it instead of being read as the season's.
  for (const auto& p : programs) {
    args.push_back("--");
    args.insert(args.end(), p.begin(), p.end());
  }
  return args;
}

// A season on the tracks with seeds 1..seeds, one lap.
Finished small(const fs::path& dir, const std::vector<std::string>& tracks, int seeds, bool together,
               const std::vector<std::vector<std::string>>& programs) {
  std::vector<std::string> args{"--tracks"};
  args.insert(args.end(), tracks.begin(), tracks.end());
  args.insert(args.end(), {"--seeds", std::to_string(seeds), "--laps", "1", "--jobs", "8", "--out",
                           (dir / "out").string()});
  // Added before with_programs() appends the first "--"; after that it would belong to a driver's
  // command.
  if (together) args.push_back("--together");
  return season(dir, with_programs(args, programs));
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SeasonVerdictsRaced, TheDriverIsFasterThanTheBotOnEveryTrack) {
  const fs::path dir = scratch("verdict-driver-bot");
  const Finished f = small(dir, {oval, figure_eight}, 6, false, {{kartpilot}, {bot}});
  ASSERT_EQ(f.status, 0) << f.err;
  // The pooled verdict has nothing between the driver's name and " by ", while a track's verdict
  // has " on <label>" there, so the three strings pick out three different lines.
  for (const char* where : {" by ", " on oval by ", " on figure-eight by "}) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(holds(f.out, kartpilot + " is faster than " + bot + where)) << f.out;
  }
  // Every median race has its interval with six seeds.
  EXPECT_FALSE(holds(f.out, "no CI")) << f.out;
  Json doc = parse_file(dir / "out" / "season.json");
  ASSERT_TRUE(doc);
  EXPECT_EQ(exact_member(doc.get(), "version")->valueint, 2);
  const cJSON* verdicts = exact_member(exact_member(doc.get(), "statistics"), "verdicts");
  // Two drivers make one pair, which gives the pooled verdict and one for each of the two tracks,
  // pooled first.
  ASSERT_EQ(cJSON_GetArraySize(verdicts), 3);
  const cJSON* pooled = cJSON_GetArrayItem(verdicts, 0);
  EXPECT_TRUE(cJSON_IsNull(exact_member(pooled, "track")));
  // Six seeds on each of two tracks make 12 pairs, and the driver has to win them all.
  EXPECT_EQ(exact_member(pooled, "wins")->valueint, 12);
  EXPECT_STREQ(exact_member(pooled, "decision")->valuestring, "faster");
  EXPECT_GT(exact_member(pooled, "effect_percent")->valuedouble, 0.0);
}

TEST(SeasonVerdictsRaced, TheDriverAgainstItselfShowsNoDifferenceAloneAndTogether) {
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "together" : "alone");
    const fs::path dir = scratch(together ? "verdict-self-together" : "verdict-self-alone");
    const Finished f = small(dir, {oval}, 6, together, {{kartpilot}, {kartpilot}});
    ASSERT_EQ(f.status, 0) << f.err;
    // The same command given twice is told apart by #0 and #1. The open bracket at the end leaves
    // the count of pairs and the interval free.
    EXPECT_TRUE(holds(f.out, "  no difference shown between " + kartpilot + " #0 and " + kartpilot + " #1 ("))
        << f.out;
  }
}

TEST(SeasonVerdictsRaced, TheDriverStartedASecondLateIsSlower) {
  // late_start.py answers the first 30 ticks (a second) with no key pressed,
  // then passes the driver's answers on: every seed's race is the driver's
  // own, a second later.
  const fs::path dir = scratch("verdict-late");
  // The name expected in the verdict is the command's words joined by spaces, so it has to match
  // the three words passed below.
  const std::string late = std::string(KARTPILOT_SEASON_TESTS) + "/late_start.py 30 " + kartpilot;
  const Finished f = small(dir, {oval}, 6, false,
                           {{std::string(KARTPILOT_SEASON_TESTS) + "/late_start.py", "30", kartpilot},
                            {kartpilot}});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(holds(f.out, "  " + late + " is slower than " + kartpilot + " by ")) << f.out;
  // Thirty ticks are one second, and each of the six pairs differs by just that, so the median and
  // both ends of its interval coincide at 1.00.
  EXPECT_TRUE(holds(f.out, "median 1.00 s (95 % CI 1.00 to 1.00) over 6 pairs")) << f.out;
}

TEST(SeasonVerdictsRaced, ADriverThatCrashesOrNeverLapsLosesAndTheSeasonSaysSo) {
  const fs::path dir = scratch("verdict-crashes");
  // Each plays as the bot for a second (time enough to join however busy
  // the machine; it may finish meanwhile), then crashes: status 3, or
  // SIGSEGV. A crash loses whether the laps were done or not.
  const std::string plays = "\"" + bot + "\" \"$@\" & p=$!\nsleep 1\nkill -9 $p 2>/dev/null\n";
  const std::string exits = script(dir, "exits", plays + "exit 3\n");
  // The signal goes to the shell itself ($$), so the season sees a process killed by signal 11 and
  // not an exit status.
  const std::string segv = script(dir, "segv", plays + "kill -SEGV $$\n");
  const Finished f = small(dir, {oval}, 8, false,
                           {{kartpilot}, {exits}, {segv}, {bot, "--throttle-only"}});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(holds(f.out, "8 (exit status 3)")) << f.out;
  EXPECT_TRUE(holds(f.out, "8 (signal 11)")) << f.out;
  EXPECT_TRUE(holds(f.out, "crashed: " + exits + " on oval in 8 of 8 races (first: exit status 3)")) << f.out;
  // Four drivers give six pairs in a family, so the correction has to be mentioned; with two
  // drivers a family holds a single verdict.
  EXPECT_TRUE(holds(f.out, "Holm's correction")) << f.out;
  for (const std::string& loser : {exits, segv, bot + " --throttle-only"}) {
    // None of the three losers finishes a race in the season's sense, so the verdict rests on wins
    // alone and has no time difference to quote.
    SCOPED_TRACE(loser);
    // 8 of 8: p = 2 / 256, times 6 verdicts at most by Holm: 0.047.
    EXPECT_TRUE(holds(f.out, "  " + kartpilot + " is faster than " + loser + " (no pair both finished"))
        << f.out;
  }
  Json doc = parse_file(dir / "out" / "season.json");
  ASSERT_TRUE(doc);
  EXPECT_STREQ(exact_member(exact_member(doc.get(), "statistics"), "correction")->valuestring, "holm");
}

TEST(SeasonVerdictsRaced, CompareDecidesBetterAgainstTheBotAndNotBetterAgainstItself) {
  // status and line are matched exactly, whereas most_pairs is only an upper bound on the number
  // printed after "after ".
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> programs;
    int status;
    std::string line;
    int most_pairs;
  };
  // In the first case, with p0 0.5 and p1 0.6, a win weighs ln(1.2) = 0.182 and the bound is
  // ln(0.95 / 0.05) = 2.94. Seventeen straight wins reach it, and 24 leaves some room. In the last
  // case the limit of 3 is passed at 4, because the test expects pairs to arrive two at a time,
  // one per track.
  const Case cases[] = {
      {"the driver as the candidate against the bot", {}, {{bot}, {kartpilot}}, 0,
       "the candidate " + kartpilot + " is better than " + bot + ": decided after ", 24},
      // Ties only: with p1 0.9 a tie weighs ln(0.36) / 2 = -0.51, and six
      // reach ln(0.05 / 0.95) = -2.94.
      {"the driver against itself", {"--p1", "0.9"}, {{kartpilot}, {kartpilot}}, 1,
       "the candidate " + kartpilot + " #1 is not better than " + kartpilot + " #0: decided after 6 pairs", 6},
      {"the race limit first", {"--max-pairs", "3"}, {{kartpilot}, {kartpilot}}, 4,
       "undecided whether the candidate " + kartpilot + " #1 is better than " + kartpilot +
           " #0: stopped after 4 pairs",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied for each case, so no race folders of the case before are left for this
    // one to find.
    const fs::path dir = scratch("compare");
    std::vector<std::string> args{"compare", "--tracks", oval, figure_eight, "--laps", "1",
                                  "--jobs", "8", "--out", (dir / "out").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Finished f = season(dir, with_programs(args, c.programs));
    // The exit status carries the decision: 0 for better, 1 for not better, 4 for undecided. A
    // usage error is 2, as the next test checks.
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_TRUE(holds(f.out, c.line)) << f.out;
    EXPECT_TRUE(holds(f.err, "kartpilot-season: 2 pairs: the candidate won ")) << f.err;
    const size_t after = f.out.find("after ");
    ASSERT_NE(after, std::string::npos);
    // "after " is six characters long, and stoi stops at the space behind the number.
    EXPECT_LE(std::stoi(f.out.substr(after + 6)), c.most_pairs) << f.out;
    // Its races are a season's race folders.
    const Finished summary = season(dir, {"summary", (dir / "out").string()});
    // The second run has overwritten stdout.txt in dir, which does not matter to f, whose text was
    // read before.
    EXPECT_EQ(summary.status, 0) << summary.err;
  }
}

TEST(SeasonVerdictsRaced, CompareRefusesWhatItCannotTest) {
  const fs::path dir = scratch("compare-usage");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string out = (dir / "out").string();
  const Case cases[] = {
      {"one program", {"compare", "--out", out, "--", kartpilot}, "wants two driver programs"},
      {"alpha too large", {"compare", "--alpha", "0.5", "--out", out, "--", kartpilot, "--", bot},
       "--alpha wants a chance above 0 and below 0.5"},
      {"p1 not above p0", {"compare", "--p1", "0.5", "--out", out, "--", kartpilot, "--", bot},
       "--p0 below --p1"},
      {"no number", {"compare", "--beta", "often", "--out", out, "--", kartpilot, "--", bot},
       "often is not a number"},
  };
  // All cases share one folder. That works because none of them may create out, so a case that did
  // would also fail the ones after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished f = season(dir, c.args);
    EXPECT_EQ(f.status, 2);
    EXPECT_TRUE(holds(f.err, c.message)) << f.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing raced";
  }
}

}  // namespace
