/* vesk: streams, stream back ends, music objects, signal types and exit hooks. Include vesk.h rather than this file. */
#ifndef VESK_CORE_H
#define VESK_CORE_H

#include "vesk_export.h"

VESK_BEGIN_DECLS
VESK_API int vesk_tmp_probe(int x);
VESK_API extern int vesk_tmp_variable;

VESK_END_DECLS

#endif
