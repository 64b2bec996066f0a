/* vesk: click removers. Include vesk.h rather than this file. */
#ifndef VESK_CLICK_H
#define VESK_CLICK_H

#include "vesk_core.h"

VESK_BEGIN_DECLS

/* A click remover smooths the steps out of one output channel of a mix. The
   mixer records each step (a jump) at the frame where it happens; a removal
   over the mixed block then adds an offset that cancels each step where it
   occurs and decays exponentially with a given half-life. The offset left at
   the end of a block carries into the next. Per block: record any number of
   clicks, in any order of position, then remove once. */

/* One pending click. */
typedef struct vesk_click vesk_click;
struct vesk_click {
    vesk_click *next; /* the next pending click, or null */
    long position;    /* frame index from the first frame of the next removal's block */
    int32_t jump;     /* the step the signal takes there; positive for upward */
};

/* One channel's remover. */
typedef struct vesk_click_remover {
    vesk_click *clicks;  /* pending clicks, most recently recorded first */
    int32_t click_count; /* number of clicks in the list */
    int32_t offset;      /* what the next removal adds to the first frame it reaches */
} vesk_click_remover;

/* A remover with no clicks and offset 0, or null when memory runs out. */
VESK_API vesk_click_remover *vesk_create_click_remover(void);
/* Records a step of `jump` at frame `position` of the next block (0 to the
   block's length; a position of 0 or less changes the offset at once, a
   position at or past the length only the offset carried out of the block).
   Nothing for a null remover or a jump of 0; a click that cannot be
   allocated is dropped. */
VESK_API void vesk_record_click(vesk_click_remover *cr, long position, int32_t jump);
/* Adds the offset and the pending clicks to `length` frames of one channel,
   `step` elements apart, starting at samples[0], with the offset halving
   every `halflife` frames; empties the list and keeps the remaining offset.
   A half-life of 0 or less (or not a number) lets an offset reach one
   element only; a huge or infinite one gives the slowest decay the factor
   allows. Nothing for null. */
VESK_API void vesk_remove_clicks(vesk_click_remover *cr, vesk_sample *samples, long length, int32_t step,
                                 float halflife);
/* The current offset; 0 for null. */
VESK_API int32_t vesk_click_remover_get_offset(const vesk_click_remover *cr);
/* Frees the pending clicks and the remover. Nothing for null. */
VESK_API void vesk_destroy_click_remover(vesk_click_remover *cr);

/* Arrays of n removers, one per output channel, over sample buffers in the
   channel-pair layout of allocate_sample_buffer. An element is null where its
   remover could not be allocated, and every call skips such elements. */

/* n new removers; null when n is 0 or less or the array cannot be allocated. */
VESK_API vesk_click_remover **vesk_create_click_remover_array(int32_t n);
/* Records jump[i] on remover i at position. Nothing for a null array or n of
   0 or less. */
VESK_API void vesk_record_click_array(int32_t n, vesk_click_remover **cr, long position, const int32_t *jump);
/* Records -value[i] on remover i at position. */
VESK_API void vesk_record_click_negative_array(int32_t n, vesk_click_remover **cr, long position,
                                               const int32_t *value);
/* Removes the clicks of every channel on its place in the buffer: remover 2i
   on the even and 2i+1 on the odd elements of samples[i], the last remover
   of an odd count on every element of the last buffer. */
VESK_API void vesk_remove_clicks_array(int32_t n, vesk_click_remover **cr, vesk_sample **samples, long length,
                                       float halflife);
/* ADDS each non-null remover's offset to offset[i]. */
VESK_API void vesk_click_remover_get_offset_array(int32_t n, vesk_click_remover **cr, int32_t *offset);
/* Destroys the n removers and frees the array. Nothing for null. */
VESK_API void vesk_destroy_click_remover_array(int32_t n, vesk_click_remover **cr);

VESK_END_DECLS

#endif
