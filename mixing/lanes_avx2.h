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

    // Mono sources at steps up to four frames can take their points from
    // 16-byte windows: for 8-bit sources one window per four lanes, for
    // 16-bit sources one per two, each starting at the lowest first point
    // of its lanes, from which a byte shuffle picks every lane's points.
    template <class Element, int SourceChannels>
    static bool windows_fit(int32_t step) {
        return SourceChannels == 1 && step <= (4 << 16) && step >= -(4 << 16);
    }
    // How far past the group's first point the windows can reach, in
    // frames: the last window starts at most (65535 + 7 steps) >> 16 frames
    // on and holds 16 bytes.
    template <class Element, int SourceChannels>
    static long window_reach(int32_t step) {
        const int64_t magnitude = step < 0 ? -int64_t(step) : step;
        return static_cast<long>((65535 + (count - 1) * magnitude) >> 16) + 16 / static_cast<long>(sizeof(Element));
    }

    static vector two_halves(__m128i low, __m128i high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    // 16 bytes from `first` in the low half and from `second` in the high.
    static vector two_windows(const void *first, const void *second) {
        return two_halves(_mm_loadu_si128(static_cast<const __m128i *>(first)),
                          _mm_loadu_si128(static_cast<const __m128i *>(second)));
    }

    // Each lane's 4 point bytes, lane k in 32-bit element k, from windows at
    // the lowest first point of lanes 0 to 3 and of lanes 4 to 7.
    template <bool Forward>
    static vector windowed_bytes(const int8_t *base, vector frames) {
        int32_t frame_of[count];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(frame_of), frames);
        constexpr int low_lane = Forward ? 0 : 3;
        const vector window = two_windows(base + frame_of[low_lane], base + frame_of[low_lane + 4]);
        const vector relative = _mm256_sub_epi32(frames, _mm256_shuffle_epi32(frames, Forward ? 0x00 : 0xFF));
        // Bytes r, r + 1, r + 2, r + 3 for a lane r frames into its window.
        const vector picks = _mm256_add_epi32(_mm256_mullo_epi32(relative, _mm256_set1_epi32(0x01010101)),
                                              _mm256_set1_epi32(0x03020100));
        return _mm256_shuffle_epi8(window, picks);
    }

    // The 16-bit points of lanes 4h to 4h + 3 (h 0 or 1), two lanes per
    // 128-bit half, from windows at the lower first point of each pair.
    template <bool Forward>
    static vector windowed_points(const int16_t *base, vector frames, int h) {
        int32_t frame_of[count];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(frame_of), frames);
        constexpr int low_lane = Forward ? 0 : 1;
        const vector window = two_windows(base + frame_of[4 * h + low_lane], base + frame_of[4 * h + 2 + low_lane]);
        const vector relative = _mm256_sub_epi32(frames, _mm256_shuffle_epi32(frames, Forward ? 0xA0 : 0xF5));
        // Each lane's offset in its window, spread over its 8 bytes, doubled
        // (2 bytes a frame), plus bytes 0 to 7.
        const vector spread = h == 0 ? _mm256_permutevar8x32_epi32(relative, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3))
                                     : _mm256_permutevar8x32_epi32(relative, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
        const vector picks = _mm256_add_epi32(_mm256_mullo_epi32(spread, _mm256_set1_epi32(0x02020202)),
                                              _mm256_setr_epi32(0x03020100, 0x07060504, 0x03020100, 0x07060504,
                                                                0x03020100, 0x07060504, 0x03020100, 0x07060504));
        return _mm256_shuffle_epi8(window, picks);
    }

    // Mono sources otherwise gather each lane's four points, 4 or 8 bytes,
    // with the processor's gathers; each lane's 8-byte weight row is loaded
    // on its own, which is faster than a gather. The 16-bit elements come
    // out as two lanes per 128-bit half, lanes 0, 1, 2, 3 from the first
    // vector and 4, 5, 6, 7 from the second. Stereo sources take the
    // four-lane form twice.
    //
    // The sums come out in the lane order 0, 1, 4, 5, 2, 3, 6, 7, which the
    // pairwise additions give and which add_frames expects: interleaving
    // left and right then needs no move across the 128-bit halves.
    template <class Element, int SourceChannels, bool Forward, bool Windowed>
    static void cubic_sums(const Element *base, vector frames, vector rows, vector sums[SourceChannels]) {
        if constexpr (SourceChannels == 1) {
            // Rows are 0 to 1023: unsigned, they index without a sign extension.
            uint32_t row_of[count];
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(row_of), rows);
            const auto row = [&](int lane) { return sse2::lanes::load_64(cubic_weight_rows[row_of[lane]].data()); };
            const vector weights_low = two_halves(_mm_unpacklo_epi64(row(0), row(1)), _mm_unpacklo_epi64(row(2), row(3)));
            const vector weights_high =
                two_halves(_mm_unpacklo_epi64(row(4), row(5)), _mm_unpacklo_epi64(row(6), row(7)));
            vector points_low, points_high;
            if constexpr (sizeof(Element) == 1) {
                const vector bytes =
                    Windowed ? windowed_bytes<Forward>(base, frames)
                             : _mm256_i32gather_epi32(reinterpret_cast<const int *>(base), frames, 1);
                points_low = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(bytes));
                points_high = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(bytes, 1));
            } else if constexpr (Windowed) {
                points_low = windowed_points<Forward>(base, frames, 0);
                points_high = windowed_points<Forward>(base, frames, 1);
            } else {
                const long long *point_base = reinterpret_cast<const long long *>(base);
                points_low = _mm256_i32gather_epi64(point_base, _mm256_castsi256_si128(frames), 2);
                points_high = _mm256_i32gather_epi64(point_base, _mm256_extracti128_si256(frames, 1), 2);
            }
            const vector pairs_low = _mm256_madd_epi16(points_low, weights_low);
            const vector pairs_high = _mm256_madd_epi16(points_high, weights_high);
            // Per half: lanes 0, 1, 4, 5, then 2, 3, 6, 7.
            sums[0] = _mm256_hadd_epi32(pairs_low, pairs_high);
        } else {
            sse2::lanes::vector low[SourceChannels], high[SourceChannels];
            sse2::lanes::cubic_sums<Element, SourceChannels>(base, _mm256_castsi256_si128(frames),
                                                              _mm256_castsi256_si128(rows), low);
            sse2::lanes::cubic_sums<Element, SourceChannels>(base, _mm256_extracti128_si256(frames, 1),
                                                              _mm256_extracti128_si256(rows, 1), high);
            for (int channel = 0; channel < SourceChannels; ++channel)
                sums[channel] = two_halves(_mm_unpacklo_epi64(low[channel], high[channel]),
                                           _mm_unpackhi_epi64(low[channel], high[channel]));
        }
    }

    template <int OutputChannels>
    static void add_frames(int32_t *output, vector left, vector right) {
        const auto add_at = [](int32_t *at, vector values) {
            __m256i *address = reinterpret_cast<__m256i *>(at);
            _mm256_storeu_si256(address, _mm256_add_epi32(_mm256_loadu_si256(address), values));
        };
        // left and right hold lanes 0, 1, 4, 5, 2, 3, 6, 7 (see cubic_sums).
        if constexpr (OutputChannels == 1) {
            add_at(output, _mm256_permute4x64_epi64(left, _MM_SHUFFLE(3, 1, 2, 0)));
        } else {
            // Within each half: frames 0, 1, 2, 3 of the low unpack, then
            // 4, 5, 6, 7 of the high one.
            add_at(output, _mm256_unpacklo_epi32(left, right));
            add_at(output + 8, _mm256_unpackhi_epi32(left, right));
        }
    }
};

}  // namespace vesk::avx2
