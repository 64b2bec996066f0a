// The interpolation kernels of the resampler: fixed-point conversion of
// volumes and steps, the cubic weight tables and, per source width and
// quality, the integer arithmetic that turns four source points and a
// fraction into one output value.
//
// A kernel works in two stages. interpolate() depends only on the points and
// the fraction (the nearest point, the linear middle value m or the cubic sum
// S); scale() then applies a 16.16 volume and lands on the 24-bit scale of
// vesk_sample. A mono source feeding stereo output interpolates once and
// scales twice. Every right shift of a signed value rounds toward minus
// infinity; left shifts and 32-bit sums wrap instead of overflowing, which
// within the documented limits changes nothing.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vesk.h"

namespace vesk {

enum class Quality { nearest, linear, cubic };

// vesk_resampling_quality clamped by a record's limits: the ceiling when the
// setting exceeds it, else the greater of the setting and the floor.
inline Quality quality_in_force(int setting, int32_t floor, int32_t ceiling) {
    const int32_t quality = setting > ceiling ? ceiling : (setting > floor ? setting : floor);
    if (quality <= 0) return Quality::nearest;
    if (quality == 1) return Quality::linear;
    return Quality::cubic;
}

// Calls `call.template operator()<Q>()` with the quality as a compile-time
// argument, so that a run chooses its kernel once, outside its loop.
template <class Call>
decltype(auto) at_quality(Quality quality, Call &&call) {
    switch (quality) {
        case Quality::nearest: return call.template operator()<Quality::nearest>();
        case Quality::linear: return call.template operator()<Quality::linear>();
        default: return call.template operator()<Quality::cubic>();
    }
}

// ---- Fixed-point conversion (once per call) ----------------------------

// The largest 16.16 volume the kernels take: v shifted left by 12 must fit 32
// bits, so magnitudes stay below 8.0.
inline constexpr int32_t max_fixed_volume = (1 << 19) - 1;
inline constexpr int32_t min_fixed_volume = -(1 << 19);
// The fraction (at most 65535) plus the step must fit 32 bits.
inline constexpr int32_t max_fixed_step = INT32_MAX - 65536;

// floor(volume * 65536 + 0.5) in double precision. NaN is silence; infinities
// and volumes beyond the kernels' range are clamped to it.
inline int32_t volume_to_fixed(float volume) {
    const double fixed = std::floor(static_cast<double>(volume) * 65536.0 + 0.5);
    if (std::isnan(fixed)) return 0;
    if (fixed > max_fixed_volume) return max_fixed_volume;
    if (fixed < min_fixed_volume) return min_fixed_volume;
    return static_cast<int32_t>(fixed);
}

// (delta * 65536 + 0.5) truncated toward zero, so -1.0 gives -65535. NaN
// gives 0 (a voice that does not move); too large a step is clamped.
inline int32_t step_to_fixed(float delta) {
    const double fixed = static_cast<double>(delta) * 65536.0 + 0.5;
    if (std::isnan(fixed)) return 0;
    if (fixed > max_fixed_step) return max_fixed_step;
    if (fixed < -max_fixed_step) return -max_fixed_step;
    return static_cast<int32_t>(fixed);
}

// ---- Integer helpers -----------------------------------------------------

inline constexpr int32_t shift_left(int32_t value, int bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) << bits);
}
inline constexpr int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline constexpr int32_t wrapping_subtract(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The high 32 bits of the 64-bit product.
inline constexpr int32_t high_product(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}
// floor(a * b / 65536) for |a| < 2^27 and |b| < 2^19, by way of a 64-bit
// product of a << 4 and b << 12.
inline constexpr int32_t mul_scaled(int32_t a, int32_t b) {
    return high_product(shift_left(a, 4), shift_left(b, 12));
}

// ---- Cubic weights ---------------------------------------------------------

// 16384 times the Catmull-Rom weights at s = i / 1024, truncated term by
// term: the two outer points take (-s^3 + 2s^2 - s) / 2, the two inner points
// (3s^3 - 5s^2 + 2) / 2. Built at compile time, so no thread ever sees them
// half made.
inline constexpr int cubic_table_size = 1025;

constexpr std::array<int16_t, cubic_table_size> make_cubic_outer_weights() {
    std::array<int16_t, cubic_table_size> table{};
    for (uint64_t i = 0; i < cubic_table_size; ++i)
        table[i] = static_cast<int16_t>(static_cast<int64_t>(i * i / 64) -
                                        static_cast<int64_t>(i * i * i / 131072) -
                                        static_cast<int64_t>(8 * i));
    return table;
}

constexpr std::array<int16_t, cubic_table_size> make_cubic_inner_weights() {
    std::array<int16_t, cubic_table_size> table{};
    for (uint64_t i = 0; i < cubic_table_size; ++i)
        table[i] = static_cast<int16_t>(static_cast<int64_t>(3 * i * i * i / 131072) -
                                        static_cast<int64_t>(5 * i * i / 128) + 16384);
    return table;
}

inline constexpr std::array<int16_t, cubic_table_size> cubic_outer_weights = make_cubic_outer_weights();
inline constexpr std::array<int16_t, cubic_table_size> cubic_inner_weights = make_cubic_inner_weights();

// The four weights for fraction t, in ascending point order: the top ten bits
// of t index the near side, their mirror 1024 - i the far side.
struct CubicWeights {
    int32_t w0, w1, w2, w3;
};
inline constexpr CubicWeights cubic_weights(int32_t fraction) {
    const int32_t i = fraction >> 6;
    const int32_t j = (i ^ 1023) + 1;
    return {cubic_outer_weights[i], cubic_inner_weights[i], cubic_inner_weights[j],
            cubic_outer_weights[j]};
}

// The same four weights for every table index i = t >> 6, side by side, so
// that the vector runs fetch a frame's weights with one 8-byte load.
using CubicWeightRow = std::array<int16_t, 4>;
constexpr std::array<CubicWeightRow, 1024> make_cubic_weight_rows() {
    std::array<CubicWeightRow, 1024> rows{};
    for (int32_t i = 0; i < 1024; ++i) {
        const CubicWeights w = cubic_weights(i << 6);
        rows[i] = {static_cast<int16_t>(w.w0), static_cast<int16_t>(w.w1), static_cast<int16_t>(w.w2),
                   static_cast<int16_t>(w.w3)};
    }
    return rows;
}
alignas(8) inline constexpr std::array<CubicWeightRow, 1024> cubic_weight_rows = make_cubic_weight_rows();

// ---- Kernels ---------------------------------------------------------------

// A call's volumes in 16.16: one for mono into mono (left), else left then
// right (for a stereo source into mono output, one per source channel).
struct FixedVolumes {
    int32_t left;
    int32_t right;
};

// points: P0 to P3 in ascending frame order, `stride` elements apart (the
// number of source channels). Forward travel interpolates from P1 toward P2;
// backward travel too, since the fraction counts upward in frame indices. The
// nearest frame is the inner point already passed: P1 forward, P2 backward.
template <class Element, Quality Q, bool Forward>
inline int32_t interpolate(const Element *points, std::ptrdiff_t stride, int32_t fraction) {
    static_assert(sizeof(Element) == 1 || sizeof(Element) == 2 || sizeof(Element) == 4);
    if constexpr (Q == Quality::nearest) {
        return points[Forward ? stride : 2 * stride];
    } else if constexpr (Q == Quality::linear) {
        const int32_t p1 = points[stride];
        const int32_t difference = wrapping_subtract(points[2 * stride], p1);
        if constexpr (sizeof(Element) == 4)
            return wrapping_add(p1, mul_scaled(difference, fraction));
        else if constexpr (sizeof(Element) == 2)
            return shift_left(p1, 8) + high_product(shift_left(difference, 12), shift_left(fraction, 12));
        else
            return shift_left(p1, 16) + difference * fraction;
    } else {
        const CubicWeights w = cubic_weights(fraction);
        const int32_t p0 = points[0], p1 = points[stride], p2 = points[2 * stride],
                      p3 = points[3 * stride];
        if constexpr (sizeof(Element) == 4) {
            // Each term rounds down on its own, which is why 16-bit sources
            // come out 0 to 4 above full-width sources 256 times larger.
            int32_t sum = mul_scaled(p0, shift_left(w.w0, 2));
            sum = wrapping_add(sum, mul_scaled(p1, shift_left(w.w1, 2)));
            sum = wrapping_add(sum, mul_scaled(p2, shift_left(w.w2, 2)));
            return wrapping_add(sum, mul_scaled(p3, shift_left(w.w3, 2)));
        } else {
            // At most 32768 * 18812 in magnitude: no overflow.
            return p0 * w.w0 + p1 * w.w1 + p2 * w.w2 + p3 * w.w3;
        }
    }
}

// Applies a 16.16 volume to an interpolated value of the given width and
// quality, giving a vesk_sample: 16-bit values count 256 times, 8-bit values
// 65536 times.
template <class Element, Quality Q>
inline int32_t scale(int32_t value, int32_t volume) {
    if constexpr (sizeof(Element) == 4 || Q == Quality::linear) {
        return mul_scaled(value, volume);
    } else if constexpr (sizeof(Element) == 2) {
        if constexpr (Q == Quality::nearest)
            // floor(x * v / 256); the 64-bit product keeps it exact even for
            // volumes above 1.0 at full scale.
            return static_cast<int32_t>((static_cast<int64_t>(value) * volume) >> 8);
        else
            return high_product(value, shift_left(volume, 10));  // floor(S * v / 2^22)
    } else {
        if constexpr (Q == Quality::nearest)
            return value * volume;
        else
            return high_product(shift_left(value, 6), shift_left(volume, 12));  // floor(S * v / 2^14)
    }
}

}  // namespace vesk
