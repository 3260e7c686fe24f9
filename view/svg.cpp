// Drawing a Scene as SVG text, layer by layer: grass, road pieces, modifier
// areas, checkpoints, the route, the driven lines, the racing line, the
// planner's fan, boxes and start slots, the tile numbers and the legend.
//
// Road geometry: a straight is a band that keeps `road_inset` pixels from
// each closed side; a corner is a quarter ring around the tile corner it bends
// around, between the radii `road_inset` and tile size - `road_inset`
// (elliptical when the tiles are not square); a crossing is both bands. On
// tiles smaller than 4 * `road_inset` the inset shrinks to a quarter tile.
//
// Index
//   - Measures       Kind, kind_of, put, finite, Layout, layout_of, shape_at, inside
//   - Road pieces    RoadPaths, horizontal_band, vertical_band, quarter_ring, road_piece
//   - Layers         draw_ground, draw_modifiers, checkpoint_tiles, badge,
//                    draw_checkpoint_frames, draw_checkpoint_badges, arrow_head,
//                    draw_route, top_speed, draw_traces, draw_line
//   - Planner fan    score_range, path_from, draw_fan, box_mark, start_mark,
//                    draw_marks, draw_tile_numbers
//   - Legend         seconds_text, wrap, Legend, command_words, score_text,
//                    fan_legend, legend_of
//   - Helpers        speed_colour, svg_number
//   - The picture    draw_svg
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "view/scene.h"
#include "text/text.h"

namespace kartpilot::view {
namespace {

//-----------------------------------------------------------------------------
// Measures
//-----------------------------------------------------------------------------

constexpr float road_inset = 20.0f;  // pixels between a closed side and the road
// Counted in the legend's own units. draw_svg multiplies it by legend_scale, so at a scale of 2
// the legend takes 600 pixels of the picture.
constexpr double legend_width = 300.0;

constexpr const char* grass_colour = "#3f7d38";
constexpr const char* road_colour = "#5c6064";
constexpr const char* kerb_colour = "#e9e9e4";
constexpr const char* line_colour = "#d500f9";
constexpr const char* badge_colour = "#ffd54f";
constexpr const char* ink = "#1d1d1f";
constexpr const char* font = "DejaVu Sans, Verdana, sans-serif";

// Both pointers refer to string literals from kind_of, so a Kind is free to copy and has nothing
// to release.
struct Kind {
  const char* label;
  const char* colour;
};

// A value outside the enumeration (only a cast makes one) is drawn as grass,
// as the decoder reads an unknown word. Oil is a purple sheen: a dark grey
// would be lost on the road.
Kind kind_of(TileType type) {
  // Grass leaves the switch and shares the final return with values outside the enumeration, which
  // keeps the two looking the same.
  switch (type) {
    case TileType::track: return {"track surface", "#a7adb3"};
    case TileType::grass: break;
    case TileType::wall: return {"wall", "#3e2723"};
    case TileType::ice: return {"ice", "#81d4fa"};
    case TileType::oil: return {"oil", "#6a1b9a"};
    case TileType::booster: return {"booster", "#ff9100"};
    case TileType::startarea: return {"start area", "#ffffff"};
    case TileType::mud: return {"mud", "#8d6e63"};
    case TileType::water: return {"water", "#1565c0"};
    case TileType::banana: return {"banana", "#ffee58"};
  }
  return {"grass", "#2e7d32"};
}

std::string n(double value) { return svg_number(value); }

// Appends every part to out. Chains of + starting from a literal make GCC 12
// warn falsely (-Wrestrict) where a temporary is prepended to, so hot path
// pieces are appended instead.
template <class... Parts>
void put(std::string& out, const Parts&... parts) {
  (out.append(parts), ...);
}

// Layers test points with this before writing them: svg_number turns NaN and infinity into "0",
// which would drag a shape to the grid's edge instead of leaving it out.
bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The picture's measures, all in track pixels.
struct Layout {
  double tw = 0, th = 0;      // tile size
  double inset = 0;           // road inset
  double unit = 1;            // stroke and mark scale: 1 for 128-pixel tiles
  double font = 12;           // tile number size
  // The shift of the whole track group. Shapes inside that group use plain track coordinates from
  // 0, while the tile numbers add it themselves.
  double ox = 0, oy = 0;      // grid origin
  double grid_w = 0, grid_h = 0;
  double lx = 0, ly = 0;      // legend origin
  double legend_scale = 1;
};

// Works out the sizes once for all layers. For 10 x 6 tiles of 128 pixels: inset 20, unit 1, font
// 15.36, margin 36.86, grid 1280 x 768, legend scale 768 / 600 = 1.28, and the legend begins at x
// = 1353.73.
Layout layout_of(const TrackMap& track) {
  Layout l;
  // A tile size below 1 counts as 1, so the road measures derived from it stay positive.
  l.tw = std::max(track.tile_width, 1);
  l.th = std::max(track.tile_height, 1);
  double small = std::min(l.tw, l.th);
  // With 64-pixel tiles this is 16 instead of 20, leaving a road 32 wide. Capped at a quarter, the
  // two insets together take at most half of the shorter tile side.
  l.inset = std::min(static_cast<double>(road_inset), small / 4.0);
  l.unit = std::clamp(small / 128.0, 0.5, 4.0);
  l.font = std::clamp(small * 0.12, 9.0, 28.0);
  double margin = l.font * 2.4;
  l.ox = margin;
  l.oy = margin;
  l.grid_w = std::max(track.columns, 0) * l.tw;
  l.grid_h = std::max(track.rows, 0) * l.th;
  // Follows the shorter grid side so that the legend stays readable when a large picture is shown
  // reduced. Grids up to 600 pixels keep scale 1, and from 2400 pixels on it stays at 4.
  l.legend_scale = std::clamp(std::min(l.grid_w, l.grid_h) / 600.0, 1.0, 4.0);
  l.lx = l.ox + l.grid_w + margin;
  l.ly = l.oy;
  return l;
}

// Tiles lie row by row in one vector. The index is formed in 64 bits so that y * columns cannot
// overflow, and a vector shorter than the grid reads as blank. x is not compared with columns: x
// == columns would give the next row's first tile, so the caller must stay in range.
TileShape shape_at(const TrackMap& track, int32_t x, int32_t y) {
  int64_t index = static_cast<int64_t>(y) * track.columns + x;
  if (index < 0 || index >= static_cast<int64_t>(track.tiles.size())) return TileShape::blank;
  return track.tiles[static_cast<size_t>(index)];
}

bool inside(const TrackMap& track, TilePos t) {
  return t.tile_x >= 0 && t.tile_x < track.columns && t.tile_y >= 0 && t.tile_y < track.rows;
}

//-----------------------------------------------------------------------------
// Road pieces
//-----------------------------------------------------------------------------

struct RoadPaths {
  // The pieces of the whole grid are collected in one pair of strings, which become two path
  // elements. Each piece begins with an absolute M, so it does not depend on where the previous
  // one ended.
  std::string fill;   // road surface
  std::string kerbs;  // edges along the closed sides
};

// For a 128-pixel tile at the origin this gives "M0 20h128v88h-128z". It leaves the kerbs to
// road_piece, because a crossing needs other edges than a straight.
void horizontal_band(const Layout& l, double tx, double ty, RoadPaths& p) {
  p.fill += "M" + n(tx) + " " + n(ty + l.inset) + "h" + n(l.tw) + "v" + n(l.th - 2 * l.inset) +
            "h" + n(-l.tw) + "z";
}

// Runs right, down and left like horizontal_band. The equal direction matters in a crossing: under
// SVG's default nonzero rule the overlap stays filled, while opposite directions would cancel and
// leave a hole.
void vertical_band(const Layout& l, double tx, double ty, RoadPaths& p) {
  p.fill += "M" + n(tx + l.inset) + " " + n(ty) + "h" + n(l.tw - 2 * l.inset) + "v" + n(l.th) +
            "h" + n(-(l.tw - 2 * l.inset)) + "z";
}

// A quarter ring around the corner (cx, cy); (sx, sy) points from the
// corner into the tile.
void quarter_ring(const Layout& l, double cx, double cy, double sx, double sy, RoadPaths& p) {
  // The outer arc has a radius for each axis, so it meets the neighbouring bands on tiles that are
  // not square. The inner arc uses the inset for both.
  double rx = l.tw - l.inset, ry = l.th - l.inset, ri = l.inset;
  // SVG's y axis points down, so sweep 1 turns clockwise on the screen. The outer arc goes from
  // the horizontal end to the vertical one, which is clockwise when sx and sy have the same sign;
  // the inner arc returns and takes the opposite flag.
  int sweep = sx * sy > 0 ? 1 : 0;
  // Traced for corner_nw on a 128-pixel tile at the origin: outer_a is "108 0", outer_b "0 108",
  // inner_b "0 20" and inner_a "20 0".
  std::string outer_a = n(cx + sx * rx) + " " + n(cy);
  std::string outer_b = n(cx) + " " + n(cy + sy * ry);
  std::string inner_b = n(cx) + " " + n(cy + sy * ri);
  std::string inner_a = n(cx + sx * ri) + " " + n(cy);
  std::string outer_arc = "A" + n(rx) + " " + n(ry) + " 0 0 " + std::to_string(sweep) + " ";
  std::string inner_arc = "A" + n(ri) + " " + n(ri) + " 0 0 " + std::to_string(1 - sweep) + " ";
  p.fill += "M" + outer_a + outer_arc + outer_b + "L" + inner_b + inner_arc + inner_a + "z";
  // The second M lifts the pen, so the two ends where the road runs on into the next tiles get no
  // kerb.
  p.kerbs += "M" + outer_a + outer_arc + outer_b + "M" + inner_b + inner_arc + inner_a;
}

// Appends one tile's surface and edges at pixel (tx, ty). A corner's name tells which tile corner
// the ring is centred on, and the road leaves through the two sides that meet there: corner_se
// opens to the bottom and the right.
void road_piece(const Layout& l, TileShape shape, double tx, double ty, RoadPaths& p) {
  double in = l.inset;
  switch (shape) {
    case TileShape::horizontal:
      horizontal_band(l, tx, ty, p);
      p.kerbs += "M" + n(tx) + " " + n(ty + in) + "h" + n(l.tw) + "M" + n(tx) + " " +
                 n(ty + l.th - in) + "h" + n(l.tw);
      break;
    case TileShape::vertical:
      vertical_band(l, tx, ty, p);
      p.kerbs += "M" + n(tx + in) + " " + n(ty) + "v" + n(l.th) + "M" + n(tx + l.tw - in) + " " +
                 n(ty) + "v" + n(l.th);
      break;
    case TileShape::corner_se: quarter_ring(l, tx + l.tw, ty + l.th, -1, -1, p); break;
    case TileShape::corner_sw: quarter_ring(l, tx, ty + l.th, 1, -1, p); break;
    case TileShape::corner_ne: quarter_ring(l, tx + l.tw, ty, -1, 1, p); break;
    case TileShape::corner_nw: quarter_ring(l, tx, ty, 1, 1, p); break;
    case TileShape::crossing: {
      horizontal_band(l, tx, ty, p);
      vertical_band(l, tx, ty, p);
      // The crossing's kerbs are four L shapes, one in each tile corner, since all four sides are
      // open. On a 128-pixel tile at the origin the first is "M0 20H20V0".
      double x0 = tx, x1 = tx + in, x2 = tx + l.tw - in, x3 = tx + l.tw;
      double y0 = ty, y1 = ty + in, y2 = ty + l.th - in, y3 = ty + l.th;
      p.kerbs += "M" + n(x0) + " " + n(y1) + "H" + n(x1) + "V" + n(y0);
      p.kerbs += "M" + n(x3) + " " + n(y1) + "H" + n(x2) + "V" + n(y0);
      p.kerbs += "M" + n(x0) + " " + n(y2) + "H" + n(x1) + "V" + n(y3);
      p.kerbs += "M" + n(x3) + " " + n(y2) + "H" + n(x2) + "V" + n(y3);
      break;
    }
    // Adds nothing, so the grass rectangle below shows through.
    case TileShape::blank: break;
  }
}

//-----------------------------------------------------------------------------
// Layers
//-----------------------------------------------------------------------------

void draw_ground(const Scene& s, const Layout& l, std::string& out) {
  // Grass, road, kerbs and tile borders are written in that order because later SVG elements cover
  // earlier ones.
  const TrackMap& t = s.track;
  out += "<rect class=\"grass\" x=\"0\" y=\"0\" width=\"" + n(l.grid_w) + "\" height=\"" +
         n(l.grid_h) + "\" fill=\"" + grass_colour + "\"/>\n";
  RoadPaths road;
  for (int32_t y = 0; y < t.rows; ++y)
    for (int32_t x = 0; x < t.columns; ++x)
      road_piece(l, shape_at(t, x, y), x * l.tw, y * l.th, road);
  if (!road.fill.empty())
    out += "<path class=\"road\" fill=\"" + std::string(road_colour) + "\" d=\"" + road.fill +
           "\"/>\n";
  if (!road.kerbs.empty())
    out += "<path class=\"kerbs\" fill=\"none\" stroke=\"" + std::string(kerb_colour) +
           "\" stroke-width=\"" + n(2 * l.unit) + "\" d=\"" + road.kerbs + "\"/>\n";
  // Faint tile borders so that tiles can be counted.
  std::string grid;
  // Starts at 1, so the outer edge gets no line: three columns of 128 pixels give lines at 128 and
  // 256. A grid of a single tile leaves the string empty and the element is skipped.
  for (int32_t x = 1; x < t.columns; ++x) put(grid, "M", n(x * l.tw), " 0v", n(l.grid_h));
  for (int32_t y = 1; y < t.rows; ++y) put(grid, "M0 ", n(y * l.th), "h", n(l.grid_w));
  if (!grid.empty())
    out += "<path class=\"tile-grid\" fill=\"none\" stroke=\"#000\" stroke-opacity=\"0.12\" "
           "stroke-width=\"1\" d=\"" + grid + "\"/>\n";
}

void draw_modifiers(const Scene& s, const Layout& l, std::string& out) {
  for (const Modifier& m : s.track.modifiers) {
    if (m.width <= 0 || m.height <= 0) continue;  // nothing lies inside
    // Positions and sizes of modifiers are track pixels, not tile indices. The fill is half
    // transparent, so the road and overlapping areas stay visible beneath.
    const Kind k = kind_of(m.type);
    out += "<rect class=\"modifier\" x=\"" + n(m.x) + "\" y=\"" + n(m.y) + "\" width=\"" +
           n(m.width) + "\" height=\"" + n(m.height) + "\" fill=\"" + k.colour +
           "\" fill-opacity=\"0.55\" stroke=\"" + k.colour + "\" stroke-width=\"" +
           n(1.5 * l.unit) + "\"><title>" + k.label + "</title></rect>\n";
  }
}

// Checkpoints that share a tile get one badge listing their numbers.
struct CheckpointTile {
  TilePos tile;
  std::string label;  // "1" or "2, 5"
};

// Groups the path by tile in order of first visit. Checkpoints on tiles A, B, A give the labels
// "1, 3" for A and "2" for B. Frames and badges both use this list and so mark the same tiles.
std::vector<CheckpointTile> checkpoint_tiles(const TrackMap& t) {
  std::vector<CheckpointTile> tiles;
  for (size_t i = 0; i < t.path.size(); ++i) {
    // A checkpoint outside the grid still uses up its number, so the labels agree with the numbers
    // in the legend's notes: if the second one is outside, the badges read 1 and 3.
    if (!inside(t, t.path[i])) continue;
    std::string number = std::to_string(i + 1);
    auto same = std::find_if(tiles.begin(), tiles.end(),
                             [&](const CheckpointTile& c) { return c.tile == t.path[i]; });
    if (same == tiles.end()) tiles.push_back({t.path[i], number});
    else same->label += ", " + number;
  }
  return tiles;
}

// Draws a pill whose top left corner is (x, y).
void badge(double x, double y, const std::string& label, double unit, std::string& out) {
  double size = 12 * unit;
  double h = size * 1.6;
  // The width is estimated from the byte count, which equals the character count for these labels
  // of digits, commas and spaces. At unit 1, "1" would need 18.6 and is widened to the height
  // 19.2, making a circle; "2, 5" gets 42.
  double w = std::max(h, (0.65 * label.size() + 0.9) * size);
  out += "<g class=\"checkpoint\"><rect x=\"" + n(x) + "\" y=\"" + n(y) + "\" width=\"" + n(w) +
         "\" height=\"" + n(h) + "\" rx=\"" + n(h / 2) + "\" fill=\"" + badge_colour +
         "\" stroke=\"" + ink + "\" stroke-width=\"" + n(1.2 * unit) + "\"/><text x=\"" +
         n(x + w / 2) + "\" y=\"" + n(y + h / 2 + size * 0.36) + "\" font-size=\"" + n(size) +
         "\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"" + ink + "\">" + xml_text(label) +
         "</text></g>\n";
}

void draw_checkpoint_frames(const Scene& s, const Layout& l, std::string& out) {
  for (const CheckpointTile& c : checkpoint_tiles(s.track)) {
    // The frame sits 3 units inside the tile, so with its stroke of 2 units it does not touch the
    // frame of a neighbouring tile.
    double m = 3 * l.unit;
    out += "<rect class=\"checkpoint-tile\" x=\"" + n(c.tile.tile_x * l.tw + m) + "\" y=\"" +
           n(c.tile.tile_y * l.th + m) + "\" width=\"" + n(l.tw - 2 * m) + "\" height=\"" +
           n(l.th - 2 * m) + "\" fill=\"none\" stroke=\"" + badge_colour + "\" stroke-width=\"" +
           n(2 * l.unit) + "\" stroke-dasharray=\"" + n(8 * l.unit) + " " + n(5 * l.unit) +
           "\"/>\n";
  }
}

// Kept apart from the frames because draw_svg calls it after the other track layers; otherwise
// lines and marks could cover the numbers.
void draw_checkpoint_badges(const Scene& s, const Layout& l, std::string& out) {
  for (const CheckpointTile& c : checkpoint_tiles(s.track))
    badge(c.tile.tile_x * l.tw + 6 * l.unit, c.tile.tile_y * l.th + 6 * l.unit, c.label, l.unit,
          out);
}

// Tile (2, 1) with 128-pixel tiles has its centre at (320, 192).
Vec2 centre_of(const Layout& l, TilePos t) {
  return {static_cast<float>((t.tile_x + 0.5) * l.tw), static_cast<float>((t.tile_y + 0.5) * l.th)};
}

// A small arrow head at (x, y) pointing along (dx, dy), a unit vector.
std::string arrow_head(double x, double y, double dx, double dy, double size) {
  // (dx, dy) must have length 1, or the head is stretched. For the tip (22, 8), direction (1, 0)
  // and size 7 the back is at x = 15 and the path reads "M22 8L15 12.2L15 3.8z".
  double bx = x - dx * size, by = y - dy * size;  // back of the head
  double px = -dy * size * 0.6, py = dx * size * 0.6;
  return "M" + n(x) + " " + n(y) + "L" + n(bx + px) + " " + n(by + py) + "L" + n(bx - px) + " " +
         n(by - py) + "z";
}

void draw_route(const Scene& s, const Layout& l, std::string& out) {
  const std::vector<TilePos>& r = s.route;
  if (r.empty()) return;
  std::string d, arrows;
  for (size_t i = 0; i < r.size(); ++i) {
    Vec2 a = centre_of(l, r[i]);
    put(d, i == 0 ? "M" : "L", n(a.x), " ", n(a.y));
    // The modulo pairs the last tile with the first, so the closing leg of the lap gets an arrow
    // as well.
    Vec2 b = centre_of(l, r[(i + 1) % r.size()]);
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // The length is 0 for a route of one tile or for the same tile twice in a row, and dividing by
    // it would give NaN. The tip lies 4 units past the middle and the head is 8 long, which
    // centres it on the leg.
    if (len > 0)
      arrows += arrow_head((a.x + b.x) / 2 + dx / len * 4 * l.unit,
                           (a.y + b.y) / 2 + dy / len * 4 * l.unit, dx / len, dy / len,
                           8 * l.unit);
  }
  // Closes the loop. A single tile has no line to close and gets a dot further down, since a lone
  // M draws nothing.
  if (r.size() > 1) d += "Z";
  out += "<g class=\"route\">";
  out += "<path fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.85\" stroke-width=\"" +
         n(1.5 * l.unit) + "\" stroke-dasharray=\"" + n(6 * l.unit) + " " + n(4 * l.unit) +
         "\" d=\"" + d + "\"/>";
  if (!arrows.empty()) out += "<path fill=\"#ffffff\" fill-opacity=\"0.9\" d=\"" + arrows + "\"/>";
  if (r.size() == 1) {
    Vec2 a = centre_of(l, r[0]);
    out += "<circle cx=\"" + n(a.x) + "\" cy=\"" + n(a.y) + "\" r=\"" + n(3 * l.unit) +
           "\" fill=\"#ffffff\"/>";
  }
  out += "</g>\n";
}

// The highest finite speed over all cars, or 0 when there is none. draw_traces and the legend's
// colour bar both take it from here, so colours compare between cars and match the bar's end
// value.
float top_speed(const Scene& s) {
  float top = 0.0f;
  for (const ReplayCar& car : s.cars)
    for (const ReplayPoint& p : car.points)
      if (std::isfinite(p.speed)) top = std::max(top, p.speed);
  return top;
}

// Rounding speeds to a few colours lets neighbouring segments share one path element. More bins
// give finer colours but a larger file.
constexpr int speed_bins = 16;

// Each car's line in runs of segments of one speed colour; a jump of more
// than a tile (a car put back on the track) breaks the line.
void draw_traces(const Scene& s, const Layout& l, std::string& out) {
  float top = top_speed(s);
  double jump = std::max(l.tw, l.th);
  for (const ReplayCar& car : s.cars) {
    out += "<g class=\"trace\" data-car=\"" + std::to_string(car.id) +
           "\" fill=\"none\" stroke-width=\"" + n(2.5 * l.unit) +
           "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
    // -1 means that no run is open. It differs from every real bin, so the next segment always
    // starts a new path.
    int run_bin = -1;
    std::string run;
    // Writes the open run in the colour of its bin's middle, so bin 8 is drawn at fraction 8.5 /
    // 16 = 0.53. It also resets the state, and calling it with nothing collected is harmless.
    auto flush = [&] {
      if (!run.empty())
        out += "<path stroke=\"" + speed_colour((run_bin + 0.5f) / speed_bins) + "\" d=\"" + run +
               "\"/>";
      run.clear();
      run_bin = -1;
    };
    for (size_t i = 1; i < car.points.size(); ++i) {
      const ReplayPoint& a = car.points[i - 1];
      const ReplayPoint& b = car.points[i];
      if (std::hypot(static_cast<double>(b.pos.x) - a.pos.x,
                     static_cast<double>(b.pos.y) - a.pos.y) > jump) {
        // Ends the run before the jump and draws no segment across it. The next segment finds no
        // open run and begins with its own M at the new place.
        flush();
        continue;
      }
      // The segment takes the mean of its two end speeds. With 300 and 340 at a top speed of 400
      // the fraction is 0.8, which times 16 is 12.8 and falls in bin 12.
      float mean = (a.speed + b.speed) * 0.5f;
      float fraction = top > 0.0f ? mean / top : 0.0f;
      // The inner clamp sends negative speeds to bin 0. The outer one is needed for fraction 1,
      // which gives 16, one past the last bin.
      int bin = std::clamp(static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * speed_bins), 0,
                           speed_bins - 1);
      // The new run starts at a, where the previous one ended, so that a change of colour leaves
      // no gap in the line.
      if (bin != run_bin) {
        flush();
        run_bin = bin;
        run.clear();
        put(run, "M", n(a.pos.x), " ", n(a.pos.y));
      }
      put(run, "L", n(b.pos.x), " ", n(b.pos.y));
    }
    // Without this last call the final run of the car would be lost, because the loop writes a run
    // only when the colour changes or the car jumps.
    flush();
    out += "</g>\n";
  }
  // A numbered dot where each car's line begins.
  for (const ReplayCar& car : s.cars) {
    // front() needs at least one point. The dots have a loop of their own so that no car's line is
    // drawn over another car's dot.
    if (car.points.empty()) continue;
    const Vec2 p = car.points.front().pos;
    double r = 7 * l.unit;
    out += "<g class=\"trace-start\"><circle cx=\"" + n(p.x) + "\" cy=\"" + n(p.y) + "\" r=\"" +
           n(r) + "\" fill=\"#ffffff\" stroke=\"" + ink + "\" stroke-width=\"" + n(l.unit) +
           "\"/><text x=\"" + n(p.x) + "\" y=\"" + n(p.y + r * 0.42) + "\" font-size=\"" +
           n(r * 1.2) + "\" text-anchor=\"middle\" fill=\"" + ink + "\">" +
           std::to_string(car.id) + "</text></g>\n";
  }
}

// Builds one path string and strokes it twice: white at 5 units, then the line colour at 2.5,
// which leaves a light rim of 1.25 units on either side against dark ground.
void draw_line(const Scene& s, const Layout& l, std::string& out) {
  std::string d, dots;
  bool first = true;
  for (const Vec2& p : s.line) {
    // A point that is not finite is dropped, and its two neighbours are joined directly.
    if (!finite(p)) continue;
    put(d, first ? "M" : "L", n(p.x), " ", n(p.y));
    first = false;
    dots += "<circle cx=\"" + n(p.x) + "\" cy=\"" + n(p.y) + "\" r=\"" + n(3.5 * l.unit) + "\"/>";
  }
  if (first) return;
  // The aim points describe a lap, so the last one is joined to the first.
  d += "Z";
  out += "<g class=\"racing-line\"><path fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.8\" "
         "stroke-linejoin=\"round\" stroke-width=\"" + n(5 * l.unit) + "\" d=\"" + d +
         "\"/><path fill=\"none\" stroke=\"" + line_colour + "\" stroke-linejoin=\"round\" "
         "stroke-width=\"" + n(2.5 * l.unit) + "\" d=\"" + d + "\"/><g fill=\"" + line_colour +
         "\" stroke=\"#ffffff\" stroke-width=\"" + n(l.unit) + "\">" + dots + "</g></g>\n";
}

//-----------------------------------------------------------------------------
// Planner fan
//-----------------------------------------------------------------------------

constexpr const char* chosen_colour = "#111111";
constexpr const char* real_colour = "#00e676";
constexpr const char* aim_colour = "#00e5ff";
constexpr const char* next_tile_colour = "#ffea00";
constexpr const char* unscored_colour = "#9e9e9e";  // a score that is not finite

// The range of the finite scores; false when there is none.
bool score_range(const Fan& fan, float& low, float& high) {
  // When no score is finite, low and high are left untouched, so callers set them beforehand.
  bool any = false;
  for (float score : fan.scores) {
    if (!std::isfinite(score)) continue;
    low = any ? std::min(low, score) : score;
    high = any ? std::max(high, score) : score;
    any = true;
  }
  return any;
}

// A path from the car through the predicted positions ("" when none is finite).
std::string path_from(Vec2 start, const std::vector<Vec2>& points) {
  std::string d;
  bool first = true;
  // With a start that is not finite the path begins at the first finite prediction instead,
  // because path data must open with an M. A finite start without points gives a lone M, which
  // draws nothing.
  if (finite(start)) {
    put(d, "M", n(start.x), " ", n(start.y));
    first = false;
  }
  for (const Vec2& p : points) {
    if (!finite(p)) continue;
    put(d, first ? "M" : "L", n(p.x), " ", n(p.y));
    first = false;
  }
  return d;
}

// Draws the planner's view of one tick from the bottom up: next tile, candidates, aim points,
// chosen path, real path, own car. The order decides what stays visible where they overlap.
void draw_fan(const Scene& s, const Layout& l, std::string& out) {
  if (!s.has_fan) return;
  const Fan& fan = s.fan;
  out += "<g class=\"fan\" data-tick=\"" + std::to_string(fan.tick) + "\">\n";

  // The next route tile, under everything else of the fan.
  if (fan.has_next_tile && inside(s.track, fan.next_tile))
    out += "<rect class=\"next-tile\" x=\"" + n(fan.next_tile.tile_x * l.tw) + "\" y=\"" +
           n(fan.next_tile.tile_y * l.th) + "\" width=\"" + n(l.tw) + "\" height=\"" + n(l.th) +
           "\" fill=\"" + next_tile_colour + "\" fill-opacity=\"0.15\" stroke=\"" +
           next_tile_colour + "\" stroke-width=\"" + n(3 * l.unit) + "\"/>\n";

  // Candidates from the lowest score up, so the best lie on top.
  float low = 0.0f, high = 0.0f;
  const bool scored = score_range(fan, low, high);
  // Sorts indices rather than the paths, because paths and scores are parallel and the Fan is
  // const.
  std::vector<size_t> order(fan.paths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto score_of = [&](size_t i) {
    // A path without a score, or with one that is not finite, ranks lowest and so lies underneath.
    // NaN must not reach the sort: it compares false with everything, which breaks the ordering
    // std::stable_sort requires.
    const float v = i < fan.scores.size() ? fan.scores[i] : NAN;
    return std::isfinite(v) ? v : -INFINITY;
  };
  // Being stable, the sort keeps candidates with equal scores in their original order, so the same
  // Fan gives the same picture.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return score_of(a) < score_of(b); });
  out += "<g class=\"candidates\" fill=\"none\" stroke-width=\"" + n(1.2 * l.unit) +
         "\" stroke-opacity=\"0.6\" stroke-linejoin=\"round\">";
  for (size_t i : order) {
    const std::string d = path_from(fan.car_pos, fan.paths[i]);
    if (d.empty()) continue;
    const float v = score_of(i);
    const bool finite_score = std::isfinite(v);
    // Scores from -50 to 150 put a score of 100 at 0.75. When all finite scores are equal the
    // division would be by zero, so they take the top colour.
    const float fraction = high > low ? (v - low) / (high - low) : 1.0f;
    // A candidate without a finite score gets the grey colour; its fraction above has no meaning
    // and is not used.
    const std::string colour =
        scored && finite_score ? speed_colour(fraction) : std::string(unscored_colour);
    out += "<path class=\"candidate\" stroke=\"" + colour + "\" d=\"" + d + "\"/>";
  }
  out += "</g>\n";

  // The aim points the scoring read.
  std::string dots;
  for (const Vec2& p : fan.aim_points)
    if (finite(p))
      dots += "<circle cx=\"" + n(p.x) + "\" cy=\"" + n(p.y) + "\" r=\"" + n(6 * l.unit) + "\"/>";
  if (!dots.empty())
    out += "<g class=\"aim-points\" fill=\"none\" stroke=\"" + std::string(aim_colour) +
           "\" stroke-width=\"" + n(2.5 * l.unit) + "\">" + dots + "</g>\n";

  // The chosen prediction, then where the car really went, dashed over it.
  if (fan.chosen >= 0 && static_cast<size_t>(fan.chosen) < fan.paths.size()) {
    // The chosen path is drawn again over its thin candidate line, so it stays visible even when
    // its score put it low in the stack.
    const std::string d = path_from(fan.car_pos, fan.paths[static_cast<size_t>(fan.chosen)]);
    if (!d.empty())
      out += "<g class=\"chosen-path\" fill=\"none\" stroke-linejoin=\"round\"><path stroke=\"#ffffff\" "
             "stroke-width=\"" + n(5 * l.unit) + "\" d=\"" + d + "\"/><path stroke=\"" +
             chosen_colour + "\" stroke-width=\"" + n(2.5 * l.unit) + "\" d=\"" + d + "\"/></g>\n";
  }
  // The gaps between the dashes let the chosen path show through where prediction and reality
  // agree.
  if (const std::string d = path_from(fan.car_pos, fan.real_path); !d.empty())
    out += "<path class=\"real-path\" fill=\"none\" stroke=\"" + std::string(real_colour) +
           "\" stroke-width=\"" + n(3 * l.unit) + "\" stroke-dasharray=\"" + n(8 * l.unit) + " " +
           n(5 * l.unit) + "\" d=\"" + d + "\"/>\n";

  // The car and its heading.
  if (finite(fan.car_pos)) {
    const double hx = fan.car_heading.x, hy = fan.car_heading.y;
    const double len = std::hypot(hx, hy);
    out += "<g class=\"own-car\"><circle cx=\"" + n(fan.car_pos.x) + "\" cy=\"" + n(fan.car_pos.y) +
           "\" r=\"" + n(6 * l.unit) + "\" fill=\"#ffffff\" stroke=\"" + ink + "\" stroke-width=\"" +
           n(1.5 * l.unit) + "\"/>";
    // A zero heading has no direction, so the car is then a plain circle. Otherwise the tip is 14
    // units out and the head 9 long, so its back at 5 units touches the circle of radius 6.
    if (len > 0 && std::isfinite(len))
      out += "<path fill=\"" + std::string(ink) + "\" d=\"" +
             arrow_head(fan.car_pos.x + hx / len * 14 * l.unit, fan.car_pos.y + hy / len * 14 * l.unit,
                        hx / len, hy / len, 9 * l.unit) + "\"/>";
    out += "</g>\n";
  }
  out += "</g>\n";
}

// (x, y) is the centre of the square. The legend uses the same mark at (0, 0) inside a translated
// group, so both look alike.
std::string box_mark(double x, double y, double unit) {
  double h = 8 * unit;
  return "<g class=\"box\"><rect x=\"" + n(x - h) + "\" y=\"" + n(y - h) + "\" width=\"" +
         n(2 * h) + "\" height=\"" + n(2 * h) + "\" rx=\"" + n(2 * unit) +
         "\" fill=\"#ffca28\" stroke=\"#5d4037\" stroke-width=\"" + n(1.2 * unit) +
         "\"/><text x=\"" + n(x) + "\" y=\"" + n(y + h * 0.5) + "\" font-size=\"" + n(h * 1.4) +
         "\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#5d4037\">?</text></g>";
}

std::string start_mark(Vec2 pos, Vec2 heading, double unit) {
  double len = std::hypot(static_cast<double>(heading.x), static_cast<double>(heading.y));
  double size = 9 * unit;
  // Written as !(len > 0) so that a NaN length is caught along with zero; either way the slot
  // becomes a dot.
  if (!(len > 0) || !std::isfinite(len))
    return "<circle class=\"start\" cx=\"" + n(pos.x) + "\" cy=\"" + n(pos.y) + "\" r=\"" +
           n(size / 2) + "\" fill=\"#ffffff\" stroke=\"" + ink + "\"/>";
  // Normalising lets the track file give headings of any length. At unit 1 the tip lies 5.4 ahead
  // of the slot and the back 6.3 behind it, so the mark sits roughly centred.
  double dx = heading.x / len, dy = heading.y / len;
  return "<path class=\"start\" fill=\"#ffffff\" stroke=\"" + std::string(ink) +
         "\" stroke-width=\"" + n(unit) + "\" d=\"" +
         arrow_head(pos.x + dx * size * 0.6, pos.y + dy * size * 0.6, dx, dy, size * 1.3) +
         "\"/>";
}

void draw_marks(const Scene& s, const Layout& l, std::string& out) {
  for (const Vec2& b : s.boxes)
    if (finite(b)) out += box_mark(b.x, b.y, l.unit) + "\n";
  for (const StartSlot& st : s.starts)
    if (finite(st.pos)) out += start_mark(st.pos, st.heading, l.unit) + "\n";
}

// Counts from 0, like the tile positions in the checkpoint notes. The numbers lie in the margin,
// outside the clipped track group, which is why ox and oy are added here.
void draw_tile_numbers(const Scene& s, const Layout& l, std::string& out) {
  out += "<g class=\"tile-numbers\" font-size=\"" + n(l.font) + "\" fill=\"#555\">";
  for (int32_t x = 0; x < s.track.columns; ++x)
    out += "<text x=\"" + n(l.ox + (x + 0.5) * l.tw) + "\" y=\"" + n(l.oy - l.font * 0.6) +
           "\" text-anchor=\"middle\">" + std::to_string(x) + "</text>";
  for (int32_t y = 0; y < s.track.rows; ++y)
    out += "<text x=\"" + n(l.ox - l.font * 0.6) + "\" y=\"" + n(l.oy + (y + 0.5) * l.th +
           l.font * 0.36) + "\" text-anchor=\"end\">" + std::to_string(y) + "</text>";
  out += "</g>\n";
}

//-----------------------------------------------------------------------------
// Legend
//-----------------------------------------------------------------------------

std::string seconds_text(int32_t ticks, float tick_seconds) {
  // 150 ticks at a thirtieth of a second read "5.00 s".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(ticks) * tick_seconds);
  return buf;
}

// Words filled into lines of at most `width` characters (a longer word is
// cut into pieces), at most `lines` of them; when text is dropped the last
// line ends in an ellipsis.
std::vector<std::string> wrap(std::string_view text, size_t width, size_t lines) {
  // Two is the smallest width that leaves room for a character and the ellipsis. With a width of 0
  // the splitting loop below would cut off empty pieces for ever.
  width = std::max<size_t>(width, 2);
  std::vector<std::string> words;
  size_t at = 0;
  // The test includes at == size, where find returns npos and the word comes out empty; at then
  // moves past the end and the loop stops. This also makes empty text safe to pass.
  while (at <= text.size()) {
    size_t space = std::min(text.find(' ', at), text.size());
    std::string word(text.substr(at, space - at));
    at = space + 1;
    // Lengths are compared in characters, but substr needs the byte offset, hence
    // offset_of_character. At width 5 a word of 12 letters becomes pieces of 5, 5 and 2.
    while (characters(word) > width) {
      size_t split = offset_of_character(word, width);
      words.push_back(word.substr(0, split));
      word = word.substr(split);
    }
    // Empty words come from repeated, leading or trailing spaces, which thereby vanish.
    if (!word.empty()) words.push_back(word);
  }
  std::vector<std::string> out;
  for (const std::string& w : words) {
    // The 1 is the joining space. At width 10, "red kart" and "go" would need 8 + 1 + 2 = 11, so
    // "go" starts a new line.
    if (!out.empty() && characters(out.back()) + 1 + characters(w) <= width) out.back() += " " + w;
    else out.push_back(w);
  }
  if (out.size() > lines) {
    // lines must be at least 1, since back() needs an element; the calls in the legend use 1, 2 or
    // 3.
    out.resize(lines);
    std::string& last = out.back();
    // Makes room for the ellipsis: a line that is already full gives up its last character, so the
    // result still fits the width.
    if (characters(last) + 1 > width) last.resize(offset_of_character(last, width - 1));
    last += "…";
  }
  return out;
}

// Collects the legend from top to bottom. Every method appends markup to body and moves y down
// past what it drew, so the order of the calls is the order on the page, and the final y gives the
// height.
struct Legend {
  std::string body;
  double y = 0;  // next baseline
  static constexpr double pad = 16;
  static constexpr double row = 24;

  void heading(const std::string& text) {
    y += 10;
    body += "<text x=\"" + n(pad) + "\" y=\"" + n(y + 14) + "\" font-size=\"13\" "
            "font-weight=\"bold\" fill=\"#444\">" + xml_text(text) + "</text>";
    y += 22;
  }
  // A row with a 28 x 16 swatch drawn by `swatch` at (pad, top).
  void item(const std::string& swatch, const std::string& label) {
    // The swatch is inserted as markup and must already be valid SVG, whereas the label is plain
    // text and gets escaped. A swatch 16 high, placed 4 down in a row of 24, is centred in it.
    body += "<g transform=\"translate(" + n(pad) + " " + n(y + 4) + ")\">" + swatch + "</g>";
    body += "<text x=\"" + n(pad + 40) + "\" y=\"" + n(y + 16) + "\" font-size=\"13\" fill=\"" +
            ink + "\">" + xml_text(label) + "</text>";
    y += row;
  }
  // The blue-to-red bar across the legend, its end values beneath.
  void colour_bar(const std::string& low, const std::string& high) {
    // The bar is 300 - 32 = 268 wide. Its fill refers to the gradient with the id "speed" that
    // draw_svg defines, so the two names must stay equal.
    double bar_w = legend_width - 2 * pad;
    body += "<rect x=\"" + n(pad) + "\" y=\"" + n(y) + "\" width=\"" + n(bar_w) +
            "\" height=\"12\" fill=\"url(#speed)\" stroke=\"#888\" stroke-width=\"0.5\"/>";
    y += 26;
    body += "<text x=\"" + n(pad) + "\" y=\"" + n(y) + "\" font-size=\"11\" fill=\"#333\">" +
            xml_text(low) + "</text><text x=\"" + n(pad + bar_w) + "\" y=\"" + n(y) +
            "\" font-size=\"11\" text-anchor=\"end\" fill=\"#333\">" + xml_text(high) + "</text>";
    y += 10;
  }
  // Lines of text wrapped to the legend's width (DejaVu Sans takes about
  // 0.56 em a character, 0.64 em in bold).
  void text(const std::string& words, const char* colour = "#333", double size = 12,
            size_t lines = 3, bool bold = false) {
    // Turns the 268 available units into characters: 39 at size 12, 34 in bold, and 22 for the
    // bold title at size 19. The result is an estimate, as real letters differ in width.
    auto width = static_cast<size_t>((legend_width - 2 * pad) / (size * (bold ? 0.64 : 0.56)));
    for (const std::string& line : wrap(words, width, lines)) {
      body += "<text x=\"" + n(pad) + "\" y=\"" + n(y + size + 2) + "\" font-size=\"" + n(size) +
              "\"" + (bold ? " font-weight=\"bold\"" : "") + " fill=\"" + colour + "\">" +
              xml_text(line) + "</text>";
      y += size + 8;
    }
  }
};

// Without a stroke colour the outline is black at opacity 0.3; a given one is drawn at full
// strength.
std::string swatch_rect(const char* fill, double opacity = 1.0, const char* stroke = nullptr) {
  // A faint dark outline keeps light colours visible on the white legend.
  return "<rect width=\"28\" height=\"16\" rx=\"2\" fill=\"" + std::string(fill) +
         "\" fill-opacity=\"" + n(opacity) + "\" stroke=\"" + (stroke ? stroke : "#000") +
         "\" stroke-opacity=\"" + (stroke ? "1" : "0.3") + "\" stroke-width=\"1.2\"/>";
}

// The command's bits by name.
std::string command_words(int32_t command) {
  // The words come in the order of this table, so throttle together with steer_left reads
  // "throttle, steer left".
  static constexpr std::pair<Command, const char*> bits[] = {
      {throttle, "throttle"},       {reverse, "reverse"}, {steer_left, "steer left"},
      {steer_right, "steer right"}, {drift, "drift"},     {use_powerup, "use power-up"}};
  std::string words;
  for (const auto& [bit, name] : bits) {
    if ((command & bit) == 0) continue;
    if (!words.empty()) words += ", ";
    words += name;
  }
  return words.empty() ? "no input" : words;
}

std::string score_text(float score) {
  // The formatting below would otherwise print "nan" or "inf".
  if (!std::isfinite(score)) return "none";
  // The largest float has 39 digits before the point; with a sign, one decimal and the terminator
  // that makes 43 characters.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(score));
  return buf;
}

void fan_legend(const Fan& fan, Legend& g) {
  g.heading("Planner at tick " + std::to_string(fan.tick));
  g.text("command " + std::to_string(fan.command) + ": " + command_words(fan.command), ink, 12, 2);
  // The index is checked against scores because the score is read with it below. draw_fan makes
  // its own check against paths.
  if (fan.chosen >= 0 && static_cast<size_t>(fan.chosen) < fan.scores.size()) {
    const int32_t c = fan.chosen;
    g.text("chosen candidate " + std::to_string(c) + ": pattern " +
               std::to_string(fan.chosen_pattern) + ", switch at tick " +
               std::to_string(fan.chosen_switch_tick) + ", score " +
               score_text(fan.scores[static_cast<size_t>(c)]),
           "#333", 12, 2);
  } else {
    g.text("the planner did not run at this tick", "#a33", 12, 2);
  }
  std::string latency = "none";
  // A negative value means that no latency was recorded. 1234 microseconds read "1.23 ms".
  if (fan.latency_us >= 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f ms", static_cast<double>(fan.latency_us) / 1000.0);
    latency = buf;
  }
  g.text("progress " + std::to_string(fan.progress) + ", reply latency " + latency, "#333", 12, 1);
  float low = 0.0f, high = 0.0f;
  // Without a finite score the candidates are grey, so a colour bar would explain nothing.
  if (score_range(fan, low, high)) {
    g.text("candidate paths, coloured by score", "#333", 12);
    g.colour_bar(score_text(low), score_text(high));
  }
  g.item("<path d=\"M2 8h24\" stroke=\"#fff\" stroke-width=\"5\"/><path d=\"M2 8h24\" stroke=\"" +
             std::string(chosen_colour) + "\" stroke-width=\"2.5\"/>",
         "chosen path (predicted)");
  // The number of ticks is fixed text and is not taken from the length of real_path.
  g.item("<path d=\"M2 8h24\" stroke=\"" + std::string(real_colour) +
             "\" stroke-width=\"3\" stroke-dasharray=\"8 5\"/>",
         "real path, next 60 ticks");
  g.item("<circle cx=\"14\" cy=\"8\" r=\"5\" fill=\"none\" stroke=\"" + std::string(aim_colour) +
             "\" stroke-width=\"2.5\"/>",
         "aim points scored against");
  g.item(swatch_rect(next_tile_colour, 0.3, next_tile_colour), "next route tile");
}

// The legend in its own units (legend_width wide), and its height.
std::string legend_of(const Scene& s, double& height) {
  Legend g;
  g.y = 12;
  g.text(s.name.empty() ? "track" : s.name, ink, 19, 2, true);
  g.text(std::to_string(s.track.columns) + " × " + std::to_string(s.track.rows) + " tiles of " +
             std::to_string(s.track.tile_width) + " × " + std::to_string(s.track.tile_height) +
             " px",
         "#666");

  g.heading("Track");
  g.item(swatch_rect(road_colour, 1.0, kerb_colour), "road");
  g.item(swatch_rect(grass_colour), "grass (blank tile)");
  // Walking the word table rather than the modifiers lists a kind once, however many areas it has,
  // and in the same order for every track.
  for (const KindWord<TileType>& entry : tile_type_words) {
    const Kind kind = kind_of(entry.kind);
    bool present = std::any_of(s.track.modifiers.begin(), s.track.modifiers.end(),
                               [&](const Modifier& m) {
                                 // Labels are compared instead of types, so that a value outside
                                 // the enumeration counts as grass, just as it is drawn. The
                                 // string_view compares the text, since equal literals need not
                                 // share an address. Areas without size are ignored, as in
                                 // draw_modifiers.
                                 return std::string_view(kind_of(m.type).label) == kind.label &&
                                        m.width > 0 && m.height > 0;
                               });
    if (present) g.item(swatch_rect(kind.colour, 0.55), kind.label);
  }
  if (!s.boxes.empty()) g.item("<g transform=\"translate(14 8)\">" + box_mark(0, 0, 1) + "</g>",
                               "item box");
  if (!s.starts.empty())
    g.item("<rect width=\"28\" height=\"16\" rx=\"2\" fill=\"" + std::string(road_colour) +
               "\"/>" + start_mark({12, 8}, {1, 0}, 1.0),
           "start slot and heading");

  g.heading("Route");
  {
    std::string b;
    // At unit 0.85 the badge is 16.3 high, close to the swatch height of 16.
    badge(4, 0, "1", 0.85, b);
    g.item(b, "checkpoint, in driving order");
  }
  g.item("<rect width=\"28\" height=\"16\" rx=\"2\" fill=\"" + std::string(road_colour) +
             "\"/><path d=\"M2 8h24\" stroke=\"#fff\" stroke-width=\"1.5\" "
             "stroke-dasharray=\"6 4\"/><path fill=\"#fff\" d=\"" +
             arrow_head(22, 8, 1, 0, 7) + "\"/>",
         "route through tile centres");
  g.item("<path d=\"M2 8h24\" stroke=\"#fff\" stroke-width=\"5\"/><path d=\"M2 8h24\" stroke=\"" +
             std::string(line_colour) + "\" stroke-width=\"2.5\"/><circle cx=\"14\" cy=\"8\" "
             "r=\"3.5\" fill=\"" + line_colour + "\" stroke=\"#fff\"/>",
         "racing line, skill " + std::to_string(s.skill_level));

  if (s.has_replay) {
    g.heading("Replay");
    // The same maximum that draw_traces scales by. The label is rounded, so 412.6 is shown as 413.
    float top = top_speed(s);
    g.text("driven line, speed in px/s", "#333", 12);
    g.colour_bar("0", n(std::round(top)));
    if (!s.results.empty()) {
      for (const ReplayPlayer& r : s.results) {
        g.text(std::to_string(r.id) + " " + r.name, ink, 12, 1, true);
        std::string laps = std::to_string(r.laps) + (r.laps == 1 ? " lap" : " laps");
        // A best lap of 0 ticks or less is left out, as it is no lap time.
        if (r.best_lap_ticks > 0) laps += ", best " + seconds_text(r.best_lap_ticks, s.tick_seconds);
        if (!r.finished) laps += ", not finished";
        // Takes back part of the gap below the name, so that the lap line reads as belonging to
        // it.
        g.y -= 4;
        g.text(laps, "#333", 12, 1);
      }
    } else {
      // Without results the names come from the cars, so the numbered dots on the track can still
      // be matched to a driver.
      for (const ReplayCar& c : s.cars) g.text(std::to_string(c.id) + " " + c.name, ink, 12, 1, true);
      g.text("the race was cut short: no result", "#a33", 11);
    }
  }
  if (s.has_fan) fan_legend(s.fan, g);
  if (!s.notes.empty()) {
    g.heading("Notes");
    for (const std::string& note : s.notes) g.text(note, "#a33", 11);
  }
  g.y += 8;
  // Handed back because the white panel must enclose the text and draw_svg needs the height for
  // the size of the picture.
  height = g.y;
  return "<rect width=\"" + n(legend_width) + "\" height=\"" + n(g.y) +
         "\" rx=\"6\" fill=\"#ffffff\" stroke=\"#c8c8c8\"/>" + g.body;
}

}  // namespace

//-----------------------------------------------------------------------------
// Helpers
//-----------------------------------------------------------------------------

std::string speed_colour(float fraction) {
  // Blue, light blue, pale yellow, orange, red.
  static constexpr std::array<std::array<int, 3>, 5> stops = {
      {{44, 123, 182}, {171, 217, 233}, {255, 255, 191}, {253, 174, 97}, {215, 25, 28}}};
  // NaN is handled first because std::clamp would pass it on, and converting it to an integer
  // below is undefined.
  float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  // Four spans lie between the five stops. Fraction 0.3 gives p = 1.2, so i = 1 and t = 0.2: a
  // fifth of the way from light blue to pale yellow, which is "#bce1e1".
  float p = f * 4.0f;
  // Fraction 1 gives p = 4. Held at 3 with t = 1 it lands on the last stop, where i = 4 would read
  // past the end of the table.
  int i = std::min(static_cast<int>(p), 3);
  float t = p - static_cast<float>(i);
  // Holds '#', six hex digits and the terminator. The mixed values stay within 0 to 255, so two
  // digits a channel are enough.
  char buf[8];
  int rgb[3];
  for (int c = 0; c < 3; ++c)
    rgb[c] = static_cast<int>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * t));
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return buf;
}

std::string svg_number(double value) {
  if (!std::isfinite(value)) return "0";
  // In fixed notation the largest double has 309 digits before the point; with sign, point and two
  // decimals it needs 313 characters.
  char buf[400];
  // to_chars ignores the locale, so the decimal mark is a point as SVG requires. It writes no
  // terminator, which is why the string is built from the range.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0";
  std::string s(buf, end);
  // "12.50" becomes "12.5" and "3.00" becomes "3". The test for a point protects the zeros of a
  // whole number such as "100".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // Small negative values round to "-0.00" and are trimmed to "-0": -0.001 ends up as "0".
  if (s == "-0") s = "0";
  return s;
}

//-----------------------------------------------------------------------------
// The picture
//-----------------------------------------------------------------------------

std::string draw_svg(const Scene& scene) {
  Layout l = layout_of(scene.track);
  double legend_height = 0;
  // Built before anything is written, because its height helps to decide the picture's height in
  // the opening svg tag.
  std::string legend = legend_of(scene, legend_height);
  double margin = l.ox;
  double width = l.lx + legend_width * l.legend_scale + margin;
  // The taller of grid and legend decides, so a long legend beside a small track is not cut off.
  double height = std::max(l.oy + l.grid_h + margin, l.ly + legend_height * l.legend_scale + margin);

  std::string out;
  out.reserve(1 << 16);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(width) + "\" height=\"" +
         n(height) + "\" viewBox=\"0 0 " + n(width) + " " + n(height) + "\" font-family=\"" +
         font + "\">\n";
  out += "<title>" + xml_text(scene.name.empty() ? "track" : scene.name) + "</title>\n";
  out += "<defs><clipPath id=\"grid\"><rect x=\"0\" y=\"0\" width=\"" + n(l.grid_w) +
         "\" height=\"" + n(l.grid_h) + "\"/></clipPath><linearGradient id=\"speed\">";
  // The offsets 0, 0.25, 0.5, 0.75 and 1 are exactly the stops of speed_colour. SVG blends
  // linearly between them, so the bar shows the colours of the lines; a change in the number of
  // stops must be made in both places.
  for (int i = 0; i <= 4; ++i)
    out += "<stop offset=\"" + n(i / 4.0) + "\" stop-color=\"" + speed_colour(i / 4.0f) + "\"/>";
  out += "</linearGradient></defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#f3f3ef\"/>\n";

  // The clip rectangle is measured in the group's own shifted coordinates, so it begins at 0, 0.
  // It cuts off whatever reaches beyond the grid, such as a predicted path that leaves the track.
  out += "<g class=\"track\" transform=\"translate(" + n(l.ox) + " " + n(l.oy) +
         ")\" clip-path=\"url(#grid)\">\n";
  // Later layers cover earlier ones: the ground comes first, and the badges come last so that
  // their numbers stay readable.
  draw_ground(scene, l, out);
  draw_modifiers(scene, l, out);
  draw_checkpoint_frames(scene, l, out);
  draw_route(scene, l, out);
  draw_traces(scene, l, out);
  draw_line(scene, l, out);
  draw_fan(scene, l, out);
  draw_marks(scene, l, out);
  draw_checkpoint_badges(scene, l, out);
  out += "</g>\n";
  draw_tile_numbers(scene, l, out);
  // The translation stands before the scale, so the legend's origin is in picture pixels and the
  // scale enlarges only the contents.
  out += "<g class=\"legend\" transform=\"translate(" + n(l.lx) + " " + n(l.ly) + ") scale(" +
         n(l.legend_scale) + ")\">" + legend + "</g>\n";
  out += "</svg>\n";
  return out;
}

}  // namespace kartpilot::view
