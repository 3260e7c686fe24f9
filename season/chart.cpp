// The season at a glance: per track a group of bars, one colour per driver,
// the tallest bar being the driver with the fastest median lap there.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "season.h"

namespace kartpilot::season {

namespace {

constexpr double left = 64.0;       // room for the percentages
constexpr double top = 96.0;        // title, subtitle and the labels of the tallest bars
constexpr double plot_height = 260.0;
constexpr double bar_width = 30.0;
constexpr double bar_gap = 4.0;
constexpr double group_padding = 30.0;
constexpr double min_group_width = 110.0;
constexpr double legend_row = 20.0;
constexpr double char_width = 7.0;  // a rough width of a character at 12 px

const char* const palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

const char* colour(size_t program) { return palette[program % std::size(palette)]; }

std::string text(double x, double y, const std::string& anchor, const std::string& style,
                 std::string_view content) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" " + style +
         ">" + xml_text(content) + "</text>\n";
}

}  // namespace

std::string season_svg(const Season& season, const std::vector<DriverTrack>& summary) {
  const size_t drivers = season.programs.size();
  const size_t tracks = season.tracks.size();

  // Pace: the track's fastest median lap over the driver's, 1 for the fastest.
  std::vector<double> fastest(tracks, 0.0);
  for (const DriverTrack& s : summary) {
    if (s.median_lap_ticks <= 0.0) continue;
    double& f = fastest[s.track];
    f = f > 0.0 ? std::min(f, s.median_lap_ticks) : s.median_lap_ticks;
  }
  double lowest = 1.0;
  for (const DriverTrack& s : summary) {
    if (s.median_lap_ticks > 0.0) lowest = std::min(lowest, fastest[s.track] / s.median_lap_ticks);
  }
  // The axis starts at a tenth below the slowest pace, so that a few per cent
  // between drivers show as a visible difference.
  const double floor = std::clamp(std::floor((lowest - 0.02) * 10.0) / 10.0, 0.0, 0.9);
  const double step = 1.0 - floor <= 0.2 + 1e-9 ? 0.05 : 0.1;

  const double group_width =
      std::max(min_group_width, static_cast<double>(drivers) * (bar_width + bar_gap) - bar_gap +
                                    group_padding);
  size_t longest_name = 0;
  for (const Program& p : season.programs) longest_name = std::max(longest_name, p.name.size());
  const double plot_width = static_cast<double>(tracks) * group_width;
  const double width = std::max({left + plot_width + 20.0,
                                 left + 24.0 + char_width * static_cast<double>(longest_name),
                                 600.0});
  const double axis_y = top + plot_height;
  const double legend_top = axis_y + 46.0;
  const double height = legend_top + legend_row * static_cast<double>(drivers) + 16.0;

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"sans-serif\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) +
         "\" fill=\"#ffffff\"/>\n";
  const int32_t laps_given = season.settings.laps;
  const std::string laps = laps_given == 1  ? "1 lap"
                           : laps_given > 1 ? std::to_string(laps_given) + " laps"
                                            : "the track's laps";
  svg += text(left, 24.0, "start", "font-size=\"16\" font-weight=\"bold\"",
              "Median lap against the fastest driver on each track");
  svg += text(left, 44.0, "start", "font-size=\"12\" fill=\"#444444\"",
              std::to_string(season.settings.seeds) + " seeds, " +
                  (season.settings.together ? "all drivers together" : "each driver alone") + ", " +
                  laps + ", " + (season.settings.realtime ? "real time" : "lockstep") +
                  (season.interrupted ? ", interrupted" : ""));
  svg += text(left, 62.0, "start", "font-size=\"12\" fill=\"#444444\"",
              "bar height: the track's fastest median lap / the driver's (100 % = fastest)");
  svg += text(left, 78.0, "start", "font-size=\"12\" fill=\"#444444\"",
              "above a bar: the driver's median lap in seconds");

  // Grid and axis.
  const auto y_of = [&](double pace) { return axis_y - (pace - floor) / (1.0 - floor) * plot_height; };
  const long lines = std::lround((1.0 - floor) / step);
  for (long k = 0; k <= lines; ++k) {
    const double pace = floor + static_cast<double>(k) * step;
    const double y = y_of(pace);
    svg += "<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + plot_width) +
           "\" y2=\"" + num(y) + "\" stroke=\"#dddddd\"/>\n";
    svg += text(left - 6.0, y + 4.0, "end", "font-size=\"11\"", decimal(pace * 100.0, 0) + " %");
  }
  svg += "<line x1=\"" + num(left) + "\" y1=\"" + num(axis_y) + "\" x2=\"" + num(left + plot_width) +
         "\" y2=\"" + num(axis_y) + "\" stroke=\"#000000\"/>\n";

  // The bars, track by track.
  for (const DriverTrack& s : summary) {
    const double group_x = left + static_cast<double>(s.track) * group_width;
    const double bars_width = static_cast<double>(drivers) * (bar_width + bar_gap) - bar_gap;
    const double x = group_x + (group_width - bars_width) / 2.0 +
                     static_cast<double>(s.program) * (bar_width + bar_gap);
    const std::string who = season.programs[s.program].name + " on " + season.tracks[s.track].label;
    if (s.median_lap_ticks <= 0.0) {
      svg += "<g><title>" + xml_text(who + ": no completed lap") + "</title>";
      svg += text(x + bar_width / 2.0, axis_y - 4.0, "middle", "font-size=\"10\" fill=\"#888888\"",
                  "none");
      svg += "</g>\n";
      continue;
    }
    const double pace = fastest[s.track] / s.median_lap_ticks;
    const double y = std::min(y_of(pace), axis_y - 2.0);
    const std::string detail = who + ": median lap " +
                               decimal(s.median_lap_ticks / ticks_per_second, 2) + " s (" +
                               decimal(pace * 100.0, 1) + " %), best " +
                               decimal(s.best_lap_ticks / ticks_per_second, 2) + " s, finished " +
                               std::to_string(s.finished) + "/" + std::to_string(s.races);
    svg += "<g><title>" + xml_text(detail) + "</title>";
    svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(bar_width) +
           "\" height=\"" + num(axis_y - y) + "\" fill=\"" + colour(s.program) + "\"/>";
    svg += "</g>\n";
    svg += text(x + bar_width / 2.0, y - 4.0, "middle", "font-size=\"10\"",
                decimal(s.median_lap_ticks / ticks_per_second, 1));
  }
  for (size_t t = 0; t < tracks; ++t) {
    svg += text(left + (static_cast<double>(t) + 0.5) * group_width, axis_y + 18.0, "middle",
                "font-size=\"12\"", season.tracks[t].label);
  }

  // Legend.
  for (size_t p = 0; p < drivers; ++p) {
    const double y = legend_top + legend_row * static_cast<double>(p);
    svg += "<rect x=\"" + num(left) + "\" y=\"" + num(y - 11.0) + "\" width=\"14\" height=\"14\" fill=\"" +
           colour(p) + "\"/>\n";
    svg += text(left + 22.0, y, "start", "font-size=\"12\"", season.programs[p].name);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace kartpilot::season
