// The resonant filter: gain, state carried across runs, click recording and
// extreme parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "player/internal.h"

using namespace vesk;

namespace {

// The fields stand in the order of the last three arguments of it_filter, so an initialiser reads
// like the tail of a call.
struct Settings {
    int32_t rate, cutoff, resonance;
};

const Settings typical[] = {
    {44100, 0x7F00, 0}, {44100, 0x4000, 0}, {44100, 0x2000, 64}, {48000, 0x7F00, 127},
    {8000, 0x1000, 100}, {22050, 0x0000, 0}, {96000, 0x6000, 30},
};

// Filters all but the last input element into a zeroed buffer; because it_filter adds to its
// destination, the result is the filter's output alone. The spare element sits after the run
// because the closing click is worked out from it, as ClicksBracketTheFilteredRun checks. The
// input must not be empty, since size() - 1 would wrap around. The state is updated in place, so
// the caller chooses whether a run starts fresh or continues.
std::vector<vesk_sample> filter_run(const Settings &s, const std::vector<vesk_sample> &input, int32_t state[2],
                                    vesk_click_remover *cr = nullptr) {
    std::vector<vesk_sample> output(input.size() - 1, 0);
    it_filter(cr, state, output.data(), 0, input.data(), static_cast<int64_t>(output.size()), 1, s.rate, s.cutoff,
              s.resonance);
    return output;
}

}  // namespace

TEST(ResonantFilter, DirectCurrentPassesAtUnitGain) {
    for (const Settings &s : typical) {
        // The run is long so that even cutoff 0 has settled by the last output, the only one
        // compared. The tolerance comes to 1048576 / 500 = 2097.
        std::vector<vesk_sample> input(20001, 1 << 20);
        int32_t state[2] = {0, 0};
        std::vector<vesk_sample> output = filter_run(s, input, state);
        // Unit gain within what the 28-bit coefficients and the rounding of
        // each product allow.
        EXPECT_NEAR(output.back(), 1 << 20, (1 << 20) / 500) << "rate " << s.rate << " cutoff " << s.cutoff << " res "
                                                << s.resonance;
    }
}

TEST(ResonantFilter, LowCutoffSmoothsAStep) {
    // A step through a low cutoff rises gradually; through an open one at a
    // low rate it arrives almost at once.
    std::vector<vesk_sample> input(101, 1 << 20);
    int32_t closed[2] = {0, 0}, open[2] = {0, 0};
    std::vector<vesk_sample> slow = filter_run({44100, 0x0000, 0}, input, closed);
    std::vector<vesk_sample> fast = filter_run({8000, 0x7F00, 0}, input, open);
    // Of a step of 1048576, the first output must stay below 10485 at cutoff 0 and already exceed
    // 786432 with the open filter.
    EXPECT_LT(slow[0], (1 << 20) / 100);
    EXPECT_GT(fast[0], (1 << 20) * 3 / 4);
}

TEST(ResonantFilter, SplitRunsEqualOneRun) {
    std::vector<vesk_sample> input(301);
    // The cast to a signed sample comes before the subtraction, so low values go negative instead
    // of wrapping: i = 0 gives -2000000 and i = 1 gives 3918 * 997 - 2000000 = 1906246.
    for (std::size_t i = 0; i < input.size(); i++) input[i] = static_cast<vesk_sample>((i * 7919) % 4001) * 997 - 2000000;
    for (const Settings &s : typical) {
        int32_t whole_state[2] = {0, 0};
        std::vector<vesk_sample> whole(300, 0);
        it_filter(nullptr, whole_state, whole.data(), 0, input.data(), 300, 1, s.rate, s.cutoff, s.resonance);

        int32_t split_state[2] = {0, 0};
        std::vector<vesk_sample> split(300, 0);
        it_filter(nullptr, split_state, split.data(), 0, input.data(), 137, 1, s.rate, s.cutoff, s.resonance);
        // The position argument moves only the destination, so the source pointer is advanced by
        // 137 separately; 137 + 163 makes up the 300 frames of the whole run.
        it_filter(nullptr, split_state, split.data(), 137, input.data() + 137, 163, 1, s.rate, s.cutoff,
                  s.resonance);
        EXPECT_EQ(whole, split) << "cutoff " << s.cutoff;
        // Equal samples alone would not show that the next run continues alike; the carried state
        // has to match too.
        EXPECT_EQ(whole_state[0], split_state[0]);
        EXPECT_EQ(whole_state[1], split_state[1]);
    }
}

TEST(ResonantFilter, AddsToTheDestinationAndKeepsTheOtherChannel) {
    // Interleaved stereo: filtering the left channel at stride 2 adds to the
    // left elements and leaves the right ones alone.
    std::vector<vesk_sample> source(2 * 51);
    for (std::size_t i = 0; i < source.size(); i++) source[i] = static_cast<vesk_sample>(i * 1000);
    std::vector<vesk_sample> mono_source(51);
    for (int k = 0; k < 51; k++) mono_source[k] = source[2 * k];

    int32_t mono_state[2] = {0, 0};
    std::vector<vesk_sample> alone(50, 0);
    it_filter(nullptr, mono_state, alone.data(), 0, mono_source.data(), 50, 1, 44100, 0x3000, 40);

    std::vector<vesk_sample> mix(2 * 60);
    // The background is not zero, so a filter that overwrote the destination instead of adding to
    // it would fail the comparison.
    for (std::size_t i = 0; i < mix.size(); i++) mix[i] = static_cast<vesk_sample>(i) - 33;
    std::vector<vesk_sample> before = mix;
    int32_t state[2] = {0, 0};
    // Position 5 counts frames, not elements: at stride 2 the 50 outputs land on mix[10] to
    // mix[108]. The stride applies to the source as well.
    it_filter(nullptr, state, mix.data(), 5, source.data(), 50, 2, 44100, 0x3000, 40);
    for (int f = 0; f < 60; f++) {
        int32_t added = (f >= 5 && f < 55) ? alone[f - 5] : 0;
        EXPECT_EQ(mix[2 * f], before[2 * f] + added) << f;
        EXPECT_EQ(mix[2 * f + 1], before[2 * f + 1]) << f;
    }
}

TEST(ResonantFilter, ClicksBracketTheFilteredRun) {
    std::vector<vesk_sample> input(41, 1 << 18);
    int32_t state[2] = {0, 0};
    vesk_click_remover *cr = vesk_create_click_remover();
    ASSERT_TRUE(cr);
    std::vector<vesk_sample> output(40, 0);
    it_filter(cr, state, output.data(), 3, input.data(), 37, 1, 44100, 0x5000, 20);
    // The next output the filter would give, from the state the run left.
    int32_t next_state[2] = {state[0], state[1]};
    vesk_sample next = 0;
    it_filter(nullptr, next_state, &next, 0, input.data() + 37, 1, 1, 44100, 0x5000, 20);

    // +first output at the run's first frame, -next output after its last.
    ASSERT_EQ(cr->click_count, 2);
    // The two clicks are put in order of position here, so the test does not depend on how the
    // recorder links them.
    const vesk_click *later = cr->clicks, *earlier = cr->clicks->next;
    if (later->position < earlier->position) std::swap(later, earlier);
    EXPECT_EQ(earlier->position, 3);
    EXPECT_EQ(earlier->jump, output[3]);
    // The run covers frames 3 to 39, so its closing click falls on 3 + 37 = 40.
    EXPECT_EQ(later->position, 40);
    EXPECT_EQ(later->jump, -next);
    vesk_destroy_click_remover(cr);
}

TEST(ResonantFilter, EmptyRunRecordsCancellingClicks) {
    // Even a run of no frames gets one readable element, the one that follows its end.
    vesk_sample input[1] = {123456};
    int32_t state[2] = {4000, -7000};
    vesk_click_remover *cr = vesk_create_click_remover();
    ASSERT_TRUE(cr);
    vesk_sample destination[4] = {1, 2, 3, 4};
    it_filter(cr, state, destination, 2, input, 0, 1, 44100, 0x4000, 50);
    EXPECT_EQ(state[0], 4000);
    EXPECT_EQ(state[1], -7000);
    EXPECT_EQ(destination[2], 3);
    // Removing the clicks from a silent buffer exposes their sum: any remainder would show in the
    // buffer or in the offset left behind.
    vesk_sample buffer[4] = {0, 0, 0, 0};
    vesk_remove_clicks(cr, buffer, 4, 1, 1e9f);
    for (vesk_sample v : buffer) EXPECT_EQ(v, 0);
    EXPECT_EQ(vesk_click_remover_get_offset(cr), 0);
    vesk_destroy_click_remover(cr);
}

TEST(ResonantFilter, ExtremeParametersStayFiniteAndStable) {
    const Settings extremes[] = {
        {1, 0xFFFF, 255}, {0, 0x7F00, 0},       {-5, 0, 127},         {2147483647, 0, 255},
        {2147483647, 0xFFFF, 0}, {1, 0, 0}, {44100, 0xFFFF, 255}, {100, 0x8000, 255},
    };
    std::vector<vesk_sample> input(2001);
    // A square wave with 50 samples per half period keeps exciting the filter. The bound of 2^30
    // checked below is 256 times its amplitude of 2^22.
    for (std::size_t i = 0; i < input.size(); i++) input[i] = (i / 50) % 2 ? (1 << 22) : -(1 << 22);
    for (const Settings &s : extremes) {
        int32_t state[2] = {0, 0};
        std::vector<vesk_sample> output = filter_run(s, input, state);
        // A stable filter of a bounded input stays bounded.
        for (vesk_sample v : output) ASSERT_LT(std::abs(static_cast<long long>(v)), 1LL << 30) << s.rate;
    }
}
