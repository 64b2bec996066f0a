// Helpers for the XM reader's tests: XM files built in the test from a
// compact description, delta coding of sample data, memory streams, and a
// check of the invariants that the player relies on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/it_fixture.h"
#include "vesk.h"

namespace xm_fixture {

using bytes = std::vector<unsigned char>;

// An unpacked five-byte cell (note must be below 0x80).
bytes cell(int note, int instrument = 0, int volume = 0, int effect = 0, int parameter = 0);
// A packed cell: 0x80 | fields, then the values of the fields whose bits are
// set (bit 0 note ... bit 4 parameter), in that order.
bytes packed_cell(int fields, const std::vector<int> &values = {});
// Concatenation.
bytes join(const std::vector<bytes> &parts);

// Delta coding as XM stores sample data: each value minus the previous one.
bytes delta8(const std::vector<int> &values);
bytes delta16(const std::vector<int> &values);

struct envelope_desc {
    int type = 0;      // bit 0 on, bit 1 sustain, bit 2 loop
    int n_points = 0;  // as stored, may exceed the 12 points of the record
    int sustain = 0, loop_start = 0, loop_end = 0;
    std::vector<std::pair<int, int>> points;  // (tick, value); the first 12 are written
};

struct sample_desc {
    std::uint32_t length = 0, loop_start = 0, loop_length = 0;  // bytes, as stored
    int volume = 64, finetune = 0, type = 0, pan = 128, relative_note = 0;
    std::string name;
    bytes data;  // as stored; written after the instrument's sample headers
};

struct instrument_desc {
    std::string name;
    // Stored instead of the default (29 without samples, 263 with); the
    // bytes between what the reader consumes and this size are padding,
    // left out for a size above 64 KiB.
    std::optional<std::uint32_t> header_size;
    std::optional<int> stored_samples;  // stored instead of samples.size()
    std::uint32_t sample_header_size = 40;
    bytes keymap = bytes(96, 0);
    envelope_desc volume, pan;
    int vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    int fadeout = 0;
    std::vector<sample_desc> samples;
};

struct pattern_desc {
    pattern_desc(int rows = 64, bytes packed = {}) : rows(rows), packed(std::move(packed)) {}
    int rows;
    bytes packed;
    std::uint32_t header_length = 9;
    int packing_type = 0;
    std::optional<int> packed_size;  // stored instead of packed.size()
};

struct module_desc {
    std::string signature = "Extended Module: ";
    std::string name = "test module";
    int terminator = 0x1A;
    int version = 0x0104;
    std::uint32_t header_size = 276;
    bytes orders{0};
    std::optional<int> song_length;  // stored instead of orders.size()
    int restart = 0, channels = 2, flags = 1, speed = 6, tempo = 125;
    std::optional<int> stored_patterns, stored_instruments;
    std::vector<pattern_desc> patterns;
    std::vector<instrument_desc> instruments;

    bytes build() const;
};

// A module of one 1-row pattern and one instrument with one 8-bit sample of
// four values: a small file that has every part.
module_desc small_module();

using it_fixture::memory_stream;

struct model_deleter {
    void operator()(vesk_it_sigdata *model) const { _vesk_it_unload_sigdata(model); }
};
using model_ptr = std::unique_ptr<vesk_it_sigdata, model_deleter>;

struct kiv_deleter {
    void operator()(kiv *music) const { unload_kiv(music); }
};
using kiv_ptr = std::unique_ptr<kiv, kiv_deleter>;

// The XM reader's body on the bytes (no order repair): null on failure.
model_ptr read_model(const bytes &file);

// What breaks the invariants the player relies on in a model that a loader
// returned (its orders repaired), empty when none: orders naming patterns,
// data for every existing sample, loops within it, envelopes on only with
// nodes, and entries on channels 0 to 63 or ending a row.
std::string model_problems(const vesk_it_sigdata &model);

}  // namespace xm_fixture
