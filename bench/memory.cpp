// Replaces the global operator new and delete of the benchmark binary. Each
// block carries a 16-byte prefix with the malloc'd address and the requested
// size, so a delete knows how many bytes it gives back; aligned forms place
// the prefix just below the aligned block.
#include "bench/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so an operator new that runs during another file's static initialization
// already finds working counters. The relaxed updates keep each count exact across threads but
// order no other memory.
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> live{0};
std::atomic<uint64_t> peak{0};

constexpr std::size_t prefix = 16;

// Over-allocates so that an aligned block with its prefix below it fits wherever malloc lands.
// With alignment 64 and raw at 0x1010, base is 0x1020, block rounds up to 0x1040 and the header
// sits at 0x1030. The block starts at most prefix + alignment - 1 bytes past raw, which leaves
// room for size bytes.
void* allocate(std::size_t size, std::size_t alignment) {
  // The plain forms pass 0 and are raised to 16 here, which also avoids dividing by zero below and
  // keeps the header's 64-bit fields aligned.
  if (alignment < prefix) alignment = prefix;
  void* raw = std::malloc(size + alignment + prefix);
  if (raw == nullptr) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(raw) + prefix;
  const std::uintptr_t block = (base + alignment - 1) / alignment * alignment;
  auto* header = reinterpret_cast<std::uint64_t*>(block - prefix);
  header[0] = reinterpret_cast<std::uintptr_t>(raw);
  header[1] = size;
  allocations.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the value before the addition, so size is added again to get the live total
  // this call produced.
  const uint64_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
  uint64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return reinterpret_cast<void*>(block);
}

// Accepts only null or a pointer from allocate, since it reads the header just below it. The
// header must be read before the free, because it lies inside the malloc'd memory.
void release(void* p) noexcept {
  if (p == nullptr) return;
  const auto* header = reinterpret_cast<const std::uint64_t*>(reinterpret_cast<std::uintptr_t>(p) - prefix);
  live.fetch_sub(header[1], std::memory_order_relaxed);
  std::free(reinterpret_cast<void*>(header[0]));
}

// Separates the throwing forms of new from the nothrow ones, which hand allocate's null straight
// to the caller.
void* or_throw(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace kartpilot::bench {

// Three separate loads, so while other threads allocate the values may belong to slightly
// different moments.
HeapCount heap_count() {
  return HeapCount{allocations.load(), live.load(), peak.load()};
}

void reset_peak() { peak.store(live.load()); }

}  // namespace kartpilot::bench

void* operator new(std::size_t n) { return or_throw(allocate(n, 0)); }
void* operator new[](std::size_t n) { return or_throw(allocate(n, 0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return or_throw(allocate(n, static_cast<std::size_t>(a))); }
void* operator new[](std::size_t n, std::align_val_t a) { return or_throw(allocate(n, static_cast<std::size_t>(a))); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
// Every delete form ends in release; the size and alignment arguments can be ignored because the
// header holds what is needed.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
