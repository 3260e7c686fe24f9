/*
 * Compares two planner outcomes field by field and joins the mismatches into one string, so an
 * empty result means full agreement.
 */
#include "bench/agreement.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kartpilot::bench {
namespace {

// Copies the bytes because float == would take 0.0 and -0.0 as equal and a NaN as different from
// itself.
uint32_t bits_of(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Nine significant digits tell distinct finite floats apart; the bits also separate NaNs that
// print alike.
std::string score_text(float score) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits %08x)", static_cast<double>(score), bits_of(score));
  return text;
}

void add(std::string& out, const std::string& difference) {
  // Tested before appending, so the first difference gets no separator: "a", then "a; b".
  out += out.empty() ? "" : "; ";
  out += difference;
}

}  // namespace

std::string disagreement(const PlanOutcome& reference, const PlanOutcome& got) {
  std::string out;
  if (got.plan.command != reference.plan.command)
    add(out, "command " + std::to_string(got.plan.command) + ", the reference's " +
                 std::to_string(reference.plan.command));
  if (bits_of(got.plan.score) != bits_of(reference.plan.score))
    add(out, "score " + score_text(got.plan.score) + ", the reference's " +
                 score_text(reference.plan.score));
  if (got.next_draw != reference.next_draw)
    add(out, "rand() left elsewhere: next draw " + std::to_string(got.next_draw) +
                 ", after the reference " + std::to_string(reference.next_draw));
  return out;
}

}  // namespace kartpilot::bench
