/*
 * Replaces the global operator new and delete of the whole program, counting each request, failed
 * ones too, before malloc serves it; readers compare two counts, as it never goes back.
 */
#include "tests/protocol/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> gAllocations{0};
void* Allocate(std::size_t n) {
  ++gAllocations;
  // malloc may return null for zero bytes, which the throwing forms would take for a failure.
  return std::malloc(n ? n : 1);
}
}  // namespace

uint64_t AllocationCount() { return gAllocations; }

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
