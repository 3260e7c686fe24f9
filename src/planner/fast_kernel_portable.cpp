// The lane kernel for processors without AVX2: on x86-64 four float lanes of
// SSE2, which every x86-64 processor has, elsewhere plain C++, one lane at a
// time. A candidate finished on its own runs on the lean lane (scalar code).
#include "planner/internal/fast_kernel_begin.h"

namespace kartpilot::fast {
namespace {

// One lane of plain C++: the lanes' type where there is no SSE2, compiled
// everywhere so that it keeps up with the others.
struct Portable {
  [[maybe_unused]] static constexpr int32_t width = 1;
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
  static I selecti(M m, I t, I f) { return m ? t : f; }
  static M eqi(I a, I b) { return a == b; }
  static M mask_of(I a) { return a != 0; }
  static I int_of(M m) { return m ? -1 : 0; }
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
  // An inactive lane gives INT32_MAX (INT32_MIN), which never wins.
  static int32_t min_i(I q, M m) { return m ? q : INT32_MAX; }
  static int32_t max_i(I q, M m) { return m ? q : INT32_MIN; }
  // As tile_of_position: a tile size of 0 gives INT32_MIN without dividing.
  static I tile(F pos, float size, bool size_zero) {
    return size_zero ? INT32_MIN : tile_coordinate(pos / size);
  }
  static I tile_scaled(F pos, float inverse) { return tile_coordinate(pos * inverse); }
};

#if defined(__x86_64__)

// Four lanes of SSE2. Masks are all ones in a chosen lane, as the
// comparisons give them; what SSE2 lacks (blends, 32-bit minima) is built
// from and, andnot and or.
struct Sse2 {
  static constexpr int32_t width = 4;
  using F = __m128;
  using I = __m128i;
  using M = __m128i;

  static F load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, F v) { _mm_storeu_ps(p, v); }
  static I loadi(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void storei(int32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static F set(float x) { return _mm_set1_ps(x); }
  static I seti(int32_t x) { return _mm_set1_epi32(x); }
  static F sqrt(F a) { return _mm_sqrt_ps(a); }
  // False where either side is not a number, as a < b.
  static M lt(F a, F b) { return _mm_castps_si128(_mm_cmplt_ps(a, b)); }
  static F select(M m, F t, F f) {
    const F mask = _mm_castsi128_ps(m);
    return _mm_or_ps(_mm_and_ps(mask, t), _mm_andnot_ps(mask, f));
  }
  static I selecti(M m, I t, I f) { return _mm_or_si128(_mm_and_si128(m, t), _mm_andnot_si128(m, f)); }
  static M eqi(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  // Masks and int lanes of all ones or zeros are the same vectors.
  static M mask_of(I a) { return a; }
  static I int_of(M m) { return m; }
  static M bit(I a, int32_t b) { return _mm_cmpeq_epi32(_mm_and_si128(a, seti(b)), seti(b)); }
  static M and_(M a, M b) { return _mm_and_si128(a, b); }
  static M or_(M a, M b) { return _mm_or_si128(a, b); }
  static M andnot(M a, M b) { return _mm_andnot_si128(b, a); }
  static M none() { return _mm_setzero_si128(); }
  static M all() { return _mm_set1_epi32(-1); }
  static bool any(M m) { return _mm_movemask_epi8(m) != 0; }
  static uint32_t bits(M m) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m))); }
  // The lanes whose bit is set.
  static M from_bits(uint32_t b) {
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(seti(static_cast<int32_t>(b)), lane), lane);
  }
  static M first(int32_t n) { return _mm_cmpgt_epi32(seti(n), _mm_setr_epi32(0, 1, 2, 3)); }
  // j - 2 <= q <= j: slot j is p - 1, p or p + 1 of the lane.
  static M near(I q, int32_t j) {
    return _mm_and_si128(_mm_cmpgt_epi32(q, seti(j - 3)), _mm_cmpgt_epi32(seti(j + 1), q));
  }
  static I add_one(I q, M m) { return _mm_sub_epi32(q, m); }
  // Over lanes that are never NaN (the bounds start at infinity).
  static float hmin(F a) {
    F h = _mm_min_ps(a, _mm_movehl_ps(a, a));
    h = _mm_min_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
  }
  static float hmax(F a) {
    F h = _mm_max_ps(a, _mm_movehl_ps(a, a));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
  }
  static I min2(I a, I b) { return selecti(_mm_cmpgt_epi32(a, b), b, a); }
  static I max2(I a, I b) { return selecti(_mm_cmpgt_epi32(a, b), a, b); }
  static int32_t min_i(I q, M m) {
    I x = selecti(m, q, seti(INT32_MAX));
    x = min2(x, _mm_shuffle_epi32(x, 0x4E));
    x = min2(x, _mm_shuffle_epi32(x, 0xB1));
    return _mm_cvtsi128_si32(x);
  }
  static int32_t max_i(I q, M m) {
    I x = selecti(m, q, seti(INT32_MIN));
    x = max2(x, _mm_shuffle_epi32(x, 0x4E));
    x = max2(x, _mm_shuffle_epi32(x, 0xB1));
    return _mm_cvtsi128_si32(x);
  }
  // cvttps2dq gives 0x80000000 for NaN and for every value outside int32,
  // which is the INT32_MIN of tile_coordinate; a tile size of 0 makes the
  // quotient infinite or NaN, so it needs no case of its own.
  static I tile(F pos, float size, bool) { return _mm_cvttps_epi32(_mm_div_ps(pos, set(size))); }
  static I tile_scaled(F pos, float inverse) { return _mm_cvttps_epi32(_mm_mul_ps(pos, set(inverse))); }
};
using Lanes4 = Sse2;

#else

using Lanes4 = Portable;

#endif

}  // namespace
}  // namespace kartpilot::fast

#include "planner/internal/fast_kernel.h"

namespace kartpilot::fast {
void run_lanes_portable(Workspace& ws) { run_lanes<Twice<Lanes4>>(ws); }
void run_lanes_traced_portable(Workspace& ws, Vec2* const* paths) { run_lanes<Twice<Lanes4>>(ws, KeepPaths{paths}); }
void run_parked_portable(Workspace& ws) { run_parked<Lanes4>(ws); }
int32_t run_ice_portable(Workspace& ws, DrawsAhead& draws, int32_t used) { return run_ice(ws, draws, used); }
Finish finish_lane_portable(Workspace& ws, const LaneState& from, int32_t tick, Halves halves,
                            LaneDraws& source) {
  return finish_lane(ws, from, tick, halves, source);
}
Finish finish_lane_traced_portable(Workspace& ws, const LaneState& from, int32_t tick,
                                   Halves halves, LaneDraws& source, Vec2* path) {
  return finish_lane(ws, from, tick, halves, source, KeepPath{path});
}
}  // namespace kartpilot::fast

#include "planner/internal/fast_kernel_end.h"
