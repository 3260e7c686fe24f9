// Placeholder until the planner lands.
#include "planner/command.h"

namespace kartpilot {
// Empty braces zero every mode, which is BitMode::off, so no pattern sets a bit.
const ActionPattern action_patterns[action_pattern_count] = {};
Command decode_candidate(int32_t, int32_t) { return 1; }
float route_progress(const Route&, Vec2, int32_t) { return 0.0f; }
float score_candidate(const TrackMap&, const Route&, int32_t, bool, int32_t, Car) { return 0.0f; }
// Runs no search: the command is the same constant 1 decode_candidate returns.
Plan plan_command(const TrackMap&, const Route&, const Car&, bool) { return {1, 0.0f}; }
}  // namespace kartpilot
