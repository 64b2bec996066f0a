// Creating, copying and ending playback states, and unloading models.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/model_builder.h"

using namespace vesk;
using namespace vesk::test;

namespace {

// Builds `patterns` empty 64-row patterns, numbered from 0. The order values go in as given, so a
// test can list markers or a number with no pattern behind it.
ModelPtr model_with_orders(std::vector<int> orders, int patterns) {
    ModelBuilder builder;
    for (int i = 0; i < patterns; i++) builder.add_pattern(64, {});
    builder.orders(std::move(orders));
    return builder.build();
}

// Puts allocation failures back to "never" whatever a test does.
struct AllocationGuard {
    // A failed ASSERT returns from the test body at once, past any reset further down; the
    // destructor still runs then, so the failure setting does not leak into the next test.
    ~AllocationGuard() { vesk::testing::fail_allocations_after(-1); }
};

}  // namespace

TEST(PlaybackState, StartOrderMustLieWithinTheOrderList) {
    ModelPtr model = model_with_orders({0, 1}, 2);
    ASSERT_TRUE(model);
    struct Case {
        int order;
        // For a list of two orders, 2 is still accepted: the position just behind the last entry
        // counts as a start, 3 does not.
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {-1, false}, {-1000, false}};
    for (const Case &c : cases) {
        StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, c.order));
        EXPECT_EQ(state != nullptr, c.accepted) << c.order;
        if (state) {
            EXPECT_EQ(state->order, c.order);
            // The walk stands one order before the start, so a start at order 0 leaves it at -1.
            EXPECT_EQ(state->walk_order, c.order - 1);
        }
    }
}

TEST(PlaybackState, OrderListMustBePlayableFromItsFirstEntry) {
    struct Case {
        std::vector<int> orders;
        int start;
        // Whatever the start, the list is read from entry 0: 254 is passed over, while 255 ends
        // the search. So {254, 254, 3} reaches pattern 3, the last of the four, {254, 255, 3}
        // stops before it, and {254, 254} runs out of entries. {255, 0} is refused even though its
        // start entry 0 names a pattern.
        bool accepted;
    } cases[] = {
        {{254, 254, 3}, 0, true},
        {{254, 255, 3}, 0, false},
        {{254, 254}, 0, false},
        {{4}, 0, false},        // names no pattern
        {{0, 255, 1}, 1, true}, // the start order's own entry does not matter
        {{255, 0}, 1, false},
    };
    for (const Case &c : cases) {
        ModelPtr model = model_with_orders(c.orders, 4);
        ASSERT_TRUE(model);
        StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, c.start));
        EXPECT_EQ(state != nullptr, c.accepted) << "first entry " << c.orders[0];
    }
}

TEST(PlaybackState, NullModelGivesNoState) {
    EXPECT_EQ(it_init_sigrenderer_at_order(nullptr, 2, 0), nullptr);
    // The callbacks and the click removers are handed over with the call. The test keeps no
    // pointer to the click removers, so the callee has to release them even when it returns no
    // state.
    auto *callbacks = static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks)));
    EXPECT_EQ(it_init_sigrenderer(nullptr, 2, 0, callbacks, vesk_create_click_remover_array(2)), nullptr);
}

TEST(PlaybackState, ChannelsStartFromTheModel) {
    ModelBuilder builder;
    builder.add_pattern(64, {});
    // 0xA0 is 128 + 32: the top bit turns into the muted flag and the remaining 32 is the pan.
    // Channels 6 and 7 have that bit clear and keep 64 and 100 whole.
    builder.channel_pan(5, 0xA0).channel_pan(6, 64).channel_pan(7, 100).channel_volume(5, 40);
    builder.global_volume(0x180).speed(3);
    ModelPtr model = builder.build();
    ASSERT_TRUE(model);
    StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
    ASSERT_TRUE(state);

    const vesk_it_channel &muted = state->channel[5];
    EXPECT_EQ(muted.flags, static_cast<uint32_t>(VESK_IT_CHANNEL_MUTED));
    EXPECT_EQ(muted.pan, 32);
    // The fine pan is the pan times 256, without the mute bit: 32 gives 0x2000, and 64 below gives
    // 0x4000.
    EXPECT_EQ(muted.fine_pan, 0x2000);
    EXPECT_EQ(muted.channel_volume, 40);
    EXPECT_EQ(state->channel[6].flags, 0u);
    EXPECT_EQ(state->channel[6].fine_pan, 0x4000);
    EXPECT_EQ(state->channel[7].pan, 100);
    EXPECT_EQ(state->channel[7].fine_pan, 100 << 8);
    for (const vesk_it_channel &channel : state->channel) {
        EXPECT_EQ(channel.volume, 64);
        EXPECT_EQ(channel.filter_cutoff, 127);
        EXPECT_EQ(channel.filter_resonance, 0);
        EXPECT_EQ(channel.toneporta_target, 255);
        EXPECT_EQ(channel.voice, nullptr);
        EXPECT_EQ(channel.loop_count, 0);
    }
    for (const vesk_it_voice *voice : state->voice) EXPECT_EQ(voice, nullptr);

    EXPECT_EQ(state->global_volume, 0x80);
    EXPECT_EQ(state->speed, 3);
    // The tick counter starts at 1, not at the model's speed of 3, and the time to the next tick
    // further down is 0.
    EXPECT_EQ(state->ticks_left, 1);
    EXPECT_EQ(state->row_repeats, 1);
    EXPECT_EQ(state->row, 0);
    // 0xFFFE lies far outside the 64-row pattern, so the walk starts on no real row, unlike `row`,
    // which starts at 0.
    EXPECT_EQ(state->walk_row, 0xFFFE);
    EXPECT_EQ(state->pattern_rows, 0);
    EXPECT_EQ(state->time_to_tick, 0);
    EXPECT_EQ(state->time_to_tick_frac, 0);
    // No callbacks were passed in here: this way of creating a state allocates the record itself
    // and leaves its hooks null.
    ASSERT_TRUE(state->callbacks);
    EXPECT_EQ(state->callbacks->loop, nullptr);
    EXPECT_EQ(state->callbacks->xm_speed_zero, nullptr);
    EXPECT_EQ(state->callbacks->midi, nullptr);
    EXPECT_TRUE(state->click_remover);
}

TEST(PlaybackState, XmRulesStartChannelsSilent) {
    ModelBuilder builder;
    builder.add_pattern(64, {});
    // The same model without this flag starts its channels at volume 64, as the test above shows.
    builder.flags(VESK_IT_XM_MODE);
    ModelPtr model = builder.build();
    ASSERT_TRUE(model);
    StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
    ASSERT_TRUE(state);
    for (const vesk_it_channel &channel : state->channel) EXPECT_EQ(channel.volume, 0);
}

TEST(PlaybackState, TempoKeepsItsLowByteButNeverZero) {
    struct Case {
        // 300 is 256 + 44 and keeps 44. 256 and 512 have a low byte of 0, which becomes 255. 0 and
        // -256 give 125 instead: the low byte of -256 is 0 too, so that case has to be told apart
        // before the value is cut to a byte.
        int model_tempo, state_tempo;
    } cases[] = {{125, 125}, {300, 44}, {255, 255}, {256, 255}, {512, 255}, {0, 125}, {-256, 125}};
    for (const Case &c : cases) {
        ModelBuilder builder;
        builder.add_pattern(64, {});
        builder.tempo(c.model_tempo);
        ModelPtr model = builder.build();
        ASSERT_TRUE(model);
        StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->tempo, c.state_tempo) << c.model_tempo;
    }
}

TEST(PlaybackState, CreationSurvivesEveryAllocationFailure) {
    AllocationGuard guard;
    // The model is built while allocations still work, so the counts below cover only those made
    // for the state.
    ModelPtr model = model_with_orders({0}, 1);
    ASSERT_TRUE(model);
    bool succeeded = false;
    // Each pass lets one more allocation succeed than the last, so creation breaks off at each of
    // its allocations in turn until it gets through. The bound of 20 ends the loop if it does not.
    for (long successes = 0; successes < 20 && !succeeded; successes++) {
        vesk::testing::fail_allocations_after(successes);
        StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
        vesk::testing::fail_allocations_after(-1);
        succeeded = state != nullptr;
    }
    EXPECT_TRUE(succeeded);
}

namespace {

// A state with one voice on channel 3 and a background voice in slot 5 that belongs to channel 7.
// A failed ASSERT in SetUp keeps the test body from running, so the tests can use both pointers
// unchecked.
struct CopyFixture : ::testing::Test {
    ModelPtr model;
    StatePtr state;

    void SetUp() override {
        ModelBuilder builder;
        // Playback that runs past frame 200 goes back into 100 to 199, which lets the tests below
        // tell from the position that a voice has looped.
        builder.add_sample(SampleSpec::mono8(1000).with_loop(100, 200));
        builder.add_pattern(64, {});
        model = builder.build();
        ASSERT_TRUE(model);
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        ASSERT_TRUE(attach_voice(state.get(), 3, 1));
        ASSERT_TRUE(attach_voice(state.get(), 7, 1, 0, 5));
        // Values unlike those of a fresh state, so that a copy that was merely initialized would
        // show.
        state->speed = 4;
        state->row = 12;
        state->time_to_tick = 999;
        state->time_to_tick_frac = 1234;
        state->channel[3].last_offset = 0x42;
    }
};

}  // namespace

TEST_F(CopyFixture, CopyRepointsVoicesAtItsOwnChannels) {
    auto *callbacks = static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks)));
    StatePtr copy(it_dup_sigrenderer(state.get(), 1, callbacks));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sigdata, model.get());
    EXPECT_EQ(copy->n_channels, 1);
    EXPECT_EQ(copy->callbacks, callbacks);
    // The original has click removers, but the copy starts without them; the output count and the
    // callbacks likewise come from the arguments, not from the original.
    EXPECT_EQ(copy->click_remover, nullptr);
    EXPECT_EQ(copy->speed, 4);
    EXPECT_EQ(copy->row, 12);
    EXPECT_EQ(copy->time_to_tick, 999);
    EXPECT_EQ(copy->time_to_tick_frac, 1234);
    EXPECT_EQ(copy->channel[3].last_offset, 0x42);

    vesk_it_voice *voice = copy->channel[3].voice;
    ASSERT_TRUE(voice);
    EXPECT_NE(voice, state->channel[3].voice);
    // A voice record copied byte for byte would still point into the original state. Both the
    // channel and the bounds data, which is the voice itself, must be set anew.
    EXPECT_EQ(voice->channel, &copy->channel[3]);
    EXPECT_EQ(voice->resampler.bounds_data, voice);
    // The sample data stays shared with the model, so the model has to outlive the copy.
    EXPECT_EQ(voice->resampler.source, model->sample[0].data);

    vesk_it_voice *background = copy->voice[5];
    ASSERT_TRUE(background);
    EXPECT_NE(background, state->voice[5]);
    EXPECT_EQ(background->channel, &copy->channel[7]);
    EXPECT_EQ(background->resampler.bounds_data, background);
    for (int slot = 0; slot < VESK_IT_N_BACKGROUND_VOICES; slot++) {
        if (slot == 5) continue;
        EXPECT_EQ(copy->voice[slot], nullptr) << slot;
    }
}

TEST_F(CopyFixture, CopyPlaysOnIndependently) {
    StatePtr copy(it_dup_sigrenderer(state.get(), 2, nullptr));
    ASSERT_TRUE(copy);
    // A null destination and volume 0 advance the voice without output. 5000 frames at step 1 take
    // it round the 100-frame loop about 49 times, changing both position and skipped time.
    vesk_resample_n_1_1(8, &state->channel[3].voice->resampler, nullptr, 5000, 0.0f, 1.0f);
    EXPECT_EQ(copy->channel[3].voice->resampler.position, 0);
    EXPECT_EQ(copy->channel[3].voice->skipped_time, 0);
    // The same advance must bring the copy to the same place. Were its bounds data still the
    // original's voice, the loop passes would be booked there and the skipped times would differ.
    vesk_resample_n_1_1(8, &copy->channel[3].voice->resampler, nullptr, 5000, 0.0f, 1.0f);
    EXPECT_EQ(copy->channel[3].voice->resampler.position, state->channel[3].voice->resampler.position);
    EXPECT_EQ(copy->channel[3].voice->skipped_time, state->channel[3].voice->skipped_time);
}

TEST_F(CopyFixture, CopyHoldsItsVoicesInAPoolOfItsOwn) {
    StatePtr copy(it_dup_sigrenderer(state.get(), 2, nullptr));
    ASSERT_TRUE(copy);
    const it_state &own = it_bookkeeping(copy.get());
    EXPECT_EQ(own.pool.capacity, 2) << "just room for the two voices";
    // One bit per channel with a voice of its own: bit 3 is set, but not bit 7, since channel 7
    // has only the background voice. That one appears as bit 5 of the slot words.
    EXPECT_EQ(own.voice_channels, uint64_t(1) << 3);
    EXPECT_EQ(own.occupied_slots[0], uint64_t(1) << 5);
    EXPECT_EQ(own.occupied_slots[1] | own.occupied_slots[2], 0u);
    // The original goes with its pool; the copy plays on (the sanitizer
    // build checks every access).
    state.reset();
    for (vesk_it_voice *voice : {copy->channel[3].voice, copy->voice[5]}) {
        vesk_resample_n_1_1(8, &voice->resampler, nullptr, 5000, 0.0f, 1.0f);
        EXPECT_GE(voice->resampler.position, 100);
        EXPECT_LT(voice->resampler.position, 200);
    }
}

TEST_F(CopyFixture, CopyLacksTheVoicesThatCouldNotBeCopied) {
    AllocationGuard guard;
    vesk::testing::fail_allocations_after(1);  // the state, then no voice
    StatePtr copy(it_dup_sigrenderer(state.get(), 2, nullptr));
    vesk::testing::fail_allocations_after(-1);
    // Running out of memory for the voices does not fail the copy. It comes back with its other
    // fields, and its voice pointers are null rather than left on the original's voices.
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->channel[3].voice, nullptr);
    EXPECT_EQ(copy->voice[5], nullptr);
    EXPECT_EQ(copy->row, 12);
}

TEST_F(CopyFixture, FailedCopyFreesTheCallbacks) {
    AllocationGuard guard;
    auto *callbacks = static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks)));
    // Set only after the callbacks exist, so that the first allocation to fail is the copy's own.
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(it_dup_sigrenderer(state.get(), 2, callbacks), nullptr);
    vesk::testing::fail_allocations_after(-1);
    // The failed call has already freed the first record, so the null source needs a new one,
    // which is freed in the same way.
    callbacks = static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks)));
    EXPECT_EQ(it_dup_sigrenderer(nullptr, 2, callbacks), nullptr);
}

TEST_F(CopyFixture, SavedStateEndsWithItsVoices) {
    // A checkpoint's state: no output channels, click removers or callbacks.
    vesk_it_sigrenderer *saved = it_dup_sigrenderer(state.get(), 0, nullptr);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->channel[3].voice);
    // The saved state is held by a plain pointer because ending it is what is tested; it must cope
    // with the null click removers and callbacks, and the next call with a null state.
    _vesk_it_end_sigrenderer(saved);
    _vesk_it_end_sigrenderer(nullptr);
}

TEST(ModelUnload, NullIsIgnored) { _vesk_it_unload_sigdata(nullptr); }

TEST(ModelUnload, FreesAModelAtAnyStageOfBuilding) {
    // The builder allocates like a reader, block by block; every partial
    // model is handed to the unload (the sanitizer build checks the frees).
    AllocationGuard guard;
    ModelBuilder builder;
    builder.add_sample(SampleSpec::mono8(100));
    builder.add_sample(SampleSpec::mono16(50));
    InstrumentSpec instrument;
    instrument.volume_envelope.nodes = {{0, 64}};
    builder.add_instrument(instrument);
    builder.add_pattern(4, {{0, 0, 60, 1, -1, 0, 0}});
    // A pattern without events takes no event block, which is why the count at the end has only
    // one.
    builder.add_pattern(64, {});
    builder.orders({0, 1});
    long successes = 0;
    // The loop ends at the first complete build, so `successes` is then the exact number of
    // allocations a build makes. The limit of 50 stops it should no build succeed.
    for (;; successes++) {
        vesk::testing::fail_allocations_after(successes);
        ModelPtr model = builder.build();
        vesk::testing::fail_allocations_after(-1);
        if (model) break;
        ASSERT_LT(successes, 50);
    }
    // Model, orders, instruments, samples, two sample data blocks, patterns,
    // one event block and the row index's two blocks.
    EXPECT_EQ(successes, 10);
}

TEST(ModelUnload, FreesArraysWhoseElementsWereNeverFilled) {
    auto *model = it_new_model();
    ASSERT_TRUE(model);
    model->n_samples = 3;
    model->n_patterns = 2;
    // The elements are all zero, so the unload walks three samples and two patterns whose data
    // pointers are null. The order count is 1 although no order list is allocated here.
    model->sample = static_cast<vesk_it_sample *>(allocate_zeroed(3, sizeof(vesk_it_sample)));
    model->pattern = static_cast<vesk_it_pattern *>(allocate_zeroed(2, sizeof(vesk_it_pattern)));
    model->n_orders = 1;
    _vesk_it_unload_sigdata(model);
}

TEST(ModelUnload, FreesCheckpointsWithTheirSavedStates) {
    ModelBuilder builder;
    builder.add_sample(SampleSpec::mono8(100));
    builder.add_pattern(64, {});
    ModelPtr model = builder.build();
    ASSERT_TRUE(model);
    // `link` is the address of the pointer to fill next, first the model's head and then each
    // `next`, so the list grows in time order: 0, 0x1E0000, 0x3C0000.
    vesk_it_checkpoint **link = &model->checkpoint;
    for (int i = 0; i < 3; i++) {
        auto *checkpoint = static_cast<vesk_it_checkpoint *>(allocate_zeroed(1, sizeof(vesk_it_checkpoint)));
        ASSERT_TRUE(checkpoint);
        checkpoint->time = i * 0x1E0000L;
        StatePtr live(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(live);
        ASSERT_TRUE(attach_voice(live.get(), i, 1));
        // The live state ends with each pass, so the checkpoint needs a copy with voices of its
        // own. It is freed by the model's unload.
        checkpoint->sigrenderer = it_dup_sigrenderer(live.get(), 0, nullptr);
        *link = checkpoint;
        link = &checkpoint->next;
    }
    EXPECT_TRUE(model->checkpoint->next->next->sigrenderer->channel[2].voice);
}
