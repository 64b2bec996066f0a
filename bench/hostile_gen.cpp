// Hostile module files for the load benchmark: small files, valid enough for
// the full readers, that make the length measurement, a late start or the
// mixer do far more work than their size suggests. Each file is named after
// its shape; the shapes are written in all four formats where the format can
// hold them (IT, S3M, XM, MOD):
//
//   dense        a note on every channel on every row, speed 1, tempo 255,
//                the most channels the format takes, pitch slides, tiny
//                loops at the highest pitch, envelopes with loops, sustain
//                and fadeout (IT, XM), new-note action continue (IT)
//   tiny-loops   1- and 2-frame loops (forward, ping-pong, sustain) played
//                at the highest pitch with slides
//   nested-loops pattern loops three deep on three channels, every row
//                replayed up to 16^3 times
//   repeats      one row holding many events for one channel (IT, S3M)
//   silent       no note at all, only the song's flow
//   tempo        tempo slides and pattern delays (IT, S3M), pattern delays
//                (XM, MOD)
//   mixture      several of these at once
//
// and shapes aimed at one cost of the length measurement each:
//
//   seek-storm-breaks  every order breaks into the last rows of the next
//                      one, which the full simulation reaches by walking
//                      the events of the full rows before them (IT, XM)
//   seek-storm-loops   nested pattern loops that jump back into the end of
//                      a pattern of full rows, each jump such a walk (IT, XM)
//   macro-broadcasts   Z80 on every channel on every row, a macro of 16
//                      bytes that each reset the filters of all 64
//                      channels (IT, embedded MIDI configuration)
//   most-records       four events per channel in every row, notes and S60,
//                      each a record of the flow walk; notes alone too (IT,
//                      S3M)
//   past-note-actions  S7x on every channel on every row (IT)
//   note-delays-cuts   notes delayed and cut on every channel (IT)
//   budget-ends-in-note-delay
//                      the full simulation's work budget runs out in rows
//                      where a delayed instrument decides whether a later
//                      entry plays (IT)
//   course-records     four events per channel in every row, each with an
//                      effect that steers: tempos, speeds, pattern-loop
//                      starts, S00 repeating a loop start, speeds whose
//                      notes come without instruments, so that the walk must
//                      follow every channel's notes, T00 reading memories
//                      that the row writes in between, pattern delays, S00
//                      repeating a pattern delay, note delays beside
//                      speeds on notes without instruments, T00 and S00
//                      repeating a pattern delay on notes without
//                      instruments, S00 repeating a loop end, where every
//                      event moves a loop counter and the song comes back to
//                      the same row for two hours, and loop ends of counts 1
//                      to 15, whose counters come back together only after
//                      180180 rows (IT)
//                      The course records also hold loop starts in a row
//                      of their own before rows of loop ends, so that the
//                      rows that come back are two, loop starts in two
//                      rows, and loop ends in two rows (IT)
//   loop-end-on-every-channel
//                      one loop end on every channel in every row, counts 1
//                      to 15: the row's first jump moves from visit to
//                      visit (S3M, XM, MOD; the IT course records hold it)
//   loop-ends-on-62ch-in-19-patterns
//                      the same on 62 IT channels in 19 patterns played in
//                      turn: a group of loops in each of 3800 rows (IT)
//
// Every song lasts close to two hours and never loops: no order is played
// twice by a jump back; long order lists, pattern loops and pattern delays
// stretch it. The lengths printed are this program's estimate.
//
//   hostile_gen OUTDIR
//
// The files are benchmark inputs, not tests. The program does not use the
// library: hostile_writers.cpp writes the formats' layouts as the readers
// state them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "hostile_song.h"

namespace {

using namespace hostile;

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Timing: how long a pattern lasts when its rows play in the order the
// pattern loops give, so that the order list can be sized to two hours.

// Every row's play count under the pattern loops (loop ends that lie in
// distinct rows and nest properly): the product of (1 + count) over the
// loops around it.
std::vector<long> row_plays(const pattern &p) {
    std::vector<long> plays(p.size(), 1);
    for (std::size_t end = 0; end < p.size(); ++end) {
        for (const event &e : p[end]) {
            if (e.effect != command::loop_end) continue;
            std::size_t start = 0;
            for (std::size_t r = end + 1; r-- > 0;) {
                bool found = false;
                for (const event &s : p[r])
                    if (s.channel == e.channel && s.effect == command::loop_start) found = true;
                if (found) {
                    start = r;
                    break;
                }
            }
            for (std::size_t r = start; r <= end; ++r) plays[r] *= 1 + e.parameter;
        }
    }
    return plays;
}

// Seconds of one pass through the pattern from row `first` on (a pass
// entered by a break skips the rows before it), with the speed and tempo it
// begins with (the pattern's own settings, when it sets them, apply from
// their row on). The pass ends after a row that breaks to the next order.
// Tempo slides act on every tick but a row's first.
double pattern_seconds(const pattern &p, int speed, int tempo, std::size_t first = 0) {
    const std::vector<long> plays = row_plays(p);
    double seconds = 0;
    for (std::size_t r = first; r < p.size(); ++r) {
        int slide = 0, delay = 0, extra_ticks = 0;
        bool breaks = false;
        for (const event &e : p[r]) {
            if (e.effect == command::speed) speed = e.parameter;
            // T00 repeats the channel's last tempo, which these songs set.
            if (e.effect == command::tempo && e.parameter) tempo = e.parameter;
            if (e.effect == command::tempo_down) slide = -e.parameter;
            if (e.effect == command::tempo_up) slide = e.parameter;
            if (e.effect == command::row_delay) delay = e.parameter;
            if (e.effect == command::break_to_row) breaks = true;
            if (e.effect == command::fine_delay) extra_ticks += e.parameter;
        }
        // Each repeat of a delayed row sets its tempo again and slides from
        // its second tick on; fine delays lengthen every repeat.
        double row_time = 0;
        int t = tempo;
        for (int repeat = 0; repeat <= delay; ++repeat) {
            t = tempo;
            for (int tick = 0; tick < speed + extra_ticks; ++tick) {
                if (tick > 0) t = std::clamp(t + slide, 32, 255);
                row_time += 2.5 / t;
            }
        }
        if (slide) tempo = t;
        seconds += row_time * static_cast<double>(plays[r]);
        if (breaks) break;
    }
    return seconds;
}

// A little under two hours: the song ends by itself, before the length
// measurement's own limit.
constexpr double target_seconds = 6900;

// Plays pattern 0 over and over (each time from a new order) until the song
// lasts about two hours, within `most_orders`. The first order plays the
// pattern from row 0, the later ones from `entry_row`, where the pattern
// sends them (by a break, or XM's pattern loops, whose last jump names the
// row the next pattern starts at).
void fill_orders(song &s, int most_orders, std::size_t entry_row = 0) {
    const double first = pattern_seconds(s.patterns[0], s.speed, s.tempo);
    const double later = pattern_seconds(s.patterns[0], s.speed, s.tempo, entry_row);
    int n = 1 + static_cast<int>((target_seconds - first) / later);
    n = std::clamp(n, 1, most_orders);
    s.orders.assign(static_cast<std::size_t>(n), 0);
    s.estimated_seconds = first + later * (n - 1);
}

// ---------------------------------------------------------------------------
// Building blocks of the shapes.

// An empty pattern of `rows` rows.
pattern empty_pattern(int rows) { return pattern(static_cast<std::size_t>(rows)); }

// The event of `channel` in row `r`, made when missing (the first one when
// the row has several).
event &slot(pattern &p, int r, int channel) {
    row &cells = p[static_cast<std::size_t>(r)];
    for (event &e : cells)
        if (e.channel == channel) return e;
    cells.push_back(event{});
    cells.back().channel = channel;
    return cells.back();
}

void set_effect(pattern &p, int r, int channel, command c, int parameter) {
    event &e = slot(p, r, channel);
    e.effect = c;
    e.parameter = parameter;
}

// A note with its instrument for a channel.
event note_event(int channel, int note, int instrument) {
    event e;
    e.channel = channel;
    e.note = note;
    e.instrument = instrument;
    return e;
}

// Appends `count` events, make(0) to make(count - 1), to row `r`: events
// after the first for a channel repeat it within the row.
template <class Make>
void append_events(pattern &p, int r, int count, Make make) {
    for (int k = 0; k < count; ++k) p[static_cast<std::size_t>(r)].push_back(make(k));
}

// Speed 1 and tempo 255 at the first row, on two channels.
void fastest(pattern &p, int channel_a, int channel_b) {
    set_effect(p, 0, channel_a, command::speed, 1);
    set_effect(p, 0, channel_b, command::tempo, 255);
}

// A pattern loop on `channel` over rows first..last, played 1 + count times.
void loop(pattern &p, int channel, int first, int last, int count) {
    set_effect(p, first, channel, command::loop_start, 0);
    set_effect(p, last, channel, command::loop_end, count);
}

// Three loops nested on three channels, each played 16 times: the middle
// rows of the pattern play 4096 times per pass.
void nested_loops(pattern &p, int channel) {
    const int rows = static_cast<int>(p.size());
    loop(p, channel, 0, rows - 1, 15);
    loop(p, channel + 1, rows / 4, rows - 1 - rows / 4, 15);
    loop(p, channel + 2, rows / 2 - rows / 8, rows / 2 + rows / 8 - 1, 15);
}

// A note with its instrument on every channel on every row; the channels'
// free effect slots slide the pitch, up on even channels, down on odd ones.
// Every `off_every` rows (0: never) a key-off takes the place of the note.
void dense_notes(pattern &p, int channels, int note, int instruments, int off_every) {
    for (int r = 0; r < static_cast<int>(p.size()); ++r) {
        for (int c = 0; c < channels; ++c) {
            event &e = slot(p, r, c);
            const bool off = off_every > 0 && r % off_every == off_every - 1;
            e.note = off ? key_off : note - (c % 3);
            if (!off) e.instrument = 1 + (c + r) % instruments;
            if (e.effect == command::none) {
                e.effect = c % 2 ? command::porta_down : command::porta_up;
                e.parameter = 0xFF;
            }
        }
    }
}

// Samples: a 1-frame forward loop, a 2-frame ping-pong loop, and a 2-frame
// sustain loop (ping-pong) inside a 2-frame loop; all of full amplitude.
std::vector<sample_plan> tiny_loop_samples() {
    sample_plan forward;
    forward.data = {127, -128};
    forward.loop_start = 0;
    forward.loop_end = 1;
    sample_plan pingpong;
    pingpong.data = {-128, 127, -128};
    pingpong.loop_start = 0;
    pingpong.loop_end = 2;
    pingpong.pingpong = true;
    sample_plan sustain;
    sustain.data = {127, -128, 127, -128};
    sustain.loop_start = 2;
    sustain.loop_end = 4;
    sustain.sustain_start = 0;
    sustain.sustain_end = 2;
    sustain.sustain_pingpong = true;
    return {forward, pingpong, sustain};
}

// One instrument per sample; new notes let the old ones continue (or fade,
// for every third), so that background voices fill.
std::vector<instrument_plan> instruments_for(std::size_t samples, bool envelopes) {
    std::vector<instrument_plan> instruments;
    for (std::size_t i = 0; i < samples; ++i) {
        instrument_plan plan;
        plan.sample = static_cast<int>(i) + 1;
        plan.new_note_action = i % 3 == 2 ? 3 : 1;
        plan.envelopes = envelopes;
        instruments.push_back(plan);
    }
    return instruments;
}

// ---------------------------------------------------------------------------
// The shapes.

enum class format { it, s3m, xm, mod };

struct format_traits {
    format kind;
    const char *extension;
    int channels;    // the most the format takes
    int rows;        // rows of the patterns built here
    int most_orders; // orders any player of the format holds, leaving room for the end marker
    int highest_note;
    int most_speed;
    bool repeats;    // the format can store several events for one channel in one row
};

const format_traits traits[] = {
    {format::it, "it", 64, 200, 255, 119, 255, true},
    {format::s3m, "s3m", 32, 64, 255, 119, 255, true},
    // 64 channels of dense cells fill a 192-row pattern to the packed size
    // the XM pattern header can state (16 bits).
    {format::xm, "xm", 64, 192, 256, 95, 31, false},
    {format::mod, "mod", 32, 64, 128, 95, 31, false},
};

// The IT reader takes more: the header counts the orders in 16 bits, the
// end marker among them. The shapes aimed at the length measurement use
// them all where two hours take that many.
constexpr int it_longest_order_list = 65534;

int longest_order_list(const format_traits &t) { return t.kind == format::it ? it_longest_order_list : t.most_orders; }

// The channels used for the flow's effects: the last ones.
int control_channel(const format_traits &t, int k) { return t.channels - 1 - k; }

// A loop over the whole pattern, played 16 times; with patterns of 64 rows
// a second one within it (rows 1 to 62) as well, so that the orders the
// format holds reach two hours.
void stretch(pattern &p, const format_traits &t, int channel, int inner_channel) {
    loop(p, channel, 0, t.rows - 1, 15);
    if (t.rows <= 64) loop(p, inner_channel, 1, t.rows - 2, 15);
}

song base_song(const format_traits &t, const std::string &name, int channels) {
    song s;
    s.name = name;
    s.channels = channels;
    s.samples = tiny_loop_samples();
    if (t.kind == format::it || t.kind == format::xm) s.instruments = instruments_for(s.samples.size(), true);
    return s;
}

// The song of one pattern, played from as many orders as two hours take,
// `most_orders` at most; the later orders enter it at `entry_row`.
song one_pattern_song(song s, pattern p, int most_orders, std::size_t entry_row = 0) {
    s.patterns.push_back(std::move(p));
    fill_orders(s, most_orders, entry_row);
    return s;
}

// Dense notes on every channel at speed 1, tempo 255, with the pattern
// played 16 times by one loop over it, and from as many orders as two hours
// take.
song dense(const format_traits &t, int channels, int speed) {
    song s = base_song(t, "dense", channels);
    s.speed = speed;
    pattern p = empty_pattern(t.rows);
    set_effect(p, 0, channels - 1, command::speed, speed);
    set_effect(p, 0, channels - 2, command::tempo, 255);
    if (speed == 1) stretch(p, t, channels - 3, channels - 4);
    dense_notes(p, channels, t.highest_note, static_cast<int>(s.samples.size()), t.kind == format::xm ? 7 : 0);
    return one_pattern_song(std::move(s), std::move(p), t.most_orders);
}

// Notes every fourth row on every channel, on the three tiny loops at the
// highest pitch, slides and vibrato between them.
song tiny_loops(const format_traits &t) {
    song s = base_song(t, "tiny loops", t.channels);
    pattern p = empty_pattern(t.rows);
    fastest(p, control_channel(t, 0), control_channel(t, 1));
    stretch(p, t, control_channel(t, 2), control_channel(t, 3));
    for (int r = 0; r < t.rows; ++r) {
        for (int c = 0; c < t.channels; ++c) {
            event &e = slot(p, r, c);
            if (r % 4 == 0) {
                e.note = t.highest_note - (c % 5);
                e.instrument = 1 + c % 3;
            } else if (r % 4 == 3 && c % 2) {
                e.note = key_off;  // the sustain loop ends; the loop after it plays on
            }
            if (e.effect == command::none) {
                e.effect = r % 8 < 4 ? command::porta_up : (c % 2 ? command::vibrato : command::porta_down);
                e.parameter = r % 8 < 4 ? 0xF0 | (r % 15) : 0xFF;
            }
        }
    }
    return one_pattern_song(std::move(s), std::move(p), t.most_orders);
}

// Speed 1, tempo 255, three nested loops and dense notes; `effects` sets
// effects of its own on the pattern first.
template <class Effects>
pattern nested_dense(const format_traits &t, const song &s, Effects effects) {
    pattern p = empty_pattern(t.rows);
    fastest(p, control_channel(t, 3), control_channel(t, 4));
    nested_loops(p, control_channel(t, 2));
    effects(p);
    dense_notes(p, t.channels, t.highest_note, static_cast<int>(s.samples.size()), 0);
    return p;
}

// Three nested loops replay the middle rows 4096 times per pass; dense
// notes on every channel.
song nested(const format_traits &t) {
    song s = base_song(t, "nested loops", t.channels);
    pattern p = nested_dense(t, s, [](pattern &) {});
    return one_pattern_song(std::move(s), std::move(p), t.most_orders);
}

// `repeats` identical events (note, instrument) for channel 0, every
// sixteenth of them for channel 4 instead, in `rows_with_repeats` rows inside
// the innermost of three nested loops; the other rows are empty. Identical
// events pack into one byte each in IT.
song repeated(const format_traits &t, int repeats, int rows_with_repeats) {
    song s = base_song(t, "repeated events", 6);
    const int rows = std::min(t.rows, 64);
    pattern p = empty_pattern(rows);
    fastest(p, 5, 4);
    loop(p, 3, 0, rows - 1, 15);
    loop(p, 2, 1, rows - 2, 15);
    const int first = rows / 2;
    loop(p, 1, first, first + std::max(rows_with_repeats, 2) - 1, 15);
    for (int r = first; r < first + rows_with_repeats; ++r) {
        append_events(p, r, repeats, [&](int k) {
            const int channel = k % 16 == 15 ? 4 : 0;
            return note_event(channel, t.highest_note, channel == 0 ? 1 : 2);
        });
    }
    return one_pattern_song(std::move(s), std::move(p), t.most_orders);
}

// No note at all: the flow alone, on every channel the format has.
song silent(const format_traits &t) {
    song s = base_song(t, "silent", t.channels);
    pattern p = empty_pattern(t.rows);
    fastest(p, 0, 1);
    stretch(p, t, 2, 3);
    return one_pattern_song(std::move(s), std::move(p), t.most_orders);
}

// Tempo slides on every row (up and down, reset to 255 at each row start;
// IT and S3M) and pattern delays on every row, over dense notes; XM and MOD
// have delays only.
song tempo_and_delays(const format_traits &t) {
    song s = base_song(t, "tempo slides, delays", t.channels);
    s.speed = 3;
    pattern p = empty_pattern(t.rows);
    set_effect(p, 0, control_channel(t, 0), command::speed, 3);
    loop(p, control_channel(t, 3), 0, t.rows - 1, 7);
    for (int r = 0; r < t.rows; ++r) {
        set_effect(p, r, control_channel(t, 1), command::tempo, 255);
        if (t.kind == format::it || t.kind == format::s3m)
            set_effect(p, r, control_channel(t, 2), r % 2 ? command::tempo_up : command::tempo_down, 15);
        if (r > 0 && r < t.rows - 1) set_effect(p, r, control_channel(t, 4), command::row_delay, 1 + r % 15);
    }
    dense_notes(p, t.channels, t.highest_note, static_cast<int>(s.samples.size()), 0);
    return one_pattern_song(std::move(s), std::move(p), t.most_orders);
}

// A mixture: dense notes, nested loops, pattern delays, a break into the
// middle of the next pattern, a forward jump over an order, and (IT, S3M) a
// few repeated events per channel in every third row.
song mixture(const format_traits &t) {
    song s = base_song(t, "mixture", t.channels);
    pattern p = nested_dense(t, s, [&](pattern &q) {
        for (int r = 1; r < t.rows; r += 7) set_effect(q, r, control_channel(t, 5), command::row_delay, 2);
    });
    if (t.repeats) {
        for (int r = 0; r < t.rows; r += 3)
            append_events(p, r, 40, [&](int k) { return note_event(k % 8, t.highest_note - k % 4, 1 + k % 3); });
    }
    // Pattern 1 plays two rows and breaks into the middle of pattern 0.
    pattern breaking = empty_pattern(t.rows);
    fastest(breaking, control_channel(t, 3), control_channel(t, 4));
    dense_notes(breaking, t.channels, t.highest_note, static_cast<int>(s.samples.size()), 0);
    set_effect(breaking, 1, control_channel(t, 0), command::break_to_row, t.rows / 2);
    // Pattern 2, at orders 0 and 1, jumps from order 0 to order 2.
    pattern jumping = empty_pattern(t.rows);
    fastest(jumping, control_channel(t, 3), control_channel(t, 4));
    set_effect(jumping, 0, control_channel(t, 0), command::jump_to_order, 2);
    s.patterns = {p, breaking, jumping};
    // The middle entry skips some of pattern 0's rows, and its loops begin
    // where the channels' loop rows stand: the estimate is rough.
    const double one = pattern_seconds(p, 1, 255);
    const int n = std::clamp(static_cast<int>(target_seconds / one), 1, (t.most_orders - 2) / 2);
    s.orders = {2, 2};
    for (int i = 0; i < n; ++i) {
        s.orders.push_back(1);
        s.orders.push_back(0);
    }
    s.estimated_seconds = n * one;
    return s;
}

// ---------------------------------------------------------------------------
// Shapes aimed at one cost of the length measurement each.

// A break's row and a loop's start row are bytes in the player: the seek
// shapes' patterns have no rows past them (256 is XM's most, too).
constexpr int seek_pattern_rows = 256;

// The volume column on every channel in rows first to last: an event that
// starts no voice, so that the rows cost what walking over them costs.
// Identical events pack to one byte each in IT.
void volume_everywhere(pattern &p, int channels, int first, int last) {
    for (int r = first; r <= last; ++r)
        for (int c = 0; c < channels; ++c) slot(p, r, c).volume = 64;
}

// Seek storm by breaks: every order but the first enters the pattern by a
// break near its end, and the full simulation reaches that row by walking
// the pattern's events from its first one, over rows that hold an event on
// every channel. IT: a break to row 254 from row 255, the pattern delay on
// row 254 making each order 11 ticks long at speed 1 and tempo 255, so that
// some 64000 orders fill two hours. XM writes a break's row as two decimal
// digits (165 at most) and holds 256 orders: each order's 91 rows from row
// 165 on last 30 ticks each (speed 2, pattern delays), 27 s an order.
song seek_storm_breaks(const format_traits &t) {
    song s = base_song(t, "seek storm by breaks", t.channels);
    pattern p = empty_pattern(seek_pattern_rows);
    const int last = seek_pattern_rows - 1;
    const bool xm = t.kind == format::xm;
    const int entry = xm ? 165 : last - 1;
    volume_everywhere(p, t.channels, 0, entry - 1);
    fastest(p, control_channel(t, 0), control_channel(t, 1));
    if (xm) {
        set_effect(p, entry, control_channel(t, 0), command::speed, 2);
        for (int r = entry; r <= last; ++r) set_effect(p, r, control_channel(t, 1), command::row_delay, 14);
    } else {
        set_effect(p, entry, control_channel(t, 1), command::row_delay, 9);
    }
    set_effect(p, last, control_channel(t, 2), command::break_to_row, entry);
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t), static_cast<std::size_t>(entry));
}

// Seek storm by loops: three pattern loops nested on three channels over
// the last six rows (250 to 255, 251 to 254, 252 and 253), each played 16
// times, jump back some 4000 times per pass; each jump enters the pattern
// again at its loop's row, which the full simulation reaches by walking
// the 250 rows of events before it. IT plays those rows once per order.
// XM enters every later order where the last loop jump pointed (row 252),
// and the loops around it play their counts all the same, so those orders
// last about what a pass from row 250 does.
song seek_storm_loops(const format_traits &t) {
    song s = base_song(t, "seek storm by loops", t.channels);
    pattern p = empty_pattern(seek_pattern_rows);
    const int last = seek_pattern_rows - 1;
    const int first = last - 5;
    volume_everywhere(p, t.channels, 0, first - 1);
    fastest(p, control_channel(t, 0), control_channel(t, 1));
    for (int k = 0; k < 3; ++k) loop(p, control_channel(t, k), first + k, last - k, 15);
    const std::size_t entry = t.kind == format::xm ? static_cast<std::size_t>(first) : 0;
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t), entry);
}

// Macro broadcasts: Z80 on every channel on every row at speed 1, tempo
// 255, with an embedded MIDI configuration whose Z80 is 16 bytes of FA, a
// byte that resets the filter of all 64 channels: a row costs 64 x 16 x 64
// channel resets.
song macro_broadcasts(const format_traits &t) {
    song s = base_song(t, "macro broadcasts", t.channels);
    midi_plan midi;
    for (int k = 0; k < 16; ++k) midi.fixed[0] += "FA";
    s.midi = midi;
    pattern p = empty_pattern(t.rows);
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.channels; ++c) set_effect(p, r, c, command::midi_macro, 0x80);
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
}

// Rows holding the most records: on each of `channels` channels four events
// per row (the most a channel keeps in one row; more are merged), each a
// note and S60. An S command steers the song, so every event is a record
// of the flow walk, which the length measurement uses once the full
// simulation has spent its budget. With `instruments` false only each
// channel's first event of the pattern names its instrument: notes alone
// make the flow walk follow the channel's notes and instruments through
// the keyboard maps (IT, instrument mode). IT: 62 channels and speed 1,
// tempo 255 on the last two, over long order lists; S3M: 30 channels and
// two loops on the last two (the orders S3M holds are few).
song most_records(const format_traits &t, int channels, bool instruments) {
    song s = base_song(t, "most records per row", t.channels);
    pattern p = empty_pattern(t.rows);
    if (t.kind == format::it)
        fastest(p, control_channel(t, 0), control_channel(t, 1));
    else
        stretch(p, t, control_channel(t, 0), control_channel(t, 1));
    constexpr int kept = 4;
    for (int r = 0; r < t.rows; ++r) {
        append_events(p, r, channels * kept, [&](int k) {
            const int channel = k / kept;
            const bool named = instruments || (r == 0 && k % kept == 0);
            event e = note_event(channel, t.highest_note - channel % 3, named ? 1 + channel % 3 : 0);
            e.effect = command::fine_delay;
            return e;
        });
    }
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
}

// Past-note actions: S70 to S76 (past notes cut, off, faded; new-note
// actions) on every channel on every row at speed 1, tempo 255, without
// notes: each is a record of the flow walk and an S command for the row
// scan and the effect step.
song past_note_actions(const format_traits &t) {
    song s = base_song(t, "past-note actions", t.channels);
    pattern p = empty_pattern(t.rows);
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.channels; ++c) set_effect(p, r, c, command::past_note, (c + r) % 7);
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
}

// Note delays and cuts: a note with its instrument on every channel on every
// row at speed 4, delayed by SD1 to SD3 on even channels and cut by SC1 to
// SC3 on odd ones: countdowns that run on every tick, and delayed entries
// that the note step plays in the middle of the row.
song delays_and_cuts(const format_traits &t) {
    song s = base_song(t, "note delays and cuts", t.channels);
    s.speed = 4;
    pattern p = empty_pattern(t.rows);
    for (int r = 0; r < t.rows; ++r) {
        for (int c = 0; c < t.channels; ++c) {
            event &e = slot(p, r, c);
            e.note = t.highest_note - c % 3;
            e.instrument = 1 + c % 3;
            e.effect = c % 2 ? command::note_cut : command::note_delay;
            e.parameter = 1 + (r + c / 2) % 3;
        }
    }
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
}

// A budget that runs out in a delayed note: dense notes with instrument 1
// (whose new notes let the old ones continue) on all channels but the first
// six and the last make the full simulation spend its work budget within
// the first minutes, and the flow walk takes over in the middle of a row.
// The first six channels repeat a fixture of three rows in which a delayed
// instrument decides whether an effect counts:
//   row 0  a note with instrument 2, whose keyboard map is all holes: the
//          entry plays nothing
//   row 1  instrument 1 without a note, delayed by SD3 (channels 0 to 2) or
//          SD7 (channels 3 to 5)
//   row 2  a note without an instrument, with a tempo change (255 and 200
//          in turn; channels 0 to 2) or a fine delay (S61 and S63 in turn;
//          channels 3 to 5), which counts only when the delayed instrument
//          1 has come by then
// The channels take the fixture's rows in turn, so that every row holds a
// delay of each kind; at speed 8 every tick of a row but its last lies
// before its SD7 fires.
song budget_in_note_delay(const format_traits &t) {
    song s = base_song(t, "budget in a note delay", t.channels);
    instrument_plan every_note = s.instruments[0];
    instrument_plan no_note = every_note;
    no_note.keyboard.assign(120, 0);
    s.instruments = {every_note, no_note};
    s.speed = 8;
    constexpr int fixture_channels = 6;
    constexpr int note = 60;
    // Whole fixtures, with the changes' turns even: each pass goes on where
    // the last one ended.
    constexpr int rows = 192;
    pattern p = empty_pattern(rows);
    set_effect(p, 0, control_channel(t, 0), command::speed, s.speed);
    for (int r = 0; r < rows; ++r) {
        const bool second_turn = r / 3 % 2 == 1;
        for (int c = 0; c < fixture_channels; ++c) {
            const bool short_delay = c < fixture_channels / 2;
            event &e = slot(p, r, c);
            switch ((r + c) % 3) {
            case 0:
                e.note = note;
                e.instrument = 2;
                break;
            case 1:
                e.instrument = 1;
                e.effect = command::note_delay;
                e.parameter = short_delay ? 3 : 7;
                break;
            default:
                e.note = note;
                e.effect = short_delay ? command::tempo : command::fine_delay;
                e.parameter = short_delay ? (second_turn ? 200 : 255) : (second_turn ? 3 : 1);
                break;
            }
        }
        for (int c = fixture_channels; c < control_channel(t, 0); ++c) {
            event &e = slot(p, r, c);
            e.note = t.highest_note - c % 3;
            e.instrument = 1;
        }
    }
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
}

// Course records: 62 channels with four events each in every row, at speed
// 1 and tempo 255 for two hours, every event an effect that steers the
// song: each kind tries whether the flow walk keeps only what counts of it
// (the last tempo or speed of a row, one loop start per channel, an S00's
// memory) or must follow every channel (notes without instruments beside a
// speed, whose entries a keyboard map may drop). make(channel, k, row)
// gives the event.
template <class Make>
song course_records(const format_traits &t, Make make) {
    song s = base_song(t, "course records", t.channels);
    pattern p = empty_pattern(t.rows);
    fastest(p, control_channel(t, 0), control_channel(t, 1));
    constexpr int kept = 4;
    for (int r = 0; r < t.rows; ++r)
        append_events(p, r, 62 * kept, [&](int k) { return make(k / kept, k % kept, r); });
    return one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
}

event course_event(int channel, command c, int parameter) {
    event e;
    e.channel = channel;
    e.effect = c;
    e.parameter = parameter;
    return e;
}

// Event k of a course-record row on a note of its own that comes without
// an instrument; only the pattern's first event of each channel sets one
// (1 to 3), so that the walk must follow the channel's instrument.
event on_note_alone(event e, const format_traits &t, int k, int row) {
    e.note = t.highest_note - k;
    if (row == 0 && k == 0) e.instrument = 1 + e.channel % 3;
    return e;
}

// One loop end on every channel but the two that set speed and tempo, in
// every row, with counts 1 to 15: the channels' counts run out at their
// own paces, the row's first jump moving with them, and the row jumps back
// into itself for two hours. S3M, XM and MOD take one event a channel; the
// IT course records hold the same with 62 channels.
song loop_end_on_every_channel(const format_traits &t) {
    song s = base_song(t, "loop end on every channel", t.channels);
    pattern p = empty_pattern(t.rows);
    const int loops = t.channels - 2;
    fastest(p, loops, loops + 1);
    for (int r = 0; r < t.rows; ++r)
        append_events(p, r, loops, [&](int c) { return course_event(c, command::loop_end, 1 + c % 15); });
    song made = one_pattern_song(std::move(s), std::move(p), longest_order_list(t));
    // The first row never plays through: the song lasts as long as it is
    // measured, which the estimate of nested loops cannot tell.
    made.estimated_seconds = 7200;
    return made;
}

// The same on 62 IT channels in 19 patterns, each its own copy, played in
// turn over the longest order list: the flow summary holds a group of
// loops for each of their 3800 rows, and works out the groups' tables only
// for the rows the walk plays (one, here), not at load for all of them.
song loop_ends_in_many_patterns(const format_traits &t) {
    constexpr int copies = 19;
    song made = loop_end_on_every_channel(t);
    made.name = "loop ends in many patterns";
    for (int i = 1; i < copies; ++i) made.patterns.push_back(made.patterns[0]);
    for (std::size_t o = 0; o < made.orders.size(); ++o) made.orders[o] = static_cast<int>(o % copies);
    return made;
}

// ---------------------------------------------------------------------------

bool write_file(const fs::path &path, const file_bytes &data) {
    std::FILE *file = std::fopen(path.string().c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

file_bytes write_song(const format_traits &t, const song &s) {
    switch (t.kind) {
    case format::it: return write_it(s);
    case format::s3m: return write_s3m(s);
    case format::xm: return write_xm(s);
    case format::mod: return write_mod(s);
    }
    return {};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_gen OUTDIR\n");
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "hostile_gen: cannot make %s\n", folder.string().c_str());
        return 1;
    }

    struct shape {
        std::string name;
        song made;
    };
    std::vector<std::pair<const format_traits *, shape>> files;
    for (const format_traits &t : traits) {
        const std::string ext = t.extension;
        const std::string channels = std::to_string(t.channels) + "ch";
        auto add = [&](const std::string &name, song s) { files.push_back({&t, shape{ext + "-" + name + "." + ext, s}}); };
        add("dense-" + channels + "-speed1-tempo255-2h", dense(t, t.channels, 1));
        if (t.kind == format::xm) add("dense-32ch-envelopes-speed1-bpm255-2h", dense(t, 32, 1));
        // Without loops: a speed slow enough for two hours of orders, within
        // the speeds the format stores.
        const double row_seconds = 2.5 / 255 * t.rows * t.most_orders;
        const int slow = std::min(static_cast<int>(std::ceil(target_seconds / row_seconds)), t.most_speed);
        add("dense-" + channels + "-speed" + std::to_string(slow) + "-orders-only", dense(t, t.channels, slow));
        add("tiny-loops-highest-pitch-slides-" + channels + "-2h", tiny_loops(t));
        if (t.kind != format::it) add("loop-end-on-every-channel-" + channels + "-2h", loop_end_on_every_channel(t));
        if (t.kind == format::it) add("loop-ends-on-62ch-in-19-patterns-2h", loop_ends_in_many_patterns(t));
        add("nested-loops-3-deep-dense-" + channels + "-2h", nested(t));
        if (t.repeats) {
            add("1000-events-per-row-nested-loops-2h", repeated(t, 1000, 2));
            if (t.kind == format::it)
                add("60000-events-in-one-row-nested-loops-2h", repeated(t, 60000, 1));
            else
                add("20000-events-in-one-row-nested-loops-2h", repeated(t, 20000, 1));
        }
        add("no-notes-" + channels + "-2h", silent(t));
        add(t.repeats ? "tempo-slides-pattern-delays-dense-2h" : "pattern-delays-dense-2h", tempo_and_delays(t));
        add("mixture-loops-delays-breaks-jumps-2h", mixture(t));
        if (t.kind == format::it || t.kind == format::xm) {
            song breaks = seek_storm_breaks(t);
            const std::string orders = std::to_string(breaks.orders.size());
            add("seek-storm-breaks-" + orders + "-orders-2h", std::move(breaks));
            add("seek-storm-loops-3-deep-" + channels + "-2h", seek_storm_loops(t));
        }
        if (t.kind == format::it) {
            add("macro-broadcasts-z80-fa-" + channels + "-2h", macro_broadcasts(t));
            add("most-records-62ch-4-notes-s60-2h", most_records(t, 62, true));
            add("most-records-62ch-4-notes-without-instrument-s60-2h", most_records(t, 62, false));
            add("past-note-actions-" + channels + "-2h", past_note_actions(t));
            add("note-delays-cuts-" + channels + "-speed4-2h", delays_and_cuts(t));
            add("budget-ends-in-note-delay-2h", budget_in_note_delay(t));
            add("course-records-62ch-4-tempos-2h", course_records(t, [](int c, int k, int) {
                return course_event(c, command::tempo, 0xFC + k);
            }));
            add("course-records-62ch-4-speeds-2h", course_records(t, [](int c, int, int) {
                return course_event(c, command::speed, 1);
            }));
            add("course-records-62ch-4-loop-starts-2h", course_records(t, [](int c, int, int) {
                return course_event(c, command::loop_start, 0);
            }));
            add("course-records-62ch-4-s00-after-loop-starts-2h", course_records(t, [](int c, int k, int r) {
                return course_event(c, r == 0 && k == 0 ? command::loop_start : command::s_memory, 0);
            }));
            add("course-records-62ch-4-speeds-notes-without-instrument-2h", course_records(t, [&](int c, int k, int r) {
                return on_note_alone(course_event(c, command::speed, 1), t, k, r);
            }));
            add("course-records-62ch-4-tempo-memories-between-writes-2h", course_records(t, [](int c, int k, int) {
                return course_event(c, command::tempo, k % 2 ? 0xF0 + (c + k) % 15 : 0);
            }));
            add("course-records-62ch-4-pattern-delays-2h", course_records(t, [](int c, int, int) {
                return course_event(c, command::row_delay, 1);
            }));
            add("course-records-62ch-4-s00-after-pattern-delays-2h", course_records(t, [](int c, int k, int r) {
                return course_event(c, r == 0 && k == 0 ? command::row_delay : command::s_memory, 1);
            }));
            add("course-records-62ch-4-note-delays-speeds-notes-without-instrument-2h",
                course_records(t, [&](int c, int k, int r) {
                    return on_note_alone(course_event(c, k == 0 ? command::note_delay : command::speed, 1), t, k, r);
                }));
            add("course-records-62ch-4-tempo-memories-notes-without-instrument-2h",
                course_records(t, [&](int c, int k, int r) {
                    return on_note_alone(course_event(c, command::tempo, r == 0 && k == 0 ? 0xFF : 0), t, k, r);
                }));
            add("course-records-62ch-4-s00-after-pattern-delays-notes-without-instrument-2h",
                course_records(t, [&](int c, int k, int r) {
                    const command first = r == 0 && k == 0 ? command::row_delay : command::s_memory;
                    return on_note_alone(course_event(c, first, 1), t, k, r);
                }));
            add("course-records-62ch-4-s00-after-loop-ends-2h", course_records(t, [](int c, int k, int r) {
                return course_event(c, r == 0 && k == 0 ? command::loop_end : command::s_memory, 1);
            }));
            add("course-records-62ch-4-loop-ends-of-15-counts-2h", course_records(t, [](int c, int, int) {
                return course_event(c, command::loop_end, 1 + c % 15);
            }));
            // The same with each channel's steps after the first one
            // another's turn, and with an S00 first on each channel (which
            // repeats the loop end the row before left in the memory): the
            // walk must pass over the visits all the same.
            add("course-records-62ch-4-loop-ends-interleaved-2h", course_records(t, [](int c, int k, int) {
                const int channel = (c * 4 + k) % 62;
                return course_event(channel, command::loop_end, 1 + channel % 15);
            }));
            add("course-records-62ch-4-s00-before-loop-ends-2h", course_records(t, [](int c, int k, int) {
                return course_event(c, k == 0 ? command::s_memory : command::loop_end, 1 + c % 15);
            }));
            // Visits that differ: one loop end a channel (the first jump
            // moves as the counts run out), and a loop start among each
            // channel's loop ends (the loop starts left depend on the
            // counts). The walk takes every visit, each channel's steps at
            // once.
            add("course-records-62ch-one-loop-end-each-2h", course_records(t, [](int c, int k, int) {
                return course_event(c, k == 0 ? command::loop_end : command::none, 1 + c % 15);
            }));
            add("course-records-62ch-4-loop-starts-among-loop-ends-2h", course_records(t, [](int c, int k, int) {
                return k == 1 ? course_event(c, command::loop_start, 0) : course_event(c, command::loop_end, 1 + c % 15);
            }));
            // Loop starts in a row of their own and loop ends in the rows
            // after it, one of each a channel: each visit of the first row
            // of loop ends jumps back to the row of loop starts, so the
            // rows that come back are two.
            add("course-records-62ch-loop-starts-then-loop-ends-2h", course_records(t, [](int c, int k, int r) {
                if (k) return course_event(c, command::none, 0);
                return course_event(c, r == 0 ? command::loop_start : command::loop_end, r == 0 ? 0 : 1 + c % 15);
            }));
            // The same with four events a channel, and with the loop starts
            // on every other row.
            add("course-records-62ch-4-loop-starts-then-loop-ends-2h", course_records(t, [](int c, int, int r) {
                return course_event(c, r == 0 ? command::loop_start : command::loop_end, r == 0 ? 0 : 1 + c % 15);
            }));
            add("course-records-62ch-loop-starts-on-every-other-row-2h", course_records(t, [](int c, int k, int r) {
                if (k) return course_event(c, command::none, 0);
                return course_event(c, r % 2 ? command::loop_end : command::loop_start, r % 2 ? 1 + c % 15 : 0);
            }));
            // Rounds the walk takes row by row: loop starts on the even
            // channels in row 0 and on the odd ones in row 1, so that the
            // loop ends after them land on either row; and loop starts in
            // row 0 before two rows of loop ends, half the channels each,
            // the first of which runs out every other visit.
            add("course-records-62ch-loop-starts-in-two-rows-2h", course_records(t, [](int c, int k, int r) {
                if (k || (r <= 1 && c % 2 != r)) return course_event(c, command::none, 0);
                return course_event(c, r <= 1 ? command::loop_start : command::loop_end, r <= 1 ? 0 : 1 + c % 15);
            }));
            add("course-records-62ch-loop-ends-in-two-rows-2h", course_records(t, [](int c, int k, int r) {
                const bool half = r == 1 ? c < 31 : c >= 31;
                if (k || (r > 0 && !half)) return course_event(c, command::none, 0);
                if (r == 0) return course_event(c, command::loop_start, 0);
                return course_event(c, command::loop_end, r == 1 ? 1 : 1 + c % 15);
            }));
            add("course-records-62ch-4-tempo-memories-2h", course_records(t, [](int c, int k, int r) {
                return course_event(c, command::tempo, r == 0 && k == 0 ? 0xFF : 0);
            }));
        }
        if (t.kind == format::s3m) add("most-records-30ch-4-notes-s60-nested-loops-2h", most_records(t, 30, true));
    }

    int failures = 0;
    for (const auto &[t, file] : files) {
        const file_bytes data = write_song(*t, file.made);
        const fs::path path = folder / file.name;
        const bool too_large = data.size() > 256 * 1024;
        if (!write_file(path, data)) {
            std::fprintf(stderr, "hostile_gen: cannot write %s\n", path.string().c_str());
            ++failures;
            continue;
        }
        const long seconds = std::lround(file.made.estimated_seconds);
        std::printf("%-60s %7zu bytes  about %ld:%02ld:%02ld%s\n", file.name.c_str(), data.size(), seconds / 3600,
                    seconds / 60 % 60, seconds % 60, too_large ? "  (over 256 KB)" : "");
    }
    return failures ? 1 : 0;
}
