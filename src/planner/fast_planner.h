// The fast search behind plan_command, with its kernels named so that tests
// and the benchmark can run each one against the reference.
//
// Index
//   - Kernels        FastKernel, fast_kernel_available, best_fast_kernel
//   - Search         plan_command_with, candidate_scores_with
//
// How it stays exact:
//   - Every candidate holds one constant command before its switch tick and
//     another from it on. Each distinct constant command is simulated once
//     over the whole look-ahead (a "chain"); the candidate with switch tick k
//     starts at tick k from its chain's state and runs only its after half.
//   - All lanes of one tick are advanced together, 16 (AVX-512), 8 (AVX2) or
//     4 (the portable kernel: SSE2 on x86-64, one lane of plain C++ elsewhere)
//     at a time, with the same IEEE operations in the same order as
//     advance_car, follow_route and route_progress: nothing is fused,
//     reordered or approximated, so every lane agrees with the reference.
//   - Ice draws from the call's source (rand() for the driver), and where a
//     candidate's draws start in the sequence depends on how many every
//     earlier candidate drew. A lane that stands on ice (as the first
//     containing modifier) keeps its state at that tick and is not advanced
//     further in the lanes. With the source's state taken out
//     (internal/fast_draws.h), the draws are made ahead and the candidates
//     that reached ice are finished from the kept state one after another in
//     candidate order, each on a lean lane (scalar code, its state in
//     registers) from the exact place where the one before stopped drawing.
//     Each is set aside after its first tick off the ice and the rest of its
//     look-ahead runs in the lanes with the others set aside; one that comes
//     back to ice there draws again, so the candidates after it are finished
//     anew. The chosen candidate's second run is finished the same way, and
//     the source is left where the reference leaves it. Where rand()'s state
//     cannot be taken, each candidate that reached ice is finished on a lean
//     lane in ascending order, drawing from the source itself.
//   - A car that starts on ice draws on tick 0 of every candidate: then every
//     candidate is finished that way from the car.
//   - Cases outside the lanes' range run plan_command_reference: a progress
//     counter within 64 of INT32_MAX, more than max_fast_modifiers modifiers
//     that can contain a point, and a route without tiles or points.
#pragma once

#include <cstdint>

#include "model/model.h"
#include "planner/planner.h"
#include "track/route.h"

namespace kartpilot {

//-----------------------------------------------------------------------------
// Kernels
//-----------------------------------------------------------------------------

// The instruction set the lanes run on.
enum class FastKernel : int32_t {
  portable = 0,  // 4 SSE2 lanes on x86-64; 1 lane of plain C++ elsewhere
  avx2 = 1,      // 8 float lanes
  avx512 = 2,    // 16 float lanes (AVX-512F)
};

// More modifiers than this (after dropping those that contain no point) send
// the search to the reference.
inline constexpr int32_t max_fast_modifiers = 256;

// Whether this processor (and this build) can run the kernel.
bool fast_kernel_available(FastKernel kernel);

// The widest available kernel; plan_command uses it.
FastKernel best_fast_kernel();

//-----------------------------------------------------------------------------
// Search
//-----------------------------------------------------------------------------

// plan_command on the given kernel; a kernel this processor lacks runs the
// reference instead.
Plan plan_command_with(FastKernel kernel, const TrackMap& track, const Route& route,
                       const RouteCounters& counters, const Car& own_car, bool moving_backwards,
                       DrawSource draws, IceDraws ice_draws = IceDraws::ahead);

// The scores of all 1037 candidates, in candidate order, as the search forms
// them: what score_candidate would give for c = 0, 1, ... 1036 called in this
// order (ice candidates draw in that order). For a route without tiles or
// points every score is 0 and nothing is drawn. A kernel this processor lacks
// runs score_candidate itself.
void candidate_scores_with(FastKernel kernel, const TrackMap& track, const Route& route,
                           const RouteCounters& counters, const Car& own_car,
                           bool moving_backwards, DrawSource draws,
                           float (&scores)[candidate_count],
                           IceDraws ice_draws = IceDraws::ahead);

}  // namespace kartpilot
