// Heap use of the benchmark process, counted by its own global operator new
// and delete: the number of allocations, and the bytes live now and at peak.
#pragma once

#include <cstdint>

namespace kartpilot::bench {

struct HeapCount {
  uint64_t allocations = 0;  // calls of any global operator new so far
  uint64_t live_bytes = 0;   // requested bytes not yet deleted
  uint64_t peak_bytes = 0;   // the most live_bytes since the last reset_peak
};

HeapCount heap_count();

// Starts a new peak from the bytes live now.
void reset_peak();

}  // namespace kartpilot::bench
