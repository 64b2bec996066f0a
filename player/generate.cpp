// The signal type "IT  ": its start operation (seeking through the
// checkpoints), its generate operation (blocks cut at tick boundaries) and
// its current-sample operation.
#include <cmath>
#include <cstdint>

#include "core/memory.h"
#include "player/internal.h"

namespace vesk {

namespace {

// The player's clock counts 2^-32 s: time_to_tick in 65536ths of a second
// with time_to_tick_frac below it.
int64_t clock_units(const vesk_it_sigrenderer *sigrenderer) {
    return static_cast<int64_t>(sigrenderer->time_to_tick) * 65536 + sigrenderer->time_to_tick_frac;
}

// Moves the clock on by `samples` output samples of sample_length units each.
void run_clock(vesk_it_sigrenderer *sigrenderer, int64_t samples, int32_t sample_length) {
    const int64_t t = sigrenderer->time_to_tick_frac - samples * sample_length;
    sigrenderer->time_to_tick += static_cast<long>(t >> 16);
    sigrenderer->time_to_tick_frac = static_cast<int32_t>(t & 0xFFFF);
}

// One output sample's length in units of 2^-32 s, rounded in single
// precision; 0 for a step that cannot drive the clock (zero, negative, not a
// number, below 2^-17, or so long that the count would not fit 32 bits).
int32_t sample_length_of(float delta) {
    if (!(delta > 0.0f) || !std::isfinite(delta)) return 0;
    const float units = delta * 65536.0f + 0.5f;
    if (!(units < 2147483648.0f)) return 0;
    return static_cast<int32_t>(units);
}

// Ends playback for good: the host reads order and row -1 from now on.
void stop_playback(vesk_it_sigrenderer *sigrenderer) {
    sigrenderer->order = -1;
    sigrenderer->row = -1;
}

// Plays the state silently for `time` 65536ths of a second: one unit per
// mixed frame (delta 1.0), so voices, loops and envelopes move through the
// same song time as in normal playback. A negative time leaves the first
// tick that much further away, which the renderer then plays as silence.
void play_silently(vesk_it_sigrenderer *sigrenderer, long time) {
    while (time >= sigrenderer->time_to_tick) {
        it_render_voices(sigrenderer, 0, sigrenderer->time_to_tick, nullptr, 0.0f, 1.0f);
        time -= sigrenderer->time_to_tick;
        sigrenderer->time_to_tick = 0;
        // A fresh state carries no callbacks, so nothing can ask to stop
        // here; should it happen all the same, the state stays stopped.
        if (it_process_tick(sigrenderer)) {
            stop_playback(sigrenderer);
            return;
        }
    }
    if (time > 0) it_render_voices(sigrenderer, 0, time, nullptr, 0.0f, 1.0f);
    sigrenderer->time_to_tick -= time;
}

// The last checkpoint strictly before pos, or the first one (time 0).
const vesk_it_checkpoint *checkpoint_before(const vesk_it_checkpoint *checkpoint, long pos) {
    while (checkpoint->next && checkpoint->next->time < pos) checkpoint = checkpoint->next;
    return checkpoint;
}

}  // namespace

void *it_start_sigrenderer(kiv *, void *data, int n_channels, long pos) {
    auto *sigdata = static_cast<vesk_it_sigdata *>(data);
    if (!sigdata) return nullptr;
    auto *callbacks = static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks)));
    if (!callbacks) return nullptr;

    vesk_it_sigrenderer *sigrenderer;
    if (!sigdata->checkpoint) {
        sigrenderer = it_init_sigrenderer(sigdata, n_channels, 0, callbacks,
                                          vesk_create_click_remover_array(n_channels));
        if (!sigrenderer) return nullptr;
    } else {
        const vesk_it_checkpoint *checkpoint = checkpoint_before(sigdata->checkpoint, pos);
        sigrenderer = it_dup_sigrenderer(checkpoint->sigrenderer, n_channels, callbacks);
        if (!sigrenderer) return nullptr;
        // The removers may be missing for want of memory: the state then
        // renders without click removal.
        sigrenderer->click_remover = vesk_create_click_remover_array(n_channels);
        pos -= checkpoint->time;
    }
    play_silently(sigrenderer, pos);
    return sigrenderer;
}

long it_sigrenderer_generate_samples(void *data, float volume, float delta, long size, vesk_sample **samples) {
    return it_generate_samples_watched(static_cast<vesk_it_sigrenderer *>(data), volume, delta, size, samples,
                                       nullptr);
}

long it_generate_samples_watched(vesk_it_sigrenderer *sigrenderer, float volume, float delta, long size,
                                 vesk_sample **samples, it_generate_watch *watch) {
    if (!sigrenderer || sigrenderer->order < 0) return 0;
    const int32_t sample_length = sample_length_of(delta);
    if (sample_length <= 0 || size <= 0) return 0;
    if (!samples || !std::isfinite(volume)) volume = 0.0f;

    int64_t left = size;
    int64_t done = 0;
    // The state counts its own work; the watch adds it up over the calls.
    const int64_t work_before = it_work_done(sigrenderer);
    auto spent = [&] { return watch->spent + it_work_done(sigrenderer) - work_before; };
    for (;;) {
        // Samples that fit before the next tick is due.
        const int64_t before_tick = clock_units(sigrenderer) / sample_length;
        if (left <= before_tick) break;
        it_render_voices(sigrenderer, done, before_tick, samples, volume, delta);
        done += before_tick;
        left -= before_tick;
        run_clock(sigrenderer, before_tick, sample_length);
        if (it_process_tick(sigrenderer)) {
            // Playback ends here: the clicks recorded in this call stay as
            // they are, not removed from the samples made so far.
            stop_playback(sigrenderer);
            if (watch) watch->spent = spent();
            return static_cast<long>(done);
        }
        if (watch && spent() >= watch->budget) {
            watch->spent = spent();
            watch->over_budget = true;
            return static_cast<long>(done);
        }
    }
    it_render_voices(sigrenderer, done, left, samples, volume, delta);
    run_clock(sigrenderer, left, sample_length);
    done += left;
    if (watch) watch->spent = spent();
    if (samples)
        vesk_remove_clicks_array(sigrenderer->n_channels, sigrenderer->click_remover, samples, done,
                                 512.0f / delta);
    return static_cast<long>(done);
}

void it_sigrenderer_get_current_sample(void *data, float, vesk_sample *samples) {
    auto *sigrenderer = static_cast<vesk_it_sigrenderer *>(data);
    if (!sigrenderer || !samples) return;
    vesk_click_remover_get_offset_array(sigrenderer->n_channels, sigrenderer->click_remover, samples);
}

}  // namespace vesk

VESK_BEGIN_DECLS

const kiv_sigtype_desc _vesk_sigtype_it = {
    VESK_SIGTYPE_IT,
    nullptr,  // no load operation: a container's "IT  " signal carries no model
    vesk::it_start_sigrenderer,
    nullptr,  // no parameters
    vesk::it_sigrenderer_generate_samples,
    vesk::it_sigrenderer_get_current_sample,
    _vesk_it_end_sigrenderer,
    _vesk_it_unload_sigdata,
};

VESK_END_DECLS
