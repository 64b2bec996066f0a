/* vesk: the module model and the module player. Include vesk.h rather than this file. */
#ifndef VESK_IT_H
#define VESK_IT_H

#include "vesk_export.h"

VESK_BEGIN_DECLS

VESK_END_DECLS

#endif
