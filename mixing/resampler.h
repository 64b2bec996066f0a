// The resampler, written once over the source element (vesk_sample, int16_t
// or int8_t), the number of source channels (1 or 2) and the number of output
// channels (1 or 2); resampler.cpp instantiates it for the exported calls.
//
// The record's history holds the three source frames last passed, in travel
// order, so that the kernels can look behind the read point. A read point at
// `position` takes four points in ascending frame order: position - 3 to
// position travelling forward, position to position + 3 travelling backward.
// The points behind the first frame of a run come from the history, the
// others from the source; the run length computed up front keeps every read
// inside start..end, so the per-frame loops test nothing else.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>

#include "mixing/kernels.h"
#include "mixing/vector_runs.h"
#include "vesk.h"

namespace vesk {

template <class Element>
inline Element *history_of(vesk_resampler *resampler) {
    if constexpr (sizeof(Element) == 4)
        return resampler->history.full;
    else if constexpr (sizeof(Element) == 2)
        return resampler->history.s16;
    else
        return resampler->history.s8;
}

template <class Element>
void reset_resampler(vesk_resampler *resampler, const Element *source, int source_channels, long position,
                     long start, long end) {
    resampler->source = source;
    resampler->position = position;
    resampler->fraction = 0;
    resampler->start = start;
    resampler->end = end;
    resampler->direction = 1;
    resampler->bounds_callback = nullptr;
    resampler->bounds_data = nullptr;
    resampler->quality_floor = 0;
    resampler->quality_ceiling = 2;
    // Three frames of the given width, never more than the six elements the
    // record holds, whatever the channel count.
    const int elements = source_channels <= 0 ? 0 : (source_channels >= 2 ? 6 : 3);
    Element *history = history_of<Element>(resampler);
    for (int k = 0; k < elements; ++k) history[k] = 0;
    resampler->overshoot = -1;
}

// The low 32 bits of a - b: positions stay within 2^31 frames of the bounds.
inline int32_t low_difference(long a, long b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

template <class Element, int SourceChannels>
inline void copy_frame(Element *destination, const Element *source) {
    for (int channel = 0; channel < SourceChannels; ++channel) destination[channel] = source[channel];
}

// `folding`, when not null, is a bounds callback that brings a position any
// distance beyond a bound back by whole passes of its loop, exactly as
// passing them one at a time would, and never stops the resampler for being
// far out. While it is the installed callback, a run without output may go
// on past the bound (see folded_run_length).
template <class Element, int SourceChannels, int OutputChannels>
long resample_fixed(vesk_resampler *resampler, vesk_sample *output, long wanted, FixedVolumes volumes,
                    int32_t step, Quality quality, vesk_resample_bounds_callback folding = nullptr);

// Re-reads, after a bounds callback has moved the position, the `count` most
// recent history frames, which were taken from beyond the bound, from behind
// the new position, as far as those frames lie on the inner side of the bound
// of travel. The older frames stay, so a loop plays on seamlessly.
template <class Element, int SourceChannels>
void repair_history(vesk_resampler *resampler, int32_t count) {
    if (count <= 0) return;
    const Element *source = static_cast<const Element *>(resampler->source);
    Element *history = history_of<Element>(resampler);
    const long position = resampler->position;
    for (int slot = 2; slot >= 0 && count >= 3 - slot; --slot) {
        // History frame `slot` holds, in travel order, position - 3 + slot
        // forward and position + 3 - slot backward.
        if (resampler->direction < 0) {
            const long frame = position + 3 - slot;
            if (frame >= resampler->start)
                copy_frame<Element, SourceChannels>(history + slot * SourceChannels,
                                                    source + frame * SourceChannels);
        } else {
            const long frame = position - 3 + slot;
            if (frame < resampler->end)
                copy_frame<Element, SourceChannels>(history + slot * SourceChannels,
                                                    source + frame * SourceChannels);
        }
    }
}

template <class Element, int SourceChannels>
int resampler_handle_bounds(vesk_resampler *resampler) {
    if (resampler->overshoot < 0) {
        // Prime: two silent frames at unit pitch fill the history with the
        // first frames, then the first frame stands in for the one before it,
        // so the first output is taken at the start position itself.
        resampler->overshoot = 0;
        resample_fixed<Element, SourceChannels, 1>(resampler, nullptr, 2, FixedVolumes{0, 0}, 65536,
                                                   Quality::nearest);
        Element *history = history_of<Element>(resampler);
        copy_frame<Element, SourceChannels>(history, history + SourceChannels);
        if (resampler->direction == 0) return 1;
    }
    bool first_pass = true;
    int32_t previous_overshoot = 0;
    for (;;) {
        repair_history<Element, SourceChannels>(resampler, resampler->overshoot);
        const int32_t overshoot = resampler->direction < 0
                                      ? wrapping_subtract(low_difference(resampler->start, resampler->position), 1)
                                      : low_difference(resampler->position, resampler->end);
        resampler->overshoot = overshoot;
        if (overshoot < 0) {
            // The 32-bit difference can wrap for a position more than 2^31
            // frames from the bound; reading there would leave the data.
            if (resampler->direction < 0 ? resampler->position < resampler->start
                                         : resampler->position >= resampler->end) {
                resampler->direction = 0;
                return 1;
            }
            resampler->overshoot = 0;
            return 0;
        }
        // A callback that brings the position no nearer its stretch (a loop
        // of no length from a damaged file, a loop that moves away from a
        // position travelling the other way) would be called for ever.
        if ((!first_pass && overshoot >= previous_overshoot) || resampler->bounds_callback == nullptr) {
            resampler->direction = 0;
            return 1;
        }
        resampler->bounds_callback(resampler, resampler->bounds_data);
        if (resampler->direction == 0) return 1;
        first_pass = false;
        previous_overshoot = overshoot;
    }
}

// ---- The run ---------------------------------------------------------------

// Computes one output frame from the points at `points` (P0, ascending) and
// adds it to, or with Store stores it in, output.
template <class Element, int SourceChannels, int OutputChannels, Quality Q, bool Forward, bool Store>
inline void emit_frame(const Element *points, int32_t fraction, FixedVolumes volumes, vesk_sample *output) {
    const int32_t left = interpolate<Element, Q, Forward>(points, SourceChannels, fraction);
    int32_t out0, out1 = 0;
    if constexpr (SourceChannels == 1) {
        out0 = scale<Element, Q>(left, volumes.left);
        if constexpr (OutputChannels == 2) out1 = scale<Element, Q>(left, volumes.right);
    } else {
        const int32_t right = interpolate<Element, Q, Forward>(points + 1, SourceChannels, fraction);
        if constexpr (OutputChannels == 1) {
            out0 = wrapping_add(scale<Element, Q>(left, volumes.left), scale<Element, Q>(right, volumes.right));
        } else {
            out0 = scale<Element, Q>(left, volumes.left);
            out1 = scale<Element, Q>(right, volumes.right);
        }
    }
    if constexpr (Store) {
        output[0] = out0;
        if constexpr (OutputChannels == 2) output[1] = out1;
    } else {
        output[0] = wrapping_add(output[0], out0);
        if constexpr (OutputChannels == 2) output[1] = wrapping_add(output[1], out1);
    }
}

// Produces `count` frames from position p0 into output and moves position
// and fraction on; frames below `end` may be read. `window` holds six frames
// in ascending order around p0:
// forward the three history frames then source frames p0 to p0 + 2, backward
// source frames p0 - 2 to p0 then the history frames; the loop takes its
// points there until the read point has left the history behind, and from
// the source directly after that.
template <class Element, int SourceChannels, int OutputChannels, Quality Q, bool Forward>
vesk_sample *produce_run(const Element *source, long end, const Element *window, long p0, long &position_io,
                         int32_t &fraction_io, int32_t step, long count, FixedVolumes volumes,
                         vesk_sample *output) {
    constexpr int C = SourceChannels;
    long position = position_io;
    int32_t fraction = fraction_io;
    const auto advance = [&] {
        const int32_t sum = fraction + step;
        position += sum >> 16;
        fraction = sum & 0xFFFF;
    };
    if constexpr (Forward) {
        for (; count > 0 && position - p0 < 3; --count) {
            emit_frame<Element, C, OutputChannels, Q, true, false>(window + (position - p0) * C, fraction,
                                                                   volumes, output);
            output += OutputChannels;
            advance();
        }
        if constexpr (Q == Quality::cubic && sizeof(Element) <= 2)
            count -= cubic_vector_run<Element, C, OutputChannels, true>(mixer_vector_width(), source, end, position,
                                                                        fraction, step, count, volumes, output);
        for (; count > 0; --count) {
            emit_frame<Element, C, OutputChannels, Q, true, false>(source + (position - 3) * C, fraction,
                                                                   volumes, output);
            output += OutputChannels;
            advance();
        }
    } else {
        for (; count > 0 && p0 - position < 3; --count) {
            emit_frame<Element, C, OutputChannels, Q, false, false>(window + (2 - (p0 - position)) * C,
                                                                    fraction, volumes, output);
            output += OutputChannels;
            advance();
        }
        if constexpr (Q == Quality::cubic && sizeof(Element) <= 2)
            count -= cubic_vector_run<Element, C, OutputChannels, false>(mixer_vector_width(), source, end, position,
                                                                         fraction, step, count, volumes, output);
        for (; count > 0; --count) {
            emit_frame<Element, C, OutputChannels, Q, false, false>(source + position * C, fraction, volumes,
                                                                    output);
            output += OutputChannels;
            advance();
        }
    }
    position_io = position;
    fraction_io = fraction;
    return output;
}

template <class Element, int SourceChannels, int OutputChannels, bool Forward>
vesk_sample *produce_run_at_quality(Quality quality, const Element *source, long end, const Element *window,
                                    long p0, long &position, int32_t &fraction, int32_t step, long count,
                                    FixedVolumes volumes, vesk_sample *output) {
    return at_quality(quality, [&]<Quality Q>() {
        return produce_run<Element, SourceChannels, OutputChannels, Q, Forward>(source, end, window, p0, position,
                                                                                fraction, step, count, volumes, output);
    });
}

// After a run from p0 to `position`: the history becomes the last three of
// (old history, frames passed), a frame beyond the bound of travel held as 0.
template <class Element, int SourceChannels>
void advance_history(vesk_resampler *resampler, const Element *source, long p0, long position, bool forward) {
    constexpr int C = SourceChannels;
    const long passed = forward ? position - p0 : p0 - position;
    if (passed <= 0) return;
    Element *history = history_of<Element>(resampler);
    const auto take = [&](int slot) {
        const long frame = forward ? position - 3 + slot : position + 3 - slot;
        const bool inside = forward ? frame < resampler->end : frame >= resampler->start;
        for (int channel = 0; channel < C; ++channel)
            history[slot * C + channel] = inside ? source[frame * C + channel] : Element(0);
    };
    if (passed >= 3) {
        take(0);
    } else if (passed == 2) {
        copy_frame<Element, C>(history, history + 2 * C);
    } else {
        copy_frame<Element, C>(history, history + C);
        copy_frame<Element, C>(history + C, history + 2 * C);
    }
    if (passed >= 2) take(1);
    take(2);
}

// The frames of this run, counting the current one, whose read point stays
// below end (forward) or at or above start (backward), at most `left`.
inline long run_length(bool forward, long position, int32_t fraction, long start, long end, int32_t step,
                       long left) {
    if (step == 0) return left;  // a voice that does not move
    // Frames to the bound. Beyond 2^40 frames the run is longer than any
    // request anyway; capping keeps the product in range, and a capped run
    // simply continues in the next one.
    constexpr int64_t cap = int64_t(1) << 40;
    const long upper = forward ? end : position, lower = forward ? position : start;
    int64_t distance;
    if (__builtin_sub_overflow(upper, lower, &distance)) distance = upper > lower ? cap : -cap;
    distance = distance > cap ? cap : (distance < -cap ? -cap : distance);
    const int64_t length = forward ? (distance * 65536 - fraction + step - 1) / step
                                   : (distance * 65536 + fraction - step) / -static_cast<int64_t>(step);
    if (length < 0) return 0;
    return length > left ? left : static_cast<long>(length);
}

// A run without output that does not stop at the bound, for a callback that
// folds whole loop passes: the position travels on as if there were no
// bound, and the callback then folds it back into the loop in a few calls.
// Position, fraction, direction and the callback's own count of passes come
// out exactly as from one run per pass, since every pass keeps the fraction
// and moves by a whole loop (a ping-pong bounce mirrors the position with
// its fraction, so a pair of bounces is a whole round trip). The history is
// the one thing the long run gets wrong: it holds the frames beyond the
// bound, as 0. So the run stops short of the request by as many frames as
// it takes to pass three source frames, and ordinary runs play those: they
// pass every history frame afresh (a frame passed leaves the history after
// three more), taking them from the loop as passing each pass would. The
// run also stays within 2^29 frames of the bound, so that the 32-bit
// overshoot and a 32-bit long hold the position.
//
// A run that meets no bound is the whole request, as from run_length; any
// other length is a run that ends before the bound or beyond it, and runs
// split anywhere add up to the same travel. Only multiplications decide the
// common cases.
inline long folded_run_length(bool forward, long position, int32_t fraction, long start, long end, int32_t step,
                              long left) {
    const int64_t magnitude = step < 0 ? -static_cast<int64_t>(step) : step;
    int64_t distance;  // frames from the position to the bound of travel
    if (magnitude == 0 || left <= 0 ||
        __builtin_sub_overflow(forward ? end : position, forward ? position : start, &distance) || distance < 0)
        return run_length(forward, position, fraction, start, end, step, left);
    // Beyond 2^40 frames the products below would leave 64 bits; the run
    // then simply stops before the bound.
    distance = std::min<int64_t>(distance, int64_t(1) << 40);

    // Frame i of the run reads at i * magnitude from the read point: the
    // whole request stays inside when its last frame does.
    const int64_t room = forward ? distance * 65536 - fraction : distance * 65536 + fraction;
    constexpr int64_t most_frames = int64_t(1) << 31;
    if (left <= most_frames && (forward ? (left - 1) * magnitude < room : (left - 1) * magnitude <= room))
        return left;

    const int64_t rebuild = magnitude >= 3 * 65536 ? 1 : (3 * 65536 + magnitude - 1) / magnitude;
    int64_t length = static_cast<int64_t>(left) - rebuild;
    int64_t beyond = int64_t(1) << 29;
    if constexpr (sizeof(long) < sizeof(int64_t)) {
        // A 32-bit long must still hold the position.
        beyond = std::min<int64_t>(beyond, forward ? int64_t(LONG_MAX) - 1 - end : int64_t(start) - 2 - LONG_MIN);
    }
    // The read point moves magnitude / 65536 frames per output frame, and
    // the fraction adds less than one frame.
    const int64_t reach = (distance + beyond - 1) * 65536;
    if (length > most_frames || length * magnitude > reach) length = reach / magnitude;
    if (length < 1) return run_length(forward, position, fraction, start, end, step, left);
    return static_cast<long>(length);
}

template <class Element, int SourceChannels, int OutputChannels>
long resample_fixed(vesk_resampler *resampler, vesk_sample *output, long wanted, FixedVolumes volumes,
                    int32_t step, Quality quality, vesk_resample_bounds_callback folding) {
    constexpr int C = SourceChannels;
    long done = 0;
    while (done < wanted) {
        if (resampler_handle_bounds<Element, C>(resampler)) return done;
        // The callback may have changed any of these.
        const bool forward = resampler->direction >= 0;
        const Element *source = static_cast<const Element *>(resampler->source);
        const long p0 = resampler->position;
        long position = p0;
        int32_t fraction = resampler->fraction & 0xFFFF;
        if ((resampler->direction ^ step) < 0) step = -step;
        const long left = wanted - done;
        const long length =
            output == nullptr && folding != nullptr && resampler->bounds_callback == folding
                ? folded_run_length(forward, p0, fraction, resampler->start, resampler->end, step, left)
                : run_length(forward, p0, fraction, resampler->start, resampler->end, step, left);
        done += length;
        if (output == nullptr) {
            const int64_t moved = fraction + static_cast<int64_t>(step) * length;
            position += static_cast<long>(moved >> 16);
            fraction = static_cast<int32_t>(moved & 0xFFFF);
        } else {
            const Element *history = history_of<Element>(resampler);
            Element window[6 * C];
            if (forward) {
                for (int k = 0; k < 3 * C; ++k) window[k] = history[k];
                for (int frame = 0; frame < 3; ++frame)
                    for (int channel = 0; channel < C; ++channel)
                        window[(3 + frame) * C + channel] =
                            p0 + frame < resampler->end ? source[(p0 + frame) * C + channel] : Element(0);
                output = produce_run_at_quality<Element, C, OutputChannels, true>(
                    quality, source, resampler->end, window, p0, position, fraction, step, length, volumes, output);
            } else {
                for (int frame = 0; frame < 3; ++frame)
                    for (int channel = 0; channel < C; ++channel) {
                        window[(2 - frame) * C + channel] =
                            p0 - frame >= resampler->start ? source[(p0 - frame) * C + channel] : Element(0);
                        window[(3 + frame) * C + channel] = history[(2 - frame) * C + channel];
                    }
                output = produce_run_at_quality<Element, C, OutputChannels, false>(
                    quality, source, resampler->end, window, p0, position, fraction, step, length, volumes, output);
            }
        }
        advance_history<Element, C>(resampler, source, p0, position, forward);
        resampler->position = position;
        resampler->fraction = fraction;
    }
    return done;
}

inline Quality current_quality(const vesk_resampler *resampler) {
    return quality_in_force(vesk_resampling_quality, resampler->quality_floor, resampler->quality_ceiling);
}

template <class Element, int SourceChannels, int OutputChannels>
long resample(vesk_resampler *resampler, vesk_sample *output, long wanted, float volume_left,
              float volume_right, float delta) {
    if (resampler == nullptr || resampler->direction == 0) return 0;
    const bool one_volume = SourceChannels == 1 && OutputChannels == 1;
    const FixedVolumes volumes{volume_to_fixed(volume_left), one_volume ? 0 : volume_to_fixed(volume_right)};
    if (volumes.left == 0 && volumes.right == 0) output = nullptr;
    const Quality quality = current_quality(resampler);
    if (wanted <= 0) return 0;
    return resample_fixed<Element, SourceChannels, OutputChannels>(resampler, output, wanted, volumes,
                                                                   step_to_fixed(delta), quality);
}

// What a resample call without output does (the mono-output call of the
// layout), except that while `folding` is the installed callback the advance
// passes any number of whole loop passes at once, with the same result.
template <class Element, int SourceChannels>
long advance_silently(vesk_resampler *resampler, long wanted, float delta, vesk_resample_bounds_callback folding) {
    if (resampler == nullptr || resampler->direction == 0 || wanted <= 0) return 0;
    return resample_fixed<Element, SourceChannels, 1>(resampler, nullptr, wanted, FixedVolumes{0, 0},
                                                      step_to_fixed(delta), current_quality(resampler), folding);
}

// The same for the family that a width selects (8, 16, any other value full
// width) and a source of 1 or 2 channels.
long advance_silently_n(int width, int source_channels, vesk_resampler *resampler, long frames, float delta,
                        vesk_resample_bounds_callback folding);

// ---- The peek ----------------------------------------------------------------

template <class Element, int SourceChannels, int OutputChannels>
void peek_current_sample(vesk_resampler *resampler, float volume_left, float volume_right,
                         vesk_sample *output) {
    constexpr int C = SourceChannels;
    const auto silence = [&] {
        for (int channel = 0; channel < OutputChannels; ++channel) output[channel] = 0;
    };
    if (resampler == nullptr || resampler->direction == 0 || resampler_handle_bounds<Element, C>(resampler))
        return silence();
    const bool one_volume = SourceChannels == 1 && OutputChannels == 1;
    const FixedVolumes volumes{volume_to_fixed(volume_left), one_volume ? 0 : volume_to_fixed(volume_right)};
    if (volumes.left == 0 && volumes.right == 0) return silence();
    const Quality quality = current_quality(resampler);

    // The four points of the next run's first frame, in ascending order.
    const Element *history = history_of<Element>(resampler);
    const Element *at_position = static_cast<const Element *>(resampler->source) + resampler->position * C;
    const bool forward = resampler->direction >= 0;
    Element points[4 * C];
    for (int channel = 0; channel < C; ++channel) {
        if (forward) {
            for (int frame = 0; frame < 3; ++frame) points[frame * C + channel] = history[frame * C + channel];
            points[3 * C + channel] = at_position[channel];
        } else {
            points[channel] = at_position[channel];
            for (int frame = 0; frame < 3; ++frame)
                points[(3 - frame) * C + channel] = history[frame * C + channel];
        }
    }
    const int32_t fraction = resampler->fraction & 0xFFFF;
    const auto store = [&]<Quality Q>() {
        if (forward)
            emit_frame<Element, C, OutputChannels, Q, true, true>(points, fraction, volumes, output);
        else
            emit_frame<Element, C, OutputChannels, Q, false, true>(points, fraction, volumes, output);
    };
    at_quality(quality, store);
}

}  // namespace vesk
