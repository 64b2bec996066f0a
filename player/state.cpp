// Creating, copying and freeing playback states. A state owns its voices
// (channel voices and background slots), its click-remover array and its
// callbacks record; it only refers to the model.
#include <cstring>

#include "core/memory.h"
#include "player/internal.h"

namespace vesk {

namespace {

// The sequencer's order walk needs an entry it can play, read from entry 0
// and skipping the 254 "skip" markers.
bool order_list_playable(const vesk_it_sigdata *sigdata) {
    if (!sigdata->order) return false;
    for (int32_t i = 0; i < sigdata->n_orders; i++) {
        int entry = sigdata->order[i];
        if (entry == 254) continue;
        return entry < sigdata->n_patterns;
    }
    return false;
}

// The state keeps the tempo in 8 bits. A tick lasts 2.5 / tempo seconds, so
// a low byte of 0 would leave no tick length: a tempo above 255 becomes the
// fastest one the state can hold, anything else the usual default.
unsigned char initial_tempo(int32_t tempo) {
    unsigned char low = static_cast<unsigned char>(tempo & 0xFF);
    if (low != 0) return low;
    return tempo > 255 ? 255 : 125;
}

void free_voices(vesk_it_sigrenderer *sigrenderer) {
    for (vesk_it_channel &channel : sigrenderer->channel) {
        release(channel.voice);
        channel.voice = nullptr;
    }
    for (vesk_it_voice *&voice : sigrenderer->voice) {
        release(voice);
        voice = nullptr;
    }
}

}  // namespace

vesk_it_sigrenderer *it_init_sigrenderer(vesk_it_sigdata *sigdata, int n_channels, int start_order,
                                         vesk_it_callbacks *callbacks, vesk_click_remover **click_remover) {
    // Negative orders are refused like those past the end; an order equal to
    // n_orders is accepted and plays on from the restart position.
    bool order_valid = sigdata && start_order >= 0 && start_order <= sigdata->n_orders;
    auto *sigrenderer =
        order_valid ? static_cast<vesk_it_sigrenderer *>(allocate_zeroed(1, sizeof(vesk_it_sigrenderer))) : nullptr;
    if (!sigrenderer) {
        release(callbacks);
        vesk_destroy_click_remover_array(n_channels, click_remover);
        return nullptr;
    }

    sigrenderer->sigdata = sigdata;
    sigrenderer->n_channels = n_channels;
    sigrenderer->click_remover = click_remover;
    sigrenderer->callbacks = callbacks;
    sigrenderer->global_volume = static_cast<unsigned char>(sigdata->global_volume & 0xFF);
    sigrenderer->tempo = initial_tempo(sigdata->tempo);

    bool xm_rules = sigdata->flags & VESK_IT_XM_MODE;
    for (int c = 0; c < VESK_IT_N_CHANNELS; c++) {
        vesk_it_channel &channel = sigrenderer->channel[c];
        unsigned char pan = sigdata->channel_pan[c];
        channel.flags = pan >> 7;
        channel.pan = pan & 0x7F;
        channel.fine_pan = static_cast<uint16_t>((pan & 0x7F) << 8);
        channel.volume = xm_rules ? 0 : 64;
        channel.channel_volume = sigdata->channel_volume[c];
        channel.filter_cutoff = 127;
        channel.toneporta_target = 255;
    }

    sigrenderer->speed = sigdata->speed;
    sigrenderer->ticks_left = 1;
    sigrenderer->row_repeats = 1;
    sigrenderer->order = start_order;
    sigrenderer->row = 0;
    sigrenderer->walk_order = start_order - 1;
    sigrenderer->walk_row = 0xFFFE;

    if (!order_list_playable(sigdata)) {
        _vesk_it_end_sigrenderer(sigrenderer);
        return nullptr;
    }
    return sigrenderer;
}

vesk_it_sigrenderer *it_init_sigrenderer_at_order(vesk_it_sigdata *sigdata, int n_channels, int start_order) {
    if (!sigdata) return nullptr;
    auto *callbacks = static_cast<vesk_it_callbacks *>(allocate_zeroed(1, sizeof(vesk_it_callbacks)));
    if (!callbacks) return nullptr;
    vesk_click_remover **click_remover = vesk_create_click_remover_array(n_channels);
    return it_init_sigrenderer(sigdata, n_channels, start_order, callbacks, click_remover);
}

vesk_it_voice *it_dup_voice(const vesk_it_voice *voice, vesk_it_channel *new_channels,
                            const vesk_it_channel *old_channels) {
    if (!voice) return nullptr;
    auto *copy = static_cast<vesk_it_voice *>(allocate_zeroed(1, sizeof(vesk_it_voice)));
    if (!copy) return nullptr;
    *copy = *voice;
    // The voice's channel is found by its index in the old array; a pointer
    // that is not into it (never the case in a sound state) leaves none.
    copy->channel = nullptr;
    for (int c = 0; c < VESK_IT_N_CHANNELS; c++) {
        if (voice->channel == &old_channels[c]) {
            copy->channel = &new_channels[c];
            break;
        }
    }
    copy->resampler.bounds_data = copy;
    return copy;
}

vesk_it_sigrenderer *it_dup_sigrenderer(const vesk_it_sigrenderer *sigrenderer, int n_channels,
                                        vesk_it_callbacks *callbacks) {
    auto *copy = sigrenderer ? static_cast<vesk_it_sigrenderer *>(allocate_zeroed(1, sizeof(vesk_it_sigrenderer)))
                             : nullptr;
    if (!copy) {
        release(callbacks);
        return nullptr;
    }

    copy->sigdata = sigrenderer->sigdata;
    copy->n_channels = n_channels;
    copy->global_volume = sigrenderer->global_volume;
    copy->global_volume_slide = sigrenderer->global_volume_slide;
    copy->tempo = sigrenderer->tempo;
    copy->tempo_slide = sigrenderer->tempo_slide;

    for (int c = 0; c < VESK_IT_N_CHANNELS; c++) {
        copy->channel[c] = sigrenderer->channel[c];
        copy->channel[c].voice = it_dup_voice(sigrenderer->channel[c].voice, copy->channel, sigrenderer->channel);
    }
    for (int slot = 0; slot < VESK_IT_N_BACKGROUND_VOICES; slot++)
        copy->voice[slot] = it_dup_voice(sigrenderer->voice[slot], copy->channel, sigrenderer->channel);

    copy->ticks_left = sigrenderer->ticks_left;
    copy->speed = sigrenderer->speed;
    copy->row_repeats = sigrenderer->row_repeats;
    copy->order = sigrenderer->order;
    copy->row = sigrenderer->row;
    copy->walk_order = sigrenderer->walk_order;
    copy->walk_row = sigrenderer->walk_row;
    copy->break_row = sigrenderer->break_row;
    copy->pattern_rows = sigrenderer->pattern_rows;
    copy->pattern_entries = sigrenderer->pattern_entries;
    copy->entry_pos = sigrenderer->entry_pos;
    copy->pattern_entries_end = sigrenderer->pattern_entries_end;
    copy->time_to_tick = sigrenderer->time_to_tick;
    copy->time_to_tick_frac = sigrenderer->time_to_tick_frac;

    copy->click_remover = nullptr;
    copy->callbacks = callbacks;
    return copy;
}

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API void _vesk_it_end_sigrenderer(void *vsigrenderer) {
    auto *sigrenderer = static_cast<vesk_it_sigrenderer *>(vsigrenderer);
    if (!sigrenderer) return;
    vesk::free_voices(sigrenderer);
    vesk_destroy_click_remover_array(sigrenderer->n_channels, sigrenderer->click_remover);
    vesk::release(sigrenderer->callbacks);
    vesk::release(sigrenderer);
}

VESK_END_DECLS
