// Reset, start and end, the width dispatch of the _n calls and the quality
// limits of a record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "support/resampler_helpers.h"
#include "vesk.h"

namespace {

// Exercises the life of a resampler record through the C calls: reset into a caller's record,
// start into an allocated one, peek or run, then end. Tests make a record, change some fields
// after the reset where needed, and compare fields, history bytes or output with fixed numbers.
// The quality setting is a global that outlives a test, so the fixture puts 2 back after each one.
class ResamplerLifecycle : public ::testing::Test {
protected:
    void TearDown() override { vesk_resampling_quality = 2; }
};

void fill_history(vesk_resampler &resampler) { std::memset(&resampler.history, 0x5A, sizeof resampler.history); }

TEST_F(ResamplerLifecycle, QualitySettingStartsAtCubic) { EXPECT_EQ(vesk_resampling_quality, 2); }

TEST_F(ResamplerLifecycle, ResetSetsEveryField) {
    const int16_t data[200] = {};
    vesk_resampler resampler;
    // A field the reset failed to write would keep its 0x5A bytes and fail below; zeroed memory
    // would hide that for fraction or start.
    std::memset(&resampler, 0x5A, sizeof resampler);
    vesk_reset_resampler_16(&resampler, data, 1, 100, 0, 200);
    EXPECT_EQ(resampler.source, data);
    EXPECT_EQ(resampler.position, 100);
    EXPECT_EQ(resampler.fraction, 0);
    EXPECT_EQ(resampler.start, 0);
    EXPECT_EQ(resampler.end, 200);
    EXPECT_EQ(resampler.direction, 1);
    EXPECT_EQ(resampler.bounds_callback, nullptr);
    EXPECT_EQ(resampler.bounds_data, nullptr);
    EXPECT_EQ(resampler.quality_floor, 0);
    EXPECT_EQ(resampler.quality_ceiling, 2);
    EXPECT_EQ(resampler.overshoot, -1);
    // Mono 16-bit clears one element for each of three frames. Elements 3 to 5 hold history only
    // for stereo, so they keep the fill.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(resampler.history.s16[k], 0) << k;
    for (int k = 3; k < 6; ++k) EXPECT_EQ(resampler.history.s16[k], 0x5A5A) << k;
}

// How many history bytes a reset clears, per width and channel count: three
// frames of the family's element, never past the field.
TEST_F(ResamplerLifecycle, ResetClearsThreeFramesOfHistoryAndNoMore) {
    struct Case {
        int width, channels;
        std::size_t cleared_bytes;
    };
    // The count is 3 frames times element bytes times channels, with channels held to 0 to 2: {16,
    // 7} gives 3 * 2 * 2 = 12, {8, 100} gives 3 * 1 * 2 = 6, and 0 or -1 channels clear nothing.
    const Case cases[] = {{8, 1, 3},   {8, 2, 6},    {8, 3, 6},   {8, 100, 6}, {16, 1, 6}, {16, 2, 12},
                          {16, 7, 12}, {32, 1, 12},  {32, 2, 24}, {32, 9, 24}, {32, 0, 0}, {16, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "-bit, " << c.channels << " channels");
        unsigned char guard_before[16], guard_after[16];
        // The trailing bytes share a struct with the record, so a clear that ran past its end
        // would change them.
        struct {
            vesk_resampler resampler;
            unsigned char after[16];
        } block;
        std::memset(guard_before, 0x5A, sizeof guard_before);
        std::memset(&block, 0x5A, sizeof block);
        std::memset(guard_after, 0x5A, sizeof guard_after);
        vesk_reset_resampler_n(c.width, &block.resampler, guard_before, c.channels, 0, 0, 10);
        const unsigned char *history = reinterpret_cast<const unsigned char *>(&block.resampler.history);
        for (std::size_t k = 0; k < sizeof block.resampler.history; ++k)
            EXPECT_EQ(history[k], k < c.cleared_bytes ? 0 : 0x5A) << k;
        EXPECT_EQ(block.resampler.overshoot, -1);
        for (unsigned char byte : block.after) EXPECT_EQ(byte, 0x5A);
    }
}

TEST_F(ResamplerLifecycle, WidthArgumentSelectsTheFamily) {
    struct Case {
        int width;
        std::size_t element_size;
    };
    // Of these widths only 8 and 16 get a narrow family; 0, 24 and -8 fall through to the
    // four-byte one, as 32 does.
    const Case cases[] = {{8, 1}, {16, 2}, {0, 4}, {24, 4}, {32, 4}, {-8, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        vesk_resampler resampler;
        fill_history(resampler);
        const char data[64] = {};
        vesk_reset_resampler_n(c.width, &resampler, data, 1, 3, 0, 8);
        const unsigned char *history = reinterpret_cast<const unsigned char *>(&resampler.history);
        EXPECT_EQ(history[3 * c.element_size - 1], 0);
        EXPECT_EQ(history[3 * c.element_size], 0x5A);
        EXPECT_EQ(resampler.position, 3);

        // The resample call reads elements of the selected width: frames of
        // value 1 at every width give 1 << (24 - width) on the 24-bit scale.
        const int8_t narrow[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        // The three sources meet at one level: 1 * 65536 for 8-bit, 256 * 256 for 16-bit and 65536
        // at full width, so one expectation serves each width.
        const int16_t medium[8] = {256, 256, 256, 256, 256, 256, 256, 256};
        const vesk_sample full[8] = {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536};
        const void *source = c.element_size == 1 ? static_cast<const void *>(narrow)
                             : c.element_size == 2 ? static_cast<const void *>(medium)
                                                   : static_cast<const void *>(full);
        vesk_reset_resampler_n(c.width, &resampler, source, 1, 0, 0, 8);
        vesk_sample output[2] = {0, 0};
        // The peek stores 65536, then the run adds its own frame to the same element, hence the
        // doubled value.
        vesk_resample_get_current_sample_n_1_1(c.width, &resampler, 1.0f, output);
        EXPECT_EQ(output[0], 65536);
        EXPECT_EQ(vesk_resample_n_1_1(c.width, &resampler, output, 1, 1.0f, 1.0f), 1);
        EXPECT_EQ(output[0], 65536 + 65536);
    }
}

TEST_F(ResamplerLifecycle, StartAllocatesAResetRecordAndAnyEndFreesIt) {
    const int8_t data[4] = {};
    vesk_resampler *narrow = vesk_start_resampler_8(data, 2, 1, 0, 2);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->source, data);
    EXPECT_EQ(narrow->position, 1);
    EXPECT_EQ(narrow->end, 2);
    EXPECT_EQ(narrow->overshoot, -1);
    EXPECT_EQ(narrow->direction, 1);
    vesk_end_resampler(narrow);

    const vesk_sample full[4] = {};
    vesk_resampler *wide = vesk_start_resampler(full, 1, 0, 0, 4);
    ASSERT_NE(wide, nullptr);
    // The end call need not match the width that started the record: here a full-width record ends
    // through the 8-bit call.
    vesk_end_resampler_8(wide);
    vesk_resampler *medium = vesk_start_resampler_n(16, data, 1, 0, 0, 2);
    ASSERT_NE(medium, nullptr);
    vesk_end_resampler_16(medium);
    medium = vesk_start_resampler_16(nullptr, 1, 0, 0, 0);
    ASSERT_NE(medium, nullptr);
    vesk_end_resampler_n(8, medium);

    vesk_end_resampler(nullptr);
    vesk_end_resampler_16(nullptr);
    vesk_end_resampler_8(nullptr);
    vesk_end_resampler_n(16, nullptr);
}

TEST_F(ResamplerLifecycle, StartFailsWhenMemoryDoes) {
    const int8_t data[4] = {};
    // From here allocations fail, so the four starts must return null. EXPECT carries on after a
    // failed check, so the call that lifts the limit is still reached.
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(vesk_start_resampler(nullptr, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(vesk_start_resampler_16(nullptr, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(vesk_start_resampler_8(data, 1, 0, 0, 4), nullptr);
    EXPECT_EQ(vesk_start_resampler_n(8, data, 1, 0, 0, 4), nullptr);
    vesk::testing::fail_allocations_after(-1);
}

// A ramp read halfway between two frames tells the kernels apart: nearest
// gives the frame passed, linear the midpoint, cubic a slight overshoot of
// the midpoint on a bent curve.
TEST_F(ResamplerLifecycle, QualityFollowsSettingAndLimits) {
    const int16_t data[8] = {0, 0, 1000, 3000, 0, 0, 0, 0};
    // Peeks halfway between frames 2 and 3. Limits, direction and fraction are written after the
    // reset, which would overwrite them.
    const auto value_at_half = [&](int setting, int32_t floor, int32_t ceiling, int32_t direction) {
        vesk_resampler resampler;
        // Forward priming starts at the lower frame and backward priming at the upper one, so both
        // directions read the same gap.
        vesk_reset_resampler_16(&resampler, data, 1, direction > 0 ? 2 : 3, 0, 8);
        resampler.quality_floor = floor;
        resampler.quality_ceiling = ceiling;
        resampler.direction = direction;
        resampler.fraction = 32768;
        vesk_resampling_quality = setting;
        vesk_sample output = 0;
        vesk_resample_get_current_sample_16_1_1(&resampler, 1.0f, &output);
        return output;
    };
    const vesk_sample nearest = value_at_half(0, 0, 2, 1), linear = value_at_half(1, 0, 2, 1),
                      cubic = value_at_half(2, 0, 2, 1);
    EXPECT_EQ(nearest, 1000 * 256);
    // Linear gives 1000 + (3000 - 1000) / 2 = 2000, then times 256 for the 24-bit scale.
    EXPECT_EQ(linear, 2000 * 256);
    EXPECT_NE(cubic, linear);
    // Settings outside 0 to 2 are held to the nearest one: 5 acts as 2 and -3 as 0.
    EXPECT_EQ(value_at_half(5, 0, 2, 1), cubic);
    EXPECT_EQ(value_at_half(-3, 0, 2, 1), nearest);
    // The record's limits override the setting: a ceiling of 1 lowers 2 to linear, and a floor of
    // 1 or 2 lifts 0 to linear or cubic.
    EXPECT_EQ(value_at_half(2, 0, 1, 1), linear);
    EXPECT_EQ(value_at_half(0, 1, 2, 1), linear);
    EXPECT_EQ(value_at_half(0, 2, 2, 1), cubic);
    // Backward travel primed from frame 3 reads between frames 2 and 3, and
    // its nearest frame is frame 3, the one passed.
    EXPECT_EQ(value_at_half(0, 0, 2, -1), 3000 * 256);
    EXPECT_EQ(value_at_half(2, 0, 1, -1), 2000 * 256);
    EXPECT_EQ(value_at_half(0, 1, 2, -1), 2000 * 256);
    EXPECT_EQ(value_at_half(0, 2, 2, -1), value_at_half(2, 0, 2, -1));
    EXPECT_NE(value_at_half(2, 0, 2, -1), 2000 * 256);
}

}  // namespace
