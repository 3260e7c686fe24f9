// The simple players: a route over connected pieces, a steering rule, and a
// blocking loopback client that plays the protocol with them.
#include "arena/bot.h"
#include "text/text.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

namespace kartpilot::arena {

namespace {

// Plays a race over one loopback socket: sends a name, reads the welcome, answers it, then sends
// one command number for each tick line. The map in the welcome becomes a track, from which a
// breadth-first search between consecutive path tiles builds a closed route once. On each tick the
// steering rule gets the own car's position, direction and velocity and moves on a route index
// that run_bot keeps between ticks. Bytes received past one line wait in a buffer that the next
// read takes first, so successive reads must share it.
struct Step {
  int32_t dx;
  int32_t dy;
};
constexpr Step steps[4] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};  // north, south, west, east

// Whether a piece is open toward the neighbour in direction k of steps.
bool open_toward(TileShape piece, int32_t k) {
  switch (piece) {
    case TileShape::horizontal: return k == 2 || k == 3;
    case TileShape::vertical: return k == 0 || k == 1;
    case TileShape::corner_se: return k == 1 || k == 3;
    case TileShape::corner_sw: return k == 1 || k == 2;
    case TileShape::corner_ne: return k == 0 || k == 3;
    case TileShape::corner_nw: return k == 0 || k == 2;
    case TileShape::crossing: return true;
    case TileShape::blank: return false;
  }
  return false;
}

// The side by which a step enters the neighbour: going east (3) enters through its west side (2).
// The order must match steps.
constexpr int32_t opposite[4] = {1, 0, 3, 2};

// Tiles are stored row by row: with 10 columns, (3, 2) is index 23. There is no range check, so
// leg tests a neighbour's coordinates before it asks.
TileShape piece_at(const Track& t, int32_t x, int32_t y) {
  return t.map.tiles[static_cast<size_t>(y) * static_cast<size_t>(t.map.columns) + static_cast<size_t>(x)];
}

// Shortest way from a to b over connected pieces; the first step does not go
// to `back` unless there is no other way. Returns the tiles after a up to b.
bool leg(const Track& t, TilePos a, TilePos b, TilePos back, bool has_back,
         std::vector<TilePos>& out) {
  // The first pass forbids turning back at once; the second drops that ban and runs only when the
  // first found no way.
  for (int pass = 0; pass < 2; ++pass) {
    size_t cells = static_cast<size_t>(t.map.columns) * static_cast<size_t>(t.map.rows);
    // Holds the index of the tile each tile was reached from; -1 marks one not reached yet, so it
    // also serves as the visited set.
    std::vector<int32_t> parent(cells, -1);
    auto index = [&](int32_t x, int32_t y) {
      return static_cast<size_t>(y) * static_cast<size_t>(t.map.columns) + static_cast<size_t>(x);
    };
    std::deque<TilePos> queue{a};
    // The start is its own parent, so it counts as visited and the search cannot enter it again.
    // For the same reason a leg with a equal to b finds nothing.
    parent[index(a.tile_x, a.tile_y)] = static_cast<int32_t>(index(a.tile_x, a.tile_y));
    bool found = false;
    while (!queue.empty() && !found) {
      TilePos c = queue.front();
      queue.pop_front();
      for (int32_t k = 0; k < 4; ++k) {
        int32_t nx = c.tile_x + steps[k].dx;
        int32_t ny = c.tile_y + steps[k].dy;
        if (nx < 0 || ny < 0 || nx >= t.map.columns || ny >= t.map.rows) continue;
        // Adjacent is not enough: a vertical piece beside a horizontal one has no opening toward
        // it, so both facing sides are tested.
        if (!open_toward(piece_at(t, c.tile_x, c.tile_y), k) ||
            !open_toward(piece_at(t, nx, ny), opposite[k])) {
          continue;
        }
        bool first = c.tile_x == a.tile_x && c.tile_y == a.tile_y;
        // Only the step out of a is barred; the tile behind may still be reached later by a way
        // round.
        if (pass == 0 && first && has_back && nx == back.tile_x && ny == back.tile_y) continue;
        if (parent[index(nx, ny)] >= 0) continue;
        parent[index(nx, ny)] = static_cast<int32_t>(index(c.tile_x, c.tile_y));
        // Tiles are reached in order of distance, so the first arrival at b has the fewest steps
        // and the search can stop.
        if (nx == b.tile_x && ny == b.tile_y) {
          found = true;
          break;
        }
        queue.push_back({nx, ny});
      }
    }
    if (!found) continue;
    std::vector<TilePos> reversed;
    size_t at = index(b.tile_x, b.tile_y);
    size_t start = index(a.tile_x, a.tile_y);
    // Walks the parents from b back to a and leaves a out, because the caller's chain already ends
    // on it.
    while (at != start) {
      // Undoes index: with 10 columns, 23 gives x 3 and y 2.
      reversed.push_back({static_cast<int32_t>(at % static_cast<size_t>(t.map.columns)),
                          static_cast<int32_t>(at / static_cast<size_t>(t.map.columns))});
      at = static_cast<size_t>(parent[at]);
    }
    out.insert(out.end(), reversed.rbegin(), reversed.rend());
    return true;
  }
  return false;
}


enum class Read { line, closed, failed };

Read read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    // Looks in the buffer before receiving, so several lines that came in one block are handed out
    // one per call without waiting on the socket.
    size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return Read::line;
    }
    char block[65536];
    ssize_t n = ::recv(fd, block, sizeof block, 0);
    // The peer has closed; an unfinished last line stays in the buffer and is not returned.
    if (n == 0) return Read::closed;
    if (n < 0) return Read::failed;  // also the receive timeout
    buffer.append(block, static_cast<size_t>(n));
  }
}

void send_text(int fd, const std::string& text) {
  std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    // The socket may take only part of the line, so the loop resumes at done. MSG_NOSIGNAL makes a
    // closed connection an error here instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

float number(const cJSON* object, const char* key) {
  const cJSON* item = exact_member(object, key);
  // Anything but a JSON number reads as 0, so an incomplete car message still gives usable floats.
  return cJSON_IsNumber(item) ? static_cast<float>(item->valuedouble) : 0.0f;
}

Vec2 vec(const cJSON* object, const char* key) {
  const cJSON* item = exact_member(object, key);
  return {number(item, "x"), number(item, "y")};
}

}  // namespace

std::vector<TilePos> bot_route(const Track& track) {
  std::vector<TilePos> route;
  if (track.map.path.empty()) return route;
  route.push_back(track.map.path[0]);
  size_t n = track.map.path.size();
  // Running i up to n adds the closing leg: three checkpoints give the legs 0 to 1, 1 to 2 and 2
  // to 0.
  for (size_t i = 1; i <= n; ++i) {
    TilePos a = track.map.path[i - 1];
    TilePos b = track.map.path[i % n];
    // The chain ends on a, so the tile before its end is where the car comes from; the first leg
    // has none.
    bool has_back = route.size() >= 2;
    TilePos back = has_back ? route[route.size() - 2] : TilePos{};
    if (!leg(track, a, b, back, has_back, route)) return {};
  }
  route.pop_back();  // the way back ends on path[0], which opens the chain
  return route;
}

int32_t steer_command(const Track& track, const std::vector<TilePos>& route,
                      int32_t& route_index, Vec2 pos, Vec2 direction, Vec2 velocity) {
  // Also keeps n from being 0 in the remainders below.
  if (route.empty()) return 1;
  int32_t n = static_cast<int32_t>(route.size());
  int32_t c = 0;
  int32_t r = 0;
  if (tile_of(track, pos, c, r)) {
    // Only the next two tiles count, so the index never goes back, one skipped tile is forgiven,
    // and a car elsewhere leaves it unchanged.
    for (int32_t ahead = 1; ahead <= 2; ++ahead) {
      // The double remainder keeps the result in 0 to n - 1 for a negative sum too. The index
      // itself is not wrapped: with 10 tiles, index 23 and ahead 2 give tile 5.
      const TilePos& t = route[static_cast<size_t>(((route_index + ahead) % n + n) % n)];
      if (t.tile_x == c && t.tile_y == r) {
        route_index += ahead;
        break;
      }
    }
  }
  // Aim at the next tile's centre, and on at the one after once close to it.
  auto centre = [&](int32_t ahead) {
    const TilePos& t = route[static_cast<size_t>(((route_index + ahead) % n + n) % n)];
    return Vec2{(static_cast<float>(t.tile_x) + 0.5f) * static_cast<float>(track.map.tile_width),
               (static_cast<float>(t.tile_y) + 0.5f) * static_cast<float>(track.map.tile_height)};
  };
  Vec2 aim = centre(1);
  // With 100 by 100 tiles the aim moves on 60 from the centre, shortly before a car coming
  // straight on crosses the tile's edge at 50.
  float reach = 0.6f * static_cast<float>(std::min(track.map.tile_width, track.map.tile_height));
  if ((aim.x - pos.x) * (aim.x - pos.x) + (aim.y - pos.y) * (aim.y - pos.y) < reach * reach) {
    aim = centre(2);
  }
  float tx = aim.x - pos.x;
  float ty = aim.y - pos.y;
  // With y growing downward, a positive cross product means the aim lies to the right: facing (1,
  // 0) with the aim at (0, 1) gives 1.
  float cross = direction.x * ty - direction.y * tx;
  float dot = direction.x * tx + direction.y * ty;
  float angle = std::atan2(cross, dot);
  float speed = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
  int32_t command = 0;
  // Throttle is lifted only when the aim is more than 0.9 radians (about 52 degrees) off and the
  // car is fast. An angle of 1.0 gives 8 at speed 80, but 9 at speed 60.
  if (!(std::fabs(angle) > 0.9f && speed > 70.0f)) command |= 1;
  // Within 0.035 radians, about 2 degrees, neither steering bit is set, so small errors do not
  // make the car weave.
  if (angle > 0.035f) command |= 8;
  if (angle < -0.035f) command |= 4;
  return command;
}

BotResult run_bot(uint16_t port, const BotSettings& settings) {
  BotResult result;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.connect_error = std::strerror(errno);
    return result;
  }
  timeval tv{};
  // Whole seconds and the rest go in separately: 2.5 becomes 2 s and 500000 microseconds. Zero in
  // both would mean waiting without limit.
  tv.tv_sec = static_cast<time_t>(settings.receive_timeout);
  tv.tv_usec = static_cast<suseconds_t>((settings.receive_timeout - static_cast<double>(tv.tv_sec)) * 1e6);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Sends each short command at once instead of holding it back to be joined with later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The error text is taken before close, which could change errno.
    result.connect_error = std::strerror(errno);
    ::close(fd);
    return result;
  }
  send_text(fd, settings.name);
  std::string buffer;
  std::string line;
  Track track;
  std::vector<TilePos> route;
  if (read_line(fd, buffer, line) == Read::line) {
    Json welcome(cJSON_Parse(line.c_str()));
    const cJSON* id = exact_member(welcome.get(), "id");
    const cJSON* map = exact_member(welcome.get(), "map");
    if (cJSON_IsNumber(id) && cJSON_IsObject(map)) {
      // Set before the map is parsed: if the track or route fails, the bot still plays, with an
      // empty route and plain throttle.
      result.welcomed = true;
      result.id = id->valueint;
      char* text = cJSON_PrintUnformatted(map);
      Result<Track> load = parse_track(text != nullptr ? text : "", "welcome");
      cJSON_free(text);
      if (load.ok()) {
        track = std::move(load.value);
        route = bot_route(track);
      }
    }
  }
  if (!result.welcomed) {
    ::close(fd);
    return result;
  }
  send_text(fd, "1");
  // One before the start, so that the first tile of the route is the next one to reach.
  int32_t route_index = -1;
  while (result.ticks < settings.max_ticks) {
    Read got = read_line(fd, buffer, line);
    if (got != Read::line) {
      result.ended_by_server = got == Read::closed;
      break;
    }
    // Stands when the line does not parse, the own car is not listed or there is no route, so each
    // tick line still gets an answer.
    int32_t command = 1;
    Json tick(cJSON_Parse(line.c_str()));
    const cJSON* cars = exact_member(tick.get(), "cars");
    // Points into the tree that tick owns, so it holds for this round of the loop only.
    const cJSON* own = nullptr;
    for (const cJSON* car = cJSON_IsArray(cars) ? cars->child : nullptr; car != nullptr;
         car = car->next) {
      const cJSON* car_id = exact_member(car, "id");
      if (cJSON_IsNumber(car_id) && car_id->valueint == result.id) own = car;
    }
    if (own != nullptr && settings.style == BotStyle::steer && !route.empty()) {
      command = steer_command(track, route, route_index, vec(own, "pos"), vec(own, "direction"),
                              vec(own, "velocity"));
    }
    const cJSON* powerup = exact_member(own, "powerup");
    if (settings.use_powerups && cJSON_IsString(powerup) &&
        std::string_view(powerup->valuestring) != "none") {
      command |= 32;
    }
    send_text(fd, std::to_string(command));
    result.ticks += 1;
  }
  ::close(fd);
  return result;
}

}  // namespace kartpilot::arena
