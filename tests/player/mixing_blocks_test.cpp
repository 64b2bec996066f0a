// The mixer in real play: a module built in memory with looping, ping-pong,
// sustained, enveloped and filtered voices, new-note actions that move
// voices to the background, and more voices than the limit, renders the
// same samples whatever the block size.
#include <gtest/gtest.h>

#include <vector>

#include "player/internal.h"
#include "support/model_builder.h"

using namespace vesk;
using namespace vesk::test;

namespace {

ModelPtr busy_module() {
    ModelBuilder builder;
    // At tempo 150 a tick lasts 2.5 / 150 = 1/60 second, about 735 frames at 44100 Hz, so ticks
    // also begin in the middle of blocks of 450, 1025 or 4100 frames.
    builder.speed(3).tempo(150).channel_pan(1, 0).channel_pan(2, 64).channel_pan(3, 100);
    int looped = builder.add_sample(SampleSpec::mono16(3000, square_data(12000, 37)).with_loop(500, 2900));
    int pingpong = builder.add_sample(SampleSpec::mono8(2000, ramp_data(-100, 1)).with_loop(300, 1700, true));
    // The channels rise by 5 and 3 per frame, so they carry different data. The remainder less 100
    // stays within -100 to 99 and fits 8 bits.
    SampleSpec stereo = SampleSpec::mono8(4000, [](long frame, int channel) {
        return static_cast<int>((frame * (channel ? 3 : 5)) % 200) - 100;
    });
    stereo.stereo = true;
    int sustained = builder.add_sample(stereo.with_sus_loop(1000, 1100).with_loop(2000, 3900));
    int short_hit = builder.add_sample(SampleSpec::mono8(700, square_data(90, 11)));

    InstrumentSpec plain;
    plain.sample = looped;
    plain.new_note_action = VESK_IT_NNA_CONTINUE;
    plain.volume_envelope.nodes = {{0, 64}, {10, 40}, {30, 50}};
    plain.volume_envelope.flags = VESK_IT_ENV_LOOP;
    plain.volume_envelope.loop_start = 1;
    plain.volume_envelope.loop_end = 2;
    int instrument_plain = builder.add_instrument(plain);

    InstrumentSpec filtered;
    filtered.sample = pingpong;
    filtered.filter_cutoff = 0x80 | 50;
    filtered.filter_resonance = 0x80 | 90;
    filtered.new_note_action = VESK_IT_NNA_NOTE_FADE;
    // A voice fades from 1024 by 64 a tick, 16 ticks in all, while a new note comes every two rows
    // or six ticks, so several fading voices overlap in the background.
    filtered.fadeout = 64;
    filtered.pan_envelope.nodes = {{0, -32}, {20, 32}};
    int instrument_filtered = builder.add_instrument(filtered);

    InstrumentSpec held;
    held.sample = sustained;
    held.new_note_action = VESK_IT_NNA_NOTE_OFF;
    held.fadeout = 200;
    held.pitch_envelope.nodes = {{0, -8}, {15, 8}};
    int instrument_held = builder.add_instrument(held);

    InstrumentSpec hit;
    hit.sample = short_hit;
    hit.new_note_action = VESK_IT_NNA_CONTINUE;
    int instrument_hit = builder.add_instrument(hit);

    std::vector<Event> events;
    // Channel 0 starts a looping note with the Continue action every second row, sixteen in all,
    // so background voices pile up well past the lower mixing limit of 3. Channel 2 gets a note at
    // rows 0, 8, 16 and 24 and a note off (255) four rows later, which takes it from the sustain
    // loop to the normal one.
    for (int row = 0; row < 32; row += 2) {
        events.push_back({row, 0, 48 + row % 12, instrument_plain, -1, 0, 0});
        events.push_back({row, 1, 60 + (row * 5) % 7, instrument_filtered, -1, 0, 0});
        if (row % 8 == 0) events.push_back({row, 2, 55, instrument_held, -1, 0, 0});
        if (row % 8 == 4) events.push_back({row, 2, 255, 0, -1, 0, 0});
        events.push_back({row + 1, 3, 72, instrument_hit, 32, 0, 0});
    }
    builder.add_pattern(32, events);
    builder.orders({0});
    return builder.build();
}

std::vector<vesk_sample> render_in_blocks(vesk_it_sigdata *model, long block, long total, int channels) {
    // Each call starts a fresh renderer, so two runs with the same channels and limit differ in
    // nothing but the block size.
    vesk_it_sigrenderer *state = it_init_sigrenderer_at_order(model, channels, 0);
    EXPECT_TRUE(state);
    std::vector<vesk_sample> out;
    if (!state) return out;
    int elements = channels == 2 ? 2 : 1;
    vesk_sample **buffer = allocate_sample_buffer(channels, block);
    const float delta = 65536.0f / 44100.0f;
    // The total must be a multiple of the block, or the last round would render past it: 73800 is
    // 18 * 4100, 164 * 450 and 72 * 1025.
    for (long done = 0; done < total; done += block) {
        // The buffer is reused, so it is silenced first and nothing the previous block left in it
        // can count toward this one.
        vesk_silence(buffer[0], block * elements);
        long made = it_sigrenderer_generate_samples(state, 1.0f, delta, block, buffer);
        EXPECT_EQ(made, block);
        out.insert(out.end(), buffer[0], buffer[0] + made * elements);
    }
    destroy_sample_buffer(buffer);
    _vesk_it_end_sigrenderer(state);
    return out;
}

}  // namespace

TEST(MixingInBlocks, BlockSizeDoesNotChangeTheOutput) {
    int saved_limit = vesk_it_max_to_mix;
    ModelPtr model = busy_module();
    ASSERT_TRUE(model);
    for (int limit : {64, 3}) {
        vesk_it_max_to_mix = limit;
        for (int channels : {2, 1}) {
            const long total = 73800;  // 1.7 seconds, a multiple of every block size
            std::vector<vesk_sample> reference = render_in_blocks(model.get(), 4100, total, channels);
            // Two silent outputs would also compare equal, so the reference must hold at least one
            // nonzero sample.
            bool audible = false;
            for (vesk_sample v : reference) audible = audible || v != 0;
            EXPECT_TRUE(audible);
            for (long block : {1L, 450L, 1025L}) {
                std::vector<vesk_sample> output = render_in_blocks(model.get(), block, total, channels);
                ASSERT_EQ(output.size(), reference.size());
                // Keeping just the first difference gives one message instead of thousands. It is
                // an index into samples, so for stereo the frame is half of it.
                long first_difference = -1;
                for (std::size_t i = 0; i < output.size() && first_difference < 0; i++)
                    if (output[i] != reference[i]) first_difference = static_cast<long>(i);
                EXPECT_EQ(first_difference, -1) << "block " << block << " channels " << channels << " limit " << limit;
            }
        }
    }
    vesk_it_max_to_mix = saved_limit;
}
