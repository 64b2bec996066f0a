// Audible runs for a resampler that plays a loop short beside its step. The
// ordinary runs (resampler.h) end at every bound of the stretch, so a step
// that passes the whole loop in a frame or two makes every output frame a run
// of its own, with a bounds step and a callback. For the two loops of the
// module player's callbacks, the runs here fold each frame's read point into
// the loop themselves, with the callbacks' own fixed-point arithmetic, and
// take its points from the loop laid out once; the output, and the record
// they leave, are exactly those of the ordinary runs.
#pragma once
#include <atomic>
#include <cstdint>

#include "vesk.h"

namespace vesk {

// How the installed bounds callback treats the stretch start..end. For a
// position far beyond a bound it may take many passes in one call, as long
// as it leaves the position at least three frames beyond the bound, where
// the bounds step's history repair reads nothing.
enum class LoopShape {
    // A position travelling forward at or past end goes back by the loop's
    // length, as often as it takes, keeping its fraction and direction.
    forward,
    // A position that passes a bound is mirrored with its fraction about the
    // point half a fraction unit below the bound (position 2 x bound - 1 -
    // position, fraction XOR 0xFFFF) and turns round, as often as it takes.
    pingpong,
};

// What a call did besides its output.
struct LoopRunReport {
    // Loop passes it folded without calling the callback: the times a
    // forward loop went back to its start, or a ping-pong loop bounced off
    // its start. The callback itself counts any others.
    int64_t passes = 0;
    // Frames it produced that way.
    long folded_frames = 0;
};

// Off, every call plays the ordinary runs alone; tests compare the two.
inline std::atomic<bool> short_loop_runs_enabled{true};

// The resample call of the layout (`source_channels` into `output_channels`,
// the family that `width` selects), with the same arguments and result, for
// a resampler whose callback folds its stretch as `shape` says. While the
// loop is short beside the step and the record's history is the one the loop
// gives, the frames are folded here; any other part of the call plays the
// ordinary runs.
long resample_short_loop_n(int width, int source_channels, int output_channels, vesk_resampler *resampler,
                           vesk_sample *destination, long frames, float volume_left, float volume_right,
                           float delta, LoopShape shape, LoopRunReport &report);

}  // namespace vesk
