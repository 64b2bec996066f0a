// Voice restarts, the stretch in force, the bounds callbacks, skipped time
// and the release of a sustain loop.
#include <gtest/gtest.h>

#include <vector>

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
