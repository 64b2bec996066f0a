// Pattern entries: note, instrument and volume column under IT and XM rules.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/model_builder.h"
#include "support/tick_player.h"

namespace vesk::test {
namespace {

// Plays modules built in memory tick by tick and checks what a pattern row does to its channel, to
// the voice sounding there and to voices pushed into the background. Events read row, channel,
// note, instrument, volume column, effect, effect value. A row lasts six ticks, so tick 1 handles
// row 0 and tick 7 is the first of row 1; hence tick() followed by ticks(6). Several tests plant
// values in a voice or channel between rows, and must do so before row 1 is read, because what
// survives shows whether the row kept, reset or copied them.
constexpr int xm_rules = VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES;
// MOD rules sit on top of the XM flag, not in place of it, so a check for XM mode alone is true
// for a MOD as well.
constexpr int mod_rules = VESK_IT_XM_MODE | VESK_IT_MOD_MODE;
// Without the XM flag the IT rules apply. Linear slides let the tests read a portamento straight
// from the voice's slide field, in steps of 16 per unit of the effect value.
constexpr int it_linear = VESK_IT_LINEAR_SLIDES;

// Two samples (volumes 40 and 20, XM pans 0x40 and 0xC0) and two
// instruments playing them, the first with a volume envelope, and one
// pattern of the given events.
TickPlayer two_instruments(int flags, std::vector<Event> events, int action = VESK_IT_NNA_CONTINUE) {
    ModelBuilder b;
    b.flags(flags);
    SampleSpec first = SampleSpec::mono8(1000).with_loop(0, 1000);
    first.default_volume = 40;
    first.default_pan = 0x40;
    SampleSpec second = first;
    second.default_volume = 20;
    second.default_pan = 0xC0;
    b.add_sample(first);
    b.add_sample(second);
    InstrumentSpec one;
    one.sample = 1;
    one.new_note_action = action;
    // The envelope is flat at 64, so it never changes the loudness, yet its tick counter still
    // moves. Tests read that counter to tell a restarted envelope from one that ran on.
    one.volume_envelope.nodes = {{0, 64}, {100, 64}};
    // Copied after the envelope and the new-note action are set, so both instruments carry them
    // and differ only in their sample.
    InstrumentSpec two = one;
    two.sample = 2;
    b.add_instrument(one);
    b.add_instrument(two);
    b.add_pattern(8, std::move(events));
    return TickPlayer(b.build());
}

// ---------------------------------------------------------------------------
// IT rules

TEST(ItEntries, NoteThatMapsToNoSampleDropsTheEntry) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000));
    InstrumentSpec instrument;
    instrument.map_sample.assign(120, 1);
    // Only note 50 maps to 0, meaning no sample. The other notes reach sample 1, so the map alone
    // decides that this entry is dropped.
    instrument.map_sample[50] = 0;
    b.add_instrument(instrument);
    b.add_pattern(2, {{0, 0, 50, 1, 10, VESK_IT_SET_GLOBAL_VOLUME, 7}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.voice(0), nullptr);
    EXPECT_EQ(player.channel(0).volume, 64);          // volume column not acted on
    EXPECT_EQ(player.state()->global_volume, 128);    // nor the effect
    EXPECT_EQ(player.channel(0).instrument, 1);       // but both are stored
    EXPECT_EQ(player.channel(0).note, 50);
}

// Row 0's volume column puts 10 over the default of 40. Row 1 repeats instrument 1 without a note:
// the volume returns to 40, while the same voice pointer and an empty background show that nothing
// was started.
TEST(ItEntries, InstrumentAloneOfTheSameInstrumentResetsTheVolumeOnly) {
    TickPlayer player = two_instruments(0, {{0, 0, 60, 1, 10}, {1, 0, -1, 1}});
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(player.channel(0).volume, 10);
    player.ticks(6);
    EXPECT_EQ(player.voice(0), voice);
    EXPECT_EQ(player.background_voices(), 0);
    EXPECT_EQ(player.channel(0).volume, 40);
}

// Row 1 has no note, so the new voice must take 64 from what the channel remembers of row 0. The
// first voice moves to the background under the continue action, and the volume becomes sample 2's
// default.
TEST(ItEntries, ADifferentInstrumentAloneRestartsTheLastNoteWithIt) {
    TickPlayer player = two_instruments(0, {{0, 0, 64, 1}, {1, 0, -1, 2}});
    ASSERT_TRUE(player.ok());
    player.ticks(7);
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->sample_number, 2);
    EXPECT_EQ(player.voice(0)->note, 64);
    EXPECT_EQ(player.channel(0).volume, 20);
    EXPECT_EQ(player.background_voices(), 1);
}

// Channel pan counts 0 to 64 and fine_pan is 256 times finer, so pan 32 is 0x2000. A note moves it
// by (note - centre) * separation * 32: note 72 over centre 60 with separation 8 adds 12 * 8 * 32
// = 3072, giving 0x2C00.
struct PitchPanCase {
    const char *name;
    int channel_pan;
    int note;
    int separation;  // the instrument's byte
    int fine_pan;
};

class ItPitchPan : public ::testing::TestWithParam<PitchPanCase> {};

TEST_P(ItPitchPan, SpreadsTheStartingPan) {
    const PitchPanCase &c = GetParam();
    ModelBuilder b;
    b.channel_pan(0, c.channel_pan);
    b.add_sample(SampleSpec::mono8(1000));
    InstrumentSpec instrument;
    instrument.pp_separation = c.separation;
    instrument.pp_centre = 60;
    b.add_instrument(instrument);
    b.add_pattern(1, {{0, 0, c.note, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.channel(0).fine_pan, c.fine_pan);
}

// The clamped cases overshoot by far: 60 * 256 + 59 * 32 * 32 = 75776 is cut to 0x4000, and 4 *
// 256 - 60 * 32 * 32 is negative and becomes 0. Pan 100 lies outside 0 to 64, so it takes no
// spread and stays 100 * 256 = 0x6400.
INSTANTIATE_TEST_SUITE_P(
    Entries, ItPitchPan,
    ::testing::Values(PitchPanCase{"Right", 32, 72, 8, 0x2000 + 12 * 8 * 32},
                      PitchPanCase{"BelowTheCentre", 32, 48, 8, 0x2000 - 12 * 8 * 32},
                      // The separation is signed: 0xF8 is -8.
                      PitchPanCase{"NegativeSeparation", 32, 72, 0xF8, 0x2000 - 12 * 8 * 32},
                      PitchPanCase{"ClampedRight", 60, 119, 32, 0x4000},
                      PitchPanCase{"ClampedLeft", 4, 0, 32, 0},
                      PitchPanCase{"SurroundIsKept", 100, 72, 8, 0x6400}),
    [](const auto &info) { return info.param.name; });

// A note off, cut or fade that names another instrument releases or cuts
// the voice as it does without one, and starts nothing: the pitch-pan
// separation is not worked out from the note value, and the release happens
// once.
TEST(ItEntries, NoteOffCutOrFadeWithAnotherInstrumentStartsNothing) {
    for (const int note : {VESK_IT_NOTE_OFF, VESK_IT_NOTE_CUT, 246}) {
        SCOPED_TRACE(note);
        // Results are copied out because the player is gone at the end of its pass. If the row
        // removed the voice, position and flags stay 0, so the two passes can still be compared.
        struct Outcome {
            bool voice;
            int fine_pan = 0;
            long position = 0;
            uint32_t flags = 0;
            int background = 0;
        };
        Outcome outcomes[2];
        // The pass without an instrument is the reference and goes into outcomes[0]. The pass
        // naming instrument 2 goes into outcomes[1] and has to match it.
        for (const int instrument : {0, 2}) {
            ModelBuilder b;
            b.add_sample(SampleSpec::mono8(400).with_sus_loop(0, 100).with_loop(200, 300));
            InstrumentSpec spread;
            spread.pp_separation = 8;
            spread.pp_centre = 60;
            spread.new_note_action = VESK_IT_NNA_CONTINUE;
            b.add_instrument(spread);
            b.add_instrument(spread);
            b.add_pattern(2, {{0, 0, 72, 1}, {1, 0, note, instrument}});
            TickPlayer player(b.build());
            ASSERT_TRUE(player.ok());
            player.ticks(6);
            ASSERT_NE(player.voice(0), nullptr);
            // Note 72 has spread the pan by 12 * 8 * 32. If row 1 treated 246 as a pitch, (246 -
            // 60) * 8 * 32 would push the pan to its limit of 0x4000, so an unchanged 0x2C00 shows
            // it was not used.
            EXPECT_EQ(player.channel(0).fine_pan, 0x2C00);
            // Row 0 has finished its six ticks, so these values go straight into the tick that
            // reads row 1. Position 40 lies inside the sustain loop of 0 to 100.
            player.voice(0)->resampler.position = 40;
            player.voice(0)->skipped_time = 1200;
            player.tick();
            Outcome &outcome = outcomes[instrument ? 1 : 0];
            outcome.voice = player.voice(0) != nullptr;
            outcome.fine_pan = player.channel(0).fine_pan;
            outcome.background = player.background_voices();
            if (outcome.voice) {
                outcome.position = player.voice(0)->resampler.position;
                outcome.flags = player.voice(0)->flags;
            }
        }
        EXPECT_EQ(outcomes[1].voice, outcomes[0].voice);
        EXPECT_EQ(outcomes[1].fine_pan, 0x2C00);
        EXPECT_EQ(outcomes[1].fine_pan, outcomes[0].fine_pan);
        EXPECT_EQ(outcomes[1].position, outcomes[0].position);
        EXPECT_EQ(outcomes[1].flags, outcomes[0].flags);
        // Both instruments ask for continue, so starting a new voice would have left the old one
        // in the background. Zero rules that out.
        EXPECT_EQ(outcomes[1].background, 0);
        if (note == VESK_IT_NOTE_OFF) {
            EXPECT_TRUE(outcomes[0].voice);
            // 40 + 1200 is 1240, and taking whole turns of the 100 long normal loop off it lands
            // on 240, between 200 and 300.
            EXPECT_EQ(outcomes[0].position, 240) << "released once, out of the sustain loop";
        }
    }
}

TEST(ItEntries, TonePortamentoToAnotherSampleGlidesFromTheOldVoicesPitch) {
    // Row 0: note 60 of instrument 1 with a slide; row 1: note 64 of
    // instrument 2 with G 10.
    TickPlayer player = two_instruments(it_linear, {{0, 0, 60, 1}, {1, 0, 64, 2, -1, VESK_IT_TONE_PORTAMENTO, 0x10}});
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *old_voice = player.voice(0);
    ASSERT_NE(old_voice, nullptr);
    // Only the old voice holds this offset, so finding 100 in the new voice proves that the pitch
    // was handed over and not worked out again from the row's note.
    old_voice->slide = 100;
    player.ticks(6);
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_NE(voice, old_voice);
    EXPECT_EQ(player.state()->voice[0], old_voice);  // new-note action: continue
    EXPECT_EQ(voice->sample_number, 2);
    EXPECT_EQ(voice->note, 60);
    EXPECT_EQ(voice->slide, 100);
    EXPECT_EQ(player.channel(0).toneporta_target, 64);
    player.tick();
    // The first tick of the row only sets up the glide, as the 100 above shows. The second adds
    // 0x10 * 16 = 256 and makes 356.
    EXPECT_EQ(voice->slide, 100 + 0x10 * 16);
}

TEST(ItEntries, TonePortamentoToAnotherSampleWhoseOldVoiceIsCut) {
    // The cut frees the old voice before the new one takes its pitch.
    TickPlayer player =
        two_instruments(it_linear, {{0, 0, 60, 1}, {1, 0, 64, 2, -1, VESK_IT_TONE_PORTAMENTO, 0x10}}, VESK_IT_NNA_CUT);
    ASSERT_TRUE(player.ok());
    player.tick();
    // Note and slide have to be saved before the cut releases the old voice; reading them
    // afterwards would use a voice that is gone.
    player.voice(0)->slide = -30;
    player.ticks(6);
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.background_voices(), 0);
    EXPECT_EQ(player.voice(0)->note, 60);
    EXPECT_EQ(player.voice(0)->slide, -30);
}

// A tone portamento of 00 repeats a remembered value. Without the flag that memory is shared with
// the ordinary portamentos, so row 1's 0x20 replaces 0x03 and the speed is 32 * 16 = 512. With the
// flag the memories are separate and it stays 3 * 16 = 48.
TEST(ItEntries, TonePortamentoSpeedMemoryDependsOnCompatibleGxx) {
    for (bool compatible : {false, true}) {
        ModelBuilder b;
        b.flags(it_linear | (compatible ? VESK_IT_COMPATIBLE_GXX : 0));
        b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
        b.add_pattern(4, {{0, 0, 40, 1, -1, VESK_IT_TONE_PORTAMENTO, 0x03},
                          {1, 0, -1, 0, -1, VESK_IT_PORTAMENTO_DOWN, 0x20},
                          {2, 0, 80, 0, -1, VESK_IT_TONE_PORTAMENTO, 0x00}});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        // Two full rows and the first tick of row 2, where the 00 is looked up.
        player.ticks(13);
        EXPECT_EQ(player.channel(0).toneporta_speed, (compatible ? 0x03 : 0x20) * 16) << compatible;
    }
}

TEST(ItEntries, TonePortamentoWithoutAVoiceStartsTheNote) {
    ModelBuilder b;
    b.flags(it_linear);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(1, {{0, 0, 67, 1, -1, VESK_IT_TONE_PORTAMENTO, 0x10}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->note, 67);
    // With no voice to glide from, the note starts at its own pitch, and 255 means that the
    // channel has no target.
    EXPECT_EQ(player.channel(0).toneporta_target, 255);
}

TEST(ItEntries, VolumeColumnTonePortamentoTakesPrecedence) {
    ModelBuilder b;
    b.flags(it_linear);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 72, 0, 193 + 5, VESK_IT_TONE_PORTAMENTO, 0x40}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.ticks(7);
    // Digit 5 in the volume column stands for speed 32, not 5. Had the effect column won, 0x40
    // would have given 64 * 16 = 1024.
    EXPECT_EQ(player.channel(0).toneporta_speed, 32 * 16);
    EXPECT_EQ(player.channel(0).toneporta_target, 72);
    EXPECT_EQ(player.voice(0)->note, 60);
}

TEST(ItEntries, CompatibleGxxWithAnInstrumentRestartsTheEnvelopes) {
    TickPlayer player = two_instruments(it_linear | VESK_IT_COMPATIBLE_GXX,
                                        {{0, 0, 60, 1}, {1, 0, -1, 2, -1, VESK_IT_TONE_PORTAMENTO, 0x10}});
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    // Puts the voice into a released, fading state at fadeout 300, so the row has something
    // visible to undo.
    voice->flags |= VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING;
    voice->fadeout = 300;
    player.ticks(6);
    ASSERT_EQ(player.voice(0), voice);
    EXPECT_EQ(voice->flags & (VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING), 0u);
    EXPECT_EQ(voice->fadeout, 1024);
    // The array counts from 0, so this is instrument 2. The envelopes are now taken from it, while
    // the voice itself still belongs to instrument 1.
    EXPECT_EQ(voice->env_instrument, &player.model()->instrument[1]);
    EXPECT_EQ(voice->instrument, &player.model()->instrument[0]);
    EXPECT_EQ(voice->sample_number, 1);  // the sample plays on
    // The envelope restarted on this row and took one step.
    EXPECT_EQ(voice->vol_env.tick, 1);
}

// The IT volume column, on a channel playing a note at volume 30.
struct VolumeColumnCase {
    const char *name;
    // The raw column value, written in the cases as a command's base plus its digit, such as 65 +
    // 5 for a fine slide up by 5. Digit 0 takes the amount from memory.
    int volpan;
    // Two readings tell the slides apart: a fine slide is complete after the first tick (30 to
    // 35), while an ordinary one waits for the second (30, then 34).
    int volume_after_first_tick;
    int volume_after_second_tick;
    // A digit counts for four units, so 105 + 2 gives -(2 * 4) * 16. A remembered value is already
    // in units, so memory 3 gives 3 * 16.
    int portamento;  // per tick
};

class ItVolumeColumn : public ::testing::TestWithParam<VolumeColumnCase> {};

TEST_P(ItVolumeColumn, ActsOnItsRow) {
    const VolumeColumnCase &c = GetParam();
    ModelBuilder b;
    b.flags(it_linear);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(2, {{0, 0, 60, 1, 30}, {1, 0, -1, 0, c.volpan}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // The two memories hold different numbers, so a command reading the wrong one would show. Row
    // 0 has no command that would overwrite them.
    player.channel(0).last_volcol_slide = 2;
    player.channel(0).last_portamento = 3;
    player.ticks(7);
    EXPECT_EQ(player.channel(0).volume, c.volume_after_first_tick);
    EXPECT_EQ(player.channel(0).portamento, c.portamento);
    player.tick();
    EXPECT_EQ(player.channel(0).volume, c.volume_after_second_tick);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ItVolumeColumn,
    ::testing::Values(VolumeColumnCase{"SetVolume", 50, 50, 50, 0},
                      VolumeColumnCase{"FineUp", 65 + 5, 35, 35, 0},
                      VolumeColumnCase{"FineUpMemory", 65, 32, 32, 0},
                      VolumeColumnCase{"FineDownFloor", 75 + 9, 21, 21, 0},
                      VolumeColumnCase{"SlideUp", 85 + 4, 30, 34, 0},
                      VolumeColumnCase{"SlideDownMemory", 95, 30, 28, 0},
                      VolumeColumnCase{"PitchDown", 105 + 2, 30, 30, -8 * 16},
                      VolumeColumnCase{"PitchUpMemory", 115, 30, 30, 3 * 16},
                      VolumeColumnCase{"Nothing", 126, 30, 30, 0},
                      VolumeColumnCase{"Pan", 128 + 10, 30, 30, 0}),
    [](const auto &info) { return info.param.name; });

TEST(ItEntries, VolumeColumnPanAndVibrato) {
    ModelBuilder b;
    b.flags(it_linear);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(1, {{0, 0, 60, 1, 128 + 10}, {0, 1, 60, 1, 203 + 3}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // The column supplies only a depth, digit 3 times 4 = 12, so the speed has to come from this
    // memory.
    player.channel(1).last_vibrato_speed = 5;
    player.tick();
    EXPECT_EQ(player.channel(0).pan, 10);
    EXPECT_EQ(player.channel(0).fine_pan, 10 * 256);
    ASSERT_NE(player.voice(1), nullptr);
    EXPECT_EQ(player.voice(1)->vibrato_depth, 12);
    EXPECT_EQ(player.voice(1)->vibrato_speed, 5);
    EXPECT_EQ(player.voice(1)->vibrato_count, 1);
    EXPECT_EQ(player.channel(1).last_vibrato_depth, 12);
}

// ---------------------------------------------------------------------------
// XM rules

TEST(XmEntries, NoteWithoutSampleSilencesTheChannelAndSkipsTheVolumeColumn) {
    ModelBuilder b;
    b.flags(xm_rules);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    InstrumentSpec instrument;
    instrument.map_sample.assign(120, 1);
    instrument.map_sample[30] = 0;
    b.add_instrument(instrument);
    // Row 1's column 0x20 would set the volume to 0x20 - 0x10 = 16, so the 64 below shows it was
    // skipped. Unlike the IT rules, the XM rules remove the playing voice here and still run the
    // effect.
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 30, -1, 0x20, VESK_IT_SET_GLOBAL_VOLUME, 9}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    ASSERT_NE(player.voice(0), nullptr);
    player.ticks(6);
    EXPECT_EQ(player.voice(0), nullptr);
    EXPECT_EQ(player.channel(0).volume, 64);
    EXPECT_EQ(player.state()->global_volume, 9);  // the effect column still acts
}

// A key off with value 0 takes hold on the row's first tick, before note 62 can start. The voice
// keeps its note and its planted position and is only released.
TEST(XmEntries, KeyOffCommandOfZeroIgnoresTheNote) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1}, {1, 0, 62, 0, -1, VESK_IT_XM_KEY_OFF, 0}});
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    voice->resampler.position = 77;
    player.ticks(6);
    ASSERT_EQ(player.voice(0), voice);
    EXPECT_EQ(voice->note, 60);
    EXPECT_EQ(voice->resampler.position, 77);
    EXPECT_TRUE(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
}

TEST(XmEntries, NoteAndInstrumentTakeTheNewSamplesDefaults) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1}, {1, 0, 62, 2}});
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.channel(0).volume, 40);
    // XM pans of 0 to 255 are spread over the 0 to 0x4000 range in steps of 64, set half a step
    // in: 64 * 64 + 32 = 4128.
    EXPECT_EQ(player.channel(0).fine_pan, 0x40 * 64 + 32);
    vesk_it_voice *voice = player.voice(0);
    player.ticks(6);
    EXPECT_EQ(player.voice(0), voice);  // XM reuses the channel's voice
    EXPECT_EQ(voice->sample_number, 2);
    EXPECT_EQ(player.channel(0).volume, 20);
    EXPECT_EQ(player.channel(0).fine_pan, 0xC0 * 64 + 32);
    // The instruments ask for continue, but under XM rules no voice is moved to the background.
    EXPECT_EQ(player.background_voices(), 0);
}

TEST(XmEntries, InstrumentAloneTakesThePlayingSamplesDefaultsAndRestartsEnvelopes) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1, 0x10 + 5}, {1, 0, -1, 2}});
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(player.channel(0).volume, 5);
    // Finishes row 0, so the values planted next meet row 1 directly. The envelope started from
    // -1, and six steps bring it to 5.
    player.ticks(5);
    voice->resampler.position = 123;
    voice->flags |= VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING;
    voice->fadeout = 10;
    EXPECT_EQ(voice->vol_env.tick, 5);
    player.tick();
    EXPECT_EQ(player.voice(0), voice);
    EXPECT_EQ(voice->sample_number, 1);
    EXPECT_EQ(voice->resampler.position, 123);  // the sample was not restarted
    EXPECT_EQ(player.channel(0).volume, 40);
    EXPECT_EQ(player.channel(0).fine_pan, 0x40 * 64 + 32);
    EXPECT_EQ(voice->flags & (VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING), 0u);
    EXPECT_EQ(voice->vol_env.tick, 0);  // from -1, one step
    EXPECT_EQ(voice->fadeout, 1024);
}

// A sample number without a note on a playing voice: an XM instrument
// takes the volume of the sample that plays, a MOD sample number that of the
// sample it names, as ProTracker does. Neither restarts the sample.
TEST(XmEntries, InstrumentAloneVolumeUnderXmAndModRules) {
    struct Case {
        const char *name;
        int flags;
        int volume;
    };
    for (const Case &c : {Case{"Xm", xm_rules, 40}, Case{"Mod", mod_rules, 20}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Event> events = {{0, 0, 60, 1, 0x10 + 5}, {1, 0, -1, 2}};
        // The two modules are built differently but play the same events, so the different volumes
        // come from the rules and not from the pattern.
        TickPlayer player = c.flags == mod_rules ? [&] {
            // MOD modules have no instruments: the column names samples.
            ModelBuilder b;
            b.flags(c.flags);
            SampleSpec first = SampleSpec::mono8(1000).with_loop(0, 1000);
            first.default_volume = 40;
            SampleSpec second = first;
            second.default_volume = 20;
            b.add_sample(first);
            b.add_sample(second);
            b.add_pattern(8, events);
            return TickPlayer(b.build());
        }()
                                                    : two_instruments(c.flags, events);
        ASSERT_TRUE(player.ok());
        player.ticks(6);
        vesk_it_voice *voice = player.voice(0);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(player.channel(0).volume, 5);
        voice->resampler.position = 123;
        player.tick();
        EXPECT_EQ(player.voice(0), voice);
        EXPECT_EQ(voice->sample_number, 1);
        EXPECT_EQ(voice->resampler.position, 123);
        EXPECT_EQ(player.channel(0).volume, c.volume);
        // The voice has its own copy of the volume, which must change along with the channel's.
        EXPECT_EQ(voice->volume, c.volume);
    }
}

// With no instrument in the entry only the sample goes back to its start. The envelope takes its
// seventh step, from 5 to 6, where a restart would show 0, and the planted fadeout is not put back
// to 1024.
TEST(XmEntries, NoteAloneRestartsTheSampleButNotTheEnvelopes) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1}, {1, 0, 65}});
    ASSERT_TRUE(player.ok());
    player.ticks(6);
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    voice->resampler.position = 123;
    voice->fadeout = 500;
    player.tick();
    EXPECT_EQ(player.voice(0), voice);
    EXPECT_EQ(voice->note, 65);
    EXPECT_EQ(voice->resampler.position, 0);
    EXPECT_EQ(voice->vol_env.tick, 6);
    EXPECT_EQ(voice->fadeout, 500);
}

TEST(XmEntries, KeyOffNoteWithAnInstrumentOnAnIdleChannel) {
    // Nothing to key off and no envelopes to restart; the key-off note maps
    // to no sample, so no defaults apply either.
    TickPlayer player = two_instruments(xm_rules, {{0, 0, VESK_IT_NOTE_OFF, 1}});
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(player.tick(), 0);
    EXPECT_EQ(player.voice(0), nullptr);
    // Sample 1's default would have made this 40. The instrument number is stored all the same.
    EXPECT_EQ(player.channel(0).volume, 0);
    EXPECT_EQ(player.channel(0).instrument, 1);
}

TEST(XmEntries, FailedAllocationStillActsOnTheEffectColumnOnly) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1, 0x10 + 7, VESK_IT_SET_GLOBAL_VOLUME, 9}});
    ASSERT_TRUE(player.ok());
    // Set after the player is built, so the first allocation to fail is one made by the tick, and
    // the voice for note 60 cannot be had.
    testing::fail_allocations_after(0);
    player.tick();
    // Switched off before the checks, since the setting does not belong to this player and would
    // carry over into later allocations.
    testing::fail_allocations_after(-1);
    EXPECT_EQ(player.voice(0), nullptr);
    EXPECT_EQ(player.state()->global_volume, 9);
    EXPECT_EQ(player.channel(0).volume, 0);
}

TEST(XmEntries, TonePortamentoOnAPlayingVoiceStartsNothing) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1}, {1, 0, 72, 0, 0xF2}});
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    voice->resampler.position = 55;
    player.ticks(6);
    EXPECT_EQ(player.voice(0), voice);
    EXPECT_EQ(voice->resampler.position, 55);
    EXPECT_EQ(voice->note, 60);
    EXPECT_EQ(player.channel(0).toneporta_target, 72);
    // Digit 2 of 0xF2 is remembered as 2 * 16 = 32, and the speed is 16 times that, 512.
    EXPECT_EQ(player.channel(0).toneporta_speed, 2 * 16 * 16);
    EXPECT_EQ(player.channel(0).last_toneporta, 2 * 16);
}

// The XM volume column on a playing channel at volume 30.
struct XmColumnCase {
    const char *name;
    int volpan;
    int volume;
    // Set on the first tick but not yet applied, so the slide cases still expect volume 30. The
    // fine slides change the volume at once and leave this at 0.
    int xm_volume_slide;
    int pan_slide;
    int fine_pan;  // -1: unchanged
};

class XmVolumeColumn : public ::testing::TestWithParam<XmColumnCase> {};

TEST_P(XmVolumeColumn, ActsOnTheFirstTick) {
    const XmColumnCase &c = GetParam();
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1, 0x10 + 30}, {1, 0, -1, 0, c.volpan}});
    ASSERT_TRUE(player.ok());
    player.tick();
    // Taken after row 0 has applied the sample's default pan, as the reference for the cases that
    // must not move it.
    const int fine_pan = player.channel(0).fine_pan;
    player.ticks(6);
    EXPECT_EQ(player.channel(0).volume, c.volume);
    EXPECT_EQ(player.channel(0).xm_volume_slide, c.xm_volume_slide);
    EXPECT_EQ(player.channel(0).pan_slide, c.pan_slide);
    EXPECT_EQ(player.channel(0).fine_pan, c.fine_pan < 0 ? fine_pan : c.fine_pan);
}

// In SetPan, digit 8 widens to the byte 0x88 = 136, and 136 * 64 + 32 equals 8 * 1088 + 32 = 8736.
// A left slide by 0 becomes -128 instead of no movement, and 0x05 lies below the first command, so
// it does nothing.
INSTANTIATE_TEST_SUITE_P(Entries, XmVolumeColumn,
                         ::testing::Values(XmColumnCase{"SetVolume", 0x10 + 64, 64, 0, 0, -1},
                                           XmColumnCase{"SlideDown", 0x63, 30, -3, 0, -1},
                                           XmColumnCase{"SlideUp", 0x7F, 30, 15, 0, -1},
                                           XmColumnCase{"FineDown", 0x8F, 15, 0, 0, -1},
                                           XmColumnCase{"FineUpCeiling", 0x9F, 45, 0, 0, -1},
                                           XmColumnCase{"SetPan", 0xC8, 30, 0, 0, 8 * 1088 + 32},
                                           XmColumnCase{"PanSlideHardLeft", 0xD0, 30, 0, -128, -1},
                                           XmColumnCase{"PanSlideLeft", 0xD4, 30, 0, -4, -1},
                                           XmColumnCase{"PanSlideRight", 0xE4, 30, 0, 4, -1},
                                           XmColumnCase{"NotKept", 0x05, 30, 0, 0, -1}),
                         [](const auto &info) { return info.param.name; });

TEST(XmEntries, VolumeColumnVibrato) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1, 0xA6}, {1, 0, -1, 0, 0xB3}});
    ASSERT_TRUE(player.ok());
    player.tick();
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->vibrato_speed, 6);
    EXPECT_EQ(player.voice(0)->vibrato_count, 0);  // a speed alone raises no count
    player.ticks(6);
    EXPECT_EQ(player.voice(0)->vibrato_speed, 6);
    EXPECT_EQ(player.voice(0)->vibrato_depth, 12);
    // The depth raises the count, and digit 3 gives 3 * 4 = 12. The speed of 6 carries over from
    // row 0.
    EXPECT_EQ(player.voice(0)->vibrato_count, 1);
}

TEST(XmEntries, PanSlideHardLeftHoldsOnEveryTick) {
    TickPlayer player = two_instruments(xm_rules, {{0, 0, 60, 1, 0xD0}});
    ASSERT_TRUE(player.ok());
    player.tick();
    // The slide waits for the second tick, so the pan is not yet at the far left. XM pan 0 is 0 *
    // 64 + 32 = 32, the leftmost value.
    EXPECT_NE(player.channel(0).fine_pan, 32);
    player.tick();
    EXPECT_EQ(player.channel(0).fine_pan, 32);
}

}  // namespace
}  // namespace vesk::test
