// The lane kernel on 16 float lanes (AVX-512F). Compiled for AVX-512F only
// from the point where the instruction set is switched on; plan_command calls
// it only when the processor has it. No FMA: -ffp-contract=off keeps products
// and sums apart, and the kernel writes none.
#define KARTPILOT_KERNEL_AVX512
#include "planner/internal/fast_kernel_begin.h"

#if defined(KARTPILOT_KERNEL_SIMD)

namespace kartpilot::fast {
namespace {

struct Avx512 {
  static constexpr int32_t width = 16;
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;

  static F load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  static I loadi(const int32_t* p) { return _mm512_loadu_si512(p); }
  static void storei(int32_t* p, I v) { _mm512_storeu_si512(p, v); }
  static F set(float x) { return _mm512_set1_ps(x); }
  static I seti(int32_t x) { return _mm512_set1_epi32(x); }
  static F sqrt(F a) { return _mm512_sqrt_ps(a); }
  // Ordered and quiet: false where either side is not a number, as a < b.
  static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static F select(M m, F t, F f) { return _mm512_mask_blend_ps(m, f, t); }
  static I selecti(M m, I t, I f) { return _mm512_mask_blend_epi32(m, f, t); }
  // A mask from int lanes of all ones or zeros, and back.
  static M mask_of(I a) { return _mm512_test_epi32_mask(a, a); }
  static I int_of(M m) { return _mm512_maskz_mov_epi32(m, seti(-1)); }
  static M eqi(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  static M bit(I a, int32_t b) { return _mm512_test_epi32_mask(a, seti(b)); }
  static M and_(M a, M b) { return static_cast<M>(a & b); }
  static M or_(M a, M b) { return static_cast<M>(a | b); }
  static M andnot(M a, M b) { return static_cast<M>(a & ~b); }
  static M none() { return 0; }
  static M all() { return 0xFFFF; }
  static bool any(M m) { return m != 0; }
  static uint32_t bits(M m) { return m; }
  // The lanes whose bit is set.
  static M from_bits(uint32_t b) { return static_cast<M>(b); }
  static M first(int32_t n) {
    return n >= 16 ? static_cast<M>(0xFFFF) : n <= 0 ? static_cast<M>(0) : static_cast<M>((1u << n) - 1u);
  }
  // j - 2 <= q <= j: slot j is p - 1, p or p + 1 of the lane.
  static M near(I q, int32_t j) { return _mm512_cmple_epu32_mask(_mm512_sub_epi32(seti(j), q), seti(2)); }
  static I add_one(I q, M m) { return _mm512_mask_add_epi32(q, m, q, seti(1)); }
  // Over lanes that are never NaN (the bounds start at infinity).
  static float hmin(F a) { return _mm512_reduce_min_ps(a); }
  static float hmax(F a) { return _mm512_reduce_max_ps(a); }
  static int32_t min_i(I q, M m) { return _mm512_mask_reduce_min_epi32(m, q); }
  static int32_t max_i(I q, M m) { return _mm512_mask_reduce_max_epi32(m, q); }
  // cvttps2dq gives 0x80000000 for NaN and for every value outside int32,
  // which is the INT32_MIN of tile_coordinate; a tile size of 0 makes the
  // quotient infinite or NaN, so it needs no case of its own.
  static I tile(F pos, float size, bool) { return _mm512_cvttps_epi32(pos / set(size)); }
  static I tile_scaled(F pos, float inverse) { return _mm512_cvttps_epi32(pos * set(inverse)); }
};

}  // namespace
}  // namespace kartpilot::fast

#include "planner/internal/fast_kernel.h"

namespace kartpilot::fast {
void run_lanes_avx512(Workspace& ws) { run_lanes<Twice<Avx512>>(ws); }
void run_lanes_traced_avx512(Workspace& ws, Vec2* const* paths) { run_lanes<Twice<Avx512>>(ws, KeepPaths{paths}); }
void run_parked_avx512(Workspace& ws) { run_parked<Avx512>(ws); }
int32_t run_ice_avx512(Workspace& ws, DrawsAhead& draws, int32_t used) { return run_ice(ws, draws, used); }
}  // namespace kartpilot::fast

#else  // not x86-64: never chosen, see fast_kernel_available

namespace kartpilot::fast {
void run_lanes_avx512(Workspace& ws) { run_lanes_portable(ws); }
void run_lanes_traced_avx512(Workspace& ws, Vec2* const* paths) { run_lanes_traced_portable(ws, paths); }
void run_parked_avx512(Workspace& ws) { run_parked_portable(ws); }
int32_t run_ice_avx512(Workspace& ws, DrawsAhead& draws, int32_t used) { return run_ice_portable(ws, draws, used); }
}  // namespace kartpilot::fast

#endif

#include "planner/internal/fast_kernel_end.h"
