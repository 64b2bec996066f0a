// Decoding of IT's compressed sample data: blocks of variable-width delta
// codes, packed least significant bit first.
//
// A sample's compressed data are blocks one after another:
//   offset 0  2 bytes  block length B (little-endian)
//   offset 2  B bytes  the packed codes
// An 8-bit sample takes up to 0x8000 values from each block, a 16-bit one
// up to 0x4000; the last block holds what remains. Every block starts the
// code width and both integrators afresh. No block stands for more values
// than it has bits: one with fewer bits than its share gives one value per
// bit and ends the sample's data, so what a sample grows to follows the
// bytes that were read.
#pragma once
#include "vesk.h"
#include "formats/sample_data.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

// The compatible version that selects two integrations instead of one.
constexpr int it_double_integration_version = 0x215;

struct it_bit_reader;

// Frees the reader's block; the reader then stands at no block.
void it_free_compressed_block(it_bit_reader &reader);

// The block in hand and the position of its next unread bit. Each decoding
// has a reader of its own, so any number of modules load at once. Codes
// are taken least significant bit first; bits past the end of the block
// read as 0, so a code cut off by the end keeps the bits that were there and
// every later read gives 0.
struct it_bit_reader {
    unsigned char *block = nullptr;  // followed by a few zero bytes of padding
    std::size_t size = 0;            // bytes in the block
    std::size_t position = 0;        // next bit

    it_bit_reader() = default;
    it_bit_reader(const it_bit_reader &) = delete;
    it_bit_reader &operator=(const it_bit_reader &) = delete;
    ~it_bit_reader() { it_free_compressed_block(*this); }
};

// Loads the next block into the reader, in place of the one it held. 0 when
// it stands at the block's first bit; the negative result of veskfile_igetw
// when the length cannot be read; -1 when the buffer cannot be allocated or
// the block is shorter than its length.
int it_read_compressed_block(it_bit_reader &reader, veskfile *f);

// The next n bits (0 to 17) of the reader's block, first bit lowest; bits
// past the end of the block read as 0.
int it_read_bits(it_bit_reader &reader, int n);

// Fill up to n values of a zero-filled array; values that cannot be decoded
// (an unreadable block, an invalid width) stay 0. The caller checks the
// stream's state afterwards.
void it_decompress_8bit(void *data, long n, int compatible_version, veskfile *f);
void it_decompress_16bit(void *data, long n, int compatible_version, veskfile *f);

// How a sample's decoding ended, for readers that grow the data as blocks
// arrive.
struct it_decompress_result {
    // Values that the blocks read so far stand for: n when every block was
    // decoded; less when a block could not be read, held an invalid width or
    // had fewer bits than its share of values (the undecoded values of the
    // block in hand, up to one per bit, are 0 and counted).
    std::size_t covered;
    bool out_of_memory;  // the sample's own storage could not grow
};

it_decompress_result it_decompress_8bit(sample_storage &storage, std::size_t n,
                                        int compatible_version, veskfile *f);
it_decompress_result it_decompress_16bit(sample_storage &storage, std::size_t n,
                                         int compatible_version, veskfile *f);

}  // namespace vesk
