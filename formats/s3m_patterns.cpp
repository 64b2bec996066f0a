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

    // Copy the packed rows while counting their entries, so that the entry
    // array is allocated once at its size; the copy stops at the 64th row
    // end, wherever the stored length says the pattern ends, or before an
    // event that would reach into the part at `limit`.
    std::size_t length = 0, n_entries = 0;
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
        ++n_entries;
        if (b < first_event_byte) ++rows;
    }
    // The rows not reached end at once.
    for (; rows < pattern_rows; ++rows, ++n_entries) buffer[length++] = 0;
    if (!s3m_unpack_pattern(pattern, buffer, length, n_entries)) return false;
    pattern->n_rows = pattern_rows;
    return true;
}

bool s3m_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t length,
                        std::size_t n_entries) {
    if (n_entries == 0 || n_entries > length) return false;
    auto *entries = static_cast<vesk_it_entry *>(allocate_zeroed(n_entries, sizeof(vesk_it_entry)));
    if (!entries) return false;

    packed_walker walker(packed, length);
    std::size_t count = 0;
    bool complete = true;
    std::uint8_t b;
    while (complete && count < n_entries && walker.take(b)) {
        vesk_it_entry &entry = entries[count++];
        if (b < first_event_byte) {
            entry.channel = VESK_IT_END_ROW;
            continue;
        }
        entry.channel = b & channel_bits;
        entry.mask = 0;
        if (b & has_note) {
            std::uint8_t note = 0, instrument = 0;
            complete = walker.take(note) && walker.take(instrument);
            if (note == note_cut) {
                entry.note = VESK_IT_NOTE_CUT;
                entry.mask |= VESK_IT_ENTRY_NOTE;
            } else if (note != no_note) {
                entry.note = static_cast<unsigned char>((note & 0x0F) + 12 * (note >> 4));
                entry.mask |= VESK_IT_ENTRY_NOTE;
            }
            entry.instrument = instrument;
            if (instrument) entry.mask |= VESK_IT_ENTRY_INSTRUMENT;
        }
        if (complete && (b & has_volume)) {
            std::uint8_t volume = 0;
            complete = walker.take(volume);
            entry.volpan = volume;
            if (volume != no_volume) entry.mask |= VESK_IT_ENTRY_VOLPAN;
        }
        if (complete && (b & has_effect)) {
            std::uint8_t effect = 0, value = 0;
            complete = walker.take(effect) && walker.take(value);
            if (effect == pattern_break) value = static_cast<std::uint8_t>(10 * (value >> 4) + (value & 0x0F));
            entry.effect = effect;
            entry.effectvalue = value;
            if (effect != no_effect) entry.mask |= VESK_IT_ENTRY_EFFECT;
        }
    }
    if (!complete || count != n_entries || !walker.at_end()) {
        // The copy and the unpacking disagree: never hand out a partial array.
        release(entries);
        return false;
    }
    pattern->entry = entries;
    pattern->n_entries = static_cast<std::int32_t>(n_entries);
    return true;
}

}  // namespace vesk
