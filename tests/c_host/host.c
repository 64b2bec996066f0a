/* A small C99 host of the shared library: reads words from a memory stream,
   makes a music object around a signal type of its own (a rising ramp) and
   renders it to 16-bit PCM through a renderer, then smooths a step with a
   click remover. Exits with 0 when every result is the expected one.
   host.cpp compiles this same file as C++, so it keeps to the common subset
   of C99 and C++. */
#include "vesk.h"

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

/* The ramp type's data: the value of the next frame. */
typedef struct ramp {
    long next;
} ramp;

static void *ramp_start(kiv *k, void *sigdata, int n_channels, long pos) {
    ramp *r = (ramp *)malloc(sizeof *r);
    (void)k;
    (void)sigdata;
    (void)n_channels;
    (void)pos;
    if (r) r->next = 0;
    return r;
}

/* Frame i carries 256 * i on every channel (one 16-bit unit per frame). */
static long ramp_generate(void *data, float volume, float delta, long size, vesk_sample **samples) {
    ramp *r = (ramp *)data;
    long i;
    (void)volume;
    (void)delta;
    for (i = 0; i < size; ++i) {
        if (samples) samples[0][i] += (vesk_sample)(256 * (r->next + i));
    }
    r->next += size;
    return size;
}

static void ramp_current(void *data, float volume, vesk_sample *samples) {
    (void)volume;
    samples[0] += (vesk_sample)(256 * ((ramp *)data)->next);
}

static void ramp_end(void *data) { free(data); }

static const kiv_sigtype_desc ramp_type = {
    0x52414D50L, /* "RAMP" */
    NULL, ramp_start, NULL, ramp_generate, ramp_current, ramp_end, NULL,
};

static void read_words(void) {
    static const unsigned char bytes[] = {0x01, 0x02, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x82, 0x80, 0x01};
    veskfile *f = veskfile_open_memory(bytes, (long)sizeof bytes);
    check(f != NULL, "memory stream opens");
    if (!f) return;
    check(veskfile_igetw(f) == 513, "little-endian word");
    check(veskfile_mgetw(f) == 258, "big-endian word");
    check(veskfile_igetl(f) == 1, "little-endian long");
    check(veskfile_cgetul(f) == 32769UL, "variable-length number");
    check(veskfile_pos(f) == 11, "position counts bytes");
    check(veskfile_getc(f) < 0, "end of data");
    check(veskfile_error(f) == 1, "stream failed at the end");
    check(veskfile_close(f) == 1, "close reports the failure");
}

static void render_ramp(void) {
    const kiv_sigtype_desc *types[1];
    void *data[1];
    const char *const tags[1][2] = {{"TITLE", "ramp"}};
    short pcm[4] = {0, 0, 0, 0};
    kiv *k;
    kiv_sigrenderer *sr;
    types[0] = &ramp_type;
    data[0] = NULL;
    k = make_kiv(-1, 1, tags, 1, types, data);
    check(k != NULL, "make_kiv");
    if (!k) return;
    check(kiv_get_tag(k, "TITLE") != NULL && kiv_get_tag(k, "TITLE")[0] == 'r', "title tag");
    kiv_set_length(k, 65536);
    check(kiv_get_length(k) == 65536, "length");
    sr = kiv_start_sigrenderer(k, 0, 1, 0);
    check(sr != NULL, "renderer starts");
    if (sr) {
        check(kiv_render(sr, 16, 0, 1.0f, 65536.0f / 44100.0f, 3, pcm) == 3, "three frames made");
        check(pcm[0] == 0 && pcm[1] == 1 && pcm[2] == 2 && pcm[3] == 0, "16-bit PCM values");
        check(kiv_sigrenderer_get_position(sr) == 4, "position after three frames at 44.1 kHz");
        kiv_end_sigrenderer(sr);
    }
    unload_kiv(k);
}

static void smooth_step(void) {
    vesk_sample channel[4] = {0, 0, 0, 0};
    vesk_click_remover *cr = vesk_create_click_remover();
    check(cr != NULL, "click remover");
    if (!cr) return;
    vesk_record_click(cr, 0, -1000);
    vesk_remove_clicks(cr, channel, 4, 1, 1.0f);
    check(channel[0] == 1000 && channel[1] == 500 && channel[3] == 125, "offset halves per frame");
    check(vesk_click_remover_get_offset(cr) == 62, "remaining offset");
    vesk_destroy_click_remover(cr);
}

int main(void) {
    read_words();
    render_ramp();
    smooth_step();
    vesk_exit();
    if (failures == 0) printf("host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
