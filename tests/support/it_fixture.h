// Helpers for the IT reader's tests: little-endian byte builders, memory
// streams, and an encoder of IT-compressed sample blocks written from the
// format's definition, so decoders can be checked by round trips.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vesk.h"

namespace it_fixture {

using bytes = std::vector<unsigned char>;

void put_byte(bytes &out, unsigned value);
void put_word(bytes &out, unsigned value);
void put_long(bytes &out, std::uint32_t value);
void put_big_long(bytes &out, std::uint32_t value);
// `text` padded with NULs (or cut) to `size` bytes.
void put_text(bytes &out, const std::string &text, std::size_t size);
void put_bytes(bytes &out, const bytes &more);
// Writes a 32-bit little-endian value at `offset` of `out`.
void patch_long(bytes &out, std::size_t offset, std::uint32_t value);

// A stream over a copy of the bytes, closed with the object.
class memory_stream {
public:
    explicit memory_stream(const bytes &data);
    ~memory_stream();
    memory_stream(const memory_stream &) = delete;
    memory_stream &operator=(const memory_stream &) = delete;
    veskfile *get() const { return stream_; }

private:
    bytes data_;
    veskfile *stream_;
};

// Packs codes least significant bit first, as IT's compressed blocks hold them.
class bit_writer {
public:
    void put(std::uint32_t value, int width);
    bytes finish() const { return data_; }

private:
    bytes data_;
    int used_ = 8;  // bits used in the last byte
};

// True when `delta` (a value of the sample's width, wrapped to signed) can
// be written as a value at `width`.
bool fits_at(int value_bits, int width, int delta);

// Writes the codes of one compressed block for 8-bit (value_bits 8) or
// 16-bit (16) samples. The width starts at value_bits + 1.
class block_encoder {
public:
    explicit block_encoder(int value_bits);
    int width() const { return width_; }
    // Emits the code that changes the width to new_width (which must differ
    // from the current width; 0 and widths above the start are allowed only
    // from the starting width).
    void change_width(int new_width);
    // True when `delta` (a value of the sample's width, wrapped) can be
    // written at the current width.
    bool fits(int delta) const;
    // Emits `delta` at the current width (fits() must hold).
    void put_value(int delta);
    // Emits a raw code of the current width.
    void put_code(std::uint32_t code) { bits_.put(code, width_); }
    // The block with its length word.
    bytes finish() const;

private:
    int value_bits_;
    int width_;
    bit_writer bits_;
};

// Compresses values into blocks (0x8000 values per block for 8-bit data,
// 0x4000 for 16-bit) with one or two integrations; widths are picked from
// `seed` so that every width gets used.
bytes compress(const std::vector<int> &values, int value_bits, bool double_integration,
               unsigned seed);

}  // namespace it_fixture
