// Four frames at a time in SSE2, which every x86 configuration of the
// library has: the lane operations that the vector cubic runs are written
// in (see cubic_lanes.inl). Each gives, lane by lane, exactly the 32-bit
// value of the scalar kernel operation it stands for.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mixing/kernels.h"

namespace vesk::sse2 {

struct lanes {
    static constexpr int count = 4;
    using vector = __m128i;

    static vector splat(int32_t value) { return _mm_set1_epi32(value); }
    static vector add(vector a, vector b) { return _mm_add_epi32(a, b); }
    template <int Bits>
    static vector shift_left(vector a) {
        if constexpr (Bits == 0)
            return a;
        else
            return _mm_slli_epi32(a, Bits);
    }

    // The high 32 bits of each signed 64-bit product. SSE2 multiplies
    // unsigned: the signed high half is the unsigned one less b where a is
    // negative and less a where b is negative.
    static vector high_product(vector a, vector b) {
        const vector even = _mm_mul_epu32(a, b);
        const vector odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        const vector high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
        const vector correction = _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a, 31), b),
                                                _mm_and_si128(_mm_srai_epi32(b, 31), a));
        return _mm_sub_epi32(high, correction);
    }

    // 0, step, 2 step, 3 step.
    static vector multiples(int32_t step) { return _mm_setr_epi32(0, step, 2 * step, 3 * step); }
    // Of fraction sums: the whole frames on (the top half, with its sign)
    // and the cubic weight row of the fraction (its top ten bits).
    static vector frames_on(vector sums) { return _mm_srai_epi32(sums, 16); }
    static vector weight_rows(vector sums) { return _mm_srli_epi32(_mm_and_si128(sums, _mm_set1_epi32(0xFFFF)), 6); }

    static vector load_64(const void *address) { return _mm_loadl_epi64(static_cast<const __m128i *>(address)); }
    static vector load_32(const void *address) {
        int32_t value;
        std::memcpy(&value, address, sizeof value);
        return _mm_cvtsi32_si128(value);
    }

    // Two lanes' four points each as 16-bit values, lane a in the low half:
    // for a stereo source one channel's points (Channel 0 left, 1 right).
    template <class Element, int SourceChannels, int Channel>
    static vector points_of_two(const Element *a, const Element *b) {
        if constexpr (SourceChannels == 1) {
            if constexpr (sizeof(Element) == 2) return _mm_unpacklo_epi64(load_64(a), load_64(b));
            // Each byte doubled into a 16-bit element, then shifted down
            // with its sign.
            const vector bytes = _mm_unpacklo_epi32(load_32(a), load_32(b));
            return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        } else {
            return _mm_packs_epi32(channel_of_frames<Element, Channel>(a), channel_of_frames<Element, Channel>(b));
        }
    }

    // One channel of four interleaved stereo frames as 32-bit values.
    template <class Element, int Channel>
    static vector channel_of_frames(const Element *frames) {
        vector pairs;
        if constexpr (sizeof(Element) == 2) {
            pairs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frames));
        } else {
            const vector bytes = load_64(frames);
            pairs = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        }
        // Left values sit in the low, right values in the high 16 bits of
        // each 32-bit element.
        if constexpr (Channel == 0)
            return _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        else
            return _mm_srai_epi32(pairs, 16);
    }

    // The cubic sums S of four lanes from their points and weight rows: the
    // 32-bit products summed pairwise, then the two pair sums of each lane.
    // No sum can overflow, so the order of the additions changes nothing.
    template <class Element, int SourceChannels, int Channel>
    static vector cubic_sums(const Element *const points[4], const int16_t *const weights[4]) {
        const vector low = _mm_madd_epi16(points_of_two<Element, SourceChannels, Channel>(points[0], points[1]),
                                          _mm_unpacklo_epi64(load_64(weights[0]), load_64(weights[1])));
        const vector high = _mm_madd_epi16(points_of_two<Element, SourceChannels, Channel>(points[2], points[3]),
                                           _mm_unpacklo_epi64(load_64(weights[2]), load_64(weights[3])));
        const __m128 low_floats = _mm_castsi128_ps(low), high_floats = _mm_castsi128_ps(high);
        const vector first = _mm_castps_si128(_mm_shuffle_ps(low_floats, high_floats, _MM_SHUFFLE(2, 0, 2, 0)));
        const vector second = _mm_castps_si128(_mm_shuffle_ps(low_floats, high_floats, _MM_SHUFFLE(3, 1, 3, 1)));
        return _mm_add_epi32(first, second);
    }

    template <class Element, int SourceChannels>
    static void cubic_sums(const Element *const points[4], const int16_t *const weights[4],
                           vector sums[SourceChannels]) {
        sums[0] = cubic_sums<Element, SourceChannels, 0>(points, weights);
        if constexpr (SourceChannels == 2) sums[1] = cubic_sums<Element, 2, 1>(points, weights);
    }

    // SSE2 has no byte shuffle to pick points out of a window (see
    // lanes_avx2.h): every lane loads its own.
    template <class Element, int SourceChannels>
    static bool windows_fit(int32_t) {
        return false;
    }
    template <class Element, int SourceChannels>
    static long window_reach(int32_t) {
        return 0;
    }

    // The same for lanes whose first points lie `frames` frames past `base`,
    // with weights from the rows `rows`.
    template <class Element, int SourceChannels, bool Forward = true, bool Windowed = false>
    static void cubic_sums(const Element *base, vector frames, vector rows, vector sums[SourceChannels]) {
        int32_t frame_of[4];
        uint32_t row_of[4];  // 0 to 1023: unsigned, they index without a sign extension
        _mm_storeu_si128(reinterpret_cast<__m128i *>(frame_of), frames);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row_of), rows);
        const Element *points[4];
        const int16_t *weights[4];
        for (int lane = 0; lane < 4; ++lane) {
            points[lane] = base + static_cast<std::ptrdiff_t>(frame_of[lane]) * SourceChannels;
            weights[lane] = cubic_weight_rows[row_of[lane]].data();
        }
        cubic_sums<Element, SourceChannels>(points, weights, sums);
    }

    // Adds four output frames: mono from `left`, stereo interleaved from
    // `left` and `right`.
    template <int OutputChannels>
    static void add_frames(int32_t *output, vector left, vector right) {
        const auto add_at = [](int32_t *at, vector values) {
            __m128i *address = reinterpret_cast<__m128i *>(at);
            _mm_storeu_si128(address, _mm_add_epi32(_mm_loadu_si128(address), values));
        };
        if constexpr (OutputChannels == 1) {
            add_at(output, left);
        } else {
            add_at(output, _mm_unpacklo_epi32(left, right));
            add_at(output + 4, _mm_unpackhi_epi32(left, right));
        }
    }
};

}  // namespace vesk::sse2
