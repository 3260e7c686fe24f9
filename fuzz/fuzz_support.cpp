/*
 * Holds one in-memory log stream and one saved random state for the whole process, both set up in
 * LLVMFuzzerInitialize before the first input runs.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace {

char* log_buffer = nullptr;
std::size_t log_size = 0;
std::FILE* log_memory = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Called only to fill the static inside fresh_draws; the returned copy is not needed.
  kartpilot::fuzz::fresh_draws();
  log_memory = open_memstream(&log_buffer, &log_size);
  if (log_memory == nullptr) {
    std::perror("open_memstream");
    std::abort();
  }
  return 0;
}

namespace kartpilot::fuzz {

LogSink log_sink() { return LogSink{log_memory}; }

std::string take_log() {
  if (log_memory == nullptr) return {};
  // The stream may move its buffer as it grows; log_buffer is current only after a flush.
  std::fflush(log_memory);
  const long written = std::ftell(log_memory);
  std::string text;
  if (written > 0 && log_buffer != nullptr) text.assign(log_buffer, static_cast<std::size_t>(written));
  // Old bytes stay in the buffer, so the position marks the end of the text: 30 bytes taken, then
  // 10 written, gives 10.
  std::fseek(log_memory, 0, SEEK_SET);
  return text;
}

RandomState fresh_draws() {
  static const RandomState start = save_random_state();
  return start;
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kartpilot::fuzz
