// The flow walk: the song's course (orders, rows, speed, tempo, the clock)
// followed without voices and without the effects that only shape the
// sound. It measures the rest of a song once the full simulation has spent
// its budget, and leaves light checkpoints on the way.
//
// What steers the course is a handful of effects: speed (A), jump (B),
// break (C), the S commands (their memory, pattern loops SBx, pattern delays
// SEx, fine delays S6x, note delays SDx), tempo and its slides (T) and the
// memory T shares with W. Under IT rules with instruments an entry whose
// keyboard map plays no sample is dropped with its effects, so there the
// channels' notes and instruments count too. A summary of each pattern row
// lists just those events, so a row costs what it holds of them, and a run
// of rows without any, or of ticks without a row, costs no more than one.
#include "player/flow.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

constexpr long checkpoint_interval = it_checkpoint_interval;
constexpr long runthrough_limit = it_runthrough_limit;

constexpr int32_t new_pattern_request = 0xFFFE;

// A summary record's effect for an event that only carries a note or an
// instrument for the dropped-entry rule.
constexpr unsigned char carrier_only = 0;

bool steers(const vesk_it_entry &entry) {
    if (!(entry.mask & VESK_IT_ENTRY_EFFECT)) return false;
    switch (entry.effect) {
    case VESK_IT_SET_SPEED:
    case VESK_IT_JUMP_TO_ORDER:
    case VESK_IT_BREAK_TO_ROW:
    case VESK_IT_S:
    case VESK_IT_SET_SONG_TEMPO: return true;
    // W only matters for the memory it shares with T; 0 changes nothing.
    case VESK_IT_GLOBAL_VOLUME_SLIDE: return entry.effectvalue != 0;
    default: return false;
    }
}

bool ends_row(const vesk_it_entry &entry) { return entry.channel >= VESK_IT_N_CHANNELS; }

// A pattern entered always plays its first row, even one that claims no
// rows at all.
std::size_t rows_played(const vesk_it_pattern &pattern) {
    return pattern.n_rows > 1 ? static_cast<std::size_t>(pattern.n_rows) : 1;
}

// Under IT rules with instruments, whether an entry with a note or an
// instrument can be dropped: the keyboard map decides.
bool drops_entries(const vesk_it_sigdata *sigdata) {
    return !it_xm_rules(sigdata) && it_instrument_mode(sigdata);
}

// Whether a channel's note plays a sample with its instrument, as the note
// step looks it up.
bool plays_sample(const vesk_it_sigdata *sigdata, unsigned char instrument, unsigned char note) {
    vesk_it_channel channel{};
    channel.instrument = instrument;
    channel.note = note;
    it_lookup_sample(sigdata, &channel);
    return channel.sample != 0;
}

}  // namespace

void it_flow_summary::release_all() {
    release(patterns);
    release(rows);
    release(records);
    patterns = nullptr;
    rows = nullptr;
    records = nullptr;
}

bool it_flow_summary::build(const vesk_it_sigdata *sigdata) {
    release_all();
    const int32_t n_patterns = sigdata->n_patterns > 0 && sigdata->pattern ? sigdata->n_patterns : 0;
    const bool drops = drops_entries(sigdata);

    // First pass: the channels whose notes and instruments must be followed
    // (an entry that steers with a note or an instrument alone, whose drop
    // depends on what the channel held before), the rows stored and the
    // records.
    std::memset(tracked, 0, sizeof tracked);
    any_tracked = false;
    std::size_t stored_rows = 0;
    for (int32_t p = 0; p < n_patterns; ++p) {
        const vesk_it_pattern &pattern = sigdata->pattern[p];
        if (!pattern.entry || pattern.n_entries <= 0) continue;
        std::size_t markers = 0;
        for (int32_t e = 0; e < pattern.n_entries; ++e) {
            const vesk_it_entry &entry = pattern.entry[e];
            if (ends_row(entry)) {
                ++markers;
                continue;
            }
            const unsigned both = VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT;
            if (drops && steers(entry) && (entry.mask & both) && (entry.mask & both) != both) {
                tracked[entry.channel] = true;
                any_tracked = true;
            }
        }
        stored_rows += std::min(rows_played(pattern), markers + 1) + 1;
    }
    std::size_t n_records = 0;
    for (int32_t p = 0; p < n_patterns; ++p) {
        const vesk_it_pattern &pattern = sigdata->pattern[p];
        if (!pattern.entry) continue;
        for (int32_t e = 0; e < pattern.n_entries; ++e)
            if (is_record(pattern.entry[e], drops)) ++n_records;
    }

    patterns = static_cast<flow_pattern *>(allocate_zeroed(n_patterns ? n_patterns : 1, sizeof(flow_pattern)));
    rows = static_cast<flow_row *>(allocate_zeroed(stored_rows ? stored_rows : 1, sizeof(flow_row)));
    records = static_cast<flow_record *>(allocate_zeroed(n_records ? n_records : 1, sizeof(flow_record)));
    if (!patterns || !rows || !records) {
        release_all();
        return false;
    }

    // Second pass: each stored row's first event and first record, then,
    // from the last row back, the next row that holds a record.
    std::size_t row_index = 0, record_index = 0;
    for (int32_t p = 0; p < n_patterns; ++p) {
        const vesk_it_pattern &pattern = sigdata->pattern[p];
        flow_pattern &summary = patterns[p];
        summary.first_row = static_cast<uint32_t>(row_index);
        if (!pattern.entry || pattern.n_entries <= 0) continue;
        const std::size_t n_rows = rows_played(pattern);
        std::size_t row = 0;
        rows[row_index].entry_offset = 0;
        rows[row_index].first_record = static_cast<uint32_t>(record_index);
        for (int32_t e = 0; e < pattern.n_entries; ++e) {
            const vesk_it_entry &entry = pattern.entry[e];
            if (ends_row(entry)) {
                if (++row >= n_rows) break;
                flow_row &next = rows[row_index + row];
                next.entry_offset = static_cast<uint32_t>(e + 1);
                next.first_record = static_cast<uint32_t>(record_index);
                continue;
            }
            if (!is_record(entry, drops)) continue;
            flow_record &record = records[record_index++];
            record.channel = entry.channel;
            record.effect = steers(entry) ? entry.effect : carrier_only;
            record.value = entry.effectvalue;
            record.mask = static_cast<unsigned char>(entry.mask & (VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT));
            record.note = entry.note;
            record.instrument = entry.instrument;
        }
        const std::size_t count = std::min(row + 1, n_rows);
        summary.stored_rows = static_cast<uint32_t>(count);
        // The sentinel closes the last row's records.
        rows[row_index + count].first_record = static_cast<uint32_t>(record_index);
        rows[row_index + count].entry_offset = static_cast<uint32_t>(pattern.n_entries);
        uint32_t next_busy = static_cast<uint32_t>(count);
        for (std::size_t r = count; r-- > 0;) {
            flow_row &entry_row = rows[row_index + r];
            if (rows[row_index + r + 1].first_record != entry_row.first_record) next_busy = static_cast<uint32_t>(r);
            entry_row.next_busy = next_busy;
        }
        rows[row_index + count].next_busy = static_cast<uint32_t>(count);
        row_index += count + 1;
    }
    return true;
}

bool it_flow_summary::is_record(const vesk_it_entry &entry, bool drops) const {
    if (ends_row(entry)) return false;
    if (steers(entry)) return true;
    return drops && tracked[entry.channel] && (entry.mask & (VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT));
}

namespace {

// The walk's view of the row being played.
struct row_cursor {
    int32_t pattern = -1;  // the model's pattern number, -1 before the first
    uint32_t row = 0;      // the row within it
};

class flow_walk {
public:
    flow_walk(vesk_it_sigrenderer *state, const it_flow_summary &summary, long time)
        : state_(state), sigdata_(state->sigdata), summary_(summary), drops_(drops_entries(state->sigdata)),
          xm_(it_xm_rules(state->sigdata)) {
        next_tick_ = static_cast<int64_t>(time) * 65536 + static_cast<int64_t>(state->time_to_tick) * 65536 +
                     state->time_to_tick_frac;
        next_checkpoint_ = (time / checkpoint_interval + 1) * checkpoint_interval;
        locate_row();
    }

    long run(it_flow_checkpoint_sink sink, void *sink_context);

private:
    enum class outcome { go_on, stop };

    const flow_pattern *pattern_summary() const {
        return cursor_.pattern >= 0 ? &summary_.patterns[cursor_.pattern] : nullptr;
    }
    // The records of the row being played.
    const flow_record *records_begin() const;
    const flow_record *records_end() const;
    bool row_is_quiet(uint32_t row) const;
    // Rows from `row` on, within the pattern, that hold no record.
    uint32_t quiet_rows_from(uint32_t row) const;
    void locate_row();
    static void seek_row(vesk_it_sigrenderer *state, int32_t row, void *context);
    // The seek of a new pattern, whose number the order walk has just left in walk_order.
    static void enter_pattern(vesk_it_sigrenderer *state, int32_t row, void *context);

    outcome tick();
    outcome new_row();
    outcome row_effects(bool first_pass, bool loop_jumped);
    outcome effect(const flow_record &record, bool loop_jumped);
    bool try_quiet_rows(int64_t room);
    void frozen_ticks(int64_t room);
    // Ticks that can still be processed before the next checkpoint or the
    // limit: each must fall due before it.
    int64_t room() const;

    vesk_it_sigrenderer *state_;
    const vesk_it_sigdata *sigdata_;
    const it_flow_summary &summary_;
    const bool drops_;
    const bool xm_;
    row_cursor cursor_;
    // When the next tick is processed, in units of 2^-32 s from the song's
    // start, and when the next checkpoint falls, in 65536ths of a second.
    int64_t next_tick_;
    long next_checkpoint_;
    // A note delay on a followed channel hands its instrument over later.
    struct pending_instrument {
        bool set;
        unsigned char delay;
        unsigned char instrument;
    };
    pending_instrument pending_[VESK_IT_N_CHANNELS] = {};
};

const flow_record *flow_walk::records_begin() const {
    const flow_pattern *pattern = pattern_summary();
    if (!pattern || cursor_.row >= pattern->stored_rows) return nullptr;
    return summary_.records + summary_.rows[pattern->first_row + cursor_.row].first_record;
}

const flow_record *flow_walk::records_end() const {
    const flow_pattern *pattern = pattern_summary();
    if (!pattern || cursor_.row >= pattern->stored_rows) return nullptr;
    return summary_.records + summary_.rows[pattern->first_row + cursor_.row + 1].first_record;
}

uint32_t flow_walk::quiet_rows_from(uint32_t row) const {
    const flow_pattern *pattern = pattern_summary();
    const uint32_t total = static_cast<uint32_t>(state_->pattern_rows);
    if (row >= total) return 0;
    if (!pattern || row >= pattern->stored_rows) return total - row;
    const uint32_t busy = summary_.rows[pattern->first_row + row].next_busy;
    if (busy >= pattern->stored_rows) return total - row;
    return busy - row;
}

// Finds the row that entry_pos stands at, for a walk that takes over a
// state in the middle of a song.
void flow_walk::locate_row() {
    cursor_ = row_cursor{};
    if (!state_->pattern_entries_end || state_->order < 0 || state_->order >= sigdata_->n_orders) return;
    const int32_t pattern_number = sigdata_->order[state_->order];
    if (pattern_number < 0 || pattern_number >= sigdata_->n_patterns) return;
    cursor_.pattern = pattern_number;
    const vesk_it_pattern &pattern = sigdata_->pattern[pattern_number];
    const flow_pattern &summary = summary_.patterns[pattern_number];
    if (!state_->entry_pos || !pattern.entry || summary.stored_rows == 0) return;
    const uint32_t offset = static_cast<uint32_t>(state_->entry_pos - pattern.entry);
    // Row starts rise strictly: each row ends with its own marker.
    uint32_t low = 0, high = summary.stored_rows;
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (summary_.rows[summary.first_row + middle].entry_offset <= offset)
            low = middle;
        else
            high = middle;
    }
    cursor_.row = summary_.rows[summary.first_row + low].entry_offset == offset ? low : summary.stored_rows;
}

void flow_walk::enter_pattern(vesk_it_sigrenderer *state, int32_t row, void *context) {
    static_cast<flow_walk *>(context)->cursor_.pattern = state->sigdata->order[state->walk_order];
    seek_row(state, row, context);
}

void flow_walk::seek_row(vesk_it_sigrenderer *state, int32_t row, void *context) {
    const auto *walk = static_cast<const flow_walk *>(context);
    const flow_pattern *pattern = walk->pattern_summary();
    if (!state->entry_pos || !pattern || pattern->stored_rows == 0) return;
    const uint32_t stored = static_cast<uint32_t>(row) < pattern->stored_rows ? static_cast<uint32_t>(row)
                                                                               : pattern->stored_rows;
    state->entry_pos = state->pattern_entries + walk->summary_.rows[pattern->first_row + stored].entry_offset;
}

int64_t flow_walk::room() const {
    const long bound = next_checkpoint_ < runthrough_limit ? next_checkpoint_ : runthrough_limit;
    const int64_t bound_units = static_cast<int64_t>(bound) * 65536;
    if (next_tick_ >= bound_units) return 0;
    return (bound_units - 1 - next_tick_) / it_tick_units(state_->tempo) + 1;
}

flow_walk::outcome flow_walk::effect(const flow_record &record, bool loop_jumped) {
    vesk_it_channel &channel = state_->channel[record.channel];
    const unsigned char v = record.value;
    switch (record.effect) {
    case VESK_IT_SET_SPEED:
        if (v == 0) {
            // Under XM rules the rows stop, which ends the measurement.
            if (xm_) return outcome::stop;
            break;
        }
        state_->speed = v;
        state_->ticks_left = v;
        break;
    case VESK_IT_BREAK_TO_ROW:
        if (!loop_jumped) {
            state_->walk_row = new_pattern_request;
            state_->break_row = v;
        }
        break;
    case VESK_IT_S:
        if ((channel.last_s >> 4) == 0x6) state_->ticks_left += channel.last_s & 0x0F;
        break;
    case VESK_IT_SET_SONG_TEMPO: it_tempo_command(state_, &channel, v); break;
    case VESK_IT_GLOBAL_VOLUME_SLIDE: channel.last_tempo_global_slide = v; break;
    default: break;
    }
    return outcome::go_on;
}

// The effects of the row being played: on its first tick after the row
// scan, through the note step (with the dropped-entry rule and note
// delays); on a pattern delay's repeats, the effects alone.
flow_walk::outcome flow_walk::row_effects(bool first_pass, bool loop_jumped) {
    const flow_record *end = records_end();
    for (const flow_record *record = records_begin(); record && record < end; ++record) {
        vesk_it_channel &channel = state_->channel[record->channel];
        if (!first_pass) {
            if (record->effect != carrier_only && effect(*record, false) == outcome::stop) return outcome::stop;
            continue;
        }
        if (record->mask & VESK_IT_ENTRY_NOTE) channel.note = record->note;
        if (record->effect == VESK_IT_S && (channel.last_s >> 4) == 0xD) {
            const unsigned char delay = channel.last_s & 0x0F;
            const bool instrument = (record->mask & VESK_IT_ENTRY_INSTRUMENT) && summary_.tracked[record->channel];
            pending_[record->channel] = {instrument, static_cast<unsigned char>(delay ? delay : 1),
                                         record->instrument};
            continue;
        }
        if (drops_ && record->mask) {
            if (record->mask & VESK_IT_ENTRY_INSTRUMENT) channel.instrument = record->instrument;
            if (channel.note < 120 && !plays_sample(sigdata_, channel.instrument, channel.note)) continue;
        }
        if (record->effect != carrier_only && effect(*record, loop_jumped) == outcome::stop) return outcome::stop;
    }
    return outcome::go_on;
}

flow_walk::outcome flow_walk::new_row() {
    state_->row_repeats = 1;
    const int32_t next_row = ++state_->walk_row;
    if (next_row < state_->pattern_rows) {
        if (!state_->entry_pos) {
            state_->row = 0;
            state_->entry_pos = state_->pattern_entries;
        } else {
            seek_row(state_, next_row, this);
            ++state_->row;
        }
        cursor_.row = static_cast<uint32_t>(next_row);
    } else {
        // The pattern to be entered is only known once the order walk has
        // run, so the seek looks it up from the state.
        cursor_.pattern = -1;
        switch (it_begin_new_pattern(state_, next_row, enter_pattern, this)) {
        case it_pattern_step::stop: return outcome::stop;
        case it_pattern_step::frozen:
            // A loop callback froze the rows (the run-through's never does):
            // the pattern is entered, and the tick goes on as one without a
            // row.
            cursor_.row = static_cast<uint32_t>(state_->walk_row);
            it_slide_tempo(state_);
            return outcome::go_on;
        case it_pattern_step::row_started: break;
        }
        cursor_.pattern = sigdata_->order[state_->order];
        cursor_.row = static_cast<uint32_t>(state_->walk_row);
    }
    state_->tempo_slide = 0;

    // The row scan: jumps, pattern loops and delays, and the S memory.
    bool loop_jumped = false;
    const flow_record *end = records_end();
    for (const flow_record *record = records_begin(); record && record < end; ++record) {
        vesk_it_channel &channel = state_->channel[record->channel];
        if (record->effect == VESK_IT_JUMP_TO_ORDER) {
            state_->break_row = 0;
            state_->walk_row = new_pattern_request;
            state_->walk_order = record->value - 1;
        } else if (record->effect == VESK_IT_S) {
            if (record->value) channel.last_s = record->value;
            const int command = channel.last_s >> 4, parameter = channel.last_s & 0x0F;
            if (command == 0xB) {
                if (it_pattern_loop(state_, &channel, parameter)) loop_jumped = true;
            } else if (command == 0xE) {
                state_->row_repeats = parameter + 1;
            }
        }
    }
    if (summary_.any_tracked)
        for (pending_instrument &pending : pending_) pending.set = false;
    if (row_effects(true, xm_ ? false : loop_jumped) == outcome::stop) return outcome::stop;
    // A delayed entry is played on a later tick of the row when the row
    // lasts long enough; with it comes its instrument.
    for (int c = 0; summary_.any_tracked && c < VESK_IT_N_CHANNELS; ++c) {
        const pending_instrument &pending = pending_[c];
        if (pending.set && pending.delay <= state_->ticks_left - 1) state_->channel[c].instrument = pending.instrument;
    }
    return outcome::go_on;
}

flow_walk::outcome flow_walk::tick() {
    if (state_->speed <= 0 || --state_->ticks_left > 0) {
        it_slide_tempo(state_);
    } else {
        state_->ticks_left = state_->speed;
        if (--state_->row_repeats > 0) {
            if (row_effects(false, false) == outcome::stop) return outcome::stop;
            it_slide_tempo(state_);
        } else if (new_row() == outcome::stop) {
            return outcome::stop;
        }
    }
    next_tick_ += it_tick_units(state_->tempo);
    return outcome::go_on;
}

// Whole rows without records, at one constant tick length: each starts at
// its boundary tick and lasts `speed` ticks.
bool flow_walk::try_quiet_rows(int64_t room) {
    if (state_->speed <= 0 || state_->ticks_left != 1 || state_->row_repeats > 1) return false;
    const int32_t first = state_->walk_row + 1;
    if (first <= 0 || first >= state_->pattern_rows) return false;
    int64_t rows = quiet_rows_from(static_cast<uint32_t>(first));
    rows = std::min<int64_t>(rows, room / state_->speed);
    if (rows <= 0) return false;
    const int32_t last = first + static_cast<int32_t>(rows) - 1;
    state_->walk_row = last;
    if (!state_->entry_pos) {
        state_->row = 0;
        state_->entry_pos = state_->pattern_entries;
    } else {
        seek_row(state_, last, this);
        state_->row += static_cast<int32_t>(rows);
    }
    cursor_.row = static_cast<uint32_t>(last);
    state_->row_repeats = 1;
    state_->tempo_slide = 0;
    state_->ticks_left = 1;
    next_tick_ += rows * state_->speed * it_tick_units(state_->tempo);
    return true;
}

// Ticks within a row (or with the rows frozen) while the tempo holds still.
void flow_walk::frozen_ticks(int64_t room) {
    int64_t ticks = state_->speed <= 0 ? room : std::min<int64_t>(room, state_->ticks_left - 1);
    if (ticks <= 0) return;
    if (state_->speed > 0) state_->ticks_left -= static_cast<int32_t>(ticks);
    next_tick_ += ticks * it_tick_units(state_->tempo);
}

long flow_walk::run(it_flow_checkpoint_sink sink, void *sink_context) {
    for (;;) {
        const long due = static_cast<long>(next_tick_ >> 16);
        if (due >= next_checkpoint_ && next_checkpoint_ <= runthrough_limit) {
            // The state as the full simulation would hold it at the
            // checkpoint: the ticks due before it processed.
            const int64_t left = next_tick_ - static_cast<int64_t>(next_checkpoint_) * 65536;
            state_->time_to_tick = static_cast<long>(left >> 16);
            state_->time_to_tick_frac = static_cast<int32_t>(left & 0xFFFF);
            if (sink && !sink(sink_context, state_, next_checkpoint_)) return next_checkpoint_;
            if (next_checkpoint_ >= runthrough_limit) return runthrough_limit;
            next_checkpoint_ += checkpoint_interval;
            continue;
        }
        if (due >= runthrough_limit) return runthrough_limit;

        const int64_t ticks = room();
        const bool tempo_holds = state_->tempo_slide == 0 || (state_->tempo_slide < 0 && state_->tempo == 32) ||
                                 (state_->tempo_slide > 0 && state_->tempo == 255);
        const bool in_row = state_->speed <= 0 || state_->ticks_left > 1;
        if (in_row && tempo_holds && ticks > 1) {
            frozen_ticks(ticks);
            continue;
        }
        if (!in_row && try_quiet_rows(ticks)) continue;
        if (tick() == outcome::stop) return due;
    }
}

}  // namespace

long it_flow_walk(vesk_it_sigrenderer *state, const it_flow_summary &summary, long time,
                  it_flow_checkpoint_sink sink, void *sink_context) {
    flow_walk walk(state, summary, time);
    return walk.run(sink, sink_context);
}

long it_flow_length(vesk_it_sigdata *sigdata) {
    if (!sigdata) return 0;
    it_flow_summary summary;
    if (!summary.build(sigdata)) return 0;
    vesk_it_sigrenderer *state = it_init_sigrenderer_at_order(sigdata, 0, 0);
    if (!state) return 0;
    state->callbacks->loop = vesk_it_callback_terminate;
    state->callbacks->xm_speed_zero = vesk_it_callback_terminate;
    const long length = it_flow_walk(state, summary, 0, nullptr, nullptr);
    _vesk_it_end_sigrenderer(state);
    return length;
}

}  // namespace vesk
