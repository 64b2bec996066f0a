// The MOD reader: the signature at byte 1080 (read ahead, see
// mod_lookahead.cpp), the header, the patterns and the sample data, in the
// file's order.
//
// Header (big-endian; n = 15 or 31 sample headers, as the signature says):
//   0 song name[20]  20 n sample headers of 30 bytes  20+30n song length
//   (1 to 128 orders)  21+30n restart position  22+30n order table[128]
//   150+30n signature[4] (31-sample files only: bytes 1080 to 1083)
// Sample header: 0 name[22]  22 length in words  24 finetune (low nibble,
//   -8 to 7)  25 volume  26 loop start in words  28 loop length in words
// Then as many patterns as the highest order-table entry (all 128 count)
// names, each 64 rows of one 4-byte cell per channel (FLT8: each 8-channel
// pattern stored as two 4-channel patterns, channels 0-3 then 4-7), then
// each sample's data as signed 8-bit values.
// Cell b0 b1 b2 b3: sample (b0 & 0xF0) + (b2 >> 4), period (b0 & 0x0F) << 8
// | b1, effect b2 & 0x0F (numbered as XM's 0 to F) with parameter b3.
//
// Failure policy: a short name, a song length outside 1 to 128, a stream
// that ends in a sample header, the order table or a pattern, and want of
// memory reject the file; everything built so far is freed with the model. A
// stream that ends in the sample data (damaged files often do) keeps what
// arrived: the sample in which it ended is cut to its bytes present, the
// later ones are empty. The host's stream stays open.
#include <cmath>
#include <cstring>
#include <memory>

#include "core/memory.h"
#include "formats/loader.h"
#include "formats/mod_reader.h"
#include "formats/sample_data.h"

namespace vesk {
namespace {

namespace layout {
constexpr std::size_t name_size = 20;
constexpr std::size_t sample_header_size = 30;
constexpr std::size_t sample_name = 0, sample_name_size = 22, sample_length = 22, finetune = 24,
                      volume = 25, loop_start = 26, loop_length = 28;
constexpr std::size_t order_table_size = 128;
constexpr long signature_size = 4;
}  // namespace layout

constexpr int rows_per_pattern = 64;
constexpr std::size_t cell_size = 4;
constexpr int max_orders = 128;
constexpr int flt8_half_channels = 4;
// A loop must span more than one word to play.
constexpr long shortest_loop = 2;
constexpr unsigned char full_sample_volume = 64;

// XM rules in their MOD variant.
constexpr std::int32_t mod_flags = VESK_IT_STEREO          // kept as IT does; not read by the player
                                   | VESK_IT_OLD_EFFECTS     // vibrato and offsets the old way
                                   | VESK_IT_COMPATIBLE_GXX  // tone portamento as trackers play it
                                   | VESK_IT_XM_MODE         // XM notes, effects, slides and pattern loop
                                   | VESK_IT_MOD_MODE;       // slides keep no memory, as on the Amiga
constexpr std::int32_t mod_global_volume = 128;
constexpr std::int32_t mod_mixing_volume = 48;
constexpr std::int32_t mod_speed = 6;
constexpr std::int32_t mod_tempo = 125;
constexpr std::int32_t mod_pan_separation = 128;
constexpr unsigned char full_channel_volume = 64;
// Amiga channels sit hard towards the sides: left, right, right, left.
constexpr unsigned char amiga_pan_left = 16, amiga_pan_right = 48;

struct model_deleter {
    void operator()(vesk_it_sigdata *model) const { _vesk_it_unload_sigdata(model); }
};
using model_ptr = std::unique_ptr<vesk_it_sigdata, model_deleter>;

struct stream_closer {
    void operator()(veskfile *f) const { veskfile_close(f); }
};
using stream_ptr = std::unique_ptr<veskfile, stream_closer>;

struct block_deleter {
    void operator()(unsigned char *block) const { release(block); }
};
using block_ptr = std::unique_ptr<unsigned char, block_deleter>;

unsigned big_word_at(const unsigned char *bytes, std::size_t offset) {
    return static_cast<unsigned>(bytes[offset]) << 8 | bytes[offset + 1];
}

bool is_digit(unsigned char c, char lowest, char highest) { return c >= lowest && c <= highest; }

bool read_sample_header(vesk_it_sample *sample, veskfile *f) {
    unsigned char bytes[layout::sample_header_size];
    if (veskfile_getnc(bytes, layout::sample_header_size, f) != static_cast<long>(layout::sample_header_size))
        return false;
    std::memcpy(sample->name, bytes + layout::sample_name, layout::sample_name_size);
    sample->name[layout::sample_name_size] = '\0';
    sample->filename[0] = '\0';
    sample->length = 2 * static_cast<long>(big_word_at(bytes, layout::sample_length));
    sample->global_volume = full_sample_volume;
    sample->default_volume = bytes[layout::volume];
    sample->loop_start = 2 * static_cast<long>(big_word_at(bytes, layout::loop_start));
    sample->loop_end = sample->loop_start + 2 * static_cast<long>(big_word_at(bytes, layout::loop_length));
    if (sample->length == 0) {
        sample->flags = 0;
        return true;
    }
    sample->flags = VESK_IT_SAMPLE_EXISTS;
    sample->default_pan = 0;
    sample->C5_speed = mod_finetune_to_c5_speed(bytes[layout::finetune]);
    if (sample->loop_end > sample->length) sample->loop_end = sample->length;
    if (sample->loop_end - sample->loop_start > shortest_loop) sample->flags |= VESK_IT_SAMPLE_LOOP;
    sample->vibrato_speed = sample->vibrato_depth = sample->vibrato_rate = sample->vibrato_waveform = 0;
    return true;
}

// Reads one pattern's rows into `cells` (64 rows of n_channels cells).
bool read_pattern_cells(unsigned char *cells, const mod_kind &kind, veskfile *f) {
    const std::size_t row_size = static_cast<std::size_t>(kind.n_channels) * cell_size;
    if (!kind.flt8) {
        const long size = static_cast<long>(rows_per_pattern * row_size);
        return veskfile_getnc(cells, size, f) == size;
    }
    const long half = flt8_half_channels * cell_size;
    for (int side = 0; side < 2; ++side)
        for (int row = 0; row < rows_per_pattern; ++row)
            if (veskfile_getnc(cells + row * row_size + side * half, half, f) != half) return false;
    return true;
}

bool unpack_pattern(vesk_it_pattern *pattern, const unsigned char *cells, int n_channels) {
    const std::size_t n_cells = static_cast<std::size_t>(rows_per_pattern) * static_cast<std::size_t>(n_channels);
    std::size_t n_events = 0;
    for (std::size_t i = 0; i < n_cells; ++i)
        if (cells[4 * i] | cells[4 * i + 1] | cells[4 * i + 2] | cells[4 * i + 3]) ++n_events;
    const std::size_t n_entries = n_events + rows_per_pattern;
    auto *entries = static_cast<vesk_it_entry *>(allocate_zeroed(n_entries, sizeof(vesk_it_entry)));
    if (!entries) return false;
    pattern->entry = entries;
    pattern->n_entries = static_cast<std::int32_t>(n_entries);

    vesk_it_entry *entry = entries;
    for (int row = 0; row < rows_per_pattern; ++row) {
        for (int channel = 0; channel < n_channels; ++channel) {
            const unsigned char *cell = cells + (static_cast<std::size_t>(row) * n_channels + channel) * cell_size;
            if (!(cell[0] | cell[1] | cell[2] | cell[3])) continue;
            entry->channel = static_cast<unsigned char>(channel);
            entry->mask = 0;
            const int period = (cell[0] & 0x0F) << 8 | cell[1];
            const int sample = (cell[0] & 0xF0) | cell[2] >> 4;
            if (period > 0) {
                entry->mask |= VESK_IT_ENTRY_NOTE;
                entry->note = static_cast<unsigned char>(mod_period_to_note(period));
            }
            if (sample > 0) {
                entry->mask |= VESK_IT_ENTRY_INSTRUMENT;
                entry->instrument = static_cast<unsigned char>(sample);
            }
            _vesk_it_xm_convert_effect(cell[2] & 0x0F, cell[3], entry);
            ++entry;
        }
        entry->channel = VESK_IT_END_ROW;
        ++entry;
    }
    return true;
}

// Cuts a sample to the `present` bytes that a short file holds of it. Its
// loop follows the header's rules for the shorter length: cut to the end,
// dropped when it no longer spans more than one word. With no byte present
// the sample is empty.
void cut_sample_to(vesk_it_sample *sample, long present) {
    if (present == 0) {
        release(sample->data);
        sample->data = nullptr;
        sample->flags = 0;
    } else if (void *shrunk = reallocate(sample->data, static_cast<std::size_t>(present))) {
        sample->data = shrunk;  // else the larger block stays in use
    }
    sample->length = present;
    if (sample->loop_end > present) sample->loop_end = present;
    sample->flags &= ~VESK_IT_SAMPLE_LOOP;
    if (present > 0 && sample->loop_end - sample->loop_start > shortest_loop) sample->flags |= VESK_IT_SAMPLE_LOOP;
}

enum class data_read { whole, file_ended, failed };

data_read read_sample_data(vesk_it_sample *sample, veskfile *f) {
    if (!(sample->flags & VESK_IT_SAMPLE_EXISTS)) return data_read::whole;
    // The bytes after a loop never sound; they are skipped, not stored.
    long cut = 0;
    if ((sample->flags & VESK_IT_SAMPLE_LOOP) && sample->length > sample->loop_end) {
        cut = sample->length - sample->loop_end;
        sample->length = sample->loop_end;
    }
    const auto n = static_cast<std::size_t>(sample->length);  // at most 2 x 65535 bytes
    sample_data data(sample, 1, n);
    // One block holds any MOD sample, so it is had before the bytes arrive.
    auto *block = static_cast<unsigned char *>(data.reserve(n));
    if (!block) return data_read::failed;
    const long got = veskfile_getnc(block, static_cast<long>(n), f);
    if (got < static_cast<long>(n)) {
        cut_sample_to(sample, got > 0 ? got : 0);
        return data_read::file_ended;
    }
    return veskfile_skip(f, cut) == 0 ? data_read::whole : data_read::file_ended;
}

void set_song_defaults(vesk_it_sigdata *model) {
    model->flags = mod_flags;
    model->global_volume = mod_global_volume;
    model->mixing_volume = mod_mixing_volume;
    model->speed = mod_speed;
    model->tempo = mod_tempo;
    model->pan_separation = mod_pan_separation;
    for (int channel = 0; channel < VESK_IT_N_CHANNELS; ++channel) {
        model->channel_volume[channel] = full_channel_volume;
        const int place = channel % 4;
        model->channel_pan[channel] = place == 0 || place == 3 ? amiga_pan_left : amiga_pan_right;
    }
}

}  // namespace

mod_kind mod_kind_of(const unsigned char *signature) {
    const mod_kind fifteen{15, 4, false};
    if (!signature) return fifteen;
    struct exact_signature {
        char text[5];
        mod_kind kind;
    };
    static constexpr exact_signature exact[] = {
        {"M.K.", {31, 4, false}}, {"M!K!", {31, 4, false}}, {"M&K!", {31, 4, false}}, {"N.T.", {31, 4, false}},
        {"FLT4", {31, 4, false}}, {"CD81", {31, 8, false}}, {"OCTA", {31, 8, false}}, {"OKTA", {31, 8, false}},
        {"FLT8", {31, 8, true}},  {"16CN", {31, 16, false}}, {"32CN", {31, 32, false}},
    };
    for (const exact_signature &candidate : exact)
        if (std::memcmp(signature, candidate.text, 4) == 0) return candidate.kind;
    const unsigned char *s = signature;
    if (is_digit(s[0], '1', '9') && std::memcmp(s + 1, "CHN", 3) == 0) return {31, s[0] - '0', false};
    if (is_digit(s[0], '1', '3') && is_digit(s[1], '0', '9') && s[2] == 'C' && s[3] == 'H')
        return {31, (s[0] - '0') * 10 + (s[1] - '0'), false};
    if (std::memcmp(s, "TDZ", 3) == 0 && is_digit(s[3], '1', '9')) return {31, s[3] - '0', false};
    return fifteen;
}

int mod_period_to_note(int period) {
    // Period 214 plays note 60; each semitone divides the period by 2^(1/12),
    // whose logarithm the divisor is.
    const double note = std::floor(std::log(214.0 / period) / 0.05776226504666215 + 60.5);
    if (note < 0) return 0;
    if (note > 119) return 119;
    return static_cast<int>(note);
}

long mod_finetune_to_c5_speed(int finetune_byte) {
    const int finetune = (finetune_byte & 0x0F) >= 8 ? (finetune_byte & 0x0F) - 16 : finetune_byte & 0x0F;
    // Each finetune step is an eighth of a semitone: 16726 x 2^(finetune/96).
    return static_cast<long>(std::pow(1.0002256593050698, 32 * finetune) * 16726.0);
}

vesk_it_sigdata *mod_read_sigdata(veskfile *host) {
    if (!host) return nullptr;
    unsigned char signature[4];
    bool has_signature;
    const stream_ptr f(buffer_mod_open(host, signature, &has_signature));
    if (!f) return nullptr;
    const mod_kind kind = mod_kind_of(has_signature ? signature : nullptr);

    model_ptr model(it_new_model());
    if (!model) return nullptr;
    if (veskfile_getnc(model->name, layout::name_size, f.get()) != static_cast<long>(layout::name_size))
        return nullptr;
    model->name[layout::name_size] = '\0';

    model->sample = static_cast<vesk_it_sample *>(allocate_zeroed(kind.n_samples, sizeof(vesk_it_sample)));
    if (!model->sample) return nullptr;
    model->n_samples = kind.n_samples;
    model->n_instruments = 0;
    for (int i = 0; i < kind.n_samples; ++i)
        if (!read_sample_header(&model->sample[i], f.get())) return nullptr;

    const int n_orders = veskfile_getc(f.get());
    const int restart = veskfile_getc(f.get());
    if (n_orders < 1 || n_orders > max_orders || restart < 0) return nullptr;
    model->n_orders = n_orders;
    model->restart_position = static_cast<unsigned char>(restart);

    model->order = static_cast<unsigned char *>(allocate(layout::order_table_size));
    if (!model->order) return nullptr;
    if (veskfile_getnc(model->order, layout::order_table_size, f.get()) != static_cast<long>(layout::order_table_size))
        return nullptr;
    if (kind.n_samples == 31 && veskfile_skip(f.get(), layout::signature_size)) return nullptr;

    // Every entry of the table counts, also those past the song length.
    int highest = 0;
    for (std::size_t i = 0; i < layout::order_table_size; ++i) {
        if (kind.flt8) model->order[i] >>= 1;  // FLT8 entries count 4-channel halves
        if (model->order[i] > highest) highest = model->order[i];
    }
    model->n_patterns = highest + 1;
    if (n_orders < max_orders) {
        // When the block cannot shrink, the larger one stays in use.
        if (void *shrunk = reallocate(model->order, static_cast<std::size_t>(n_orders)))
            model->order = static_cast<unsigned char *>(shrunk);
    }

    model->pattern = static_cast<vesk_it_pattern *>(allocate_zeroed(model->n_patterns, sizeof(vesk_it_pattern)));
    if (!model->pattern) return nullptr;
    {
        const std::size_t pattern_size = rows_per_pattern * static_cast<std::size_t>(kind.n_channels) * cell_size;
        const block_ptr cells(static_cast<unsigned char *>(allocate(pattern_size)));
        if (!cells) return nullptr;
        for (int i = 0; i < model->n_patterns; ++i) {
            vesk_it_pattern *pattern = &model->pattern[i];
            pattern->n_rows = rows_per_pattern;
            if (!read_pattern_cells(cells.get(), kind, f.get())) return nullptr;
            if (!unpack_pattern(pattern, cells.get(), kind.n_channels)) return nullptr;
        }
    }

    // Damaged files often end inside their sample data; what arrived is
    // kept, and the samples after the one in which the file ended are empty.
    bool file_ended = false;
    for (int i = 0; i < kind.n_samples; ++i) {
        vesk_it_sample *sample = &model->sample[i];
        if (file_ended) {
            if (sample->flags & VESK_IT_SAMPLE_EXISTS) cut_sample_to(sample, 0);
            continue;
        }
        const data_read result = read_sample_data(sample, f.get());
        if (result == data_read::failed) return nullptr;
        file_ended = result == data_read::file_ended;
    }

    set_song_defaults(model.get());
    return model.release();
}

}  // namespace vesk

extern "C" {

VESK_API kiv *vesk_read_mod_quick(veskfile *f) { return vesk::make_module_kiv(vesk::mod_read_sigdata(f)); }

VESK_API kiv *vesk_read_mod(veskfile *f) { return vesk::with_initial_runthrough(vesk_read_mod_quick(f)); }

VESK_API kiv *vesk_load_mod_quick(const char *filename) {
    return vesk::load_module_quick(filename, vesk_read_mod_quick);
}

VESK_API kiv *vesk_load_mod(const char *filename) {
    return vesk::with_initial_runthrough(vesk_load_mod_quick(filename));
}

}  // extern "C"
