#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// Replaces the global operator new of the benchmark program that includes this header (one
// translation unit per program) and counts every allocation in `allocations`.
namespace qorvale::bench {
inline std::atomic<std::uint64_t> allocations{0};
}  // namespace qorvale::bench

// Only allocation is counted; libstdc++'s own operator delete releases with free().
// Not inlined: GCC would otherwise pair the malloc with each delete and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
  qorvale::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
