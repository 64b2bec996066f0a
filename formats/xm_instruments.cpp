// XM instruments: the instrument header with its keymap, two envelopes and
// auto-vibrato, and the sample headers that follow it.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "formats/xm_reader.h"

namespace vesk {

namespace {

// Model values that every XM instrument shares: XM has no new-note action
// (a new note cuts), no pitch-pan, no filters and full instrument volume.
constexpr unsigned char xm_pp_centre = 60;
constexpr unsigned char xm_instrument_global_volume = 128;
constexpr unsigned char xm_instrument_default_pan = 32;
constexpr unsigned char xm_sample_global_volume = 64;
constexpr int model_notes = 120;

// The model's auto-vibrato waveform for each XM vibrato type (sine, square,
// ramp down, ramp up).
constexpr unsigned char vibrato_waveform[xm::max_vibrato_type + 1] = {0, 2, 1, 1};

// The fadeout word on the model's scale, whose counter starts at 1024: the
// word times 128 / 4095, rounded to the nearest (4095 gives 128).
int32_t model_fadeout(int word) { return (word * 128 + 64) / 4095; }

// 16726 Hz times 2^(relative / 12) times 2^(finetune / 1536): note 60 plays
// at the sample's rate when both are 0. The factors are multiplied in this
// order so every build rounds the same way.
long c5_speed(int relative_note, int finetune) {
    const double speed =
        std::pow(1.0594630943592953, relative_note) * 16726.0 * std::pow(1.0002256593050698, 2 * finetune);
    return static_cast<long>(speed);
}

std::uint16_t little_word(const unsigned char *bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The raw bytes of one envelope: its 12 points and the six bytes that say
// how many of them count and where sustain and loop are.
struct envelope_bytes {
    unsigned char points[xm::envelope_points * xm::envelope_point_bytes];
    int n_points, sustain, loop_start, loop_end, type;
};

// Fills an envelope from its bytes: false when it is on but malformed
// (more than 12 points or a value above 64), which fails the read. One that
// is off but malformed gets no nodes.
bool set_envelope(vesk_it_envelope *envelope, const envelope_bytes &bytes, int value_offset) {
    envelope->flags = 0;
    if ((bytes.type & xm::envelope_type_on) && bytes.n_points != 0) envelope->flags |= VESK_IT_ENV_ON;
    if (bytes.type & xm::envelope_type_loop) envelope->flags |= VESK_IT_ENV_LOOP;
    if (bytes.type & xm::envelope_type_sustain) envelope->flags |= VESK_IT_ENV_SUSTAIN;
    // Stored as read: the XM envelope step checks them against the nodes.
    envelope->sus_loop_start = static_cast<unsigned char>(bytes.sustain);
    envelope->loop_start = static_cast<unsigned char>(bytes.loop_start);
    envelope->loop_end = static_cast<unsigned char>(bytes.loop_end);
    envelope->n_nodes = 0;

    bool good = bytes.n_points <= xm::envelope_points;
    for (int i = 0; good && i < bytes.n_points; ++i) {
        if (little_word(bytes.points + i * xm::envelope_point_bytes + 2) > xm::max_envelope_value) good = false;
    }
    if (!good) return !(envelope->flags & VESK_IT_ENV_ON);

    for (int i = 0; i < bytes.n_points; ++i) {
        const unsigned char *point = bytes.points + i * xm::envelope_point_bytes;
        envelope->node_t[i] = little_word(point);
        envelope->node_y[i] = static_cast<signed char>(little_word(point + 2) - value_offset);
    }
    envelope->n_nodes = static_cast<unsigned char>(bytes.n_points);
    return true;
}

// The part of an instrument header that only instruments with samples
// have, from the sample header size to the reserved word; `first_sample` is
// the 0-based module number of the instrument's first sample.
bool read_sample_part(vesk_it_instrument *instrument, int first_sample, xm_vibrato &vibrato, veskfile *f) {
    if (veskfile_igetl(f) != xm::sample_header_size) return false;

    unsigned char keymap[xm::keymap_notes];
    if (veskfile_getnc(keymap, xm::keymap_notes, f) < xm::keymap_notes) return false;
    for (int note = 0; note < xm::keymap_notes; ++note) {
        instrument->map_sample[note] = static_cast<std::uint16_t>(keymap[note] + 1 + first_sample);
    }

    envelope_bytes volume{}, pan{};
    if (veskfile_getnc(volume.points, sizeof volume.points, f) < static_cast<long>(sizeof volume.points)) return false;
    if (veskfile_getnc(pan.points, sizeof pan.points, f) < static_cast<long>(sizeof pan.points)) return false;
    volume.n_points = veskfile_getc(f);
    pan.n_points = veskfile_getc(f);
    volume.sustain = veskfile_getc(f);
    volume.loop_start = veskfile_getc(f);
    volume.loop_end = veskfile_getc(f);
    pan.sustain = veskfile_getc(f);
    pan.loop_start = veskfile_getc(f);
    pan.loop_end = veskfile_getc(f);
    volume.type = veskfile_getc(f);
    pan.type = veskfile_getc(f);
    if (veskfile_error(f)) return false;
    if (!set_envelope(&instrument->volume_envelope, volume, 0)) return false;
    if (!set_envelope(&instrument->pan_envelope, pan, xm::pan_envelope_centre)) return false;

    vibrato.type = veskfile_getc(f);
    vibrato.sweep = veskfile_getc(f);
    vibrato.depth = veskfile_getc(f);
    vibrato.rate = veskfile_getc(f);
    if (veskfile_error(f) || vibrato.type > xm::max_vibrato_type) return false;

    const int fadeout = veskfile_igetw(f);
    if (veskfile_error(f)) return false;
    instrument->fadeout = model_fadeout(fadeout);
    return veskfile_skip(f, xm::reserved_word_size) == 0;
}

void set_fixed_fields(vesk_it_instrument *instrument) {
    instrument->new_note_action = VESK_IT_NNA_CUT;
    instrument->pp_centre = xm_pp_centre;
    instrument->global_volume = xm_instrument_global_volume;
    instrument->default_pan = xm_instrument_default_pan;
    for (int note = 0; note < model_notes; ++note) instrument->map_note[note] = static_cast<unsigned char>(note);
}

// Appends `count` zeroed sample records to the model, counted at once so an
// unload frees whatever data they come to hold.
bool append_samples(vesk_it_sigdata *sigdata, int count) {
    const std::size_t total = static_cast<std::size_t>(sigdata->n_samples) + static_cast<std::size_t>(count);
    auto *samples = static_cast<vesk_it_sample *>(reallocate(sigdata->sample, total * sizeof(vesk_it_sample)));
    if (!samples) return false;
    std::memset(samples + sigdata->n_samples, 0, static_cast<std::size_t>(count) * sizeof(vesk_it_sample));
    sigdata->sample = samples;
    sigdata->n_samples = static_cast<int32_t>(total);
    return true;
}

long as_long(std::uint64_t value) { return value > LONG_MAX ? LONG_MAX : static_cast<long>(value); }

}  // namespace

bool xm_read_sample_header(vesk_it_sample *sample, xm_sample_extra *extra, const xm_vibrato &vibrato, veskfile *f) {
    // The three words are unsigned 32-bit values, whatever the width of long.
    const std::uint32_t stored_length = static_cast<std::uint32_t>(veskfile_igetl(f));
    const std::uint32_t stored_loop_start = static_cast<std::uint32_t>(veskfile_igetl(f));
    const std::uint32_t stored_loop_length = static_cast<std::uint32_t>(veskfile_igetl(f));
    const int volume = veskfile_getc(f);
    const int finetune = static_cast<signed char>(veskfile_getc(f));
    const int type = veskfile_getc(f);
    const int pan = veskfile_getc(f);
    const int relative_note = static_cast<signed char>(veskfile_getc(f));
    veskfile_skip(f, 1);
    veskfile_getnc(sample->name, xm::sample_name_size, f);
    if (veskfile_error(f)) return false;
    sample->name[xm::sample_name_size] = '\0';
    sample->global_volume = xm_sample_global_volume;

    sample->C5_speed = c5_speed(relative_note, finetune);

    // Lengths and loop points count bytes in the file and frames in the model.
    std::uint64_t length = stored_length;
    std::uint64_t loop_start = stored_loop_start;
    std::uint64_t loop_end = std::uint64_t{stored_loop_start} + stored_loop_length;
    sample->flags = VESK_IT_SAMPLE_EXISTS;
    int frame_shift = 0;
    if (type & xm::sample_16bit) {
        sample->flags |= VESK_IT_SAMPLE_16BIT;
        ++frame_shift;
    }
    if (type & xm::sample_stereo) {
        sample->flags |= VESK_IT_SAMPLE_STEREO;
        ++frame_shift;
    }
    length >>= frame_shift;
    loop_start >>= frame_shift;
    loop_end >>= frame_shift;
    extra->trailing_bytes = static_cast<int>(stored_length & ((1u << frame_shift) - 1));

    if (loop_start < loop_end) {
        if (type & xm::sample_loop_forward) sample->flags |= VESK_IT_SAMPLE_LOOP;
        if (type & xm::sample_loop_pingpong) sample->flags |= VESK_IT_SAMPLE_LOOP | VESK_IT_SAMPLE_PINGPONG_LOOP;
    }
    if (length == 0) {
        sample->flags &= ~VESK_IT_SAMPLE_EXISTS;
    } else if (loop_end > length || loop_start >= loop_end) {
        sample->flags &= ~VESK_IT_SAMPLE_LOOP;
    }
    // A frame count beyond a long cannot be read through a stream, whose
    // position is a long too.
    if (length > static_cast<std::uint64_t>(LONG_MAX)) return false;
    sample->length = static_cast<long>(length);
    // Loop points matter only under the loop flag, which keeps them within
    // the length; clamping the others keeps their values meaningful.
    sample->loop_start = as_long(loop_start);
    sample->loop_end = as_long(loop_end);

    sample->default_volume = static_cast<unsigned char>(volume);
    sample->default_pan = static_cast<unsigned char>(pan);
    sample->vibrato_speed = static_cast<unsigned char>(vibrato.rate);
    sample->vibrato_depth = static_cast<unsigned char>(vibrato.depth);
    sample->vibrato_rate = static_cast<unsigned char>(vibrato.sweep);
    sample->vibrato_waveform = vibrato_waveform[vibrato.type];
    return true;
}

bool xm_read_instrument(vesk_it_sigdata *sigdata, int index, veskfile *f) {
    vesk_it_instrument *instrument = &sigdata->instrument[index];
    const std::uint32_t header_size = static_cast<std::uint32_t>(veskfile_igetl(f));
    veskfile_getnc(instrument->name, xm::instrument_name_size, f);
    veskfile_skip(f, 1);
    const int n_samples = veskfile_igetw(f);
    if (veskfile_error(f) || n_samples > xm::max_samples_per_instrument) return false;
    instrument->name[xm::instrument_name_size] = '\0';
    set_fixed_fields(instrument);

    // Envelopes off and fadeout 0 unless the sample part says otherwise.
    xm_vibrato vibrato{};
    long header_read = xm::instrument_fixed_bytes;
    if (n_samples > 0) {
        if (!read_sample_part(instrument, sigdata->n_samples, vibrato, f)) return false;
        header_read = xm::instrument_with_samples_bytes;
    }
    // A header size below what was read skips nothing: the reader never
    // moves backward.
    if (header_size > static_cast<std::uint64_t>(header_read) && !xm_skip(f, header_size - header_read)) return false;
    if (n_samples == 0) return true;

    const int first = sigdata->n_samples;
    if (!append_samples(sigdata, n_samples)) return false;
    xm_sample_extra extra[xm::max_samples_per_instrument];
    for (int i = 0; i < n_samples; ++i) {
        if (!xm_read_sample_header(&sigdata->sample[first + i], &extra[i], vibrato, f)) return false;
    }
    for (int i = 0; i < n_samples; ++i) {
        if (!xm_read_sample_data(&sigdata->sample[first + i], extra[i], f)) return false;
    }
    return true;
}

}  // namespace vesk
