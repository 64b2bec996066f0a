/* vesk: module readers and loaders. Include vesk.h rather than this file.

   The readers and loaders without _quick in their names measure the song's
   length with vesk_it_do_initial_runthrough, which plays the song silently
   and takes its checkpoints. That work is bounded whatever the file holds:
   at most two hours of song time, and a full simulation only within a
   budget of work, past which the song's course alone is followed and the
   checkpoints are light; vesk_it_build_checkpoints in vesk_it.h says what a
   host then sees. */
#ifndef VESK_FORMATS_H
#define VESK_FORMATS_H

#include "vesk_export.h"
#include "vesk_core.h"
#include "vesk_it.h"

VESK_BEGIN_DECLS

/* ------------------------------------------------------------------------
   Order-list repair

   Every reader runs this on the model it built before it wraps the model
   into a music object; a host that builds or edits a model itself may run
   it too. Each order entry that names no pattern (a value from n_patterns
   up to 253 under IT rules, where 254 skips an order and 255 ends the song;
   up to 255 under XM rules) is pointed at one empty 64-row pattern appended
   to the pattern array, so that it plays silent rows instead of stopping
   the song. Returns 0 when nothing needed repair or the repair is done, -1
   when the pattern array could not be grown (the entries then name pattern
   n_patterns, which is still no pattern, and the sequencer treats them as
   end markers) or for a null model. */
VESK_API int _vesk_it_fix_invalid_orders(vesk_it_sigdata *sigdata);

/* ------------------------------------------------------------------------
   IT modules

   The readers take a stream standing at the module's first byte (offsets in
   the file count from where the stream was opened) and leave it open,
   wherever reading stopped. The loaders open the named file through the
   registered back end and close it again. All four return a new kiv with the
   tag "TITLE" (the song name) and one "IT  " signal, or null when the file
   cannot be opened, is not an IT module, is damaged or truncated, or memory
   runs out. The _quick forms leave the length at -1; the others measure it
   with vesk_it_do_initial_runthrough.

   Loading writes diagnostics on the standard error stream: a notice when
   the file's request for an embedded MIDI configuration and its presence
   disagree, and a dump of every old-format instrument's envelope. With the
   environment variable VESK_DUPENTRY_REPORT set to a non-empty value, each
   further event on one channel in one row is also appended to the file
   "dupentry.txt" in the current directory, after the channel's latest event
   before it; otherwise no file is written.

   A channel keeps at most four events in one row of the model, in their
   order; each further event of that channel in that row is merged into the
   fourth, every field it carries replacing that event's field. The same
   holds for S3M modules.
   Any number of modules may be loaded at once, on any threads. */
VESK_API kiv *vesk_read_it_quick(veskfile *f);
VESK_API kiv *vesk_read_it(veskfile *f);
VESK_API kiv *vesk_load_it_quick(const char *filename);
VESK_API kiv *vesk_load_it(const char *filename);

/* ------------------------------------------------------------------------
   S3M modules

   The readers take a stream standing at the module's first byte (the
   pointers in the file count from where the stream was opened; the reader
   only moves forward) and leave it open, wherever reading stopped. The
   loaders open the named file through the registered back end and close it
   again. All four return a new kiv with the tag "TITLE" (the song name) and
   one "IT  " signal that plays the module under IT rules, or null when the
   file cannot be opened, is not an S3M module, holds packed samples or
   AdLib instruments, has parts that overlap or share an offset or sample
   data stored before their header, is damaged or truncated, or memory runs
   out. The _quick forms leave the length at -1; the others measure it with
   vesk_it_do_initial_runthrough. A channel keeps at most four events in one
   row, as in IT modules. Nothing is written anywhere. */
VESK_API kiv *vesk_read_s3m_quick(veskfile *f);
VESK_API kiv *vesk_read_s3m(veskfile *f);
VESK_API kiv *vesk_load_s3m_quick(const char *filename);
VESK_API kiv *vesk_load_s3m(const char *filename);

VESK_END_DECLS

/* ------------------------------------------------------------------------
   XM modules */

#include "vesk_core.h"
#include "vesk_it.h"

VESK_BEGIN_DECLS

/* Translates one XM effect command (0 to 35: the digits 0 to 9, then the
   letters A to Z; MOD's commands 0 to 15 are numbered alike) with its
   parameter byte into the model's effect number and value, and stores them
   in entry's effect and effectvalue with VESK_IT_ENTRY_EFFECT set in its
   mask. A command the model has no counterpart for clears that mask bit
   instead. Command 0 with parameter 0 (no effect) and commands outside 0 to
   35 leave the entry untouched. The entry's other fields are never touched;
   entry must not be null. */
VESK_API void _vesk_it_xm_convert_effect(int effect, int value, vesk_it_entry *entry);

/* The XM readers take a stream standing at the module's first byte and read
   it strictly forward, never seeking, and leave it open wherever reading
   stopped. The loaders open the named file through the registered back end
   and close it again. All four return a new kiv with the tag "TITLE" (the
   module name) and one "IT  " signal that plays by XM rules, or null when
   the file cannot be opened, is not an XM module of version 0x0104, is
   damaged or truncated, or memory runs out; nothing is reported. The _quick
   forms leave the length at -1; the others measure it with
   vesk_it_do_initial_runthrough. */
VESK_API kiv *vesk_read_xm_quick(veskfile *f);
VESK_API kiv *vesk_read_xm(veskfile *f);
VESK_API kiv *vesk_load_xm_quick(const char *filename);
VESK_API kiv *vesk_load_xm(const char *filename);

VESK_END_DECLS

/* ------------------------------------------------------------------------
   MOD modules */

VESK_BEGIN_DECLS

/* The readers take a stream standing at the module's first byte and leave
   it open, read up to where reading stopped; they never seek and never
   close it. A MOD file tells its layout (15 or 31 samples, 1 to 39
   channels) only by a signature at byte 1080, so the reader reads 1084
   bytes ahead and parses through a second stream on buffer_mod_vfs that
   serves those bytes again before it reads on from the host's stream. The
   loaders open the named file through the registered back end and close it
   again. All four return a new kiv with the tag "TITLE" (the song name) and
   one "IT  " signal that plays the module under the MOD variant of the XM
   rules, or null when the file cannot be opened, has a song length outside
   1 to 128, ends before its last sample's data, or memory runs out. A file
   without a known signature is read as a 15-sample, 4-channel module. The
   _quick forms leave the length at -1; the others measure it with
   vesk_it_do_initial_runthrough. A channel keeps at most four events in one
   row, as in IT modules. Nothing is written anywhere. */
VESK_API kiv *vesk_read_mod_quick(veskfile *f);
VESK_API kiv *vesk_read_mod(veskfile *f);
VESK_API kiv *vesk_load_mod_quick(const char *filename);
VESK_API kiv *vesk_load_mod(const char *filename);

/* The MOD reader's look-ahead back end (no open slot: it cannot open files
   by name). Its handle is a record of the reader's own, so a host has no
   use for the table beyond seeing it exported. */
VESK_API extern const veskfile_system buffer_mod_vfs;

VESK_END_DECLS

#endif
