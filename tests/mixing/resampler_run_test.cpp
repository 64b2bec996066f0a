// Resample calls: the run lengths, the frames they add and the state they
// leave, on small hand-made sources.
#include <gtest/gtest.h>

#include <vector>

#include "support/resampler_helpers.h"
#include "vesk.h"

namespace {

using resampler_test::forward_loop;
using resampler_test::pingpong_loop;

// Runs the resample calls on small sources, mostly ramps whose values name their frame, and checks
// the returned frame count, the values added to the output, and the position, fraction, direction
// and history left in the resampler. Most tests start from primed(), which skips the priming step
// and so makes the two-frame delay of the output visible; the others reset the resampler and let
// the first call prime it. The resampling quality is a global that tests overwrite, so the fixture
// puts it back to 2 after each one.
class ResamplerRun : public ::testing::Test {
protected:
    void TearDown() override { vesk_resampling_quality = 2; }
};

// Frame f of a full-width mono ramp holds 1000 * (f + 1).
std::vector<vesk_sample> ramp(int frames) {
    std::vector<vesk_sample> data;
    for (int f = 0; f < frames; ++f) data.push_back(1000 * (f + 1));
    return data;
}

// A full-width mono record that is already primed, with an empty history.
vesk_resampler primed(const std::vector<vesk_sample> &data, long position, long start, long end) {
    vesk_resampler resampler;
    vesk_reset_resampler(&resampler, data.data(), 1, position, start, end);
    // A reset leaves overshoot at -1, meaning not primed, and the next run would first read source
    // frames into the history. With 0 that step is skipped, so the history stays zero and the
    // first two frames produced at step 1 add nothing.
    resampler.overshoot = 0;
    return resampler;
}

TEST_F(ResamplerRun, NullStoppedAndEmptyRequests) {
    EXPECT_EQ(vesk_resample_1_1(nullptr, nullptr, 10, 1.0f, 1.0f), 0);
    const std::vector<vesk_sample> data = ramp(8);
    vesk_resampler resampler = primed(data, 2, 0, 8);
    resampler.direction = 0;
    vesk_sample output[4] = {};
    EXPECT_EQ(vesk_resample_1_2(&resampler, output, 2, 1.0f, 1.0f, 1.0f), 0);
    EXPECT_EQ(resampler.position, 2);
    EXPECT_EQ(output[0], 0);

    // Back to an unprimed state: a count of 0 or below has to return before priming, or overshoot
    // would no longer be -1.
    vesk_reset_resampler(&resampler, data.data(), 1, 2, 0, 8);
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, 0, 1.0f, 1.0f), 0);
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, -5, 1.0f, 1.0f), 0);
    EXPECT_EQ(resampler.overshoot, -1);  // not primed
    EXPECT_EQ(resampler.position, 2);
}

TEST_F(ResamplerRun, ToTheEndWithoutCallbackAtEveryQuality) {
    const std::vector<vesk_sample> data = ramp(20);
    for (int quality = 0; quality <= 2; ++quality) {
        SCOPED_TRACE(quality);
        vesk_resampling_quality = quality;
        vesk_resampler resampler = primed(data, 10, 0, 20);
        std::vector<vesk_sample> output(100, 7);
        EXPECT_EQ(vesk_resample_1_1(&resampler, output.data(), 100, 1.0f, 1.0f), 10);
        EXPECT_EQ(output[0], 7);
        EXPECT_EQ(output[1], 7);
        // The value lags the position by two frames: output 2 is made at position 12 and holds
        // frame 10, 11000, added to the 7 already there. At fraction 0 the three qualities agree.
        for (int k = 2; k < 10; ++k) EXPECT_EQ(output[k], 7 + data[10 + k - 2]) << k;
        EXPECT_EQ(output[10], 7);  // untouched beyond the frames produced
        EXPECT_EQ(resampler.position, 20);
        // 100 frames were asked for and only 10 are left. With no bounds callback the voice then
        // stops, which direction 0 records; the history keeps the last three frames passed, oldest
        // first.
        EXPECT_EQ(resampler.direction, 0);
        EXPECT_EQ(resampler.history.full[0], data[17]);
        EXPECT_EQ(resampler.history.full[1], data[18]);
        EXPECT_EQ(resampler.history.full[2], data[19]);
    }
}

TEST_F(ResamplerRun, StepOfTwoAndAHalf) {
    const std::vector<vesk_sample> data = ramp(20);
    for (int quality = 0; quality <= 2; ++quality) {
        vesk_resampling_quality = quality;
        vesk_resampler resampler = primed(data, 10, 0, 20);
        EXPECT_EQ(vesk_resample_1_1(&resampler, nullptr, 100, 1.0f, 2.5f), 4) << quality;
        EXPECT_EQ(resampler.position, 20);
        EXPECT_EQ(resampler.fraction, 0);
    }
    // Read points 10, 12.5, 15 and 17.5: linearly the frames two behind.
    vesk_resampling_quality = 1;
    vesk_resampler resampler = primed(data, 10, 0, 20);
    vesk_sample output[4] = {};
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, 4, 1.0f, 2.5f), 4);
    EXPECT_EQ(output[0], 0);
    // Position 12.5 less two frames is 10.5, halfway between 11000 and 12000, which gives 11500.
    // Output 0 falls on frame 8, still in the zeroed history.
    EXPECT_EQ(output[1], (data[10] + data[11]) / 2);
    EXPECT_EQ(output[2], data[13]);
    EXPECT_EQ(output[3], (data[15] + data[16]) / 2);
}

// Reaching the end is not yet stopping. The tenth frame leaves the position at 20, but the end is
// acted on only when a further frame is wanted, so the direction is still 1.
TEST_F(ResamplerRun, ExactlyTheFramesLeftKeepsTheDirection) {
    const std::vector<vesk_sample> data = ramp(20);
    vesk_resampler resampler = primed(data, 10, 0, 20);
    std::vector<vesk_sample> output(10);
    EXPECT_EQ(vesk_resample_1_1(&resampler, output.data(), 10, 1.0f, 1.0f), 10);
    EXPECT_EQ(resampler.position, 20);
    EXPECT_EQ(resampler.direction, 1);
}

TEST_F(ResamplerRun, BackwardToStart) {
    const std::vector<vesk_sample> data = ramp(30);
    for (int quality = 0; quality <= 2; ++quality) {
        SCOPED_TRACE(quality);
        vesk_resampling_quality = quality;
        vesk_resampler resampler = primed(data, 20, 10, 30);
        resampler.direction = -1;
        resampler.history.full[0] = data[23];
        resampler.history.full[1] = data[22];
        resampler.history.full[2] = data[21];
        std::vector<vesk_sample> output(20);
        // The start is inclusive: positions 20 down to 10 give 11 frames, and the voice stops at
        // 9, one below the start.
        EXPECT_EQ(vesk_resample_1_1(&resampler, output.data(), 20, 1.0f, 1.0f), 11);
        // At position 20 and fraction 0, qualities 1 and 2 give frame 21, while quality 0 takes
        // the frame one further behind, 22.
        const int first = quality == 0 ? 22 : 21;
        for (int k = 0; k < 11; ++k) EXPECT_EQ(output[k], data[first - k]) << k;
        EXPECT_EQ(output[11], 0);
        EXPECT_EQ(resampler.position, 9);
        EXPECT_EQ(resampler.direction, 0);
        EXPECT_EQ(resampler.history.full[0], data[12]);
        EXPECT_EQ(resampler.history.full[1], data[11]);
        EXPECT_EQ(resampler.history.full[2], data[10]);
    }
}

TEST_F(ResamplerRun, SilentVolumeOnlyAdvances) {
    const std::vector<vesk_sample> data = ramp(40);
    vesk_resampler with_output = primed(data, 3, 0, 40);
    vesk_resampler without_output = with_output;
    std::vector<vesk_sample> output(30, 5);
    EXPECT_EQ(vesk_resample_1_2(&with_output, output.data(), 15, 0.0f, 0.0f, 1.3f), 15);
    // Same start state, but no output instead of zero volumes: 15 steps of 1.3 cover 19.5 frames,
    // well short of the end at 40.
    EXPECT_EQ(vesk_resample_1_2(&without_output, nullptr, 15, 1.0f, 1.0f, 1.3f), 15);
    for (vesk_sample value : output) EXPECT_EQ(value, 5);
    EXPECT_TRUE(resampler_test::same_state(with_output, without_output));
}

TEST_F(ResamplerRun, MinusOneMovesAlmostAFramePerFrame) {
    const std::vector<vesk_sample> data = ramp(20);
    vesk_resampler resampler = primed(data, 10, 0, 20);
    EXPECT_EQ(vesk_resample_1_1(&resampler, nullptr, 4, 1.0f, -1.0f), 4);
    EXPECT_EQ(resampler.position, 13);
    // A step of -1.0 becomes 65535 units of 1/65536 frame, one short of a whole frame. Four of
    // them cover 4 frames less 4 units: forward from 10 to 13 + 65532/65536, backward to 6 +
    // 4/65536. The sign does not turn the voice round; only the direction field does.
    EXPECT_EQ(resampler.fraction, 65532);
    resampler = primed(data, 10, 0, 20);
    resampler.direction = -1;
    EXPECT_EQ(vesk_resample_1_1(&resampler, nullptr, 4, 1.0f, -1.0f), 4);
    EXPECT_EQ(resampler.position, 6);
    EXPECT_EQ(resampler.fraction, 4);
}

TEST_F(ResamplerRun, SmallestStepAtTheLastFraction) {
    const std::vector<vesk_sample> data = ramp(20);
    vesk_resampler resampler = primed(data, 19, 0, 20);
    resampler.fraction = 65535;
    vesk_sample output[4] = {};
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, 4, 1.0f, 1.0f / 65536), 1);
    EXPECT_EQ(resampler.position, 20);
    EXPECT_EQ(resampler.fraction, 0);
    EXPECT_EQ(resampler.direction, 0);
}

TEST_F(ResamplerRun, StereoIntoMonoRoundsEachChannel) {
    const vesk_sample data[8] = {1008, -5008, 1009, -5009, 0, 0, 0, 0};
    for (int quality = 0; quality <= 2; ++quality) {
        vesk_resampling_quality = quality;
        vesk_resampler resampler;
        vesk_reset_resampler(&resampler, data, 2, 0, 0, 4);
        vesk_sample output[2] = {};
        EXPECT_EQ(vesk_resample_2_1(&resampler, output, 2, 0.5f, 0.5f, 1.0f), 2);
        EXPECT_EQ(output[0], -2000) << quality;
        // Each product is floored before the sum: 1009 * 0.5 gives 504 and -5009 * 0.5 gives
        // -2505, together -2001. Adding the channels first would give -4000 * 0.5 = -2000.
        EXPECT_EQ(output[1], -2001) << quality;
    }
}

TEST_F(ResamplerRun, ForwardLoopInShortRuns) {
    std::vector<int8_t> data(30, 0);
    vesk_resampler resampler;
    vesk_reset_resampler_8(&resampler, data.data(), 1, 20, 20, 24);
    resampler.bounds_callback = forward_loop;
    std::vector<vesk_sample> output(100);
    EXPECT_EQ(vesk_resample_8_1_1(&resampler, output.data(), 100, 1.0f, 3.7f), 100);
    // The step 3.7 is held as 242483 units, and priming moves the position from 20 to 22. A
    // hundred steps add 24248300 units, which is 92 rounds of the four-frame loop plus 1 frame and
    // 65516 units, so the voice lands in frame 23.
    EXPECT_EQ(resampler.position, 23);
    EXPECT_EQ(resampler.fraction, 65516);
    EXPECT_EQ(resampler.direction, 1);
    // Without output the same call ends in the same place.
    vesk_reset_resampler_8(&resampler, data.data(), 1, 20, 20, 24);
    resampler.bounds_callback = forward_loop;
    EXPECT_EQ(vesk_resample_8_1_1(&resampler, nullptr, 100, 1.0f, 3.7f), 100);
    EXPECT_EQ(resampler.position, 23);
    EXPECT_EQ(resampler.fraction, 65516);
}

TEST_F(ResamplerRun, PingPongReversesInTheMiddleOfACall) {
    const std::vector<vesk_sample> data = ramp(16);
    vesk_resampling_quality = 1;
    vesk_resampler resampler;
    vesk_reset_resampler(&resampler, data.data(), 1, 4, 4, 12);
    resampler.bounds_callback = pingpong_loop;
    std::vector<vesk_sample> output(12);
    // Primed at frame 4, the read point trails the position by two frames:
    // six frames forward reach the bound at read point 10, and the mirror
    // plays on seamlessly through 10, 11, 11 and back down. Backward the
    // fraction is 65535, so each value lies within one unit of the frame.
    EXPECT_EQ(vesk_resample_1_1(&resampler, output.data(), 12, 1.0f, 1.0f), 12);
    EXPECT_EQ(resampler.direction, -1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(output[k], data[4 + k]) << k;
    // The mirror lies at the bound 12, just past frame 11: the images 13 and 12 stand for frames
    // 10 and 11, hence 11 appears twice.
    const int mirrored[6] = {10, 11, 11, 10, 9, 8};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(output[6 + k], data[mirrored[k]], 1) << k;
    EXPECT_EQ(resampler.position, 5);
    // Turning at 12 puts the voice one unit lower, at 11 + 65535/65536; six whole frames back
    // leave 5 with the same fraction.
    EXPECT_EQ(resampler.fraction, 65535);

    // The step keeps its magnitude whatever its sign.
    vesk_reset_resampler(&resampler, data.data(), 1, 4, 4, 12);
    resampler.bounds_callback = pingpong_loop;
    std::vector<vesk_sample> negated(12);
    EXPECT_EQ(vesk_resample_1_1(&resampler, negated.data(), 12, 1.0f, -1.0f), 12);
    EXPECT_EQ(resampler.direction, -1);
}

TEST_F(ResamplerRun, StepOfZeroHoldsTheValue) {
    // A step below 2^-17 of a frame converts to 0: the voice stays put and
    // every frame repeats the value at the read point.
    const std::vector<vesk_sample> data = ramp(8);
    for (int direction : {1, -1}) {
        vesk_resampler resampler = primed(data, 4, 0, 8);
        resampler.direction = direction;
        // The outputs are compared with each other and not with 777, as the directions read
        // different history slots: forward reads slot 1, the 777, and backward at quality 2 reads
        // slot 2, a zero.
        resampler.history.full[1] = 777;
        vesk_sample output[50] = {};
        EXPECT_EQ(vesk_resample_1_1(&resampler, output, 50, 1.0f, 1e-7f), 50);
        EXPECT_EQ(resampler.position, 4);
        EXPECT_EQ(resampler.fraction, 0);
        for (vesk_sample value : output) EXPECT_EQ(value, output[0]);
        EXPECT_EQ(vesk_resample_1_1(&resampler, nullptr, 50, 1.0f, 0.0f), 50);
        EXPECT_EQ(vesk_resample_1_1(&resampler, nullptr, 50, 1.0f, -0.0f), 50);
        EXPECT_EQ(resampler.position, 4);
    }
}

TEST_F(ResamplerRun, NonFiniteArgumentsAreClamped) {
    const std::vector<vesk_sample> data = ramp(64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    vesk_resampler resampler = primed(data, 10, 0, 64);
    vesk_sample output[8] = {};
    // A NaN step does not move; a NaN volume is silence.
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, 8, 1.0f, nan), 8);
    EXPECT_EQ(resampler.position, 10);
    // Silence still advances, and these eight frames fill the history with real values, so the
    // infinite volumes below have something nonzero to scale.
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, 8, nan, 1.0f), 8);
    EXPECT_EQ(resampler.position, 18);
    // An infinite step reaches the end at once; an infinite volume is loud
    // but finite.
    vesk_sample loud[2] = {};
    EXPECT_EQ(vesk_resample_1_2(&resampler, loud, 1, infinity, -infinity, 1.0f), 1);
    EXPECT_GT(loud[0], 0);
    EXPECT_LT(loud[1], 0);
    EXPECT_EQ(vesk_resample_1_1(&resampler, output, 8, 1.0f, infinity), 1);
    EXPECT_EQ(resampler.direction, 0);
}

}  // namespace
