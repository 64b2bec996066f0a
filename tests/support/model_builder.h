// Builds module models in memory for tests: samples with generated data and
// loops, instruments with envelopes and keyboard maps, and patterns from a
// list of events. The result is a model exactly as a reader would hand it
// over, allocated block by block with vesk::allocate, so that
// _vesk_it_unload_sigdata frees it (ModelPtr does that on scope exit).
//
//   ModelBuilder b;
//   int s = b.add_sample(SampleSpec::mono8(1000).with_loop(100, 200));
//   b.add_pattern(64, {{0, 0, 60, s, -1, VESK_IT_SET_SPEED, 3}});
//   b.orders({0});
//   ModelPtr model = b.build();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vesk.h"

namespace vesk::test {

// Frees a model with the player's unload operation.
struct ModelDeleter {
    void operator()(vesk_it_sigdata *sigdata) const { _vesk_it_unload_sigdata(sigdata); }
};
using ModelPtr = std::unique_ptr<vesk_it_sigdata, ModelDeleter>;

// Frees a playback state with the player's end operation.
struct StateDeleter {
    void operator()(vesk_it_sigrenderer *sigrenderer) const { _vesk_it_end_sigrenderer(sigrenderer); }
};
using StatePtr = std::unique_ptr<vesk_it_sigrenderer, StateDeleter>;

// Sample data as a function of frame and source channel (0 left, 1 right);
// values are clipped to the sample's width.
using SampleGenerator = std::function<int(long frame, int channel)>;

// Generators for common shapes.
SampleGenerator constant_data(int value);
SampleGenerator ramp_data(int first, int step);  // first + step * frame
SampleGenerator square_data(int amplitude, long half_period);

struct SampleSpec {
    std::string name;
    long length = 0;
    bool sixteen_bit = false;
    bool stereo = false;
    bool exists = true;   // VESK_IT_SAMPLE_EXISTS (and data) when true
    SampleGenerator data = constant_data(0);
    bool loop = false, pingpong = false;
    long loop_start = 0, loop_end = 0;
    bool sus_loop = false, sus_pingpong = false;
    long sus_loop_start = 0, sus_loop_end = 0;
    long c5_speed = 8363;
    int global_volume = 64;
    int default_volume = 64;
    int default_pan = 0;
    int vibrato_speed = 0, vibrato_depth = 0, vibrato_rate = 0;

    static SampleSpec mono8(long length, SampleGenerator data = constant_data(64));
    static SampleSpec mono16(long length, SampleGenerator data = constant_data(16384));
    SampleSpec &with_loop(long start, long end, bool pingpong_loop = false);
    SampleSpec &with_sus_loop(long start, long end, bool pingpong_loop = false);
};

struct EnvelopeSpec {
    int flags = 0;                       // VESK_IT_ENV_*; VESK_IT_ENV_ON is added when nodes are given
    std::vector<std::pair<int, int>> nodes;  // (tick, value)
    int loop_start = 0, loop_end = 0;
    int sus_loop_start = 0, sus_loop_end = 0;
};

struct InstrumentSpec {
    std::string name;
    int sample = 1;                      // 1-based sample for every note, unless map_sample is given
    std::vector<int> map_sample;         // 120 entries when given
    std::vector<int> map_note;           // 120 entries when given; identity otherwise
    int fadeout = 0;
    int new_note_action = VESK_IT_NNA_CUT;
    int global_volume = 128;
    int default_pan = 128;               // above 64: not used
    int filter_cutoff = 0, filter_resonance = 0;
    int pp_separation = 0, pp_centre = 60;
    EnvelopeSpec volume_envelope, pan_envelope, pitch_envelope;
};

// One event. A negative note or volpan, an instrument of 0 and an effect of 0
// are absent from the event's mask.
struct Event {
    int row = 0;
    int channel = 0;
    int note = -1;
    int instrument = 0;
    int volpan = -1;
    int effect = 0;
    int value = 0;
};

class ModelBuilder {
public:
    ModelBuilder();

    // Model flags (VESK_IT_*); instrument mode is added by add_instrument.
    ModelBuilder &flags(int flags);
    ModelBuilder &speed(int speed);
    ModelBuilder &tempo(int tempo);
    ModelBuilder &global_volume(int volume);
    ModelBuilder &mixing_volume(int volume);
    ModelBuilder &pan_separation(int separation);
    ModelBuilder &channel_pan(int channel, int pan);
    ModelBuilder &channel_volume(int channel, int volume);
    ModelBuilder &orders(std::vector<int> orders);
    ModelBuilder &restart_position(int position);
    ModelBuilder &name(std::string name);

    // Each returns the 1-based number of what it added.
    int add_sample(SampleSpec sample);
    int add_instrument(InstrumentSpec instrument);
    // Events are grouped by row; within a row they keep the order given. A
    // pattern without events gets no entry array at all.
    int add_pattern(int rows, std::vector<Event> events);
    // A pattern with an entry list as given, for tests that need damaged data.
    int add_raw_pattern(int rows, std::vector<vesk_it_entry> entries);

    // A new model; null only when memory runs out.
    ModelPtr build() const;

private:
    int flags_ = 0;
    int speed_ = 6, tempo_ = 125, global_volume_ = 128, mixing_volume_ = 128, pan_separation_ = 128;
    unsigned char channel_pan_[64];
    unsigned char channel_volume_[64];
    std::vector<int> orders_{0};
    int restart_position_ = 0;
    std::string name_;
    std::vector<SampleSpec> samples_;
    std::vector<InstrumentSpec> instruments_;
    struct PatternData {
        int rows;
        std::vector<vesk_it_entry> entries;
    };
    std::vector<PatternData> patterns_;
};

// Starts a voice on a state as a new note would (in real play the note step
// does this): it becomes channel `channel`'s voice, or the voice of
// background slot `slot` when slot is 0 or more (its channel still being
// `channel`), replacing and freeing any voice there. It plays the 1-based
// `sample` of the state's model, with the 1-based `instrument` (0: none) as
// its instrument and envelope instrument; envelopes at their start (tick -1
// under XM rules), fadeout 1024, filter open, volume 64, channel volume 64,
// centre pan, delta 1.0, restarted at frame 0. Null when memory runs out.
vesk_it_voice *attach_voice(vesk_it_sigrenderer *sigrenderer, int channel, int sample, int instrument = 0,
                            int slot = -1);

// The packed entries of a pattern built from events (end-of-row markers
// included), as add_pattern stores them.
std::vector<vesk_it_entry> pack_events(int rows, const std::vector<Event> &events);

}  // namespace vesk::test
