/* vesk: module readers and loaders. Include vesk.h rather than this file. */
#ifndef VESK_FORMATS_H
#define VESK_FORMATS_H

#include "vesk_export.h"
#include "vesk_core.h"
#include "vesk_it.h"

VESK_BEGIN_DECLS

/* ------------------------------------------------------------------------
   Order-list repair

   Every reader runs this on the model it built before it wraps the model
   into a music object; a host that builds or edits a model itself may run
   it too. Each order entry that names no pattern (a value from n_patterns
   up to 253 under IT rules, where 254 skips an order and 255 ends the song;
   up to 255 under XM rules) is pointed at one empty 64-row pattern appended
   to the pattern array, so that it plays silent rows instead of stopping
   the song. Returns 0 when nothing needed repair or the repair is done, -1
   when the pattern array could not be grown (the entries then name pattern
   n_patterns, which is still no pattern, and the sequencer treats them as
   end markers) or for a null model. */
VESK_API int _vesk_it_fix_invalid_orders(vesk_it_sigdata *sigdata);

VESK_END_DECLS

#endif
