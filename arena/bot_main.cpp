// kartpilot-arena-bot: a simple player for the local race server, to try a
// track or the server without the driver. The server starts it like a driver:
//
//   kartpilot-arena --track tracks/oval.json -- build/release/arena/kartpilot-arena-bot
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "bot.h"

int main(int argc, char** argv) {
  using namespace kartpilot::arena;
  CLI::App app{"A simple player for kartpilot-arena: steers toward the road tiles ahead, or "
               "with --throttle-only sends \"1\" on every tick. Connects to 127.0.0.1 only."};
  BotSettings settings;
  bool throttle_only = false;
  std::string address = "127.0.0.1";
  int port = 31337;
  app.add_flag("--throttle-only", throttle_only, "Send \"1\" on every tick");
  app.add_option("--name", settings.name, "Player name")->capture_default_str();
  app.add_option("address", address, "Server address (only 127.0.0.1 is used)");
  app.add_option("port", port, "Server port")->check(CLI::Range(1, 65535));
  CLI11_PARSE(app, argc, argv);
  if (address != "127.0.0.1") {
    std::fprintf(stderr, "kartpilot-arena-bot: connects to 127.0.0.1 only\n");
    return 1;
  }
  settings.style = throttle_only ? BotStyle::throttle : BotStyle::steer;
  BotResult result = run_bot(static_cast<uint16_t>(port), settings);
  if (!result.welcomed) {
    std::fprintf(stderr, "kartpilot-arena-bot: no welcome from 127.0.0.1:%d\n", port);
    return 1;
  }
  std::fprintf(stderr, "kartpilot-arena-bot: id %d, %d ticks answered\n", result.id, result.ticks);
  return 0;
}
