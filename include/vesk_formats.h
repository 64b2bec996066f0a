/* vesk: module readers and loaders. Include vesk.h rather than this file. */
#ifndef VESK_FORMATS_H
#define VESK_FORMATS_H

#include "vesk_export.h"

VESK_BEGIN_DECLS

VESK_END_DECLS

/* ------------------------------------------------------------------------
   XM modules */

#include "vesk_core.h"
#include "vesk_it.h"

VESK_BEGIN_DECLS

/* Translates one XM effect command (0 to 35: the digits 0 to 9, then the
   letters A to Z; MOD's commands 0 to 15 are numbered alike) with its
   parameter byte into the model's effect number and value, and stores them
   in entry's effect and effectvalue with VESK_IT_ENTRY_EFFECT set in its
   mask. A command the model has no counterpart for clears that mask bit
   instead. Command 0 with parameter 0 (no effect) and commands outside 0 to
   35 leave the entry untouched. The entry's other fields are never touched;
   entry must not be null. */
VESK_API void _vesk_it_xm_convert_effect(int effect, int value, vesk_it_entry *entry);

VESK_END_DECLS

#endif
