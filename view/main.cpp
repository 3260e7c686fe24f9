// kartpilot-view: writes the picture of a track (and of a race on it) as SVG,
// and as PNG on request.
//
//   kartpilot-view tracks/oval.json                 -> ./oval.svg
//   kartpilot-view tracks/oval.json --replay r.jsonl --png --out race.svg
//   kartpilot-view --replay r.jsonl                 -> ./r.svg, the replay's track
//   kartpilot-view recording.jsonl --tick 120       -> ./recording-tick-120.svg, the
//                                                      planner's fan at that tick
//
// The default output name is the track file's name (or, without a track file,
// the replay's) with ".svg", in the current directory; a recording's adds the
// tick. A recording is told from a track file by its first line. The PNG goes next to
// the SVG, its ".svg" ending replaced by ".png".
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "recording/recording.h"
#include "render.h"

namespace {

std::string png_name(const std::string& svg) {
  const std::string ending = ".svg";
  if (svg.size() > ending.size() && svg.compare(svg.size() - ending.size(), ending.size(), ending) == 0)
    return svg.substr(0, svg.size() - ending.size()) + ".png";
  return svg + ".png";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Draws a track, the driver's route and racing line, and a replay's driven lines"};
  std::string track_path, replay_path, out_path;
  bool png = false;
  int32_t skill = 99;
  int32_t tick = 0;
  app.add_option("track", track_path,
                 "track file (JSON), or a recording (JSON Lines) to draw at --tick; optional "
                 "with --replay")
      ->check(CLI::ExistingFile);
  app.add_option("--replay", replay_path, "replay file (JSON Lines) of the local race server")
      ->check(CLI::ExistingFile);
  app.add_option("--out", out_path, "SVG file to write (default: <track name>.svg here)");
  app.add_flag("--png", png, "also write a PNG next to the SVG (needs rsvg-convert)");
  app.add_option("--skill", skill, "skill level of the racing line drawn")->capture_default_str();
  app.add_option("--tick", tick, "with a recording: the tick (from 1) whose planner fan is drawn");
  CLI11_PARSE(app, argc, argv);

  if (track_path.empty() && replay_path.empty()) {
    std::cerr << "kartpilot-view: give a track file, a --replay file, or both\n";
    return 2;
  }
  std::string track_json, replay_jsonl;
  if (!track_path.empty() && !kartpilot::read_file(track_path, track_json)) {
    std::cerr << "kartpilot-view: cannot read " << track_path << "\n";
    return 1;
  }
  if (!replay_path.empty() && !kartpilot::read_file(replay_path, replay_jsonl)) {
    std::cerr << "kartpilot-view: cannot read " << replay_path << "\n";
    return 1;
  }
  if (track_path.empty() && replay_jsonl.empty()) {
    std::cerr << "kartpilot-view: the replay " << replay_path << " is empty\n";
    return 1;
  }

  const bool recording = kartpilot::is_recording(track_json);
  if (recording && (!replay_path.empty() || tick < 1)) {
    std::cerr << "kartpilot-view: " << track_path
              << " is a recording: give --tick N (from 1) and no --replay\n";
    return 2;
  }
  if (!recording && tick != 0) {
    std::cerr << "kartpilot-view: --tick needs a recording, and " << track_path
              << " is none\n";
    return 2;
  }

  kartpilot::view::RenderResult picture =
      recording ? kartpilot::view::render_recording_svg(track_json, tick)
                : kartpilot::view::render_svg(track_json, replay_jsonl, skill);
  if (!picture.ok) {
    std::cerr << "kartpilot-view: " << (track_path.empty() ? replay_path : track_path) << ": "
              << picture.error << "\n";
    return 1;
  }

  if (out_path.empty())
    out_path = std::filesystem::path(track_path.empty() ? replay_path : track_path)
                   .stem()
                   .string() + (recording ? "-tick-" + std::to_string(tick) : "") + ".svg";
  {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << picture.svg;
    out.close();
    if (!out) {
      std::cerr << "kartpilot-view: cannot write " << out_path << "\n";
      return 1;
    }
  }
  std::cerr << "kartpilot-view: wrote " << out_path << "\n";

  if (png) {
    std::string png_path = png_name(out_path);
    std::string error = kartpilot::view::convert_to_png(out_path, png_path);
    if (!error.empty()) {
      std::cerr << "kartpilot-view: " << error << "\n";
      return 1;
    }
    std::cerr << "kartpilot-view: wrote " << png_path << "\n";
  }
  return 0;
}
