// S3M files built in the test, part by part, with their parts placed in any
// order and their pointers overridable, so that a test can show what a real
// file never does.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/it_fixture.h"

namespace s3m_fixture {

using it_fixture::bytes;

struct sample_plan {
    unsigned type = 1;  // 0 empty slot, 1 sampled, 2 and up AdLib
    std::string filename, name;  // at most 12 and 28 characters
    std::uint32_t length = 0, loop_start = 0, loop_end = 0, c2_speed = 8363;
    unsigned volume = 64, packing = 0, flags = 0;  // flags: 1 loop, 2 stereo, 4 16-bit
    std::string magic = "SCRS";
    bytes data;  // as stored
};

// One packed event; the fields left at -1 are absent.
struct event {
    unsigned channel = 0;
    int note = -1, instrument = 0;  // note and instrument come together
    int volume = -1;
    int effect = -1, value = 0;
};

// The packed bytes of a pattern: `rows[r]` holds the events of row r; every
// row of the 64 ends with a 0 byte.
bytes packed_pattern(const std::vector<std::vector<event>> &rows);

struct module_plan {
    enum part_kind { sample_header, pattern, sample_data };
    using part = std::pair<part_kind, int>;

    std::string name = "test song";
    unsigned end_of_text = 0x1A, file_type = 16;
    std::string magic = "SCRM";
    unsigned sample_format = 2;  // 1 signed data, else unsigned
    unsigned global_volume = 64, speed = 6, tempo = 125, default_pan_flag = 0;
    unsigned char channel_settings[32];
    bytes pan_table;  // written after the pointers when not empty
    bytes orders{0, 255};
    std::vector<sample_plan> samples;
    std::vector<bytes> patterns;  // packed rows; an empty one is stored with pointer 0
    // Counts written instead of the true ones (-1: the true count).
    int stored_orders = -1, stored_samples = -1, stored_patterns = -1;
    // The order in which the parts are stored, each at the next 16-byte
    // boundary; empty: sample headers, patterns, sample data.
    std::vector<part> layout;
    // Pointers written instead of the true ones: sample header and pattern
    // pointers, and the data pointers (24 bits) in sample headers.
    std::vector<std::pair<part, unsigned>> pointer_override;
    // Bytes between the tables and the first part.
    std::size_t gap = 0;

    module_plan();
    bytes build() const;
};

// A module with one 8-bit sample and one pattern that plays it.
module_plan minimal_module();

}  // namespace s3m_fixture
