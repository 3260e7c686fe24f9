// The benchmark's own check that a kernel plans as the reference does: before
// a kernel is timed, its plan and where it leaves rand() are held against the
// reference's from the same state and seed; a disagreement is that case's
// error and fails the run.
//
// Index
//   - Agreement   PlanOutcome, disagreement
#pragma once

#include <string>

#include "planner/planner.h"

namespace kartpilot::bench {

//-----------------------------------------------------------------------------
// Agreement
//-----------------------------------------------------------------------------

// One planner call from a seeded rand(): its plan and the value rand() gave
// right after it, which tells where the call left the sequence.
struct PlanOutcome {
  Plan plan;
  int next_draw = 0;
};

// "" when got is the reference's outcome to the bit (the same command, the
// same score bit pattern, NaN or not, and rand() left in the same place);
// otherwise what differs, each difference named with both values, for
// example "command 9, the reference's 5".
std::string disagreement(const PlanOutcome& reference, const PlanOutcome& got);

}  // namespace kartpilot::bench
