// The two-pole resonant low-pass filter of voices whose filter is active.
// Coefficients are worked out once per run in floating point, at the
// precision each step names; the recursion runs in fixed point with 28
// fraction bits, so its output is the same on every platform.
#include <cmath>
#include <limits>

#include "player/internal.h"

namespace vesk {

namespace {

// x x K / 2^28, rounded toward minus infinity: x x 16 wraps in 32 bits, the
// product is 64-bit and the top half is kept.
int32_t fixed_product(int32_t x, int32_t k) {
    int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(x) << 4);
    return static_cast<int32_t>((static_cast<int64_t>(scaled) * k) >> 32);
}

// Sums and the mix wrap in 32 bits rather than overflow.
int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a x 2^28 truncated toward zero, held within 32 bits (coefficients stay far
// inside for every cutoff, resonance and rate; the hold makes sure).
int32_t to_fixed(float coefficient) {
    double scaled = static_cast<double>(coefficient) * 268435456.0;
    if (!(scaled == scaled)) return 0;
    if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

struct coefficients {
    int32_t a, b, c;
};

coefficients filter_coefficients(int32_t rate, int32_t cutoff, int32_t resonance) {
    // The caller passes the output rate; a rate of 0 or less has no meaning
    // and is taken as 1 Hz so that w stays positive and finite.
    if (rate < 1) rate = 1;
    // 0.00016276041666666666 is the double nearest 1/(24 x 256): one octave
    // per 24 steps of the 0..127 cutoff scale, a quarter octave above 110 Hz
    // at cutoff 0.
    double f = std::pow(0.5, cutoff * 0.00016276041666666666 + 0.25);
    // 0.0014468631190172304 is the double nearest 1/(2 pi x 110).
    float w = static_cast<float>(f * rate * 0.0014468631190172304);
    // -0.009375 x ln 10: the loss falls by 0.1875 dB per resonance unit.
    float loss = static_cast<float>(std::exp(resonance * -0.021586735246781247));
    float d = (1.0f - loss) / w;
    if (d > 2.0f) d = 2.0f;
    d = (loss - d) * w;
    float q = w * w;
    float a = 1.0f / ((d + 1.0f) + q);
    float c = -q * a;
    float b = (1.0f - a) - c;
    return {to_fixed(a), to_fixed(b), to_fixed(c)};
}

}  // namespace

void it_filter(vesk_click_remover *cr, int32_t state[2], vesk_sample *destination, int64_t destination_position,
               const vesk_sample *source, int64_t count, int stride, int32_t rate, int32_t cutoff,
               int32_t resonance) {
    coefficients k = filter_coefficients(rate, cutoff, resonance);
    int32_t y1 = state[0], y2 = state[1];
    auto next_output = [&](vesk_sample input) {
        return wrapping_add(wrapping_add(fixed_product(input, k.a), fixed_product(y1, k.b)), fixed_product(y2, k.c));
    };

    if (cr) vesk_record_click(cr, static_cast<long>(destination_position), next_output(source[0]));

    vesk_sample *out = destination + destination_position * stride;
    for (int64_t i = 0; i < count; i++) {
        int32_t value = next_output(source[i * stride]);
        out[i * stride] = wrapping_add(out[i * stride], value);
        y2 = y1;
        y1 = value;
    }

    if (cr) {
        int32_t following = next_output(source[count * stride]);
        vesk_record_click(cr, static_cast<long>(destination_position + count),
                          static_cast<int32_t>(0u - static_cast<uint32_t>(following)));
    }
    state[0] = y1;
    state[1] = y2;
}

}  // namespace vesk
