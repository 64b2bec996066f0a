// The IT reader's internal steps, shared by its source files:
//   it_load.cpp         the exported readers and loaders
//   it_read.cpp         header, offset tables, the forward-only part walk
//   it_samples.cpp      sample headers and sample data
//   it_instruments.cpp  instruments, envelopes, the MIDI configuration
//   it_patterns.cpp     packed pattern data
//   it_decompress.cpp   compressed sample data (it_decompress.h)
#pragma once
#include "vesk.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

// Builds a model from the stream, or null after freeing everything it built.
// The order list is repaired by the shared tail (make_module_kiv).
vesk_it_sigdata *it_read_sigdata(veskfile *f);

// Moves forward to a file offset: 0 when the stream stands there, -1 when the
// offset lies behind the stream's position or the skip fails.
int it_seek_forward(veskfile *f, long target);

// One part of the file to read, in the order of its offset.
struct it_part_ref {
    enum kind_type : std::uint8_t { song_message = 1, instrument = 2, pattern = 3, sample = 4 };
    std::uint8_t kind;
    // 0-based number of the instrument, pattern or sample.
    std::uint8_t index;
    // The part's file offset; once a sample header has been read, the
    // offset of that sample's data.
    long offset;
    // The sample-data reads attached to this part (record indices, -1 none),
    // and the link to the next record in the list this one belongs to.
    std::int16_t data_head;
    std::int16_t data_next;
};

// Negative, 0 or positive as a's offset is below, equal to or above b's.
int it_part_ref_compare(const it_part_ref &a, const it_part_ref &b);

// Reads one 82-byte envelope record and validates its loops: 0, or 1 when
// the stream has failed.
int it_read_envelope(vesk_it_envelope *envelope, veskfile *f);

// Reads an instrument part at the stream's position, in the new format for a
// compatible version of 0x200 or more, else in the old one. `number` is the
// 0-based instrument index (shown in the old format's envelope dump).
// False fails the load.
bool it_read_instrument(vesk_it_instrument *instrument, int number, int compatible_version,
                        veskfile *f);

// Reads the embedded MIDI configuration into a new record, or null (no
// memory, a failed stream or a short macro string).
vesk_it_midi *it_read_midi_configuration(veskfile *f);

// Parses one 32-character macro string into at most 16 bytes; in a
// parametered macro (z_mask given) each "z" marks its byte in the mask.
// Returns the byte count.
int it_parse_macro(const char text[32], unsigned char bytes[16], std::uint16_t *z_mask);

// The largest packed pattern.
constexpr std::size_t it_pattern_buffer_size = 65536;

// Reads a pattern part (the stream at its first byte) into `pattern`, using
// `buffer` (it_pattern_buffer_size bytes) for the packed data. False fails
// the load.
bool it_read_pattern(vesk_it_pattern *pattern, unsigned char *buffer, veskfile *f);

// Unpacks `length` bytes of packed rows into a new entry array (null when
// there are no entries). False when the array cannot be allocated.
bool it_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t length);

// The sample-header step: reads the header at the stream's position into
// `sample`, validates and cuts its loops and returns the conversion byte and
// the data offset. False fails the load.
struct it_sample_header_extra {
    int conversion;
    long data_offset;
};
bool it_read_sample_header(vesk_it_sample *sample, it_sample_header_extra *extra, veskfile *f);

// Reads the data of a sample whose header has been read, the stream standing
// at the data. False fails the load.
bool it_read_sample_data(vesk_it_sample *sample, int conversion, int compatible_version,
                         veskfile *f);

}  // namespace vesk
