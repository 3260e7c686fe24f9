// Start slots: the track's own, the one of a track without any, and a field
// larger than the given slots laid out behind them along the driver's route.
#include <algorithm>
#include <cmath>

#include "arena/rules.h"
#include "track/route.h"
#include "arena/track_parts.h"

namespace kartpilot::arena {

namespace {

constexpr float slot_gap = 24.0f;      // pixels from one car to the next in a file: a car and a little
constexpr float slot_spacing = 20.0f;  // pixels at least between two slots: a car's length

Vec2 tile_centre(const Track& t, TilePos tile) {
  return {(static_cast<float>(tile.tile_x) + 0.5f) * static_cast<float>(t.map.tile_width),
          (static_cast<float>(tile.tile_y) + 0.5f) * static_cast<float>(t.map.tile_height)};
}

bool free_road(const Track& t, Vec2 p) { return on_road(t, p) && !blocked(t, p); }

float distance(Vec2 a, Vec2 b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The tiles of the driver's route, from the first checkpoint's on.
std::vector<TilePos> route_tiles(const Track& t) {
  return build_whole_route(t.map, driver_skill_level).route.tiles;
}

// The direction the route leaves the first checkpoint's tile in; toward the
// second checkpoint, along the larger difference, when the route never leaves it.
Vec2 route_heading(const Track& t, const std::vector<TilePos>& route) {
  for (const TilePos& next : route) {
    int32_t dx = next.tile_x - t.map.path[0].tile_x;
    int32_t dy = next.tile_y - t.map.path[0].tile_y;
    if (dx != 0 || dy != 0) {
      return std::abs(dx) >= std::abs(dy) ? Vec2{dx > 0 ? 1.0f : -1.0f, 0.0f}
                                          : Vec2{0.0f, dy > 0 ? 1.0f : -1.0f};
    }
  }
  int32_t dx = t.map.path[1].tile_x - t.map.path[0].tile_x;
  int32_t dy = t.map.path[1].tile_y - t.map.path[0].tile_y;
  return std::abs(dx) >= std::abs(dy) ? Vec2{dx >= 0 ? 1.0f : -1.0f, 0.0f}
                                      : Vec2{0.0f, dy >= 0 ? 1.0f : -1.0f};
}

}  // namespace

// The slot of a track without starts: the first checkpoint's tile centre, or
// the point of its road free of walls nearest to the centre, on a lattice of
// at most 129 x 129 points; false when there is none. On a tile without road
// the centre itself, unless a wall covers it.
bool default_start(const Track& t, Start& s) {
  const Vec2 centre = tile_centre(t, {t.map.path[0].tile_x, t.map.path[0].tile_y});
  s.pos = centre;
  const bool blank = t.map.tiles[cell_index(t, t.map.path[0].tile_x, t.map.path[0].tile_y)] == TileShape::blank;
  if (blank && blocked(t, centre)) return false;
  if (!blank && !free_road(t, centre)) {
    const float x0 = static_cast<float>(t.map.path[0].tile_x) * static_cast<float>(t.map.tile_width);
    const float y0 = static_cast<float>(t.map.path[0].tile_y) * static_cast<float>(t.map.tile_height);
    const int32_t step_x = std::max(1, t.map.tile_width / 128);
    const int32_t step_y = std::max(1, t.map.tile_height / 128);
    float best = INFINITY;
    for (int32_t i = 0; i <= t.map.tile_width; i += step_x) {
      for (int32_t j = 0; j <= t.map.tile_height; j += step_y) {
        Vec2 p{x0 + static_cast<float>(i), y0 + static_cast<float>(j)};
        float d = distance(p, centre);
        if (d < best && free_road(t, p)) {
          best = d;
          s.pos = p;
        }
      }
    }
    if (best == INFINITY) return false;
  }
  s.heading = route_heading(t, route_tiles(t));
  return true;
}

namespace {

// The line behind the front, backward along the route: the front, then the
// centres of the route's tiles from the last back to the second, with the
// length of the line up to each point.
struct Backward {
  std::vector<Vec2> points;
  std::vector<float> reach;  // pixels from the front to each point
};

Backward backward_line(const Track& t, Vec2 front, Vec2 heading) {
  Backward line;
  line.points.push_back(front);
  const std::vector<TilePos> route = route_tiles(t);
  TilePos last = route.empty() ? TilePos{t.map.path[0].tile_x, t.map.path[0].tile_y} : route[0];
  for (size_t i = route.size(); i-- > 1;) {
    if (route[i] == last) continue;
    line.points.push_back(tile_centre(t, route[i]));
    last = route[i];
  }
  if (line.points.size() == 1) {
    // Nowhere to go back to: straight on behind the front.
    const float length = 4.0f * static_cast<float>(std::max(t.map.tile_width, t.map.tile_height));
    line.points.push_back({front.x - heading.x * length, front.y - heading.y * length});
  }
  line.reach.push_back(0.0f);
  for (size_t i = 1; i < line.points.size(); ++i) {
    line.reach.push_back(line.reach.back() + distance(line.points[i - 1], line.points[i]));
  }
  return line;
}

// The point s pixels behind the front along the line (ahead of it for s < 0)
// and the heading forward there; false past the line's end.
bool point_behind(const Backward& line, float s, Vec2& pos, Vec2& heading) {
  if (!(s <= line.reach.back())) return false;
  size_t i = s <= 0.0f ? 0
                       : static_cast<size_t>(std::lower_bound(line.reach.begin(), line.reach.end(), s) -
                                             line.reach.begin()) - 1;
  const Vec2 a = line.points[i];
  const Vec2 b = line.points[i + 1];
  const float length = line.reach[i + 1] - line.reach[i];
  const Vec2 back{(b.x - a.x) / length, (b.y - a.y) / length};
  const float along = s - line.reach[i];
  pos = {a.x + back.x * along, a.y + back.y * along};
  heading = {0.0f - back.x, 0.0f - back.y};  // never -0 on the wire
  return true;
}

// A slot at s behind the front and u to the left of the line, when it lies on
// the road, free of walls and clear of every slot so far.
bool add_slot(const Track& t, const Backward& line, float s, float u, float spacing,
              std::vector<Start>& slots) {
  Vec2 pos;
  Vec2 heading;
  if (!point_behind(line, s, pos, heading)) return false;
  const Vec2 left{heading.y, -heading.x};
  pos = {pos.x + left.x * u, pos.y + left.y * u};
  if (!free_road(t, pos)) return false;
  for (const Start& other : slots) {
    if (distance(other.pos, pos) < spacing) return false;
  }
  slots.push_back({pos, heading});
  return true;
}

}  // namespace

std::vector<Start> start_slots(const Track& track, int32_t count) {
  std::vector<Start> slots;
  if (count <= 0 || track.starts.empty()) return slots;
  const size_t wanted = static_cast<size_t>(count);
  const size_t given = std::min(wanted, track.starts.size());
  slots.assign(track.starts.begin(), track.starts.begin() + static_cast<std::ptrdiff_t>(given));
  if (slots.size() == wanted) return slots;

  // The given slots as a pattern: how far behind the tile centre each lies
  // and how far to the left of the route.
  const Start& first = track.starts[0];
  const Vec2 centre = tile_centre(track, {track.map.path[0].tile_x, track.map.path[0].tile_y});
  const Backward line = backward_line(track, centre, first.heading);
  Vec2 front_pos;
  Vec2 front_heading;
  point_behind(line, 0.0f, front_pos, front_heading);
  const Vec2 left{front_heading.y, -front_heading.x};
  std::vector<Vec2> pattern;  // (s, u) per given slot
  float nearest = INFINITY;
  float farthest = -INFINITY;
  for (const Start& g : track.starts) {
    const Vec2 d{g.pos.x - centre.x, g.pos.y - centre.y};
    const float s = -(d.x * front_heading.x + d.y * front_heading.y);
    pattern.push_back({s, d.x * left.x + d.y * left.y});
    nearest = std::min(nearest, s);
    farthest = std::max(farthest, s);
  }

  // The pattern again and again behind itself, a row's step further back
  // than its own length. Candidates are bounded, so that a road that holds
  // few slots is not searched to the end of a long route again and again.
  const size_t m = pattern.size();
  const float extent = farthest - nearest;
  const float period = m > 1 && extent > 0.0f ? extent + extent / static_cast<float>(m - 1) : slot_gap;
  const size_t tries = 4096 + 64 * wanted;
  for (size_t k = 1; k <= tries / m && slots.size() < wanted; ++k) {
    for (const Vec2& g : pattern) {
      add_slot(track, line, g.x + static_cast<float>(k) * period, g.y, slot_spacing, slots);
      if (slots.size() == wanted) return slots;
    }
  }

  // Where the pattern leaves the road: a single file along the route behind
  // the given slots, closer and closer where the road is short.
  for (float gap = slot_gap; slots.size() < wanted && gap >= 1.0f / 64.0f; gap /= 2.0f) {
    const float spacing = slot_spacing * gap / slot_gap;
    for (size_t j = 1; j <= tries && slots.size() < wanted; ++j) {
      const float s = farthest + gap * static_cast<float>(j);
      if (!(s <= line.reach.back())) break;
      add_slot(track, line, s, 0.0f, spacing, slots);
    }
  }
  // Only a track with less road than the field needs gets here.
  for (size_t i = 0; slots.size() < wanted; ++i) slots.push_back(slots[i]);
  return slots;
}

}  // namespace kartpilot::arena
