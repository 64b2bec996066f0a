// Properties of the resampler over random data, for every width, layout,
// quality and way of travel: a run split into many calls equals one call, a
// peek equals the first frame of the next run, and 8-bit and 16-bit sources
// agree with full-width sources scaled to match.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mixing/resampler.h"
#include "support/resampler_helpers.h"
#include "vesk.h"

namespace {

using resampler_test::Source;

enum class Travel { forward_to_end, forward_loop, pingpong, reversed_loop, bounce_then_end };

const char *travel_name(Travel travel) {
    switch (travel) {
        case Travel::forward_to_end: return "ForwardToEnd";
        case Travel::forward_loop: return "ForwardLoop";
        case Travel::pingpong: return "PingPong";
        case Travel::reversed_loop: return "ReversedLoop";
        default: return "BounceThenEnd";
    }
}

constexpr long source_frames = 64;
constexpr long total_frames = 600;

// A random start: bounds, position, direction, callback, step and volumes.
struct Travelling {
    long position, start, end;
    int32_t direction;
    vesk_resample_bounds_callback callback;
    float delta, volume_left, volume_right;
};

Travelling random_travelling(Travel travel, std::mt19937 &random, bool unit_volumes) {
    const auto uniform = [&](double low, double high) {
        return static_cast<float>(std::uniform_real_distribution<double>(low, high)(random));
    };
    const auto integer = [&](long low, long high) { return std::uniform_int_distribution<long>(low, high)(random); };
    Travelling setup{};
    setup.delta = uniform(0.05, 3.5);
    if (integer(0, 3) == 0) setup.delta = -setup.delta;  // the sign follows the direction anyway
    setup.volume_left = unit_volumes ? uniform(0.0, 1.0) : uniform(-2.0, 2.0);
    setup.volume_right = unit_volumes ? uniform(0.0, 1.0) : uniform(-2.0, 2.0);
    setup.direction = 1;
    // Loops from 1 frame long (several callback passes per bound at large
    // steps) to most of the source.
    setup.start = integer(0, 30);
    setup.end = std::min(source_frames, setup.start + integer(1, 34));
    switch (travel) {
        case Travel::forward_to_end:
            setup.start = 0;
            setup.end = source_frames;
            setup.position = integer(0, source_frames - 1);
            break;
        case Travel::forward_loop:
            setup.callback = resampler_test::forward_loop;
            setup.position = integer(0, setup.end - 1);
            break;
        case Travel::pingpong:
            setup.callback = resampler_test::pingpong_loop;
            setup.position = integer(0, setup.end - 1);
            break;
        case Travel::reversed_loop:
            setup.callback = resampler_test::reverse_loop;
            setup.direction = -1;
            setup.position = integer(setup.start, setup.end - 1);
            break;
        case Travel::bounce_then_end:
            setup.callback = resampler_test::stop_at_end;
            setup.direction = -1;
            setup.end = source_frames;
            setup.position = integer(setup.start, setup.end - 1);
            break;
    }
    return setup;
}

struct Scenario {
    int width, in, out, quality;
    Travel travel;
};

std::string scenario_name(const ::testing::TestParamInfo<Scenario> &info) {
    const Scenario &s = info.param;
    return "Width" + std::to_string(s.width) + "_" + std::to_string(s.in) + "to" + std::to_string(s.out) +
           "_Quality" + std::to_string(s.quality) + "_" + travel_name(s.travel);
}

std::vector<Scenario> all_scenarios() {
    std::vector<Scenario> scenarios;
    for (int width : {8, 16, 32})
        for (int in : {1, 2})
            for (int out : {1, 2})
                for (int quality : {0, 1, 2})
                    for (Travel travel : {Travel::forward_to_end, Travel::forward_loop, Travel::pingpong,
                                          Travel::reversed_loop, Travel::bounce_then_end})
                        scenarios.push_back({width, in, out, quality, travel});
    return scenarios;
}

class ResamplerProperties : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { vesk_resampling_quality = GetParam().quality; }
    void TearDown() override { vesk_resampling_quality = 2; }

    void reset(vesk_resampler &resampler, const Source &source, int width, const Travelling &setup) const {
        vesk_reset_resampler_n(width, &resampler, source.data(width), GetParam().in, setup.position, setup.start,
                               setup.end);
        resampler.direction = setup.direction;
        resampler.bounds_callback = setup.callback;
    }
    long resample(vesk_resampler &resampler, int width, vesk_sample *output, long frames, const Travelling &setup) const {
        return resampler_test::resample_layout(width, GetParam().in, GetParam().out, &resampler, output, frames,
                                               setup.volume_left, setup.volume_right, setup.delta);
    }
    long elements(long frames) const { return frames * GetParam().out; }
};

TEST_P(ResamplerProperties, SplitCallsEqualOneCall) {
    const Scenario &s = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed * 7919 + s.quality);
        const Source source = resampler_test::random_source(source_frames * s.in, seed);
        const Travelling setup = random_travelling(s.travel, random, false);

        vesk_resampler whole{}, split{};
        reset(whole, source, s.width, setup);
        reset(split, source, s.width, setup);
        std::vector<vesk_sample> whole_output(elements(total_frames) + 8, 3), split_output = whole_output;
        const long whole_done = resample(whole, s.width, whole_output.data(), total_frames, setup);

        long split_done = 0;
        while (split_done < total_frames) {
            const long chunk = std::min<long>(std::uniform_int_distribution<long>(0, 40)(random),
                                              total_frames - split_done);
            const long done = resample(split, s.width, split_output.data() + elements(split_done), chunk, setup);
            ASSERT_LE(done, chunk);
            split_done += done;
            if (done < chunk) break;  // stopped
        }
        EXPECT_EQ(split_done, whole_done);
        EXPECT_EQ(split_output, whole_output);
        EXPECT_TRUE(resampler_test::same_state(split, whole));
        if (s.travel == Travel::forward_to_end || s.travel == Travel::bounce_then_end) {
            EXPECT_LT(whole_done, total_frames);
            EXPECT_EQ(whole.direction, 0);
        } else {
            EXPECT_EQ(whole_done, total_frames);
        }
    }
}

TEST_P(ResamplerProperties, PeekEqualsTheNextFrame) {
    const Scenario &s = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed * 104729 + s.quality);
        const Source source = resampler_test::random_source(source_frames * s.in, seed + 100);
        const Travelling setup = random_travelling(s.travel, random, false);
        vesk_resampler peeked{}, plain{};
        reset(peeked, source, s.width, setup);
        reset(plain, source, s.width, setup);
        long frames = 0;
        int peeks_with_a_frame = 0;
        while (frames < total_frames) {
            vesk_sample peek[2] = {-1, -1};
            resampler_test::peek_layout(s.width, s.in, s.out, &peeked, setup.volume_left, setup.volume_right, peek);
            vesk_sample next[2] = {0, 0};
            const long done = resample(peeked, s.width, next, 1, setup);
            if (done == 0) {
                // Stopped: the peek gave silence.
                EXPECT_EQ(peek[0], 0);
                if (s.out == 2) {
                    EXPECT_EQ(peek[1], 0);
                }
                break;
            }
            ++peeks_with_a_frame;
            EXPECT_EQ(peek[0], next[0]) << "frame " << frames;
            if (s.out == 2) {
                EXPECT_EQ(peek[1], next[1]) << "frame " << frames;
            } else {
                EXPECT_EQ(peek[1], -1);  // one element stored for mono output
            }
            // Peeking moves nothing that the next run would not have moved.
            vesk_sample plain_next[2] = {0, 0};
            EXPECT_EQ(resample(plain, s.width, plain_next, 1, setup), 1);
            EXPECT_EQ(plain_next[0], next[0]);
            EXPECT_TRUE(resampler_test::same_state(peeked, plain)) << "frame " << frames;
            ++frames;
        }
        EXPECT_GT(peeks_with_a_frame, 0);
    }
}

// The same travel at the full width with values 65536 y (8-bit sources) or
// 256 y (16-bit sources): identical positions throughout, identical output
// but for 16-bit cubic, which rounds its four terms together and so comes
// out 0 to 4 above per kernel result at volumes from 0.0 to 1.0.
TEST_P(ResamplerProperties, NarrowWidthsAgreeWithScaledFullWidth) {
    const Scenario &s = GetParam();
    if (s.width == 32) GTEST_SKIP() << "compares the narrow widths with this one";
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed * 31337 + s.quality);
        const Source values = resampler_test::random_source(source_frames * s.in, seed + 200);
        const Source source = s.width == 8 ? resampler_test::scaled_source(values.narrow)
                                           : resampler_test::scaled_source(values.medium);
        const Travelling setup = random_travelling(s.travel, random, true);
        vesk_resampler narrow{}, full{};
        reset(narrow, source, s.width, setup);
        reset(full, source, 32, setup);
        std::vector<vesk_sample> narrow_output(elements(total_frames)), full_output(elements(total_frames));
        EXPECT_EQ(resample(narrow, s.width, narrow_output.data(), total_frames, setup),
                  resample(full, 32, full_output.data(), total_frames, setup));
        EXPECT_EQ(narrow.position, full.position);
        EXPECT_EQ(narrow.fraction, full.fraction);
        EXPECT_EQ(narrow.direction, full.direction);
        if (s.width == 8 || s.quality < 2) {
            EXPECT_EQ(narrow_output, full_output);
        } else {
            // Stereo into mono adds two kernel results.
            const int most = s.in == 2 && s.out == 1 ? 8 : 4;
            int largest = 0;
            for (std::size_t k = 0; k < narrow_output.size(); ++k) {
                const int excess = narrow_output[k] - full_output[k];
                ASSERT_GE(excess, 0) << k;
                ASSERT_LE(excess, most) << k;
                largest = std::max(largest, excess);
            }
            EXPECT_GT(largest, 0);
        }
    }
}

// At a whole-frame pitch the fraction stays 0, where every kernel gives its
// inner point exactly: the output is every step-th frame of the source in
// travel order, as if the loop were written out end to end. The first is the
// start position (forward, and backward at the nearest quality) or the frame
// just below it (backward interpolation, whose value at fraction 0 is the
// frame last passed, one later than the nearest); the read point trails the
// position by two frames, so the last two frames before an end never sound.
// Steps longer than one frame cross the bounds by up to two frames, which the
// history repair must re-read from the loop's start.
TEST_P(ResamplerProperties, WholeFramePitchPlaysTheFramesInTravelOrder) {
    const Scenario &s = GetParam();
    if (s.travel == Travel::pingpong || s.travel == Travel::bounce_then_end)
        GTEST_SKIP() << "reflections mirror the fraction";
    for (int step : {1, 2, 3}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "step " << step << ", seed " << seed);
            std::mt19937 random(seed * 65537 + s.quality);
            const Source source = resampler_test::random_source(source_frames * s.in, seed + 300);
            Travelling setup = random_travelling(s.travel, random, false);
            setup.delta = static_cast<float>(step);
            setup.volume_left = setup.volume_right = 1.0f;
            const auto element = [&](long index) -> vesk_sample {
                if (s.width == 8) return source.narrow[index] * 65536;
                if (s.width == 16) return source.medium[index] * 256;
                return source.full[index];
            };
            std::vector<vesk_sample> expected;
            long frame = setup.direction > 0 || s.quality == 0 ? setup.position : setup.position - 1;
            const long length = setup.end - setup.start;
            while (static_cast<long>(expected.size()) < elements(total_frames)) {
                if (s.travel == Travel::forward_to_end && frame >= setup.end - 2) break;
                while (frame >= setup.end) frame -= length;
                while (frame < setup.start && setup.direction < 0) frame += length;
                const vesk_sample left = element(frame * s.in), right = element(frame * s.in + s.in - 1);
                if (s.out == 1) {
                    expected.push_back(s.in == 1 ? left : left + right);
                } else {
                    expected.push_back(left);
                    expected.push_back(right);
                }
                frame += setup.direction * step;
            }
            vesk_resampler resampler{};
            reset(resampler, source, s.width, setup);
            std::vector<vesk_sample> output(elements(total_frames));
            const long done = resample(resampler, s.width, output.data(), total_frames, setup);
            ASSERT_EQ(elements(done), static_cast<long>(expected.size()));
            output.resize(elements(done));
            ASSERT_EQ(output, expected);
        }
    }
}

// A silent advance whose callback folds any distance back by whole loop
// passes may pass many passes in one step. Over a long span, in calls of
// every size, it must leave exactly the record that passing them one at a
// time leaves (position, fraction, direction, history), and so the same
// output afterwards, at steps below a frame up to many loops long.
TEST_P(ResamplerProperties, SilentAdvanceOverWholeLoopsEqualsOnePassAtATime) {
    const Scenario &s = GetParam();
    if (s.travel == Travel::forward_to_end || s.travel == Travel::bounce_then_end)
        GTEST_SKIP() << "the callback stops the resampler";
    constexpr long span = 3000;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed * 92821 + s.quality);
        const Source source = resampler_test::random_source(source_frames * s.in, seed + 400);
        Travelling setup = random_travelling(s.travel, random, false);
        if (seed % 2 == 0) setup.delta *= 6.0f;  // most loops are shorter than the step then
        vesk_resampler folded{}, stepped{};
        reset(folded, source, s.width, setup);
        reset(stepped, source, s.width, setup);
        long done = 0;
        while (done < span) {
            const long chunk = std::min<long>(std::uniform_int_distribution<long>(0, 700)(random), span - done);
            ASSERT_EQ(vesk::advance_silently_n(s.width, s.in, &folded, chunk, setup.delta, setup.callback), chunk);
            ASSERT_EQ(vesk::advance_silently_n(s.width, s.in, &stepped, chunk, setup.delta, nullptr), chunk);
            ASSERT_TRUE(resampler_test::same_state(folded, stepped)) << "after " << done + chunk;
            done += chunk;
        }
        std::vector<vesk_sample> folded_output(elements(200), 0), stepped_output = folded_output;
        EXPECT_EQ(resample(folded, s.width, folded_output.data(), 200, setup), 200);
        EXPECT_EQ(resample(stepped, s.width, stepped_output.data(), 200, setup), 200);
        EXPECT_EQ(folded_output, stepped_output);
        EXPECT_TRUE(resampler_test::same_state(folded, stepped));
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ResamplerProperties, ::testing::ValuesIn(all_scenarios()), scenario_name);

}  // namespace
