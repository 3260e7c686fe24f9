// kartpilot-view: writes the picture of a track (and of a race on it) as SVG,
// and as PNG on request.
//
//   kartpilot-view tracks/oval.json                 -> ./oval.svg
//   kartpilot-view tracks/oval.json --replay r.jsonl --png --out race.svg
//   kartpilot-view --replay r.jsonl                 -> ./<track name>.svg, the replay's track
//   kartpilot-view recording.jsonl --tick 120       -> ./recording-tick-120.svg, the
//                                                      planner's fan at that tick
//
// The default output name is the track file's name with ".svg" or, without a
// track file, the replay's track name made a file name ("Figure eight" gives
// figure-eight.svg), in the current directory; a recording's adds the tick. A
// recording is told from a track file by its first line. A track file is
// checked as the arena checks it, and refused with the arena's reason. The
// PNG goes next to the SVG, its ".svg" ending replaced by ".png". No output
// may be one of the inputs, nor a file of a kind the tools read (a
// recording, a replay, a track file, an explanation, a ledger); each is
// written aside and renamed into place, so a failed write leaves the file
// that was there as it was.
//
// Exit status (the tools' one convention): 0 pictures written; 2 bad usage;
// 3 an input that cannot be read or is refused, an output that is an input or
// cannot be written, or no PNG converter.
//
// Index
//   - Command line   Request, describe_options
//   - Inputs         Inputs, read_inputs, check_request
//   - Picture        draw
//   - Outputs        output_names, refuse_inputs_as_outputs, refuse_other_kinds,
//                    write_png, write_outputs
//   - Main
#include <CLI/CLI.hpp>
#include <cjson/cJSON.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "cli/cli.h"
#include "explain/fan.h"
#include "files/files.h"
#include "recording/file_kind.h"
#include "recording/recording.h"
#include "arena/rules.h"
#include "view/render.h"
#include "text/text.h"
#include "track/route.h"

namespace {

using kartpilot::cli::exit_success;
using kartpilot::cli::exit_unusable;
using kartpilot::cli::exit_usage;

constexpr const char* tool = "kartpilot-view";

void say(const std::string& text) { kartpilot::cli::say(tool, text); }

//-----------------------------------------------------------------------------
// Command line
//-----------------------------------------------------------------------------

struct Request {
  std::string track_path;
  std::string replay_path;
  std::string out_path;  // empty: the default name
  bool png = false;
  int32_t skill = kartpilot::driver_skill_level;
  int32_t tick = 0;  // 0: no recording asked for
};

void describe_options(CLI::App& app, Request& request) {
  kartpilot::cli::add_version(app, tool, kartpilot::driver_version);
  app.add_option("track", request.track_path,
                 "track file (JSON) or a server's welcome line, or a recording (JSON Lines) to "
                 "draw at --tick; optional with --replay")->type_name("FILE");
  app.add_option("--replay", request.replay_path,
                 "replay file (JSON Lines) of the local race server: its cars' driven lines, on its "
                 "own track when no track file is given")->type_name("FILE");
  app.add_option("--out", request.out_path,
                 "SVG file to write (default here: the track file's name, else the replay's track "
                 "name, with .svg); never one of the inputs")->type_name("FILE");
  app.add_flag("--png", request.png, "also write a PNG next to the SVG (needs rsvg-convert)");
  kartpilot::cli::add_whole(app, "--skill", request.skill,
                 "skill level of the racing line drawn: 1 or less through tile centres, 2 a quarter "
                 "tile ahead on straights and toward the inner corner on turns, 3 and more that "
                 "line also shifted sideways over successive turns (the driver plays at " +
                     std::to_string(kartpilot::driver_skill_level) + ")",
                 INT32_MIN, INT32_MAX)
      ->capture_default_str();
  kartpilot::cli::add_whole(app, "--tick", request.tick,
                 "with a recording: the tick whose planner fan is drawn", 1, INT32_MAX);
  app.footer(
      "Exit status: 0 pictures written; 2 bad usage; 3 an input that cannot be read or is "
      "refused, an output that is an input or cannot be written, or no PNG converter.");
}

//-----------------------------------------------------------------------------
// Inputs
//-----------------------------------------------------------------------------

struct Inputs {
  std::string track_json;  // the track object as the arena read it, or the recording
  std::string replay_jsonl;
  bool recording = false;  // track_json is a recording
};

constexpr const char* track_wants = "the track argument wants a track file, a welcome line or a recording";
constexpr const char* replay_wants = "--replay wants a replay";

bool read_input(const std::string& path, std::string& text, const char* wanted) {
  kartpilot::Result<std::string> file = kartpilot::read_file(path);
  if (!file.ok()) say(file.error + "; " + wanted);
  text = std::move(file.value);
  return file.ok();
}

// A track is checked as the arena checks it, with the arena's warnings; what
// it takes (a track file or a welcome) is drawn from the track object the
// arena read.
bool check_track_as_arena(const std::string& path, std::string& track_json) {
  const std::string name = std::filesystem::path(path).stem().string();
  kartpilot::Result<kartpilot::arena::Track> load = kartpilot::arena::parse_track(track_json, name);
  if (!load.ok()) {
    say(path + ": " + load.error);
    return false;
  }
  for (const std::string& warning : load.value.warnings) say(path + ": warning: " + warning);
  track_json = std::move(load.value.file_text);
  return true;
}

// Each input is of a kind it takes, told by the first line; what it is and
// what was wanted otherwise.
bool right_kinds(const Request& request, const Inputs& inputs) {
  using kartpilot::FileKind;
  if (!request.track_path.empty()) {
    const FileKind kind = kartpilot::text_kind(inputs.track_json);
    if (kind != FileKind::track && kind != FileKind::welcome && kind != FileKind::recording) {
      say(request.track_path + ": this is " + kartpilot::file_kind_name(kind) +
          "; " + track_wants +
          (kind == FileKind::replay ? " (a replay goes with --replay)" : ""));
      return false;
    }
  }
  if (!request.replay_path.empty()) {
    const FileKind kind = kartpilot::text_kind(inputs.replay_jsonl);
    if (kind != FileKind::replay) {
      say(request.replay_path + ": this is " + kartpilot::file_kind_name(kind) +
          "; " + replay_wants);
      return false;
    }
  }
  return true;
}

std::optional<Inputs> read_inputs(const Request& request) {
  Inputs inputs;
  if (!request.track_path.empty() && !read_input(request.track_path, inputs.track_json, track_wants))
    return std::nullopt;
  if (!request.replay_path.empty() && !read_input(request.replay_path, inputs.replay_jsonl, replay_wants))
    return std::nullopt;
  if (request.track_path.empty() && inputs.replay_jsonl.empty()) {
    say("the replay " + request.replay_path + " is empty");
    return std::nullopt;
  }
  if (!right_kinds(request, inputs)) return std::nullopt;
  inputs.recording = kartpilot::text_kind(inputs.track_json) == kartpilot::FileKind::recording;
  if (!inputs.recording && !request.track_path.empty() &&
      !check_track_as_arena(request.track_path, inputs.track_json))
    return std::nullopt;
  return inputs;
}

// What the options ask for together; a message and false when it makes no sense.
bool check_request(const Request& request, bool recording) {
  if (recording && (!request.replay_path.empty() || request.tick < 1)) {
    say(request.track_path + " is a recording: give --tick N (from 1) and no --replay");
    return false;
  }
  if (!recording && request.tick != 0) {
    say("--tick needs a recording, and " + request.track_path + " is none");
    return false;
  }
  return true;
}

//-----------------------------------------------------------------------------
// Picture
//-----------------------------------------------------------------------------

std::optional<std::string> draw(const Request& request, const Inputs& inputs) {
  kartpilot::Result<std::string> picture =
      inputs.recording
          ? kartpilot::explain::render_recording_svg(inputs.track_json, request.tick)
          : kartpilot::view::render_svg(inputs.track_json, inputs.replay_jsonl, request.skill);
  if (!picture.ok()) {
    say((request.track_path.empty() ? request.replay_path : request.track_path) + ": " +
        picture.error);
    return std::nullopt;
  }
  return std::move(picture.value);
}

//-----------------------------------------------------------------------------
// Outputs
//-----------------------------------------------------------------------------

struct OutputNames {
  std::string svg;
  std::string png;  // empty: none
};

// A track name as a file name: lower case, blanks and other signs as single
// hyphens, "track" when nothing is left.
std::string file_name_of(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) != 0 || c == '_') {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "track" : out;
}

std::string png_name(const std::string& svg) {
  const std::string ending = ".svg";
  if (svg.size() > ending.size() && svg.compare(svg.size() - ending.size(), ending.size(), ending) == 0)
    return svg.substr(0, svg.size() - ending.size()) + ".png";
  return svg + ".png";
}

// The "name" of the track in the replay's header line; empty without one.
std::string replay_track_name(const std::string& replay_jsonl) {
  const std::size_t end = replay_jsonl.find('\n');
  cJSON* header = cJSON_ParseWithLength(replay_jsonl.data(),
                                        end == std::string::npos ? replay_jsonl.size() : end);
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(header, "track"), "name");
  std::string out = cJSON_IsString(name) ? name->valuestring : "";
  cJSON_Delete(header);
  return out;
}

OutputNames output_names(const Request& request, const Inputs& inputs) {
  OutputNames names;
  names.svg = request.out_path;
  if (names.svg.empty()) {
    const std::string base = request.track_path.empty()
                                 ? file_name_of(replay_track_name(inputs.replay_jsonl))
                                 : std::filesystem::path(request.track_path).stem().string();
    names.svg = base + (inputs.recording ? "-tick-" + std::to_string(request.tick) : "") + ".svg";
  }
  if (request.png) names.png = png_name(names.svg);
  return names;
}

bool refuse_inputs_as_outputs(const Request& request, const OutputNames& names) {
  for (const std::string& output : {names.svg, names.png}) {
    for (const std::string& input : {request.track_path, request.replay_path}) {
      if (output.empty() || input.empty() || !kartpilot::cli::same_file(output, input)) continue;
      say("the output " + output + " is the input " + input + " itself; give another --out");
      return true;
    }
  }
  return false;
}

bool refuse_other_kinds(const OutputNames& names) {
  for (const std::string& output : {names.svg, names.png}) {
    if (output.empty()) continue;
    const kartpilot::Result<void> refusal =
        kartpilot::files::kind_refusal("--out", output, kartpilot::FileKind::not_json, "a picture");
    if (refusal.ok()) continue;
    say(refusal.error);
    return true;
  }
  return false;
}

// The converter writes beside the final name; the PNG is renamed into place
// once whole.
std::string write_png(const OutputNames& names) {
  kartpilot::Result<kartpilot::files::AsideFile> aside = kartpilot::files::open_aside(names.png);
  if (!aside.ok()) return aside.error;
  kartpilot::files::AsideFile& file = aside.value;
  std::fclose(file.stream);
  file.stream = nullptr;
  const kartpilot::Result<void> converted = kartpilot::view::convert_to_png(names.svg, file.temp_path);
  if (!converted.ok()) {
    kartpilot::files::discard_aside(file);
    return converted.error;
  }
  return kartpilot::files::put_in_place(file).error;
}

bool write_outputs(const OutputNames& names, const std::string& svg) {
  const kartpilot::Result<void> written = kartpilot::files::write_whole_file(names.svg, svg);
  if (!written.ok()) {
    say(written.error);
    return false;
  }
  say("wrote " + names.svg);
  if (names.png.empty()) return true;
  if (const std::string error = write_png(names); !error.empty()) {
    say(error);
    return false;
  }
  say("wrote " + names.png);
  return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// Main
//-----------------------------------------------------------------------------

int main(int argc, char** argv) {
  CLI::App app{"Draws a track, the driver's route and racing line, and a replay's driven lines"};
  Request request;
  describe_options(app, request);
  if (std::optional<int> done = kartpilot::cli::parse_command_line(app, argc, argv)) return *done;
  if (request.track_path.empty() && request.replay_path.empty()) {
    say("give a track file, a --replay file, or both");
    return exit_usage;
  }
  const std::optional<Inputs> inputs = read_inputs(request);
  if (!inputs) return exit_unusable;
  if (!check_request(request, inputs->recording)) return exit_usage;
  const std::optional<std::string> picture = draw(request, *inputs);
  if (!picture) return exit_unusable;
  const OutputNames names = output_names(request, *inputs);
  if (refuse_inputs_as_outputs(request, names) || refuse_other_kinds(names)) return exit_unusable;
  return write_outputs(names, *picture) ? exit_success : exit_unusable;
}
