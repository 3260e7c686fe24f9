// Draws made ahead, so that the fast search can hand every lane on ice the
// values it would draw, in any order, and leave the call's draw source where
// the reference would.
//
// Index
//   - Draws ahead    DrawsAhead, begin_draws, make_draws, end_draws
//
// The source's state is taken out (the owned one as it is, rand()'s with
// save_random_state) and continued here in the C library's default layout
// (RandomState); a state advanced here is then put back. For rand() that this
// reproduces it is checked once, against rand() itself (random_state_works);
// where it does not, the caller draws from the source itself.
#pragma once

#include <cstdint>

#include "planner/planner.h"
#include "vehicle/vehicle.h"

namespace kartpilot::fast {

//-----------------------------------------------------------------------------
// Draws ahead
//-----------------------------------------------------------------------------

// Every draw one call can make: each scoring run draws at most once a tick.
inline constexpr int32_t max_draws = (candidate_count + 1) * look_ahead_ticks;

struct DrawsAhead {
  RandomState now;              // the source's state after `made` draws
  int32_t made = 0;
  uint8_t odd[max_draws] = {};  // 1 where draw n (from the start) is odd
};

// Takes the source's state as it is now; false for rand() where
// random_state_works is false.
bool begin_draws(DrawsAhead& draws, DrawSource source);

// Makes draws until at least `count` (at most max_draws) are made.
void make_draws(DrawsAhead& draws, int32_t count);

// Puts the source where it stands after `used` draws from the start
// (used <= made).
void end_draws(DrawsAhead& draws, int32_t used, DrawSource source);

}  // namespace kartpilot::fast
