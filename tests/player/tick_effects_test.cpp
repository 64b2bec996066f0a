// The per-tick effects on the ticks of a row after its first: slides with
// their limits, retrigger, tone portamento and tremor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/internal.h"
#include "support/model_builder.h"
#include "support/tick_player.h"

namespace vesk::test {
namespace {

// Runs the per-tick effects and compares the exact values they leave behind. Most cases use
// PerTick, which sets fields by hand and calls one update function directly, so no row is read and
// the expected numbers follow from the fields alone. Cases that depend on how a row starts an
// effect or hands it to the next row play a real pattern through TickPlayer. The flags choose
// between the IT, XM and Amiga slide rules, and several tests differ only in them.
constexpr int it_linear = VESK_IT_LINEAR_SLIDES;
constexpr int xm_rules = VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES;

// A state whose channel 0 plays a looping sample, ready for the per-tick
// step to run on hand-set values.
struct PerTick {
    ModelPtr model;
    StatePtr state;
    // Points into the state above and owns nothing, so it is valid only as long as that state is.
    vesk_it_channel *channel = nullptr;

    explicit PerTick(int flags = it_linear) {
        ModelBuilder b;
        b.flags(flags);
        // The loop spans the whole sample, so the voice does not run out while a test is ticking.
        b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
        b.add_pattern(1, {});
        model = b.build();
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        attach_voice(state.get(), 0, 1);
        channel = &state->channel[0];
    }
    // Each value is read after its tick, so the starting value is not in the result. Nothing is
    // reset between calls; a second run goes on from where the first stopped.
    std::vector<int> run(int ticks, int (*read)(const PerTick &)) {
        std::vector<int> values;
        for (int i = 0; i < ticks; ++i) {
            it_update_effects(state.get());
            values.push_back(read(*this));
        }
        return values;
    }
};

TEST(TickEffects, GlobalVolumeSlideStopsAtItsEnds) {
    struct {
        int start, slide, end;
    } cases[] = {{120, 15, 128}, {5, -15, 0}, {128, 1, 128}, {60, -10, 50}};
    // 120 + 15 is 135 and stops at 128; 5 - 15 is -10 and stops at 0. The field is an unsigned
    // char, so the limit has to be applied before storing, or -10 would turn into 246.
    for (auto c : cases) {
        PerTick t;
        t.state->global_volume = static_cast<unsigned char>(c.start);
        t.state->global_volume_slide = static_cast<signed char>(c.slide);
        it_update_effects(t.state.get());
        EXPECT_EQ(t.state->global_volume, c.end) << c.start << " " << c.slide;
    }
}

TEST(TickEffects, TempoSlideStaysWithin32And255) {
    struct {
        int start, slide, end;
    } cases[] = {{40, -15, 32}, {250, 15, 255}, {20, 1, 255}, {100, -5, 95}, {255, 1, 255}};
    // 40 - 15 is 25 and is raised to 32, and 250 + 15 is cut to 255. The odd case is 20 + 1: 21 is
    // still under 32, but on an upward slide the result is 255, not 32.
    for (auto c : cases) {
        PerTick t;
        t.state->tempo = static_cast<unsigned char>(c.start);
        t.state->tempo_slide = static_cast<signed char>(c.slide);
        it_update_effects(t.state.get());
        EXPECT_EQ(t.state->tempo, c.end) << c.start << " " << c.slide;
    }
}

TEST(TickEffects, VolumeSlidesOfBothColumnsAddUp) {
    PerTick t(xm_rules);
    t.channel->volume = 30;
    t.channel->volume_slide = 4;
    t.channel->xm_volume_slide = -1;
    // The two slides are summed to 4 - 1 = 3 a tick. The volume then carries on from 39: 39 + 40 -
    // 1 is 78 and stops at 64, and 64 - 70 - 1 is -7 and stops at 0.
    EXPECT_EQ(t.run(3, [](const PerTick &p) { return int{p.channel->volume}; }), (std::vector<int>{33, 36, 39}));
    t.channel->volume_slide = 40;
    EXPECT_EQ(t.run(1, [](const PerTick &p) { return int{p.channel->volume}; }), (std::vector<int>{64}));
    t.channel->volume_slide = -70;
    EXPECT_EQ(t.run(1, [](const PerTick &p) { return int{p.channel->volume}; }), (std::vector<int>{0}));
}

TEST(TickEffects, ItPanSlideClampsAndSurroundIsLeftAlone) {
    PerTick t;
    t.channel->pan = 60;
    t.channel->pan_slide = 8;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->pan, 64);
    EXPECT_EQ(t.channel->fine_pan, 0x4000);
    // The slide of 8 is still set. A pan above 64 is surround and not a position, so sliding it
    // would turn it into an ordinary pan; 68 from the step before was cut to 64 instead.
    t.channel->pan = 100;
    t.channel->fine_pan = 0x6400;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->fine_pan, 0x6400);
}

TEST(TickEffects, XmPanSlide) {
    PerTick t(xm_rules);
    t.channel->fine_pan = 0x2000;
    t.channel->pan_slide = -128;
    it_update_effects(t.state.get());
    // Under XM rules the slide acts on fine_pan, and its ends are 32 and 0x3FE0, which is 255 * 64
    // + 32. They are not 0 and 0x4000 as a plain clamp of the IT range would give.
    EXPECT_EQ(t.channel->fine_pan, 32);
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->fine_pan, 32);
    t.channel->pan_slide = 15;
    t.channel->fine_pan = 0x3F00;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->fine_pan, 0x3FE0);
    t.channel->pan_slide = -1;
    t.channel->fine_pan = 80;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->fine_pan, 32);
}

TEST(TickEffects, ChannelVolumeSlideReachesTheVoice) {
    PerTick t;
    t.channel->channel_volume = 60;
    t.channel->channel_volume_slide = 3;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->channel_volume, 63);
    // The voice keeps its own copy of the channel volume, so the slide must write both or the
    // change would not reach it.
    EXPECT_EQ(t.channel->voice->channel_volume, 63);
    it_update_effects(t.state.get());
    // 63 + 3 is 66, cut to 64.
    EXPECT_EQ(t.channel->channel_volume, 64);
}

// Retrigger from a given volume; the volumes after each retrigger.
std::vector<int> retrigger_volumes(int value, int volume, int count) {
    PerTick t;
    t.channel->volume = static_cast<unsigned char>(volume);
    t.channel->retrig = static_cast<unsigned char>(value);
    // The low four bits are the number of ticks between retriggers and the high four choose the
    // volume change. Starting the countdown at the interval puts the first retrigger a full
    // interval away.
    t.channel->retrig_countdown = value & 0x0F;
    std::vector<int> volumes;
    while (static_cast<int>(volumes.size()) < count) {
        // A restart shows only as position 0, so the position is moved off 0 before each call.
        // Otherwise every call after the first restart would count as another one.
        t.channel->voice->resampler.position = 300;
        it_update_retrigger(t.channel);
        if (t.channel->voice->resampler.position == 0) volumes.push_back(t.channel->volume);
    }
    return volumes;
}

TEST(TickEffects, RetriggerVolumeChanges) {
    // 6 takes two thirds, rounded down: 64, 42, 28, 18, 12. Of the others, F doubles, 5 takes off
    // 16, D adds 16, 7 halves, E multiplies by one and a half, 8 changes nothing and 1 takes off
    // one. Results stay within 0 and 64.
    EXPECT_EQ(retrigger_volumes(0x63, 64, 4), (std::vector<int>{42, 28, 18, 12}));
    EXPECT_EQ(retrigger_volumes(0xF1, 40, 2), (std::vector<int>{64, 64}));
    EXPECT_EQ(retrigger_volumes(0x52, 20, 2), (std::vector<int>{4, 0}));
    EXPECT_EQ(retrigger_volumes(0xD1, 50, 1), (std::vector<int>{64}));
    EXPECT_EQ(retrigger_volumes(0x71, 50, 2), (std::vector<int>{25, 12}));
    EXPECT_EQ(retrigger_volumes(0xE1, 40, 2), (std::vector<int>{60, 64}));
    EXPECT_EQ(retrigger_volumes(0x81, 40, 1), (std::vector<int>{40}));
    EXPECT_EQ(retrigger_volumes(0x11, 0, 1), (std::vector<int>{0}));
}

TEST(TickEffects, RetriggerChangesTheVolumeWithoutAVoice) {
    PerTick t;
    t.channel->volume = 30;
    t.channel->retrig = 0x91;
    t.channel->retrig_countdown = 1;
    vesk_it_voice *voice = t.channel->voice;
    t.channel->voice = nullptr;
    it_update_retrigger(t.channel);
    EXPECT_EQ(t.channel->volume, 31);
    // The voice was only unhooked for the call. Putting it back lets the state free it.
    t.channel->voice = voice;
}

TEST(TickEffects, ItRetriggerOnANoteRestartsOnEveryLaterTick) {
    ModelBuilder b;
    b.flags(it_linear);
    SampleSpec sample = SampleSpec::mono8(1000).with_loop(0, 1000);
    sample.default_volume = 40;
    b.add_sample(sample);
    // The volume of -1 means the event sets none, so the note starts at the sample's default of
    // 40. The interval is 1, and F doubles 40 to 80, which is cut to 64 on the first retrigger.
    b.add_pattern(2, {{0, 0, 60, 1, -1, VESK_IT_RETRIGGER_NOTE, 0xF1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.channel(0).volume, 40);  // the first retrigger is a tick away
    // Row 0 lasts six ticks, so ticks 2 to 6 are its later ticks and no new row gets in the way.
    for (int tick = 2; tick <= 6; ++tick) {
        player.voice(0)->resampler.position = 300;
        player.tick();
        EXPECT_EQ(player.voice(0)->resampler.position, 0) << tick;
        EXPECT_EQ(player.channel(0).volume, 64) << tick;
    }
}

TEST(TickEffects, Q30RetriggersEveryTick) {
    ModelBuilder b;
    b.flags(it_linear);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    // The interval digit is 0, which still retriggers on every tick. The 3 takes off 4 each time,
    // so 40 becomes 36, 32 and 28, with the first tick leaving it alone.
    b.add_pattern(2, {{0, 0, 60, 1, 40, VESK_IT_RETRIGGER_NOTE, 0x30}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    std::vector<int> volumes;
    for (int tick = 2; tick <= 4; ++tick) {
        player.tick();
        volumes.push_back(player.channel(0).volume);
    }
    EXPECT_EQ(volumes, (std::vector<int>{36, 32, 28}));
}

TEST(TickEffects, XmRetriggerIntervalIsClearedByTheNextRow) {
    ModelBuilder b;
    b.flags(xm_rules);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_instrument({});
    b.add_pattern(2, {{0, 0, 60, 1, -1, VESK_IT_XM_RETRIGGER_NOTE, 2}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // Six ticks end on the last tick of row 0, where the interval is still set. The seventh starts
    // row 1, which has no effect, and must clear both the interval and the countdown.
    player.ticks(6);
    EXPECT_EQ(player.channel(0).xm_retrig, 2);
    player.tick();
    EXPECT_EQ(player.channel(0).xm_retrig, 0);
    EXPECT_EQ(player.channel(0).retrig_countdown, 0);
}

// ---------------------------------------------------------------------------
// Tone portamento

TEST(TickEffects, LinearTonePortamentoReachesItsTarget) {
    PerTick t;
    vesk_it_voice *voice = t.channel->voice;
    voice->note = 60;
    t.channel->toneporta_target = 62;
    t.channel->toneporta_speed = 0x0C * 16;
    // A semitone is 256 slide units here, so two of them are 512. The third tick would reach 576
    // and is held at 512. The target is then cleared to 255, while the note stays 60 and the slide
    // carries the distance.
    EXPECT_EQ(t.run(3, [](const PerTick &p) { return p.channel->voice->slide; }), (std::vector<int>{192, 384, 512}));
    EXPECT_EQ(t.channel->toneporta_target, 255);
    EXPECT_EQ(voice->note, 60);
}

TEST(TickEffects, LinearTonePortamentoLandingExactlyKeepsItsTarget) {
    PerTick t;
    t.channel->voice->note = 62;
    t.channel->toneporta_target = 60;
    t.channel->toneporta_speed = 256;
    EXPECT_EQ(t.run(3, [](const PerTick &p) { return p.channel->voice->slide; }),
              (std::vector<int>{-256, -512, -512}));
    // Two steps of 256 land exactly on -512. Only overshooting clears the target, so it stays set,
    // and the third tick must not move the slide any further.
    EXPECT_EQ(t.channel->toneporta_target, 60);
}

TEST(TickEffects, AmigaTonePortamentoEndsOnTheTargetNote) {
    for (int direction : {+1, -1}) {
        PerTick t(0);
        vesk_it_voice *voice = t.channel->voice;
        voice->note = 60;
        t.channel->toneporta_target = static_cast<unsigned char>(60 + 2 * direction);
        t.channel->toneporta_speed = 64;
        int ticks = 0;
        // The number of ticks depends on the pitch, so the loop waits for the target to clear; the
        // limit of 10000 ends it if that never happens.
        while (t.channel->toneporta_target != 255 && ticks < 10000) {
            it_update_effects(t.state.get());
            ++ticks;
            if (t.channel->toneporta_target != 255) {
                EXPECT_GT(voice->slide * direction, 0);
            }
        }
        EXPECT_LT(ticks, 10000);
        EXPECT_GT(ticks, 1);
        // Unlike the linear slide, the Amiga one finishes by making the target the voice's note
        // and setting the slide back to 0.
        EXPECT_EQ(voice->note, 60 + 2 * direction);
        EXPECT_EQ(voice->slide, 0);
    }
}

TEST(TickEffects, TonePortamentoNeedsASpeedAndATarget) {
    PerTick t;
    t.channel->toneporta_target = 70;
    t.channel->toneporta_speed = 0;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->voice->slide, 0);
    t.channel->toneporta_target = 255;
    t.channel->toneporta_speed = 100;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->voice->slide, 0);
}

TEST(TickEffects, PortamentoAddsToTheSlideOnEveryTick) {
    PerTick t;
    t.channel->portamento = -48;
    EXPECT_EQ(t.run(3, [](const PerTick &p) { return p.channel->voice->slide; }), (std::vector<int>{-48, -96, -144}));
    // The slide saturates rather than wrapping.
    t.channel->voice->slide = INT32_MIN + 10;
    it_update_effects(t.state.get());
    EXPECT_EQ(t.channel->voice->slide, INT32_MIN);
}

// ---------------------------------------------------------------------------
// Tremor

TEST(TickEffects, TremorOverConsecutiveRowsKeepsItsPhase) {
    ModelBuilder b;
    b.flags(it_linear | VESK_IT_OLD_EFFECTS).speed(3);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    // With old effects each digit counts one more, so 0x23 gives three ticks on and four off. The
    // 0x00 on later rows reuses that value. The cycle of seven does not fit rows of three ticks,
    // so a restart at any row would break the expected string.
    b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_TREMOR, 0x23},
                      {1, 0, -1, 0, -1, VESK_IT_TREMOR, 0x00},
                      {2, 0, -1, 0, -1, VESK_IT_TREMOR, 0x00},
                      {3, 0, -1, 0, -1, VESK_IT_TREMOR, 0x00}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    std::string phases;
    for (int tick = 0; tick < 12; ++tick) {
        player.tick();
        phases += it_voice_volume(player.state(), player.voice(0), 1.0f) > 0 ? 'A' : '-';
    }
    EXPECT_EQ(phases, "AAA----AAA--");
}

TEST(TickEffects, TremorNeedsAVoiceAndItsActiveBit) {
    vesk_it_channel channel{};
    channel.tremor_state = 0xC5;  // active, but the channel has no voice
    it_update_tremor(&channel);
    EXPECT_EQ(channel.tremor_state, 0xC5);
    PerTick t;
    t.channel->tremor_state = 0x45;  // a voice, but not active on this row
    // 0xC5 and 0x45 differ only in the top bit, which marks the tremor as active on this row. Only
    // with that bit and a voice does the count go down, from 0xC5 to 0xC4.
    it_update_tremor(t.channel);
    EXPECT_EQ(t.channel->tremor_state, 0x45);
    t.channel->tremor_state = 0xC5;
    it_update_tremor(t.channel);
    EXPECT_EQ(t.channel->tremor_state, 0xC4);
}

}  // namespace
}  // namespace vesk::test
