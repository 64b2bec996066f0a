// kiv_render: a block from a renderer as 8-bit or 16-bit PCM, rounded (halves
// up) and clipped, signed or with the top bit flipped for unsigned output.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Eight samples at a time. (x + 2^(b-1)) >> b equals (x >> b) plus bit b - 1
// of x, which cannot overflow 32 bits; the saturating packs then clip
// exactly as the scalar forms do.
template <int Bits>
__m128i rounded(__m128i samples) {
    return _mm_add_epi32(_mm_srai_epi32(samples, Bits),
                         _mm_and_si128(_mm_srli_epi32(samples, Bits - 1), _mm_set1_epi32(1)));
}

__m128i pcm16_of_eight(const vesk_sample *samples) {
    const __m128i *at = reinterpret_cast<const __m128i *>(samples);
    return _mm_packs_epi32(rounded<8>(_mm_loadu_si128(at)), rounded<8>(_mm_loadu_si128(at + 1)));
}

// Converts the whole multiple of eight samples at the front; returns how many.
long convert_front(const vesk_sample *samples, long count, bool unsign, int16_t *out) {
    const __m128i flip = _mm_set1_epi16(unsign ? static_cast<int16_t>(0x8000) : 0);
    long done = 0;
    for (; done + 8 <= count; done += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), _mm_xor_si128(pcm16_of_eight(samples + done), flip));
    return done;
}

long convert_front(const vesk_sample *samples, long count, bool unsign, int8_t *out) {
    const __m128i flip = _mm_set1_epi8(unsign ? static_cast<char>(0x80) : 0);
    long done = 0;
    for (; done + 16 <= count; done += 16) {
        const __m128i *at = reinterpret_cast<const __m128i *>(samples + done);
        const __m128i low = _mm_packs_epi32(rounded<16>(_mm_loadu_si128(at)), rounded<16>(_mm_loadu_si128(at + 1)));
        const __m128i high =
            _mm_packs_epi32(rounded<16>(_mm_loadu_si128(at + 2)), rounded<16>(_mm_loadu_si128(at + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), _mm_xor_si128(_mm_packs_epi16(low, high), flip));
    }
    return done;
}
#else
template <class Element>
long convert_front(const vesk_sample *, long, bool, Element *) {
    return 0;
}
#endif

// Writes frames interleaved (channel 0, 1, 2, ... of frame 0, then frame 1):
// for one and two channels that is the scratch block's own order, converted
// as one run; for more each channel is read from its place in the pair
// layout.
template <class Element, Element (*convert)(vesk_sample, bool)>
void write_frames(vesk_sample *const *scratch, int n_channels, long frames, bool unsign, void *destination) {
    auto *out = static_cast<Element *>(destination);
    if (n_channels <= 2) {
        const long count = frames * n_channels;
        for (long i = convert_front(scratch[0], count, unsign, out); i < count; ++i)
            out[i] = convert(scratch[0][i], unsign);
        return;
    }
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
