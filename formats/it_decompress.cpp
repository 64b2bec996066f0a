#include "formats/it_decompress.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/memory.h"

namespace vesk {
namespace {

// A code is read through a 32-bit window from its first byte (7 bits of
// shift and 17 of code fit); the zero bytes after the block keep the window
// inside the allocation.
constexpr std::size_t window_padding = 4;

// The n bits (0 to 17) at `position` of a block, and the position moved on.
inline int take_bits(const unsigned char *block, std::size_t size, std::size_t &position, int n) {
    const std::size_t byte = position >> 3;
    const int shift = static_cast<int>(position & 7);
    position += static_cast<std::size_t>(n);
    if (byte >= size) return 0;
    const std::uint32_t window = static_cast<std::uint32_t>(block[byte]) |
                                 static_cast<std::uint32_t>(block[byte + 1]) << 8 |
                                 static_cast<std::uint32_t>(block[byte + 2]) << 16 |
                                 static_cast<std::uint32_t>(block[byte + 3]) << 24;
    return static_cast<int>((window >> shift) & ((1u << n) - 1));
}

// Widths of the two decoders. A code is `width` bits wide; the width starts
// at value_bits + 1, where the top bit tells a width change from a value.
template <int ValueBits>
struct it_codec {
    using value_type = std::conditional_t<ValueBits == 8, std::uint8_t, std::uint16_t>;
    static constexpr int start_width = ValueBits + 1;
    static constexpr std::size_t values_per_block = ValueBits == 8 ? 0x8000 : 0x4000;
    // The narrowest code that gives a value is one bit: at width 1 the code
    // 0 is the value 0 (and 1 the escape). So a block holds at most one value
    // per bit, and no block may stand for more values than that. Width 0
    // gives values from no bits at all; it is reached only by an explicit
    // change from the starting width, and its values count as one bit each.
    static constexpr std::size_t least_value_bits = 1;
    // Widths 1 to 6 escape with the code 2^(w-1) followed by this many bits.
    static constexpr int low_escape_bits = ValueBits == 8 ? 3 : 4;
};

int sign_extend(int x, int width) {
    if (width == 0) return 0;
    const int sign = 1 << (width - 1);
    return (x ^ sign) - sign;
}

// A new width t (1 to value_bits) never equals the old one: values of t at
// or above it are raised by one, so every width but the current is reachable.
int changed_width(int t, int width) { return t < width ? t : t + 1; }

enum class block_outcome { decoded, unreadable, invalid_width };

// Decodes m values from the block in hand into out (wrapping arithmetic of
// the sample's width), integrating once or twice.
template <int ValueBits, bool DoubleIntegration>
block_outcome decode_block(it_bit_reader &reader, typename it_codec<ValueBits>::value_type *out, std::size_t m) {
    using codec = it_codec<ValueBits>;
    using value_type = typename codec::value_type;
    const unsigned char *const block = reader.block;
    const std::size_t size = reader.size;
    std::size_t position = reader.position;
    int width = codec::start_width;
    value_type first = 0, second = 0;
    std::size_t decoded = 0;
    block_outcome outcome = block_outcome::decoded;
    while (decoded < m) {
        if (width > codec::start_width) {
            outcome = block_outcome::invalid_width;
            break;
        }
        const int x = take_bits(block, size, position, width);
        int value;
        if (width <= 6) {
            if (width >= 1 && x == 1 << (width - 1)) {
                width = changed_width(take_bits(block, size, position, codec::low_escape_bits) + 1, width);
                continue;
            }
            value = sign_extend(x, width);
        } else if (width < codec::start_width) {
            const int border = (((1 << ValueBits) - 1) >> (codec::start_width - width)) - ValueBits / 2;
            if (x > border && x <= border + ValueBits) {
                width = changed_width(x - border, width);
                continue;
            }
            value = width < ValueBits ? sign_extend(x, width) : x;
        } else {
            if (x & (1 << ValueBits)) {
                width = (x + 1) & 0xFF;
                continue;
            }
            value = x;
        }
        first = static_cast<value_type>(first + value);
        if constexpr (DoubleIntegration) {
            second = static_cast<value_type>(second + first);
            out[decoded++] = second;
        } else {
            out[decoded++] = first;
        }
    }
    reader.position = position;
    return outcome;
}

template <int ValueBits>
it_decompress_result decompress(sample_storage &storage, std::size_t n, int compatible_version,
                                veskfile *f) {
    using codec = it_codec<ValueBits>;
    const bool double_integration = compatible_version == it_double_integration_version;
    it_bit_reader reader;
    std::size_t done = 0;
    while (done < n) {
        if (it_read_compressed_block(reader, f) != 0) return {done, false};
        const std::size_t wanted = std::min(n - done, codec::values_per_block);
        // Memory follows the bits that arrived: a block too short for its
        // share of values gives what its bits can hold and ends the sample.
        const std::size_t m = std::min(wanted, reader.size * 8 / codec::least_value_bits);
        block_outcome outcome = block_outcome::decoded;
        if (m > 0) {
            auto *out = static_cast<typename codec::value_type *>(storage.reserve(done + m));
            if (!out) return {done, true};
            outcome = double_integration ? decode_block<ValueBits, true>(reader, out + done, m)
                                         : decode_block<ValueBits, false>(reader, out + done, m);
        }
        it_free_compressed_block(reader);
        done += m;
        if (outcome != block_outcome::decoded || m < wanted) return {done, false};
    }
    return {done, false};
}

// Storage of a caller that allocated and zero-filled the whole sample.
class fixed_storage final : public sample_storage {
public:
    explicit fixed_storage(void *data) : data_(data) {}
    void *reserve(std::size_t) override { return data_; }

private:
    void *data_;
};

}  // namespace

void it_free_compressed_block(it_bit_reader &reader) {
    release(reader.block);
    reader.block = nullptr;
    reader.size = 0;
    reader.position = 0;
}

int it_read_compressed_block(it_bit_reader &reader, veskfile *f) {
    it_free_compressed_block(reader);
    const int length = veskfile_igetw(f);
    if (length < 0) return length;
    auto *block = static_cast<unsigned char *>(allocate(static_cast<std::size_t>(length) + window_padding));
    if (!block) return -1;
    std::memset(block + length, 0, window_padding);
    if (veskfile_getnc(reinterpret_cast<char *>(block), length, f) < length) {
        release(block);
        return -1;
    }
    reader.block = block;
    reader.size = static_cast<std::size_t>(length);
    reader.position = 0;
    return 0;
}

int it_read_bits(it_bit_reader &reader, int n) { return take_bits(reader.block, reader.size, reader.position, n); }

void it_decompress_8bit(void *data, long n, int compatible_version, veskfile *f) {
    if (n <= 0) return;
    fixed_storage storage(data);
    decompress<8>(storage, static_cast<std::size_t>(n), compatible_version, f);
}

void it_decompress_16bit(void *data, long n, int compatible_version, veskfile *f) {
    if (n <= 0) return;
    fixed_storage storage(data);
    decompress<16>(storage, static_cast<std::size_t>(n), compatible_version, f);
}

it_decompress_result it_decompress_8bit(sample_storage &storage, std::size_t n,
                                        int compatible_version, veskfile *f) {
    return decompress<8>(storage, n, compatible_version, f);
}

it_decompress_result it_decompress_16bit(sample_storage &storage, std::size_t n,
                                         int compatible_version, veskfile *f) {
    return decompress<16>(storage, n, compatible_version, f);
}

}  // namespace vesk
