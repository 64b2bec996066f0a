// Internal calls shared by the files that turn pattern events into channel
// and voice changes: notes.cpp, entries.cpp, effects.cpp, tick_effects.cpp,
// midi.cpp and sequencer.cpp. The calls the rest of the player uses are in
// player/internal.h.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace vesk {

// Rule-set tests on a model's flags.
inline bool it_xm_rules(const vesk_it_sigdata *sigdata) { return (sigdata->flags & VESK_IT_XM_MODE) != 0; }
inline bool it_mod_rules(const vesk_it_sigdata *sigdata) {
    return (sigdata->flags & (VESK_IT_XM_MODE | VESK_IT_MOD_MODE)) == (VESK_IT_XM_MODE | VESK_IT_MOD_MODE);
}
inline bool it_instrument_mode(const vesk_it_sigdata *sigdata) {
    return (sigdata->flags & VESK_IT_USE_INSTRUMENTS) != 0;
}

// A parameter of 0 repeats the memory; the memory then holds what was used.
inline unsigned char it_remembered(unsigned char value, unsigned char &memory) {
    if (value == 0) value = memory;
    memory = value;
    return value;
}

// The instrument that a 1-based number names, or null when it names none.
const vesk_it_instrument *it_numbered_instrument(const vesk_it_sigdata *sigdata, int number);

// The sample (1-based, 0 for none that exists) that a note plays with a
// channel's instrument number: through the instrument's keyboard map in
// instrument mode, else the number names the sample. mapped_note receives
// the note the sample plays at when there is a map entry.
int it_keyboard_sample(const vesk_it_sigdata *sigdata, int instrument, int note, unsigned char &mapped_note);

// Under IT rules with instruments an entry whose note maps to no sample is
// dropped with its effects; a note off, cut or fade (120 and above) never is.
inline bool it_entry_dropped(const vesk_it_sigdata *sigdata, int note, int sample) {
    return !it_xm_rules(sigdata) && it_instrument_mode(sigdata) && note < 120 && sample == 0;
}

// Gives a voice that is about to (re)start a note on the channel the
// initial values of a new note: flags, sample, instruments, copies of the
// channel's values, filter and modulation fields, slide and filter
// histories. The envelope states and the fadeout are the caller's business,
// since the IT and XM rules start them differently.
void it_set_note_start_values(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, vesk_it_voice *voice);

// Adds to a pitch offset without leaving the 32-bit range.
inline int32_t it_saturating_add(int32_t value, int64_t change) {
    int64_t sum = static_cast<int64_t>(value) + change;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// The IT volume-column values that act after the effect column (slides,
// pitch slides, vibrato), for the entry's channel.
void it_volume_column_after_effects(vesk_it_channel *channel, unsigned char volpan);

// Plays a Zxx macro (value 0x00-0x7F: the channel's SFx macro with the
// value as its parameter; 0x80-0xFF: a fixed macro) on the channel.
void it_send_midi_macro(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char value);

// The MIDI configuration used when a model carries none.
extern const vesk_it_midi it_default_midi;

// Tone-portamento speeds of the IT volume-column values 193 to 202.
extern const unsigned char it_volcol_porta_speeds[10];

}  // namespace vesk
