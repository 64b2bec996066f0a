// Helpers on the channel-pair layout of allocate_sample_buffer.
#pragma once
#include <cstddef>

namespace vesk {

// The distance in samples between two frames of `channel` in a pair-layout
// buffer of n_channels: 2 inside a pair, 1 for the lone last channel of an
// odd count. The channel's first sample is at buffer[channel / 2] +
// (channel & 1).
inline std::size_t pair_layout_stride(int n_channels, int channel) { return (channel | 1) < n_channels ? 2 : 1; }

}  // namespace vesk
