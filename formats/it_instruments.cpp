// IT instrument parts (new and old format), their envelopes, and the
// embedded MIDI configuration.
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "formats/it_reader.h"

namespace vesk {
namespace {

// Instrument, new format (compatible version 0x200 or more), 550 bytes:
//   0 "IMPI"  4 file name[13]  17 new-note action  18 dup-check type
//   19 dup-check action  20 fadeout(2)  22 pitch-pan separation
//   23 pitch-pan centre  24 global volume  25 default pan  26 random volume
//   27 random pan  28 (4)  32 name[26]  58 filter cutoff  59 filter resonance
//   60 (4)  64 keyboard: 120 x (note, sample)  304 volume envelope
//   386 pan envelope  468 pitch envelope (82 bytes each)
namespace new_instrument {
constexpr std::size_t head_size = 304;  // up to and including the keyboard
constexpr std::size_t filename = 4, new_note_action = 17, dup_check_type = 18,
                      dup_check_action = 19, fadeout = 20, pp_separation = 22, pp_centre = 23,
                      global_volume = 24, default_pan = 25, random_volume = 26, random_pan = 27,
                      name = 32, filter_cutoff = 58, filter_resonance = 59, keyboard = 64;
}  // namespace new_instrument

// Instrument, old format (compatible version below 0x200), 554 bytes:
//   0 "IMPI"  4 file name[13]  17 envelope flags  18 loop start  19 loop end
//   20 sustain start  21 sustain end  22 (2)  24 fadeout(2), stored halved
//   26 new-note action  27 dup-check type  28 (4)  32 name[26]  58 (6)
//   64 keyboard  304 (200)  504 25 nodes of (tick, value)
namespace old_instrument {
constexpr std::size_t size = 554;
constexpr std::size_t filename = 4, envelope_flags = 17, loop_start = 18, loop_end = 19,
                      sus_loop_start = 20, sus_loop_end = 21, fadeout = 24, new_note_action = 26,
                      dup_check_type = 27, name = 32, keyboard = 64, nodes = 504;
}  // namespace old_instrument

// Envelope of the new format, 82 bytes: 0 flags  1 node count  2 loop start
// 3 loop end  4 sustain start  5 sustain end  6 25 nodes of (signed value,
// 16-bit tick)  81 reserved.
namespace envelope_record {
constexpr std::size_t size = 82;
constexpr std::size_t header_size = 6, node_size = 3;
}  // namespace envelope_record
constexpr int max_envelope_nodes = 25;

// MIDI configuration: a count N of 8-byte records, the records, 288 further
// bytes, then 16 parametered macros SF0..SFF and 128 fixed macros Z80..ZFF,
// 32 characters each.
constexpr long midi_record_size = 8;
constexpr long midi_skipped_block = 288;
constexpr std::size_t macro_text_size = 32;
constexpr int max_macro_bytes = 16;

constexpr std::uint32_t magic_impi = 0x494D5049;  // "IMPI"

unsigned word_at(const unsigned char *bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8;
}

void copy_text(char *field, const unsigned char *bytes, std::size_t offset, std::size_t length) {
    std::memcpy(field, bytes + offset, length);
    field[length] = 0;
}

void read_keyboard(vesk_it_instrument *instrument, const unsigned char *keyboard) {
    for (int note = 0; note < 120; ++note) {
        instrument->map_note[note] = keyboard[2 * note];
        instrument->map_sample[note] = keyboard[2 * note + 1];
    }
}

// Loop and sustain flags stay only when their nodes lie within the envelope
// in rising order; an envelope without nodes is off.
void validate_envelope(vesk_it_envelope *envelope) {
    if (envelope->n_nodes == 0) {
        envelope->flags &= ~VESK_IT_ENV_ON;
        return;
    }
    if (envelope->loop_end >= envelope->n_nodes || envelope->loop_end < envelope->loop_start)
        envelope->flags &= ~VESK_IT_ENV_LOOP;
    if (envelope->sus_loop_end >= envelope->n_nodes ||
        envelope->sus_loop_end < envelope->sus_loop_start)
        envelope->flags &= ~VESK_IT_ENV_SUSTAIN;
}

bool read_record(unsigned char *bytes, std::size_t size, veskfile *f) {
    return veskfile_getnc(reinterpret_cast<char *>(bytes), static_cast<long>(size), f) ==
           static_cast<long>(size);
}

bool read_new_instrument(vesk_it_instrument *instrument, veskfile *f) {
    namespace layout = new_instrument;
    unsigned char bytes[layout::head_size];
    // The magic has been read already.
    if (!read_record(bytes + 4, layout::head_size - 4, f)) return false;
    copy_text(instrument->filename, bytes, layout::filename, 13);
    instrument->new_note_action = bytes[layout::new_note_action];
    instrument->dup_check_type = bytes[layout::dup_check_type];
    instrument->dup_check_action = bytes[layout::dup_check_action];
    instrument->fadeout = static_cast<int>(word_at(bytes, layout::fadeout));
    instrument->pp_separation = bytes[layout::pp_separation];
    instrument->pp_centre = bytes[layout::pp_centre];
    instrument->global_volume = bytes[layout::global_volume];
    instrument->default_pan = bytes[layout::default_pan];
    instrument->random_volume = bytes[layout::random_volume];
    instrument->random_pan = bytes[layout::random_pan];
    copy_text(instrument->name, bytes, layout::name, 26);
    instrument->filter_cutoff = bytes[layout::filter_cutoff];
    instrument->filter_resonance = bytes[layout::filter_resonance];
    read_keyboard(instrument, bytes + layout::keyboard);
    return it_read_envelope(&instrument->volume_envelope, f) == 0 &&
           it_read_envelope(&instrument->pan_envelope, f) == 0 &&
           it_read_envelope(&instrument->pitch_envelope, f) == 0;
}

bool read_old_instrument(vesk_it_instrument *instrument, int number, veskfile *f) {
    namespace layout = old_instrument;
    unsigned char bytes[layout::size];
    if (!read_record(bytes + 4, layout::size - 4, f)) return false;
    vesk_it_envelope *volume = &instrument->volume_envelope;
    copy_text(instrument->filename, bytes, layout::filename, 13);
    volume->flags = bytes[layout::envelope_flags];
    volume->loop_start = bytes[layout::loop_start];
    volume->loop_end = bytes[layout::loop_end];
    volume->sus_loop_start = bytes[layout::sus_loop_start];
    volume->sus_loop_end = bytes[layout::sus_loop_end];
    instrument->fadeout = static_cast<int>(word_at(bytes, layout::fadeout) * 2);
    instrument->new_note_action = bytes[layout::new_note_action];
    instrument->dup_check_type = bytes[layout::dup_check_type];
    copy_text(instrument->name, bytes, layout::name, 26);
    read_keyboard(instrument, bytes + layout::keyboard);

    // What the old format does not store.
    instrument->dup_check_action = 0;
    instrument->pp_separation = 0;
    instrument->pp_centre = 60;
    instrument->global_volume = 128;
    // No instrument pan: bit 7 switches it off as in the new format, so
    // notes keep their channel's pan.
    instrument->default_pan = 0x80 | 32;
    instrument->random_volume = 0;
    instrument->random_pan = 0;
    instrument->filter_cutoff = 127;
    instrument->filter_resonance = 0;
    std::memset(&instrument->pan_envelope, 0, sizeof instrument->pan_envelope);
    std::memset(&instrument->pitch_envelope, 0, sizeof instrument->pitch_envelope);

    // Old-format envelopes always have 25 nodes; each instrument's nodes
    // are dumped on the standard error stream as (tick, value) pairs, in
    // one write per instrument.
    char dump[16 + max_envelope_nodes * 9];
    int used = std::snprintf(dump, sizeof dump, "Inst %02d Env:", number + 1);
    for (int node = 0; node < max_envelope_nodes; ++node) {
        volume->node_t[node] = bytes[layout::nodes + 2 * node];
        volume->node_y[node] = static_cast<signed char>(bytes[layout::nodes + 2 * node + 1]);
        used += std::snprintf(dump + used, sizeof dump - static_cast<std::size_t>(used), " %d,%d",
                              volume->node_t[node], volume->node_y[node]);
    }
    std::fprintf(stderr, "%s\n", dump);
    volume->n_nodes = max_envelope_nodes;
    validate_envelope(volume);
    return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

int it_read_envelope(vesk_it_envelope *envelope, veskfile *f) {
    namespace layout = envelope_record;
    unsigned char bytes[layout::size];
    if (!read_record(bytes, layout::size, f)) return 1;
    envelope->flags = bytes[0];
    // A file may claim up to 255 nodes; the record and the model hold 25.
    envelope->n_nodes = bytes[1] < max_envelope_nodes ? bytes[1] : max_envelope_nodes;
    envelope->loop_start = bytes[2];
    envelope->loop_end = bytes[3];
    envelope->sus_loop_start = bytes[4];
    envelope->sus_loop_end = bytes[5];
    for (int node = 0; node < max_envelope_nodes; ++node) {
        const std::size_t at = layout::header_size + node * layout::node_size;
        if (node < envelope->n_nodes) {
            envelope->node_y[node] = static_cast<signed char>(bytes[at]);
            envelope->node_t[node] = static_cast<unsigned short>(word_at(bytes, at + 1));
        } else {
            envelope->node_y[node] = 0;
            envelope->node_t[node] = 0;
        }
    }
    validate_envelope(envelope);
    return 0;
}

bool it_read_instrument(vesk_it_instrument *instrument, int number, int compatible_version,
                        veskfile *f) {
    if (static_cast<std::uint32_t>(veskfile_mgetl(f)) != magic_impi || veskfile_error(f))
        return false;
    if (compatible_version >= 0x200) return read_new_instrument(instrument, f);
    return read_old_instrument(instrument, number, f);
}

int it_parse_macro(const char text[32], unsigned char bytes[16], std::uint16_t *z_mask) {
    int count = 0;
    int pending = -1;  // a hex digit waiting for its partner
    // Items past the 16th have no room in the model and are dropped.
    auto put = [&](int value) {
        if (count < max_macro_bytes) bytes[count++] = static_cast<unsigned char>(value);
    };
    for (std::size_t i = 0; i < macro_text_size; ++i) {
        const char c = text[i];
        if (pending < 0) {
            if (c == 0) break;
            if (c == 'z' && z_mask) {
                if (count < max_macro_bytes) *z_mask = static_cast<std::uint16_t>(*z_mask | 1u << count++);
            } else if (is_hex_digit(c)) {
                pending = hex_value(c);
            }
        } else if (c == 0) {
            put(pending);
            break;
        } else if (c == ' ') {
            put(pending);
            pending = -1;
        } else if (is_hex_digit(c)) {
            put(pending * 16 + hex_value(c));
            pending = -1;
        } else {
            pending = -1;
        }
    }
    return count;
}

vesk_it_midi *it_read_midi_configuration(veskfile *f) {
    auto *midi = static_cast<vesk_it_midi *>(allocate_zeroed(1, sizeof(vesk_it_midi)));
    if (!midi) return nullptr;
    const int records = veskfile_igetw(f);
    bool sound = records >= 0 && veskfile_skip(f, records * midi_record_size) == 0 &&
                 veskfile_skip(f, midi_skipped_block) == 0;
    char text[macro_text_size];
    for (int macro = 0; sound && macro < 16; ++macro) {
        sound = veskfile_getnc(text, macro_text_size, f) == static_cast<long>(macro_text_size);
        midi->sf_macro_z[macro] = 0;
        if (sound)
            midi->sf_macro_len[macro] = static_cast<unsigned char>(
                it_parse_macro(text, midi->sf_macro[macro], &midi->sf_macro_z[macro]));
    }
    for (int macro = 0; sound && macro < 128; ++macro) {
        sound = veskfile_getnc(text, macro_text_size, f) == static_cast<long>(macro_text_size);
        if (sound)
            midi->z_macro_len[macro] =
                static_cast<unsigned char>(it_parse_macro(text, midi->z_macro[macro], nullptr));
    }
    if (!sound) {
        release(midi);
        return nullptr;
    }
    return midi;
}

}  // namespace vesk
