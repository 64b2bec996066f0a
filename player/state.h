// The player's own bookkeeping beside a playback state, and the account of
// the work a state does, which the initial run-through holds to a budget.
#pragma once

#include <bit>
#include <cstdint>

#include "vesk.h"

namespace vesk {

// ---------------------------------------------------------------------------
// Bookkeeping (state.cpp)
//
// Every state is the first member of an it_state, which the player
// allocates in one block: hosts see the public record, the player also keeps
// which channels and background slots hold voices, which channels carry
// per-row effect values, the state's voice pool and its pitch factors. A
// tick then walks only what is in use. Every change of a channel's voice or
// of a background slot goes through the calls below, which keep that
// bookkeeping exact.

// A power rounded to single precision with the 32-bit exponent it was
// computed for: a memo of a pure function, so reusing it gives the same
// bits as computing it again. Starts as exponent 0, value 1 (any base).
struct it_power_memo {
    int32_t exponent;
    float value;
};

// A voice as the pool holds it: a voice pointer is a pointer to its entry.
union it_pooled_voice {
    vesk_it_voice voice;
    it_pooled_voice *next_free;  // while the voice waits in the pool
};

// Voices come from blocks that the pool allocates as it needs them and
// frees with the state; a freed voice goes back to the pool's free list.
struct it_voice_pool {
    struct it_voice_block *blocks;
    it_pooled_voice *free;
    int32_t capacity;  // voices in all blocks
};

constexpr int it_background_words = (VESK_IT_N_BACKGROUND_VOICES + 63) / 64;
// Semitone exponents 60 - note for every note 0 to 255: the range that the
// state's table of semitone powers covers.
constexpr int it_lowest_semitone = 60 - 255;
constexpr int it_semitone_range = 256;

// The mixer's last auto-vibrato and pitch-envelope factors of a voice.
struct it_modulation_memos {
    it_power_memo auto_vibrato;
    it_power_memo pitch_envelope;
};

// The pitch powers a playing state has computed, kept for the next ticks.
// A state makes them at its first pitch and gives them up when it is kept
// as a checkpoint, so saved states do not carry them. A memo holds the
// result of a pure function, so a voice may take over another's.
struct it_pitch_memos {
    it_power_memo linear_pitch[VESK_IT_N_CHANNELS];  // each channel's last pitch power
    // By where the voice is held (see it_free_held_voice).
    it_modulation_memos modulation[VESK_IT_N_CHANNELS + VESK_IT_N_BACKGROUND_VOICES];
    float semitone_power[it_semitone_range];         // 2^(e / 12) for e from it_lowest_semitone, once known
    uint64_t semitone_known[it_semitone_range / 64];
};

struct it_state {
    vesk_it_sigrenderer state;                     // the public record
    uint64_t voice_channels;                       // bit c: channel c has a voice
    // Bit c: channel c may hold per-row values or countdowns (an event of
    // its own was played since they were last cleared); on every other
    // channel they are 0.
    uint64_t row_channels;
    uint64_t occupied_slots[it_background_words];  // bit s % 64 of word s / 64: slot s holds a voice
    it_voice_pool pool;
    it_pitch_memos *pitch_memos;                   // owned; null until made (or for want of memory)
    // Where entry_pos stands: the model's number of the pattern entered (-1
    // before the first) and the row of it that entry_pos begins, so that the
    // row's events are found through the model's row index.
    int32_t pattern;
    int32_t pattern_row;
    int64_t work;                                  // it_work units spent since the state was made
};

inline it_state &it_bookkeeping(vesk_it_sigrenderer *sigrenderer) {
    return *reinterpret_cast<it_state *>(sigrenderer);
}
inline const it_state &it_bookkeeping(const vesk_it_sigrenderer *sigrenderer) {
    return *reinterpret_cast<const it_state *>(sigrenderer);
}

// Channels whose per-tick steps may change something: those with a voice
// and those with per-row values.
inline uint64_t it_active_channels(const vesk_it_sigrenderer *sigrenderer) {
    const it_state &own = it_bookkeeping(sigrenderer);
    return own.voice_channels | own.row_channels;
}

// Calls visit(i) for each set bit i of bits, lowest first.
template <class Visit>
inline void it_for_each_bit(uint64_t bits, Visit visit) {
    while (bits) {
        visit(std::countr_zero(bits));
        bits &= bits - 1;
    }
}

// Calls visit(slot) for each occupied background slot, lowest first; visit
// may free the slot it is given.
template <class Visit>
inline void it_for_each_background_slot(const vesk_it_sigrenderer *sigrenderer, Visit visit) {
    const it_state &own = it_bookkeeping(sigrenderer);
    for (int word = 0; word < it_background_words; word++)
        it_for_each_bit(own.occupied_slots[word], [&](int bit) { visit(word * 64 + bit); });
}

// A zeroed voice from the state's pool, held by nothing yet; null when the
// pool is empty and cannot grow.
vesk_it_voice *it_allocate_voice(vesk_it_sigrenderer *sigrenderer);
// Returns a voice that nothing holds to the pool.
void it_free_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_voice *voice);
// Makes voice (null: none) the channel's voice; any voice it had is left
// to the caller.
void it_set_channel_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, vesk_it_voice *voice);
// The same for background slot `slot`.
void it_set_background_voice(vesk_it_sigrenderer *sigrenderer, int slot, vesk_it_voice *voice);
// Frees the channel's voice, if it has one.
void it_free_channel_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel);
// Frees the voice of background slot `slot`, if it holds one.
void it_free_background_voice(vesk_it_sigrenderer *sigrenderer, int slot);
// Frees the voice held at `holder`: 0 to 63 a channel, 64 + s background
// slot s (the numbering of vesk_it_sr_get_channel_state).
void it_free_held_voice(vesk_it_sigrenderer *sigrenderer, int holder);
// Hands the channel's voice to the lowest free background slot, or frees it
// when every slot is taken.
void it_move_to_background(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel);
// Frees every voice of the state; the pool keeps their room.
void it_free_voices(vesk_it_sigrenderer *sigrenderer);
// Moves the state's voices into one block of just their number and frees
// the pool's other blocks and the pitch memos, so that a state kept for
// later holds no spare room; for want of memory it keeps the pool as it is.
void it_trim_voice_pool(vesk_it_sigrenderer *sigrenderer);
// The state's pitch memos, made at the first call; null for want of memory
// (the powers are then computed each time).
it_pitch_memos *it_pitch_memos_of(vesk_it_sigrenderer *sigrenderer);
// Marks the channel as holding per-row values (it plays an event).
inline void it_mark_row_channel(vesk_it_sigrenderer *sigrenderer, int channel) {
    if (channel >= 0 && channel < VESK_IT_N_CHANNELS)
        it_bookkeeping(sigrenderer).row_channels |= uint64_t(1) << channel;
}

// ---------------------------------------------------------------------------
// Work
//
// Every step of playback whose count the song sets adds its weight to the
// state's work where it runs, in units of about ten nanoseconds of a 2025
// desktop. Each weight says what one unit of it counts.
namespace it_work {
// A tick's own steps: the row decision, the clock, the walk over the voice
// slots and channel masks.
constexpr int64_t tick = 128;
// A channel visited by a tick's per-channel steps (per-tick effects, row
// values, countdowns, pitch).
constexpr int64_t channel = 1;
// A pattern event through the row scan and the note and effect steps, or
// through a pattern delay's repeat.
constexpr int64_t event = 13;
// A voice advanced over one stretch between ticks, with its envelopes at the
// tick.
constexpr int64_t voice = 15;
// An order-list entry looked at by the order walk.
constexpr int64_t order_entry = 2;
// An event stepped over to find a row of a pattern that has no row index.
constexpr int64_t event_skipped = 1;
// A MIDI byte handed to the host's callback and the filter interpreter.
constexpr int64_t midi_byte = 1;
// A channel whose filter a MIDI reset byte opens.
constexpr int64_t filter_reset_channel = 1;
}  // namespace it_work

inline void it_count_work(vesk_it_sigrenderer *sigrenderer, int64_t units) {
    it_bookkeeping(sigrenderer).work += units;
}
inline int64_t it_work_done(const vesk_it_sigrenderer *sigrenderer) { return it_bookkeeping(sigrenderer).work; }

}  // namespace vesk
