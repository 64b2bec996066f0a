/* vesk: signal renderers, PCM rendering and sample buffers. Include vesk.h rather than this file. */
#ifndef VESK_RENDER_H
#define VESK_RENDER_H

#include "vesk_core.h"

VESK_BEGIN_DECLS

/* ------------------------------------------------------------------------
   Signal renderers */

/* The host's sample analyser, called after every block a renderer made.
     data        the user data given with the callback.
     samples     the block just made, in the channel-pair layout of
                 allocate_sample_buffer (the buffer the caller passed in, or
                 the scratch buffer of kiv_sigrenderer_get_samples,
                 kiv_render_signal and kiv_render), or null when the request
                 had no buffer.
     n_channels  the renderer's channel count.
     length      the number of frames made (1 or more).
   During the call the renderer's position is still that of the block's first
   frame. */
typedef void (*kiv_sample_analyser_callback)(void *data, const vesk_sample *const *samples, int n_channels,
                                             long length);

/* A running renderer of one signal. Made by kiv_start_sigrenderer or
   kiv_encapsulate_raw_sigrenderer; freed by kiv_end_sigrenderer. */
typedef struct kiv_sigrenderer {
    const kiv_sigtype_desc *desc;          /* the signal's type; borrowed */
    void *sigrenderer;                     /* the type's renderer data; owned */
    int n_channels;                        /* the channel count asked for */
    long pos;                              /* position in 65536ths of a second */
    int subpos;                            /* fraction of pos in 65536ths, 0 to 65535 */
    kiv_sample_analyser_callback callback; /* or null */
    void *callback_data;
} kiv_sigrenderer;

/* Starts a renderer on signal `sig` of k with n_channels channels at pos
   (65536ths of a second). Null for a null object, an index out of range, a
   missing signal, memory exhaustion, or a type whose start fails; null too
   when called from within the start of the same signal on the same thread.
   The object is only read: renderers on one object may be started from
   several threads at once, each with its own playback state. */
VESK_API kiv_sigrenderer *kiv_start_sigrenderer(kiv *k, int sig, int n_channels, long pos);
/* Renders up to size frames and ADDS them to samples (channel-pair layout of
   allocate_sample_buffer), or only advances when samples is null. delta is
   the position step per frame in 65536ths of a second. Calls the analyser,
   then advances the position by the frames made. Returns the frames made;
   0 (and no callback, no advance) when the signal has ended. */
VESK_API long kiv_sigrenderer_generate_samples(kiv_sigrenderer *sr, float volume, float delta, long size,
                                               vesk_sample **samples);
/* As kiv_sigrenderer_generate_samples, but ADDS the frames to the host's
   planar buffers (one array per channel, as create_sample_buffer makes).
   With null buffers it only advances. 0 when the scratch buffer cannot be
   allocated (nothing touched, position unchanged). */
VESK_API long kiv_sigrenderer_get_samples(kiv_sigrenderer *sr, float volume, float delta, long size,
                                          vesk_sample **samples);
/* As kiv_sigrenderer_get_samples, each sample shifted right by 8 bits (the
   16-bit scale) before it is added. */
VESK_API long kiv_render_signal(kiv_sigrenderer *sr, float volume, float delta, long size, vesk_sample **samples);
/* ADDS each channel's current value to samples (one element per channel)
   without advancing. Nothing for null. */
VESK_API void kiv_sigrenderer_get_current_sample(kiv_sigrenderer *sr, float volume, vesk_sample *samples);
/* Sets (or with a null callback removes) the sample analyser. Nothing for
   null. */
VESK_API void kiv_sigrenderer_set_sample_analyser_callback(kiv_sigrenderer *sr,
                                                           kiv_sample_analyser_callback callback, void *data);
/* Passes a type-defined parameter to the type. Nothing for null or for a type
   without set_sigparam. */
VESK_API void kiv_sigrenderer_set_sigparam(kiv_sigrenderer *sr, unsigned char id, long value);
/* The channel count, or 0 for null. */
VESK_API int kiv_sigrenderer_get_n_channels(const kiv_sigrenderer *sr);
/* The position in 65536ths of a second, or -1 for null. */
VESK_API long kiv_sigrenderer_get_position(const kiv_sigrenderer *sr);
/* Ends the type's renderer data and frees the renderer. Nothing for null. */
VESK_API void kiv_end_sigrenderer(kiv_sigrenderer *sr);
/* Wraps renderer data that a type made itself into a renderer at pos. The
   data passes to the renderer in every case: when memory runs out it is
   ended through the type and null is returned. Null also when a type that
   has start_sigrenderer is given null data. */
VESK_API kiv_sigrenderer *kiv_encapsulate_raw_sigrenderer(void *vsigrenderer, const kiv_sigtype_desc *desc,
                                                          int n_channels, long pos);
/* The renderer data when sr is not null and its type has the identifier
   type; else null. */
VESK_API void *kiv_get_raw_sigrenderer(const kiv_sigrenderer *sr, long type);

/* Deprecated. Neither installs anything: each writes a notice to the
   standard error stream and returns. See docs/deprec.txt; use
   kiv_sigrenderer_set_sample_analyser_callback instead. */
VESK_API void kiv_sigrenderer_set_callback(kiv_sigrenderer *sr,
                                           void (*callback)(void *data, vesk_sample **samples, int n_channels,
                                                            long length),
                                           void *data);
VESK_API void kiv_sigrenderer_set_analyser_callback(kiv_sigrenderer *sr,
                                                    void (*callback)(void *data, const vesk_sample *const *samples,
                                                                     int n_channels, long length),
                                                    void *data);

/* The renderer aliases: a renderer is the same object as a signal renderer,
   started on signal 0. */
typedef kiv_sigrenderer kiv_renderer;

VESK_API kiv_renderer *kiv_start_renderer(kiv *k, int n_channels, long pos);
VESK_API int kiv_renderer_get_n_channels(const kiv_renderer *r);
VESK_API long kiv_renderer_get_position(const kiv_renderer *r);
VESK_API void kiv_end_renderer(kiv_renderer *r);
/* These three return their argument. */
VESK_API kiv_renderer *kiv_renderer_encapsulate_sigrenderer(kiv_sigrenderer *sr);
VESK_API kiv_sigrenderer *kiv_renderer_get_sigrenderer(kiv_renderer *r);
VESK_API kiv_sigrenderer *kiv_renderer_decompose_to_sigrenderer(kiv_renderer *r);

/* ------------------------------------------------------------------------
   Sample buffers and PCM

   A sample buffer is an array of pointers into one block of channel count x
   length samples (length in frames); both layouts are freed with
   destroy_sample_buffer. The channel count is 1 or more; a count of 0 or
   less, a negative length or a size that does not fit gives null. */

/* Channel-pair layout: (n_channels + 1) / 2 pointers; pointer k is at block +
   2*k*length and holds channels 2k and 2k+1 interleaved (frame i of channel
   2k at element 2i, of channel 2k+1 at element 2i+1); for an odd count the
   last pointer holds the last channel alone. The block is not cleared. */
VESK_API vesk_sample **allocate_sample_buffer(int n_channels, long length);
/* Planar layout: n_channels pointers, pointer k at block + k*length. The
   block is not cleared. */
VESK_API vesk_sample **create_sample_buffer(int n_channels, long length);
/* Frees a buffer of either layout. Nothing for null. */
VESK_API void destroy_sample_buffer(vesk_sample **samples);
/* Sets length samples to 0. */
VESK_API void vesk_silence(vesk_sample *samples, long length);

/* Renders up to size frames into sptr as PCM: 16-bit words in the machine's
   byte order when bits is 16, bytes for any other value; signed, or unsigned
   (top bit flipped) when unsign is nonzero. Samples are rounded (halves up)
   and clipped. One or two channels give mono or interleaved frames; with
   more channels each frame's channels follow one another in order
   (channel 0, 1, 2, ...). sptr has room for channels x size elements;
   elements past the frames made are untouched. Returns the frames made; 0
   for a null renderer or when the scratch buffer cannot be allocated. */
VESK_API long kiv_render(kiv_sigrenderer *sr, int bits, int unsign, float volume, float delta, long size, void *sptr);

VESK_END_DECLS

#endif
