// Voice restarts, the stretch in force, the bounds callbacks, skipped time,
// the release of a sustain loop, and silent advances that pass whole loop
// passes at once.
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

using Callback = vesk_resample_bounds_callback;

// One voice playing a sample of a one-sample model.
struct VoiceFixture : ::testing::Test {
    ModelPtr model;
    StatePtr state;
    vesk_it_voice *voice = nullptr;

    void make(SampleSpec sample) {
        ModelBuilder builder;
        builder.add_sample(std::move(sample));
        builder.add_pattern(64, {});
        model = builder.build();
        ASSERT_TRUE(model);
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        voice = attach_voice(state.get(), 0, 1);
        ASSERT_TRUE(voice);
    }

    // Advances the voice silently by `frames` output frames at `step`.
    long advance(long frames, float step = 1.0f) {
        int width = (voice->sample->flags & VESK_IT_SAMPLE_16BIT) ? 16 : 8;
        return vesk_resample_n_1_1(width, &voice->resampler, nullptr, frames, 0.0f, step);
    }

    void place(long position, int32_t direction, int32_t fraction = 0) {
        voice->resampler.position = position;
        voice->resampler.direction = direction;
        voice->resampler.fraction = fraction;
    }
};

// The bounds callbacks as single reflections and single wraps, one per call,
// repeated until the position is inside: the reference for the folding that
// the player does in one call.
struct Travel {
    int64_t position;
    int32_t fraction, direction;
    int64_t skipped;
};

Travel naive_pingpong(Travel t, int64_t start, int64_t end) {
    for (;;) {
        if (t.direction >= 0 && t.position >= end) {
            t.position = 2 * end - 1 - t.position;
            t.fraction ^= 0xFFFF;
            t.direction = -1;
        } else if (t.direction < 0 && t.position < start) {
            t.position = 2 * start - 1 - t.position;
            t.fraction ^= 0xFFFF;
            t.direction = 1;
            t.skipped += 2 * (end - start);
        } else {
            return t;
        }
    }
}

Travel naive_forward(Travel t, int64_t start, int64_t end) {
    while (t.position >= end) {
        t.position -= end - start;
        t.skipped += end - start;
    }
    return t;
}

}  // namespace

TEST_F(VoiceFixture, RestartPlaysForwardFromThePosition) {
    make(SampleSpec::mono8(500));
    voice->flags = VESK_IT_VOICE_ENDED | VESK_IT_VOICE_FADING | VESK_IT_VOICE_SUSTAIN_RELEASED;
    voice->skipped_time = 77;
    place(10, -1, 1234);
    it_voice_restart(voice, 120);
    EXPECT_EQ(voice->resampler.position, 120);
    EXPECT_EQ(voice->resampler.fraction, 0);
    EXPECT_EQ(voice->resampler.direction, 1);
    EXPECT_EQ(voice->resampler.bounds_data, voice);
    EXPECT_EQ(voice->resampler.source, model->sample[0].data);
    EXPECT_EQ(voice->skipped_time, 0);
    EXPECT_EQ(voice->flags, static_cast<uint32_t>(VESK_IT_VOICE_FADING | VESK_IT_VOICE_SUSTAIN_RELEASED));
}

TEST_F(VoiceFixture, SampleWithoutLoopsPlaysItsLengthAndStops) {
    make(SampleSpec::mono8(100));
    std::vector<vesk_sample> out(150, 0);
    long produced = vesk_resample_n_1_1(8, &voice->resampler, out.data(), 150, 1.0f, 1.0f);
    // The resampler's history takes the first frames, so a run ends at most
    // the sample's length after the start.
    EXPECT_LE(produced, 100);
    EXPECT_GE(produced, 97);
    EXPECT_EQ(voice->resampler.direction, 0);
    EXPECT_EQ(vesk_resample_n_1_1(8, &voice->resampler, out.data(), 150, 1.0f, 1.0f), 0);
}

TEST_F(VoiceFixture, RestartAtTheEndStopsBeforeAnyFrame) {
    make(SampleSpec::mono8(100));
    it_voice_restart(voice, 100);
    std::vector<vesk_sample> out(10, 0);
    EXPECT_EQ(vesk_resample_n_1_1(8, &voice->resampler, out.data(), 10, 1.0f, 1.0f), 0);
    EXPECT_EQ(voice->resampler.direction, 0);
    it_voice_restart(voice, 1000000);  // beyond the sample: held at its end
    EXPECT_EQ(voice->resampler.position, 100);
}

TEST_F(VoiceFixture, StretchInForceFollowsLoopsAndSustain) {
    struct Case {
        const char *name;
        bool loop, pingpong, sus, sus_pingpong, released;
        long start, end;
        Callback callback;
    } cases[] = {
        {"no loops", false, false, false, false, false, 0, 1000, it_bounds_end},
        {"loop", true, false, false, false, false, 100, 200, it_bounds_forward_loop},
        {"loop released", true, false, false, false, true, 100, 200, it_bounds_forward_loop},
        {"ping-pong loop", true, true, false, false, false, 100, 200, it_bounds_pingpong_loop},
        {"sustain held", false, false, true, false, false, 300, 400, it_bounds_forward_loop},
        {"ping-pong sustain held", true, false, true, true, false, 300, 400, it_bounds_pingpong_loop},
        {"sustain and loop held", true, true, true, false, false, 300, 400, it_bounds_forward_loop},
        {"sustain and loop released", true, true, true, false, true, 100, 200, it_bounds_pingpong_loop},
        {"sustain released, no loop", false, false, true, true, true, 300, 1000, it_bounds_end},
    };
    for (const Case &c : cases) {
        SampleSpec sample = SampleSpec::mono8(1000);
        if (c.loop) sample.with_loop(100, 200, c.pingpong);
        if (c.sus) sample.with_sus_loop(300, 400, c.sus_pingpong);
        make(sample);
        if (c.released) voice->flags |= VESK_IT_VOICE_SUSTAIN_RELEASED;
        place(555, 1, 99);
        it_voice_set_loop_bounds(voice);
        EXPECT_EQ(voice->resampler.start, c.start) << c.name;
        EXPECT_EQ(voice->resampler.end, c.end) << c.name;
        EXPECT_EQ(voice->resampler.bounds_callback, c.callback) << c.name;
        EXPECT_EQ(voice->resampler.position, 555) << c.name;
        EXPECT_EQ(voice->resampler.fraction, 99) << c.name;
    }
}

TEST_F(VoiceFixture, UnusableLoopsCountAsAbsent) {
    struct Case {
        const char *name;
        long loop_start, loop_end;
    } cases[] = {
        {"start equals end", 200, 200}, {"start above end", 300, 200}, {"end beyond the sample", 100, 1001},
        {"negative start", -10, 200},
    };
    for (const Case &c : cases) {
        SampleSpec sample = SampleSpec::mono8(1000);
        sample.with_loop(c.loop_start, c.loop_end).with_sus_loop(c.loop_start, c.loop_end);
        make(sample);
        EXPECT_EQ(voice->resampler.start, 0) << c.name;
        EXPECT_EQ(voice->resampler.end, 1000) << c.name;
        EXPECT_EQ(voice->resampler.bounds_callback, it_bounds_end) << c.name;
    }
}

TEST_F(VoiceFixture, SampleWithoutDataStopsAtOnce) {
    make(SampleSpec::mono8(0));
    EXPECT_EQ(voice->resampler.start, 0);
    EXPECT_EQ(voice->resampler.end, 0);
    EXPECT_EQ(advance(10), 0);
    EXPECT_EQ(voice->resampler.direction, 0);
}

// Calls the installed callback while the position is outside, as the
// resampler's bounds handling does; returns the number of calls.
int bring_back(vesk_it_voice *voice) {
    vesk_resampler &r = voice->resampler;
    int calls = 0;
    while (r.direction != 0 && ((r.direction > 0 && r.position >= r.end) || (r.direction < 0 && r.position < r.start))) {
        if (++calls > 100) break;
        r.bounds_callback(&r, voice);
    }
    return calls;
}

TEST_F(VoiceFixture, ForwardLoopWrapsAnyDistanceBack) {
    make(SampleSpec::mono8(1000).with_loop(100, 200));
    place(450, 1, 777);  // 250 frames past the end
    EXPECT_LE(bring_back(voice), 3);
    EXPECT_EQ(voice->resampler.position, 150);
    EXPECT_EQ(voice->resampler.fraction, 777);
    EXPECT_EQ(voice->resampler.direction, 1);
    EXPECT_EQ(voice->skipped_time, 300);

    for (int64_t overshoot : {0, 1, 99, 100, 101, 102, 103, 104, 12345, 1000000}) {
        voice->skipped_time = 5;
        place(static_cast<long>(200 + overshoot), 1);
        Travel expected = naive_forward({200 + overshoot, 0, 1, 5}, 100, 200);
        // A few calls whatever the distance.
        EXPECT_LE(bring_back(voice), 3) << overshoot;
        EXPECT_EQ(voice->resampler.position, expected.position) << overshoot;
        EXPECT_EQ(voice->skipped_time, expected.skipped) << overshoot;
    }
}

TEST_F(VoiceFixture, ForwardLoopMetBackwardBouncesOffItsStart) {
    make(SampleSpec::mono8(1000).with_loop(100, 200));
    place(97, -1, 1000);
    voice->skipped_time = 40;
    it_bounds_forward_loop(&voice->resampler, voice);
    EXPECT_EQ(voice->resampler.position, 102);
    EXPECT_EQ(voice->resampler.fraction, 1000 ^ 0xFFFF);
    EXPECT_EQ(voice->resampler.direction, 1);
    EXPECT_EQ(voice->skipped_time, 40);

    // Far below the start the bounce lands beyond the end and wraps next.
    place(-150, -1);
    EXPECT_LE(bring_back(voice), 3);
    EXPECT_GE(voice->resampler.position, 100);
    EXPECT_LT(voice->resampler.position, 200);
    EXPECT_EQ(voice->resampler.direction, 1);
}

TEST_F(VoiceFixture, PingPongLoopMirrorsAtBothEnds) {
    make(SampleSpec::mono8(1000).with_loop(100, 200, true));
    place(203, 1, 500);
    it_bounds_pingpong_loop(&voice->resampler, voice);
    EXPECT_EQ(voice->resampler.position, 196);
    EXPECT_EQ(voice->resampler.fraction, 65535 - 500);
    EXPECT_EQ(voice->resampler.direction, -1);
    EXPECT_EQ(voice->skipped_time, 0);

    place(98, -1, 3);
    it_bounds_pingpong_loop(&voice->resampler, voice);
    EXPECT_EQ(voice->resampler.position, 101);
    EXPECT_EQ(voice->resampler.fraction, 65535 - 3);
    EXPECT_EQ(voice->resampler.direction, 1);
    EXPECT_EQ(voice->skipped_time, 200);
}

TEST_F(VoiceFixture, PingPongFoldingMatchesSingleReflections) {
    make(SampleSpec::mono8(1000).with_loop(100, 200, true));
    for (int32_t direction : {1, -1}) {
        for (int64_t distance = 0; distance < 1000; distance += 7) {
            int64_t position = direction > 0 ? 200 + distance : 99 - distance;
            Travel expected = naive_pingpong({position, 1234, direction, 0}, 100, 200);
            voice->skipped_time = 0;
            place(static_cast<long>(position), direction, 1234);
            EXPECT_LE(bring_back(voice), 4) << "position " << position;
            EXPECT_EQ(voice->resampler.position, expected.position) << position;
            EXPECT_EQ(voice->resampler.fraction, expected.fraction) << position;
            EXPECT_EQ(voice->resampler.direction, expected.direction) << position;
            EXPECT_EQ(voice->skipped_time, expected.skipped) << position;
        }
    }
}

TEST_F(VoiceFixture, EndCallbackStopsForwardAndBouncesBackward) {
    make(SampleSpec::mono8(1000));
    place(1003, 1, 9);
    it_bounds_end(&voice->resampler, voice);
    EXPECT_EQ(voice->resampler.direction, 0);
    EXPECT_EQ(voice->resampler.position, 1003);
    EXPECT_EQ(voice->resampler.fraction, 9);

    voice->resampler.start = 300;
    place(296, -1, 9);
    it_bounds_end(&voice->resampler, voice);
    EXPECT_EQ(voice->resampler.position, 303);
    EXPECT_EQ(voice->resampler.fraction, 9 ^ 0xFFFF);
    EXPECT_EQ(voice->resampler.direction, 1);
    EXPECT_EQ(voice->skipped_time, 0);
}

TEST_F(VoiceFixture, SkippedTimeTracksTheUnloopedPosition) {
    // position + skipped_time of a looping voice is where the same voice
    // would be on a sample without loops.
    for (bool pingpong : {false, true}) {
        make(SampleSpec::mono8(100000));
        std::vector<long> unlooped;
        for (int run = 0; run < 20; run++) {
            advance(333, 1.37f);
            unlooped.push_back(voice->resampler.position);
        }
        make(SampleSpec::mono8(1000).with_loop(100, 200, pingpong));
        for (int run = 0; run < 20; run++) {
            advance(333, 1.37f);
            if (!pingpong || voice->resampler.direction > 0) {
                EXPECT_EQ(voice->resampler.position + voice->skipped_time, unlooped[run]) << run;
            }
        }
    }
}

TEST_F(VoiceFixture, ReleaseLeavesTheSustainLoopWhereTheVoiceWouldBe) {
    make(SampleSpec::mono8(100000));
    advance(5000, 1.5f);
    long unlooped = voice->resampler.position;

    make(SampleSpec::mono8(1000).with_sus_loop(10, 20).with_loop(100, 200));
    advance(5000, 1.5f);
    ASSERT_GE(voice->resampler.position, 10);
    ASSERT_LT(voice->resampler.position, 20);
    ASSERT_EQ(voice->resampler.position + voice->skipped_time, unlooped);
    it_voice_release_sustain(voice);
    EXPECT_TRUE(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
    EXPECT_EQ(voice->resampler.start, 100);
    EXPECT_EQ(voice->resampler.end, 200);
    EXPECT_EQ(voice->resampler.position, 100 + (unlooped - 200) % 100);
    EXPECT_EQ(voice->resampler.position + voice->skipped_time, unlooped);

    // A second release moves nothing.
    long position = voice->resampler.position;
    it_voice_release_sustain(voice);
    EXPECT_EQ(voice->resampler.position, position);
}

TEST_F(VoiceFixture, ReleaseFoldsAHugeSkipIntoTheNormalLoop) {
    // A long-held high note: more skipped frames than a 32-bit position holds.
    for (bool pingpong : {false, true}) {
        make(SampleSpec::mono8(1000).with_sus_loop(10, 20).with_loop(100, 300, pingpong));
        place(15, 1, 42);
        voice->skipped_time = 5000000000LL;
        it_voice_release_sustain(voice);
        Travel expected = pingpong ? naive_pingpong({5000000015LL, 42, 1, 0}, 100, 300)
                                   : naive_forward({5000000015LL, 42, 1, 0}, 100, 300);
        EXPECT_GE(voice->resampler.position, 100) << pingpong;
        EXPECT_LT(voice->resampler.position, 300) << pingpong;
        EXPECT_EQ(voice->resampler.position, expected.position) << pingpong;
        EXPECT_EQ(voice->resampler.direction, expected.direction) << pingpong;
        EXPECT_EQ(voice->resampler.fraction, expected.fraction) << pingpong;
        EXPECT_EQ(voice->skipped_time, expected.skipped) << pingpong;
        EXPECT_EQ(advance(100000, 3.0f), 100000);
    }
}

TEST_F(VoiceFixture, ReleaseWhileTravellingBackwardReflectsAtTheSustainEnd) {
    make(SampleSpec::mono8(1000).with_sus_loop(10, 20, true).with_loop(100, 200));
    place(17, -1, 100);
    voice->skipped_time = 0;
    it_voice_release_sustain(voice);
    EXPECT_EQ(voice->resampler.position, 2 * 20 - 1 - 17);
    EXPECT_EQ(voice->resampler.direction, 1);
    EXPECT_EQ(voice->resampler.fraction, 100 ^ 0xFFFF);
}

TEST_F(VoiceFixture, ReleasedSustainWithoutLoopPlaysToTheEnd) {
    make(SampleSpec::mono8(1000).with_sus_loop(300, 400, true));
    place(350, -1);
    it_voice_release_sustain(voice);
    EXPECT_EQ(voice->resampler.position, 350);  // no normal loop: nothing moves
    EXPECT_EQ(voice->resampler.start, 300);
    EXPECT_EQ(voice->resampler.end, 1000);
    // Backward, it bounces once off the sustain start and then runs out.
    long total = 0, produced;
    while ((produced = advance(64)) > 0) total += produced;
    EXPECT_EQ(voice->resampler.direction, 0);
    EXPECT_GT(total, 50 + 600);
    EXPECT_LT(total, 50 + 700 + 4);
}

TEST_F(VoiceFixture, HighPitchOnShortLoopsReadsOnlyTheSample) {
    // Loops that end at the sample's end, down to a single frame, played
    // far faster than their length: every bounds step must leave the frames
    // that the resampler re-reads inside the data (the sanitizer build
    // checks the reads) and keep the voice inside its loop.
    for (bool pingpong : {false, true}) {
        for (long loop_length : {1L, 2L, 3L, 4L, 7L, 100L}) {
            for (long loop_start : {0L, 1L, 5L}) {
                for (float step : {1.0f, 3.7f, 50.3f, 997.1f}) {
                    for (int quality : {0, 1, 2}) {
                        int saved = vesk_resampling_quality;
                        vesk_resampling_quality = quality;
                        long length = loop_start + loop_length;
                        make(SampleSpec::mono8(length, ramp_data(1, 3)).with_loop(loop_start, length, pingpong));
                        std::vector<vesk_sample> out(2 * 300, 0);
                        long produced = vesk_resample_n_1_2(8, &voice->resampler, out.data(), 300, 0.5f, 0.5f, step);
                        // A peek runs the bounds handling, which brings the
                        // position back into the loop.
                        vesk_sample next[2];
                        vesk_resample_get_current_sample_n_1_2(8, &voice->resampler, 0.5f, 0.5f, next);
                        vesk_resampling_quality = saved;
                        EXPECT_EQ(produced, 300);
                        EXPECT_GE(voice->resampler.position, loop_start);
                        EXPECT_LT(voice->resampler.position, length);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A voice that advances silently passes whole loop passes at once: over a
// long span it must end exactly as a voice advanced one pass at a time, in
// position, fraction, direction, history, skipped time and in everything it
// plays afterwards, for forward, ping-pong and sustain loops, any step,
// 8-bit and 16-bit, mono and stereo samples.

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

struct LoopPasses : VoiceFixture, ::testing::WithParamInterface<Case> {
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
        ASSERT_NO_FATAL_FAILURE(make(std::move(sample)));
        shortcut = voice;
        reference = attach_voice(state.get(), 1, 1);
        ASSERT_TRUE(reference);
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
TEST(LoopPasses, OnlyTheLoopCallbacksFoldPasses) {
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

TEST_F(VoiceFixture, LongSilentAdvanceCallsTheLoopAFewTimes) {
    ASSERT_NO_FATAL_FAILURE(make(SampleSpec::mono8(64).with_loop(20, 22)));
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
