// One pattern entry's note, instrument and volume column on the first tick
// of its row (or when a note delay releases it), under IT rules and under XM
// rules; the effect column follows in effects.cpp.
#include <algorithm>

#include "player/events.h"
#include "player/internal.h"

namespace vesk {

constinit const unsigned char it_volcol_porta_speeds[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

namespace {

bool has(const vesk_it_entry *entry, int field) { return (entry->mask & field) != 0; }

bool has_effect(const vesk_it_entry *entry, int effect) {
    return has(entry, VESK_IT_ENTRY_EFFECT) && entry->effect == effect;
}

void restart_envelopes_xm(vesk_it_voice *voice) {
    // The XM envelope step advances the tick before it reads a value, so
    // tick -1 makes the first step read node 0.
    voice->vol_env.next_node = 0;
    voice->vol_env.tick = -1;
    voice->pan_env.next_node = 0;
    voice->pan_env.tick = -1;
    voice->fadeout = 1024;
}

// ---------------------------------------------------------------------------
// IT rules

bool it_tone_portamento_applies(const vesk_it_entry *entry) {
    if (has(entry, VESK_IT_ENTRY_VOLPAN) && entry->volpan >= 193 && entry->volpan <= 202) return true;
    return has_effect(entry, VESK_IT_TONE_PORTAMENTO) || has_effect(entry, VESK_IT_VOLSLIDE_TONEPORTA);
}

// Sets a tone portamento up; returns true when the note step is to be
// skipped (the channel has a voice to glide).
bool it_tone_portamento_setup(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel,
                              const vesk_it_entry *entry) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const bool compatible = (sigdata->flags & VESK_IT_COMPATIBLE_GXX) != 0;
    const bool has_instrument = has(entry, VESK_IT_ENTRY_INSTRUMENT);
    if (channel->voice && has_instrument) {
        vesk_it_voice *voice = channel->voice;
        if (compatible) {
            // The envelopes start again while the sample plays on.
            voice->flags &= ~static_cast<uint32_t>(VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING |
                                                   VESK_IT_VOICE_ENDED);
            for (vesk_it_voice_envelope *state : {&voice->vol_env, &voice->pan_env, &voice->pitch_env})
                state->next_node = state->tick = 0;
            voice->fadeout = 1024;
            it_voice_set_loop_bounds(voice);
            if (it_instrument_mode(sigdata))
                voice->env_instrument = it_numbered_instrument(sigdata, channel->instrument);
        } else if (channel->sample != voice->sample_number) {
            // A new sample: the old voice takes its new-note action, and the
            // new one glides on from the old pitch. Taken now, since the
            // action may free the old voice.
            const unsigned char old_note = voice->note;
            const int32_t old_slide = voice->slide;
            const bool starts = channel->sample != 0 && channel->note < 120;
            it_new_note(sigrenderer, channel);
            if (starts && channel->voice) {
                channel->voice->note = old_note;
                channel->voice->slide = old_slide;
            }
        }
    }
    int speed;
    if (has(entry, VESK_IT_ENTRY_VOLPAN) && entry->volpan >= 193 && entry->volpan <= 202)
        speed = it_volcol_porta_speeds[entry->volpan - 193];
    else if (has_effect(entry, VESK_IT_TONE_PORTAMENTO))
        speed = entry->effectvalue;
    else
        speed = 0;
    unsigned char &memory = compatible ? channel->last_toneporta : channel->last_portamento;
    if (speed == 0) speed = memory;
    memory = static_cast<unsigned char>(speed);
    if (has(entry, VESK_IT_ENTRY_NOTE) || (compatible && has_instrument))
        channel->toneporta_target = channel->sample ? channel->mapped_note : channel->note;
    channel->toneporta_speed = speed * 16;
    return channel->voice != nullptr;
}

// The pan a starting note gets: the channel's pan, spread by the
// instrument's pitch-pan separation around its centre note.
void it_starting_pan(const vesk_it_sigdata *sigdata, vesk_it_channel *channel) {
    int pan = channel->pan * 256;
    if (pan <= 0x4000 && it_instrument_mode(sigdata)) {
        if (const vesk_it_instrument *instrument = it_numbered_instrument(sigdata, channel->instrument)) {
            // The separation is a signed byte, -32..32 as IT stores it.
            const int separation = static_cast<signed char>(instrument->pp_separation);
            pan += (channel->note - instrument->pp_centre) * separation * 32;
            pan = std::clamp(pan, 0, 0x4000);
        }
    }
    channel->fine_pan = static_cast<uint16_t>(pan);
}

// The IT volume-column values that act in the note step.
void it_volume_column_note_step(vesk_it_channel *channel, unsigned char v) {
    if (v <= 64) {
        channel->volume = v;
    } else if (v <= 84) {
        const bool up = v <= 74;
        unsigned char d = static_cast<unsigned char>(v - (up ? 65 : 75));
        if (d == 0) d = channel->last_volcol_slide;
        channel->last_volcol_slide = d;
        if (up) {
            channel->volume = static_cast<unsigned char>(std::min(channel->volume + d, 64));
        } else {
            channel->volume = static_cast<unsigned char>(std::max(channel->volume - d, 0));
        }
    } else if (v >= 128 && v <= 192) {
        channel->pan = static_cast<unsigned char>(v - 128);
        channel->fine_pan = static_cast<uint16_t>((v - 128) * 256);
    }
}

int it_rules_entry(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, const vesk_it_entry *entry,
                   int loop_jumped) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const bool has_note = has(entry, VESK_IT_ENTRY_NOTE);
    const bool has_instrument = has(entry, VESK_IT_ENTRY_INSTRUMENT);
    if (has_note || has_instrument) {
        if (has_instrument) channel->instrument = entry->instrument;
        it_lookup_sample(sigdata, channel);
        if (channel->note >= 120) {
            it_new_note(sigrenderer, channel);
        } else if (it_entry_dropped(sigdata, channel->note, channel->sample)) {
            return 0;  // the keyboard map plays nothing here
        } else if (has_instrument) {
            it_apply_defaults(sigdata, channel);
        }
    }
    bool skip_note_step = false;
    if (it_tone_portamento_applies(entry)) skip_note_step = it_tone_portamento_setup(sigrenderer, channel, entry);
    if (!skip_note_step) {
        const vesk_it_voice *voice = channel->voice;
        // A note off, cut or fade starts nothing, with an instrument or not.
        const bool starts =
            channel->note < 120 &&
            (has_note || (has_instrument && (!voice || entry->instrument != voice->instrument_number)));
        if (starts) {
            it_starting_pan(sigdata, channel);
            it_new_note(sigrenderer, channel);
        }
    }
    if (has(entry, VESK_IT_ENTRY_VOLPAN)) it_volume_column_note_step(channel, entry->volpan);
    return it_process_effects(sigrenderer, entry, loop_jumped);
}

// ---------------------------------------------------------------------------
// XM rules

bool xm_tone_portamento_applies(const vesk_it_entry *entry) {
    if (has(entry, VESK_IT_ENTRY_VOLPAN) && entry->volpan >= 0xF0) return true;
    return has_effect(entry, VESK_IT_TONE_PORTAMENTO) || has_effect(entry, VESK_IT_VOLSLIDE_TONEPORTA);
}

// Starts the channel's note on its voice, allocating one when it has none.
// Returns false when no voice could be had.
bool xm_start_note(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
    channel->toneporta_target = 255;
    vesk_it_voice *voice = channel->voice;
    if (!voice) {
        voice = it_allocate_voice(sigrenderer);
        if (!voice) return false;
        it_set_channel_voice(sigrenderer, channel, voice);
        restart_envelopes_xm(voice);
        voice->pitch_env.next_node = voice->pitch_env.tick = 0;
    }
    // A reused voice's envelopes and fadeout carry on.
    it_set_note_start_values(sigrenderer->sigdata, channel, voice);
    it_voice_restart(voice, 0);
    return true;
}

void xm_volume_column(vesk_it_channel *channel, unsigned char v) {
    const int x = v & 0x0F;
    vesk_it_voice *voice = channel->voice;
    if (v >= 0x10 && v <= 0x50) {
        channel->volume = static_cast<unsigned char>(v - 0x10);
        return;
    }
    switch (v >> 4) {
    case 0x6: channel->xm_volume_slide = static_cast<signed char>(-x); break;
    case 0x7: channel->xm_volume_slide = static_cast<signed char>(x); break;
    case 0x8: channel->volume = static_cast<unsigned char>(std::max(channel->volume - x, 0)); break;
    case 0x9: channel->volume = static_cast<unsigned char>(std::min(channel->volume + x, 64)); break;
    case 0xA:
        if (x) channel->last_vibrato_speed = static_cast<unsigned char>(x);
        if (voice) voice->vibrato_speed = channel->last_vibrato_speed;
        break;
    case 0xB:
        if (x) channel->last_vibrato_depth = static_cast<unsigned char>(x * 4);
        if (voice) {
            voice->vibrato_depth = channel->last_vibrato_depth;
            voice->vibrato_speed = channel->last_vibrato_speed;
            ++voice->vibrato_count;
        }
        break;
    case 0xC: channel->fine_pan = static_cast<uint16_t>(x * 1088 + 32); break;  // pan byte x * 17
    case 0xD: channel->pan_slide = static_cast<signed char>(x ? -x : -128); break;  // 0: hard left
    case 0xE: channel->pan_slide = static_cast<signed char>(x); break;
    default: break;  // 0xFx: tone portamento, set up before
    }
}

int xm_rules_entry(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, const vesk_it_entry *entry,
                   int loop_jumped) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const bool has_note = has(entry, VESK_IT_ENTRY_NOTE);
    const bool has_instrument = has(entry, VESK_IT_ENTRY_INSTRUMENT);
    if (has_instrument) {
        channel->instrument = entry->instrument;
        it_lookup_sample(sigdata, channel);
        if (vesk_it_voice *voice = channel->voice) {
            // An instrument re-arms the playing voice: sustain, envelopes,
            // and the volume and pan of the sample it plays. A MOD sample
            // number without a note takes the volume of the sample it names,
            // as ProTracker does.
            voice->flags &= ~static_cast<uint32_t>(VESK_IT_VOICE_SUSTAIN_RELEASED | VESK_IT_VOICE_FADING);
            it_voice_set_loop_bounds(voice);
            if (it_mod_rules(sigdata) && !has_note && channel->sample)
                channel->volume = sigdata->sample[channel->sample - 1].default_volume;
            else
                channel->volume = voice->sample->default_volume;
            if (!it_mod_rules(sigdata))
                channel->fine_pan = static_cast<uint16_t>(voice->sample->default_pan * 64 + 32);
            restart_envelopes_xm(voice);
        }
    }
    const bool tone_portamento = xm_tone_portamento_applies(entry);
    // K00 keys off at once in the effect column; its note is not played.
    const bool note_column = has_note && !(has_effect(entry, VESK_IT_XM_KEY_OFF) && entry->effectvalue == 0);
    if (note_column) {
        if (!has_instrument) it_lookup_sample(sigdata, channel);
        if (channel->note >= 120) {
            it_xm_key_off(sigdata, channel);
        } else if (channel->sample == 0) {
            // A note that maps to no sample silences the channel.
            it_free_channel_voice(sigrenderer, channel);
            return it_process_effects(sigrenderer, entry, loop_jumped);
        } else if (!(channel->voice && tone_portamento)) {
            if (!xm_start_note(sigrenderer, channel)) return it_process_effects(sigrenderer, entry, loop_jumped);
        }
        if (has_instrument) {
            if (channel->voice) restart_envelopes_xm(channel->voice);
            it_apply_defaults(sigdata, channel);
        }
    }
    if (tone_portamento) {
        int speed;
        if (has(entry, VESK_IT_ENTRY_VOLPAN) && entry->volpan >= 0xF0)
            speed = (entry->volpan & 0x0F) * 16;
        else if (has_effect(entry, VESK_IT_TONE_PORTAMENTO))
            speed = entry->effectvalue;
        else
            speed = 0;
        if (speed == 0) speed = channel->last_toneporta;
        channel->last_toneporta = static_cast<unsigned char>(speed);
        if (has_note && channel->sample) channel->toneporta_target = channel->mapped_note;
        channel->toneporta_speed = speed * 16;
    }
    if (has(entry, VESK_IT_ENTRY_VOLPAN)) xm_volume_column(channel, entry->volpan);
    return it_process_effects(sigrenderer, entry, loop_jumped);
}

}  // namespace

int it_process_note_data(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry *entry, int loop_jumped) {
    if (entry->channel >= VESK_IT_N_CHANNELS) return 0;
    vesk_it_channel *channel = &sigrenderer->channel[entry->channel];
    if (it_xm_rules(sigrenderer->sigdata)) return xm_rules_entry(sigrenderer, channel, entry, loop_jumped);
    return it_rules_entry(sigrenderer, channel, entry, loop_jumped);
}

}  // namespace vesk
