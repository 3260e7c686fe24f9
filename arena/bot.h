// Simple players for the race server, to try tracks and the server without
// the real driver: one that only ever sends "1" (full throttle, no steering)
// and one that steers toward the road tiles two ahead along the checkpoints.
//
// Index
//   - Route      bot_route
//   - Players    BotStyle, BotSettings, BotResult, run_bot
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena/rules.h"

namespace kartpilot::arena {

//-----------------------------------------------------------------------------
// Route
//-----------------------------------------------------------------------------

// A closed chain of road tiles through the checkpoints, each leg the
// shortest way over connected pieces (a step needs both facing sides open),
// never turning straight back where another way exists. Empty when a leg has
// no way at all.
std::vector<TilePos> bot_route(const Track& track);

//-----------------------------------------------------------------------------
// Players
//-----------------------------------------------------------------------------

enum class BotStyle : int32_t {
  throttle,  // sends "1" on every tick
  steer,     // aims at the route tile two ahead, full throttle, lifts in sharp turns
};

struct BotSettings {
  BotStyle style = BotStyle::steer;
  std::string name = "bot";
  double receive_timeout = 10.0;  // seconds without a line before it gives up
  int32_t max_ticks = 1000000;    // answers before it leaves by itself
  bool use_powerups = true;       // adds 32 while holding an item
};

struct BotResult {
  bool welcomed = false;    // a welcome arrived and parsed
  int32_t id = -1;          // from the welcome
  int32_t ticks = 0;        // tick messages answered
  bool ended_by_server = false;  // the server closed the connection
  std::string connect_error;     // why it could not connect ("Connection refused"); empty once connected
};

// Connects to 127.0.0.1:port, logs in and plays until the server closes the
// connection (or nothing arrives for receive_timeout, or max_ticks).
BotResult run_bot(uint16_t port, const BotSettings& settings);

// The command the steering bot sends for a car on the track, with the route
// index it has reached (updated).
int32_t steer_command(const Track& track, const std::vector<TilePos>& route,
                      int32_t& route_index, Vec2 pos, Vec2 direction, Vec2 velocity);

}  // namespace kartpilot::arena
