// kartpilot-explain --ledger FOLDER [--keep N]: the ledger mode of the tool,
// with a command line of its own.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "explain/ledger.h"
#include "recording/recording.h"
#include "text/text.h"

namespace kartpilot::explain {
namespace {

using cli::exit_outcome;
using cli::exit_success;
using cli::exit_unusable;

// Messages go through the shared helper under the tool's name; the verdict lines and totals are
// printed to the stream each report is given.
void say(const std::string& text) { cli::say("kartpilot-explain", text); }

// Prints each verdict in the order given, counting the failures on the way, then one total. Any
// failure turns the status into exit_outcome; an empty list has none and so succeeds.
int report_check(const std::vector<MatchVerdict>& verdicts, const std::string& folder, std::FILE* out) {
  int64_t failed = 0;
  for (const MatchVerdict& match : verdicts) {
    const std::string name =
        match.recording.empty() ? "ledger line " + std::to_string(match.ledger_line) : match.recording;
    std::fprintf(out, "%s: %s\n", name.c_str(), match.verdict.c_str());
    if (!match.reproduced) ++failed;
  }
  const auto count = static_cast<int64_t>(verdicts.size());
  const std::string matches = counted(count, "match", "matches");
  if (failed == 0) {
    std::fprintf(out, "%s, %s reproduced\n", matches.c_str(), count == 1 ? "it" : "every one");
    return exit_success;
  }
  std::fprintf(out, "%s, %lld not reproduced\n", matches.c_str(), static_cast<long long>(failed));
  say(std::to_string(failed) + " of the matches in " + folder + " did not reproduce");
  return exit_outcome;
}

int report_pruning(const Pruning& pruning, std::FILE* out) {
  // Comes before the test of done, so the unreadable lines are named even when the pruning failed.
  for (const std::string& line : pruning.unreadable) say(line + "; kept as it is");
  if (!pruning.done) {
    say(pruning.error);
    return exit_unusable;
  }
  std::fprintf(out, "%s kept, %lld removed (%s deleted)\n",
               counted(pruning.kept, "match", "matches").c_str(), static_cast<long long>(pruning.removed),
               counted(pruning.files_removed, "recording", "recordings").c_str());
  return exit_success;
}

// Looks at the raw words before CLI11 parses them. After "--" the words are no longer options, so
// a later "--help" does not count.
bool help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

}  // namespace

// Works on the raw words because main chooses between two command lines before either is parsed.
// Both "--ledger F" and "--ledger=F" match, "--ledgers" does not, and a recording named "--ledger"
// can still be given after "--".
bool ledger_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--ledger" || argument.starts_with("--ledger=")) return true;
  }
  return false;
}

int run_ledger_command(int argc, char** argv) {
  CLI::App app{"Checks a driver's match ledger: re-drives the recording of every match that "
               "FOLDER/matches.jsonl lists, prints one line per match with its verdict; or, with "
               "--keep, removes all but the last matches"};
  std::string folder;
  int64_t keep = -1;
  app.add_option("--ledger", folder, "folder the driver recorded into (KARTPILOT_RECORD=FOLDER/)")
      ->type_name("FOLDER")
      ->required();
  cli::add_whole(app, "--keep", keep,
                 "only prune: keep the last N matches of the ledger, remove the others' lines "
                 "and recordings",
                 0, INT64_MAX);
  app.footer("Exit status: 0 every match reproduced (or pruned); 1 some match did not reproduce; "
             "2 bad usage; 3 a ledger that cannot be read or replaced.");
  cli::add_version(app, "kartpilot-explain", driver_version);
  // "--ledger --help" asks for the help, not for a ledger in a folder named --help.
  if (help_requested(argc, argv)) return app.exit(CLI::CallForHelp());
  // A status here means parsing has already settled the run; only without one are folder and keep
  // ready for use.
  if (const std::optional<int> status = cli::parse_command_line(app, argc, argv)) return *status;

  // Asks whether the option was given, not what it holds, since --keep 0 is a valid request that
  // keeps no match. Pruning returns here, so nothing is re-driven.
  if (app.count("--keep") > 0) return report_pruning(keep_last_matches(folder, keep), stdout);

  const Result<std::vector<MatchVerdict>> check = check_ledger(folder);
  // Only an unreadable ledger ends here. A match that fails is a verdict in the list, and
  // report_check gives it the other status.
  if (!check.ok()) {
    say(check.error);
    return exit_unusable;
  }
  return report_check(check.value, folder, stdout);
}

}  // namespace kartpilot::explain
