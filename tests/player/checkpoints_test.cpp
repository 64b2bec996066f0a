// The initial run-through: checkpoints every 30 s of song time, the measured
// length, and the two-hour cap for songs that never loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/song_fixtures.h"

namespace vesk::test {
namespace {

std::vector<long> checkpoint_times(const vesk_it_sigdata *sigdata) {
    std::vector<long> times;
    for (const vesk_it_checkpoint *c = sigdata->checkpoint; c; c = c->next) times.push_back(c->time);
    return times;
}

void expect_saved_states_are_bare(const vesk_it_sigdata *sigdata) {
    for (const vesk_it_checkpoint *c = sigdata->checkpoint; c; c = c->next) {
        ASSERT_NE(c->sigrenderer, nullptr);
        EXPECT_EQ(c->sigrenderer->n_channels, 0) << "checkpoint at " << c->time;
        EXPECT_EQ(c->sigrenderer->click_remover, nullptr) << "checkpoint at " << c->time;
        EXPECT_EQ(c->sigrenderer->callbacks, nullptr) << "checkpoint at " << c->time;
        EXPECT_EQ(it_bookkeeping(c->sigrenderer).pitch_memos, nullptr) << "checkpoint at " << c->time;
    }
}

int voices_held(const vesk_it_sigrenderer *sigrenderer) {
    const it_state &own = it_bookkeeping(sigrenderer);
    int voices = std::popcount(own.voice_channels);
    for (uint64_t word : own.occupied_slots) voices += std::popcount(word);
    return voices;
}

TEST(Checkpoints, SongOfSeventySecondsHasThreeCheckpoints) {
    ModelPtr model = timed_song(7).build();
    EXPECT_EQ(vesk_it_build_checkpoints(model.get()), seconds(70));
    EXPECT_EQ(checkpoint_times(model.get()), (std::vector<long>{0, seconds(30), seconds(60)}));
    expect_saved_states_are_bare(model.get());
}

TEST(Checkpoints, SongOfExactlySixtySecondsGetsOneAtSixty) {
    ModelPtr model = timed_song(6).build();
    EXPECT_EQ(vesk_it_build_checkpoints(model.get()), seconds(60));
    EXPECT_EQ(checkpoint_times(model.get()), (std::vector<long>{0, seconds(30), seconds(60)}));
}

TEST(Checkpoints, FirstStateIsFreshAndLaterOnesAreThirtySecondsOn) {
    ModelPtr model = timed_song(7).build();
    vesk_it_build_checkpoints(model.get());
    const vesk_it_checkpoint *first = model->checkpoint;
    // Before its first tick: the clock stands at 0 and no pattern is entered.
    EXPECT_EQ(first->sigrenderer->time_to_tick, 0);
    EXPECT_EQ(first->sigrenderer->pattern_rows, 0);
    // 30 s are 240 rows of 1/8 s: the last row of order 2 has been played
    // and the tick that starts order 3 is due now.
    const vesk_it_sigrenderer *second = first->next->sigrenderer;
    EXPECT_EQ(second->order, 2);
    EXPECT_EQ(second->row, 79);
    EXPECT_EQ(second->time_to_tick, 0);
    const vesk_it_sigrenderer *third = first->next->next->sigrenderer;
    EXPECT_EQ(third->order, 5);
    EXPECT_EQ(third->time_to_tick, 0);
    EXPECT_EQ(third->row, 79);
}

TEST(Checkpoints, RebuildingReplacesTheList) {
    ModelPtr model = timed_song(4).build();
    EXPECT_EQ(vesk_it_build_checkpoints(model.get()), seconds(40));
    const vesk_it_checkpoint *old_first = model->checkpoint;
    ASSERT_NE(old_first, nullptr);
    model->order[3] = 255;  // the song now ends after three orders
    EXPECT_EQ(vesk_it_build_checkpoints(model.get()), seconds(30));
    EXPECT_EQ(checkpoint_times(model.get()), (std::vector<long>{0, seconds(30)}));
}

TEST(Checkpoints, NullModelAndUnplayableModelMeasureZero) {
    EXPECT_EQ(vesk_it_build_checkpoints(nullptr), 0);
    ModelPtr model = timed_song(1).orders({255}).build();
    EXPECT_EQ(vesk_it_build_checkpoints(model.get()), 0);
    EXPECT_EQ(model->checkpoint, nullptr);
}

TEST(Checkpoints, RunningOutOfMemoryEndsTheListWhereItStands) {
    ModelPtr model = timed_song(7).build();
    const long full = vesk_it_build_checkpoints(model.get());
    ASSERT_EQ(full, seconds(70));
    // Whatever allocation fails, the list is consistent, each saved state
    // is bare, the length is a time the song reached, and nothing leaks.
    for (long successes : {0L, 1L, 2L, 3L, 4L, 6L, 10L, 40L, 200L, 1000L}) {
        testing::fail_allocations_after(successes);
        const long length = vesk_it_build_checkpoints(model.get());
        testing::fail_allocations_after(-1);
        EXPECT_GE(length, 0);
        EXPECT_LE(length, full);
        std::vector<long> times = checkpoint_times(model.get());
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], seconds(30) * static_cast<long>(i));
        if (!times.empty()) {
            EXPECT_GE(length, times.back());
        }
        expect_saved_states_are_bare(model.get());
    }
}

TEST(Checkpoints, InitialRunthroughSetsTheLengthOfTheMusicObject) {
    KivPtr music = wrap_model(timed_song(7).build());
    EXPECT_EQ(kiv_get_length(music.get()), -1);
    vesk_it_do_initial_runthrough(music.get());
    EXPECT_EQ(kiv_get_length(music.get()), seconds(70));
    EXPECT_NE(kiv_get_it_sigdata(music.get())->checkpoint, nullptr);
}

long other_generate(void *, float, float, long, vesk_sample **) { return 0; }
void other_current(void *, float, vesk_sample *) {}
const kiv_sigtype_desc other_type = {0x4F544852L, nullptr, nullptr, nullptr, other_generate, other_current,
                                     nullptr, nullptr};

TEST(Checkpoints, InitialRunthroughLeavesOtherObjectsAlone) {
    vesk_it_do_initial_runthrough(nullptr);
    int data = 0;
    const char *const tags[1][2] = {{"TITLE", ""}};
    const kiv_sigtype_desc *const types[1] = {&other_type};
    void *const signals[1] = {&data};
    kiv *music = make_kiv(-1, 1, tags, 1, types, signals);
    ASSERT_NE(music, nullptr);
    vesk_it_do_initial_runthrough(music);
    EXPECT_EQ(kiv_get_length(music), -1);
    unload_kiv(music);
}

// ---------------------------------------------------------------------------
// A song that keeps hundreds of voices sounding: once the run-through has
// spent its budget of work on them it follows the song's course alone, and
// the checkpoints it takes from there on hold no voices.

// Speed 1 at tempo 160: a row is a tick of 1/64 s, a 200-row pattern 3.125
// s. With `notes`, every channel starts a note on each of the first four
// rows of order 0 with an instrument that lets the old notes play on: 256
// looping voices sound from the fourth tick to the end. 100 orders, 312.5 s.
ModelPtr crowded_song(bool notes) {
    ModelBuilder b;
    b.tempo(160).speed(1);
    const int s = b.add_sample(SampleSpec::mono8(100, square_data(50, 4)).with_loop(0, 100));
    InstrumentSpec instrument;
    instrument.sample = s;
    instrument.new_note_action = VESK_IT_NNA_CONTINUE;
    const int i = b.add_instrument(instrument);
    std::vector<Event> events;
    if (notes)
        for (int row = 0; row < 4; ++row)
            for (int channel = 0; channel < 64; ++channel) events.push_back({row, channel, 60, i, -1, 0, 0});
    b.add_pattern(200, events);
    b.add_pattern(200, {});
    std::vector<int> orders(100, 1);
    orders[0] = 0;
    b.orders(orders);
    return b.build();
}

TEST(CheckpointBudget, CrowdedSongKeepsItsLengthWithFewerCheckpoints) {
    ModelPtr crowded = crowded_song(true), empty = crowded_song(false);
    const long length = vesk_it_build_checkpoints(empty.get());
    ASSERT_EQ(length, seconds(625) / 2);
    EXPECT_EQ(vesk_it_build_checkpoints(crowded.get()), length);

    // Checkpoints every 30 s all the same; 256 voices at 64 ticks a second
    // spend the budget within the first minutes.
    const std::vector<long> times = checkpoint_times(empty.get());
    ASSERT_EQ(times.size(), 11u);
    EXPECT_EQ(checkpoint_times(crowded.get()), times);
    expect_saved_states_are_bare(crowded.get());

    // The checkpoints taken before hold the voices, the light ones none.
    std::vector<int> voices;
    for (const vesk_it_checkpoint *c = crowded->checkpoint->next; c; c = c->next) {
        int count = 0;
        for (const vesk_it_voice *voice : c->sigrenderer->voice) count += voice != nullptr;
        voices.push_back(count);
    }
    const auto first_light = std::find(voices.begin(), voices.end(), 0);
    EXPECT_GT(first_light - voices.begin(), 0);
    EXPECT_LT(first_light - voices.begin(), 5);
    for (auto count = voices.begin(); count != voices.end(); ++count)
        EXPECT_EQ(*count, count < first_light ? VESK_IT_N_BACKGROUND_VOICES : 0) << count - voices.begin();
}

TEST(CheckpointVoices, SavedStatesKeepRoomForTheirOwnVoicesOnly) {
    // Forty voices start at once and all but three are cut on the next row;
    // the states saved later hold those three in just as much room.
    ModelBuilder b;
    const int s = b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    std::vector<Event> events;
    for (int channel = 0; channel < 40; ++channel) {
        events.push_back({0, channel, 60, s});
        if (channel >= 3) events.push_back({1, channel, VESK_IT_NOTE_CUT, 0});
    }
    b.add_pattern(64, events);
    b.add_pattern(200, {});
    b.orders({0, 1, 1, 1, 1, 1});
    ModelPtr model = b.build();
    ASSERT_TRUE(model);
    ASSERT_GT(vesk_it_build_checkpoints(model.get()), seconds(90));
    int saved = 0;
    for (const vesk_it_checkpoint *c = model->checkpoint->next; c; c = c->next, ++saved) {
        EXPECT_EQ(voices_held(c->sigrenderer), 3) << "checkpoint at " << c->time;
        EXPECT_EQ(it_bookkeeping(c->sigrenderer).pool.capacity, 3) << "checkpoint at " << c->time;
    }
    EXPECT_GE(saved, 3);
    expect_saved_states_are_bare(model.get());
}

// ---------------------------------------------------------------------------
// Songs that never loop: the run-through stops after two hours of song time.

constexpr long two_hours = seconds(2 * 60 * 60);

void expect_capped(vesk_it_sigdata *sigdata) {
    EXPECT_EQ(vesk_it_build_checkpoints(sigdata), two_hours);
    std::vector<long> times = checkpoint_times(sigdata);
    ASSERT_EQ(times.size(), 241u);
    EXPECT_EQ(times.back(), two_hours);
    expect_saved_states_are_bare(sigdata);
}

// A pattern of `rows` rows on one channel with the given (row, S value)
// commands.
ModelBuilder pattern_loop_song(int flags, int rows, std::vector<Event> loops) {
    ModelBuilder b;
    b.flags(flags).tempo(125).speed(3);
    const int s = b.add_sample(SampleSpec::mono8(100, square_data(50, 4)).with_loop(0, 100));
    loops.push_back({0, 5, 60, s, -1, 0, 0});
    b.add_pattern(rows, loops);
    b.orders({0});
    return b;
}

TEST(CheckpointCap, XmPatternLoopOnTwoRowsNeverLoops) {
    // E61 on rows 2 and 3 (the XM reader stores it as SB1).
    ModelPtr model = pattern_loop_song(VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES, 8,
                                       {{2, 0, -1, 0, -1, VESK_IT_S, 0xB1}, {3, 0, -1, 0, -1, VESK_IT_S, 0xB1}})
                         .build();
    expect_capped(model.get());
}

// Channel 0 loops row 0 and rows 1 to 5, channel 1 all six rows: each
// channel's jump restarts the other's count, so the order is never left.
TEST(CheckpointCap, ItPatternLoopsInterlockedOnTwoChannelsNeverLoop) {
    ModelPtr model = pattern_loop_song(VESK_IT_LINEAR_SLIDES, 6,
                                       {{0, 0, -1, 0, -1, VESK_IT_S, 0xB1},
                                        {5, 0, -1, 0, -1, VESK_IT_S, 0xB1},
                                        {5, 1, -1, 0, -1, VESK_IT_S, 0xB1}})
                         .build();
    expect_capped(model.get());
}

TEST(CheckpointCap, FrozenRowsUnderItRulesNeverLoop) {
    ModelBuilder b = timed_song(1);
    b.speed(0);  // a model whose rows never start: the sequencer only ticks
    ModelPtr model = b.build();
    expect_capped(model.get());
}

}  // namespace
}  // namespace vesk::test
