// The bounds step: priming, callbacks, history repair and the stops,
// reached through peeks and resample calls.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/resampler_helpers.h"
#include "vesk.h"

namespace {

using resampler_test::forward_loop;
using resampler_test::pingpong_loop;

// Frame f of a 16-bit mono source holds 100 * (f + 1).
std::vector<int16_t> ramp16(int frames) {
    // No frame is 0, so a 0 found in the history can only be a blank and not a frame that was
    // read. The values fit 16 bits up to 327 frames.
    std::vector<int16_t> data;
    for (int f = 0; f < frames; ++f) data.push_back(static_cast<int16_t>(100 * (f + 1)));
    return data;
}

// A record set up as if it had already been primed: clearing the overshoot after the reset keeps
// the first call from priming, so position and history stay as the test sets them. The resampler
// goes on reading from data, which must outlive it.
vesk_resampler primed16(const std::vector<int16_t> &data, long position, long start, long end) {
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, position, start, end);
    resampler.overshoot = 0;
    return resampler;
}

// Reached through bounds_data, so a test using back_two or stop_inside must point that at a
// Counted.
struct Counted {
    int calls = 0;
};

// Moves by a fixed amount whatever the distance, so a position far beyond the bound needs several
// calls.
void back_two(vesk_resampler *resampler, void *data) {
    ++static_cast<Counted *>(data)->calls;
    resampler->position -= 2;
}

// Stops the voice yet leaves the position inside the bounds, so a resampler looking at the
// position alone would play on.
void stop_inside(vesk_resampler *resampler, void *data) {
    ++static_cast<Counted *>(data)->calls;
    resampler->direction = 0;
    resampler->position = resampler->start;
}

// Position is the next frame to read, two ahead of the one being heard. Priming at 10 therefore
// ends at 12, with frame 10 in the middle history slot. There is no earlier frame to take, so
// frame 10 also fills the oldest slot. The fraction is kept.
TEST(ResamplerBounds, FirstPeekPrimes) {
    const std::vector<int16_t> data = ramp16(100);
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 10, 0, 100);
    resampler.fraction = 1234;
    vesk_sample output;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(resampler.position, 12);
    EXPECT_EQ(resampler.fraction, 1234);
    EXPECT_EQ(resampler.overshoot, 0);
    EXPECT_EQ(resampler.history.s16[0], data[10]);
    EXPECT_EQ(resampler.history.s16[1], data[10]);
    EXPECT_EQ(resampler.history.s16[2], data[11]);
    EXPECT_EQ(resampler.direction, 1);
}

// The mirror image of forward priming: the position goes down to 8, and the newest slot holds
// frame 9, the next one in the direction of travel.
TEST(ResamplerBounds, TurnedBackwardBeforeTheFirstCallPrimesBackward) {
    const std::vector<int16_t> data = ramp16(100);
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 10, 0, 100);
    resampler.direction = -1;
    vesk_sample output;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(resampler.position, 8);
    EXPECT_EQ(resampler.history.s16[0], data[10]);
    EXPECT_EQ(resampler.history.s16[1], data[10]);
    EXPECT_EQ(resampler.history.s16[2], data[9]);

    // At start itself the priming run falls off the start and stops.
    vesk_reset_resampler_16(&resampler, data.data(), 1, 0, 0, 100);
    resampler.direction = -1;
    // The 99 shows that a peek on a stopped resampler writes a 0 instead of leaving the output
    // alone.
    output = 99;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(resampler.direction, 0);
    EXPECT_EQ(output, 0);
}

TEST(ResamplerBounds, NoCallbackStopsAndKeepsTheZerosBeyondEnd) {
    // The data runs on to frame 19, so the zero expected at frame 10 comes from the bound and not
    // from the end of the array.
    const std::vector<int16_t> data = ramp16(20);
    vesk_resampler resampler = primed16(data, 5, 0, 10);
    // Steps of 2.0 from 5 read 5, 7, 9 and leave the position at 11.
    EXPECT_EQ(vesk_resample_16_1_1(&resampler, nullptr, 10, 1.0f, 2.0f), 3);
    // The resampler stops inside the call but keeps its place: the overshoot is position minus
    // end, 11 - 10 = 1, and says how many history frames lie beyond the bound.
    EXPECT_EQ(resampler.direction, 0);
    EXPECT_EQ(resampler.position, 11);
    EXPECT_EQ(resampler.overshoot, 1);
    EXPECT_EQ(resampler.history.s16[1], data[9]);
    EXPECT_EQ(resampler.history.s16[2], 0);  // frame 10 is beyond end
}

TEST(ResamplerBounds, ForwardLoopRepairsTheFramesBeyondTheBound) {
    const std::vector<int16_t> data = ramp16(30);
    vesk_resampler resampler = primed16(data, 23, 4, 24);
    // The three frames behind position 23, oldest first, as a voice that had played up to here
    // would hold them.
    resampler.history.s16[0] = data[20];
    resampler.history.s16[1] = data[21];
    resampler.history.s16[2] = data[22];
    resampler.bounds_callback = forward_loop;
    // One step of 2.0 from 23 leaves the position at end + 1.
    EXPECT_EQ(vesk_resample_16_1_1(&resampler, nullptr, 1, 1.0f, 2.0f), 1);
    EXPECT_EQ(resampler.position, 25);
    // Frame 24 is blank for now. The callback runs only at the start of the next call, which is
    // why the peek below is needed to see the repair.
    EXPECT_EQ(resampler.history.s16[2], 0);
    vesk_sample output;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    // The loop is 20 frames long, so 25 becomes 5. The overshoot was 1, so just the newest slot is
    // read again; the two older ones hold real frames from before the bound and keep the join
    // smooth.
    EXPECT_EQ(resampler.position, 5);  // start + 1
    EXPECT_EQ(resampler.overshoot, 0);
    EXPECT_EQ(resampler.history.s16[0], data[22]);  // end - 2
    EXPECT_EQ(resampler.history.s16[1], data[23]);  // end - 1
    EXPECT_EQ(resampler.history.s16[2], data[4]);   // start
}

TEST(ResamplerBounds, CallbackCalledUntilThePositionIsBack) {
    const std::vector<int16_t> data = ramp16(30);
    vesk_resampler resampler = primed16(data, 25, 0, 20);
    Counted counted;
    resampler.bounds_callback = back_two;
    resampler.bounds_data = &counted;
    vesk_sample output;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    // From 25 the calls lead to 23, 21 and 19, the first position below the end at 20.
    EXPECT_EQ(counted.calls, 3);
    EXPECT_EQ(resampler.position, 19);
    EXPECT_EQ(resampler.direction, 1);
    EXPECT_EQ(resampler.overshoot, 0);
}

TEST(ResamplerBounds, PingPongRepairsBackwardAndTestsAgainstStart) {
    const std::vector<int16_t> data = ramp16(30);
    vesk_resampler resampler = primed16(data, 22, 10, 20);
    resampler.history.s16[0] = data[19];
    // Position 22 is 2 beyond the end, so the slots for frames 20 and 21 are blank and both need
    // repair.
    resampler.history.s16[1] = 0;
    resampler.history.s16[2] = 0;
    resampler.fraction = 100;
    resampler.bounds_callback = pingpong_loop;
    vesk_sample output;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(resampler.direction, -1);
    // Reflection about the end gives 2 * 20 - 1 - 22 = 17. The fraction is mirrored as well, 65535
    // - 100 = 65435, since it now counts in the other direction.
    EXPECT_EQ(resampler.position, 17);
    EXPECT_EQ(resampler.fraction, 65435);
    EXPECT_EQ(resampler.history.s16[0], data[19]);
    // Travelling backward, the frames already passed lie above the position, so the repair reads
    // 19 and 18 instead of 15 and 16.
    EXPECT_EQ(resampler.history.s16[1], data[19]);  // frame position + 2
    EXPECT_EQ(resampler.history.s16[2], data[18]);  // frame position + 1
}

TEST(ResamplerBounds, StereoRepairTakesBothElements) {
    std::vector<int8_t> data;
    for (int f = 0; f < 12; ++f) {
        data.push_back(static_cast<int8_t>(f));
        // The second channel is the negative of the first, so a repair that took one element for
        // both, or swapped them, would show.
        data.push_back(static_cast<int8_t>(-f));
    }
    vesk_resampler resampler;
    vesk_reset_resampler_8(&resampler, data.data(), 2, 0, 2, 10);
    resampler.overshoot = 0;
    resampler.position = 13;  // three frames beyond end
    resampler.bounds_callback = forward_loop;
    // First pass: nothing to repair; the loop moves the position to 5.
    // Second pass: the three frames behind it are re-read.
    vesk_sample output[2];
    vesk_resample_get_current_sample_8_2_2(&resampler, 1.0f, 1.0f, output);
    EXPECT_EQ(resampler.position, 5);
    // The loop of 8 frames takes 13 to 5 with an overshoot of 3, so the whole history is replaced
    // by frames 2, 3 and 4.
    const int8_t expected[6] = {2, -2, 3, -3, 4, -4};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(resampler.history.s8[k], expected[k]) << k;
    // The middle slot, frame 3, is the one heard at fraction 0, scaled by 65536 for 8-bit data.
    EXPECT_EQ(output[0], 3 * 65536);
    EXPECT_EQ(output[1], -3 * 65536);
}

TEST(ResamplerBounds, CallbackThatStopsWinsOverItsMove) {
    const std::vector<int16_t> data = ramp16(30);
    vesk_resampler resampler = primed16(data, 20, 0, 20);
    Counted counted;
    resampler.bounds_callback = stop_inside;
    resampler.bounds_data = &counted;
    vesk_sample output = 5;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 0);
    EXPECT_EQ(resampler.direction, 0);
    EXPECT_EQ(counted.calls, 1);
    // Once stopped, a later call returns at once: no frames are produced and the callback is not
    // asked again.
    EXPECT_EQ(vesk_resample_16_1_1(&resampler, nullptr, 5, 1.0f, 1.0f), 0);
    EXPECT_EQ(counted.calls, 1);
}

TEST(ResamplerBounds, RevivedRecordIsRepairedByTheStoredOvershoot) {
    const std::vector<int16_t> data = ramp16(30);
    vesk_resampler resampler = primed16(data, 9, 0, 10);
    // One step of 2.0 takes the position from 9 to 11, past the end at 10, so only one of the five
    // frames is played.
    EXPECT_EQ(vesk_resample_16_1_1(&resampler, nullptr, 5, 1.0f, 2.0f), 1);
    EXPECT_EQ(resampler.direction, 0);
    EXPECT_EQ(resampler.overshoot, 1);
    // The caller restarts the voice by setting direction and position only. The overshoot of 1 is
    // still stored, and the next call uses it to read the newest slot again from frame 3, just
    // behind the new position.
    resampler.direction = 1;
    resampler.position = 4;
    vesk_sample output;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(resampler.history.s16[2], data[3]);
    EXPECT_EQ(resampler.overshoot, 0);
}

// Callbacks that never bring the position back (a loop of no length from a
// damaged file, a forward loop on a voice travelling backward) stop the
// resampler instead of looping for ever.
TEST(ResamplerBounds, CallbackWithoutProgressStops) {
    struct Case {
        const char *name;
        vesk_resample_bounds_callback callback;
        long position, start, end;
        int32_t direction;
    };
    const Case cases[] = {
        {"empty forward loop", forward_loop, 10, 10, 10, 1},
        {"empty forward loop far beyond", forward_loop, 15, 10, 10, 1},
        {"empty ping-pong loop", pingpong_loop, 11, 10, 10, 1},
        {"forward loop travelling backward", forward_loop, 4, 5, 9, -1},
        {"backward loop travelling forward", resampler_test::reverse_loop, 9, 5, 9, 1},
    };
    const std::vector<int16_t> data = ramp16(30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vesk_resampler resampler = primed16(data, c.position, c.start, c.end);
        resampler.direction = c.direction;
        int calls = 0;
        resampler.bounds_callback = c.callback;
        resampler.bounds_data = &calls;
        std::vector<vesk_sample> output(8, 0);
        EXPECT_EQ(vesk_resample_16_1_1(&resampler, output.data(), 8, 1.0f, 1.0f), 0);
        EXPECT_EQ(resampler.direction, 0);
        // So few calls mean that the lack of progress is noticed directly and not by a long count
        // running out.
        EXPECT_LE(calls, 2);
        for (vesk_sample value : output) EXPECT_EQ(value, 0);
    }
}

// Positions more than 2^31 frames beyond a bound make the 32-bit overshoot
// wrap to "inside"; the resampler stops rather than read there.
TEST(ResamplerBounds, PositionBeyondThe32BitRangeStops) {
    struct Case {
        long position, start, end;
        int32_t direction;
    };
    const long most = std::numeric_limits<long>::max(), least = std::numeric_limits<long>::min();
    // Each case wraps. In the last, with a 64-bit long, the distance 2^63 - 11 has low 32 bits
    // that read as -11, which looks like 11 frames before the end.
    const Case cases[] = {{most, least, least + 10, 1}, {least, most - 10, most, -1}, {most, 0, 10, 1}};
    // Only four frames exist, so a read at any of these positions would fall far outside the
    // array.
    const std::vector<int16_t> data = ramp16(4);
    for (const Case &c : cases) {
        vesk_resampler resampler = primed16(data, c.position, c.start, c.end);
        resampler.direction = c.direction;
        vesk_sample output[2] = {5, 5};
        EXPECT_EQ(vesk_resample_16_1_2(&resampler, output, 2, 1.0f, 1.0f, 1.0f), 0);
        EXPECT_EQ(resampler.direction, 0);
        // A resample call that produces nothing leaves the buffer as it was, while the peek below
        // overwrites it with 0.
        EXPECT_EQ(output[0], 5);
        // The first call left the direction at 0. Without setting it again the peek would give 0
        // for a stopped voice and never reach the bounds step.
        resampler.direction = c.direction;
        vesk_resample_get_current_sample_16_1_2(&resampler, 1.0f, 1.0f, output);
        EXPECT_EQ(output[0], 0);
        EXPECT_EQ(resampler.direction, 0);
    }
}

}  // namespace
