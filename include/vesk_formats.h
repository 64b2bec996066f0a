/* vesk: module readers and loaders. Include vesk.h rather than this file. */
#ifndef VESK_FORMATS_H
#define VESK_FORMATS_H

#include "vesk_export.h"

VESK_BEGIN_DECLS

VESK_END_DECLS

#endif
