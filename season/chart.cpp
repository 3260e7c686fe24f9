// The season at a glance: per track a group of bars, one colour per driver,
// the tallest bar being the driver with the fastest median lap there, on an
// axis from zero, with the interval of the median race as an error bar; the
// verdicts of the pairs of drivers below.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "season/season.h"

namespace kartpilot::season {

namespace {

// Renders a season's summary as one SVG string. layout_of runs first and settles the scale and
// page size in a Layout that the later steps only read, so grid lines, bars, error bars and legend
// agree on their coordinates. A lap becomes a pace, the track's fastest median divided by the
// driver's own, and y_of turns a pace into a pixel row. The pieces are appended in painting order:
// header, grid, bars, then legend and verdicts. Tracks and programs go by their index in the
// season, which fixes a bar's place and its colour.
constexpr double left = 64.0;       // room for the percentages
// The last header note has its baseline at 94, so a further note needs a larger value here.
constexpr double top = 112.0;       // title, subtitle, notes and the labels of the tallest bars
constexpr double plot_height = 260.0;
constexpr double bar_width = 30.0;
constexpr double bar_gap = 4.0;
constexpr double group_padding = 30.0;
constexpr double min_group_width = 110.0;
constexpr double legend_row = 20.0;
constexpr double char_width = 7.0;  // a rough width of a character at 12 px

const char* const palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// One decimal is a tenth of a pixel; snprintf cuts an overlong number off instead of writing past
// the buffer.
std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// The palette repeats: with ten colours the eleventh program (index 10) gets the first one again.
// Bars and legend both come through here with the same index, so they match.
const char* colour(size_t program) { return palette[program % std::size(palette)]; }

// Only content is escaped. The anchor and style go into the tag as they are, so callers must pass
// well-formed attribute text and never a name from the season.
std::string text(double x, double y, const std::string& anchor, const std::string& style,
                 std::string_view content) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" " + style +
         ">" + xml_text(content) + "</text>\n";
}

// Ends without a newline, so that error_bar can join three lines inside one group; axis adds its
// own.
std::string line(double x1, double y1, double x2, double y2, const char* stroke) {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
         num(y2) + "\" stroke=\"" + stroke + "\"/>";
}

// Where everything goes: the scale runs from 0 to ceiling (pace, 1 = the
// fastest median lap of the track).
struct Layout {
  // Stays 0 for a track where no driver completed a lap, so it must not be divided by before that
  // is ruled out.
  std::vector<double> fastest;  // per track, its fastest median lap
  double ceiling = 1.0;
  double step = 0.1;
  double group_width = 0.0;
  double plot_width = 0.0;
  double width = 0.0;
  double height = 0.0;
  double axis_y = top + plot_height;
  double legend_top = 0.0;
  std::vector<std::string> verdicts;

  // SVG's y grows downwards, hence the subtraction: pace 0 lies on axis_y (372) and the ceiling on
  // top (112). With a ceiling of 1.3, pace 1 lies at 372 - 260 / 1.3 = 172.
  double y_of(double pace) const { return axis_y - pace / ceiling * plot_height; }
};

// The pace of the median race's interval: a slower lap is a smaller pace.
std::pair<double, double> interval_pace(const Layout& l, const DriverTrack& s) {
  const double fastest = l.fastest[s.track];
  return {fastest / s.race_median_ci.high, fastest / s.race_median_ci.low};
}

Layout layout_of(const Season& season, const std::vector<DriverTrack>& summary) {
  Layout l;
  l.fastest.assign(season.tracks.size(), 0.0);
  for (const DriverTrack& s : summary) {
    if (s.median_lap_ticks <= 0.0) continue;
    double& f = l.fastest[s.track];
    // 0 means no lap seen yet; a plain minimum would keep that 0 for good.
    f = f > 0.0 ? std::min(f, s.median_lap_ticks) : s.median_lap_ticks;
  }
  // A second pass, because interval_pace needs the final fastest lap of the track. Bars end at
  // pace 1 at most, but an interval may reach beyond it when its low end is faster than the
  // fastest median.
  double highest = 1.0;
  for (const DriverTrack& s : summary) {
    if (s.median_lap_ticks > 0.0 && s.race_median_ci.known) highest = std::max(highest, interval_pace(l, s).second);
  }
  // Rounds up to a whole tenth, so 1.234 gives 1.3. The 1e-9 keeps a product a hair above a whole
  // number from adding another tenth, and the cap of 10 keeps one very wide interval from
  // flattening the bars.
  l.ceiling = std::ceil(std::min(highest, 10.0) * 10.0 - 1e-9) / 10.0;
  l.step = l.ceiling > 1.5 ? 0.5 : 0.1;
  const size_t drivers = season.programs.size();
  // The last bar has no gap after it: three drivers take 3 * 34 - 4 + 30 = 128, while two would
  // take 94 and get the minimum of 110.
  l.group_width = std::max(min_group_width, static_cast<double>(drivers) * (bar_width + bar_gap) -
                                                bar_gap + group_padding);
  size_t longest = 0;
  for (const Program& p : season.programs) longest = std::max(longest, p.name.size());
  // The verdicts are gathered here since their number sets the height and their length the width.
  // Lengths are in bytes, so a name with multibyte characters only reserves more room than it
  // needs.
  for (const Comparison& c : comparisons(season)) {
    if (c.pooled) l.verdicts.push_back(verdict(season, c));
  }
  for (const std::string& v : l.verdicts) longest = std::max(longest, v.size());
  l.plot_width = static_cast<double>(season.tracks.size()) * l.group_width;
  l.width = std::max({left + l.plot_width + 20.0, left + 24.0 + char_width * static_cast<double>(longest), 600.0});
  l.legend_top = l.axis_y + 46.0;
  // The extra 1.5 rows hold the heading and the half row that legend leaves above it. Changes to
  // the row spacing there must be matched here, or the last verdicts run off the page.
  const double verdict_rows = l.verdicts.empty() ? 0.0 : static_cast<double>(l.verdicts.size()) + 1.5;
  l.height = l.legend_top + legend_row * (static_cast<double>(drivers) + verdict_rows) + 16.0;
  return l;
}

std::string header(const Season& season, const Layout& l) {
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(l.width) + "\" height=\"" +
         num(l.height) + "\" viewBox=\"0 0 " + num(l.width) + " " + num(l.height) +
         "\" font-family=\"sans-serif\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + num(l.width) + "\" height=\"" + num(l.height) +
         "\" fill=\"#ffffff\"/>\n";
  const int32_t laps_given = season.settings.laps;
  const std::string laps = laps_given == 1  ? "1 lap"
                           : laps_given > 1 ? std::to_string(laps_given) + " laps"
                                            : "the track's laps";
  const std::string note = "font-size=\"12\" fill=\"#444444\"";
  svg += text(left, 24.0, "start", "font-size=\"16\" font-weight=\"bold\"",
              "Median lap against the fastest driver on each track");
  svg += text(left, 44.0, "start", note,
              std::to_string(season.settings.seeds) + " seeds, " +
                  (season.settings.together ? "all drivers together" : "each driver alone") + ", " +
                  laps + ", " + (season.settings.realtime ? "real time" : "lockstep") +
                  (season.interrupted ? ", interrupted" : ""));
  svg += text(left, 62.0, "start", note,
              "bar height: the track's fastest median lap / the driver's (100 % = fastest), from 0 %");
  svg += text(left, 78.0, "start", note,
              "error bar: 95 % interval of the median race's lap (6 races or more), in the same terms");
  svg += text(left, 94.0, "start", note, "above a bar: the driver's median lap in seconds");
  return svg;
}

std::string axis(const Layout& l) {
  std::string svg;
  // Rounded, because a quotient such as 1.3 / 0.1 may fall just beside 13. Each pace is then
  // computed from k, so that no error adds up from line to line.
  const long lines = std::lround(l.ceiling / l.step);
  for (long k = 0; k <= lines; ++k) {
    const double pace = static_cast<double>(k) * l.step;
    const double y = l.y_of(pace);
    svg += line(left, y, left + l.plot_width, y, "#dddddd") + "\n";
    svg += text(left - 6.0, y + 4.0, "end", "font-size=\"11\"", decimal(pace * 100.0, 0) + " %");
  }
  // Drawn after the grid so that the black axis covers the grey line at 0 %.
  svg += line(left, l.axis_y, left + l.plot_width, l.axis_y, "#000000") + "\n";
  return svg;
}

std::string error_bar(const Layout& l, const DriverTrack& s, double middle) {
  if (!s.race_median_ci.known) return "";
  const auto [low, high] = interval_pace(l, s);
  // Both ends are clamped to the ceiling, so an interval beyond the capped scale ends at the top
  // of the plot and not in the notes.
  const double y_low = l.y_of(std::min(low, l.ceiling));
  const double y_high = l.y_of(std::min(high, l.ceiling));
  return line(middle, y_low, middle, y_high, "#000000") +
         line(middle - 6.0, y_low, middle + 6.0, y_low, "#000000") +
         line(middle - 6.0, y_high, middle + 6.0, y_high, "#000000");
}

std::string bar(const Season& season, const Layout& l, const DriverTrack& s) {
  const double group_x = left + static_cast<double>(s.track) * l.group_width;
  const double bars_width = static_cast<double>(season.programs.size()) * (bar_width + bar_gap) - bar_gap;
  // Centres the bars in the group: two drivers take 64 of 110 pixels, leaving 23 on either side.
  // The place depends on the program index alone, so a driver keeps it on every track.
  const double x = group_x + (l.group_width - bars_width) / 2.0 +
                   static_cast<double>(s.program) * (bar_width + bar_gap);
  const std::string who = season.programs[s.program].name + " on " + season.tracks[s.track].label;
  // Must come before the divisions below: without a completed lap the median, and perhaps the
  // track's fastest, is 0. The driver's slot then shows the word none.
  if (s.median_lap_ticks <= 0.0) {
    return "<g><title>" + xml_text(who + ": no completed lap") + "</title>" +
           text(x + bar_width / 2.0, l.axis_y - 4.0, "middle", "font-size=\"10\" fill=\"#888888\"", "none") +
           "</g>\n";
  }
  const double pace = l.fastest[s.track] / s.median_lap_ticks;
  // Keeps a bar at least 2 pixels high, so that a very slow driver still shows.
  const double y = std::min(l.y_of(pace), l.axis_y - 2.0);
  std::string detail = who + ": median lap " + decimal(s.median_lap_ticks / ticks_per_second, 2) +
                       " s (" + decimal(pace * 100.0, 1) + " %), best " +
                       decimal(s.best_lap_ticks / ticks_per_second, 2) + " s, finished " +
                       std::to_string(s.finished) + "/" + std::to_string(s.races);
  if (s.race_median_ci.known) {
    detail += ", median race 95 % CI " + decimal(s.race_median_ci.low / ticks_per_second, 2) + " to " +
              decimal(s.race_median_ci.high / ticks_per_second, 2) + " s";
  }
  // The smaller y is the higher point: the label goes above the error bar's upper end when that
  // rises over the bar. The clamp must be the one in error_bar, or the two drift apart.
  const double label_y =
      std::min(y, s.race_median_ci.known ? l.y_of(std::min(interval_pace(l, s).second, l.ceiling)) : y);
  return "<g><title>" + xml_text(detail) + "</title>" + "<rect x=\"" + num(x) + "\" y=\"" + num(y) +
         "\" width=\"" + num(bar_width) + "\" height=\"" + num(l.axis_y - y) + "\" fill=\"" +
         colour(s.program) + "\"/>" + error_bar(l, s, x + bar_width / 2.0) + "</g>\n" +
         text(x + bar_width / 2.0, label_y - 4.0, "middle", "font-size=\"10\"",
              decimal(s.median_lap_ticks / ticks_per_second, 1));
}

std::string legend(const Season& season, const Layout& l) {
  std::string svg;
  for (size_t t = 0; t < season.tracks.size(); ++t) {
    svg += text(left + (static_cast<double>(t) + 0.5) * l.group_width, l.axis_y + 18.0, "middle",
                "font-size=\"12\"", season.tracks[t].label);
  }
  for (size_t p = 0; p < season.programs.size(); ++p) {
    const double y = l.legend_top + legend_row * static_cast<double>(p);
    svg += "<rect x=\"" + num(left) + "\" y=\"" + num(y - 11.0) +
           "\" width=\"14\" height=\"14\" fill=\"" + colour(p) + "\"/>\n";
    svg += text(left + 22.0, y, "start", "font-size=\"12\"", season.programs[p].name);
  }
  // Half a row below the last driver; the loop moves down before it writes, so the first verdict
  // falls one row under the heading.
  double y = l.legend_top + legend_row * (static_cast<double>(season.programs.size()) + 0.5);
  if (!l.verdicts.empty()) {
    svg += text(left, y, "start", "font-size=\"12\" font-weight=\"bold\"",
                "Drivers compared, per track and seed (median lap against median lap)");
  }
  for (const std::string& v : l.verdicts) {
    y += legend_row;
    svg += text(left, y, "start", "font-size=\"12\"", v);
  }
  return svg;
}

}  // namespace

std::string season_svg(const Season& season, const std::vector<DriverTrack>& summary) {
  const Layout l = layout_of(season, summary);
  std::string svg = header(season, l) + axis(l);
  // Bars come after the grid to cover its lines. The order of the summary does not move them, as
  // each finds its place from its own indices.
  for (const DriverTrack& s : summary) svg += bar(season, l, s);
  svg += legend(season, l);
  svg += "</svg>\n";
  return svg;
}

}  // namespace kartpilot::season
