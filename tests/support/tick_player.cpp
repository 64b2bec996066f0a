/*
 * Drives the sequencer one tick at a time on a state that the player owns, and records what its
 * callbacks report. The callbacks receive the player's own address, so once installed they need
 * the player to stay at that address.
 */
#include "support/tick_player.h"

#include "player/internal.h"

namespace vesk::test {

TickPlayer::TickPlayer(ModelPtr model, int start_order, int n_channels) : model_(std::move(model)) {
    // A null model leaves the state null; check ok() before calling the other methods, which use
    // the state directly.
    if (model_) state_.reset(it_init_sigrenderer_at_order(model_.get(), n_channels, start_order));
}

int TickPlayer::tick() { return it_process_tick(state_.get()); }

int TickPlayer::ticks(int n) {
    for (int i = 0; i < n; ++i)
        if (tick()) return i;
    return n;
}

int TickPlayer::background_voices() const {
    int count = 0;
    for (const vesk_it_voice *voice : state_->voice) count += voice != nullptr;
    return count;
}

int64_t TickPlayer::clock() const {
    // Widened to 64 bits before the shift by 16 bits: 1024 whole units, or 1/64 s, become
    // 67108864.
    return static_cast<int64_t>(state_->time_to_tick) * 65536 + state_->time_to_tick_frac;
}

void TickPlayer::install_callbacks() {
    vesk_it_set_loop_callback(
        state_.get(),
        [](void *data) {
            auto *player = static_cast<TickPlayer *>(data);
            ++player->loops;
            return player->loop_answer;
        },
        this);
    vesk_it_set_xm_speed_zero_callback(
        state_.get(),
        [](void *data) {
            auto *player = static_cast<TickPlayer *>(data);
            ++player->speed_zeros;
            return player->speed_zero_answer;
        },
        this);
}

void TickPlayer::install_midi_callback() {
    vesk_it_set_midi_callback(
        state_.get(),
        [](void *data, int channel, unsigned char byte) {
            auto *player = static_cast<TickPlayer *>(data);
            player->midi.push_back({channel, byte});
            return player->midi_answer;
        },
        this);
}

}  // namespace vesk::test
