/*
 * Turns a module plan into the bytes of an S3M file in one forward pass, then goes back to fill in
 * the pointers. The build step writes the fixed header, the order list and a zeroed pointer table,
 * places the parts on 16-byte boundaries and notes where they landed. Overrides come next, and the
 * table and the sample headers are patched last, so parts may be stored in a different sequence
 * from the table, which stays in index order. Pattern bytes are packed beforehand and held in the
 * plan, and the ready-made minimal plan can be altered before it is built.
 */
#include "support/s3m_fixture.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace s3m_fixture {

using it_fixture::put_byte;
using it_fixture::put_bytes;
using it_fixture::put_long;
using it_fixture::put_text;
using it_fixture::put_word;

bytes packed_pattern(const std::vector<std::vector<event>> &rows) {
    bytes out;
    // Rows past index 63 are dropped, and rows that the caller left out become a lone 0 byte, so
    // an empty list packs to 64 zero bytes.
    for (std::size_t r = 0; r < 64; ++r) {
        if (r < rows.size()) {
            for (const event &e : rows[r]) {
                // The low five bits hold the channel and the top three announce the fields that
                // follow: a note with a volume on channel 2 gives 0x02 | 0x20 | 0x40 = 0x62. An
                // event on channel 0 needs at least one field, because without one this byte would
                // be 0 and read as the end of the row.
                unsigned first = e.channel & 0x1F;
                if (e.note >= 0) first |= 0x20;
                if (e.volume >= 0) first |= 0x40;
                if (e.effect >= 0) first |= 0x80;
                put_byte(out, first);
                if (e.note >= 0) {
                    put_byte(out, static_cast<unsigned>(e.note));
                    put_byte(out, static_cast<unsigned>(e.instrument));
                }
                if (e.volume >= 0) put_byte(out, static_cast<unsigned>(e.volume));
                if (e.effect >= 0) {
                    put_byte(out, static_cast<unsigned>(e.effect));
                    put_byte(out, static_cast<unsigned>(e.value));
                }
            }
        }
        put_byte(out, 0);
    }
    return out;
}

module_plan::module_plan() {
    // Four channels left, right, right, left; the rest off.
    std::memset(channel_settings, 0xFF, sizeof channel_settings);
    channel_settings[0] = 0x00;
    channel_settings[1] = 0x08;
    channel_settings[2] = 0x09;
    channel_settings[3] = 0x01;
}

namespace {

// Pointers count units of 16 bytes, so a part must start on such a boundary to be reachable. A
// size of 20 grows to 32, and a size of 32 stays as it is.
void pad_to_paragraph(bytes &out) {
    while (out.size() % 16) put_byte(out, 0);
}

// Builds the 80-byte header. The build step later patches the data pointer at offsets 13 to 15, so
// the fields before it must keep their sizes.
bytes sample_header_bytes(const sample_plan &s, unsigned data_pointer) {
    bytes out;
    put_byte(out, s.type);
    put_text(out, s.filename, 12);
    put_byte(out, data_pointer >> 16);
    put_word(out, data_pointer & 0xFFFF);
    put_long(out, s.length);
    put_long(out, s.loop_start);
    put_long(out, s.loop_end);
    put_byte(out, s.volume);
    put_byte(out, 0);
    put_byte(out, s.packing);
    put_byte(out, s.flags);
    put_long(out, s.c2_speed);
    put_text(out, "", 12);
    put_text(out, s.name, 28);
    put_text(out, s.magic, 4);
    return out;
}

}  // namespace

bytes module_plan::build() const {
    // A stored count of 0 is a genuine override; just negative values fall back to the real size.
    const auto count = [](int stored, std::size_t real) {
        return stored >= 0 ? static_cast<unsigned>(stored) : static_cast<unsigned>(real);
    };
    bytes out;
    put_text(out, name, 28);
    put_byte(out, end_of_text);
    put_byte(out, file_type);
    put_word(out, 0);
    put_word(out, count(stored_orders, orders.size()));
    put_word(out, count(stored_samples, samples.size()));
    put_word(out, count(stored_patterns, patterns.size()));
    put_word(out, 0);       // flags
    put_word(out, 0x1320);  // tracker version
    put_word(out, sample_format);
    put_text(out, magic, 4);
    put_byte(out, global_volume);
    put_byte(out, speed);
    put_byte(out, tempo);
    put_byte(out, 0xB0);  // master volume
    put_byte(out, 0);     // click removal
    put_byte(out, default_pan_flag);
    put_text(out, "", 8);
    put_word(out, 0);  // special pointer
    for (unsigned char setting : channel_settings) put_byte(out, setting);
    put_bytes(out, orders);
    // The positions of the parts are unknown here, so zero words hold the place: samples first,
    // then patterns. The patching at the end relies on that sequence.
    const std::size_t pointer_table = out.size();
    for (std::size_t i = 0; i < samples.size() + patterns.size(); ++i) put_word(out, 0);
    put_bytes(out, pan_table);
    out.resize(out.size() + gap, 0);

    // A custom layout may leave parts out, and their pointers then stay 0 unless overridden. Its
    // indices are used unchecked, so they must name existing samples and patterns.
    std::vector<part> order = layout;
    if (order.empty()) {
        for (std::size_t i = 0; i < samples.size(); ++i) order.push_back({sample_header, static_cast<int>(i)});
        for (std::size_t i = 0; i < patterns.size(); ++i) order.push_back({pattern, static_cast<int>(i)});
        for (std::size_t i = 0; i < samples.size(); ++i) order.push_back({sample_data, static_cast<int>(i)});
    }
    std::map<part, unsigned> pointer;
    std::map<int, std::size_t> header_at;
    for (const part &p : order) {
        // An empty pattern takes no room and gets no map entry; the lookup during patching then
        // yields 0, the pointer to be stored for it.
        if (p.first == pattern && patterns[static_cast<std::size_t>(p.second)].empty()) continue;
        pad_to_paragraph(out);
        // A part at byte 0x120 gets pointer 0x12. If the layout lists a part twice, the later copy
        // is the one pointed to.
        pointer[p] = static_cast<unsigned>(out.size() / 16);
        switch (p.first) {
        case sample_header:
            header_at[p.second] = out.size();
            // The data may be placed after its header, so the pointer starts as 0 and is patched
            // once all positions are known.
            put_bytes(out, sample_header_bytes(samples[static_cast<std::size_t>(p.second)], 0));
            break;
        case pattern: {
            const bytes &packed = patterns[static_cast<std::size_t>(p.second)];
            // The length word counts its own two bytes: 64 empty rows pack to 64 bytes and are
            // stored as 66.
            put_word(out, static_cast<unsigned>(packed.size() + 2));
            put_bytes(out, packed);
            break;
        }
        case sample_data: put_bytes(out, samples[static_cast<std::size_t>(p.second)].data); break;
        }
    }
    // Applied after placement, so that these values replace the computed ones, and before
    // patching, so that they reach the file. They can also give a pointer to a part that was never
    // placed.
    for (const auto &[p, value] : pointer_override) pointer[p] = value;

    // Overwrites two bytes in place, low byte first; bits above the 16th are lost.
    auto write_word = [&](std::size_t at, unsigned value) {
        out.at(at) = static_cast<unsigned char>(value & 0xFF);
        out.at(at + 1) = static_cast<unsigned char>(value >> 8);
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int index = static_cast<int>(i);
        write_word(pointer_table + 2 * i, pointer[{sample_header, index}]);
        // A header absent from the layout has no bytes in the file to patch.
        if (header_at.count(index)) {
            // Data pointers have 24 bits, their high byte before the word.
            const unsigned data = pointer[{sample_data, index}];
            // Offset 13 follows the type byte and the 12 filename bytes. A pointer of 0x012345 is
            // stored as 01 45 23.
            out.at(header_at[index] + 13) = static_cast<unsigned char>(data >> 16);
            write_word(header_at[index] + 14, data & 0xFFFF);
        }
    }
    for (std::size_t i = 0; i < patterns.size(); ++i)
        write_word(pointer_table + 2 * (samples.size() + i), pointer[{pattern, static_cast<int>(i)}]);
    return out;
}

module_plan minimal_module() {
    module_plan plan;
    sample_plan s;
    s.name = "square";
    s.filename = "SQUARE.SMP";
    s.length = 64;
    // The default sample format is unsigned, with its middle at 0x80, so these two halves lie 64
    // above and 64 below silence.
    for (int i = 0; i < 64; ++i) s.data.push_back(i < 32 ? 0xC0 : 0x40);
    plan.samples.push_back(s);
    plan.patterns.push_back(packed_pattern({{event{0, 0x40, 1, -1, -1, 0}}}));
    return plan;
}

}  // namespace s3m_fixture
