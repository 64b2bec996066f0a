// Creating, copying and freeing playback states, and the bookkeeping the
// player keeps beside each: its voice pool and which channels and
// background slots hold voices. A state owns its voices (channel voices and
// background slots, all from its own pool), its click-remover array and its
// callbacks record; it only refers to the model.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "player/course.h"
#include "player/internal.h"

namespace vesk {

// A block of the voice pool: this header, then its voices.
struct alignas(alignof(it_pooled_voice)) it_voice_block {
    it_voice_block *next;
};

namespace {

// The sequencer's order walk needs an entry it can play, read from entry 0
// and skipping the 254 "skip" markers.
bool order_list_playable(const vesk_it_sigdata *sigdata) {
    if (!sigdata->order) return false;
    for (int32_t i = 0; i < sigdata->n_orders; i++) {
        int entry = sigdata->order[i];
        if (entry == it_order_skip) continue;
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

// The pool grows by as many voices as it holds already, within these
// bounds: a state with a few voices keeps a small block, a dense song
// reaches the 256 voices a state can hold in a few steps.
constexpr int32_t smallest_block = 8;
constexpr int32_t largest_block = 64;

constexpr it_power_memo no_power = {0, 1.0f};

it_pooled_voice *block_voices(it_voice_block *block) { return reinterpret_cast<it_pooled_voice *>(block + 1); }

// Adds a block of count voices to the pool's free list, the block's first
// voice first; false for want of memory.
bool grow_pool(it_voice_pool &pool, int32_t count) {
    auto *block = static_cast<it_voice_block *>(
        allocate(sizeof(it_voice_block) + static_cast<std::size_t>(count) * sizeof(it_pooled_voice)));
    if (!block) return false;
    block->next = pool.blocks;
    pool.blocks = block;
    it_pooled_voice *voices = block_voices(block);
    for (int32_t i = count; i-- > 0;) {
        voices[i].next_free = pool.free;
        pool.free = &voices[i];
    }
    pool.capacity += count;
    return true;
}

// A new note's voice starts all zero. Cleared 16 bytes at a time: compilers
// turn one clear of the whole record into a string instruction, whose
// start-up costs more than the stores themselves at this size, at every
// note start.
void clear_voice(vesk_it_voice *voice) {
    constexpr std::size_t part = 16;
    auto *bytes = reinterpret_cast<unsigned char *>(voice);
    for (std::size_t done = 0; done + part <= sizeof *voice; done += part) std::memset(bytes + done, 0, part);
    std::memset(bytes + sizeof *voice / part * part, 0, sizeof *voice % part);
}

void release_blocks(it_voice_pool &pool) {
    for (it_voice_block *block = pool.blocks; block;) {
        it_voice_block *next = block->next;
        release(block);
        block = next;
    }
    pool = {};
}

int count_voices(const it_state &own) {
    int count = std::popcount(own.voice_channels);
    for (uint64_t word : own.occupied_slots) count += std::popcount(word);
    return count;
}

// Each voice of the state, with the pointer that holds it.
template <class Visit>
void for_each_held_voice(vesk_it_sigrenderer *sigrenderer, Visit visit) {
    it_for_each_bit(it_bookkeeping(sigrenderer).voice_channels,
                    [&](int c) { visit(sigrenderer->channel[c].voice); });
    it_for_each_background_slot(sigrenderer, [&](int slot) { visit(sigrenderer->voice[slot]); });
}

}  // namespace

vesk_it_sigrenderer *it_init_sigrenderer(vesk_it_sigdata *sigdata, int n_channels, int start_order,
                                         vesk_it_callbacks *callbacks, vesk_click_remover **click_remover) {
    // Negative orders are refused like those past the end; an order equal to
    // n_orders is accepted and plays on from the restart position.
    bool order_valid = sigdata && start_order >= 0 && start_order <= sigdata->n_orders;
    auto *own = order_valid ? static_cast<it_state *>(allocate_zeroed(1, sizeof(it_state))) : nullptr;
    if (!own) {
        release(callbacks);
        vesk_destroy_click_remover_array(n_channels, click_remover);
        return nullptr;
    }

    own->pattern = -1;
    vesk_it_sigrenderer *sigrenderer = &own->state;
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
    sigrenderer->walk_row = it_new_pattern_request;  // a new pattern at the first tick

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

vesk_it_voice *it_dup_voice(vesk_it_sigrenderer *copy, const vesk_it_voice *voice,
                            const vesk_it_channel *old_channels) {
    if (!voice) return nullptr;
    vesk_it_voice *duplicate = it_allocate_voice(copy);
    if (!duplicate) return nullptr;
    *duplicate = *voice;
    // The voice's channel is found by its index in the old array; a pointer
    // that is not into it (never the case in a sound state) leaves none.
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(voice->channel) - reinterpret_cast<std::uintptr_t>(old_channels);
    const bool into_channels =
        offset < sizeof(vesk_it_channel) * VESK_IT_N_CHANNELS && offset % sizeof(vesk_it_channel) == 0;
    duplicate->channel = into_channels ? &copy->channel[offset / sizeof(vesk_it_channel)] : nullptr;
    duplicate->resampler.bounds_data = duplicate;
    return duplicate;
}

vesk_it_sigrenderer *it_dup_sigrenderer(const vesk_it_sigrenderer *sigrenderer, int n_channels,
                                        vesk_it_callbacks *callbacks) {
    auto *own = sigrenderer ? static_cast<it_state *>(allocate_zeroed(1, sizeof(it_state))) : nullptr;
    if (!own) {
        release(callbacks);
        return nullptr;
    }
    vesk_it_sigrenderer *copy = &own->state;
    const it_state &original = it_bookkeeping(sigrenderer);

    copy->sigdata = sigrenderer->sigdata;
    copy->n_channels = n_channels;
    copy->global_volume = sigrenderer->global_volume;
    copy->global_volume_slide = sigrenderer->global_volume_slide;
    copy->tempo = sigrenderer->tempo;
    copy->tempo_slide = sigrenderer->tempo_slide;

    for (int c = 0; c < VESK_IT_N_CHANNELS; c++) {
        copy->channel[c] = sigrenderer->channel[c];
        copy->channel[c].voice = nullptr;
    }
    // The pitch memos are not copied: the copy makes its own when it plays,
    // and a memo gives the same powers whether it is new or old.
    own->row_channels = original.row_channels;
    own->pattern = original.pattern;
    own->pattern_row = original.pattern_row;
    // The copies fill one block of just their number; without it they are
    // tried one by one.
    if (const int voices = count_voices(original)) grow_pool(own->pool, voices);
    it_for_each_bit(original.voice_channels, [&](int c) {
        it_set_channel_voice(copy, &copy->channel[c],
                             it_dup_voice(copy, sigrenderer->channel[c].voice, sigrenderer->channel));
    });
    it_for_each_background_slot(sigrenderer, [&](int slot) {
        it_set_background_voice(copy, slot, it_dup_voice(copy, sigrenderer->voice[slot], sigrenderer->channel));
    });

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

vesk_it_voice *it_allocate_voice(vesk_it_sigrenderer *sigrenderer) {
    it_voice_pool &pool = it_bookkeeping(sigrenderer).pool;
    if (!pool.free && !grow_pool(pool, std::clamp(pool.capacity, smallest_block, largest_block))) return nullptr;
    it_pooled_voice *entry = pool.free;
    pool.free = entry->next_free;
    auto *voice = new (&entry->voice) vesk_it_voice;
    clear_voice(voice);
    return voice;
}

void it_free_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_voice *voice) {
    if (!voice) return;
    it_voice_pool &pool = it_bookkeeping(sigrenderer).pool;
    auto *entry = reinterpret_cast<it_pooled_voice *>(voice);
    entry->next_free = pool.free;
    pool.free = entry;
}

void it_set_channel_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, vesk_it_voice *voice) {
    channel->voice = voice;
    uint64_t &channels = it_bookkeeping(sigrenderer).voice_channels;
    const uint64_t bit = uint64_t(1) << (channel - sigrenderer->channel);
    channels = voice ? channels | bit : channels & ~bit;
}

void it_set_background_voice(vesk_it_sigrenderer *sigrenderer, int slot, vesk_it_voice *voice) {
    sigrenderer->voice[slot] = voice;
    uint64_t &word = it_bookkeeping(sigrenderer).occupied_slots[slot / 64];
    const uint64_t bit = uint64_t(1) << (slot % 64);
    word = voice ? word | bit : word & ~bit;
}

void it_free_channel_voice(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
    it_free_voice(sigrenderer, channel->voice);
    it_set_channel_voice(sigrenderer, channel, nullptr);
}

void it_free_background_voice(vesk_it_sigrenderer *sigrenderer, int slot) {
    it_free_voice(sigrenderer, sigrenderer->voice[slot]);
    it_set_background_voice(sigrenderer, slot, nullptr);
}

void it_free_held_voice(vesk_it_sigrenderer *sigrenderer, int holder) {
    if (holder < VESK_IT_N_CHANNELS)
        it_free_channel_voice(sigrenderer, &sigrenderer->channel[holder]);
    else
        it_free_background_voice(sigrenderer, holder - VESK_IT_N_CHANNELS);
}

void it_move_to_background(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel) {
    vesk_it_voice *voice = channel->voice;
    if (!voice) return;
    it_set_channel_voice(sigrenderer, channel, nullptr);
    const it_state &own = it_bookkeeping(sigrenderer);
    for (int word = 0; word < it_background_words; word++) {
        const uint64_t free_slots = ~own.occupied_slots[word];
        const int slot = word * 64 + std::countr_zero(free_slots);
        if (free_slots && slot < VESK_IT_N_BACKGROUND_VOICES) {
            it_set_background_voice(sigrenderer, slot, voice);
            return;
        }
    }
    it_free_voice(sigrenderer, voice);
}

void it_free_voices(vesk_it_sigrenderer *sigrenderer) {
    for_each_held_voice(sigrenderer, [&](vesk_it_voice *&voice) {
        it_free_voice(sigrenderer, voice);
        voice = nullptr;
    });
    it_state &own = it_bookkeeping(sigrenderer);
    own.voice_channels = 0;
    for (uint64_t &word : own.occupied_slots) word = 0;
}

void it_trim_voice_pool(vesk_it_sigrenderer *sigrenderer) {
    it_state &own = it_bookkeeping(sigrenderer);
    release(own.pitch_memos);
    own.pitch_memos = nullptr;
    const int voices = count_voices(own);
    // Every block full (or none at all): no spare room to give back.
    if (own.pool.capacity == voices) return;
    it_voice_pool trimmed = {};
    if (voices > 0 && !grow_pool(trimmed, voices)) return;
    for_each_held_voice(sigrenderer, [&](vesk_it_voice *&voice) {
        it_pooled_voice *entry = trimmed.free;
        trimmed.free = entry->next_free;
        entry->voice = *voice;
        entry->voice.resampler.bounds_data = &entry->voice;
        voice = &entry->voice;
    });
    release_blocks(own.pool);
    own.pool = trimmed;
}

it_pitch_memos *it_pitch_memos_of(vesk_it_sigrenderer *sigrenderer) {
    it_state &own = it_bookkeeping(sigrenderer);
    if (!own.pitch_memos) {
        own.pitch_memos = static_cast<it_pitch_memos *>(allocate_zeroed(1, sizeof(it_pitch_memos)));
        if (own.pitch_memos) {
            for (it_power_memo &memo : own.pitch_memos->linear_pitch) memo = no_power;
            for (it_modulation_memos &memos : own.pitch_memos->modulation) memos = {no_power, no_power};
        }
    }
    return own.pitch_memos;
}

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API void _vesk_it_end_sigrenderer(void *vsigrenderer) {
    auto *sigrenderer = static_cast<vesk_it_sigrenderer *>(vsigrenderer);
    if (!sigrenderer) return;
    // The voices live in the pool's blocks, which go with the state.
    vesk::release_blocks(vesk::it_bookkeeping(sigrenderer).pool);
    vesk::release(vesk::it_bookkeeping(sigrenderer).pitch_memos);
    vesk_destroy_click_remover_array(sigrenderer->n_channels, sigrenderer->click_remover);
    vesk::release(sigrenderer->callbacks);
    vesk::release(sigrenderer);
}

VESK_END_DECLS
