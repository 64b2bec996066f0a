// The interpolation kernels on their own: exact arithmetic, the fixed-point
// conversions and how the three widths compare, over every fraction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mixing/kernels.h"

namespace {

using vesk::Quality;

// floor(a / b) for b > 0.
int64_t floor_divide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Runs the two stages a voice's sample goes through: interpolation between points[1] and
// points[2], then the gain. Both fraction and volume count in 65536ths, so a volume of 65536 is
// unit gain. Results are on the full-width scale, where an 8-bit value counts 65536 times and a
// 16-bit value 256 times. The points lie next to each other, hence the 1.
template <class Element, Quality Q, bool Forward = true>
int32_t kernel(const Element (&points)[4], int32_t fraction, int32_t volume) {
    return vesk::scale<Element, Q>(vesk::interpolate<Element, Q, Forward>(points, 1, fraction), volume);
}

// Forward travel at fraction 0 and unit gain: every quality gives `expected`.
template <class Element>
void expect_at_every_quality(const Element (&points)[4], int32_t expected) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((kernel<Element, Quality::nearest>(points, 0, 65536)), expected) << "nearest";
    EXPECT_EQ((kernel<Element, Quality::linear>(points, 0, 65536)), expected) << "linear";
    EXPECT_EQ((kernel<Element, Quality::cubic>(points, 0, 65536)), expected) << "cubic";
}

// The product is divided by 65536 and floored, so a tiny negative product gives -1 where a tiny
// positive one gives 0. For -65537 * 32768 the exact quotient is -32768.5, which becomes -32769.
TEST(MulScaled, RoundsTowardMinusInfinity) {
    EXPECT_EQ(vesk::mul_scaled(-1, 1), -1);
    EXPECT_EQ(vesk::mul_scaled(1, 1), 0);
    EXPECT_EQ(vesk::mul_scaled(65536, 65536), 65536);
    EXPECT_EQ(vesk::mul_scaled(-65537, 32768), -32769);
    std::mt19937 random(7);
    for (int k = 0; k < 100000; ++k) {
        // With factors below 2^27 and 2^19 the product can come near 2^46, so it has to be formed
        // in 64 bits.
        const int32_t a = std::uniform_int_distribution<int32_t>(-(1 << 27) + 1, (1 << 27) - 1)(random);
        const int32_t b = std::uniform_int_distribution<int32_t>(-(1 << 19) + 1, (1 << 19) - 1)(random);
        ASSERT_EQ(vesk::mul_scaled(a, b), floor_divide(int64_t(a) * b, 65536)) << a << " " << b;
    }
}

TEST(Conversion, VolumesAndSteps) {
    struct Case {
        float value;
        int32_t volume, step;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Both conversions add 0.5 to value * 65536 and differ in how they drop the rest. For -1.0
    // that is -65535.5: the volume floors to -65536, the step truncates to -65535. For -3 / 131072
    // it is exactly -1 in both. NaN becomes 0. At 8.0 the volume is already at its limit, while
    // the step still goes on to 524288.
    const Case cases[] = {
        {1.0f, 65536, 65536},
        {-1.0f, -65536, -65535},  // the step truncates toward zero, the volume floors
        {0.5f, 32768, 32768},
        {1.0f / 131072, 1, 1},    // 0.5 + 0.5
        {1.0f / 262144, 0, 0},    // below 2^-17 the step is 0: a voice that does not move
        {-1.0f / 131072, 0, 0},
        {-3.0f / 131072, -1, -1},
        {nan, 0, 0},
        {infinity, vesk::max_fixed_volume, vesk::max_fixed_step},
        {-infinity, vesk::min_fixed_volume, -vesk::max_fixed_step},
        {8.0f, vesk::max_fixed_volume, 524288},
        {-8.0f, vesk::min_fixed_volume, -524287},
        {1e9f, vesk::max_fixed_volume, vesk::max_fixed_step},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(vesk::volume_to_fixed(c.value), c.volume);
        EXPECT_EQ(vesk::step_to_fixed(c.value), c.step);
    }
}

// The setting is clamped into the range from floor to ceiling, with 0, 1 and 2 for nearest, linear
// and cubic. A setting of 0 with floor 1 gives linear, and a setting of 2 with ceiling 0 gives
// nearest; a setting beyond the known qualities ends at the nearest limit.
TEST(Quality, ClampedByTheRecordsLimits) {
    struct Case {
        int setting;
        int32_t floor, ceiling;
        Quality quality;
    };
    const Case cases[] = {{5, 0, 2, Quality::cubic},  {-3, 0, 2, Quality::nearest}, {2, 0, 1, Quality::linear},
                          {0, 1, 2, Quality::linear}, {0, 2, 2, Quality::cubic},    {1, 0, 2, Quality::linear},
                          {2, 0, 0, Quality::nearest}};
    for (const Case &c : cases)
        EXPECT_EQ(vesk::quality_in_force(c.setting, c.floor, c.ceiling), c.quality)
            << c.setting << " " << c.floor << " " << c.ceiling;
}

TEST(Kernels, AtFractionZeroEveryQualityGivesTheInnerPoint) {
    // The inner points sit at opposite extremes, so any weight leaking from a neighbour at
    // fraction 0 would change the result.
    const int16_t points[4] = {100, -32768, 32767, 5};
    const int32_t expected = -32768 * 256;
    expect_at_every_quality(points, expected);
    // Backward travel: the value at fraction 0 is P1 too, but the nearest
    // frame is the inner point already passed, P2.
    EXPECT_EQ((kernel<int16_t, Quality::linear, false>(points, 0, 65536)), expected);
    EXPECT_EQ((kernel<int16_t, Quality::cubic, false>(points, 0, 65536)), expected);
    EXPECT_EQ((kernel<int16_t, Quality::nearest, false>(points, 0, 65536)), 32767 * 256);
}

// The most negative value of either width lands on -2^23, but the largest positive ones differ:
// 32767 * 256 = 8388352 and 127 * 65536 = 8323072.
TEST(Kernels, FullScaleValuesAtUnitGain) {
    const int16_t low16[4] = {0, -32768, 0, 0}, high16[4] = {0, 32767, 0, 0};
    const int8_t low8[4] = {0, -128, 0, 0}, high8[4] = {0, 127, 0, 0};
    expect_at_every_quality(low16, -8388608);
    expect_at_every_quality(high16, 8388352);
    expect_at_every_quality(low8, -8388608);
    expect_at_every_quality(high8, 8323072);
}

// The midpoint of 2000 and 3000 is 2500, and 2500 * 256 = 640000. On a straight ramp cubic agrees:
// -1024 * (1000 + 4000) + 9216 * (2000 + 3000) = 40960000, and 40960000 / 64 = 640000.
TEST(Kernels, SixteenBitRampHalfway) {
    const int16_t points[4] = {1000, 2000, 3000, 4000};
    EXPECT_EQ((kernel<int16_t, Quality::linear>(points, 32768, 65536)), 640000);
    EXPECT_EQ((kernel<int16_t, Quality::cubic>(points, 32768, 65536)), 640000);
}

TEST(Kernels, SmallestVolumeOfANegativeValue) {
    const vesk_sample points[4] = {0, -1, 0, 0};
    // -1 * 1 / 65536 floors to -1, so even the smallest gain does not turn a negative value into
    // silence.
    EXPECT_EQ((kernel<vesk_sample, Quality::nearest>(points, 0, 1)), -1);
}

// The exact terms of every width and quality, checked on random points at
// every fraction: floor divisions written out rather than shifts.
TEST(Kernels, ExactTermsOverEveryFraction) {
    std::mt19937 random(11);
    // Unit gain, the smallest gain, a half, an uneven gain above 1, inverted unit gain, and values
    // just inside plus 8.0 and at minus 8.0. The negative ones tell flooring from truncation.
    const int32_t volumes[] = {65536, 1, 32768, 100000, -65536, 524287, -524288};
    for (int trial = 0; trial < 6; ++trial) {
        int16_t p16[4];
        int8_t p8[4];
        vesk_sample pf[4];
        for (int k = 0; k < 4; ++k) {
            p16[k] = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
            p8[k] = static_cast<int8_t>(std::uniform_int_distribution<int>(-128, 127)(random));
            pf[k] = std::uniform_int_distribution<int32_t>(-(1 << 23), (1 << 23) - 1)(random);
        }
        for (int32_t v : volumes) {
            // Steps of 7 take 9363 fractions per volume. As 7 is odd, they still run through every
            // pattern of the low eight bits, which the division by 256 below drops.
            for (int32_t t = 0; t < 65536; t += 7) {
                const vesk::CubicWeights w = vesk::cubic_weights(t);
                const int64_t wk[4] = {w.w0, w.w1, w.w2, w.w3};
                // 16-bit
                int64_t m = 256 * int64_t(p16[1]) + floor_divide(int64_t(p16[2] - p16[1]) * t, 256);
                // m is floored once while interpolating and is already on the full-width scale;
                // the gain then floors a second time.
                ASSERT_EQ((kernel<int16_t, Quality::linear>(p16, t, v)), floor_divide(m * v, 65536));
                int64_t sum = 0;
                for (int k = 0; k < 4; ++k) sum += p16[k] * wk[k];
                // The weights carry a factor of 16384 and the volume one of 65536, while the
                // 16-bit scale gives back 256: 16384 * 65536 / 256 = 4194304. The whole sum is
                // floored just once, at the end.
                ASSERT_EQ((kernel<int16_t, Quality::cubic>(p16, t, v)), floor_divide(sum * v, 4194304));
                ASSERT_EQ((kernel<int16_t, Quality::nearest>(p16, t, v)), floor_divide(int64_t(p16[1]) * v, 256));
                // 8-bit
                m = 65536 * int64_t(p8[1]) + int64_t(p8[2] - p8[1]) * t;
                // For 8-bit points the factor of 65536 cancels the fraction's divisor, so m is
                // exact and only the gain floors.
                ASSERT_EQ((kernel<int8_t, Quality::linear>(p8, t, v)), floor_divide(m * v, 65536));
                sum = 0;
                for (int k = 0; k < 4; ++k) sum += p8[k] * wk[k];
                ASSERT_EQ((kernel<int8_t, Quality::cubic>(p8, t, v)), floor_divide(sum * v, 16384));
                // The scale factor and the volume's divisor cancel, leaving a plain product with
                // no rounding.
                ASSERT_EQ((kernel<int8_t, Quality::nearest>(p8, t, v)), int64_t(p8[1]) * v);
                // full width
                m = pf[1] + floor_divide(int64_t(pf[2] - pf[1]) * t, 65536);
                ASSERT_EQ((kernel<vesk_sample, Quality::linear>(pf, t, v)), floor_divide(m * v, 65536));
                sum = 0;
                // At full width each of the four products is floored on its own before the sum,
                // which can then be up to almost 4 below the exact one.
                for (int k = 0; k < 4; ++k) sum += floor_divide(pf[k] * wk[k], 16384);
                ASSERT_EQ((kernel<vesk_sample, Quality::cubic>(pf, t, v)), floor_divide(sum * v, 65536));
                ASSERT_EQ((kernel<vesk_sample, Quality::nearest>(pf, t, v)), floor_divide(int64_t(pf[1]) * v, 65536));
            }
        }
    }
}

// 8-bit values y equal full-width values 65536 y at every quality; 16-bit
// values y equal 256 y at nearest and linear quality, and at cubic quality
// come out 0 to 4 above them for volumes from 0.0 to 1.0.
TEST(Kernels, WidthsAgreeOnScaledData) {
    std::mt19937 random(5);
    int largest_excess = 0;
    for (int trial = 0; trial < 40; ++trial) {
        int8_t p8[4];
        int16_t p16[4];
        vesk_sample from8[4], from16[4];
        for (int k = 0; k < 4; ++k) {
            p8[k] = static_cast<int8_t>(std::uniform_int_distribution<int>(-128, 127)(random));
            p16[k] = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
            from8[k] = p8[k] * 65536;
            from16[k] = p16[k] * 256;
        }
        const int32_t v = std::uniform_int_distribution<int32_t>(0, 65536)(random);
        // Exact agreement has to hold at any gain, so those comparisons use the full range with
        // negative gains; v is kept for the cubic bound, which holds only from 0.0 to 1.0.
        const int32_t loud = std::uniform_int_distribution<int32_t>(-524288, 524287)(random);
        for (int32_t t = 0; t < 65536; ++t) {
            ASSERT_EQ((kernel<int8_t, Quality::nearest>(p8, t, loud)), (kernel<vesk_sample, Quality::nearest>(from8, t, loud)));
            ASSERT_EQ((kernel<int8_t, Quality::linear>(p8, t, loud)), (kernel<vesk_sample, Quality::linear>(from8, t, loud)));
            // Equal even at cubic quality: y * 65536 * weight / 16384 is the whole number 4 * y *
            // weight, so flooring each product loses nothing.
            ASSERT_EQ((kernel<int8_t, Quality::cubic>(p8, t, loud)), (kernel<vesk_sample, Quality::cubic>(from8, t, loud)));
            ASSERT_EQ((kernel<int16_t, Quality::nearest>(p16, t, v)), (kernel<vesk_sample, Quality::nearest>(from16, t, v)));
            ASSERT_EQ((kernel<int16_t, Quality::linear>(p16, t, loud)), (kernel<vesk_sample, Quality::linear>(from16, t, loud)));
            // Here each full-width product is y * weight / 64 and may lose a fraction, up to
            // almost 4 over the four, while the 16-bit kernel keeps them until its single floor. A
            // gain of at most 1.0 cannot enlarge that gap, and a negative one would turn its sign.
            const int excess = kernel<int16_t, Quality::cubic>(p16, t, v) - kernel<vesk_sample, Quality::cubic>(from16, t, v);
            ASSERT_GE(excess, 0);
            ASSERT_LE(excess, 4);
            largest_excess = std::max(largest_excess, excess);
        }
    }
    // The widths must really differ somewhere, or the bound of 4 would prove nothing.
    EXPECT_GT(largest_excess, 0);
}

}  // namespace
