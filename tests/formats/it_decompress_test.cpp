// Compressed IT sample data: the bit reader, both decoders with both
// integrations, block handling, and exhaustive round trips through an
// encoder written from the format's definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/it_decompress.h"
#include "support/it_fixture.h"

namespace {

using it_fixture::bit_writer;
using it_fixture::block_encoder;
using it_fixture::bytes;
using it_fixture::memory_stream;
using it_fixture::raw_block;

constexpr int single = 0x214;  // any version but 0x215 integrates once
constexpr int twice = vesk::it_double_integration_version;

// Decodes n values of an 8-bit (bits 8) or 16-bit sample from the stream,
// returned as signed values.
std::vector<int> decode(veskfile *f, long n, int bits, int version) {
    std::vector<int> out(static_cast<std::size_t>(n));
    if (bits == 8) {
        std::vector<std::int8_t> data(static_cast<std::size_t>(n), 0);
        vesk::it_decompress_8bit(data.data(), n, version, f);
        std::copy(data.begin(), data.end(), out.begin());
    } else {
        std::vector<std::int16_t> data(static_cast<std::size_t>(n), 0);
        vesk::it_decompress_16bit(data.data(), n, version, f);
        std::copy(data.begin(), data.end(), out.begin());
    }
    return out;
}

std::vector<int> decode(const bytes &file, long n, int bits, int version) {
    memory_stream stream(file);
    return decode(stream.get(), n, bits, version);
}

TEST(ItBitReader, TakesCodesLowestBitFirstAcrossBytes) {
    memory_stream stream({0x02, 0x00, 0xAB, 0xCD});
    vesk::it_bit_reader reader;
    ASSERT_EQ(vesk::it_read_compressed_block(reader, stream.get()), 0);
    EXPECT_EQ(vesk::it_read_bits(reader, 12), 0xDAB);
    EXPECT_EQ(vesk::it_read_bits(reader, 4), 0xC);
    EXPECT_EQ(vesk::it_read_bits(reader, 17), 0);  // past the end
    vesk::it_free_compressed_block(reader);
    EXPECT_EQ(reader.block, nullptr);
}

// Each reader keeps its own block and position: reads from one leave the
// other where it was.
TEST(ItBitReader, ReadersAreIndependent) {
    memory_stream first_stream({0x02, 0x00, 0xAB, 0xCD});
    memory_stream second_stream({0x01, 0x00, 0x5A});
    vesk::it_bit_reader first, second;
    ASSERT_EQ(vesk::it_read_compressed_block(first, first_stream.get()), 0);
    EXPECT_EQ(vesk::it_read_bits(first, 4), 0xB);
    ASSERT_EQ(vesk::it_read_compressed_block(second, second_stream.get()), 0);
    EXPECT_EQ(vesk::it_read_bits(second, 4), 0xA);
    EXPECT_EQ(vesk::it_read_bits(first, 8), 0xDA);
    EXPECT_EQ(vesk::it_read_bits(second, 8), 0x05);
}

TEST(ItBitReader, AgreesWithBitByBitReadingForEveryWidth) {
    std::mt19937 random(7);
    bytes block(40);
    for (auto &byte : block) byte = static_cast<unsigned char>(random());
    bytes file;
    it_fixture::put_word(file, static_cast<unsigned>(block.size()));
    it_fixture::put_bytes(file, block);
    for (int trial = 0; trial < 50; ++trial) {
        memory_stream stream(file);
        vesk::it_bit_reader reader;
        ASSERT_EQ(vesk::it_read_compressed_block(reader, stream.get()), 0);
        std::size_t bit = 0;
        // Enough reads to run past the end of the block.
        for (int read = 0; read < 40; ++read) {
            const int n = static_cast<int>(random() % 18);
            int expected = 0;
            for (int i = 0; i < n; ++i, ++bit)
                if (bit < block.size() * 8 && (block[bit / 8] >> (bit % 8) & 1)) expected |= 1 << i;
            ASSERT_EQ(vesk::it_read_bits(reader, n), expected) << "read " << read << " of " << n << " bits";
        }
    }
}

TEST(ItCompressedBlock, ReportsUnreadableBlocks) {
    vesk::it_bit_reader reader;
    {
        memory_stream stream({0x05});  // no length word
        EXPECT_LT(vesk::it_read_compressed_block(reader, stream.get()), 0);
        EXPECT_TRUE(veskfile_error(stream.get()));
    }
    {
        memory_stream stream({0x05, 0x00, 1, 2});  // shorter than its length
        EXPECT_EQ(vesk::it_read_compressed_block(reader, stream.get()), -1);
        EXPECT_TRUE(veskfile_error(stream.get()));
        EXPECT_EQ(vesk::it_read_bits(reader, 8), 0);
    }
    {
        memory_stream stream({0x01, 0x00, 0xFF});
        vesk::testing::fail_allocations_after(0);
        EXPECT_EQ(vesk::it_read_compressed_block(reader, stream.get()), -1);
        vesk::testing::fail_allocations_after(-1);
        EXPECT_FALSE(veskfile_error(stream.get()));
        EXPECT_EQ(veskfile_pos(stream.get()), 2);  // after the length word
    }
}

// The worked cases of the code tables, as raw codes.
TEST(ItDecompress8, WidthChangesAndValuesAtTheSmallWidths) {
    // From 9 to 3 (0x100 + 2), then: code 5 is -3; code 4 escapes, 3 bits
    // of 2 give t = 3, not below 3, so the width becomes 4; code 7 at 4 is 7.
    const bytes file = raw_block({{0x102, 9}, {5, 3}, {4, 3}, {2, 3}, {7, 4}});
    EXPECT_EQ(decode(file, 2, 8, single), (std::vector<int>{-3, 4}));
}

TEST(ItDecompress8, CodesAtWidthEight) {
    // From 9 to 8; then the value 123, the value 200 (-56); then each code
    // 124..131 changes the width to 1..7, or 9 for 131: check each by
    // following it with a value at the new width.
    struct change_case {
        std::uint32_t code;
        int new_width;
    };
    for (const change_case c : {change_case{124, 1}, {125, 2}, {126, 3}, {127, 4}, {128, 5},
                                {129, 6}, {130, 7}, {131, 9}}) {
        // At width 1 the only value is 0 (code 0); elsewhere code 1 is 1.
        const std::uint32_t value_code = c.new_width == 1 ? 0 : 1;
        const bytes file =
            raw_block({{0x107, 9}, {123, 8}, {200, 8}, {c.code, 8}, {value_code, c.new_width}});
        const int last = c.new_width == 1 ? 0 : 1;
        EXPECT_EQ(decode(file, 3, 8, single),
                  (std::vector<int>{123, static_cast<std::int8_t>(123 - 56), static_cast<std::int8_t>(67 + last)}))
            << "code " << c.code;
    }
}

TEST(ItDecompress8, CodesAtWidthNine) {
    // 0x105 makes the width 6: code 31 is 31.
    EXPECT_EQ(decode(raw_block({{0x105, 9}, {31, 6}}), 1, 8, single), (std::vector<int>{31}));
    // 0x1FF makes it 0: every further value reads no bits and adds 0.
    EXPECT_EQ(decode(raw_block({{9, 9}, {0x1FF, 9}, {0x3F, 6}}), 4, 8, single),
              (std::vector<int>{9, 9, 9, 9}));
    // 0x110 makes it 17, which stops the decoding of the sample; the stream
    // stands after the block, and the following block is not read.
    bytes file = raw_block({{5, 9}, {0x110, 9}, {7, 9}});
    it_fixture::put_bytes(file, raw_block({{1, 9}}));
    memory_stream stream(file);
    EXPECT_EQ(decode(stream.get(), 0x8000 + 2, 8, single)[0], 5);
    EXPECT_EQ(veskfile_pos(stream.get()), static_cast<long>(file.size()) - 4);
    EXPECT_FALSE(veskfile_error(stream.get()));
}

TEST(ItDecompress16, CodesAtWidthSeventeen) {
    // 0x10004 makes the width 5: code 15 is 15, code 17 is -15.
    EXPECT_EQ(decode(raw_block({{0x10004, 17}, {15, 5}, {17, 5}}), 2, 16, single),
              (std::vector<int>{15, 0}));
    // At width 7 the border is 55: codes 56..71 change the width (63 to 9);
    // 55 is the value 55.
    EXPECT_EQ(decode(raw_block({{0x10006, 17}, {55, 7}, {55 + 8, 7}, {0x80, 9}}), 2, 16, single),
              (std::vector<int>{55, 55 + 0x80}));
}

TEST(ItDecompress, IntegratesOnceOrTwice) {
    const bytes file = raw_block({{1, 9}, {1, 9}, {1, 9}});
    EXPECT_EQ(decode(file, 3, 8, twice), (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(decode(file, 3, 8, single), (std::vector<int>{1, 2, 3}));
    const bytes wide = raw_block({{1, 17}, {1, 17}, {1, 17}});
    EXPECT_EQ(decode(wide, 3, 16, twice), (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(decode(wide, 3, 16, single), (std::vector<int>{1, 2, 3}));
}

TEST(ItDecompress, EmptyBlockGivesZeros) {
    for (int bits : {8, 16})
        for (int version : {single, twice})
            EXPECT_EQ(decode(bytes{0, 0}, 5, bits, version), std::vector<int>(5, 0));
}

TEST(ItDecompress, ShortBlockLeavesTheRestZeroAndFailsTheStream) {
    bytes file = raw_block({{3, 9}, {3, 9}});
    file.resize(file.size() - 1);
    memory_stream stream(file);
    EXPECT_EQ(decode(stream.get(), 2, 8, single), (std::vector<int>{0, 0}));
    EXPECT_TRUE(veskfile_error(stream.get()));
}

TEST(ItDecompress, BlockWithoutMemoryLeavesTheRestZero) {
    bytes file = raw_block({{3, 9}});
    memory_stream stream(file);
    vesk::testing::fail_allocations_after(0);
    const std::vector<int> values = decode(stream.get(), 1, 8, single);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(values, std::vector<int>{0});
    EXPECT_FALSE(veskfile_error(stream.get()));
}

// Splits across blocks: 0x8000 values per 8-bit block and 0x4000 per
// 16-bit block; a sample cut short reads no further blocks.
TEST(ItDecompress, TakesFullBlocksThenTheRest) {
    struct split_case {
        int bits;
        long n;
        int blocks;
    };
    for (const split_case c : {split_case{8, 0x8000 + 100, 2}, {16, 2 * 0x4000 + 100, 3}}) {
        std::vector<int> values(static_cast<std::size_t>(c.n));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int>((i * 37) % (c.bits == 8 ? 256 : 65536)) - (c.bits == 8 ? 128 : 32768);
        bytes file = it_fixture::compress(values, c.bits, false, 1);
        const std::size_t data_size = file.size();
        it_fixture::put_bytes(file, raw_block({{0x7F, 9}}));  // a block that must stay unread
        memory_stream stream(file);
        EXPECT_EQ(decode(stream.get(), c.n, c.bits, single), values) << c.bits << "-bit";
        EXPECT_EQ(veskfile_pos(stream.get()), static_cast<long>(data_size));
        int block_count = 0;
        for (std::size_t at = 0; at < data_size; ++block_count) at += 2 + (file[at] | file[at + 1] << 8);
        EXPECT_EQ(block_count, c.blocks);
    }
}

TEST(ItDecompress, SampleCutShortReadsOnlyItsBlocks) {
    std::vector<int> values(0x8000 * 2, 3);
    bytes file = it_fixture::compress(values, 8, false, 2);
    memory_stream stream(file);
    EXPECT_EQ(decode(stream.get(), 100, 8, single), std::vector<int>(100, 3));
    EXPECT_EQ(veskfile_pos(stream.get()), 2 + (file[0] | file[1] << 8));
}

// Every value that each width can hold, at every width, for both decoders.
TEST(ItDecompress, EveryValueAtEveryWidthRoundTrips) {
    for (int bits : {8, 16}) {
        const int range = 1 << bits;
        const std::size_t per_block = bits == 8 ? 0x8000 : 0x4000;
        for (int width = 1; width <= bits + 1; ++width) {
            std::vector<int> deltas;
            for (int delta = -range / 2; delta < range / 2; ++delta)
                if (it_fixture::fits_at(bits, width, delta)) deltas.push_back(delta);
            ASSERT_FALSE(deltas.empty());
            bytes file;
            std::vector<int> expected;
            for (std::size_t start = 0; start < deltas.size(); start += per_block) {
                block_encoder encoder(bits);
                if (width != encoder.width()) encoder.change_width(width);
                int sum = 0;
                for (std::size_t i = start; i < std::min(deltas.size(), start + per_block); ++i) {
                    encoder.put_value(deltas[i]);
                    sum = (sum + deltas[i]) & (range - 1);
                    expected.push_back(sum >= range / 2 ? sum - range : sum);
                }
                it_fixture::put_bytes(file, encoder.finish());
            }
            EXPECT_EQ(decode(file, static_cast<long>(expected.size()), bits, single), expected)
                << bits << "-bit, width " << width;
        }
    }
}

// Every change of width reaches the width it names.
TEST(ItDecompress, EveryWidthChangeRoundTrips) {
    for (int bits : {8, 16}) {
        for (int from = 1; from <= bits + 1; ++from) {
            for (int to = 1; to <= bits + 1; ++to) {
                if (to == from) continue;
                block_encoder encoder(bits);
                if (from != encoder.width()) encoder.change_width(from);
                encoder.put_value(0);
                encoder.change_width(to);
                // The largest positive value of the new width, then -1 where
                // it fits: both come out wrong if the width were not `to`.
                int top = 0;
                for (int v = 1; v < (1 << bits) / 2 && it_fixture::fits_at(bits, to, v); ++v) top = v;
                encoder.put_value(top);
                const bool negative = it_fixture::fits_at(bits, to, -1);
                if (negative) encoder.put_value(-1);
                std::vector<int> expected{0, top};
                if (negative) expected.push_back(top - 1);
                EXPECT_EQ(decode(encoder.finish(), static_cast<long>(expected.size()), bits, single), expected)
                    << bits << "-bit, " << from << " to " << to;
            }
        }
    }
}

TEST(ItDecompress, RandomSamplesRoundTripWithBothIntegrations) {
    std::mt19937 random(11);
    for (int bits : {8, 16}) {
        for (bool double_integration : {false, true}) {
            for (unsigned seed = 0; seed < 4; ++seed) {
                const std::size_t n = 1 + random() % 70000;
                std::vector<int> values(n);
                // A smooth wave with noise exercises small and large deltas.
                const int half = (1 << bits) / 2;
                int value = 0;
                for (auto &v : values) {
                    value += static_cast<int>(random() % 9) - 4;
                    if (random() % 50 == 0) value = static_cast<int>(random() % (2 * half)) - half;
                    value = std::clamp(value, -half, half - 1);
                    v = value;
                }
                const bytes file = it_fixture::compress(values, bits, double_integration, seed);
                EXPECT_EQ(decode(file, static_cast<long>(n), bits, double_integration ? twice : single), values)
                    << bits << "-bit, seed " << seed;
            }
        }
    }
}

}  // namespace

namespace {

// Storage that records how far a reader's data had to grow.
class recording_storage final : public vesk::sample_storage {
public:
    explicit recording_storage(std::size_t value_size) : value_size_(value_size) {}
    void *reserve(std::size_t values) override {
        if (values * value_size_ > data.size()) data.resize(values * value_size_, 0);
        largest = std::max(largest, values);
        return data.data();
    }
    std::vector<std::uint8_t> data;
    std::size_t largest = 0;

private:
    std::size_t value_size_;
};

vesk::it_decompress_result decode_growing(recording_storage &storage, int bits, std::size_t n, veskfile *f) {
    return bits == 8 ? vesk::it_decompress_8bit(storage, n, single, f) : vesk::it_decompress_16bit(storage, n, single, f);
}

// A block of `per_block` values of 4 that really holds them, as an encoder
// writes it.
bytes full_block(int bits) {
    return it_fixture::compress(std::vector<int>(bits == 8 ? 0x8000 : 0x4000, 4), bits, false, 1);
}

long size_of(const bytes &file) { return static_cast<long>(file.size()); }

TEST(ItDecompressGrowing, CoversWhatTheReadBlocksStandFor) {
    struct cover_case {
        const char *what;
        int bits;
        bytes file;
        std::size_t n;
        std::size_t covered;
        long bytes_read;  // where the stream stands afterwards; -1: the stream fails
    };
    auto joined = [](bytes first, const bytes &second) {
        it_fixture::put_bytes(first, second);
        return first;
    };
    const bytes full8 = full_block(8), full16 = full_block(16);
    const bytes one_value = raw_block({{4, 9}});
    const bytes invalid_small = raw_block({{4, 9}, {0x120, 9}});
    const bytes invalid_full = raw_block({{4, 9}, {0x120, 9}}, 0x8000 / 8);
    const cover_case cases[] = {
        {"every block read", 8, joined(full8, one_value), 0x8000 + 1, 0x8000 + 1, size_of(full8) + size_of(one_value)},
        {"every 16-bit block read", 16, joined(full16, raw_block({{4, 17}})), 0x4000 + 1, 0x4000 + 1,
         size_of(full16) + 5},
        // The block with the invalid width counts as far as its bits reach,
        // here its whole share; later ones are not read.
        {"invalid width", 8, joined(invalid_full, one_value), 3 * 0x8000, 0x8000, size_of(invalid_full)},
        // A block of 3 bytes stands for no more than 24 values.
        {"invalid width, small block", 8, joined(invalid_small, one_value), 3 * 0x8000, 24, size_of(invalid_small)},
        // The second block is missing: only the first counts.
        {"missing block", 8, full8, 0x8000 + 5, 0x8000, -1},
        // A block of 2 bytes holds at most 16 values: the sample ends there.
        {"block shorter than its share", 8, joined(one_value, full8), 3 * 0x8000, 16, size_of(one_value)},
        {"16-bit block shorter than its share", 16, joined(raw_block({{4, 17}}), full16), 3 * 0x4000, 24, 5},
        {"block of nothing", 8, joined(bytes{0, 0}, full8), 3 * 0x8000, 0, 2},
        {"16-bit block of nothing", 16, joined(bytes{0, 0}, full16), 3 * 0x4000, 0, 2},
        // Width 0 gives values from no bits; they count as one bit each.
        {"width 0", 8, joined(raw_block({{4, 9}, {0x1FF, 9}}), full8), 3 * 0x8000, 24, 5},
    };
    for (const cover_case &c : cases) {
        memory_stream stream(c.file);
        recording_storage storage(c.bits / 8);
        const vesk::it_decompress_result result = decode_growing(storage, c.bits, c.n, stream.get());
        EXPECT_EQ(result.covered, c.covered) << c.what;
        EXPECT_FALSE(result.out_of_memory) << c.what;
        EXPECT_EQ(veskfile_pos(stream.get()), c.bytes_read) << c.what;
        EXPECT_EQ(veskfile_error(stream.get()) != 0, c.bytes_read < 0) << c.what;
        // Storage never grows past what the blocks read stand for.
        EXPECT_LE(storage.largest, c.covered) << c.what;
        if (c.covered > 0) {
            EXPECT_EQ(storage.data[0], 4) << c.what;
        }
    }
}

// Blocks of every length up to 64 bytes, then of lengths spread up to and
// past where a block can hold its whole share: the sample grows by one value
// per bit and no further, the values are what the block's codes give, and
// only a block that holds its share lets the next one be read.
TEST(ItDecompressGrowing, BlockHoldsOneValuePerBitAtMost) {
    for (int bits : {8, 16}) {
        const std::size_t per_block = bits == 8 ? 0x8000 : 0x4000;
        const std::size_t value_size = static_cast<std::size_t>(bits / 8);
        std::vector<std::size_t> sizes;
        for (std::size_t size = 0; size <= 64; ++size) sizes.push_back(size);
        for (std::size_t size = 65; size < per_block / 8 - 1; size += 61) sizes.push_back(size);
        for (std::size_t size : {per_block / 8 - 1, per_block / 8, per_block / 8 + 1, std::size_t{65535}})
            sizes.push_back(size);
        const bytes next = raw_block({{4, bits + 1}});
        for (const std::size_t size : sizes) {
            // The value 1 leads the block where it fits, then zero bits: the
            // block's values are 1 followed by zero deltas.
            const bool leading_value = size * 8 >= static_cast<std::size_t>(bits + 1);
            bytes file = leading_value ? raw_block({{1, bits + 1}}, size) : raw_block({}, size);
            it_fixture::put_bytes(file, next);
            memory_stream stream(file);
            recording_storage storage(value_size);
            const vesk::it_decompress_result result = decode_growing(storage, bits, per_block + 1, stream.get());
            const std::size_t held = std::min(per_block, 8 * size);
            const bool whole_share = held == per_block;
            const std::string what = std::to_string(bits) + "-bit, " + std::to_string(size) + " bytes";
            ASSERT_EQ(result.covered, whole_share ? per_block + 1 : held) << what;
            ASSERT_LE(storage.largest, result.covered) << what;
            ASSERT_EQ(veskfile_pos(stream.get()), static_cast<long>(2 + size + (whole_share ? next.size() : 0)))
                << what;
            if (leading_value) {
                for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(storage.data[i * value_size], 1) << what << ", value " << i;
            }
            if (whole_share) {
                EXPECT_EQ(storage.data[per_block * value_size], 4) << what;
            }
        }
    }
}

}  // namespace
