// The sequencer tick by tick: timing, rows and orders, breaks, jumps,
// pattern loops and delays, note delays and cuts, the order walk, song loops
// and the host callbacks, and each voice's pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/model_builder.h"
#include "player/course.h"
#include "player/internal.h"
#include "support/tick_player.h"

namespace vesk::test {
namespace {

// The rule sets as model flags. MOD rules keep the XM bit and add their own, so a MOD model is an
// XM model with one more flag. IT rules set no bit at all, which also leaves VESK_IT_LINEAR_SLIDES
// off; the pitch tests therefore pass their flags themselves.
constexpr int xm_rules = VESK_IT_XM_MODE;
constexpr int mod_rules = VESK_IT_XM_MODE | VESK_IT_MOD_MODE;
constexpr int it_rules = 0;

// A model of the given patterns (rows each, events each) and order list,
// with one looping sample. A pattern given no events gets one that does
// nothing, so that its rows are stored (a pattern without any events
// reports row 0 for all but its first row).
ModelPtr model_of(int flags, std::vector<std::pair<int, std::vector<Event>>> patterns, std::vector<int> orders,
                  int speed = 6, int tempo = 125) {
    ModelBuilder b;
    b.flags(flags).speed(speed).tempo(tempo);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    for (auto &[rows, events] : patterns) {
        // The patterns were taken by value, so the placeholder goes into this function's own copy
        // and not into the caller's list. It sits on channel 63, away from the low channels whose
        // effects and voices the tests look at.
        if (events.empty()) events.push_back(Event{0, 63});
        b.add_pattern(rows, events);
    }
    b.orders(std::move(orders));
    return b.build();
}

// The (order, row) reported after each of the next ticks; with speed 1,
// one per row.
std::vector<std::pair<int, int>> rows_played(TickPlayer &player, int rows) {
    std::vector<std::pair<int, int>> played;
    for (int i = 0; i < rows; ++i) {
        // A nonzero answer means the sequencer stopped on this tick. The row is then not recorded,
        // so the list comes out shorter than asked and a comparison with the expected rows fails
        // on its length.
        if (player.tick()) break;
        played.emplace_back(vesk_it_sr_get_current_order(player.state()), vesk_it_sr_get_current_row(player.state()));
    }
    return played;
}

using Rows = std::vector<std::pair<int, int>>;

// A tick at tempo 125 lasts 65536 * 2.5 / 125 = 1310.72 units, and 64 rows of 6 ticks make 384
// ticks, so the song lasts 503316.48 units. The clock counts in 65536ths of a unit, hence the
// shift by 16 before comparing.
TEST(SequencerTiming, SixtyFourRowsAtSpeedSixTempo125Last503316Units) {
    TickPlayer player(model_of(it_rules, {{64, {}}}, {0}));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    player.loop_answer = 1;
    // The count leaves out the tick that loops: 384 ticks play, and the 385th meets the callback,
    // whose answer of 1 stops the player. The limit of 10000 only bounds the run should no loop be
    // seen.
    int ticks = player.ticks(10000);
    EXPECT_EQ(ticks, 64 * 6);
    EXPECT_EQ(player.loops, 1);
    EXPECT_EQ(player.clock() >> 16, 503316);
}

TEST(SequencerTiming, TheLengthMeasuredByTheRunThroughAgrees) {
    ModelPtr model = model_of(it_rules, {{64, {}}}, {0});
    ASSERT_TRUE(model);
    long length = vesk_it_build_checkpoints(model.get());
    // The song loops on the tick due at 503316.48 65536ths of a second; the
    // run-through counts the whole samples of delta 1 before it.
    EXPECT_GE(length, 503316);
    EXPECT_LE(length, 503317);
}

// The row number changes on the tick that starts the row. At speed 6, ticks 1 to 6 report row 0
// and tick 7 reports row 1.
TEST(SequencerTiming, FirstRowOnTheFirstTickNextOnTheSeventh) {
    TickPlayer player(model_of(it_rules, {{64, {}}}, {0}));
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0);
    player.ticks(5);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0);
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
}

TEST(SequencerTiming, Tempo125TickCarriesItsFraction) {
    TickPlayer player(model_of(it_rules, {{64, {}}}, {0}));
    ASSERT_TRUE(player.ok());
    player.tick();
    // 10737418240 / 125 is 85899345 in whole 65536ths of a unit, which splits into 1310 * 65536 +
    // 47185. Dropping the fraction would lose almost three quarters of a unit on each tick.
    EXPECT_EQ(player.state()->time_to_tick, 1310);
    EXPECT_EQ(player.state()->time_to_tick_frac, 47185);
    player.tick();
    EXPECT_EQ(player.clock(), 2 * (10737418240LL / 125));
}

TEST(SequencerTiming, TempoZeroPlaysAsTempo256) {
    TickPlayer player(model_of(it_rules, {{64, {}}}, {0}));
    ASSERT_TRUE(player.ok());
    // The field is written directly, after the state was built, so this tests what the tick does
    // with a tempo of 0. Ten ticks must advance the clock by 640 units each, the length at tempo
    // 256.
    player.state()->tempo = 0;  // what an XM tempo of 256 leaves
    player.ticks(10);
    EXPECT_EQ(player.clock(), 10 * (10737418240LL / 256));
}

// Here the 0 comes from the model and passes through the building of the state first. The test
// asks only that time moves on, not which tempo replaces the 0: a tick of no length would leave
// the clock at 0 after three ticks.
TEST(SequencerTiming, ModelTempoZeroNeverStallsTheClock) {
    TickPlayer player(model_of(xm_rules, {{4, {}}}, {0}, 6, 0));
    ASSERT_TRUE(player.ok());
    player.ticks(3);
    EXPECT_GT(player.clock(), 0);
}

TEST(SequencerTiming, NegativeAndZeroSpeedsFreezeTheRows) {
    for (int speed : {0, -1, -100}) {
        TickPlayer player(model_of(it_rules, {{64, {}}}, {0}));
        ASSERT_TRUE(player.ok());
        player.tick();
        // The speed is set after the first tick, so row 0 has already started when the rows
        // freeze. Time must still pass at the normal rate: 1 tick before the freeze and 1000
        // during it give the 1001 in the clock check.
        player.state()->speed = speed;
        player.ticks(1000);
        EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0) << speed;
        EXPECT_EQ(player.clock(), 1001 * (10737418240LL / 125)) << speed;
        // Back to a positive speed: the row's six ticks count down again.
        vesk_it_sr_set_speed(player.state(), 2);
        // The new speed of 2 does not shorten the row in progress. Row 1 comes on the sixth tick
        // from here, the same wait as if the rows had not been frozen after the first tick.
        player.ticks(5);
        EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0) << speed;
        player.tick();
        EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1) << speed;
    }
}

TEST(SequencerTiming, SetSpeedEffectTakesEffectAtOnce) {
    // An event reads row, channel, note, instrument, volume, effect, effect value. A note or
    // volume of -1 and an instrument of 0 mean that the field is absent, so this event carries
    // only the effect.
    TickPlayer player(model_of(it_rules, {{8, {{0, 0, -1, 0, -1, VESK_IT_SET_SPEED, 2}}}}, {0}));
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_speed(player.state()), 2);
    // The model starts at speed 6, but the command on row 0 already governs that row: it lasts two
    // ticks, and the third tick starts row 1. If the new speed waited for the next row, row 1
    // would come on tick 7.
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0);
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
}

TEST(SequencerTiming, ExtraTicksLengthenOneRow) {
    // S63 on row 0: the row lasts 6 + 3 ticks.
    TickPlayer player(model_of(it_rules, {{8, {{0, 0, -1, 0, -1, VESK_IT_S, 0x63}}}}, {0}));
    ASSERT_TRUE(player.ok());
    player.ticks(9);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0);
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
    // Row 1 has the plain six ticks again, ticks 10 to 15, which shows that the extra ticks are
    // used up by the row that asked for them.
    player.ticks(5);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
    player.tick();
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 2);
}

// ---------------------------------------------------------------------------
// Orders

struct OrderWalkCase {
    const char *name;
    int flags;
    std::vector<int> orders;
    int restart_position;
    // The first number is an index into the order list, not a pattern number: {0, 254, 1} gives
    // orders 0 and 2, since the skip entry takes up index 1 without being played.
    Rows expected;  // (order, row) of the first rows, each pattern 1 row long
};

class OrderWalk : public ::testing::TestWithParam<OrderWalkCase> {};

TEST_P(OrderWalk, PlaysOrdersInTurn) {
    const OrderWalkCase &c = GetParam();
    ModelBuilder b;
    b.flags(c.flags).speed(1);
    b.add_sample(SampleSpec::mono8(100));
    // With one row to a pattern and a speed of 1, each tick moves to another order, so the rows
    // played trace the walk itself. Four patterns exist, which is why the 9 in one of the cases
    // names no pattern.
    for (int i = 0; i < 4; ++i) b.add_pattern(1, {});
    b.orders(c.orders).restart_position(c.restart_position);
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(rows_played(player, static_cast<int>(c.expected.size())), c.expected);
}

// The case names become part of the test names, where GoogleTest takes only letters, digits and
// underscores. In RestartPosition the first pass plays orders 0, 1, 2 and the later ones 1, 2,
// because the walk returns to order 1 and not to the start of the list.
INSTANTIATE_TEST_SUITE_P(
    Sequencer, OrderWalk,
    ::testing::Values(
        OrderWalkCase{"SkipEntry", it_rules, {0, 254, 1}, 0, {{0, 0}, {2, 0}, {0, 0}, {2, 0}}},
        OrderWalkCase{"EndMarkerWrapsToEntryZero", it_rules, {0, 255, 1}, 0, {{0, 0}, {0, 0}, {0, 0}}},
        // After the wrap to entry 0 the walk goes on from there, not from
        // the end marker.
        OrderWalkCase{"WalkContinuesAfterReset", it_rules, {0, 1, 255, 2}, 0, {{0, 0}, {1, 0}, {0, 0}, {1, 0}}},
        OrderWalkCase{"InvalidPatternNumberActsAsEnd", it_rules, {0, 1, 9, 2}, 0, {{0, 0}, {1, 0}, {0, 0}}},
        OrderWalkCase{"LeadingSkipsAtTheStart", it_rules, {254, 254, 3}, 0, {{2, 0}, {2, 0}}},
        // Past the end: the restart position, and the walk goes on from it.
        OrderWalkCase{"RestartPosition", xm_rules, {0, 1, 2}, 1,
                      {{0, 0}, {1, 0}, {2, 0}, {1, 0}, {2, 0}, {1, 0}}},
        OrderWalkCase{"RestartPositionPastTheListIsEntryZero", xm_rules, {0, 1}, 5,
                      {{0, 0}, {1, 0}, {0, 0}, {1, 0}}}),
    [](const auto &info) { return info.param.name; });

TEST(SequencerOrders, StartOrderEqualToTheCountPlaysFromTheRestartPosition) {
    ModelBuilder b;
    b.flags(xm_rules).speed(1);
    b.add_sample(SampleSpec::mono8(100));
    for (int i = 0; i < 3; ++i) b.add_pattern(1, {{0, 63}});
    b.orders({0, 1, 2}).restart_position(1);
    // The second argument is the order to start at. The list has entries 0 to 2, so 3 is one past
    // its end and is taken as the restart position, order 1; after order 2 the walk comes back to
    // 1 in the same way.
    TickPlayer player(b.build(), 3);
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(rows_played(player, 3), (Rows{{1, 0}, {2, 0}, {1, 0}}));
}

// The jump supplies the order and the break the row, so together they lead to order 3, row 8. The
// break alone would go to order 1, and the jump alone would not give row 8, so the expected place
// shows that neither command overwrote the other.
TEST(SequencerOrders, JumpAndBreakOnOneRowMeetWhicheverChannelHoldsWhich) {
    for (bool jump_first : {true, false}) {
        ModelBuilder b;
        b.speed(1);
        b.add_sample(SampleSpec::mono8(100));
        Event jump{0, jump_first ? 0 : 1, -1, 0, -1, VESK_IT_JUMP_TO_ORDER, 3};
        Event brk{0, jump_first ? 1 : 0, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 8};
        // The events are listed in channel order in both variants, so swapping the channels also
        // swaps which of the two commands comes first in the row.
        b.add_pattern(16, jump_first ? std::vector<Event>{jump, brk} : std::vector<Event>{brk, jump});
        b.add_pattern(16, {{0, 63}});
        b.orders({0, 1, 1, 1});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        EXPECT_EQ(rows_played(player, 3), (Rows{{0, 0}, {3, 8}, {3, 9}})) << jump_first;
    }
}

// Row 40 does not exist in the second pattern, which has 4 rows. The break still moves to the next
// order, but the row falls back to 0 instead of being limited to the last row, 3.
TEST(SequencerOrders, BreakBeyondThePatternStartsAtRowZero) {
    TickPlayer player(model_of(it_rules, {{2, {{0, 0, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 40}}}, {4, {}}}, {0, 1}, 1));
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(rows_played(player, 3), (Rows{{0, 0}, {1, 0}, {1, 1}}));
}

// ---------------------------------------------------------------------------
// Song loops and the loop callback

struct LoopCase {
    const char *name;
    int flags;
    std::vector<std::pair<int, std::vector<Event>>> patterns;
    std::vector<int> orders;
    // This counts rows in the order they are played, repeats included, and leaves out the row
    // whose start reveals the loop. At speed 1 it equals the number of ticks that
    // TickPlayer::ticks reports.
    int rows_before_loop;  // rows played before the loop is seen; -1: no loop in the rows checked
};

class SongLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SongLoop, IsSeenWhereTheWalkGoesBack) {
    const LoopCase &c = GetParam();
    TickPlayer player(model_of(c.flags, c.patterns, c.orders, 1));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    player.loop_answer = 1;
    // The check covers 40 rows. The cases without a loop end in a pattern of 40 rows entered after
    // at least one other row, so the player is still inside it after 40 ticks and the end of the
    // list cannot be taken for an early loop.
    int rows = player.ticks(40);
    if (c.rows_before_loop < 0) {
        EXPECT_EQ(player.loops, 0);
        EXPECT_EQ(rows, 40);
    } else {
        EXPECT_EQ(player.loops, 1);
        EXPECT_EQ(rows, c.rows_before_loop);
    }
}

// The 16 rows of XmLoopJumpBeforeThePreviousOneWrapsTheList are row 0, then rows 1 and 2 six times
// because SB5 jumps back five times, then row 3, then rows 1 and 2 once more: 1 + 12 + 1 + 2. The
// next jump is the one seen as a song loop. In AfterAPatternOfNoRows the count is 3 because the
// empty pattern still takes one row of time after the two rows before it.
INSTANTIATE_TEST_SUITE_P(
    Sequencer, SongLoop,
    ::testing::Values(
        LoopCase{"EndOfList", it_rules, {{2, {}}, {2, {}}}, {0, 1}, 4},
        LoopCase{"JumpBack", it_rules, {{2, {}}, {2, {{1, 0, -1, 0, -1, VESK_IT_JUMP_TO_ORDER, 0}}}}, {0, 1, 0}, 4},
        LoopCase{"JumpToTheSameOrder", it_rules, {{2, {{1, 0, -1, 0, -1, VESK_IT_JUMP_TO_ORDER, 0}}}}, {0, 0}, 2},
        LoopCase{"JumpForwardIsNoLoop", it_rules,
                 {{2, {{1, 0, -1, 0, -1, VESK_IT_JUMP_TO_ORDER, 2}}}, {2, {}}, {40, {}}}, {0, 1, 2}, -1},
        LoopCase{"BreakOnTheLastOrderWraps", it_rules, {{4, {{1, 0, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 0}}}}, {0}, 2},
        LoopCase{"BreakToTheNextOrderIsNoLoop", it_rules,
                 {{4, {{0, 0, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 0}}}, {40, {}}}, {0, 1}, -1},
        // SB0 on row 0, SB3 on row 1: rows 0-1 play four times in order 0.
        LoopCase{"ItPatternLoopIsNoLoop", it_rules,
                 {{2, {{0, 0, -1, 0, -1, VESK_IT_S, 0xB0}, {1, 0, -1, 0, -1, VESK_IT_S, 0xB3}}}, {40, {}}}, {0, 1},
                 -1},
        LoopCase{"XmPatternLoopIsNoLoop", xm_rules,
                 {{2, {{0, 0, -1, 0, -1, VESK_IT_S, 0xB0}, {1, 0, -1, 0, -1, VESK_IT_S, 0xB3}}}, {40, {}}}, {0, 1},
                 -1},
        // Under XM rules a loop jump from a row before the channel's previous
        // loop jump runs past the end of the list: row 2's SB5 loops five
        // times, row 3's SB2 jumps back, and row 2 then jumps again.
        LoopCase{"XmLoopJumpBeforeThePreviousOneWrapsTheList", xm_rules,
                 {{4,
                   {{1, 0, -1, 0, -1, VESK_IT_S, 0xB0},
                    {2, 0, -1, 0, -1, VESK_IT_S, 0xB5},
                    {3, 0, -1, 0, -1, VESK_IT_S, 0xB2}}},
                  {40, {}}},
                 {0, 1}, 16},
        // A pattern of no rows before the wrap: the test is still made.
        LoopCase{"AfterAPatternOfNoRows", it_rules, {{2, {}}, {0, {}}}, {0, 1}, 3},
        LoopCase{"EndMarker", it_rules, {{3, {}}}, {0, 255}, 3}),
    [](const auto &info) { return info.param.name; });

// SB2 asks for two repeats, so rows 0 and 1 play three times in all. When the loop has run out,
// row 2 follows, and then order 1 from row 0.
TEST(SequencerLoops, PatternLoopRepeatsItsRows) {
    TickPlayer player(model_of(
        it_rules, {{3, {{0, 0, -1, 0, -1, VESK_IT_S, 0xB0}, {1, 0, -1, 0, -1, VESK_IT_S, 0xB2}}}, {2, {}}}, {0, 1}, 1));
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(rows_played(player, 9),
              (Rows{{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}));
}

// SBx steps taken at once give what the steps one by one give: which jump
// back, which run the loop out, and the count left, from every count a
// loop can hold (and some above the step's own x).
TEST(SequencerLoops, StepsOfOneLoopEndTakenAtOnceAgreeWithStepByStep) {
    ModelPtr model = model_of(it_rules, {{1, {}}}, {0}, 1);
    ASSERT_TRUE(model);
    // No output is wanted here, so the state is made with 0 output channels. channel[0] is a
    // channel of the song and is there all the same; it serves as scratch space for the loop
    // count.
    vesk_it_sigrenderer *state = it_init_sigrenderer_at_order(model.get(), 0, 0);
    ASSERT_NE(state, nullptr);
    vesk_it_channel &channel = state->channel[0];
    for (int count = 0; count < 16; ++count) {
        for (int x = 1; x < 16; ++x) {
            // The longest loop, SBF, takes 15 jumps and one step that runs out, so 40 steps go
            // through more than two full rounds of it. That covers results in which a jump follows
            // an earlier running out.
            for (int steps = 1; steps <= 40; ++steps) {
                // The expected values are gathered one step at a time; -1 stands for something
                // that did not happen. For count 0, x 2 and 3 steps, steps 0 and 1 jump and step 2
                // runs out: first_jump is 0, last_jump 1, both run-out fields 2, and
                // run_out_before_last_jump stays -1.
                it_loop_steps expected{-1, -1, -1, -1, -1, 0};
                // The count is set again for each number of steps, because the steps of the run
                // before have changed it.
                channel.loop_count = static_cast<unsigned char>(count);
                for (int step = 0; step < steps; ++step) {
                    // The row is put back before each step, so that the steps all start from the
                    // same place whatever the one before did to the walk.
                    state->walk_row = 3;
                    if (it_pattern_loop(state, &channel, x)) {
                        if (expected.first_jump < 0) expected.first_jump = step;
                        expected.last_jump = step;
                        // This is copied at each jump, so the last jump decides. A running out
                        // that comes after it changes last_run_out but must not show up here.
                        expected.run_out_before_last_jump = expected.last_run_out;
                    } else {
                        if (expected.first_run_out < 0) expected.first_run_out = step;
                        expected.last_run_out = step;
                    }
                }
                expected.count = channel.loop_count;
                const it_loop_steps got = it_pattern_loop_steps(static_cast<unsigned char>(count), x, steps);
                const std::string what = std::to_string(count) + " " + std::to_string(x) + " " + std::to_string(steps);
                EXPECT_EQ(got.first_jump, expected.first_jump) << what;
                EXPECT_EQ(got.last_jump, expected.last_jump) << what;
                EXPECT_EQ(got.first_run_out, expected.first_run_out) << what;
                EXPECT_EQ(got.last_run_out, expected.last_run_out) << what;
                EXPECT_EQ(got.run_out_before_last_jump, expected.run_out_before_last_jump) << what;
                EXPECT_EQ(got.count, expected.count) << what;
            }
        }
    }
    // The state is a bare pointer owned by this test, so it has to be ended by hand. The model is
    // held by a ModelPtr declared earlier and is still alive at this point.
    _vesk_it_end_sigrenderer(state);
}

// loop_answer is left as it is, and the callback's answer lets the song go on. The loop is then
// reported once for each wrap and the tick count is not cut short.
TEST(SequencerLoops, LoopCallbackThatGoesOnKeepsPlaying) {
    TickPlayer player(model_of(it_rules, {{2, {}}}, {0}, 1));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    EXPECT_EQ(player.ticks(10), 10);
    EXPECT_EQ(player.loops, 4);  // ticks 3, 5, 7 and 9 wrap
}

TEST(SequencerLoops, StoppingLoopCallbackReturnsBeforeTheNewRowsEvents) {
    // Row 0 sets the global volume to 10; the wrap back to it must not.
    TickPlayer player(model_of(it_rules, {{2, {{0, 0, -1, 0, -1, VESK_IT_SET_GLOBAL_VOLUME, 10}}}}, {0}, 1));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    player.loop_answer = 1;
    player.tick();
    // The host's value replaces the 10 that row 0 has just set. If the stopping tick still ran the
    // events of the new row 0, the volume would read 10 again instead of 100.
    vesk_it_sr_set_global_volume(player.state(), 100);
    player.tick();
    EXPECT_EQ(player.tick(), 1);
    EXPECT_EQ(vesk_it_sr_get_global_volume(player.state()), 100);
    // The state still names the last row that was played, row 1 of order 0, and not the row that
    // the wrap would have started.
    EXPECT_EQ(player.state()->order, 0);
    EXPECT_EQ(player.state()->row, 1);
}

TEST(SequencerLoops, StoppingThroughTheRendererReadsMinusOne) {
    ModelPtr model = model_of(it_rules, {{2, {}}}, {0}, 1);
    ASSERT_TRUE(model);
    vesk_it_sigrenderer *state = it_init_sigrenderer_at_order(model.get(), 2, 0);
    ASSERT_NE(state, nullptr);
    vesk_it_set_loop_callback(state, vesk_it_callback_terminate, nullptr);
    long total = 0, got;
    do {
        // A block shorter than asked tells that the song has ended. The two rows last about 2621
        // samples, so the first block of 4096 already comes back short; the limit on the total
        // ends the test if the stop does not work.
        got = it_sigrenderer_generate_samples(state, 0.0f, 1.0f, 4096, nullptr);
        total += got;
    } while (got == 4096 && total < (1 << 24));
    EXPECT_EQ(vesk_it_sr_get_current_order(state), -1);
    EXPECT_EQ(vesk_it_sr_get_current_row(state), -1);
    // A stopped state stays stopped: asking again gives no samples, and does not start the song
    // over.
    EXPECT_EQ(it_sigrenderer_generate_samples(state, 0.0f, 1.0f, 4096, nullptr), 0);
    // Two rows of one tick at tempo 125.
    EXPECT_NEAR(total, 2 * 1310.72, 1.0);
    _vesk_it_end_sigrenderer(state);
}

TEST(SequencerLoops, FreezingTheRowsInsideTheLoopCallbackHoldsOrderAndRow) {
    ModelPtr model = model_of(it_rules, {{2, {}}, {2, {}}}, {0, 1}, 1);
    ASSERT_TRUE(model);
    TickPlayer player(std::move(model));
    ASSERT_TRUE(player.ok());
    // The callback has no captures, so it can be passed as a plain function pointer; the state
    // reaches it through the data argument. It returns 0 to let the song go on, so any holding of
    // the rows comes from the speed of 0 and not from a stop.
    vesk_it_set_loop_callback(
        player.state(),
        [](void *data) {
            vesk_it_sr_set_speed(static_cast<vesk_it_sigrenderer *>(data), 0);
            return 0;
        },
        player.state());
    player.ticks(4);
    // Four ticks at speed 1 play both rows of both orders, so the player stands on the last row of
    // the song and the next tick is the one that wraps.
    EXPECT_EQ(player.state()->order, 1);
    EXPECT_EQ(player.state()->row, 1);
    // Although the wrap has been found when the callback runs, order and row must not move to the
    // start of the song: the speed is 0 by the time the callback returns.
    player.tick();  // wraps: the callback freezes the rows
    player.ticks(5);
    EXPECT_EQ(player.state()->order, 1);
    EXPECT_EQ(player.state()->row, 1);
}

// ---------------------------------------------------------------------------
// Breaks and pattern loops under the two rule sets

TEST(SequencerLoops, ItLoopJumpIgnoresABreakOnTheSameRowXmDoesNot) {
    // The loop end and the break stand on the same row in different channels. Under both rule sets
    // the song stays in order 0, as the loop asks. They differ in the row: IT rules go back to row
    // 0, XM rules go to the break's row 5.
    for (int flags : {it_rules, xm_rules}) {
        std::vector<Event> events = {{0, 0, -1, 0, -1, VESK_IT_S, 0xB0},
                                     {1, 0, -1, 0, -1, VESK_IT_S, 0xB1},
                                     {1, 1, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 5}};
        TickPlayer player(model_of(flags, {{8, events}, {8, {}}}, {0, 1}, 1));
        ASSERT_TRUE(player.ok());
        Rows rows = rows_played(player, 3);
        if (flags == it_rules) {
            EXPECT_EQ(rows, (Rows{{0, 0}, {0, 1}, {0, 0}}));
        } else {
            // The break's row start wins over the loop row.
            EXPECT_EQ(rows, (Rows{{0, 0}, {0, 1}, {0, 5}}));
        }
    }
}

// SB1 plays rows 1 and 2 a second time, and then order 0 ends normally. Order 1 starts at row 1
// although it holds no break or loop of its own: the loop start row is still in force when the
// next pattern is entered. It therefore plays rows 1 to 3 of its 4.
TEST(SequencerLoops, XmLoopLeavesItsBreakRowForLaterPatterns) {
    std::vector<Event> events = {{1, 0, -1, 0, -1, VESK_IT_S, 0xB0}, {2, 0, -1, 0, -1, VESK_IT_S, 0xB1}};
    TickPlayer player(model_of(xm_rules, {{3, events}, {4, {}}}, {0, 1}, 1));
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(rows_played(player, 8), (Rows{{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3}}));
}

// A loop on rows 1 and 2 of order 0, then two patterns entered because the
// one before reached its end: under XM rules both start at the loop row,
// under MOD rules at row 0, as ProTracker plays them. The loop itself
// returns to its row under both.
TEST(SequencerLoops, ModLoopRowStaysInItsPatternXmCarriesIt) {
    const std::vector<Event> events = {{1, 0, -1, 0, -1, VESK_IT_S, 0xB0}, {2, 0, -1, 0, -1, VESK_IT_S, 0xB1}};
    const Rows loop = {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}};
    struct Case {
        int flags;
        // These are the rows after the five of the loop. XM rules give two rows for each of orders
        // 1 and 2, which shows that the carried row is not used up by the first pattern entered;
        // MOD rules give the full three rows of both.
        Rows later;
    };
    const Case cases[] = {
        {xm_rules, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
        {mod_rules, {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        TickPlayer player(model_of(c.flags, {{3, events}, {3, {}}}, {0, 1, 1}, 1));
        ASSERT_TRUE(player.ok());
        Rows expected = loop;
        expected.insert(expected.end(), c.later.begin(), c.later.end());
        EXPECT_EQ(rows_played(player, static_cast<int>(expected.size())), expected);
    }
}

// ---------------------------------------------------------------------------
// Pattern delay, note delay, note cut

TEST(SequencerRows, PatternDelayRepeatsEffectsButNotNotes) {
    // Row 0: SE2 and a fine volume slide down of 1 on a note.
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    // The delay is on channel 1 and the slide on channel 0, so the delay has to hold the row for
    // the whole song and not just for its own channel. SE2 gives the row three passes of six
    // ticks. The slide runs at the start of each pass, on ticks 1, 7 and 13, taking the volume
    // from 64 to 63, 62 and 61.
    b.add_pattern(4, {{0, 1, -1, 0, -1, VESK_IT_S, 0xE2}, {0, 0, 60, 1, -1, VESK_IT_VOLUME_SLIDE, 0xF1}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(player.channel(0).volume, 63);
    player.ticks(6);
    EXPECT_EQ(player.channel(0).volume, 62);
    EXPECT_EQ(player.voice(0), voice);  // not restarted
    player.ticks(6);
    EXPECT_EQ(player.channel(0).volume, 61);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 0);
    // Tick 19 starts row 1. The volume stays at 61, so the slide ends with the delayed row.
    player.ticks(6);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
    EXPECT_EQ(player.channel(0).volume, 61);
}

TEST(SequencerRows, NoteDelayStartsTheNoteOnItsTick) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    // SD3 lets three ticks pass, so the voice appears on the fourth. The channel's note is set on
    // the first tick already, so a stored note does not mean that a voice is sounding. The volume
    // of 32 is checked once the voice has started.
    b.add_pattern(4, {{0, 0, 60, 1, 32, VESK_IT_S, 0xD3}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.voice(0), nullptr);
    EXPECT_EQ(player.channel(0).note, 60);  // stored when the row starts
    player.ticks(2);
    EXPECT_EQ(player.voice(0), nullptr);
    player.tick();
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.channel(0).volume, 32);
}

// Even with a value of 0 the first tick starts no voice; the note comes on the second tick, as it
// would with SD1.
TEST(SequencerRows, NoteDelayOfZeroActsAsOne) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_S, 0xD0}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.voice(0), nullptr);
    player.tick();
    EXPECT_NE(player.voice(0), nullptr);
}

TEST(SequencerRows, NoteDelayBeyondTheRowNeverPlays) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_S, 0xD9}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // The row has only six ticks, and a delay of nine would end on tick 10. Running 12 ticks goes
    // past that point, so a countdown carried over into row 1 would be caught.
    player.ticks(12);
    EXPECT_EQ(player.voice(0), nullptr);
}

// SC2 leaves two full ticks and cuts on the third. IT rules give up the voice, so the pointer
// becomes null. XM rules keep it and set the channel's volume to 0, so code that asks whether a
// note sounds cannot rely on the pointer alone.
TEST(SequencerRows, NoteCutFreesTheVoiceUnderItRulesAndSilencesUnderXm) {
    for (int flags : {it_rules, xm_rules}) {
        ModelBuilder b;
        b.flags(flags);
        b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
        b.add_instrument({});
        b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_S, 0xC2}});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        player.ticks(2);
        ASSERT_NE(player.voice(0), nullptr);
        EXPECT_EQ(player.channel(0).volume, 64);
        player.tick();
        if (flags == it_rules) {
            EXPECT_EQ(player.voice(0), nullptr);
        } else {
            EXPECT_NE(player.voice(0), nullptr);
            EXPECT_EQ(player.channel(0).volume, 0);
        }
    }
}

// A cut value of 0 does not suppress the note: it starts on the first tick and is gone on the
// second, as SC1 would have it.
TEST(SequencerRows, NoteCutZeroCutsOnTheNextTickUnderIt) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_S, 0xC0}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_NE(player.voice(0), nullptr);
    player.tick();
    EXPECT_EQ(player.voice(0), nullptr);
}

TEST(SequencerRows, XmKeyOffCountdown) {
    ModelBuilder b;
    b.flags(xm_rules);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_instrument({});  // no volume envelope: a key off silences
    // The value 3 leaves three ticks at full volume, and the fourth releases the note. The voice
    // stays in place with its released flag set, and the volume drops to 0 because the instrument
    // has no envelope to fade it.
    b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_XM_KEY_OFF, 3}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.ticks(3);
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.channel(0).volume, 64);
    EXPECT_FALSE(player.voice(0)->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
    player.tick();
    EXPECT_EQ(player.channel(0).volume, 0);
    EXPECT_TRUE(player.voice(0)->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
}

TEST(SequencerRows, PatternWithoutEventsReportsItsEntryRowThenZero) {
    ModelBuilder b;
    b.speed(1);
    b.add_sample(SampleSpec::mono8(100));
    // The break enters the second pattern at row 2, so a nonzero entry row can be told from the 0
    // reported afterwards. The pattern is added through the builder because model_of would put a
    // placeholder event into it.
    b.add_pattern(1, {{0, 0, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 2}});
    b.add_pattern(5, {});
    b.orders({0, 1});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(rows_played(player, 4), (Rows{{0, 0}, {1, 2}, {1, 0}, {1, 0}}));
}

// ---------------------------------------------------------------------------
// The XM speed-zero command

TEST(SequencerSpeedZero, XmF00FreezesTheRowsWithoutCallback) {
    TickPlayer player(model_of(xm_rules, {{4, {{1, 0, -1, 0, -1, VESK_IT_SET_SPEED, 0}}}}, {0}, 1));
    ASSERT_TRUE(player.ok());
    // No tick may fail here: with no callback there is nobody to stop the player, so time runs on
    // while row 1, the row with the command, is held.
    EXPECT_EQ(player.ticks(50), 50);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
    EXPECT_EQ(vesk_it_sr_get_speed(player.state()), 0);
}

TEST(SequencerSpeedZero, StoppingCallbackEndsTheTick) {
    TickPlayer player(model_of(xm_rules, {{4, {{1, 0, -1, 0, -1, VESK_IT_SET_SPEED, 0}}}}, {0}, 1));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    player.speed_zero_answer = 1;
    // Row 0 plays on the first tick, and the second reaches the command and is stopped. As with a
    // loop, the stopping tick is not counted.
    EXPECT_EQ(player.ticks(50), 1);
    EXPECT_EQ(player.speed_zeros, 1);
}

TEST(SequencerSpeedZero, CallbackThatGoesOnFreezesTheRows) {
    TickPlayer player(model_of(xm_rules, {{4, {{1, 0, -1, 0, -1, VESK_IT_SET_SPEED, 0}}}}, {0}, 1));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    EXPECT_EQ(player.ticks(20), 20);
    // The callback runs once although 19 ticks are spent on or after the command's row: with the
    // rows frozen, its events are not played again.
    EXPECT_EQ(player.speed_zeros, 1);
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 1);
}

TEST(SequencerSpeedZero, ItA00DoesNothing) {
    TickPlayer player(model_of(it_rules, {{4, {{1, 0, -1, 0, -1, VESK_IT_SET_SPEED, 0}}}}, {0}, 1));
    ASSERT_TRUE(player.ok());
    player.install_callbacks();
    player.ticks(3);
    EXPECT_EQ(player.speed_zeros, 0);
    // The speed is still 1, so the third tick reaches row 2. A command that took effect would have
    // held the player on row 1.
    EXPECT_EQ(vesk_it_sr_get_current_row(player.state()), 2);
}

// A song with frozen rows would not reach its end, so the run-through has to take the command as
// the end. Rows 0 and 1 play first, one tick each, which gives about 2621 units although the
// pattern has 64 rows.
TEST(SequencerSpeedZero, TheRunThroughEndsThere) {
    ModelPtr model = model_of(xm_rules, {{64, {{2, 0, -1, 0, -1, VESK_IT_SET_SPEED, 0}}}}, {0}, 1);
    ASSERT_TRUE(model);
    long length = vesk_it_build_checkpoints(model.get());
    EXPECT_NEAR(length, 2 * 1310.72, 1.0);
}

// ---------------------------------------------------------------------------
// Voice pitch

float delta_of(int flags, int note, int slide, int arpeggio = 0) {
    // Gives the pitch of a note after its second tick, as samples advanced per 65536th of a
    // second. The first tick starts the voice; slide and arpeggio are then written straight into
    // the state, and the second tick works the pitch out from them. The answer is -1 if either
    // tick leaves no voice, a value that no playing voice has.
    ModelBuilder b;
    b.flags(flags);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(4, {{0, 0, note, 1}});
    TickPlayer player(b.build());
    player.tick();
    vesk_it_voice *voice = player.voice(0);
    if (!voice) return -1.0f;
    voice->slide = slide;
    player.channel(0).arpeggio = arpeggio;
    player.tick();
    if (!player.voice(0)) return -1.0f;
    return player.voice(0)->delta;
}

TEST(SequencerPitch, LinearAndAmigaPitchAtNoteSixtyIsTheSampleRate) {
    // The sample's own rate is 8363, so at note 60 a voice moves 8363 / 65536 of a sample in each
    // unit, about 0.1276. Flag 0 selects the Amiga pitch, and both ways of reckoning have to meet
    // at this note.
    for (int flags : {VESK_IT_LINEAR_SLIDES, 0}) EXPECT_NEAR(delta_of(flags, 60, 0), 8363.0f / 65536.0f, 1e-6f);
}

TEST(SequencerPitch, TheHostSeesTheRateOfEachNote) {
    ModelBuilder b;
    b.flags(VESK_IT_LINEAR_SLIDES);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    // The three channels are an octave apart: note 72 doubles the rate, and note 48 halves it to
    // about 4181. On its first tick the arpeggio adds nothing; on the second it adds the 12
    // semitones of its C, bringing note 48 up to 8363. The tolerance of 1 allows for whole-number
    // rates.
    b.add_pattern(1, {{0, 0, 60, 1}, {0, 1, 72, 1}, {0, 2, 48, 1, -1, VESK_IT_ARPEGGIO, 0xC0}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    vesk_it_channel_state state[3];
    for (int c = 0; c < 3; ++c) vesk_it_sr_get_channel_state(player.state(), c, &state[c]);
    EXPECT_EQ(state[0].freq, 8363);
    EXPECT_NEAR(state[1].freq, 2 * 8363, 1);
    EXPECT_NEAR(state[2].freq, 8363 / 2, 1);
    player.tick();  // the arpeggio's first step: an octave up
    vesk_it_sr_get_channel_state(player.state(), 2, &state[2]);
    EXPECT_NEAR(state[2].freq, 8363, 1);
}

TEST(SequencerPitch, AnOctaveUpDoublesAndArpeggioAddsSemitones) {
    const float base = 8363.0f / 65536.0f;
    EXPECT_NEAR(delta_of(VESK_IT_LINEAR_SLIDES, 72, 0), 2 * base, 1e-5f);
    EXPECT_NEAR(delta_of(0, 72, 0), 2 * base, 1e-5f);
    // A slide counts in 256ths of a semitone under linear pitch, so 12 * 256 = 3072 is one octave,
    // the same as going from note 60 to 72.
    EXPECT_NEAR(delta_of(VESK_IT_LINEAR_SLIDES, 60, 12 * 256), 2 * base, 1e-5f);
        // The arpeggio rotates once before the pitch is set: 0x0C0 becomes 0xC00.
    EXPECT_NEAR(delta_of(VESK_IT_LINEAR_SLIDES, 60, 0, 0x0C0), 2 * base, 1e-5f);
}

TEST(SequencerPitch, AmigaSlideDrivingThePeriodBelowTheLimitEndsTheVoice) {
    // The whole-number division gives 6848, so the slide is 6858, far beyond the 256 that the
    // Amiga voice survives in the test of remembered powers. The -1 is delta_of's answer for a
    // voice that is gone, not a pitch.
    EXPECT_EQ(delta_of(0, 60, 57272724 / 8363 + 10), -1.0f);
}

TEST(SequencerPitch, LinearPitchIsLimitedAndNeverZero) {
    float low = delta_of(VESK_IT_LINEAR_SLIDES, 0, -1000000);
    EXPECT_GT(low, 0.0f);
    float high = delta_of(VESK_IT_LINEAR_SLIDES, 119, 1000000);
    EXPECT_TRUE(std::isfinite(high));
    // Upwards the exponent stops at 32767 / 3072, about 10.67 octaves above note 60, which makes
    // the pitch about 207 samples per unit. The tolerance is taken relative to the result, since a
    // fixed one would not suit a number of that size.
    EXPECT_NEAR(high, 8363.0f / 65536.0f * std::pow(2.0f, 32767.0f / 3072.0f), high * 1e-4f);
}

TEST(SequencerPitch, RememberedPowersGiveThePitchComputedAfresh) {
    // The pitch step reuses a power while its exponent stays the same: on
    // every tick the pitch equals, bit for bit, that of a fresh state given
    // the same values.
    struct Step {
        int slide, arpeggio;
    } steps[] = {{0, 0}, {0, 0}, {256, 0}, {0, 0}, {256, 0x0C0}, {256, 0x0C0}, {-100, 0x070}, {-100, 0}, {0, 0}};
    // The list repeats a pair, changes one value while the other stays, and comes back to earlier
    // values. A power kept after its exponent has changed would therefore give a wrong pitch on at
    // least one step.
    for (int flags : {VESK_IT_LINEAR_SLIDES, 0}) {
        ModelBuilder b;
        // A speed of 255 keeps the first tick and the nine steps inside row 0, so one and the same
        // state carries its remembered powers through the list with no new row in between.
        b.flags(flags).speed(255);
        b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
        b.add_pattern(4, {{0, 0, 60, 1}});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        player.tick();
        for (const Step &step : steps) {
            ASSERT_NE(player.voice(0), nullptr);
            player.voice(0)->slide = step.slide;
            // The arpeggio is written again even for a repeated step, because the tick rotates it:
            // a 0x0C0 left alone would no longer be 0x0C0 on the next tick.
            player.channel(0).arpeggio = step.arpeggio;
            player.tick();
            ASSERT_NE(player.voice(0), nullptr);
            EXPECT_EQ(player.voice(0)->delta, delta_of(flags, 60, step.slide, step.arpeggio))
                << flags << " " << step.slide << " " << step.arpeggio;
        }
    }
}

TEST(SequencerPitch, SampleRateZeroEndsTheVoice) {
    for (int flags : {VESK_IT_LINEAR_SLIDES, 0}) {
        ModelBuilder b;
        b.flags(flags);
        SampleSpec sample = SampleSpec::mono8(1000).with_loop(0, 1000);
        // A rate of 0 leaves no pitch to play at. The voice must be gone after the first tick
        // under both kinds of pitch, rather than stay in place without moving.
        sample.c5_speed = 0;
        b.add_sample(sample);
        b.add_pattern(4, {{0, 0, 60, 1}});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        player.tick();
        EXPECT_EQ(player.voice(0), nullptr) << flags;
    }
}

TEST(SequencerPitch, VibratoBendsThePitchAndOldEffectsInvertIt) {
    for (int flags : {VESK_IT_LINEAR_SLIDES, VESK_IT_LINEAR_SLIDES | VESK_IT_OLD_EFFECTS}) {
        ModelBuilder b;
        b.flags(flags);
        b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
        // H 8 4: speed 8 (phase 32 per tick), depth 16 (32 with old effects).
        b.add_pattern(4, {{0, 0, 60, 1, -1, VESK_IT_VIBRATO, 0x84}});
        TickPlayer player(b.build());
        ASSERT_TRUE(player.ok());
        player.ticks(3);
        vesk_it_voice *voice = player.voice(0);
        ASSERT_NE(voice, nullptr);
        const bool old = flags & VESK_IT_OLD_EFFECTS;
        // Without old effects the phase also advanced on the row's first
        // tick: 3 advances, else 2.
        EXPECT_EQ(voice->vibrato_pos, old ? 64 : 96);
        // The pitch of a tick is set after that tick's advance.
        const int phase_at_pitch = voice->vibrato_pos;
        const int depth = old ? 32 : 16;
        // The bend is in the same units as a slide, 3072 to the octave, which is why it is divided
        // by 3072 below. Old effects double the depth and turn the sign round, so at the same
        // point of the wave they lower the pitch where the other mode raises it.
        int bend = (it_sine[phase_at_pitch] * depth) >> 4;
        if (old) bend = -bend;
        float expected = 8363.0f / 65536.0f * std::pow(2.0f, bend / 3072.0f);
        EXPECT_NEAR(voice->delta, expected, 1e-6f) << flags;
    }
}

}  // namespace
}  // namespace vesk::test
