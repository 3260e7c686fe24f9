// Draws of rand() made ahead: the generator's words continued here. See
// fast_draws.h for the generator.
#include "planner/fast_draws.h"

#include <cstdlib>

namespace kartpilot::fast {
namespace {

constexpr int32_t degree = 31;      // words of state
constexpr int32_t separation = 3;   // the front word is this far ahead of the rear one
constexpr uint32_t type_count = 5;  // the header word: type_count * rear + type
constexpr uint32_t additive_31 = 3;

int32_t ahead(int32_t place, int32_t by) { return (place + by) % degree; }

// Reads the words and the rear place from a saved state; false for a layout
// other than the one known here.
bool load(DrawsAhead& draws, const RandomState& state) {
  if (!state.valid) return false;
  const uint32_t header = state.words[0];
  if (header % type_count != additive_31 || header / type_count >= degree) return false;
  draws.rear = static_cast<int32_t>(header / type_count);
  for (int32_t w = 0; w < degree; ++w) draws.words[w] = state.words[w + 1];
  draws.start = state;
  draws.made = 0;
  return true;
}

// The value of the next draw, as rand() returns it.
int next_value(DrawsAhead& draws) {
  const int32_t front = ahead(draws.rear, separation);
  draws.words[front] += draws.words[draws.rear];
  draws.rear = ahead(draws.rear, 1);
  return static_cast<int>(draws.words[front] >> 1);
}

// Takes the last draw back.
void step_back(DrawsAhead& draws) {
  draws.rear = ahead(draws.rear, degree - 1);
  draws.words[ahead(draws.rear, separation)] -= draws.words[draws.rear];
}

RandomState state_of(const DrawsAhead& draws) {
  RandomState state = draws.start;
  state.words[0] = type_count * static_cast<uint32_t>(draws.rear) + additive_31;
  for (int32_t w = 0; w < degree; ++w) state.words[w + 1] = draws.words[w];
  return state;
}

bool check() {
  if (!random_state_works()) return false;
  static DrawsAhead draws;
  const RandomState before = save_random_state();
  if (!load(draws, before)) return false;
  // The values ahead are rand()'s, and a state put back after some of them
  // goes on with the next.
  constexpr int32_t count = 100;
  int values[count];
  for (int& v : values) v = next_value(draws);
  bool same = true;
  for (const int v : values) same = same && std::rand() == v;
  for (int32_t back = 0; back < count / 2; ++back) step_back(draws);
  restore_random_state(state_of(draws));
  for (int32_t n = count / 2; n < count; ++n) same = same && std::rand() == values[n];
  restore_random_state(before);
  return same;
}

}  // namespace

bool draws_ahead_work() {
  static const bool works = check();
  return works;
}

bool begin_draws(DrawsAhead& draws) {
  return draws_ahead_work() && load(draws, save_random_state());
}

void make_draws(DrawsAhead& draws, int32_t count) {
  if (count > max_draws) count = max_draws;
  while (draws.made < count) draws.odd[draws.made++] = static_cast<uint8_t>(next_value(draws) & 1);
}

void end_draws(DrawsAhead& draws, int32_t used) {
  while (draws.made > used) {
    step_back(draws);
    --draws.made;
  }
  restore_random_state(state_of(draws));
}

}  // namespace kartpilot::fast
