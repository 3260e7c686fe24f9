// Opens the region of a kernel file that is compiled for its instruction set:
// first every header the kernel needs, then the target switch. A kernel file
// defines KARTPILOT_KERNEL_AVX2 or KARTPILOT_KERNEL_AVX512 (or neither, for
// plain C++) before including this, then writes its lane type, includes
// fast_kernel.h, defines its entry points and includes fast_kernel_end.h.
//
// Nothing else may be included inside the region: an inline function of a
// header compiled there would carry the instruction set into every caller
// that the linker picks it for. The layering test (ctest -R layering_holds)
// refuses any include between this header and fast_kernel_end.h but
// fast_kernel.h, which includes nothing itself.
#if defined(KARTPILOT_KERNEL_REGION)
#error "a kernel region is open already"
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "model/model.h"
#include "planner/planner.h"
#include "planner/internal/fast_draws.h"
#include "planner/internal/fast_lanes.h"
#include "vehicle/vehicle.h"

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2, which every x86-64 processor has
#endif

#if defined(__x86_64__) && (defined(KARTPILOT_KERNEL_AVX2) || defined(KARTPILOT_KERNEL_AVX512))
// GCC 12 warns inside its own AVX-512 header, where the intrinsics start
// from a deliberately undefined vector (_mm512_undefined_ps and kin).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#define KARTPILOT_KERNEL_SIMD 1
#if defined(__clang__)
#if defined(KARTPILOT_KERNEL_AVX512)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif
#else
#pragma GCC push_options
#if defined(KARTPILOT_KERNEL_AVX512)
#pragma GCC target("avx512f")
#else
#pragma GCC target("avx2")
#endif
#endif
#endif

#define KARTPILOT_KERNEL_REGION 1
