// Playing a voice's sample through its resampler: restarts, the stretch of
// the sample in force (sustain loop, loop or the whole sample) and the three
// bounds callbacks that loop, reverse or stop the resampler at its edges.
//
// The callbacks work on 64-bit positions and bring a position that lies any
// distance outside the stretch back within a few calls, so neither a high
// pitch on a short loop nor a malformed loop can make them spin or overflow. skipped_time counts the frames that looping sent the voice back;
// a note off adds it to the position to leave the sustain loop where the
// voice would have been without it.
#include "player/internal.h"

namespace vesk {

namespace {

// A loop counts only when it lies within the sample and is not empty;
// readers guarantee this, and a damaged model is played as if it had none.
bool loop_usable(const vesk_it_sample *sample, long start, long end) {
    return start >= 0 && start < end && end <= sample->length;
}

bool has_loop(const vesk_it_sample *sample) {
    return (sample->flags & VESK_IT_SAMPLE_LOOP) && loop_usable(sample, sample->loop_start, sample->loop_end);
}

bool has_sus_loop(const vesk_it_sample *sample) {
    return (sample->flags & VESK_IT_SAMPLE_SUS_LOOP) &&
           loop_usable(sample, sample->sus_loop_start, sample->sus_loop_end);
}

// A resampler's position and travel, widened so that the folding below
// cannot overflow a 32-bit long.
struct travel {
    int64_t position;
    int32_t fraction;
    int32_t direction;
};

// Mirrors the position (with its fraction) about the point half a fraction
// unit below frame `bound`, turning the travel round.
void reflect(travel &t, int64_t bound, int32_t new_direction) {
    t.position = 2 * bound - 1 - t.position;
    t.fraction ^= 0xFFFF;
    t.direction = new_direction;
}

// Whole loop lengths (or round trips of a ping-pong loop) that a callback
// takes away at once when the position lies far outside: it stays this many
// frames beyond the bound, so that the resampler's history repair, which
// still counts the old distance, finds no frame to re-read, and the single
// wraps and bounces that follow keep the repaired frames inside the stretch.
constexpr int64_t repair_margin = 3;

// One step of a forward loop. A voice moving backward meets the loop's start
// as a wall and bounces, as at a sample's end; one moving forward at or past
// the end goes back one loop length, or nearly all the way at once when it
// is far beyond.
void forward_loop_step(travel &t, int64_t start, int64_t end, int64_t &skipped) {
    int64_t length = end - start;
    if (t.direction < 0) {
        if (t.position < start) reflect(t, start, 1);
        return;
    }
    if (t.position < end) return;
    int64_t overshoot = t.position - end;
    int64_t laps = overshoot >= length + repair_margin ? (overshoot - repair_margin) / length : 1;
    t.position -= laps * length;
    skipped += laps * length;
}

// One step of a ping-pong loop: a bounce off the bound the position has
// passed, or, far beyond it, whole round trips (two bounces, 2 x length
// frames, each passing the start once) taken away at once.
void pingpong_loop_step(travel &t, int64_t start, int64_t end, int64_t &skipped) {
    int64_t round_trip = 2 * (end - start);
    if (t.direction >= 0) {
        if (t.position < end) return;
        int64_t overshoot = t.position - end;
        if (overshoot >= round_trip + repair_margin) {
            int64_t trips = (overshoot - repair_margin) / round_trip;
            t.position -= trips * round_trip;
            skipped += trips * round_trip;
            return;
        }
        reflect(t, end, -1);
    } else {
        if (t.position >= start) return;
        int64_t overshoot = start - 1 - t.position;
        if (overshoot >= round_trip + repair_margin) {
            int64_t trips = (overshoot - repair_margin) / round_trip;
            t.position += trips * round_trip;
            skipped += trips * round_trip;
            return;
        }
        reflect(t, start, 1);
        skipped += round_trip;
    }
}

// Repeats a loop's steps until the position is inside the stretch (a few
// steps at most), for positions set outside the resampler's calls.
template <class Step>
void bring_inside(travel &t, int64_t start, int64_t end, int64_t &skipped, Step step) {
    while ((t.direction > 0 && t.position >= end) || (t.direction < 0 && t.position < start))
        step(t, start, end, skipped);
}

travel travel_of(const vesk_resampler *resampler) {
    return {resampler->position, resampler->fraction, resampler->direction};
}

void store_travel(vesk_resampler *resampler, const travel &t) {
    resampler->position = static_cast<long>(t.position);
    resampler->fraction = t.fraction;
    resampler->direction = t.direction;
}

// A loop's bounds callback: one step of the loop that is the resampler's
// stretch, counting the skipped frames on the voice. An empty stretch stops
// the voice.
template <class Step>
void loop_bounds(vesk_resampler *resampler, vesk_it_voice *voice, Step step) {
    if (resampler->end <= resampler->start) {
        resampler->direction = 0;
        return;
    }
    travel t = travel_of(resampler);
    step(t, resampler->start, resampler->end, voice->skipped_time);
    store_travel(resampler, t);
}

}  // namespace

void it_voice_restart(vesk_it_voice *voice, int64_t position) {
    const vesk_it_sample *sample = voice->sample;
    int width = (sample->flags & VESK_IT_SAMPLE_16BIT) ? 16 : 8;
    int channels = (sample->flags & VESK_IT_SAMPLE_STEREO) ? 2 : 1;
    // Callers restart within the sample (an offset at most its end); the
    // clamp keeps any other value representable in the resampler's long.
    int64_t length = sample->length > 0 ? sample->length : 0;
    if (position < 0) position = 0;
    if (position > length) position = length;
    vesk_reset_resampler_n(width, &voice->resampler, sample->data, channels, static_cast<long>(position), 0, 0);
    voice->resampler.bounds_data = voice;
    voice->skipped_time = 0;
    voice->flags &= ~static_cast<uint32_t>(VESK_IT_VOICE_ENDED);
    it_voice_set_loop_bounds(voice);
}

void it_voice_set_loop_bounds(vesk_it_voice *voice) {
    const vesk_it_sample *sample = voice->sample;
    vesk_resampler &resampler = voice->resampler;
    bool held = !(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);

    if (!sample->data || sample->length <= 0) {
        // Nothing to play: the first run stops the voice.
        resampler.start = 0;
        resampler.end = 0;
        resampler.bounds_callback = it_bounds_end;
    } else if (has_sus_loop(sample) && held) {
        resampler.start = sample->sus_loop_start;
        resampler.end = sample->sus_loop_end;
        resampler.bounds_callback =
            (sample->flags & VESK_IT_SAMPLE_PINGPONG_SUS_LOOP) ? it_bounds_pingpong_loop : it_bounds_forward_loop;
    } else if (has_loop(sample)) {
        resampler.start = sample->loop_start;
        resampler.end = sample->loop_end;
        resampler.bounds_callback =
            (sample->flags & VESK_IT_SAMPLE_PINGPONG_LOOP) ? it_bounds_pingpong_loop : it_bounds_forward_loop;
    } else if (has_sus_loop(sample)) {
        // Released without a normal loop: a voice travelling backward bounces
        // off the sustain loop's start once, then plays on to the end.
        resampler.start = sample->sus_loop_start;
        resampler.end = sample->length;
        resampler.bounds_callback = it_bounds_end;
    } else {
        resampler.start = 0;
        resampler.end = sample->length;
        resampler.bounds_callback = it_bounds_end;
    }
}

void it_voice_release_sustain(vesk_it_voice *voice) {
    bool first_release = !(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
    voice->flags |= VESK_IT_VOICE_SUSTAIN_RELEASED;
    const vesk_it_sample *sample = voice->sample;
    vesk_resampler &resampler = voice->resampler;
    if (first_release && resampler.direction != 0 && has_sus_loop(sample) && has_loop(sample)) {
        travel t = travel_of(&resampler);
        if (t.direction < 0) reflect(t, sample->sus_loop_end, 1);
        // The skipped frames now stand in the position; from here on
        // skipped_time counts what the normal loop skips.
        t.position += voice->skipped_time;
        voice->skipped_time = 0;
        // Where the loops would have put the voice had the normal loop been
        // in force.
        int64_t start = sample->loop_start, end = sample->loop_end;
        if (sample->flags & VESK_IT_SAMPLE_PINGPONG_LOOP)
            bring_inside(t, start, end, voice->skipped_time, pingpong_loop_step);
        else
            bring_inside(t, start, end, voice->skipped_time, forward_loop_step);
        store_travel(&resampler, t);
    }
    it_voice_set_loop_bounds(voice);
}

void it_bounds_forward_loop(vesk_resampler *resampler, void *data) {
    loop_bounds(resampler, static_cast<vesk_it_voice *>(data), forward_loop_step);
}

void it_bounds_pingpong_loop(vesk_resampler *resampler, void *data) {
    loop_bounds(resampler, static_cast<vesk_it_voice *>(data), pingpong_loop_step);
}

bool it_bounds_folds_passes(vesk_resample_bounds_callback callback) {
    return callback == it_bounds_forward_loop || callback == it_bounds_pingpong_loop;
}

bool it_bounds_loop_shape(vesk_resample_bounds_callback callback, LoopShape &shape) {
    if (callback == it_bounds_forward_loop)
        shape = LoopShape::forward;
    else if (callback == it_bounds_pingpong_loop)
        shape = LoopShape::pingpong;
    else
        return false;
    return true;
}

void it_voice_add_loop_passes(vesk_it_voice *voice, LoopShape shape, int64_t passes) {
    // A forward pass goes back one loop length; a ping-pong round trip, as
    // the bounce off the start counts it, twice that.
    const int64_t length = static_cast<int64_t>(voice->resampler.end) - voice->resampler.start;
    voice->skipped_time += passes * (shape == LoopShape::pingpong ? 2 * length : length);
}

void it_bounds_end(vesk_resampler *resampler, void *) {
    if (resampler->direction >= 0) {
        resampler->direction = 0;
        return;
    }
    travel t = travel_of(resampler);
    reflect(t, resampler->start, 1);
    store_travel(resampler, t);
}

}  // namespace vesk
