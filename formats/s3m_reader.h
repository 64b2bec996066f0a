// The S3M reader's internal steps, shared by its source files:
//   s3m_read.cpp      header, channel settings, the part list and its walk,
//                     the entry points
//   s3m_patterns.cpp  packed pattern data
//   s3m_samples.cpp   sample headers and sample data
#pragma once
#include <cstddef>
#include <cstdint>

#include "vesk.h"

namespace vesk {

// Builds a model from the stream (standing at the module's first byte), or
// null after freeing everything it built. The order list is not repaired.
vesk_it_sigdata *s3m_read_sigdata(veskfile *f);

// One part of the file to read, kept in the order of its offset.
struct s3m_part_ref {
    enum kind : std::uint8_t { pattern = 2, sample = 3 };
    // A pattern, or a sample header (and, once that header has been read,
    // the sample's data).
    std::uint8_t part_type;
    // 0-based pattern or sample number.
    std::uint8_t part_index;
    // File offset of the part; for a sample whose header has been read, the
    // offset of its data.
    long part_offset;
    // The first sample-data entry to read after this part, and for a data
    // entry the next one after it (indices into the part list, -1 none).
    std::int16_t first_data;
    std::int16_t next_data;
};

// Negative, 0 or positive as a's offset is below, equal to or above b's.
int s3m_part_ref_compare(const s3m_part_ref &a, const s3m_part_ref &b);

// Moves forward to a file offset: 0 when the stream stands there or has been
// skipped to it, -1 when the stream is past it or the skip fails.
int s3m_seek_forward(veskfile *f, long offset);

// Packed rows of one pattern may take at most this many bytes.
constexpr std::size_t s3m_most_packed_bytes = 65535;
// The pattern buffer: the packed rows, and room for the row ends of rows
// that a short pattern's stored data do not reach.
constexpr std::size_t s3m_pattern_buffer_size = s3m_most_packed_bytes + 64;

// Reads a pattern part (the stream at its length word) into `pattern`,
// copying the packed rows through `buffer` (s3m_pattern_buffer_size bytes).
// The copy never reads an event that reaches the file offset `limit`, where
// the next part begins; rows it does not reach are empty. False fails the
// read (a stream failure, a pattern too large for the buffer).
bool s3m_read_pattern(vesk_it_pattern *pattern, unsigned char *buffer, long limit, veskfile *f);

// Unpacks `length` bytes of packed rows into the pattern's new entry array
// of `n_entries`: the events and row ends they keep (see row_events), as
// counted while they were copied. False when the data do not hold that many
// or the array cannot be allocated.
bool s3m_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t length,
                        std::size_t n_entries);

// What a sample header leaves for reading the sample's data.
struct s3m_sample_data_ref {
    long data_offset;             // 16 x the data pointer
    std::uint32_t stored_length;  // values per channel in the file
    std::uint32_t frames;         // frames to keep: the length, cut to the loop end
};

// Reads the sample header at the stream's position into `sample` and checks
// its loop. False fails the read (a stream failure, packed data, an AdLib
// instrument).
bool s3m_read_sample_header(vesk_it_sample *sample, s3m_sample_data_ref *ref, veskfile *f);

// Reads the data of an existing sample at the stream's position: the ref's
// frames out of its stored values per channel, made signed unless
// `signed_data`. False fails the read (a stream failure, no memory).
bool s3m_read_sample_data(vesk_it_sample *sample, const s3m_sample_data_ref &ref, bool signed_data,
                          veskfile *f);

}  // namespace vesk
