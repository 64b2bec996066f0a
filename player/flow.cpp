// The flow walk: the song's course (orders, rows, speed, tempo, the clock)
// followed without voices and without the effects that only shape the
// sound. It measures the rest of a song once the full simulation has spent
// its budget, and leaves light checkpoints on the way.
//
// The walk runs the sequencer's own course (course.h) over a summary of
// each pattern row: the events that can steer (those whose effect has a
// course role that can matter) and, on the channels where an entry can be
// dropped by its keyboard map, the notes and instruments that decide it.
// Where such events follow one another in a row and the rules let their
// outcome be taken at once (T00s reading their channels' memories, notes
// alone that share a speed or a break), they form one record whose cost is
// at most one step per channel. A row then costs a small constant plus what
// it holds of those, and a run of rows without any, or of ticks in which
// only the clock and the countdowns move, costs no more than one. The
// summary is built in flow_summary.cpp, and groups of loops are taken in
// flow_loops.cpp.
#include "player/flow.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "core/memory.h"
#include "player/course.h"
#include "player/events.h"
#include "player/flow_loops.h"
#include "player/internal.h"

namespace vesk {

namespace {

constexpr long checkpoint_interval = it_checkpoint_interval;
constexpr long runthrough_limit = it_runthrough_limit;

// The course as the walk follows it: the summary's records in place of the
// events, and of each step only its part in the course.
struct walk_course {
    using event = flow_record;
    const it_flow_summary &summary;
    const bool drops;
    const bool xm;  // XM rules

    std::pair<const flow_record *, const flow_record *> row_events(vesk_it_sigrenderer *state) {
        ++rows_played;
        lone_loops = nullptr;
        const it_state &own = it_bookkeeping(state);
        if (!state->entry_pos || own.pattern < 0 || own.pattern >= summary.n_patterns) return {nullptr, nullptr};
        const flow_pattern &pattern = summary.patterns[own.pattern];
        if (own.pattern_row < 0 || static_cast<uint32_t>(own.pattern_row) >= pattern.stored_rows)
            return {nullptr, nullptr};
        const flow_row &row = summary.rows[pattern.first_row + own.pattern_row];
        const flow_record *first = summary.records + row.first_record;
        const flow_record *last = summary.records + (&row + 1)->first_record;
        if (row.lone_loops) {
            lone_loops = summary.records + row.lone_loops - 1;
            lone_loops_row = state->walk_row;
            lone_starts = row.lone_starts;
        }
        return {first, last};
    }

    // What the walk played since the watch for rows of loops last looked:
    // how many rows (a pattern delay's repeats among them), and, where the
    // last held a group of loops with nothing else for the scan, that group
    // and the row it stood on.
    int rows_played = 0;
    const flow_record *lone_loops = nullptr;
    int32_t lone_loops_row = 0;
    bool lone_starts = false;  // the group is of loop starts alone
    // What the last scan of a group of loops did.
    flow_loop_scan_result last_loop_scan{};

    void scan(vesk_it_sigrenderer *state, const flow_record &record, bool &loop_jumped) {
        if (record.mask & flow_loops) return scan_loops(state, record, loop_jumped);
        if (!(record.mask & flow_s_reads)) return it_scan(state, record, loop_jumped);
        // Of S00s that repeat pattern delays or nothing, the last that
        // repeats a pattern delay sets the repeats.
        const flow_member *delays = nullptr;
        for (const flow_member &member : members_of(record))
            if (it_s_role_of(state->channel[member.channel].last_s) == it_s_role::pattern_delay) delays = &member;
        if (delays) it_scan_event(state, &state->channel[delays->channel], VESK_IT_S, 0, loop_jumped);
    }

    // The note step's part for one event: the dropped-entry rule, then the
    // effect's.
    template <class Event>
    int play_event(vesk_it_sigrenderer *state, const Event &event, int loop_jumped) const {
        vesk_it_channel *channel = &state->channel[it_event_channel(event)];
        if (drops && (it_event_has_note(event) || it_event_has_instrument(event))) {
            if (it_event_has_instrument(event)) channel->instrument = it_event_instrument(event);
            const int sample = summary.plays(channel->instrument, channel->note) ? 1 : 0;
            if (it_entry_dropped(state->sigdata, channel->note, sample)) return 0;
        }
        return it_course_effect(state, channel, it_event_effect(event), it_event_value(event), loop_jumped);
    }
    int play(vesk_it_sigrenderer *state, const flow_record &record, int loop_jumped) const {
        // Loops do all they do in the scan.
        if (record.mask & flow_loops) return 0;
        if (record.mask & flow_tempo_reads) return play_tempo_reads(state, record, loop_jumped, true);
        if (record.mask & flow_notes) {
            // Each of the notes is below 120, so it is dropped exactly when
            // it plays nothing with its channel's instrument.
            bool any_plays = false;
            for (const flow_member &member : members_of(record)) {
                vesk_it_channel &channel = state->channel[member.channel];
                channel.note = member.note;
                any_plays = any_plays || summary.plays_any(channel.instrument, member.notes);
            }
            if (!any_plays) return 0;
            return it_course_effect(state, &state->channel[record.channel], record.effect, record.value, loop_jumped);
        }
        return play_event(state, record, loop_jumped);
    }
    int play_delayed(vesk_it_sigrenderer *state, const vesk_it_entry *entry) const {
        return play_event(state, *entry, 0);
    }
    // A repeat plays no notes: a group of notes applies its effect.
    int repeat(vesk_it_sigrenderer *state, const flow_record &record) const {
        if (record.mask & flow_loops) return 0;
        if (record.mask & flow_tempo_reads) return play_tempo_reads(state, record, 0, false);
        return it_course_effect(state, &state->channel[record.channel], record.effect, record.value, 0);
    }
    const vesk_it_entry *delayed_entry(vesk_it_sigrenderer *state, const flow_record &record) const {
        return state->pattern_entries + record.entry_offset;
    }
    // The walk sets no per-row values; a note delay marks its own channel.
    void mark(vesk_it_sigrenderer *, int) const {}
    void update_effects(vesk_it_sigrenderer *state) const { it_slide_tempo(state); }
    void after_row(vesk_it_sigrenderer *) const {}
    void key_off(vesk_it_sigrenderer *, vesk_it_channel *) const {}
    void note_cut(vesk_it_sigrenderer *, vesk_it_channel *) const {}

    std::span<const flow_member> members_of(const flow_record &record) const {
        return {summary.members + record.entry_offset, record.member_count};
    }

    // A group of loops: its steps on the channels, then where the scan
    // sends the walk.
    void scan_loops(vesk_it_sigrenderer *state, const flow_record &record, bool &loop_jumped) {
        const flow_loop_scan_result result = flow_scan_loops(summary, state, record);
        last_loop_scan = result;
        if (result.sets_walk) {
            state->walk_order = result.walk_order;
            state->walk_row = result.walk_row;
        }
        if (!result.jumped) return;
        state->break_row = result.target;
        loop_jumped = true;
    }

    // Of T00s that read their channels' memories one after the other, the
    // last that plays and whose memory sets a tempo decides the tempo, and
    // the last that plays and whose memory slides decides the slide. A
    // member's reads on notes alone play when any of the notes plays (as
    // for a group of notes), its others always; a repeat plays every read.
    int play_tempo_reads(vesk_it_sigrenderer *state, const flow_record &record, int loop_jumped,
                         bool first_pass) const {
        const flow_member *sets = nullptr, *slides = nullptr;
        for (const flow_member &member : members_of(record)) {
            vesk_it_channel &channel = state->channel[member.channel];
            if (first_pass && (member.notes[0] | member.notes[1])) {
                channel.note = member.note;
                if (!member.certain && !summary.plays_any(channel.instrument, member.notes)) continue;
            }
            (it_tempo_sets_tempo(channel.last_tempo_global_slide) ? sets : slides) = &member;
        }
        for (const flow_member *member : {sets, slides}) {
            if (member)
                it_course_effect(state, &state->channel[member->channel], VESK_IT_SET_SONG_TEMPO, 0, loop_jumped);
        }
        return 0;
    }
};

// Whether two states are the same in everything but the clock and the work
// account, byte for byte (a padding byte that differs only hides a
// repeat).
bool same_course(const it_state &a, const it_state &b) {
    if (a.state.order != b.state.order || a.state.row != b.state.row || a.pattern_row != b.pattern_row) return false;
    const auto *x = reinterpret_cast<const unsigned char *>(&a);
    const auto *y = reinterpret_cast<const unsigned char *>(&b);
    const std::size_t clock = offsetof(vesk_it_sigrenderer, time_to_tick);
    const std::size_t after_clock = offsetof(vesk_it_sigrenderer, click_remover);
    const std::size_t work = offsetof(it_state, work), after_work = work + sizeof(a.work);
    return std::memcmp(x, y, clock) == 0 && std::memcmp(x + after_clock, y + after_clock, work - after_clock) == 0 &&
           std::memcmp(x + after_work, y + after_work, sizeof(it_state) - after_work) == 0;
}

// A copy of the walk's state at a row boundary, which a watch compares with
// later ones. Its memory is asked for once; without it, the watch does
// without.
class saved_state {
public:
    saved_state() = default;
    saved_state(const saved_state &) = delete;
    saved_state &operator=(const saved_state &) = delete;
    ~saved_state() { release(copy_); }

    // Copies the state and its tick; false where there is no memory.
    bool save(const it_state &now, int64_t next_tick) {
        if (!copy_ && !unavailable_) {
            copy_ = static_cast<it_state *>(allocate_zeroed(1, sizeof(it_state)));
            unavailable_ = !copy_;
        }
        if (!copy_) return false;
        std::memcpy(static_cast<void *>(copy_), &now, sizeof(it_state));
        tick = next_tick;
        return true;
    }

    // The copy, or null before the first save.
    it_state *get() const { return copy_; }

    int64_t tick = 0;  // the saved boundary's tick

private:
    it_state *copy_ = nullptr;
    bool unavailable_ = false;
};

// Watches the walk for a course that comes back to where it was: a state
// at a row boundary that equals an earlier one in everything but the clock
// (a row that loops into itself, say). From there the walk plays the same
// ticks over and over, each round lasting the same time; no song loop or
// speed-zero stop can come, since none ended the first round. Brent's
// method finds such a round with a saved state whose distance, in boundaries
// watched, doubles each time; once found, the walk moves its clock on by
// whole rounds up to its next checkpoint, and so walks at most one round
// per checkpoint.
class repeat_watch {
public:
    // At a row boundary whose tick falls due at next_tick: the time (2^-32 s
    // units) of the whole rounds the walk may pass over without reaching
    // `bound`, or 0.
    int64_t skippable(const vesk_it_sigrenderer *state, int64_t next_tick, int64_t bound) {
        const it_state &now = it_bookkeeping(state);
        if (!saved_.get()) {
            saved_.save(now, next_tick);
            return 0;
        }
        if (next_tick > saved_.tick && same_course(now, *saved_.get())) {
            if (!round_) round_ = next_tick - saved_.tick;
            return next_tick < bound ? (bound - 1 - next_tick) / round_ * round_ : 0;
        }
        // Once a round is known, the walk only waits to come back to it.
        if (!round_ && ++watched_ == distance_) {
            saved_.save(now, next_tick);
            distance_ *= 2;
            watched_ = 0;
        }
        return 0;
    }

private:
    saved_state saved_;
    int64_t round_ = 0;  // the round's time, once found
    uint64_t distance_ = 1;
    uint64_t watched_ = 0;
};

// Watches the walk for a row that holds a group of loops alone and that
// the walk plays again and again, each visit leaving the state as it found
// it but for the loops (a row whose loop ends on many channels jump back
// into it, their counts going round at different paces). When one visit
// has done so, the walk moves its clock on by whole visits up to its next
// checkpoint, and the loops with it, with the loops kept apart from the
// state (flow_walk_loop_visits), for as long as each visit's jump lands
// where that one's did. Rows of loop starts alone between the visits are
// part of the round. A try that fails, or passes few visits, waits for
// twice as many visits of such rows as the last before the next, so that
// the watch costs little where rows of loops do not repeat.
class loop_row_watch {
public:
    // At a row boundary whose tick falls due at next_tick: the time (2^-32 s
    // units) of the visits passed over without reaching `bound`, or 0.
    int64_t skippable(vesk_it_sigrenderer *state, walk_course &course, int64_t next_tick, int64_t bound) {
        if (course.rows_played == 0) return 0;
        const flow_record *group = course.rows_played == 1 ? course.lone_loops : nullptr;
        const int32_t row = course.lone_loops_row;
        course.rows_played = 0;
        course.lone_loops = nullptr;
        // Rows of loop starts alone after the saved visit belong to the
        // round, if the row of loops comes back after them.
        if (armed_ && group && group != saved_group_ && course.lone_starts &&
            round_.n_starts < flow_most_round_starts) {
            round_.starts[round_.n_starts] = group;
            round_.rows[round_.n_starts++] = row;
            return 0;
        }
        const it_state &now = it_bookkeeping(state);
        const bool armed = armed_ && group == saved_group_ && next_tick > saved_.tick;
        const flow_loop_round round = round_;
        armed_ = false;
        round_ = {};
        if (!group) return 0;
        if (armed) {
            const int64_t visit = next_tick - saved_.tick;
            const int64_t visits = next_tick < bound ? (bound - 1 - next_tick) / visit : 0;
            // The visit's scan must have jumped back to the round's first
            // row.
            const flow_loop_scan_result reference = course.last_loop_scan;
            const int32_t first_row = round.n_starts ? round.rows[0] : row;
            const bool back = reference.jumped && reference.sets_walk && reference.walk_order == it_replay_order &&
                              flow_landing_row(state, reference.target) == first_row;
            if (back && same_but_loops(now, course.summary, *group)) {
                if (visits == 0) return save(now, group, next_tick);
                const int64_t passed =
                    flow_walk_loop_visits(course.summary, state, *group, row, visits, reference, round);
                if (passed) {
                    // A try that passes few visits before one does not
                    // come back costs about what it saves: the watch then
                    // waits as after a failure.
                    const bool yields = passed == visits || passed >= least_yield;
                    wait_ = yields ? 0 : backoff_;
                    backoff_ = yields ? 1 : std::min<uint64_t>(backoff_ * 2, most_backoff);
                    save(now, group, next_tick + passed * visit);
                    return passed * visit;
                }
            }
            wait_ = backoff_;
            backoff_ = std::min<uint64_t>(backoff_ * 2, most_backoff);
            return 0;
        }
        if (wait_ > 0) {
            --wait_;
            return 0;
        }
        return save(now, group, next_tick);
    }

    // The walk moved its clock on otherwise: the saved visit is no measure.
    void forget() {
        armed_ = false;
        round_ = {};
    }

private:
    static constexpr uint64_t most_backoff = 4096;
    static constexpr int64_t least_yield = 16;

    int64_t save(const it_state &now, const flow_record *group, int64_t next_tick) {
        armed_ = saved_.save(now, next_tick);
        saved_group_ = group;
        round_ = {};
        return 0;
    }

    // Whether the state is the saved one but for the loops of the group's
    // channels (counts, loop starts, rows jumped from) and the loop start
    // its pending jump goes to: the saved one's entered the row just played,
    // and the caller sees that the one now enters it too.
    bool same_but_loops(const it_state &now, const it_flow_summary &summary, const flow_record &group) {
        it_state &saved = *saved_.get();
        for (int k = 0; k < group.member_count; ++k) {
            const int c = summary.loop_programs[group.entry_offset + k].channel;
            const vesk_it_channel &channel = now.state.channel[c];
            vesk_it_channel &kept = saved.state.channel[c];
            kept.loop_count = channel.loop_count;
            kept.loop_row = channel.loop_row;
            kept.loop_jump_row = channel.loop_jump_row;
        }
        saved.state.break_row = now.state.break_row;
        return same_course(now, saved);
    }

    saved_state saved_;
    bool armed_ = false;  // saved_ holds the boundary after the last visit
    const flow_record *saved_group_ = nullptr;
    flow_loop_round round_;  // the rows of loop starts played since
    uint64_t wait_ = 0;
    uint64_t backoff_ = 1;
};

// Whether the walk may pass over repeats of its course: the callbacks, if
// any, end the walk at the first song loop and XM speed-zero stop.
bool repeats_can_be_passed(const vesk_it_sigrenderer *state) {
    const vesk_it_callbacks *callbacks = state->callbacks;
    if (!callbacks) return true;
    auto ends = [](vesk_it_callback callback) { return !callback || callback == vesk_it_callback_terminate; };
    return ends(callbacks->loop) && ends(callbacks->xm_speed_zero);
}

class flow_walk {
public:
    flow_walk(vesk_it_sigrenderer *state, const it_flow_summary &summary, long time)
        : state_(state),
          summary_(summary),
          course_{summary, it_flow_drops_entries(state->sigdata), it_xm_rules(state->sigdata)} {
        next_tick_ = static_cast<int64_t>(time) * 65536 + static_cast<int64_t>(state->time_to_tick) * 65536 +
                     state->time_to_tick_frac;
        next_checkpoint_ = (time / checkpoint_interval + 1) * checkpoint_interval;
        watch_repeats_ = repeats_can_be_passed(state);
    }

    long run(it_flow_checkpoint_sink sink, void *sink_context);

private:
    // Rows from `row` on, within the pattern, that hold no record.
    uint32_t quiet_rows_from(uint32_t row) const;
    bool try_quiet_rows(int64_t room);
    bool ticks_in_row(int64_t room);
    // The next checkpoint or the limit, whichever comes first, in units of
    // 2^-32 s.
    int64_t bound() const;
    // Ticks that can still be processed before bound(): each must fall due
    // before it.
    int64_t room() const;

    vesk_it_sigrenderer *state_;
    const it_flow_summary &summary_;
    walk_course course_;
    // When the next tick is processed, in units of 2^-32 s from the song's
    // start, and when the next checkpoint falls, in 65536ths of a second.
    int64_t next_tick_;
    long next_checkpoint_;
    bool watch_repeats_;
    repeat_watch repeats_;
    loop_row_watch loop_rows_;
};

uint32_t flow_walk::quiet_rows_from(uint32_t row) const {
    const uint32_t total = static_cast<uint32_t>(state_->pattern_rows);
    if (row >= total) return 0;
    const int32_t pattern_number = it_bookkeeping(state_).pattern;
    if (!state_->entry_pos || pattern_number < 0 || pattern_number >= summary_.n_patterns) return total - row;
    const flow_pattern &pattern = summary_.patterns[pattern_number];
    if (row >= pattern.stored_rows) return total - row;
    const uint32_t busy = summary_.rows[pattern.first_row + row].next_busy;
    if (busy >= pattern.stored_rows) return total - row;
    return busy - row;
}

int64_t flow_walk::bound() const {
    return static_cast<int64_t>(next_checkpoint_ < runthrough_limit ? next_checkpoint_ : runthrough_limit) * 65536;
}

int64_t flow_walk::room() const {
    const int64_t bound_units = bound();
    if (next_tick_ >= bound_units) return 0;
    return (bound_units - 1 - next_tick_) / it_tick_units(state_->tempo) + 1;
}

// Whole rows without records, at one constant tick length: each starts at
// its boundary tick, which finds nothing to play, and lasts `speed` ticks.
// What those boundaries do is done once for them all.
bool flow_walk::try_quiet_rows(int64_t room) {
    if (state_->speed <= 0 || state_->ticks_left != 1 || state_->row_repeats > 1) return false;
    const int32_t first = state_->walk_row + 1;
    if (first <= 0 || first >= state_->pattern_rows) return false;
    int64_t rows = quiet_rows_from(static_cast<uint32_t>(first));
    rows = std::min<int64_t>(rows, room / state_->speed);
    if (rows <= 0) return false;
    const int32_t last = first + static_cast<int32_t>(rows) - 1;
    const bool has_events = state_->entry_pos != nullptr;
    it_clear_countdowns(state_);
    state_->walk_row = last;
    it_enter_row(state_, last);
    state_->row = has_events ? state_->row + static_cast<int32_t>(rows) : 0;
    state_->row_repeats = 1;
    it_clear_row_values(state_);
    state_->ticks_left = 1;
    next_tick_ += rows * state_->speed * it_tick_units(state_->tempo);
    return true;
}

// Ticks within a row (or with the rows frozen) in which the tempo holds
// still and no countdown runs out: only the clock and the countdowns move.
bool flow_walk::ticks_in_row(int64_t room) {
    int64_t ticks = state_->speed <= 0 ? room : std::min<int64_t>(room, state_->ticks_left - 1);
    ticks = std::min<int64_t>(ticks, it_ticks_before_countdown(state_));
    if (ticks <= 1) return false;
    if (state_->speed > 0) state_->ticks_left -= static_cast<int32_t>(ticks);
    it_count_down(state_, static_cast<int32_t>(ticks));
    next_tick_ += ticks * it_tick_units(state_->tempo);
    return true;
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
        if (!in_row && watch_repeats_) {
            if (const int64_t rounds = repeats_.skippable(state_, next_tick_, bound())) {
                next_tick_ += rounds;
                loop_rows_.forget();
                continue;
            }
            if (const int64_t visits = loop_rows_.skippable(state_, course_, next_tick_, bound())) {
                next_tick_ += visits;
                continue;
            }
        }
        if (in_row && tempo_holds && ticks_in_row(ticks)) continue;
        if (!in_row && try_quiet_rows(ticks)) continue;
        if (it_course_tick(state_, course_)) return due;
        next_tick_ += it_tick_units(state_->tempo);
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
