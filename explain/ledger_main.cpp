// kartpilot-explain --ledger FOLDER [--keep N]: the ledger mode of the tool,
// with a command line of its own.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/cli.h"
#include "explain/ledger.h"
#include "recording/recording.h"

namespace kartpilot::explain {
namespace {

using cli::exit_outcome;
using cli::exit_success;
using cli::exit_unusable;

void say(const std::string& text) { cli::say("kartpilot-explain", text); }

int report_check(const LedgerCheck& check, const std::string& folder, std::FILE* out) {
  int64_t failed = 0;
  for (const MatchVerdict& match : check.matches) {
    const std::string name =
        match.recording.empty() ? "ledger line " + std::to_string(match.ledger_line) : match.recording;
    std::fprintf(out, "%s: %s\n", name.c_str(), match.verdict.c_str());
    if (!match.reproduced) ++failed;
  }
  const auto count = static_cast<long long>(check.matches.size());
  if (failed == 0) {
    std::fprintf(out, "%lld matches, every one reproduced\n", count);
    return exit_success;
  }
  std::fprintf(out, "%lld matches, %lld not reproduced\n", count, static_cast<long long>(failed));
  say(std::to_string(failed) + " of the matches in " + folder + " did not reproduce");
  return exit_outcome;
}

}  // namespace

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
      ->required();
  cli::add_whole(app, "--keep", keep,
                 "only prune: keep the last N matches of the ledger, remove the others' lines "
                 "and recordings",
                 0, INT64_MAX);
  app.footer("Exit status: 0 every match reproduced (or pruned); 1 some match did not reproduce; "
             "2 bad usage; 3 a ledger that cannot be read or replaced.");
  cli::add_version(app, "kartpilot-explain", driver_version);
  if (const std::optional<int> status = cli::parse_command_line(app, argc, argv)) return *status;

  if (keep >= 0) {
    const Pruning pruning = keep_last_matches(folder, keep);
    if (!pruning.done) {
      say(pruning.error);
      return exit_unusable;
    }
    std::printf("%lld matches kept, %lld removed (%lld recordings deleted)\n",
                static_cast<long long>(pruning.kept), static_cast<long long>(pruning.removed),
                static_cast<long long>(pruning.files_removed));
    return exit_success;
  }

  const LedgerCheck check = check_ledger(folder);
  if (!check.read) {
    say(check.error);
    return exit_unusable;
  }
  return report_check(check, folder, stdout);
}

}  // namespace kartpilot::explain
