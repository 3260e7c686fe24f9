#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace {

char* log_buffer = nullptr;
std::size_t log_size = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fflush(stdout);
  // glibc lets the standard streams be replaced by assignment; the driver
  // logs through printf, which then writes into this memory stream.
  FILE* memory = open_memstream(&log_buffer, &log_size);
  if (memory == nullptr) {
    std::perror("open_memstream");
    std::abort();
  }
  stdout = memory;
  return 0;
}

namespace kartpilot::fuzz {

std::string take_log() {
  std::fflush(stdout);
  long written = std::ftell(stdout);
  std::string text;
  if (written > 0 && log_buffer != nullptr) text.assign(log_buffer, static_cast<std::size_t>(written));
  std::fseek(stdout, 0, SEEK_SET);
  return text;
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kartpilot::fuzz
