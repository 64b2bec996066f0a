// The writers of hostile_gen's songs: IT, S3M, XM and MOD files, byte for
// byte as the readers in formats/ state the layouts.
#include "hostile_song.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hostile {
namespace {

// ---------------------------------------------------------------------------
// Output bytes.

class bytes {
public:
    // Keeps the low 8 bits of v, so a negative number is stored in two's complement: an envelope
    // value of -32 becomes 0xE0. Signed sample frames go through here with their bits unchanged.
    void u8(int v) { data_.push_back(static_cast<std::uint8_t>(v)); }
    void le16(unsigned v) {
        u8(static_cast<int>(v & 0xFF));
        u8(static_cast<int>(v >> 8 & 0xFF));
    }
    void le32(std::uint32_t v) {
        le16(v & 0xFFFF);
        le16(v >> 16);
    }
    void be16(unsigned v) {
        u8(static_cast<int>(v >> 8 & 0xFF));
        u8(static_cast<int>(v & 0xFF));
    }
    // Fills exactly `size` bytes: a longer string is cut, a shorter one padded with zeros, and one
    // that fits exactly gets no terminator. The header layouts below depend on this fixed width,
    // and an empty string serves as a blank field.
    void text(const std::string &s, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) u8(i < s.size() ? s[i] : 0);
    }
    void zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
    // Counts from the start of this buffer, so the result is a file offset only when called on the
    // buffer that holds the whole file, not on a packed pattern. A size that is already a multiple
    // of `unit` adds nothing; `unit` must not be 0.
    void align(std::size_t unit) {
        while (data_.size() % unit) u8(0);
    }
    void append(const bytes &other) { data_.insert(data_.end(), other.data_.begin(), other.data_.end()); }
    std::size_t size() const { return data_.size(); }
    // The put_ methods overwrite bytes already in the buffer and do not make it grow, so the place
    // must have been reserved first, as the writers do with zeros() or a 0 field.
    void put_le16(std::size_t at, unsigned v) {
        data_[at] = static_cast<std::uint8_t>(v & 0xFF);
        data_[at + 1] = static_cast<std::uint8_t>(v >> 8 & 0xFF);
    }
    void put_le32(std::size_t at, std::uint32_t v) {
        put_le16(at, v & 0xFFFF);
        put_le16(at + 2, v >> 16);
    }
    void put_u8(std::size_t at, int v) { data_[at] = static_cast<std::uint8_t>(v); }
    const std::vector<std::uint8_t> &data() const { return data_; }

private:
    // The file from its first byte on, so size() is also the offset of the next byte written; the
    // writers take their pointers from it.
    std::vector<std::uint8_t> data_;
};

// ---------------------------------------------------------------------------
// IT (layouts in formats/it_read.cpp, it_patterns.cpp, it_instruments.cpp,
// it_samples.cpp).

// IT and S3M effect letters, A = 1.
int it_letter(char c) { return c - 'A' + 1; }

// The effect byte and value of a command under IT and S3M rules.
std::pair<int, int> it_effect(command c, int parameter) {
    // Letters count from 1, which leaves effect 0 free to mean that there is nothing to store;
    // both packers test for that. Where the value byte also holds a sub-command, the parameter is
    // cut to its low four bits: loop_end with 3 gives 19 and 0xB3, and with 18 it gives 0xB2.
    switch (c) {
    case command::none: return {0, 0};
    case command::speed: return {it_letter('A'), parameter};
    // The tempo shares its letter with the two slides below, and only the value tells them apart:
    // 0x00 to 0x0F slides down, 0x10 to 0x1F slides up. A tempo meant as such must therefore be
    // 0x20 or more.
    case command::tempo: return {it_letter('T'), parameter};
    case command::tempo_down: return {it_letter('T'), parameter & 0x0F};
    case command::tempo_up: return {it_letter('T'), 0x10 | (parameter & 0x0F)};
    case command::loop_start: return {it_letter('S'), 0xB0};
    case command::loop_end: return {it_letter('S'), 0xB0 | (parameter & 0x0F)};
    case command::row_delay: return {it_letter('S'), 0xE0 | (parameter & 0x0F)};
    case command::porta_up: return {it_letter('F'), parameter};
    case command::porta_down: return {it_letter('E'), parameter};
    case command::vibrato: return {it_letter('H'), parameter};
    case command::break_to_row: return {it_letter('C'), parameter};
    case command::jump_to_order: return {it_letter('B'), parameter};
    case command::fine_delay: return {it_letter('S'), 0x60 | (parameter & 0x0F)};
    case command::past_note: return {it_letter('S'), 0x70 | (parameter & 0x0F)};
    case command::note_delay: return {it_letter('S'), 0xD0 | (parameter & 0x0F)};
    case command::note_cut: return {it_letter('S'), 0xC0 | (parameter & 0x0F)};
    case command::midi_macro: return {it_letter('Z'), parameter};
    // The value is 0 but the effect is not, so the packers still store this command.
    case command::s_memory: return {it_letter('S'), 0x00};
    }
    return {0, 0};
}

// Packs one pattern's rows, choosing the shortest form of each event: the
// channel's remembered values where they match, its remembered mask where
// that is the mask wanted.
bytes it_pack(const pattern &p) {
    // What the channel last stored. It starts afresh at each call, so a pattern refers only to
    // values stored earlier in itself and unpacks the same wherever the order list plays it.
    struct memory {
        int mask = 0, note = 0, instrument = 0, volpan = 0, effect_and_value = 0;
        bool has_mask = false;
    } channel[64];
    bytes out;
    for (const row &cells : p) {
        for (const event &e : cells) {
            memory &m = channel[e.channel & 63];
            int mask = 0;
            std::vector<int> fields;
            // A field the channel remembers: its "last" bit (four bits up)
            // when the value is the one remembered, else its own bit and the
            // value, which the channel then remembers.
            auto field = [&](int value, int &remembered, int bit) {
                // The value costs no bytes in this case. The low four mask bits announce a value
                // that follows, the high four ask for the remembered one: note 0x01 or 0x10,
                // instrument 0x02 or 0x20, volume 0x04 or 0x40, effect 0x08 or 0x80.
                if (value == remembered) {
                    mask |= bit << 4;
                    return;
                }
                mask |= bit;
                fields.push_back(value);
                remembered = value;
            };
            // The fields must be collected in the order note, instrument, volume, effect, because
            // the bytes carry no labels and the mask alone says which are there.
            if (e.note != no_note) field(e.note == key_off ? 255 : std::min(e.note, 119), m.note, 0x01);
            if (e.instrument) field(e.instrument, m.instrument, 0x02);
            if (e.volume >= 0) field(e.volume, m.volpan, 0x04);
            const auto [effect, value] = it_effect(e.effect, e.parameter);
            if (effect) {
                const std::size_t before = fields.size();
                // Effect and value are joined into one number so that they are remembered as a
                // pair: a change in either stores both again.
                field(effect << 8 | value, m.effect_and_value, 0x08);
                // The effect is stored as two bytes.
                if (fields.size() > before) {
                    fields.back() = effect;
                    fields.push_back(value);
                }
            }
            // An event that asks for nothing leaves no bytes and does not disturb the channel's
            // remembered mask.
            if (mask == 0) continue;
            // Without the high bit on the channel byte, the mask is taken from the channel's last
            // one. Note 60 with instrument 1 on channel 0 in three rows running gives 0x81 0x03 60
            // 1, then 0x81 0x30, then just 0x01.
            if (m.has_mask && mask == m.mask) {
                out.u8(e.channel + 1);
            } else {
                out.u8((e.channel + 1) | 0x80);
                out.u8(mask);
                m.mask = mask;
                m.has_mask = true;
            }
            for (int f : fields) out.u8(f);
        }
        // Ends the row, and is all that an empty row stores. Channels are written from 1 up, so a
        // channel byte cannot be mistaken for this 0.
        out.u8(0);
    }
    return out;
}

// An IT envelope record (82 bytes): nodes of (value, tick), a loop and a
// sustain loop over them.
void it_envelope(bytes &out, bool on, const std::vector<std::pair<int, int>> &nodes, int loop_start, int loop_end,
                 int sustain_start, int sustain_end) {
    // The three bits switch on the envelope, its loop and its sustain loop together. When off, the
    // nodes are still written, since the record has a fixed size.
    out.u8(on ? 0x01 | 0x02 | 0x04 : 0);
    out.u8(static_cast<int>(nodes.size()));
    // The loop bounds are node indices, not ticks.
    out.u8(loop_start);
    out.u8(loop_end);
    out.u8(sustain_start);
    out.u8(sustain_end);
    // All 25 node slots are written, the unused ones as zeros: 6 bytes of header, 25 times 3 bytes
    // and the closing byte make the 82.
    for (int i = 0; i < 25; ++i) {
        const auto node = i < static_cast<int>(nodes.size()) ? nodes[static_cast<std::size_t>(i)] : std::pair{0, 0};
        out.u8(node.first & 0xFF);
        out.le16(static_cast<unsigned>(node.second));
    }
    out.u8(0);
}

// The embedded MIDI configuration, read right after the offset table: no
// records (a count of 0), the 288 bytes the reader passes over, then the
// parametered and the fixed macros, 32 characters each.
void it_midi_configuration(bytes &out, const midi_plan &midi) {
    // The block comes to 4898 bytes: 2 + 288 + 144 macros of 32. Macros shorter than 32 characters
    // are padded with zeros, so each one starts at a fixed place.
    out.le16(0);
    out.zeros(288);
    for (const std::string &macro : midi.parametered) out.text(macro, 32);
    for (const std::string &macro : midi.fixed) out.text(macro, 32);
}


// ---------------------------------------------------------------------------
// S3M (layouts in formats/s3m_read.cpp, s3m_patterns.cpp, s3m_samples.cpp).

bytes s3m_pack(const pattern &p) {
    bytes out;
    for (const row &cells : p) {
        for (const event &e : cells) {
            const auto [effect, raw_value] = it_effect(e.effect, e.parameter);
            int value = raw_value;
            // The break's row is two decimal digits.
            if (e.effect == command::break_to_row) value = (value / 10) << 4 | value % 10;
            // Note and instrument share one flag and are stored together, so an instrument alone
            // still needs a note byte, which is then 255 for no note.
            const bool note = e.note != no_note || e.instrument;
            const bool volume = e.volume >= 0;
            int first = e.channel & 31;
            if (note) first |= 0x20;
            if (volume) first |= 0x40;
            if (effect) first |= 0x80;
            // An event with no flags is left out; on channel 0 its byte would be 0, which ends the
            // row.
            if (!(first & 0xE0)) continue;
            out.u8(first);
            if (note) {
                // The octave goes in the high four bits and the semitone in the low four: note 61
                // is 5 * 12 + 1 and gives 0x51, and the highest, 119, gives 0x9B.
                int byte = 255;
                if (e.note == key_off) byte = 254;
                else if (e.note >= 0) byte = std::min(e.note, 119) / 12 << 4 | std::min(e.note, 119) % 12;
                out.u8(byte);
                out.u8(e.instrument);
            }
            if (volume) out.u8(e.volume);
            if (effect) {
                out.u8(effect);
                out.u8(value);
            }
        }
        out.u8(0);
    }
    return out;
}


// ---------------------------------------------------------------------------
// XM and MOD share their effect numbers (formats/xm_effects.cpp).

std::pair<int, int> xm_effect(command c, int parameter) {
    // The absent effect is -1 here, not 0 as in it_effect, because 0 is a real effect number in
    // these formats. Callers must test for effect >= 0.
    switch (c) {
    case command::none: return {-1, 0};
    case command::speed: return {0x0F, parameter};
    // Speed and tempo share effect 0x0F and differ by value alone: below 0x20 is read as ticks per
    // row, from 0x20 on as BPM.
    case command::tempo: return {0x0F, parameter};
    case command::tempo_down:
    case command::tempo_up: return {-1, 0};  // no tempo slide
    case command::loop_start: return {0x0E, 0x60};
    case command::loop_end: return {0x0E, 0x60 | (parameter & 0x0F)};
    case command::row_delay: return {0x0E, 0xE0 | (parameter & 0x0F)};
    case command::porta_up: return {0x01, parameter};
    case command::porta_down: return {0x02, parameter};
    case command::vibrato: return {0x04, parameter};
    // The break's row is two decimal digits; rows from 100 on (up to 165)
    // take a tens digit above 9, which the reader multiplies by ten all the
    // same.
    case command::break_to_row: {
        // Row 37 gives 0x37 and row 123 gives 0xC3. The tens stop at 15 and the rest moves to the
        // low digit, so row 165 gives 0xFF, the largest that fits.
        const int tens = std::min(parameter / 10, 15);
        return {0x0D, tens << 4 | (parameter - 10 * tens)};
    }
    case command::jump_to_order: return {0x0B, parameter};
    case command::note_delay: return {0x0E, 0xD0 | (parameter & 0x0F)};
    case command::note_cut: return {0x0E, 0xC0 | (parameter & 0x0F)};
    case command::fine_delay:
    case command::past_note:
    case command::midi_macro:
    case command::s_memory: return {-1, 0};  // no such command
    }
    return {-1, 0};
}

// The row's cells by channel; of several events for one channel the last
// counts.
std::vector<const event *> cells_by_channel(const row &cells, int channels) {
    // The pointers refer into `cells`, so the row must outlive the result. A channel without an
    // event stays null, and events on channels past the count are dropped.
    std::vector<const event *> by_channel(static_cast<std::size_t>(channels), nullptr);
    for (const event &e : cells)
        if (e.channel < channels) by_channel[static_cast<std::size_t>(e.channel)] = &e;
    return by_channel;
}

// ---------------------------------------------------------------------------
// XM (layout in formats/xm_reader.h).

bytes xm_pack(const pattern &p, int channels) {
    bytes out;
    for (const row &cells : p) {
        for (const event *e : cells_by_channel(cells, channels)) {
            // Cells carry no channel number; their position gives it. A silent channel must
            // therefore still store a byte, or the later cells would shift to the wrong channels.
            if (!e) {
                out.u8(0x80);
                continue;
            }
            // Stored notes start at 1, as 0 means none: note 60 becomes 61, and notes above 95 are
            // held at 96, just below the 97 of a key off.
            int note = 0;
            if (e->note == key_off) note = 97;
            else if (e->note >= 0) note = std::min(e->note, 95) + 1;
            const auto [effect, value] = xm_effect(e->effect, e->parameter);
            int present = 0;
            if (note) present |= 0x01;
            if (e->instrument) present |= 0x02;
            if (e->volume >= 0) present |= 0x04;
            // The effect and its value have separate bits but are set together, so a value of 0 is
            // stored too.
            if (effect >= 0) present |= 0x08 | 0x10;
            out.u8(0x80 | present);
            if (present & 0x01) out.u8(note);
            if (present & 0x02) out.u8(e->instrument);
            // Volumes 0 to 64 land on 0x10 to 0x50 in the volume column, where lower bytes mean no
            // volume.
            if (present & 0x04) out.u8(0x10 + e->volume);
            if (present & 0x08) {
                out.u8(effect);
                out.u8(value);
            }
        }
    }
    return out;
}

// Writes 12 points of 4 bytes, unused ones as zeros; the number in use is stored apart from them.
// The pairs here are (tick, value), the reverse of it_envelope's (value, tick).
void xm_envelope_points(bytes &out, const std::vector<std::pair<int, int>> &points) {
    for (int i = 0; i < 12; ++i) {
        const auto point = i < static_cast<int>(points.size()) ? points[static_cast<std::size_t>(i)] : std::pair{0, 0};
        out.le16(static_cast<unsigned>(point.first));
        out.le16(static_cast<unsigned>(point.second));
    }
}


// ---------------------------------------------------------------------------
// MOD, 32 channels (layout in formats/mod_read.cpp).

// Period 214 plays note 60; each semitone up divides it by 2^(1/12).
int mod_period(int note) { return static_cast<int>(std::lround(214.0 * std::pow(2.0, (60 - note) / 12.0))); }

}  // namespace

// Writes the file front to back in one buffer. Offsets not known yet are reserved as zeros and
// patched once the thing they point to is about to be written: first the table for instruments,
// samples and patterns, then the data pointer inside each sample header.
file_bytes write_it(const song &s) {
    const bool use_instruments = !s.instruments.empty();
    const std::size_t n_orders = s.orders.size() + 1;  // and the end marker
    bytes out;
    out.text("IMPM", 4);
    out.text(s.name, 26);
    out.le16(0x1004);  // pattern highlight
    out.le16(static_cast<unsigned>(n_orders));
    out.le16(static_cast<unsigned>(s.instruments.size()));
    out.le16(static_cast<unsigned>(s.samples.size()));
    out.le16(static_cast<unsigned>(s.patterns.size()));
    out.le16(0x0214);  // writer
    out.le16(0x0214);  // compatible version
    // Stereo, instruments, linear slides, and the request for the embedded
    // MIDI configuration that the special word then says is stored.
    out.le16(0x01 | (use_instruments ? 0x04 : 0) | 0x08 | (s.midi ? 0x80 : 0));
    out.le16(s.midi ? 0x08 : 0);                            // special
    out.u8(128);                                            // global volume
    out.u8(48);                                             // mixing volume
    out.u8(s.speed);
    out.u8(s.tempo);
    out.u8(128);  // separation
    out.u8(0);
    out.le16(0);  // message length
    out.le32(0);  // message offset
    out.le32(0);
    // Channels in use alternate between left (16) and right (48); the others are centred with the
    // high bit set, which disables them.
    for (int c = 0; c < 64; ++c) out.u8(c < s.channels ? (c % 2 ? 48 : 16) : 32 | 0x80);
    for (int c = 0; c < 64; ++c) out.u8(64);
    for (int order : s.orders) out.u8(order);
    out.u8(255);
    const std::size_t table = out.size();
    out.zeros(4 * (s.instruments.size() + s.samples.size() + s.patterns.size()));
    // One cursor runs through the table across the next three loops, so they must stay in the
    // table's order: instruments, then samples, then patterns.
    std::size_t entry = table;
    if (s.midi) it_midi_configuration(out, *s.midi);

    for (const instrument_plan &plan : s.instruments) {
        out.put_le32(entry, static_cast<std::uint32_t>(out.size()));
        entry += 4;
        out.text("IMPI", 4);
        out.text("", 13);
        out.u8(plan.new_note_action);
        out.u8(0);  // duplicate check off
        out.u8(0);
        out.le16(static_cast<unsigned>(plan.fadeout));
        out.u8(0);    // pitch-pan separation
        out.u8(60);   // pitch-pan centre
        out.u8(128);  // global volume
        out.u8(0x80 | 32);  // default pan unused
        out.u8(0);          // random volume
        out.u8(0);          // random pan
        out.zeros(4);
        out.text("hostile", 26);
        out.u8(0);  // filter cutoff unused
        out.u8(0);
        out.zeros(4);
        for (int note = 0; note < 120; ++note) {
            // Each key is a pair: the note to play, here the key itself so nothing is transposed,
            // and the sample for it. A keyboard that is not empty must have all 120 entries.
            out.u8(note);
            out.u8(plan.keyboard.empty() ? plan.sample : plan.keyboard[static_cast<std::size_t>(note)]);
        }
        // Volume: a sustain loop over two nodes, then a loop over two more.
        it_envelope(out, plan.envelopes, {{64, 0}, {8, 1}, {64, 2}, {0, 3}}, 2, 3, 0, 1);
        it_envelope(out, plan.envelopes, {{-32, 0}, {32, 1}, {-32, 2}}, 0, 2, 0, 1);
        it_envelope(out, plan.envelopes, {{32, 0}, {-32, 1}, {32, 2}}, 0, 1, 1, 2);
    }

    // Where each sample header keeps its data pointer; the last loop needs these, as sample data
    // follows the patterns.
    std::vector<std::size_t> data_pointer;
    for (const sample_plan &plan : s.samples) {
        out.put_le32(entry, static_cast<std::uint32_t>(out.size()));
        entry += 4;
        int flags = 0x01;
        // The ping-pong bits are set only along with the loop they belong to, so `pingpong`
        // without a loop end has no effect.
        if (plan.loop_end) flags |= 0x10 | (plan.pingpong ? 0x40 : 0);
        if (plan.sustain_end) flags |= 0x20 | (plan.sustain_pingpong ? 0x80 : 0);
        out.text("IMPS", 4);
        out.text("", 13);
        out.u8(64);  // global volume
        out.u8(flags);
        out.u8(64);  // default volume
        out.text("hostile", 26);
        out.u8(0x01);  // signed
        out.u8(32);
        out.le32(static_cast<std::uint32_t>(plan.data.size()));
        out.le32(static_cast<std::uint32_t>(plan.loop_start));
        out.le32(static_cast<std::uint32_t>(plan.loop_end));
        out.le32(s.highest_rate ? 9999999 : 8363);
        out.le32(static_cast<std::uint32_t>(plan.sustain_start));
        out.le32(static_cast<std::uint32_t>(plan.sustain_end));
        data_pointer.push_back(out.size());
        out.le32(0);
        out.u8(0);  // auto-vibrato speed, depth, rate, waveform
        out.u8(0);
        out.u8(0);
        out.u8(0);
    }
    for (const pattern &p : s.patterns) {
        out.put_le32(entry, static_cast<std::uint32_t>(out.size()));
        entry += 4;
        const bytes packed = it_pack(p);
        // Counts the packed bytes alone, without the 8 bytes of this pattern header. The field has
        // 16 bits.
        out.le16(static_cast<unsigned>(packed.size()));
        out.le16(static_cast<unsigned>(p.size()));
        out.le32(0);
        out.append(packed);
    }
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        out.put_le32(data_pointer[i], static_cast<std::uint32_t>(out.size()));
        for (std::int8_t v : s.samples[i].data) out.u8(v);
    }
    return out.data();
}

// Every pointer in this format counts 16-byte units, so each sample header, pattern and block of
// sample data is aligned before its pointer is taken. Sample headers and patterns have 16-bit
// pointers, which reach the first mebibyte; sample data has 24 bits and comes last.
file_bytes write_s3m(const song &s) {
    bytes out;
    out.text(s.name, 28);
    out.u8(0x1A);
    out.u8(16);
    out.zeros(2);
    out.le16(static_cast<unsigned>(s.orders.size() + 1));
    out.le16(static_cast<unsigned>(s.samples.size()));
    out.le16(static_cast<unsigned>(s.patterns.size()));
    out.le16(0);       // flags
    out.le16(0x1320);  // tracker
    out.le16(1);       // signed samples
    out.text("SCRM", 4);
    out.u8(64);  // global volume
    out.u8(s.speed);
    out.u8(s.tempo);
    out.u8(0xB0);  // master volume, stereo
    out.u8(0);
    out.u8(0);  // no pan table
    out.zeros(8);
    out.le16(0);
    // Channels 0-7 left, 8-15 right, and again for 16-31: all of them
    // sampled channels.
    for (int c = 0; c < 32; ++c) out.u8(c < s.channels ? c % 16 : 255);
    for (int order : s.orders) out.u8(order);
    out.u8(255);
    const std::size_t pointers = out.size();
    // Sample pointers come first and pattern pointers after them, which is why the pattern loop
    // below adds the sample count to its index.
    out.zeros(2 * (s.samples.size() + s.patterns.size()));

    std::vector<std::size_t> header_at;
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        out.align(16);
        out.put_le16(pointers + 2 * i, static_cast<unsigned>(out.size() / 16));
        const sample_plan &plan = s.samples[i];
        header_at.push_back(out.size());
        out.u8(1);
        out.text("", 12);
        out.zeros(3);  // data pointer, set below
        out.le32(static_cast<std::uint32_t>(plan.data.size()));
        out.le32(static_cast<std::uint32_t>(plan.loop_start));
        out.le32(static_cast<std::uint32_t>(plan.loop_end));
        out.u8(64);
        out.u8(0);
        out.u8(0);  // not packed
        out.u8(plan.loop_end ? 1 : 0);
        out.le32(s.highest_rate ? 65535 : 8363);
        out.zeros(12);
        out.text("hostile", 28);
        out.text("SCRS", 4);
    }
    for (std::size_t i = 0; i < s.patterns.size(); ++i) {
        out.align(16);
        out.put_le16(pointers + 2 * (s.samples.size() + i), static_cast<unsigned>(out.size() / 16));
        const bytes packed = s3m_pack(s.patterns[i]);
        // This length includes its own two bytes, unlike the one in write_it.
        out.le16(static_cast<unsigned>(packed.size() + 2));
        out.append(packed);
    }
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        out.align(16);
        const std::size_t pointer = out.size() / 16;
        // The 24-bit pointer is split, high byte first and then the low 16 bits in little-endian
        // order. It sits at 13, after the type byte and the 12-byte name.
        out.put_u8(header_at[i] + 13, static_cast<int>(pointer >> 16));
        out.put_le16(header_at[i] + 14, static_cast<unsigned>(pointer & 0xFFFF));
        for (std::int8_t v : s.samples[i].data) out.u8(v);
    }
    return out.data();
}

// Patterns come right after the header, then each instrument with its sample directly behind it.
// Blocks are found by the sizes stored in them rather than by offsets, so each size must match
// what is written.
file_bytes write_xm(const song &s) {
    bytes out;
    out.text("Extended Module: ", 17);
    out.text(s.name, 20);
    out.u8(0x1A);
    out.text("hostile_gen", 20);
    out.le16(0x0104);
    // The header size counts from this field itself: 4 bytes, eight 16-bit fields and the 256-byte
    // order table.
    out.le32(276);
    out.le16(static_cast<unsigned>(s.orders.size()));
    out.le16(0);  // restart position
    out.le16(static_cast<unsigned>(s.channels));
    out.le16(static_cast<unsigned>(s.patterns.size()));
    out.le16(static_cast<unsigned>(s.instruments.size()));
    out.le16(1);  // linear slides
    out.le16(static_cast<unsigned>(s.speed));
    out.le16(static_cast<unsigned>(s.tempo));
    for (int i = 0; i < 256; ++i) out.u8(i < static_cast<int>(s.orders.size()) ? s.orders[static_cast<std::size_t>(i)] : 0);
    for (const pattern &p : s.patterns) {
        const bytes packed = xm_pack(p, s.channels);
        // The pattern header's own length: 4 + 1 + 2 + 2.
        out.le32(9);
        out.u8(0);
        out.le16(static_cast<unsigned>(p.size()));
        out.le16(static_cast<unsigned>(packed.size()));
        out.append(packed);
    }
    for (const instrument_plan &plan : s.instruments) {
        // `sample` counts from 1 and must name an existing sample. Instruments that share one each
        // store a full copy of it, and the keyboard map is not used here.
        const sample_plan &sample = s.samples[static_cast<std::size_t>(plan.sample - 1)];
        out.le32(263);
        out.text("hostile", 22);
        out.u8(0);
        out.le16(1);  // one sample
        out.le32(40);
        out.zeros(96);  // every note plays the sample
        // Volume: sustain at point 1, loop over points 2-3; pan: a loop.
        xm_envelope_points(out, {{0, 64}, {1, 8}, {2, 64}, {3, 0}});
        xm_envelope_points(out, {{0, 0}, {1, 64}, {2, 0}});
        out.u8(4);
        out.u8(3);
        out.u8(1);  // volume sustain
        out.u8(2);  // volume loop
        out.u8(3);
        out.u8(1);  // pan sustain
        out.u8(0);  // pan loop
        out.u8(2);
        out.u8(plan.envelopes ? 0x07 : 0);
        out.u8(plan.envelopes ? 0x07 : 0);
        out.u8(0);   // vibrato: sine
        out.u8(0);   // sweep
        out.u8(15);  // depth
        out.u8(63);  // rate
        // Scales IT's range to XM's: 256 becomes 1024, while 1024 would give 4096 and is held at
        // 4095.
        out.le16(static_cast<unsigned>(std::min(plan.fadeout * 4, 4095)));
        out.le16(0);
        out.zeros(20);  // the rest of the 263-byte header
        int type = 0;
        int loop_length = 0;
        if (sample.loop_end) {
            type = sample.pingpong ? 2 : 1;
            // The format stores the loop's length instead of its end: a loop from 100 to 164 is
            // stored as 100 and 64.
            loop_length = sample.loop_end - sample.loop_start;
        }
        out.le32(static_cast<std::uint32_t>(sample.data.size()));
        out.le32(static_cast<std::uint32_t>(sample.loop_start));
        out.le32(static_cast<std::uint32_t>(loop_length));
        out.u8(64);
        out.u8(s.highest_rate ? 127 : 0);  // finetune
        out.u8(type);
        out.u8(128);
        out.u8(s.highest_rate ? 95 : 0);  // relative note
        out.u8(0);
        out.text("hostile", 22);
        // Delta-coded values.
        int previous = 0;
        for (std::int8_t v : sample.data) {
            // Each byte is the difference from the frame before, modulo 256, starting from 0 for
            // each sample: 10, 12, 5 is stored as 10, 2, 249.
            out.u8((v - previous) & 0xFF);
            previous = v;
        }
    }
    return out.data();
}

// The layout is fixed: 31 sample headers, 128 order entries and 64 rows of 32 channels, whatever
// the song holds. There is no field for the starting speed or tempo, so those of the song are not
// written and only its events can set them.
file_bytes write_mod(const song &s) {
    bytes out;
    out.text(s.name, 20);
    for (int i = 0; i < 31; ++i) {
        out.text("", 22);
        if (i < static_cast<int>(s.samples.size())) {
            const sample_plan &plan = s.samples[static_cast<std::size_t>(i)];
            // A loop must span two words at least.
            const unsigned words = static_cast<unsigned>((plan.data.size() + 1) / 2);
            // Lengths count 16-bit words, and this one must agree with the number of bytes the
            // last loop writes for the sample.
            out.be16(std::max(words, 2u));
            out.u8(s.highest_rate ? 7 : 0);  // finetune
            out.u8(64);
            // The loop starts at 0 and its length below is the whole sample, so the plan's own
            // loop points only decide whether it loops; a length of 1 word means no loop.
            out.be16(0);
            out.be16(plan.loop_end ? std::max(words, 2u) : 1);
        } else {
            out.be16(0);
            out.u8(0);
            out.u8(0);
            out.be16(0);
            out.be16(1);
        }
    }
    out.u8(static_cast<int>(s.orders.size()));
    out.u8(0);
    for (int i = 0; i < 128; ++i) out.u8(i < static_cast<int>(s.orders.size()) ? s.orders[static_cast<std::size_t>(i)] : 0);
    out.text("32CH", 4);
    for (const pattern &p : s.patterns) {
        // Patterns have no row count, so a shorter one is filled up with empty rows and a longer
        // one is cut at 64.
        for (int r = 0; r < 64; ++r) {
            const row empty;
            const row &cells = r < static_cast<int>(p.size()) ? p[static_cast<std::size_t>(r)] : empty;
            for (const event *e : cells_by_channel(cells, 32)) {
                if (!e) {
                    out.zeros(4);
                    continue;
                }
                // Period 0 means no note, which is also what a key off becomes. Note 60 gives 214,
                // and an octave up, note 72, gives 107.
                const int period = e->note >= 0 ? mod_period(std::min(e->note, 95)) : 0;
                const auto [effect, value] = xm_effect(e->effect, e->parameter);
                const int sample = e->instrument;
                // The sample number is split around the 12-bit period: its high four bits go here
                // and its low four beside the effect. Sample 18 with period 214 and a loop end of
                // 2 gives 0x10 0xD6 0x2E 0x62.
                out.u8((sample & 0xF0) | (period >> 8));
                out.u8(period & 0xFF);
                // An absent effect is written as effect 0 with value 0, which does nothing.
                out.u8((sample & 0x0F) << 4 | (effect >= 0 ? effect : 0));
                out.u8(effect >= 0 ? value : 0);
            }
        }
    }
    for (const sample_plan &plan : s.samples) {
        const std::size_t words = std::max<std::size_t>((plan.data.size() + 1) / 2, 2);
        // Rounds up to whole words, and to two words at least, by starting the sample over: 5
        // frames become 6 bytes, the last one being frame 0 again.
        for (std::size_t i = 0; i < 2 * words; ++i) out.u8(plan.data[i % plan.data.size()]);
    }
    return out.data();
}

}  // namespace hostile
