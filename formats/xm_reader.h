// The XM reader: its file layout and the steps its source files share.
//   xm_read.cpp         file header, order table, entry points, finishing
//   xm_patterns.cpp     pattern headers and packed cells
//   xm_instruments.cpp  instruments, envelopes and sample headers
//   xm_samples.cpp      delta-coded sample data
//
// An XM file is read strictly forward, in this order (all numbers unsigned
// little-endian unless marked signed):
//
//   file header, 336 bytes
//     0   17  "Extended Module: "
//     17  20  module name
//     37   1  0x1A
//     38  20  tracker name (skipped)
//     58   2  version, 0x0104
//     60   4  header size from offset 60, 276
//     64   2  song length (orders), 1 to 256
//     66   2  restart position (low 8 bits used)
//     68   2  channels, at most 64
//     70   2  patterns, at most 256
//     72   2  instruments, at most 128
//     74   2  flags: bit 0 linear frequency slides
//     76   2  default speed (0 means 6)
//     78   2  default tempo
//     80 256  order table (song length entries used)
//   per pattern
//     0    4  pattern header length, 9
//     4    1  packing type, 0
//     5    2  rows
//     7    2  packed data size, then that many bytes of cells
//   per instrument
//     0    4  instrument header size, counted from its first byte
//     4   22  instrument name
//     26   1  instrument type (skipped)
//     27   2  samples, at most 16; the header goes on only when nonzero:
//     29   4  sample header size, 40
//     33  96  keymap: sample (0-based in the instrument) of notes 0 to 95
//     129 48  volume envelope: 12 points of (tick word, value word)
//     177 48  panning envelope, alike
//     225  1  volume points          226  1  panning points
//     227  1  volume sustain point   228  1  volume loop start
//     229  1  volume loop end        230  1  panning sustain point
//     231  1  panning loop start     232  1  panning loop end
//     233  1  volume envelope type   234  1  panning envelope type
//             (bit 0 on, bit 1 sustain, bit 2 loop)
//     235  1  vibrato type 0 to 3    236  1  vibrato sweep
//     237  1  vibrato depth          238  1  vibrato rate
//     239  2  volume fadeout         241  2  reserved
//     then the rest of the header size is skipped, the instrument's sample
//     headers follow, and after them its sample data in the same order.
//   per sample header, 40 bytes
//     0    4  length in bytes         4  4  loop start in bytes
//     8    4  loop length in bytes   12  1  volume
//     13   1  finetune (signed)      14  1  type: bits 0-1 loop kind (1
//             forward, 2 or 3 ping-pong), bit 4 16-bit, bit 5 stereo
//     15   1  panning                16  1  relative note (signed)
//     17   1  reserved               18 22  sample name
//   sample data: delta-coded values, bytes or words; a stereo sample holds
//   all its left values, then all its right values.
#pragma once
#include "vesk.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

namespace xm {

// File header.
inline constexpr char signature[] = "Extended Module: ";
inline constexpr long signature_size = 17;
inline constexpr long module_name_size = 20;
inline constexpr int name_terminator = 0x1A;
inline constexpr long tracker_name_size = 20;
inline constexpr int supported_version = 0x0104;
inline constexpr long file_header_size = 276;
inline constexpr int max_orders = 256;
inline constexpr int order_table_size = 256;
inline constexpr int max_channels = 64;
inline constexpr int max_patterns = 256;
inline constexpr int max_instruments = 128;
inline constexpr int flag_linear_slides = 0x01;
inline constexpr int default_speed = 6;

// Pattern header and cells.
inline constexpr long pattern_header_length = 9;
inline constexpr int packing_type = 0;
// The largest packed pattern accepted: 256 rows of unpacked five-byte cells.
inline constexpr std::size_t max_packed_bytes_per_channel = 256 * 5;
inline constexpr int cell_packed = 0x80;          // else the byte starts a five-byte cell
inline constexpr int cell_fields = 5;             // note, instrument, volume, effect, parameter
inline constexpr int cell_field_bits = 0x1F;      // of a packed cell: which fields follow
inline constexpr int note_key_off = 97;
inline constexpr int volume_column_first = 0x10;  // 0x00 to 0x0F do nothing
inline constexpr int volume_column_gap_first = 0x51; // 0x51 to 0x5F do nothing
inline constexpr int volume_column_gap_last = 0x5F;

// Instrument header.
inline constexpr long instrument_fixed_bytes = 29;        // read of one without samples
inline constexpr long instrument_with_samples_bytes = 243; // read of one with samples
inline constexpr long instrument_name_size = 22;
inline constexpr int max_samples_per_instrument = 16;
inline constexpr long sample_header_size = 40;
inline constexpr int keymap_notes = 96;
inline constexpr int envelope_points = 12;
inline constexpr int envelope_point_bytes = 4;
inline constexpr int max_envelope_value = 64;
inline constexpr int pan_envelope_centre = 32;  // panning point values 0 to 64 become -32 to 32
inline constexpr int envelope_type_on = 0x01;
inline constexpr int envelope_type_sustain = 0x02;
inline constexpr int envelope_type_loop = 0x04;
inline constexpr int max_vibrato_type = 3;
inline constexpr long reserved_word_size = 2;

// Sample header.
inline constexpr long sample_name_size = 22;
inline constexpr int sample_loop_forward = 0x01;
inline constexpr int sample_loop_pingpong = 0x02;
inline constexpr int sample_16bit = 0x10;
inline constexpr int sample_stereo = 0x20;

}  // namespace xm

// Builds a model from the stream at the module's first byte, or null after
// freeing everything it built. The order list is not yet repaired.
vesk_it_sigdata *xm_read_sigdata(veskfile *f);

// Reads the n_patterns pattern records of the model (allocated, with no
// entries) for a module of n_channels channels. False fails the read; what
// was built stays in the model for its unload.
bool xm_read_patterns(vesk_it_sigdata *sigdata, int n_channels, veskfile *f);

// Turns `size` bytes of packed cells into the pattern's entries, checking the
// complete rows they hold against the pattern's n_rows. False when the rows
// do not match or the entry array cannot be allocated (nothing is then
// allocated).
bool xm_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t size, int n_channels);

// Reads the instrument at `index` (the model's instrument array is allocated)
// with its sample headers and data, appending its samples to the model's
// sample array. False fails the read; the model keeps what was built.
bool xm_read_instrument(vesk_it_sigdata *sigdata, int index, veskfile *f);

// What a sample header leaves for the data step: the bytes of the stored
// length that the frame count drops, skipped after the data.
struct xm_sample_extra {
    int trailing_bytes;
};

// An instrument's auto-vibrato, which every one of its samples takes.
struct xm_vibrato {
    int type, sweep, depth, rate;
};

// Reads one 40-byte sample header into `sample` (all zero on entry), with
// the auto-vibrato of its instrument. False fails the read.
bool xm_read_sample_header(vesk_it_sample *sample, xm_sample_extra *extra, const xm_vibrato &vibrato, veskfile *f);

// Reads one sample's data as its header announced, cutting what lies past a
// loop's end. Memory grows with the data that arrives, so a header that
// announces more than the stream holds fails without a large allocation.
// False fails the read; data read so far stays in the sample for its unload.
bool xm_read_sample_data(vesk_it_sample *sample, const xm_sample_extra &extra, veskfile *f);

// Skips n bytes, also more than a long can count. False when the stream fails.
bool xm_skip(veskfile *f, std::uint64_t n);

}  // namespace vesk
