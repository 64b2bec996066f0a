// MOD files built in the test: header, sample headers, order table,
// signature, patterns of cells and sample data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/it_fixture.h"

namespace mod_fixture {

using it_fixture::bytes;

struct sample_plan {
    std::string name;
    unsigned length_words = 0, finetune = 0, volume = 64, loop_start_words = 0, loop_length_words = 0;
    bytes data;  // as stored; normally 2 x length_words bytes
};

// One cell of a pattern: sample number 0 to 255, period 0 to 4095, effect 0
// to 15 and its parameter.
struct cell {
    unsigned sample = 0, period = 0, effect = 0, value = 0;
};
bytes cell_bytes(const cell &c);

struct module_plan {
    std::string name = "test mod";
    // Empty: no signature, 15 sample headers. Otherwise 31 headers and these
    // four bytes at 1080.
    std::string signature = "M.K.";
    std::vector<sample_plan> samples;  // padded to 15 or 31 with empty ones
    unsigned song_length = 1, restart = 0;
    bytes order_table{0};               // padded to 128 with zeros
    std::vector<bytes> patterns;        // stored as given, one after another
    int channels = 4;                   // for pattern()
    // A pattern of 64 rows of `channels` cells, `cells[row][channel]`.
    bytes pattern(const std::vector<std::vector<cell>> &cells) const;
    bytes build() const;
};

// A 4-channel module with one 8-bit sample and one pattern that plays it.
module_plan minimal_module();

}  // namespace mod_fixture
