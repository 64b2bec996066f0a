// Signal renderers: dispatch each request for samples to the signal's type,
// hand the block to the host's analyser and keep the position in 65536ths
// of a second with a 16-bit fraction. The layer computes no sample itself.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/memory.h"
#include "core/sample_buffer.h"
#include "core/signal_start.h"
#include "vesk.h"

namespace vesk {
namespace {

// The innermost start under way on this thread, linked to the ones around it.
// Initial-exec: one pointer in the static thread-local block, reached
// without a call into the dynamic loader.
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local const signal_start_scope *innermost_start = nullptr;

// delta in 65536ths, rounded to the nearest (halves up). Not-a-number gives
// 0 and the range is clamped before the conversion, so no delta leads to an
// undefined float-to-integer conversion.
int64_t position_step(float delta) {
    double step = static_cast<double>(delta) * 65536.0 + 0.5;
    if (std::isnan(step)) return 0;
    constexpr double limit = 4611686018427387904.0;  // 2^62
    if (step >= limit) return INT64_C(4611686018427387904);
    if (step <= -limit) return -INT64_C(4611686018427387904);
    return static_cast<int64_t>(step);
}

// Moves the position by `frames` frames of `step` 65536ths each, in 64 bits
// (a block of 22,000 frames at 44.1 kHz overflows a 32-bit product). A
// position that would pass the range of long stops at its end.
void advance_position(kiv_sigrenderer *sr, int64_t step, long frames) {
    int64_t total;
    int64_t moved;
    if (__builtin_mul_overflow(step, static_cast<int64_t>(frames), &total) ||
        __builtin_add_overflow(total, static_cast<int64_t>(sr->subpos), &total) ||
        __builtin_add_overflow(static_cast<int64_t>(sr->pos), total >> 16, &moved) || moved > LONG_MAX ||
        moved < LONG_MIN) {
        bool forward = (step > 0) == (frames > 0);
        sr->pos = forward ? LONG_MAX : LONG_MIN;
        sr->subpos = 0;
        return;
    }
    sr->pos = static_cast<long>(moved);
    sr->subpos = static_cast<int>(total & 0xFFFF);
}

// Renders into a cleared scratch buffer in the pair layout and adds channel j
// of each frame to planar[j], shifted right by `shift` bits.
long get_planar_samples(kiv_sigrenderer *sr, float volume, float delta, long size, vesk_sample **planar,
                        int shift) {
    if (!planar) return kiv_sigrenderer_generate_samples(sr, volume, delta, size, nullptr);
    if (!sr) return 0;
    int n_channels = sr->n_channels;
    vesk_sample **scratch = allocate_sample_buffer(n_channels, size);
    if (!scratch) return 0;
    vesk_silence(scratch[0], static_cast<long>(n_channels) * size);
    long got = kiv_sigrenderer_generate_samples(sr, volume, delta, size, scratch);
    if (got > size) got = size;
    for (int channel = 0; channel < n_channels; ++channel) {
        const vesk_sample *source = scratch[channel >> 1];
        std::size_t stride = pair_layout_stride(n_channels, channel);
        source += channel & 1;
        vesk_sample *destination = planar[channel];
        for (long i = 0; i < got; ++i) destination[i] += source[static_cast<std::size_t>(i) * stride] >> shift;
    }
    destroy_sample_buffer(scratch);
    return got;
}

// Finishes a renderer that has its type and data: its channels, its start
// position and no callback yet.
kiv_sigrenderer *start_at(kiv_sigrenderer *sr, int n_channels, long pos) {
    sr->n_channels = n_channels;
    sr->pos = pos;
    sr->subpos = 0;
    sr->callback = nullptr;
    sr->callback_data = nullptr;
    return sr;
}

void write_notice(const char *notice, std::size_t length) { std::fwrite(notice, 1, length, stderr); }

}  // namespace

signal_start_scope::signal_start_scope(const kiv *music, int index)
    : music_(music), index_(index), outer_(innermost_start) {
    innermost_start = this;
}

signal_start_scope::~signal_start_scope() { innermost_start = outer_; }

bool signal_start_scope::active(const kiv *music, int index) {
    for (const signal_start_scope *scope = innermost_start; scope; scope = scope->outer_)
        if (scope->music_ == music && scope->index_ == index) return true;
    return false;
}

}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API kiv_sigrenderer *kiv_start_sigrenderer(kiv *k, int sig, int n_channels, long pos) {
    if (!k || !k->signal || sig < 0 || sig >= k->n_signals) return nullptr;
    const kiv_signal *signal = k->signal[sig];
    if (!signal || !signal->desc || signal_start_scope::active(k, sig)) return nullptr;
    auto *sr = static_cast<kiv_sigrenderer *>(allocate(sizeof(kiv_sigrenderer)));
    if (!sr) return nullptr;
    sr->desc = signal->desc;
    sr->sigrenderer = nullptr;
    if (signal->desc->start_sigrenderer) {
        // The object is only read: renderers start on it from any thread.
        signal_start_scope starting(k, sig);
        sr->sigrenderer = signal->desc->start_sigrenderer(k, signal->sigdata, n_channels, pos);
        if (!sr->sigrenderer) {
            release(sr);
            return nullptr;
        }
    }
    return start_at(sr, n_channels, pos);
}

VESK_API long kiv_sigrenderer_generate_samples(kiv_sigrenderer *sr, float volume, float delta, long size,
                                               vesk_sample **samples) {
    if (!sr || !sr->desc || !sr->desc->generate_samples) return 0;
    long frames = sr->desc->generate_samples(sr->sigrenderer, volume, delta, size, samples);
    if (frames <= 0) return 0;
    if (sr->callback) sr->callback(sr->callback_data, samples, sr->n_channels, frames);
    advance_position(sr, position_step(delta), frames);
    return frames;
}

VESK_API long kiv_sigrenderer_get_samples(kiv_sigrenderer *sr, float volume, float delta, long size,
                                          vesk_sample **samples) {
    return get_planar_samples(sr, volume, delta, size, samples, 0);
}

VESK_API long kiv_render_signal(kiv_sigrenderer *sr, float volume, float delta, long size, vesk_sample **samples) {
    return get_planar_samples(sr, volume, delta, size, samples, 8);
}

VESK_API void kiv_sigrenderer_get_current_sample(kiv_sigrenderer *sr, float volume, vesk_sample *samples) {
    if (!sr || !samples || !sr->desc || !sr->desc->get_current_sample) return;
    sr->desc->get_current_sample(sr->sigrenderer, volume, samples);
}

VESK_API void kiv_sigrenderer_set_sample_analyser_callback(kiv_sigrenderer *sr,
                                                           kiv_sample_analyser_callback callback, void *data) {
    if (!sr) return;
    sr->callback = callback;
    sr->callback_data = data;
}

VESK_API void kiv_sigrenderer_set_sigparam(kiv_sigrenderer *sr, unsigned char id, long value) {
    if (!sr || !sr->desc || !sr->desc->set_sigparam) return;
    sr->desc->set_sigparam(sr->sigrenderer, id, value);
}

VESK_API int kiv_sigrenderer_get_n_channels(const kiv_sigrenderer *sr) { return sr ? sr->n_channels : 0; }

VESK_API long kiv_sigrenderer_get_position(const kiv_sigrenderer *sr) { return sr ? sr->pos : -1; }

VESK_API void kiv_end_sigrenderer(kiv_sigrenderer *sr) {
    if (!sr) return;
    if (sr->desc && sr->desc->end_sigrenderer && sr->sigrenderer) sr->desc->end_sigrenderer(sr->sigrenderer);
    release(sr);
}

VESK_API kiv_sigrenderer *kiv_encapsulate_raw_sigrenderer(void *vsigrenderer, const kiv_sigtype_desc *desc,
                                                          int n_channels, long pos) {
    if (!desc) return nullptr;
    // A type that starts renderers always has renderer data.
    if (desc->start_sigrenderer && !vsigrenderer) return nullptr;
    auto *sr = static_cast<kiv_sigrenderer *>(allocate(sizeof(kiv_sigrenderer)));
    if (!sr) {
        if (desc->end_sigrenderer && vsigrenderer) desc->end_sigrenderer(vsigrenderer);
        return nullptr;
    }
    sr->desc = desc;
    sr->sigrenderer = vsigrenderer;
    return start_at(sr, n_channels, pos);
}

VESK_API void *kiv_get_raw_sigrenderer(const kiv_sigrenderer *sr, long type) {
    if (!sr || !sr->desc || sr->desc->type != type) return nullptr;
    return sr->sigrenderer;
}

VESK_API void kiv_sigrenderer_set_callback(kiv_sigrenderer *,
                                           void (*)(void *data, vesk_sample **samples, int n_channels, long length),
                                           void *) {
    static const char notice[] =
        "Call to deprecated function kiv_sigrenderer_set_callback(). The callback\n"
        "was not installed. See vesk/docs/deprec.txt for how to fix this.\n";
    write_notice(notice, sizeof notice - 1);
}

VESK_API void kiv_sigrenderer_set_analyser_callback(kiv_sigrenderer *,
                                                    void (*)(void *data, const vesk_sample *const *samples,
                                                             int n_channels, long length),
                                                    void *) {
    static const char notice[] =
        "Call to deprecated function kiv_sigrenderer_set_analyser_callback(). The\n"
        "callback was not installed. See vesk/docs/deprec.txt for how to fix this.\n";
    write_notice(notice, sizeof notice - 1);
}

VESK_API kiv_renderer *kiv_start_renderer(kiv *k, int n_channels, long pos) {
    return kiv_start_sigrenderer(k, 0, n_channels, pos);
}

VESK_API int kiv_renderer_get_n_channels(const kiv_renderer *r) { return kiv_sigrenderer_get_n_channels(r); }

VESK_API long kiv_renderer_get_position(const kiv_renderer *r) { return kiv_sigrenderer_get_position(r); }

VESK_API void kiv_end_renderer(kiv_renderer *r) { kiv_end_sigrenderer(r); }

VESK_API kiv_renderer *kiv_renderer_encapsulate_sigrenderer(kiv_sigrenderer *sr) { return sr; }

VESK_API kiv_sigrenderer *kiv_renderer_get_sigrenderer(kiv_renderer *r) { return r; }

VESK_API kiv_sigrenderer *kiv_renderer_decompose_to_sigrenderer(kiv_renderer *r) { return r; }

}  // extern "C"
