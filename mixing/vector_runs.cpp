// The vector cubic runs: one template (cubic_lanes.inl) compiled once per
// instruction set, each in its own namespace so that no function compiled
// for AVX2 can stand in for one that must run on any x86 processor.
#include "mixing/vector_runs.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "mixing/resampler.h"

#if defined(__SSE2__)
#define VESK_VECTOR_RUNS 1
#include <immintrin.h>

#include "mixing/lanes_sse2.h"
#endif

namespace vesk {

#if VESK_VECTOR_RUNS
namespace sse2 {
#include "mixing/cubic_lanes.inl"
}  // namespace sse2
#endif

}  // namespace vesk

#if VESK_VECTOR_RUNS
// AVX2 code for these functions alone: GCC takes a target pragma, clang an
// attribute that it gives every function declared up to the pop.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "mixing/lanes_avx2.h"
namespace vesk::avx2 {
#include "mixing/cubic_lanes.inl"
}  // namespace vesk::avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace vesk {

namespace {

VectorWidth detect_vector_width() {
#if VESK_VECTOR_RUNS
    __builtin_cpu_init();
    // The feature test also checks that the system saves the 256-bit
    // registers.
    if (__builtin_cpu_supports("avx2")) return VectorWidth::avx2;
    return VectorWidth::sse2;
#else
    return VectorWidth::none;
#endif
}

// The width VESK_VECTOR_WIDTH names, or the best one.
VectorWidth asked_vector_width(VectorWidth best) {
    const char *setting = std::getenv("VESK_VECTOR_WIDTH");
    if (!setting) return best;
    const std::string_view name(setting);
    VectorWidth asked = best;
    if (name == "scalar") asked = VectorWidth::none;
    if (name == "sse2") asked = VectorWidth::sse2;
    if (name == "avx2") asked = VectorWidth::avx2;
    return static_cast<int>(asked) <= static_cast<int>(best) ? asked : best;
}

// Each found at its first call. Plain atomics rather than a function's
// statics: their guards would bring in the C++ runtime's thread machinery,
// and two threads that race here only both store the same value.
std::atomic<int> detected_width{-1};
std::atomic<int> chosen_width{-1};

}  // namespace

VectorWidth best_vector_width() {
    int width = detected_width.load(std::memory_order_relaxed);
    if (width < 0) {
        width = static_cast<int>(detect_vector_width());
        detected_width.store(width, std::memory_order_relaxed);
    }
    return static_cast<VectorWidth>(width);
}

bool vector_width_available(VectorWidth width) {
    return static_cast<int>(width) <= static_cast<int>(best_vector_width());
}

VectorWidth mixer_vector_width() {
    int width = chosen_width.load(std::memory_order_relaxed);
    if (width < 0) {
        width = static_cast<int>(asked_vector_width(best_vector_width()));
        chosen_width.store(width, std::memory_order_relaxed);
    }
    return static_cast<VectorWidth>(width);
}

template <class Element, int SourceChannels, int OutputChannels, bool Forward>
long cubic_vector_run(VectorWidth width, const Element *source, long end, long &position, int32_t &fraction,
                      int32_t step, long count, FixedVolumes volumes, vesk_sample *&output) {
#if VESK_VECTOR_RUNS
    if (width == VectorWidth::avx2) {
        // Four of the up to seven frames left over still make an SSE2 group.
        const long done = avx2::cubic_run<Element, SourceChannels, OutputChannels, Forward>(
            source, end, position, fraction, step, count, volumes, output);
        return done + sse2::cubic_run<Element, SourceChannels, OutputChannels, Forward>(
                          source, end, position, fraction, step, count - done, volumes, output);
    }
    if (width == VectorWidth::sse2)
        return sse2::cubic_run<Element, SourceChannels, OutputChannels, Forward>(source, end, position, fraction,
                                                                                 step, count, volumes, output);
#else
    (void)source, (void)end, (void)position, (void)fraction, (void)step, (void)count, (void)volumes, (void)output;
    (void)width;
#endif
    return 0;
}

#define VESK_CUBIC_VECTOR_RUN(Element, in, out, forward)                                                      \
    template long cubic_vector_run<Element, in, out, forward>(VectorWidth, const Element *, long, long &,      \
                                                              int32_t &, int32_t, long, FixedVolumes,         \
                                                              vesk_sample *&);
#define VESK_CUBIC_VECTOR_RUNS(Element, in, out) \
    VESK_CUBIC_VECTOR_RUN(Element, in, out, true) VESK_CUBIC_VECTOR_RUN(Element, in, out, false)
#define VESK_CUBIC_VECTOR_LAYOUTS(Element)                                          \
    VESK_CUBIC_VECTOR_RUNS(Element, 1, 1) VESK_CUBIC_VECTOR_RUNS(Element, 1, 2) \
    VESK_CUBIC_VECTOR_RUNS(Element, 2, 1) VESK_CUBIC_VECTOR_RUNS(Element, 2, 2)
VESK_CUBIC_VECTOR_LAYOUTS(int8_t)
VESK_CUBIC_VECTOR_LAYOUTS(int16_t)

}  // namespace vesk
