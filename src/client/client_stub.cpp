// Placeholder until the match client lands.
#include "client/client.h"

namespace kartpilot {
// Ignores its text, so even a well-formed address gives 127.0.0.1.
uint32_t parse_address(std::string_view) { return default_address; }
uint16_t parse_port(std::string_view) { return default_port; }
// A fresh connection keeps fd at -1 and connected false.
void connect_to_server(Connection&, uint32_t, uint16_t) {}
void send_line(Connection&, std::string_view) {}
// Gives the end-of-connection line at once, so a loop reading until it stops without a socket.
std::string read_line(Connection&) { return std::string(disconnected); }
void prepare_game(Game&, const cJSON*, int32_t) {}
// The game's states and counters stay unchanged.
Command answer_tick(Game&, const cJSON*, int32_t) { return 1; }
bool moving_backwards(const Car&) { return false; }
void run_match(uint32_t, uint16_t, std::string_view, int32_t) {}
}  // namespace kartpilot
