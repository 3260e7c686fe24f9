// Draws of rand() made ahead, so that the fast search can hand every lane on
// ice the values it would draw, in any order, and leave the generator where
// the reference would.
//
// Index
//   - Draws ahead    DrawsAhead, draws_ahead_work, begin_draws, make_draws,
//                    end_draws
//
// The C library's generator in its default layout is an additive feedback
// over 31 words: each draw adds the word three places behind to the word at
// the front, returns that sum without its lowest bit, and moves both places
// on by one. With the state taken out (save_random_state), the sequence can
// be continued here, and a state advanced here can be put back. That this
// reproduces rand() is checked once, against rand() itself; where it does
// not, the caller draws rand() itself.
#pragma once
#if defined(KARTPILOT_KERNEL_REGION)
#error "included inside a kernel's instruction-set region: include it before fast_kernel_begin.h"
#endif

#include <cstdint>

#include "planner/command.h"
#include "vehicle/vehicle.h"

namespace kartpilot::fast {

//-----------------------------------------------------------------------------
// Draws ahead
//-----------------------------------------------------------------------------

// Every draw one call can make: each scoring run draws at most once a tick.
inline constexpr int32_t max_draws = (candidate_count + 1) * look_ahead_ticks;

struct DrawsAhead {
  RandomState start;         // rand()'s state when the call began
  uint32_t words[31] = {};   // the generator after `made` draws
  int32_t rear = 0;          // the word added to the front word next
  int32_t made = 0;
  uint8_t odd[max_draws] = {};  // 1 where draw n (from start) is odd
};

// Whether the draws made here are rand()'s, and putting a state back works.
// Checked on the first call; the check leaves rand()'s sequence where it was.
bool draws_ahead_work();

// Takes rand()'s state as it is now; false where draws_ahead_work is false.
bool begin_draws(DrawsAhead& draws);

// Makes draws until at least `count` (at most max_draws) are made.
void make_draws(DrawsAhead& draws, int32_t count);

// Puts rand() where it stands after `used` draws from the start (used <= made).
void end_draws(DrawsAhead& draws, int32_t used);

}  // namespace kartpilot::fast
