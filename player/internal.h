// The module player's internal calls, shared by the files under player/.
// Everything here works on the public records of vesk_it.h and the
// player's own bookkeeping beside them; none of it is exported. Models are
// only read (but for the checkpoint list); playback states are changed in
// place. Every block a model or a state owns (states, voice blocks,
// callbacks records, arrays, sample data, checkpoints) comes from
// vesk::allocate or vesk::allocate_zeroed and is freed with vesk::release.
#pragma once

#include <bit>
#include <cstdint>

#include "mixing/short_loops.h"
#include "vesk.h"

namespace vesk {

// ---------------------------------------------------------------------------
// Playback state lifecycle (state.cpp)

// A state that starts at start_order, taking over callbacks and
// click_remover (an array of n_channels removers, may be null). Null, with
// both freed, for an order outside 0..n_orders, an order list that is not
// playable from entry 0, or lack of memory.
vesk_it_sigrenderer *it_init_sigrenderer(vesk_it_sigdata *sigdata, int n_channels, int start_order,
                                         vesk_it_callbacks *callbacks, vesk_click_remover **click_remover);
// As above with an empty callbacks record and fresh click removers; null
// for a null model.
vesk_it_sigrenderer *it_init_sigrenderer_at_order(vesk_it_sigdata *sigdata, int n_channels, int start_order);
// A copy of voice, taken from the pool of the state copy, whose channel is
// the entry of copy's channels at the index the original has in
// old_channels. The copy is not yet held by a channel or slot. Null for
// null or lack of memory.
vesk_it_voice *it_dup_voice(vesk_it_sigrenderer *copy, const vesk_it_voice *voice,
                            const vesk_it_channel *old_channels);
// A deep copy with n_channels output channels, no click removers and the
// given callbacks record (taken over, freed on failure). Voices that cannot
// be copied are missing from the copy.
vesk_it_sigrenderer *it_dup_sigrenderer(const vesk_it_sigrenderer *sigrenderer, int n_channels,
                                        vesk_it_callbacks *callbacks);

// ---------------------------------------------------------------------------
// The player's own bookkeeping beside a playback state (state.cpp)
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
// Voice sample playback and loops (voice.cpp)

// Restarts the voice's sample at frame position, travelling forward.
void it_voice_restart(vesk_it_voice *voice, int64_t position);
// Sets the resampler's bounds and callback from the sample's loops and the
// voice's sustain state; the position is left alone.
void it_voice_set_loop_bounds(vesk_it_voice *voice);
// The position part of a note off: sets VESK_IT_VOICE_SUSTAIN_RELEASED and,
// on the first release of a sample with both a sustain loop and a normal
// loop, moves the resampler out of the sustain loop to where it would be had
// that loop never wrapped (skipped_time added, 64-bit), folded into the
// normal loop, so that position + skipped_time still gives the frame the
// voice would have reached without loops; then sets the loop bounds again.
// A second release moves nothing.
void it_voice_release_sustain(vesk_it_voice *voice);
// Bounds callbacks; data is the voice.
void it_bounds_forward_loop(vesk_resampler *resampler, void *data);
void it_bounds_pingpong_loop(vesk_resampler *resampler, void *data);
void it_bounds_end(vesk_resampler *resampler, void *data);
// True for the two loop callbacks: each brings a position any distance past
// its stretch back by whole passes of the loop, exactly as passing them one
// at a time would, and never stops a voice for being far out, so a silent
// advance may pass many loop passes at once.
bool it_bounds_folds_passes(vesk_resample_bounds_callback callback);
// The shape of the loop that one of those two callbacks plays, for runs
// that fold it themselves; false for any other callback.
bool it_bounds_loop_shape(vesk_resample_bounds_callback callback, LoopShape &shape);
// Counts passes of the voice's loop folded without its callback, as the
// callback counts them in skipped_time.
void it_voice_add_loop_passes(vesk_it_voice *voice, LoopShape shape, int64_t passes);

// ---------------------------------------------------------------------------
// Envelopes and the per-tick voice update (envelope.cpp)

// Sets state->value from state->next_node and state->tick.
void it_envelope_value(const vesk_it_envelope *envelope, vesk_it_voice_envelope *state);
// One IT-rules step: 1 when the envelope was already past its last node.
int it_envelope_tick(vesk_it_voice *voice, const vesk_it_envelope *envelope, vesk_it_voice_envelope *state);
// One XM-rules step.
void it_xm_envelope_tick(vesk_it_voice *voice, const vesk_it_envelope *envelope, vesk_it_voice_envelope *state);
// Envelopes, fadeout and auto-vibrato of one voice, once per tick. May set
// VESK_IT_VOICE_FADING and VESK_IT_VOICE_ENDED; the caller frees ended voices.
void it_update_voice(const vesk_it_sigdata *sigdata, vesk_it_voice *voice);
// Vibrato and tremolo phases of the 64 channels' foreground voices.
void it_advance_vibrato_tremolo(vesk_it_sigrenderer *sigrenderer);

// ---------------------------------------------------------------------------
// Voice volume and pitch (voice_params.cpp)

// 256 entries: the nearest integer to 64 sin(2 pi i / 256).
extern const signed char it_sine[256];

// The voice's mixing volume, 1.0 = full scale, for a render volume.
float it_voice_volume(const vesk_it_sigrenderer *sigrenderer, const vesk_it_voice *voice, float volume);
// Bends step (source frames per output frame) by the auto-vibrato and the
// pitch envelope, or moves cutoff (in 256ths, 0x7F00 open) when the pitch
// envelope drives the filter. flags are the model's. With memos the factors
// are computed only when they change.
void it_apply_pitch_modulation(int32_t flags, const vesk_it_voice *voice, float &step, int32_t &cutoff,
                               it_modulation_memos *memos = nullptr);

// 1.0594630943592953^exponent (2^(exponent / 12)), computed in double and
// rounded to float.
float it_semitone_power(int32_t exponent);
// The same, computed once per exponent for the memos' state (each time
// without memos).
float it_semitone_power(it_pitch_memos *memos, int32_t exponent);
// base^exponent computed in double and rounded to float, through memo:
// computed only when the exponent differs from the memo's.
float it_memo_power(it_power_memo &memo, double base, int64_t exponent);

// ---------------------------------------------------------------------------
// Resonant filter (filter.cpp)

// Filters count frames of source (frame k at element k * stride, plus the
// voice's next frame after them) and ADDS them to destination from frame
// destination_position on. state holds the last two outputs (y1, y2).
// Records the run's first and next outputs as clicks when cr is not null.
void it_filter(vesk_click_remover *cr, int32_t state[2], vesk_sample *destination, int64_t destination_position,
               const vesk_sample *source, int64_t count, int stride, int32_t rate, int32_t cutoff,
               int32_t resonance);

// ---------------------------------------------------------------------------
// Voice rendering and mixing (render.cpp)

// One entry of a mixing call's voice list.
struct it_voice_entry {
    vesk_it_voice *voice;
    float volume;
    // Where the voice is held (see it_free_held_voice), so that the call can
    // free it there.
    int holder;
};

// Mixes size frames of every voice into samples from frame offset (or only
// advances the voices when samples is null or volume is 0); delta is the
// time step in 65536ths of a second per output frame. Frees ended voices.
// Returns the number of voices it went through.
int it_render_voices(vesk_it_sigrenderer *sigrenderer, int64_t offset, int64_t size, vesk_sample **samples,
                     float volume, float delta);
// Renders one voice at step source frames per output frame; returns the
// frames produced. store_next asks for the voice's next frame to be stored
// after them. left_to_mix counts down the audible renders still allowed.
int64_t it_render_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_voice *voice, float volume, float step,
                        int64_t offset, int64_t size, vesk_sample **samples, int store_next, int *left_to_mix);
// Loudest first: -1 when a is louder, 1 when quieter, 0 otherwise. A volume
// that is not a number counts as silent.
int it_compare_voice_volume(const it_voice_entry &a, const it_voice_entry &b);
// The voice's effective pan in 256ths (above 0x4000 surround).
int32_t it_voice_pan(const vesk_it_voice *voice);

// ---------------------------------------------------------------------------
// Notes, instruments and new-note actions (notes.cpp)

void it_lookup_sample(const vesk_it_sigdata *sigdata, vesk_it_channel *channel);
void it_apply_defaults(const vesk_it_sigdata *sigdata, vesk_it_channel *channel);
void it_new_note(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel);
void it_xm_key_off(const vesk_it_sigdata *sigdata, vesk_it_channel *channel);

// ---------------------------------------------------------------------------
// Effects (effects.cpp, tick_effects.cpp) and MIDI macros (midi.cpp)

// The effect column (and under IT rules the rest of the volume column) on
// the first tick of a row: 1 when the XM speed-zero callback stops playback.
int it_process_effects(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry *entry, int loop_jumped);
// One tick of per-tick effects for all 64 channels.
void it_update_effects(vesk_it_sigrenderer *sigrenderer);
void it_update_tremor(vesk_it_channel *channel);
void it_update_retrigger(vesk_it_channel *channel);
// Delivers one MIDI byte of a channel to the host's callback and the filter
// interpreter.
void it_send_midi_byte(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char byte);

// ---------------------------------------------------------------------------
// Sequencer (sequencer.cpp) and pattern entries (entries.cpp)

// One tick: 0 to go on, 1 when playback must stop.
int it_process_tick(vesk_it_sigrenderer *sigrenderer);

// The events of the row that entry_pos stands at.
int64_t it_row_event_count(const vesk_it_sigrenderer *sigrenderer);

// A tick lasts 2.5 / tempo seconds: 10737418240 / tempo units of 2^-32 s. A
// tempo of 0 (the low byte of an XM tempo of 256, or a setter's value) has
// no tick length of its own; it plays as 256, the value it wrapped from.
inline int64_t it_tick_units(unsigned char tempo) { return 10737418240LL / (tempo ? tempo : 256); }

// The order walk: from the current or requested order to the next entry
// that names a pattern, which becomes walk_order. Returns the order index,
// or -1 when the list holds no playable entry (a model that could never
// have been started).
int32_t it_walk_orders(vesk_it_sigrenderer *sigrenderer);

// Moves entry_pos, just set to the first event of the pattern entered, to
// the first event of row `row`.
using it_row_seek = void (*)(vesk_it_sigrenderer *sigrenderer, int32_t row, void *context);

enum class it_pattern_step { row_started, stop, frozen };
// A new pattern, once the rows of the last one are done (requested_row is
// walk_row counted up past them): the order walk, the song-loop test with
// the host's loop callback, and the entry into the pattern at walk_row
// through seek_row.
it_pattern_step it_begin_new_pattern(vesk_it_sigrenderer *sigrenderer, int32_t requested_row,
                                     it_row_seek seek_row, void *seek_context);

// The per-row values (slides, arpeggio, retrigger, portamento, tremor's
// activity, the voices' vibrato and tremolo counts) cleared for a new row.
void it_clear_row_values(vesk_it_sigrenderer *sigrenderer);

// SBx with count x on a channel, in the row scan; true when the loop jumps
// back.
bool it_pattern_loop(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, int count);

// One tick's step of the tempo slide.
void it_slide_tempo(vesk_it_sigrenderer *sigrenderer);
// Effect T with value v on a channel: a tempo, or a slide for the row's
// later ticks; 0 repeats the channel's memory shared with W.
void it_tempo_command(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char v);
// Note, instrument and volume column of one entry, then its effects: 1
// when playback must stop.
int it_process_note_data(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry *entry, int loop_jumped);

// ---------------------------------------------------------------------------
// Operations of the signal type (generate.cpp)

void *it_start_sigrenderer(kiv *k, void *sigdata, int n_channels, long pos);
long it_sigrenderer_generate_samples(void *sigrenderer, float volume, float delta, long size,
                                     vesk_sample **samples);
// The initial run-through's account of its work in generate calls, in
// units of about ten nanoseconds: each tick has its own work and walks the
// channels the song uses, each event of a row started or repeated goes
// through the note and effect steps, and each voice advances over each
// stretch between ticks.
struct it_generate_watch {
    // A tick's own work beside its channels: the sequencer's steps and the
    // walk over the voice slots.
    static constexpr int64_t tick_weight = 128;
    static constexpr int64_t event_weight = 13;
    static constexpr int64_t voice_weight = 15;
    int64_t channels = VESK_IT_N_CHANNELS;
    int64_t work = 0;
    // The generate call stops after the tick that reaches this much work,
    // with over_budget set.
    int64_t budget = INT64_MAX;
    bool over_budget = false;
};
// The generate operation, watched (null: as it_sigrenderer_generate_samples).
// A stop for the budget returns the samples made so far, like one for the
// end of the song, but sets over_budget and leaves the state playing.
long it_generate_samples_watched(vesk_it_sigrenderer *sigrenderer, float volume, float delta, long size,
                                 vesk_sample **samples, it_generate_watch *watch);
void it_sigrenderer_get_current_sample(void *sigrenderer, float volume, vesk_sample *samples);

}  // namespace vesk
