// The lane kernel on 8 float lanes (AVX2), for processors without AVX-512.
// Compiled for AVX2 only from the point where the instruction set is switched
// on; plan_command calls it only when the processor has AVX2. No FMA: the
// target adds none, and -ffp-contract=off keeps products and sums apart.
#define KARTPILOT_KERNEL_AVX2
#include "planner/internal/fast_kernel_begin.h"

#if defined(KARTPILOT_KERNEL_SIMD)

namespace kartpilot::fast {
namespace {

struct Avx2 {
  static constexpr int32_t width = 8;
  using F = __m256;
  using I = __m256i;
  // A chosen lane has its sign bit set; only the sign bit counts (what
  // blendv, vtestps and movmskps read), so that bit() is one shift. The
  // comparisons give all ones, and int_of widens a mask to all ones.
  using M = __m256i;

  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static I loadi(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void storei(int32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static F set(float x) { return _mm256_set1_ps(x); }
  static I seti(int32_t x) { return _mm256_set1_epi32(x); }
  static F sqrt(F a) { return _mm256_sqrt_ps(a); }
  // Ordered and quiet: false where either side is not a number, as a < b.
  static M lt(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
  static F select(M m, F t, F f) { return _mm256_blendv_ps(f, t, _mm256_castsi256_ps(m)); }
  // Int lanes of all ones or zeros are masks, and a mask widened is one.
  static M mask_of(I a) { return a; }
  static I int_of(M m) { return _mm256_srai_epi32(m, 31); }
  static M eqi(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  // b is one bit: it is moved to the sign.
  static M bit(I a, int32_t b) { return _mm256_slli_epi32(a, 31 - __builtin_ctz(static_cast<uint32_t>(b))); }
  static M and_(M a, M b) { return _mm256_and_si256(a, b); }
  static M or_(M a, M b) { return _mm256_or_si256(a, b); }
  static M andnot(M a, M b) { return _mm256_andnot_si256(b, a); }
  static M none() { return _mm256_setzero_si256(); }
  static M all() { return _mm256_set1_epi32(-1); }
  static bool any(M m) { return _mm256_testz_ps(_mm256_castsi256_ps(m), _mm256_castsi256_ps(m)) == 0; }
  static uint32_t bits(M m) { return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }
  // The lanes whose bit is set.
  static M from_bits(uint32_t b) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(seti(static_cast<int32_t>(b)), lane), lane);
  }
  static M first(int32_t n) { return _mm256_cmpgt_epi32(seti(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
  // j - 2 <= q <= j: slot j is p - 1, p or p + 1 of the lane.
  static M near(I q, int32_t j) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(q, seti(j - 3)), _mm256_cmpgt_epi32(seti(j + 1), q));
  }
  // The window walked by shifts: lane by lane, the sign bit of near_from(q,
  // lo) is near(q, lo), that of at_from(q, lo) is q == lo, and next_slot
  // moves either to the next slot; exact while q - lo <= 29 (the bits of
  // larger differences shift out).
  static constexpr bool shifts_slots = true;
  static I near_from(I q, int32_t lo) {
    return _mm256_srlv_epi32(seti(static_cast<int32_t>(0xE0000000u)), _mm256_sub_epi32(q, seti(lo)));
  }
  static I at_from(I q, int32_t lo) { return _mm256_srlv_epi32(seti(INT32_MIN), _mm256_sub_epi32(q, seti(lo))); }
  static I next_slot(I u) { return _mm256_add_epi32(u, u); }
  static M sign_mask(I u) { return u; }
  static I add_one(I q, M m) { return _mm256_sub_epi32(q, int_of(m)); }
  // Over lanes that are never NaN (the bounds start at infinity).
  static float hmin(F a) {
    __m128 h = _mm_min_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    h = _mm_min_ps(h, _mm_movehl_ps(h, h));
    h = _mm_min_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
  }
  static float hmax(F a) {
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    h = _mm_max_ps(h, _mm_movehl_ps(h, h));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
  }
  // By the mask's sign bits, as select.
  static I selecti(M m, I t, I f) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(f), _mm256_castsi256_ps(t), _mm256_castsi256_ps(m)));
  }
  static int32_t min_i(I q, M m) {
    __m256i x = selecti(m, q, seti(INT32_MAX));
    __m128i h = _mm_min_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
  }
  static int32_t max_i(I q, M m) {
    __m256i x = selecti(m, q, seti(INT32_MIN));
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
  }
  // cvttps2dq gives 0x80000000 for NaN and for every value outside int32,
  // which is the INT32_MIN of tile_coordinate; a tile size of 0 makes the
  // quotient infinite or NaN, so it needs no case of its own.
  static I tile(F pos, float size, bool) { return _mm256_cvttps_epi32(pos / set(size)); }
  static I tile_scaled(F pos, float inverse) { return _mm256_cvttps_epi32(pos * set(inverse)); }
};

}  // namespace
}  // namespace kartpilot::fast

#include "planner/internal/fast_kernel.h"

namespace kartpilot::fast {
void run_lanes_avx2(Workspace& ws) { run_lanes<Twice<Avx2>>(ws); }
void run_lanes_traced_avx2(Workspace& ws, Vec2* const* paths) { run_lanes<Twice<Avx2>>(ws, KeepPaths{paths}); }
void run_parked_avx2(Workspace& ws) { run_parked<Avx2>(ws); }
int32_t run_ice_avx2(Workspace& ws, DrawsAhead& draws, int32_t used) { return run_ice(ws, draws, used); }
}  // namespace kartpilot::fast

#else  // not x86-64: never chosen, see fast_kernel_available

namespace kartpilot::fast {
void run_lanes_avx2(Workspace& ws) { run_lanes_portable(ws); }
void run_lanes_traced_avx2(Workspace& ws, Vec2* const* paths) { run_lanes_traced_portable(ws, paths); }
void run_parked_avx2(Workspace& ws) { run_parked_portable(ws); }
int32_t run_ice_avx2(Workspace& ws, DrawsAhead& draws, int32_t used) { return run_ice_portable(ws, draws, used); }
}  // namespace kartpilot::fast

#endif

#include "planner/internal/fast_kernel_end.h"
