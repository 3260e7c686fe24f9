// Closes the region opened by fast_kernel_begin.h.
#if !defined(KARTPILOT_KERNEL_REGION)
#error "no kernel region is open"
#endif
#undef KARTPILOT_KERNEL_REGION

#if defined(KARTPILOT_KERNEL_SIMD)
#undef KARTPILOT_KERNEL_SIMD
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
