#include "formats/it_decompress.h"

#include <cstring>
#include <type_traits>

#include "core/memory.h"

namespace vesk {
namespace {

// The bit reader is process-wide, as the IT reader is not reentrant: the
// block in hand, the byte the next bit comes from, the end of the block and
// the unread bits of the current byte. The current byte is shifted right as
// bits are taken, so its value is always the value of its unread bits.
struct bit_reader_state {
    unsigned char *block = nullptr;
    unsigned char *current = nullptr;
    unsigned char *end = nullptr;
    int bits_left = 0;
};
bit_reader_state bit_reader;

// Widths of the two decoders. A code is `width` bits wide; the width starts
// at value_bits + 1, where the top bit tells a width change from a value.
template <int ValueBits>
struct it_codec {
    using value_type = std::conditional_t<ValueBits == 8, std::uint8_t, std::uint16_t>;
    static constexpr int start_width = ValueBits + 1;
    static constexpr std::size_t values_per_block = ValueBits == 8 ? 0x8000 : 0x4000;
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
template <int ValueBits>
block_outcome decode_block(typename it_codec<ValueBits>::value_type *out, std::size_t m,
                           bool double_integration) {
    using codec = it_codec<ValueBits>;
    using value_type = typename codec::value_type;
    int width = codec::start_width;
    value_type first = 0, second = 0;
    std::size_t decoded = 0;
    while (decoded < m) {
        if (width > codec::start_width) return block_outcome::invalid_width;
        const int x = it_read_bits(width);
        int value;
        if (width <= 6) {
            if (width >= 1 && x == 1 << (width - 1)) {
                width = changed_width(it_read_bits(codec::low_escape_bits) + 1, width);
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
        second = static_cast<value_type>(second + first);
        out[decoded++] = double_integration ? second : first;
    }
    return block_outcome::decoded;
}

template <int ValueBits>
it_decompress_result decompress(it_sample_storage &storage, std::size_t n, int compatible_version,
                                veskfile *f) {
    using codec = it_codec<ValueBits>;
    const bool double_integration = compatible_version == it_double_integration_version;
    std::size_t done = 0;
    while (done < n) {
        if (it_read_compressed_block(f) != 0) return {done, false};
        const std::size_t m = n - done < codec::values_per_block ? n - done : codec::values_per_block;
        auto *out = static_cast<typename codec::value_type *>(storage.reserve(done + m));
        if (!out) {
            it_free_compressed_block();
            return {done, true};
        }
        const block_outcome outcome = decode_block<ValueBits>(out + done, m, double_integration);
        it_free_compressed_block();
        done += m;
        if (outcome != block_outcome::decoded) return {done, false};
    }
    return {done, false};
}

// Storage of a caller that allocated and zero-filled the whole sample.
class fixed_storage final : public it_sample_storage {
public:
    explicit fixed_storage(void *data) : data_(data) {}
    void *reserve(std::size_t) override { return data_; }

private:
    void *data_;
};

}  // namespace

void it_free_compressed_block() {
    release(bit_reader.block);
    bit_reader = bit_reader_state{};
}

int it_read_compressed_block(veskfile *f) {
    it_free_compressed_block();
    const int length = veskfile_igetw(f);
    if (length < 0) return length;
    auto *block = static_cast<unsigned char *>(allocate(static_cast<std::size_t>(length)));
    if (!block) return -1;
    if (veskfile_getnc(reinterpret_cast<char *>(block), length, f) < length) {
        release(block);
        return -1;
    }
    bit_reader.block = block;
    bit_reader.current = block;
    bit_reader.end = block + length;
    bit_reader.bits_left = 8;
    return 0;
}

int it_read_bits(int n) {
    bit_reader_state &r = bit_reader;
    if (r.current >= r.end) return 0;
    if (n <= r.bits_left) {
        const int result = *r.current & ((1 << n) - 1);
        *r.current = static_cast<unsigned char>(*r.current >> n);
        r.bits_left -= n;
        return result;
    }
    // The unread bits of this byte come first, then whole bytes, then the
    // low bits of the byte where the code ends.
    int result = *r.current;
    int gathered = r.bits_left;
    int wanted = n - gathered;
    ++r.current;
    if (r.current == r.end) return result;
    while (wanted > 8) {
        result |= *r.current << gathered;
        gathered += 8;
        wanted -= 8;
        ++r.current;
        if (r.current == r.end) {
            r.bits_left = 8;
            return result;
        }
    }
    result |= (*r.current & ((1 << wanted) - 1)) << gathered;
    *r.current = static_cast<unsigned char>(*r.current >> wanted);
    r.bits_left = 8 - wanted;
    return result;
}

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

it_decompress_result it_decompress_8bit(it_sample_storage &storage, std::size_t n,
                                        int compatible_version, veskfile *f) {
    return decompress<8>(storage, n, compatible_version, f);
}

it_decompress_result it_decompress_16bit(it_sample_storage &storage, std::size_t n,
                                         int compatible_version, veskfile *f) {
    return decompress<16>(storage, n, compatible_version, f);
}

}  // namespace vesk
