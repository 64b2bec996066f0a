/* The public header as a C99 host sees it. Until the library's calls land,
   this host only checks that the records compile and have their fields. */
#include "vesk.h"

#include <stddef.h>
#include <stdio.h>

int main(void) {
    veskfile f;
    kiv k;
    kiv_sigrenderer sr;
    vesk_click_remover cr;
    f.pos = 0;
    k.length = -1;
    sr.subpos = 0;
    cr.offset = 0;
    printf("%d\n", (int)(f.pos + k.length + sr.subpos + cr.offset + (long)sizeof(vesk_sample)));
    return offsetof(veskfile, pos) > offsetof(veskfile, file) ? 0 : 1;
}
