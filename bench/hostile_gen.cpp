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
// Every song lasts close to two hours and never loops: no order is played
// twice by a jump back; long order lists, pattern loops and pattern delays
// stretch it. The lengths printed are this program's estimate.
//
//   hostile_gen OUTDIR
//
// The files are benchmark inputs, not tests. The program does not use the
// library: it writes the formats' layouts as the readers state them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// A song in a format-neutral form.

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

struct sample_spec {
    std::vector<std::int8_t> data;
    int loop_start = 0, loop_end = 0;  // frames; loop_end 0: no loop
    bool pingpong = false;
    int sustain_start = 0, sustain_end = 0;  // IT only; sustain_end 0: none
    bool sustain_pingpong = false;
};

struct instrument_spec {
    int sample = 1;          // 1-based
    int new_note_action = 1; // IT: 0 cut, 1 continue, 2 note off, 3 note fade
    bool envelopes = true;   // volume, pan (and pitch, IT) envelopes with loops and sustain
    int fadeout = 256;       // IT 0-1024 (XM scaled from 0-4095)
};

struct song {
    std::string name;
    int channels = 4;
    int speed = 1, tempo = 255;
    std::vector<pattern> patterns;
    std::vector<int> orders;
    std::vector<sample_spec> samples;
    std::vector<instrument_spec> instruments;  // IT and XM; empty for S3M and MOD
    bool highest_rate = true;  // the samples play at the highest rate the format stores
    double estimated_seconds = 0;
};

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

// Seconds of one pass through the pattern, with the speed and tempo it
// begins with (the pattern's own settings, when it sets them, apply from
// their row on). Tempo slides act on every tick but a row's first.
double pattern_seconds(const pattern &p, int speed, int tempo) {
    const std::vector<long> plays = row_plays(p);
    double seconds = 0;
    for (std::size_t r = 0; r < p.size(); ++r) {
        int slide = 0, delay = 0;
        for (const event &e : p[r]) {
            if (e.effect == command::speed) speed = e.parameter;
            if (e.effect == command::tempo) tempo = e.parameter;
            if (e.effect == command::tempo_down) slide = -e.parameter;
            if (e.effect == command::tempo_up) slide = e.parameter;
            if (e.effect == command::row_delay) delay = e.parameter;
        }
        // Each repeat of a delayed row sets its tempo again and slides from
        // its second tick on.
        double row_time = 0;
        int t = tempo;
        for (int repeat = 0; repeat <= delay; ++repeat) {
            t = tempo;
            for (int tick = 0; tick < speed; ++tick) {
                if (tick > 0) t = std::clamp(t + slide, 32, 255);
                row_time += 2.5 / t;
            }
        }
        if (slide) tempo = t;
        seconds += row_time * static_cast<double>(plays[r]);
    }
    return seconds;
}

// A little under two hours: the song ends by itself, before the length
// measurement's own limit.
constexpr double target_seconds = 6900;

// Plays pattern 0 over and over (each time from a new order) until the song
// lasts about two hours, within the format's order limit.
void fill_orders(song &s, int most_orders) {
    const double one = pattern_seconds(s.patterns[0], s.speed, s.tempo);
    int n = static_cast<int>(target_seconds / one);
    n = std::clamp(n, 1, most_orders);
    s.orders.assign(static_cast<std::size_t>(n), 0);
    s.estimated_seconds = one * n;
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
std::vector<sample_spec> tiny_loop_samples() {
    sample_spec forward;
    forward.data = {127, -128};
    forward.loop_start = 0;
    forward.loop_end = 1;
    sample_spec pingpong;
    pingpong.data = {-128, 127, -128};
    pingpong.loop_start = 0;
    pingpong.loop_end = 2;
    pingpong.pingpong = true;
    sample_spec sustain;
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
std::vector<instrument_spec> instruments_for(std::size_t samples, bool envelopes) {
    std::vector<instrument_spec> instruments;
    for (std::size_t i = 0; i < samples; ++i) {
        instrument_spec spec;
        spec.sample = static_cast<int>(i) + 1;
        spec.new_note_action = i % 3 == 2 ? 3 : 1;
        spec.envelopes = envelopes;
        instruments.push_back(spec);
    }
    return instruments;
}

// ---------------------------------------------------------------------------
// Output bytes.

class bytes {
public:
    void u8(int v) { data_.push_back(static_cast<std::uint8_t>(v)); }
    void le16(unsigned v) {
        u8(static_cast<int>(v & 0xFF));
        u8(static_cast<int>(v >> 8 & 0xFF));
    }
    void le32(std::uint32_t v) {
        le16(v & 0xFFFF);
        le16(v >> 16);
    }
    void be16(unsigned v) {
        u8(static_cast<int>(v >> 8 & 0xFF));
        u8(static_cast<int>(v & 0xFF));
    }
    void text(const std::string &s, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) u8(i < s.size() ? s[i] : 0);
    }
    void zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
    void align(std::size_t unit) {
        while (data_.size() % unit) u8(0);
    }
    void append(const bytes &other) { data_.insert(data_.end(), other.data_.begin(), other.data_.end()); }
    std::size_t size() const { return data_.size(); }
    void put_le16(std::size_t at, unsigned v) {
        data_[at] = static_cast<std::uint8_t>(v & 0xFF);
        data_[at + 1] = static_cast<std::uint8_t>(v >> 8 & 0xFF);
    }
    void put_le32(std::size_t at, std::uint32_t v) {
        put_le16(at, v & 0xFFFF);
        put_le16(at + 2, v >> 16);
    }
    void put_u8(std::size_t at, int v) { data_[at] = static_cast<std::uint8_t>(v); }
    const std::vector<std::uint8_t> &data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

// ---------------------------------------------------------------------------
// IT (layouts in formats/it_read.cpp, it_patterns.cpp, it_instruments.cpp,
// it_samples.cpp).

// IT and S3M effect letters, A = 1.
int it_letter(char c) { return c - 'A' + 1; }

// The effect byte and value of a command under IT and S3M rules.
std::pair<int, int> it_effect(command c, int parameter) {
    switch (c) {
    case command::none: return {0, 0};
    case command::speed: return {it_letter('A'), parameter};
    case command::tempo: return {it_letter('T'), parameter};
    case command::tempo_down: return {it_letter('T'), parameter & 0x0F};
    case command::tempo_up: return {it_letter('T'), 0x10 | (parameter & 0x0F)};
    case command::loop_start: return {it_letter('S'), 0xB0};
    case command::loop_end: return {it_letter('S'), 0xB0 | (parameter & 0x0F)};
    case command::row_delay: return {it_letter('S'), 0xE0 | (parameter & 0x0F)};
    case command::porta_up: return {it_letter('F'), parameter};
    case command::porta_down: return {it_letter('E'), parameter};
    case command::vibrato: return {it_letter('H'), parameter};
    case command::break_to_row: return {it_letter('C'), parameter};
    case command::jump_to_order: return {it_letter('B'), parameter};
    }
    return {0, 0};
}

// Packs one pattern's rows, choosing the shortest form of each event: the
// channel's remembered values where they match, its remembered mask where
// that is the mask wanted.
bytes it_pack(const pattern &p) {
    struct memory {
        int mask = 0, note = 0, instrument = 0, volpan = 0, effect = 0, value = 0;
        bool has_mask = false;
    } channel[64];
    bytes out;
    for (const row &cells : p) {
        for (const event &e : cells) {
            memory &m = channel[e.channel & 63];
            int mask = 0;
            std::vector<int> fields;
            if (e.note != no_note) {
                const int note = e.note == key_off ? 255 : std::min(e.note, 119);
                if (note == m.note) {
                    mask |= 0x10;
                } else {
                    mask |= 0x01;
                    fields.push_back(note);
                    m.note = note;
                }
            }
            if (e.instrument) {
                if (e.instrument == m.instrument) {
                    mask |= 0x20;
                } else {
                    mask |= 0x02;
                    fields.push_back(e.instrument);
                    m.instrument = e.instrument;
                }
            }
            if (e.volume >= 0) {
                if (e.volume == m.volpan) {
                    mask |= 0x40;
                } else {
                    mask |= 0x04;
                    fields.push_back(e.volume);
                    m.volpan = e.volume;
                }
            }
            const auto [effect, value] = it_effect(e.effect, e.parameter);
            if (effect) {
                if (effect == m.effect && value == m.value) {
                    mask |= 0x80;
                } else {
                    mask |= 0x08;
                    fields.push_back(effect);
                    fields.push_back(value);
                    m.effect = effect;
                    m.value = value;
                }
            }
            if (mask == 0) continue;
            if (m.has_mask && mask == m.mask) {
                out.u8(e.channel + 1);
            } else {
                out.u8((e.channel + 1) | 0x80);
                out.u8(mask);
                m.mask = mask;
                m.has_mask = true;
            }
            for (int f : fields) out.u8(f);
        }
        out.u8(0);
    }
    return out;
}

// An IT envelope record (82 bytes): nodes of (value, tick), a loop and a
// sustain loop over them.
void it_envelope(bytes &out, bool on, const std::vector<std::pair<int, int>> &nodes, int loop_start, int loop_end,
                 int sustain_start, int sustain_end) {
    out.u8(on ? 0x01 | 0x02 | 0x04 : 0);
    out.u8(static_cast<int>(nodes.size()));
    out.u8(loop_start);
    out.u8(loop_end);
    out.u8(sustain_start);
    out.u8(sustain_end);
    for (int i = 0; i < 25; ++i) {
        const auto node = i < static_cast<int>(nodes.size()) ? nodes[static_cast<std::size_t>(i)] : std::pair{0, 0};
        out.u8(node.first & 0xFF);
        out.le16(static_cast<unsigned>(node.second));
    }
    out.u8(0);
}

bytes write_it(const song &s) {
    constexpr std::size_t header_size = 192;
    const bool use_instruments = !s.instruments.empty();
    const std::size_t n_orders = s.orders.size() + 1;  // and the end marker
    bytes out;
    out.text("IMPM", 4);
    out.text(s.name, 26);
    out.le16(0x1004);  // pattern highlight
    out.le16(static_cast<unsigned>(n_orders));
    out.le16(static_cast<unsigned>(s.instruments.size()));
    out.le16(static_cast<unsigned>(s.samples.size()));
    out.le16(static_cast<unsigned>(s.patterns.size()));
    out.le16(0x0214);  // writer
    out.le16(0x0214);  // compatible version
    out.le16(0x01 | (use_instruments ? 0x04 : 0) | 0x08);  // stereo, instruments, linear slides
    out.le16(0);                                            // special
    out.u8(128);                                            // global volume
    out.u8(48);                                             // mixing volume
    out.u8(s.speed);
    out.u8(s.tempo);
    out.u8(128);  // separation
    out.u8(0);
    out.le16(0);  // message length
    out.le32(0);  // message offset
    out.le32(0);
    for (int c = 0; c < 64; ++c) out.u8(c < s.channels ? (c % 2 ? 48 : 16) : 32 | 0x80);
    for (int c = 0; c < 64; ++c) out.u8(64);
    for (int order : s.orders) out.u8(order);
    out.u8(255);
    const std::size_t table = out.size();
    out.zeros(4 * (s.instruments.size() + s.samples.size() + s.patterns.size()));
    std::size_t entry = table;

    for (const instrument_spec &spec : s.instruments) {
        out.put_le32(entry, static_cast<std::uint32_t>(out.size()));
        entry += 4;
        out.text("IMPI", 4);
        out.text("", 13);
        out.u8(spec.new_note_action);
        out.u8(0);  // duplicate check off
        out.u8(0);
        out.le16(static_cast<unsigned>(spec.fadeout));
        out.u8(0);    // pitch-pan separation
        out.u8(60);   // pitch-pan centre
        out.u8(128);  // global volume
        out.u8(0x80 | 32);  // default pan unused
        out.u8(0);          // random volume
        out.u8(0);          // random pan
        out.zeros(4);
        out.text("hostile", 26);
        out.u8(0);  // filter cutoff unused
        out.u8(0);
        out.zeros(4);
        for (int note = 0; note < 120; ++note) {
            out.u8(note);
            out.u8(spec.sample);
        }
        // Volume: a sustain loop over two nodes, then a loop over two more.
        it_envelope(out, spec.envelopes, {{64, 0}, {8, 1}, {64, 2}, {0, 3}}, 2, 3, 0, 1);
        it_envelope(out, spec.envelopes, {{-32, 0}, {32, 1}, {-32, 2}}, 0, 2, 0, 1);
        it_envelope(out, spec.envelopes, {{32, 0}, {-32, 1}, {32, 2}}, 0, 1, 1, 2);
    }

    std::vector<std::size_t> data_pointer;
    for (const sample_spec &spec : s.samples) {
        out.put_le32(entry, static_cast<std::uint32_t>(out.size()));
        entry += 4;
        int flags = 0x01;
        if (spec.loop_end) flags |= 0x10 | (spec.pingpong ? 0x40 : 0);
        if (spec.sustain_end) flags |= 0x20 | (spec.sustain_pingpong ? 0x80 : 0);
        out.text("IMPS", 4);
        out.text("", 13);
        out.u8(64);  // global volume
        out.u8(flags);
        out.u8(64);  // default volume
        out.text("hostile", 26);
        out.u8(0x01);  // signed
        out.u8(32);
        out.le32(static_cast<std::uint32_t>(spec.data.size()));
        out.le32(static_cast<std::uint32_t>(spec.loop_start));
        out.le32(static_cast<std::uint32_t>(spec.loop_end));
        out.le32(s.highest_rate ? 9999999 : 8363);
        out.le32(static_cast<std::uint32_t>(spec.sustain_start));
        out.le32(static_cast<std::uint32_t>(spec.sustain_end));
        data_pointer.push_back(out.size());
        out.le32(0);
        out.u8(0);  // auto-vibrato speed, depth, rate, waveform
        out.u8(0);
        out.u8(0);
        out.u8(0);
    }
    for (const pattern &p : s.patterns) {
        out.put_le32(entry, static_cast<std::uint32_t>(out.size()));
        entry += 4;
        const bytes packed = it_pack(p);
        out.le16(static_cast<unsigned>(packed.size()));
        out.le16(static_cast<unsigned>(p.size()));
        out.le32(0);
        out.append(packed);
    }
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        out.put_le32(data_pointer[i], static_cast<std::uint32_t>(out.size()));
        for (std::int8_t v : s.samples[i].data) out.u8(v);
    }
    (void)header_size;
    return out;
}

// ---------------------------------------------------------------------------
// S3M (layouts in formats/s3m_read.cpp, s3m_patterns.cpp, s3m_samples.cpp).

bytes s3m_pack(const pattern &p) {
    bytes out;
    for (const row &cells : p) {
        for (const event &e : cells) {
            const auto [effect, raw_value] = it_effect(e.effect, e.parameter);
            int value = raw_value;
            // The break's row is two decimal digits.
            if (e.effect == command::break_to_row) value = (value / 10) << 4 | value % 10;
            const bool note = e.note != no_note || e.instrument;
            const bool volume = e.volume >= 0;
            int first = e.channel & 31;
            if (note) first |= 0x20;
            if (volume) first |= 0x40;
            if (effect) first |= 0x80;
            if (!(first & 0xE0)) continue;
            out.u8(first);
            if (note) {
                int byte = 255;
                if (e.note == key_off) byte = 254;
                else if (e.note >= 0) byte = std::min(e.note, 119) / 12 << 4 | std::min(e.note, 119) % 12;
                out.u8(byte);
                out.u8(e.instrument);
            }
            if (volume) out.u8(e.volume);
            if (effect) {
                out.u8(effect);
                out.u8(value);
            }
        }
        out.u8(0);
    }
    return out;
}

bytes write_s3m(const song &s) {
    bytes out;
    out.text(s.name, 28);
    out.u8(0x1A);
    out.u8(16);
    out.zeros(2);
    out.le16(static_cast<unsigned>(s.orders.size() + 1));
    out.le16(static_cast<unsigned>(s.samples.size()));
    out.le16(static_cast<unsigned>(s.patterns.size()));
    out.le16(0);       // flags
    out.le16(0x1320);  // tracker
    out.le16(1);       // signed samples
    out.text("SCRM", 4);
    out.u8(64);  // global volume
    out.u8(s.speed);
    out.u8(s.tempo);
    out.u8(0xB0);  // master volume, stereo
    out.u8(0);
    out.u8(0);  // no pan table
    out.zeros(8);
    out.le16(0);
    // Channels 0-7 left, 8-15 right, and again for 16-31: all of them
    // sampled channels.
    for (int c = 0; c < 32; ++c) out.u8(c < s.channels ? c % 16 : 255);
    for (int order : s.orders) out.u8(order);
    out.u8(255);
    const std::size_t pointers = out.size();
    out.zeros(2 * (s.samples.size() + s.patterns.size()));

    std::vector<std::size_t> header_at;
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        out.align(16);
        out.put_le16(pointers + 2 * i, static_cast<unsigned>(out.size() / 16));
        const sample_spec &spec = s.samples[i];
        header_at.push_back(out.size());
        out.u8(1);
        out.text("", 12);
        out.zeros(3);  // data pointer, set below
        out.le32(static_cast<std::uint32_t>(spec.data.size()));
        out.le32(static_cast<std::uint32_t>(spec.loop_start));
        out.le32(static_cast<std::uint32_t>(spec.loop_end));
        out.u8(64);
        out.u8(0);
        out.u8(0);  // not packed
        out.u8(spec.loop_end ? 1 : 0);
        out.le32(s.highest_rate ? 65535 : 8363);
        out.zeros(12);
        out.text("hostile", 28);
        out.text("SCRS", 4);
    }
    for (std::size_t i = 0; i < s.patterns.size(); ++i) {
        out.align(16);
        out.put_le16(pointers + 2 * (s.samples.size() + i), static_cast<unsigned>(out.size() / 16));
        const bytes packed = s3m_pack(s.patterns[i]);
        out.le16(static_cast<unsigned>(packed.size() + 2));
        out.append(packed);
    }
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        out.align(16);
        const std::size_t pointer = out.size() / 16;
        out.put_u8(header_at[i] + 13, static_cast<int>(pointer >> 16));
        out.put_le16(header_at[i] + 14, static_cast<unsigned>(pointer & 0xFFFF));
        for (std::int8_t v : s.samples[i].data) out.u8(v);
    }
    return out;
}

// ---------------------------------------------------------------------------
// XM and MOD share their effect numbers (formats/xm_effects.cpp).

std::pair<int, int> xm_effect(command c, int parameter) {
    switch (c) {
    case command::none: return {-1, 0};
    case command::speed: return {0x0F, parameter};
    case command::tempo: return {0x0F, parameter};
    case command::tempo_down:
    case command::tempo_up: return {-1, 0};  // no tempo slide
    case command::loop_start: return {0x0E, 0x60};
    case command::loop_end: return {0x0E, 0x60 | (parameter & 0x0F)};
    case command::row_delay: return {0x0E, 0xE0 | (parameter & 0x0F)};
    case command::porta_up: return {0x01, parameter};
    case command::porta_down: return {0x02, parameter};
    case command::vibrato: return {0x04, parameter};
    case command::break_to_row: return {0x0D, (parameter / 10) << 4 | parameter % 10};
    case command::jump_to_order: return {0x0B, parameter};
    }
    return {-1, 0};
}

// The row's cells by channel; of several events for one channel the last
// counts.
std::vector<const event *> cells_by_channel(const row &cells, int channels) {
    std::vector<const event *> by_channel(static_cast<std::size_t>(channels), nullptr);
    for (const event &e : cells)
        if (e.channel < channels) by_channel[static_cast<std::size_t>(e.channel)] = &e;
    return by_channel;
}

// ---------------------------------------------------------------------------
// XM (layout in formats/xm_reader.h).

bytes xm_pack(const pattern &p, int channels) {
    bytes out;
    for (const row &cells : p) {
        for (const event *e : cells_by_channel(cells, channels)) {
            if (!e) {
                out.u8(0x80);
                continue;
            }
            int note = 0;
            if (e->note == key_off) note = 97;
            else if (e->note >= 0) note = std::min(e->note, 95) + 1;
            const auto [effect, value] = xm_effect(e->effect, e->parameter);
            int present = 0;
            if (note) present |= 0x01;
            if (e->instrument) present |= 0x02;
            if (e->volume >= 0) present |= 0x04;
            if (effect >= 0) present |= 0x08 | 0x10;
            out.u8(0x80 | present);
            if (present & 0x01) out.u8(note);
            if (present & 0x02) out.u8(e->instrument);
            if (present & 0x04) out.u8(0x10 + e->volume);
            if (present & 0x08) {
                out.u8(effect);
                out.u8(value);
            }
        }
    }
    return out;
}

void xm_envelope_points(bytes &out, const std::vector<std::pair<int, int>> &points) {
    for (int i = 0; i < 12; ++i) {
        const auto point = i < static_cast<int>(points.size()) ? points[static_cast<std::size_t>(i)] : std::pair{0, 0};
        out.le16(static_cast<unsigned>(point.first));
        out.le16(static_cast<unsigned>(point.second));
    }
}

bytes write_xm(const song &s) {
    bytes out;
    out.text("Extended Module: ", 17);
    out.text(s.name, 20);
    out.u8(0x1A);
    out.text("hostile_gen", 20);
    out.le16(0x0104);
    out.le32(276);
    out.le16(static_cast<unsigned>(s.orders.size()));
    out.le16(0);  // restart position
    out.le16(static_cast<unsigned>(s.channels));
    out.le16(static_cast<unsigned>(s.patterns.size()));
    out.le16(static_cast<unsigned>(s.instruments.size()));
    out.le16(1);  // linear slides
    out.le16(static_cast<unsigned>(s.speed));
    out.le16(static_cast<unsigned>(s.tempo));
    for (int i = 0; i < 256; ++i) out.u8(i < static_cast<int>(s.orders.size()) ? s.orders[static_cast<std::size_t>(i)] : 0);
    for (const pattern &p : s.patterns) {
        const bytes packed = xm_pack(p, s.channels);
        out.le32(9);
        out.u8(0);
        out.le16(static_cast<unsigned>(p.size()));
        out.le16(static_cast<unsigned>(packed.size()));
        out.append(packed);
    }
    for (const instrument_spec &spec : s.instruments) {
        const sample_spec &sample = s.samples[static_cast<std::size_t>(spec.sample - 1)];
        out.le32(263);
        out.text("hostile", 22);
        out.u8(0);
        out.le16(1);  // one sample
        out.le32(40);
        out.zeros(96);  // every note plays the sample
        // Volume: sustain at point 1, loop over points 2-3; pan: a loop.
        xm_envelope_points(out, {{0, 64}, {1, 8}, {2, 64}, {3, 0}});
        xm_envelope_points(out, {{0, 0}, {1, 64}, {2, 0}});
        out.u8(4);
        out.u8(3);
        out.u8(1);  // volume sustain
        out.u8(2);  // volume loop
        out.u8(3);
        out.u8(1);  // pan sustain
        out.u8(0);  // pan loop
        out.u8(2);
        out.u8(spec.envelopes ? 0x07 : 0);
        out.u8(spec.envelopes ? 0x07 : 0);
        out.u8(0);   // vibrato: sine
        out.u8(0);   // sweep
        out.u8(15);  // depth
        out.u8(63);  // rate
        out.le16(static_cast<unsigned>(std::min(spec.fadeout * 4, 4095)));
        out.le16(0);
        out.zeros(20);  // the rest of the 263-byte header
        int type = 0;
        int loop_length = 0;
        if (sample.loop_end) {
            type = sample.pingpong ? 2 : 1;
            loop_length = sample.loop_end - sample.loop_start;
        }
        out.le32(static_cast<std::uint32_t>(sample.data.size()));
        out.le32(static_cast<std::uint32_t>(sample.loop_start));
        out.le32(static_cast<std::uint32_t>(loop_length));
        out.u8(64);
        out.u8(s.highest_rate ? 127 : 0);  // finetune
        out.u8(type);
        out.u8(128);
        out.u8(s.highest_rate ? 95 : 0);  // relative note
        out.u8(0);
        out.text("hostile", 22);
        // Delta-coded values.
        int previous = 0;
        for (std::int8_t v : sample.data) {
            out.u8((v - previous) & 0xFF);
            previous = v;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// MOD, 32 channels (layout in formats/mod_read.cpp).

// Period 214 plays note 60; each semitone up divides it by 2^(1/12).
int mod_period(int note) { return static_cast<int>(std::lround(214.0 * std::pow(2.0, (60 - note) / 12.0))); }

bytes write_mod(const song &s) {
    bytes out;
    out.text(s.name, 20);
    for (int i = 0; i < 31; ++i) {
        out.text("", 22);
        if (i < static_cast<int>(s.samples.size())) {
            const sample_spec &spec = s.samples[static_cast<std::size_t>(i)];
            // A loop must span two words at least.
            const unsigned words = static_cast<unsigned>((spec.data.size() + 1) / 2);
            out.be16(std::max(words, 2u));
            out.u8(s.highest_rate ? 7 : 0);  // finetune
            out.u8(64);
            out.be16(0);
            out.be16(spec.loop_end ? std::max(words, 2u) : 1);
        } else {
            out.be16(0);
            out.u8(0);
            out.u8(0);
            out.be16(0);
            out.be16(1);
        }
    }
    out.u8(static_cast<int>(s.orders.size()));
    out.u8(0);
    for (int i = 0; i < 128; ++i) out.u8(i < static_cast<int>(s.orders.size()) ? s.orders[static_cast<std::size_t>(i)] : 0);
    out.text("32CH", 4);
    for (const pattern &p : s.patterns) {
        for (int r = 0; r < 64; ++r) {
            const row empty;
            const row &cells = r < static_cast<int>(p.size()) ? p[static_cast<std::size_t>(r)] : empty;
            for (const event *e : cells_by_channel(cells, 32)) {
                if (!e) {
                    out.zeros(4);
                    continue;
                }
                const int period = e->note >= 0 ? mod_period(std::min(e->note, 95)) : 0;
                const auto [effect, value] = xm_effect(e->effect, e->parameter);
                const int sample = e->instrument;
                out.u8((sample & 0xF0) | (period >> 8));
                out.u8(period & 0xFF);
                out.u8((sample & 0x0F) << 4 | (effect >= 0 ? effect : 0));
                out.u8(effect >= 0 ? value : 0);
            }
        }
    }
    for (const sample_spec &spec : s.samples) {
        const std::size_t words = std::max<std::size_t>((spec.data.size() + 1) / 2, 2);
        for (std::size_t i = 0; i < 2 * words; ++i) out.u8(spec.data[i % spec.data.size()]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The shapes.

enum class format { it, s3m, xm, mod };

struct format_traits {
    format kind;
    const char *extension;
    int channels;    // the most the format takes
    int rows;        // rows of the patterns built here
    int most_orders; // orders that fit, leaving room for the end marker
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
    s.patterns.push_back(p);
    fill_orders(s, t.most_orders);
    return s;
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
    s.patterns.push_back(p);
    fill_orders(s, t.most_orders);
    return s;
}

// Three nested loops replay the middle rows 4096 times per pass; dense
// notes on every channel.
song nested(const format_traits &t) {
    song s = base_song(t, "nested loops", t.channels);
    pattern p = empty_pattern(t.rows);
    fastest(p, control_channel(t, 3), control_channel(t, 4));
    nested_loops(p, control_channel(t, 2));
    dense_notes(p, t.channels, t.highest_note, static_cast<int>(s.samples.size()), 0);
    s.patterns.push_back(p);
    fill_orders(s, t.most_orders);
    return s;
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
        for (int k = 0; k < repeats; ++k) {
            event e;
            e.channel = k % 16 == 15 ? 4 : 0;
            e.note = t.highest_note;
            e.instrument = e.channel == 0 ? 1 : 2;
            p[static_cast<std::size_t>(r)].push_back(e);
        }
    }
    s.patterns.push_back(p);
    fill_orders(s, t.most_orders);
    return s;
}

// No note at all: the flow alone, on every channel the format has.
song silent(const format_traits &t) {
    song s = base_song(t, "silent", t.channels);
    pattern p = empty_pattern(t.rows);
    fastest(p, 0, 1);
    stretch(p, t, 2, 3);
    s.patterns.push_back(p);
    fill_orders(s, t.most_orders);
    return s;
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
    s.patterns.push_back(p);
    fill_orders(s, t.most_orders);
    return s;
}

// A mixture: dense notes, nested loops, pattern delays, a break into the
// middle of the next pattern, a forward jump over an order, and (IT, S3M) a
// few repeated events per channel in every third row.
song mixture(const format_traits &t) {
    song s = base_song(t, "mixture", t.channels);
    pattern p = empty_pattern(t.rows);
    fastest(p, control_channel(t, 3), control_channel(t, 4));
    nested_loops(p, control_channel(t, 2));
    for (int r = 1; r < t.rows; r += 7) set_effect(p, r, control_channel(t, 5), command::row_delay, 2);
    dense_notes(p, t.channels, t.highest_note, static_cast<int>(s.samples.size()), 0);
    if (t.repeats) {
        for (int r = 0; r < t.rows; r += 3)
            for (int k = 0; k < 40; ++k) {
                event e;
                e.channel = k % 8;
                e.note = t.highest_note - k % 4;
                e.instrument = 1 + k % 3;
                p[static_cast<std::size_t>(r)].push_back(e);
            }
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

bool write_file(const fs::path &path, const bytes &data) {
    std::FILE *file = std::fopen(path.string().c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data.data().data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

bytes write_song(const format_traits &t, const song &s) {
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
    }

    int failures = 0;
    for (const auto &[t, file] : files) {
        const bytes data = write_song(*t, file.made);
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
