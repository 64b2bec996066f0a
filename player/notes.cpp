// Notes, instruments and new-note actions: the keyboard-map lookup, the
// defaults a new instrument applies, the start of a voice with the
// new-note action on the voice it replaces, and the XM key off.
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

const vesk_it_instrument *it_numbered_instrument(const vesk_it_sigdata *sigdata, int number) {
    if (number < 1 || number > sigdata->n_instruments || !sigdata->instrument) return nullptr;
    return &sigdata->instrument[number - 1];
}

int it_keyboard_sample(const vesk_it_sigdata *sigdata, int instrument_number, int note, unsigned char &mapped_note) {
    int sample;
    if (it_instrument_mode(sigdata)) {
        const vesk_it_instrument *instrument = it_numbered_instrument(sigdata, instrument_number);
        if (!instrument || note > 119 || note < 0) return 0;
        sample = instrument->map_sample[note];
        mapped_note = instrument->map_note[note];
    } else {
        // Without instruments the instrument column holds a sample number.
        sample = instrument_number;
        mapped_note = static_cast<unsigned char>(note);
    }
    if (sample == 0 || sample > sigdata->n_samples || !sigdata->sample ||
        !(sigdata->sample[sample - 1].flags & VESK_IT_SAMPLE_EXISTS))
        return 0;
    return sample;
}

void it_lookup_sample(const vesk_it_sigdata *sigdata, vesk_it_channel *channel) {
    channel->sample = static_cast<uint16_t>(
        it_keyboard_sample(sigdata, channel->instrument, channel->note, channel->mapped_note));
}

void it_apply_defaults(const vesk_it_sigdata *sigdata, vesk_it_channel *channel) {
    if (channel->sample == 0) return;
    const vesk_it_sample &sample = sigdata->sample[channel->sample - 1];
    channel->volume = sample.default_volume;
    if (it_mod_rules(sigdata)) return;
    if (it_xm_rules(sigdata)) {
        channel->fine_pan = static_cast<uint16_t>(sample.default_pan * 64 + 32);
        return;
    }
    // IT: a sample pan (bit 7 set, 0..64 below it) overrides the instrument's
    // pan and filter defaults altogether.
    if (sample.default_pan >= 128 && sample.default_pan <= 192) {
        channel->pan = static_cast<unsigned char>(sample.default_pan - 128);
        return;
    }
    if (!it_instrument_mode(sigdata)) return;
    const vesk_it_instrument *instrument = it_numbered_instrument(sigdata, channel->instrument);
    if (!instrument) return;
    if (instrument->default_pan <= 64) channel->pan = instrument->default_pan;
    if (instrument->filter_cutoff & 0x80) channel->filter_cutoff = instrument->filter_cutoff & 0x7F;
    if (instrument->filter_resonance & 0x80) channel->filter_resonance = instrument->filter_resonance & 0x7F;
}

void it_set_note_start_values(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, vesk_it_voice *voice) {
    voice->flags = 0;
    voice->channel = channel;
    voice->sample = &sigdata->sample[channel->sample - 1];
    const vesk_it_instrument *instrument =
        it_instrument_mode(sigdata) ? it_numbered_instrument(sigdata, channel->instrument) : nullptr;
    voice->instrument = instrument;
    voice->env_instrument = instrument;
    voice->sample_number = channel->sample;
    voice->instrument_number = channel->instrument;
    voice->channel_volume = channel->channel_volume;
    voice->note = channel->mapped_note;
    voice->filter_cutoff = 127;
    voice->filter_resonance = 0;
    voice->active_filter_cutoff = 0x7F00;
    voice->active_filter_resonance = 0;
    voice->vibrato_speed = 0;
    voice->vibrato_depth = 0;
    voice->vibrato_count = 0;
    voice->vibrato_pos = 0;
    voice->tremolo_speed = 0;
    voice->tremolo_depth = 0;
    voice->tremolo_pos = 0;
    voice->autovib_pos = 0;
    voice->autovib_depth = 0;
    voice->slide = 0;
    for (auto &pair : voice->filter_state) pair[0] = pair[1] = 0;
}

namespace {

// The note off of a voice under IT rules: releases the sustain and starts
// the fadeout unless a volume envelope without loop will end the note.
void note_off(vesk_it_voice *voice) {
    // Releasing moves the position out of the sustain loop on the first
    // release only: a voice already released plays outside it.
    it_voice_release_sustain(voice);
    if (voice->instrument &&
        (voice->instrument->volume_envelope.flags & (VESK_IT_ENV_ON | VESK_IT_ENV_LOOP)) != VESK_IT_ENV_ON)
        voice->flags |= VESK_IT_VOICE_FADING;
}

// The new-note action on the channel's voice (the note of the channel
// decides: note off, cut, or the instrument's action for a real note).
void apply_new_note_action(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
    vesk_it_voice *voice = channel->voice;
    if (!voice) return;
    if (channel->note == VESK_IT_NOTE_OFF) {
        note_off(voice);
        return;
    }
    bool cut = channel->note >= 120;
    if (!cut) {
        if (!voice->instrument || (voice->flags & VESK_IT_VOICE_ENDED)) {
            cut = true;
        } else {
            switch (voice->instrument->new_note_action) {
            case VESK_IT_NNA_CUT: cut = true; break;
            case VESK_IT_NNA_NOTE_OFF: note_off(voice); break;
            case VESK_IT_NNA_NOTE_FADE: voice->flags |= VESK_IT_VOICE_FADING; break;
            default: break;  // continue, and any unknown action
            }
        }
    }
    if (cut) it_free_channel_voice(sigrenderer, channel);
}

}  // namespace

void it_new_note(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    apply_new_note_action(sigrenderer, channel);
    if (channel->sample == 0 || channel->note >= 120) return;
    channel->toneporta_target = 255;
    it_move_to_background(sigrenderer, channel);
    vesk_it_voice *voice = it_allocate_voice(sigrenderer);
    if (!voice) return;
    it_set_channel_voice(sigrenderer, channel, voice);
    it_set_note_start_values(sigdata, channel, voice);
    voice->vol_env.next_node = voice->vol_env.tick = 0;
    voice->pan_env.next_node = voice->pan_env.tick = 0;
    voice->pitch_env.next_node = voice->pitch_env.tick = 0;
    voice->fadeout = 1024;
    it_voice_restart(voice, 0);
}

void it_xm_key_off(const vesk_it_sigdata *sigdata, vesk_it_channel *channel) {
    vesk_it_voice *voice = channel->voice;
    if (!voice) return;
    // The channel's instrument number may name nothing (a number beyond the
    // instruments, or a module without instruments); the voice's own
    // envelope instrument decides then, and a voice without one has no
    // volume envelope to fade it out, so it falls silent at once.
    const vesk_it_instrument *instrument = it_numbered_instrument(sigdata, channel->instrument);
    if (!instrument) instrument = voice->env_instrument;
    if (!instrument || !(instrument->volume_envelope.flags & VESK_IT_ENV_ON)) channel->volume = 0;
    voice->flags |= VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING;
    it_voice_set_loop_bounds(voice);
}

}  // namespace vesk
