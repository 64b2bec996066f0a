// The IT reader: header, order list and offset tables, then every part of
// the file in the order of its offset, so the stream only moves forward.
//
// Header, 192 bytes (little-endian):
//   0 "IMPM"  4 song name[26]  30 (2)  32 order count  34 instrument count
//   36 sample count  38 pattern count  40 writer version (ignored)
//   42 compatible version (below 0x200: old instruments; 0x215: compressed
//   samples integrate twice)  44 flags (bits 0-5 kept; bit 7 asks for an
//   embedded MIDI configuration)  46 special (bit 0 song message, bit 3 MIDI
//   configuration stored)  48 global volume  49 mixing volume  50 speed
//   51 tempo  52 stereo separation  53 (1)  54 message length (2)
//   56 message offset (signed 32)  60 (4)  64 channel pans[64]
//   128 channel volumes[64]
// Then: the order list (order count bytes), one 32-bit offset per
// instrument, per sample header and per pattern (0 = empty pattern), and,
// with special bit 3, the MIDI configuration.
//
// Failure policy: a bad magic, count or offset, a failed stream or a part
// that begins behind the stream's position rejects the file; everything
// built so far is freed with the model.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "formats/it_reader.h"
#include "player/model.h"

namespace vesk {
namespace {

namespace layout {
constexpr std::size_t header_size = 192;
constexpr std::size_t name = 4, order_count = 32, instrument_count = 34, sample_count = 36,
                      pattern_count = 38, compatible_version = 42, flags = 44, special = 46,
                      global_volume = 48, mixing_volume = 49, speed = 50, tempo = 51,
                      pan_separation = 52, message_length = 54, message_offset = 56,
                      channel_pan = 64, channel_volume = 128;
}  // namespace layout

constexpr std::uint32_t magic_impm = 0x494D504D;  // "IMPM"
constexpr int max_parts_of_a_kind = 256;
constexpr std::size_t max_parts = 1 + 3 * max_parts_of_a_kind;
constexpr int kept_flags = 0x3F;
constexpr int flag_request_midi = 0x80;
constexpr int special_message = 0x01;
constexpr int special_midi = 0x08;
constexpr int empty_pattern_rows = 64;
constexpr long max_offset = 0x7FFFFFFF;

unsigned word_at(const unsigned char *bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8;
}

std::uint32_t long_at(const unsigned char *bytes, std::size_t offset) {
    return word_at(bytes, offset) | static_cast<std::uint32_t>(word_at(bytes, offset + 2)) << 16;
}

// What a load holds until it ends: the model under construction and the
// reader's own blocks. Freed in one place by it_read_sigdata (no
// destructors, so no unwinding code is needed anywhere in the reader).
struct read_state {
    vesk_it_sigdata *model;
    it_part_ref *parts = nullptr;
    unsigned char *pattern_buffer = nullptr;
};

const char *set_or_clear(bool set) { return set ? "=SET=" : "clear"; }

// The file asks for a MIDI configuration it does not hold, or holds one
// without asking; only the special bit decides whether one is read.
// One call writes both lines, so that the notices of modules loading on
// other threads cannot come between them.
void write_midi_notice(int flags, int special) {
    std::fprintf(stderr,
                 "Flags   Bit 7 (\"Request embedded MIDI configuration\"): %s\n"
                 "Special Bit 3     (\"MIDI configuration embedded\")    : %s\n",
                 set_or_clear(flags & flag_request_midi), set_or_clear(special & special_midi));
}

bool read_song_message(vesk_it_sigdata *model, unsigned length, veskfile *f) {
    auto *text = static_cast<char *>(allocate(length + 1));
    // Without memory for it the module loads without its message.
    if (!text) return true;
    model->song_message = text;
    if (veskfile_getnc(text, static_cast<long>(length), f) < static_cast<long>(length)) return false;
    text[length] = 0;
    return true;
}

// The walk over the parts, sorted by offset. A sample header's record then
// stands for its data, attached to the last part that begins at or before
// them, so every block is read right after what precedes it in the file.
class part_walk {
public:
    part_walk(vesk_it_sigdata *model, it_part_ref *parts, std::size_t count, unsigned char *buffer,
              int compatible_version, unsigned message_length, veskfile *f)
        : model_(model), parts_(parts), count_(count), buffer_(buffer),
          compatible_version_(compatible_version), message_length_(message_length), f_(f) {}

    bool run() {
        for (std::size_t i = 0; i < count_; ++i) {
            if (it_seek_forward(f_, parts_[i].offset) != 0) return false;
            if (!read_part(i)) return false;
            for (int j = parts_[i].data_head; j >= 0; j = parts_[j].data_next) {
                if (it_seek_forward(f_, parts_[j].offset) != 0) return false;
                const int sample = parts_[j].index;
                if (!it_read_sample_data(&model_->sample[sample], conversion_[sample],
                                         compatible_version_, f_) ||
                    veskfile_error(f_))
                    return false;
            }
        }
        return true;
    }

private:
    bool read_part(std::size_t i) {
        const it_part_ref &part = parts_[i];
        switch (part.kind) {
        case it_part_ref::song_message:
            return read_song_message(model_, message_length_, f_);
        case it_part_ref::instrument:
            return it_read_instrument(&model_->instrument[part.index], part.index,
                                      compatible_version_, f_);
        case it_part_ref::pattern:
            return it_read_pattern(&model_->pattern[part.index], buffer_, f_);
        case it_part_ref::sample:
            return read_sample_header(i);
        }
        return false;
    }

    bool read_sample_header(std::size_t i) {
        vesk_it_sample *sample = &model_->sample[parts_[i].index];
        it_sample_header_extra extra;
        if (!it_read_sample_header(sample, &extra, f_) || veskfile_error(f_)) return false;
        conversion_[parts_[i].index] = extra.conversion;
        if (!(sample->flags & VESK_IT_SAMPLE_EXISTS)) return true;
        if (extra.data_offset < 0) return false;
        attach_data(i, extra.data_offset);
        return true;
    }

    void attach_data(std::size_t current, long data_offset) {
        std::size_t host = current;
        for (std::size_t k = current + 1; k < count_ && parts_[k].offset <= data_offset; ++k) host = k;
        std::int16_t *link = &parts_[host].data_head;
        while (*link >= 0 && parts_[*link].offset <= data_offset) link = &parts_[*link].data_next;
        parts_[current].data_next = *link;
        *link = static_cast<std::int16_t>(current);
        parts_[current].offset = data_offset;
    }

    vesk_it_sigdata *model_;
    it_part_ref *parts_;
    std::size_t count_;
    unsigned char *buffer_;
    int compatible_version_;
    unsigned message_length_;
    veskfile *f_;
    int conversion_[max_parts_of_a_kind] = {};
};

}  // namespace

int it_seek_forward(veskfile *f, long target) {
    const long position = veskfile_pos(f);
    if (position < 0 || target < position) return -1;
    if (target > position && veskfile_skip(f, target - position) != 0) return -1;
    return 0;
}

int it_part_ref_compare(const it_part_ref &a, const it_part_ref &b) {
    return a.offset < b.offset ? -1 : a.offset > b.offset ? 1 : 0;
}

namespace {

// Everything after the magic; false fails the load.
bool read_module(read_state &state, veskfile *f) {
    vesk_it_sigdata *model = state.model;
    unsigned char header[layout::header_size];
    veskfile_getnc(reinterpret_cast<char *>(header + 4), layout::header_size - 4, f);
    if (veskfile_error(f)) return false;
    std::memcpy(model->name, header + layout::name, 26);
    model->name[26] = 0;
    model->n_orders = static_cast<int>(word_at(header, layout::order_count));
    model->n_instruments = static_cast<int>(word_at(header, layout::instrument_count));
    model->n_samples = static_cast<int>(word_at(header, layout::sample_count));
    model->n_patterns = static_cast<int>(word_at(header, layout::pattern_count));
    const int compatible_version = static_cast<int>(word_at(header, layout::compatible_version));
    const int file_flags = static_cast<int>(word_at(header, layout::flags));
    const int special = static_cast<int>(word_at(header, layout::special));
    model->global_volume = header[layout::global_volume];
    model->mixing_volume = header[layout::mixing_volume];
    model->speed = header[layout::speed] ? header[layout::speed] : 6;
    model->tempo = header[layout::tempo];
    model->pan_separation = header[layout::pan_separation];
    const unsigned message_length = word_at(header, layout::message_length);
    const auto message_offset = static_cast<std::int32_t>(long_at(header, layout::message_offset));
    std::memcpy(model->channel_pan, header + layout::channel_pan, 64);
    std::memcpy(model->channel_volume, header + layout::channel_volume, 64);

    if (model->n_orders == 0 || model->n_instruments > max_parts_of_a_kind ||
        model->n_samples > max_parts_of_a_kind || model->n_patterns > max_parts_of_a_kind)
        return false;

    model->order = static_cast<unsigned char *>(allocate(static_cast<std::size_t>(model->n_orders)));
    if (!model->order) return false;
    if (model->n_instruments) {
        model->instrument = static_cast<vesk_it_instrument *>(
            allocate_zeroed(static_cast<std::size_t>(model->n_instruments), sizeof(vesk_it_instrument)));
        if (!model->instrument) return false;
    }
    if (model->n_samples) {
        model->sample = static_cast<vesk_it_sample *>(
            allocate_zeroed(static_cast<std::size_t>(model->n_samples), sizeof(vesk_it_sample)));
        if (!model->sample) return false;
    }
    if (model->n_patterns) {
        model->pattern = static_cast<vesk_it_pattern *>(
            allocate_zeroed(static_cast<std::size_t>(model->n_patterns), sizeof(vesk_it_pattern)));
        if (!model->pattern) return false;
    }
    veskfile_getnc(reinterpret_cast<char *>(model->order), model->n_orders, f);
    model->restart_position = 0;

    state.parts = static_cast<it_part_ref *>(allocate_zeroed(max_parts, sizeof(it_part_ref)));
    if (!state.parts) return false;
    it_part_ref *parts = state.parts;
    std::size_t part_count = 0;
    bool offsets_sound = true;
    auto add_part = [&](it_part_ref::kind_type kind, int index, long offset) {
        if (offset < 0 || offset > max_offset) offsets_sound = false;
        parts[part_count++] = it_part_ref{kind, static_cast<std::uint8_t>(index), offset, -1, -1};
    };
    if (special & special_message) add_part(it_part_ref::song_message, 0, message_offset);
    const int table_entries = model->n_instruments + model->n_samples + model->n_patterns;
    unsigned char table[4 * 3 * max_parts_of_a_kind];
    veskfile_getnc(reinterpret_cast<char *>(table), 4 * table_entries, f);
    if (veskfile_error(f)) return false;
    const unsigned char *entry = table;
    for (int i = 0; i < model->n_instruments; ++i, entry += 4)
        add_part(it_part_ref::instrument, i, static_cast<long>(long_at(entry, 0)));
    for (int i = 0; i < model->n_samples; ++i, entry += 4)
        add_part(it_part_ref::sample, i, static_cast<long>(long_at(entry, 0)));
    for (int i = 0; i < model->n_patterns; ++i, entry += 4) {
        const std::uint32_t offset = long_at(entry, 0);
        if (offset == 0) {
            model->pattern[i].n_rows = empty_pattern_rows;
        } else {
            add_part(it_part_ref::pattern, i, static_cast<long>(offset));
        }
    }
    // Offsets of 2^31 or more lie beyond any file the reader can walk.
    if (!offsets_sound) return false;

    if (!(file_flags & flag_request_midi) != !(special & special_midi))
        write_midi_notice(file_flags, special);
    if (special & special_midi) {
        model->midi = it_read_midi_configuration(f);
        if (!model->midi) return false;
    }
    model->flags = file_flags & kept_flags;

    std::sort(parts, parts + part_count, [](const it_part_ref &a, const it_part_ref &b) {
        return it_part_ref_compare(a, b) < 0;
    });
    state.pattern_buffer = static_cast<unsigned char *>(allocate(it_pattern_buffer_size));
    if (!state.pattern_buffer) return false;
    part_walk walk(model, parts, part_count, state.pattern_buffer, compatible_version, message_length, f);
    return walk.run();
}

}  // namespace

vesk_it_sigdata *it_read_sigdata(veskfile *f) {
    if (static_cast<std::uint32_t>(veskfile_mgetl(f)) != magic_impm || veskfile_error(f))
        return nullptr;
    read_state state{it_new_model()};
    if (!state.model) return nullptr;
    const bool sound = read_module(state, f);
    release(state.pattern_buffer);
    release(state.parts);
    if (!sound) {
        _vesk_it_unload_sigdata(state.model);
        return nullptr;
    }
    return state.model;
}

}  // namespace vesk
