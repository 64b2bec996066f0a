// Helpers for the IT reader's tests: little-endian byte builders, memory
// streams, and an encoder of IT-compressed sample blocks written from the
// format's definition, so decoders can be checked by round trips.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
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

// The events of one row of a pattern (without the row end).
std::vector<vesk_it_entry> row_events(const vesk_it_pattern &pattern, int row);

// One event of IT's packed rows, stored with a mask byte of its own that
// names the fields given; the fields left at -1 are absent.
struct packed_event {
    unsigned channel = 0;
    int note = -1, instrument = -1, volume = -1, effect = -1, value = 0;
};
// The packed bytes of `rows`, each closed by a row end.
bytes packed_rows(const std::vector<std::vector<packed_event>> &rows);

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

// A compressed block of raw codes, each given with its width, followed by
// zero bits up to `size` bytes; with its length word.
bytes raw_block(std::initializer_list<std::pair<std::uint32_t, int>> codes, std::size_t size = 0);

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

// ---------------------------------------------------------------------------
// IT files built in the test.

struct envelope_fields {
    unsigned flags = 0;
    unsigned node_count = 0;  // as stored; may claim more than the 25 nodes the record holds
    unsigned loop_start = 0, loop_end = 0, sus_loop_start = 0, sus_loop_end = 0;
    std::vector<std::pair<int, unsigned>> nodes;  // (value, tick), at most 25 written
};

// An instrument record of the new format (550 bytes).
struct instrument_fields {
    std::string name, filename;
    unsigned new_note_action = 0, dup_check_type = 0, dup_check_action = 0, fadeout = 0;
    unsigned pp_separation = 0, pp_centre = 60, global_volume = 128, default_pan = 32;
    unsigned random_volume = 0, random_pan = 0, filter_cutoff = 0, filter_resonance = 0;
    // (note, sample) for notes 0 to 119; empty: note i plays note i of sample 1.
    std::vector<std::pair<unsigned, unsigned>> keyboard;
    envelope_fields volume, pan, pitch;
};
bytes new_instrument(const instrument_fields &fields);
bytes envelope_record(const envelope_fields &fields);

// An instrument record of the old format (554 bytes).
struct old_instrument_fields {
    std::string name, filename;
    unsigned envelope_flags = 0, loop_start = 0, loop_end = 0, sus_loop_start = 0, sus_loop_end = 0;
    unsigned stored_fadeout = 0, new_note_action = 0, dup_check_type = 0;
    std::vector<std::pair<unsigned, unsigned>> keyboard;
    std::vector<std::pair<unsigned, int>> nodes;  // (tick, value), 25 written
};
bytes old_instrument(const old_instrument_fields &fields);

// An embedded MIDI configuration: `records` skipped 8-byte records, the
// 288 skipped bytes, then the 16 + 128 macro strings (missing ones empty).
bytes midi_configuration(unsigned records, const std::vector<std::string> &sf_macros,
                         const std::vector<std::string> &z_macros);

struct sample_fields {
    std::string name, filename;
    unsigned flags = VESK_IT_SAMPLE_EXISTS;
    unsigned global_volume = 64, default_volume = 64, default_pan = 0x20, conversion = 0x01;
    std::uint32_t length = 0, loop_start = 0, loop_end = 0, C5_speed = 8363;
    std::uint32_t sus_loop_start = 0, sus_loop_end = 0;
    unsigned vibrato_speed = 0, vibrato_depth = 0, vibrato_rate = 0, vibrato_waveform = 0;
    bytes data;  // as stored in the file
};

struct pattern_fields {
    bool empty = false;  // stored with offset 0
    unsigned rows = 64;
    bytes packed;
};

struct module_fields {
    enum part_kind { message, instrument, sample_header, pattern, sample_data };
    using part = std::pair<part_kind, int>;

    std::string name;
    unsigned writer_version = 0x0214, compatible_version = 0x0214;
    unsigned flags = 0x0D, special = 0;
    unsigned global_volume = 128, mixing_volume = 48, speed = 6, tempo = 125, separation = 128;
    unsigned char channel_pan[64], channel_volume[64];
    bytes orders{0, 255};
    std::string song_message;  // stored when special bit 0 is set
    std::vector<bytes> instruments;
    std::vector<sample_fields> samples;
    std::vector<pattern_fields> patterns;
    bytes midi;  // written after the offset tables
    // The order in which the parts are stored; empty: message, instruments,
    // sample headers, patterns, sample data.
    std::vector<part> layout;
    // Offsets written instead of the true ones (tables and data offsets).
    std::vector<std::pair<part, std::uint32_t>> offset_override;
    // Bytes stored between the tables and the first part.
    std::size_t gap = 0;

    module_fields();
    bytes build() const;
};

// Reads a model with the IT reader's body; null on failure.
struct model_deleter {
    void operator()(vesk_it_sigdata *model) const { _vesk_it_unload_sigdata(model); }
};
using model_ptr = std::unique_ptr<vesk_it_sigdata, model_deleter>;
model_ptr read_model(const bytes &file);

// What breaks the invariants the player relies on (empty when none): data
// for every existing sample, loops within it, envelopes within 25 nodes,
// order entries and events in range.
std::string model_problems(const vesk_it_sigdata &model);

// The corpus modules whose names end in `extension`, sorted, and a file's bytes.
std::vector<std::filesystem::path> corpus_modules(const std::string &extension);
bytes read_file(const std::filesystem::path &path);

// A one-pattern module with one sample, the minimum a test starts from.
module_fields minimal_module();

}  // namespace it_fixture
