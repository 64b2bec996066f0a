// The host's view of the player: typed lookups, model and playback-state
// accessors, the channel state and the callback setters.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "player/internal.h"
#include "support/song_fixtures.h"

namespace vesk::test {
namespace {

// Calls the host's functions on null, on indices outside the arrays and on real objects, and
// checks what they return and write. A built model is wrapped into a music object, a renderer is
// started on that, and state_of gives the playback state the accessors take. Values set on a model
// reach states created afterwards, while setters on a state change it at once. This function and
// the next serve a foreign signal type in which the lookups must find nothing.
long other_generate(void *, float, float, long, vesk_sample **) { return 0; }
void other_current(void *, float, vesk_sample *) {}
// Apart from the id, only generate and current are set, and kiv_start_sigrenderer must still be
// able to start a renderer on this type.
const kiv_sigtype_desc other_type = {0x4F544852L, nullptr, nullptr, nullptr, other_generate, other_current,
                                     nullptr, nullptr};

TEST(Lookups, FindTheModelAndTheStateOfThePlayersType) {
    ModelPtr model = timed_song(1).build();
    // The address is taken before the move, which leaves model empty. The lookup must give this
    // same address back, so wrapping may not replace the model by a copy.
    vesk_it_sigdata *sd = model.get();
    KivPtr music = wrap_model(std::move(model));
    EXPECT_EQ(kiv_get_it_sigdata(music.get()), sd);
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    ASSERT_NE(kiv_get_it_sigrenderer(r.get()), nullptr);
    EXPECT_EQ(kiv_get_it_sigrenderer(r.get())->sigdata, sd);
    EXPECT_EQ(kiv_get_it_sigdata(nullptr), nullptr);
    EXPECT_EQ(kiv_get_it_sigrenderer(nullptr), nullptr);
}

TEST(Lookups, OnlyTheFirstSignalCounts) {
    int other_data = 0;
    const char *const tags[1][2] = {{"TITLE", "two signals"}};
    const kiv_sigtype_desc *const types[2] = {&other_type, &_vesk_sigtype_it};
    // release() gives up the temporary's ownership; without it the model would be destroyed at the
    // end of this statement, before make_kiv receives it.
    void *const data[2] = {&other_data, timed_song(1).build().release()};
    KivPtr music(make_kiv(-1, 1, tags, 2, types, data));
    ASSERT_NE(music, nullptr);
    // The second signal does have the player's type and a real model, but the lookup considers
    // signal 0 alone and does not search on.
    EXPECT_EQ(kiv_get_it_sigdata(music.get()), nullptr);
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kiv_get_it_sigrenderer(r.get()), nullptr);
}

// ---------------------------------------------------------------------------
// The model

TEST(NullModelAccessors, GiveZerosAndNulls) {
    EXPECT_EQ(vesk_it_sd_get_song_message(nullptr), nullptr);
    EXPECT_EQ(vesk_it_sd_get_n_orders(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_n_samples(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_n_instruments(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_sample_name(nullptr, 0), nullptr);
    EXPECT_EQ(vesk_it_sd_get_instrument_filename(nullptr, 0), nullptr);
    EXPECT_EQ(vesk_it_sd_get_initial_global_volume(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_mixing_volume(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_initial_speed(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_initial_tempo(nullptr), 0);
    EXPECT_EQ(vesk_it_sd_get_initial_channel_volume(nullptr, 0), 0);
    // The setters return nothing, so getting past these calls is the check: each must return
    // before it touches the model.
    vesk_it_sd_set_initial_global_volume(nullptr, 1);
    vesk_it_sd_set_mixing_volume(nullptr, 1);
    vesk_it_sd_set_initial_speed(nullptr, 1);
    vesk_it_sd_set_initial_tempo(nullptr, 1);
    vesk_it_sd_set_initial_channel_volume(nullptr, 0, 1);
}

// Gives each test its own model, so that values set in one cannot reach another: three orders,
// three samples, and the instruments lead at index 0 and bass at 1.
class ModelAccessors : public ::testing::Test {
  protected:
    void SetUp() override {
        ModelBuilder b = timed_song(3);
        InstrumentSpec lead;
        lead.name = "lead";
        b.add_instrument(lead);
        InstrumentSpec bass;
        bass.name = "bass";
        b.add_instrument(bass);
        model = b.global_volume(100).mixing_volume(90).build();
        std::strcpy(model->sample[1].filename, "SQUARE.SMP");
        std::strcpy(model->instrument[0].filename, "LEAD.INS");
    }
    ModelPtr model;
};

TEST_F(ModelAccessors, CountsNamesAndMessage) {
    vesk_it_sigdata *sd = model.get();
    EXPECT_EQ(vesk_it_sd_get_n_orders(sd), 3);
    EXPECT_EQ(vesk_it_sd_get_n_samples(sd), 3);
    EXPECT_EQ(vesk_it_sd_get_n_instruments(sd), 2);
    EXPECT_STREQ(vesk_it_sd_get_sample_filename(sd, 1), "SQUARE.SMP");
    // A valid index without a name gives an empty string; null is kept for an index that does not
    // exist.
    EXPECT_STREQ(vesk_it_sd_get_sample_name(sd, 0), "");
    EXPECT_STREQ(vesk_it_sd_get_instrument_name(sd, 1), "bass");
    EXPECT_STREQ(vesk_it_sd_get_instrument_filename(sd, 0), "LEAD.INS");
    EXPECT_EQ(vesk_it_sd_get_song_message(sd), nullptr);
    sd->song_message = static_cast<char *>(allocate(6));
    std::strcpy(sd->song_message, "hello");
    EXPECT_STREQ(vesk_it_sd_get_song_message(sd), "hello");
}

TEST_F(ModelAccessors, IndicesOutOfRangeActAsForANullModel) {
    vesk_it_sigdata *sd = model.get();
    for (int i : {-1, 3, 1000}) {
        EXPECT_EQ(vesk_it_sd_get_sample_name(sd, i), nullptr) << i;
        EXPECT_EQ(vesk_it_sd_get_sample_filename(sd, i), nullptr) << i;
    }
    for (int i : {-1, 2}) {
        EXPECT_EQ(vesk_it_sd_get_instrument_name(sd, i), nullptr) << i;
        EXPECT_EQ(vesk_it_sd_get_instrument_filename(sd, i), nullptr) << i;
    }
    // With no instruments even index 0 is out of range.
    ModelPtr without_instruments = timed_song(1).build();
    EXPECT_EQ(vesk_it_sd_get_instrument_name(without_instruments.get(), 0), nullptr);

    // The setter gives no result, so the 64 volumes are compared byte by byte. This shows that a
    // bad channel is dropped and not wrapped onto a valid one: 64 masked to six bits would hit
    // channel 0.
    unsigned char before[64];
    std::memcpy(before, sd->channel_volume, sizeof before);
    for (int channel : {-1, 64, 1 << 20}) {
        EXPECT_EQ(vesk_it_sd_get_initial_channel_volume(sd, channel), 0);
        vesk_it_sd_set_initial_channel_volume(sd, channel, 7);
    }
    EXPECT_EQ(std::memcmp(before, sd->channel_volume, sizeof before), 0);
}

TEST_F(ModelAccessors, InitialValues) {
    vesk_it_sigdata *sd = model.get();
    EXPECT_EQ(vesk_it_sd_get_initial_global_volume(sd), 100);
    vesk_it_sd_set_initial_global_volume(sd, 64);
    EXPECT_EQ(vesk_it_sd_get_initial_global_volume(sd), 64);
    EXPECT_EQ(vesk_it_sd_get_mixing_volume(sd), 90);
    vesk_it_sd_set_mixing_volume(sd, 30);
    EXPECT_EQ(vesk_it_sd_get_mixing_volume(sd), 30);
    EXPECT_EQ(vesk_it_sd_get_initial_speed(sd), 8);
    vesk_it_sd_set_initial_speed(sd, 3);
    EXPECT_EQ(vesk_it_sd_get_initial_speed(sd), 3);
    EXPECT_EQ(vesk_it_sd_get_initial_tempo(sd), 160);
    vesk_it_sd_set_initial_tempo(sd, 300);
    EXPECT_EQ(vesk_it_sd_get_initial_tempo(sd), 300);
    EXPECT_EQ(vesk_it_sd_get_initial_channel_volume(sd, 5), 64);
    // Channel volumes are kept in one byte each, so 0x120 comes back as 0x20, or 32; it is cut,
    // not clamped.
    vesk_it_sd_set_initial_channel_volume(sd, 5, 0x120);
    EXPECT_EQ(vesk_it_sd_get_initial_channel_volume(sd, 5), 0x20);

    // They reach the states created afterwards.
    StatePtr state(it_init_sigrenderer_at_order(sd, 2, 0));
    EXPECT_EQ(state->global_volume, 64);
    EXPECT_EQ(state->speed, 3);
    EXPECT_EQ(state->tempo, 44);  // the state keeps 8 bits
    EXPECT_EQ(state->channel[5].channel_volume, 0x20);
}

// A speed below 1, or a tempo whose low 8 bits are 0, would leave a state
// that never plays a row or has no tick length: the setters refuse them.
TEST_F(ModelAccessors, SpeedAndTempoThatCannotPlayAreRefused) {
    vesk_it_sigdata *sd = model.get();
    for (int speed : {0, -1, -100}) vesk_it_sd_set_initial_speed(sd, speed);
    EXPECT_EQ(vesk_it_sd_get_initial_speed(sd), 8);
    // 256 and 512 are nonzero as integers but have a zero low byte, so the setter has to judge the
    // byte and not the whole value.
    for (int tempo : {0, 256, 512}) vesk_it_sd_set_initial_tempo(sd, tempo);
    EXPECT_EQ(vesk_it_sd_get_initial_tempo(sd), 160);
    // At speed 8 and tempo 160 a tick lasts 2.5 / 160 s = 15.625 ms and a row 125 ms, so three
    // orders of 80 rows take 240 * 0.125 = 30 s. A refused value that got through would change
    // this length.
    EXPECT_EQ(vesk_it_build_checkpoints(sd), seconds(30)) << "the song still plays at its own speed and tempo";
}

// ---------------------------------------------------------------------------
// The playback state

TEST(NullStateAccessors, GiveMinusOneOrZero) {
    EXPECT_EQ(vesk_it_sr_get_current_order(nullptr), -1);
    EXPECT_EQ(vesk_it_sr_get_current_row(nullptr), -1);
    EXPECT_EQ(vesk_it_sr_get_global_volume(nullptr), 0);
    EXPECT_EQ(vesk_it_sr_get_tempo(nullptr), 0);
    EXPECT_EQ(vesk_it_sr_get_speed(nullptr), 0);
    EXPECT_EQ(vesk_it_sr_get_channel_volume(nullptr, 0), 0);
    EXPECT_EQ(vesk_it_sr_get_channel_muted(nullptr, 0), 0);
    vesk_it_sr_set_global_volume(nullptr, 1);
    vesk_it_sr_set_tempo(nullptr, 1);
    vesk_it_sr_set_speed(nullptr, 1);
    vesk_it_sr_set_channel_volume(nullptr, 0, 1);
    vesk_it_sr_set_channel_muted(nullptr, 0, 1);
    vesk_it_set_loop_callback(nullptr, vesk_it_callback_terminate, nullptr);
    vesk_it_set_xm_speed_zero_callback(nullptr, vesk_it_callback_terminate, nullptr);
    vesk_it_set_midi_callback(nullptr, vesk_it_callback_midi_block, nullptr);
    vesk_it_channel_state state;
    // A nonzero start value proves that the call writes 0 even without a state, so the caller can
    // tell from sample that nothing was found.
    state.sample = 5;
    vesk_it_sr_get_channel_state(nullptr, 0, &state);
    EXPECT_EQ(state.sample, 0);
}

// Starts a two-order song whose channel 2 has pan 100, surround. Starting already puts the first
// row's voices on the channels, so tests can read them before any rendering. music is declared
// before renderer and therefore outlives it; sr is a bare pointer to the renderer's state, usable
// only while renderer lives.
class StateAccessors : public ::testing::Test {
  protected:
    void SetUp() override {
        music = wrap_model(timed_song(2).channel_pan(2, 100).build());
        renderer.reset(kiv_start_sigrenderer(music.get(), 0, 2, 0));
        // A fatal failure in SetUp keeps googletest from running the test body, which would
        // otherwise work on a null sr.
        ASSERT_NE(renderer, nullptr);
        sr = state_of(renderer.get());
    }
    KivPtr music;
    RendererPtr renderer;
    vesk_it_sigrenderer *sr = nullptr;
};

TEST_F(StateAccessors, OrderRowVolumesTempoAndSpeed) {
    render(renderer.get(), seconds(11), 4096);
    // 11 s are 88 rows; the tick that starts row 8 of order 1 is due now.
    EXPECT_EQ(vesk_it_sr_get_current_order(sr), 1);
    EXPECT_EQ(vesk_it_sr_get_current_row(sr), 7);
    EXPECT_EQ(vesk_it_sr_get_global_volume(sr), 128);
    // Kept in 8 bits, like the tempo: 300 - 256 = 44. The channel volume below is cut the same
    // way, from 0x130 to 0x30.
    vesk_it_sr_set_global_volume(sr, 300);
    EXPECT_EQ(vesk_it_sr_get_global_volume(sr), 44);
    EXPECT_EQ(vesk_it_sr_get_tempo(sr), 160);
    vesk_it_sr_set_tempo(sr, 300);
    EXPECT_EQ(vesk_it_sr_get_tempo(sr), 44);
    EXPECT_EQ(vesk_it_sr_get_speed(sr), 8);
    vesk_it_sr_set_speed(sr, 4);
    EXPECT_EQ(vesk_it_sr_get_speed(sr), 4);
    EXPECT_EQ(vesk_it_sr_get_channel_volume(sr, 3), 64);
    vesk_it_sr_set_channel_volume(sr, 3, 0x130);
    EXPECT_EQ(vesk_it_sr_get_channel_volume(sr, 3), 0x30);
}

TEST_F(StateAccessors, TempoWithoutLowBitsAndNegativeSpeedAreRefused) {
    for (int tempo : {0, 256, -256}) vesk_it_sr_set_tempo(sr, tempo);
    EXPECT_EQ(vesk_it_sr_get_tempo(sr), 160);
    // A state accepts speed 0, unlike a model, so here the refusal begins at -1.
    vesk_it_sr_set_speed(sr, -1);
    EXPECT_EQ(vesk_it_sr_get_speed(sr), 8);
    // Playback goes on as before.
    EXPECT_EQ(render(renderer.get(), seconds(2), 4096).size(), static_cast<std::size_t>(2 * seconds(2)));
    EXPECT_EQ(vesk_it_sr_get_current_row(sr), 15);
}

TEST_F(StateAccessors, SpeedZeroFreezesTheRows) {
    render(renderer.get(), seconds(1), 4096);
    const int row = vesk_it_sr_get_current_row(sr);
    // At speed 8 the next three seconds would pass 24 rows. At 0 the row must stand still, and it
    // must move on once a nonzero speed is set again.
    vesk_it_sr_set_speed(sr, 0);
    render(renderer.get(), seconds(3), 4096);
    EXPECT_EQ(vesk_it_sr_get_current_row(sr), row);
    vesk_it_sr_set_speed(sr, 8);
    render(renderer.get(), seconds(1), 4096);
    EXPECT_GT(vesk_it_sr_get_current_row(sr), row);
}

TEST_F(StateAccessors, MutingSilencesTheChannelsVoices) {
    render(renderer.get(), 1000, 1000);
    vesk_it_sr_set_channel_muted(sr, 0, 1);
    EXPECT_EQ(vesk_it_sr_get_channel_muted(sr, 0), 1);
    EXPECT_EQ(vesk_it_sr_get_channel_muted(sr, 1), 0);
    EXPECT_TRUE(sr->channel[0].flags & VESK_IT_CHANNEL_MUTED);
    vesk_it_channel_state state;
    vesk_it_sr_get_channel_state(sr, 0, &state);
    EXPECT_EQ(state.volume, 0.0f);
    vesk_it_sr_get_channel_state(sr, 1, &state);
    EXPECT_GT(state.volume, 0.0f);
    vesk_it_sr_set_channel_muted(sr, 0, 0);
    EXPECT_EQ(vesk_it_sr_get_channel_muted(sr, 0), 0);
}

TEST_F(StateAccessors, ChannelsOutOfRangeActAsForANullState) {
    vesk_it_channel before[64];
    std::memcpy(before, sr->channel, sizeof before);
    for (int channel : {-1, 64, 1 << 20}) {
        EXPECT_EQ(vesk_it_sr_get_channel_volume(sr, channel), 0);
        EXPECT_EQ(vesk_it_sr_get_channel_muted(sr, channel), 0);
        vesk_it_sr_set_channel_volume(sr, channel, 1);
        vesk_it_sr_set_channel_muted(sr, channel, 1);
    }
    EXPECT_EQ(std::memcmp(before, sr->channel, sizeof before), 0);
}

// ---------------------------------------------------------------------------
// The channel state

vesk_it_channel_state untouched() {
    vesk_it_channel_state state;
    // 0xAB in every byte tells a field the call left alone from one it set to 0. Padding is filled
    // too, which lets whole structures be compared with memcmp.
    std::memset(&state, 0xAB, sizeof state);
    return state;
}

TEST_F(StateAccessors, ChannelStateOfAPlayingVoice) {
    vesk_it_channel_state state = untouched();
    vesk_it_sr_get_channel_state(sr, 0, &state);
    EXPECT_EQ(state.channel, 0);
    EXPECT_EQ(state.sample, 1);
    // Note 48 of a sample whose note 60 plays at 8363 Hz.
    EXPECT_NEAR(state.freq, 8363 / 2, 1);
    // Volume column 32: half the note volume, everything else at full scale.
    EXPECT_FLOAT_EQ(state.volume, 0.5f);
    EXPECT_EQ(state.pan, 32);
    EXPECT_EQ(state.subpan, 0);
    EXPECT_EQ(state.filter_cutoff, 127);
    EXPECT_EQ(state.filter_subcutoff, 0);
    EXPECT_EQ(state.filter_resonance, 0);

    vesk_it_sr_get_channel_state(sr, 1, &state);
    EXPECT_EQ(state.channel, 1);
    EXPECT_EQ(state.sample, 2);
    EXPECT_EQ(state.pan, 0) << "volume-column pan 0";

    vesk_it_sr_get_channel_state(sr, 2, &state);
    EXPECT_EQ(state.pan, 100) << "surround";
    EXPECT_EQ(state.subpan, 0);
}

TEST_F(StateAccessors, ChannelStateWithoutAVoiceWritesOnlyTheSample) {
    vesk_it_channel_state state = untouched();
    vesk_it_sr_get_channel_state(sr, 5, &state);
    vesk_it_channel_state expected = untouched();
    // The pattern with only sample cleared: the comparison fails if the call writes channel, pan
    // or another field as well.
    expected.sample = 0;
    EXPECT_EQ(std::memcmp(&state, &expected, sizeof state), 0);

    // An ended voice is still attached to its channel but is reported as no voice.
    sr->channel[0].voice->flags |= VESK_IT_VOICE_ENDED;
    state = untouched();
    vesk_it_sr_get_channel_state(sr, 0, &state);
    EXPECT_EQ(state.sample, 0);
    EXPECT_EQ(state.channel, expected.channel);
}

TEST_F(StateAccessors, IndexFromSixtyFourNamesTheBackgroundSlots) {
    // The voice is moved, not shared: the channel's pointer is cleared below, so that the
    // background slot is the one place holding it.
    sr->voice[0] = sr->channel[1].voice;
    sr->channel[1].voice = nullptr;
    vesk_it_channel_state state = untouched();
    vesk_it_sr_get_channel_state(sr, 64, &state);
    // Index 64 means voice[0], yet the channel reported is 1, where the voice came from, and not
    // the index asked for.
    EXPECT_EQ(state.channel, 1);
    EXPECT_EQ(state.sample, 2);
    vesk_it_sr_get_channel_state(sr, 1, &state);
    EXPECT_EQ(state.sample, 0);
    for (int index : {-1, 256, 1000}) {
        // Set anew for each index, since a 0 left by the previous call would hide a missing write.
        state.sample = 9;
        vesk_it_sr_get_channel_state(sr, index, &state);
        EXPECT_EQ(state.sample, 0) << index;
    }
    vesk_it_sr_get_channel_state(sr, 0, nullptr);  // nothing to fill: nothing happens
}

TEST_F(StateAccessors, ChannelStateReportsTheFilter) {
    vesk_it_voice *voice = sr->channel[0].voice;
    voice->filter_cutoff = 64;
    voice->filter_resonance = 10;
    vesk_it_channel_state state;
    vesk_it_sr_get_channel_state(sr, 0, &state);
    EXPECT_EQ(state.filter_cutoff, 64);
    EXPECT_EQ(state.filter_subcutoff, 0);
    EXPECT_EQ(state.filter_resonance, 10);

    // No filter asked for now: the one it last ran with.
    voice->filter_cutoff = 127;
    voice->filter_resonance = 0;
    // The active cutoff carries 8 fraction bits: 0x3F80 splits into 0x3F = 63 and 0x80 = 128, that
    // is 63.5.
    voice->active_filter_cutoff = 0x3F80;
    voice->active_filter_resonance = 20;
    vesk_it_sr_get_channel_state(sr, 0, &state);
    EXPECT_EQ(state.filter_cutoff, 0x3F);
    EXPECT_EQ(state.filter_subcutoff, 0x80);
    EXPECT_EQ(state.filter_resonance, 20);
}

// The pan envelope moves the reported pan as it moves the mixed one, but a
// surround voice stays surround.
TEST(ChannelState, PanFollowsThePanEnvelopeUnlessSurround) {
    ModelBuilder b;
    b.tempo(160).speed(8).channel_pan(1, 100);
    // Looping the whole sample keeps both voices sounding while the ticks are rendered.
    const int s = b.add_sample(SampleSpec::mono16(256, square_data(8000, 16)).with_loop(0, 256));
    InstrumentSpec right;
    right.sample = s;
    // Flat at 32 from node 0 to node 100, the envelope pushes an ordinary voice's pan to 64, the
    // right-hand limit.
    right.pan_envelope.nodes = {{0, 32}, {100, 32}};
    const int i = b.add_instrument(right);
    b.add_pattern(8, {{0, 0, 60, i, -1, 0, 0}, {0, 1, 60, i, -1, 0, 0}});
    KivPtr music = wrap_model(b.build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    render(r.get(), 2 * tick_units, 1000);
    vesk_it_sigrenderer *sr = state_of(r.get());
    vesk_it_channel_state state;
    vesk_it_sr_get_channel_state(sr, 0, &state);
    EXPECT_EQ(state.pan, 64);
    // The reported pair is the mixer's pan split in two: pan counts units of 256, so 64 stands for
    // 16384, and subpan holds the rest.
    EXPECT_EQ(state.pan * 256 + state.subpan, it_voice_pan(sr->channel[0].voice));
    vesk_it_sr_get_channel_state(sr, 1, &state);
    EXPECT_EQ(state.pan, 100);
}

// ---------------------------------------------------------------------------
// Callbacks

int host_loop(void *) { return 0; }
int host_midi(void *, int, unsigned char) { return 0; }

TEST_F(StateAccessors, CallbackSettersStoreFunctionAndData) {
    // Three separate data objects, so that a setter storing its pointer in another callback's
    // place is caught.
    int a = 0, b = 0, c = 0;
    vesk_it_set_loop_callback(sr, host_loop, &a);
    vesk_it_set_xm_speed_zero_callback(sr, vesk_it_callback_terminate, &b);
    vesk_it_set_midi_callback(sr, host_midi, &c);
    EXPECT_EQ(sr->callbacks->loop, host_loop);
    EXPECT_EQ(sr->callbacks->loop_data, &a);
    EXPECT_EQ(sr->callbacks->xm_speed_zero, vesk_it_callback_terminate);
    EXPECT_EQ(sr->callbacks->xm_speed_zero_data, &b);
    EXPECT_EQ(sr->callbacks->midi, host_midi);
    EXPECT_EQ(sr->callbacks->midi_data, &c);
    vesk_it_set_loop_callback(sr, nullptr, nullptr);
    EXPECT_EQ(sr->callbacks->loop, nullptr);
}

TEST(StockCallbacks, BothReturnOne) {
    EXPECT_EQ(vesk_it_callback_terminate(nullptr), 1);
    int data = 0;
    EXPECT_EQ(vesk_it_callback_terminate(&data), 1);
    EXPECT_EQ(vesk_it_callback_midi_block(nullptr, 0, 0xF0), 1);
    EXPECT_EQ(vesk_it_callback_midi_block(&data, 63, 0x00), 1);
}

}  // namespace
}  // namespace vesk::test
