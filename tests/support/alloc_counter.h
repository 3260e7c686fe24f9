// Counts the calls of the global operator new in this test binary, so a test
// can assert that a piece of code allocates nothing.
#pragma once

#include <cstdint>

namespace kartpilot::testing {

// Allocations through any form of the global operator new so far.
std::uint64_t allocation_count();

}  // namespace kartpilot::testing
