// Plays an in-memory model tick by tick through the sequencer, without
// mixing, so that tests can read the playback state between ticks.
//
//   TickPlayer player(builder.build());
//   player.tick();               // the first row starts at once
//   EXPECT_EQ(player.channel(0).volume, 64);
#pragma once

#include <cstdint>
#include <vector>

#include "support/model_builder.h"
#include "vesk.h"

namespace vesk::test {

class TickPlayer {
public:
    // A state at start_order with a callbacks record and no click removers.
    explicit TickPlayer(ModelPtr model, int start_order = 0, int n_channels = 2);

    bool ok() const { return state_ != nullptr; }
    vesk_it_sigdata *model() const { return model_.get(); }
    vesk_it_sigrenderer *state() const { return state_.get(); }

    // One tick: the sequencer's result (1 = stop).
    int tick();
    // n ticks, stopping early at a result of 1; returns the ticks that
    // returned 0.
    int ticks(int n);

    vesk_it_channel &channel(int index) const { return state_->channel[index]; }
    vesk_it_voice *voice(int index) const { return state_->channel[index].voice; }
    // Voices held in background slots.
    int background_voices() const;

    // Song time of the ticks processed so far, in units of 2^-32 seconds
    // (the state's clock, which nothing here consumes).
    int64_t clock() const;

    // How often the loop and speed-zero callbacks were called, and what
    // they answer (0 goes on, 1 stops).
    int loops = 0, speed_zeros = 0;
    int loop_answer = 0, speed_zero_answer = 0;
    // MIDI bytes seen by the host callback, once install_midi_callback() ran.
    struct MidiByte {
        int channel;
        int byte;
    };
    std::vector<MidiByte> midi;
    int midi_answer = 0;
    void install_callbacks();
    void install_midi_callback();

private:
    ModelPtr model_;
    StatePtr state_;
};

}  // namespace vesk::test
