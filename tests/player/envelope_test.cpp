// Envelope stepping under IT and XM rules, fadeout and auto-vibrato ramps,
// traced step by step.
#include <gtest/gtest.h>

#include <vector>

#include "player/internal.h"
#include "support/model_builder.h"

using namespace vesk;
using namespace vesk::test;

namespace {

// Steps envelopes directly, then through it_update_voice on a voice set up by VoiceFixture, and
// compares the sequences of values with ones worked out by hand. Nodes are (time, value) pairs in
// time order, and the output is the node value times 256. IT stepping outputs the current position
// and then moves on, so its state starts at tick 0; XM stepping moves first, so its state starts
// at -1. The step helpers change the caller's state, so a second call goes on where the first
// stopped, which is how tests release a sustain midway.
vesk_it_envelope make_envelope(std::vector<std::pair<int, int>> nodes, int flags = VESK_IT_ENV_ON) {
    vesk_it_envelope envelope{};
    envelope.flags = static_cast<unsigned char>(flags);
    envelope.n_nodes = static_cast<unsigned char>(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) {
        envelope.node_t[i] = static_cast<uint16_t>(nodes[i].first);
        envelope.node_y[i] = static_cast<signed char>(nodes[i].second);
    }
    return envelope;
}

// What one IT tick leaves: the envelope's output and the return value, which turns 1 once the last
// node is reached and stays so while its value is held.
struct Step {
    int32_t value;
    int result;
};

std::vector<Step> it_steps(const vesk_it_envelope &envelope, vesk_it_voice &voice, vesk_it_voice_envelope &state,
                           int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; i++) {
        int result = it_envelope_tick(&voice, &envelope, &state);
        steps.push_back({state.value, result});
    }
    return steps;
}

// The XM counterpart of it_steps. It keeps no end marker, because these tests judge XM envelopes
// by their values alone.
std::vector<int32_t> xm_values(const vesk_it_envelope &envelope, vesk_it_voice &voice, vesk_it_voice_envelope &state,
                               int count) {
    std::vector<int32_t> values;
    for (int i = 0; i < count; i++) {
        it_xm_envelope_tick(&voice, &envelope, &state);
        values.push_back(state.value);
    }
    return values;
}

std::vector<int32_t> values_of(const std::vector<Step> &steps) {
    std::vector<int32_t> values;
    for (const Step &step : steps) values.push_back(step.value);
    return values;
}

}  // namespace

TEST(EnvelopeValue, InterpolatesBetweenNodesAndHoldsAtTheEnds) {
    vesk_it_envelope envelope = make_envelope({{0, 0}, {4, 64}, {4, 32}, {8, 16}});
    struct Case {
        // next_node is the node ahead, so the value lies between nodes next_node - 1 and
        // next_node. Outside the list the tick is ignored and the nearest end node counts.
        int next_node, tick;
        int32_t value;
    } cases[] = {
        {-3, 100, 0},          // before the first node: its value
        {0, 2, 0},
        {1, 1, 4096},          // a quarter of the way to 64 x 256
        {1, 3, 12288},
        {2, 4, 16384},         // two nodes at one time: the earlier one's value
        {3, 6, 6144},          // 32 x 256 toward 16 x 256, halfway
        {4, 0, 4096},          // past the last node: its value
        {25, 0, 4096},
    };
    for (const Case &c : cases) {
        // No case expects -1, so a call that left the value unwritten would fail.
        vesk_it_voice_envelope state{c.next_node, c.tick, -1};
        it_envelope_value(&envelope, &state);
        EXPECT_EQ(state.value, c.value) << "node " << c.next_node << " tick " << c.tick;
    }
}

TEST(EnvelopeValue, WidensTheProductForDamagedNodeValues) {
    // Node values beyond -64..64 over a long distance overflow 32 bits.
    vesk_it_envelope envelope = make_envelope({{0, -128}, {65535, 127}});
    vesk_it_voice_envelope state{1, 65534, 0};
    it_envelope_value(&envelope, &state);
    // 65280 * 65534 is 4278059520, about twice what a signed 32-bit integer holds, so the widening
    // must come before the multiplication. Dividing by 65535 gives 65279, and -32768 + 65279 =
    // 32511.
    int64_t expected = -128 * 256 + static_cast<int64_t>(255 * 256) * 65534 / 65535;
    EXPECT_EQ(state.value, expected);
}

TEST(EnvelopeValue, EmptyEnvelopeReadsZero) {
    vesk_it_envelope envelope = make_envelope({});
    // A node value beyond the count of 0. Reading it anyway would give 50 * 256 = 12800, and
    // leaving the state alone would give 1234.
    envelope.node_y[0] = 50;
    vesk_it_voice_envelope state{0, 0, 1234};
    it_envelope_value(&envelope, &state);
    EXPECT_EQ(state.value, 0);
}

TEST(ItEnvelope, StepsThroughTheNodesAndReportsTheEnd) {
    vesk_it_envelope envelope = make_envelope({{0, 0}, {4, 64}, {8, 32}});
    vesk_it_voice voice{};
    vesk_it_voice_envelope state{};
    std::vector<Step> steps = it_steps(envelope, voice, state, 10);
    // Climbs 64 * 256 / 4 = 4096 a tick to node 1, then falls 32 * 256 / 4 = 2048 a tick. The
    // ninth value is node 2's, at time 8, and that tick is the first to report the end.
    std::vector<int32_t> expected = {0, 4096, 8192, 12288, 16384, 14336, 12288, 10240, 8192, 8192};
    EXPECT_EQ(values_of(steps), expected);
    for (int i = 0; i < 8; i++) EXPECT_EQ(steps[i].result, 0) << i;
    EXPECT_EQ(steps[8].result, 1);
    EXPECT_EQ(steps[9].result, 1);
}

TEST(ItEnvelope, SustainLoopOfOneNodeHoldsUntilReleased) {
    vesk_it_envelope envelope = make_envelope({{0, 64}, {2, 32}, {4, 0}}, VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN);
    envelope.sus_loop_start = envelope.sus_loop_end = 1;
    vesk_it_voice voice{};
    vesk_it_voice_envelope state{};
    EXPECT_EQ(values_of(it_steps(envelope, voice, state, 6)),
              (std::vector<int32_t>{16384, 12288, 8192, 8192, 8192, 8192}));
    voice.flags |= VESK_IT_VOICE_SUSTAIN_RELEASED;
    std::vector<Step> released = it_steps(envelope, voice, state, 3);
    // The first tick after the release still shows 8192, because the held position is output
    // before the step. The third reaches the last node and reports the end.
    EXPECT_EQ(values_of(released), (std::vector<int32_t>{8192, 4096, 0}));
    EXPECT_EQ(released[2].result, 1);
}

TEST(ItEnvelope, SustainHidesTheNormalLoopUntilReleased) {
    vesk_it_envelope envelope = make_envelope({{0, 0}, {2, 64}, {4, 32}, {6, 16}},
                                              VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN | VESK_IT_ENV_LOOP);
    envelope.sus_loop_start = envelope.sus_loop_end = 1;
    envelope.loop_start = 2;
    envelope.loop_end = 3;
    vesk_it_voice voice{};
    vesk_it_voice_envelope state{};
    EXPECT_EQ(values_of(it_steps(envelope, voice, state, 5)), (std::vector<int32_t>{0, 8192, 16384, 16384, 16384}));
    // Voice and state go on from the hold at node 1. With the sustain out of the way, the loop
    // flag that was set all along takes effect.
    voice.flags |= VESK_IT_VOICE_SUSTAIN_RELEASED;
    // The loop from node 2 to node 3 outputs node 2's value after the step
    // that reached node 3's time; node 3's own value never shows.
    EXPECT_EQ(values_of(it_steps(envelope, voice, state, 8)),
              (std::vector<int32_t>{16384, 12288, 8192, 6144, 8192, 6144, 8192, 6144}));
}

TEST(ItEnvelope, DamagedIndicesStayWithinTheNodes) {
    struct Case {
        const char *name;
        int n_nodes;
        int flags;
        int loop_start, loop_end, sus_start, sus_end;
    } cases[] = {
        {"no nodes", 0, VESK_IT_ENV_ON | VESK_IT_ENV_LOOP, 0, 0, 0, 0},
        {"node count above 25", 200, VESK_IT_ENV_ON, 0, 0, 0, 0},
        {"loop beyond the nodes", 3, VESK_IT_ENV_ON | VESK_IT_ENV_LOOP, 30, 200, 0, 0},
        {"loop backwards", 3, VESK_IT_ENV_ON | VESK_IT_ENV_LOOP, 2, 1, 0, 0},
        {"sustain beyond the nodes", 3, VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN, 0, 0, 40, 250},
        {"sustain backwards", 3, VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN, 0, 0, 2, 0},
    };
    for (const Case &c : cases) {
        vesk_it_envelope envelope{};
        envelope.flags = static_cast<unsigned char>(c.flags);
        envelope.n_nodes = static_cast<unsigned char>(c.n_nodes);
        for (int i = 0; i < 25; i++) {
            // Node i lies at time 2 * i with value i, so the final value tells which node the
            // envelope stopped at. Even 25 nodes end at time 48, well within the 200 steps
            // allowed.
            envelope.node_t[i] = static_cast<uint16_t>(i * 2);
            envelope.node_y[i] = static_cast<signed char>(i);
        }
        envelope.loop_start = static_cast<unsigned char>(c.loop_start);
        envelope.loop_end = static_cast<unsigned char>(c.loop_end);
        envelope.sus_loop_start = static_cast<unsigned char>(c.sus_start);
        envelope.sus_loop_end = static_cast<unsigned char>(c.sus_end);
        // A count above 25 is treated as 25, so a count of 200 must end at 24 * 256 = 6144.
        int nodes = std::min(c.n_nodes, 25);
        vesk_it_voice voice{};
        vesk_it_voice_envelope state{};
        int ended_at = -1;
        for (int step = 0; step < 200 && ended_at < 0; step++)
            if (it_envelope_tick(&voice, &envelope, &state)) ended_at = step;
        // Unusable loops and sustains are ignored: the envelope runs to its
        // last node (at once when it has none) and holds its value there.
        EXPECT_GE(ended_at, 0) << c.name;
        EXPECT_EQ(state.value, nodes ? (nodes - 1) * 256 : 0) << c.name;

        // The XM stepper gets the same envelope from its own starting tick. All 200 steps are run,
        // so it must also hold the last value after arriving.
        vesk_it_voice_envelope xm_state{0, -1, 0};
        for (int step = 0; step < 200; step++) it_xm_envelope_tick(&voice, &envelope, &xm_state);
        EXPECT_EQ(xm_state.value, nodes ? (nodes - 1) * 256 : 0) << c.name;
    }
}

TEST(XmEnvelope, SustainPointAtTheFirstNodeHoldsFromTheFirstTick) {
    vesk_it_envelope envelope = make_envelope({{0, 48}, {10, 0}}, VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN);
    vesk_it_voice voice{};
    vesk_it_voice_envelope state{0, -1, 0};
    EXPECT_EQ(xm_values(envelope, voice, state, 4), (std::vector<int32_t>{12288, 12288, 12288, 12288}));
    voice.flags |= VESK_IT_VOICE_SUSTAIN_RELEASED;
    // XM moves before it reads, so the release shows at once: 12288 / 10 is 1228.8 a tick, and the
    // fraction is dropped from the distance covered, giving 1228 and then 2457.
    EXPECT_EQ(xm_values(envelope, voice, state, 2), (std::vector<int32_t>{12288 - 1228, 12288 - 2457}));
}

TEST(XmEnvelope, SingleNodeHoldsItsValue) {
    vesk_it_envelope envelope = make_envelope({{0, 40}});
    vesk_it_voice voice{};
    vesk_it_voice_envelope state{0, -1, 0};
    EXPECT_EQ(xm_values(envelope, voice, state, 3), (std::vector<int32_t>{10240, 10240, 10240}));
}

TEST(XmEnvelope, LoopJumpsBackWhenTheTickReachesTheLoopEnd) {
    vesk_it_envelope envelope = make_envelope({{0, 0}, {4, 64}, {8, 0}}, VESK_IT_ENV_ON | VESK_IT_ENV_LOOP);
    envelope.loop_start = 1;
    envelope.loop_end = 2;
    vesk_it_voice voice{};
    vesk_it_voice_envelope state{0, -1, 0};
    // The tick that reaches time 8 goes back to time 4 before the value is read, so 4096 is
    // followed by 16384 and node 2's 0 never appears. The loop repeats every four ticks.
    EXPECT_EQ(xm_values(envelope, voice, state, 13),
              (std::vector<int32_t>{0, 4096, 8192, 12288, 16384, 12288, 8192, 4096, 16384, 12288, 8192, 4096,
                                    16384}));
}

TEST(XmEnvelope, OffEnvelopeIsNotStepped) {
    vesk_it_envelope envelope = make_envelope({{0, 10}, {4, 20}}, 0);
    vesk_it_voice voice{};
    // Had the envelope been stepped, tick 0 would have given 10 * 256 = 2560 in place of the
    // planted 77.
    vesk_it_voice_envelope state{0, -1, 77};
    it_xm_envelope_tick(&voice, &envelope, &state);
    EXPECT_EQ(state.tick, -1);
    EXPECT_EQ(state.value, 77);
}

namespace {

// A model with one instrument, and a voice of it on channel 0.
struct VoiceFixture : ::testing::Test {
    // Declared before state and so destroyed after it, because the state is created from a plain
    // pointer to this model.
    ModelPtr model;
    StatePtr state;
    vesk_it_voice *voice = nullptr;

    // Each test calls this first, since there is no SetUp. It returns void because the ASSERT
    // macros require that.
    void make(InstrumentSpec instrument, int model_flags = 0, SampleSpec sample = SampleSpec::mono8(1000)) {
        ModelBuilder builder;
        builder.flags(model_flags);
        builder.add_sample(sample);
        builder.add_instrument(std::move(instrument));
        builder.add_pattern(64, {});
        model = builder.build();
        ASSERT_TRUE(model);
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        voice = attach_voice(state.get(), 0, 1, 1);
        ASSERT_TRUE(voice);
    }

    // Ticks until the voice ends; -1 when it is still going after `limit`.
    int ticks_until_ended(int limit) {
        for (int tick = 1; tick <= limit; tick++) {
            it_update_voice(model.get(), voice);
            if (voice->flags & VESK_IT_VOICE_ENDED) return tick;
        }
        return -1;
    }
};

}  // namespace

TEST_F(VoiceFixture, ItVolumeEnvelopeEndingAtZeroEndsTheVoice) {
    InstrumentSpec instrument;
    instrument.volume_envelope.nodes = {{0, 64}, {2, 0}};
    make(instrument);
    // The ticks output 64, 32 and 0 times 256. The third reaches the last node, and an envelope
    // that ends at zero ends the voice without waiting for a fadeout.
    EXPECT_EQ(ticks_until_ended(10), 3);
    EXPECT_TRUE(voice->flags & VESK_IT_VOICE_FADING);
}

TEST_F(VoiceFixture, ItVolumeEnvelopeEndingAboveZeroFadesOut) {
    InstrumentSpec instrument;
    instrument.volume_envelope.nodes = {{0, 64}, {2, 32}};
    instrument.fadeout = 256;
    make(instrument);
    // These two ticks output the values at times 0 and 1, so the end is not yet reached and no
    // fade has begun.
    for (int tick = 0; tick < 2; tick++) it_update_voice(model.get(), voice);
    EXPECT_FALSE(voice->flags & VESK_IT_VOICE_FADING);
    std::vector<int32_t> fadeouts;
    for (int tick = 0; tick < 4; tick++) {
        it_update_voice(model.get(), voice);
        fadeouts.push_back(voice->fadeout);
    }
    // The tick that reaches the last node also takes the first fade step, 1024 - 256 = 768. The
    // fourth leaves 0, which ends an IT voice.
    EXPECT_EQ(fadeouts, (std::vector<int32_t>{768, 512, 256, 0}));
    EXPECT_TRUE(voice->flags & VESK_IT_VOICE_ENDED);
}

TEST_F(VoiceFixture, XmVoiceFadedToZeroStays) {
    InstrumentSpec instrument;
    instrument.fadeout = 600;
    make(instrument, VESK_IT_XM_MODE);
    voice->flags |= VESK_IT_VOICE_FADING;
    // The counter goes from 1024 to 424 and then stops at 0 instead of going negative. The voice
    // is not marked as ended, so it stays on its channel.
    EXPECT_EQ(ticks_until_ended(5), -1);
    EXPECT_EQ(voice->fadeout, 0);
}

TEST_F(VoiceFixture, DamagedFadeoutAmountKeepsTheCounterInRange) {
    InstrumentSpec instrument;
    instrument.fadeout = INT32_MIN;
    make(instrument);
    voice->flags |= VESK_IT_VOICE_FADING;
    it_update_voice(model.get(), voice);
    // Taking INT32_MIN away from 1024 does not fit in 32 bits, and the true result is far above
    // the range. The counter must stay at its top.
    EXPECT_EQ(voice->fadeout, 1024);
}

TEST_F(VoiceFixture, XmRulesStepVolumeAndPanButNotPitch) {
    InstrumentSpec instrument;
    instrument.volume_envelope.nodes = {{0, 32}, {4, 64}};
    instrument.pan_envelope.nodes = {{0, -32}, {4, 32}};
    instrument.pitch_envelope.nodes = {{0, 16}, {4, 32}};
    make(instrument, VESK_IT_XM_MODE);
    it_update_voice(model.get(), voice);
    it_update_voice(model.get(), voice);
    EXPECT_EQ(voice->vol_env.value, 32 * 256 + 32 * 256 / 4);
    EXPECT_EQ(voice->pan_env.value, -32 * 256 + 64 * 256 / 4);
    // Only the pitch envelope is left where it was; the other two have reached time 1, a quarter
    // of the way to their second node.
    EXPECT_EQ(voice->pitch_env.tick, 0);
}

TEST_F(VoiceFixture, ItRulesStepAllThreeEnvelopes) {
    InstrumentSpec instrument;
    instrument.volume_envelope.nodes = {{0, 32}, {4, 64}};
    instrument.pan_envelope.nodes = {{0, -32}, {4, 32}};
    instrument.pitch_envelope.nodes = {{0, 16}, {4, 32}};
    make(instrument);
    it_update_voice(model.get(), voice);
    it_update_voice(model.get(), voice);
    EXPECT_EQ(voice->vol_env.value, 32 * 256 + 32 * 256 / 4);
    EXPECT_EQ(voice->pan_env.value, -32 * 256 + 64 * 256 / 4);
    EXPECT_EQ(voice->pitch_env.value, 16 * 256 + 16 * 256 / 4);
}

TEST_F(VoiceFixture, AutoVibratoRamps) {
    SampleSpec sample = SampleSpec::mono8(1000);
    sample.vibrato_speed = 100;
    sample.vibrato_depth = 2;
    sample.vibrato_rate = 200;
    make(InstrumentSpec{}, 0, sample);
    std::vector<int32_t> it_depths;
    std::vector<int> positions;
    for (int tick = 0; tick < 4; tick++) {
        it_update_voice(model.get(), voice);
        it_depths.push_back(voice->autovib_depth);
        positions.push_back(voice->autovib_pos);
    }
    // IT: the rate accumulates up to depth x 256.
    EXPECT_EQ(it_depths, (std::vector<int32_t>{200, 400, 512, 512}));
    // The position advances by the speed of 100 and wraps at 256, so 300 becomes 44.
    EXPECT_EQ(positions, (std::vector<int>{100, 200, 44, 144}));

    // The same model and voice are switched to XM rules, so the depth built up under IT rules has
    // to be cleared first. Under XM the field counts ticks up to the rate and is not itself a
    // depth.
    model->flags |= VESK_IT_XM_MODE;
    model->sample[0].vibrato_rate = 3;
    voice->autovib_depth = 0;
    std::vector<int32_t> xm_depths;
    for (int tick = 0; tick < 5; tick++) {
        it_update_voice(model.get(), voice);
        xm_depths.push_back(voice->autovib_depth);
    }
    // XM: a sweep of vibrato_rate ticks.
    EXPECT_EQ(xm_depths, (std::vector<int32_t>{1, 2, 3, 3, 3}));
}

TEST_F(VoiceFixture, ItAutoVibratoWithRateZeroBuildsNoDepth) {
    SampleSpec sample = SampleSpec::mono8(1000);
    sample.vibrato_depth = 32;
    make(InstrumentSpec{}, 0, sample);
    for (int tick = 0; tick < 10; tick++) it_update_voice(model.get(), voice);
    // The rate is what gets added per tick, so a depth of 32 only sets a ceiling that is never
    // approached.
    EXPECT_EQ(voice->autovib_depth, 0);
}

TEST_F(VoiceFixture, VibratoAndTremoloPhasesOfForegroundVoicesOnly) {
    make(InstrumentSpec{});
    voice->vibrato_speed = 10;
    voice->vibrato_count = 2;
    voice->tremolo_speed = 50;
    vesk_it_voice *background = attach_voice(state.get(), 1, 1, 1, 0);
    ASSERT_TRUE(background);
    background->vibrato_speed = 10;
    background->vibrato_count = 1;
    it_advance_vibrato_tremolo(state.get());
    it_advance_vibrato_tremolo(state.get());
    // Two calls, each adding speed 10 * 4 * count 2 = 80. The tremolo adds 50 * 4 = 200 a call,
    // and 400 wraps to 144. The background voice would stand at 80 had it been advanced.
    EXPECT_EQ(voice->vibrato_pos, 160);
    EXPECT_EQ(voice->tremolo_pos, (400 % 256));
    EXPECT_EQ(background->vibrato_pos, 0);
}
