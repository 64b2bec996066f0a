// The vector cubic runs against the scalar frame, for every vector width the
// processor has, every source width, layout and direction: the same output
// values (added into output that holds values near the 32-bit limits, so
// that the wrapping of the sums shows), the same final position and
// fraction, over every fraction and over random data and volumes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mixing/resampler.h"

namespace {

using vesk::FixedVolumes;
using vesk::VectorWidth;

std::vector<VectorWidth> available_widths() {
    std::vector<VectorWidth> widths;
    for (VectorWidth width : {VectorWidth::sse2, VectorWidth::avx2})
        if (vesk::vector_width_available(width)) widths.push_back(width);
    return widths;
}

const char *width_name(VectorWidth width) { return width == VectorWidth::avx2 ? "avx2" : "sse2"; }

struct Run {
    const char *name;
    int32_t step;     // magnitude; backward runs travel with its negation
    int32_t fraction; // at the start
    long count;
};

// Step 1 from fraction 0 visits every fraction once in 65536 frames.
const Run runs[] = {
    {"every fraction", 1, 0, 65536},
    {"unit pitch", 65536, 0, 1000},
    {"semitone up", 69433, 12345, 4102},
    {"slow", 4097, 65535, 5003},
    {"four frames a step", 4 * 65536, 65535, 3001},
    {"just over four frames", 4 * 65536 + 1, 0, 3001},
    {"fast", 5 * 65536 + 777, 100, 2001},
    {"largest vector step", 1 << 24, 65535, 77},
    {"beyond the vector step", (1 << 24) + 1, 0, 40},
};

struct Volumes {
    const char *name;
    FixedVolumes fixed;
};

const Volumes volume_cases[] = {
    {"unit", {65536, 65536}},
    {"limits", {vesk::max_fixed_volume, vesk::min_fixed_volume}},
    {"tiny and negative", {1, -1}},
    {"zero left", {0, 40000}},
    {"uneven", {12345, -98765}},
};

template <class Element>
std::vector<Element> random_elements(std::size_t count, std::mt19937 &random) {
    std::uniform_int_distribution<int> value(std::numeric_limits<Element>::min(), std::numeric_limits<Element>::max());
    std::vector<Element> elements(count);
    for (Element &element : elements) element = static_cast<Element>(value(random));
    // Stretches at the extremes, where the sums are largest.
    for (std::size_t k = 0; k + 64 < count; k += 997)
        for (std::size_t i = 0; i < 32; ++i)
            elements[k + i] = (i / 4) % 2 ? std::numeric_limits<Element>::min() : std::numeric_limits<Element>::max();
    return elements;
}

// `room` frames follow the last frame the run reads; they may be read too
// (the vector run may load more than the points from there), and the source
// ends after them, so that the sanitizer build sees any read beyond.
template <class Element, int C, int OC, bool Forward>
void expect_same_as_scalar(VectorWidth width, const Run &run, FixedVolumes volumes, long room,
                           std::mt19937 &random) {
    const int32_t step = Forward ? run.step : -run.step;
    const long frames_read = static_cast<long>((static_cast<int64_t>(run.step) * run.count + run.fraction) >> 16) + 8;
    const long end = frames_read + room;
    const std::vector<Element> source = random_elements<Element>(static_cast<std::size_t>(end * C), random);
    const long first_position = Forward ? 3 : frames_read - 4;

    std::vector<vesk_sample> initial(static_cast<std::size_t>(run.count * OC));
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (vesk_sample &value : initial) value = any(random) | 0x7FFF0000;  // near the limits

    // The scalar frame, as the run produces it, for frames `first` on.
    const auto scalar_frames = [&](std::vector<vesk_sample> &output, long first, long &position, int32_t &fraction) {
        for (long frame = first; frame < run.count; ++frame) {
            const Element *points = source.data() + (Forward ? position - 3 : position) * C;
            vesk::emit_frame<Element, C, OC, vesk::Quality::cubic, Forward, false>(points, fraction, volumes,
                                                                                  output.data() + frame * OC);
            const int32_t sum = fraction + step;
            position += sum >> 16;
            fraction = sum & 0xFFFF;
        }
    };
    std::vector<vesk_sample> expected = initial;
    long scalar_position = first_position;
    int32_t scalar_fraction = run.fraction;
    scalar_frames(expected, 0, scalar_position, scalar_fraction);

    std::vector<vesk_sample> actual = initial;
    long position = first_position;
    int32_t fraction = run.fraction;
    vesk_sample *output = actual.data();
    const long produced = vesk::cubic_vector_run<Element, C, OC, Forward>(width, source.data(), end, position,
                                                                           fraction, step, run.count, volumes, output);
    if (run.step > (1 << 24)) {
        EXPECT_EQ(produced, 0) << "steps beyond the vector limit are left to the scalar run";
        return;
    }
    // Groups of eight with AVX2, then of four.
    ASSERT_EQ(produced, run.count / 4 * 4);
    ASSERT_EQ(output, actual.data() + produced * OC);
    // The scalar frame from where the vector run stopped, for the rest.
    scalar_frames(actual, produced, position, fraction);
    EXPECT_EQ(position, scalar_position);
    EXPECT_EQ(fraction, scalar_fraction);
    long mismatches = 0;
    for (std::size_t k = 0; k < expected.size() && mismatches < 5; ++k)
        if (actual[k] != expected[k]) {
            ADD_FAILURE() << "element " << k << ": " << actual[k] << " instead of " << expected[k];
            ++mismatches;
        }
}

template <class Element, int C, int OC>
void expect_layout_same_as_scalar(VectorWidth width) {
    std::mt19937 random(20240 + 10 * sizeof(Element) + 4 * C + OC);
    for (const Run &run : runs)
        for (const Volumes &volumes : volume_cases)
            for (long room : {0L, 64L}) {
                SCOPED_TRACE(std::string(run.name) + ", volumes " + volumes.name + ", room " + std::to_string(room));
                {
                    SCOPED_TRACE("forward");
                    expect_same_as_scalar<Element, C, OC, true>(width, run, volumes.fixed, room, random);
                }
                {
                    SCOPED_TRACE("backward");
                    expect_same_as_scalar<Element, C, OC, false>(width, run, volumes.fixed, room, random);
                }
            }
}

template <class Element>
void expect_every_layout_same_as_scalar() {
    const auto widths = available_widths();
    if (widths.empty()) GTEST_SKIP() << "no vector form on this processor";
    for (VectorWidth width : widths) {
        SCOPED_TRACE(width_name(width));
        {
            SCOPED_TRACE("mono into mono");
            expect_layout_same_as_scalar<Element, 1, 1>(width);
        }
        {
            SCOPED_TRACE("mono into stereo");
            expect_layout_same_as_scalar<Element, 1, 2>(width);
        }
        {
            SCOPED_TRACE("stereo into mono");
            expect_layout_same_as_scalar<Element, 2, 1>(width);
        }
        {
            SCOPED_TRACE("stereo into stereo");
            expect_layout_same_as_scalar<Element, 2, 2>(width);
        }
    }
}

TEST(VectorCubicRun, EightBitSourcesGiveTheScalarValues) { expect_every_layout_same_as_scalar<int8_t>(); }

TEST(VectorCubicRun, SixteenBitSourcesGiveTheScalarValues) { expect_every_layout_same_as_scalar<int16_t>(); }

TEST(VectorCubicRun, WidthsAvailableFollowTheBestOne) {
    const VectorWidth best = vesk::best_vector_width();
    EXPECT_TRUE(vesk::vector_width_available(best));
    EXPECT_TRUE(vesk::vector_width_available(VectorWidth::none));
#if defined(__SSE2__)
    // Every x86 configuration of the library is built with SSE2.
    EXPECT_TRUE(vesk::vector_width_available(VectorWidth::sse2));
#endif
    if (best != VectorWidth::avx2) {
        EXPECT_FALSE(vesk::vector_width_available(VectorWidth::avx2));
    }
}

}  // namespace
