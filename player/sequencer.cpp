// The sequencer: one tick of song time. The course of the tick (rows,
// patterns, orders, the events that steer them; course.h) with the full note
// and effect steps: a new row's events go to the note and effect steps, the
// other ticks run the per-tick effects and countdowns. Then every channel
// voice's pitch, the envelopes and fadeouts, and the next tick's length on
// the clock.
#include <bit>
#include <cmath>

#include "player/course.h"
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

// The course with everything a played state hears.
struct sequencer_course {
    using event = vesk_it_entry;
    bool xm;

    std::pair<const vesk_it_entry *, const vesk_it_entry *> row_events(vesk_it_sigrenderer *sigrenderer) {
        return it_current_row(sigrenderer);
    }
    void scan(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry &entry, bool &loop_jumped) {
        it_scan(sigrenderer, entry, loop_jumped);
    }
    int play(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry &entry, int loop_jumped) {
        return it_process_note_data(sigrenderer, &entry, loop_jumped);
    }
    // The held-back event's effect is the note delay itself, which cannot
    // ask to stop.
    int play_delayed(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry *entry) {
        return it_process_note_data(sigrenderer, entry, 0);
    }
    int repeat(vesk_it_sigrenderer *sigrenderer, const vesk_it_entry &entry) {
        return it_process_effects(sigrenderer, &entry, 0);
    }
    const vesk_it_entry *delayed_entry(vesk_it_sigrenderer *, const vesk_it_entry &entry) { return &entry; }
    void mark(vesk_it_sigrenderer *sigrenderer, int channel) { it_mark_row_channel(sigrenderer, channel); }
    void update_effects(vesk_it_sigrenderer *sigrenderer) { it_update_effects(sigrenderer); }
    void after_row(vesk_it_sigrenderer *sigrenderer) {
        if (!(sigrenderer->sigdata->flags & VESK_IT_OLD_EFFECTS)) it_advance_vibrato_tremolo(sigrenderer);
    }
    void key_off(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
        it_xm_key_off(sigrenderer->sigdata, channel);
    }
    void note_cut(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
        if (xm)
            channel->volume = 0;
        else
            it_free_channel_voice(sigrenderer, channel);
    }
};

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

}  // namespace

int it_process_tick(vesk_it_sigrenderer *sigrenderer) {
    sequencer_course course{it_xm_rules(sigrenderer->sigdata)};
    if (it_course_tick(sigrenderer, course)) return 1;
    const uint64_t voices = it_bookkeeping(sigrenderer).voice_channels;
    it_count_work(sigrenderer, std::popcount(voices) * it_work::channel);
    it_for_each_bit(voices, [&](int c) { set_voice_pitch(sigrenderer, c); });
    update_voices(sigrenderer);
    advance_clock(sigrenderer);
    return 0;
}

}  // namespace vesk
