#pragma once
// Counts the heap allocations of the calling thread while asked to. It replaces the
// global operator new and delete, so include it in one source file of an executable.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>


namespace vorn::test::allocation_count {
inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;
inline thread_local std::size_t bytes = 0;  // asked for, all together
// How many bytes the work's allocations on this thread asked for, all together.
template <class F>
std::size_t allocated_bytes_in(F&& work) {
  allocation_count::bytes = 0;
  allocations_in(std::forward<F>(work));
  return allocation_count::bytes;
}

}  // namespace vorn::test::allocation_count

// The replacement operators pair malloc with free on purpose; the warning stays on for
// the files compiled with this one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (vorn::test::allocation_count::counting) {
    ++vorn::test::allocation_count::allocations;
    vorn::test::allocation_count::bytes += size;
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vorn::test {

// How many allocations the work made on this thread.
template <class F>
std::size_t allocations_in(F&& work) {
  allocation_count::allocations = 0;
  allocation_count::counting = true;
  work();
  allocation_count::counting = false;
  return allocation_count::allocations;
}

// How many bytes the work's allocations on this thread asked for, all together.
template <class F>
std::size_t allocated_bytes_in(F&& work) {
  allocation_count::bytes = 0;
  allocations_in(std::forward<F>(work));
  return allocation_count::bytes;
}

}  // namespace vorn::test
