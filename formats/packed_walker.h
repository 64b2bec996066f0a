// Packed pattern data, shared by the readers of the packed formats: a
// bounds-checked cursor over the bytes, and the collector that places the
// events of each row into a pattern's entry array.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

#include "vesk.h"

namespace vesk {

// A bounds-checked cursor over a block of packed bytes: every read says
// whether the byte was there, so a reader can never step past the block.
class packed_walker {
public:
    packed_walker(const unsigned char *data, std::size_t length)
        : cursor_(data), end_(data + length) {}

    bool at_end() const { return cursor_ == end_; }

    // Takes the next byte; false (and nothing taken) at the end.
    bool take(std::uint8_t &byte) {
        if (cursor_ == end_) return false;
        byte = *cursor_++;
        return true;
    }

private:
    const unsigned char *cursor_;
    const unsigned char *end_;
};

// Collects a pattern's events and row ends in order. The packed formats let
// a channel have any number of events in one row, and the player runs every
// event it is given. The first few of a channel's events in a row, as a
// damaged file may hold, stay as they are, in order; each event past them is
// merged into the channel's latest one, field by field, the fields it
// carries winning. So a row holds at most kept_per_channel events for each
// channel, and the player's work on a row stays bounded by its channels
// whatever the file repeats.
//
// A reader walks its data twice with the same rule: once counting (no
// array, only the channels of the events), and once filling the array that
// the count sized.
class row_events {
public:
    static constexpr int kept_per_channel = 4;

    // Counts the entries a pattern keeps, storing nothing.
    row_events() = default;
    // Fills `entries`, which has room for `capacity` entries.
    row_events(vesk_it_entry *entries, std::size_t capacity) : entries_(entries), capacity_(capacity) {}

    // Entries kept so far, events and row ends.
    std::size_t size() const { return size_; }

    // The channel's latest event in the current row, or null when it has none
    // (always null while counting).
    const vesk_it_entry *latest(int channel) const {
        if (!entries_ || events_in_row_[channel] == 0) return nullptr;
        return &entries_[latest_[channel]];
    }

    // Keeps an event (channel 0 to 63) as a new entry, or merges it into the
    // channel's latest one once the channel has its fill of the row. False
    // (nothing changed) when a new entry would not fit in the array.
    bool add(const vesk_it_entry &event) {
        const int channel = event.channel;
        if (events_in_row_[channel] == kept_per_channel) {
            if (entries_) merge(entries_[latest_[channel]], event);
            return true;
        }
        if (size_ == capacity_) return false;
        if (entries_) entries_[size_] = event;
        latest_[channel] = size_++;
        ++events_in_row_[channel];
        return true;
    }

    // While counting: an event for `channel`, its fields unread.
    void count(int channel) {
        vesk_it_entry event{};
        event.channel = static_cast<unsigned char>(channel);
        add(event);
    }

    // Ends the row: a row-end entry, and every channel starts the next row
    // without events. False when the entry would not fit in the array.
    bool end_row() {
        if (size_ == capacity_) return false;
        if (entries_) {
            entries_[size_] = vesk_it_entry{};
            entries_[size_].channel = VESK_IT_END_ROW;
        }
        ++size_;
        std::fill(std::begin(events_in_row_), std::end(events_in_row_), std::uint8_t{0});
        return true;
    }

private:
    static constexpr int channel_count = 64;

    static void merge(vesk_it_entry &into, const vesk_it_entry &event) {
        if (event.mask & VESK_IT_ENTRY_NOTE) into.note = event.note;
        if (event.mask & VESK_IT_ENTRY_INSTRUMENT) into.instrument = event.instrument;
        if (event.mask & VESK_IT_ENTRY_VOLPAN) into.volpan = event.volpan;
        if (event.mask & VESK_IT_ENTRY_EFFECT) {
            into.effect = event.effect;
            into.effectvalue = event.effectvalue;
        }
        into.mask = static_cast<unsigned char>(into.mask | event.mask);
    }

    vesk_it_entry *entries_ = nullptr;
    std::size_t capacity_ = std::numeric_limits<std::size_t>::max();
    std::size_t size_ = 0;
    // Per channel, within the current row: how many events were kept, and
    // the index of the latest (meaningful only when that count is not 0).
    std::uint8_t events_in_row_[channel_count] = {};
    std::size_t latest_[channel_count] = {};
};

}  // namespace vesk
