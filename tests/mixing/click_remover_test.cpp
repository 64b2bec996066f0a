// Click removers: the decay of the offset, clicks in any order, clicks at
// and past the block's end, split blocks against one block, the array forms
// over the pair layout, and unusable half-lives and magnitudes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "vesk.h"

namespace {

class ClickRemoverTest : public vesk_test::LeakCheckedTest {};

struct Click {
    long position;
    int32_t jump;
};

// A fresh remover with the given offset and clicks, removed once over
// `length` frames of zeros at step 1; the samples and the offset left.
std::vector<vesk_sample> remove_once(int32_t offset, const std::vector<Click> &clicks, long length, float halflife,
                                     int32_t *offset_after = nullptr) {
    vesk_click_remover *cr = vesk_create_click_remover();
    vesk_record_click(cr, 0, -offset);
    for (const Click &click : clicks) vesk_record_click(cr, click.position, click.jump);
    std::vector<vesk_sample> samples(static_cast<std::size_t>(length), 0);
    vesk_remove_clicks(cr, samples.data(), length, 1, halflife);
    if (offset_after) *offset_after = vesk_click_remover_get_offset(cr);
    vesk_destroy_click_remover(cr);
    return samples;
}

TEST_F(ClickRemoverTest, AHalfLifeOfOneHalvesTheOffsetEveryFrame) {
    const std::vector<vesk_sample> halves = {1000, 500, 250, 125, 62, 31, 15, 7, 3, 1, 0, 0};
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        int32_t left = -1;
        std::vector<vesk_sample> samples = remove_once(sign * 1000, {}, 12, 1.0f, &left);
        for (std::size_t i = 0; i < halves.size(); ++i) EXPECT_EQ(samples[i], sign * halves[i]) << "frame " << i;
        EXPECT_EQ(left, 0);
    }
}

TEST_F(ClickRemoverTest, AClickAtPositionZeroChangesTheOffsetAtOnce) {
    vesk_click_remover *cr = vesk_create_click_remover();
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(cr->clicks, nullptr);
    EXPECT_EQ(cr->click_count, 0);
    EXPECT_EQ(cr->offset, 0);
    vesk_record_click(cr, 0, 300);
    EXPECT_EQ(vesk_click_remover_get_offset(cr), -300);
    EXPECT_EQ(cr->click_count, 0);
    // Before the first frame acts like the first frame.
    vesk_record_click(cr, -4, 100);
    EXPECT_EQ(vesk_click_remover_get_offset(cr), -400);
    EXPECT_EQ(cr->click_count, 0);
    vesk_record_click(cr, 3, 0);
    EXPECT_EQ(cr->click_count, 0) << "a jump of 0 is ignored";
    vesk_record_click(cr, 3, 1);
    EXPECT_EQ(cr->click_count, 1);
    EXPECT_EQ(cr->clicks->position, 3);
    vesk_destroy_click_remover(cr);
}

TEST_F(ClickRemoverTest, ClicksInAnyOrderTakeEffectInOrderOfPosition) {
    int32_t left = 0;
    // Recorded 5, 2, 5: the two at 5 act together at element 5.
    std::vector<vesk_sample> samples = remove_once(0, {{5, -100}, {2, -400}, {5, -60}}, 8, 1.0f, &left);
    const std::vector<vesk_sample> expected = {0, 0, 400, 200, 100, 50 + 160, 105, 52};
    EXPECT_EQ(samples, expected);
    EXPECT_EQ(left, 26);
}

TEST_F(ClickRemoverTest, AClickAtOrPastTheBlocksEndOnlyChangesTheOffset) {
    for (long position : {4L, 5L, 1000000L, std::numeric_limits<long>::max()}) {
        SCOPED_TRACE(position);
        int32_t left = 0;
        std::vector<vesk_sample> samples = remove_once(0, {{position, -100}}, 4, 1.0f, &left);
        EXPECT_EQ(samples, std::vector<vesk_sample>(4, 0));
        EXPECT_EQ(left, 100);
    }
}

TEST_F(ClickRemoverTest, AStepSpreadsTheChannelOverEveryOtherElement) {
    vesk_click_remover *cr = vesk_create_click_remover();
    vesk_record_click(cr, 0, -64);
    vesk_record_click(cr, 2, -64);
    vesk_sample samples[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    vesk_remove_clicks(cr, samples, 4, 2, 1.0f);
    const vesk_sample expected[8] = {65, 1, 33, 1, 81, 1, 41, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(samples[i], expected[i]) << "element " << i;
    EXPECT_EQ(vesk_click_remover_get_offset(cr), 20);
    vesk_destroy_click_remover(cr);
}

// Cutting a block anywhere gives the same samples and offset as one block:
// clicks recorded in the block where they fall, at their local position.
TEST_F(ClickRemoverTest, SplitBlocksMatchOneBlock) {
    std::mt19937 random(12345);
    const long length = 300;
    std::vector<Click> clicks;
    for (int i = 0; i < 40; ++i)
        clicks.push_back({static_cast<long>(random() % length), static_cast<int32_t>(random() % 200001) - 100000});
    for (float halflife : {0.0f, 1.0f, 7.5f, 100.0f}) {
        int32_t whole_offset = 0;
        std::vector<vesk_sample> whole = remove_once(5000, clicks, length, halflife, &whole_offset);
        for (const std::vector<long> &cuts :
             {std::vector<long>{1, 37, 150, 299}, std::vector<long>{100, 200}, std::vector<long>{299}}) {
            SCOPED_TRACE(halflife);
            vesk_click_remover *cr = vesk_create_click_remover();
            vesk_record_click(cr, 0, -5000);
            std::vector<vesk_sample> split(static_cast<std::size_t>(length), 0);
            long block_start = 0;
            std::vector<long> ends = cuts;
            ends.push_back(length);
            for (long block_end : ends) {
                for (const Click &click : clicks)
                    if (click.position >= block_start && click.position < block_end)
                        vesk_record_click(cr, click.position - block_start, click.jump);
                vesk_remove_clicks(cr, split.data() + block_start, block_end - block_start, 1, halflife);
                block_start = block_end;
            }
            EXPECT_EQ(split, whole);
            EXPECT_EQ(vesk_click_remover_get_offset(cr), whole_offset);
            vesk_destroy_click_remover(cr);
        }
    }
}

// A click recorded at the block's length takes effect from the first frame
// of the next block, like one recorded at 0 of that block.
TEST_F(ClickRemoverTest, AClickAtTheLengthActsOnTheNextBlock) {
    vesk_click_remover *at_end = vesk_create_click_remover();
    vesk_click_remover *at_start = vesk_create_click_remover();
    vesk_sample first[2][5] = {};
    vesk_sample second[2][5] = {};
    vesk_record_click(at_end, 5, -800);
    vesk_remove_clicks(at_end, first[0], 5, 1, 2.0f);
    vesk_remove_clicks(at_start, first[1], 5, 1, 2.0f);
    vesk_record_click(at_start, 0, -800);
    vesk_remove_clicks(at_end, second[0], 5, 1, 2.0f);
    vesk_remove_clicks(at_start, second[1], 5, 1, 2.0f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first[0][i], 0);
        EXPECT_EQ(second[0][i], second[1][i]);
    }
    EXPECT_EQ(second[0][0], 800);
    vesk_destroy_click_remover(at_end);
    vesk_destroy_click_remover(at_start);
}

TEST_F(ClickRemoverTest, UnusableHalfLivesAreClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // 0, negative and NaN: the offset reaches one element.
    for (float halflife : {0.0f, -0.0f, -1.0f, -infinity, nan, 1e-30f}) {
        SCOPED_TRACE(halflife);
        int32_t left = -1;
        EXPECT_EQ(remove_once(1000, {}, 3, halflife, &left), (std::vector<vesk_sample>{1000, 0, 0}));
        EXPECT_EQ(left, 0);
    }
    // Huge and infinite: the slowest decay, one unit per element.
    for (float halflife : {infinity, 1e30f}) {
        SCOPED_TRACE(halflife);
        int32_t left = 0;
        EXPECT_EQ(remove_once(1000, {}, 4, halflife, &left), (std::vector<vesk_sample>{1000, 999, 998, 997}));
        EXPECT_EQ(left, 996);
    }
}

TEST_F(ClickRemoverTest, MagnitudesAtTheThirtyTwoBitLimits) {
    vesk_click_remover *cr = vesk_create_click_remover();
    vesk_record_click(cr, 0, INT32_MIN);
    EXPECT_EQ(vesk_click_remover_get_offset(cr), INT32_MAX);
    vesk_record_click(cr, 0, INT32_MIN);
    EXPECT_EQ(vesk_click_remover_get_offset(cr), INT32_MAX) << "saturates instead of wrapping";
    vesk_sample samples[3] = {INT32_MAX, 0, INT32_MIN};
    vesk_remove_clicks(cr, samples, 3, 1, 1.0f);
    EXPECT_EQ(samples[0], INT32_MAX);
    EXPECT_EQ(samples[1], INT32_MAX / 2);
    EXPECT_EQ(samples[2], INT32_MIN + INT32_MAX / 4);
    vesk_record_click(cr, 0, INT32_MAX);
    vesk_record_click(cr, 0, INT32_MAX);
    EXPECT_EQ(vesk_click_remover_get_offset(cr), INT32_MIN);
    vesk_sample low[2] = {INT32_MIN, 0};
    vesk_remove_clicks(cr, low, 2, 1, 1.0f);
    EXPECT_EQ(low[0], INT32_MIN);
    EXPECT_EQ(low[1], INT32_MIN / 2);
    vesk_destroy_click_remover(cr);
}

TEST_F(ClickRemoverTest, NullRemovers) {
    vesk_sample samples[3] = {1, 2, 3};
    vesk_record_click(nullptr, 1, 5);
    vesk_remove_clicks(nullptr, samples, 3, 1, 1.0f);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[2], 3);
    EXPECT_EQ(vesk_click_remover_get_offset(nullptr), 0);
    vesk_destroy_click_remover(nullptr);
    vesk_destroy_click_remover_array(3, nullptr);
    vesk_remove_clicks_array(3, nullptr, nullptr, 3, 1.0f);
    EXPECT_EQ(vesk_create_click_remover_array(0), nullptr);
    EXPECT_EQ(vesk_create_click_remover_array(-2), nullptr);
}

TEST_F(ClickRemoverTest, MemoryRunningOut) {
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(vesk_create_click_remover(), nullptr);
    EXPECT_EQ(vesk_create_click_remover_array(2), nullptr);
    vesk::testing::fail_allocations_after(-1);

    // A click that cannot be stored is dropped.
    vesk_click_remover *cr = vesk_create_click_remover();
    vesk_record_click(cr, 2, 10);
    vesk::testing::fail_allocations_after(0);
    vesk_record_click(cr, 3, 10);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(cr->click_count, 1);
    vesk_destroy_click_remover(cr);  // frees the pending click

    // The array and its first remover, then the others fail.
    vesk::testing::fail_allocations_after(2);
    vesk_click_remover **array = vesk_create_click_remover_array(3);
    vesk::testing::fail_allocations_after(-1);
    ASSERT_NE(array, nullptr);
    EXPECT_NE(array[0], nullptr);
    EXPECT_EQ(array[1], nullptr);
    EXPECT_EQ(array[2], nullptr);
    vesk_destroy_click_remover_array(3, array);
}

// Remover 0 works on the even elements of buffer 0, remover 1 on its odd
// ones, remover 2 on every element of buffer 1.
TEST_F(ClickRemoverTest, AnArrayOverThePairLayout) {
    const int32_t n = 3;
    const long length = 3;
    vesk_click_remover **array = vesk_create_click_remover_array(n);
    ASSERT_NE(array, nullptr);
    const int32_t jumps[n] = {-16, -32, -64};
    vesk_record_click_array(n, array, 0, jumps);
    const int32_t values[n] = {0, 8, 0};
    vesk_record_click_negative_array(n, array, 1, values);
    vesk_sample **buffer = allocate_sample_buffer(n, length);
    vesk_silence(buffer[0], n * length);
    vesk_remove_clicks_array(n, array, buffer, length, 1.0f);
    const vesk_sample pair[6] = {16, 32, 8, 16 + 8, 4, 12};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer[0][i], pair[i]) << "pair element " << i;
    const vesk_sample lone[3] = {64, 32, 16};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer[1][i], lone[i]) << "lone element " << i;

    int32_t offsets[n] = {1, 1, 1};
    vesk_click_remover_get_offset_array(n, array, offsets);
    EXPECT_EQ(offsets[0], 1 + 2);
    EXPECT_EQ(offsets[1], 1 + 6);
    EXPECT_EQ(offsets[2], 1 + 8);

    // A null element is skipped; the others go on.
    vesk_destroy_click_remover(array[1]);
    array[1] = nullptr;
    vesk_record_click_array(n, array, 1, jumps);
    vesk_silence(buffer[0], n * length);
    vesk_remove_clicks_array(n, array, buffer, length, 0.0f);
    EXPECT_EQ(buffer[0][1], 0);
    EXPECT_EQ(buffer[0][3], 0);
    EXPECT_EQ(buffer[0][0], 2);
    EXPECT_EQ(buffer[0][2], 16);
    offsets[1] = 77;
    vesk_click_remover_get_offset_array(n, array, offsets);
    EXPECT_EQ(offsets[1], 77);
    destroy_sample_buffer(buffer);
    vesk_destroy_click_remover_array(n, array);
}

// The removal against a plain statement of it: the pending clicks (most
// recent first) in a stable sort by position, each stretch between two
// clicks decaying on its own magnitude, jumps subtracted one by one with
// saturation. Jumps near the 32-bit limits make the order of the clicks at
// one position show, since each subtraction saturates; few and many
// distinct positions take the remover's different ways of sorting.
TEST_F(ClickRemoverTest, RemovalFollowsAStableSortOfThePendingClicks) {
    std::mt19937 random(777);
    const auto integer = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    const auto saturate = [](int64_t value) {
        return value > INT32_MAX ? int64_t(INT32_MAX) : (value < INT32_MIN ? int64_t(INT32_MIN) : value);
    };
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const long length = static_cast<long>(integer(1, 500));
        const long positions = trial % 2 ? 3 : 400;  // distinct positions at most
        const float halflife = static_cast<float>(integer(0, 50));
        std::vector<Click> clicks;
        for (long k = integer(0, 300); k > 0; --k)
            clicks.push_back({std::max(1L, static_cast<long>(integer(1, positions) * (length + 1) / positions)),
                              static_cast<int32_t>(integer(0, 3) ? integer(INT32_MIN, INT32_MAX) : integer(-9, 9))});
        const int32_t offset = static_cast<int32_t>(integer(INT32_MIN / 2, INT32_MAX / 2));
        int32_t offset_after = 0;
        const std::vector<vesk_sample> actual = remove_once(offset, clicks, length, halflife, &offset_after);

        std::vector<Click> pending(clicks.rbegin(), clicks.rend());
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Click &a, const Click &b) { return a.position < b.position; });
        const double factor_double = std::pow(0.5, 1.0 / halflife) * 2147483648.0;
        const uint64_t factor = halflife > 0 ? static_cast<uint64_t>(factor_double) : 0;
        std::vector<vesk_sample> expected(static_cast<std::size_t>(length), 0);
        int64_t running = saturate(-int64_t(-offset));  // the click at 0 that set the offset
        long element = 0;
        const auto decay_until = [&](long end) {
            const bool negative = running < 0;
            uint64_t magnitude = static_cast<uint64_t>(negative ? -running : running);
            for (; element < end; ++element) {
                const int64_t added = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
                expected[static_cast<std::size_t>(element)] = static_cast<vesk_sample>(saturate(added));
                magnitude = (magnitude * factor) >> 31;
            }
            running = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        };
        for (const Click &click : pending) {
            decay_until(std::min(click.position, length));
            running = saturate(running - click.jump);
        }
        decay_until(length);
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(offset_after, running);
    }
}

// Two removers of an array work the pair's interleaved frames together; the
// result is what each remover gives alone at step 2, whatever the clicks:
// equal positions within and across the channels, positions past the block,
// offsets that saturate, samples near the limits, and no samples at all.
TEST_F(ClickRemoverTest, APairTogetherMatchesEachRemoverAlone) {
    std::mt19937 random(424242);
    const auto integer = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const long length = static_cast<long>(integer(0, 700));
        const float halflife = trial % 10 == 0 ? 0.0f : static_cast<float>(integer(1, 4000)) / 4.0f;
        const bool with_samples = trial % 7 != 3;
        // Small jumps, or jumps near the 32-bit limits that saturate.
        const int64_t largest = trial % 3 == 0 ? INT32_MAX : 1 << 23;
        vesk_click_remover **pair = vesk_create_click_remover_array(2);
        vesk_click_remover *alone[2] = {vesk_create_click_remover(), vesk_create_click_remover()};
        for (int channel = 0; channel < 2; ++channel) {
            const int32_t offset = static_cast<int32_t>(integer(-largest, largest));
            vesk_record_click(pair[channel], 0, offset);
            vesk_record_click(alone[channel], 0, offset);
            const long clicks = static_cast<long>(integer(0, 30));
            for (long k = 0; k < clicks; ++k) {
                // Positions shared by several clicks, and some past the end.
                const long position = static_cast<long>(integer(1, length + 3) / 4 * 4 + (k % 2));
                const int32_t jump = static_cast<int32_t>(integer(-largest, largest));
                vesk_record_click(pair[channel], position, jump);
                vesk_record_click(alone[channel], position, jump);
            }
        }
        std::vector<vesk_sample> together(static_cast<std::size_t>(2 * length));
        for (vesk_sample &sample : together) sample = static_cast<vesk_sample>(integer(INT32_MIN, INT32_MAX) / (trial % 2 ? 1 : 512));
        std::vector<vesk_sample> separately = together;
        vesk_sample *buffer[1] = {with_samples ? together.data() : nullptr};
        vesk_remove_clicks_array(2, pair, buffer, length, halflife);
        for (int channel = 0; channel < 2; ++channel)
            vesk_remove_clicks(alone[channel], with_samples ? separately.data() + channel : nullptr, length, 2,
                               halflife);
        EXPECT_EQ(together, separately);
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(pair[channel]->offset, alone[channel]->offset) << "channel " << channel;
            EXPECT_EQ(pair[channel]->clicks, nullptr);
            EXPECT_EQ(pair[channel]->click_count, 0);
            vesk_destroy_click_remover(alone[channel]);
        }
        vesk_destroy_click_remover_array(2, pair);
    }
}

}  // namespace
