// A signal type for tests: frame f of channel c carries
// start + f * step + c * channel_step, for `frames` frames (or for ever).
// Its operations count their calls in mock_stats().
#pragma once
#include "vesk.h"

namespace vesk_test {

struct MockSignal {
    long frames = -1;  // frames before the signal ends; -1: never ends
    vesk_sample start = 0;
    vesk_sample step = 1;
    vesk_sample channel_step = 0;
    bool fail_start = false;  // start_sigrenderer returns null
};

struct MockStats {
    int loads = 0;   // load_sigdata calls
    int loaded = 0;  // of them, the ones that gave data
    int starts = 0;
    int ends = 0;
    int unloads = 0;
    int generates = 0;
    int sigparams = 0;
    unsigned char last_sigparam_id = 0;
    long last_sigparam_value = 0;
    float last_volume = 0;
    float last_delta = 0;
    long last_size = 0;
    int start_channels = 0;
    long start_position = 0;
    // Whether the start found its own signal in the object's table (it
    // should: the object is not changed), and through kiv_get_raw_sigdata
    // (it should not).
    bool start_saw_own_signal = false;
    bool start_got_raw_sigdata = false;
    // What the last load_sigdata saw of the object being read.
    long load_saw_length = 0;
    int load_saw_signals = 0;  // entries present
};

MockStats &mock_stats();
void reset_mock_stats();

// "MOCK": every operation. Its load_sigdata reads a 4-byte little-endian
// frame count and fails when the stream does.
constexpr long mock_sigtype_id = 0x4D4F434BL;
extern const kiv_sigtype_desc mock_sigtype;
// "MOCN": no start_sigrenderer (null renderer data; generate adds nothing and
// reports every frame) and no load_sigdata.
constexpr long mock_sigtype_no_start_id = 0x4D4F434EL;
extern const kiv_sigtype_desc mock_sigtype_no_start;

// A heap copy of the description, to hand to make_kiv (freed by unload_sigdata).
void *new_mock_signal(const MockSignal &signal = {});
vesk_sample mock_value(const MockSignal &signal, int channel, long frame);

// The renderer data of a mock renderer, for tests that look inside.
struct MockRenderer {
    const MockSignal *signal;
    int n_channels;
    long frame;  // the next frame to render
};

}  // namespace vesk_test
