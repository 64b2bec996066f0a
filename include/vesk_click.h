/* vesk: click removers. Include vesk.h rather than this file. */
#ifndef VESK_CLICK_H
#define VESK_CLICK_H

#include "vesk_export.h"

VESK_BEGIN_DECLS

VESK_END_DECLS

#endif
