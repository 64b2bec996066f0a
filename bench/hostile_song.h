// The format-neutral song that hostile_gen builds, and the writers that
// store it as IT, S3M, XM or MOD, each as its reader (formats/) states the
// layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostile {

// The effects the shapes use; each writer maps them onto its format.
enum class command {
    none,
    speed,          // ticks per row
    tempo,          // tempo / BPM
    tempo_down,     // tempo slide down by the parameter every tick after the first (IT, S3M)
    tempo_up,       // tempo slide up (IT, S3M)
    loop_start,     // pattern loop start
    loop_end,       // pattern loop end: the rows since the start play `parameter` more times
    row_delay,      // pattern delay: the row lasts `parameter` more rows
    porta_up,       // pitch slide up
    porta_down,     // pitch slide down
    vibrato,        // vibrato, speed and depth in the nibbles
    break_to_row,   // to the next order at row `parameter`
    jump_to_order,  // to order `parameter`
    fine_delay,     // the row lasts `parameter` more ticks (IT, S3M)
    past_note,      // past-note action or new-note action `parameter` (IT)
    note_delay,     // the event's note and instrument wait `parameter` ticks
    note_cut,       // the note stops after `parameter` ticks
    midi_macro,     // MIDI macro `parameter`: 0x80 on the fixed ones (IT)
    s_memory,       // S00: the channel's last S command again (IT)
};

constexpr int no_note = -1;
constexpr int key_off = -2;  // note off (IT, XM, MOD treats it as no note)

struct event {
    int channel = 0;
    int note = no_note;  // 0 (C-0) to 119, or key_off
    int instrument = 0;  // 1-based; 0 none
    int volume = -1;     // 0 to 64; -1 none
    command effect = command::none;
    int parameter = 0;
};

// A row holds its events in order; a channel may have more than one (IT and
// S3M can store that; XM and MOD keep the channel's last).
using row = std::vector<event>;
using pattern = std::vector<row>;

struct sample_plan {
    std::vector<std::int8_t> data;
    int loop_start = 0, loop_end = 0;  // frames; loop_end 0: no loop
    bool pingpong = false;
    int sustain_start = 0, sustain_end = 0;  // IT only; sustain_end 0: none
    bool sustain_pingpong = false;
};

struct instrument_plan {
    int sample = 1;          // 1-based
    // IT: the sample each of the 120 notes plays, 0 for none (a hole in the
    // keyboard map); empty: every note plays `sample`.
    std::vector<int> keyboard;
    int new_note_action = 1; // IT: 0 cut, 1 continue, 2 note off, 3 note fade
    bool envelopes = true;   // volume, pan (and pitch, IT) envelopes with loops and sustain
    int fadeout = 256;       // IT 0-1024 (XM scaled from 0-4095)
};

// An embedded MIDI configuration (IT): each macro as IT stores it, up to 32
// characters of hexadecimal byte pairs ("z" for the parameter in SF0 to
// SFF); an empty one sends nothing.
struct midi_plan {
    std::string parametered[16];  // SF0 to SFF
    std::string fixed[128];       // Z80 to ZFF
};

struct song {
    std::string name;
    int channels = 4;
    int speed = 1, tempo = 255;
    std::vector<pattern> patterns;
    std::vector<int> orders;
    std::vector<sample_plan> samples;
    std::vector<instrument_plan> instruments;  // IT and XM; empty for S3M and MOD
    std::optional<midi_plan> midi;             // IT only
    bool highest_rate = true;  // the samples play at the highest rate the format stores
    double estimated_seconds = 0;
};

using file_bytes = std::vector<std::uint8_t>;

// The song as a file of each format. S3M and MOD have no instruments (the
// samples play directly); XM and MOD keep one event per channel and row (the
// last); XM and MOD have no tempo slide, fine delay, past-note action or
// MIDI macro; only IT stores a MIDI configuration and keyboard maps.
file_bytes write_it(const song &s);
file_bytes write_s3m(const song &s);
file_bytes write_xm(const song &s);
file_bytes write_mod(const song &s);

}  // namespace hostile
