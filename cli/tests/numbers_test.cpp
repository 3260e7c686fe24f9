// Every tool's number options, through the real programs: one message shape
// for a word that is no number, a number out of range and one that is not
// finite, each with the usage status; and help without the parser's type
// words.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/script_server.h"
#include "support/temp_dir.h"

namespace kartpilot {
namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::run_program;

struct Case {
  const char* program;
  // Never empty: the trace below reads the first and last word.
  std::vector<std::string> arguments;
  // Without the program's name, which the test puts in front.
  const char* message;  // the first line of the standard error
};

// With no newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs the real programs, so each row covers the option's declared range, the validator and the
// wording together. The rows on either side of a limit differ in kind: 4294967296 is a valid long
// long and is told as above the range, while the twenty-digit --laps overflows a long long and is
// told as no whole number. A bare --laps never reaches a validator; its message comes from the
// missing-value branch of parse_command_line. The "port" row has no dashes because it is a
// positional argument.
TEST(NumberOptions, EveryToolWordsABadNumberOneWay) {
  const Case cases[] = {
      {KARTPILOT_ARENA_BINARY, {"--tick-timeout", "nan"}, "--tick-timeout: nan is not a number"},
      {KARTPILOT_ARENA_BINARY, {"--join-timeout", "nan"}, "--join-timeout: nan is not a number"},
      {KARTPILOT_ARENA_BINARY, {"--welcome-timeout", "nan"}, "--welcome-timeout: nan is not a number"},
      {KARTPILOT_ARENA_BINARY, {"--welcome-timeout", "inf"}, "--welcome-timeout: inf is not a number"},
      {KARTPILOT_ARENA_BINARY, {"--tick-timeout", "2s"}, "--tick-timeout: 2s is not a number"},
      {KARTPILOT_ARENA_BINARY, {"--tick-timeout", "0"}, "--tick-timeout: 0 is below 0.001"},
      {KARTPILOT_ARENA_BINARY, {"--join-timeout", "1e9"}, "--join-timeout: 1e9 is above 86400"},
      {KARTPILOT_ARENA_BINARY, {"--laps", "99999999999999999999"},
       "--laps: 99999999999999999999 is not a whole number"},
      {KARTPILOT_ARENA_BINARY, {"--laps", "1.5"}, "--laps: 1.5 is not a whole number"},
      {KARTPILOT_ARENA_BINARY, {"--laps", "0"}, "--laps: 0 is below 1"},
      {KARTPILOT_ARENA_BINARY, {"--laps"}, "--laps: no value was given"},
      {KARTPILOT_SEASON_BINARY, {"--jobs"}, "--jobs: no value was given"},
      {KARTPILOT_ARENA_BINARY, {"--laps", "1001"}, "--laps: 1001 is above 1000"},
      {KARTPILOT_ARENA_BINARY, {"--seed", "4294967296"}, "--seed: 4294967296 is above 4294967295"},
      {KARTPILOT_ARENA_BINARY, {"--seed", "-1"}, "--seed: -1 is below 0"},
      {KARTPILOT_ARENA_BINARY, {"--port", "0x10"}, "--port: 0x10 is not a whole number"},
      {KARTPILOT_ARENA_BOT, {"127.0.0.1", "70000"}, "port: 70000 is above 65535"},
      {KARTPILOT_EXPLAIN_BINARY, {"--ledger", "x", "--keep", "-1"}, "--keep: -1 is below 0"},
      {KARTPILOT_EXPLAIN_BINARY, {"--ledger", "x", "--keep", "all"}, "--keep: all is not a whole number"},
      {KARTPILOT_SEASON_BINARY, {"--seeds", "abc"}, "--seeds: abc is not a whole number"},
      {KARTPILOT_SEASON_BINARY, {"--jobs", "0"}, "--jobs: 0 is below 1"},
      {KARTPILOT_SEASON_BINARY, {"race", "--seed", "0", "--track", "t", "--out", "o"},
       "--seed: 0 is below 1"},
      {KARTPILOT_VIEW_BINARY, {"t.json", "--tick", "0"}, "--tick: 0 is below 1"},
      {KARTPILOT_VIEW_BINARY, {"t.json", "--skill", "high"}, "--skill: high is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0] + " " + c.arguments.back());
    ProgramOptions options;
    // The messages compared below go to the standard error, so it has to be captured.
    options.capture_error = true;
    const ProgramRun run = run_program(c.program, c.arguments, options);
    // An exit status means something only after a normal exit; a failure here ends the whole test,
    // not just this case.
    ASSERT_TRUE(run.exited);
    // The value of exit_usage in cli/cli.h; a change to that number has to be made here as well.
    EXPECT_EQ(run.exit_status, 2);
    // Under the program's own name, as every line a tool writes there.
    EXPECT_EQ(first_line(run.error_output),
              std::filesystem::path(c.program).filename().string() + ": " + c.message);
  }
}

// A whole number reads as decimal whatever its leading zeros: 010 seeds are
// ten races of one track, not eight.
TEST(NumberOptions, LeadingZerosAreDecimal) {
  const test_support::TempDir dir;
  const std::string out = dir / "season";
  const ProgramRun run = run_program(KARTPILOT_SEASON_BINARY,
                                     {"plan", "--seeds", "010", "--tracks", KARTPILOT_TRACK,
                                      "--out", out, "--", KARTPILOT_BINARY});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 0);
  // The plan is expected to print one line per race: one track times ten seeds. Read as octal,
  // "010" would give 8 lines.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 10) << run.output;
  std::filesystem::remove_all(out);
}

// Whether a help text holds a parser's type word as a whole word, or a range
// in brackets. Written without std::regex, which g++ 12 warns about inside
// itself when sanitizers are on.
bool names_a_type_word(const std::string& text) {
  // The form in which the parser's own range check describes itself, as in "INT in [1 - 10]";
  // ranges here are written "(1 to 10)" instead.
  if (text.find(" in [") != std::string::npos) return true;
  static const char* const type_words[] = {"INT", "UINT", "FLOAT", "NUMBER", "POSITIVE", "TEXT"};
  // The underscore counts as part of a word, so TEXT_FILE is not taken for TEXT. The cast keeps
  // isalnum defined for bytes above 127, which are negative where char is signed.
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The step is left to the body: one character past a separator, or a whole word at once.
  for (std::size_t i = 0; i < text.size();) {
    if (!word_char(text[i])) { ++i; continue; }
    std::size_t end = i;
    while (end < text.size() && word_char(text[end])) ++end;
    // A view into text, with no copy; text outlives it. The comparison is of whole words and minds
    // case, so "PRINT" does not match INT and "text" does not match TEXT.
    const std::string_view word(text.data() + i, end - i);
    for (const char* type_word : type_words) {
      if (word == type_word) return true;
    }
    // Going on from the word's end keeps its tail from being tested as a word of its own.
    i = end;
  }
  return false;
}

TEST(NumberOptions, HelpShowsRangesAsPeopleWriteThemAndNoTypeWords) {
  // The program comes first and its arguments follow. Subcommands are listed separately, since
  // each has a help text of its own that the main one need not show.
  const std::vector<std::vector<std::string>> helps = {
      {KARTPILOT_ARENA_BINARY, "--help"},         {KARTPILOT_ARENA_BOT, "--help"},
      {KARTPILOT_SEASON_BINARY, "--help"},        {KARTPILOT_SEASON_BINARY, "race", "--help"},
      {KARTPILOT_SEASON_BINARY, "plan", "--help"}, {KARTPILOT_VIEW_BINARY, "--help"},
      {KARTPILOT_EXPLAIN_BINARY, "--help"},       {KARTPILOT_EXPLAIN_BINARY, "--ledger", "x", "--help"},
      {KARTPILOT_SEASON_BINARY, "compare", "--help"}, {KARTPILOT_SEASON_BINARY, "summary", "--help"},
  };
  for (const std::vector<std::string>& help : helps) {
    SCOPED_TRACE(help[0] + " " + help[1]);
    const ProgramRun run =
        run_program(help[0], std::vector<std::string>(help.begin() + 1, help.end()));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(names_a_type_word(run.output)) << run.output;
  }
  // The loop shows only what help must not hold; this checks that the replacement is there. The
  // space after "--laps N" makes N the whole type word. "(1 to 1000)" matches the --laps limit
  // tested above, and "(0.001 to 3600)" shows a fractional bound printed without trailing digits.
  const ProgramRun arena = run_program(KARTPILOT_ARENA_BINARY, {"--help"});
  EXPECT_NE(arena.output.find("--laps N "), std::string::npos) << arena.output;
  EXPECT_NE(arena.output.find("(1 to 1000)"), std::string::npos) << arena.output;
  EXPECT_NE(arena.output.find("(0.001 to 3600)"), std::string::npos) << arena.output;
}

}  // namespace
}  // namespace kartpilot
