// Draws made ahead: the source's state continued here. See fast_draws.h.
#include "planner/internal/fast_draws.h"

namespace kartpilot::fast {

// A generator state is copied out, stepped forward in batches that record odd draws, then rewound
// to the draws used and written back, so begin, make and end run in that order.
bool begin_draws(DrawsAhead& draws, DrawSource source) {
  if (source.own == nullptr && !random_state_works()) return false;
  draws.now = draw_state(source);
  draws.made = 0;
  return source.own != nullptr || draws.now.valid;
}

void make_draws(DrawsAhead& draws, int32_t count) {
  if (count > max_draws) count = max_draws;
  if (draws.made >= count) return;
  draw_odd(draws.now, draws.odd + draws.made, count - draws.made);
  draws.made = count;
}

void end_draws(DrawsAhead& draws, int32_t used, DrawSource source) {
  // With 5 made and 3 used, two draws are undone, newest first.
  while (draws.made > used) {
    take_back_draw(draws.now);
    --draws.made;
  }
  if (source.own != nullptr) {
    *source.own = draws.now;
  } else {
    restore_random_state(draws.now);
  }
}

}  // namespace kartpilot::fast
