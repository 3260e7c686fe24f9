#include <cstdio>

#include "client/client.h"

namespace kartpilot {

void log_line(const LogLine& line, std::string_view detail) {
  std::printf("main:%d: %.*s%.*s\n", line.number, static_cast<int>(line.text.size()),
              line.text.data(), static_cast<int>(detail.size()), detail.data());
}

}  // namespace kartpilot
