// The S3M reader: the header, the channel settings and the pointer tables,
// then every part of the file (sample headers, patterns, sample data) in the
// order of its offset, so that the stream only moves forward.
//
// Header, 96 bytes (little-endian):
//   0 song name[28]  28 0x1A  29 file type 16  30 (2)  32 order count
//   34 sample count  36 pattern count  38 flags (unused)  40 tracker
//   version (unused)  42 sample format (1: signed data, else unsigned)
//   44 "SCRM"  48 global volume (0-64)  49 speed  50 tempo  51 master
//   volume (unused)  52 click removal (unused)  53 default-pan flag (252: a
//   pan table follows the pointers)  54 (8)  62 special pointer (unused)
//   64 channel settings[32]
// Then: the order list (order count bytes), one 16-bit pointer per sample
// header and per pattern (0: an empty pattern), and perhaps the default-pan
// table of 32 bytes. Pointers count 16-byte units from the file's start.
//
// Failure policy: a bad magic or count, a failed stream, packed or AdLib
// samples, a pattern too large for its buffer, and a part that begins
// behind the stream's position (parts that overlap or share an offset,
// sample data stored before their header) reject the file; everything built
// so far is freed with the model. A pattern that holds fewer than 64 row
// ends before the next part begins is not damaged: its copy stops there and
// the rows it does not reach are empty.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "core/memory.h"
#include "formats/loader.h"
#include "formats/s3m_reader.h"

namespace vesk {
namespace {

namespace layout {
constexpr std::size_t header_size = 96;
constexpr std::size_t name = 0, name_size = 28, end_of_text = 28, file_type = 29, order_count = 32,
                      sample_count = 34, pattern_count = 36, sample_format = 42, magic = 44,
                      global_volume = 48, speed = 49, tempo = 50, default_pan_flag = 53,
                      channel_settings = 64;
}  // namespace layout

constexpr int end_of_text_byte = 0x1A;
constexpr int s3m_file_type = 16;
constexpr unsigned char magic_scrm[4] = {'S', 'C', 'R', 'M'};
constexpr unsigned signed_sample_format = 1;
constexpr int max_samples = 256;
constexpr int max_patterns = 256;
constexpr int max_parts = max_samples + max_patterns;
constexpr int pointer_unit = 16;
constexpr int empty_pattern_rows = 64;

// The file's channels and the table that may follow the pointers.
constexpr int file_channels = 32;
constexpr int default_pan_table_present = 252;
constexpr int default_pan_table_size = 32;
// Channel setting bits: off, or an AdLib channel (both silent here), and a
// channel on the right-hand side.
constexpr unsigned channel_silent_bits = 0x90;
constexpr unsigned channel_right = 0x08;
// Pans on the file's 0 to 15 scale: left, right, centre (switched off).
constexpr unsigned char file_pan_left = 3, file_pan_right = 12, file_pan_off = 7;
// Default-pan table byte: bit 5 says the low nibble holds the channel's pan.
constexpr unsigned table_pan_given = 0x20;
constexpr unsigned char full_channel_volume = 64;
// Channels 32 to 63, which S3M cannot address, are silent and centred.
constexpr unsigned char unused_channel_pan = 32;

// IT rules, with the S3M variants that the player takes from IT's flags.
constexpr int32_t s3m_flags = VESK_IT_STEREO        // kept as IT does; not read by the player
                              | VESK_IT_OLD_EFFECTS   // S3M vibrato depth, tremor and offsets
                              | VESK_IT_COMPATIBLE_GXX;  // tone portamento as S3M plays it
constexpr int32_t s3m_mixing_volume = 48;
constexpr int32_t s3m_pan_separation = 128;
constexpr int32_t default_speed = 6;

unsigned word_at(const unsigned char *bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8;
}

// The model under construction; freed unless handed over.
struct model_deleter {
    void operator()(vesk_it_sigdata *model) const { _vesk_it_unload_sigdata(model); }
};
using model_ptr = std::unique_ptr<vesk_it_sigdata, model_deleter>;

struct block_deleter {
    void operator()(unsigned char *block) const { release(block); }
};

// The file's 0 to 15 pan scale onto the model's 0 to 64: 0-7 map onto
// 0-32 and 8-15 onto 32-64, so that both halves reach the centre.
unsigned char model_pan(unsigned char file_pan) {
    return static_cast<unsigned char>(((file_pan - ((file_pan >> 3) & 1)) * 32) / 7);
}

void apply_channel_settings(vesk_it_sigdata *model, const unsigned char *settings) {
    for (int channel = 0; channel < file_channels; ++channel) {
        const unsigned setting = settings[channel];
        if (setting & channel_silent_bits) {
            model->channel_volume[channel] = 0;
            model->channel_pan[channel] = file_pan_off;
        } else {
            model->channel_volume[channel] = full_channel_volume;
            model->channel_pan[channel] = setting & channel_right ? file_pan_right : file_pan_left;
        }
    }
    for (int channel = file_channels; channel < VESK_IT_N_CHANNELS; ++channel) {
        model->channel_volume[channel] = 0;
        model->channel_pan[channel] = unused_channel_pan;
    }
}

// Places a sample's data (the current entry `c` becomes the data entry) in
// the reading order: after the last part from c onward that begins at or
// before the data, behind the data entries already waiting there that begin
// at or before them. Data that lie before their own header or at the
// offset of another part are thus read after a part that lies beyond them,
// and the seek to them fails.
void schedule_sample_data(s3m_part_ref *parts, int n_parts, int c, long data_offset) {
    int p = c;
    while (p + 1 < n_parts && parts[p + 1].part_offset <= data_offset) ++p;
    std::int16_t *link = &parts[p].first_data;
    while (*link >= 0 && parts[*link].part_offset <= data_offset) link = &parts[*link].next_data;
    parts[c].next_data = *link;
    *link = static_cast<std::int16_t>(c);
    parts[c].part_offset = data_offset;
}

// Where the part read after entry i begins: the first sample data waiting
// behind it (its chain is kept in ascending order), else the next entry.
// Without either, the file may run on to its end.
long next_part_offset(const s3m_part_ref *parts, int n_parts, int i) {
    long next = i + 1 < n_parts ? parts[i + 1].part_offset : std::numeric_limits<long>::max();
    if (parts[i].first_data >= 0) next = std::min(next, parts[parts[i].first_data].part_offset);
    return next;
}

}  // namespace

int s3m_part_ref_compare(const s3m_part_ref &a, const s3m_part_ref &b) {
    // Offsets are at most 16 x 0xFFFFFF (sample data; other parts 16 x
    // 65535), so the difference cannot overflow.
    return static_cast<int>(static_cast<std::int32_t>(a.part_offset) - static_cast<std::int32_t>(b.part_offset));
}

int s3m_seek_forward(veskfile *f, long offset) {
    const long position = veskfile_pos(f);
    if (position > offset) return -1;
    if (position == offset) return 0;
    // A failed stream stands at -1, before every offset; the skip then fails.
    return veskfile_skip(f, offset - position) ? -1 : 0;
}

vesk_it_sigdata *s3m_read_sigdata(veskfile *f) {
    if (!f) return nullptr;
    model_ptr model(it_new_model());
    if (!model) return nullptr;

    unsigned char header[layout::header_size];
    if (veskfile_getnc(header, layout::header_size, f) != static_cast<long>(layout::header_size)) return nullptr;
    std::memcpy(model->name, header + layout::name, layout::name_size);
    model->name[layout::name_size] = '\0';
    if (header[layout::end_of_text] != end_of_text_byte || header[layout::file_type] != s3m_file_type)
        return nullptr;
    if (std::memcmp(header + layout::magic, magic_scrm, sizeof magic_scrm) != 0) return nullptr;

    const int n_orders = static_cast<int>(word_at(header, layout::order_count));
    const int n_samples = static_cast<int>(word_at(header, layout::sample_count));
    const int n_patterns = static_cast<int>(word_at(header, layout::pattern_count));
    if (n_orders == 0 || n_samples > max_samples || n_patterns > max_patterns) return nullptr;
    model->n_orders = n_orders;
    model->n_samples = n_samples;
    model->n_patterns = n_patterns;
    model->n_instruments = 0;
    model->order = static_cast<unsigned char *>(allocate(static_cast<std::size_t>(n_orders)));
    if (!model->order) return nullptr;
    if (n_samples) {
        model->sample = static_cast<vesk_it_sample *>(allocate_zeroed(n_samples, sizeof(vesk_it_sample)));
        if (!model->sample) return nullptr;
    }
    if (n_patterns) {
        model->pattern = static_cast<vesk_it_pattern *>(allocate_zeroed(n_patterns, sizeof(vesk_it_pattern)));
        if (!model->pattern) return nullptr;
    }
    const bool signed_data = word_at(header, layout::sample_format) == signed_sample_format;

    model->flags = s3m_flags;
    model->global_volume = 2 * header[layout::global_volume];
    model->speed = header[layout::speed] ? header[layout::speed] : default_speed;
    model->tempo = header[layout::tempo];
    model->mixing_volume = s3m_mixing_volume;
    const bool pan_table_flagged = header[layout::default_pan_flag] == default_pan_table_present;
    apply_channel_settings(model.get(), header + layout::channel_settings);

    if (veskfile_getnc(model->order, n_orders, f) != n_orders) return nullptr;
    model->restart_position = 0;

    s3m_part_ref parts[max_parts];
    int n_parts = 0;
    for (int i = 0; i < n_samples; ++i) {
        const int pointer = veskfile_igetw(f);
        parts[n_parts++] = {s3m_part_ref::sample, static_cast<std::uint8_t>(i),
                            static_cast<long>(pointer) * pointer_unit, -1, -1};
    }
    for (int i = 0; i < n_patterns; ++i) {
        const int pointer = veskfile_igetw(f);
        if (pointer == 0) {
            model->pattern[i].n_rows = empty_pattern_rows;
            continue;
        }
        parts[n_parts++] = {s3m_part_ref::pattern, static_cast<std::uint8_t>(i),
                            static_cast<long>(pointer) * pointer_unit, -1, -1};
    }
    // A failed pointer read gives a negative value; nothing built from it is used.
    if (veskfile_error(f)) return nullptr;
    std::sort(parts, parts + n_parts,
              [](const s3m_part_ref &a, const s3m_part_ref &b) { return s3m_part_ref_compare(a, b) < 0; });

    // The table is read only when it ends before the first part. Without any
    // part nothing can overlap it, so a flagged table is read then too.
    if (pan_table_flagged &&
        (n_parts == 0 || veskfile_pos(f) + (default_pan_table_size - 1) < parts[0].part_offset)) {
        unsigned char table[default_pan_table_size];
        if (veskfile_getnc(table, default_pan_table_size, f) != default_pan_table_size) return nullptr;
        for (int channel = 0; channel < file_channels; ++channel)
            if (table[channel] & table_pan_given) model->channel_pan[channel] = table[channel] & 0x0F;
    }
    for (int channel = 0; channel < file_channels; ++channel)
        model->channel_pan[channel] = model_pan(model->channel_pan[channel]);
    model->pan_separation = s3m_pan_separation;

    const std::unique_ptr<unsigned char, block_deleter> buffer(
        static_cast<unsigned char *>(allocate(s3m_pattern_buffer_size)));
    if (!buffer) return nullptr;

    s3m_sample_data_ref data_refs[max_samples];
    for (int i = 0; i < n_parts; ++i) {
        s3m_part_ref &part = parts[i];
        if (s3m_seek_forward(f, part.part_offset)) return nullptr;
        if (part.part_type == s3m_part_ref::pattern) {
            if (!s3m_read_pattern(&model->pattern[part.part_index], buffer.get(), next_part_offset(parts, n_parts, i),
                                  f))
                return nullptr;
        } else {
            vesk_it_sample *sample = &model->sample[part.part_index];
            if (!s3m_read_sample_header(sample, &data_refs[part.part_index], f)) return nullptr;
            if (sample->flags & VESK_IT_SAMPLE_EXISTS)
                schedule_sample_data(parts, n_parts, i, data_refs[part.part_index].data_offset);
        }
        for (int d = part.first_data; d >= 0; d = parts[d].next_data) {
            if (s3m_seek_forward(f, parts[d].part_offset)) return nullptr;
            const int index = parts[d].part_index;
            if (!s3m_read_sample_data(&model->sample[index], data_refs[index], signed_data, f)) return nullptr;
        }
    }
    return model.release();
}

}  // namespace vesk

extern "C" {

VESK_API kiv *vesk_read_s3m_quick(veskfile *f) { return vesk::make_module_kiv(vesk::s3m_read_sigdata(f)); }

VESK_API kiv *vesk_read_s3m(veskfile *f) { return vesk::with_initial_runthrough(vesk_read_s3m_quick(f)); }

VESK_API kiv *vesk_load_s3m_quick(const char *filename) {
    return vesk::load_module_quick(filename, vesk_read_s3m_quick);
}

VESK_API kiv *vesk_load_s3m(const char *filename) {
    return vesk::with_initial_runthrough(vesk_load_s3m_quick(filename));
}

}  // extern "C"
