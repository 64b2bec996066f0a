/*
 * Gives resampler tests one entry point for the mono and stereo variants, a set of boundary
 * callbacks, and sample data in three widths. The callbacks edit the resampler's position,
 * fraction and direction in place and count their calls when given a counter. A Source holds its
 * widths in separate vectors, from which data() picks the one to play.
 */
#include "support/resampler_helpers.h"

#include <cstring>
#include <random>

namespace resampler_test {

// Channel counts other than 1 are treated as 2. The mono-to-mono case has to be tested first, and
// it ignores volume_right.
long resample_layout(int width, int in, int out, vesk_resampler *resampler, vesk_sample *destination,
                     long frames, float volume_left, float volume_right, float delta) {
    if (in == 1 && out == 1) return vesk_resample_n_1_1(width, resampler, destination, frames, volume_left, delta);
    if (in == 1) return vesk_resample_n_1_2(width, resampler, destination, frames, volume_left, volume_right, delta);
    if (out == 1) return vesk_resample_n_2_1(width, resampler, destination, frames, volume_left, volume_right, delta);
    return vesk_resample_n_2_2(width, resampler, destination, frames, volume_left, volume_right, delta);
}

void peek_layout(int width, int in, int out, vesk_resampler *resampler, float volume_left, float volume_right,
                 vesk_sample *output) {
    if (in == 1 && out == 1)
        vesk_resample_get_current_sample_n_1_1(width, resampler, volume_left, output);
    else if (in == 1)
        vesk_resample_get_current_sample_n_1_2(width, resampler, volume_left, volume_right, output);
    else if (out == 1)
        vesk_resample_get_current_sample_n_2_1(width, resampler, volume_left, volume_right, output);
    else
        vesk_resample_get_current_sample_n_2_2(width, resampler, volume_left, volume_right, output);
}

namespace {
// A non-null pointer must refer to an int. Null turns counting off.
void count_call(void *calls) {
    if (calls != nullptr) ++*static_cast<int *>(calls);
}
}  // namespace

// Taking off one loop length keeps the overshoot: with a loop from 100 to 200, position 205
// becomes 105.
void forward_loop(vesk_resampler *resampler, void *calls) {
    count_call(calls);
    resampler->position -= resampler->end - resampler->start;
}

void pingpong_loop(vesk_resampler *resampler, void *calls) {
    count_call(calls);
    // Mirroring the position also mirrors its 16-bit fraction: 0x4000 becomes 0xBFFF.
    resampler->fraction ^= 0xFFFF;
    if (resampler->direction >= 0) {
        resampler->direction = -1;
        // With end 200, position 203 reflects to 196, and 200 to 199, the last frame inside the
        // loop.
        resampler->position = 2 * resampler->end - 1 - resampler->position;
    } else {
        resampler->direction = 1;
        // With start 100, position 99 reflects to 100.
        resampler->position = 2 * resampler->start - 1 - resampler->position;
    }
}

// The mirror of forward_loop for backward play: with a loop from 100 to 200, position 97 becomes
// 197.
void reverse_loop(vesk_resampler *resampler, void *calls) {
    count_call(calls);
    resampler->position += resampler->end - resampler->start;
}

// Forward play gets direction 0 with its position untouched. Backward play is first reflected at
// the start and turned forward, so it takes a later call to stop it.
void stop_at_end(vesk_resampler *resampler, void *calls) {
    count_call(calls);
    if (resampler->direction >= 0) {
        resampler->direction = 0;
    } else {
        resampler->fraction ^= 0xFFFF;
        resampler->direction = 1;
        resampler->position = 2 * resampler->start - 1 - resampler->position;
    }
}

const void *Source::data(int width) const {
    if (width == 8) return narrow.data();
    if (width == 16) return medium.data();
    return full.data();
}

// May reallocate, so pointers taken from data() earlier can become invalid; the builders call it
// last.
void Source::fit() {
    narrow.shrink_to_fit();
    medium.shrink_to_fit();
    full.shrink_to_fit();
}

// The three widths are drawn independently and hold unrelated values, unlike those of
// scaled_source. The full width stays within signed 24 bits.
Source random_source(long elements, unsigned seed) {
    std::mt19937 random(seed);
    Source source;
    for (long k = 0; k < elements; ++k) {
        source.narrow.push_back(static_cast<int8_t>(std::uniform_int_distribution<int>(-128, 127)(random)));
        source.medium.push_back(static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random)));
        source.full.push_back(std::uniform_int_distribution<int32_t>(-(1 << 23), (1 << 23) - 1)(random));
    }
    source.fit();
    return source;
}

// The same signal at each width: 64 becomes 16384 and 4194304. Even -128 fits, as -32768.
Source scaled_source(const std::vector<int8_t> &values) {
    Source source;
    source.narrow = values;
    for (int8_t value : values) {
        source.medium.push_back(static_cast<int16_t>(value * 256));
        source.full.push_back(value * 65536);
    }
    source.fit();
    return source;
}

// The 8-bit vector stays empty, so the result serves widths 16 and up.
Source scaled_source(const std::vector<int16_t> &values) {
    Source source;
    source.medium = values;
    for (int16_t value : values) source.full.push_back(value * 256);
    source.fit();
    return source;
}

// Sources are compared by address, so equal data in another buffer counts as different. The
// history must match byte for byte.
bool same_state(const vesk_resampler &a, const vesk_resampler &b) {
    return a.source == b.source && a.position == b.position && a.fraction == b.fraction &&
           a.start == b.start && a.end == b.end && a.direction == b.direction &&
           a.bounds_callback == b.bounds_callback && a.bounds_data == b.bounds_data &&
           a.quality_floor == b.quality_floor && a.quality_ceiling == b.quality_ceiling &&
           std::memcmp(&a.history, &b.history, sizeof a.history) == 0 && a.overshoot == b.overshoot;
}

}  // namespace resampler_test
