// kartpilot: plays one race against the game server given on the command line
// (IPv4 address and port, both optional) and exits 0 when it ends. With
// KARTPILOT_RECORD naming a file, the match is recorded there.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/match.h"
#include "client/settings.h"
#include "recording/recording.h"

int main(int argc, char** argv) {
  using namespace kartpilot;
  uint32_t address = default_address;
  uint16_t port = default_port;
  if (argc >= 2) address = parse_address(argv[1]);
  if (argc >= 3) port = parse_port(argv[2]);
  const char* recording = std::getenv(record_variable);
  const std::vector<std::string> troubles = run_match(
      address, port, player_name, skill_level, recording != nullptr ? recording : "",
      LogSink{stdout});
  for (const std::string& trouble : troubles) std::fprintf(stderr, "kartpilot: %s\n", trouble.c_str());
  return 0;
}
