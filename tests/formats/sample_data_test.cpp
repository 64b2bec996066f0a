// The sample-data block every reader fills: growth bounded by what arrived,
// checked sizes, zero-filled growth, and the block owned by the sample.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "core/memory.h"
#include "formats/sample_data.h"
#include "support/mock_stream.h"

namespace {

std::vector<unsigned char> counting_bytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

class SampleData : public ::testing::Test {
protected:
    void TearDown() override {
        vesk::release(sample_.data);
        vesk::testing::fail_allocations_after(-1);
    }
    vesk_it_sample sample_{};
};

// Data of various sizes and widths arrive whole and in order, across block
// growths; the block never exceeds the sample.
TEST_F(SampleData, ReadsEveryValueInOrder) {
    struct read_case {
        std::size_t value_size, values;
    };
    for (const read_case c : {read_case{1, 1}, read_case{1, 1000}, read_case{2, 300000}, read_case{1, 1300000}}) {
        const std::vector<unsigned char> bytes = counting_bytes(c.value_size * c.values);
        vesk_test::MockStream mock(bytes, {});
        veskfile *f = mock.open();
        vesk_it_sample sample{};
        vesk::testing::fail_allocations_after(-1);
        vesk::sample_data data(&sample, c.value_size, c.values);
        ASSERT_TRUE(data.read(0, c.values, f)) << c.values;
        EXPECT_LE(vesk::testing::largest_allocation(), bytes.size()) << c.values;
        ASSERT_NE(sample.data, nullptr);
        EXPECT_EQ(std::memcmp(sample.data, bytes.data(), bytes.size()), 0) << c.values;
        vesk::release(sample.data);
        veskfile_close(f);
    }
}

// A huge claim in a short stream fails after a small allocation, and the
// sample keeps the block for its owner to free.
TEST_F(SampleData, HugeClaimInShortStreamAllocatesLittle) {
    vesk_test::MockStream mock(counting_bytes(100), {});
    veskfile *f = mock.open();
    vesk::testing::fail_allocations_after(-1);
    vesk::sample_data data(&sample_, 2, std::size_t{0x7FFFFFFF});
    ASSERT_TRUE(data.valid());
    EXPECT_FALSE(data.read(0, 0x7FFFFFFF, f));
    EXPECT_LE(vesk::testing::largest_allocation(), std::size_t{1} << 20);
    EXPECT_NE(sample_.data, nullptr);
    veskfile_close(f);
}

TEST_F(SampleData, SizesThatOverflowAreRefused) {
    vesk::sample_data data(&sample_, 2, std::numeric_limits<std::size_t>::max() / 2 + 1);
    EXPECT_FALSE(data.valid());
    EXPECT_EQ(data.reserve(1), nullptr);
    EXPECT_EQ(sample_.data, nullptr);
}

// Reserving keeps earlier values, zero-fills the rest and refuses more than
// the sample holds; a later read lands after the earlier values.
TEST_F(SampleData, GrowthKeepsValuesAndZeroFills) {
    constexpr std::size_t total = 700000;
    vesk::sample_data data(&sample_, 1, total);
    EXPECT_EQ(data.reserve(total + 1), nullptr);
    auto *first = static_cast<unsigned char *>(data.reserve(10));
    ASSERT_NE(first, nullptr);
    first[9] = 42;
    auto *all = static_cast<unsigned char *>(data.reserve(total));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all[9], 42);
    std::size_t nonzero = 0;
    for (std::size_t i = 10; i < total; ++i) nonzero += all[i] != 0;
    EXPECT_EQ(nonzero, 0u);

    vesk_test::MockStream mock(counting_bytes(5), {});
    veskfile *f = mock.open();
    ASSERT_TRUE(data.read(total - 5, 5, f));
    EXPECT_EQ(std::memcmp(static_cast<unsigned char *>(sample_.data) + total - 5, counting_bytes(5).data(), 5), 0);
    EXPECT_FALSE(data.read(total - 4, 5, f));  // past the sample's end
    veskfile_close(f);
}

// Shrinking keeps the values below the cut, even when the block cannot move
// (it then stays as it was); growing afterwards zero-fills past the cut.
TEST_F(SampleData, ShrinkKeepsTheValuesBelowTheCut) {
    for (const bool allocation_fails : {false, true}) {
        vesk_it_sample sample{};
        vesk::sample_data data(&sample, 2, 100000);
        auto *values = static_cast<unsigned short *>(data.reserve(100000));
        ASSERT_NE(values, nullptr);
        for (unsigned i = 0; i < 100000; ++i) values[i] = static_cast<unsigned short>(i + 1);
        vesk::testing::fail_allocations_after(allocation_fails ? 0 : -1);
        data.shrink(10);
        vesk::testing::fail_allocations_after(-1);
        ASSERT_NE(sample.data, nullptr) << allocation_fails;
        values = static_cast<unsigned short *>(sample.data);
        for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(values[i], i + 1) << allocation_fails;
        values = static_cast<unsigned short *>(data.reserve(20));
        ASSERT_NE(values, nullptr) << allocation_fails;
        EXPECT_EQ(values[9], 10) << allocation_fails;
        if (!allocation_fails) {
            EXPECT_EQ(values[10], 0);
            EXPECT_EQ(values[19], 0);
        }
        vesk::release(sample.data);
    }
}

TEST_F(SampleData, AllocationFailureFailsTheRead) {
    vesk_test::MockStream mock(counting_bytes(64), {});
    veskfile *f = mock.open();
    vesk::sample_data data(&sample_, 1, 64);
    vesk::testing::fail_allocations_after(0);
    EXPECT_FALSE(data.read(0, 64, f));
    EXPECT_EQ(sample_.data, nullptr);
    vesk::testing::fail_allocations_after(-1);
    veskfile_close(f);
}

}  // namespace
