// kiv_render: a block from a renderer as 8-bit or 16-bit PCM, rounded (halves
// up) and clipped, signed or with the top bit flipped for unsigned output.
#include <cstdint>

#include "core/sample_buffer.h"
#include "vesk.h"

namespace vesk {
namespace {

// Rounding and clipping in 64 bits, so that samples near the 32-bit limits
// clip instead of wrapping when half the dropped range is added.
int16_t to_pcm16(vesk_sample sample, bool unsign) {
    int64_t value = (static_cast<int64_t>(sample) + 128) >> 8;
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    if (unsign) value ^= 0x8000;
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

int8_t to_pcm8(vesk_sample sample, bool unsign) {
    int64_t value = (static_cast<int64_t>(sample) + 32768) >> 16;
    if (value > 127) value = 127;
    if (value < -128) value = -128;
    if (unsign) value ^= 0x80;
    return static_cast<int8_t>(static_cast<uint8_t>(value));
}

// Writes frames interleaved (channel 0, 1, 2, ... of frame 0, then frame 1):
// for one and two channels that is the scratch block's own order; for more
// it reads each channel from its place in the pair layout.
template <class Element, Element (*convert)(vesk_sample, bool)>
void write_frames(vesk_sample *const *scratch, int n_channels, long frames, bool unsign, void *destination) {
    auto *out = static_cast<Element *>(destination);
    for (int channel = 0; channel < n_channels; ++channel) {
        const vesk_sample *source = scratch[channel >> 1] + (channel & 1);
        std::size_t stride = pair_layout_stride(n_channels, channel);
        Element *target = out + channel;
        for (long i = 0; i < frames; ++i)
            target[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_channels)] =
                convert(source[static_cast<std::size_t>(i) * stride], unsign);
    }
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" VESK_API long kiv_render(kiv_sigrenderer *sr, int bits, int unsign, float volume, float delta, long size,
                                    void *sptr) {
    if (!sr) return 0;
    int n_channels = kiv_sigrenderer_get_n_channels(sr);
    vesk_sample **scratch = allocate_sample_buffer(n_channels, size);
    if (!scratch) return 0;
    vesk_silence(scratch[0], static_cast<long>(n_channels) * size);
    long got = kiv_sigrenderer_generate_samples(sr, volume, delta, size, scratch);
    if (got > size) got = size;
    if (got > 0 && sptr) {
        if (bits == 16)
            write_frames<int16_t, to_pcm16>(scratch, n_channels, got, unsign != 0, sptr);
        else
            write_frames<int8_t, to_pcm8>(scratch, n_channels, got, unsign != 0, sptr);
    }
    destroy_sample_buffer(scratch);
    return got;
}
