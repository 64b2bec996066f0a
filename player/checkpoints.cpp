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

// The flow walk's checkpoint sink: appends a copy of the walk's state after
// the node that context points to, which then points to it. The walk's
// state is light: it holds no voices. What steers the song (position, speed,
// tempo and its slide, pattern loops, pattern and note delays, the memories
// that a 0 reads back, the notes and instruments that decide whether an
// entry is dropped) is exact in it; the rest of the channels and the global
// volume stand as the full simulation left them when its budget ran out.
bool append_light_checkpoint(void *context, const vesk_it_sigrenderer *state, long time) {
    auto **tail = static_cast<vesk_it_checkpoint **>(context);
    auto *next = static_cast<vesk_it_checkpoint *>(allocate_zeroed(1, sizeof(vesk_it_checkpoint)));
    if (!next) return false;
    next->sigrenderer = it_dup_sigrenderer(state, 0, nullptr);
    if (!next->sigrenderer) {
        release(next);
        return false;
    }
    next->time = time;
    (*tail)->next = next;
    *tail = next;
    return true;
}

// The rest of the song by the flow walk from `live`, the run-through's state
// at song time `time` past node, the last checkpoint (live carries the
// callbacks; this ends it). The walk goes on from whichever tick the budget
// ran out at: everything still pending in the row (note delays and the
// entries they hold back, a pattern delay's repeats, the ticks left, a jump
// or break requested) is in the state it takes over.
long walk_rest(vesk_it_sigdata *sigdata, vesk_it_sigrenderer *live, vesk_it_checkpoint *node, long time) {
    it_free_voices(live);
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

    // The row index serves the full simulation and the walk alike; a host may
    // have added patterns since it was built.
    if (it_model_of(sigdata).rows.n_patterns < sigdata->n_patterns) it_index_rows(sigdata);

    it_generate_watch watch;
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
