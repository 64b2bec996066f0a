// Helpers for the resampler tests: calls chosen by width and layout at run
// time, the bounds callbacks that a player installs, and source data held at
// the three widths.
#pragma once
#include <cstdint>
#include <vector>

#include "vesk.h"

namespace resampler_test {

// The _n resample and peek call of the layout `in` source channels into `out`
// output channels; the mono-into-mono forms take volume_left only.
long resample_layout(int width, int in, int out, vesk_resampler *resampler, vesk_sample *destination,
                     long frames, float volume_left, float volume_right, float delta);
void peek_layout(int width, int in, int out, vesk_resampler *resampler, float volume_left, float volume_right,
                 vesk_sample *output);

// Bounds callbacks. forward_loop and pingpong_loop behave as the module
// player's loops; reverse_loop wraps a backward-travelling position from
// below start back by the loop length; stop_at_end stops forward travel and
// bounces backward travel off start. Each counts its calls in the int that
// bounds_data points to, when there is one.
void forward_loop(vesk_resampler *resampler, void *calls);
void pingpong_loop(vesk_resampler *resampler, void *calls);
void reverse_loop(vesk_resampler *resampler, void *calls);
void stop_at_end(vesk_resampler *resampler, void *calls);

// One set of sample values held at every width: the 8-bit values y, and the
// same values as 16-bit (y * scale16) and full-width (y * scale_full) data.
struct Source {
    std::vector<int8_t> narrow;
    std::vector<int16_t> medium;
    std::vector<vesk_sample> full;
    const void *data(int width) const;
    // Drops spare capacity, so the address sanitizer sees any read past the
    // last frame.
    void fit();
};
// Random frames (channels interleaved) from a fixed seed: 8-bit values
// -128..127, 16-bit values -32768..32767, full-width values 24-bit.
Source random_source(long elements, unsigned seed);
// The 8-bit values y, with y * 256 as 16-bit data and y * 65536 as full-width.
Source scaled_source(const std::vector<int8_t> &values);
// 16-bit values y, with y * 256 as full-width data (no 8-bit data).
Source scaled_source(const std::vector<int16_t> &values);

// All fields of the record, for comparisons of whole states.
bool same_state(const vesk_resampler &a, const vesk_resampler &b);

}  // namespace resampler_test
