/* vesk: resamplers. Include vesk.h rather than this file. */
#ifndef VESK_RESAMPLE_H
#define VESK_RESAMPLE_H

#include "vesk_export.h"

VESK_BEGIN_DECLS

VESK_END_DECLS

#endif
