// XM sample data: delta-coded 8-bit or 16-bit values, each the difference
// from the previous value of its channel (the first from 0), sums wrapping
// at the value's width. A stereo sample stores all its left values and then
// all its right values; the model holds its frames interleaved.
//
// The data block grows with the values that actually arrive (see
// sample_data.h).
#include <type_traits>

#include "core/memory.h"
#include "formats/sample_data.h"
#include "formats/xm_reader.h"

namespace vesk {

namespace {

// Bytes read from the stream at a time.
constexpr std::size_t chunk_bytes = 4096;

template <class Value>
Value little_endian_value(const unsigned char *bytes) {
    if constexpr (sizeof(Value) == 1) {
        return static_cast<Value>(bytes[0]);
    } else {
        return static_cast<Value>(bytes[0] | bytes[1] << 8);
    }
}

// Reads `frames` delta-coded values of one channel into every `stride`-th
// value of the data from `channel` on.
template <class Value>
bool read_channel(sample_data &data, std::size_t frames, int channel, int stride, veskfile *f) {
    using unsigned_value = std::make_unsigned_t<Value>;
    unsigned char chunk[chunk_bytes];
    constexpr std::size_t chunk_values = chunk_bytes / sizeof(Value);
    unsigned_value sum = 0;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t count = frames - done < chunk_values ? frames - done : chunk_values;
        void *values = data.reserve((done + count) * static_cast<std::size_t>(stride));
        if (!values) return false;
        const long bytes = static_cast<long>(count * sizeof(Value));
        if (veskfile_getnc(chunk, bytes, f) < bytes) return false;
        Value *out = static_cast<Value *>(values) + done * stride + channel;
        for (std::size_t i = 0; i < count; ++i) {
            sum = static_cast<unsigned_value>(sum + little_endian_value<unsigned_value>(chunk + i * sizeof(Value)));
            out[i * stride] = static_cast<Value>(sum);
        }
        done += count;
    }
    return true;
}

template <class Value>
bool read_values(vesk_it_sample *sample, std::size_t frames, std::uint64_t cut, int channels, veskfile *f) {
    // The frames come from a 32-bit byte count, so the whole block is
    // addressable; checked all the same, since the sample may have been
    // filled by other means.
    std::size_t values = 0;
    if (!checked_multiply(frames, static_cast<std::size_t>(channels), values)) return false;
    sample_data data(sample, sizeof(Value), values);
    if (!data.valid()) return false;
    for (int channel = 0; channel < channels; ++channel) {
        if (!read_channel<Value>(data, frames, channel, channels, f)) return false;
        if (!xm_skip(f, cut * sizeof(Value))) return false;
    }
    return true;
}

}  // namespace

bool xm_read_sample_data(vesk_it_sample *sample, const xm_sample_extra &extra, veskfile *f) {
    if (!(sample->flags & VESK_IT_SAMPLE_EXISTS)) return xm_skip(f, static_cast<std::uint64_t>(extra.trailing_bytes));

    // What lies past a loop's end is never played: it is skipped, not kept.
    std::uint64_t cut = 0;
    if ((sample->flags & VESK_IT_SAMPLE_LOOP) && sample->length > sample->loop_end) {
        cut = static_cast<std::uint64_t>(sample->length - sample->loop_end);
        sample->length = sample->loop_end;
    }
    // A length checked to fit in a long fits in a size_t.
    const std::size_t frames = static_cast<std::size_t>(sample->length);
    const int channels = (sample->flags & VESK_IT_SAMPLE_STEREO) ? 2 : 1;
    const bool read = (sample->flags & VESK_IT_SAMPLE_16BIT) ? read_values<std::int16_t>(sample, frames, cut, channels, f)
                                                               : read_values<std::int8_t>(sample, frames, cut, channels, f);
    return read && xm_skip(f, static_cast<std::uint64_t>(extra.trailing_bytes));
}

}  // namespace vesk
