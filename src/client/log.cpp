// The driver's log lines, written through the sink they are given.
#include "client/log.h"

namespace kartpilot {

void log_line(LogSink sink, const LogLine& line, std::string_view detail) {
  if (sink.file == nullptr) return;
  std::fprintf(sink.file, "main:%d: %.*s%.*s\n", line.number, static_cast<int>(line.text.size()),
               line.text.data(), static_cast<int>(detail.size()), detail.data());
}

void log_number(LogSink sink, int number) {
  if (sink.file == nullptr) return;
  std::fprintf(sink.file, "%d\n", number);
}

}  // namespace kartpilot
