/*
 * Assembles IT module files byte by byte in memory, has the reader parse them and checks the
 * resulting model. The put_ helpers append to a growing vector, and the record builders put fields
 * in file order, so the order of calls is the file layout. Sample data can go through compress(),
 * which drives a block_encoder that keeps the current code width while a bit_writer packs the
 * bits. module_fields::build() first works out where each part will land, then writes the header,
 * the tables and the parts. read_model() turns such bytes into an owned model, which
 * model_problems() and row_events() inspect.
 */
#include "support/it_fixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace it_fixture {

void put_byte(bytes &out, unsigned value) { out.push_back(static_cast<unsigned char>(value)); }

// Low byte first. Bits above the sixteenth are dropped, so 0x12345 is stored as 45 23.
void put_word(bytes &out, unsigned value) {
    put_byte(out, value & 0xFF);
    put_byte(out, (value >> 8) & 0xFF);
}

void put_long(bytes &out, std::uint32_t value) {
    put_word(out, value & 0xFFFF);
    put_word(out, value >> 16);
}

// Most significant byte first, unlike the other number writers. The record tags use it so that
// their bytes stand in the file in the order the hex constant reads.
void put_big_long(bytes &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) put_byte(out, (value >> shift) & 0xFF);
}

// Text that fills or exceeds `size` is cut without a closing NUL. With an empty text this writes
// `size` zero bytes, which the record builders use for padding.
void put_text(bytes &out, const std::string &text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put_byte(out, i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

void put_bytes(bytes &out, const bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// Overwrites bytes that are already there and never grows the vector. at() throws
// std::out_of_range when the four bytes do not all lie inside it.
void patch_long(bytes &out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

// The stream is opened on the member copy, not on the argument, so the caller's vector may go away
// first. data_ is declared before stream_ and is therefore filled by the time it is used here. If
// opening fails, the throw leaves the constructor and the destructor does not run, so a null
// stream is never closed.
memory_stream::memory_stream(const bytes &data) : data_(data) {
    stream_ = veskfile_open_memory(data_.empty() ? nullptr : data_.data(), static_cast<long>(data_.size()));
    if (!stream_) throw std::runtime_error("no memory stream");
}

// The body runs before the members are destroyed, so the bytes still exist while the stream is
// being closed.
memory_stream::~memory_stream() { veskfile_close(stream_); }

// Rows are not indexed in the entry list, so they are found by counting end markers. For row 1 of
// A, END, B, END the first END raises `current` to 1, B is collected and the second END stops the
// loop. A row past the last one gives an empty result.
std::vector<vesk_it_entry> row_events(const vesk_it_pattern &pattern, int row) {
    std::vector<vesk_it_entry> events;
    int current = 0;
    for (int i = 0; i < pattern.n_entries; ++i) {
        if (pattern.entry[i].channel == VESK_IT_END_ROW) {
            if (current++ == row) break;
        } else if (current == row) {
            events.push_back(pattern.entry[i]);
        }
    }
    return events;
}

bytes packed_rows(const std::vector<std::vector<packed_event>> &rows) {
    bytes out;
    for (const auto &row : rows) {
        for (const packed_event &e : row) {
            // One bit for each field present, and the fields must follow in the same order as the
            // bits. Zero counts as present; only negative values are absent.
            const unsigned mask = (e.note >= 0 ? 0x01 : 0) | (e.instrument >= 0 ? 0x02 : 0) |
                                  (e.volume >= 0 ? 0x04 : 0) | (e.effect >= 0 ? 0x08 : 0);
            // Channels are stored from 1 because a zero byte ends the row. The top bit announces
            // that a mask byte follows, so channel 0 with note 60 and instrument 1 becomes 81 03
            // 3C 01.
            put_byte(out, 0x80 | (e.channel + 1));
            put_byte(out, mask);
            if (e.note >= 0) put_byte(out, static_cast<unsigned>(e.note));
            if (e.instrument >= 0) put_byte(out, static_cast<unsigned>(e.instrument));
            if (e.volume >= 0) put_byte(out, static_cast<unsigned>(e.volume));
            // The effect and its value share one mask bit, so both bytes are written or neither; a
            // value without an effect is ignored.
            if (e.effect >= 0) {
                put_byte(out, static_cast<unsigned>(e.effect));
                put_byte(out, static_cast<unsigned>(e.value));
            }
        }
        put_byte(out, 0);
    }
    return out;
}

// Codes may straddle bytes: 5 in 3 bits and then 1 in 6 bits give 0D 00, the ninth bit opening the
// second byte. Bits of `value` above `width` are ignored, and a width of 0 writes nothing. Since
// used_ starts at 8, the first bit appends the first byte, and data_.back() is never called on an
// empty vector.
void bit_writer::put(std::uint32_t value, int width) {
    for (int bit = 0; bit < width; ++bit) {
        if (used_ == 8) {
            data_.push_back(0);
            used_ = 0;
        }
        if (value >> bit & 1) data_.back() = static_cast<unsigned char>(data_.back() | 1 << used_);
        ++used_;
    }
}

bytes raw_block(std::initializer_list<std::pair<std::uint32_t, int>> codes, std::size_t size) {
    bit_writer bits;
    for (auto [code, width] : codes) bits.put(code, width);
    bytes packed = bits.finish();
    // `size` is only a minimum: codes that need more bytes are kept whole. The padding is added
    // before the length word is written, so that word counts it too.
    packed.resize(std::max(packed.size(), size), 0);
    bytes block;
    put_word(block, static_cast<unsigned>(packed.size()));
    put_bytes(block, packed);
    return block;
}

block_encoder::block_encoder(int value_bits) : value_bits_(value_bits), width_(value_bits + 1) {}

namespace {
// The code range that changes the width at widths 7 to value_bits.
int change_border(int value_bits, int width) {
    // The shift leaves width - 1 one bits, and half of value_bits is taken off to centre the
    // range. For 8-bit samples at width 7 this is 63 - 4 = 59, so codes 60 to 67 change the width;
    // at width 8 it is 127 - 4 = 123, so codes 124 to 131 do.
    return (((1 << value_bits) - 1) >> (value_bits + 1 - width)) - value_bits / 2;
}
}  // namespace

// Each of the three width ranges has its own form of change code, and the code is written at the
// old width before width_ is updated. Nothing leads out of width 0 or a width above the start: a
// further change throws.
void block_encoder::change_width(int new_width) {
    const int w = width_;
    // A change to the current width has no code, so targets above it move down by one. From width
    // 3 with 8-bit samples the targets 1, 2 and 4 to 9 become 1 to 8, and t - 1 then just fits the
    // 3 bits written below. Target 0 would wrap there to all ones, the code for width 9, which is
    // why it is reserved for the starting width.
    const int t = new_width < w ? new_width : new_width - 1;
    if (w >= 1 && w <= 6) {
        bits_.put(1u << (w - 1), w);
        bits_.put(static_cast<std::uint32_t>(t - 1), value_bits_ == 8 ? 3 : 4);
    } else if (w > 6 && w <= value_bits_) {
        // From width 7 to width 9 with 8-bit samples, t is 8 and the code is 59 + 8 = 67, the last
        // one of the range.
        bits_.put(static_cast<std::uint32_t>(change_border(value_bits_, w) + t), w);
    } else if (w == value_bits_ + 1) {
        // The set top bit marks the change and the low eight bits hold the target less one, with
        // no skipping of the current width. Target 0 is stored as 0xFF.
        bits_.put((1u << value_bits_) | ((new_width - 1) & 0xFF), w);
    } else {
        throw std::logic_error("no width change from this width");
    }
    width_ = new_width;
}

// Decides whether the bits of `delta` at this width would be read back as a value and not as a
// width change. The starting width, value_bits + 1, takes every delta, so an encoder still at a
// usable width can reach one that fits. Width 0 holds only zero, and widths above the start hold
// nothing.
bool fits_at(int value_bits, int width, int delta) {
    const int w = width;
    if (w == 0) return delta == 0;
    // The lower bound is exclusive because the pattern with only the top bit set is the change
    // code. Width 3 holds -3 to 3, since -4 would be 100 in binary; width 1 holds only 0.
    if (w <= 6) return delta > -(1 << (w - 1)) && delta < (1 << (w - 1));
    if (w <= value_bits) {
        // At the full sample width each wrapped delta is in range, so only narrower widths need
        // this test.
        if (w < value_bits && (delta < -(1 << (w - 1)) || delta >= (1 << (w - 1)))) return false;
        // The change codes lie in the middle of the unsigned range, so they shut out the values of
        // largest magnitude. At width 7 with 8-bit samples, codes 60 to 67 rule out 60 to 63 and
        // -64 to -61.
        const int code = delta & ((1 << w) - 1);
        const int border = change_border(value_bits, w);
        return !(code > border && code <= border + value_bits);
    }
    return w == value_bits + 1;
}

bool block_encoder::fits(int delta) const { return fits_at(value_bits_, width_, delta); }

void block_encoder::put_value(int delta) {
    if (!fits(delta)) throw std::logic_error("value does not fit the width");
    // At the starting width the top bit marks a width change: values leave it clear.
    const int value_width = width_ == value_bits_ + 1 ? value_bits_ : width_;
    // The mask matters for negative values. At width 9, -1 goes out as 0x0FF; unmasked it would be
    // 0x1FF, which is the change to width 0.
    bits_.put(static_cast<std::uint32_t>(delta) & ((1u << value_width) - 1), width_);
}

bytes block_encoder::finish() const {
    bytes block;
    const bytes codes = bits_.finish();
    put_word(block, static_cast<unsigned>(codes.size()));
    put_bytes(block, codes);
    return block;
}

// Each block is encoded on its own: a new encoder at the starting width and both predictors back
// at zero, so a decoder can start at any block. The random generator runs on across blocks, and
// the same seed gives the same bytes. No values give no blocks.
bytes compress(const std::vector<int> &values, int value_bits, bool double_integration,
               unsigned seed) {
    std::mt19937 random(seed);
    const std::size_t per_block = value_bits == 8 ? 0x8000 : 0x4000;
    const int range = 1 << value_bits;
    // Reduces to the sample width and reads the result as signed. A step from -100 to 100 is 200,
    // which becomes -56 with 8-bit samples; adding -56 to -100 wraps round to 100 again.
    auto wrap = [&](int v) {
        v &= range - 1;
        return v >= range / 2 ? v - range : v;
    };
    bytes out;
    for (std::size_t start = 0; start < values.size(); start += per_block) {
        const std::size_t end = std::min(values.size(), start + per_block);
        block_encoder encoder(value_bits);
        int previous = 0, previous_first = 0;
        for (std::size_t i = start; i < end; ++i) {
            // The first difference is what a single integration undoes; a second one needs the
            // difference of differences. Values 10, 13, 17 give first differences 10, 3, 4 and
            // second differences 10, -7, 1.
            const int first = wrap(values[i] - previous);
            const int delta = double_integration ? wrap(first - previous_first) : first;
            previous = values[i];
            previous_first = first;
            // Now and then, or when the value does not fit, move to another
            // width that holds it.
            const bool fits = encoder.fits(delta);
            if (!fits || random() % 4 == 0) {
                std::vector<int> choices;
                for (int w = 1; w <= value_bits + 1; ++w)
                    if (w != encoder.width() && fits_at(value_bits, w, delta)) choices.push_back(w);
                // The list is empty only when the current width already holds the delta. A delta
                // that does not fit means the encoder is below the starting width, which is then
                // among the choices, so put_value() does not throw. Width 0 is left out since no
                // change leads back from it.
                if (!choices.empty()) encoder.change_width(choices[random() % choices.size()]);
            }
            encoder.put_value(delta);
        }
        put_bytes(out, encoder.finish());
    }
    return out;
}

}  // namespace it_fixture

namespace it_fixture {

namespace {
// Writes 120 pairs, 240 bytes, whatever the length of the list. A short list is completed with the
// defaults, each note playing itself on sample 1.
void put_keyboard(bytes &out, const std::vector<std::pair<unsigned, unsigned>> &keyboard) {
    for (unsigned note = 0; note < 120; ++note) {
        if (note < keyboard.size()) {
            put_byte(out, keyboard[note].first);
            put_byte(out, keyboard[note].second);
        } else {
            put_byte(out, note);
            put_byte(out, 1);
        }
    }
}
}  // namespace

// The record has a fixed size of 6 + 25 * 3 + 1 = 82 bytes. node_count is written as given and not
// taken from nodes.size(), so a test can store a count that disagrees with the nodes.
bytes envelope_record(const envelope_fields &fields) {
    bytes out;
    for (unsigned value : {fields.flags, fields.node_count, fields.loop_start, fields.loop_end,
                           fields.sus_loop_start, fields.sus_loop_end})
        put_byte(out, value);
    for (std::size_t node = 0; node < 25; ++node) {
        if (node < fields.nodes.size()) {
            // Values are signed and keep their low byte, so -1 is stored as 0xFF. The value comes
            // before its tick here, the reverse of the old instrument format.
            put_byte(out, static_cast<unsigned>(fields.nodes[node].first) & 0xFF);
            put_word(out, fields.nodes[node].second);
        } else {
            put_byte(out, 0);
            put_word(out, 0);
        }
    }
    put_byte(out, 0);
    return out;
}

// Fields must stay in this order, with the zero fillers between them, since the record has no
// other structure. The part before the keyboard takes 64 bytes, the keyboard 240 and the three
// envelopes 82 each, 550 in all.
bytes new_instrument(const instrument_fields &fields) {
    bytes out;
    put_big_long(out, 0x494D5049);
    put_text(out, fields.filename, 13);
    for (unsigned value : {fields.new_note_action, fields.dup_check_type, fields.dup_check_action})
        put_byte(out, value);
    put_word(out, fields.fadeout);
    for (unsigned value : {fields.pp_separation, fields.pp_centre, fields.global_volume, fields.default_pan,
                           fields.random_volume, fields.random_pan})
        put_byte(out, value);
    put_long(out, 0);
    put_text(out, fields.name, 26);
    put_byte(out, fields.filter_cutoff);
    put_byte(out, fields.filter_resonance);
    put_long(out, 0);
    put_keyboard(out, fields.keyboard);
    put_bytes(out, envelope_record(fields.volume));
    put_bytes(out, envelope_record(fields.pan));
    put_bytes(out, envelope_record(fields.pitch));
    return out;
}

// The keyboard starts at byte 64, as in the new format, but a single envelope follows it: 200 zero
// bytes and then 25 two-byte nodes, giving 64 + 240 + 200 + 50 = 554.
bytes old_instrument(const old_instrument_fields &fields) {
    bytes out;
    put_big_long(out, 0x494D5049);
    put_text(out, fields.filename, 13);
    for (unsigned value : {fields.envelope_flags, fields.loop_start, fields.loop_end, fields.sus_loop_start,
                           fields.sus_loop_end})
        put_byte(out, value);
    put_word(out, 0);
    put_word(out, fields.stored_fadeout);
    put_byte(out, fields.new_note_action);
    put_byte(out, fields.dup_check_type);
    put_long(out, 0);
    put_text(out, fields.name, 26);
    put_text(out, "", 6);
    put_keyboard(out, fields.keyboard);
    put_text(out, "", 200);
    for (std::size_t node = 0; node < 25; ++node) {
        // Nodes that are not given are stored as zero pairs; the list itself carries no count or
        // end mark.
        const auto point = node < fields.nodes.size() ? fields.nodes[node] : std::pair<unsigned, int>{0, 0};
        put_byte(out, point.first);
        put_byte(out, static_cast<unsigned>(point.second) & 0xFF);
    }
    return out;
}

// Each macro takes a fixed 32 bytes, so longer strings are cut and surplus ones dropped. With no
// records the block is 2 + 288 + 144 * 32 = 4898 bytes.
bytes midi_configuration(unsigned records, const std::vector<std::string> &sf_macros,
                         const std::vector<std::string> &z_macros) {
    bytes out;
    put_word(out, records);
    put_text(out, "", 8 * records + 288);
    for (std::size_t i = 0; i < 16; ++i) put_text(out, i < sf_macros.size() ? sf_macros[i] : "", 32);
    for (std::size_t i = 0; i < 128; ++i) put_text(out, i < z_macros.size() ? z_macros[i] : "", 32);
    return out;
}

// The two arrays have no initialisers in the struct, so without this loop build() would copy
// indeterminate bytes into the header.
module_fields::module_fields() {
    for (int channel = 0; channel < 64; ++channel) {
        channel_pan[channel] = 32;
        channel_volume[channel] = 64;
    }
}

namespace {
// The length of this record, 80 bytes, is repeated in build() to place the parts, so the two must
// change together. fields.length is stored as given and need not match the size of the data.
bytes sample_header_bytes(const sample_fields &fields, std::uint32_t data_offset) {
    bytes out;
    put_big_long(out, 0x494D5053);
    put_text(out, fields.filename, 13);
    put_byte(out, fields.global_volume);
    put_byte(out, fields.flags);
    put_byte(out, fields.default_volume);
    put_text(out, fields.name, 26);
    put_byte(out, fields.conversion);
    put_byte(out, fields.default_pan);
    for (std::uint32_t value : {fields.length, fields.loop_start, fields.loop_end, fields.C5_speed,
                                fields.sus_loop_start, fields.sus_loop_end, data_offset})
        put_long(out, value);
    for (unsigned value : {fields.vibrato_speed, fields.vibrato_depth, fields.vibrato_rate, fields.vibrato_waveform})
        put_byte(out, value);
    return out;
}

// The stored size counts the packed bytes only, not this 8-byte header, which build() adds when it
// places the next part.
bytes pattern_bytes(const pattern_fields &fields) {
    bytes out;
    put_word(out, static_cast<unsigned>(fields.packed.size()));
    put_word(out, fields.rows);
    put_long(out, 0);
    put_bytes(out, fields.packed);
    return out;
}
}  // namespace

// The tables come before the parts they point to, so all positions are computed before a byte is
// written. For minimal_module() the tables end at 192 + 2 + 4 * 2 = 202, so the sample header is
// at 202, the pattern at 282 and the sample data at 298.
bytes module_fields::build() const {
    std::vector<part> order = layout;
    if (order.empty()) {
        // The default order leaves out parts with nothing to store: a message without its special
        // bit, patterns marked empty and samples without data. Their offsets then come out as 0.
        if (special & 1) order.push_back({message, 0});
        for (int i = 0; i < static_cast<int>(instruments.size()); ++i) order.push_back({instrument, i});
        for (int i = 0; i < static_cast<int>(samples.size()); ++i) order.push_back({sample_header, i});
        for (int i = 0; i < static_cast<int>(patterns.size()); ++i)
            if (!patterns[i].empty) order.push_back({pattern, i});
        for (int i = 0; i < static_cast<int>(samples.size()); ++i)
            if (!samples[i].data.empty()) order.push_back({sample_data, i});
    }
    // These sizes must equal what the writing loop at the end emits for each part, or the offsets
    // of all later parts would be wrong.
    auto size_of = [&](const part &p) -> std::size_t {
        switch (p.first) {
        case message: return song_message.size();
        case instrument: return instruments.at(p.second).size();
        case sample_header: return 80;
        case pattern: return 8 + patterns.at(p.second).packed.size();
        case sample_data: return samples.at(p.second).data.size();
        }
        return 0;
    };
    // 192 is the fixed header including the 128 channel bytes. The MIDI block belongs to this sum
    // because it is written straight after the offset tables.
    const std::size_t tables = 192 + orders.size() +
                               4 * (instruments.size() + samples.size() + patterns.size()) + midi.size();
    std::vector<std::pair<part, std::uint32_t>> offsets;
    std::size_t position = tables + gap;
    for (const part &p : order) {
        offsets.push_back({p, static_cast<std::uint32_t>(position)});
        position += size_of(p);
    }
    // An override changes only the number stored; the part stays where the layout put it. The
    // first match wins, so a part listed twice in the layout is written twice but referred to at
    // its first position. A part that was not placed gets 0.
    auto offset_of = [&](part_kind kind, int index) -> std::uint32_t {
        for (const auto &[p, value] : offset_override)
            if (p == part{kind, index}) return value;
        for (const auto &[p, value] : offsets)
            if (p == part{kind, index}) return value;
        return 0;
    };

    bytes out;
    put_big_long(out, 0x494D504D);
    put_text(out, name, 26);
    put_word(out, 0);
    put_word(out, static_cast<unsigned>(orders.size()));
    put_word(out, static_cast<unsigned>(instruments.size()));
    put_word(out, static_cast<unsigned>(samples.size()));
    put_word(out, static_cast<unsigned>(patterns.size()));
    put_word(out, writer_version);
    put_word(out, compatible_version);
    put_word(out, flags);
    put_word(out, special);
    for (unsigned value : {global_volume, mixing_volume, speed, tempo, separation, 0u}) put_byte(out, value);
    put_word(out, static_cast<unsigned>(song_message.size()));
    put_long(out, offset_of(module_fields::message, 0));
    put_long(out, 0);
    out.insert(out.end(), channel_pan, channel_pan + 64);
    out.insert(out.end(), channel_volume, channel_volume + 64);
    put_bytes(out, orders);
    for (int i = 0; i < static_cast<int>(instruments.size()); ++i) put_long(out, offset_of(instrument, i));
    for (int i = 0; i < static_cast<int>(samples.size()); ++i) put_long(out, offset_of(sample_header, i));
    // A pattern marked empty stores 0 even when an override names it.
    for (int i = 0; i < static_cast<int>(patterns.size()); ++i)
        put_long(out, patterns[i].empty ? 0 : offset_of(pattern, i));
    put_bytes(out, midi);
    put_text(out, "", gap);
    for (const part &p : order) {
        switch (p.first) {
        case message: out.insert(out.end(), song_message.begin(), song_message.end()); break;
        case instrument: put_bytes(out, instruments[p.second]); break;
        case sample_header: put_bytes(out, sample_header_bytes(samples[p.second], offset_of(sample_data, p.second))); break;
        case pattern: put_bytes(out, pattern_bytes(patterns[p.second])); break;
        case sample_data: put_bytes(out, samples[p.second].data); break;
        }
    }
    return out;
}

module_fields minimal_module() {
    module_fields module;
    module.name = "Fixture";
    sample_fields sample;
    sample.name = "Square";
    sample.filename = "SQUARE.RAW";
    sample.length = 8;
    // Four samples of 64 and four of -64 when read as signed bytes, one cycle of a square wave.
    // The eight bytes match the length set above.
    sample.data = {0x40, 0x40, 0x40, 0x40, 0xC0, 0xC0, 0xC0, 0xC0};
    module.samples.push_back(sample);
    pattern_fields pattern;
    pattern.rows = 4;
    // Row 0: channel 0 plays note 60 of sample 1; rows 1 to 3 are empty.
    pattern.packed = {0x81, 0x03, 60, 1, 0, 0, 0, 0};
    module.patterns.push_back(pattern);
    module.flags = 0x09;  // stereo, linear slides; samples, no instruments
    return module;
}

}  // namespace it_fixture

#include "formats/it_reader.h"

namespace it_fixture {

// The stream and its copy of the file are destroyed on return, after the model has been read, so
// the model must not refer to them.
model_ptr read_model(const bytes &file) {
    memory_stream stream(file);
    return model_ptr(vesk::it_read_sigdata(stream.get()));
}

// Problems are collected, not stopped at the first, each closed by "; ", so a failing test can
// show them together.
std::string model_problems(const vesk_it_sigdata &model) {
    std::string problems;
    auto problem = [&](const std::string &what) { problems += what + "; "; };
    if (model.n_orders < 1 || !model.order) problem("no order list");
    // The null test in the condition skips the entries once a missing list has been reported.
    // Values 254 and 255 are let through because they are markers, not pattern numbers.
    for (int i = 0; model.order && i < model.n_orders; ++i)
        if (model.order[i] >= model.n_patterns && model.order[i] < 254)
            problem("order " + std::to_string(i) + " names no pattern");
    for (int i = 0; i < model.n_samples; ++i) {
        const vesk_it_sample &sample = model.sample[i];
        if (!(sample.flags & VESK_IT_SAMPLE_EXISTS)) continue;
        const std::string which = "sample " + std::to_string(i);
        if (sample.length < 1 || !sample.data) problem(which + " exists without data");
        // The end of a sample loop is exclusive: with length 8, a loop from 0 to 8 passes and one
        // ending at 9 does not.
        if ((sample.flags & VESK_IT_SAMPLE_LOOP) &&
            !(sample.loop_start < sample.loop_end && sample.loop_end <= sample.length))
            problem(which + " loop outside the sample");
        if ((sample.flags & VESK_IT_SAMPLE_SUS_LOOP) &&
            !(sample.sus_loop_start < sample.sus_loop_end && sample.sus_loop_end <= sample.length))
            problem(which + " sustain loop outside the sample");
    }
    for (int i = 0; i < model.n_instruments; ++i) {
        const vesk_it_instrument &instrument = model.instrument[i];
        for (const vesk_it_envelope *envelope :
             {&instrument.volume_envelope, &instrument.pan_envelope, &instrument.pitch_envelope}) {
            const std::string which = "instrument " + std::to_string(i);
            // The limit of 25 applies even to an envelope that is switched off; the checks that
            // follow matter only while it is on.
            if (envelope->n_nodes > 25) problem(which + " envelope beyond 25 nodes");
            if ((envelope->flags & VESK_IT_ENV_ON) && envelope->n_nodes == 0)
                problem(which + " envelope on without nodes");
            // Envelope loops name their last node inclusively, unlike sample loops. With 3 nodes a
            // loop from 2 to 2 is valid and one ending at 3 is not.
            if ((envelope->flags & VESK_IT_ENV_ON) && (envelope->flags & VESK_IT_ENV_LOOP) &&
                !(envelope->loop_start <= envelope->loop_end && envelope->loop_end < envelope->n_nodes))
                problem(which + " envelope loop outside the nodes");
            if ((envelope->flags & VESK_IT_ENV_ON) && (envelope->flags & VESK_IT_ENV_SUSTAIN) &&
                !(envelope->sus_loop_start <= envelope->sus_loop_end && envelope->sus_loop_end < envelope->n_nodes))
                problem(which + " envelope sustain outside the nodes");
        }
    }
    for (int i = 0; i < model.n_patterns; ++i) {
        const vesk_it_pattern &pattern = model.pattern[i];
        if (pattern.n_entries < 0 || (pattern.n_entries > 0 && !pattern.entry))
            problem("pattern " + std::to_string(i) + " without its events");
        for (int e = 0; e < pattern.n_entries; ++e)
            if (pattern.entry[e].channel > 63 && pattern.entry[e].channel != VESK_IT_END_ROW)
                problem("pattern " + std::to_string(i) + " event channel out of range");
    }
    return problems;
}

}  // namespace it_fixture

#include <fstream>

namespace it_fixture {

// Looks only in the directory itself, not below it. The extension is compared exactly and includes
// its dot, so ".it" does not match ".IT". Directory order is unspecified, hence the sort, which
// keeps test runs in the same order.
std::vector<std::filesystem::path> corpus_modules(const std::string &extension) {
    std::vector<std::filesystem::path> modules;
    for (const auto &entry : std::filesystem::directory_iterator(VESK_CORPUS_DIR))
        if (entry.path().extension() == extension) modules.push_back(entry.path());
    std::sort(modules.begin(), modules.end());
    return modules;
}

// Binary mode and the unformatted iterator keep each byte, whitespace and line ends included. A
// file that cannot be opened gives an empty vector, not an exception.
bytes read_file(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), {});
}

}  // namespace it_fixture
