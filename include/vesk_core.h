/* vesk: streams, stream back ends, music objects, signal types and exit hooks. Include vesk.h rather than this file. */
#ifndef VESK_CORE_H
#define VESK_CORE_H

#include <stdint.h>
#include <stdio.h>

#include "vesk_export.h"

VESK_BEGIN_DECLS

/* A sample inside the library and in sample buffers: a signed 32-bit value
   whose audible full scale is 24 bits (-2^23 to 2^23 - 1). Values beyond it
   may appear in buffers and are clipped only when converted to PCM. */
#ifndef VESK_SAMPLE_DEFINED
#define VESK_SAMPLE_DEFINED
typedef int32_t vesk_sample;
#endif

/* ------------------------------------------------------------------------
   Byte streams

   A stream pairs a back end's table with the back end's handle and counts
   the bytes consumed. The first failed read or skip sets pos to -1 for good:
   every later read or skip fails at once without reaching the back end,
   veskfile_error gives 1 and veskfile_close gives 1. The stream calls expect
   a valid stream (never null). */

/* A stream back end: five operations in this order. getc is mandatory; a
   null skip or getnc is emulated byte by byte with getc; a null close leaves
   the handle open (its owner closes it); open is needed only by
   veskfile_open. The table is borrowed by every stream that uses it and must
   outlive them. */
typedef struct veskfile_system {
    /* Opens a handle by name.
         filename  NUL-terminated name, as the host passed it to
                   veskfile_open or a loader.
       Returns the back end's handle, or null on failure. */
    void *(*open)(const char *filename);

    /* Moves past n bytes.
         file  the handle.
         n     the byte count, as given to veskfile_skip (may be 0; a
               negative count is never passed by the library).
       Returns 0 on success, any nonzero value on failure (the stream then
       fails and veskfile_skip returns this value). */
    int (*skip)(void *file, long n);

    /* Reads one byte.
         file  the handle.
       Returns the byte as 0 to 255, or a negative value at the end of the
       data or on failure (veskfile_getc passes it on unchanged). */
    int (*getc)(void *file);

    /* Reads a block.
         buffer  where the bytes go; room for n bytes.
         n       the number of bytes wanted, 1 or more.
         file    the handle.
       Returns the number of bytes copied, at most n; fewer than n means the
       end of the data or a failure, and fails the stream. */
    long (*getnc)(void *buffer, long n, void *file);

    /* Closes the handle when its stream is closed (or when veskfile_open_ex
       cannot allocate the stream).
         file  the handle; not used again. */
    void (*close)(void *file);
} veskfile_system;

/* An open byte stream. Made by veskfile_open, veskfile_open_ex or
   veskfile_open_memory / veskfile_open_stdfile; freed by veskfile_close. */
typedef struct veskfile {
    const veskfile_system *vfs; /* the back end's table; borrowed */
    void *file;                 /* the back end's handle; closed with the stream */
    long pos;                   /* bytes consumed since opening, or -1 once failed */
} veskfile;

/* Makes vfs the table that veskfile_open (and so every loader by file name)
   uses; the table is not copied. Replaces any earlier registration. */
VESK_API void register_veskfile_system(const veskfile_system *vfs);

/* Opens filename through the registered table: null when memory runs out,
   when no table with an open operation is registered, or when open fails. */
VESK_API veskfile *veskfile_open(const char *filename);
/* Wraps a handle that is already open. The stream takes the handle over: if
   the stream cannot be allocated, the handle is closed through vfs (when it
   has close) and null is returned. */
VESK_API veskfile *veskfile_open_ex(void *file, const veskfile_system *vfs);

/* Bytes consumed so far, or -1 once the stream has failed. */
VESK_API long veskfile_pos(veskfile *f);
/* Skips n bytes: 0, or nonzero on failure (the back end's own value, or the
   negative byte value of the emulation, or -1 on a stream that had failed).
   A negative n fails the stream and returns -1: no stream moves backward. */
VESK_API int veskfile_skip(veskfile *f, long n);
/* A byte 0 to 255, or a negative value. */
VESK_API int veskfile_getc(veskfile *f);
/* Unsigned 16-bit words, little-endian (i) and big-endian (m): 0 to 65535, or
   a negative value. */
VESK_API int veskfile_igetw(veskfile *f);
VESK_API int veskfile_mgetw(veskfile *f);
/* 32-bit words, little-endian (i) and big-endian (m), in the platform's long:
   0 to 4294967295 with a 64-bit long; with a 32-bit long a word whose top bit
   is set reads negative, and only veskfile_error tells it from a failure. */
VESK_API long veskfile_igetl(veskfile *f);
VESK_API long veskfile_mgetl(veskfile *f);
/* A variable-length unsigned number: groups of 7 bits, most significant
   first, bit 7 set on every byte but the last. A failed read gives the
   negative byte value converted to unsigned long (all bits set for -1). */
VESK_API unsigned long veskfile_cgetul(veskfile *f);
/* A variable-length signed number: the unsigned number's low 32 bits rotated
   right by one place (bit 0 becomes the sign bit), as a signed 32-bit value.
   On a failed stream the unsigned result is returned unchanged. */
VESK_API signed long veskfile_cgetsl(veskfile *f);
/* Reads n bytes into buffer: the count copied. A short count fails the
   stream (the bytes that arrived are in the buffer); n of 0 or less reads
   nothing and gives 0; a stream that had already failed gives -1. */
VESK_API long veskfile_getnc(void *buffer, long n, veskfile *f);
/* 1 if the stream has failed, else 0. */
VESK_API int veskfile_error(veskfile *f);
/* Closes the handle (through the table's close, if any) and frees the
   stream: 1 if the stream had failed, else 0. */
VESK_API int veskfile_close(veskfile *f);

/* ------------------------------------------------------------------------
   Stream back ends */

/* A stream over size bytes at data. The block stays the host's: it is not
   copied and must stay valid and unchanged until the stream is closed. Null
   when memory runs out or size is negative. */
VESK_API veskfile *veskfile_open_memory(const void *data, long size);
/* Registers the stdio back end, which opens files by name in binary mode, so
   that veskfile_open and the loaders by file name work on files. */
VESK_API void vesk_register_stdfiles(void);
/* A stream that reads from a FILE the host opened. The stream never closes
   it: after veskfile_close the host reads on from where the stream stopped
   and closes it itself. Null when memory runs out. */
VESK_API veskfile *veskfile_open_stdfile(FILE *file);

/* ------------------------------------------------------------------------
   Music objects and signal types */

typedef struct kiv kiv;

/* One text tag. Keys and values of one object lie in one block that the
   object owns. */
typedef struct kiv_tag {
    const char *key;
    const char *value;
} kiv_tag;

/* A signal type: a constant table that its owner keeps for as long as any
   object, renderer or registry entry refers to it. type is the identifier:
   four characters packed with the first most significant ("IT  " is
   1230250016). A null operation is skipped, but every type provides
   generate_samples and get_current_sample.

   Sample buffers handed to generate_samples are in the channel-pair layout of
   allocate_sample_buffer: one pointer per pair of channels with the pair's
   frames interleaved (left, right, left, ...), the last channel of an odd
   count alone in the last pointer's area. */
typedef struct kiv_sigtype_desc {
    long type;

    /* Reads a signal's data from a "KIV!" container (read_kiv only).
         k     the object being read: its length and signal count are set,
               the signals before this one are in place, later entries are
               null, and it has no tags.
         file  the stream, positioned at the first byte of the type's data;
               left at the first byte after it.
       Returns the signal's data, or null on failure (the container is then
       refused). */
    void *(*load_sigdata)(kiv *k, veskfile *file);

    /* Starts a renderer on one signal.
         k           the object, not changed by the call; during the call
                     kiv_get_raw_sigdata and kiv_start_sigrenderer find
                     nothing for this signal on the calling thread (other
                     threads see it as usual).
         sigdata     the signal's data (may be null for a container signal of
                     a type without load_sigdata).
         n_channels  the channel count the host asked for (not checked by the
                     library; the type decides what it renders for it).
         pos         start position in 65536ths of a second.
       Returns the type's renderer data, or null on failure. Without this
       operation a renderer has null renderer data. */
    void *(*start_sigrenderer)(kiv *k, void *sigdata, int n_channels, long pos);

    /* Sets a type-defined parameter of a running renderer.
         sigrenderer  the renderer data.
         id           the parameter's number.
         value        its new value. */
    void (*set_sigparam)(void *sigrenderer, unsigned char id, long value);

    /* Renders a block and ADDS it to the buffer (never clears it).
         sigrenderer  the renderer data.
         volume       a gain the type applies to its output.
         delta        renderer position per output frame, in 65536ths of a
                      second (65536.0 / sample rate).
         size         frames wanted.
         samples      the buffer (channel-pair layout, room for size frames
                      of the renderer's channels), or null: then advance by
                      size frames and write nothing.
       Returns size, or fewer only when the signal has ended; 0 means that
       nothing more will come. Mandatory. */
    long (*generate_samples)(void *sigrenderer, float volume, float delta, long size, vesk_sample **samples);

    /* ADDS each channel's current output value to samples without advancing.
         sigrenderer  the renderer data.
         volume       the gain, as for generate_samples.
         samples      one element per channel; added to, not overwritten.
       Mandatory. */
    void (*get_current_sample)(void *sigrenderer, float volume, vesk_sample *samples);

    /* Frees renderer data.
         sigrenderer  the renderer data (never null). */
    void (*end_sigrenderer)(void *sigrenderer);

    /* Frees a signal's data.
         sigdata  the data (never null). */
    void (*unload_sigdata)(void *sigdata);
} kiv_sigtype_desc;

/* One signal of an object: the type's data, owned by the object and freed
   through the type, and the type's table, borrowed. */
typedef struct kiv_signal {
    void *sigdata;
    const kiv_sigtype_desc *desc;
} kiv_signal;

/* A music object. Made by make_kiv, read_kiv or load_kiv; freed by
   unload_kiv. */
struct kiv {
    long length;         /* playing time in 65536ths of a second, -1 until known */
    int n_tags;
    kiv_tag *tag;        /* n_tags tags, or null */
    int n_signals;
    kiv_signal **signal; /* n_signals entries */
};

/* Makes an object of n_signals signals, signal i being sigdata[i] of type
   desc[i], with n_tags tags (tags[i][0] the key, tags[i][1] the value; the
   texts are copied). The data passes to the object in every case: when the
   object cannot be made (null result) every non-null data pointer has been
   unloaded through its type. When only the tags cannot be stored, the object
   is returned without tags. */
VESK_API kiv *make_kiv(long length, int n_tags, const char *const tags[][2], int n_signals,
                       const kiv_sigtype_desc *const desc[], void *const sigdata[]);
/* Reads an object from a "KIV!" container: the magic, the length (4 bytes
   little-endian, above 0), the signal count (4 bytes little-endian, above 0)
   and per signal its type's identifier (big-endian) and the data that the
   registered type's load_sigdata reads. Null on any failure, with every
   signal read so far unloaded; the stream stays where the failure happened. */
VESK_API kiv *read_kiv(veskfile *f);
/* read_kiv on a file opened with veskfile_open; the stream is closed. */
VESK_API kiv *load_kiv(const char *filename);
/* Frees the object, its tags and, through their types, its signals' data.
   End every renderer on it first. Nothing for null. */
VESK_API void unload_kiv(kiv *k);

/* The length in 65536ths of a second (-1 when unknown); 0 for null. */
VESK_API long kiv_get_length(const kiv *k);
/* Sets the length; nothing for null. */
VESK_API void kiv_set_length(kiv *k, long length);
/* The value of the first tag whose key equals key exactly (case counts), or
   null. The text lives as long as the object. */
VESK_API const char *kiv_get_tag(const kiv *k, const char *key);
/* The data of signal index when the index is in range, the entry present and
   its type has the identifier type; else null. Null too on a thread that is
   inside that signal's start_sigrenderer. */
VESK_API void *kiv_get_raw_sigdata(const kiv *k, int index, long type);

/* Registers a signal type for read_kiv. A type with the identifier of one
   already registered takes its place. The table is not copied. When memory
   runs out the type stays unregistered. */
VESK_API void vesk_register_sigtype(const kiv_sigtype_desc *desc);
/* The registered type with this identifier, or null. */
VESK_API const kiv_sigtype_desc *_vesk_get_sigtype_desc(long type);

/* ------------------------------------------------------------------------
   Exit hooks */

/* A hook that vesk_exit calls once, without arguments. */
typedef void (*vesk_atexit_proc)(void);

/* Registers a hook: 0, or -1 when memory runs out (the hook is then not
   registered). A hook already registered is not added again. */
VESK_API int vesk_atexit(vesk_atexit_proc proc);
/* Runs every hook, newest first, and empties the list. A hook registered
   while the hooks run is run in the same call. The signal-type registry
   empties itself here. */
VESK_API void vesk_exit(void);

VESK_END_DECLS

#endif
