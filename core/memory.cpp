#include "core/memory.h"

#include <atomic>
#include <cstdlib>

namespace vesk {
namespace {
// Test hook state. Every allocation on every thread touches it, so each
// counter is atomic; relaxed ordering suffices, as the counts order nothing
// else and a test reads them after its threads have been joined.
std::atomic<long> allocations_left{-1};
std::atomic<long> allocation_count{0};
std::atomic<long> live_blocks{0};
std::atomic<std::size_t> largest_request{0};

bool allocation_allowed(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    std::size_t largest = largest_request.load(std::memory_order_relaxed);
    while (size > largest &&
           !largest_request.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    // Takes one of the allocations left, if any; a negative count never runs out.
    long left = allocations_left.load(std::memory_order_relaxed);
    do {
        if (left < 0) return true;
        if (left == 0) return false;
    } while (!allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed));
    return true;
}

void count_new_block(const void *block) {
    if (block) live_blocks.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void *allocate(std::size_t size) {
    if (!allocation_allowed(size)) return nullptr;
    // malloc(0) may return null; callers treat null as failure, so ask for a byte.
    void *block = std::malloc(size ? size : 1);
    count_new_block(block);
    return block;
}

void *allocate_zeroed(std::size_t count, std::size_t size) {
    std::size_t total;
    if (!checked_multiply(count, size, total)) return nullptr;
    if (!allocation_allowed(total)) return nullptr;
    void *block = std::calloc(total ? total : 1, 1);
    count_new_block(block);
    return block;
}

void *reallocate(void *block, std::size_t size) {
    if (!allocation_allowed(size)) return nullptr;
    void *moved = std::realloc(block, size ? size : 1);
    if (!block) count_new_block(moved);
    return moved;
}

void release(void *block) {
    if (block) live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

namespace testing {
void fail_allocations_after(long successes) {
    allocations_left.store(successes, std::memory_order_relaxed);
    allocation_count.store(0, std::memory_order_relaxed);
    largest_request.store(0, std::memory_order_relaxed);
}
long allocations_made() { return allocation_count.load(std::memory_order_relaxed); }
long live_allocations() { return live_blocks.load(std::memory_order_relaxed); }
std::size_t largest_allocation() { return largest_request.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace vesk
