// Mixing the voices of a playback state between two ticks: the voice list
// sorted loudest first, the voice limit, the pan law, the resonant filter's
// detour through a temporary buffer, click bracketing around every audible
// run, and freeing the voices that ended.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/memory.h"
#include "mixing/resampler.h"
#include "player/internal.h"

VESK_BEGIN_DECLS
VESK_API int vesk_it_max_to_mix = 64;
VESK_END_DECLS

namespace vesk {

namespace {

constexpr int max_voices = VESK_IT_N_CHANNELS + VESK_IT_N_BACKGROUND_VOICES;
constexpr int32_t open_cutoff = 0x7F00;

int sample_width(const vesk_it_sample *sample) { return (sample->flags & VESK_IT_SAMPLE_16BIT) ? 16 : 8; }

bool stereo_sample(const vesk_it_sample *sample) { return sample->flags & VESK_IT_SAMPLE_STEREO; }

// A volume that is not a number is heard as silence.
float sane_volume(float volume) { return std::isnan(volume) ? 0.0f : volume; }

// The volumes of an audible run, left then right (a mono output uses the
// first alone when the sample is mono).
struct run_volumes {
    float left, right;
};

run_volumes pan_law(const vesk_it_sigrenderer *sigrenderer, const vesk_it_voice *voice, float v, bool stereo_mix) {
    int32_t pan = it_voice_pan(voice);
    bool surround = pan > 0x4000;
    bool stereo_source = stereo_sample(voice->sample);
    // s runs from -1 (hard left) to 1 (hard right) at full separation.
    int64_t spread = static_cast<int64_t>(pan - 0x2000) * sigrenderer->sigdata->pan_separation;
    float s = static_cast<float>(spread) * 0x1p-20f;
    if (stereo_mix) {
        if (surround) return {v, -v};
        float left = (1.0f - s) * v;
        return {left, (v + v) - left};
    }
    if (!stereo_source) return {v, 0.0f};
    if (surround) return {v * 0.5f, v * 0.5f};
    float half = 0.5f * v;
    float left = (1.0f - s) * half;
    return {left, v - left};
}

// Peeks the frame that the next run would add first: one value for a mono
// mix, two for a stereo one.
void peek(int width, vesk_resampler *resampler, bool stereo_source, bool stereo_mix, run_volumes volumes,
          vesk_sample output[2]) {
    if (stereo_mix) {
        if (stereo_source)
            vesk_resample_get_current_sample_n_2_2(width, resampler, volumes.left, volumes.right, output);
        else
            vesk_resample_get_current_sample_n_1_2(width, resampler, volumes.left, volumes.right, output);
    } else {
        if (stereo_source)
            vesk_resample_get_current_sample_n_2_1(width, resampler, volumes.left, volumes.right, output);
        else
            vesk_resample_get_current_sample_n_1_1(width, resampler, volumes.left, output);
    }
}

long resample(int width, vesk_it_voice *voice, bool stereo_source, bool stereo_mix, run_volumes volumes,
              vesk_sample *destination, long frames, float step) {
    vesk_resampler *resampler = &voice->resampler;
    // A voice on a loop callback plays through the runs that fold a short
    // loop themselves; the passes they fold count in its skipped time as
    // the callback's do.
    LoopShape shape;
    if (it_bounds_loop_shape(resampler->bounds_callback, shape)) {
        LoopRunReport report;
        long produced = resample_short_loop_n(width, stereo_source ? 2 : 1, stereo_mix ? 2 : 1, resampler, destination,
                                              frames, volumes.left, volumes.right, step, shape, report);
        it_voice_add_loop_passes(voice, shape, report.passes);
        return produced;
    }
    if (stereo_mix) {
        if (stereo_source)
            return vesk_resample_n_2_2(width, resampler, destination, frames, volumes.left, volumes.right, step);
        return vesk_resample_n_1_2(width, resampler, destination, frames, volumes.left, volumes.right, step);
    }
    if (stereo_source)
        return vesk_resample_n_2_1(width, resampler, destination, frames, volumes.left, volumes.right, step);
    return vesk_resample_n_1_1(width, resampler, destination, frames, volumes.left, step);
}

void record_clicks(vesk_click_remover **cr, bool stereo_mix, long position, const vesk_sample value[2], bool negate) {
    int outputs = stereo_mix ? 2 : 1;
    for (int i = 0; i < outputs; i++) {
        int32_t jump = negate ? static_cast<int32_t>(0u - static_cast<uint32_t>(value[i])) : value[i];
        vesk_record_click(cr[i], position, jump);
    }
}

// The output rate for the filter: 65536 over the time step, truncated, and
// held to a positive 32-bit value whatever the step (0, negative, tiny or not
// a number).
int32_t filter_rate(float delta) {
    float rate = 65536.0f / delta;
    if (!(rate >= 1.0f)) return 1;
    if (rate >= 2147483647.0f) return 2147483647;
    return static_cast<int32_t>(rate);
}

void clear_filter_state(vesk_it_voice *voice) {
    voice->filter_state[0][0] = voice->filter_state[0][1] = 0;
    voice->filter_state[1][0] = voice->filter_state[1][1] = 0;
}

bool is_ended(const vesk_it_voice *voice) { return voice->flags & VESK_IT_VOICE_ENDED; }

// A background voice keeps for good the volume, channel volume, tremolo,
// stretch and loop callback it had when it left its channel; only its
// envelopes and fadeout go on, and they can only end it, at a tick that does
// not depend on where it plays. When those values silence it and its stretch
// loops for ever, it can never be heard nor reach the end of its sample, so
// its position no longer matters: it needs no advance.
bool silent_for_good(const vesk_it_voice *voice) {
    const bool background = !voice->channel || voice->channel->voice != voice;
    const int32_t heard = voice->volume * 32 + voice->tremolo_depth * it_sine[voice->tremolo_pos];
    return background && (heard <= 0 || voice->channel_volume == 0) && voice->resampler.direction != 0 &&
           it_bounds_folds_passes(voice->resampler.bounds_callback);
}

// A stable merge sort, loudest first, that allocates nothing: equal volumes
// keep channel voices in channel order ahead of background voices in slot
// order.
void sort_loudest_first(it_voice_entry *list, int count) {
    it_voice_entry scratch[max_voices];
    it_voice_entry *from = list, *to = scratch;
    for (int width = 1; width < count; width *= 2) {
        for (int low = 0; low < count; low += 2 * width) {
            int middle = std::min(low + width, count), high = std::min(low + 2 * width, count);
            int left = low, right = middle, out = low;
            while (left < middle && right < high)
                to[out++] = it_compare_voice_volume(from[right], from[left]) < 0 ? from[right++] : from[left++];
            while (left < middle) to[out++] = from[left++];
            while (right < high) to[out++] = from[right++];
        }
        std::swap(from, to);
    }
    if (from != list) std::copy(from, from + count, list);
}

}  // namespace

int32_t it_voice_pan(const vesk_it_voice *voice) {
    int32_t pan = voice->fine_pan;
    if (pan > 0x4000) return pan;
    const vesk_it_instrument *instrument = voice->env_instrument;
    if (instrument && (instrument->pan_envelope.flags & VESK_IT_ENV_ON)) {
        // The envelope reaches as far as the nearer edge, in both directions.
        int32_t e = voice->pan_env.value;
        if (pan > 0x2000)
            pan += ((0x4000 - pan) * e) >> 13;
        else
            pan += (pan * e) >> 13;
        // Node values beyond -32..32 (damaged data) would push the pan past
        // an edge, and past the right edge into surround.
        pan = std::clamp(pan, 0, 0x4000);
    }
    return pan;
}

int it_compare_voice_volume(const it_voice_entry &a, const it_voice_entry &b) {
    float va = sane_volume(a.volume), vb = sane_volume(b.volume);
    if (va > vb) return -1;
    if (va < vb) return 1;
    return 0;
}

int64_t it_render_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_voice *voice, float volume, float step,
                        int64_t offset, int64_t size, vesk_sample **samples, int store_next, int *left_to_mix) {
    const vesk_it_sample *sample = voice->sample;
    vesk_resampler *resampler = &voice->resampler;
    int width = sample_width(sample);
    bool stereo_source = stereo_sample(sample);
    long frames = static_cast<long>(size);

    volume = sane_volume(volume);
    if (*left_to_mix <= 0 || !samples) volume = 0;

    int64_t produced;
    if (volume == 0 && silent_for_good(voice)) {
        produced = size;
    } else if (volume == 0) {
        // Advance without output, so that position, loops and end progress
        // exactly as if heard; the loop callbacks let it pass whole loop
        // passes at once.
        vesk_resample_bounds_callback callback = resampler->bounds_callback;
        produced = advance_silently_n(width, stereo_source ? 2 : 1, resampler, frames, step,
                                      it_bounds_folds_passes(callback) ? callback : nullptr);
    } else {
        bool stereo_mix = sigrenderer->n_channels == 2;
        int frame_elements = stereo_mix ? 2 : 1;
        run_volumes volumes = pan_law(sigrenderer, voice, volume, stereo_mix);
        vesk_sample *destination = samples[0] + offset * frame_elements;
        vesk_click_remover **cr = sigrenderer->click_remover;
        vesk_sample value[2] = {0, 0};

        if (cr) {
            peek(width, resampler, stereo_source, stereo_mix, volumes, value);
            record_clicks(cr, stereo_mix, static_cast<long>(offset), value, false);
        }
        produced = resample(width, voice, stereo_source, stereo_mix, volumes, destination, frames, step);
        if (store_next) {
            peek(width, resampler, stereo_source, stereo_mix, volumes, value);
            for (int i = 0; i < frame_elements; i++) destination[produced * frame_elements + i] = value[i];
        }
        if (cr) {
            peek(width, resampler, stereo_source, stereo_mix, volumes, value);
            record_clicks(cr, stereo_mix, static_cast<long>(offset + produced), value, true);
        }
        --*left_to_mix;
    }

    if (resampler->direction == 0) voice->flags |= VESK_IT_VOICE_ENDED;
    return produced;
}

namespace {

// One mixing call into a buffer whose first pointer holds the mix: frames
// interleaved left/right for a stereo state, consecutive for a mono one.
// Frees every voice that has ended by the end of it; returns the number of
// voices it went through.
int mix_voices(vesk_it_sigrenderer *sigrenderer, int64_t offset, int64_t size, vesk_sample **samples, float volume,
               float delta) {
    int left_to_mix = vesk_it_max_to_mix;
    int32_t model_flags = sigrenderer->sigdata->flags;
    bool stereo_mix = sigrenderer->n_channels == 2;
    int mix_channels = stereo_mix ? 2 : 1;

    it_voice_entry list[max_voices];
    int n_voices = 0;
    auto add = [&](vesk_it_voice *voice, int holder) {
        float mixing = volume != 0 ? sane_volume(it_voice_volume(sigrenderer, voice, volume)) : 0.0f;
        list[n_voices++] = {voice, mixing, holder};
    };
    // Channel voices that ended before this call are not mixed, only freed.
    int ended_before[VESK_IT_N_CHANNELS];
    int n_ended_before = 0;
    it_for_each_bit(it_bookkeeping(sigrenderer).voice_channels, [&](int c) {
        vesk_it_voice *voice = sigrenderer->channel[c].voice;
        if (is_ended(voice))
            ended_before[n_ended_before++] = c;
        else
            add(voice, c);
    });
    it_for_each_background_slot(sigrenderer, [&](int slot) {
        add(sigrenderer->voice[slot], VESK_IT_N_CHANNELS + slot);
    });

    if (volume != 0) sort_loudest_first(list, n_voices);

    // Made at the first filtered voice that is heard, freed at the end.
    vesk_sample **temporary = nullptr;
    it_pitch_memos *memos = n_voices ? it_pitch_memos_of(sigrenderer) : nullptr;
    for (int i = 0; i < n_voices; i++) {
        vesk_it_voice *voice = list[i].voice;
        float step = delta * voice->delta;
        int32_t cutoff = voice->filter_cutoff * 256;
        it_modulation_memos *voice_memos = memos ? &memos->modulation[list[i].holder] : nullptr;
        it_apply_pitch_modulation(model_flags, voice, step, cutoff, voice_memos);

        // A voice once filtered stays filtered with its last settings.
        if (cutoff != open_cutoff || voice->filter_resonance != 0) {
            voice->active_filter_cutoff = static_cast<uint16_t>(cutoff);
            voice->active_filter_resonance = voice->filter_resonance;
        }

        bool filtered = voice->active_filter_cutoff != open_cutoff || voice->active_filter_resonance != 0;
        if (list[i].volume == 0 || !filtered) {
            clear_filter_state(voice);
            if (!is_ended(voice))
                it_render_voice(sigrenderer, voice, list[i].volume, step, offset, size, samples, 0, &left_to_mix);
            continue;
        }

        if (!temporary) temporary = allocate_sample_buffer(mix_channels, static_cast<long>(size + 1));
        if (!temporary) {
            if (!is_ended(voice)) it_render_voice(sigrenderer, voice, 0.0f, step, 0, size, nullptr, 0, &left_to_mix);
            continue;
        }
        vesk_silence(temporary[0], static_cast<long>((size + 1) * mix_channels));

        // The filter records the clicks of the filtered output, so the run
        // into the temporary buffer records none.
        vesk_click_remover **cr = sigrenderer->click_remover;
        sigrenderer->click_remover = nullptr;
        int64_t produced = is_ended(voice) ? 0
                                           : it_render_voice(sigrenderer, voice, list[i].volume, step, 0, size,
                                                             temporary, 1, &left_to_mix);
        sigrenderer->click_remover = cr;

        int32_t rate = filter_rate(delta);
        if (stereo_mix) {
            for (int side = 0; side < 2; side++) {
                it_filter(cr ? cr[side] : nullptr, voice->filter_state[side], samples[0] + side, offset,
                          temporary[0] + side, produced, 2, rate, voice->active_filter_cutoff,
                          voice->active_filter_resonance);
            }
        } else {
            it_filter(cr ? cr[0] : nullptr, voice->filter_state[0], samples[0], offset, temporary[0],
                      produced, 1, rate, voice->active_filter_cutoff, voice->active_filter_resonance);
        }
    }
    destroy_sample_buffer(temporary);
    for (int i = 0; i < n_ended_before; i++) it_free_held_voice(sigrenderer, ended_before[i]);
    for (int i = 0; i < n_voices; i++)
        if (is_ended(list[i].voice)) it_free_held_voice(sigrenderer, list[i].holder);
    return n_voices;
}

}  // namespace

int it_render_voices(vesk_it_sigrenderer *sigrenderer, int64_t offset, int64_t size, vesk_sample **samples,
                     float volume, float delta) {
    if (size < 0) size = 0;
    volume = sane_volume(volume);
    if (!samples) volume = 0;

    if (volume != 0 && sigrenderer->n_channels > 2) {
        // Wider layouts get the mono mix in their first channel, which shares
        // the first pointer with the second channel (frame f at element 2f).
        // The mix is made in a mono buffer laid out like the caller's frames
        // and then added there.
        vesk_sample **mono = allocate_sample_buffer(1, static_cast<long>(offset + size + 1));
        if (mono) {
            vesk_silence(mono[0] + offset, static_cast<long>(size + 1));
            const int voices = mix_voices(sigrenderer, offset, size, mono, volume, delta);
            it_count_work(sigrenderer, voices * it_work::voice);
            vesk_sample *out = samples[0];
            for (int64_t f = offset; f < offset + size; f++)
                out[2 * f] = static_cast<vesk_sample>(static_cast<uint32_t>(out[2 * f]) +
                                                      static_cast<uint32_t>(mono[0][f]));
            destroy_sample_buffer(mono);
            return voices;
        }
        volume = 0;
    }

    const int voices = mix_voices(sigrenderer, offset, size, samples, volume, delta);
    it_count_work(sigrenderer, voices * it_work::voice);
    return voices;
}

}  // namespace vesk
