// Peek calls: the value the next run would add first, stored rather than
// added, and the bounds step they run.
#include <gtest/gtest.h>

#include <vector>

#include "support/resampler_helpers.h"
#include "vesk.h"

namespace {

// Checks what a peek returns and what it changes in the record. The first peek after a reset
// primes the history, which moves the position; later peeks work from that state. Tests that need
// a particular state write overshoot, direction or history after the reset, because the reset sets
// those fields itself.
class ResamplerPeek : public ::testing::Test {
protected:
    void TearDown() override { vesk_resampling_quality = 2; }
    // A 16-bit mono source whose frame 10 holds 1000 and frame 11 3000.
    std::vector<int16_t> data = [] {
        std::vector<int16_t> values(100, 0);
        values[10] = 1000;
        values[11] = 3000;
        return values;
    }();
};

TEST_F(ResamplerPeek, FreshRecordAtNearestQuality) {
    vesk_resampling_quality = 0;
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 10, 0, 100);
    vesk_sample output = 0;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 1000 * 256);
    // Priming passes frames 10 and 11, so the position goes from 10 to 12 while the value is still
    // frame 10. The second peek finds the record primed and must not move it again.
    EXPECT_EQ(resampler.position, 12);
    output = 0;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 1000 * 256);
    EXPECT_EQ(resampler.position, 12);
}

TEST_F(ResamplerPeek, HalfwayAtLinearQuality) {
    vesk_resampling_quality = 1;
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 10, 0, 100);
    resampler.fraction = 32768;
    vesk_sample output = 0;
    vesk_resample_get_current_sample_16_1_1(&resampler, 0.75f, &output);
    // Frames 10 and 11 average to 2000; times 256 and 0.75 that is 384000.
    EXPECT_EQ(output, 2000 * 256 * 3 / 4);
}

TEST_F(ResamplerPeek, SilentVolumesStoreZeroButStillPrime) {
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 10, 0, 100);
    // A non-zero start value shows that silence is written as 0, not skipped.
    vesk_sample output = 5;
    vesk_resample_get_current_sample_16_1_1(&resampler, 0.0f, &output);
    EXPECT_EQ(output, 0);
    EXPECT_EQ(resampler.position, 12);
    // The reset left -1 here; 0 shows that priming took place despite the zero volume.
    EXPECT_EQ(resampler.overshoot, 0);

    vesk_sample pair[2] = {5, 5};
    vesk_resample_get_current_sample_16_1_2(&resampler, 0.0f, 1.0f, pair);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 1000 * 256);
    vesk_resample_get_current_sample_16_1_2(&resampler, 0.0f, 0.0f, pair);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
}

TEST_F(ResamplerPeek, StoppedRecordStoresZeroAndCallsNothing) {
    vesk_resampler resampler;
    // Stereo frames take two elements each, so the 100 elements end at frame 50.
    vesk_reset_resampler_16(&resampler, data.data(), 2, 10, 0, 50);
    int calls = 0;
    resampler.bounds_callback = resampler_test::forward_loop;
    resampler.bounds_data = &calls;
    // Direction 0 is the stopped state. The peek must return before priming and before the bounds
    // step, so overshoot stays -1 and the counter stays 0.
    resampler.direction = 0;
    vesk_sample pair[2] = {5, 5};
    vesk_resample_get_current_sample_16_2_2(&resampler, 1.0f, 1.0f, pair);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(resampler.overshoot, -1);
    vesk_resample_get_current_sample_16_2_2(nullptr, 1.0f, 1.0f, pair);
    pair[0] = 5;
    vesk_resample_get_current_sample_n_2_1(16, nullptr, 1.0f, 1.0f, pair);
    EXPECT_EQ(pair[0], 0);
}

TEST_F(ResamplerPeek, AtEndWithoutCallbackStops) {
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 100, 0, 100);
    // Marks the record as primed, so the peek goes straight to the bounds step with the position
    // already at the end. With no callback set, that step stops the record and the output is
    // silence.
    resampler.overshoot = 0;
    vesk_sample output = 5;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 0);
    EXPECT_EQ(resampler.direction, 0);
}

TEST_F(ResamplerPeek, BackwardPointsAtFractionZero) {
    vesk_resampler resampler;
    vesk_reset_resampler_16(&resampler, data.data(), 1, 40, 0, 100);
    resampler.overshoot = 0;
    resampler.direction = -1;
    // Three distinct values tell which history frame is read; the overshoot of 0 set above keeps
    // priming from overwriting them.
    resampler.history.s16[0] = 7;
    resampler.history.s16[1] = 11;
    resampler.history.s16[2] = 13;
    vesk_sample output;
    vesk_resampling_quality = 1;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 13 * 256);
    vesk_resampling_quality = 2;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 13 * 256);
    vesk_resampling_quality = 0;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    // Nearest takes history frame 1, while backward interpolation at fraction 0 takes frame 2.
    EXPECT_EQ(output, 11 * 256);
    // With the floor at linear, the setting 0 interpolates in both
    // directions: halfway between history frames 2 and 1.
    resampler.quality_floor = 1;
    resampler.fraction = 32768;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 12 * 256);
    resampler.direction = 1;
    vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
    EXPECT_EQ(output, 12 * 256);  // forward: halfway between frames 1 and 2
}

TEST_F(ResamplerPeek, StereoIntoMonoSumsTheScaledChannels) {
    const vesk_sample stereo[8] = {1000, 2000, 1001, -2001, 0, 0, 0, 0};
    vesk_resampler resampler;
    vesk_reset_resampler(&resampler, stereo, 2, 0, 0, 4);
    vesk_sample output;
    // Fraction 0 gives frame 0 alone: 1000 * 1.0 + 2000 * 0.0 = 1000, and at half volumes 500 +
    // 1000 = 1500.
    vesk_resample_get_current_sample_2_1(&resampler, 1.0f, 0.0f, &output);
    EXPECT_EQ(output, 1000);
    vesk_resample_get_current_sample_2_1(&resampler, 0.5f, 0.5f, &output);
    EXPECT_EQ(output, 1500);
    vesk_sample pair[2];
    vesk_resample_get_current_sample_2_2(&resampler, 1.0f, 0.5f, pair);
    // Stereo output keeps the channels apart: the right one is 2000 * 0.5 = 1000.
    EXPECT_EQ(pair[0], 1000);
    EXPECT_EQ(pair[1], 1000);
}

}  // namespace
