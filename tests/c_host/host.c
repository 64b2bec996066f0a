#include "vesk.h"
#include <stdio.h>
int main(void) { int r = vesk_tmp_probe(vesk_tmp_variable); printf("%d\n", r); return r == 3 ? 0 : 1; }
