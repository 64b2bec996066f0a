// The per-tick effects: on every tick of a row after its first, the slides,
// tremor, arpeggio, retrigger and pitch slides set up by the row's first tick.
#include "player/course.h"
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

// A byte-wide sum kept within 0..top: a sum that leaves the range (byte
// wrap included) sticks at the end the slide heads for.
unsigned char slid_byte(unsigned char value, int slide, int top) {
    // For both tops used here, 64 and 128, a slide of at most 127 either way cannot wrap back into
    // the range from a value within it, so the one test catches both ends. With top 64, 60 + 10 =
    // 70 gives 64, and 2 - 5 wraps to 253 and gives 0.
    unsigned char sum = static_cast<unsigned char>(value + slide);
    if (sum <= top) return sum;
    return static_cast<unsigned char>(slide > 0 ? top : 0);
}

// XM rules slide only fine_pan, by 64 per unit, and leave pan as it was; the other rules step pan
// itself and rebuild fine_pan as pan * 256.
void channel_pan_slide(const vesk_it_sigdata *sigdata, vesk_it_channel *channel) {
    int slide = channel->pan_slide;
    if (slide == 0 || channel->pan > 64) return;  // surround is left alone
    if (it_xm_rules(sigdata)) {
        if (slide == -128) {  // the XM volume column's "hard left"
            channel->fine_pan = 32;
            return;
        }
        int pan = channel->fine_pan + slide * 64;
        // The sum is still an int here, so a negative one is caught before the 16-bit store. The
        // ends lie 32 inside 0 and 64 * 256 = 16384, the upper one being 0x3FE0 = 16352.
        if (pan <= 31) pan = 32;
        if (pan > 0x3FE0) pan = 0x3FE0;
        channel->fine_pan = static_cast<uint16_t>(pan);
        return;
    }
    int pan = channel->pan + slide;
    if (pan < 0) pan = 0;
    if (pan > 64) pan = 64;
    channel->pan = static_cast<unsigned char>(pan);
    channel->fine_pan = static_cast<uint16_t>(pan * 256);
}

// Moves the voice toward the channel's tone-portamento target.
void tone_portamento(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, vesk_it_voice *voice) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    const int32_t speed = channel->toneporta_speed;
    if (sigdata->flags & VESK_IT_LINEAR_SLIDES) {
        // Pitches count 1/256 semitones from note 60. The note stays and slide carries the whole
        // distance: note 62 with slide 100 stands at 612, and speed 500 toward note 64 (1024)
        // overshoots at 1112, so slide becomes 1024 - 512 = 512.
        const int64_t base = (static_cast<int64_t>(voice->note) - 60) * 256;
        const int64_t target = (static_cast<int64_t>(channel->toneporta_target) - 60) * 256;
        int64_t pitch = base + voice->slide;
        if (pitch > target) {
            pitch -= speed;
            if (pitch < target) {
                pitch = target;
                // 255 fails the "< 120" test in it_update_effects, which ends the portamento until
                // a new target is set.
                channel->toneporta_target = 255;
            }
        } else if (pitch < target) {
            pitch += speed;
            if (pitch > target) {
                pitch = target;
                channel->toneporta_target = 255;
            }
        }
        voice->slide = it_saturating_add(0, pitch - base);
        return;
    }
    // Amiga periods, scaled so that the sample's period at note 60 is 1.
    const float frequency_scale = static_cast<float>(voice->sample->C5_speed) * (1.0f / 57272724.0f);
    it_pitch_memos *memos = it_pitch_memos_of(sigrenderer);
    const float note_period = it_semitone_power(memos, 60 - voice->note);
    const float target_period = it_semitone_power(memos, 60 - channel->toneporta_target);
    const float period = note_period - static_cast<float>(voice->slide) * frequency_scale;
    bool reached;
    // A smaller period is a higher pitch, so a target period below the current one raises slide.
    // Equality also goes this way, and the step past the target then counts as reached.
    if (target_period <= period) {
        voice->slide = it_saturating_add(voice->slide, speed);
        reached = note_period - static_cast<float>(voice->slide) * frequency_scale < target_period;
    } else {
        voice->slide = it_saturating_add(voice->slide, -static_cast<int64_t>(speed));
        reached = note_period - static_cast<float>(voice->slide) * frequency_scale > target_period;
    }
    // Unlike the linear branch, arrival here moves the voice onto the target note itself and drops
    // the slide.
    if (reached) {
        voice->slide = 0;
        voice->note = channel->toneporta_target;
        channel->toneporta_target = 255;
    }
}

// The volume change of an IT retrigger by the upper nibble of its value.
unsigned char retriggered_volume(unsigned char volume, int change) {
    // The zeros at 6, 7, 14 and 15 are never read, as the switch handles those; at 0 and 8 they
    // leave the volume alone.
    static const signed char steps[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
    int result;
    switch (change) {
    case 6: result = 2 * volume / 3; break;
    case 7: result = volume / 2; break;
    case 14: result = 3 * volume / 2; break;
    case 15: result = 2 * volume; break;
    default:
        if (steps[change] < 0) {
            // A drop below 0 wraps to a large byte: 3 - 8 becomes 251, which is above 64 and so
            // gives 0.
            unsigned char lowered = static_cast<unsigned char>(volume + steps[change]);
            return lowered > 64 ? 0 : lowered;
        }
        result = volume + steps[change];
        break;
    }
    return static_cast<unsigned char>(result > 64 ? 64 : result);
}

}  // namespace

// Bit 7 marks tremor as on, bit 6 the audible phase, and the low bits count down. A phase lasts
// one tick more than its nibble: last_tremor 0x21 runs C2, C1, C0, then 81, 80. Without a voice
// the count stands still.
void it_update_tremor(vesk_it_channel *channel) {
    if (!(channel->tremor_state & 0x80) || !channel->voice) return;
    if (channel->tremor_state == 0x80)  // silent phase over
        channel->tremor_state = static_cast<unsigned char>(0xC0 | (channel->last_tremor >> 4));
    else if (channel->tremor_state == 0xC0)  // audible phase over
        channel->tremor_state = static_cast<unsigned char>(0x80 | (channel->last_tremor & 0x0F));
    else
        --channel->tremor_state;
}

void it_update_retrigger(vesk_it_channel *channel) {
    if (channel->xm_retrig) {
        // The countdown drops before the test, so one left at 0 fires at once, and an interval of
        // 3 fires on every third call.
        if (--channel->retrig_countdown <= 0) {
            if (channel->voice) it_voice_restart(channel->voice, 0);
            channel->retrig_countdown = channel->xm_retrig;
        }
        return;
    }
    const int interval = channel->retrig & 0x0F;
    if (interval == 0) return;
    if (--channel->retrig_countdown > 0) return;
    // The volume changes even when the channel has no voice to restart.
    channel->volume = retriggered_volume(channel->volume, channel->retrig >> 4);
    if (channel->voice) it_voice_restart(channel->voice, 0);
    channel->retrig_countdown = interval;
}

void it_update_effects(vesk_it_sigrenderer *sigrenderer) {
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    if (sigrenderer->global_volume_slide)
        sigrenderer->global_volume = slid_byte(sigrenderer->global_volume, sigrenderer->global_volume_slide, 128);
    it_slide_tempo(sigrenderer);
    it_count_work(sigrenderer, std::popcount(it_active_channels(sigrenderer)) * it_work::channel);
    // Every per-tick value is 0 on the other channels.
    it_for_each_bit(it_active_channels(sigrenderer), [&](int c) {
        vesk_it_channel &channel = sigrenderer->channel[c];
        if (channel.xm_volume_slide) channel.volume = slid_byte(channel.volume, channel.xm_volume_slide, 64);
        if (channel.volume_slide) channel.volume = slid_byte(channel.volume, channel.volume_slide, 64);
        channel_pan_slide(sigdata, &channel);
        if (channel.channel_volume_slide) {
            channel.channel_volume = slid_byte(channel.channel_volume, channel.channel_volume_slide, 64);
            // The voice keeps its own channel volume, so the slid value must be handed on; voices
            // in background slots keep theirs.
            if (channel.voice) channel.voice->channel_volume = channel.channel_volume;
        }
        it_update_tremor(&channel);
        // Rotates three nibbles left by one, so the next offset comes round each tick: 0x470,
        // 0x704, 0x047, then 0x470 again.
        channel.arpeggio = ((channel.arpeggio >> 8) | (channel.arpeggio << 4)) & 0xFFF;
        it_update_retrigger(&channel);
        if (vesk_it_voice *voice = channel.voice) {
            // The plain slide comes first, so tone portamento measures its distance from the pitch
            // already moved.
            voice->slide = it_saturating_add(voice->slide, channel.portamento);
            if (channel.toneporta_speed != 0 && channel.toneporta_target < 120)
                tone_portamento(sigrenderer, &channel, voice);
        }
    });
    it_advance_vibrato_tremolo(sigrenderer);
}

}  // namespace vesk
