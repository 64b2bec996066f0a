// Every block the library hands across its interface, or frees on a host's
// behalf, comes from these calls, so tests can make any allocation fail.
// The calls and the test hooks may be used from any number of threads.
#pragma once
#include <cstddef>

namespace vesk {

void *allocate(std::size_t size);
void *allocate_zeroed(std::size_t count, std::size_t size);
void *reallocate(void *block, std::size_t size);
void release(void *block);

// n * size, or false when it does not fit in size_t.
inline bool checked_multiply(std::size_t n, std::size_t size, std::size_t &result) {
    if (size != 0 && n > static_cast<std::size_t>(-1) / size) return false;
    result = n * size;
    return true;
}

namespace testing {
// After `successes` further allocations succeed, every later one fails until
// this is called again with a negative count (the default: never fail).
void fail_allocations_after(long successes);
// Allocations made since the last call to fail_allocations_after.
long allocations_made();
// Blocks from allocate/allocate_zeroed/reallocate not yet released: a test
// compares it before and after a call to see that nothing leaked.
long live_allocations();
// The largest size asked for since the last call to fail_allocations_after.
std::size_t largest_allocation();
}  // namespace testing

}  // namespace vesk
