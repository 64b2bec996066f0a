// Cubic runs from 8-bit and 16-bit sources computed several frames at a
// time: four with SSE2, which every x86 build has, or eight with AVX2 where
// the processor has it, chosen once at run time. Each lane gives exactly the
// scalar kernel's value, so which width runs changes no output sample.
#pragma once
#include <cstdint>

#include "mixing/kernels.h"
#include "vesk.h"

namespace vesk {

enum class VectorWidth { none, sse2, avx2 };

// The widest form this processor runs; `none` where there is no vector form.
VectorWidth best_vector_width();
bool vector_width_available(VectorWidth width);

// The form the mixer runs: the best one, or the narrower one that the
// environment variable VESK_VECTOR_WIDTH names ("scalar", "sse2" or "avx2"),
// so that tests can prove every form on one machine. The variable is read at
// the first call only; a width the processor lacks, or any other value,
// leaves the best one.
VectorWidth mixer_vector_width();

// Produces the first whole groups of `count` frames of a cubic run, the
// read point at `position` and `fraction` (every point read lies inside the
// source, and frames from there up to `end` may be read too), adding into
// `output`; moves position, fraction and output on past them and returns how
// many frames it produced (a multiple of four, 0 for `none`).
// The caller produces the rest.
template <class Element, int SourceChannels, int OutputChannels, bool Forward>
long cubic_vector_run(VectorWidth width, const Element *source, long end, long &position, int32_t &fraction,
                      int32_t step, long count, FixedVolumes volumes, vesk_sample *&output);

}  // namespace vesk
