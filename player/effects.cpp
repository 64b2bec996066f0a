// The effect column on the first tick of a row: speed, tempo and volumes,
// the effect memories, and the per-tick parameters that the later ticks of
// the row apply (tick_effects.cpp). Under IT rules the volume-column values
// that act after the effects follow.
#include <algorithm>

#include "player/course.h"
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

constexpr int high_nibble(int value) { return value >> 4; }
constexpr int low_nibble(int value) { return value & 0x0F; }

// Byte arithmetic on a volume of range 0..top: above the top after an
// addition means the top, after a subtraction (it went below 0) means 0.
unsigned char volume_up(unsigned char value, int amount, int top) {
    // The sum is taken as an int, so it can't wrap before the test: 60 + 15 is 75, which a top of
    // 64 cuts to 64.
    int result = value + amount;
    return static_cast<unsigned char>(result > top ? top : result);
}
unsigned char volume_down(unsigned char value, int amount, int top) {
    // A nibble taken from a smaller value wraps to 241 or more, past either top in use (64 or
    // 128): 3 - 5 becomes 254 and so 0.
    unsigned char result = static_cast<unsigned char>(value - amount);
    return result > top ? 0 : result;
}

// The shared shape of the volume slides: y = 0 slides up by x per tick,
// x = 0 down by y, xF and Fy are fine slides done now; anything else does
// nothing. slide_scale multiplies the per-tick slides. True when a fine
// slide changed the value now.
bool volume_slide(unsigned char v, unsigned char &value, signed char &slide, int top, int slide_scale) {
    // The order of the tests decides the values that fit two shapes: 0xF0 and 0x0F are per-tick
    // slides of 15, not fine ones, and 0xFF is a fine slide up. A v of 0 lands in the first branch
    // and sets the slide to 0; a fine slide leaves the slide field as it was.
    int x = high_nibble(v), y = low_nibble(v);
    if (y == 0) {
        slide = static_cast<signed char>(x * slide_scale);
    } else if (x == 0) {
        slide = static_cast<signed char>(-y * slide_scale);
    } else if (y == 15) {
        value = volume_up(value, x, top);
        return true;
    } else if (x == 15) {
        value = volume_down(value, y, top);
        return true;
    }
    return false;
}

void note_volume_slide(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, unsigned char v) {
    if (!it_mod_rules(sigdata)) v = it_remembered(v, channel->last_volume_slide);
    volume_slide(v, channel->volume, channel->volume_slide, 64, 1);
    if (it_xm_rules(sigdata)) return;
    // IT also takes the first step of a full-speed slide at once.
    if (v == 0xF0) channel->volume = volume_up(channel->volume, 15, 64);
    if (v == 0x0F) channel->volume = volume_down(channel->volume, 15, 64);
}

void portamento(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, unsigned char v, int sign) {
    vesk_it_voice *voice = channel->voice;
    int y = low_nibble(v);
    if (it_xm_rules(sigdata) && !it_mod_rules(sigdata)) {
        // The XM conversion brings fine slides as 0xF0 + x and extra-fine
        // ones as 0xE0 + x, each with a memory of its own per direction.
        bool up = sign > 0;
        unsigned char &fine = up ? channel->last_xm_fine_porta_up : channel->last_xm_fine_porta_down;
        unsigned char &extra = up ? channel->last_xm_extra_fine_porta_up : channel->last_xm_extra_fine_porta_down;
        if (v >= 0xF0) {
            if (y == 0) y = fine; else fine = static_cast<unsigned char>(y);
            if (voice) voice->slide = it_saturating_add(voice->slide, sign * y * 16);
        } else if (v >= 0xE0) {
            if (y == 0) y = extra; else extra = static_cast<unsigned char>(y);
            if (voice) voice->slide = it_saturating_add(voice->slide, sign * y * 4);
        } else {
            extra = static_cast<unsigned char>(y);
            if (voice) channel->portamento += sign * v * 16;
        }
        return;
    }
    if (!it_mod_rules(sigdata)) {
        v = it_remembered(v, channel->last_portamento);
        y = low_nibble(v);
    }
    if (!voice) return;
    if (v >= 0xF0)
        voice->slide = it_saturating_add(voice->slide, sign * y * 16);
    else if (v >= 0xE0)
        voice->slide = it_saturating_add(voice->slide, sign * y * 4);
    else
        channel->portamento += sign * v * 16;
}

void vibrato(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, unsigned char v, bool fine) {
    bool old_effects = (sigdata->flags & VESK_IT_OLD_EFFECTS) != 0;
    int x = high_nibble(v), y = low_nibble(v);
    // Speed and depth are remembered apart: 0x40 changes the speed and keeps the depth, 0x03 the
    // reverse.
    unsigned char speed = x ? static_cast<unsigned char>(x) : channel->last_vibrato_speed;
    channel->last_vibrato_speed = speed;
    unsigned char depth;
    if (y == 0) {
        depth = channel->last_vibrato_depth;
    } else {
        // The memory holds the scaled depth, not the nibble. A plain vibrato with y = 3 stores 12
        // (24 with old effects), and a fine vibrato with y = 0 after it uses that 12 unchanged.
        // The largest value, 15 * 8 = 120, fits the byte.
        depth = static_cast<unsigned char>(fine ? y * (old_effects ? 2 : 1) : y * (old_effects ? 8 : 4));
        channel->last_vibrato_depth = depth;
    }
    if (vesk_it_voice *voice = channel->voice) {
        voice->vibrato_speed = speed;
        voice->vibrato_depth = depth;
        // Counted rather than flagged: a vibrato in the volume column of the same row adds another
        // one.
        ++voice->vibrato_count;
    }
}

void tremor(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, unsigned char v) {
    if (v == 0) {
        // The memory holds the value after the reduction below, so a repeat must not be reduced a
        // second time.
        v = channel->last_tremor;
    } else if (!it_xm_rules(sigdata) && !(sigdata->flags & VESK_IT_OLD_EFFECTS)) {
        // IT counts x and y ticks here; the phase counter counts nibble + 1.
        int x = high_nibble(v), y = low_nibble(v);
        // A nibble of 0 stays 0 instead of wrapping, so 0 and 1 mean the same here; 0x42 becomes
        // 0x31.
        if (x) --x;
        if (y) --y;
        v = static_cast<unsigned char>(x << 4 | y);
    }
    channel->last_tremor = v;
    // Bit 7 has to be set before the call below, which already works on this row's first tick.
    channel->tremor_state |= 0x80;
    it_update_tremor(channel);
}

void sample_offset(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, const vesk_it_entry *entry,
                   unsigned char v) {
    // ProTracker's 900 repeats the last offset too, as every other format does.
    v = it_remembered(v, channel->last_offset);
    vesk_it_voice *voice = channel->voice;
    if (!(entry->mask & VESK_IT_ENTRY_NOTE) || !voice) return;
    int64_t offset = static_cast<int64_t>(channel->high_offset) * 65536 + v * 256;
    const vesk_it_sample &sample = *voice->sample;
    int64_t end = sample.length;
    if ((sample.flags & VESK_IT_SAMPLE_SUS_LOOP) && !(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED))
        end = sample.sus_loop_end;
    else if (sample.flags & VESK_IT_SAMPLE_LOOP)
        end = sample.loop_end;
    if (offset < end)
        it_voice_restart(voice, offset);
    else if (sigdata->flags & VESK_IT_OLD_EFFECTS)
        it_voice_restart(voice, end);  // the bounds then loop or end it at once
}

void pan_slide(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, unsigned char v) {
    bool xm = it_xm_rules(sigdata);
    int pan;
    if (xm) {
        pan = channel->fine_pan >> 6;
    } else {
        pan = (channel->fine_pan + 128) >> 8;
        channel->pan = static_cast<unsigned char>(pan);
    }
    v = it_remembered(v, channel->last_pan_slide);
    int x = high_nibble(v), y = low_nibble(v);
    if (y == 0)
        channel->pan_slide = static_cast<signed char>(x);
    else if (x == 0)
        channel->pan_slide = static_cast<signed char>(-y);
    else if (y == 15)
        pan += x;
    else if (x == 15)
        pan -= y;
    if (xm) {
        pan = std::clamp(pan, 0, 255);
        channel->fine_pan = static_cast<uint16_t>(pan * 64 + 32);
    } else if (channel->pan <= 64) {
        // A surround channel keeps its pan.
        pan = std::clamp(pan, 0, 64);
        channel->pan = static_cast<unsigned char>(pan);
        channel->fine_pan = static_cast<uint16_t>(pan * 256);
    }
}

void retrigger(const vesk_it_sigdata *sigdata, vesk_it_channel *channel, const vesk_it_entry *entry,
               unsigned char v) {
    bool xm = it_xm_rules(sigdata);
    if (xm) {
        // Each nibble of 0 takes the remembered nibble.
        if (high_nibble(v) == 0) v = static_cast<unsigned char>(v | (channel->last_retrig & 0xF0));
        if (low_nibble(v) == 0) v = static_cast<unsigned char>(v | (channel->last_retrig & 0x0F));
        channel->last_retrig = v;
    } else {
        v = it_remembered(v, channel->last_retrig);
    }
    // An interval of 0 counts as 1; the memory keeps the 0.
    int interval = low_nibble(v) ? low_nibble(v) : 1;
    channel->retrig = static_cast<unsigned char>((v & 0xF0) | interval);
    bool has_note = (entry->mask & VESK_IT_ENTRY_NOTE) != 0;
    if (has_note) channel->retrig_countdown = interval;
    if (has_note && !xm) return;
    it_update_retrigger(channel);
}

void tremolo(vesk_it_channel *channel, unsigned char v) {
    int x = high_nibble(v), y = low_nibble(v);
    // The nibbles have separate memories as in vibrato, but the depth is stored unscaled, and it
    // is the same with or without old effects.
    unsigned char speed = x ? static_cast<unsigned char>(x) : channel->last_tremolo_speed;
    unsigned char depth = y ? static_cast<unsigned char>(y) : channel->last_tremolo_depth;
    channel->last_tremolo_speed = speed;
    channel->last_tremolo_depth = depth;
    if (vesk_it_voice *voice = channel->voice) {
        voice->tremolo_speed = speed;
        voice->tremolo_depth = depth;
    }
}

void s_command(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    // The sequencer's row scan has stored this row's S value (or kept the
    // last one for S00).
    int command = high_nibble(channel->last_s), n = low_nibble(channel->last_s);
    switch (command) {
    case 0x8:
        channel->pan = static_cast<unsigned char>(n * 4 + (n >> 2));
        channel->fine_pan = static_cast<uint16_t>(channel->pan * 256);
        break;
    case 0x9:
        if (n == 1) {
            channel->pan = 100;
            channel->fine_pan = 0x6400;
        }
        break;
    case 0xA: channel->high_offset = static_cast<unsigned char>(n); break;
    case 0xC:
        channel->note_cut_countdown = static_cast<unsigned char>(n);
        if (n == 0) {
            if (it_xm_rules(sigdata))
                channel->volume = 0;
            else
                channel->note_cut_countdown = 1;
        }
        break;
    case 0xF: channel->active_macro = static_cast<unsigned char>(n); break;
    default: break;  // the course's (loops, delays), or no command
    }
}

// v has been through the memory W shares with T, which the course step keeps.
void global_volume_slide(vesk_it_sigrenderer *sigrenderer, unsigned char v) {
    // XM global volumes count 0..64 against the 0..128 here, so its per-tick
    // slides take double steps (the fine steps are left as given).
    int scale = it_xm_rules(sigrenderer->sigdata) ? 2 : 1;
    volume_slide(v, sigrenderer->global_volume, sigrenderer->global_volume_slide, 128, scale);
}

void envelope_position(vesk_it_channel *channel, unsigned char v) {
    vesk_it_voice *voice = channel->voice;
    if (!voice || !voice->env_instrument) return;
    const vesk_it_envelope &envelope = voice->env_instrument->volume_envelope;
    if (!(envelope.flags & VESK_IT_ENV_ON)) return;
    // Keeps the node index at 24 or below, whatever count the instrument holds.
    int nodes = std::min<int>(envelope.n_nodes, 25);
    if (nodes == 0) return;  // no node to stand on
    // A position past the last node stands on that node.
    int tick = std::min<int>(v, envelope.node_t[nodes - 1]);
    int next = 0;
    if (tick > envelope.node_t[0]) {
        next = nodes - 1;
        // Looks for the first node at or after the tick. With nodes at ticks 0, 10 and 30, a v of
        // 12 gives node 2, a v of 10 gives node 1, and a v of 200 is first cut to 30 and gives
        // node 2.
        for (int k = 1; k < nodes; ++k) {
            if (envelope.node_t[k] >= tick) {
                next = k;
                break;
            }
        }
    }
    voice->vol_env.tick = tick;
    voice->vol_env.next_node = next;
    // Works from the tick and node in the voice's state, so both must be set before it.
    it_envelope_value(&envelope, &voice->vol_env);
}

// One effect on the first tick; returns 1 when playback must stop.
int first_tick_effect(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, const vesk_it_entry *entry,
                      int loop_jumped) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const bool xm = it_xm_rules(sigdata), mod = it_mod_rules(sigdata);
    vesk_it_voice *voice = channel->voice;
    unsigned char v = entry->effectvalue;
    // Speed, breaks, tempo, fine delays and the memory T shares with W steer
    // the song; the sound's part of the same effects follows.
    if (it_course_effect(sigrenderer, channel, entry->effect, v, loop_jumped)) return 1;
    switch (entry->effect) {
    case VESK_IT_VOLSLIDE_VIBRATO:
        if (voice) {
            voice->vibrato_speed = channel->last_vibrato_speed;
            voice->vibrato_depth = channel->last_vibrato_depth;
            ++voice->vibrato_count;
        }
        note_volume_slide(sigdata, channel, v);
        break;
    case VESK_IT_VOLUME_SLIDE:
    case VESK_IT_VOLSLIDE_TONEPORTA: note_volume_slide(sigdata, channel, v); break;
    case VESK_IT_PORTAMENTO_DOWN: portamento(sigdata, channel, v, -1); break;
    case VESK_IT_PORTAMENTO_UP: portamento(sigdata, channel, v, +1); break;
    case VESK_IT_VIBRATO: vibrato(sigdata, channel, v, false); break;
    case VESK_IT_FINE_VIBRATO: vibrato(sigdata, channel, v, true); break;
    case VESK_IT_TREMOR: tremor(sigdata, channel, v); break;
    case VESK_IT_ARPEGGIO:
        if (!xm) v = it_remembered(v, channel->last_arpeggio);
        channel->arpeggio = v;
        break;
    case VESK_IT_SET_CHANNEL_VOLUME:
        if (xm)
            channel->volume = std::min<unsigned char>(v, 64);
        else
            channel->channel_volume = std::min<unsigned char>(v, 64);
        if (voice) voice->channel_volume = channel->channel_volume;
        break;
    case VESK_IT_CHANNEL_VOLUME_SLIDE:
        v = it_remembered(v, channel->last_channel_volume_slide);
        // Only a fine slide reaches the voice now; the per-tick slides pass
        // their steps on as they go.
        if (volume_slide(v, channel->channel_volume, channel->channel_volume_slide, 64, 1) && voice)
            voice->channel_volume = channel->channel_volume;
        break;
    case VESK_IT_SET_SAMPLE_OFFSET: sample_offset(sigdata, channel, entry, v); break;
    case VESK_IT_PANNING_SLIDE: pan_slide(sigdata, channel, v); break;
    case VESK_IT_RETRIGGER_NOTE: retrigger(sigdata, channel, entry, v); break;
    case VESK_IT_TREMOLO: tremolo(channel, v); break;
    case VESK_IT_S: s_command(sigrenderer, channel); break;
    case VESK_IT_SET_GLOBAL_VOLUME: sigrenderer->global_volume = std::min<unsigned char>(v, 128); break;
    case VESK_IT_GLOBAL_VOLUME_SLIDE: global_volume_slide(sigrenderer, channel->last_tempo_global_slide); break;
    case VESK_IT_SET_PANNING:
        if (xm) {
            channel->fine_pan = static_cast<uint16_t>(v * 64 + 32);
        } else {
            channel->pan = static_cast<unsigned char>((v + 2) >> 2);
            channel->fine_pan = static_cast<uint16_t>(channel->pan * 256);
        }
        break;
    case VESK_IT_MIDI_MACRO: it_send_midi_macro(sigrenderer, channel, v); break;
    case VESK_IT_XM_PORTAMENTO_DOWN:
        if (!mod) v = it_remembered(v, channel->last_arpeggio);
        if (voice) channel->portamento -= v * 16;
        break;
    case VESK_IT_XM_PORTAMENTO_UP:
        if (!mod) v = it_remembered(v, channel->last_portamento);
        if (voice) channel->portamento += v * 16;
        break;
    case VESK_IT_XM_FINE_VOLSLIDE_DOWN:
        v = it_remembered(v, channel->last_xm_fine_volslide_down);
        channel->volume = volume_down(channel->volume, v, 64);
        break;
    case VESK_IT_XM_FINE_VOLSLIDE_UP:
        v = it_remembered(v, channel->last_xm_fine_volslide_up);
        channel->volume = volume_up(channel->volume, v, 64);
        break;
    case VESK_IT_XM_RETRIGGER_NOTE:
        channel->xm_retrig = v;
        channel->retrig_countdown = v;
        if (v == 0 && voice) it_voice_restart(voice, 0);
        break;
    case VESK_IT_XM_KEY_OFF:
        channel->key_off_countdown = v;
        if (v == 0) it_xm_key_off(sigdata, channel);
        break;
    case VESK_IT_XM_SET_ENVELOPE_POSITION: envelope_position(channel, v); break;
    default: break;  // the course's alone, tone portamento, panbrello: elsewhere or nowhere
    }
    return 0;
}

}  // namespace

void it_volume_column_after_effects(vesk_it_channel *channel, unsigned char volpan) {
    int v = volpan;
    if (v >= 85 && v <= 104) {
        bool up = v <= 94;
        unsigned char d = it_remembered(static_cast<unsigned char>(v - (up ? 85 : 95)), channel->last_volcol_slide);
        channel->volume_slide = static_cast<signed char>(up ? d : -d);
    } else if (v >= 105 && v <= 124) {
        bool up = v >= 115;
        unsigned char d =
            it_remembered(static_cast<unsigned char>((v - (up ? 115 : 105)) * 4), channel->last_portamento);
        channel->portamento += (up ? 16 : -16) * d;
    } else if (v >= 203 && v <= 212) {
        int d = v - 203;
        unsigned char depth = channel->last_vibrato_depth;
        if (d) {
            depth = static_cast<unsigned char>(d * 4);
            channel->last_vibrato_depth = depth;
        }
        if (vesk_it_voice *voice = channel->voice) {
            voice->vibrato_speed = channel->last_vibrato_speed;
            voice->vibrato_depth = depth;
            ++voice->vibrato_count;
        }
    }
}

int it_process_effects(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry *entry, int loop_jumped) {
    // Entries naming a channel outside the array are ignored, which must come before the array is
    // indexed.
    if (entry->channel >= VESK_IT_N_CHANNELS) return 0;
    vesk_it_channel *channel = &sigrenderer->channel[entry->channel];
    if ((entry->mask & VESK_IT_ENTRY_EFFECT) && entry->effect >= 1 && entry->effect <= 33) {
        if (first_tick_effect(sigrenderer, channel, entry, loop_jumped)) return 1;
    }
    // XM volume columns were handled in full before the effects (xm_volume_column), and their
    // values mean other things than the ranges tested below.
    if (it_xm_rules(sigrenderer->sigdata)) return 0;
    // Comes last, so a volume slide in the column replaces the one the effect set, while
    // portamentos of both add up.
    if (entry->mask & VESK_IT_ENTRY_VOLPAN) it_volume_column_after_effects(channel, entry->volpan);
    return 0;
}

}  // namespace vesk
