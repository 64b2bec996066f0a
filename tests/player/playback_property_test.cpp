// Random but well-formed models play for a minute under every rule set:
// nothing may crash, read out of bounds or leak (the sanitizer build checks
// that), the playback state keeps its invariants after every block, and two
// renderers of one model produce the same samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "player/internal.h"
#include "support/model_builder.h"

namespace vesk::test {
namespace {

// The name becomes the suffix of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores, as googletest requires. The flags go unchanged into the model
// and also steer which random content RandomModel may draw.
struct RuleSet {
    const char *name;
    int flags;
};

const RuleSet rule_sets[] = {
    {"ItSamples", VESK_IT_LINEAR_SLIDES},
    {"ItInstruments", VESK_IT_USE_INSTRUMENTS | VESK_IT_LINEAR_SLIDES},
    {"ItAmigaOldEffects", VESK_IT_USE_INSTRUMENTS | VESK_IT_OLD_EFFECTS},
    {"ItCompatibleGxx", VESK_IT_USE_INSTRUMENTS | VESK_IT_COMPATIBLE_GXX | VESK_IT_LINEAR_SLIDES},
    {"S3m", VESK_IT_STEREO | VESK_IT_OLD_EFFECTS | VESK_IT_COMPATIBLE_GXX},
    {"XmLinear", 0x75 | VESK_IT_LINEAR_SLIDES},
    {"XmAmiga", 0x75},
    {"Mod", 0xF1},
};

// Every choice comes from one generator seeded in the constructor, so an added, removed or
// reordered draw changes all that follows it and the model behind a given seed. The distribution's
// algorithm and the order in which function arguments are evaluated are left to the
// implementation, so a failing seed is best replayed with the same compiler and standard library.
class RandomModel {
public:
    RandomModel(int flags, uint32_t seed) : flags_(flags), random_(seed) {}

    ModelPtr build() {
        const bool xm = flags_ & VESK_IT_XM_MODE;
        const bool instruments = flags_ & VESK_IT_USE_INSTRUMENTS;
        ModelBuilder b;
        b.flags(flags_).speed(pick(1, 8)).tempo(pick(32, 255)).global_volume(pick(32, 128));
        b.mixing_volume(pick(16, 128)).pan_separation(pick(0, 128));
        for (int c = 0; c < 64; ++c) {
            // One channel in ten gets 100, a value outside the 0 to 64 range of the other draw.
            b.channel_pan(c, chance(10) ? 100 : pick(0, 64));
            b.channel_volume(c, pick(0, 64));
        }
        const int samples = pick(1, 6);
        for (int i = 0; i < samples; ++i) b.add_sample(random_sample());
        if (instruments) {
            const int count = pick(1, 4);
            for (int i = 0; i < count; ++i) b.add_instrument(random_instrument(samples, xm));
        }
        const int patterns = pick(1, 5);
        for (int i = 0; i < patterns; ++i) {
            // A pattern without rows is a legal outcome here; random_events then returns an empty
            // list.
            const int rows = chance(5) ? 0 : pick(1, 64);
            b.add_pattern(rows, random_events(rows, xm));
        }
        b.orders(random_orders(patterns, xm));
        // The argument depends on has_skip_, which random_orders sets, so this call has to stay
        // after the one that builds the orders. A list has 1 to 11 entries, so a restart of 9 can
        // lie past its end.
        b.restart_position(has_skip_ ? 0 : pick(0, 9));
        return b.build();
    }

private:
    // Both ends are included, and low must not exceed high: the distribution has undefined
    // behaviour on an empty range.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    SampleSpec random_sample() {
        const long length = pick(1, 3000);
        SampleSpec s = pick(0, 1) ? SampleSpec::mono16(length, square_data(pick(0, 30000), pick(1, 50)))
                                  : SampleSpec::mono8(length, ramp_data(pick(-100, 100), pick(-3, 3)));
        s.stereo = chance(25);
        s.exists = !chance(5);
        // Three samples in a hundred have a speed of 0, which reaches any code that scales or
        // divides by it.
        s.c5_speed = chance(3) ? 0 : pick(1000, 96000);
        s.global_volume = pick(0, 64);
        s.default_volume = pick(0, 64);
        s.default_pan = pick(0, 255);
        s.vibrato_speed = pick(0, 64);
        s.vibrato_depth = pick(0, 32);
        s.vibrato_rate = pick(0, 255);
        long start, end;
        // start and end hold nothing until random_loop returns true; the short-circuit keeps them
        // from being read before that. The sustain loop below draws its own pair and overwrites
        // them.
        if (chance(60) && random_loop(static_cast<int>(length), start, end)) s.with_loop(start, end, chance(40));
        if (chance(30) && random_loop(static_cast<int>(length), start, end)) s.with_sus_loop(start, end, chance(40));
        return s;
    }

    // Loops anywhere in the sample, often touching its first or last frame.
    bool random_loop(int length, long &start, long &end) {
        // With a single frame the draw below would be pick(0, -1), an empty range.
        if (length < 2) return false;
        start = chance(30) ? 0 : pick(0, length - 2);
        // The end is one past the loop's last frame, so a loop covers at least one frame. For a
        // length of 10, start is 0 to 8 and end is start + 1 to 10.
        end = chance(30) ? length : pick(static_cast<int>(start) + 1, length);
        return true;
    }

    EnvelopeSpec random_envelope(int low, int high, bool xm) {
        EnvelopeSpec e;
        // Forty envelopes in a hundred stay as the spec's defaults, without nodes or loops from
        // here.
        if (chance(40)) return e;
        const int nodes = pick(1, 25);
        int tick = pick(0, 3);
        for (int i = 0; i < nodes; ++i) {
            e.nodes.emplace_back(tick, pick(low, high));
            // XM ticks rise strictly, while other rule sets may place two nodes on the same tick,
            // giving a segment of length 0.
            tick += pick(xm ? 1 : 0, 20);
        }
        // IT envelopes keep their loops within the nodes in order; the XM
        // step checks its own indices, so anything goes there.
        auto range = [&](int &start, int &end) {
            start = pick(0, nodes - 1);
            end = pick(start, nodes - 1);
            // This can put the end before the start or past the last node: with 5 nodes the valid
            // indices are 0 to 4, yet 40 may be drawn.
            if (xm && chance(10)) end = pick(0, 40);
        };
        if (chance(50)) {
            e.flags |= VESK_IT_ENV_LOOP;
            range(e.loop_start, e.loop_end);
        }
        if (chance(50)) {
            e.flags |= VESK_IT_ENV_SUSTAIN;
            range(e.sus_loop_start, e.sus_loop_end);
        }
        return e;
    }

    InstrumentSpec random_instrument(int samples, bool xm) {
        InstrumentSpec in;
        // Both tables are indexed by the note, 0 to 119, and need all 120 entries.
        in.map_sample.resize(120);
        in.map_note.resize(120);
        for (int n = 0; n < 120; ++n) {
            // With 3 samples the draw is 0 to 4, and both 0 and 4 name no sample.
            in.map_sample[n] = pick(0, samples + 1);  // names nothing now and then
            in.map_note[n] = chance(90) ? n : pick(0, 119);
        }
        in.fadeout = pick(0, 1024);
        in.new_note_action = pick(0, 4);
        in.global_volume = pick(0, 128);
        // Values from 65 to 80 go beyond the 0 to 64 used for the channel pans.
        in.default_pan = pick(0, 80);
        in.filter_cutoff = pick(0, 255);
        in.filter_resonance = pick(0, 255);
        in.pp_separation = pick(0, 255);
        in.pp_centre = pick(0, 119);
        in.volume_envelope = random_envelope(0, 64, xm);
        in.pan_envelope = random_envelope(-32, 32, xm);
        in.pitch_envelope = random_envelope(-32, 32, xm);
        if (chance(30)) in.pitch_envelope.flags |= VESK_IT_ENV_PITCH_IS_FILTER;
        return in;
    }

    int random_note() {
        if (chance(80)) return pick(0, 119);
        // Each of the four comes up in about 5 notes of 100. 120 and 200 are no index into the
        // 120-entry note tables, so the player has to handle them before any lookup.
        const int specials[] = {120, 200, VESK_IT_NOTE_CUT, VESK_IT_NOTE_OFF};
        return specials[pick(0, 3)];
    }

    std::vector<Event> random_events(int rows, bool xm) {
        std::vector<Event> events;
        const int channels = pick(1, 16);
        for (int row = 0; row < rows; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                if (!chance(45)) continue;
                Event e{row, channel};
                if (chance(60)) e.note = random_note();
                // There are at most 6 samples and 4 instruments, so the higher numbers refer to
                // nothing in the model.
                if (chance(50)) e.instrument = pick(1, 8);
                if (chance(40)) e.volpan = xm ? pick(0x10, 0xFF) : pick(0, 255);
                if (chance(60)) {
                    e.effect = pick(1, 35);
                    e.value = pick(0, 255);
                    // Keep the song moving most of the time: fewer jumps and
                    // breaks, short rows and pattern delays, and only now and
                    // then the XM speed 0 that freezes the rows.
                    if ((e.effect == VESK_IT_JUMP_TO_ORDER || e.effect == VESK_IT_BREAK_TO_ROW) && chance(70))
                        e.effect = VESK_IT_VOLUME_SLIDE;
                    // This replaces the random value, so a speed change gives 1 to 8 ticks a row
                    // apart from the rare 0.
                    if (e.effect == VESK_IT_SET_SPEED) e.value = chance(3) ? 0 : pick(1, 8);
                    // The mask keeps the high digit and cuts the low one to 0 to 3: 0xEE becomes
                    // 0xE2.
                    if (e.effect == VESK_IT_S && (e.value >> 4) == 0xE) e.value &= 0xF3;
                }
                events.push_back(e);
            }
        }
        return events;
    }

    std::vector<int> random_orders(int patterns, bool xm) {
        std::vector<int> orders;
        const int count = pick(1, 10);
        for (int i = 0; i < count; ++i) {
            // The first drawn entry is a real pattern because of i > 0, so a list that gets a
            // marker put in front below still holds something to play.
            if (!xm && i > 0 && chance(15)) {
                const int marker = chance(50) ? 254 : 255;
                has_skip_ |= marker == 254;
                orders.push_back(marker);
            } else {
                orders.push_back(pick(0, patterns - 1));
            }
        }
        if (!xm && chance(30)) {
            orders.insert(orders.begin(), 254);  // the list starts with a skip
            has_skip_ = true;
        }
        return orders;
    }

    int flags_;
    std::mt19937 random_;
    // Set by random_orders and read by build() afterwards. It is not cleared, so a RandomModel
    // object is meant for one build().
    bool has_skip_ = false;
};

// The state's invariants between blocks.
void check_state(const vesk_it_sigrenderer *state) {
    ASSERT_LE(state->global_volume, 128);
    int voices = 0;
    for (const vesk_it_channel &channel : state->channel) {
        ASSERT_LE(channel.volume, 64);
        ASSERT_LE(channel.channel_volume, 64);
        ASSERT_LE(channel.filter_cutoff, 127);
        ASSERT_LE(channel.filter_resonance, 127);
        if (channel.voice) {
            ++voices;
            // The link between a channel and its voice has to agree in both directions.
            ASSERT_EQ(channel.voice->channel, &channel);
            ASSERT_LE(channel.voice->fadeout, 1024);
            ASSERT_GE(channel.voice->fadeout, 0);
        }
    }
    for (const vesk_it_voice *voice : state->voice) {
        if (!voice) continue;
        ++voices;
        // A background voice still points at a channel of this state, although that channel may
        // have gone on to another voice; so just the range is checked.
        ASSERT_GE(voice->channel, &state->channel[0]);
        ASSERT_LE(voice->channel, &state->channel[63]);
    }
    ASSERT_LE(voices, 256);
    // The player's own record of what is in use matches the state, and
    // every channel it does not list as playing an event of this row has
    // nothing for the per-tick steps to do.
    const it_state &own = it_bookkeeping(state);
    ASSERT_LE(voices, own.pool.capacity);
    for (int c = 0; c < VESK_IT_N_CHANNELS; ++c) {
        const vesk_it_channel &channel = state->channel[c];
        ASSERT_EQ((own.voice_channels >> c) & 1, channel.voice != nullptr) << c;
        // A channel listed for this row may have effects running. For the rest, any leftover below
        // would be work that the per-tick steps pass over.
        if ((own.row_channels >> c) & 1) continue;
        ASSERT_EQ(channel.volume_slide, 0) << c;
        ASSERT_EQ(channel.xm_volume_slide, 0) << c;
        ASSERT_EQ(channel.pan_slide, 0) << c;
        ASSERT_EQ(channel.channel_volume_slide, 0) << c;
        ASSERT_EQ(channel.arpeggio, 0) << c;
        ASSERT_EQ(channel.retrig, 0) << c;
        ASSERT_EQ(channel.xm_retrig, 0) << c;
        ASSERT_EQ(channel.portamento, 0) << c;
        ASSERT_EQ(channel.toneporta_speed, 0) << c;
        ASSERT_EQ(channel.tremor_state & 0x80, 0) << c;
        ASSERT_EQ(channel.key_off_countdown + channel.note_cut_countdown + channel.note_delay_countdown, 0) << c;
    }
    // The record packs 64 slots into a word: slot 70 is bit 6 of word 1.
    for (int slot = 0; slot < VESK_IT_N_BACKGROUND_VOICES; ++slot)
        ASSERT_EQ((own.occupied_slots[slot / 64] >> (slot % 64)) & 1, state->voice[slot] != nullptr) << slot;
    ASSERT_GE(state->order, 0);
    ASSERT_LT(state->order, state->sigdata->n_orders);
}

// Plays the model for a minute at 8 kHz; returns a hash of the output.
uint64_t play_a_minute(vesk_it_sigdata *model, int n_channels, long block) {
    vesk_it_sigrenderer *state = it_init_sigrenderer_at_order(model, n_channels, 0);
    EXPECT_NE(state, nullptr);
    // The function returns a value, so ASSERT_NE, which needs a void function, cannot be used; the
    // check is repeated by hand.
    if (!state) return 0;
    // The song plays on past its loops; MIDI bytes go to the interpreter.
    vesk_it_set_loop_callback(state, [](void *) { return 0; }, nullptr);
    vesk_sample **buffer = allocate_sample_buffer(n_channels, block);
    const float delta = 65536.0f / 8000.0f;
    const long total = 60L * 8000;
    uint64_t hash = 1469598103934665603ULL;
    // Whole blocks are played, so the last one runs past the total: 480000 frames in blocks of
    // 4096 take 118 blocks, or 483328 frames.
    for (long done = 0; done < total; done += block) {
        // Voices are added to what the buffer holds, so leftovers of the last block would end up
        // in the hash. Clearing and hashing buffer[0] covers the output for one or two channels,
        // which share that first buffer.
        vesk_silence(buffer[0], block * n_channels);
        long got = it_sigrenderer_generate_samples(state, 1.0f, delta, block, buffer);
        EXPECT_EQ(got, block);
        if (got != block) break;
        for (long i = 0; i < block * n_channels; ++i) {
            // The cast keeps a negative sample from sign-extending into the upper half.
            // Multiplying after each xor makes the hash depend on the order of the samples as well
            // as their values.
            hash ^= static_cast<uint32_t>(buffer[0][i]);
            hash *= 1099511628211ULL;
        }
        check_state(state);
        // A failed ASSERT in check_state returns from that function alone. Breaking out here,
        // rather than returning, still frees the buffer and the renderer.
        if (::testing::Test::HasFatalFailure()) break;
    }
    destroy_sample_buffer(buffer);
    _vesk_it_end_sigrenderer(state);
    return hash;
}

class PlaybackProperty : public ::testing::TestWithParam<RuleSet> {};

TEST_P(PlaybackProperty, RandomModelsPlayAMinute) {
    const RuleSet &rules = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Adding the flags gives the rule sets different models for the same loop seed.
        ModelPtr model = RandomModel(rules.flags, seed * 7919 + static_cast<uint32_t>(rules.flags)).build();
        ASSERT_TRUE(model);
        // Seed 2 covers the mono mix, the others stereo.
        const int n_channels = seed == 2 ? 1 : 2;
        const uint64_t first = play_a_minute(model.get(), n_channels, 4096);
        if (HasFatalFailure()) return;
        // A second renderer of the same model plays the same samples.
        if (seed == 1) {
            // The model is shared by both runs, so a first run that altered it could show up here
            // as a different hash.
            EXPECT_EQ(play_a_minute(model.get(), n_channels, 4096), first);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Player, PlaybackProperty, ::testing::ValuesIn(rule_sets),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace vesk::test
