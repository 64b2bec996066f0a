// The flow walk: a song's course without its voices, for the part of the
// length measurement past the full simulation's budget, and the light
// checkpoints it leaves. See flow.cpp.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace vesk {

// A checkpoint every 30 seconds of song time, in 65536ths of a second.
constexpr long it_checkpoint_interval = 30L * 65536;
// The measurement stops after two hours of song time even when the song
// never loops (pattern loops that keep jumping back into each other, rows
// frozen by a speed of 0 under IT rules): the length is then the time
// reached. Two hours, 471859200 units, fit a 32-bit long.
constexpr long it_runthrough_limit = 240 * it_checkpoint_interval;

// The run-through's full simulation spends at most this much work (it_work
// units, state.h): some 0.1 s of a 2025 desktop's time on the densest
// shapes, whose voices on tiny loops cost more than their weight says. The
// heaviest real module measured, 6:30 of 22 channels, spends 70% of it
// over its whole length (5.8M units). Past it the measurement goes on with
// the flow walk, whose cost is per row, and takes light checkpoints, which
// hold no voices.
constexpr int64_t it_runthrough_work_budget = int64_t(1) << 23;

// The run-through with another work budget: vesk_it_build_checkpoints is
// this with it_runthrough_work_budget.
long it_build_checkpoints_within(vesk_it_sigdata *sigdata, int64_t budget);

// One event of a row that can steer the song, or that carries a note or an
// instrument that decides whether such an event is dropped; or a group of
// such events that follow one another in the row and that the walk takes
// at once (flow_member).
struct flow_record {
    uint32_t entry_offset;  // the event in its pattern; a group's first member (or program)
    unsigned char channel;
    unsigned char effect;  // the model's effect number, 0 for none
    unsigned char value;
    unsigned char mask;    // the event's VESK_IT_ENTRY_ bits, or a group's kind and VESK_IT_ENTRY_EFFECT
    unsigned char note;
    unsigned char instrument;
    uint16_t member_count;  // a group's members (a group of loops': its programs), 0 for an event
};

// The kinds of group, in a record's mask.
//
// T00s that repeat their channels' tempo memories, some perhaps on notes
// alone that a keyboard map may drop: of such a run, only the last that
// plays whose memory sets a tempo and the last that plays whose memory
// slides count.
constexpr unsigned char flow_tempo_reads = 0x40;
// S00s on channels whose S memory can hold nothing but pattern delays and
// values that do nothing to the course: of such a run, only the last that
// repeats a pattern delay counts, in the row scan.
constexpr unsigned char flow_s_reads = 0x20;
// Notes without an instrument on channels where keyboard maps drop
// entries, each event without an effect that steers or with one shared
// speed or break: the notes land on their channels, and the effect (once
// is as good as several times) applies when any of its notes plays.
constexpr unsigned char flow_notes = 0x80;
// SBx, and under IT rules S00, on channels where only loops can steer
// through the S memory: the scan takes each channel's steps at once
// (flow_loop_program), and where the row jumps back to from the first step
// that jumps and the last.
constexpr unsigned char flow_loops = 0x10;

// A channel of a group: for reads of a memory (T00, S00), in the order of
// each channel's last event in the run, with the notes alone on which its
// T00s come where the walk follows notes; for notes, the notes of the channel's events that
// carry the effect, and the last note.
struct flow_member {
    uint64_t notes[2];  // bit n: note n
    unsigned char channel;
    unsigned char note;
    bool certain;  // a read of the member without a note the walk follows
};

// A group of loops holds at most this many members, and this many steps.
constexpr int flow_most_loop_members = 256;
constexpr int flow_most_loop_steps = 4096;

// A channel's steps of one kind within a group of loops: SBx with one x, or
// S00s that repeat what the channel's S memory held when the group began.
// Its steps' places among the group's are in the summary's loop_steps.
struct flow_loop_member {
    uint32_t first_step;
    uint16_t steps;
    unsigned char channel;
    unsigned char command;  // the S value of its steps, 0 for the memory's
};

// All the steps of one channel within a group of loops: its members, one
// after the other (one that repeats the memory comes first).
struct flow_loop_program {
    uint32_t first_member;  // in the summary's loop_members
    // Where `tabled`: the first of 16 outcomes in the summary's
    // loop_outcomes, one for each count the steps can find.
    uint32_t outcomes;
    uint16_t members;
    unsigned char channel;
    // Where the first member repeats the memory: the one loop the channel's
    // memory can hold, with which the outcomes were worked out (they hold
    // while the memory holds it); 0 otherwise.
    unsigned char memory;
    unsigned char last_command;  // the S value the memory holds after the steps, 0 for the one it held
    bool tabled;  // false where the memory can hold loops of several kinds
};

// What a program's steps do from one count, as it_pattern_loop_steps tells
// it, member after member: the first and the last step that jump, the last
// that sets a loop start and the last that does so before the last jump,
// each with whether it is a loop start (SB0) or a loop end that runs out
// (which sets one under IT rules only), the first and the last step that
// runs out, and the count they leave. Places in the group: no first jump
// is INT16_MAX, no other step -1.
struct flow_loop_outcome {
    int16_t first_jump;
    int16_t last_jump;
    int16_t last_set;
    int16_t set_before_last_jump;
    int16_t first_run_out;
    int16_t last_run_out;
    unsigned char count;
    unsigned char starts;  // flow_last_set_starts, flow_set_before_starts
};
constexpr unsigned char flow_last_set_starts = 1;
constexpr unsigned char flow_set_before_starts = 2;

// The calls by which the course's rules read an event (course.h).
inline int it_event_channel(const flow_record &record) { return record.channel; }
inline int it_event_effect(const flow_record &record) { return record.effect; }
inline unsigned char it_event_value(const flow_record &record) { return record.value; }
inline bool it_event_has_note(const flow_record &record) { return (record.mask & VESK_IT_ENTRY_NOTE) != 0; }
inline bool it_event_has_instrument(const flow_record &record) {
    return (record.mask & VESK_IT_ENTRY_INSTRUMENT) != 0;
}
inline unsigned char it_event_note(const flow_record &record) { return record.note; }
inline unsigned char it_event_instrument(const flow_record &record) { return record.instrument; }

// A stored row of a pattern, as the model's row index counts them; each
// pattern's rows are closed by one more entry, whose first_record ends the
// last row's records.
struct flow_row {
    uint32_t first_record;
    uint32_t next_busy;  // the first row from this one on with a record; stored_rows for none
    // Where the row's records hold a group of loops and, besides it,
    // nothing that the row scan takes (no other S command, no jump) and no
    // break: the group's record, counted from 1; 0 otherwise.
    uint32_t lone_loops;
    // The lone group's steps are all loop starts (SB0): none jumps.
    bool lone_starts;
};

struct flow_pattern {
    uint32_t first_row;  // index of row 0 in the summary's rows
    uint32_t stored_rows;
};

// The events of every pattern of a model that can steer its course, row by
// row, with the answers of its keyboard maps; built in a few passes over
// the events. Needs the model's row index.
struct it_flow_summary {
    it_flow_summary() = default;
    it_flow_summary(const it_flow_summary &) = delete;
    it_flow_summary &operator=(const it_flow_summary &) = delete;
    ~it_flow_summary() { release_all(); }

    // False when memory runs out or the model has no row index.
    bool build(const vesk_it_sigdata *sigdata);

    // Whether a note plays a sample with an instrument number (instrument
    // mode), from the table.
    bool plays(unsigned char instrument, int note) const {
        return note >= 0 && note < 120 && (keyboard[instrument][note / 64] >> (note % 64)) & 1;
    }
    // Whether any of a set of notes (bit n for note n, below 120) plays.
    bool plays_any(unsigned char instrument, const uint64_t (&notes)[2]) const {
        return ((keyboard[instrument][0] & notes[0]) | (keyboard[instrument][1] & notes[1])) != 0;
    }

    // Works out the outcome tables of a group of loops' programs, the first
    // time the walk takes the group: a song's groups can be many, and most
    // are played never or once. The summary keeps them from then on, so it
    // changes under a walk that holds it as const.
    void work_out_loops(const flow_record &group) const;

    int32_t n_patterns = 0;
    bool xm = false;  // XM rules
    flow_pattern *patterns = nullptr;
    flow_row *rows = nullptr;
    flow_record *records = nullptr;
    flow_member *members = nullptr;
    flow_loop_program *loop_programs = nullptr;
    flow_loop_member *loop_members = nullptr;
    uint16_t *loop_steps = nullptr;
    flow_loop_outcome *loop_outcomes = nullptr;
    unsigned char *loops_worked_out = nullptr;  // by record: 1 once work_out_loops has taken it
    // Bit n of an instrument number's row: note n plays a sample with it.
    uint64_t keyboard[256][2] = {};

private:
    void release_all();
};

// Called with each light checkpoint: the walk's state at `time`, to be
// copied; false stops the walk there (memory ran out).
using it_flow_checkpoint_sink = bool (*)(void *context, const vesk_it_sigrenderer *state, long time);

// Walks the song on from `state`, which stands at song time `time` (at any
// tick) and carries the run-through's callbacks; its voices are not played
// and should be gone. Returns the song's length as the full simulation
// measures it: the time of the first song loop or XM speed-zero stop, or
// the two-hour limit. Hands a state to sink at every multiple of 30 seconds
// past `time`. The state is left wherever the walk stopped.
long it_flow_walk(vesk_it_sigrenderer *state, const it_flow_summary &summary, long time,
                  it_flow_checkpoint_sink sink, void *sink_context);

// Under IT rules with instruments an entry can be dropped: its keyboard map
// decides.
bool it_flow_drops_entries(const vesk_it_sigdata *sigdata);

// The flow walk from the song's start: the length the run-through measures,
// 0 for a model that cannot be played or when memory runs out.
long it_flow_length(vesk_it_sigdata *sigdata);

}  // namespace vesk
