// Mixing the voices of a playback state: pan law, loudness order and the
// voice limit, silent advance, the filter's detour, clicks and freeing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/model_builder.h"

using namespace vesk;
using namespace vesk::test;

namespace {

// The 16.16 value the resampler makes of a volume.
int32_t fixed_volume(float volume) { return static_cast<int32_t>(std::floor(volume * 65536.0 + 0.5)); }

// The resampling quality and the voice limit are globals. The member initializers save them when
// googletest constructs the fixture, before SetUp changes one, and TearDown puts them back, so a
// test may set them freely. Tests build a model and state with make(), place voices by hand, clear
// a buffer and then mix straight through it_render_voices, without running the song's rows.
struct RenderFixture : ::testing::Test {
    int saved_quality = vesk_resampling_quality;
    int saved_limit = vesk_it_max_to_mix;
    ModelPtr model;
    // Declared after the model, so it is destroyed before the model it plays.
    StatePtr state;
    vesk_sample **buffer = nullptr;
    // The channel count the buffer was allocated for; at() needs it to tell a shared pair from a
    // lone last channel.
    int buffer_channels = 0;
    long buffer_frames = 0;

    void SetUp() override {
        // Nearest-frame resampling: a constant sample gives exact values.
        vesk_resampling_quality = 0;
    }
    // This runs after a failed ASSERT too, so neither changed globals nor a pending allocation
    // failure reach the next test.
    void TearDown() override {
        vesk_resampling_quality = saved_quality;
        vesk_it_max_to_mix = saved_limit;
        vesk::testing::fail_allocations_after(-1);
        destroy_sample_buffer(buffer);
    }

    // Samples 1 and 2: long constant 8-bit samples of 64 and 10, looping;
    // sample 3: 100 frames of 20 without loop; sample 4: stereo, left 64 and
    // right 32; sample 5: constant 20, looping.
    void make(int n_channels, ModelBuilder builder = ModelBuilder{}) {
        // Samples are numbered from 1 in the order they are added, and the tests refer to those
        // numbers, so a new sample belongs at the end.
        builder.add_sample(SampleSpec::mono8(10000, constant_data(64)).with_loop(0, 10000));
        builder.add_sample(SampleSpec::mono8(10000, constant_data(10)).with_loop(0, 10000));
        builder.add_sample(SampleSpec::mono8(100, constant_data(20)));
        // The two sides differ so that a swap or a leak between channels changes the expected
        // sums.
        SampleSpec stereo = SampleSpec::mono8(10000, [](long, int channel) { return channel ? 32 : 64; });
        stereo.stereo = true;
        builder.add_sample(stereo.with_loop(0, 10000));
        builder.add_sample(SampleSpec::mono8(10000, constant_data(20)).with_loop(0, 10000));
        // The pattern has no events, so the voices heard are those a test attaches itself.
        builder.add_pattern(64, {});
        model = builder.build();
        ASSERT_TRUE(model);
        state.reset(it_init_sigrenderer_at_order(model.get(), n_channels, 0));
        ASSERT_TRUE(state);
    }

    // A cleared buffer in the pair layout.
    vesk_sample **clear_buffer(int channels, long frames) {
        destroy_sample_buffer(buffer);
        buffer = allocate_sample_buffer(channels, frames);
        buffer_channels = channels;
        buffer_frames = frames;
        // Channels are stored in interleaved pairs, and an odd last channel has a buffer of its
        // own. For 3 channels there are two buffers: the first holds 2 values per frame, the
        // second 1.
        for (int pair = 0; pair < (channels + 1) / 2; pair++) {
            int in_pointer = (pair * 2 + 1 < channels) ? 2 : 1;
            vesk_silence(buffer[pair], frames * in_pointer);
        }
        return buffer;
    }

    // Element of output channel c at frame f.
    vesk_sample at(int c, long f) const {
        // With 3 channels, channel 1 at frame f is buffer[0][2f + 1], while channel 2 is
        // buffer[1][f].
        int pair = c / 2;
        bool shared = pair * 2 + 1 < buffer_channels;
        return shared ? buffer[pair][2 * f + c % 2] : buffer[pair][f];
    }

    // With the default delta and a voice delta of 1, one source frame is used per output frame.
    void render(long offset, long size, float volume = 1.0f, float delta = 1.0f) {
        it_render_voices(state.get(), offset, size, buffer, volume, delta);
    }
};

}  // namespace

TEST_F(RenderFixture, PanLawOfAStereoMix) {
    // Pan runs from 0 to 0x4000 with 0x2000 as the centre, where both sides get the mixing volume;
    // an edge doubles one side and empties the other. 0x1000 is halfway left: 0.25 * 1.5 = 0.375
    // and 0.25 * 0.5 = 0.125. Separation 128 keeps the full distance from the centre, 64 halves it
    // and 0 removes it. The surround value 0x6400 inverts the right side.
    struct Case {
        int fine_pan, separation;
        float left, right;  // volumes for a voice of mixing volume 0.25
    } cases[] = {
        {0, 128, 0.5f, 0.0f},        {0x2000, 128, 0.25f, 0.25f}, {0x4000, 128, 0.0f, 0.5f},
        {0x1000, 128, 0.375f, 0.125f}, {0x6400, 128, 0.25f, -0.25f}, {0, 64, 0.375f, 0.125f},
        {0x4000, 0, 0.25f, 0.25f},
    };
    for (const Case &c : cases) {
        ModelBuilder builder;
        builder.pan_separation(c.separation);
        make(2, builder);
        vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
        ASSERT_TRUE(voice);
        voice->fine_pan = static_cast<uint16_t>(c.fine_pan);
        clear_buffer(2, 64);
        render(0, 64, 0.25f);
        for (long f = 0; f < 64; f++) {
            // A constant sample has one exact result for all frames: at volume 0.25 the fixed
            // value is 16384, times 64 gives 1048576.
            ASSERT_EQ(at(0, f), fixed_volume(c.left) * 64) << "pan " << c.fine_pan << " frame " << f;
            ASSERT_EQ(at(1, f), fixed_volume(c.right) * 64) << "pan " << c.fine_pan << " frame " << f;
        }
    }
}

TEST_F(RenderFixture, PanEnvelopeMovesTowardTheNearerEdge) {
    // The envelope moves the pan by a share of its distance to the nearer edge, with 32 * 256 as
    // the full share. From 0x3000 that distance is 0x1000, so the lowest value gives 0x2000. From
    // 0x2000, 16 * 256 is half of 0x2000 and gives 0x3000. Surround has no position to move and
    // stays as it is.
    struct Case {
        int fine_pan, envelope, pan;
    } cases[] = {
        {0x2000, 32 * 256, 0x4000}, {0x2000, -32 * 256, 0}, {0x3000, -32 * 256, 0x2000},
        {0x1000, 32 * 256, 0x2000}, {0x6400, -32 * 256, 0x6400}, {0x2000, 16 * 256, 0x3000},
        // Damaged node values reach no further than the edges.
        {0x2000, 64 * 256, 0x4000}, {0x1000, -64 * 256, 0},
    };
    ModelBuilder builder;
    InstrumentSpec instrument;
    // One node is enough to give the instrument a pan envelope; its own value does not matter
    // because each case writes the voice's current value directly.
    instrument.pan_envelope.nodes = {{0, 0}};
    builder.add_instrument(instrument);
    make(2, builder);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1, 1);
    ASSERT_TRUE(voice);
    for (const Case &c : cases) {
        voice->fine_pan = static_cast<uint16_t>(c.fine_pan);
        voice->pan_env.value = c.envelope;
        EXPECT_EQ(it_voice_pan(voice), c.pan) << c.fine_pan << " " << c.envelope;
    }
    // With the envelope switched off the pan comes back unmoved, although pan_env.value still
    // holds the last case's -64 * 256.
    model->instrument[0].pan_envelope.flags = 0;
    voice->fine_pan = 0x1000;
    EXPECT_EQ(it_voice_pan(voice), 0x1000);
}

TEST_F(RenderFixture, MonoMixes) {
    // In a mono mix a mono sample keeps the whole volume whatever its pan. A stereo sample is
    // folded down, each side at half volume when centred: 8192 * 64 + 8192 * 32 = 786432. Hard
    // left gives the left side all of 0.25 and the right side nothing. Surround folds like the
    // centre, so the sides are added and do not cancel.
    struct Case {
        const char *name;
        int sample, fine_pan;
        int32_t frame;  // at call volume 0.25
    } cases[] = {
        {"mono sample ignores the pan", 1, 0, fixed_volume(0.25f) * 64},
        {"mono sample, surround", 1, 0x6400, fixed_volume(0.25f) * 64},
        {"stereo sample centred", 4, 0x2000, fixed_volume(0.125f) * 64 + fixed_volume(0.125f) * 32},
        {"stereo sample hard left", 4, 0, fixed_volume(0.25f) * 64},
        {"stereo sample surround", 4, 0x6400, fixed_volume(0.125f) * 64 + fixed_volume(0.125f) * 32},
    };
    for (const Case &c : cases) {
        make(1);
        vesk_it_voice *voice = attach_voice(state.get(), 0, c.sample);
        ASSERT_TRUE(voice);
        voice->fine_pan = static_cast<uint16_t>(c.fine_pan);
        clear_buffer(1, 32);
        render(0, 32, 0.25f);
        for (long f = 0; f < 32; f++) ASSERT_EQ(at(0, f), c.frame) << c.name << " frame " << f;
    }
}

TEST_F(RenderFixture, StereoSampleInAStereoMixKeepsItsChannels) {
    make(2);
    ASSERT_TRUE(attach_voice(state.get(), 0, 4));
    clear_buffer(2, 16);
    render(0, 16, 0.25f);
    // Left 64 and right 32 each arrive at the full 0.25 on their own side; any crossfeed would
    // bring the two results closer together.
    EXPECT_EQ(at(0, 7), fixed_volume(0.25f) * 64);
    EXPECT_EQ(at(1, 7), fixed_volume(0.25f) * 32);
}

TEST_F(RenderFixture, WiderLayoutsGetTheMonoMixInTheirFirstChannel) {
    // Three channels cover the lone last channel, 4 and 6 the layouts made of full pairs.
    for (int channels : {3, 4, 6}) {
        make(channels);
        ASSERT_TRUE(attach_voice(state.get(), 0, 4));
        ASSERT_TRUE(attach_voice(state.get(), 1, 1));
        clear_buffer(channels, 40);
        // Frames 5 to 34 are written. The frames on both sides have to stay 0, which checks that
        // offset and size are honoured.
        render(5, 30, 0.25f);
        // The stereo sample is folded to mono at 0.125 a side and the mono sample is added at
        // 0.25: 786432 + 1048576 = 1835008.
        int32_t expected = fixed_volume(0.125f) * 64 + fixed_volume(0.125f) * 32 + fixed_volume(0.25f) * 64;
        for (long f = 0; f < 40; f++) {
            ASSERT_EQ(at(0, f), (f >= 5 && f < 35) ? expected : 0) << channels << " frame " << f;
            for (int c = 1; c < channels; c++) ASSERT_EQ(at(c, f), 0) << channels << " channel " << c;
        }
    }
}

TEST_F(RenderFixture, OutputIsAdded) {
    make(2);
    ASSERT_TRUE(attach_voice(state.get(), 0, 1));
    clear_buffer(2, 8);
    // The buffer starts at a value other than 0, so a mixer that overwrites it loses the 1000.
    for (long f = 0; f < 8; f++) buffer[0][2 * f] = buffer[0][2 * f + 1] = 1000;
    render(0, 8, 0.25f);
    EXPECT_EQ(at(0, 3), 1000 + fixed_volume(0.25f) * 64);
    EXPECT_EQ(at(1, 3), 1000 + fixed_volume(0.25f) * 64);
}

TEST_F(RenderFixture, LoudestVoicesAreHeardUpToTheLimit) {
    make(2);
    // The volumes rise with the channel number, so a mixer that simply took the first two channels
    // would give a different sum.
    int channel_volumes[3] = {16, 32, 64};
    for (int c = 0; c < 3; c++) {
        vesk_it_voice *voice = attach_voice(state.get(), c, 1);
        ASSERT_TRUE(voice);
        voice->channel_volume = static_cast<unsigned char>(channel_volumes[c]);
    }
    vesk_it_max_to_mix = 2;
    clear_buffer(2, 50);
    render(0, 50, 0.5f);
    // At a call volume of 0.5, channel volumes 16, 32 and 64 out of 64 come to 0.125, 0.25 and
    // 0.5. The limit of 2 drops the first.
    int32_t expected = (fixed_volume(0.5f) + fixed_volume(0.25f)) * 64;
    EXPECT_EQ(at(0, 20), expected);
    EXPECT_EQ(at(1, 20), expected);
    // The voice below the cut advanced all the same.
    EXPECT_EQ(state->channel[0].voice->resampler.position, state->channel[2].voice->resampler.position);
}

TEST_F(RenderFixture, EqualVolumesKeepChannelOrderAheadOfBackgroundVoices) {
    // Both voices are equally loud and just one may be heard, so the sample value in the output,
    // 10 or 20, shows which won the tie. In the second case the channel voice sits on channel 9
    // and the background voice belongs to channel 2, so the kind of voice counts before the
    // channel number.
    struct Case {
        const char *name;
        int first_channel, first_sample, second_channel, second_sample, second_slot;
        int heard_value;
    } cases[] = {
        {"two channel voices", 1, 2, 4, 5, -1, 10},
        {"channel voice and background voice", 9, 2, 2, 5, 0, 10},
        {"background voices in slot order", 3, 5, 3, 2, 7, 20},
    };
    for (const Case &c : cases) {
        make(1);
        // Background voices take a slot and channel voices take -1. When both entries share a
        // channel and the second has a slot, the first goes to slot 1, ahead of the second's slot
        // 7.
        int first_slot = c.second_slot >= 0 && c.first_channel == c.second_channel ? 1 : -1;
        ASSERT_TRUE(attach_voice(state.get(), c.first_channel, c.first_sample, 0, first_slot));
        ASSERT_TRUE(attach_voice(state.get(), c.second_channel, c.second_sample, 0, c.second_slot));
        vesk_it_max_to_mix = 1;
        clear_buffer(1, 10);
        render(0, 10, 0.5f);
        EXPECT_EQ(at(0, 5), fixed_volume(0.5f) * c.heard_value) << c.name;
    }
}

TEST_F(RenderFixture, VoicesPastTheLimitStillAdvanceAndEnd) {
    make(2);
    ASSERT_TRUE(attach_voice(state.get(), 0, 3));
    ASSERT_TRUE(attach_voice(state.get(), 0, 3, 0, 4));
    ASSERT_TRUE(attach_voice(state.get(), 1, 1));
    // With a limit of 0 no voice is mixed, so what follows comes from the silent advance alone.
    // The two voices on sample 3 run out after 100 of the 150 frames and are freed, one from its
    // channel and one from its slot; the looping voice moves on.
    vesk_it_max_to_mix = 0;
    clear_buffer(2, 150);
    render(0, 150);
    for (long f = 0; f < 150; f++) ASSERT_EQ(at(0, f), 0);
    EXPECT_EQ(state->channel[0].voice, nullptr);
    EXPECT_EQ(state->voice[4], nullptr);
    ASSERT_TRUE(state->channel[1].voice);
    EXPECT_GE(state->channel[1].voice->resampler.position, 150);
}

TEST_F(RenderFixture, VoiceThatRunsOutEndsAndIsFreed) {
    make(2);
    ASSERT_TRUE(attach_voice(state.get(), 0, 3));
    clear_buffer(2, 160);
    render(5, 150, 0.25f);
    long last_heard = -1;
    for (long f = 0; f < 160; f++)
        if (at(0, f) != 0) last_heard = f;
    // The sample starts at frame 5 and has 100 frames, so frame 104 is the last it could fill. The
    // bounds allow the resampler to stop up to three frames sooner.
    EXPECT_GE(last_heard, 5 + 96);
    EXPECT_LT(last_heard, 5 + 100);
    EXPECT_EQ(state->channel[0].voice, nullptr);
    // Its start click; the end click of a stopped resampler is 0 and leaves
    // nothing to record.
    ASSERT_TRUE(state->click_remover);
    ASSERT_EQ(state->click_remover[0]->click_count, 1);
    EXPECT_EQ(state->click_remover[0]->clicks->position, 5);
    EXPECT_EQ(state->click_remover[0]->clicks->jump, fixed_volume(0.25f) * 20);
}

TEST_F(RenderFixture, ClicksBracketEveryAudibleRun) {
    make(2);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
    ASSERT_TRUE(voice);
    voice->fine_pan = 0x1000;
    clear_buffer(2, 80);
    render(10, 50, 0.25f);
    // At pan 0x1000 the sides differ, so a click recorded for the wrong side is noticed.
    int32_t left = fixed_volume(0.375f) * 64, right = fixed_volume(0.125f) * 64;
    for (int c = 0; c < 2; c++) {
        const vesk_click_remover *cr = state->click_remover[c];
        ASSERT_EQ(cr->click_count, 2) << c;
        // Most recent first: the end of the run, then its start.
        EXPECT_EQ(cr->clicks->position, 60);
        // A click's jump is the change of level at its position: up from 0 at frame 10, and back
        // down by the same amount at frame 60, which is 10 + 50.
        EXPECT_EQ(cr->clicks->jump, -(c ? right : left));
        EXPECT_EQ(cr->clicks->next->position, 10);
        EXPECT_EQ(cr->clicks->next->jump, c ? right : left);
    }
}

TEST_F(RenderFixture, SilentCallOnlyAdvances) {
    make(2);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
    ASSERT_TRUE(voice);
    // The cutoff and the marked filter states show that a call without a buffer clears the
    // filter's memory, and that it does so on both channels.
    voice->filter_cutoff = 20;
    voice->filter_state[0][0] = 77;
    voice->filter_state[1][1] = -5;
    it_render_voices(state.get(), 0, 300, nullptr, 1.0f, 1.0f);
    EXPECT_GE(voice->resampler.position, 300);
    EXPECT_EQ(voice->filter_state[0][0], 0);
    EXPECT_EQ(voice->filter_state[1][1], 0);
    EXPECT_EQ(state->click_remover[0]->click_count, 0);

    clear_buffer(2, 10);
    // A volume that is not a number counts as silence, so the cleared buffer has to stay at 0.
    render(0, 10, std::nanf(""));
    EXPECT_EQ(at(0, 5), 0);
}

// A background voice keeps its volume, channel volume and tremolo for good;
// silenced by them on a sample that loops for ever, it can never be heard
// or end by reaching the sample's end, and is left where it is. Any voice
// that could still be heard, or whose end is still to come, advances.
TEST_F(RenderFixture, BackgroundVoiceSilencedForGoodIsNotAdvanced) {
    // Not advancing needs all three at once: a background voice, no way back to a volume above 0,
    // and an endless loop. Each case that advances breaks at least one of these. Tremolo depth 8
    // at its peak lifts volume 0 above silence, and sample 3 has an end to reach.
    struct Case {
        const char *name;
        bool background;
        int sample;
        int volume, channel_volume, tremolo_depth;
        bool advances;
    } cases[] = {
        {"background, volume 0, looping", true, 1, 0, 64, 0, false},
        {"background, channel volume 0, looping", true, 1, 64, 0, 0, false},
        {"background, volume 0, tremolo lifts it", true, 1, 0, 64, 8, true},
        {"background, volume 0, sample without loop", true, 3, 0, 64, 0, true},
        {"background, audible", true, 1, 64, 64, 0, true},
        {"channel voice, volume 0, looping", false, 1, 0, 64, 0, true},
    };
    for (const Case &c : cases) {
        // Both ways through the renderer must agree: mixing into a buffer, and the advance without
        // one at call volume 0.
        for (bool heard : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (heard ? ", played" : ", run through"));
            state.reset();
            make(2);
            vesk_it_voice *voice = attach_voice(state.get(), 3, c.sample, 0, c.background ? 7 : -1);
            ASSERT_TRUE(voice);
            voice->volume = static_cast<unsigned char>(c.volume);
            voice->channel_volume = static_cast<unsigned char>(c.channel_volume);
            voice->tremolo_depth = static_cast<unsigned char>(c.tremolo_depth);
            voice->tremolo_pos = 64;  // the sine's peak
            if (heard) {
                clear_buffer(2, 300);
                render(0, 300);
            } else {
                it_render_voices(state.get(), 0, 300, nullptr, 0.0f, 1.0f);
            }
            // The voice is looked up again in the state because it may have been freed; the old
            // pointer is dereferenced below just after it is found to be still in place.
            vesk_it_voice *after = c.background ? state->voice[7] : state->channel[3].voice;
            if (c.sample == 3) {
                EXPECT_EQ(after, nullptr);  // reached its end and was freed
            } else {
                ASSERT_EQ(after, voice);
                if (c.advances)
                    EXPECT_GE(voice->resampler.position, 300);
                else
                    EXPECT_EQ(voice->resampler.position, 0);
            }
        }
    }
}

TEST_F(RenderFixture, NotANumberSortsAsSilent) {
    // The comparison puts the louder entry first with -1. If a value that is not a number were
    // compared as it stands, it would seem equal to both loud and silent, although those two
    // differ, and sorting would have no consistent order. Treating it as 0 keeps the order
    // consistent.
    it_voice_entry loud{nullptr, 0.5f, 0}, silent{nullptr, 0.0f, 0}, nan{nullptr, std::nanf(""), 0};
    EXPECT_EQ(it_compare_voice_volume(loud, nan), -1);
    EXPECT_EQ(it_compare_voice_volume(nan, loud), 1);
    EXPECT_EQ(it_compare_voice_volume(nan, silent), 0);
    EXPECT_EQ(it_compare_voice_volume(nan, nan), 0);
    EXPECT_EQ(it_compare_voice_volume(silent, loud), 1);
    EXPECT_EQ(it_compare_voice_volume(loud, loud), 0);
}

TEST_F(RenderFixture, EndedVoicesAreFreedUnrendered) {
    make(2);
    vesk_it_voice *voice = attach_voice(state.get(), 2, 1);
    ASSERT_TRUE(voice);
    // The flag alone must suffice: the voice is loud and its sample loops, so nothing else would
    // end it or keep it out of the output.
    voice->flags |= VESK_IT_VOICE_ENDED;
    ASSERT_TRUE(attach_voice(state.get(), 2, 1, 0, 191));
    state->voice[191]->flags |= VESK_IT_VOICE_ENDED;
    clear_buffer(2, 10);
    render(0, 10);
    EXPECT_EQ(at(0, 4), 0);
    EXPECT_EQ(state->channel[2].voice, nullptr);
    EXPECT_EQ(state->voice[191], nullptr);
}

TEST_F(RenderFixture, FilteredVoiceRisesToItsLevelOnItsOwnSide) {
    make(2);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
    ASSERT_TRUE(voice);
    // Hard left doubles the level on the left to 0.5 and leaves 0 on the right, so any filter
    // output on the wrong side is visible.
    voice->fine_pan = 0;
    voice->filter_cutoff = 60;
    const float delta = 65536.0f / 44100.0f;
    // The voice's delta and the call's multiply to 1, so one source frame is read per output frame
    // at 44100 Hz.
    voice->delta = 1.0f / delta;
    clear_buffer(2, 4000);
    render(1, 3999, 0.25f, delta);
    // Active filter values carry 8 more bits than the voice's setting: 60 * 256 = 15360.
    EXPECT_EQ(voice->active_filter_cutoff, 60 * 256);
    EXPECT_EQ(voice->active_filter_resonance, 0);
    int32_t level = fixed_volume(0.5f) * 64;
    EXPECT_EQ(at(0, 0), 0);
    // A low-pass filter starting from rest climbs toward a constant input, so the first output is
    // far below the level and the last is within 0.2 percent of it.
    EXPECT_LT(at(0, 1), level / 4);
    EXPECT_NEAR(at(0, 3999), level, level / 500);
    for (long f = 0; f < 4000; f++) ASSERT_EQ(at(1, f), 0) << f;
    EXPECT_NE(voice->filter_state[0][0], 0);
    // The filter recorded its own output's clicks: the first output at the
    // run's start, minus the next one after its end.
    ASSERT_EQ(state->click_remover[0]->click_count, 2);
    EXPECT_EQ(state->click_remover[0]->clicks->next->position, 1);
    EXPECT_EQ(state->click_remover[0]->clicks->next->jump, at(0, 1));
    EXPECT_EQ(state->click_remover[0]->clicks->position, 4000);
    EXPECT_NEAR(state->click_remover[0]->clicks->jump, -at(0, 3999), level / 500);

    // Unfiltered again: the voice keeps its last filter settings.
    voice->filter_cutoff = 127;
    clear_buffer(2, 10);
    render(0, 10, 0.25f, delta);
    EXPECT_EQ(voice->active_filter_cutoff, 60 * 256);
    EXPECT_NE(voice->filter_state[0][0], 0);
}

TEST_F(RenderFixture, FilterEnvelopeMovingTheCutoffMakesTheVoiceFiltered) {
    ModelBuilder builder;
    InstrumentSpec instrument;
    instrument.pitch_envelope.nodes = {{0, 0}};
    instrument.pitch_envelope.flags = VESK_IT_ENV_PITCH_IS_FILTER;
    builder.add_instrument(instrument);
    make(2, builder);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1, 1);
    ASSERT_TRUE(voice);
    // The envelope's range of -32 to 32, in steps of 256, scales the cutoff from 0 to 1. The top
    // gives 127 * 256 = 0x7F00; 0 lies in the middle and gives half of that, 0x3F80.
    voice->pitch_env.value = 32 * 256;  // scales the cutoff by 1: still open
    clear_buffer(2, 10);
    render(0, 10);
    EXPECT_EQ(voice->active_filter_cutoff, 0x7F00);
    voice->pitch_env.value = 0;
    render(0, 10);
    EXPECT_EQ(voice->active_filter_cutoff, 0x3F80);
    EXPECT_EQ(voice->active_filter_resonance, 0);
}

TEST_F(RenderFixture, FilteredVoicePastTheLimitOnlyRingsOut) {
    make(1);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
    ASSERT_TRUE(voice);
    voice->filter_cutoff = 40;
    voice->filter_resonance = 100;
    clear_buffer(1, 200);
    render(0, 200, 0.25f);
    // Position and filter state are copied now because the second render changes both.
    long position = voice->resampler.position;
    int32_t ringing = voice->filter_state[0][0];
    ASSERT_NE(ringing, 0);

    vesk_it_max_to_mix = 0;
    clear_buffer(1, 4000);
    // The voice gets no more input, but the filter still has energy to release. Output has to go
    // on at frame 0 and fade below an eighth of the stored state by the end, while the voice keeps
    // its place in the sample.
    render(0, 4000, 0.25f);
    EXPECT_NE(at(0, 0), 0);
    EXPECT_LT(std::abs(at(0, 3999)), std::abs(ringing) / 8);
    EXPECT_GT(voice->resampler.position, position);
}

TEST_F(RenderFixture, FilteredVoiceWithoutTemporaryBufferAdvancesSilently) {
    make(2);
    vesk_it_voice *voice = attach_voice(state.get(), 0, 1);
    ASSERT_TRUE(voice);
    voice->filter_cutoff = 30;
    voice->filter_state[0][0] = 1234;
    clear_buffer(2, 64);
    // The failure is armed after the output buffer exists, so the allocation it hits is the
    // filter's temporary buffer.
    vesk::testing::fail_allocations_after(0);
    render(0, 64);
    vesk::testing::fail_allocations_after(-1);
    for (long f = 0; f < 64; f++) ASSERT_EQ(at(0, f), 0);
    // Unlike a call without an output buffer, this path leaves the filter state as it was.
    EXPECT_EQ(voice->filter_state[0][0], 1234);
    EXPECT_GE(voice->resampler.position, 64);
}

TEST_F(RenderFixture, MutedChannelIsSilentButPlaysOn) {
    make(2);
    vesk_it_voice *voice = attach_voice(state.get(), 6, 1);
    ASSERT_TRUE(voice);
    state->channel[6].flags |= VESK_IT_CHANNEL_MUTED;
    clear_buffer(2, 20);
    render(0, 20);
    EXPECT_EQ(at(0, 10), 0);
    // The voice goes on through its sample, so it is at the right place once the channel is
    // unmuted.
    EXPECT_GE(voice->resampler.position, 20);
}
