// The rules of the song's course (see course.h): the order walk, entering
// patterns and rows, the song-loop test, the row scan with its pattern
// loops, and the course part of the effects that steer.
#include "player/course.h"

namespace vesk {

namespace {

// Entered in place of the events of a pattern that has none, so that a
// state that has entered a pattern always has a non-null end pointer: that
// is how the song-loop test tells the first pattern of a state (whatever
// its row count) from later ones.
const vesk_it_entry no_events[1] = {{VESK_IT_END_ROW, 0, 0, 0, 0, 0, 0}};

void start_pattern_at(vesk_it_sigrenderer *sigrenderer, int32_t order_index) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const int32_t number = sigdata->order[order_index];
    const vesk_it_pattern &pattern = sigdata->pattern[number];
    it_bookkeeping(sigrenderer).pattern = number;
    sigrenderer->pattern_rows = pattern.n_rows > it_most_pattern_rows ? it_most_pattern_rows : pattern.n_rows;
    sigrenderer->walk_row = it_entered_row(sigrenderer->walk_row, pattern.n_rows);
    sigrenderer->pattern_entries = pattern.entry;
    if (pattern.entry && pattern.n_entries > 0)
        sigrenderer->pattern_entries_end = pattern.entry + pattern.n_entries;
    else
        sigrenderer->pattern_entries_end = no_events;
}

void clear_loop_jump_rows(vesk_it_sigrenderer *sigrenderer) {
    for (vesk_it_channel &channel : sigrenderer->channel) channel.loop_jump_row = 0;
}

// Effect A with 0: under XM rules the rows stop; the host may end playback.
int speed_zero(vesk_it_sigrenderer *sigrenderer) {
    if (!it_xm_rules(sigrenderer->sigdata)) return 0;
    sigrenderer->speed = 0;
    const vesk_it_callbacks *callbacks = sigrenderer->callbacks;
    if (callbacks && callbacks->xm_speed_zero && callbacks->xm_speed_zero(callbacks->xm_speed_zero_data)) return 1;
    return 0;
}

}  // namespace

int32_t it_walk_orders(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const int32_t n_orders = sigdata->n_orders;
    int32_t k = sigrenderer->walk_order == it_replay_order ? sigrenderer->order - 1 : sigrenderer->walk_order;
    // Each entry is looked at no more than a few times on a walk that can
    // end: past the start, from the restart position, and from entry 0.
    int64_t looked_at = 0;
    for (int64_t steps = 3 * static_cast<int64_t>(n_orders) + 3; steps > 0; --steps) {
        ++looked_at;
        ++k;
        if (k < 0 || k >= n_orders) k = sigdata->restart_position;
        const int32_t entry = k < n_orders ? sigdata->order[k] : -1;
        if (entry >= 0 && entry < sigdata->n_patterns) {
            // The walk ends at the order chosen, so that the next one goes
            // on from there (after a wrap or a reset to entry 0 as well).
            sigrenderer->walk_order = k;
            it_count_work(sigrenderer, looked_at * it_work::order_entry);
            return k;
        }
        // An end marker, an entry that names no pattern, or a restart
        // position past the list: entry 0 is looked at next, without moving
        // on first. A skip entry just moves on.
        if (entry != it_order_skip) k = -1;
    }
    it_count_work(sigrenderer, looked_at * it_work::order_entry);
    return -1;
}

void it_enter_row(vesk_it_sigrenderer *sigrenderer, int32_t row) {
    it_state &own = it_bookkeeping(sigrenderer);
    own.pattern_row = row;
    int64_t walked = 0;
    sigrenderer->entry_pos = it_find_row(sigrenderer->sigdata, own.pattern, row, walked).first;
    it_count_work(sigrenderer, walked * it_work::event_skipped);
}

std::pair<const vesk_it_entry *, const vesk_it_entry *> it_current_row(vesk_it_sigrenderer *sigrenderer) {
    const it_state &own = it_bookkeeping(sigrenderer);
    if (!sigrenderer->entry_pos || own.pattern < 0) return {nullptr, nullptr};
    int64_t walked = 0;
    const it_row_span span = it_find_row(sigrenderer->sigdata, own.pattern, own.pattern_row, walked);
    // The row was found once already when it was entered; finding its end
    // again costs what that cost.
    it_count_work(sigrenderer, walked * it_work::event_skipped);
    return {sigrenderer->entry_pos, span.end};
}

it_pattern_step it_begin_new_pattern(vesk_it_sigrenderer *sigrenderer, int32_t requested_row) {
    const int32_t break_row = sigrenderer->break_row;
    // An XM pattern loop leaves its loop row in break_row, where patterns
    // entered at the end of the previous one start too; ProTracker starts
    // those at row 0.
    const bool reached_end = requested_row < it_new_pattern_request;
    sigrenderer->walk_row = reached_end && it_mod_rules(sigrenderer->sigdata) ? 0 : break_row;
    if (it_request_resets_loops(requested_row)) {
        sigrenderer->break_row = 0;
        clear_loop_jump_rows(sigrenderer);
    }
    const bool replaying = sigrenderer->walk_order == it_replay_order;
    const bool first_pattern = sigrenderer->pattern_entries_end == nullptr;
    const int32_t k = it_walk_orders(sigrenderer);
    if (k < 0) return it_pattern_step::stop;
    start_pattern_at(sigrenderer, k);

    if (!first_pattern) {
        // A song loop: the walk stopped at an order that is not after the one
        // played; a replay of the same order (a pattern loop) is none.
        const int32_t old_order = sigrenderer->order;
        const bool song_loop = replaying ? k < old_order : k <= old_order;
        const vesk_it_callbacks *callbacks = sigrenderer->callbacks;
        if (song_loop && callbacks && callbacks->loop) {
            if (callbacks->loop(callbacks->loop_data)) return it_pattern_step::stop;
            if (sigrenderer->speed == 0) {
                // The host froze the rows from inside the callback: the
                // pattern is entered but order and row stay as reported.
                it_enter_row(sigrenderer, sigrenderer->walk_row);
                return it_pattern_step::frozen;
            }
        }
    }
    sigrenderer->order = k;
    it_enter_row(sigrenderer, sigrenderer->walk_row);
    sigrenderer->row = sigrenderer->walk_row;
    return it_pattern_step::row_started;
}

// Only the channels that may hold per-row values are visited.
void it_clear_row_values(vesk_it_sigrenderer *sigrenderer) {
    sigrenderer->global_volume_slide = 0;
    sigrenderer->tempo_slide = 0;
    const uint64_t active = it_active_channels(sigrenderer);
    it_count_work(sigrenderer, std::popcount(active) * it_work::channel);
    it_for_each_bit(active, [&](int c) {
        vesk_it_channel &channel = sigrenderer->channel[c];
        channel.volume_slide = 0;
        channel.xm_volume_slide = 0;
        channel.pan_slide = 0;
        channel.channel_volume_slide = 0;
        channel.arpeggio = 0;
        channel.retrig = 0;
        channel.portamento = 0;
        channel.toneporta_speed = 0;
        if (channel.xm_retrig) {
            channel.xm_retrig = 0;
            channel.retrig_countdown = 0;
        }
        channel.tremor_state &= 0x7F;
        if (vesk_it_voice *voice = channel.voice) {
            voice->vibrato_count = 0;
            voice->tremolo_speed = 0;
            voice->tremolo_depth = 0;
        }
    });
    it_bookkeeping(sigrenderer).row_channels = 0;
}

bool it_pattern_loop(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int count) {
    const bool xm = it_xm_rules(sigrenderer->sigdata);
    if (count == 0) {
        channel->loop_row = it_loop_start_set(sigrenderer->walk_row, true);
        return false;
    }
    bool jump;
    if (channel->loop_count == 0) {
        channel->loop_count = static_cast<unsigned char>(count);
        jump = true;
    } else {
        jump = --channel->loop_count > 0;
        if (!jump) {
            if (xm)
                channel->loop_jump_row = 0;
            else
                channel->loop_row = it_loop_start_set(sigrenderer->walk_row, false);
        }
    }
    if (!jump) return false;
    sigrenderer->break_row = channel->loop_row;
    if (!xm) {
        sigrenderer->walk_order = it_replay_order;
        sigrenderer->walk_row = it_new_pattern_request;
    } else if (sigrenderer->walk_row <= it_most_pattern_rows) {
        // A loop jump from a row before the channel's previous one sends the
        // walk past the end of the order list.
        sigrenderer->walk_order =
            sigrenderer->walk_row >= channel->loop_jump_row ? it_replay_order : it_past_last_order;
        channel->loop_jump_row = static_cast<unsigned char>(sigrenderer->walk_row);
        sigrenderer->walk_row = it_xm_new_pattern_request;
    }
    return true;
}

it_loop_steps it_pattern_loop_steps(unsigned char count, int x, int steps) {
    const int period = x + 1;
    // From 0 the first step sets the count to x, and x steps later it runs out.
    const int first_run_out = count == 0 ? x : count - 1;
    if (steps <= first_run_out) {
        const int left = count == 0 ? x - (steps - 1) : count - steps;
        return {0, steps - 1, -1, -1, -1, static_cast<unsigned char>(left)};
    }
    const int last_run_out = first_run_out + (steps - 1 - first_run_out) / period * period;
    // The steps after the last that ran out count down from x again.
    const int after = steps - 1 - last_run_out;
    it_loop_steps result;
    result.count = static_cast<unsigned char>(after == 0 ? 0 : x - (after - 1));
    result.first_run_out = first_run_out;
    result.last_run_out = last_run_out;
    // Two steps in a row never both run out: the second finds a count of 0.
    result.first_jump = first_run_out > 0 ? 0 : steps > 1 ? 1 : -1;
    if (after > 0) {
        result.last_jump = steps - 1;
        result.run_out_before_last_jump = last_run_out;
    } else {
        result.last_jump = steps - 2;
        result.run_out_before_last_jump = last_run_out - period >= first_run_out ? last_run_out - period : -1;
    }
    return result;
}

void it_scan_event(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int effect, unsigned char value,
                   bool &loop_jumped) {
    switch (it_course_role_of(effect)) {
    case it_course_role::jump:
        sigrenderer->break_row = 0;
        sigrenderer->walk_row = it_new_pattern_request;
        sigrenderer->walk_order = value - 1;
        break;
    case it_course_role::s_command:
        if (value) channel->last_s = value;
        switch (it_s_role_of(channel->last_s)) {
        case it_s_role::pattern_loop:
            if (it_pattern_loop(sigrenderer, channel, channel->last_s & 0x0F)) loop_jumped = true;
            break;
        case it_s_role::pattern_delay: sigrenderer->row_repeats = (channel->last_s & 0x0F) + 1; break;
        default: break;  // the effect step's
        }
        break;
    default: break;
    }
}

int it_course_effect(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int effect, unsigned char value,
                     int loop_jumped) {
    switch (it_course_role_of(effect)) {
    case it_course_role::speed:
        if (value == 0) return speed_zero(sigrenderer);
        sigrenderer->speed = value;
        sigrenderer->ticks_left = value;
        break;
    case it_course_role::break_row:
        // Under IT rules a pattern loop that jumps on the row wins.
        if (!loop_jumped) {
            sigrenderer->walk_row = it_new_pattern_request;
            sigrenderer->break_row = value;
        }
        break;
    case it_course_role::s_command:
        // The row scan has stored this row's S value (or kept the last one
        // for S00).
        if (it_s_role_of(channel->last_s) == it_s_role::fine_delay) sigrenderer->ticks_left += channel->last_s & 0x0F;
        break;
    case it_course_role::tempo: it_tempo_command(sigrenderer, channel, value); break;
    case it_course_role::tempo_memory: it_remembered(value, channel->last_tempo_global_slide); break;
    case it_course_role::jump:  // the row scan's
    case it_course_role::none: break;
    }
    return 0;
}

void it_tempo_command(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char v) {
    v = it_remembered(v, channel->last_tempo_global_slide);
    if (it_tempo_sets_tempo(v))
        sigrenderer->tempo = v;
    else if (v < 0x10)
        sigrenderer->tempo_slide = static_cast<signed char>(-v);
    else
        sigrenderer->tempo_slide = static_cast<signed char>(v - 0x10);
}

void it_slide_tempo(vesk_it_sigrenderer *sigrenderer) {
    int slide = sigrenderer->tempo_slide;
    if (slide == 0) return;
    unsigned char tempo = static_cast<unsigned char>(sigrenderer->tempo + slide);
    // Tempos below 32 are out of a slide's reach; an upward slide that wraps
    // past 255 lands there too and so stops at 255.
    if (tempo >= 32)
        sigrenderer->tempo = tempo;
    else
        sigrenderer->tempo = slide < 0 ? 32 : 255;
}

}  // namespace vesk
