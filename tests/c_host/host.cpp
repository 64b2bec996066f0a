// The C host compiled as C++ against the same header, so host.c and the
// public header stay valid in both languages.
#include "host.c"
