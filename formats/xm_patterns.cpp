// XM patterns: the pattern headers and the packed cells.
//
// A pattern's cells stand row by row, channel by channel. A byte below 0x80
// starts an unpacked cell of five bytes (note, instrument, volume, effect,
// parameter); a byte with bit 7 set is a packed cell whose bits 0 to 4 say
// which of those five bytes follow. Both passes over the cells walk them
// through one bounds-checked cursor: a last cell whose bytes run past the
// packed size reads its missing bytes as 0, which is what an absent field
// gives, so nothing outside the packed data is ever read.
#include <memory>

#include "core/memory.h"
#include "formats/packed_walker.h"
#include "formats/xm_reader.h"

namespace vesk {

namespace {

struct block_releaser {
    void operator()(void *block) const { release(block); }
};

// One cell as it stands in the file: `present` has a bit per field in file
// order (bit 0 note ... bit 4 parameter); absent fields read 0.
struct xm_cell {
    int present = 0;
    std::uint8_t field[xm::cell_fields] = {};

    bool empty() const { return present == 0; }
    std::uint8_t note() const { return field[0]; }
    std::uint8_t instrument() const { return field[1]; }
    std::uint8_t volume() const { return field[2]; }
    std::uint8_t effect() const { return field[3]; }
    std::uint8_t parameter() const { return field[4]; }
};

// Takes the cell at the cursor, which stands before at least one byte.
xm_cell take_cell(packed_walker &walker) {
    xm_cell cell;
    std::uint8_t first = 0;
    walker.take(first);
    int from = 0;
    if (first & xm::cell_packed) {
        cell.present = first & xm::cell_field_bits;
    } else {
        // An unpacked cell: the byte just read is its note.
        cell.present = xm::cell_field_bits;
        cell.field[0] = first;
        from = 1;
    }
    for (int i = from; i < xm::cell_fields; ++i) {
        if (cell.present & (1 << i)) walker.take(cell.field[i]);
    }
    return cell;
}

bool volume_column_acts(int volume) {
    return volume >= xm::volume_column_first &&
           (volume < xm::volume_column_gap_first || volume > xm::volume_column_gap_last);
}

vesk_it_entry entry_of(const xm_cell &cell, int channel) {
    vesk_it_entry entry{};
    entry.channel = static_cast<unsigned char>(channel);
    if (cell.note() != 0) {
        entry.note = cell.note() == xm::note_key_off ? VESK_IT_NOTE_OFF : static_cast<unsigned char>(cell.note() - 1);
        entry.mask |= VESK_IT_ENTRY_NOTE;
    }
    if (cell.instrument() != 0) {
        entry.instrument = cell.instrument();
        entry.mask |= VESK_IT_ENTRY_INSTRUMENT;
    }
    // An absent volume byte reads 0, which does nothing either.
    if (volume_column_acts(cell.volume())) {
        entry.volpan = cell.volume();
        entry.mask |= VESK_IT_ENTRY_VOLPAN;
    }
    _vesk_it_xm_convert_effect(cell.effect(), cell.parameter(), &entry);
    return entry;
}

vesk_it_entry end_of_row() {
    vesk_it_entry entry{};
    entry.channel = VESK_IT_END_ROW;
    return entry;
}

}  // namespace

bool xm_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t size, int n_channels) {
    if (n_channels < 1) return false;
    // Counting pass: the entries and the complete rows the cells hold.
    std::size_t n_entries = 0;
    long n_rows = 0;
    {
        packed_walker walker(packed, size);
        int channel = 0;
        while (!walker.at_end()) {
            if (!take_cell(walker).empty()) ++n_entries;
            if (++channel == n_channels) {
                channel = 0;
                ++n_entries;
                ++n_rows;
            }
        }
    }
    if (n_rows != pattern->n_rows) return false;

    // Filling pass over the same cells. At most one entry per byte and one
    // per row, so the count is far below any limit.
    vesk_it_entry *entries = nullptr;
    if (n_entries > 0) {
        entries = static_cast<vesk_it_entry *>(allocate(n_entries * sizeof(vesk_it_entry)));
        if (!entries) return false;
    }
    packed_walker walker(packed, size);
    std::size_t written = 0;
    int channel = 0;
    while (!walker.at_end()) {
        const xm_cell cell = take_cell(walker);
        if (!cell.empty()) entries[written++] = entry_of(cell, channel);
        if (++channel == n_channels) {
            channel = 0;
            entries[written++] = end_of_row();
        }
    }
    pattern->n_entries = static_cast<int32_t>(n_entries);
    pattern->entry = entries;
    return true;
}

bool xm_read_patterns(vesk_it_sigdata *sigdata, int n_channels, veskfile *f) {
    // One buffer, sized for the largest packed pattern accepted, serves all
    // patterns.
    const std::size_t buffer_size = static_cast<std::size_t>(n_channels) * xm::max_packed_bytes_per_channel;
    const std::unique_ptr<unsigned char, block_releaser> buffer(static_cast<unsigned char *>(allocate(buffer_size)));
    if (!buffer) return false;

    for (int i = 0; i < sigdata->n_patterns; ++i) {
        vesk_it_pattern *pattern = &sigdata->pattern[i];
        if (veskfile_igetl(f) != xm::pattern_header_length) return false;
        if (veskfile_getc(f) != xm::packing_type) return false;
        const int n_rows = veskfile_igetw(f);
        const int packed_size = veskfile_igetw(f);
        if (veskfile_error(f)) return false;
        pattern->n_rows = n_rows;
        // A pattern without data keeps its rows and has no events.
        if (packed_size == 0) continue;

        if (static_cast<std::size_t>(packed_size) > buffer_size) return false;
        if (veskfile_getnc(buffer.get(), packed_size, f) < packed_size) return false;
        if (!xm_unpack_pattern(pattern, buffer.get(), static_cast<std::size_t>(packed_size), n_channels)) return false;
    }
    return true;
}

}  // namespace vesk
