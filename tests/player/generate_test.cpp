// The generate operation: blocks cut at tick boundaries, the clock, click
// removal once per block, stopping at a song loop, and the steps it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/song_fixtures.h"

namespace vesk::test {
namespace {

// The time step is given in units of 1/65536 s per frame, so 44100 frames per second take about
// 1.486 units each.
constexpr float rate_44100 = 65536.0f / 44100.0f;

// The defaulted comparison includes the frame count, so two positions match only when the song
// reached the same place after the same number of frames.
struct Position {
    long frames;
    int order;
    int row;
    bool operator==(const Position &) const = default;
};

// Renders `frames` frames in blocks of `block` and notes where the song
// stands after each block.
std::vector<vesk_sample> render_noting_rows(kiv_sigrenderer *r, long frames, long block,
                                            std::vector<Position> &positions) {
    std::vector<vesk_sample> out;
    for (long done = 0; done < frames;) {
        // The last block is cut so that the total is exact: 132300 frames in blocks of 4096 end
        // with one of 1228.
        std::vector<vesk_sample> part = render(r, std::min(block, frames - done), block, rate_44100);
        // The count grows by what was returned, not by what was asked for; a block of 450 stereo
        // frames comes back as 900 values.
        done += static_cast<long>(part.size()) / kiv_sigrenderer_get_n_channels(r);
        out.insert(out.end(), part.begin(), part.end());
        positions.push_back({done, vesk_it_sr_get_current_order(state_of(r)), vesk_it_sr_get_current_row(state_of(r))});
    }
    return out;
}

class BlockSizes : public ::testing::TestWithParam<int> {};

// Rows change on the same output sample, and the samples are the same,
// whatever the block size.
TEST_P(BlockSizes, RowChangesAndSamplesDoNotDependOnTheBlockSize) {
    const int channels = GetParam();
    KivPtr music = wrap_model(timed_song(2).build());
    constexpr long frames = 3 * 44100;

    RendererPtr by_one(kiv_start_sigrenderer(music.get(), 0, channels, 0));
    std::vector<Position> at_every_frame;
    // Rendering one frame at a time gives the reference: entry k holds the song position after k +
    // 1 frames.
    const std::vector<vesk_sample> expected = render_noting_rows(by_one.get(), frames, 1, at_every_frame);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames * channels));
    // Several rows were crossed, so the comparison means something.
    ASSERT_GE(at_every_frame.back().row, 20);

    // The sizes 7 and 450 divide the 132300 frames evenly, 4096 leaves a shorter last block, and
    // the last size renders everything in one call.
    for (long block : {7L, 450L, 4096L, frames}) {
        SCOPED_TRACE(block);
        RendererPtr r(kiv_start_sigrenderer(music.get(), 0, channels, 0));
        std::vector<Position> positions;
        const std::vector<vesk_sample> got = render_noting_rows(r.get(), frames, block, positions);
        EXPECT_EQ(got, expected);
        // After p.frames frames the matching reference entry is at p.frames - 1, so any block end
        // can be checked against it directly.
        for (const Position &p : positions) ASSERT_EQ(p, at_every_frame[p.frames - 1]) << "after " << p.frames;
    }
}

// The parameter is the channel count, so the whole comparison runs once in mono and once in
// stereo.
INSTANTIATE_TEST_SUITE_P(Channels, BlockSizes, ::testing::Values(1, 2));

// A block that ends exactly where a tick is due leaves the tick to the next
// call; one more frame processes it.
TEST(Generate, TickDueAtTheBlockEndIsLeftToTheNextCall) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_it_sigrenderer *sr = state_of(r.get());
    // Row 1 starts with the tick after 8 ticks of 1024 frames at delta 1.0.
    render(r.get(), row_units, 1000, 1.0f);
    // The 8192 frames were asked for in blocks of 1000, the last holding 192. The clock has run
    // down to zero, but the row has not moved yet.
    EXPECT_EQ(sr->row, 0);
    EXPECT_EQ(sr->time_to_tick, 0);
    // This frame first processes the due tick, which starts row 1 and refills the clock with 1024
    // units, then uses one of them, leaving 1023.
    render(r.get(), 1, 1, 1.0f);
    EXPECT_EQ(sr->row, 1);
    EXPECT_EQ(sr->time_to_tick, tick_units - 1);

    // A single block that runs one frame past the boundary must reach the same row as the two
    // calls above.
    RendererPtr whole(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    render(whole.get(), row_units + 1, row_units + 1, 1.0f);
    EXPECT_EQ(state_of(whole.get())->row, 1);
}

// The clock keeps the fraction of samples that do not divide a tick.
TEST(Generate, ClockCarriesTheFractionOfASample) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 1, 0));
    vesk_it_sigrenderer *sr = state_of(r.get());
    // 0.75 units per sample: dt = 49152 in 2^-32 s; 1024 units of tick.
    render(r.get(), 1000, 1000, 0.75f);
    // In units of 1/65536, 1000 frames take 1000 * 49152 = 49152000 of the 67108864 in a tick.
    // That leaves 17956864, or 274 whole units; rounding each frame to a whole unit would have
    // used 1000 units or none instead of 750.
    const int64_t left = (int64_t{1024} << 16) - 1000 * int64_t{49152};
    EXPECT_EQ(sr->time_to_tick * 65536 + sr->time_to_tick_frac, left);
    // The sum above would also accept an unnormalised pair, such as a negative fraction with one
    // whole unit too many, so the range of the fraction is checked separately.
    EXPECT_GE(sr->time_to_tick_frac, 0);
    EXPECT_LT(sr->time_to_tick_frac, 65536);
}

// Holds plain values instead of voice pointers, so that voices belonging to two different
// renderers can be compared.
struct VoiceSnapshot {
    bool present;
    long position;
    int32_t fraction;
    bool operator==(const VoiceSnapshot &) const = default;
};

// Gives one entry per channel in channel order, with zeros for a channel that has no voice. A
// voice that exists in only one of two renderers therefore shows up as a difference at its own
// index.
std::vector<VoiceSnapshot> voices_of(const vesk_it_sigrenderer *sr) {
    std::vector<VoiceSnapshot> voices;
    for (const vesk_it_channel &c : sr->channel) {
        if (c.voice)
            voices.push_back({true, c.voice->resampler.position, c.voice->resampler.fraction});
        else
            voices.push_back({false, 0, 0});
    }
    return voices;
}

TEST(Generate, WithoutBuffersTheSongAdvancesExactlyAsWithThem) {
    KivPtr music = wrap_model(timed_song(2).build());
    RendererPtr heard(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    RendererPtr silent(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    for (int i = 0; i < 40; ++i) {
        render(heard.get(), 3001, 3001, rate_44100);
        // With no buffers the call still reports the full 3001 frames, as time passes although
        // nothing is mixed.
        EXPECT_EQ(kiv_sigrenderer_generate_samples(silent.get(), 1.0f, rate_44100, 3001, nullptr), 3001);
        const vesk_it_sigrenderer *a = state_of(heard.get());
        const vesk_it_sigrenderer *b = state_of(silent.get());
        ASSERT_EQ(a->order, b->order);
        ASSERT_EQ(a->row, b->row);
        ASSERT_EQ(a->time_to_tick, b->time_to_tick);
        ASSERT_EQ(a->time_to_tick_frac, b->time_to_tick_frac);
        // The row and clock could agree while the notes stood still, so the resampling positions
        // of the voices are compared after each block as well.
        ASSERT_EQ(voices_of(a), voices_of(b));
    }
    EXPECT_EQ(kiv_sigrenderer_get_position(heard.get()), kiv_sigrenderer_get_position(silent.get()));
}

TEST(Generate, WithoutBuffersNoClickIsRecordedOrRemoved) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_it_sigrenderer *sr = state_of(r.get());
    render(r.get(), 3000, 3000, rate_44100);
    const int32_t left = vesk_click_remover_get_offset(sr->click_remover[0]);
    const int32_t right = vesk_click_remover_get_offset(sr->click_remover[1]);
    ASSERT_TRUE(left != 0 || right != 0) << "the song should leave a step to fade";
    // Row 1 starts 8192 units into the song, at about frame 5513. These 5000 frames follow the
    // first 3000, so the run without buffers crosses that row change and still must not touch the
    // offsets or queue a click.
    kiv_sigrenderer_generate_samples(r.get(), 1.0f, rate_44100, 5000, nullptr);
    EXPECT_EQ(vesk_click_remover_get_offset(sr->click_remover[0]), left);
    EXPECT_EQ(vesk_click_remover_get_offset(sr->click_remover[1]), right);
    EXPECT_EQ(sr->click_remover[0]->clicks, nullptr);
    EXPECT_EQ(sr->click_remover[1]->clicks, nullptr);
}

// Steps that cannot drive the clock produce nothing and change nothing; the
// renderer plays on once it gets a usable step.
TEST(Generate, UnusableTimeStepsProduceNoSamples) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    render(r.get(), 2000, 2000, rate_44100);
    vesk_it_sigrenderer *sr = state_of(r.get());
    // The clock and row are noted before the refused calls, so that even a partial advance would
    // be caught afterwards.
    const long clock = sr->time_to_tick;
    const int32_t clock_frac = sr->time_to_tick_frac;
    const int row = sr->row;

    const float unusable[] = {0.0f,
                              -0.0f,
                              -1.0f,
                              -rate_44100,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e-7f,  // below 2^-17: rounds to no time at all
                              1e6f};  // a sample longer than 2^31 units of the clock
    // The buffer is filled with 7 instead of zero, so that writing silence into it would also be
    // noticed. One pointer serves both channels because a stereo pair is interleaved in one
    // buffer.
    std::vector<vesk_sample> buffer(2 * 64, 7);
    vesk_sample *pointers[1] = {buffer.data()};
    for (float delta : unusable) {
        SCOPED_TRACE(delta);
        EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), 1.0f, delta, 64, pointers), 0);
        EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), 1.0f, delta, 64, nullptr), 0);
    }
    EXPECT_EQ(buffer, std::vector<vesk_sample>(2 * 64, 7));
    EXPECT_EQ(sr->time_to_tick, clock);
    EXPECT_EQ(sr->time_to_tick_frac, clock_frac);
    EXPECT_EQ(sr->row, row);
    // The refusals leave the renderer usable: 100 stereo frames give 200 values.
    EXPECT_EQ(render(r.get(), 100, 100, rate_44100).size(), 200u);
}

TEST(Generate, NoSizeGivesNoSamples) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_sample **buffer = allocate_sample_buffer(2, 16);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), 1.0f, rate_44100, 0, buffer), 0);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), 1.0f, rate_44100, -16, buffer), 0);
    // This calls the inner function directly, which must answer a null renderer with no frames.
    EXPECT_EQ(it_sigrenderer_generate_samples(nullptr, 1.0f, rate_44100, 16, buffer), 0);
    destroy_sample_buffer(buffer);
}

// A volume that is not a number renders as silence rather than reaching
// the resampler's fixed-point conversion.
TEST(Generate, VolumeThatIsNotANumberRendersSilence) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_sample **buffer = allocate_sample_buffer(2, 500);
    // The 500 stereo frames occupy 1000 values, cleared first so that any value found later must
    // have come from the renderer. The call must still return 500: unlike a time step, a volume
    // that is not a number does not stop the clock.
    vesk_silence(buffer[0], 1000);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), std::numeric_limits<float>::quiet_NaN(), rate_44100, 500,
                                               buffer),
              500);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(buffer[0][i], 0);
    destroy_sample_buffer(buffer);
}

// ---------------------------------------------------------------------------
// Stopping at the song loop

int loops_seen = 0;
// The data pointer leads to an int that becomes the return value: nonzero stops the song, zero
// lets it go on. The counter is shared between tests, so each one sets it to zero before
// installing this callback.
int count_and_stop(void *data) {
    ++loops_seen;
    return *static_cast<int *>(data);
}

TEST(Generate, TerminatingLoopCallbackGivesAShortBlockThenNothing) {
    KivPtr music = wrap_model(timed_song(1).build());  // loops after 10 s
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    int stop = 1;
    loops_seen = 0;
    vesk_it_set_loop_callback(state_of(r.get()), count_and_stop, &stop);

    constexpr long block = 5000;
    vesk_sample **buffer = allocate_sample_buffer(2, block);
    long total = 0;
    long last = 0;
    // At a step of 1.0 the 10 s are 655360 frames, which makes 131 full blocks and a last one of
    // 360. A short count is the sign that the song has ended, so the loop needs no other test.
    for (;;) {
        vesk_silence(buffer[0], 2 * block);
        last = kiv_sigrenderer_generate_samples(r.get(), 1.0f, 1.0f, block, buffer);
        total += last;
        if (last < block) break;
    }
    EXPECT_EQ(total, seconds(10));
    EXPECT_EQ(last, seconds(10) % block);
    EXPECT_EQ(loops_seen, 1);
    // Order and row both read -1 once playback has stopped.
    EXPECT_EQ(vesk_it_sr_get_current_order(state_of(r.get())), -1);
    EXPECT_EQ(vesk_it_sr_get_current_row(state_of(r.get())), -1);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), 1.0f, 1.0f, block, buffer), 0);
    // Asking again, with or without buffers, gives nothing, and the checks below show that neither
    // the position nor the number of callback calls moves on.
    EXPECT_EQ(kiv_sigrenderer_generate_samples(r.get(), 1.0f, 1.0f, block, nullptr), 0);
    EXPECT_EQ(kiv_sigrenderer_get_position(r.get()), seconds(10));
    EXPECT_EQ(loops_seen, 1);
    destroy_sample_buffer(buffer);
}

TEST(Generate, LoopCallbackThatGoesOnIsCalledAtEveryLoop) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 1, 0));
    int stop = 0;
    loops_seen = 0;
    vesk_it_set_loop_callback(state_of(r.get()), count_and_stop, &stop);
    // In 35 s the 10 s song loops at 10, 20 and 30 s, which gives the three calls expected below.
    // The renderer is mono, so the number of values equals the number of frames.
    EXPECT_EQ(render(r.get(), seconds(35), 65536).size(), static_cast<std::size_t>(seconds(35)));
    EXPECT_EQ(loops_seen, 3);
    EXPECT_EQ(vesk_it_sr_get_current_order(state_of(r.get())), 0);
}

// A block in which the loop callback stops the song keeps the clicks it
// recorded: its frames are the plain mix, as a renderer without click
// removal makes them, and the recorded clicks are still pending.
TEST(Generate, ABlockInWhichTheSongStopsKeepsItsClicks) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr stopping(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    RendererPtr plain(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_it_set_loop_callback(state_of(stopping.get()), vesk_it_callback_terminate, nullptr);

    constexpr long block = 5000;
    // The 131 full blocks stop 360 frames short of the loop, so the next block is the one in which
    // the callback fires.
    const long full_blocks = seconds(10) / block;
    render(stopping.get(), full_blocks * block, block, 1.0f);
    render(plain.get(), full_blocks * block, block, 1.0f);
    vesk_sample pending[2] = {0, 0};
    // The values start at zero and the call adds the pending offsets to them, so a nonzero result
    // shows that there is a step left to fade.
    kiv_sigrenderer_get_current_sample(stopping.get(), 1.0f, pending);
    ASSERT_TRUE(pending[0] != 0 || pending[1] != 0) << "the last block must have a step to fade";
    // From here on the other renderer mixes without click removal.
    vesk_it_sigrenderer *plain_state = state_of(plain.get());
    vesk_destroy_click_remover_array(plain_state->n_channels, plain_state->click_remover);
    // The pointer must be cleared along with the array, or the renderer would go on using freed
    // click removers.
    plain_state->click_remover = nullptr;

    const std::vector<vesk_sample> last = render(stopping.get(), block, block, 1.0f);
    // This renderer has no loop callback and plays through the loop for the full 5000 frames. Only
    // the first 360 have a counterpart, so the comparison below is bounded by the shorter result.
    const std::vector<vesk_sample> reference = render(plain.get(), block, block, 1.0f);
    ASSERT_EQ(last.size(), static_cast<std::size_t>(2 * (seconds(10) % block)));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), reference.begin()));
    const vesk_it_sigrenderer *stopped = state_of(stopping.get());
    EXPECT_TRUE(stopped->click_remover[0]->clicks || stopped->click_remover[1]->clicks)
        << "the clicks recorded in the block are still there";
}

// An XM speed-zero command stops playback the same way when the host's
// callback asks for it.
TEST(Generate, SpeedZeroCallbackStopsPlayback) {
    ModelBuilder b;
    // Tempo 160 makes a tick of 2.5 / 160 s, or 1024 units, and speed 8 makes a row of 8192, the
    // length the expected size relies on.
    b.flags(VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES).tempo(160).speed(8);
    const int s = b.add_sample(SampleSpec::mono8(64, square_data(60, 8)).with_loop(0, 64));
    // The speed command sits on row 3 with value 0, so three whole rows, 24576 frames, come out of
    // the 131072 requested.
    b.add_pattern(16, {{0, 0, 60, s, 0x50, 0, 0}, {3, 0, -1, 0, -1, VESK_IT_SET_SPEED, 0}});
    KivPtr music = wrap_model(b.build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_it_set_xm_speed_zero_callback(state_of(r.get()), vesk_it_callback_terminate, nullptr);
    // Rows 0 to 2 play for 3 rows; the command on row 3 stops at its first tick.
    EXPECT_EQ(render(r.get(), seconds(2), 1000, 1.0f).size(), static_cast<std::size_t>(2 * 3 * row_units));
    EXPECT_EQ(vesk_it_sr_get_current_row(state_of(r.get())), -1);
}

// ---------------------------------------------------------------------------
// The current sample

TEST(CurrentSample, AddsThePendingOffsetsWhateverTheVolume) {
    KivPtr music = wrap_model(timed_song(1).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    render(r.get(), 3000, 3000, rate_44100);
    vesk_it_sigrenderer *sr = state_of(r.get());
    const int32_t left = vesk_click_remover_get_offset(sr->click_remover[0]);
    const int32_t right = vesk_click_remover_get_offset(sr->click_remover[1]);
    ASSERT_TRUE(left != 0 || right != 0);

    for (float volume : {1.0f, 0.0f, 0.25f}) {
        // Starting from values other than zero shows that the offsets are added and not assigned;
        // volume 0 shows that they are not scaled.
        vesk_sample values[2] = {1000, -1000};
        kiv_sigrenderer_get_current_sample(r.get(), volume, values);
        EXPECT_EQ(values[0], 1000 + left);
        EXPECT_EQ(values[1], -1000 + right);
    }
    // With a null renderer the call must return without touching the null array; getting past this
    // line is the check.
    it_sigrenderer_get_current_sample(nullptr, 1.0f, nullptr);
}

TEST(CurrentSample, StateWithoutClickRemoversAddsNothing) {
    ModelPtr model = timed_song(1).build();
    // The state is built directly with a null click remover array, without the renderer wrapper
    // used elsewhere. The zeroed callback structure leaves every callback unset.
    vesk_it_sigrenderer *sr = it_init_sigrenderer(model.get(), 2, 0,
                                                  static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks))),
                                                  nullptr);
    ASSERT_NE(sr, nullptr);
    vesk_sample **buffer = allocate_sample_buffer(2, 3000);
    vesk_silence(buffer[0], 6000);
    // Mixing must work without click removers and still deliver all 3000 frames.
    EXPECT_EQ(it_sigrenderer_generate_samples(sr, 1.0f, rate_44100, 3000, buffer), 3000);
    vesk_sample values[2] = {5, 6};
    it_sigrenderer_get_current_sample(sr, 1.0f, values);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[1], 6);
    destroy_sample_buffer(buffer);
    // The state is a raw pointer and has to be ended by hand, here while the model it was built
    // from is still alive.
    _vesk_it_end_sigrenderer(sr);
}

}  // namespace
}  // namespace vesk::test
