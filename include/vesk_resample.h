/* vesk: resamplers. Include vesk.h rather than this file.

   A resampler reads one sample's data at a movable, fractional position and
   adds output frames into a buffer of vesk_sample at any pitch step, with
   nearest-frame, linear or cubic interpolation. Three families differ only in
   the element type of the source: full width (vesk_sample, 24-bit audible
   range), signed 16-bit and signed 8-bit. One record layout serves all three;
   the caller names the family, the number of source channels (1 or 2) and the
   number of output channels (1 or 2) by the call it makes, and must use the
   family and source channel count that it gave to the reset. The _n calls
   take the width as their first argument: 8 selects the 8-bit call, 16 the
   16-bit call, any other value the full-width call.

   Volumes are single-precision with 1.0 as unit gain and must stay below 8.0
   in magnitude; pitch steps are source frames per output frame. Both become
   16.16 fixed point once per call, after which all work is integer
   arithmetic. A record belongs to one thread at a time. */
#ifndef VESK_RESAMPLE_H
#define VESK_RESAMPLE_H

#include <stdint.h>

#include "vesk_export.h"

VESK_BEGIN_DECLS

#ifndef VESK_SAMPLE_DEFINED
#define VESK_SAMPLE_DEFINED
/* A signed 32-bit sample whose audible full scale is 24 bits. */
typedef int32_t vesk_sample;
#endif

typedef struct vesk_resampler vesk_resampler;

/* Called by a resample or peek call whenever the resampler's position lies
   outside its bounds: in forward travel (direction positive) when position is
   end or more, in backward travel (direction negative) when position is below
   start. It returns nothing and acts by editing the record.

   resampler  the record whose position left the bounds. The callback may read
              every field (overshoot tells how far beyond the bound the
              position lies) and may change source, position, fraction,
              direction, start, end, bounds_callback and bounds_data; all are
              read afresh after it returns. It leaves history alone: the
              resampler repairs it from the new position.
   data       the record's bounds_data, unchanged.

   To stop the resampler the callback sets direction to 0; the call that
   invoked it then produces nothing more, wherever the position lies.
   Otherwise it brings the position back inside the bounds for the direction
   it leaves, within a finite number of calls: it is called again as long as
   the position is still outside. When a call leaves the position no nearer
   the bounds than the call before (a loop of no length, say), the resampler
   stops instead of calling it for ever. */
typedef void (*vesk_resample_bounds_callback)(vesk_resampler *resampler, void *data);

/* The public record; callers read and write its fields directly. */
struct vesk_resampler {
    /* The sample data, indexed by frame: vesk_sample, int16_t or int8_t
       elements by family; one element per frame for a mono source, two
       interleaved (left, right) for a stereo source. Read only. */
    const void *source;
    /* Integer part of the read position, a frame index. */
    long position;
    /* Fractional part of the read position in 1/65536 frame, 0 to 65535. */
    int32_t fraction;
    /* Lowest frame that may be read, and one past the highest. */
    long start;
    long end;
    /* Positive: forward (1); negative: backward (-1); 0: stopped. */
    int32_t direction;
    /* Called with bounds_data whenever the position lies outside
       start..end; null stops the resampler there. */
    vesk_resample_bounds_callback bounds_callback;
    void *bounds_data;
    /* Limits on vesk_resampling_quality for this record (0 and 2 after a
       reset): the ceiling when the setting exceeds it, else the greater of
       the setting and the floor. */
    int32_t quality_floor;
    int32_t quality_ceiling;
    /* The last three source frames passed, in travel order (frame 2 the most
       recent), one element per frame for a mono source and two (left, right)
       for a stereo one, in the member of the record's family. */
    union {
        vesk_sample full[6];
        int16_t s16[6];
        int8_t s8[6];
    } history;
    /* -1 while the history is not primed; otherwise how far the position lay
       beyond the bound at the last bounds test (0 between calls). */
    int32_t overshoot;
};

/* Interpolation of every resampler: 0 or less nearest frame, 1 linear, 2 or
   more cubic (initially 2). Read afresh by every resample and peek call. */
VESK_API extern int vesk_resampling_quality;

/* Reset: set every field for a fresh start at position, travelling forward
   with no callback, fraction 0, quality limits 0 and 2 and the history
   unprimed. Only the history elements of source_channels frames are cleared.
   Never fails; the arguments are not tested. */
VESK_API void vesk_reset_resampler(vesk_resampler *resampler, const vesk_sample *source, int source_channels, long position, long start, long end);
VESK_API void vesk_reset_resampler_16(vesk_resampler *resampler, const int16_t *source, int source_channels, long position, long start, long end);
VESK_API void vesk_reset_resampler_8(vesk_resampler *resampler, const int8_t *source, int source_channels, long position, long start, long end);
VESK_API void vesk_reset_resampler_n(int width, vesk_resampler *resampler, const void *source, int source_channels, long position, long start, long end);

/* Start: allocate a record and reset it; null when the allocation fails. */
VESK_API vesk_resampler *vesk_start_resampler(const vesk_sample *source, int source_channels, long position, long start, long end);
VESK_API vesk_resampler *vesk_start_resampler_16(const int16_t *source, int source_channels, long position, long start, long end);
VESK_API vesk_resampler *vesk_start_resampler_8(const int8_t *source, int source_channels, long position, long start, long end);
VESK_API vesk_resampler *vesk_start_resampler_n(int width, const void *source, int source_channels, long position, long start, long end);

/* Resample: add up to frames output frames into destination (mono, or
   interleaved left/right for the _x_2 forms), or only advance when
   destination is null or every volume is 0. The first digit is the number
   of source channels, the second the number of output channels; the stereo
   source into mono output form takes one volume per source channel. Returns
   the frames produced: frames, unless the resampler stops first (0 for a
   null or stopped resampler). */
VESK_API long vesk_resample_1_1(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume, float delta);
VESK_API long vesk_resample_1_2(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_2_1(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_2_2(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_16_1_1(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume, float delta);
VESK_API long vesk_resample_16_1_2(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_16_2_1(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_16_2_2(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_8_1_1(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume, float delta);
VESK_API long vesk_resample_8_1_2(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_8_2_1(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_8_2_2(vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_n_1_1(int width, vesk_resampler *resampler, vesk_sample *destination, long frames, float volume, float delta);
VESK_API long vesk_resample_n_1_2(int width, vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_n_2_1(int width, vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);
VESK_API long vesk_resample_n_2_2(int width, vesk_resampler *resampler, vesk_sample *destination, long frames, float volume_left, float volume_right, float delta);

/* Peek: store (not add) into output (one element, or two for stereo output)
   the frame that the next resample call at the same volumes would add first.
   Runs the bounds handling, so it may prime the history or call the bounds
   callback, but does not move the resampler otherwise. Stores 0 for a null
   or stopped resampler and when every volume is 0. */
VESK_API void vesk_resample_get_current_sample_1_1(vesk_resampler *resampler, float volume, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_1_2(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_2_1(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_2_2(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_16_1_1(vesk_resampler *resampler, float volume, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_16_1_2(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_16_2_1(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_16_2_2(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_8_1_1(vesk_resampler *resampler, float volume, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_8_1_2(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_8_2_1(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_8_2_2(vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_n_1_1(int width, vesk_resampler *resampler, float volume, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_n_1_2(int width, vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_n_2_1(int width, vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);
VESK_API void vesk_resample_get_current_sample_n_2_2(int width, vesk_resampler *resampler, float volume_left, float volume_right, vesk_sample *output);

/* End: free a record made by any start call; null is ignored. */
VESK_API void vesk_end_resampler(vesk_resampler *resampler);
VESK_API void vesk_end_resampler_16(vesk_resampler *resampler);
VESK_API void vesk_end_resampler_8(vesk_resampler *resampler);
VESK_API void vesk_end_resampler_n(int width, vesk_resampler *resampler);

VESK_END_DECLS

#endif
