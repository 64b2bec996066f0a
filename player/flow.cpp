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
// only the clock and the countdowns move, costs no more than one.
#include "player/flow.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <numeric>
#include <span>

#include "core/memory.h"
#include "player/course.h"
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

constexpr long checkpoint_interval = it_checkpoint_interval;
constexpr long runthrough_limit = it_runthrough_limit;

// Under IT rules with instruments an entry can be dropped: its keyboard map
// decides.
bool drops_entries(const vesk_it_sigdata *sigdata) { return !it_xm_rules(sigdata) && it_instrument_mode(sigdata); }

// The counts a loop end can find: 0, or what an SBx set it to and its steps
// left.
constexpr int flow_loop_counts = 16;


// What a program's steps do from `count`, where its first member repeats an
// S memory that holds `memory`, under XM rules or IT rules: its members'
// steps one after the other.
flow_loop_outcome flow_program_outcome(const flow_loop_program &program, const flow_loop_member *members,
                                       const uint16_t *steps, unsigned char count, unsigned char memory, bool xm) {
    flow_loop_outcome outcome{INT16_MAX, -1, -1, -1, -1, -1, count, 0};
    for (uint32_t i = 0; i < program.members; ++i) {
        const flow_loop_member &member = members[program.first_member + i];
        const unsigned char command = member.command ? member.command : memory;
        if (it_s_role_of(command) != it_s_role::pattern_loop) continue;
        auto place = [&](int step) { return static_cast<int16_t>(steps[member.first_step + step]); };
        if ((command & 0x0F) == 0) {
            // Each of a loop start's steps sets the start: the last counts.
            outcome.last_set = place(member.steps - 1);
            outcome.starts |= flow_last_set_starts;
            continue;
        }
        const it_loop_steps done = it_pattern_loop_steps(outcome.count, command & 0x0F, member.steps);
        outcome.count = done.count;
        if (done.first_jump >= 0 && outcome.first_jump == INT16_MAX) outcome.first_jump = place(done.first_jump);
        if (done.last_jump >= 0) {
            outcome.last_jump = place(done.last_jump);
            if (done.run_out_before_last_jump >= 0 && !xm) {
                outcome.set_before_last_jump = place(done.run_out_before_last_jump);
                outcome.starts &= ~flow_set_before_starts;
            } else {
                // What the members before set.
                outcome.set_before_last_jump = outcome.last_set;
                const bool starts = outcome.starts & flow_last_set_starts;
                outcome.starts = static_cast<unsigned char>((outcome.starts & ~flow_set_before_starts) |
                                                            (starts ? flow_set_before_starts : 0));
            }
        }
        if (done.last_run_out < 0) continue;
        if (outcome.first_run_out < 0) outcome.first_run_out = place(done.first_run_out);
        outcome.last_run_out = place(done.last_run_out);
        // Under XM rules a loop that runs out leaves its start as it was.
        if (!xm) {
            outcome.last_set = place(done.last_run_out);
            outcome.starts &= ~flow_last_set_starts;
        }
    }
    return outcome;
}

// Whether a program's table holds for the count and memory it finds.
bool flow_tabled_for(const flow_loop_program &program, unsigned char count, unsigned char memory) {
    return program.tabled && count < flow_loop_counts && (!program.memory || memory == program.memory);
}

// The loop start that a step at `at` of a group of loops sets, a loop start
// (SB0) or a loop end that runs out, on `row` where the group's first jump
// is at first_jump: from there on the walk stands at after_first.
auto flow_loop_start_setter(int32_t row, int first_jump, int32_t after_first) {
    return [=](int at, bool start) { return it_loop_start_set(at < first_jump ? row : after_first, start); };
}

// The song's channels and what their events can do to the course, from all
// of the patterns, and each row's plan of what to keep.
class summary_plan {
public:
    explicit summary_plan(const vesk_it_sigdata *sigdata, const it_flow_summary &summary)
        : summary_(summary), drops_(drops_entries(sigdata)), xm_(it_xm_rules(sigdata)) {}

    // What each channel's events hold anywhere in the song: the memories a
    // 0 reads back (S00, T00), and the S commands a repeat can bring.
    void note_channels(const vesk_it_entry *first, const vesk_it_entry *last) {
        for (const vesk_it_entry *entry = first; entry < last; ++entry) {
            song_channel &channel = song_[entry->channel];
            const unsigned char v = entry->effectvalue;
            switch (it_course_role_of(it_event_effect(*entry))) {
            case it_course_role::s_command:
                if (v == 0) channel.s_memory = true;
                switch (it_s_role_of(v)) {
                case it_s_role::pattern_loop:
                    channel.loop_values_differ |= channel.loops && v != channel.loop_value;
                    channel.loops = true;
                    channel.loop_value = v;
                    channel.loop_jumps |= (v & 0x0F) != 0;
                    break;
                case it_s_role::pattern_delay: channel.pattern_delays = true; break;
                case it_s_role::fine_delay: channel.fine_delays = true; break;
                case it_s_role::note_delay: channel.note_delays = true; break;
                case it_s_role::none: break;
                }
                break;
            case it_course_role::tempo:
                if (v == 0) channel.t_memory = true;
                break;
            default: break;
            }
        }
    }

    // The channels whose notes and instruments must be followed: those with
    // an event that steers on the row's first tick and whose drop depends on
    // what the channel held before (it carries a note or an instrument, but
    // not both).
    void note_tracked(const vesk_it_entry *first, const vesk_it_entry *last) {
        if (!drops_) return;
        begin_row(first, last);
        for (const vesk_it_entry *entry = first; entry < last; ++entry)
            if (steers_first_pass(*entry) && !certainly_applied(*entry)) song_[entry->channel].tracked = true;
    }

    // Calls keep(entry, value) for each event of the row that the summary
    // holds, with the value its record takes: a T00 whose value the row
    // wrote becomes a T with it, which writes the memory the value it holds.
    template <class Keep>
    void plan_row(const vesk_it_entry *first, const vesk_it_entry *last, Keep keep) {
        begin_row(first, last);
        // An S event kept on a channel whose S memory cannot steer: the
        // channel's last S event is kept as well, so that the scan leaves
        // the row's S value in the channel's memory, where the effect step
        // reads it.
        for (const vesk_it_entry *entry = first; entry < last; ++entry)
            if (it_course_role_of(it_event_effect(*entry)) == it_course_role::s_command && keeps(*entry, 0))
                row_[entry->channel].s_kept = true;
        for (const vesk_it_entry *entry = first; entry < last; ++entry) row_[entry->channel].tempo_written = 0;
        for (const vesk_it_entry *entry = first; entry < last; ++entry) {
            const unsigned char value = tempo_value(*entry);
            const row_channel &channel = row_[entry->channel];
            if (keeps(*entry, value) || (channel.s_kept && entry == channel.last_s_event)) keep(*entry, value);
        }
    }

    // The kind of group (flow.h) that a kept event can join, 0 for none.
    unsigned char group_of(const vesk_it_entry &entry, unsigned char value) const {
        const it_course_role role = it_course_role_of(it_event_effect(entry));
        if (!follows_notes(entry)) {
            if (role == it_course_role::s_command && joins_loops(entry, value)) return flow_loops;
            if (value != 0) return 0;
            if (role == it_course_role::tempo) return flow_tempo_reads;
            if (role == it_course_role::s_command && s_memory_delays_only(entry.channel)) return flow_s_reads;
            return 0;
        }
        // A note alone, which the channel's instrument may drop.
        const bool note_alone = (entry.mask & VESK_IT_ENTRY_INSTRUMENT) == 0 && entry.note < 120;
        if (!note_alone) return 0;
        if (role == it_course_role::tempo) return value == 0 ? flow_tempo_reads : 0;
        return role == it_course_role::none || applied_by_group(entry) ? flow_notes : 0;
    }

    // Whether an S event the summary keeps, on a channel whose notes the
    // walk does not follow, can be a step of a group of loops: a loop (SBx),
    // or under IT rules an S00 on a channel whose S memory holds no pattern
    // delay, where no S value that the note step reads (a fine or a note
    // delay) ever comes.

    bool joins_loops(const vesk_it_entry &entry, unsigned char value) const {
        const song_channel &channel = song_[entry.channel];
        if (!channel.loops || channel.fine_delays || channel.note_delays) return false;
        if (value) return it_s_role_of(value) == it_s_role::pattern_loop;
        return !xm_ && !channel.pattern_delays;
    }

    // The one SBx that the channel's S memory can hold of loops, or 0.
    unsigned char only_loop(int c) const {
        const song_channel &channel = song_[c];
        return channel.loops && !channel.loop_values_differ ? channel.loop_value : 0;
    }

    // Whether the walk follows the event's note and instrument: on a channel
    // where they decide whether an event that steers is dropped. Elsewhere
    // every event that steers certainly applies, and the others do the same
    // whether they are dropped or not.
    bool follows_notes(const vesk_it_entry &entry) const {
        return drops_ && song_[entry.channel].tracked && has_note_or_instrument(entry);
    }

    // The event bits of a record: the note and the instrument only where the
    // walk follows them.
    unsigned char record_mask(const vesk_it_entry &entry) const {
        const unsigned char notes = VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT;
        const unsigned char bits = notes | VESK_IT_ENTRY_VOLPAN | VESK_IT_ENTRY_EFFECT;
        return static_cast<unsigned char>(entry.mask & (follows_notes(entry) ? bits : bits & ~notes));
    }

    // Whether a group of notes applies the event's effect: a speed other
    // than 0 or a break, which set the same values however often they
    // apply.
    static bool applied_by_group(const vesk_it_entry &entry) {
        switch (it_course_role_of(it_event_effect(entry))) {
        case it_course_role::speed: return entry.effectvalue != 0;
        case it_course_role::break_row: return true;
        default: return false;
        }
    }

private:
    struct song_channel {
        bool s_memory;        // an S00 reads the S memory back
        bool loops;           // an SBx
        unsigned char loop_value;  // the last SBx
        bool loop_values_differ;   // SBx with two values of x
        bool loop_jumps;      // an SBx with x above 0: a loop start there can matter
        bool pattern_delays;  // SEx
        bool fine_delays;     // S6x with x above 0
        bool note_delays;     // SDx
        bool t_memory;        // a T00 reads the memory T shares with W back
        bool tracked;         // notes and instruments decide whether entries drop
    };

    // What a row holds on one channel.
    struct row_channel {
        unsigned char final_s;  // the last S value other than 0, or 0
        bool s_kept;
        const vesk_it_entry *last_s_event;
        // On a channel whose tempo memory a T00 reads: the last T00 that
        // certainly applies, and the last event that writes the memory (T or
        // W other than 0).
        const vesk_it_entry *last_tempo_read;
        const vesk_it_entry *last_tempo_write;
        // The last event with a note, and the last with an instrument but no
        // note, which reads the note the channel holds.
        const vesk_it_entry *last_note;
        const vesk_it_entry *last_instrument_alone;
        // A T or W on the channel that a keyboard map may drop.
        bool uncertain_tempo;
        // While the row's events are followed in order: the value the row
        // last wrote to the tempo memory, 0 while it has written none.
        unsigned char tempo_written;
    };

    // The value a T event sets or slides with, as far as the events of the
    // row tell, with the events before it already followed: its own, or,
    // for a T00 after the row has written the channel's memory, the value
    // written (a pattern delay's repeats play the same writes before it);
    // 0 for a T00 that reads what the row found. Follows W's writes as well.
    unsigned char tempo_value(const vesk_it_entry &entry) {
        row_channel &channel = row_[entry.channel];
        const unsigned char v = entry.effectvalue;
        switch (it_course_role_of(it_event_effect(entry))) {
        case it_course_role::tempo_memory:
            if (v) channel.tempo_written = v;
            return v;
        case it_course_role::tempo:
            if (v) {
                channel.tempo_written = v;
                return v;
            }
            return channel.uncertain_tempo ? 0 : channel.tempo_written;
        default: return v;
        }
    }

    void begin_row(const vesk_it_entry *first, const vesk_it_entry *last) {
        for (const vesk_it_entry *entry = first; entry < last; ++entry) row_[entry->channel] = {};
        last_speed_ = last_break_ = last_tempo_ = last_tempo_slide_ = last_delay_ = nullptr;
        for (const vesk_it_entry *entry = first; entry < last; ++entry) {
            const it_course_role role = it_course_role_of(it_event_effect(*entry));
            if ((role == it_course_role::tempo || role == it_course_role::tempo_memory) && !certainly_applied(*entry))
                row_[entry->channel].uncertain_tempo = true;
        }
        for (const vesk_it_entry *entry = first; entry < last; ++entry) {
            row_channel &channel = row_[entry->channel];
            const bool t_memory = song_[entry->channel].t_memory;
            const unsigned char v = entry->effectvalue;
            const bool applies = certainly_applied(*entry);
            if (entry->mask & VESK_IT_ENTRY_NOTE)
                channel.last_note = entry;
            else if (entry->mask & VESK_IT_ENTRY_INSTRUMENT)
                channel.last_instrument_alone = entry;
            switch (it_course_role_of(it_event_effect(*entry))) {
            case it_course_role::s_command:
                if (v) channel.final_s = v;
                channel.last_s_event = entry;
                if (it_s_role_of(v) == it_s_role::pattern_delay) last_delay_ = entry;
                break;
            case it_course_role::speed:
                if (applies && v) last_speed_ = entry;
                break;
            case it_course_role::break_row:
                if (applies) last_break_ = entry;
                break;
            case it_course_role::tempo: {
                const unsigned char value = tempo_value(*entry);
                if (t_memory) {
                    if (v)
                        channel.last_tempo_write = entry;
                    else if (applies)
                        channel.last_tempo_read = entry;
                }
                // The value is known, or no T00 on the channel reads a
                // memory.
                if (applies && (value || !t_memory))
                    (it_tempo_sets_tempo(value) ? last_tempo_ : last_tempo_slide_) = entry;
                break;
            }
            case it_course_role::tempo_memory:
                tempo_value(*entry);
                if (t_memory && v) channel.last_tempo_write = entry;
                break;
            default: break;
            }
        }
    }

    bool has_note_or_instrument(const vesk_it_entry &entry) const {
        return (entry.mask & (VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT)) != 0;
    }

    // Whether the event's effects certainly apply on its row's first tick
    // (unless a note delay holds it back): no keyboard map can drop it, or
    // its own note and instrument decide that it plays.
    bool certainly_applied(const vesk_it_entry &entry) const {
        if (!drops_ || !has_note_or_instrument(entry)) return true;
        const bool note = entry.mask & VESK_IT_ENTRY_NOTE, instrument = entry.mask & VESK_IT_ENTRY_INSTRUMENT;
        if (note && entry.note >= 120) return true;
        return note && instrument && summary_.plays(entry.instrument, entry.note);
    }

    // Whether the event only sets a note that a later event of the row sets
    // again before anything reads it: a note without an instrument, with
    // another note after it on the channel and no instrument alone. (An
    // entry that a note delay holds back reads the note when the row's
    // notes are all set.)
    bool note_overwritten(const vesk_it_entry &entry) const {
        const row_channel &channel = row_[entry.channel];
        if ((entry.mask & (VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT)) != VESK_IT_ENTRY_NOTE) return false;
        return &entry < channel.last_note &&
               (!channel.last_instrument_alone || channel.last_instrument_alone < &entry);
    }

    // Whether what an S00 repeats can steer on the channel.
    bool s_memory_steers(int c) const {
        const song_channel &channel = song_[c];
        return channel.s_memory && (channel.loop_jumps || channel.pattern_delays || channel.fine_delays ||
                                    (channel.note_delays && channel.tracked));
    }

    // Whether the S memory of a channel holds nothing but pattern delays or
    // values that do nothing to the course: an S00 there repeats a pattern
    // delay or nothing.
    bool s_memory_delays_only(int c) const {
        const song_channel &channel = song_[c];
        return !channel.loops && !channel.fine_delays && !channel.note_delays;
    }

    // Whether the event's effect can change the course on the row's first
    // tick (the row scan's part aside).
    bool steers_first_pass(const vesk_it_entry &entry) const {
        const unsigned char v = entry.effectvalue;
        switch (it_course_role_of(it_event_effect(entry))) {
        case it_course_role::speed: return v != 0 || xm_;
        case it_course_role::break_row:
        case it_course_role::tempo: return true;
        case it_course_role::tempo_memory: return v != 0 && song_[entry.channel].t_memory;
        case it_course_role::s_command: {
            // With only S00 on the channel, the memory decides.
            const unsigned char s = row_[entry.channel].final_s;
            if (s == 0) return song_[entry.channel].s_memory && song_[entry.channel].fine_delays;
            return it_s_role_of(s) == it_s_role::fine_delay;
        }
        default: return false;
        }
    }

    // Whether the summary holds the event for its own sake (a T with the
    // value tempo_value gave). Of several speeds, breaks, tempos or tempo
    // slides that certainly apply in a row, only the last counts: each
    // overrides what the others set, and nothing between reads it.
    bool keeps(const vesk_it_entry &entry, unsigned char tempo) const {
        const vesk_it_entry *at = &entry;
        const int c = entry.channel;
        const song_channel &song = song_[c];
        const row_channel &channel = row_[c];
        if (follows_notes(entry) && !note_overwritten(entry)) return true;
        const unsigned char v = entry.effectvalue;
        const bool applies = certainly_applied(entry);
        switch (it_course_role_of(it_event_effect(entry))) {
        case it_course_role::jump: return true;
        case it_course_role::speed:
            // IT ignores A00.
            if (v == 0) return xm_;
            return !applies || at == last_speed_;
        case it_course_role::break_row: return !applies || at == last_break_;
        case it_course_role::tempo: {
            const bool last_of_its_kind = at == (it_tempo_sets_tempo(tempo) ? last_tempo_ : last_tempo_slide_);
            if (!song.t_memory) return !applies || last_of_its_kind;
            if (!applies) return true;
            if (channel.uncertain_tempo) {
                // T00s that certainly apply after the memory's last write in
                // the row repeat one value: the last of them counts.
                if (v) return true;
                return (channel.last_tempo_write && at < channel.last_tempo_write) || at == channel.last_tempo_read;
            }
            // The channel's tempo events all apply: a T with a known value
            // counts as the last of its kind, or as the channel's last write
            // of the memory. A T00 that reads what the row found counts
            // unless a later tempo and a later slide of known values override
            // it, whatever it reads.
            if (tempo) return last_of_its_kind || at == channel.last_tempo_write;
            return !(last_tempo_ && at < last_tempo_ && last_tempo_slide_ && at < last_tempo_slide_);
        }
        case it_course_role::tempo_memory:
            if (!v || !song.t_memory) return false;
            return channel.uncertain_tempo || at == channel.last_tempo_write;
        case it_course_role::s_command: {
            if (s_memory_steers(c)) return true;
            switch (it_s_role_of(v)) {
            // A loop start matters only on a channel whose loops jump back.
            case it_s_role::pattern_loop:
                if ((v & 0x0F) || song.loop_jumps) return true;
                break;
            // Of the pattern delays the scan meets in a row, the last sets
            // the repeats.
            case it_s_role::pattern_delay:
                if (at == last_delay_) return true;
                break;
            default: break;
            }
            return channel.final_s && it_s_role_of(channel.final_s) == it_s_role::fine_delay;
        }
        case it_course_role::none: return false;
        }
        return false;
    }

    const it_flow_summary &summary_;
    const bool drops_;
    const bool xm_;
    song_channel song_[VESK_IT_N_CHANNELS] = {};
    row_channel row_[VESK_IT_N_CHANNELS] = {};
    // The row's last speed (not 0), break, tempo and tempo slide that
    // certainly apply, on channels where no T00 reads the tempo memory.
    const vesk_it_entry *last_speed_ = nullptr;
    const vesk_it_entry *last_break_ = nullptr;
    const vesk_it_entry *last_tempo_ = nullptr;
    const vesk_it_entry *last_tempo_slide_ = nullptr;
    // The row's last SEx.
    const vesk_it_entry *last_delay_ = nullptr;
};

// Writes a row's kept events as records, one after the other, and each run
// of them that can form a group as one record with its members; without
// arrays it only counts them.
class record_writer {
public:
    record_writer(const summary_plan &plan, flow_record *records, flow_member *members,
                  flow_loop_program *loop_programs, flow_loop_member *loop_members, uint16_t *loop_steps)
        : plan_(plan),
          records_(records),
          members_(members),
          loop_programs_(loop_programs),
          loop_members_(loop_members),
          loop_steps_(loop_steps) {
        std::fill(std::begin(slot_), std::end(slot_), -1);
        std::fill(std::begin(loop_slot_), std::end(loop_slot_), -1);
    }

    // The row's next kept event, at `offset` in its pattern.
    void add(const vesk_it_entry &entry, uint32_t offset, unsigned char value) {
        const unsigned char kind = plan_.group_of(entry, value);
        // Whether the event carries the group's effect: every read does.
        const bool applied = kind != flow_notes || summary_plan::applied_by_group(entry);
        // A group of notes applies one effect.
        const bool other_effect = kind == flow_notes && applied && effect_ &&
                                  (it_event_effect(*effect_) != it_event_effect(entry) ||
                                   effect_->effectvalue != entry.effectvalue);
        // Where notes decide whether reads apply, a channel's reads keep
        // their places among the others': it can join again only right
        // after itself.
        const int slot = slot_[entry.channel];
        const bool out_of_place = kind == flow_tempo_reads && kind_ == kind && slot >= 0 && slot != n_run_ - 1 &&
                                  (plan_.follows_notes(entry) || has_notes(run_[slot]));
        const bool loops_full = kind == flow_loops && kind_ == kind && !loop_room(entry);
        if (kind != kind_ || other_effect || out_of_place || loops_full) flush();
        if (!kind) {
            write_event(entry, offset, value);
            return;
        }
        if (events_++ == 0) {
            kind_ = kind;
            first_ = &entry;
            first_offset_ = offset;
            first_value_ = value;
        }
        if (applied && !effect_) effect_ = &entry;
        if (kind == flow_loops)
            join_loops(entry);
        else
            join(entry, applied);
    }

    void end_row() { flush(); }

    uint32_t n_records = 0;
    uint32_t n_members = 0;
    uint32_t n_loop_programs = 0;
    uint32_t n_loop_members = 0;
    uint32_t n_loop_steps = 0;
    uint32_t n_loop_outcomes = 0;

private:
    void write_event(const vesk_it_entry &entry, uint32_t offset, unsigned char value) {
        if (records_) {
            flow_record &record = records_[n_records];
            record.entry_offset = offset;
            record.channel = entry.channel;
            record.effect = static_cast<unsigned char>(it_event_effect(entry));
            record.value = value;
            record.mask = plan_.record_mask(entry);
            record.note = entry.note;
            record.instrument = entry.instrument;
        }
        ++n_records;
    }

    static bool has_notes(const flow_member &member) { return (member.notes[0] | member.notes[1]) != 0; }

    // The member of the group of loops that the event's step joins: its
    // channel's last one, if the step repeats that member's value (an S00
    // does), or a new one (-1).
    int loop_member_of(const vesk_it_entry &entry) const {
        const int m = loop_slot_[entry.channel];
        if (m < 0) return -1;
        return entry.effectvalue == 0 || entry.effectvalue == loop_run_[m].command ? m : -1;
    }
    // Whether the group of loops has room for the event's step.
    bool loop_room(const vesk_it_entry &entry) const {
        return events_ < flow_most_loop_steps && (loop_member_of(entry) >= 0 || n_loop_run_ < flow_most_loop_members);
    }
    // The event, which add() has counted among the run's events, becomes a
    // step of the group of loops.
    void join_loops(const vesk_it_entry &entry) {
        int m = loop_member_of(entry);
        if (m < 0) {
            m = n_loop_run_++;
            loop_run_[m] = flow_loop_member{0, 0, entry.channel, entry.effectvalue};
            loop_slot_[entry.channel] = static_cast<int16_t>(m);
        }
        ++loop_run_[m].steps;
        step_member_[events_ - 1] = static_cast<unsigned char>(m);
    }
    // The group of loops as a record, with a program for each channel, the
    // programs' members one after the other, and, member by member, their
    // steps' places in the group; and each program's outcomes.
    void write_loops() {
        // The programs in the order of their channels' first steps; each
        // member's place among the group's members, program by program.
        int16_t program_of[VESK_IT_N_CHANNELS];
        std::fill(std::begin(program_of), std::end(program_of), -1);
        flow_loop_program programs[VESK_IT_N_CHANNELS] = {};
        int n_programs = 0;
        for (int m = 0; m < n_loop_run_; ++m) {
            const int c = loop_run_[m].channel;
            if (program_of[c] < 0) {
                program_of[c] = static_cast<int16_t>(n_programs);
                programs[n_programs++].channel = static_cast<unsigned char>(c);
            }
            ++programs[program_of[c]].members;
        }
        uint32_t first_member = n_loop_members;
        for (int k = 0; k < n_programs; ++k) {
            programs[k].first_member = first_member;
            first_member += programs[k].members;
        }
        int place_of[flow_most_loop_members];
        uint16_t placed[VESK_IT_N_CHANNELS] = {};
        uint32_t first_step = n_loop_steps;
        flow_loop_member ordered[flow_most_loop_members];
        for (int m = 0; m < n_loop_run_; ++m) {
            flow_loop_program &program = programs[program_of[loop_run_[m].channel]];
            place_of[m] = static_cast<int>(program.first_member - n_loop_members) + placed[program.channel]++;
            if (loop_run_[m].command) program.last_command = loop_run_[m].command;
        }
        for (int m = 0; m < n_loop_run_; ++m) ordered[place_of[m]] = loop_run_[m];
        for (int m = 0; m < n_loop_run_; ++m) {
            ordered[m].first_step = first_step;
            first_step += ordered[m].steps;
        }
        for (int k = 0; k < n_programs; ++k) {
            flow_loop_program &program = programs[k];
            const bool repeats_memory = ordered[program.first_member - n_loop_members].command == 0;
            program.memory = repeats_memory ? plan_.only_loop(program.channel) : 0;
            program.tabled = !repeats_memory || program.memory != 0;
            if (program.tabled) {
                program.outcomes = n_loop_outcomes;
                n_loop_outcomes += flow_loop_counts;
            }
        }
        if (records_) {
            flow_record &record = records_[n_records];
            record = {};
            record.entry_offset = n_loop_programs;
            record.channel = loop_run_[step_member_[events_ - 1]].channel;
            record.effect = VESK_IT_S;
            record.mask = static_cast<unsigned char>(flow_loops | VESK_IT_ENTRY_EFFECT);
            record.member_count = static_cast<uint16_t>(n_programs);
            std::copy(ordered, ordered + n_loop_run_, loop_members_ + n_loop_members);
            uint16_t taken[flow_most_loop_members] = {};
            for (int step = 0; step < events_; ++step) {
                const flow_loop_member &member = ordered[place_of[step_member_[step]]];
                loop_steps_[member.first_step + taken[place_of[step_member_[step]]]++] = static_cast<uint16_t>(step);
            }
            std::copy(programs, programs + n_programs, loop_programs_ + n_loop_programs);
        }
        ++n_records;
        n_loop_programs += n_programs;
        n_loop_members += n_loop_run_;
        n_loop_steps += events_;
    }

    // The event's channel becomes a member, or stays one: reads of a memory
    // keep their members in the order of their channels' last events.
    void join(const vesk_it_entry &entry, bool applied) {
        const int c = entry.channel;
        if (slot_[c] < 0) {
            slot_[c] = static_cast<signed char>(n_run_);
            run_[n_run_++] = flow_member{{0, 0}, entry.channel, 0, false};
        } else if (kind_ != flow_notes) {
            const flow_member member = run_[slot_[c]];
            for (int k = slot_[c]; k + 1 < n_run_; ++k) {
                run_[k] = run_[k + 1];
                slot_[run_[k].channel] = static_cast<signed char>(k);
            }
            run_[n_run_ - 1] = member;
            slot_[c] = static_cast<signed char>(n_run_ - 1);
        }
        flow_member &member = run_[slot_[c]];
        if (!plan_.follows_notes(entry)) {
            member.certain = true;
            return;
        }
        member.note = entry.note;
        if (applied) member.notes[entry.note / 64] |= uint64_t(1) << (entry.note % 64);
    }

    void flush() {
        if (events_ == 1) {
            write_event(*first_, first_offset_, first_value_);
        } else if (kind_ == flow_loops) {
            write_loops();
        } else if (events_ > 1) {
            if (records_) {
                flow_record &record = records_[n_records];
                record = {};
                record.entry_offset = n_members;
                record.channel = run_[n_run_ - 1].channel;
                record.mask = static_cast<unsigned char>(kind_ | VESK_IT_ENTRY_EFFECT);
                record.member_count = static_cast<uint16_t>(n_run_);
                if (kind_ == flow_tempo_reads) {
                    record.effect = VESK_IT_SET_SONG_TEMPO;
                } else if (kind_ == flow_s_reads) {
                    record.effect = VESK_IT_S;
                } else if (effect_) {
                    record.effect = static_cast<unsigned char>(it_event_effect(*effect_));
                    record.value = effect_->effectvalue;
                }
                std::copy(run_, run_ + n_run_, members_ + n_members);
            }
            ++n_records;
            n_members += n_run_;
        }
        for (int k = 0; k < n_run_; ++k) slot_[run_[k].channel] = -1;
        for (int m = 0; m < n_loop_run_; ++m) loop_slot_[loop_run_[m].channel] = -1;
        n_run_ = 0;
        n_loop_run_ = 0;
        events_ = 0;
        kind_ = 0;
        effect_ = nullptr;
    }

    const summary_plan &plan_;
    flow_record *records_;
    flow_member *members_;
    // The run: its kind, how many events it holds, the first of them, the
    // first that carries the effect a group of notes applies, and its
    // members, with each channel's place among them (-1 for none).
    unsigned char kind_ = 0;
    int events_ = 0;
    const vesk_it_entry *first_ = nullptr;
    uint32_t first_offset_ = 0;
    unsigned char first_value_ = 0;
    const vesk_it_entry *effect_ = nullptr;
    flow_member run_[VESK_IT_N_CHANNELS];
    int n_run_ = 0;
    signed char slot_[VESK_IT_N_CHANNELS];
    // Where groups of loops go.
    flow_loop_program *loop_programs_;
    flow_loop_member *loop_members_;
    uint16_t *loop_steps_;
    // A group of loops' members, with each channel's last among them (-1
    // for none), and the member of each of its steps.
    flow_loop_member loop_run_[flow_most_loop_members];
    int n_loop_run_ = 0;
    int16_t loop_slot_[VESK_IT_N_CHANNELS];
    unsigned char step_member_[flow_most_loop_steps];
};

}  // namespace

void it_flow_summary::release_all() {
    release(patterns);
    release(rows);
    release(records);
    release(members);
    release(loop_programs);
    release(loop_members);
    release(loop_steps);
    release(loop_outcomes);
    release(loops_worked_out);
    patterns = nullptr;
    rows = nullptr;
    records = nullptr;
    members = nullptr;
    loop_programs = nullptr;
    loop_members = nullptr;
    loop_steps = nullptr;
    loop_outcomes = nullptr;
    loops_worked_out = nullptr;
    n_patterns = 0;
}

void it_flow_summary::work_out_loops(const flow_record &group) const {
    unsigned char &worked_out = loops_worked_out[&group - records];
    if (worked_out) return;
    worked_out = 1;
    for (int k = 0; k < group.member_count; ++k) {
        const flow_loop_program &program = loop_programs[group.entry_offset + k];
        if (!program.tabled) continue;
        for (int count = 0; count < flow_loop_counts; ++count)
            loop_outcomes[program.outcomes + count] = flow_program_outcome(
                program, loop_members, loop_steps, static_cast<unsigned char>(count), program.memory, xm);
    }
}

bool it_flow_summary::build(const vesk_it_sigdata *sigdata) {
    release_all();
    const it_row_index &index = it_model_of(sigdata).rows;
    const int32_t count = sigdata->pattern && sigdata->n_patterns > 0 ? sigdata->n_patterns : 0;
    if (index.n_patterns < count) return false;

    std::memset(keyboard, 0, sizeof keyboard);
    if (drops_entries(sigdata)) {
        const int instruments = std::min<int32_t>(sigdata->n_instruments, 255);
        for (int instrument = 1; instrument <= instruments; ++instrument) {
            for (int note = 0; note < 120; ++note) {
                unsigned char mapped;
                if (it_keyboard_sample(sigdata, instrument, note, mapped))
                    keyboard[instrument][note / 64] |= uint64_t(1) << (note % 64);
            }
        }
    }

    // Every stored row of every pattern, once per pass.
    auto for_each_row = [&](auto visit) {
        for (int32_t p = 0; p < count; ++p) {
            for (uint32_t row = 0; row < index.patterns[p].rows; ++row) {
                int64_t walked = 0;
                const it_row_span span = it_find_row(sigdata, p, static_cast<int32_t>(row), walked);
                visit(p, row, span.first, span.end);
            }
        }
    };
    summary_plan plan(sigdata, *this);
    for_each_row([&](int32_t, uint32_t, const vesk_it_entry *first, const vesk_it_entry *last) {
        plan.note_channels(first, last);
    });
    for_each_row([&](int32_t, uint32_t, const vesk_it_entry *first, const vesk_it_entry *last) {
        plan.note_tracked(first, last);
    });
    std::size_t n_rows = 0;
    for (int32_t p = 0; p < count; ++p) n_rows += index.patterns[p].rows + 1;
    record_writer counter(plan, nullptr, nullptr, nullptr, nullptr, nullptr);
    for_each_row([&](int32_t, uint32_t, const vesk_it_entry *first, const vesk_it_entry *last) {
        plan.plan_row(first, last,
                      [&](const vesk_it_entry &entry, unsigned char value) { counter.add(entry, 0, value); });
        counter.end_row();
    });

    patterns = static_cast<flow_pattern *>(allocate_zeroed(count ? count : 1, sizeof(flow_pattern)));
    rows = static_cast<flow_row *>(allocate_zeroed(n_rows ? n_rows : 1, sizeof(flow_row)));
    records = static_cast<flow_record *>(allocate_zeroed(std::max(counter.n_records, 1u), sizeof(flow_record)));
    members = static_cast<flow_member *>(allocate_zeroed(std::max(counter.n_members, 1u), sizeof(flow_member)));
    loop_programs = static_cast<flow_loop_program *>(
        allocate_zeroed(std::max(counter.n_loop_programs, 1u), sizeof(flow_loop_program)));
    loop_members = static_cast<flow_loop_member *>(
        allocate_zeroed(std::max(counter.n_loop_members, 1u), sizeof(flow_loop_member)));
    loop_steps = static_cast<uint16_t *>(allocate_zeroed(std::max(counter.n_loop_steps, 1u), sizeof(uint16_t)));
    loop_outcomes = static_cast<flow_loop_outcome *>(
        allocate_zeroed(std::max(counter.n_loop_outcomes, 1u), sizeof(flow_loop_outcome)));
    loops_worked_out = static_cast<unsigned char *>(allocate_zeroed(std::max(counter.n_records, 1u), 1));
    if (!patterns || !rows || !records || !members || !loop_programs || !loop_members || !loop_steps ||
        !loop_outcomes || !loops_worked_out) {
        release_all();
        return false;
    }
    n_patterns = count;
    xm = it_xm_rules(sigdata);

    std::size_t row_index = 0;
    record_writer writer(plan, records, members, loop_programs, loop_members, loop_steps);
    for (int32_t p = 0; p < count; ++p) {
        flow_pattern &pattern = patterns[p];
        pattern.first_row = static_cast<uint32_t>(row_index);
        pattern.stored_rows = index.patterns[p].rows;
        row_index += pattern.stored_rows + 1;
        flow_row *pattern_rows = rows + pattern.first_row;
        for (uint32_t row = 0; row < pattern.stored_rows; ++row) {
            int64_t walked = 0;
            const it_row_span span = it_find_row(sigdata, p, static_cast<int32_t>(row), walked);
            pattern_rows[row].first_record = writer.n_records;
            plan.plan_row(span.first, span.end, [&](const vesk_it_entry &entry, unsigned char value) {
                writer.add(entry, static_cast<uint32_t>(&entry - sigdata->pattern[p].entry), value);
            });
            writer.end_row();
            uint32_t group = 0, scanned = 0;
            bool breaks = false;
            for (uint32_t r = pattern_rows[row].first_record; r < writer.n_records; ++r) {
                if (records[r].mask & flow_loops) group = r + 1;
                const it_course_role role = it_course_role_of(records[r].effect);
                scanned += role == it_course_role::jump || role == it_course_role::s_command;
                breaks = breaks || role == it_course_role::break_row;
            }
            pattern_rows[row].lone_loops = scanned == 1 && !breaks ? group : 0;
        }
        // The sentinel row closes the last row's records; then, from the
        // last row back, the next row that holds a record.
        const uint32_t stored = pattern.stored_rows;
        pattern_rows[stored].first_record = writer.n_records;
        pattern_rows[stored].next_busy = stored;
        uint32_t next_busy = stored;
        for (uint32_t r = stored; r-- > 0;) {
            if (pattern_rows[r + 1].first_record != pattern_rows[r].first_record) next_busy = r;
            pattern_rows[r].next_busy = next_busy;
        }
    }
    return true;
}

namespace {

// The course as the walk follows it: the summary's records in place of the
// events, and of each step only its part in the course.
struct walk_course {
    using event = flow_record;
    const it_flow_summary &summary;
    const bool drops;
    const bool xm;  // XM rules

    // What a scan of a group of loops does besides the loops' own
    // bookkeeping: whether a step jumps back, the loop start the last jump
    // finds, and where the scan sends the walk (sets_walk: under IT rules
    // any jump does, under XM rules the first jump from a row).
    struct loop_scan_result {
        bool jumped = false;
        bool sets_walk = false;
        unsigned char target = 0;
        int32_t walk_order = 0, walk_row = 0;
    };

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
    // What the last scan of a group of loops did.
    loop_scan_result last_loop_scan{};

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

    // One scan of a group: each program's outcome, and what they do
    // together.
    struct loop_scan {
        const flow_loop_outcome *done[VESK_IT_N_CHANNELS];
        flow_loop_outcome worked_out[VESK_IT_N_CHANNELS];
        int first_jump = INT16_MAX;
        int first_jumper = -1;
        loop_scan_result result;
    };

    // The loop start that a step of a group at `row` sets, once the first
    // jump is known: from there on the walk stands at the new-pattern
    // request under IT rules; under XM rules the first jump from a row
    // (rather than from a request) makes its own request.
    auto loop_start_setter(int32_t row, int first_jump) const {
        const bool from_row = row <= it_most_pattern_rows;
        const int32_t after_first = !xm ? it_new_pattern_request : from_row ? it_xm_new_pattern_request : row;
        return flow_loop_start_setter(row, first_jump, after_first);
    }

    // A group of loops in the scan, as its steps one by one would go. The
    // counts go their own way, channel by channel; the loop starts that the
    // steps set read the walk's row, which stays the row until the first
    // step that jumps; and the row the scan jumps back to is the loop start
    // that the last step that jumps finds. Each program touches its own
    // channel alone, so all of them are read first (read_loops: their
    // outcomes, the first and the last jump among them, and where the scan
    // sends the walk), and written after (write_loops). Loops are the
    // group's channels' bookkeeping, program by program: in the state's
    // channels (channel_loops) or apart (apart_loops).
    template <class Loops>
    void read_loops(const flow_loop_program *programs, int n, Loops &loops, int32_t row, loop_scan &scan) const {
        int first_jump = INT16_MAX, last_jump = -1;
        for (int k = 0; k < n; ++k) {
            const flow_loop_outcome *outcome = loops.outcome(k);
            if (!outcome) [[unlikely]] {
                scan.worked_out[k] = flow_program_outcome(programs[k], summary.loop_members, summary.loop_steps,
                                                          loops.count(k), loops.last_s(k), xm);
                outcome = &scan.worked_out[k];
            }
            scan.done[k] = outcome;
            first_jump = std::min<int>(first_jump, outcome->first_jump);
            last_jump = std::max<int>(last_jump, outcome->last_jump);
        }
        scan.first_jump = first_jump;
        if (last_jump < 0) {
            scan.first_jumper = -1;
            scan.result = {};
            return;
        }
        // Each step has its own place, so one program makes the first jump
        // and one the last: mostly the last program, whose steps come last.
        int last_jumper = n - 1;
        while (scan.done[last_jumper]->last_jump != last_jump) --last_jumper;
        int first_jumper = 0;
        if (xm)
            while (scan.done[first_jumper]->first_jump != first_jump) ++first_jumper;
        finish_loop_scan(loops, row, scan, last_jumper, first_jumper);
    }

    // What a scan whose steps jump does, from the program that makes the
    // last jump and, under XM rules, the one that makes the first.
    template <class Loops>
    void finish_loop_scan(Loops &loops, int32_t row, loop_scan &scan, int last_jumper, int first_jumper) const {
        const int first_jump = scan.first_jump;
        loop_scan_result &result = scan.result;
        result = {};
        scan.first_jumper = -1;
        result.jumped = true;
        const flow_loop_outcome &outcome = *scan.done[last_jumper];
        const int before = outcome.set_before_last_jump;
        result.target = before >= 0 ? loop_start_setter(row, first_jump)(before, outcome.starts & flow_set_before_starts)
                                    : loops.loop_row(last_jumper);
        if (!xm) {
            result.sets_walk = true;
            result.walk_order = it_replay_order;
            result.walk_row = it_new_pattern_request;
            return;
        }
        // Under XM rules, the first jump from a row sends the walk on to the
        // same order, or past the last one if its channel last jumped from a
        // later row (a loop that ran out before forgets that row).
        scan.first_jumper = first_jumper;
        if (row > it_most_pattern_rows) return;
        const flow_loop_outcome &first = *scan.done[first_jumper];
        const int jumped_from =
            first.first_run_out >= 0 && first.first_run_out < first_jump ? 0 : loops.jump_row(first_jumper);
        result.sets_walk = true;
        result.walk_order = row >= jumped_from ? it_replay_order : it_past_last_order;
        result.walk_row = it_xm_new_pattern_request;
    }

    // Under XM rules, the row jumped from that the first jump from `row`
    // remembers on its channel: none if its loop runs out later in the row.
    static unsigned char first_jump_row(const flow_loop_outcome &outcome, int first_jump, int32_t row) {
        return outcome.last_run_out > first_jump ? 0 : static_cast<unsigned char>(row);
    }

    template <class Loops>
    void write_loops(const flow_loop_program *programs, int n, Loops &loops, int32_t row,
                     const loop_scan &scan) const {
        const auto set_at = loop_start_setter(row, scan.first_jump);
        const bool from_row = row <= it_most_pattern_rows;
        for (int k = 0; k < n; ++k) {
            // The outcome's fields, read before the loops are written (their
            // bytes could alias them).
            const flow_loop_outcome &outcome = *scan.done[k];
            const unsigned char count = outcome.count, starts = outcome.starts;
            const int last_set = outcome.last_set, last_run_out = outcome.last_run_out;
            const unsigned char command = programs[k].last_command;
            loops.count(k) = count;
            if (command) loops.last_s(k) = command;
            if (last_set >= 0) loops.loop_row(k) = set_at(last_set, starts & flow_last_set_starts);
            if (!xm) continue;
            // Under XM rules a loop that runs out forgets the row it last
            // jumped from; the first jump from a row remembers the row,
            // unless its loop runs out later in the row.
            if (k == scan.first_jumper && from_row)
                loops.jump_row(k) = first_jump_row(outcome, scan.first_jump, row);
            else if (last_run_out >= 0)
                loops.jump_row(k) = 0;
        }
    }

    // The group's channels in the state.
    struct channel_loops {
        vesk_it_channel *channels;
        const flow_loop_program *programs;
        const flow_loop_outcome *outcomes;  // the summary's
        vesk_it_channel &of(int k) const { return channels[programs[k].channel]; }
        // The outcome of a program's steps from its table, or null where that
        // does not hold.
        const flow_loop_outcome *outcome(int k) const {
            const vesk_it_channel &channel = of(k);
            const unsigned char count = channel.loop_count;
            return flow_tabled_for(programs[k], count, channel.last_s) ? &outcomes[programs[k].outcomes + count]
                                                                       : nullptr;
        }
        unsigned char &count(int k) const { return of(k).loop_count; }
        unsigned char &last_s(int k) const { return of(k).last_s; }
        unsigned char &loop_row(int k) const { return of(k).loop_row; }
        unsigned char &jump_row(int k) const { return of(k).loop_jump_row; }
    };

    // The same apart from the state, packed by program, with each
    // program's table, which holds for all of its counts.
    struct apart_loops {
        const flow_loop_outcome *tables[VESK_IT_N_CHANNELS];
        unsigned char counts[VESK_IT_N_CHANNELS], memories[VESK_IT_N_CHANNELS];
        unsigned char loop_rows[VESK_IT_N_CHANNELS], jump_rows[VESK_IT_N_CHANNELS];
        const flow_loop_outcome *outcome(int k) const { return tables[k] + counts[k]; }
        unsigned char &count(int k) { return counts[k]; }
        unsigned char &last_s(int k) { return memories[k]; }
        unsigned char &loop_row(int k) { return loop_rows[k]; }
        unsigned char &jump_row(int k) { return jump_rows[k]; }
    };

    void scan_loops(vesk_it_sigrenderer *state, const flow_record &record, bool &loop_jumped) {
        const flow_loop_program *programs = summary.loop_programs + record.entry_offset;
        summary.work_out_loops(record);
        channel_loops loops{state->channel, programs, summary.loop_outcomes};
        loop_scan scan;
        const int32_t row = state->walk_row;
        read_loops(programs, record.member_count, loops, row, scan);
        write_loops(programs, record.member_count, loops, row, scan);
        const loop_scan_result &result = scan.result;
        last_loop_scan = result;
        if (result.sets_walk) {
            state->walk_order = result.walk_order;
            state->walk_row = result.walk_row;
        }
        if (!result.jumped) return;
        state->break_row = result.target;
        loop_jumped = true;
    }

    // The row a visit's jump lands on, in the pattern the walk stands in.
    int32_t landing_row(const vesk_it_sigrenderer *state, unsigned char target) const {
        const vesk_it_sigdata *sigdata = state->sigdata;
        return it_entered_row(target, sigdata->pattern[it_bookkeeping(state).pattern].n_rows);
    }

    // A row that holds a group of loops and nothing else for the scan,
    // played on `row` over and over from the state at the row boundary after
    // a visit, which left it as the one before did but for the loops, and
    // whose scan (`reference`) jumps back to the row: whether every visit
    // under IT rules does the same, whatever the counts. If so, sets the
    // loops as `visits` visits leave them; if not, changes nothing.
    //
    // Each channel's counts at the start of a visit go round an orbit of
    // at most 16 values, each with the outcome of the channel's program in
    // its table. The visits do the same if, over all the orbits, one
    // program's steps always make the first jump, at one place; the loop
    // start each program leaves is the one its channel holds; and the loop
    // start the last jump finds always lands on the row.
    bool pass_loop_visits(vesk_it_sigrenderer *state, const flow_record &group, int32_t row, int64_t visits) const {
        if (xm) return false;
        const flow_loop_program *programs = summary.loop_programs + group.entry_offset;
        const int n = group.member_count;
        constexpr int most_visits = flow_loop_counts + 1;
        // Each program's orbit: the counts it finds in the visits until one
        // comes again, and where that one came first.
        unsigned char counts[VESK_IT_N_CHANNELS][most_visits];
        int length[VESK_IT_N_CHANNELS], cycle_start[VESK_IT_N_CHANNELS];
        for (int k = 0; k < n; ++k) {
            const vesk_it_channel &channel = state->channel[programs[k].channel];
            unsigned char count = channel.loop_count;
            length[k] = 0;
            cycle_start[k] = -1;
            for (;;) {
                for (int v = 0; v < length[k] && cycle_start[k] < 0; ++v)
                    if (counts[k][v] == count) cycle_start[k] = v;
                if (cycle_start[k] >= 0) break;
                if (!flow_tabled_for(programs[k], count, channel.last_s)) return false;
                counts[k][length[k]++] = count;
                count = summary.loop_outcomes[programs[k].outcomes + count].count;
            }
        }
        auto seen = [&](int k, int v) -> const flow_loop_outcome & {
            return summary.loop_outcomes[programs[k].outcomes + counts[k][v]];
        };
        // The first jump.
        int first_jump = INT16_MAX;
        for (int k = 0; k < n; ++k)
            for (int v = 0; v < length[k]; ++v) first_jump = std::min<int>(first_jump, seen(k, v).first_jump);
        if (first_jump == INT16_MAX) return false;
        bool fixed_first = false;
        for (int k = 0; k < n && !fixed_first; ++k) {
            fixed_first = true;
            for (int v = 0; v < length[k]; ++v) fixed_first = fixed_first && seen(k, v).first_jump == first_jump;
        }
        if (!fixed_first) return false;
        const auto set_at = loop_start_setter(row, first_jump);
        // The loop starts left.
        for (int k = 0; k < n; ++k) {
            const unsigned char held = state->channel[programs[k].channel].loop_row;
            for (int v = 0; v < length[k]; ++v) {
                const flow_loop_outcome &o = seen(k, v);
                if (o.last_set >= 0 && set_at(o.last_set, o.starts & flow_last_set_starts) != held) return false;
            }
        }
        // The loop start the last jump finds: its channel's, or one its
        // program set before. It is the same in every visit if every
        // program finds the same in every visit, or if one program's last
        // jump in every visit comes after every other program's in any, and
        // that program always finds the same.
        auto found = [&](int k, int v) {
            const flow_loop_outcome &o = seen(k, v);
            return o.set_before_last_jump >= 0 ? set_at(o.set_before_last_jump, o.starts & flow_set_before_starts)
                                               : state->channel[programs[k].channel].loop_row;
        };
        int target = -1;
        bool one_target = true;
        for (int k = 0; k < n && one_target; ++k) {
            for (int v = 0; v < length[k] && one_target; ++v) {
                if (seen(k, v).last_jump < 0) continue;
                one_target = target < 0 || found(k, v) == target;
                target = found(k, v);
            }
        }
        if (!one_target) {
            int earliest[VESK_IT_N_CHANNELS], latest[VESK_IT_N_CHANNELS];
            int last = -1;
            for (int k = 0; k < n; ++k) {
                earliest[k] = INT_MAX;
                latest[k] = -1;
                for (int v = 0; v < length[k]; ++v) {
                    earliest[k] = std::min<int>(earliest[k], seen(k, v).last_jump);
                    latest[k] = std::max<int>(latest[k], seen(k, v).last_jump);
                }
                if (latest[k] >= 0 && (last < 0 || latest[k] > latest[last])) last = k;
            }
            if (last < 0 || earliest[last] < 0) return false;
            for (int k = 0; k < n; ++k)
                if (k != last && latest[k] >= earliest[last]) return false;
            for (int v = 1; v < length[last]; ++v)
                if (found(last, v) != found(last, 0)) return false;
            target = found(last, 0);
        }
        if (landing_row(state, static_cast<unsigned char>(target)) != row) return false;
        for (int k = 0; k < n; ++k) {
            const int start = cycle_start[k];
            const int64_t v = visits < length[k] ? visits : start + (visits - start) % (length[k] - start);
            state->channel[programs[k].channel].loop_count = counts[k][v];
        }
        state->break_row = target;
        return true;
    }

    // The same row's visits where they differ: up to `visits` of them, with
    // the loops kept apart from the state while they last. Each must send
    // the walk where the reference sent it, back to the row; the first that
    // does not ends the run. Returns the visits passed over, and leaves the
    // state as they leave it.
    //
    // The visits are taken one by one until every program's count has come
    // onto its cycle (at most 17 of them: the memory a program leaves holds
    // from its first visit on, and 16 counts give cycles of at most 16);
    // from there each program's outcomes repeat with its cycle, and the
    // programs of one cycle length are taken together (phase_visits).
    int64_t walk_loop_visits(vesk_it_sigrenderer *state, const flow_record &group, int32_t row, int64_t visits,
                             const loop_scan_result &reference) const {
        const flow_loop_program *programs = summary.loop_programs + group.entry_offset;
        const int n = group.member_count;
        const channel_loops in_state{state->channel, programs, summary.loop_outcomes};
        apart_loops loops;
        for (int k = 0; k < n; ++k) {
            // Its table must hold for the memory it finds and the one it
            // leaves.
            const flow_loop_program &program = programs[k];
            const unsigned char memory = in_state.last_s(k);
            const unsigned char left = program.last_command ? program.last_command : memory;
            if (!flow_tabled_for(program, in_state.count(k), memory) || !flow_tabled_for(program, 0, left)) return 0;
            loops.tables[k] = &summary.loop_outcomes[program.outcomes];
            loops.counts[k] = in_state.count(k);
            loops.memories[k] = in_state.last_s(k);
            loops.loop_rows[k] = in_state.loop_row(k);
            loops.jump_rows[k] = in_state.jump_row(k);
        }
        const int32_t n_rows = state->sigdata->pattern[it_bookkeeping(state).pattern].n_rows;
        // Each visit enters the row on the request, counted up as the tick
        // does, that the one before left.
        const bool resets = it_request_resets_loops(reference.walk_row + 1);
        loop_scan scan;
        int64_t passed = 0;
        unsigned char target = 0;  // the last visit's
        // Whether a visit whose scan is read comes back to the row.
        auto comes_back = [&](const loop_scan_result &result) {
            return result.jumped && result.sets_walk && result.walk_order == reference.walk_order &&
                   result.walk_row == reference.walk_row && it_entered_row(result.target, n_rows) == row;
        };
        loop_cycles cycles;
        while (passed < visits) {
            // From the first visit on the memories hold, and the cycles can
            // be looked for.
            if (passed > 0 && cycles.find(loops, n)) {
                passed += phase_visits(loops, n, row, cycles, scan, visits - passed, comes_back, target);
                // The entries before the visits reset the rows jumped from,
                // if that request does; the scan writes them only under XM
                // rules, whose request keeps them.
                if (passed > 0 && resets) std::memset(loops.jump_rows, 0, sizeof loops.jump_rows);
                break;
            }
            read_loops(programs, n, loops, row, scan);
            if (!comes_back(scan.result)) break;
            // The entry before the visit reset the rows jumped from, if that
            // request does: the scan reads them only under XM rules, whose
            // request keeps them.
            if (resets) std::memset(loops.jump_rows, 0, sizeof loops.jump_rows);
            write_loops(programs, n, loops, row, scan);
            target = scan.result.target;
            ++passed;
        }
        if (passed == 0) return 0;
        for (int k = 0; k < n; ++k) {
            in_state.count(k) = loops.counts[k];
            in_state.last_s(k) = loops.memories[k];
            in_state.loop_row(k) = loops.loop_rows[k];
            in_state.jump_row(k) = loops.jump_rows[k];
        }
        state->break_row = target;
        return passed;
    }

    // Each program's cycle of counts, once every count is on it.
    struct loop_cycles {
        int period[VESK_IT_N_CHANNELS];
        unsigned char counts[VESK_IT_N_CHANNELS][flow_loop_counts];  // from the current one on

        // Program k's outcome at phase j of its cycle.
        const flow_loop_outcome &outcome(const apart_loops &loops, int k, int j) const {
            return loops.tables[k][counts[k][j]];
        }

        // Whether every program's count is on its cycle: the counts from it
        // come back to it within 16 visits.
        bool find(const apart_loops &loops, int n) {
            for (int k = 0; k < n; ++k) {
                unsigned char count = loops.counts[k];
                period[k] = 0;
                for (int j = 0; j < flow_loop_counts && !period[k]; ++j) {
                    counts[k][j] = count;
                    count = loops.tables[k][count].count;
                    if (count == loops.counts[k]) period[k] = j + 1;
                }
                if (!period[k]) return false;
            }
            return true;
        }
    };

    // Visits from the cycles on, up to `visits`, while each comes back to
    // the row (comes_back); returns how many. The programs of each cycle
    // length p are one block, which goes round p phases; each phase has the
    // block's first and last jump and which of its programs made them. A
    // visit takes the first and the last jump over the blocks, so that it
    // costs what the blocks are, not the programs: what the programs write
    // is found where it is read (cycle_loops), and written once the run
    // ends.
    template <class ComesBack>
    int64_t phase_visits(apart_loops &loops, int n, int32_t row, const loop_cycles &cycles, loop_scan &scan,
                         int64_t visits, ComesBack &comes_back, unsigned char &target) const {
        struct phase {
            int16_t first_jump, last_jump;
            unsigned char first_jumper, last_jumper;
        };
        struct block {
            int period, at;
            int first_phase;  // in phases
        };
        block blocks[flow_loop_counts];
        phase phases[flow_loop_counts * (flow_loop_counts + 1) / 2];
        int n_blocks = 0, n_phases = 0;
        for (int p = 1; p <= flow_loop_counts; ++p) {
            bool any = false;
            for (int k = 0; k < n; ++k) any = any || cycles.period[k] == p;
            if (!any) continue;
            blocks[n_blocks++] = {p, 0, n_phases};
            for (int j = 0; j < p; ++j) {
                phase &ph = phases[n_phases++];
                ph = {INT16_MAX, -1, 0, 0};
                for (int k = 0; k < n; ++k) {
                    if (cycles.period[k] != p) continue;
                    const flow_loop_outcome &o = cycles.outcome(loops, k, j);
                    if (o.first_jump < ph.first_jump) {
                        ph.first_jump = o.first_jump;
                        ph.first_jumper = static_cast<unsigned char>(k);
                    }
                    if (o.last_jump > ph.last_jump) {
                        ph.last_jump = o.last_jump;
                        ph.last_jumper = static_cast<unsigned char>(k);
                    }
                }
            }
        }
        cycle_loops lazy(*this, loops, cycles, n, row);
        int64_t v = 0;
        for (; v < visits; ++v) {
            int first_jump = INT16_MAX, last_jump = -1, first_jumper = 0, last_jumper = 0;
            for (int i = 0; i < n_blocks; ++i) {
                const phase &ph = phases[blocks[i].first_phase + blocks[i].at];
                if (ph.first_jump < first_jump) {
                    first_jump = ph.first_jump;
                    first_jumper = ph.first_jumper;
                }
                if (ph.last_jump > last_jump) {
                    last_jump = ph.last_jump;
                    last_jumper = ph.last_jumper;
                }
            }
            if (last_jump < 0) break;
            lazy.visit = v;
            scan.first_jump = first_jump;
            scan.done[last_jumper] = &cycles.outcome(loops, last_jumper, lazy.phase_of(last_jumper));
            scan.done[first_jumper] = &cycles.outcome(loops, first_jumper, lazy.phase_of(first_jumper));
            finish_loop_scan(lazy, row, scan, last_jumper, first_jumper);
            if (!comes_back(scan.result)) break;
            lazy.took(first_jump, scan.first_jumper);
            target = scan.result.target;
            for (int i = 0; i < n_blocks; ++i) blocks[i].at = blocks[i].at + 1 == blocks[i].period ? 0 : blocks[i].at + 1;
        }
        lazy.visit = v;
        for (int k = 0; k < n; ++k) {
            const unsigned char start = lazy.loop_row(k), jumped_from = lazy.jump_row(k);
            loops.loop_rows[k] = start;
            loops.jump_rows[k] = jumped_from;
            loops.counts[k] = cycles.counts[k][lazy.phase_of(k)];
        }
        return v;
    }

    // The loop starts and the rows jumped from of a run of visits by
    // cycles (phase_visits), found where they are read: each program's is
    // the one its last visit that wrote it left, or the one the run found.
    // That visit comes from the program's phase; the loop start it set read
    // that visit's first jump, which is kept for the last 16 visits (no
    // cycle is longer), and under XM rules the row jumped from is also the
    // one that the last visit whose first jump the program made left.
    struct cycle_loops {
        const walk_course &course;
        const apart_loops &found;  // as the run found them
        const loop_cycles &cycles;
        const int32_t row;
        int64_t visit = 0;  // the visit at hand, from the run's start
        int16_t first_jumps[flow_loop_counts] = {};  // by visit % 16
        // Visits back from each phase to the last that sets a loop start,
        // or that runs a loop out under XM rules: 0 for none.
        unsigned char sets_back[VESK_IT_N_CHANNELS][flow_loop_counts];
        unsigned char runs_out_back[VESK_IT_N_CHANNELS][flow_loop_counts];
        int64_t first_jumped[VESK_IT_N_CHANNELS];  // -1 for none in the run
        unsigned char jumped_from[VESK_IT_N_CHANNELS];

        cycle_loops(const walk_course &course_, const apart_loops &found_, const loop_cycles &cycles_, int n,
                    int32_t row_)
            : course(course_), found(found_), cycles(cycles_), row(row_) {
            for (int k = 0; k < n; ++k) {
                const int p = cycles.period[k];
                first_jumped[k] = -1;
                jumped_from[k] = 0;
                for (int j = 0; j < p; ++j) {
                    sets_back[k][j] = runs_out_back[k][j] = 0;
                    for (int back = p; back >= 1; --back) {
                        const flow_loop_outcome &o = cycles.outcome(found, k, (j - back + p) % p);
                        if (o.last_set >= 0) sets_back[k][j] = static_cast<unsigned char>(back);
                        if (course.xm && o.last_run_out >= 0) runs_out_back[k][j] = static_cast<unsigned char>(back);
                    }
                }
            }
        }

        int phase_of(int k) const { return static_cast<int>(visit % cycles.period[k]); }

        // The visit before this one that a phase's distance back gives, or
        // -1 where there is none in the run.
        int64_t back_from(unsigned char back) const { return back == 0 || back > visit ? -1 : visit - back; }

        unsigned char loop_row(int k) const {
            const int64_t set = back_from(sets_back[k][phase_of(k)]);
            if (set < 0) return found.loop_rows[k];
            const flow_loop_outcome &o = cycles.outcome(found, k, static_cast<int>(set % cycles.period[k]));
            const int first_jump = first_jumps[set % flow_loop_counts];
            return course.loop_start_setter(row, first_jump)(o.last_set, o.starts & flow_last_set_starts);
        }

        unsigned char jump_row(int k) const {
            const int64_t ran_out = back_from(runs_out_back[k][phase_of(k)]);
            // A first jump's row holds over a run out in the same visit.
            if (first_jumped[k] >= 0 && first_jumped[k] >= ran_out) return jumped_from[k];
            return ran_out >= 0 ? 0 : found.jump_rows[k];
        }

        // The visit at hand is taken: its first jump, and under XM rules
        // the program that made it (first_jumper; -1 under IT rules).
        void took(int first_jump, int first_jumper) {
            first_jumps[visit % flow_loop_counts] = static_cast<int16_t>(first_jump);
            if (first_jumper < 0 || row > it_most_pattern_rows) return;
            first_jumped[first_jumper] = visit;
            jumped_from[first_jumper] = first_jump_row(
                cycles.outcome(found, first_jumper, phase_of(first_jumper)), first_jump, row);
        }
    };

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
// checkpoint, and the loops with it: at once where the walk's course finds
// that every later visit must do the same whatever the counts, or else
// visit by visit with the loops kept apart, for as long as each visit's
// jump lands where that one's did. A try that fails waits for twice as
// many visits of such rows as the last before the next, so that the watch
// costs little where rows of loops do not repeat.
class loop_row_watch {
public:
    // At a row boundary whose tick falls due at next_tick: the time (2^-32 s
    // units) of the visits passed over without reaching `bound`, or 0.
    int64_t skippable(vesk_it_sigrenderer *state, walk_course &course, int64_t next_tick, int64_t bound) {
        if (course.rows_played == 0) return 0;
        const flow_record *group = course.rows_played == 1 ? course.lone_loops : nullptr;
        course.rows_played = 0;
        course.lone_loops = nullptr;
        const it_state &now = it_bookkeeping(state);
        const bool armed = armed_ && group == saved_group_ && next_tick > saved_.tick;
        armed_ = false;
        if (!group) return 0;
        if (armed) {
            const int64_t visit = next_tick - saved_.tick;
            const int64_t visits = next_tick < bound ? (bound - 1 - next_tick) / visit : 0;
            // The visit's scan must have jumped back to the row.
            const walk_course::loop_scan_result reference = course.last_loop_scan;
            const int32_t row = course.lone_loops_row;
            const bool back = reference.jumped && reference.sets_walk && reference.walk_order == it_replay_order &&
                              course.landing_row(state, reference.target) == row;
            if (back && same_but_loops(now, course.summary, *group)) {
                if (visits == 0) return save(now, group, next_tick);
                int64_t passed = course.pass_loop_visits(state, *group, row, visits) ? visits : 0;
                if (!passed) passed = course.walk_loop_visits(state, *group, row, visits, reference);
                if (passed) {
                    wait_ = 0;
                    backoff_ = 1;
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
    void forget() { armed_ = false; }

private:
    static constexpr uint64_t most_backoff = 4096;

    int64_t save(const it_state &now, const flow_record *group, int64_t next_tick) {
        armed_ = saved_.save(now, next_tick);
        saved_group_ = group;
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
          course_{summary, drops_entries(state->sigdata), it_xm_rules(state->sigdata)} {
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
