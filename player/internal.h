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
#include "player/model.h"
#include "player/state.h"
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

// A tick lasts 2.5 / tempo seconds: 10737418240 / tempo units of 2^-32 s. A
// tempo of 0 (the low byte of an XM tempo of 256, or a setter's value) has
// no tick length of its own; it plays as 256, the value it wrapped from.
inline int64_t it_tick_units(unsigned char tempo) { return 10737418240LL / (tempo ? tempo : 256); }

// The order walk, rows and patterns, and the effects that steer: course.h.

// Note, instrument and volume column of one entry, then its effects: 1
// when playback must stop.
int it_process_note_data(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry *entry, int loop_jumped);

// ---------------------------------------------------------------------------
// Operations of the signal type (generate.cpp)

void *it_start_sigrenderer(kiv *k, void *sigdata, int n_channels, long pos);
long it_sigrenderer_generate_samples(void *sigrenderer, float volume, float delta, long size,
                                     vesk_sample **samples);
// The initial run-through's budget over its generate calls, in it_work
// units (the states' own account of their work, state.h).
struct it_generate_watch {
    int64_t spent = 0;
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
