#include <cstdio>

#include "client/client.h"

namespace kartpilot {

void log_line(int line, std::string_view text) {
  std::printf("main:%d: %.*s\n", line, static_cast<int>(text.size()), text.data());
}

}  // namespace kartpilot
