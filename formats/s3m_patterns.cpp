// S3M pattern parts: packed rows unpacked into the model's event lists.
//
// Pattern part: 0 packed length (2, not trusted)  2 packed rows.
// Each row is a run of events ended by a byte below 32. An event begins with
// a byte b of 32 or more: bits 0-4 the channel, bit 5 a note and an
// instrument byte follow, bit 6 a volume byte, bit 7 an effect and a
// parameter byte, in that order. A pattern ends after its 64th row end.
// Note bytes: high nibble octave, low nibble semitone; 254 cuts; 255 none.
// Volume 255 and effect 255 mean none. Effects are numbered as the model's
// (A to Z = 1 to 26); the pattern break's parameter is two decimal digits.
// Some files store fewer row ends than that before the next part begins;
// the rows that the stored data do not reach are empty.
// A channel may have several events in one row; past the first four they
// are merged into its latest one (row_events).
#include "core/memory.h"
#include "formats/packed_walker.h"
#include "formats/s3m_reader.h"

namespace vesk {
namespace {

constexpr int pattern_rows = 64;
constexpr std::uint8_t first_event_byte = 32;
constexpr std::uint8_t channel_bits = 0x1F;
constexpr std::uint8_t has_note = 0x20, has_volume = 0x40, has_effect = 0x80;
// Bytes that follow an event's first byte, by its three flag bits.
constexpr std::uint8_t following_bytes[8] = {0, 2, 1, 3, 2, 4, 3, 5};

constexpr std::uint8_t no_note = 255;
constexpr std::uint8_t note_cut = 254;
constexpr std::uint8_t no_volume = 255;
constexpr std::uint8_t no_effect = 255;
constexpr std::uint8_t pattern_break = VESK_IT_BREAK_TO_ROW;  // C: the same number in the file

}  // namespace

bool s3m_read_pattern(vesk_it_pattern *pattern, unsigned char *buffer, long limit, veskfile *f) {
    if (veskfile_skip(f, 2)) return false;
    pattern->n_rows = 0;
    pattern->n_entries = 0;

    // Copy the packed rows while counting the entries they keep, so that the
    // entry array is allocated once at its size; the copy stops at the 64th
    // row end, wherever the stored length says the pattern ends, or before an
    // event that would reach into the part at `limit`.
    std::size_t length = 0;
    row_events counted;
    int rows = 0;
    while (rows < pattern_rows) {
        const long position = veskfile_pos(f);
        if (position < 0) return false;  // a failed stream
        if (position >= limit) break;
        const int first = veskfile_getc(f);
        if (first < 0) return false;  // the file ends inside the pattern
        const std::uint8_t b = static_cast<std::uint8_t>(first);
        const std::size_t size = 1 + (b >= first_event_byte ? following_bytes[b >> 5] : 0);
        if (static_cast<std::size_t>(limit - position) < size) break;
        if (length + size > s3m_most_packed_bytes) return false;
        buffer[length] = b;
        if (size > 1 && veskfile_getnc(buffer + length + 1, static_cast<long>(size - 1), f) !=
                            static_cast<long>(size - 1))
            return false;
        length += size;
        if (b >= first_event_byte) {
            counted.count(b & channel_bits);
        } else {
            counted.end_row();
            ++rows;
        }
    }
    // The rows not reached end at once.
    for (; rows < pattern_rows; ++rows) {
        buffer[length++] = 0;
        counted.end_row();
    }
    if (!s3m_unpack_pattern(pattern, buffer, length, counted.size())) return false;
    pattern->n_rows = pattern_rows;
    return true;
}

bool s3m_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t length,
                        std::size_t n_entries) {
    if (n_entries == 0 || n_entries > length) return false;
    auto *entries = static_cast<vesk_it_entry *>(allocate_zeroed(n_entries, sizeof(vesk_it_entry)));
    if (!entries) return false;

    packed_walker walker(packed, length);
    row_events filled(entries, n_entries);
    bool complete = true;
    std::uint8_t b;
    while (complete && walker.take(b)) {
        if (b < first_event_byte) {
            complete = filled.end_row();
            continue;
        }
        vesk_it_entry event{};
        event.channel = b & channel_bits;
        if (b & has_note) {
            std::uint8_t note = 0, instrument = 0;
            complete = walker.take(note) && walker.take(instrument);
            if (note == note_cut) {
                event.note = VESK_IT_NOTE_CUT;
                event.mask |= VESK_IT_ENTRY_NOTE;
            } else if (note != no_note) {
                event.note = static_cast<unsigned char>((note & 0x0F) + 12 * (note >> 4));
                event.mask |= VESK_IT_ENTRY_NOTE;
            }
            event.instrument = instrument;
            if (instrument) event.mask |= VESK_IT_ENTRY_INSTRUMENT;
        }
        if (complete && (b & has_volume)) {
            std::uint8_t volume = 0;
            complete = walker.take(volume);
            event.volpan = volume;
            if (volume != no_volume) event.mask |= VESK_IT_ENTRY_VOLPAN;
        }
        if (complete && (b & has_effect)) {
            std::uint8_t effect = 0, value = 0;
            complete = walker.take(effect) && walker.take(value);
            if (effect == pattern_break) value = static_cast<std::uint8_t>(10 * (value >> 4) + (value & 0x0F));
            event.effect = effect;
            event.effectvalue = value;
            if (effect != no_effect) event.mask |= VESK_IT_ENTRY_EFFECT;
        }
        complete = complete && filled.add(event);
    }
    if (!complete || filled.size() != n_entries || !walker.at_end()) {
        // The copy and the unpacking disagree: never hand out a partial array.
        release(entries);
        return false;
    }
    pattern->entry = entries;
    pattern->n_entries = static_cast<std::int32_t>(n_entries);
    return true;
}

}  // namespace vesk
