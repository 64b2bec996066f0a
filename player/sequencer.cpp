// The sequencer: one tick of song time. It decides when a row begins, walks
// rows, patterns and the order list (pattern delays, breaks, jumps, pattern
// loops), reports song loops to the host, hands a new row's events to the
// note and effect steps, runs the per-tick effects and countdowns on the
// other ticks, sets every channel voice's pitch, steps envelopes and
// fadeouts, and adds the next tick's length to the clock.
#include <bit>
#include <cmath>

#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

// Special values of walk_row and walk_order.
constexpr int32_t new_pattern_request = 0xFFFE;     // walk_row: new pattern, break row and loop rows reset
constexpr int32_t xm_new_pattern_request = 0xFFFF;  // walk_row (XM): new pattern, break row kept
constexpr int32_t replay_order = 0xFFFF;            // walk_order: play the current order again
// Rows of a pattern beyond this would collide with the requests above.
constexpr int32_t most_pattern_rows = 0xFFFD;

constexpr int32_t order_skip = 254;  // IT: skip this order entry

// Entered in place of the events of a pattern that has none, so that a
// state that has entered a pattern always has a non-null end pointer: that
// is how the song-loop test tells the first pattern of a state (whatever
// its row count) from later ones.
const vesk_it_entry no_events[1] = {{VESK_IT_END_ROW, 0, 0, 0, 0, 0, 0}};

bool ends_row(const vesk_it_entry *entry) { return entry->channel >= VESK_IT_N_CHANNELS; }

// Moves entry_pos past one row's events and its end-of-row marker.
void skip_row(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_entry *entry = sigrenderer->entry_pos;
    const vesk_it_entry *end = sigrenderer->pattern_entries_end;
    if (!entry) return;
    while (entry < end && !ends_row(entry)) ++entry;
    if (entry < end) ++entry;
    sigrenderer->entry_pos = entry;
}

// The events of the current row: [entry_pos, row_end).
const vesk_it_entry *row_end(const vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_entry *entry = sigrenderer->entry_pos;
    if (!entry) return nullptr;
    const vesk_it_entry *end = sigrenderer->pattern_entries_end;
    while (entry < end && !ends_row(entry)) ++entry;
    return entry;
}

}  // namespace

int32_t it_walk_orders(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const int32_t n_orders = sigdata->n_orders;
    int32_t k = sigrenderer->walk_order == replay_order ? sigrenderer->order - 1 : sigrenderer->walk_order;
    // Each entry is looked at no more than a few times on a walk that can
    // end: past the start, from the restart position, and from entry 0.
    for (int64_t steps = 3 * static_cast<int64_t>(n_orders) + 3; steps > 0; --steps) {
        ++k;
        if (k < 0 || k >= n_orders) k = sigdata->restart_position;
        const int32_t entry = k < n_orders ? sigdata->order[k] : -1;
        if (entry >= 0 && entry < sigdata->n_patterns) {
            // The walk ends at the order chosen, so that the next one goes
            // on from there (after a wrap or a reset to entry 0 as well).
            sigrenderer->walk_order = k;
            return k;
        }
        // An end marker, an entry that names no pattern, or a restart
        // position past the list: entry 0 is looked at next, without moving
        // on first. A skip entry just moves on.
        if (entry != order_skip) k = -1;
    }
    return -1;
}

namespace {

void start_pattern_at(vesk_it_sigrenderer *sigrenderer, int32_t order_index) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const vesk_it_pattern &pattern = sigdata->pattern[sigdata->order[order_index]];
    sigrenderer->pattern_rows = pattern.n_rows > most_pattern_rows ? most_pattern_rows : pattern.n_rows;
    if (sigrenderer->walk_row >= pattern.n_rows) sigrenderer->walk_row = 0;
    sigrenderer->pattern_entries = pattern.entry;
    sigrenderer->entry_pos = pattern.entry;
    if (pattern.entry && pattern.n_entries > 0)
        sigrenderer->pattern_entries_end = pattern.entry + pattern.n_entries;
    else
        sigrenderer->pattern_entries_end = no_events;
}

void clear_loop_jump_rows(vesk_it_sigrenderer *sigrenderer) {
    for (vesk_it_channel &channel : sigrenderer->channel) channel.loop_jump_row = 0;
}

// Enters a pattern's row by walking its events from the first.
void skip_rows(vesk_it_sigrenderer *sigrenderer, int32_t rows, void *) {
    for (int32_t row = 0; row < rows; ++row) skip_row(sigrenderer);
}

}  // namespace

it_pattern_step it_begin_new_pattern(vesk_it_sigrenderer *sigrenderer, int32_t requested_row,
                                     it_row_seek seek_row, void *seek_context) {
    const int32_t break_row = sigrenderer->break_row;
    // An XM pattern loop leaves its loop row in break_row, where patterns
    // entered at the end of the previous one start too; ProTracker starts
    // those at row 0.
    const bool reached_end = requested_row < new_pattern_request;
    sigrenderer->walk_row = reached_end && it_mod_rules(sigrenderer->sigdata) ? 0 : break_row;
    if (requested_row == xm_new_pattern_request) {  // a request of 0xFFFE, counted up
        sigrenderer->break_row = 0;
        clear_loop_jump_rows(sigrenderer);
    }
    const bool replaying = sigrenderer->walk_order == replay_order;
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
                seek_row(sigrenderer, sigrenderer->walk_row, seek_context);
                return it_pattern_step::frozen;
            }
        }
    }
    sigrenderer->order = k;
    if (sigrenderer->walk_row == 0) {
        sigrenderer->row = 0;
    } else {
        seek_row(sigrenderer, sigrenderer->walk_row, seek_context);
        sigrenderer->row = sigrenderer->walk_row;
    }
    return it_pattern_step::row_started;
}

// Only the channels that may hold per-row values are visited.
void it_clear_row_values(vesk_it_sigrenderer *sigrenderer) {
    sigrenderer->global_volume_slide = 0;
    sigrenderer->tempo_slide = 0;
    it_for_each_bit(it_active_channels(sigrenderer), [&](int c) {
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
        channel->loop_row = static_cast<unsigned char>(sigrenderer->walk_row);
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
                channel->loop_row = static_cast<unsigned char>(sigrenderer->walk_row + 1);
        }
    }
    if (!jump) return false;
    sigrenderer->break_row = channel->loop_row;
    if (!xm) {
        sigrenderer->walk_order = replay_order;
        sigrenderer->walk_row = new_pattern_request;
    } else if (sigrenderer->walk_row <= 0xFFFD) {
        // A loop jump from a row before the channel's previous one sends the
        // walk past the end of the order list.
        sigrenderer->walk_order = sigrenderer->walk_row >= channel->loop_jump_row ? replay_order : 0xFFFE;
        channel->loop_jump_row = static_cast<unsigned char>(sigrenderer->walk_row);
        sigrenderer->walk_row = xm_new_pattern_request;
    }
    return true;
}

namespace {

// A new row's events: the scan for jumps, pattern loops and delays, then the
// notes. Returns 1 when playback must stop.
int process_row_events(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const bool xm = it_xm_rules(sigdata);
    const vesk_it_entry *first = sigrenderer->entry_pos;
    const vesk_it_entry *last = row_end(sigrenderer);
    bool loop_jumped = false;
    for (const vesk_it_entry *entry = first; entry && entry < last; ++entry) {
        if (!(entry->mask & VESK_IT_ENTRY_EFFECT)) continue;
        vesk_it_channel *channel = &sigrenderer->channel[entry->channel];
        if (entry->effect == VESK_IT_JUMP_TO_ORDER) {
            sigrenderer->break_row = 0;
            sigrenderer->walk_row = new_pattern_request;
            sigrenderer->walk_order = entry->effectvalue - 1;
        } else if (entry->effect == VESK_IT_S) {
            if (entry->effectvalue) channel->last_s = entry->effectvalue;
            const int command = channel->last_s >> 4, parameter = channel->last_s & 0x0F;
            if (command == 0xB) {
                if (it_pattern_loop(sigrenderer, channel, parameter)) loop_jumped = true;
            } else if (command == 0xE) {
                sigrenderer->row_repeats = parameter + 1;
            }
        }
    }
    for (const vesk_it_entry *entry = first; entry && entry < last; ++entry) {
        vesk_it_channel *channel = &sigrenderer->channel[entry->channel];
        it_mark_row_channel(sigrenderer, entry->channel);
        if (entry->mask & VESK_IT_ENTRY_NOTE) channel->note = entry->note;
        if ((entry->mask & VESK_IT_ENTRY_EFFECT) && entry->effect == VESK_IT_S && (channel->last_s >> 4) == 0xD) {
            const int delay = channel->last_s & 0x0F;
            channel->note_delay_countdown = static_cast<unsigned char>(delay ? delay : 1);
            channel->delayed_entry = entry;
            continue;
        }
        if (it_process_note_data(sigrenderer, entry, xm ? 0 : loop_jumped)) return 1;
    }
    if (!(sigdata->flags & VESK_IT_OLD_EFFECTS)) it_advance_vibrato_tremolo(sigrenderer);
    return 0;
}

// A pattern delay plays the row's effects again, without its notes.
int repeat_row_effects(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_entry *last = row_end(sigrenderer);
    for (const vesk_it_entry *entry = sigrenderer->entry_pos; entry && entry < last; ++entry) {
        it_mark_row_channel(sigrenderer, entry->channel);
        if (it_process_effects(sigrenderer, entry, 0)) return 1;
    }
    it_update_effects(sigrenderer);
    return 0;
}

// A tick that starts no row: per-tick effects, then each channel's first
// running countdown. Countdowns run only on channels that played an event
// since the last row start.
int tick_without_row(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    it_update_effects(sigrenderer);
    uint64_t channels = it_bookkeeping(sigrenderer).row_channels;
    while (channels) {
        vesk_it_channel &channel = sigrenderer->channel[std::countr_zero(channels)];
        channels &= channels - 1;
        if (channel.key_off_countdown) {
            if (--channel.key_off_countdown == 0) it_xm_key_off(sigdata, &channel);
        } else if (channel.note_cut_countdown) {
            if (--channel.note_cut_countdown == 0) {
                if (it_xm_rules(sigdata))
                    channel.volume = 0;
                else
                    it_free_channel_voice(sigrenderer, &channel);
            }
        } else if (channel.note_delay_countdown) {
            if (--channel.note_delay_countdown == 0 && channel.delayed_entry) {
                if (it_process_note_data(sigrenderer, channel.delayed_entry, 0)) return 1;
            }
        }
    }
    return 0;
}

// 2^(1 / (12 x 256)): one pitch unit, 1/256 of a semitone.
constexpr double pitch_unit = 1.0002256593050698;

// Bounds on a voice's pitch in source frames per 65536th of a second: below
// one frame per second the resampler's step would round to 0 at common
// output rates and the voice would never move; far above any useful pitch
// the float arithmetic loses its meaning.
constexpr float lowest_delta = 1.0f / 65536.0f;
constexpr float highest_delta = 65536.0f;

// The powers are computed in double and rounded to float before use, each
// only when its exponent differs from the one the channel (or the state,
// for semitones) last computed it for.
void set_voice_pitch(vesk_it_sigrenderer *sigrenderer, int c) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    vesk_it_channel *channel = &sigrenderer->channel[c];
    vesk_it_voice *voice = channel->voice;
    int32_t vibrato = (it_sine[voice->vibrato_pos] * voice->vibrato_count * voice->vibrato_depth) >> 4;
    if (sigdata->flags & VESK_IT_OLD_EFFECTS) vibrato = -vibrato;
    voice->volume = channel->volume;
    voice->fine_pan = channel->fine_pan;
    const long c5_speed = voice->sample->C5_speed;
    if (c5_speed <= 0) {
        // A sample without a playback rate cannot sound.
        voice->flags |= VESK_IT_VOICE_ENDED;
        return;
    }
    it_pitch_memos *memos = it_pitch_memos_of(sigrenderer);
    float delta;
    if (sigdata->flags & VESK_IT_LINEAR_SLIDES) {
        int64_t pitch = (static_cast<int64_t>(voice->note) - 60) * 256 + voice->slide + vibrato;
        if (pitch < -32768) pitch = -32768;
        if (pitch > 32767) pitch = 32767;
        const float power = memos ? it_memo_power(memos->linear_pitch[c], pitch_unit, pitch)
                                  : static_cast<float>(std::pow(pitch_unit, static_cast<double>(pitch)));
        delta = power * (static_cast<float>(c5_speed) * (1.0f / 65536.0f));
    } else {
        const float period = it_semitone_power(memos, 60 - voice->note) * (1.0f / static_cast<float>(c5_speed)) -
                             static_cast<float>(static_cast<int64_t>(voice->slide) + vibrato) / 57272724.0f;
        if (!(period >= 1.0f / 2147483648.0f)) {  // also catches a period that is not a number
            voice->flags |= VESK_IT_VOICE_ENDED;
            return;
        }
        delta = (1.0f / 65536.0f) / period;
    }
    delta *= it_semitone_power(memos, channel->arpeggio >> 8);
    if (!(delta >= lowest_delta)) delta = lowest_delta;
    if (!(delta <= highest_delta)) delta = highest_delta;
    voice->delta = delta;
    voice->filter_cutoff = channel->filter_cutoff;
    voice->filter_resonance = channel->filter_resonance;
}

void update_voices(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const bool xm = it_xm_rules(sigdata);
    it_for_each_bit(it_bookkeeping(sigrenderer).voice_channels, [&](int c) {
        vesk_it_channel &channel = sigrenderer->channel[c];
        it_update_voice(sigdata, channel.voice);
        // Under XM rules an ended channel voice stays until the mixer frees it.
        if (!xm && (channel.voice->flags & VESK_IT_VOICE_ENDED)) it_free_channel_voice(sigrenderer, &channel);
    });
    it_for_each_background_slot(sigrenderer, [&](int slot) {
        vesk_it_voice *voice = sigrenderer->voice[slot];
        it_update_voice(sigdata, voice);
        if (voice->flags & VESK_IT_VOICE_ENDED) it_free_background_voice(sigrenderer, slot);
    });
}

void advance_clock(vesk_it_sigrenderer *sigrenderer) {
    const int64_t units = it_tick_units(sigrenderer->tempo) + sigrenderer->time_to_tick_frac;
    sigrenderer->time_to_tick += static_cast<long>(units >> 16);
    sigrenderer->time_to_tick_frac = static_cast<int32_t>(units & 0xFFFF);
}

// The row part of a tick: 0 to go on, 1 to stop. Sets frozen when the tick
// starts no row (and is no pattern delay's repeat), so that the per-tick
// effects and countdowns run instead.
int advance_rows(vesk_it_sigrenderer *sigrenderer, bool &frozen) {
    // A speed of 0 freezes the rows; a negative speed does the same.
    if (sigrenderer->speed <= 0 || --sigrenderer->ticks_left > 0) {
        frozen = true;
        return 0;
    }
    // Only channels that played an event since the last row start can have
    // a countdown running.
    it_for_each_bit(it_bookkeeping(sigrenderer).row_channels, [&](int c) {
        vesk_it_channel &channel = sigrenderer->channel[c];
        channel.key_off_countdown = 0;
        channel.note_cut_countdown = 0;
        channel.note_delay_countdown = 0;
    });
    sigrenderer->ticks_left = sigrenderer->speed;
    if (--sigrenderer->row_repeats > 0) return repeat_row_effects(sigrenderer);
    sigrenderer->row_repeats = 1;
    const int32_t next_row = ++sigrenderer->walk_row;
    if (next_row < sigrenderer->pattern_rows) {
        if (!sigrenderer->entry_pos) {
            // A pattern without events: the reported row falls back to 0.
            sigrenderer->row = 0;
            sigrenderer->entry_pos = sigrenderer->pattern_entries;
        } else {
            skip_row(sigrenderer);
            ++sigrenderer->row;
        }
    } else {
        switch (it_begin_new_pattern(sigrenderer, next_row, skip_rows, nullptr)) {
        case it_pattern_step::stop: return 1;
        case it_pattern_step::frozen: frozen = true; return 0;
        case it_pattern_step::row_started: break;
        }
    }
    it_clear_row_values(sigrenderer);
    return process_row_events(sigrenderer);
}

}  // namespace

int64_t it_row_event_count(const vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_entry *last = row_end(sigrenderer);
    return last ? last - sigrenderer->entry_pos : 0;
}

int it_process_tick(vesk_it_sigrenderer *sigrenderer) {
    bool frozen = false;
    if (advance_rows(sigrenderer, frozen)) return 1;
    if (frozen && tick_without_row(sigrenderer)) return 1;
    it_for_each_bit(it_bookkeeping(sigrenderer).voice_channels, [&](int c) { set_voice_pitch(sigrenderer, c); });
    update_voices(sigrenderer);
    advance_clock(sigrenderer);
    return 0;
}

}  // namespace vesk
