// Notes, instruments and new-note actions: the keyboard-map lookup, the
// defaults of a new instrument, the new-note actions that move the old voice
// into a background slot, the note off and the XM key off.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/model_builder.h"
#include "support/tick_player.h"

namespace vesk::test {
namespace {

// The rule sets the tests below switch between. Model flags without VESK_IT_XM_MODE mean IT rules.
// The MOD set keeps the XM bit and adds its own, so code that tests only the XM bit treats a MOD
// as an XM too; the defaults table below has one row where the two differ.
constexpr int xm_rules = VESK_IT_XM_MODE;
constexpr int mod_rules = VESK_IT_XM_MODE | VESK_IT_MOD_MODE;

// ---------------------------------------------------------------------------
// Sample lookup

TEST(NotesLookup, InstrumentModeGoesThroughTheKeyboardMap) {
    // Sample numbers are 1-based with 0 for none, while the two maps are indexed directly by note,
    // 0 to 119. Sample 3 exists as a number but has no data, so the model can tell a hole from a
    // number past the end.
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(100));
    b.add_sample(SampleSpec::mono8(100));
    SampleSpec missing = SampleSpec::mono8(100);
    missing.exists = false;
    b.add_sample(missing);
    InstrumentSpec instrument;
    instrument.map_sample.assign(120, 2);
    instrument.map_note.assign(120, 0);
    // The reversed map sends no note to itself, as 119 is odd: note 60 becomes 119 - 60 = 59. A
    // lookup that passed the played note through unmapped would therefore show.
    for (int note = 0; note < 120; ++note) instrument.map_note[note] = 119 - note;
    instrument.map_sample[10] = 0;   // plays nothing
    instrument.map_sample[11] = 3;   // a sample without data
    instrument.map_sample[12] = 9;   // beyond the samples
    b.add_instrument(instrument);
    b.add_pattern(1, {});
    ModelPtr model = b.build();
    ASSERT_TRUE(model);

    // A mapped_note of -1 means that the row expects no particular mapped value. Only the first
    // row finds a playable sample; the other six must all end with sample 0, each for a different
    // reason.
    struct Case {
        int instrument, note, sample, mapped_note;
    } cases[] = {
        {1, 60, 2, 59}, {1, 10, 0, -1}, {1, 11, 0, -1}, {1, 12, 0, -1},
        {0, 60, 0, -1},    // no instrument
        {2, 60, 0, -1},    // beyond the instruments
        {1, 120, 0, -1},   // not a note
    };
    for (const Case &c : cases) {
        vesk_it_channel channel{};
        channel.instrument = static_cast<unsigned char>(c.instrument);
        channel.note = static_cast<unsigned char>(c.note);
        // A marker that no row expects as a result, so a mapped note the lookup wrote can be told
        // from one it left alone.
        channel.mapped_note = 77;
        it_lookup_sample(model.get(), &channel);
        EXPECT_EQ(channel.sample, c.sample) << c.instrument << " " << c.note;
        // The rows for notes 10, 11 and 12 pass neither this check nor the next one: when the
        // instrument is valid but its sample is not, the test leaves open what happens to the
        // mapped note.
        if (c.mapped_note >= 0) {
            EXPECT_EQ(channel.mapped_note, c.mapped_note);
        }
        // With no usable instrument or no playable note there is no map entry to read, so the
        // lookup has to leave the mapped note as it was.
        if (c.instrument != 1 || c.note > 119) {
            EXPECT_EQ(channel.mapped_note, 77);  // untouched
        }
    }
}

// The model has no instruments, so the channel's instrument number names a sample directly. Number
// 2 is a sample without data, 3 lies past the two samples and 0 names none; all three must give
// sample 0.
TEST(NotesLookup, SampleModeTakesTheNumberAsASample) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(100));
    SampleSpec missing = SampleSpec::mono8(100);
    missing.exists = false;
    b.add_sample(missing);
    b.add_pattern(1, {});
    ModelPtr model = b.build();
    ASSERT_TRUE(model);
    for (auto [number, expected] : {std::pair{1, 1}, {2, 0}, {3, 0}, {0, 0}}) {
        vesk_it_channel channel{};
        channel.instrument = static_cast<unsigned char>(number);
        channel.note = 50;
        it_lookup_sample(model.get(), &channel);
        EXPECT_EQ(channel.sample, expected) << number;
        // Without a keyboard map the note passes through as it is, also when no sample was found.
        EXPECT_EQ(channel.mapped_note, 50);
    }
}

// ---------------------------------------------------------------------------
// Defaults

struct DefaultsCase {
    const char *name;
    int flags;
    int sample_pan;
    // For the two pan fields -1 stands for "the preset value stays", which keeps the rows short;
    // the test translates it back.
    int expected_pan;       // -1: unchanged (40)
    int expected_fine_pan;  // -1: unchanged (0x1234)
    // This field has no such marker: a row that expects the cutoff to stay states the preset 100
    // itself.
    int expected_cutoff;    // unchanged is 100
};

class NotesDefaults : public ::testing::TestWithParam<DefaultsCase> {};

// The sample's pan, the instrument's pan of 20 and the channel's preset of 40 all differ, so the
// resulting pan shows which of the three won. The same goes for the cutoff, with 50 from the
// instrument against 100 in the channel.
TEST_P(NotesDefaults, ApplyBySampleAndRuleSet) {
    const DefaultsCase &c = GetParam();
    ModelBuilder b;
    b.flags(c.flags);
    SampleSpec sample = SampleSpec::mono8(100);
    sample.default_volume = 33;
    sample.default_pan = c.sample_pan;
    b.add_sample(sample);
    InstrumentSpec instrument;
    instrument.default_pan = 20;
    // Bit 7 switches the value on and the bits below it hold the value, so a cutoff that is taken
    // over arrives in the channel as 50, not as 0x80 | 50.
    instrument.filter_cutoff = 0x80 | 50;
    instrument.filter_resonance = 0x80 | 7;
    b.add_instrument(instrument);
    b.add_pattern(1, {});
    ModelPtr model = b.build();
    ASSERT_TRUE(model);
    vesk_it_channel channel{};
    channel.instrument = 1;
    channel.sample = 1;
    channel.pan = 40;
    channel.fine_pan = 0x1234;
    channel.filter_cutoff = 100;
    it_apply_defaults(model.get(), &channel);
    // The volume comes from the sample in each row, whichever source the pan and the filter use.
    EXPECT_EQ(channel.volume, 33);
    EXPECT_EQ(channel.pan, c.expected_pan < 0 ? 40 : c.expected_pan);
    EXPECT_EQ(channel.fine_pan, c.expected_fine_pan < 0 ? 0x1234 : c.expected_fine_pan);
    EXPECT_EQ(channel.filter_cutoff, c.expected_cutoff);
}

// In the XM row the sample's pan of 255 lands in the fine pan as 255 * 64 + 32 = 16352, and the
// coarse pan stays at 40. The MOD row has the same sample pan but changes neither. Both keep the
// cutoff at 100, so the instrument's filter settings are ignored under these rules.
INSTANTIATE_TEST_SUITE_P(
    Notes, NotesDefaults,
    ::testing::Values(
        // Bit 7 and 16 below it: the sample's pan, and nothing of the instrument.
        DefaultsCase{"ItSamplePan", VESK_IT_USE_INSTRUMENTS, 0x90, 16, -1, 100},
        // 193 is not a pan: the instrument's pan and filter apply.
        DefaultsCase{"ItSamplePanOutOfRange", VESK_IT_USE_INSTRUMENTS, 0xC1, 20, -1, 50},
        DefaultsCase{"ItNoSamplePan", VESK_IT_USE_INSTRUMENTS, 0x20, 20, -1, 50},
        DefaultsCase{"Xm", xm_rules | VESK_IT_USE_INSTRUMENTS, 255, -1, 255 * 64 + 32, 100},
        DefaultsCase{"Mod", mod_rules | VESK_IT_USE_INSTRUMENTS, 255, -1, -1, 100}),
    [](const auto &info) { return info.param.name; });

// Sample 1 exists, but the zeroed channel names sample 0. Its own volume of 12 must survive
// instead of being replaced by a default.
TEST(NotesDefaultsNothing, SampleZeroChangesNothing) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(100));
    b.add_pattern(1, {});
    ModelPtr model = b.build();
    ASSERT_TRUE(model);
    vesk_it_channel channel{};
    channel.volume = 12;
    it_apply_defaults(model.get(), &channel);
    EXPECT_EQ(channel.volume, 12);
}

// ---------------------------------------------------------------------------
// New-note actions, through two notes on one channel

struct ActionCase {
    const char *name;
    int action;
    // Zero also leaves the envelope without nodes; any other value gives it three nodes and a loop
    // between the first two, which takes effect only with the loop flag set.
    int volume_envelope_flags;  // 0: none
    bool moves_to_background;
    // Compared only when the voice moves, and only in the released and fading bits.
    uint32_t background_flags;
};

class NewNoteAction : public ::testing::TestWithParam<ActionCase> {};

// Row 0 starts note 60 and row 1 note 62 on the same channel. One tick starts the first voice and
// six more bring in the second, at which point the instrument's action has decided where the first
// one goes.
TEST_P(NewNoteAction, DecidesWhatBecomesOfTheOldVoice) {
    const ActionCase &c = GetParam();
    ModelBuilder b;
    // The loop covers the whole sample, so the first voice cannot run out before the second note
    // arrives.
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    InstrumentSpec instrument;
    instrument.new_note_action = c.action;
    if (c.volume_envelope_flags) {
        instrument.volume_envelope.nodes = {{0, 64}, {10, 32}, {20, 0}};
        instrument.volume_envelope.flags = c.volume_envelope_flags;
        instrument.volume_envelope.loop_start = 0;
        instrument.volume_envelope.loop_end = 1;
    }
    b.add_instrument(instrument);
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 62, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    // Kept to compare addresses later: the action must move this very voice into the background,
    // not start a copy there.
    vesk_it_voice *first = player.voice(0);
    ASSERT_NE(first, nullptr);
    player.ticks(6);
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->note, 62);
    // The host sees background slot 0 as voice index 64.
    vesk_it_channel_state background{};
    // A value the query has to overwrite. An empty slot reports sample 0, so a call that wrote
    // nothing cannot pass for one that found the slot empty.
    background.sample = -1;
    vesk_it_sr_get_channel_state(player.state(), 64, &background);
    if (!c.moves_to_background) {
        EXPECT_EQ(player.background_voices(), 0);
        EXPECT_EQ(background.sample, 0);
        return;
    }
    EXPECT_EQ(background.channel, 0);
    EXPECT_EQ(background.sample, 1);
    ASSERT_EQ(player.state()->voice[0], first);
    EXPECT_EQ(first->note, 60);
    // In the background the voice still refers to the channel it came from, though that channel
    // now plays another voice.
    EXPECT_EQ(first->channel, &player.channel(0));
    EXPECT_EQ(first->flags & (VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING), c.background_flags);
}

constexpr uint32_t released = VESK_IT_VOICE_SUSTAIN_RELEASED;
constexpr uint32_t fading = VESK_IT_VOICE_FADING;

// A note fade expects the fading bit alone: unlike a note off, it does not count as releasing the
// sustain.
INSTANTIATE_TEST_SUITE_P(
    Notes, NewNoteAction,
    ::testing::Values(ActionCase{"Cut", VESK_IT_NNA_CUT, 0, false, 0},
                      ActionCase{"Continue", VESK_IT_NNA_CONTINUE, 0, true, 0},
                      ActionCase{"UnknownActsAsContinue", 7, 0, true, 0},
                      // A note off fades the voice unless its volume envelope
                      // is on without a loop.
                      ActionCase{"NoteOffWithoutEnvelope", VESK_IT_NNA_NOTE_OFF, 0, true, released | fading},
                      ActionCase{"NoteOffWithEnvelope", VESK_IT_NNA_NOTE_OFF, VESK_IT_ENV_ON, true, released},
                      ActionCase{"NoteOffWithLoopingEnvelope", VESK_IT_NNA_NOTE_OFF,
                                 VESK_IT_ENV_ON | VESK_IT_ENV_LOOP, true, released | fading},
                      ActionCase{"NoteFade", VESK_IT_NNA_NOTE_FADE, 0, true, fading}),
    [](const auto &info) { return info.param.name; });

// There is no instrument here and so no new-note action to read: the second note replaces the
// first voice directly and no background slot is used.
TEST(NewNoteActions, SampleModeAndEndedVoicesAreCut) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 62, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.ticks(7);
    EXPECT_EQ(player.background_voices(), 0);
    EXPECT_NE(player.voice(0), nullptr);
}

TEST(NewNoteActions, NoteOffReleasesEvenWithTheCutAction) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_instrument({});  // action: cut
    // The second entry holds a note off rather than a new note, so the instrument's cut action
    // must not be applied to it.
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, VESK_IT_NOTE_OFF}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    player.ticks(6);
    // The voice stays in the channel's own slot, released and fading. The instrument has no volume
    // envelope, which is why the fade starts at once.
    ASSERT_EQ(player.voice(0), voice);
    EXPECT_EQ(voice->flags & (released | fading), released | fading);
}

TEST(NewNoteActions, EveryNoteFrom120To254Cuts) {
    for (int note : {120, 200, VESK_IT_NOTE_CUT}) {
        ModelBuilder b;
        b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
        InstrumentSpec instrument;
        // Continue is the action that would show a mistake: if one of these values were taken for
        // a new note, the old voice would live on in the background and the second check below
        // would count it.
        instrument.new_note_action = VESK_IT_NNA_CONTINUE;
        b.add_instrument(instrument);
        b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, note}});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        player.ticks(7);
        EXPECT_EQ(player.voice(0), nullptr) << note;
        EXPECT_EQ(player.background_voices(), 0) << note;
    }
}

TEST(NewNoteActions, FullBackgroundFreesTheDisplacedVoiceAndTheNewNoteSounds) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    InstrumentSpec instrument;
    instrument.new_note_action = VESK_IT_NNA_CONTINUE;
    b.add_instrument(instrument);
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 62, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    // Fills the background with voices of channel 1, leaving no slot for the voice that channel 0
    // is about to displace.
    for (int slot = 0; slot < VESK_IT_N_BACKGROUND_VOICES; ++slot)
        ASSERT_NE(attach_voice(player.state(), 1, 1, 1, slot), nullptr);
    vesk_it_voice *slot_zero = player.state()->voice[0];
    player.ticks(6);
    EXPECT_EQ(player.background_voices(), VESK_IT_N_BACKGROUND_VOICES);
    // The occupant of slot 0 is still the same voice, so a full background is not made to give up
    // a voice for the newcomer. The displaced one is dropped instead, and the new note plays as
    // usual.
    EXPECT_EQ(player.state()->voice[0], slot_zero);
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->note, 62);
}

TEST(NewNoteActions, BackgroundVoicesAreFreedWhenTheyEnd) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    InstrumentSpec instrument;
    instrument.new_note_action = VESK_IT_NNA_NOTE_FADE;
    instrument.fadeout = 512;  // two ticks from full to nothing
    b.add_instrument(instrument);
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 62, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // A voice starts with a fadeout level of 1024. Tick 7 brings the second note and takes the
    // first step, 1024 - 512 = 512, so the old voice is still counted; tick 8 takes it to 0 and
    // the slot is freed.
    player.ticks(7);
    EXPECT_EQ(player.background_voices(), 1);
    player.tick();
    EXPECT_EQ(player.background_voices(), 0);
}

TEST(NewNoteActions, NewVoiceStartsFresh) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_instrument({});
    b.add_pattern(1, {{0, 0, 61, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // Set before the note starts, because the voice takes over the channel volume at its start.
    player.channel(0).channel_volume = 50;
    player.tick();
    const vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->flags, 0u);
    // The numbers stored in the voice are 1-based while the model's arrays start at 0, so sample
    // number 1 goes with sample[0].
    EXPECT_EQ(voice->sample, &player.model()->sample[0]);
    EXPECT_EQ(voice->instrument, &player.model()->instrument[0]);
    EXPECT_EQ(voice->env_instrument, voice->instrument);
    EXPECT_EQ(voice->sample_number, 1);
    EXPECT_EQ(voice->instrument_number, 1);
    EXPECT_EQ(voice->channel_volume, 50);
    EXPECT_EQ(voice->note, 61);
    EXPECT_EQ(voice->fadeout, 1024);
    EXPECT_EQ(voice->active_filter_cutoff, 0x7F00);
    EXPECT_EQ(voice->resampler.position, 0);
    // The voice is its own callback data. A voice taken from reused room must not keep a pointer
    // to another one.
    EXPECT_EQ(voice->resampler.bounds_data, voice);
    EXPECT_EQ(player.channel(0).toneporta_target, 255);
}

TEST(NewNoteActions, FailedAllocationLeavesTheChannelSilent) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    // The entry carries a volume of 20 and a global volume of 99 beside the note, so the test can
    // see whether the rest of the entry is still carried out when the note cannot start.
    b.add_pattern(1, {{0, 0, 60, 1, 20, VESK_IT_SET_GLOBAL_VOLUME, 99}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // Armed only after the player is built, so that the failure hits the tick and not the setup,
    // and lifted again before the checks. This is the song's first note, so there is no voice
    // whose room it could reuse.
    testing::fail_allocations_after(0);
    player.tick();
    testing::fail_allocations_after(-1);
    EXPECT_EQ(player.voice(0), nullptr);
    // Under IT rules the rest of the entry still acts.
    EXPECT_EQ(player.channel(0).volume, 20);
    EXPECT_EQ(player.state()->global_volume, 99);
}

// ---------------------------------------------------------------------------
// The voice pool

TEST(VoicePool, OnceItHoldsWhatTheSongNeedsNotesAllocateNothing) {
    // Eight channels start a note on every tick and the displaced voices
    // fill the background, then are freed in turn.
    ModelBuilder b;
    // One tick per row, so that each tick starts new notes.
    b.speed(1);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    InstrumentSpec instrument;
    instrument.new_note_action = VESK_IT_NNA_CONTINUE;
    b.add_instrument(instrument);
    std::vector<Event> events;
    for (int row = 0; row < 2; ++row)
        for (int channel = 0; channel < 8; ++channel) events.push_back({row, channel, 60 + row, 1});
    b.add_pattern(2, events);
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // Thirty ticks start 30 * 8 = 240 notes. The first eight displace nothing and the other 232
    // each push out a voice, which is enough to fill the background, as the next check confirms.
    player.ticks(30);
    ASSERT_EQ(player.background_voices(), VESK_IT_N_BACKGROUND_VOICES);
    // The limit of -1 lets allocations succeed and also restarts the count, so the warm-up above
    // is not included.
    testing::fail_allocations_after(-1);  // counts from here
    // Another 1600 notes, each displacing a voice while the background is full. They can only do
    // without allocations if the room of freed voices is used again.
    player.ticks(200);
    EXPECT_EQ(testing::allocations_made(), 0);
    EXPECT_EQ(player.background_voices(), VESK_IT_N_BACKGROUND_VOICES);
    for (int channel = 0; channel < 8; ++channel) EXPECT_NE(player.voice(channel), nullptr) << channel;
}

TEST(VoicePool, ANoteStartsFromTheRoomAtHandWhileMemoryRunsOut) {
    // The first note made room for a few voices; the next one takes the
    // room its cut predecessor left.
    ModelBuilder b;
    b.speed(1);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(2, {{0, 0, 60, 1}, {1, 0, 62, 1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    ASSERT_NE(player.voice(0), nullptr);
    // From here each allocation fails. Unlike a song's very first note, this one follows a voice
    // in sample mode, which is cut and leaves its room behind.
    testing::fail_allocations_after(0);
    player.tick();
    testing::fail_allocations_after(-1);
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->note, 62);
}

// ---------------------------------------------------------------------------
// Note off

// A voice in the sustain loop [0, 100) of a sample whose normal loop is
// [200, 300), that has wrapped 12 times.
struct SustainedVoice {
    // The order of the members matters: they are destroyed in reverse, so the state goes before
    // the model it was made from.
    ModelPtr model;
    StatePtr state;
    // Belongs to the state and is not released here.
    vesk_it_voice *voice = nullptr;

    // Without an argument the model runs under IT rules, where a note off moves the voice out of
    // the sustain loop.
    explicit SustainedVoice(int flags = 0) {
        ModelBuilder b;
        b.flags(flags);
        b.add_sample(SampleSpec::mono8(400).with_sus_loop(0, 100).with_loop(200, 300));
        b.add_instrument({});
        b.add_pattern(1, {});
        model = b.build();
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        voice = attach_voice(state.get(), 0, 1, 1);
        // Position 40 plus 12 passes of 100 frames puts the voice at frame 1240, had it never
        // looped.
        voice->resampler.position = 40;
        voice->skipped_time = 1200;
    }
};

TEST(NoteOff, FirstReleaseLeavesTheSustainLoopWhereTheVoiceWouldBe) {
    SustainedVoice v;
    ASSERT_NE(v.voice, nullptr);
    vesk_it_channel *channel = v.voice->channel;
    channel->note = VESK_IT_NOTE_OFF;
    // Called directly, without running a tick, so the position checked next has not been advanced
    // by any rendering.
    it_new_note(v.state.get(), channel);
    // Frame 1240, folded into the normal loop: 200 + (1240 - 200) mod 100.
    EXPECT_EQ(v.voice->resampler.position, 240);
    // The resampler's bounds must change together with the position, from the sustain loop [0,
    // 100) to the normal loop [200, 300).
    EXPECT_EQ(v.voice->resampler.start, 200);
    EXPECT_EQ(v.voice->resampler.end, 300);
    EXPECT_TRUE(v.voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
}

TEST(NoteOff, ASecondNoteOffDoesNotJumpAgain) {
    SustainedVoice v;
    ASSERT_NE(v.voice, nullptr);
    vesk_it_channel *channel = v.voice->channel;
    channel->note = VESK_IT_NOTE_OFF;
    it_new_note(v.state.get(), channel);
    v.voice->resampler.position = 250;
    v.voice->skipped_time = 5000;
    // The channel still holds the note off, so this repeats the same event on a voice that is
    // already released.
    it_new_note(v.state.get(), channel);
    EXPECT_EQ(v.voice->resampler.position, 250);
    EXPECT_EQ(v.voice->resampler.direction, 1);
}

// ---------------------------------------------------------------------------
// XM key off

TEST(XmKeyOff, ReleasesWithoutMovingAndSilencesWithoutVolumeEnvelope) {
    for (bool envelope : {false, true}) {
        ModelBuilder b;
        b.flags(xm_rules);
        b.add_sample(SampleSpec::mono8(400).with_sus_loop(0, 100).with_loop(200, 300));
        InstrumentSpec instrument;
        if (envelope) instrument.volume_envelope.nodes = {{0, 64}, {10, 0}};
        b.add_instrument(instrument);
        b.add_pattern(1, {});
        ModelPtr model = b.build();
        StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
        vesk_it_voice *voice = attach_voice(state.get(), 0, 1, 1);
        ASSERT_NE(voice, nullptr);
        vesk_it_channel &channel = state->channel[0];
        channel.instrument = 1;
        // Not zero, so that a key off that silences the channel can be told from one that leaves
        // the volume alone.
        channel.volume = 50;
        voice->resampler.position = 40;
        voice->skipped_time = 1200;
        it_xm_key_off(model.get(), &channel);
        EXPECT_EQ(channel.volume, envelope ? 50 : 0);
        // Both runs expect both bits: with or without an envelope, the XM key off releases the
        // voice and starts its fade.
        EXPECT_EQ(voice->flags & (released | fading), released | fading);
        // From the same starting point the IT note off jumps to frame 240. Here only the bounds
        // change to the normal loop, and the voice goes on from frame 40, ahead of the loop's
        // start.
        EXPECT_EQ(voice->resampler.position, 40);
        EXPECT_EQ(voice->resampler.start, 200);
    }
}

TEST(XmKeyOff, AnInstrumentNumberThatNamesNothingFallsBackToTheVoice) {
    ModelBuilder b;
    b.flags(xm_rules);
    b.add_sample(SampleSpec::mono8(400));
    InstrumentSpec instrument;
    instrument.volume_envelope.nodes = {{0, 64}, {10, 0}};
    b.add_instrument(instrument);
    b.add_pattern(1, {});
    ModelPtr model = b.build();
    StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
    ASSERT_NE(attach_voice(state.get(), 0, 1, 1), nullptr);
    vesk_it_channel &channel = state->channel[0];
    // The model has a single instrument, so 40 names nothing and the question of an envelope has
    // to be settled by the instrument the voice was started with.
    channel.instrument = 40;
    channel.volume = 50;
    it_xm_key_off(model.get(), &channel);
    EXPECT_EQ(channel.volume, 50);  // the voice's instrument has an envelope
    // A voice without an instrument at all (a module without instruments).
    ASSERT_NE(attach_voice(state.get(), 0, 1, 0), nullptr);
    it_xm_key_off(model.get(), &channel);
    EXPECT_EQ(channel.volume, 0);
}

TEST(XmKeyOff, NothingWithoutAVoice) {
    ModelBuilder b;
    b.flags(xm_rules);
    b.add_sample(SampleSpec::mono8(400));
    b.add_instrument({});
    b.add_pattern(1, {});
    ModelPtr model = b.build();
    // This channel stands alone, outside any player state, and has no voice. Its instrument has no
    // volume envelope, which would silence it if a voice were playing, so the volume of 50 shows
    // that the missing voice is what stops the key off.
    vesk_it_channel channel{};
    channel.instrument = 1;
    channel.volume = 50;
    it_xm_key_off(model.get(), &channel);
    EXPECT_EQ(channel.volume, 50);
}

}  // namespace
}  // namespace vesk::test
