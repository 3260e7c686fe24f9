// The lane kernel in plain C++, one lane at a time: the fallback for
// processors without AVX2 and for other architectures.
#include "planner/fast_kernel_begin.h"

namespace kartpilot::fast {
namespace {

struct Portable {
  static constexpr int32_t width = 1;
  using F = float;
  using I = int32_t;
  using M = bool;

  static F load(const float* p) { return *p; }
  static void store(float* p, F v) { *p = v; }
  static I loadi(const int32_t* p) { return *p; }
  static void storei(int32_t* p, I v) { *p = v; }
  static F set(float x) { return x; }
  static I seti(int32_t x) { return x; }
  static F sqrt(F a) { return std::sqrt(a); }
  static M lt(F a, F b) { return a < b; }
  static F select(M m, F t, F f) { return m ? t : f; }
  static M eqi(I a, I b) { return a == b; }
  static M bit(I a, int32_t b) { return (a & b) != 0; }
  static M and_(M a, M b) { return a && b; }
  static M or_(M a, M b) { return a || b; }
  static M andnot(M a, M b) { return a && !b; }
  static M none() { return false; }
  static M all() { return true; }
  static bool any(M m) { return m; }
  static uint32_t bits(M m) { return m ? 1u : 0u; }
  // The lanes whose bit is set.
  static M from_bits(uint32_t b) { return (b & 1u) != 0; }
  static M first(int32_t n) { return n > 0; }
  // j - 2 <= q <= j: slot j is p - 1, p or p + 1 of the lane.
  static M near(I q, int32_t j) { return q >= j - 2 && q <= j; }
  static I add_one(I q, M m) { return m ? q + 1 : q; }
  static float hmin(F a) { return a; }
  static float hmax(F a) { return a; }
  static int32_t min_i(I q, M) { return q; }
  static int32_t max_i(I q, M) { return q; }
  // As tile_of_position: a tile size of 0 gives INT32_MIN without dividing.
  static I tile(F pos, float size, bool size_zero) {
    return size_zero ? INT32_MIN : tile_coordinate(pos / size);
  }
  static I tile_scaled(F pos, float inverse) { return tile_coordinate(pos * inverse); }
};

}  // namespace
}  // namespace kartpilot::fast

#include "planner/fast_kernel.h"

namespace kartpilot::fast {
void run_lanes_portable(Workspace& ws) { run_lanes<Portable>(ws); }
void run_parked_portable(Workspace& ws) { run_parked<Portable>(ws); }
int32_t run_ice_portable(Workspace& ws, DrawsAhead& draws, int32_t used) { return run_ice<Portable>(ws, draws, used); }
Finish finish_lane_portable(Workspace& ws, const LaneState& from, int32_t tick, Halves halves,
                            bool park, Parked* parked, DrawSource& source) {
  return finish_lane<Portable>(ws, from, tick, halves, park, parked, source);
}
}  // namespace kartpilot::fast

#include "planner/fast_kernel_end.h"
