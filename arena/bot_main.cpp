// kartpilot-arena-bot: a simple player for the local race server, to try a
// track or the server without the driver. The server starts it like a driver:
//
//   kartpilot-arena --track tracks/oval.json -- build/release/arena/kartpilot-arena-bot
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "arena/bot.h"
#include "cli/cli.h"
#include "recording/recording.h"

// Turns the command line into one run_bot call, and its result into a message on the standard
// error and an exit status. Parsing comes first and may end the program; then the address is
// checked, before any connection is tried.
int main(int argc, char** argv) {
  using namespace kartpilot::arena;
  using kartpilot::cli::exit_outcome;
  using kartpilot::cli::exit_usage;
  CLI::App app{"A simple player for kartpilot-arena: steers toward the road tiles ahead, or "
               "with --throttle-only sends \"1\" on every tick. Connects to 127.0.0.1 only."};
  BotSettings settings;
  bool throttle_only = false;
  std::string address = "127.0.0.1";
  // An int for the parser; the range 1 to 65535 given below is what lets the later cast to
  // uint16_t keep its value.
  int port = 31337;
  kartpilot::cli::add_version(app, "kartpilot-arena-bot", kartpilot::driver_version);
  app.add_flag("--throttle-only", throttle_only, "Send \"1\" on every tick");
  app.add_option("--name", settings.name, "Player name")->type_name("NAME")->capture_default_str();
  app.add_option("address", address, "Server address (only 127.0.0.1 is used)")
      ->type_name("ADDRESS")->capture_default_str();
  kartpilot::cli::add_whole(app, "port", port, "Server port", 1, 65535)->capture_default_str();
  app.footer("Exit status: 0 it played until the server closed; 1 no welcome came; 2 options or "
             "arguments it cannot take.");
  if (std::optional<int> done = kartpilot::cli::parse_command_line(app, argc, argv)) return *done;
  // The server appends an address and a port to a driver's command, so the address has to be
  // accepted as an argument. run_bot takes only a port, so any other text is refused, even
  // localhost.
  if (address != "127.0.0.1") {
    std::fprintf(stderr, "kartpilot-arena-bot: %s: connects to 127.0.0.1 only\n", address.c_str());
    return exit_usage;
  }
  settings.style = throttle_only ? BotStyle::throttle : BotStyle::steer;
  BotResult result = run_bot(static_cast<uint16_t>(port), settings);
  // Tested before welcomed, which is false after a failed connection too and would give the less
  // exact message.
  if (!result.connect_error.empty()) {
    std::fprintf(stderr, "kartpilot-arena-bot: cannot connect to 127.0.0.1:%d: %s\n", port,
                 result.connect_error.c_str());
    return exit_outcome;  // no welcome: no race was played
  }
  if (!result.welcomed) {
    std::fprintf(stderr, "kartpilot-arena-bot: no welcome from 127.0.0.1:%d\n", port);
    return exit_outcome;  // no welcome: no race was played
  }
  std::fprintf(stderr, "kartpilot-arena-bot: id %d, %d ticks answered\n", result.id, result.ticks);
  return 0;
}
