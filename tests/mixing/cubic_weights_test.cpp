// The two cubic weight tables: telling rows, ranges, sums and closeness to
// the Catmull-Rom weights they approximate.
#include <gtest/gtest.h>

#include <cmath>

#include "mixing/kernels.h"

namespace {

using vesk::cubic_inner_weights;
using vesk::cubic_outer_weights;

// Row i holds the weights for s = i / 1024, with 16384 standing for 1.0. Row 512 is s = 0.5: 16384
// * (-0.125 + 0.5 - 0.5) / 2 = -1024 outer and 16384 * (0.375 - 1.25 + 2) / 2 = 9216 inner.
TEST(CubicWeights, TellingRows) {
    struct Row {
        int index, outer, inner;
    };
    const Row rows[] = {{0, 0, 16384},     {1, -8, 16384}, {256, -1152, 14208}, {512, -1024, 9216},
                        {768, -384, 3712}, {1023, 0, 8},   {1024, 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(cubic_outer_weights[row.index], row.outer);
        EXPECT_EQ(cubic_inner_weights[row.index], row.inner);
    }
}

TEST(CubicWeights, Ranges) {
    int first_minimum = -1;
    for (int i = 0; i <= 1024; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(cubic_outer_weights[i], 0);
        EXPECT_GE(cubic_outer_weights[i], -1214);
        EXPECT_GE(cubic_inner_weights[i], 0);
        EXPECT_LE(cubic_inner_weights[i], 16384);
        if (first_minimum < 0 && cubic_outer_weights[i] == -1214) first_minimum = i;
        // Near 0 the inner weight drops by about 40960 * s * s: 0.98 at row 5, which truncates to
        // nothing, but 1.41 at row 6.
        EXPECT_EQ(cubic_inner_weights[i] == 16384, i <= 5);
    }
    // The exact curve is lowest at s = 1/3, about row 341, with -1213.6; the integer table already
    // reaches -1214 at row 339.
    EXPECT_EQ(first_minimum, 339);
}

TEST(CubicWeights, SumsOfEveryFractionStayNearUnity) {
    int smallest = 1 << 30, largest = -(1 << 30);
    for (int32_t fraction = 0; fraction < 65536; ++fraction) {
        const vesk::CubicWeights w = vesk::cubic_weights(fraction);
        // Exact Catmull-Rom weights add up to 16384 at every fraction, so any distance from it
        // comes from the integer tables.
        const int sum = w.w0 + w.w1 + w.w2 + w.w3;
        smallest = std::min(smallest, sum);
        largest = std::max(largest, sum);
    }
    EXPECT_GE(smallest, 16382);
    EXPECT_LE(largest, 16386);
    EXPECT_LT(smallest, largest);  // the truncation shows
}

TEST(CubicWeights, HalfwayWeights) {
    // Halfway between the inner points the weights are symmetric and add up to 18432 - 2048 =
    // 16384 exactly.
    const vesk::CubicWeights w = vesk::cubic_weights(32768);
    EXPECT_EQ(w.w0, -1024);
    EXPECT_EQ(w.w1, 9216);
    EXPECT_EQ(w.w2, 9216);
    EXPECT_EQ(w.w3, -1024);
}

TEST(CubicWeights, FollowCatmullRom) {
    // Term-by-term truncation costs at most three units.
    for (int i = 0; i <= 1024; ++i) {
        const double s = i / 1024.0;
        const double outer = 16384 * (-s * s * s + 2 * s * s - s) / 2;
        const double inner = 16384 * (3 * s * s * s - 5 * s * s + 2) / 2;
        EXPECT_LE(std::fabs(cubic_outer_weights[i] - outer), 3.0) << i;
        EXPECT_LE(std::fabs(cubic_inner_weights[i] - inner), 3.0) << i;
    }
}

}  // namespace
