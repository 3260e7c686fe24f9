// kartpilot-explain RECORDING [--out FILE]: re-drives a recording through the
// driver's own code, checks every recorded answer and, with --out, writes
// what the planner weighed at every tick.
//
// Exit status (the tools' one convention): 0 when every recorded answer of at
// least one tick is recomputed; 1 for a difference, a recording without a
// tick to check, or a trace that disagrees with the driver; 2 for bad usage;
// 3 when the recording cannot be read or is none, the output is the
// recording itself or a file of another kind the tools read, or the
// explanation cannot be written. The standard output holds one summary line;
// the re-drive logs the driver's lines to no sink.
//
// The explanation is written beside its final name and put in place only
// when it is complete and holds a tick, so a run that cannot finish (or a
// signal) leaves the file that was there before as it was. A recording that
// does not reproduce is still explained (status 1): the explanation marks
// where it differs, and replaces an earlier explanation as any other does.
//
// Index
//   - Command line   Request, describe_options
//   - Input          read_input
//   - Output         open_output, finish_output
//   - Outcome        report_outcome
//   - Main
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "cli/cli.h"
#include "client/settings.h"
#include "explain/explain.h"
#include "explain/ledger.h"
#include "files/files.h"
#include "recording/file_kind.h"
#include "recording/recording.h"
#include "text/text.h"

namespace {

using kartpilot::cli::exit_outcome;
using kartpilot::cli::exit_success;
using kartpilot::cli::exit_unusable;

constexpr const char* tool = "kartpilot-explain";

void say(const std::string& text) { kartpilot::cli::say(tool, text); }

//-----------------------------------------------------------------------------
// Command line
//-----------------------------------------------------------------------------

struct Request {
  std::string recording_path;
  std::string out_path;  // empty: check only
};

void describe_options(CLI::App& app, Request& request) {
  kartpilot::cli::add_version(app, tool, kartpilot::driver_version);
  app.add_option("recording", request.recording_path,
                 "recording (JSON Lines) of a match: the driver's KARTPILOT_RECORD file or an "
                 "arena's recording-ID.jsonl")->type_name("FILE")
      ->required();
  app.add_option("--out", request.out_path,
                 "also write the explanation (JSON Lines) to this file; it must not be the "
                 "recording, and is replaced only by a complete explanation")->type_name("FILE");
  app.footer(std::string(
                 "Exit status: 0 every answer reproduced; 1 a difference, no tick to check, or a "
                 "trace that disagrees with the driver; 2 bad usage; 3 an input that cannot be "
                 "read or is no recording, or an output that cannot be written.\n\n") +
             kartpilot::explain::ledger_usage);
}

//-----------------------------------------------------------------------------
// Input
//-----------------------------------------------------------------------------

std::optional<kartpilot::Recording> read_input(const Request& request) {
  const std::string& path = request.recording_path;
  const kartpilot::Result<std::string> file = kartpilot::read_file(path);
  if (!file.ok()) {
    say(file.error + "; " + tool + " wants a recording");
    return std::nullopt;
  }
  const std::string& text = file.value;
  if (const kartpilot::FileKind kind = kartpilot::text_kind(text); kind != kartpilot::FileKind::recording) {
    say(path + ": this is " + kartpilot::file_kind_name(kind) + "; " + tool + " wants a recording");
    return std::nullopt;
  }
  kartpilot::Result<kartpilot::Recording> recording = kartpilot::read_recording(text);
  if (!recording.ok()) {
    say(path + ": " + recording.error);
    return std::nullopt;
  }
  if (!request.out_path.empty() && kartpilot::cli::same_file(path, request.out_path)) {
    say("--out " + request.out_path + " is the recording " + path +
        " itself; give another file for the explanation");
    return std::nullopt;
  }
  if (const kartpilot::Result<void> refusal = kartpilot::files::kind_refusal(
          "--out", request.out_path, kartpilot::FileKind::explanation, "an explanation");
      !request.out_path.empty() && !refusal.ok()) {
    say(refusal.error);
    return std::nullopt;
  }
  return std::move(recording.value);
}

//-----------------------------------------------------------------------------
// Output
//-----------------------------------------------------------------------------

// The explanation is written beside its final name (a signal removes it
// there) and put in place only when it holds a tick.
std::optional<kartpilot::files::AsideFile> open_output(const std::string& out_path) {
  const kartpilot::Result<kartpilot::files::AsideFile> output = kartpilot::files::open_aside(out_path);
  if (!output.ok()) {
    say(output.error);
    return std::nullopt;
  }
  kartpilot::files::remove_on_signal(output.value);
  return output.value;
}

// Puts the explanation in place when keep, else removes it. False (with a
// message) when it could not be written.
bool finish_output(kartpilot::files::AsideFile& output, bool keep) {
  const kartpilot::Result<void> written =
      keep ? kartpilot::files::put_in_place(output) : kartpilot::Result<void>{};
  if (!keep) kartpilot::files::discard_aside(output);
  kartpilot::files::keep_on_signal();
  if (!written.ok()) say(written.error);
  return written.ok();
}

//-----------------------------------------------------------------------------
// Outcome
//-----------------------------------------------------------------------------

std::string what_holds_no_tick(const kartpilot::Recording& recording) {
  kartpilot::Redrive redrive;
  kartpilot::start_redrive(redrive, recording, kartpilot::DrawSource{});
  return redrive.welcomed ? "the recording ends in the welcome: 0 ticks to check"
                          : "the recording holds no welcome (no received line is JSON): 0 ticks to "
                            "check";
}

std::string command_text(bool is_command, kartpilot::Command command, const std::string& raw) {
  return is_command ? std::to_string(command) : "\"" + raw + "\" (not a command)";
}

// When the recording's header names a player other than the driver (an
// arena's recording of another program, its bot say), a difference is no
// fault of the driver: said so after it.
std::string another_player(const kartpilot::Recording& recording) {
  if (recording.player.empty() || recording.player == kartpilot::player_name) return "";
  return "; the recording's header names the player \"" + kartpilot::replace_invalid_utf8(recording.player) +
         "\", not the driver's \"" + kartpilot::player_name + "\": it records another program";
}

int report_outcome(const Request& request, const kartpilot::Recording& recording,
                   const kartpilot::explain::ExplainOutcome& outcome, std::FILE* summary) {
  const std::string& path = request.recording_path;
  if (recording.cut_short) say("the last line of " + path + " was cut off and is left out");
  if (!outcome.consistent) {
    say("the trace disagrees with the driver at " + outcome.inconsistency);
    return exit_outcome;
  }
  if (outcome.ticks == 0) {
    say(path + ": " + what_holds_no_tick(recording) +
        (request.out_path.empty() ? "" : "; no explanation written"));
    std::fprintf(summary, "0 ticks, nothing to check\n");
    return exit_outcome;
  }
  if (outcome.has_difference) {
    const kartpilot::explain::Difference& d = outcome.first_difference;
    say("tick " + std::to_string(d.tick) + " (line " + std::to_string(d.file_line + 1) + " of " +
        path + ") differs: recorded " +
        command_text(d.recorded_is_command, d.recorded_command, d.recorded) + ", recomputed " +
        std::to_string(d.recomputed) + another_player(recording));
    std::fprintf(summary, "%s, first difference at tick %d\n",
                 kartpilot::counted(outcome.ticks, "tick", "ticks").c_str(), d.tick);
    return exit_outcome;
  }
  std::fprintf(summary, "%s, every answer reproduced\n",
               kartpilot::counted(outcome.ticks, "tick", "ticks").c_str());
  return exit_success;
}

}  // namespace

//-----------------------------------------------------------------------------
// Main
//-----------------------------------------------------------------------------

int main(int argc, char** argv) {
  if (kartpilot::explain::ledger_requested(argc, argv))
    return kartpilot::explain::run_ledger_command(argc, argv);
  CLI::App app{"Re-drives a recording through the driver and explains every tick"};
  Request request;
  describe_options(app, request);
  if (std::optional<int> done = kartpilot::cli::parse_command_line(app, argc, argv)) return *done;

  const std::optional<kartpilot::Recording> recording = read_input(request);
  if (!recording) return exit_unusable;
  // Nothing has drawn from rand() yet: this check leaves the sequence as it
  // found it, so the re-drive starts where the driver's process started.
  if (!request.out_path.empty() && !kartpilot::random_state_works()) {
    say("this C library's rand() state cannot be taken out and put back, so a trace would move "
        "the driver's sequence");
    return exit_unusable;
  }
  std::optional<kartpilot::files::AsideFile> output;
  if (!request.out_path.empty() && !(output = open_output(request.out_path))) return exit_unusable;

  const std::string name = std::filesystem::path(request.recording_path).filename().string();
  const kartpilot::explain::ExplainOutcome outcome =
      kartpilot::explain::explain_recording(*recording, name, output ? output->stream : nullptr);
  if (output && !finish_output(*output, outcome.ticks > 0)) return exit_unusable;

  return report_outcome(request, *recording, outcome, stdout);
}
