// Taking the rand() generator's state out and putting it back.
//
// setstate() writes the read position of the state it leaves into that
// state's header word and returns it; it reads the position of the state it
// enters from its header. So switching to a spare state and straight back
// leaves the generator as it was, with a header that describes it completely:
// the live state array is then the whole story, and can be copied. Putting a
// copy back goes the same way round: leave for the spare, overwrite the live
// array, and enter it again, so the copied header is what gets read.
#include <stdlib.h>

#include <cstring>

#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

constexpr uint32_t type_count = 5;    // the C library's generator types
constexpr uint32_t additive_31 = 3;   // the default type: 31 words of state

// A state to step aside into. Seeded once; its contents never matter.
char* spare_state() {
  alignas(4) static char spare[sizeof(RandomState::words)];
  static bool seeded = false;
  if (!seeded) {
    // initstate switches to the spare at once; switch back before any draw.
    char* live = initstate(1, spare, sizeof spare);
    setstate(live);
    seeded = true;
  }
  return spare;
}

// The live state array, with its header brought up to date.
char* live_state() {
  char* spare = spare_state();
  char* live = setstate(spare);
  setstate(live);
  return live;
}

}  // namespace

RandomState save_random_state() {
  RandomState state;
  char* live = live_state();
  if (live == nullptr) return state;
  // Only the default type is known to span exactly the words copied here.
  uint32_t header = 0;
  std::memcpy(&header, live, sizeof header);
  if (header % type_count != additive_31) return state;
  std::memcpy(state.words, live, sizeof state.words);
  state.valid = true;
  return state;
}

bool restore_random_state(const RandomState& state) {
  if (!state.valid) return false;
  char* live = live_state();
  if (live == nullptr) return false;
  setstate(spare_state());
  std::memcpy(live, state.words, sizeof state.words);
  setstate(live);
  return true;
}

bool random_state_works() {
  static const bool works = [] {
    const RandomState before = save_random_state();
    if (!before.valid) return false;
    int first[8];
    for (int& value : first) value = rand();
    if (!restore_random_state(before)) return false;
    bool same = true;
    for (const int value : first) same = same && rand() == value;
    restore_random_state(before);
    return same;
  }();
  return works;
}

}  // namespace kartpilot
