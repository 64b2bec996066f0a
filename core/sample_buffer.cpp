// Sample buffers: an array of pointers into one block of samples, in the
// channel-pair layout (signal types and click removers) or the planar one
// (the host's buffers). Both are two allocations and freed alike.
#include <climits>
#include <cstring>

#include "core/memory.h"
#include "vesk.h"

namespace vesk {
namespace {

// Allocates n_pointers pointers and a block of n_channels * length samples,
// pointer k at block + k * spacing. Null for a channel count of 0 or less, a
// negative length or a size that does not fit, so that no caller ever gets
// a short block to write into.
vesk_sample **allocate_buffer(int n_channels, long length, int n_pointers, std::size_t spacing) {
    if (n_channels <= 0 || length < 0) return nullptr;
    std::size_t samples;
    std::size_t block_size;
    std::size_t table_size;
    if (!checked_multiply(static_cast<std::size_t>(n_channels), static_cast<unsigned long>(length), samples) ||
        !checked_multiply(samples, sizeof(vesk_sample), block_size) ||
        !checked_multiply(static_cast<std::size_t>(n_pointers), sizeof(vesk_sample *), table_size))
        return nullptr;
    auto **table = static_cast<vesk_sample **>(allocate(table_size));
    if (!table) return nullptr;
    auto *block = static_cast<vesk_sample *>(allocate(block_size));
    if (!block) {
        release(table);
        return nullptr;
    }
    for (int k = 0; k < n_pointers; ++k) table[k] = block + static_cast<std::size_t>(k) * spacing;
    return table;
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API vesk_sample **allocate_sample_buffer(int n_channels, long length) {
    // One pointer per pair of channels, written so that INT_MAX channels do
    // not overflow.
    int n_pointers = n_channels / 2 + n_channels % 2;
    return allocate_buffer(n_channels, length, n_pointers, 2 * static_cast<std::size_t>(length < 0 ? 0 : length));
}

VESK_API vesk_sample **create_sample_buffer(int n_channels, long length) {
    return allocate_buffer(n_channels, length, n_channels, static_cast<std::size_t>(length < 0 ? 0 : length));
}

VESK_API void destroy_sample_buffer(vesk_sample **samples) {
    if (!samples) return;
    release(samples[0]);
    release(samples);
}

VESK_API void vesk_silence(vesk_sample *samples, long length) {
    if (!samples || length <= 0) return;
    std::memset(samples, 0, static_cast<std::size_t>(length) * sizeof(vesk_sample));
}

}  // extern "C"
