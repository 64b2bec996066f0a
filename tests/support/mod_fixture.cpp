/*
 * Lays out a MOD file byte by byte from a module_plan. Cells become four bytes each in
 * cell_bytes(), pattern() joins them into a block of 64 rows, and build() writes headers, order
 * table, signature, patterns and sample data in file order. Lengths in the headers come from the
 * plan, not from the data, so a test can make the two disagree.
 */
#include "support/mod_fixture.h"

namespace mod_fixture {

using it_fixture::put_byte;
using it_fixture::put_bytes;
using it_fixture::put_text;

namespace {
void put_big_word(bytes &out, unsigned value) {
    put_byte(out, (value >> 8) & 0xFF);
    put_byte(out, value & 0xFF);
}
}  // namespace

// Sample 0x12, period 428 (0x1AC), effect 0xC and value 0x20 give 11 AC 2C 20: the sample number
// is split over bytes 0 and 2.
bytes cell_bytes(const cell &c) {
    return bytes{static_cast<unsigned char>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)),
                 static_cast<unsigned char>(c.period & 0xFF),
                 static_cast<unsigned char>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)),
                 static_cast<unsigned char>(c.value)};
}

// Missing rows and cells are filled with empty ones, so 4 channels give 64 x 4 x 4 = 1024 bytes.
bytes module_plan::pattern(const std::vector<std::vector<cell>> &cells) const {
    bytes out;
    for (std::size_t row = 0; row < 64; ++row)
        for (std::size_t channel = 0; channel < static_cast<std::size_t>(channels); ++channel) {
            const cell c = row < cells.size() && channel < cells[row].size() ? cells[row][channel] : cell{};
            put_bytes(out, cell_bytes(c));
        }
    return out;
}

bytes module_plan::build() const {
    bytes out;
    put_text(out, name, 20);
    // With 31 headers of 30 bytes the signature lands at 20 + 930 + 2 + 128 = 1080.
    const std::size_t n_samples = signature.empty() ? 15 : 31;
    for (std::size_t i = 0; i < n_samples; ++i) {
        // Slots past the given samples are empty, with volume 0 as trackers store them.
        const sample_plan s = i < samples.size() ? samples[i] : sample_plan{"", 0, 0, 0, 0, 0, {}};
        put_text(out, s.name, 22);
        put_big_word(out, s.length_words);
        put_byte(out, s.finetune);
        put_byte(out, s.volume);
        put_big_word(out, s.loop_start_words);
        put_big_word(out, s.loop_length_words);
    }
    put_byte(out, song_length);
    put_byte(out, restart);
    for (std::size_t i = 0; i < 128; ++i) put_byte(out, i < order_table.size() ? order_table[i] : 0);
    if (!signature.empty()) put_text(out, signature, 4);
    for (const bytes &p : patterns) put_bytes(out, p);
    for (const sample_plan &s : samples) put_bytes(out, s.data);
    return out;
}

module_plan minimal_module() {
    module_plan plan;
    sample_plan s;
    s.name = "square";
    s.length_words = 32;
    // 32 words are 64 bytes; as signed values, 0xC0 is -64 and 0x40 is 64.
    for (int i = 0; i < 64; ++i) s.data.push_back(i < 32 ? 0xC0 : 0x40);
    plan.samples.push_back(s);
    plan.patterns.push_back(plan.pattern({{cell{1, 428, 0, 0}}}));
    return plan;
}

}  // namespace mod_fixture
