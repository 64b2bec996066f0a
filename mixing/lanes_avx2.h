// Eight frames at a time in AVX2, for processors that have it (chosen at run
// time): the same lane operations as lanes_sse2.h, over 256-bit vectors.
// Include it only where AVX2 code generation is enabled for the functions
// that use it (see vector_runs.cpp).
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "mixing/lanes_sse2.h"

namespace vesk::avx2 {

struct lanes {
    static constexpr int count = 8;
    using vector = __m256i;

    static vector splat(int32_t value) { return _mm256_set1_epi32(value); }
    static vector add(vector a, vector b) { return _mm256_add_epi32(a, b); }
    template <int Bits>
    static vector shift_left(vector a) {
        if constexpr (Bits == 0)
            return a;
        else
            return _mm256_slli_epi32(a, Bits);
    }

    static vector multiples(int32_t step) {
        return _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static vector frames_on(vector sums) { return _mm256_srai_epi32(sums, 16); }
    static vector weight_rows(vector sums) {
        return _mm256_srli_epi32(_mm256_and_si256(sums, _mm256_set1_epi32(0xFFFF)), 6);
    }

    // The high 32 bits of each signed 64-bit product: the even lanes'
    // products shifted down, the odd lanes' high halves where they stand.
    static vector high_product(vector a, vector b) {
        const vector even = _mm256_mul_epi32(a, b);
        const vector odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    }

    // Mono sources gather each lane's four points, 4 or 8 bytes, and its
    // 8-byte weight row with the processor's gathers; the 16-bit elements
    // come out as two lanes per 128-bit half, lanes 0, 1, 4, 5 from the
    // first vector and 2, 3, 6, 7 from the second, which the pairwise sums
    // put back in order. Stereo sources take the four-lane form twice.
    template <class Element, int SourceChannels>
    static void cubic_sums(const Element *base, vector frames, vector rows, vector sums[SourceChannels]) {
        if constexpr (SourceChannels == 1) {
            const long long *weight_base = reinterpret_cast<const long long *>(cubic_weight_rows.data());
            const __m128i rows_low = _mm256_castsi256_si128(rows), rows_high = _mm256_extracti128_si256(rows, 1);
            const vector weights_low = _mm256_i32gather_epi64(weight_base, rows_low, 8);
            const vector weights_high = _mm256_i32gather_epi64(weight_base, rows_high, 8);
            vector points_low, points_high;
            if constexpr (sizeof(Element) == 1) {
                const vector bytes = _mm256_i32gather_epi32(reinterpret_cast<const int *>(base), frames, 1);
                points_low = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(bytes));
                points_high = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(bytes, 1));
            } else {
                const long long *point_base = reinterpret_cast<const long long *>(base);
                points_low = _mm256_i32gather_epi64(point_base, _mm256_castsi256_si128(frames), 2);
                points_high = _mm256_i32gather_epi64(point_base, _mm256_extracti128_si256(frames, 1), 2);
            }
            // Lanes 0 to 3 in points_low, 4 to 7 in points_high, two per half.
            const vector pairs_low = _mm256_madd_epi16(points_low, weights_low);
            const vector pairs_high = _mm256_madd_epi16(points_high, weights_high);
            // Per half: lanes 0, 1, 4, 5, then 2, 3, 6, 7.
            const vector mixed = _mm256_hadd_epi32(pairs_low, pairs_high);
            sums[0] = _mm256_permute4x64_epi64(mixed, _MM_SHUFFLE(3, 1, 2, 0));
        } else {
            sse2::lanes::vector low[SourceChannels], high[SourceChannels];
            sse2::lanes::cubic_sums<Element, SourceChannels>(base, _mm256_castsi256_si128(frames),
                                                              _mm256_castsi256_si128(rows), low);
            sse2::lanes::cubic_sums<Element, SourceChannels>(base, _mm256_extracti128_si256(frames, 1),
                                                              _mm256_extracti128_si256(rows, 1), high);
            for (int channel = 0; channel < SourceChannels; ++channel)
                sums[channel] = _mm256_set_m128i(high[channel], low[channel]);
        }
    }

    template <int OutputChannels>
    static void add_frames(int32_t *output, vector left, vector right) {
        const auto add_at = [](int32_t *at, vector values) {
            __m256i *address = reinterpret_cast<__m256i *>(at);
            _mm256_storeu_si256(address, _mm256_add_epi32(_mm256_loadu_si256(address), values));
        };
        if constexpr (OutputChannels == 1) {
            add_at(output, left);
        } else {
            // The unpacks interleave within each 128-bit half.
            const vector low = _mm256_unpacklo_epi32(left, right), high = _mm256_unpackhi_epi32(left, right);
            add_at(output, _mm256_permute2x128_si256(low, high, 0x20));
            add_at(output + 8, _mm256_permute2x128_si256(low, high, 0x31));
        }
    }
};

}  // namespace vesk::avx2
