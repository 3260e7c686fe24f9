// kartpilot-explain RECORDING [--out FILE]: re-drives a recording through the
// driver's own code, checks every recorded answer and, with --out, writes
// what the planner weighed at every tick.
//
// Exit status: 0 when every recorded answer is recomputed, 1 at the first
// that is not (named on the standard error), 2 when the recording cannot be
// read or the explanation not written. The standard output holds one summary
// line; the re-drive logs the driver's lines to no sink.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "explain.h"
#include "ledger.h"

namespace {

std::string command_text(bool is_command, kartpilot::Command command, const std::string& raw) {
  return is_command ? std::to_string(command) : "\"" + raw + "\" (not a command)";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kartpilot;
  if (explain::ledger_requested(argc, argv)) return explain::run_ledger_command(argc, argv);
  CLI::App app{"Re-drives a recording through the driver and explains every tick"};
  app.footer(explain::ledger_usage);
  std::string recording_path, out_path;
  app.add_option("recording", recording_path, "recording (JSON Lines) of a match")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--out", out_path, "write the explanation (JSON Lines) to this file");
  CLI11_PARSE(app, argc, argv);

  std::string text;
  if (!read_file(recording_path, text)) {
    std::cerr << "kartpilot-explain: cannot read " << recording_path << "\n";
    return 2;
  }
  const RecordingRead recording = read_recording(text);
  if (!recording.ok) {
    std::cerr << "kartpilot-explain: " << recording_path << ": " << recording.error << "\n";
    return 2;
  }
  // Nothing has drawn from rand() yet: this check leaves the sequence as it
  // found it, so the re-drive starts where the driver's process started.
  if (!out_path.empty() && !random_state_works()) {
    std::cerr << "kartpilot-explain: this C library's rand() state cannot be taken out and put "
                 "back, so a trace would move the driver's sequence\n";
    return 2;
  }

  std::FILE* out = nullptr;
  if (!out_path.empty()) {
    out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) {
      std::cerr << "kartpilot-explain: cannot write " << out_path << "\n";
      return 2;
    }
  }
  const std::string name = std::filesystem::path(recording_path).filename().string();
  const explain::ExplainOutcome outcome = explain::explain_recording(recording, name, out);
  if (out != nullptr && (std::ferror(out) != 0 || std::fclose(out) != 0)) {
    std::cerr << "kartpilot-explain: cannot write " << out_path << "\n";
    return 2;
  }

  if (recording.cut_short) {
    std::cerr << "kartpilot-explain: the last line of " << recording_path
              << " was cut off and is left out\n";
  }
  if (!outcome.consistent) {
    std::cerr << "kartpilot-explain: the trace disagrees with the driver at " << outcome.inconsistency
              << "\n";
    return 2;
  }
  if (outcome.has_difference) {
    const explain::Difference& d = outcome.first_difference;
    std::cerr << "kartpilot-explain: tick " << d.tick << " (line " << d.file_line + 1
              << " of " << recording_path << ") differs: recorded "
              << command_text(d.recorded_is_command, d.recorded_command, d.recorded)
              << ", recomputed " << d.recomputed << "\n";
    std::printf("%lld ticks, first difference at tick %d\n", static_cast<long long>(outcome.ticks),
                d.tick);
    return 1;
  }
  std::printf("%lld ticks, every answer reproduced\n", static_cast<long long>(outcome.ticks));
  return 0;
}
