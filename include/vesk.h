/* vesk: a tracker-module player library with a flat C interface.

   A host loads an IT, XM, S3M or MOD module into a music object (kiv), starts
   a signal renderer on it and pulls audio block by block, as 32-bit samples
   with a 24-bit audible range or as 8/16-bit PCM.

   Ownership. Whoever creates an object frees it with the matching end,
   destroy, close or unload call. Ownership passes on failure too: make_kiv
   unloads the signal data handed to it when it fails, veskfile_open_ex closes
   the handle, and kiv_encapsulate_raw_sigrenderer ends the renderer data.
   Tables and memory blocks that the host passes in stay the host's and must
   outlive their use.

   Null arguments. The getters and setters of music objects, renderers, the
   module model and playback state, and every end, destroy and unload call,
   accept a null object and then return 0, -1 or null, or do nothing. The
   stream calls and the model's four name getters expect a valid object.

   Failures are reported by return values only: null from constructors,
   readers and loaders; a negative value (byte and word reads), a short count
   (block reads) or a nonzero value (skips) from streams, after which the
   stream stays in error and closing it returns 1; zero samples from a
   renderer that has stopped. Nothing else is reported and no exception ever
   leaves the library.

   Units. Time is counted in 65536ths of a second: lengths, renderer
   positions, the player's clock and checkpoints. A renderer advances by its
   delta argument per output sample, so a host passes 65536.0 / sample_rate.
   Positions, lengths, counts and type identifiers have the width of the
   platform's long.

   Threading. The library starts no threads, and what it keeps of a load or
   a renderer lives in the objects it makes, so these may run on any threads
   at once: loading any files, of any format and from any source (each
   stream used by one thread); rendering different renderers, of one object
   or of different ones; starting renderers on one object, each of which
   gets a playback state of its own. Its one lock keeps the lines that loads
   append to "dupentry.txt" whole.
   These must not overlap: one renderer (or its playback state) used from
   two threads at once; changing an object or its model while another thread
   renders or starts a renderer on it (the model's setters, checkpoints and
   the initial run-through, kiv_set_length, unload_kiv); changing
   process-wide state while other threads load or render (registering
   stream back ends or signal types, vesk_atexit and vesk_exit, the settings
   vesk_resampling_quality and vesk_it_max_to_mix): set that up before the
   threads start. Callbacks run on the thread that renders, inside the call
   that renders. */
#ifndef VESK_H
#define VESK_H

#include "vesk_core.h"
#include "vesk_render.h"
#include "vesk_resample.h"
#include "vesk_click.h"
#include "vesk_it.h"
#include "vesk_formats.h"

#endif
