// IT pattern parts: packed rows unpacked into the model's event lists.
//
// Pattern part: 0 packed length L (2)  2 row count (2)  4 (4)  8 L packed bytes.
// Packed rows are items that begin with a byte c: 0 ends the row; any other
// value is an event for channel (c - 1) & 63, followed by a mask byte when
// bit 7 of c is set (else the channel's remembered mask applies). Mask bits
// 0x01 note, 0x02 instrument, 0x04 volume column (1 byte each) and 0x08
// effect and value (2 bytes) read from the data; 0x10, 0x20, 0x40 and 0x80
// repeat the channel's remembered note, instrument, volume column and effect.
// A channel may have several events in one row; past the first four they
// are merged into its latest one (row_events).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/memory.h"
#include "formats/it_reader.h"
#include "formats/packed_walker.h"

namespace vesk {
namespace {

constexpr long pattern_header_skip = 4;
constexpr int channel_count = 64;

enum : std::uint8_t {
    mask_note = 0x01,
    mask_instrument = 0x02,
    mask_volpan = 0x04,
    mask_effect = 0x08,
    mask_last_note = 0x10,
    mask_last_instrument = 0x20,
    mask_last_volpan = 0x40,
    mask_last_effect = 0x80,
};

// One item of packed rows, with the bytes its mask reads from the data.
struct packed_item {
    bool row_end;
    std::uint8_t channel;
    std::uint8_t mask;
    std::uint8_t note, instrument, volpan, effect, effectvalue;
};

// Walks packed rows within their stated length, keeping the channels'
// remembered masks. Both passes over a pattern use it, so they see the same
// items; an event cut off by the end of the data is dropped.
class packed_rows {
public:
    packed_rows(const unsigned char *data, std::size_t length) : walker_(data, length) {}

    // The next row end or event (events with a mask of 0 are passed over);
    // false at the end of the data.
    bool next(packed_item &item) {
        std::uint8_t c;
        while (walker_.take(c)) {
            item = packed_item{};
            if (c == 0) {
                item.row_end = true;
                return true;
            }
            item.channel = static_cast<std::uint8_t>((c - 1) & (channel_count - 1));
            if (c & 0x80) {
                if (!walker_.take(masks_[item.channel])) return false;
            }
            item.mask = masks_[item.channel];
            if (item.mask == 0) continue;
            if ((item.mask & mask_note) && !walker_.take(item.note)) return false;
            if ((item.mask & mask_instrument) && !walker_.take(item.instrument)) return false;
            if ((item.mask & mask_volpan) && !walker_.take(item.volpan)) return false;
            if ((item.mask & mask_effect) &&
                !(walker_.take(item.effect) && walker_.take(item.effectvalue)))
                return false;
            return true;
        }
        return false;
    }

private:
    packed_walker walker_;
    std::uint8_t masks_[channel_count] = {};
};

// What a channel last read from the data, within one pattern.
struct channel_memory {
    std::uint8_t note, instrument, volpan, effect, effectvalue;
};

bool dupentry_report_wanted() {
    const char *setting = std::getenv("VESK_DUPENTRY_REPORT");
    return setting && *setting;
}

void write_event(std::FILE *report, const vesk_it_entry &entry) {
    auto field = [&](int bit, int value) {
        if (entry.mask & bit)
            std::fprintf(report, " %03d", value);
        else
            std::fputs(" ...", report);
    };
    field(VESK_IT_ENTRY_NOTE, entry.note);
    field(VESK_IT_ENTRY_INSTRUMENT, entry.instrument);
    field(VESK_IT_ENTRY_VOLPAN, entry.volpan);
    if (entry.mask & VESK_IT_ENTRY_EFFECT)
        std::fprintf(report, " %c%02X\n", entry.effect + 64, entry.effectvalue);
    else
        std::fputs(" ...\n", report);
}

// A further event for a channel in one row, whether it is kept or merged
// into the channel's latest one (row_events): a host that sets
// VESK_DUPENTRY_REPORT gets each such event, as read, with that latest event
// before it, appended to "dupentry.txt" in the current directory. Without it
// the library writes no file. Modules loading on other threads append to the
// same file: one at a time, so that no report is cut into or lost.
void report_duplicate(int channel, const vesk_it_entry &first, const vesk_it_entry &second) {
    if (!dupentry_report_wanted()) return;
    // A spin lock rather than a mutex: the report is rare, and a lock-free
    // flag keeps the C++ runtime's threading and error machinery out of the
    // library. A diagnostic only: when the file cannot be opened the report
    // is skipped and the model stays as it is.
    static std::atomic_flag report_file_busy = ATOMIC_FLAG_INIT;
    while (report_file_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    if (std::FILE *report = std::fopen("dupentry.txt", "a")) {
        std::fprintf(report, "Two events on channel %d:", channel);
        std::fputs("  Event #1:", report);
        write_event(report, first);
        std::fputs("  Event #2:", report);
        write_event(report, second);
        std::fclose(report);
    }
    report_file_busy.clear(std::memory_order_release);
}

}  // namespace

bool it_unpack_pattern(vesk_it_pattern *pattern, const unsigned char *packed, std::size_t length) {
    // Counting pass: the entry array is allocated once at the size it keeps.
    row_events counted;
    packed_item item;
    for (packed_rows rows(packed, length); rows.next(item);) {
        if (item.row_end)
            counted.end_row();
        else
            counted.count(item.channel);
    }
    const std::size_t count = counted.size();

    pattern->n_entries = 0;
    pattern->entry = nullptr;
    if (count == 0) return true;
    auto *entries = static_cast<vesk_it_entry *>(allocate_zeroed(count, sizeof(vesk_it_entry)));
    if (!entries) return false;
    pattern->entry = entries;
    pattern->n_entries = static_cast<int>(count);

    channel_memory memory[channel_count] = {};
    row_events filled(entries, count);
    for (packed_rows rows(packed, length); rows.next(item);) {
        if (item.row_end) {
            if (!filled.end_row()) break;
            continue;
        }
        const std::uint8_t m = item.mask;
        channel_memory &remembered = memory[item.channel];
        vesk_it_entry event{};
        event.channel = item.channel;
        event.mask = static_cast<unsigned char>((m >> 4) | (m & 0x0F));
        if (m & mask_note) remembered.note = item.note;
        if (m & (mask_note | mask_last_note)) event.note = remembered.note;
        if (m & mask_instrument) remembered.instrument = item.instrument;
        if (m & (mask_instrument | mask_last_instrument)) event.instrument = remembered.instrument;
        if (m & mask_volpan) remembered.volpan = item.volpan;
        if (m & (mask_volpan | mask_last_volpan)) event.volpan = remembered.volpan;
        if (m & mask_effect) {
            remembered.effect = item.effect;
            remembered.effectvalue = item.effectvalue;
        }
        if (m & (mask_effect | mask_last_effect)) {
            event.effect = remembered.effect;
            event.effectvalue = remembered.effectvalue;
        }
        if (const vesk_it_entry *earlier = filled.latest(item.channel))
            report_duplicate(item.channel, *earlier, event);
        if (!filled.add(event)) break;
    }
    return true;
}

bool it_read_pattern(vesk_it_pattern *pattern, unsigned char *buffer, veskfile *f) {
    const int length = veskfile_igetw(f);
    const int rows = veskfile_igetw(f);
    veskfile_skip(f, pattern_header_skip);
    if (veskfile_error(f)) return false;
    pattern->n_rows = rows;
    if (veskfile_getnc(reinterpret_cast<char *>(buffer), length, f) < length) return false;
    return it_unpack_pattern(pattern, buffer, static_cast<std::size_t>(length));
}

}  // namespace vesk
