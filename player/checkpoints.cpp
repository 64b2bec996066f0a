// Checkpoints and the initial run-through that measures a song's length,
// and the calls that start a playback state at an order and wrap it as a
// renderer.
#include "core/memory.h"
#include "player/events.h"
#include "player/flow.h"
#include "player/internal.h"

namespace vesk {

namespace {

constexpr long checkpoint_interval = it_checkpoint_interval;
constexpr long runthrough_limit = it_runthrough_limit;

// Channels the patterns name: the sequencer's per-tick walk costs them.
int64_t channels_used(const vesk_it_sigdata *sigdata) {
    int highest = -1;
    for (int32_t p = 0; sigdata->pattern && p < sigdata->n_patterns; ++p) {
        const vesk_it_pattern &pattern = sigdata->pattern[p];
        for (int32_t e = 0; pattern.entry && e < pattern.n_entries; ++e)
            if (pattern.entry[e].channel < VESK_IT_N_CHANNELS && pattern.entry[e].channel > highest)
                highest = pattern.entry[e].channel;
    }
    return highest + 1;
}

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

// A light checkpoint keeps what the flow walk follows (position, speed,
// tempo and its slide, pattern loops, the S and tempo memories, the
// channels' notes and instruments) and the rest of the channels and the
// global volume as the full simulation left them. Nothing of the row being
// played is pending in it: no slides, countdowns or delayed notes.
void make_light(vesk_it_sigrenderer *sigrenderer) {
    const signed char tempo_slide = sigrenderer->tempo_slide;
    it_clear_row_values(sigrenderer);
    sigrenderer->tempo_slide = tempo_slide;
    for (vesk_it_channel &channel : sigrenderer->channel) {
        channel.key_off_countdown = 0;
        channel.note_cut_countdown = 0;
        channel.note_delay_countdown = 0;
        channel.delayed_entry = nullptr;
    }
}

// The flow walk's checkpoint sink: appends a light copy of the state after
// the node that context points to, which then points to it.
bool append_light_checkpoint(void *context, const vesk_it_sigrenderer *state, long time) {
    auto **tail = static_cast<vesk_it_checkpoint **>(context);
    auto *next = static_cast<vesk_it_checkpoint *>(allocate_zeroed(1, sizeof(vesk_it_checkpoint)));
    if (!next) return false;
    next->sigrenderer = it_dup_sigrenderer(state, 0, nullptr);
    if (!next->sigrenderer) {
        release(next);
        return false;
    }
    make_light(next->sigrenderer);
    next->time = time;
    (*tail)->next = next;
    *tail = next;
    return true;
}

// The rest of the song by the flow walk from `live`, the run-through's state
// at song time `time` past node, the last checkpoint (live carries the
// callbacks; this ends it).
long walk_rest(vesk_it_sigdata *sigdata, vesk_it_sigrenderer *live, vesk_it_checkpoint *node, long time) {
    drop_voices(live);
    it_flow_summary summary;
    long length = time;
    if (summary.build(sigdata)) length = it_flow_walk(live, summary, time, append_light_checkpoint, &node);
    _vesk_it_end_sigrenderer(live);
    return length;
}

}  // namespace

long it_build_checkpoints_within(vesk_it_sigdata *sigdata, int64_t budget) {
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

    it_generate_watch watch;
    watch.channels = channels_used(sigdata);
    watch.budget = budget;
    for (;;) {
        // The live state plays on from a copy; the node keeps its state as
        // it was, without the callbacks, which pass to the copy.
        vesk_it_callbacks *callbacks = node->sigrenderer->callbacks;
        node->sigrenderer->callbacks = nullptr;
        vesk_it_sigrenderer *live = it_dup_sigrenderer(node->sigrenderer, 0, callbacks);
        if (!live) return node->time;
        const long played = it_generate_samples_watched(live, 0.0f, 1.0f, checkpoint_interval, nullptr, &watch);
        if (watch.over_budget) return walk_rest(sigdata, live, node, node->time + played);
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

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API long vesk_it_build_checkpoints(vesk_it_sigdata *sigdata) {
    return vesk::it_build_checkpoints_within(sigdata, vesk::it_runthrough_work_budget);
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
