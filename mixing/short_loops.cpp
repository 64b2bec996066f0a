// The short-loop runs of short_loops.h.
//
// Follow the travel as if the loop were laid out again and again: a forward
// loop repeated, a ping-pong loop forward and then mirrored, every round trip
// alike. Each position the callbacks fold to is the folded place of the
// travelled one, since a fold moves by whole loop lengths or mirrors about a
// bound, the fraction with it. So is the history: a run that ends beyond a
// bound holds the frames it passed there as 0, and the bounds step re-reads
// exactly those, pass by pass, from their folded places inside the loop (the
// callbacks' margin keeps their far folds from reading any), while the frames
// passed inside the loop were read there. Once a voice has passed three
// frames since it entered the loop, its history is thus the three frames that
// the laid-out loop holds behind its position, and it stays so. The runs
// here check this rather than assume it: they take over only when the
// record's history is the laid-out loop's, and play ordinary runs until then
// (the first frames after a note starts or the loop changes).
//
// An ordinary call leaves the position of its last run unfolded, since the
// bounds step comes before a run, not after the last. So the runs here note
// where the last run began, set the record to that place as the bounds step
// left it, and advance it as that run does.
#include "mixing/short_loops.h"

#include <algorithm>

#include "mixing/resampler.h"

namespace vesk {

namespace {

// The longest loop, in frames, that is laid out. A longer one plays by the
// ordinary runs, and so does a loop whose ordinary runs would average more
// than frames_per_pass frames between two bounds.
constexpr long longest_short_loop = 32;
constexpr int64_t frames_per_pass = 16;
// A history becomes the loop's once three source frames have passed inside
// it, at most 3 x frames_per_pass output frames at these steps. The frames
// played one at a time while waiting for that are bounded all the same, so
// that a history that would never agree costs no more than the ordinary
// runs.
constexpr long most_settling_frames = 64;

bool short_beside_step(long length, int32_t magnitude) {
    return length >= 1 && length <= longest_short_loop && length * int64_t(65536) <= frames_per_pass * magnitude;
}

// One round of the laid-out travel (the loop, or a ping-pong loop's round
// trip) and the three frames before it: `travel` frame j is the source frame
// that the travel reaches j - 3 frames after the loop's start, so that the
// points of a read point u whole frames into the round are frames u to u + 3,
// in travel order. `reversed` holds the same frames the other way round, for
// the points of backward travel in ascending frame order.
template <class Element, int SourceChannels>
struct LaidOutLoop {
    static constexpr int most_frames = 2 * longest_short_loop + 3;
    Element travel[most_frames * SourceChannels];
    Element reversed[most_frames * SourceChannels];
    int frames = 0;
    // What it was laid out from.
    const Element *source = nullptr;
    long start = 0, end = 0;
};

template <class Element, int C>
void lay_out(LaidOutLoop<Element, C> &loop, const Element *source, long start, long end, LoopShape shape) {
    const long length = end - start;
    const long round = shape == LoopShape::pingpong ? 2 * length : length;
    loop.frames = static_cast<int>(round + 3);
    for (int j = 0; j < loop.frames; ++j) {
        long into = ((j - 3) % round + round) % round;
        if (into >= length) into = round - 1 - into;  // the way back
        copy_frame<Element, C>(loop.travel + j * C, source + (start + into) * C);
    }
    for (int j = 0; j < loop.frames; ++j)
        copy_frame<Element, C>(loop.reversed + j * C, loop.travel + (loop.frames - 1 - j) * C);
    loop.source = source;
    loop.start = start;
    loop.end = end;
}

// A place in the laid-out travel: `lengths` whole loop lengths travelled (of
// a ping-pong loop, the odd ones on the way back) and `offset` 65536ths of a
// frame into the current one.
struct TravelPlace {
    int64_t lengths;
    int32_t offset;
};

bool on_the_way_back(TravelPlace place, LoopShape shape) {
    return shape == LoopShape::pingpong && (place.lengths & 1) != 0;
}

// 65536ths of a frame into the round.
int32_t round_units(TravelPlace place, LoopShape shape, int32_t length_units) {
    return on_the_way_back(place, shape) ? length_units + place.offset : place.offset;
}

// The place of a resampler inside its loop. Travelling backward it is on
// the way back, where the mirror of a fraction unit u below the loop's end is
// the unit u above the round's middle.
TravelPlace place_of(const vesk_resampler *resampler, int32_t length_units) {
    const int32_t into =
        static_cast<int32_t>(resampler->position - resampler->start) * 65536 + (resampler->fraction & 0xFFFF);
    if (resampler->direction < 0) return {1, length_units - 1 - into};
    return {0, into};
}

template <class Element, int C>
bool history_is(vesk_resampler *resampler, const Element *frames) {
    const Element *history = history_of<Element>(resampler);
    for (int k = 0; k < 3 * C; ++k)
        if (history[k] != frames[k]) return false;
    return true;
}

// Frames of ordinary runs that a resampler outside its loop, or travelling
// backward in a forward loop, plays before it can be inside travelling the
// loop's way: those whose read point stays on its side of the nearer bound.
long frames_before_loop(const vesk_resampler *resampler, int32_t magnitude, long left) {
    const int32_t fraction = resampler->fraction & 0xFFFF;
    long frames;
    if (resampler->direction > 0) {
        frames = run_length(true, resampler->position, fraction, resampler->start, resampler->start, magnitude, left);
    } else {
        const long bound = resampler->position >= resampler->end ? resampler->end : resampler->start;
        frames = run_length(false, resampler->position, fraction, bound, bound, -magnitude, left);
    }
    return std::max(frames, 1L);
}

// Produces `count` frames from `place` on, moving by `whole_lengths` loop
// lengths and `rest` units a frame, and notes the place and frame at which
// the last ordinary run would have begun: after the last advance that
// passed a bound. The last frame's advance is the caller's.
template <class Element, int C, int OutputChannels, Quality Q, LoopShape Shape>
void play_laid_out(const LaidOutLoop<Element, C> &loop, int32_t length_units, int64_t whole_lengths, int32_t rest,
                   TravelPlace place, long count, FixedVolumes volumes, vesk_sample *output,
                   TravelPlace &run_start, long &run_start_frame) {
    for (long frame = 0;;) {
        const bool back = Shape == LoopShape::pingpong && (place.lengths & 1) != 0;
        const int32_t units = back ? length_units + place.offset : place.offset;
        const int32_t into = units >> 16;
        int32_t fraction = units & 0xFFFF;
        const Element *points = loop.travel + into * C;
        // Backward travel takes the same points in ascending frame order,
        // with the fraction counting upward in frame indices; linear and
        // cubic points are then read as forward travel reads them. The
        // nearest point is the travel's frame behind either way.
        if constexpr (Shape == LoopShape::pingpong && Q != Quality::nearest) {
            if (back) {
                points = loop.reversed + (loop.frames - 4 - into) * C;
                fraction ^= 0xFFFF;
            }
        }
        emit_frame<Element, C, OutputChannels, Q, true, false>(points, fraction, volumes, output);
        output += OutputChannels;
        if (++frame == count) return;
        const int64_t before = place.lengths;
        place.offset += rest;
        place.lengths += whole_lengths;
        if (place.offset >= length_units) {
            place.offset -= length_units;
            ++place.lengths;
        }
        if (place.lengths != before) {
            run_start = place;
            run_start_frame = frame;
        }
    }
}

// Plays the `count` frames left of a call from `place`, where the record's
// history is the laid-out loop's, and leaves the record as the ordinary
// runs would.
template <class Element, int C, int OutputChannels>
void play_folded(vesk_resampler *resampler, const LaidOutLoop<Element, C> &loop, LoopShape shape, TravelPlace place,
                 int32_t magnitude, long count, FixedVolumes volumes, Quality quality, vesk_sample *output,
                 LoopRunReport &report) {
    const int32_t length_units = static_cast<int32_t>(loop.end - loop.start) * 65536;
    const int64_t whole_lengths = magnitude / length_units;
    const int32_t rest = magnitude % length_units;
    TravelPlace run_start = place;
    long run_start_frame = 0;
    at_quality(quality, [&]<Quality Q>() {
        if (shape == LoopShape::pingpong)
            play_laid_out<Element, C, OutputChannels, Q, LoopShape::pingpong>(
                loop, length_units, whole_lengths, rest, place, count, volumes, output, run_start, run_start_frame);
        else
            play_laid_out<Element, C, OutputChannels, Q, LoopShape::forward>(
                loop, length_units, whole_lengths, rest, place, count, volumes, output, run_start, run_start_frame);
    });
    // The place starts in the first length forward or the first way back,
    // so the passes are the lengths begun since (ping-pong: the round trips).
    report.passes += shape == LoopShape::pingpong ? run_start.lengths >> 1 : run_start.lengths;
    report.folded_frames += count;

    // The last run's start as the bounds step left it: the history that the
    // laid-out loop holds there, and the direction of its way.
    const bool back = on_the_way_back(run_start, shape);
    const int32_t into = back ? length_units - 1 - run_start.offset : run_start.offset;
    const long first = loop.start + (into >> 16);
    const int32_t fraction = into & 0xFFFF;
    Element *history = history_of<Element>(resampler);
    const Element *behind = loop.travel + (round_units(run_start, shape, length_units) >> 16) * C;
    for (int k = 0; k < 3 * C; ++k) history[k] = behind[k];
    if (run_start.lengths != place.lengths && shape == LoopShape::pingpong) resampler->direction = back ? -1 : 1;
    // That run's advance, as the ordinary run without output makes it.
    const int64_t moved = fraction + static_cast<int64_t>(back ? -magnitude : magnitude) * (count - run_start_frame);
    const long position = first + static_cast<long>(moved >> 16);
    advance_history<Element, C>(resampler, loop.source, first, position, !back);
    resampler->position = position;
    resampler->fraction = static_cast<int32_t>(moved & 0xFFFF);
}

template <class Element, int C, int OutputChannels>
long resample_short_loop(vesk_resampler *resampler, vesk_sample *output, long wanted, float volume_left,
                         float volume_right, float delta, LoopShape shape, LoopRunReport &report) {
    if (!short_loop_runs_enabled.load(std::memory_order_relaxed) || resampler == nullptr ||
        resampler->direction == 0 || output == nullptr || wanted <= 0)
        return resample<Element, C, OutputChannels>(resampler, output, wanted, volume_left, volume_right, delta);
    const bool one_volume = C == 1 && OutputChannels == 1;
    const FixedVolumes volumes{volume_to_fixed(volume_left), one_volume ? 0 : volume_to_fixed(volume_right)};
    if (volumes.left == 0 && volumes.right == 0)
        return resample<Element, C, OutputChannels>(resampler, output, wanted, volume_left, volume_right, delta);
    const Quality quality = current_quality(resampler);
    const int32_t step = step_to_fixed(delta);
    const int32_t magnitude = step < 0 ? -step : step;

    LaidOutLoop<Element, C> loop;
    long done = 0, settling = 0;
    while (done < wanted) {
        if (resampler_handle_bounds<Element, C>(resampler)) return done;
        const long left = wanted - done;
        const long start = resampler->start, end = resampler->end;
        const auto *source = static_cast<const Element *>(resampler->source);
        long ordinary = left;
        if (source != nullptr && short_beside_step(end - start, magnitude)) {
            const long position = resampler->position;
            if (position >= start && position < end && (resampler->direction > 0 || shape == LoopShape::pingpong)) {
                if (loop.frames == 0 || loop.source != source || loop.start != start || loop.end != end)
                    lay_out(loop, source, start, end, shape);
                const int32_t length_units = static_cast<int32_t>(end - start) * 65536;
                const TravelPlace place = place_of(resampler, length_units);
                const Element *behind = loop.travel + (round_units(place, shape, length_units) >> 16) * C;
                if (history_is<Element, C>(resampler, behind)) {
                    play_folded<Element, C, OutputChannels>(resampler, loop, shape, place, magnitude, left, volumes,
                                                            quality, output + done * OutputChannels, report);
                    return wanted;
                }
                // One frame at a time until the history is the loop's.
                ordinary = ++settling <= most_settling_frames ? 1 : left;
            } else {
                ordinary = frames_before_loop(resampler, magnitude, left);
            }
        }
        const long run = std::min(ordinary, left);
        const long made = resample_fixed<Element, C, OutputChannels>(resampler, output + done * OutputChannels, run,
                                                                     volumes, step, quality);
        done += made;
        if (made < run) break;
    }
    return done;
}

template <class Element>
long resample_short_loop_layout(int source_channels, int output_channels, vesk_resampler *resampler,
                                vesk_sample *destination, long frames, float volume_left, float volume_right,
                                float delta, LoopShape shape, LoopRunReport &report) {
    if (source_channels == 2) {
        if (output_channels == 2)
            return resample_short_loop<Element, 2, 2>(resampler, destination, frames, volume_left, volume_right,
                                                      delta, shape, report);
        return resample_short_loop<Element, 2, 1>(resampler, destination, frames, volume_left, volume_right, delta,
                                                  shape, report);
    }
    if (output_channels == 2)
        return resample_short_loop<Element, 1, 2>(resampler, destination, frames, volume_left, volume_right, delta,
                                                  shape, report);
    return resample_short_loop<Element, 1, 1>(resampler, destination, frames, volume_left, volume_right, delta,
                                              shape, report);
}

}  // namespace

long resample_short_loop_n(int width, int source_channels, int output_channels, vesk_resampler *resampler,
                           vesk_sample *destination, long frames, float volume_left, float volume_right,
                           float delta, LoopShape shape, LoopRunReport &report) {
    if (width == 8)
        return resample_short_loop_layout<int8_t>(source_channels, output_channels, resampler, destination, frames,
                                                  volume_left, volume_right, delta, shape, report);
    if (width == 16)
        return resample_short_loop_layout<int16_t>(source_channels, output_channels, resampler, destination, frames,
                                                   volume_left, volume_right, delta, shape, report);
    return resample_short_loop_layout<vesk_sample>(source_channels, output_channels, resampler, destination, frames,
                                                   volume_left, volume_right, delta, shape, report);
}

}  // namespace vesk
