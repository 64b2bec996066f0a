// A voice's mixing volume and pitch modulation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "player/internal.h"
#include "support/model_builder.h"

using namespace vesk;
using namespace vesk::test;

// The table holds one full period in 256 steps with amplitude 64, so entry 64 is 64, entry 128 is
// 0 and entry 192 is -64. The tremolo and vibrato cases below pick positions 64 and 192 to get
// these peaks.
TEST(Sine, EveryEntryIsTheNearestIntegerToTheSine) {
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(it_sine[i], std::lround(64.0 * std::sin(2.0 * std::numbers::pi * i / 256.0))) << i;
}

namespace {

// The state is declared after the model and so is destroyed before it. The voice is a plain
// pointer obtained from the current state; each make() replaces all three, so pointers kept from
// an earlier call must not be used.
struct VolumeFixture : ::testing::Test {
    ModelPtr model;
    StatePtr state;
    vesk_it_voice *voice = nullptr;

    // A failed ASSERT in here returns from make() only; the calling test carries on unless it
    // checks for the failure itself.
    void make(bool with_instrument, InstrumentSpec instrument = {}) {
        ModelBuilder builder;
        builder.add_sample(SampleSpec::mono8(100));
        if (with_instrument) builder.add_instrument(std::move(instrument));
        builder.add_pattern(64, {});
        model = builder.build();
        ASSERT_TRUE(model);
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        voice = attach_voice(state.get(), 0, 1, with_instrument ? 1 : 0);
        ASSERT_TRUE(voice);
    }
};

}  // namespace

TEST_F(VolumeFixture, FullScaleGivesTheCallVolume) {
    make(false);
    EXPECT_EQ(it_voice_volume(state.get(), voice, 0.75f), 0.75f);
    // Changed after the voice was attached, yet it takes effect on the next call: 48 / 128 =
    // 0.375.
    model->mixing_volume = 48;
    EXPECT_EQ(it_voice_volume(state.get(), voice, 1.0f), 0.375f);
}

// Each row moves one factor away from full scale, so with a call volume of 1 the result is that
// factor alone: 32/64, 16/64, 64/128, 48/64. For tremor, 0x85 (bit 7 without bit 6) silences the
// voice, while 0xC5 and 0x05 leave it at full volume.
TEST_F(VolumeFixture, EveryFactorScales) {
    make(false);
    struct Case {
        const char *name;
        // Lambdas without captures convert to this pointer type, so the state and voice have to
        // come in as arguments.
        void (*change)(vesk_it_sigrenderer *, vesk_it_voice *);
        float expected;
    } cases[] = {
        {"note volume 32", [](vesk_it_sigrenderer *, vesk_it_voice *v) { v->volume = 32; }, 0.5f},
        {"channel volume 16", [](vesk_it_sigrenderer *, vesk_it_voice *v) { v->channel_volume = 16; }, 0.25f},
        {"global volume 64", [](vesk_it_sigrenderer *s, vesk_it_voice *) { s->global_volume = 64; }, 0.5f},
        {"sample global volume 48",
         [](vesk_it_sigrenderer *s, vesk_it_voice *) { s->sigdata->sample[0].global_volume = 48; }, 0.75f},
        {"muted channel", [](vesk_it_sigrenderer *, vesk_it_voice *v) { v->channel->flags |= VESK_IT_CHANNEL_MUTED; },
         0.0f},
        {"tremor silent phase", [](vesk_it_sigrenderer *, vesk_it_voice *v) { v->channel->tremor_state = 0x85; },
         0.0f},
        {"tremor audible phase", [](vesk_it_sigrenderer *, vesk_it_voice *v) { v->channel->tremor_state = 0xC5; },
         1.0f},
        {"inactive tremor", [](vesk_it_sigrenderer *, vesk_it_voice *v) { v->channel->tremor_state = 0x05; }, 1.0f},
        {"tremolo above the top is held",
         [](vesk_it_sigrenderer *, vesk_it_voice *v) {
             // The sine peak of +64 would lift a note volume that is already at 64, so the result
             // stays at 1.
             v->tremolo_depth = 16;
             v->tremolo_pos = 64;
         },
         1.0f},
        {"tremolo down by a quarter",
         [](vesk_it_sigrenderer *, vesk_it_voice *v) {
             // The sine is -64 at position 192; depth 8 takes 16 off the note volume of 64,
             // leaving 48/64.
             v->tremolo_depth = 8;
             v->tremolo_pos = 192;
         },
         0.75f},
        {"tremolo to zero and below",
         [](vesk_it_sigrenderer *, vesk_it_voice *v) {
             // Eight times the depth of the case before would take off 128, far more than the 64
             // there is; the volume stops at 0 instead of turning negative.
             v->tremolo_depth = 64;
             v->tremolo_pos = 192;
         },
         0.0f},
    };
    for (const Case &c : cases) {
        // A fresh model and state for each row, because the changes persist, including the one
        // made to the sample in the model.
        make(false);
        c.change(state.get(), voice);
        EXPECT_EQ(it_voice_volume(state.get(), voice, 1.0f), c.expected) << c.name;
    }
}

TEST_F(VolumeFixture, ZeroCallVolumeIsZero) {
    make(false);
    EXPECT_EQ(it_voice_volume(state.get(), voice, 0.0f), 0.0f);
}

TEST_F(VolumeFixture, InstrumentVoiceWithoutVolumeEnvelopeUsesGlobalVolumeAndFadeout) {
    InstrumentSpec instrument;
    instrument.global_volume = 64;
    make(true, instrument);
    // Half of the 1024 fadeout range, times the instrument's 64/128, gives 0.25.
    voice->fadeout = 512;
    EXPECT_EQ(it_voice_volume(state.get(), voice, 1.0f), 0.25f);
}

TEST_F(VolumeFixture, VolumeEnvelopeOfTheEnvelopeInstrumentScales) {
    InstrumentSpec plain;
    make(true, plain);
    // A separate copy, so that the voice's own instrument keeps its global volume. It must outlive
    // the volume call, since the voice only points to it.
    vesk_it_instrument with_envelope = model->instrument[0];
    with_envelope.volume_envelope.flags = VESK_IT_ENV_ON;
    with_envelope.volume_envelope.n_nodes = 1;
    with_envelope.global_volume = 0;  // only the envelope is taken from here
    voice->env_instrument = &with_envelope;
    // Half of full scale, 16384. Had the copy's global volume of 0 been used, the result would be
    // 0.
    voice->vol_env.value = 8192;
    EXPECT_EQ(it_voice_volume(state.get(), voice, 1.0f), 0.5f);
}

namespace {

float semitones(float ratio) { return static_cast<float>(12.0 * std::log2(ratio)); }

}  // namespace

TEST_F(VolumeFixture, ItAutoVibratoBendsByItsDepth) {
    make(false);
    voice->autovib_depth = 0x4000;
    // At the sine's peak, 64 x 0x4000 = 2^20, which gives the 256 pitch units expected below. A
    // unit is 1/256 semitone, the base being 2^(1/3072), so the bend is one semitone.
    voice->autovib_pos = 64;
    float step = 1.0f;
    int32_t cutoff = 0x7F00;
    it_apply_pitch_modulation(0, voice, step, cutoff);
    EXPECT_EQ(step, static_cast<float>(std::pow(1.0002256593050698, 256)));
    EXPECT_NEAR(semitones(step), 1.0f, 1e-5);
    EXPECT_EQ(cutoff, 0x7F00);

    voice->autovib_pos = 0;
    // The step is modified in place and must be reset before the next call; at position 0 the sine
    // is 0 and leaves it untouched.
    step = 1.0f;
    it_apply_pitch_modulation(0, voice, step, cutoff);
    EXPECT_EQ(step, 1.0f);
}

TEST_F(VolumeFixture, XmAutoVibratoSweepsOverTheRate) {
    make(false);
    model->sample[0].vibrato_depth = 16;
    voice->autovib_pos = 64;
    struct Case {
        int rate, sweep;
        int units;  // (64 x depth) >> 4
    } cases[] = {
        {0, 0, 64},   // no sweep: full depth at once
        {4, 0, 0},
        {4, 2, 32},
        {4, 4, 64},
    };
    for (const Case &c : cases) {
        model->sample[0].vibrato_rate = static_cast<unsigned char>(c.rate);
        // In XM mode this field carries the sweep's progress, and the depth comes from the sample:
        // 64 units x 2/4 = 32 halfway through. A rate of 0 has to skip that division.
        voice->autovib_depth = c.sweep;
        // Starting from 2 rather than 1 shows that the modulation multiplies the step instead of
        // replacing it.
        float step = 2.0f;
        int32_t cutoff = 0;
        it_apply_pitch_modulation(VESK_IT_XM_MODE, voice, step, cutoff);
        EXPECT_EQ(step, 2.0f * static_cast<float>(std::pow(1.0002256593050698, c.units)))
            << "rate " << c.rate << " sweep " << c.sweep;
    }
}

TEST_F(VolumeFixture, PitchEnvelopeMovesPitchOrCutoff) {
    InstrumentSpec instrument;
    instrument.pitch_envelope.nodes = {{0, 0}};
    make(true, instrument);
    // A reference into the built model, so the flag set further down reaches the instrument the
    // voice is using.
    vesk_it_envelope &pitch = model->instrument[0].pitch_envelope;

    // Envelope values are node values times 256. A node of 32 raises the pitch by 16 semitones,
    // half a semitone per node unit.
    voice->pitch_env.value = 32 * 256;
    float step = 1.0f;
    int32_t cutoff = 0x7F00;
    it_apply_pitch_modulation(0, voice, step, cutoff);
    EXPECT_NEAR(semitones(step), 16.0f, 1e-4);
    EXPECT_EQ(cutoff, 0x7F00);

    // As a filter envelope the value scales the cutoff from 0 at -32 to the
    // channel's cutoff at +32.
    pitch.flags |= VESK_IT_ENV_PITCH_IS_FILTER;
    struct Case {
        int node;
        int32_t cutoff;
    } cases[] = {{-32, 0}, {-16, 0x1000}, {0, 0x2000}, {16, 0x3000}, {32, 0x4000}};
    for (const Case &c : cases) {
        // The cutoff is scaled by (node + 32) / 64: for node 16, 0x4000 x 48/64 = 0x3000. The step
        // must stay at 1, as the envelope no longer bends the pitch.
        voice->pitch_env.value = c.node * 256;
        step = 1.0f;
        cutoff = 0x4000;
        it_apply_pitch_modulation(0, voice, step, cutoff);
        EXPECT_EQ(cutoff, c.cutoff) << c.node;
        EXPECT_EQ(step, 1.0f);
    }
}
