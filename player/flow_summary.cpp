// The flow summary (flow.h): of every pattern row, the events that can
// steer the song's course, and the notes and instruments that decide
// whether such an event is dropped, as records; runs of them whose outcome
// the rules let the walk take at once, as groups.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/memory.h"
#include "player/course.h"
#include "player/events.h"
#include "player/flow.h"
#include "player/flow_loops.h"
#include "player/internal.h"

namespace vesk {

bool it_flow_drops_entries(const vesk_it_sigdata *sigdata) {
    return !it_xm_rules(sigdata) && it_instrument_mode(sigdata);
}

namespace {

// The song's channels and what their events can do to the course, from all
// of the patterns, and each row's plan of what to keep.
class summary_plan {
public:
    explicit summary_plan(const vesk_it_sigdata *sigdata, const it_flow_summary &summary)
        : summary_(summary), drops_(it_flow_drops_entries(sigdata)), xm_(it_xm_rules(sigdata)) {}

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
    if (it_flow_drops_entries(sigdata)) {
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
            pattern_rows[row].lone_starts =
                pattern_rows[row].lone_loops && flow_loop_starts_only(*this, records[group - 1]);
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

}  // namespace vesk
