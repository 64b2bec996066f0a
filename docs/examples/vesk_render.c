/* vesk_render: renders a tracker module to a WAV file.

     vesk_render [options] MODULE [OUTPUT.wav]

   Loads MODULE with the full loader of its format (recognised by its
   contents, else by its file name's extension), prints its title and
   length, and renders it from the start position to its end as 16-bit
   stereo PCM. Without OUTPUT the WAV file is named after the module.

   Options:
     -r RATE     sample rate in Hz (default 44100)
     -q QUALITY  resampling quality: 0 nearest, 1 linear, 2 cubic (default 2)
     -s SECONDS  start position (default 0)
     -t SECONDS  render at most this long (default: to the end of the song)
     -g GAIN     render volume (default 1.0); loud modules clip at 1.0, and a
                 lower gain such as 0.5 avoids that

   This is a small host of the library's C interface: register a stream back
   end, load, start a renderer, pull PCM block by block, free everything. */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk.h"

#if defined(_WIN32)
#include <io.h>
#define stderr_is_terminal() _isatty(_fileno(stderr))
#else
#include <unistd.h>
#define stderr_is_terminal() isatty(fileno(stderr))
#endif

#define CHANNELS 2
#define BLOCK_FRAMES 4096

typedef kiv *(*loader)(const char *filename);

/* The formats the host knows: how to recognise each by content and by
   extension, and the library's full loader for it. */
struct format {
    const char *name;
    const char *extension;
    /* Counted in bytes from the start of the file. The furthest signature, at 1080 with four
       characters, sets how much find_format must read. */
    long magic_offset;
    const char *magic;
    loader load;
};

/* Signatures are tried in this order, and extensions only after every signature has failed. The
   extensions must stay in lower case, because matches_extension lowers only the file name's side. */
static const struct format formats[] = {
    {"IT", "it", 0, "IMPM", vesk_load_it},
    {"XM", "xm", 0, "Extended Module: ", vesk_load_xm},
    {"S3M", "s3m", 44, "SCRM", vesk_load_s3m},
    {"MOD", "mod", 1080, "M.K.", vesk_load_mod},
};
#define FORMAT_COUNT (sizeof formats / sizeof formats[0])

struct options {
    long rate;
    int quality;
    double start_seconds;
    double limit_seconds; /* below 0: no limit */
    double gain;
    /* Both names point into argv and are not freed. output stays NULL when no second name is
       given, and main then builds one. */
    const char *module;
    const char *output;
};

static void usage(void) {
    fprintf(stderr,
            "usage: vesk_render [-r RATE] [-q QUALITY] [-s SECONDS] [-t SECONDS] [-g GAIN] MODULE [OUTPUT.wav]\n"
            "  -r RATE     sample rate in Hz (default 44100)\n"
            "  -q QUALITY  resampling: 0 nearest, 1 linear, 2 cubic (default 2)\n"
            "  -s SECONDS  start position (default 0)\n"
            "  -t SECONDS  render at most this long (default: the whole song)\n"
            "  -g GAIN     render volume (default 1.0); a lower gain, such as 0.5, avoids\n"
            "              clipping on loud modules\n");
}

/* Accepts only text that is a number to its last character and lies in low..high: "44100Hz" fails
   on *end, empty text on end == text, and a NaN on the comparisons. *value is written even when
   the result is 0. */
static int parse_number(const char *text, double low, double high, double *value) {
    char *end;
    /* strtod sets errno on a range error but does not clear it on success, so an old value would
       reject a good number. */
    errno = 0;
    *value = strtod(text, &end);
    return errno == 0 && end != text && *end == 0 && *value >= low && *value <= high;
}

/* Returns 1 with every field set, or 0 once a message has been printed; main then leaves with
   status 2. Options and names may be mixed in any order, and a repeated option overrides the
   earlier one. */
static int parse_options(int argc, char **argv, struct options *options) {
    int i;
    double value;
    options->rate = 44100;
    options->quality = 2;
    options->start_seconds = 0;
    /* The command line cannot produce a negative limit, so -1 stays distinct from "-t 0", which is
       accepted and yields a WAV file with no frames. */
    options->limit_seconds = -1;
    options->gain = 1.0;
    options->module = NULL;
    options->output = NULL;
    for (i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        /* Only a dash and one letter match, so "-r48000" ends up as an unknown option and a lone
           "-" as a file name. argument[1] is tested first because strchr also finds the
           terminating zero. */
        if (argument[0] == '-' && argument[1] && !argument[2] && strchr("rqstg", argument[1])) {
            if (i + 1 >= argc) {
                fprintf(stderr, "vesk_render: option %s needs a value\n", argument);
                return 0;
            }
            /* The next argument is taken as the value whatever it looks like: "-s -5" reads -5 and
               is refused by the range, not mistaken for an option. */
            ++i;
            switch (argument[1]) {
            case 'r':
                if (!parse_number(argv[i], 1000, 384000, &value)) {
                    fprintf(stderr, "vesk_render: the sample rate must be 1000 to 384000 Hz\n");
                    return 0;
                }
                options->rate = (long)value;
                break;
            case 'q':
                /* The range is checked first, so the cast to int always fits; the comparison then
                   refuses fractions such as 1.5. */
                if (!parse_number(argv[i], 0, 2, &value) || value != (int)value) {
                    fprintf(stderr, "vesk_render: the quality must be 0, 1 or 2\n");
                    return 0;
                }
                options->quality = (int)value;
                break;
            case 's':
                if (!parse_number(argv[i], 0, 86400, &value)) {
                    fprintf(stderr, "vesk_render: the start position must be 0 to 86400 seconds\n");
                    return 0;
                }
                options->start_seconds = value;
                break;
            case 't':
                if (!parse_number(argv[i], 0, 86400, &value)) {
                    fprintf(stderr, "vesk_render: the duration must be 0 to 86400 seconds\n");
                    return 0;
                }
                options->limit_seconds = value;
                break;
            case 'g':
                if (!parse_number(argv[i], 0, 16, &value)) {
                    fprintf(stderr, "vesk_render: the gain must be 0 to 16\n");
                    return 0;
                }
                options->gain = value;
                break;
            }
        } else if (argument[0] == '-' && argument[1]) {
            fprintf(stderr, "vesk_render: unknown option %s\n", argument);
            return 0;
        } else if (!options->module) {
            options->module = argument;
        } else if (!options->output) {
            options->output = argument;
        } else {
            fprintf(stderr, "vesk_render: too many arguments\n");
            return 0;
        }
    }
    if (!options->module) {
        usage();
        return 0;
    }
    return 1;
}

/* Compares what follows the last dot, ignoring case, so "SONG.XM" matches "xm". The cast to
   unsigned char is needed because tolower is undefined for negative characters other than EOF. */
static int matches_extension(const char *filename, const char *extension) {
    const char *dot = strrchr(filename, '.');
    size_t i;
    if (!dot || strlen(dot + 1) != strlen(extension)) return 0;
    for (i = 0; extension[i]; ++i)
        if (tolower((unsigned char)dot[1 + i]) != extension[i]) return 0;
    return 1;
}

/* The format of a file: by its contents first, then by its extension. */
static const struct format *find_format(const char *filename, FILE *file) {
    /* 1084 is 1080 + 4, the end of the furthest signature in formats. A new entry that reaches
       further needs a larger buffer, or it can never match by content. */
    unsigned char head[1084];
    size_t got = fread(head, 1, sizeof head, file);
    size_t i;
    for (i = 0; i < FORMAT_COUNT; ++i) {
        const struct format *f = &formats[i];
        size_t length = strlen(f->magic);
        /* A short file is no error: the sum keeps the comparison within the bytes really read. A
           file of 500 bytes can still match at offset 44 but not at 1080. */
        if ((size_t)f->magic_offset + length <= got && memcmp(head + f->magic_offset, f->magic, length) == 0)
            return f;
    }
    for (i = 0; i < FORMAT_COUNT; ++i)
        if (matches_extension(filename, formats[i].extension)) return &formats[i];
    return NULL;
}

/* Shifts make the result independent of the machine's byte order: 44100 is 0xAC44 and is stored in
   four bytes as 44 AC 00 00. */
static void put_le(unsigned char *at, unsigned long value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

/* A canonical 44-byte header for 16-bit PCM. */
static int write_wav_header(FILE *out, long rate, unsigned long data_bytes) {
    unsigned char header[44];
    memcpy(header, "RIFF", 4);
    /* The RIFF size leaves out its own eight bytes of tag and size: 44 - 8 = 36, plus the samples. */
    put_le(header + 4, 36 + data_bytes, 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4);
    put_le(header + 20, 1, 2); /* PCM */
    put_le(header + 22, CHANNELS, 2);
    put_le(header + 24, (unsigned long)rate, 4);
    /* Bytes per second: at 44100 Hz this is 44100 * 2 * 2 = 176400. */
    put_le(header + 28, (unsigned long)rate * CHANNELS * 2, 4);
    put_le(header + 32, CHANNELS * 2, 2);
    put_le(header + 34, 16, 2);
    memcpy(header + 36, "data", 4);
    put_le(header + 40, data_bytes, 4);
    return fwrite(header, 1, sizeof header, out) == sizeof header;
}

/* Minutes are not carried into hours and milliseconds are cut off, not rounded: 125.5 gives
   "2:05.500" and 3661.25 gives "61:01.250". */
static void format_time(char *text, size_t size, double seconds) {
    long whole = (long)seconds;
    snprintf(text, size, "%ld:%02ld.%03ld", whole / 60, whole % 60, (long)((seconds - whole) * 1000));
}

/* The WAV file's name when none is given: the module's, ending in .wav, in
   the current directory. */
static char *default_output(const char *module) {
    /* The result is allocated and the caller frees it; NULL means out of memory. "songs/title.it"
       gives "title.wav". The dot is searched from base on, so dots in directory names do not
       count, and a name whose only dot comes first keeps it whole: ".it" gives ".it.wav". */
    const char *base = module;
    const char *p;
    const char *dot;
    size_t stem;
    char *name;
    for (p = module; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    dot = strrchr(base, '.');
    stem = dot && dot != base ? (size_t)(dot - base) : strlen(base);
    /* Five more bytes hold ".wav" and its terminating zero, which the second memcpy copies too. */
    name = malloc(stem + 5);
    if (!name) return NULL;
    memcpy(name, base, stem);
    memcpy(name + stem, ".wav", 5);
    return name;
}

/* Writes a header with size 0, then the PCM blocks, then goes back to write the header with the
   real size. Returns 1, or 0 after printing a message. The caller keeps music and out and must
   close and unload them either way. */
static int render(kiv *music, const struct options *options, FILE *out) {
    const long length = kiv_get_length(music);
    /* Song positions count 65536 units to the second, so 1.5 seconds is 98304. */
    const long start = (long)(options->start_seconds * 65536.0);
    const double song_seconds = (length - start) / 65536.0;
    /* The limit counts from the start position. A song of 180 seconds started at 60 has 120 left;
       "-t 30" cuts that to 30, or 1323000 frames at 44100 Hz. */
    const double seconds = options->limit_seconds >= 0 && options->limit_seconds < song_seconds
                               ? options->limit_seconds
                               : song_seconds;
    const unsigned long total_frames = seconds > 0 ? (unsigned long)(seconds * options->rate) : 0;
    /* Song units that pass per output frame, about 1.486 at 44100 Hz. */
    const float delta = (float)(65536.0 / options->rate);
    const int progress = stderr_is_terminal();
    unsigned long done = 0;
    unsigned long data_bytes;
    short *block;
    unsigned char *bytes;
    kiv_sigrenderer *renderer;

    /* A frame takes four bytes and the WAV sizes are 32 bits wide. The 64 frames held back are 256
       bytes, more than the 36 that the RIFF size adds to the data. */
    if (total_frames > 0xFFFFFFFFul / 4 - 64) {
        fprintf(stderr, "vesk_render: the song is too long for one WAV file\n");
        return 0;
    }
    renderer = kiv_start_sigrenderer(music, 0, CHANNELS, start);
    block = malloc(sizeof(short) * CHANNELS * BLOCK_FRAMES);
    bytes = malloc(2 * CHANNELS * BLOCK_FRAMES);
    if (!renderer || !block || !bytes) {
        fprintf(stderr, "vesk_render: cannot start playback (out of memory)\n");
        kiv_end_sigrenderer(renderer);
        free(block);
        free(bytes);
        return 0;
    }
    if (!write_wav_header(out, options->rate, 0)) goto write_failed;
    while (done < total_frames) {
        /* The last block is cut to what remains: 10000 frames are pulled as 4096, 4096 and 1808. */
        const long wanted = (long)(total_frames - done < BLOCK_FRAMES ? total_frames - done : BLOCK_FRAMES);
        const long got = kiv_render(renderer, 16, 0, (float)options->gain, delta, wanted, block);
        long i;
        /* kiv_render stores the machine's byte order; WAV wants little-endian. */
        for (i = 0; i < got * CHANNELS; ++i) put_le(bytes + 2 * i, (unsigned short)block[i], 2);
        /* One item is one frame, so both counts are in frames. With got at 0 nothing is written,
           the test passes, and the loop ends below. */
        if (fwrite(bytes, 2 * CHANNELS, (size_t)got, out) != (size_t)got) goto write_failed;
        done += (unsigned long)got;
        if (progress) {
            char now[32], end[32];
            format_time(now, sizeof now, options->start_seconds + (double)done / options->rate);
            format_time(end, sizeof end, options->start_seconds + seconds);
            fprintf(stderr, "\r  %s / %s  %3d%%", now, end, (int)(100.0 * done / total_frames));
        }
        if (got < wanted) break; /* the song stopped */
    }
    if (progress) fprintf(stderr, "\n");
    /* Taken from the frames written, not from total_frames, so the header is also right when the
       song stops early. */
    data_bytes = done * CHANNELS * 2;
    /* The header has the same 44 bytes each time, so it overwrites the first one exactly. An
       output that cannot seek, such as a pipe, fails here. */
    if (fseek(out, 0, SEEK_SET) != 0 || !write_wav_header(out, options->rate, data_bytes)) goto write_failed;
    kiv_end_sigrenderer(renderer);
    free(block);
    free(bytes);
    return 1;

/* Reached only once the renderer and both buffers exist. The half-written file is left to main,
   which removes it after closing. */
write_failed:
    fprintf(stderr, "\nvesk_render: cannot write the WAV file: %s\n", strerror(errno));
    kiv_end_sigrenderer(renderer);
    free(block);
    free(bytes);
    return 0;
}

/* Exit status is 2 for a bad command line, 1 for any later failure and 0 for success. */
int main(int argc, char **argv) {
    struct options options;
    const struct format *format;
    FILE *probe;
    FILE *out;
    kiv *music;
    char *output_name = NULL;
    const char *output;
    const char *title;
    char length_text[32];
    int ok;

    if (!parse_options(argc, argv, &options)) return 2;

    probe = fopen(options.module, "rb");
    if (!probe) {
        fprintf(stderr, "vesk_render: cannot open %s: %s\n", options.module, strerror(errno));
        return 1;
    }
    format = find_format(options.module, probe);
    fclose(probe);
    if (!format) {
        fprintf(stderr, "vesk_render: %s is not an IT, XM, S3M or MOD module\n", options.module);
        return 1;
    }

    /* veskfile_open returns NULL until a back end is registered, so this comes before the loader,
       which is given only a file name. */
    vesk_register_stdfiles();
    vesk_resampling_quality = options.quality;
    music = format->load(options.module);
    if (!music) {
        fprintf(stderr, "vesk_render: cannot read %s as a %s module (damaged, truncated or unreadable)\n",
                options.module, format->name);
        vesk_exit();
        return 1;
    }
    title = kiv_get_tag(music, "TITLE");
    format_time(length_text, sizeof length_text, kiv_get_length(music) / 65536.0);
    printf("%s module \"%s\", %s long\n", format->name, title ? title : "", length_text);
    /* Uses the same conversion as render, so render is entered only with start below the length. A
       song of length 0 is refused here too, even at start 0. */
    if ((long)(options.start_seconds * 65536.0) >= kiv_get_length(music)) {
        fprintf(stderr, "vesk_render: the start position lies past the end of the song\n");
        unload_kiv(music);
        vesk_exit();
        return 1;
    }

    output = options.output;
    if (!output) output = output_name = default_output(options.module);
    /* "wb" empties an existing file, so it is opened only after the module has loaded and the
       start position has passed. output is NULL here when default_output ran out of memory. */
    out = output ? fopen(output, "wb") : NULL;
    if (!out) {
        fprintf(stderr, "vesk_render: cannot create %s: %s\n", output ? output : "the WAV file",
                strerror(errno));
        free(output_name);
        unload_kiv(music);
        vesk_exit();
        return 1;
    }
    printf("rendering to %s at %ld Hz\n", output, options.rate);
    ok = render(music, &options, out);
    /* Buffered data may reach the disk only at fclose, so its failure counts as a failed render.
       The name is freed after remove, since output may point to it. */
    if (fclose(out) != 0) ok = 0;
    if (!ok) remove(output);
    free(output_name);
    unload_kiv(music);
    vesk_exit();
    return ok ? 0 : 1;
}
