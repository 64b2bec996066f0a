#include "core/memory.h"

#include <cstdlib>

namespace vesk {
namespace {
// Test hook state; the library is single-threaded per object and tests set
// it from one thread.
long allocations_left = -1;
long allocation_count = 0;
long live_blocks = 0;
std::size_t largest_request = 0;

bool allocation_allowed(std::size_t size) {
    ++allocation_count;
    if (size > largest_request) largest_request = size;
    if (allocations_left < 0) return true;
    if (allocations_left == 0) return false;
    --allocations_left;
    return true;
}
}  // namespace

void *allocate(std::size_t size) {
    if (!allocation_allowed(size)) return nullptr;
    // malloc(0) may return null; callers treat null as failure, so ask for a byte.
    void *block = std::malloc(size ? size : 1);
    if (block) ++live_blocks;
    return block;
}

void *allocate_zeroed(std::size_t count, std::size_t size) {
    std::size_t total;
    if (!checked_multiply(count, size, total)) return nullptr;
    if (!allocation_allowed(total)) return nullptr;
    void *block = std::calloc(total ? total : 1, 1);
    if (block) ++live_blocks;
    return block;
}

void *reallocate(void *block, std::size_t size) {
    if (!allocation_allowed(size)) return nullptr;
    void *moved = std::realloc(block, size ? size : 1);
    if (moved && !block) ++live_blocks;
    return moved;
}

void release(void *block) {
    if (block) --live_blocks;
    std::free(block);
}

namespace testing {
void fail_allocations_after(long successes) {
    allocations_left = successes;
    allocation_count = 0;
    largest_request = 0;
}
long allocations_made() { return allocation_count; }
long live_allocations() { return live_blocks; }
std::size_t largest_allocation() { return largest_request; }
}  // namespace testing

}  // namespace vesk
