// The song's course: the rules by which ticks, rows, patterns and orders
// follow one another, and the effects that steer them (speed A, jump B,
// break C, the S commands' memory, pattern loops SBx, pattern delays SEx,
// fine delays S6x and note delays SDx, tempo T and the memory it shares
// with W). Each rule is written here once. The sequencer plays a tick
// through it_course_tick with the full note and effect steps; the flow walk
// (flow.cpp), which measures the rest of a long song, runs the very same
// tick over a summary of the events that can steer, with the course part of
// the steps alone.
//
// A course is a policy class that it_course_tick calls:
//
//   event                          the type of its events
//   row_events(state)              the events of the row entry_pos stands at,
//                                  as a pair of pointers [first, last)
//   scan(state, event, jumped)     the row scan's step for an event with a
//                                  jump or an S command (it_scan_event)
//   play(state, event, jumped)     an event of a new row that no note delay
//                                  holds back: 1 to stop playback
//   play_delayed(state, entry)     the event a note delay held back, now due
//   repeat(state, event)           an event of a row a pattern delay repeats
//   delayed_entry(state, event)    the model's entry that a note delay holds
//   mark(state, channel)           a channel that plays an event of the row
//                                  (it_mark_row_channel, where the course
//                                  keeps per-row values)
//   update_effects(state)          a tick's per-tick effects
//   after_row(state)               the end of a new row's first tick
//   key_off(state, channel), note_cut(state, channel)
//                                  the countdowns of K and SCx running out
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "player/events.h"
#include "player/internal.h"

namespace vesk {

// ---------------------------------------------------------------------------
// Special values of walk_row and walk_order

// walk_row: a new pattern for the next row; break_row and every channel's
// loop_jump_row are reset once it is entered (jumps, breaks, IT pattern
// loops, a new state).
constexpr int32_t it_new_pattern_request = 0xFFFE;
// walk_row, XM rules: a new pattern for the next row, break_row and the loop
// rows kept (XM pattern loops).
constexpr int32_t it_xm_new_pattern_request = 0xFFFF;
// walk_order: the order walk plays the current order again.
constexpr int32_t it_replay_order = 0xFFFF;
// walk_order, XM rules: the order walk runs past the end of the list.
constexpr int32_t it_past_last_order = 0xFFFE;
// Rows of a pattern beyond this would collide with the requests above.
constexpr int32_t it_most_pattern_rows = 0xFFFD;
// An order-list entry that the walk steps over (IT rules).
constexpr int it_order_skip = 254;

// Whether entering a pattern on requested_row (walk_row counted up past the
// last row, as the tick does) resets break_row and every channel's
// loop_jump_row: the IT request does, the XM request keeps them.
constexpr bool it_request_resets_loops(int32_t requested_row) {
    return requested_row == it_new_pattern_request + 1;
}

// The row a pattern of n_rows is entered at when the walk asks for `row`: a
// row past its end is row 0.
constexpr int32_t it_entered_row(int32_t row, int32_t n_rows) { return row >= n_rows ? 0 : row; }

// ---------------------------------------------------------------------------
// What steers

// An effect's part in the course. Every effect the course follows is listed
// here and nowhere else: the effect step hands those to it_course_effect,
// the row scan reads jumps and S commands, and the flow summary keeps the
// events whose role can change the course.
enum class it_course_role : unsigned char {
    none,
    speed,         // A: ticks per row (XM: 0 stops the rows)
    jump,          // B: to an order, in the row scan
    break_row,     // C: to a row of the next pattern
    s_command,     // S: its memory, loops and pattern delays in the scan, fine and note delays
    tempo,         // T: tempo, or a slide, with the memory shared with W
    tempo_memory,  // W: a global volume slide, whose value T's memory takes
};

constexpr it_course_role it_course_role_of(int effect) {
    switch (effect) {
    case VESK_IT_SET_SPEED: return it_course_role::speed;
    case VESK_IT_JUMP_TO_ORDER: return it_course_role::jump;
    case VESK_IT_BREAK_TO_ROW: return it_course_role::break_row;
    case VESK_IT_S: return it_course_role::s_command;
    case VESK_IT_SET_SONG_TEMPO: return it_course_role::tempo;
    case VESK_IT_GLOBAL_VOLUME_SLIDE: return it_course_role::tempo_memory;
    default: return it_course_role::none;
    }
}

// What an S value (the channel's last_s once the row scan has run) does to
// the course; the other S commands only shape the sound.
enum class it_s_role : unsigned char {
    none,
    pattern_loop,   // SBx, in the row scan
    pattern_delay,  // SEx, in the row scan
    fine_delay,     // S6x with x above 0: the row lasts x ticks more
    note_delay,     // SDx: the event waits x ticks (1 for 0)
};

constexpr it_s_role it_s_role_of(unsigned char s) {
    switch (s >> 4) {
    case 0xB: return it_s_role::pattern_loop;
    case 0xE: return it_s_role::pattern_delay;
    case 0x6: return (s & 0x0F) ? it_s_role::fine_delay : it_s_role::none;
    case 0xD: return it_s_role::note_delay;
    default: return it_s_role::none;
    }
}

// ---------------------------------------------------------------------------
// An event's fields, as the rules read them, for the model's entries (the
// flow summary's records have the same calls)

inline int it_event_channel(const vesk_it_entry &entry) { return entry.channel; }
// The effect number, 0 for an event without one.
inline int it_event_effect(const vesk_it_entry &entry) {
    return (entry.mask & VESK_IT_ENTRY_EFFECT) ? entry.effect : 0;
}
inline unsigned char it_event_value(const vesk_it_entry &entry) { return entry.effectvalue; }
inline bool it_event_has_note(const vesk_it_entry &entry) { return (entry.mask & VESK_IT_ENTRY_NOTE) != 0; }
inline bool it_event_has_instrument(const vesk_it_entry &entry) {
    return (entry.mask & VESK_IT_ENTRY_INSTRUMENT) != 0;
}
inline unsigned char it_event_note(const vesk_it_entry &entry) { return entry.note; }
inline unsigned char it_event_instrument(const vesk_it_entry &entry) { return entry.instrument; }

// ---------------------------------------------------------------------------
// The rules

// The order walk: from the current or requested order to the next entry
// that names a pattern, which becomes walk_order. Returns the order index,
// or -1 when the list holds no playable entry (a model that could never
// have been started).
int32_t it_walk_orders(vesk_it_sigrenderer *sigrenderer);

// Puts entry_pos at row `row` of the pattern entered.
void it_enter_row(vesk_it_sigrenderer *sigrenderer, int32_t row);
// The events of the row entry_pos stands at: [first, last).
std::pair<const vesk_it_entry *, const vesk_it_entry *> it_current_row(vesk_it_sigrenderer *sigrenderer);

enum class it_pattern_step { row_started, stop, frozen };
// A new pattern, once the rows of the last one are done (requested_row is
// walk_row counted up past them): the order walk, the song-loop test with
// the host's loop callback, and the entry into the pattern at walk_row.
it_pattern_step it_begin_new_pattern(vesk_it_sigrenderer *sigrenderer, int32_t requested_row);

// The per-row values (slides, arpeggio, retrigger, portamento, tremor's
// activity, the voices' vibrato and tremolo counts) cleared for a new row.
void it_clear_row_values(vesk_it_sigrenderer *sigrenderer);

// The row scan's step for an event with a jump or an S command: jumps to
// orders, the S memory, pattern loops (setting loop_jumped when one jumps
// back) and pattern delays.
void it_scan_event(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int effect, unsigned char value,
                   bool &loop_jumped);

// it_scan_event for an event of the model or of the flow summary.
template <class Event>
void it_scan(vesk_it_sigrenderer *sigrenderer, const Event &event, bool &loop_jumped) {
    it_scan_event(sigrenderer, &sigrenderer->channel[it_event_channel(event)], it_event_effect(event),
                  it_event_value(event), loop_jumped);
}

// SBx with count x on a channel, in the row scan; true when the loop jumps
// back.
bool it_pattern_loop(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int count);

// The loop start that a pattern loop's step sets on a channel, where the walk
// stands at walk_row (the row, or the new-pattern request once a step of the
// row has jumped): a loop start (SB0) sets that row, a loop end that runs
// out under IT rules the one after it.
constexpr unsigned char it_loop_start_set(int32_t walk_row, bool loop_start) {
    return static_cast<unsigned char>(walk_row + (loop_start ? 0 : 1));
}

// What `steps` SBx with one count x above 0 do to a channel's loop count
// under IT rules, the steps taken at once: it_pattern_loop's rule counted
// through. A step on a count of 0 sets it to x and jumps back; one on a
// higher count takes one off and jumps back unless that leaves 0, when the
// loop has run out (and moves its start to the next row). So the steps run
// out at the count's last one and then every x + 1 steps, and jump at all
// the others. Steps are numbered from 0; -1 stands for none.
struct it_loop_steps {
    int first_jump;
    int last_jump;
    int first_run_out;
    int last_run_out;
    int run_out_before_last_jump;  // the last step before last_jump that ran out
    unsigned char count;           // the count the steps leave
};
it_loop_steps it_pattern_loop_steps(unsigned char count, int x, int steps);

// The course part of an effect with a role, on the first tick of its row or
// a pattern delay's repeat: 1 when the XM speed-zero callback stops
// playback. Effects without a role do nothing here.
int it_course_effect(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int effect, unsigned char value,
                     int loop_jumped);

// Effect T with value v on a channel: a tempo, or a slide for the row's
// later ticks; 0 repeats the channel's memory shared with W.
void it_tempo_command(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char v);
// Whether T with value v (other than 0, or the value a T00 repeats) sets the
// tempo; below 0x20 it starts a slide.
constexpr bool it_tempo_sets_tempo(unsigned char v) { return v >= 0x20; }
// One tick's step of the tempo slide.
void it_slide_tempo(vesk_it_sigrenderer *sigrenderer);

// ---------------------------------------------------------------------------
// One tick's course

// A new row's events: the scan for jumps, pattern loops and delays, then
// each event to the note step in order, unless its channel's S command is
// a note delay, which holds it back.
template <class Course>
int it_play_row(vesk_it_sigrenderer *sigrenderer, Course &course) {
    const auto [first, last] = course.row_events(sigrenderer);
    it_count_work(sigrenderer, (last - first) * it_work::event);
    bool loop_jumped = false;
    for (auto *event = first; event < last; ++event) {
        const it_course_role role = it_course_role_of(it_event_effect(*event));
        if (role == it_course_role::jump || role == it_course_role::s_command)
            course.scan(sigrenderer, *event, loop_jumped);
    }
    // XM rules let a break apply on a row whose pattern loop jumps.
    const int jumped = it_xm_rules(sigrenderer->sigdata) ? 0 : loop_jumped;
    for (auto *event = first; event < last; ++event) {
        const int c = it_event_channel(*event);
        vesk_it_channel *channel = &sigrenderer->channel[c];
        course.mark(sigrenderer, c);
        if (it_event_has_note(*event)) channel->note = it_event_note(*event);
        if (it_event_effect(*event) == VESK_IT_S && it_s_role_of(channel->last_s) == it_s_role::note_delay) {
            // The countdown runs on the channel's later ticks of the row.
            it_mark_row_channel(sigrenderer, c);
            const int delay = channel->last_s & 0x0F;
            channel->note_delay_countdown = static_cast<unsigned char>(delay ? delay : 1);
            channel->delayed_entry = course.delayed_entry(sigrenderer, *event);
            continue;
        }
        if (course.play(sigrenderer, *event, jumped)) return 1;
    }
    course.after_row(sigrenderer);
    return 0;
}

// A pattern delay plays the row's effects again, without its notes.
template <class Course>
int it_repeat_row(vesk_it_sigrenderer *sigrenderer, Course &course) {
    const auto [first, last] = course.row_events(sigrenderer);
    it_count_work(sigrenderer, (last - first) * it_work::event);
    for (auto *event = first; event < last; ++event) {
        course.mark(sigrenderer, it_event_channel(*event));
        if (course.repeat(sigrenderer, *event)) return 1;
    }
    course.update_effects(sigrenderer);
    return 0;
}

// The countdown that runs on a channel: the first of its key-off, note-cut
// and note-delay countdowns that is not 0 (the others wait for it), or null.
inline unsigned char *it_running_countdown(vesk_it_channel &channel) {
    if (channel.key_off_countdown) return &channel.key_off_countdown;
    if (channel.note_cut_countdown) return &channel.note_cut_countdown;
    if (channel.note_delay_countdown) return &channel.note_delay_countdown;
    return nullptr;
}

// A tick that starts no row: per-tick effects, then each channel's running
// countdown. Countdowns run only on channels that played an event since the
// last row start.
template <class Course>
int it_tick_without_row(vesk_it_sigrenderer *sigrenderer, Course &course) {
    course.update_effects(sigrenderer);
    uint64_t channels = it_bookkeeping(sigrenderer).row_channels;
    it_count_work(sigrenderer, std::popcount(channels) * it_work::channel);
    while (channels) {
        vesk_it_channel &channel = sigrenderer->channel[std::countr_zero(channels)];
        channels &= channels - 1;
        unsigned char *countdown = it_running_countdown(channel);
        if (!countdown || --*countdown > 0) continue;
        if (countdown == &channel.key_off_countdown) {
            course.key_off(sigrenderer, &channel);
        } else if (countdown == &channel.note_cut_countdown) {
            course.note_cut(sigrenderer, &channel);
        } else if (channel.delayed_entry) {
            if (course.play_delayed(sigrenderer, channel.delayed_entry)) return 1;
        }
    }
    return 0;
}

// The ticks without a row that pass before some channel's countdown runs
// out (INT32_MAX while none runs).
inline int32_t it_ticks_before_countdown(vesk_it_sigrenderer *sigrenderer) {
    int32_t ticks = INT32_MAX;
    it_for_each_bit(it_bookkeeping(sigrenderer).row_channels, [&](int c) {
        if (const unsigned char *countdown = it_running_countdown(sigrenderer->channel[c]))
            ticks = std::min<int32_t>(ticks, *countdown - 1);
    });
    return ticks;
}

// Passes that many ticks (fewer than it_ticks_before_countdown) on the
// countdowns, as that many ticks without a row would.
inline void it_count_down(vesk_it_sigrenderer *sigrenderer, int32_t ticks) {
    it_for_each_bit(it_bookkeeping(sigrenderer).row_channels, [&](int c) {
        if (unsigned char *countdown = it_running_countdown(sigrenderer->channel[c]))
            *countdown = static_cast<unsigned char>(*countdown - ticks);
    });
}

// A row boundary clears the countdowns of the row that ends.
inline void it_clear_countdowns(vesk_it_sigrenderer *sigrenderer) {
    it_for_each_bit(it_bookkeeping(sigrenderer).row_channels, [&](int c) {
        vesk_it_channel &channel = sigrenderer->channel[c];
        channel.key_off_countdown = 0;
        channel.note_cut_countdown = 0;
        channel.note_delay_countdown = 0;
    });
}

// The course of one tick: whether a row begins (or a pattern delay repeats
// one), the walk to the next row or pattern, and the row's events or the
// tick's per-tick steps. Returns 1 when playback must stop.
template <class Course>
int it_course_tick(vesk_it_sigrenderer *sigrenderer, Course &course) {
    it_count_work(sigrenderer, it_work::tick);
    // A speed of 0 freezes the rows; a negative speed does the same.
    if (sigrenderer->speed <= 0 || --sigrenderer->ticks_left > 0) return it_tick_without_row(sigrenderer, course);
    it_clear_countdowns(sigrenderer);
    sigrenderer->ticks_left = sigrenderer->speed;
    if (--sigrenderer->row_repeats > 0) return it_repeat_row(sigrenderer, course);
    sigrenderer->row_repeats = 1;
    const int32_t next_row = ++sigrenderer->walk_row;
    if (next_row < sigrenderer->pattern_rows) {
        // A pattern without events reports row 0 for every row after the
        // one it was entered at.
        const bool has_events = sigrenderer->entry_pos != nullptr;
        it_enter_row(sigrenderer, next_row);
        sigrenderer->row = has_events ? sigrenderer->row + 1 : 0;
    } else {
        switch (it_begin_new_pattern(sigrenderer, next_row)) {
        case it_pattern_step::stop: return 1;
        case it_pattern_step::frozen: return it_tick_without_row(sigrenderer, course);
        case it_pattern_step::row_started: break;
        }
    }
    it_clear_row_values(sigrenderer);
    return it_play_row(sigrenderer, course);
}

}  // namespace vesk
