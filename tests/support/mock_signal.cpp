/*
 * Produces a linear ramp as a signal and records how it was called in one `stats` object shared by
 * both signal types. A MockSignal comes from the heap, through mock_load or new_mock_signal;
 * mock_start wraps a pointer to it in a MockRenderer, which mock_generate advances and mock_end
 * deletes. The renderer borrows its signal, so mock_unload must come after the last use of the
 * renderers made from it. Counts add up across tests until reset_mock_stats() is called.
 */
#include "support/mock_signal.h"

namespace vesk_test {
namespace {

MockStats stats;

// The object's state is recorded before the read, so a load that fails still shows what it saw; it
// then counts in `loads` but not in `loaded`.
void *mock_load(kiv *k, veskfile *f) {
    ++stats.loads;
    stats.load_saw_length = k->length;
    stats.load_saw_signals = 0;
    for (int i = 0; i < k->n_signals; ++i)
        if (k->signal[i]) ++stats.load_saw_signals;
    long frames = veskfile_igetl(f);
    if (veskfile_error(f)) return nullptr;
    MockSignal signal;
    signal.frames = frames;
    ++stats.loaded;
    return new MockSignal(signal);
}

void *mock_start(kiv *k, void *sigdata, int n_channels, long pos) {
    ++stats.starts;
    stats.start_channels = n_channels;
    stats.start_position = pos;
    // Both flags are only ever set here, so they stay true over later starts until the stats are
    // reset.
    for (int i = 0; i < k->n_signals; ++i) {
        if (k->signal[i] && k->signal[i]->sigdata == sigdata) stats.start_saw_own_signal = true;
        if (kiv_get_raw_sigdata(k, i, mock_sigtype_id) == sigdata) stats.start_got_raw_sigdata = true;
    }
    auto *signal = static_cast<const MockSignal *>(sigdata);
    if (!signal || signal->fail_start) return nullptr;
    return new MockRenderer{signal, n_channels, 0};
}

void mock_set_sigparam(void *, unsigned char id, long value) {
    ++stats.sigparams;
    stats.last_sigparam_id = id;
    stats.last_sigparam_value = value;
}

// Writes in the channel-pair layout: channel c of frame i at
// samples[c / 2][2i + (c & 1)], or samples[c / 2][i] for a lone last channel.
long mock_generate(void *data, float volume, float delta, long size, vesk_sample **samples) {
    ++stats.generates;
    stats.last_volume = volume;
    stats.last_delta = delta;
    stats.last_size = size;
    auto *renderer = static_cast<MockRenderer *>(data);
    long count = size;
    // Clips to what is left of a finite signal: with frames = 10, frame = 8 and size = 5, count
    // becomes 2. A negative `frames` skips the clipping.
    if (renderer->signal->frames >= 0 && renderer->signal->frames - renderer->frame < count)
        count = renderer->signal->frames - renderer->frame;
    if (count <= 0) return 0;
    // Without a buffer the position still moves on, so null skips frames silently.
    if (samples) {
        int n = renderer->n_channels;
        for (int c = 0; c < n; ++c) {
            // With n = 3, channels 0 and 1 share an area with stride 2, while channel 2 gives (2 |
            // 1) < 3, false, and has stride 1.
            bool paired = (c | 1) < n;
            vesk_sample *area = samples[c / 2] + (c & 1);
            for (long i = 0; i < count; ++i)
                area[paired ? 2 * i : i] += mock_value(*renderer->signal, c, renderer->frame + i);
        }
    }
    renderer->frame += count;
    return count;
}

// Adds one value per channel to a flat array and leaves the position alone.
void mock_current(void *data, float, vesk_sample *samples) {
    auto *renderer = static_cast<MockRenderer *>(data);
    for (int c = 0; c < renderer->n_channels; ++c)
        samples[c] += mock_value(*renderer->signal, c, renderer->frame);
}

void mock_end(void *data) {
    ++stats.ends;
    delete static_cast<MockRenderer *>(data);
}

void mock_unload(void *data) {
    ++stats.unloads;
    delete static_cast<MockSignal *>(data);
}

long no_start_generate(void *, float, float, long size, vesk_sample **) {
    ++stats.generates;
    return size;
}

void no_start_current(void *, float, vesk_sample *) {}

}  // namespace

const kiv_sigtype_desc mock_sigtype = {mock_sigtype_id, mock_load,     mock_start, mock_set_sigparam,
                                       mock_generate,   mock_current, mock_end,   mock_unload};
const kiv_sigtype_desc mock_sigtype_no_start = {
    mock_sigtype_no_start_id, nullptr, nullptr, nullptr, no_start_generate, no_start_current, nullptr, mock_unload};

MockStats &mock_stats() { return stats; }
void reset_mock_stats() { stats = MockStats{}; }

void *new_mock_signal(const MockSignal &signal) { return new MockSignal(signal); }

// With start 100, step 2 and channel_step 1000, frame 3 of channel 1 gives 100 + 6 + 1000 = 1106.
vesk_sample mock_value(const MockSignal &signal, int channel, long frame) {
    return static_cast<vesk_sample>(signal.start + frame * signal.step + channel * signal.channel_step);
}

}  // namespace vesk_test
