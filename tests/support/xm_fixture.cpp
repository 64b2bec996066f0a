/*
 * Writes XM files from plain descriptions and checks the models that loaders make of them. The
 * file is written front to back with nothing patched afterwards: the header, then the patterns,
 * then the instruments with their sample headers and data. Sizes and counts kept in the
 * descriptions are stored as given, even when they disagree with the bytes that follow, which lets
 * a test build inconsistent files. The reading helper feeds such bytes to the reader, and the
 * checker lists the broken rules of a model as text.
 */
#include "support/xm_fixture.h"

#include <algorithm>

#include "formats/xm_reader.h"

namespace xm_fixture {

namespace {

// The cast keeps the low 8 bits, so a negative finetune or relative note is stored in two's
// complement: -1 becomes 0xFF.
void put_byte(bytes &out, int value) { out.push_back(static_cast<unsigned char>(value)); }

void put_word(bytes &out, int value) {
    put_byte(out, value & 0xFF);
    put_byte(out, (value >> 8) & 0xFF);
}

void put_long(bytes &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) put_byte(out, static_cast<int>((value >> (8 * i)) & 0xFF));
}

// Writes exactly size bytes: longer text is cut, shorter text is filled with zeros, and text that
// fits exactly gets no terminator.
void put_text(bytes &out, const std::string &text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put_byte(out, i < text.size() ? text[i] : 0);
}

// Always writes 12 points, 48 bytes, so that the fields behind them keep their offsets. The stored
// point count is a separate field and may disagree.
void put_envelope_points(bytes &out, const envelope_desc &envelope) {
    for (std::size_t i = 0; i < 12; ++i) {
        const auto point = i < envelope.points.size() ? envelope.points[i] : std::pair<int, int>{0, 0};
        put_word(out, point.first);
        put_word(out, point.second);
    }
}

void put_instrument(bytes &out, const instrument_desc &desc) {
    // The stored count decides the form of the header, not the real one. With a stored 0 and real
    // samples, the short form is written and the samples still follow it.
    const bool with_samples = desc.stored_samples.value_or(static_cast<int>(desc.samples.size())) != 0;
    // The short form is 4 + 22 + 1 + 2 = 29 bytes. The long one adds 4 for the sample header size,
    // 96 for the keymap, 96 for the envelope points, 14 single-byte settings and two words: 243.
    // Keep these in step with the writes below, since the padding starts from them.
    const std::uint32_t consumed = with_samples ? 243 : 29;
    const std::uint32_t header_size = desc.header_size.value_or(with_samples ? 263 : 29);
    put_long(out, header_size);
    put_text(out, desc.name, 22);
    put_byte(out, 0);
    put_word(out, desc.stored_samples.value_or(static_cast<int>(desc.samples.size())));
    if (with_samples) {
        put_long(out, desc.sample_header_size);
        for (std::size_t i = 0; i < 96; ++i) put_byte(out, i < desc.keymap.size() ? desc.keymap[i] : 0);
        put_envelope_points(out, desc.volume);
        put_envelope_points(out, desc.pan);
        put_byte(out, desc.volume.n_points);
        put_byte(out, desc.pan.n_points);
        put_byte(out, desc.volume.sustain);
        put_byte(out, desc.volume.loop_start);
        put_byte(out, desc.volume.loop_end);
        put_byte(out, desc.pan.sustain);
        put_byte(out, desc.pan.loop_start);
        put_byte(out, desc.pan.loop_end);
        put_byte(out, desc.volume.type);
        put_byte(out, desc.pan.type);
        put_byte(out, desc.vibrato_type);
        put_byte(out, desc.vibrato_sweep);
        put_byte(out, desc.vibrato_depth);
        put_byte(out, desc.vibrato_rate);
        put_word(out, desc.fadeout);
        put_word(out, 0);
    }
    // Padding up to the header size; a size smaller than what the reader
    // consumes, or one beyond 64 KiB (a file cut short), writes none.
    if (header_size <= 0x10000)
        for (std::uint32_t i = consumed; i < header_size; ++i) put_byte(out, 0xA5);
    // The headers of all samples come first and their data afterwards, in the same sequence. The
    // length field is independent of the number of data bytes, so a test can claim more or less
    // than is stored.
    for (const sample_desc &sample : desc.samples) {
        put_long(out, sample.length);
        put_long(out, sample.loop_start);
        put_long(out, sample.loop_length);
        put_byte(out, sample.volume);
        put_byte(out, sample.finetune);
        put_byte(out, sample.type);
        put_byte(out, sample.pan);
        put_byte(out, sample.relative_note);
        put_byte(out, 0);
        put_text(out, sample.name, 22);
    }
    for (const sample_desc &sample : desc.samples) out.insert(out.end(), sample.data.begin(), sample.data.end());
}

}  // namespace

bytes cell(int note, int instrument, int volume, int effect, int parameter) {
    return bytes{static_cast<unsigned char>(note), static_cast<unsigned char>(instrument),
                 static_cast<unsigned char>(volume), static_cast<unsigned char>(effect),
                 static_cast<unsigned char>(parameter)};
}

// The number of values is not checked against the bits in fields, so the caller must keep them
// matched. With no fields the result is the single byte 0x80, an empty cell.
bytes packed_cell(int fields, const std::vector<int> &values) {
    bytes out{static_cast<unsigned char>(0x80 | fields)};
    for (int value : values) put_byte(out, value);
    return out;
}

bytes join(const std::vector<bytes> &parts) {
    bytes out;
    for (const bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Differences wrap modulo 256, which a decoder undoes by adding in 8 bits: 10, 20, -30, 40 become
// 10, 10, 206, 70.
bytes delta8(const std::vector<int> &values) {
    bytes out;
    int previous = 0;
    for (int value : values) {
        put_byte(out, (value - previous) & 0xFF);
        previous = value;
    }
    return out;
}

// The same scheme modulo 65536, low byte first: a step from -20000 to 20000 is 40000, stored as 40
// 9C.
bytes delta16(const std::vector<int> &values) {
    bytes out;
    int previous = 0;
    for (int value : values) {
        put_word(out, (value - previous) & 0xFFFF);
        previous = value;
    }
    return out;
}

bytes module_desc::build() const {
    bytes out;
    put_text(out, signature, 17);
    put_text(out, name, 20);
    put_byte(out, terminator);
    put_text(out, "test tracker", 20);
    put_word(out, version);
    // The default of 276 covers this field, the eight words after it and the 256 order bytes.
    // Another value changes just the stored number; no bytes are added or removed to match.
    put_long(out, header_size);
    put_word(out, song_length.value_or(static_cast<int>(orders.size())));
    put_word(out, restart);
    put_word(out, channels);
    put_word(out, stored_patterns.value_or(static_cast<int>(patterns.size())));
    put_word(out, stored_instruments.value_or(static_cast<int>(instruments.size())));
    put_word(out, flags);
    put_word(out, speed);
    put_word(out, tempo);
    // The table has a fixed 256 bytes. Further orders are not written, though the default song
    // length still counts them.
    for (std::size_t i = 0; i < 256; ++i) put_byte(out, i < orders.size() ? orders[i] : 0);
    for (const pattern_desc &pattern : patterns) {
        // The default header length of 9 matches the bytes written here: 4 + 1 + 2 + 2.
        put_long(out, pattern.header_length);
        put_byte(out, pattern.packing_type);
        put_word(out, pattern.rows);
        put_word(out, pattern.packed_size.value_or(static_cast<int>(pattern.packed.size())));
        out.insert(out.end(), pattern.packed.begin(), pattern.packed.end());
    }
    for (const instrument_desc &instrument : instruments) put_instrument(out, instrument);
    return out;
}

module_desc small_module() {
    module_desc module;
    module.channels = 2;
    // One row for two channels: an unpacked cell of five bytes, then the one-byte empty cell, so
    // the packed size is 6.
    module.patterns.push_back({1, join({cell(49, 1, 0x40, 0xF, 3), packed_cell(0)})});
    instrument_desc instrument;
    instrument.name = "instrument";
    sample_desc sample;
    sample.name = "sample";
    sample.length = 4;
    // Four 8-bit values give four bytes, matching the length set above.
    sample.data = delta8({10, 20, -30, 40});
    instrument.samples.push_back(sample);
    module.instruments.push_back(instrument);
    return module;
}

model_ptr read_model(const bytes &file) {
    // The stream lives until this function returns, while the model passes to the returned
    // pointer, which unloads it.
    memory_stream stream(file);
    return model_ptr(vesk::xm_read_sigdata(stream.get()));
}

// Collects the problems instead of stopping at the first, each followed by a semicolon, so one
// failed test shows them together.
std::string model_problems(const vesk_it_sigdata &model) {
    std::string problems;
    auto problem = [&](const std::string &what) { problems += what + "; "; };
    if (model.n_orders < 1 || !model.order) problem("no order list");
    for (int i = 0; i < model.n_orders && model.order; ++i)
        if (model.order[i] >= model.n_patterns) problem("order " + std::to_string(i) + " names no pattern");
    for (int i = 0; i < model.n_samples; ++i) {
        const vesk_it_sample &sample = model.sample[i];
        // The other fields of a sample without this flag are not examined, so an empty slot cannot
        // cause a report.
        if (!(sample.flags & VESK_IT_SAMPLE_EXISTS)) continue;
        const std::string which = "sample " + std::to_string(i);
        if (sample.length < 1 || !sample.data) problem(which + " exists without data");
        // The loop end is exclusive: in a sample of length 4, a loop from 0 to 4 passes, while one
        // from 2 to 2 is reported because it is empty.
        if ((sample.flags & VESK_IT_SAMPLE_LOOP) &&
            !(sample.loop_start < sample.loop_end && sample.loop_end <= sample.length))
            problem(which + " loop outside the sample");
        // XM samples have a single loop, so a sustain loop cannot come from the file's data.
        if (sample.flags & VESK_IT_SAMPLE_SUS_LOOP) problem(which + " has a sustain loop");
    }
    for (int i = 0; i < model.n_instruments; ++i) {
        const vesk_it_instrument &instrument = model.instrument[i];
        for (const vesk_it_envelope *envelope :
             {&instrument.volume_envelope, &instrument.pan_envelope, &instrument.pitch_envelope}) {
            const std::string which = "instrument " + std::to_string(i);
            if (envelope->n_nodes > 12) problem(which + " envelope beyond 12 nodes");
            if ((envelope->flags & VESK_IT_ENV_ON) && envelope->n_nodes == 0)
                problem(which + " envelope on without nodes");
        }
        // XM instruments have volume and pan envelopes but none for pitch, so any flag set here is
        // reported.
        if (instrument.pitch_envelope.flags != 0) problem("instrument " + std::to_string(i) + " pitch envelope");
    }
    for (int i = 0; i < model.n_patterns; ++i) {
        const vesk_it_pattern &pattern = model.pattern[i];
        // A pattern with no entries may have a null array; a negative count is reported.
        if (pattern.n_entries < 0 || (pattern.n_entries > 0 && !pattern.entry))
            problem("pattern " + std::to_string(i) + " without its events");
        for (int e = 0; e < pattern.n_entries; ++e)
            if (pattern.entry[e].channel > 63 && pattern.entry[e].channel != VESK_IT_END_ROW)
                problem("pattern " + std::to_string(i) + " event channel out of range");
    }
    return problems;
}

}  // namespace xm_fixture
