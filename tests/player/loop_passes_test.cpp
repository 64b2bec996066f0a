// A voice that advances silently passes whole loop passes at once: over a
// long span it must end exactly as a voice advanced one pass at a time,
// in position, fraction, direction, history, skipped time and in everything
// it plays afterwards, for forward, ping-pong and sustain loops, any step,
// 8-bit and 16-bit, mono and stereo samples.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mixing/resampler.h"
#include "player/internal.h"
#include "support/model_builder.h"

using namespace vesk;
using namespace vesk::test;

namespace {

// Different values in every frame and channel, so that a history frame taken
// from the wrong place shows.
int scattered(long frame, int channel, bool sixteen_bit) {
    const long mixed = frame * 7919 + channel * 104729 + 17;
    return sixteen_bit ? static_cast<int>(mixed % 65521) - 32760 : static_cast<int>(mixed % 251) - 125;
}

enum class Loops {
    forward,          // a normal forward loop
    pingpong,         // a normal ping-pong loop
    sustain,          // a forward sustain loop over a ping-pong loop, released part-way
    sustain_pingpong, // a ping-pong sustain loop over a forward loop, released part-way
    sustain_only,     // a ping-pong sustain loop alone: after the release the voice plays to its end
};

struct Case {
    const char *name;
    Loops loops;
    long loop_start, loop_end;  // the loop the voice starts in (the sustain loop when there is one)
    float step;                 // source frames per output frame
    int32_t direction;          // the travel the voice is placed in, inside the loop
    bool sixteen_bit, stereo;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// Loops as short as one frame (shorter than the history) up to longer ones;
// steps far below one frame, fractional, exactly the loop's length, just
// above it and many loops long.
const Case cases[] = {
    {"forward, 1 frame, step 0.37", Loops::forward, 10, 11, 0.37f, 1, false, false},
    {"forward, 2 frames, step 1", Loops::forward, 20, 22, 1.0f, 1, true, false},
    {"forward, 3 frames, step 2.71828", Loops::forward, 5, 8, 2.71828f, 1, false, true},
    {"forward, 17 frames, step 0.013", Loops::forward, 30, 47, 0.013f, 1, true, true},
    {"forward, 17 frames, step 17", Loops::forward, 30, 47, 17.0f, 1, false, false},
    {"forward, 5 frames, step 5.4", Loops::forward, 40, 45, 5.4f, 1, true, false},
    {"forward, 5 frames, step 1000.7", Loops::forward, 40, 45, 1000.7f, 1, false, true},
    {"forward, met backward, step 3.3", Loops::forward, 30, 47, 3.3f, -1, true, true},
    {"ping-pong, 1 frame, step 0.61", Loops::pingpong, 10, 11, 0.61f, 1, false, false},
    {"ping-pong, 2 frames, step 3.01", Loops::pingpong, 20, 22, 3.01f, 1, true, true},
    {"ping-pong, 3 frames, backward, step 0.9", Loops::pingpong, 5, 8, 0.9f, -1, false, true},
    {"ping-pong, 17 frames, step 0.013", Loops::pingpong, 30, 47, 0.013f, 1, true, false},
    {"ping-pong, 17 frames, backward, step 34", Loops::pingpong, 30, 47, 34.0f, -1, false, false},
    {"ping-pong, 5 frames, step 77.77", Loops::pingpong, 40, 45, 77.77f, 1, true, true},
    {"ping-pong, 6 frames, backward, step 6.5", Loops::pingpong, 50, 56, 6.5f, -1, false, true},
    {"sustain, 2 frames, step 0.77", Loops::sustain, 20, 22, 0.77f, 1, false, false},
    {"sustain, 3 frames, step 9.2", Loops::sustain, 5, 8, 9.2f, 1, true, true},
    {"sustain ping-pong, 4 frames, step 1.5", Loops::sustain_pingpong, 20, 24, 1.5f, 1, false, true},
    {"sustain ping-pong, 4 frames, backward, step 13.1", Loops::sustain_pingpong, 20, 24, 13.1f, -1, true, false},
    {"sustain alone, 3 frames, step 0.25", Loops::sustain_only, 20, 23, 0.25f, 1, true, true},
};

// Output frames per mixing call: single frames, tick-sized stretches and
// long ones, so that calls end anywhere in a loop pass, also on a bound.
const long chunks[] = {1, 2, 5, 1310, 777, 5000, 3, 20000, 64, 9999, 1, 40000};

// Where the sustain is released (the chunk after which it happens).
constexpr int release_after = 6;

constexpr long sample_frames = 64;

struct LoopPasses : ::testing::TestWithParam<Case> {
    ModelPtr model;
    StatePtr state;
    vesk_it_voice *shortcut = nullptr;   // advanced by the player's silent path
    vesk_it_voice *reference = nullptr;  // advanced one pass at a time

    void SetUp() override {
        const Case &c = GetParam();
        SampleSpec sample = SampleSpec::mono8(sample_frames, [c](long frame, int channel) {
            return scattered(frame, channel, c.sixteen_bit);
        });
        sample.sixteen_bit = c.sixteen_bit;
        sample.stereo = c.stereo;
        switch (c.loops) {
            case Loops::forward: sample.with_loop(c.loop_start, c.loop_end); break;
            case Loops::pingpong: sample.with_loop(c.loop_start, c.loop_end, true); break;
            case Loops::sustain: sample.with_sus_loop(c.loop_start, c.loop_end).with_loop(33, 50, true); break;
            case Loops::sustain_pingpong: sample.with_sus_loop(c.loop_start, c.loop_end, true).with_loop(3, 7); break;
            case Loops::sustain_only: sample.with_sus_loop(c.loop_start, c.loop_end, true); break;
        }
        ModelBuilder builder;
        builder.add_sample(std::move(sample));
        builder.add_pattern(64, {});
        model = builder.build();
        ASSERT_TRUE(model);
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        shortcut = attach_voice(state.get(), 0, 1);
        reference = attach_voice(state.get(), 1, 1);
        ASSERT_TRUE(shortcut && reference);
        for (vesk_it_voice *voice : {shortcut, reference}) {
            // Inside the loop, between two frames, travelling as the case says.
            voice->resampler.position = c.loop_start + (c.loop_end - c.loop_start) / 2;
            voice->resampler.fraction = 0x9A5B;
            voice->resampler.direction = c.direction;
        }
    }

    int width() const { return GetParam().sixteen_bit ? 16 : 8; }
    int channels() const { return GetParam().stereo ? 2 : 1; }

    long advance_shortcut(long frames) {
        int left_to_mix = 64;
        return static_cast<long>(
            it_render_voice(state.get(), shortcut, 0.0f, GetParam().step, 0, frames, nullptr, 0, &left_to_mix));
    }

    // The silent advance without the shortcut: one run per loop pass.
    long advance_reference(long frames) {
        long produced = advance_silently_n(width(), channels(), &reference->resampler, frames, GetParam().step, nullptr);
        // As the player marks a voice whose sample has ended.
        if (reference->resampler.direction == 0) reference->flags |= VESK_IT_VOICE_ENDED;
        return produced;
    }

    // What each voice plays next, with the peek before the run.
    std::vector<vesk_sample> heard(vesk_it_voice *voice) {
        std::vector<vesk_sample> out(2 * 301, 0);
        if (channels() == 2)
            vesk_resample_get_current_sample_n_2_2(width(), &voice->resampler, 1.0f, 0.5f, out.data());
        else
            vesk_resample_get_current_sample_n_1_2(width(), &voice->resampler, 1.0f, 0.5f, out.data());
        long produced = channels() == 2
                            ? vesk_resample_n_2_2(width(), &voice->resampler, out.data() + 2, 300, 1.0f, 0.5f, GetParam().step)
                            : vesk_resample_n_1_2(width(), &voice->resampler, out.data() + 2, 300, 1.0f, 0.5f, GetParam().step);
        out.push_back(static_cast<vesk_sample>(produced));
        return out;
    }
};

void expect_same_travel(const vesk_it_voice *a, const vesk_it_voice *b, const std::string &where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a->resampler.position, b->resampler.position);
    EXPECT_EQ(a->resampler.fraction, b->resampler.fraction);
    EXPECT_EQ(a->resampler.direction, b->resampler.direction);
    EXPECT_EQ(a->resampler.start, b->resampler.start);
    EXPECT_EQ(a->resampler.end, b->resampler.end);
    EXPECT_EQ(a->resampler.bounds_callback, b->resampler.bounds_callback);
    EXPECT_EQ(a->resampler.overshoot, b->resampler.overshoot);
    EXPECT_EQ(std::memcmp(&a->resampler.history, &b->resampler.history, sizeof a->resampler.history), 0);
    EXPECT_EQ(a->skipped_time, b->skipped_time);
    EXPECT_EQ(a->flags, b->flags);
}

TEST_P(LoopPasses, SilentAdvanceEqualsOnePassAtATime) {
    const int64_t skipped_before = shortcut->skipped_time;
    int index = 0;
    for (long frames : chunks) {
        const std::string where = "after chunk " + std::to_string(index);
        EXPECT_EQ(advance_shortcut(frames), advance_reference(frames)) << where;
        expect_same_travel(shortcut, reference, where);
        if (index++ == release_after) {
            it_voice_release_sustain(shortcut);
            it_voice_release_sustain(reference);
            expect_same_travel(shortcut, reference, "after the release");
        }
    }
    if (GetParam().loops != Loops::sustain_only) {
        // The span passed many loops; the voice is still playing.
        EXPECT_NE(shortcut->resampler.direction, 0);
        EXPECT_GT(shortcut->skipped_time, skipped_before);
    }
    EXPECT_EQ(heard(shortcut), heard(reference));
    expect_same_travel(shortcut, reference, "after the audible run");
}

INSTANTIATE_TEST_SUITE_P(Table, LoopPasses, ::testing::ValuesIn(cases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
});

// The player lets only its loop callbacks pass whole loop passes at once:
// the end of a sample stops the voice and must be met where it lies.
TEST(LoopPassCallbacks, OnlyTheLoopsFoldPasses) {
    EXPECT_TRUE(it_bounds_folds_passes(it_bounds_forward_loop));
    EXPECT_TRUE(it_bounds_folds_passes(it_bounds_pingpong_loop));
    EXPECT_FALSE(it_bounds_folds_passes(it_bounds_end));
    EXPECT_FALSE(it_bounds_folds_passes(nullptr));
}

// The shortcut is what makes a long silent advance cheap: over a tiny loop
// the loop callback is called a handful of times per call instead of once
// per pass.
struct CountedLoop {
    static int calls;
    static void forward(vesk_resampler *resampler, void *data) {
        ++calls;
        it_bounds_forward_loop(resampler, data);
    }
};
int CountedLoop::calls = 0;

TEST(LoopPassCallbacks, LongSilentAdvanceCallsTheLoopAFewTimes) {
    ModelBuilder builder;
    builder.add_sample(SampleSpec::mono8(64).with_loop(20, 22));
    builder.add_pattern(64, {});
    ModelPtr model = builder.build();
    ASSERT_TRUE(model);
    StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
    ASSERT_TRUE(state);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
    ASSERT_TRUE(voice);
    voice->resampler.bounds_callback = CountedLoop::forward;

    CountedLoop::calls = 0;
    EXPECT_EQ(advance_silently_n(8, 1, &voice->resampler, 100000, 0.5f, CountedLoop::forward), 100000);
    const int with_shortcut = CountedLoop::calls;
    EXPECT_LT(with_shortcut, 10);

    CountedLoop::calls = 0;
    EXPECT_EQ(advance_silently_n(8, 1, &voice->resampler, 100000, 0.5f, nullptr), 100000);
    EXPECT_GT(CountedLoop::calls, 20000);  // 50000 frames passed, a pass every 2
}

}  // namespace
