/* vesk: signal renderers, PCM rendering and sample buffers. Include vesk.h rather than this file. */
#ifndef VESK_RENDER_H
#define VESK_RENDER_H

#include "vesk_export.h"

VESK_BEGIN_DECLS

VESK_END_DECLS

#endif
