// Checkpoints and the initial run-through that measures a song's length,
// and the calls that start a playback state at an order and wrap it as a
// renderer.
#include "core/memory.h"
#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

// A checkpoint every 30 seconds of song time, in 65536ths of a second.
constexpr long checkpoint_interval = 30L * 65536;

// The run-through stops after two hours of song time even when the song
// never loops (pattern loops that keep jumping back into each other, rows
// frozen by a speed of 0 under IT rules): the length is then the time
// reached. Two hours, 471859200 units, fit a 32-bit long.
constexpr long runthrough_limit = 240 * checkpoint_interval;

// The run-through's work grows with the voices it advances: it stops taking
// checkpoints once it has advanced this many voices by one tick each (some
// 22 minutes of 64 voices at 50 ticks a second), and measures the rest of
// the song without voices, which never steer it: the orders, rows, speeds
// and tempos come from the patterns and the channels' effect memories
// alone.
constexpr int64_t voice_tick_budget = int64_t(1) << 22;

void free_checkpoints(vesk_it_checkpoint *checkpoint) {
    while (checkpoint) {
        vesk_it_checkpoint *next = checkpoint->next;
        _vesk_it_end_sigrenderer(checkpoint->sigrenderer);
        release(checkpoint);
        checkpoint = next;
    }
}

// A saved state carries no callbacks; the run-through's live state does.
void drop_callbacks(vesk_it_sigrenderer *sigrenderer) {
    release(sigrenderer->callbacks);
    sigrenderer->callbacks = nullptr;
}

// Frees every voice of the state.
void drop_voices(vesk_it_sigrenderer *sigrenderer) { it_free_voices(sigrenderer); }

// The length of the song from the state at `time` on, measured without
// voices: `live` (which this ends) plays until it stops or the run-through's
// limit is reached.
long measure_without_voices(vesk_it_sigrenderer *live, long time) {
    drop_voices(live);
    // The voices a tick starts go before anything mixes them.
    it_generate_watch watch;
    watch.after_tick = drop_voices;
    while (time < runthrough_limit) {
        const long played = it_generate_samples_watched(live, 0.0f, 1.0f, checkpoint_interval, nullptr, &watch);
        time += played;
        if (played < checkpoint_interval) break;
    }
    _vesk_it_end_sigrenderer(live);
    return time;
}

}  // namespace

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API long vesk_it_build_checkpoints(vesk_it_sigdata *sigdata) {
    using namespace vesk;
    if (!sigdata) return 0;
    free_checkpoints(sigdata->checkpoint);
    sigdata->checkpoint = nullptr;

    auto *node = static_cast<vesk_it_checkpoint *>(allocate_zeroed(1, sizeof(vesk_it_checkpoint)));
    if (!node) return 0;
    node->time = 0;
    node->sigrenderer = it_init_sigrenderer_at_order(sigdata, 0, 0);
    if (!node->sigrenderer) {
        release(node);
        return 0;
    }
    // The run-through stops at the first song loop or XM speed-zero command.
    node->sigrenderer->callbacks->loop = vesk_it_callback_terminate;
    node->sigrenderer->callbacks->xm_speed_zero = vesk_it_callback_terminate;
    sigdata->checkpoint = node;

    // Voices advanced over one stretch between ticks each, summed.
    it_generate_watch watch;
    for (;;) {
        // The live state plays on from a copy; the node keeps its state as
        // it was, without the callbacks, which pass to the copy.
        vesk_it_callbacks *callbacks = node->sigrenderer->callbacks;
        node->sigrenderer->callbacks = nullptr;
        vesk_it_sigrenderer *live = it_dup_sigrenderer(node->sigrenderer, 0, callbacks);
        if (!live) return node->time;
        if (watch.voices_mixed >= voice_tick_budget) return measure_without_voices(live, node->time);

        const long played = it_generate_samples_watched(live, 0.0f, 1.0f, checkpoint_interval, nullptr, &watch);
        if (played < checkpoint_interval) {
            _vesk_it_end_sigrenderer(live);
            return node->time + played;
        }

        auto *next = static_cast<vesk_it_checkpoint *>(allocate_zeroed(1, sizeof(vesk_it_checkpoint)));
        if (!next) {
            _vesk_it_end_sigrenderer(live);
            return node->time + checkpoint_interval;
        }
        next->time = node->time + checkpoint_interval;
        it_trim_voice_pool(live);  // a saved state keeps no spare voices
        next->sigrenderer = live;
        node->next = next;
        node = next;
        if (node->time >= runthrough_limit) {
            drop_callbacks(node->sigrenderer);
            return node->time;
        }
    }
}

VESK_API void vesk_it_do_initial_runthrough(kiv *k) {
    vesk_it_sigdata *sigdata = kiv_get_it_sigdata(k);
    if (sigdata) kiv_set_length(k, vesk_it_build_checkpoints(sigdata));
}

VESK_API kiv_sigrenderer *kiv_encapsulate_it_sigrenderer(vesk_it_sigrenderer *it_sr, int n_channels, long pos) {
    return kiv_encapsulate_raw_sigrenderer(it_sr, &_vesk_sigtype_it, n_channels, pos);
}

VESK_API kiv_sigrenderer *vesk_it_start_at_order(kiv *k, int n_channels, int startorder) {
    vesk_it_sigrenderer *sigrenderer = vesk::it_init_sigrenderer_at_order(kiv_get_it_sigdata(k), n_channels, startorder);
    if (!sigrenderer) return nullptr;
    return kiv_encapsulate_it_sigrenderer(sigrenderer, n_channels, 0);
}

VESK_END_DECLS
