// Taking the rand() generator's state out and putting it back, and drawing
// from a state taken out.
//
// setstate() writes the read position of the state it leaves into that
// state's header word and returns it; it reads the position of the state it
// enters from its header. So switching to a spare state and straight back
// leaves the generator as it was, with a header that describes it completely:
// the live state array is then the whole story, and can be copied. Putting a
// copy back goes the same way round: leave for the spare, overwrite the live
// array, and enter it again, so the copied header is what gets read.
//
// Each of those is several calls on the one generator of the process, so two
// threads doing it at once could leave it in the spare: every sequence runs
// under one lock, and the spare is set up once under the language's guard.
#include <stdlib.h>

#include <cstring>
#include <mutex>

#include "vehicle/vehicle.h"

namespace kartpilot {
namespace {

constexpr uint32_t type_count = 5;    // the C library's generator types
constexpr uint32_t additive_31 = 3;   // the default type: 31 words of state
constexpr uint32_t degree = 31;       // words of state
constexpr uint32_t separation = 3;    // the front word is this far ahead of the rear one

// The place behind, read from the header; false for another layout.
bool rear_of(const RandomState& state, uint32_t& rear) {
  const uint32_t header = state.words[0];
  rear = header / type_count;
  return state.valid && header % type_count == additive_31 && rear < degree;
}

void set_rear(RandomState& state, uint32_t rear) { state.words[0] = type_count * rear + additive_31; }

// The word at a place of the array, past the header.
uint32_t& word(RandomState& state, uint32_t place) { return state.words[1 + place % degree]; }

}  // namespace

int draw_from(RandomState& state) {
  uint32_t rear = 0;
  if (!rear_of(state, rear)) return 0;
  uint32_t& front = word(state, rear + separation);
  front += word(state, rear);
  set_rear(state, (rear + 1) % degree);
  return static_cast<int>(front >> 1);
}

namespace {

// Held by every sequence of calls that steps the generator aside and back.
std::mutex& generator_lock() {
  static std::mutex lock;
  return lock;
}

// A state to step aside into, seeded on the first call from any thread; its
// contents never matter. Called with the generator lock held.
char* spare_state() {
  alignas(4) static char spare[sizeof(RandomState::words)];
  static char* const ready = [] {
    // initstate switches to the spare at once; switch back before any draw.
    char* live = initstate(1, spare, sizeof spare);
    setstate(live);
    return spare;
  }();
  return ready;
}

// The live state array, with its header brought up to date. Called with the
// generator lock held.
char* live_state() {
  char* spare = spare_state();
  char* live = setstate(spare);
  setstate(live);
  return live;
}

// save_random_state and restore_random_state with the lock already held.
RandomState save_locked() {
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

bool restore_locked(const RandomState& state) {
  if (!state.valid) return false;
  char* live = live_state();
  if (live == nullptr) return false;
  setstate(spare_state());
  std::memcpy(live, state.words, sizeof state.words);
  setstate(live);
  return true;
}

// Whether drawing from a taken state continues rand(): the values ahead are
// rand()'s, and a state put back after taking some of them back goes on with
// the next.
bool own_draws_match(const RandomState& start) {
  constexpr int count = 100;
  RandomState ahead = start;
  int values[count];
  for (int& value : values) value = draw_from(ahead);
  bool same = true;
  for (const int value : values) same = same && rand() == value;
  for (int back = 0; back < count / 2; ++back) take_back_draw(ahead);
  restore_locked(ahead);
  for (int n = count / 2; n < count; ++n) same = same && rand() == values[n];
  return same;
}

}  // namespace

RandomState save_random_state() {
  const std::lock_guard<std::mutex> hold(generator_lock());
  return save_locked();
}

bool restore_random_state(const RandomState& state) {
  const std::lock_guard<std::mutex> hold(generator_lock());
  return restore_locked(state);
}

bool random_state_works() {
  static const bool works = [] {
    const std::lock_guard<std::mutex> hold(generator_lock());
    const RandomState before = save_locked();
    if (!before.valid) return false;
    int first[8];
    for (int& value : first) value = rand();
    if (!restore_locked(before)) return false;
    bool same = true;
    for (const int value : first) same = same && rand() == value;
    restore_locked(before);
    same = same && own_draws_match(before);
    restore_locked(before);
    return same;
  }();
  return works;
}

RandomState draw_state(DrawSource source) {
  if (source.own == nullptr) return save_random_state();
  return *source.own;
}

void draw_odd(RandomState& state, uint8_t* odd, int32_t count) {
  uint32_t rear = 0;
  if (!rear_of(state, rear)) {
    for (int32_t n = 0; n < count; ++n) odd[n] = 0;
    return;
  }
  uint32_t* words = state.words + 1;
  uint32_t front = (rear + separation) % degree;
  for (int32_t n = 0; n < count; ++n) {
    words[front] += words[rear];
    odd[n] = static_cast<uint8_t>((words[front] >> 1) & 1u);
    front = front + 1 == degree ? 0 : front + 1;
    rear = rear + 1 == degree ? 0 : rear + 1;
  }
  set_rear(state, rear);
}

void take_back_draw(RandomState& state) {
  uint32_t rear = 0;
  if (!rear_of(state, rear)) return;
  rear = (rear + degree - 1) % degree;
  set_rear(state, rear);
  word(state, rear + separation) -= word(state, rear);
}

}  // namespace kartpilot
