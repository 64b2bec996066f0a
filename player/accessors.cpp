// The host's view of the player: typed lookups, the model's and the
// playback state's getters and setters, the state of one voice in host
// units, and the callback setters.
//
// Indices from the host are checked: a channel outside 0..63, a sample or
// instrument the model does not have, or a voice index outside 0..255 is
// answered as a null model or state would be, and nothing is read or
// written out of bounds.
#include <cmath>

#include "player/internal.h"

namespace vesk {

namespace {

bool valid_channel(int channel) { return channel >= 0 && channel < VESK_IT_N_CHANNELS; }

const vesk_it_sample *sample_at(const vesk_it_sigdata *sd, int i) {
    if (!sd || !sd->sample || i < 0 || i >= sd->n_samples) return nullptr;
    return &sd->sample[i];
}

const vesk_it_instrument *instrument_at(const vesk_it_sigdata *sd, int i) {
    if (!sd || !sd->instrument || i < 0 || i >= sd->n_instruments) return nullptr;
    return &sd->instrument[i];
}

// The voice that a channel-state index names: 0..63 a channel's foreground
// voice, 64..255 a background slot.
const vesk_it_voice *voice_at(const vesk_it_sigrenderer *sr, int index) {
    if (!sr || index < 0) return nullptr;
    if (index < VESK_IT_N_CHANNELS) return sr->channel[index].voice;
    if (index < VESK_IT_N_CHANNELS + VESK_IT_N_BACKGROUND_VOICES) return sr->voice[index - VESK_IT_N_CHANNELS];
    return nullptr;
}

// A frequency in Hz as the host's 32-bit field holds it; a pitch that no
// longer fits (or is not a number) reads 0.
int32_t frequency_field(float hz) {
    if (!(std::fabs(hz) < 2147483520.0f)) return 0;
    return static_cast<int32_t>(hz);
}

}  // namespace

}  // namespace vesk

VESK_BEGIN_DECLS

// ---------------------------------------------------------------------------
// Typed lookups

VESK_API vesk_it_sigdata *kiv_get_it_sigdata(kiv *k) {
    return static_cast<vesk_it_sigdata *>(kiv_get_raw_sigdata(k, 0, VESK_SIGTYPE_IT));
}

VESK_API vesk_it_sigrenderer *kiv_get_it_sigrenderer(kiv_sigrenderer *sr) {
    return static_cast<vesk_it_sigrenderer *>(kiv_get_raw_sigrenderer(sr, VESK_SIGTYPE_IT));
}

// ---------------------------------------------------------------------------
// The model

VESK_API const char *vesk_it_sd_get_song_message(const vesk_it_sigdata *sd) { return sd ? sd->song_message : nullptr; }
VESK_API int vesk_it_sd_get_n_orders(const vesk_it_sigdata *sd) { return sd ? sd->n_orders : 0; }
VESK_API int vesk_it_sd_get_n_samples(const vesk_it_sigdata *sd) { return sd ? sd->n_samples : 0; }
VESK_API int vesk_it_sd_get_n_instruments(const vesk_it_sigdata *sd) { return sd ? sd->n_instruments : 0; }

VESK_API const char *vesk_it_sd_get_sample_name(const vesk_it_sigdata *sd, int i) {
    const vesk_it_sample *sample = vesk::sample_at(sd, i);
    return sample ? sample->name : nullptr;
}

VESK_API const char *vesk_it_sd_get_sample_filename(const vesk_it_sigdata *sd, int i) {
    const vesk_it_sample *sample = vesk::sample_at(sd, i);
    return sample ? sample->filename : nullptr;
}

VESK_API const char *vesk_it_sd_get_instrument_name(const vesk_it_sigdata *sd, int i) {
    const vesk_it_instrument *instrument = vesk::instrument_at(sd, i);
    return instrument ? instrument->name : nullptr;
}

VESK_API const char *vesk_it_sd_get_instrument_filename(const vesk_it_sigdata *sd, int i) {
    const vesk_it_instrument *instrument = vesk::instrument_at(sd, i);
    return instrument ? instrument->filename : nullptr;
}

VESK_API int vesk_it_sd_get_initial_global_volume(const vesk_it_sigdata *sd) { return sd ? sd->global_volume : 0; }

VESK_API void vesk_it_sd_set_initial_global_volume(vesk_it_sigdata *sd, int gv) {
    if (sd) sd->global_volume = gv;
}

VESK_API int vesk_it_sd_get_mixing_volume(const vesk_it_sigdata *sd) { return sd ? sd->mixing_volume : 0; }

VESK_API void vesk_it_sd_set_mixing_volume(vesk_it_sigdata *sd, int mv) {
    if (sd) sd->mixing_volume = mv;
}

VESK_API int vesk_it_sd_get_initial_speed(const vesk_it_sigdata *sd) { return sd ? sd->speed : 0; }

// A speed below 1 is refused: the readers never store one (a file's 0
// becomes 6), and a state started with it would never play its first row.
VESK_API void vesk_it_sd_set_initial_speed(vesk_it_sigdata *sd, int speed) {
    if (sd && speed >= 1) sd->speed = speed;
}

VESK_API int vesk_it_sd_get_initial_tempo(const vesk_it_sigdata *sd) { return sd ? sd->tempo : 0; }

// States keep the low 8 bits of the tempo, and a tempo of 0 has no tick
// length, so a value whose low 8 bits are 0 is refused.
VESK_API void vesk_it_sd_set_initial_tempo(vesk_it_sigdata *sd, int tempo) {
    if (sd && (tempo & 0xFF) != 0) sd->tempo = tempo;
}

VESK_API int vesk_it_sd_get_initial_channel_volume(const vesk_it_sigdata *sd, int channel) {
    return sd && vesk::valid_channel(channel) ? sd->channel_volume[channel] : 0;
}

VESK_API void vesk_it_sd_set_initial_channel_volume(vesk_it_sigdata *sd, int channel, int volume) {
    if (sd && vesk::valid_channel(channel)) sd->channel_volume[channel] = static_cast<unsigned char>(volume);
}

// ---------------------------------------------------------------------------
// The playback state

VESK_API int vesk_it_sr_get_current_order(const vesk_it_sigrenderer *sr) { return sr ? sr->order : -1; }
VESK_API int vesk_it_sr_get_current_row(const vesk_it_sigrenderer *sr) { return sr ? sr->row : -1; }
VESK_API int vesk_it_sr_get_global_volume(const vesk_it_sigrenderer *sr) { return sr ? sr->global_volume : 0; }

VESK_API void vesk_it_sr_set_global_volume(vesk_it_sigrenderer *sr, int gv) {
    if (sr) sr->global_volume = static_cast<unsigned char>(gv);
}

VESK_API int vesk_it_sr_get_tempo(const vesk_it_sigrenderer *sr) { return sr ? sr->tempo : 0; }

// The state holds 8 bits of the tempo; one whose low 8 bits are 0 has no
// tick length and is refused (the tempo stays as it was).
VESK_API void vesk_it_sr_set_tempo(vesk_it_sigrenderer *sr, int tempo) {
    if (sr && (tempo & 0xFF) != 0) sr->tempo = static_cast<unsigned char>(tempo);
}

VESK_API int vesk_it_sr_get_speed(const vesk_it_sigrenderer *sr) { return sr ? sr->speed : 0; }

// 0 freezes the rows; a negative speed would never count down to a row and
// is refused.
VESK_API void vesk_it_sr_set_speed(vesk_it_sigrenderer *sr, int speed) {
    if (sr && speed >= 0) sr->speed = speed;
}

VESK_API int vesk_it_sr_get_channel_volume(const vesk_it_sigrenderer *sr, int channel) {
    return sr && vesk::valid_channel(channel) ? sr->channel[channel].channel_volume : 0;
}

VESK_API void vesk_it_sr_set_channel_volume(vesk_it_sigrenderer *sr, int channel, int volume) {
    if (sr && vesk::valid_channel(channel)) sr->channel[channel].channel_volume = static_cast<unsigned char>(volume);
}

VESK_API void vesk_it_sr_set_channel_muted(vesk_it_sigrenderer *sr, int channel, int muted) {
    if (!sr || !vesk::valid_channel(channel)) return;
    if (muted)
        sr->channel[channel].flags |= VESK_IT_CHANNEL_MUTED;
    else
        sr->channel[channel].flags &= ~static_cast<uint32_t>(VESK_IT_CHANNEL_MUTED);
}

VESK_API int vesk_it_sr_get_channel_muted(const vesk_it_sigrenderer *sr, int channel) {
    if (!sr || !vesk::valid_channel(channel)) return 0;
    return (sr->channel[channel].flags & VESK_IT_CHANNEL_MUTED) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The state of one voice

VESK_API void vesk_it_sr_get_channel_state(const vesk_it_sigrenderer *sr, int index, vesk_it_channel_state *state) {
    if (!state) return;
    const vesk_it_voice *voice = vesk::voice_at(sr, index);
    if (!voice || (voice->flags & VESK_IT_VOICE_ENDED)) {
        state->sample = 0;
        return;
    }
    state->channel = static_cast<int32_t>(voice->channel - sr->channel);
    state->sample = voice->sample_number;
    state->volume = vesk::it_voice_volume(sr, voice, 1.0f);

    // The pan the mixer uses; surround (0x6400) reads 100.
    const int32_t pan = vesk::it_voice_pan(voice);
    state->subpan = static_cast<unsigned char>(pan & 0xFF);
    state->pan = static_cast<unsigned char>((pan + 128) >> 8);

    float frequency = 65536.0f * voice->delta;
    int32_t cutoff = voice->filter_cutoff * 256;
    vesk::it_apply_pitch_modulation(sr->sigdata->flags, voice, frequency, cutoff);
    state->freq = vesk::frequency_field(frequency);

    // With no filter asked for now, report the one the voice last ran with.
    if (cutoff == 0x7F00 && voice->filter_resonance == 0) {
        state->filter_resonance = voice->active_filter_resonance;
        cutoff = voice->active_filter_cutoff;
    } else {
        state->filter_resonance = voice->filter_resonance;
    }
    state->filter_cutoff = static_cast<unsigned char>(cutoff >> 8);
    state->filter_subcutoff = static_cast<unsigned char>(cutoff & 0xFF);
}

// ---------------------------------------------------------------------------
// Callbacks

VESK_API void vesk_it_set_loop_callback(vesk_it_sigrenderer *sr, vesk_it_callback callback, void *data) {
    if (!sr || !sr->callbacks) return;
    sr->callbacks->loop = callback;
    sr->callbacks->loop_data = data;
}

VESK_API void vesk_it_set_xm_speed_zero_callback(vesk_it_sigrenderer *sr, vesk_it_callback callback, void *data) {
    if (!sr || !sr->callbacks) return;
    sr->callbacks->xm_speed_zero = callback;
    sr->callbacks->xm_speed_zero_data = data;
}

VESK_API void vesk_it_set_midi_callback(vesk_it_sigrenderer *sr, vesk_it_midi_callback callback, void *data) {
    if (!sr || !sr->callbacks) return;
    sr->callbacks->midi = callback;
    sr->callbacks->midi_data = data;
}

VESK_API int vesk_it_callback_terminate(void *) { return 1; }

VESK_API int vesk_it_callback_midi_block(void *, int, unsigned char) { return 1; }

VESK_END_DECLS
