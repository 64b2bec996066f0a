/*
 * Defines an increment function and a writable global int starting at 2.
 */
#include "vesk.h"
VESK_BEGIN_DECLS
VESK_API int vesk_tmp_probe(int x) { return x + 1; }
VESK_API int vesk_tmp_variable = 2;
VESK_END_DECLS
