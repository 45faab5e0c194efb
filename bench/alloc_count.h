#pragma once
// A counting allocator for benchmarks: replaces the global operator new of
// the benchmark binary (include this header in exactly one file of it) and
// counts allocations while `counting` is on.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloccount {
inline std::atomic<bool> counting{false};
inline std::atomic<uint64_t> allocations{0};
}  // namespace alloccount

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (alloccount::counting.load(std::memory_order_relaxed)) {
    alloccount::allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, std::align_val_t a) {
  if (alloccount::counting.load(std::memory_order_relaxed)) {
    alloccount::allocations.fetch_add(1, std::memory_order_relaxed);
  }
  size_t al = size_t(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
