// Runs that fold a short loop themselves (mixing/short_loops.h) against the
// ordinary runs with the player's loop callbacks, sample for sample and
// record for record, and a crowded module of tiny loops at the highest
// pitches rendered the same both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mixing/resampler.h"
#include "mixing/short_loops.h"
#include "player/internal.h"
#include "support/model_builder.h"
#include "support/resampler_helpers.h"

using namespace vesk;
using namespace vesk::test;
using resampler_test::peek_layout;
using resampler_test::resample_layout;
using resampler_test::same_state;

namespace {

// Values that differ from frame to frame and channel to channel at any width.
SampleGenerator scattered_data(bool sixteen_bit) {
    return [sixteen_bit](long frame, int channel) {
        const uint32_t mixed = static_cast<uint32_t>(frame * 2654435761u + channel * 40503u + 12345u);
        return sixteen_bit ? static_cast<int>(mixed >> 16) - 32768 : static_cast<int>(mixed >> 24) - 128;
    };
}

// The loops a voice plays: its stretch and callback, and, for the sustained
// kinds, the loop that follows the release.
enum class LoopKind { forward, forward_after_lead_in, pingpong, pingpong_after_lead_in, sustain_pingpong,
                      sustain_forward };

const char *kind_name(LoopKind kind) {
    switch (kind) {
        case LoopKind::forward: return "forward";
        case LoopKind::forward_after_lead_in: return "forward after lead-in";
        case LoopKind::pingpong: return "ping-pong";
        case LoopKind::pingpong_after_lead_in: return "ping-pong after lead-in";
        case LoopKind::sustain_pingpong: return "ping-pong sustain, then forward";
        default: return "forward sustain, then ping-pong";
    }
}

bool sustained(LoopKind kind) { return kind == LoopKind::sustain_pingpong || kind == LoopKind::sustain_forward; }

// A sample whose loops are `length` frames long.
SampleSpec loop_sample(LoopKind kind, long length, bool sixteen_bit, bool stereo) {
    SampleSpec plan = sixteen_bit ? SampleSpec::mono16(4 + 2 * length + 3, scattered_data(true))
                                  : SampleSpec::mono8(4 + 2 * length + 3, scattered_data(false));
    plan.stereo = stereo;
    switch (kind) {
        case LoopKind::forward: plan.with_loop(0, length); break;
        case LoopKind::forward_after_lead_in: plan.with_loop(4, 4 + length); break;
        case LoopKind::pingpong: plan.with_loop(0, length, true); break;
        case LoopKind::pingpong_after_lead_in: plan.with_loop(4, 4 + length, true); break;
        case LoopKind::sustain_pingpong:
            plan.with_sus_loop(0, length, true).with_loop(length + 1, 2 * length + 1);
            break;
        case LoopKind::sustain_forward:
            plan.with_sus_loop(2, 2 + length).with_loop(length + 3, 2 * length + 3, true);
            break;
    }
    return plan;
}

// One block of a voice's playback as the player makes it: the volumes of
// the tick, the step after the tick's slide, and the frames; a block of
// volume 0 advances silently, as a voice below the voice limit does.
struct Block {
    long frames;
    float left, right;
    float slide;  // the step is the case's step times this
};

const Block blocks[] = {{1, 0.9f, 0.4f, 1.0f},    {3, 0.7f, 0.6f, 1.013f}, {64, 0.5f, -0.5f, 1.029f},
                        {17, 1.3f, 0.1f, 1.05f},  {450, 0.0f, 0.0f, 1.07f}, {2, 0.25f, 1.75f, 0.98f},
                        {333, 0.6f, 0.6f, 0.95f}, {1000, 0.31f, 0.77f, 1.11f}};

// The two voices of a case: one played by the ordinary runs, one by the
// short-loop runs, on one state, from the same restart.
struct Pair {
    vesk_it_voice *ordinary;
    vesk_it_voice *folded;
};

// Compares the voices' records (each its own bounds data) and skipped time.
::testing::AssertionResult same_voices(const Pair &voices) {
    vesk_resampler ordinary = voices.ordinary->resampler;
    ordinary.bounds_data = voices.folded->resampler.bounds_data;
    if (!same_state(ordinary, voices.folded->resampler))
        return ::testing::AssertionFailure()
               << "records differ: position " << voices.ordinary->resampler.position << " / "
               << voices.folded->resampler.position << ", fraction " << voices.ordinary->resampler.fraction << " / "
               << voices.folded->resampler.fraction << ", direction " << voices.ordinary->resampler.direction
               << " / " << voices.folded->resampler.direction;
    if (voices.ordinary->skipped_time != voices.folded->skipped_time)
        return ::testing::AssertionFailure() << "skipped time " << voices.ordinary->skipped_time << " / "
                                             << voices.folded->skipped_time;
    return ::testing::AssertionSuccess();
}

struct TableCase {
    int width, in, out, quality;
    LoopKind kind;
    long length;
    float step_per_loop;  // the step in loop lengths
    long restart;
    std::string describe() const {
        return std::to_string(width) + "-bit " + std::to_string(in) + " into " + std::to_string(out) + ", quality " +
               std::to_string(quality) + ", " + kind_name(kind) + " loop of " + std::to_string(length) +
               ", step " + std::to_string(step_per_loop) + " loops, restart at " + std::to_string(restart);
    }
};

// Plays the blocks on both voices, comparing every click value, output
// frame and record; returns the frames the short-loop runs folded.
long play_both_ways(const TableCase &c, Pair voices) {
    long folded = 0;
    const float step = c.step_per_loop * static_cast<float>(c.length);
    int k = 0;
    for (const Block &block : blocks) {
        SCOPED_TRACE("block " + std::to_string(k));
        if (sustained(c.kind) && k == 4) {
            it_voice_release_sustain(voices.ordinary);
            it_voice_release_sustain(voices.folded);
        }
        const float delta = step * block.slide;
        if (block.left == 0.0f) {
            // The player's silent advance, which folds whole loop passes.
            for (vesk_it_voice *voice : {voices.ordinary, voices.folded})
                advance_silently_n(c.width, c.in, &voice->resampler, block.frames, delta,
                                   voice->resampler.bounds_callback);
        } else {
            // Output that already holds a mix, so that adding shows.
            std::vector<vesk_sample> expected(block.frames * c.out + 1, 77), actual = expected;
            vesk_sample before[2][2] = {}, after[2][2] = {};
            peek_layout(c.width, c.in, c.out, &voices.ordinary->resampler, block.left, block.right, before[0]);
            peek_layout(c.width, c.in, c.out, &voices.folded->resampler, block.left, block.right, before[1]);
            const long made_ordinary = resample_layout(c.width, c.in, c.out, &voices.ordinary->resampler,
                                                       expected.data(), block.frames, block.left, block.right, delta);
            LoopShape shape;
            EXPECT_TRUE(it_bounds_loop_shape(voices.folded->resampler.bounds_callback, shape));
            LoopRunReport report;
            const long made_folded =
                resample_short_loop_n(c.width, c.in, c.out, &voices.folded->resampler, actual.data(), block.frames,
                                      block.left, block.right, delta, shape, report);
            it_voice_add_loop_passes(voices.folded, shape, report.passes);
            folded += report.folded_frames;
            peek_layout(c.width, c.in, c.out, &voices.ordinary->resampler, block.left, block.right, after[0]);
            peek_layout(c.width, c.in, c.out, &voices.folded->resampler, block.left, block.right, after[1]);
            EXPECT_EQ(made_folded, made_ordinary);
            EXPECT_EQ(made_ordinary, block.frames);
            for (int i = 0; i < c.out; ++i) {
                EXPECT_EQ(before[1][i], before[0][i]) << "click before, channel " << i;
                EXPECT_EQ(after[1][i], after[0][i]) << "click after, channel " << i;
            }
            long first_difference = -1;
            for (std::size_t i = 0; i < expected.size() && first_difference < 0; ++i)
                if (actual[i] != expected[i]) first_difference = static_cast<long>(i);
            EXPECT_EQ(first_difference, -1);
        }
        EXPECT_TRUE(same_voices(voices));
        if (::testing::Test::HasFailure()) return folded;
        ++k;
    }
    return folded;
}

// Every case of one sample: each layout into 1 and 2 outputs, quality,
// step and restart. Counts the cases and those in which the short-loop runs
// folded frames.
void check_sample(int width, int in, LoopKind kind, long length, long &cases, long &folded_cases) {
    const float steps_per_loop[] = {0.05f, 0.3f, 0.93f, 1.0f, 1.07f, 2.5f, 17.3f, 301.7f};
    ModelBuilder builder;
    builder.add_sample(loop_sample(kind, length, width == 16, in == 2));
    builder.add_pattern(64, {});
    ModelPtr model = builder.build();
    ASSERT_TRUE(model);
    StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
    ASSERT_TRUE(state);
    for (int out : {1, 2})
        for (int quality : {0, 1, 2})
            for (float step_per_loop : steps_per_loop)
                for (long restart : {0L, 4L + length - 1}) {
                    const TableCase c{width, in, out, quality, kind, length, step_per_loop, restart};
                    SCOPED_TRACE(c.describe());
                    vesk_resampling_quality = quality;
                    Pair voices{attach_voice(state.get(), 0, 1), attach_voice(state.get(), 1, 1)};
                    ASSERT_TRUE(voices.ordinary && voices.folded);
                    it_voice_restart(voices.ordinary, restart);
                    it_voice_restart(voices.folded, restart);
                    const long folded = play_both_ways(c, voices);
                    ASSERT_FALSE(::testing::Test::HasFailure());
                    ++cases;
                    if (folded > 0) ++folded_cases;
                    // A step of about a loop or more is folded by the runs themselves.
                    if (step_per_loop >= 0.93f) {
                        EXPECT_GT(folded, 0);
                    }
                }
}

}  // namespace

TEST(ShortLoopRuns, MatchTheOrdinaryRunsWithThePlayersCallbacks) {
    const int saved_quality = vesk_resampling_quality;
    const LoopKind kinds[] = {LoopKind::forward,          LoopKind::forward_after_lead_in,
                              LoopKind::pingpong,         LoopKind::pingpong_after_lead_in,
                              LoopKind::sustain_pingpong, LoopKind::sustain_forward};
    long cases = 0, folded_cases = 0;
    for (int width : {8, 16})
        for (int in : {1, 2})
            for (LoopKind kind : kinds)
                for (long length : {1L, 2L, 3L, 32L}) {
                    check_sample(width, in, kind, length, cases, folded_cases);
                    if (::testing::Test::HasFailure()) break;
                }
    vesk_resampling_quality = saved_quality;
    EXPECT_GT(folded_cases, cases / 2);
}

namespace {

// The shape of the crowded hostile songs: 64 channels of notes at the
// highest pitches on 1- to 3-frame forward, ping-pong and sustain loops,
// with slides, note-offs and new notes that leave the old ones playing in
// the background.
ModelPtr crowded_tiny_loops() {
    ModelBuilder builder;
    builder.speed(2).tempo(255);
    const int forward = builder.add_sample(
        SampleSpec::mono8(2, [](long frame, int) { return frame ? -128 : 127; }).with_loop(0, 1));
    const int pingpong = builder.add_sample(
        SampleSpec::mono8(3, [](long frame, int) { return frame == 1 ? 127 : -128; }).with_loop(0, 2, true));
    // The release moves the voice by its skipped time into a loop of
    // another length, so that the skipped time shows.
    const int sustain = builder.add_sample(SampleSpec::mono8(5, [](long frame, int) { return frame % 2 ? -128 : 127; })
                                               .with_sus_loop(0, 2, true)
                                               .with_loop(2, 5));
    SampleSpec stereo = SampleSpec::mono16(5, scattered_data(true)).with_loop(1, 3, true);
    stereo.stereo = true;
    const int wide = builder.add_sample(stereo);
    std::vector<int> instruments;
    for (int sample : {forward, pingpong, sustain, wide}) {
        InstrumentSpec plan;
        plan.sample = sample;
        plan.new_note_action = sample == sustain ? VESK_IT_NNA_NOTE_OFF : VESK_IT_NNA_CONTINUE;
        plan.fadeout = 8;
        instruments.push_back(builder.add_instrument(plan));
    }
    std::vector<Event> events;
    for (int row = 0; row < 64; ++row)
        for (int channel = 0; channel < 64; ++channel) {
            Event e{row, channel};
            if (row % 4 == 0) {
                e.note = 119 - channel % 7;
                e.instrument = instruments[(channel + row / 4) % instruments.size()];
            } else if (row % 4 == 3 && channel % 2) {
                e.note = VESK_IT_NOTE_OFF;
            }
            e.effect = row % 8 < 4 ? VESK_IT_PORTAMENTO_UP : VESK_IT_PORTAMENTO_DOWN;
            e.value = row % 8 < 4 ? 0xF0 | (row % 15) : 0x40 + channel;
            events.push_back(e);
        }
    builder.add_pattern(64, events);
    builder.orders({0});
    return builder.build();
}

std::vector<vesk_sample> render(vesk_it_sigdata *model, int channels, long frames, bool folding) {
    short_loop_runs_enabled = folding;
    std::vector<vesk_sample> out;
    StatePtr state(it_init_sigrenderer_at_order(model, channels, 0));
    EXPECT_TRUE(state);
    if (state) {
        const long block = 1000;
        const int elements = channels == 2 ? 2 : 1;
        vesk_sample **buffer = allocate_sample_buffer(channels, block);
        const float delta = 65536.0f / 44100.0f;
        for (long done = 0; done < frames; done += block) {
            vesk_silence(buffer[0], block * elements);
            const long made = it_sigrenderer_generate_samples(state.get(), 1.0f, delta, block, buffer);
            EXPECT_EQ(made, block);
            out.insert(out.end(), buffer[0], buffer[0] + made * elements);
        }
        destroy_sample_buffer(buffer);
    }
    short_loop_runs_enabled = true;
    return out;
}

}  // namespace

TEST(ShortLoopRuns, CrowdedTinyLoopsRenderTheSameBothWays) {
    const int saved_quality = vesk_resampling_quality;
    ModelPtr model = crowded_tiny_loops();
    ASSERT_TRUE(model);

    // The voices of this song are ones that the short-loop runs fold.
    {
        StatePtr state(it_init_sigrenderer_at_order(model.get(), 2, 0));
        ASSERT_TRUE(state);
        vesk_sample **buffer = allocate_sample_buffer(2, 500);
        vesk_silence(buffer[0], 1000);
        it_sigrenderer_generate_samples(state.get(), 1.0f, 65536.0f / 44100.0f, 500, buffer);
        destroy_sample_buffer(buffer);
        long folded = 0;
        for (vesk_it_channel &channel : state->channel) {
            if (!channel.voice) continue;
            vesk_resampler copy = channel.voice->resampler;
            LoopShape shape;
            if (!it_bounds_loop_shape(copy.bounds_callback, shape)) continue;
            std::vector<vesk_sample> out(2 * 100, 0);
            LoopRunReport report;
            resample_short_loop_n(channel.voice->sample->flags & VESK_IT_SAMPLE_16BIT ? 16 : 8,
                                  channel.voice->sample->flags & VESK_IT_SAMPLE_STEREO ? 2 : 1, 2, &copy, out.data(),
                                  100, 0.5f, 0.5f, channel.voice->delta * 65536.0f / 44100.0f, shape, report);
            folded += report.folded_frames;
        }
        EXPECT_GT(folded, 0);
    }

    for (int quality : {0, 1, 2})
        for (int channels : {2, 1}) {
            SCOPED_TRACE("quality " + std::to_string(quality) + ", " + std::to_string(channels) + " channels");
            vesk_resampling_quality = quality;
            const long frames = quality == 2 && channels == 2 ? 132000 : 44000;
            const std::vector<vesk_sample> ordinary = render(model.get(), channels, frames, false);
            const std::vector<vesk_sample> folded = render(model.get(), channels, frames, true);
            bool audible = false;
            for (vesk_sample v : ordinary) audible = audible || v != 0;
            EXPECT_TRUE(audible);
            ASSERT_EQ(folded.size(), ordinary.size());
            long first_difference = -1;
            for (std::size_t i = 0; i < folded.size() && first_difference < 0; ++i)
                if (folded[i] != ordinary[i]) first_difference = static_cast<long>(i);
            EXPECT_EQ(first_difference, -1);
        }
    vesk_resampling_quality = saved_quality;
}
