/* vesk: the module model and the module player. Include vesk.h rather than this file.

   The module model (vesk_it_sigdata) is the one in-memory form of a tracker
   module, whatever format it was read from: orders, patterns of packed
   events, samples, instruments with three envelopes and a keyboard map, and
   an optional MIDI configuration. It follows IT's model; the flags
   VESK_IT_XM_MODE and VESK_IT_MOD_MODE make the player follow XM and MOD
   rules where they differ. The readers build it and hand it to a kiv, which
   owns it and frees it through _vesk_it_unload_sigdata.

   The playback state (vesk_it_sigrenderer) is the renderer data of the
   signal type "IT  " (_vesk_sigtype_it): the position in the song, the 64
   channels with their effect memories, the sounding voices, one click
   remover per output channel and the host's callbacks. Reach it through
   kiv_get_it_sigrenderer.

   Ownership. A model owns every array and block its pointers name (song
   message, order list, instruments, samples and their data, patterns and
   their events, MIDI configuration, checkpoints). A playback state owns its
   voices, its click-remover array and its callbacks record; it only refers
   to the model, which must outlive it. The player keeps records of its own
   beside each state (the pool its voices come from, which channels and
   background slots hold one), so a host reads the voices and the pointers
   to them but does not set, swap or free them.

   Null arguments. Every vesk_it_sd_ and vesk_it_sr_ getter and setter
   accepts a null model or state and then returns 0 or -1 (as documented) or
   does nothing, except the four name getters, which need a valid model.
   Channel, sample and instrument indices are the caller's to keep in range.

   Threading. A model is shared by all renderers of its kiv, which only read
   it: they may be started and played on several threads at once. It is not
   locked: its setters and vesk_it_build_checkpoints must not run while
   another thread plays or starts a renderer on it. A playback state is used
   by one thread at a time; its callbacks run on that thread, inside the call
   that renders, at tick boundaries.

   Fields whose type is long are 64 bits wide in the x86-64 Linux build and
   32 bits wide in the others. */
#ifndef VESK_IT_H
#define VESK_IT_H

#include <stdint.h>

#include "vesk_core.h"
#include "vesk_render.h"
#include "vesk_resample.h"
#include "vesk_click.h"

VESK_BEGIN_DECLS

/* ------------------------------------------------------------------------
   The module model */

/* The identifier of the signal type "IT  " (I, T, space, space). */
#define VESK_SIGTYPE_IT 0x49542020L

/* Channels of a module and background voice slots of a playback state. */
#define VESK_IT_N_CHANNELS 64
#define VESK_IT_N_BACKGROUND_VOICES 192

/* Model flags (vesk_it_sigdata.flags). */
#define VESK_IT_STEREO 0x01             /* IT header flag; kept, not read by the player */
#define VESK_IT_VOL0_OPTIMISATION 0x02  /* IT header flag; kept, not read by the player */
#define VESK_IT_USE_INSTRUMENTS 0x04    /* an event's instrument number names an instrument, not a sample */
#define VESK_IT_LINEAR_SLIDES 0x08      /* pitch in 1/256 semitones; without it slides act on Amiga periods */
#define VESK_IT_OLD_EFFECTS 0x10        /* IT's old rules for vibrato, tremor, sample offsets past the end */
#define VESK_IT_COMPATIBLE_GXX 0x20     /* IT's compatible tone portamento */
#define VESK_IT_XM_MODE 0x40            /* effects, notes, slides, envelopes and pattern loop follow XM rules */
#define VESK_IT_MOD_MODE 0x80           /* with VESK_IT_XM_MODE: volume and pitch slides keep no memory */

/* Sample flags (vesk_it_sample.flags). */
#define VESK_IT_SAMPLE_EXISTS 0x01            /* the sample has data and may be played */
#define VESK_IT_SAMPLE_16BIT 0x02             /* 16-bit values, else 8-bit */
#define VESK_IT_SAMPLE_STEREO 0x04            /* two interleaved channels, left first */
#define VESK_IT_SAMPLE_COMPRESSED 0x08        /* the IT file stores the data compressed */
#define VESK_IT_SAMPLE_LOOP 0x10              /* loop_start..loop_end loops */
#define VESK_IT_SAMPLE_SUS_LOOP 0x20          /* sus_loop_start..sus_loop_end loops while the note is held */
#define VESK_IT_SAMPLE_PINGPONG_LOOP 0x40     /* the loop plays back and forth */
#define VESK_IT_SAMPLE_PINGPONG_SUS_LOOP 0x80 /* the sustain loop plays back and forth */

/* New-note actions (vesk_it_instrument.new_note_action); any other value
   acts as continue. */
#define VESK_IT_NNA_CUT 0
#define VESK_IT_NNA_CONTINUE 1
#define VESK_IT_NNA_NOTE_OFF 2
#define VESK_IT_NNA_NOTE_FADE 3

/* Envelope flags (vesk_it_envelope.flags). */
#define VESK_IT_ENV_ON 0x01
#define VESK_IT_ENV_LOOP 0x02
#define VESK_IT_ENV_SUSTAIN 0x04
#define VESK_IT_ENV_PITCH_IS_FILTER 0x80 /* pitch envelope only: it drives the filter cutoff */

/* Event mask bits (vesk_it_entry.mask): which fields are present. */
#define VESK_IT_ENTRY_NOTE 0x01
#define VESK_IT_ENTRY_INSTRUMENT 0x02
#define VESK_IT_ENTRY_VOLPAN 0x04
#define VESK_IT_ENTRY_EFFECT 0x08

/* An event whose channel is above 63 ends its row; readers write 255. */
#define VESK_IT_END_ROW 255

/* Note values above the notes 0 to 119. Under IT rules every value from 120
   to 254 cuts and 255 is a note off; under XM rules every value from 120 is
   a key off. */
#define VESK_IT_NOTE_CUT 254
#define VESK_IT_NOTE_OFF 255

/* Model effect numbers (vesk_it_entry.effect). 0 and numbers above 33 do
   nothing. The comment gives the IT letter, or the XM command mapped there. */
#define VESK_IT_SET_SPEED 1                  /* A; XM/MOD Fxx below 0x20 */
#define VESK_IT_JUMP_TO_ORDER 2              /* B */
#define VESK_IT_BREAK_TO_ROW 3               /* C */
#define VESK_IT_VOLUME_SLIDE 4               /* D */
#define VESK_IT_PORTAMENTO_DOWN 5            /* E; XM fine and extra-fine down */
#define VESK_IT_PORTAMENTO_UP 6              /* F; XM fine and extra-fine up */
#define VESK_IT_TONE_PORTAMENTO 7            /* G */
#define VESK_IT_VIBRATO 8                    /* H */
#define VESK_IT_TREMOR 9                     /* I */
#define VESK_IT_ARPEGGIO 10                  /* J */
#define VESK_IT_VOLSLIDE_VIBRATO 11          /* K */
#define VESK_IT_VOLSLIDE_TONEPORTA 12        /* L */
#define VESK_IT_SET_CHANNEL_VOLUME 13        /* M; under XM rules the note volume */
#define VESK_IT_CHANNEL_VOLUME_SLIDE 14      /* N */
#define VESK_IT_SET_SAMPLE_OFFSET 15         /* O */
#define VESK_IT_PANNING_SLIDE 16             /* P */
#define VESK_IT_RETRIGGER_NOTE 17            /* Q */
#define VESK_IT_TREMOLO 18                   /* R */
#define VESK_IT_S 19                         /* S: extended commands by the high nibble */
#define VESK_IT_SET_SONG_TEMPO 20            /* T; XM/MOD Fxx from 0x20 */
#define VESK_IT_FINE_VIBRATO 21              /* U */
#define VESK_IT_SET_GLOBAL_VOLUME 22         /* V */
#define VESK_IT_GLOBAL_VOLUME_SLIDE 23       /* W */
#define VESK_IT_SET_PANNING 24               /* X */
#define VESK_IT_PANBRELLO 25                 /* Y; no action */
#define VESK_IT_MIDI_MACRO 26                /* Z */
#define VESK_IT_XM_PORTAMENTO_DOWN 27        /* XM 2xx */
#define VESK_IT_XM_PORTAMENTO_UP 28          /* XM 1xx */
#define VESK_IT_XM_FINE_VOLSLIDE_DOWN 29     /* XM EBx */
#define VESK_IT_XM_FINE_VOLSLIDE_UP 30       /* XM EAx */
#define VESK_IT_XM_RETRIGGER_NOTE 31         /* XM E9x */
#define VESK_IT_XM_KEY_OFF 32                /* XM Kxx */
#define VESK_IT_XM_SET_ENVELOPE_POSITION 33  /* XM Lxx */

typedef struct vesk_it_sigdata vesk_it_sigdata;
typedef struct vesk_it_sample vesk_it_sample;
typedef struct vesk_it_instrument vesk_it_instrument;
typedef struct vesk_it_envelope vesk_it_envelope;
typedef struct vesk_it_pattern vesk_it_pattern;
typedef struct vesk_it_entry vesk_it_entry;
typedef struct vesk_it_midi vesk_it_midi;
typedef struct vesk_it_checkpoint vesk_it_checkpoint;
typedef struct vesk_it_sigrenderer vesk_it_sigrenderer;
typedef struct vesk_it_channel vesk_it_channel;
typedef struct vesk_it_voice vesk_it_voice;
typedef struct vesk_it_voice_envelope vesk_it_voice_envelope;
typedef struct vesk_it_callbacks vesk_it_callbacks;
typedef struct vesk_it_channel_state vesk_it_channel_state;

/* One sample. Data are signed 8-bit or 16-bit values as the flags say, a
   stereo sample's frames interleaved left then right. Positions, loop points
   and lengths count frames; a loop covers its start up to, not including,
   its end. A sample with VESK_IT_SAMPLE_EXISTS has length 1 or more and
   data holding length frames. */
struct vesk_it_sample {
    char name[29];                   /* at most 28 characters */
    char filename[14];               /* DOS file name, at most 13 characters */
    unsigned char flags;             /* VESK_IT_SAMPLE_* */
    unsigned char global_volume;     /* 0 to 64 */
    unsigned char default_volume;    /* 0 to 64: the volume a note starts with */
    unsigned char default_pan;       /* IT: bit 7 set = use bits 0-6 (0 to 64); XM: 0 to 255; MOD, S3M: 0 */
    long length;                     /* frames */
    long loop_start;
    long loop_end;
    long C5_speed;                   /* playback rate in Hz of note 60 */
    long sus_loop_start;             /* IT only */
    long sus_loop_end;
    unsigned char vibrato_speed;     /* auto-vibrato phase step per tick */
    unsigned char vibrato_depth;     /* auto-vibrato depth */
    unsigned char vibrato_rate;      /* IT: depth ramp per tick; XM: sweep length in ticks */
    unsigned char vibrato_waveform;  /* as read; the player always uses the sine */
    void *data;                      /* owned; null when the sample has none */
};

/* One envelope of an instrument. Node values are 0 to 64 in a volume
   envelope, -32 to 32 in a pan or pitch envelope; node times are ticks.
   Under XM rules sus_loop_start is the sustain point and sus_loop_end is not
   read. */
struct vesk_it_envelope {
    unsigned char flags;         /* VESK_IT_ENV_* */
    unsigned char n_nodes;       /* 0 to 25 */
    unsigned char loop_start;    /* node indices */
    unsigned char loop_end;
    unsigned char sus_loop_start;
    unsigned char sus_loop_end;
    signed char node_y[25];
    uint16_t node_t[25];
};

/* One instrument. */
struct vesk_it_instrument {
    char name[27];                   /* at most 26 characters */
    char filename[14];               /* at most 13 characters */
    int32_t fadeout;                 /* taken each tick from a fading voice's counter, which starts at 1024 */
    vesk_it_envelope volume_envelope;
    vesk_it_envelope pan_envelope;
    vesk_it_envelope pitch_envelope;
    unsigned char new_note_action;   /* VESK_IT_NNA_* */
    unsigned char dup_check_type;    /* as read; not used by the player */
    unsigned char dup_check_action;  /* as read; not used by the player */
    unsigned char pp_separation;     /* pitch-pan separation, the file's byte as stored */
    unsigned char pp_centre;         /* pitch-pan centre note, 60 when the file gives none */
    unsigned char global_volume;     /* 0 to 128 */
    unsigned char default_pan;       /* 0 to 64 = pan of new notes; above 64 = not used */
    unsigned char random_volume;     /* as read; not used by the player */
    unsigned char random_pan;        /* as read; not used by the player */
    unsigned char filter_cutoff;     /* bit 7 set = apply bits 0-6 to new notes */
    unsigned char filter_resonance;  /* bit 7 set = apply bits 0-6 to new notes */
    unsigned char map_note[120];     /* the note played for each note 0 to 119 */
    uint16_t map_sample[120];        /* the 1-based sample played for each note; 0 = none */
};

/* One event of a pattern: seven bytes. The events of a row stand one after
   another, each row closed by an end-of-row marker (channel above 63). */
struct vesk_it_entry {
    unsigned char channel;     /* 0 to 63; above 63 ends the row (VESK_IT_END_ROW) */
    unsigned char mask;        /* VESK_IT_ENTRY_*: which of the fields below are present */
    unsigned char note;        /* 0 to 119, VESK_IT_NOTE_CUT, VESK_IT_NOTE_OFF */
    unsigned char instrument;  /* 1-based instrument (a sample without VESK_IT_USE_INSTRUMENTS) */
    unsigned char volpan;      /* volume column: IT's encoding under IT rules, XM's byte under XM rules */
    unsigned char effect;      /* model effect number, 1 to 33 */
    unsigned char effectvalue; /* the effect's parameter */
};

/* One pattern. */
struct vesk_it_pattern {
    int32_t n_rows;
    int32_t n_entries;    /* events, end-of-row markers included */
    vesk_it_entry *entry; /* owned; null for a pattern without events */
};

/* A MIDI configuration: 16 parametered macros SF0 to SFF and 128 fixed
   macros Z80 to ZFF of up to 16 bytes each. */
struct vesk_it_midi {
    unsigned char sf_macro[16][16];
    unsigned char sf_macro_len[16];  /* byte count of each */
    uint16_t sf_macro_z[16];         /* bit k set = byte k is replaced by the Zxx parameter */
    unsigned char z_macro[128][16];
    unsigned char z_macro_len[128];
};

/* One saved playback state of the initial run-through. */
struct vesk_it_checkpoint {
    vesk_it_checkpoint *next;          /* the following checkpoint, or null */
    long time;                         /* song time in 65536ths of a second: 0, then multiples of 30 s */
    vesk_it_sigrenderer *sigrenderer;  /* owned: 0 output channels, no click removers, no callbacks */
};

/* The module. */
struct vesk_it_sigdata {
    char name[29];                    /* song name, at most 28 characters */
    char *song_message;               /* owned, NUL-terminated; null when there is none */
    int32_t n_orders;                 /* at least 1 */
    int32_t n_instruments;            /* 0 when the module has none */
    int32_t n_samples;
    int32_t n_patterns;
    int32_t flags;                    /* VESK_IT_STEREO ... VESK_IT_MOD_MODE */
    int32_t global_volume;            /* initial global volume, 0 to 128 */
    int32_t mixing_volume;            /* 0 to 128; read at every mixing call */
    int32_t speed;                    /* initial ticks per row */
    int32_t tempo;                    /* initial tempo: a tick lasts 2.5 / tempo seconds */
    int32_t pan_separation;           /* 0 to 128 */
    unsigned char channel_pan[64];    /* bits 0-6: 0 to 64, or 100 surround; bit 7: starts muted */
    unsigned char channel_volume[64]; /* 0 to 64 */
    unsigned char *order;             /* owned, n_orders pattern numbers; IT: 254 skip, 255 end */
    unsigned char restart_position;   /* order index after the last order */
    vesk_it_instrument *instrument;   /* owned, n_instruments; null when there are none */
    vesk_it_sample *sample;           /* owned, n_samples */
    vesk_it_pattern *pattern;         /* owned, n_patterns */
    vesk_it_midi *midi;               /* owned; null: the built-in configuration */
    vesk_it_checkpoint *checkpoint;   /* owned; null until the run-through has run */
};

/* Frees a model and everything it owns (also one that is only partly
   built: every pointer not yet filled is null). Nothing for null. The
   unload operation of _vesk_sigtype_it. */
VESK_API void _vesk_it_unload_sigdata(void *vsigdata);

/* ------------------------------------------------------------------------
   The playback state */

/* Song-loop and speed-zero callbacks.
     data  the user data given with the callback, unchanged.
   Returns nonzero to stop playback (the renderer then gives no more
   samples and the current order and row read -1), 0 to go on. */
typedef int (*vesk_it_callback)(void *data);

/* The MIDI callback, called for every byte that a MIDI macro sends.
     data       the user data given with the callback, unchanged.
     channel    the module channel that sent it, 0 to 63.
     midi_byte  the byte.
   Returns nonzero when the host has consumed the byte (the player's own
   filter interpreter then does not see it), 0 to let the player act on it. */
typedef int (*vesk_it_midi_callback)(void *data, int channel, unsigned char midi_byte);

/* The host's callbacks of one playback state; a null callback is not
   called. */
struct vesk_it_callbacks {
    vesk_it_callback loop;
    void *loop_data;
    vesk_it_callback xm_speed_zero;
    void *xm_speed_zero_data;
    vesk_it_midi_callback midi;
    void *midi_data;
};

/* Channel flags (vesk_it_channel.flags). */
#define VESK_IT_CHANNEL_MUTED 0x01 /* the channel's voices are silent */

/* Voice flags (vesk_it_voice.flags). */
#define VESK_IT_VOICE_SUSTAIN_RELEASED 0x02
#define VESK_IT_VOICE_FADING 0x04
#define VESK_IT_VOICE_ENDED 0x08

/* The state of one envelope in a voice. */
struct vesk_it_voice_envelope {
    int32_t next_node; /* index of the node the envelope moves toward */
    int32_t tick;      /* envelope time in ticks */
    int32_t value;     /* node value x 256 */
};

/* One sounding note. Pans are in 256ths of the 0 to 64 pan (0x2000 centre,
   above 0x4000 surround); envelope values are node values x 256. */
struct vesk_it_voice {
    uint32_t flags;                             /* VESK_IT_VOICE_* */
    vesk_it_channel *channel;                   /* the channel that started it, in the same state */
    const vesk_it_sample *sample;               /* the sample it plays */
    const vesk_it_instrument *instrument;       /* the instrument that started it; null without instruments */
    const vesk_it_instrument *env_instrument;   /* the instrument whose envelopes and fadeout drive it */
    uint16_t sample_number;                     /* 1-based */
    unsigned char instrument_number;
    unsigned char channel_volume;               /* copy of the channel's, kept up to date by the effects */
    unsigned char volume;                       /* copy of the channel's, taken at every tick */
    uint16_t fine_pan;                          /* copy of the channel's, taken at every tick */
    unsigned char note;                         /* after the note map */
    unsigned char filter_cutoff;                /* copy of the channel's, taken at every tick */
    unsigned char filter_resonance;             /* copy of the channel's, taken at every tick */
    uint16_t active_filter_cutoff;              /* 256ths; 0x7F00 = open: the cutoff the filter last ran with */
    unsigned char active_filter_resonance;
    unsigned char vibrato_speed;
    unsigned char vibrato_depth;
    unsigned char vibrato_count;                /* vibrato effects on the current row */
    unsigned char vibrato_pos;
    unsigned char tremolo_speed;
    unsigned char tremolo_depth;
    unsigned char tremolo_pos;
    unsigned char autovib_pos;
    int32_t autovib_depth;                      /* IT: depth x 256; XM: sweep ticks so far */
    int32_t slide;                              /* pitch offset: 1/256 semitones, or Amiga period units */
    float delta;                                /* source frames per 65536th of a second */
    vesk_it_voice_envelope vol_env;
    vesk_it_voice_envelope pan_env;
    vesk_it_voice_envelope pitch_env;
    int32_t fadeout;                            /* 1024 full, 0 silent */
    int32_t filter_state[2][2];                 /* last two filter outputs, left (or only) then right */
    vesk_resampler resampler;                   /* its bounds_data is the voice */
    int64_t skipped_time;                       /* frames the loops have skipped since the last restart */
};

/* One channel. Fields named last_ are effect memories: the last nonzero
   parameter, which a parameter of 0 repeats. */
struct vesk_it_channel {
    uint32_t flags;                              /* VESK_IT_CHANNEL_MUTED */
    unsigned char volume;                        /* note volume, 0 to 64 */
    signed char volume_slide;
    signed char xm_volume_slide;
    signed char pan_slide;
    unsigned char pan;                           /* 0 to 64, or 100 surround */
    uint16_t fine_pan;                           /* 256ths: 0 to 0x4000; above 0x4000 surround */
    unsigned char channel_volume;                /* 0 to 64 */
    signed char channel_volume_slide;
    unsigned char instrument;                    /* last instrument number given */
    unsigned char note;                          /* last note given */
    unsigned char active_macro;                  /* SFx macro used by Zxx below 0x80 */
    unsigned char filter_cutoff;                 /* 0 to 127; 127 = open */
    unsigned char filter_resonance;              /* 0 to 127 */
    unsigned char key_off_countdown;
    unsigned char note_cut_countdown;
    unsigned char note_delay_countdown;
    const vesk_it_entry *delayed_entry;          /* held back by a note delay; points into the model */
    int32_t arpeggio;                            /* bits 8 and up: semitones added on this tick */
    unsigned char retrig;
    unsigned char xm_retrig;
    int32_t retrig_countdown;
    unsigned char tremor_state;                  /* bit 7 active, bit 6 audible phase, bits 0-5 ticks left */
    int32_t portamento;                          /* per-tick change of the voice's slide */
    int32_t toneporta_speed;
    unsigned char toneporta_target;              /* 255 = none */
    uint16_t sample;                             /* 1-based sample the channel's notes play; 0 = none */
    unsigned char mapped_note;                   /* the note after the instrument's note map */
    unsigned char midi_parse_state;
    unsigned char last_volcol_slide;
    unsigned char last_volume_slide;
    unsigned char last_portamento;
    unsigned char last_toneporta;
    unsigned char last_vibrato_speed;
    unsigned char last_vibrato_depth;
    unsigned char last_tremolo_speed;
    unsigned char last_tremolo_depth;
    unsigned char last_tremor;
    unsigned char last_arpeggio;
    unsigned char last_channel_volume_slide;
    unsigned char last_offset;
    unsigned char high_offset;                   /* SAx */
    unsigned char last_pan_slide;
    unsigned char last_retrig;
    unsigned char last_s;
    unsigned char loop_row;
    unsigned char loop_count;
    unsigned char loop_jump_row;
    unsigned char last_tempo_global_slide;
    unsigned char last_xm_fine_porta_up;
    unsigned char last_xm_fine_porta_down;
    unsigned char last_xm_fine_volslide_up;
    unsigned char last_xm_fine_volslide_down;
    unsigned char last_xm_extra_fine_porta_up;
    unsigned char last_xm_extra_fine_porta_down;
    vesk_it_voice *voice;                        /* owned foreground voice, or null */
};

/* The playback state of one renderer. */
struct vesk_it_sigrenderer {
    vesk_it_sigdata *sigdata;                  /* the model; not owned */
    int32_t n_channels;                        /* output channels: 2 mixes in stereo, others in mono */
    unsigned char global_volume;               /* 0 to 128 */
    signed char global_volume_slide;
    unsigned char tempo;
    signed char tempo_slide;
    vesk_it_channel channel[64];
    vesk_it_voice *voice[192];                 /* owned background voices; null = free */
    int32_t ticks_left;                        /* ticks until the next row */
    int32_t speed;                             /* ticks per row; 0 freezes the rows */
    int32_t row_repeats;                       /* pattern delay */
    int32_t order;                             /* as reported to the host; -1 after the end */
    int32_t row;                               /* as reported to the host; -1 after the end */
    int32_t walk_order;                        /* order walk; 0xFFFF = play the current order again */
    int32_t walk_row;                          /* 0xFFFE (XM also 0xFFFF) = new pattern at the next row */
    int32_t break_row;
    int32_t pattern_rows;                      /* 0 before the first pattern */
    const vesk_it_entry *pattern_entries;      /* not owned */
    const vesk_it_entry *entry_pos;            /* first event of the current row */
    const vesk_it_entry *pattern_entries_end;
    long time_to_tick;                         /* 65536ths of a second */
    int32_t time_to_tick_frac;                 /* 0 to 65535, 65536ths of time_to_tick's unit */
    vesk_click_remover **click_remover;        /* owned, n_channels; null in saved states */
    vesk_it_callbacks *callbacks;              /* owned; null in saved states */
};

/* Frees a playback state with its voices, click removers and callbacks.
   Nothing for null. The end operation of _vesk_sigtype_it. */
VESK_API void _vesk_it_end_sigrenderer(void *vsigrenderer);

/* ------------------------------------------------------------------------
   The signal type, mixing, checkpoints and starting */

/* The signal type "IT  ". */
VESK_API extern const kiv_sigtype_desc _vesk_sigtype_it;

/* The most voices mixed audibly in one mixing call (initially 64); the
   quieter ones advance silently. Read at the start of every mixing call. */
VESK_API extern int vesk_it_max_to_mix;

/* Replaces the model's checkpoints by a new list and returns the song's
   length in 65536ths of a second: the time of the first song loop or XM
   speed-zero stop. 0 for null or a model that cannot be played.

   The measurement plays the song silently, taking a checkpoint (a copy of
   the playback state) every 30 seconds of song time, from which renderers
   start: a start plays silently from the last checkpoint before its
   position. Its cost is bounded whatever the module holds. A song that
   neither loops nor stops within two hours of song time gets that length,
   471859200, with its last checkpoint there. And the full simulation, with
   every voice, runs within a fixed budget of work (each step whose count
   the song sets: ticks, channels visited, events of the rows played, order
   entries looked at, MIDI bytes, voices advanced; the heaviest real modules
   spend 70% of it). Past the budget, wherever in a row it runs out,
   the rest of the song is walked by its course alone (orders, rows, speed,
   tempo, breaks, jumps, pattern loops, pattern and note delays), at a cost
   per row: the length is exactly the same. The checkpoints taken there are
   light: they hold the song's position, speed, tempo, pattern-loop state
   and pending delays exactly, but no voices, and the channels' volumes,
   pans and effect memories (but for those that steer the song) and the
   global volume as they stood when the budget ran out. A renderer started
   past the budget therefore plays the right rows at the right time, but
   notes still sounding at its checkpoint are not heard, and the first
   seconds may be at other volumes or pans than the song would have reached,
   until the song's own notes and effects set them. No real module is
   affected. */
VESK_API long vesk_it_build_checkpoints(vesk_it_sigdata *sigdata);

/* Sets the length of k from vesk_it_build_checkpoints of its model, when
   its first signal is "IT  ", with its bounds. Nothing otherwise. */
VESK_API void vesk_it_do_initial_runthrough(kiv *k);

/* A renderer at position 0 that starts playing at order startorder, without
   checkpoints or callbacks. Null for an order outside 0 to n_orders, an
   object without an "IT  " model, or lack of memory. */
VESK_API kiv_sigrenderer *vesk_it_start_at_order(kiv *k, int n_channels, int startorder);

/* Wraps a playback state into a renderer at pos. The state must be one the
   player made (hosts cannot make one of their own, since the player keeps
   records beside it) and not held by another renderer. It passes to the
   renderer: when that cannot be made the state is ended and null returned. */
VESK_API kiv_sigrenderer *kiv_encapsulate_it_sigrenderer(vesk_it_sigrenderer *it_sr, int n_channels, long pos);

/* ------------------------------------------------------------------------
   Accessors */

/* The model of k's first signal when it is "IT  ", else null. */
VESK_API vesk_it_sigdata *kiv_get_it_sigdata(kiv *k);
/* The playback state of a renderer of the type "IT  ", else null. */
VESK_API vesk_it_sigrenderer *kiv_get_it_sigrenderer(kiv_sigrenderer *sr);

/* The model: counts, names and initial values. Initial values reach the
   playback states created afterwards; the mixing volume reaches running
   renderers at once. The name getters need a valid model and index. */
VESK_API const char *vesk_it_sd_get_song_message(const vesk_it_sigdata *sd);
VESK_API int vesk_it_sd_get_n_orders(const vesk_it_sigdata *sd);
VESK_API int vesk_it_sd_get_n_samples(const vesk_it_sigdata *sd);
VESK_API int vesk_it_sd_get_n_instruments(const vesk_it_sigdata *sd);
VESK_API const char *vesk_it_sd_get_sample_name(const vesk_it_sigdata *sd, int i);
VESK_API const char *vesk_it_sd_get_sample_filename(const vesk_it_sigdata *sd, int i);
VESK_API const char *vesk_it_sd_get_instrument_name(const vesk_it_sigdata *sd, int i);
VESK_API const char *vesk_it_sd_get_instrument_filename(const vesk_it_sigdata *sd, int i);
VESK_API int vesk_it_sd_get_initial_global_volume(const vesk_it_sigdata *sd);
VESK_API void vesk_it_sd_set_initial_global_volume(vesk_it_sigdata *sd, int gv);
VESK_API int vesk_it_sd_get_mixing_volume(const vesk_it_sigdata *sd);
VESK_API void vesk_it_sd_set_mixing_volume(vesk_it_sigdata *sd, int mv);
VESK_API int vesk_it_sd_get_initial_speed(const vesk_it_sigdata *sd);
VESK_API void vesk_it_sd_set_initial_speed(vesk_it_sigdata *sd, int speed);
VESK_API int vesk_it_sd_get_initial_tempo(const vesk_it_sigdata *sd);
VESK_API void vesk_it_sd_set_initial_tempo(vesk_it_sigdata *sd, int tempo);
VESK_API int vesk_it_sd_get_initial_channel_volume(const vesk_it_sigdata *sd, int channel);
VESK_API void vesk_it_sd_set_initial_channel_volume(vesk_it_sigdata *sd, int channel, int volume);

/* The playback state. Order and row read -1 after playback stopped (and
   for null). */
VESK_API int vesk_it_sr_get_current_order(const vesk_it_sigrenderer *sr);
VESK_API int vesk_it_sr_get_current_row(const vesk_it_sigrenderer *sr);
VESK_API int vesk_it_sr_get_global_volume(const vesk_it_sigrenderer *sr);
VESK_API void vesk_it_sr_set_global_volume(vesk_it_sigrenderer *sr, int gv);
VESK_API int vesk_it_sr_get_tempo(const vesk_it_sigrenderer *sr);
VESK_API void vesk_it_sr_set_tempo(vesk_it_sigrenderer *sr, int tempo);
VESK_API int vesk_it_sr_get_speed(const vesk_it_sigrenderer *sr);
VESK_API void vesk_it_sr_set_speed(vesk_it_sigrenderer *sr, int speed);
VESK_API int vesk_it_sr_get_channel_volume(const vesk_it_sigrenderer *sr, int channel);
VESK_API void vesk_it_sr_set_channel_volume(vesk_it_sigrenderer *sr, int channel, int volume);
VESK_API void vesk_it_sr_set_channel_muted(vesk_it_sigrenderer *sr, int channel, int muted);
VESK_API int vesk_it_sr_get_channel_muted(const vesk_it_sigrenderer *sr, int channel);

/* What one voice is doing, in host units. */
struct vesk_it_channel_state {
    int32_t channel;                  /* 0 to 63: the channel that started the voice */
    int32_t sample;                   /* 1-based; 0 = nothing plays (no other field is written) */
    int32_t freq;                     /* playback rate in Hz, with auto-vibrato and pitch envelope */
    float volume;                     /* mixing volume, 1.0 = full scale */
    unsigned char pan;                /* 0 (left) to 64 (right), 100 surround */
    unsigned char subpan;             /* low 8 bits of the pan in 256ths */
    unsigned char filter_cutoff;      /* 0 to 127 (127 with resonance 0 = no filter) */
    unsigned char filter_subcutoff;   /* low 8 bits of the cutoff in 256ths */
    unsigned char filter_resonance;   /* 0 to 127 */
};

/* Fills state for the voice that index names: 0 to 63 the channel's
   foreground voice, 64 to 255 background slot index - 64. */
VESK_API void vesk_it_sr_get_channel_state(const vesk_it_sigrenderer *sr, int index, vesk_it_channel_state *state);

/* Install a callback with its user data on a playback state (replacing the
   earlier one; null removes it). Nothing for a null state. */
VESK_API void vesk_it_set_loop_callback(vesk_it_sigrenderer *sr, vesk_it_callback callback, void *data);
VESK_API void vesk_it_set_xm_speed_zero_callback(vesk_it_sigrenderer *sr, vesk_it_callback callback, void *data);
VESK_API void vesk_it_set_midi_callback(vesk_it_sigrenderer *sr, vesk_it_midi_callback callback, void *data);

/* A loop or speed-zero callback that returns 1: playback stops there. */
VESK_API int vesk_it_callback_terminate(void *data);
/* A MIDI callback that returns 1: every byte counts as consumed. */
VESK_API int vesk_it_callback_midi_block(void *data, int channel, unsigned char midi_byte);

VESK_END_DECLS

#endif
