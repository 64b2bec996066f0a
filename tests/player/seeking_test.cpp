// Starting a renderer at a time position: from the last checkpoint before
// it, playing silently up to it, so that the output goes on as if the song
// had been played from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player/internal.h"
#include "support/song_fixtures.h"

namespace vesk::test {
namespace {

// One frame of output per 65536th of a second: the start operation plays
// ahead in the same units, so the voices reach exactly the same positions.
constexpr float unit_delta = 1.0f;

// Plays `frames` frames into a scratch buffer, keeping nothing.
void advance(kiv_sigrenderer *renderer, long frames, long block) {
    vesk_sample **buffer = allocate_sample_buffer(kiv_sigrenderer_get_n_channels(renderer), block);
    for (; frames > 0; frames -= block) {
        const long want = std::min(block, frames);
        vesk_silence(buffer[0], want * kiv_sigrenderer_get_n_channels(renderer));
        ASSERT_EQ(kiv_sigrenderer_generate_samples(renderer, 1.0f, unit_delta, want, buffer), want);
    }
    destroy_sample_buffer(buffer);
}

class Seeking : public ::testing::Test {
  protected:
    void SetUp() override {
        music = wrap_model(timed_song(7).build());
        ASSERT_NE(music, nullptr);
        vesk_it_do_initial_runthrough(music.get());
        ASSERT_EQ(kiv_get_length(music.get()), seconds(70));
    }
    vesk_it_sigdata *model() { return kiv_get_it_sigdata(music.get()); }
    KivPtr music;
};

// A renderer started at p and one played from 0 up to p go on alike: the
// same order and row after every block, and the same samples once the
// click remover of the fresh renderer has faded its first step in (its
// offsets start at 0 where the other carries the song's history).
TEST_F(Seeking, StartingAnywhereMatchesPlayingFromTheStart) {
    const std::vector<long> positions = {0,
                                         1,
                                         12345,
                                         seconds(10) + row_units / 2,
                                         seconds(30) - 1,
                                         seconds(30),
                                         seconds(30) + 1,
                                         seconds(45) + 777,
                                         seconds(60),
                                         seconds(65) + 4321};
    constexpr long settle = 65536;   // frames for the fade-in offsets to die away
    constexpr long compared = 32768;  // frames compared sample for sample after that
    constexpr long block = 4096;

    RendererPtr reference;
    long reference_pos = 0;
    for (long p : positions) {
        SCOPED_TRACE(p);
        // The reference plays from the first order without using the
        // checkpoints; a new one starts when it has passed p.
        if (!reference || p < reference_pos) {
            reference.reset(vesk_it_start_at_order(music.get(), 2, 0));
            ASSERT_NE(reference, nullptr);
            reference_pos = 0;
        }
        advance(reference.get(), p - reference_pos, block);
        reference_pos = p;
        RendererPtr seeker(kiv_start_sigrenderer(music.get(), 0, 2, p));
        ASSERT_NE(seeker, nullptr);
        EXPECT_EQ(kiv_sigrenderer_get_position(seeker.get()), p);

        std::vector<vesk_sample> expected, got;
        for (long done = 0; done < settle + compared; done += block) {
            std::vector<vesk_sample> a = render(reference.get(), block, block, unit_delta);
            std::vector<vesk_sample> b = render(seeker.get(), block, block, unit_delta);
            ASSERT_EQ(vesk_it_sr_get_current_order(state_of(seeker.get())),
                      vesk_it_sr_get_current_order(state_of(reference.get())));
            ASSERT_EQ(vesk_it_sr_get_current_row(state_of(seeker.get())),
                      vesk_it_sr_get_current_row(state_of(reference.get())));
            if (done >= settle) {
                expected.insert(expected.end(), a.begin(), a.end());
                got.insert(got.end(), b.begin(), b.end());
            }
        }
        reference_pos += settle + compared;
        ASSERT_EQ(got.size(), expected.size());
        const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
        EXPECT_TRUE(mismatch.first == got.end())
            << "first difference at sample " << (mismatch.first - got.begin());
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](vesk_sample s) { return s != 0; }));
    }
}

// The start operation copies the checkpoint it chooses: mark each saved
// state's global volume to see which one a renderer came from.
TEST_F(Seeking, ChoosesTheLastCheckpointStrictlyBeforeThePosition) {
    int mark = 101;
    for (vesk_it_checkpoint *c = model()->checkpoint; c; c = c->next) c->sigrenderer->global_volume = mark++;
    struct Case {
        long pos;
        int from;
    };
    for (Case c : {Case{-5, 101}, Case{0, 101}, Case{seconds(30), 101}, Case{seconds(30) + 1, 102},
                   Case{seconds(60), 102}, Case{seconds(60) + 1, 103}, Case{seconds(500), 103}}) {
        RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, c.pos));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(vesk_it_sr_get_global_volume(state_of(r.get())), c.from) << "position " << c.pos;
    }
}

TEST_F(Seeking, StartingAtZeroProcessesTheFirstTick) {
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    vesk_it_sigrenderer *sr = state_of(r.get());
    EXPECT_EQ(sr->order, 0);
    EXPECT_EQ(sr->row, 0);
    EXPECT_EQ(sr->time_to_tick, tick_units);
    EXPECT_NE(sr->channel[0].voice, nullptr) << "the first row's note has started";
}

TEST_F(Seeking, NewRendererHasClickRemoversAndEmptyCallbacks) {
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 2, seconds(31)));
    vesk_it_sigrenderer *sr = state_of(r.get());
    EXPECT_EQ(sr->n_channels, 2);
    ASSERT_NE(sr->click_remover, nullptr);
    EXPECT_NE(sr->click_remover[0], nullptr);
    EXPECT_NE(sr->click_remover[1], nullptr);
    ASSERT_NE(sr->callbacks, nullptr);
    EXPECT_EQ(sr->callbacks->loop, nullptr);
    EXPECT_EQ(sr->callbacks->xm_speed_zero, nullptr);
    EXPECT_EQ(sr->callbacks->midi, nullptr);
}

// A negative position puts the song's start that far ahead: the renderer
// first plays silence, then exactly what a renderer at 0 plays.
TEST_F(Seeking, NegativePositionPlaysSilenceFirst) {
    constexpr long lead = 3000;
    RendererPtr early(kiv_start_sigrenderer(music.get(), 0, 2, -lead));
    RendererPtr plain(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    ASSERT_NE(early, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(vesk_it_sr_get_current_row(state_of(early.get())), 0);
    EXPECT_EQ(state_of(early.get())->channel[0].voice, nullptr) << "nothing has started yet";

    std::vector<vesk_sample> a = render(early.get(), lead + 50000, 1000, unit_delta);
    std::vector<vesk_sample> b = render(plain.get(), 50000, 1000, unit_delta);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(2 * (lead + 50000)));
    EXPECT_TRUE(std::all_of(a.begin(), a.begin() + 2 * lead, [](vesk_sample s) { return s == 0; }));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin() + 2 * lead));
}

// Without checkpoints the start operation begins at order 0 and plays up to
// the position, so seeking still works, only more slowly.
TEST(SeekingWithoutCheckpoints, PlaysFromTheFirstOrder) {
    KivPtr music = wrap_model(timed_song(4).build());
    RendererPtr r(kiv_start_sigrenderer(music.get(), 0, 1, seconds(25) + 5));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vesk_it_sr_get_current_order(state_of(r.get())), 2);
    EXPECT_EQ(vesk_it_sr_get_current_row(state_of(r.get())), 40);
    ASSERT_NE(state_of(r.get())->click_remover, nullptr);
}

TEST(SeekingWithoutCheckpoints, NullOrUnplayableModelGivesNoRenderer) {
    EXPECT_EQ(it_start_sigrenderer(nullptr, nullptr, 2, 0), nullptr);
    KivPtr music = wrap_model(timed_song(1).orders({255}).build());
    EXPECT_EQ(kiv_start_sigrenderer(music.get(), 0, 2, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Starting at an order

TEST(StartAtOrder, BeginsAtTheOrderWithoutPlayingAhead) {
    KivPtr music = wrap_model(timed_song(4).build());
    RendererPtr r(vesk_it_start_at_order(music.get(), 2, 2));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kiv_sigrenderer_get_position(r.get()), 0);
    vesk_it_sigrenderer *sr = state_of(r.get());
    EXPECT_EQ(sr->pattern_rows, 0) << "no tick has been processed yet";
    EXPECT_EQ(sr->callbacks->loop, nullptr);
    render(r.get(), 10, 10);
    EXPECT_EQ(vesk_it_sr_get_current_order(sr), 2);
    EXPECT_EQ(vesk_it_sr_get_current_row(sr), 0);
}

TEST(StartAtOrder, OrderCountStartsAtTheRestartPosition) {
    KivPtr music = wrap_model(timed_song(4).restart_position(1).build());
    RendererPtr r(vesk_it_start_at_order(music.get(), 2, 4));
    ASSERT_NE(r, nullptr);
    render(r.get(), 10, 10);
    EXPECT_EQ(vesk_it_sr_get_current_order(state_of(r.get())), 1);
}

TEST(StartAtOrder, RefusesOrdersPastTheListAndOtherObjects) {
    KivPtr music = wrap_model(timed_song(4).build());
    EXPECT_EQ(vesk_it_start_at_order(music.get(), 2, 5), nullptr);
    EXPECT_EQ(vesk_it_start_at_order(nullptr, 2, 0), nullptr);
}

TEST(Encapsulate, WrapsAStateAtAPosition) {
    ModelPtr model = timed_song(1).build();
    vesk_it_sigrenderer *sr = it_init_sigrenderer_at_order(model.get(), 1, 0);
    ASSERT_NE(sr, nullptr);
    RendererPtr r(kiv_encapsulate_it_sigrenderer(sr, 1, 1234));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kiv_get_it_sigrenderer(r.get()), sr);
    EXPECT_EQ(kiv_sigrenderer_get_position(r.get()), 1234);
    EXPECT_EQ(kiv_sigrenderer_get_n_channels(r.get()), 1);
    EXPECT_EQ(kiv_encapsulate_it_sigrenderer(nullptr, 1, 0), nullptr);
}

}  // namespace
}  // namespace vesk::test
