// S3M sample headers and sample data.
//
// Sample header, 80 bytes (little-endian):
//   0 type (0: empty slot; 1: sampled; others are AdLib instruments)
//   1 file name[12]  13 data pointer bits 16-23  14 data pointer bits 0-15
//   (16-byte units: data may lie past 1 MiB)  16 length  20 loop start
//   24 loop end  28 volume  29 (1)  30 packing (must be 0)  31 flags (bit 0
//   loop, bit 1 stereo, bit 2 16-bit)  32 C2 speed  36 (12)  48 name[28]
//   76 "SCRS" (looked at for every type but 0)
// Lengths and loop points count frames. Data: the frames' values, 8-bit or
// 16-bit little-endian; a stereo sample stores all its left values, then all
// its right ones; unsigned unless the header's sample format is 1.
#include <cstring>
#include <limits>

#include "core/memory.h"
#include "formats/s3m_reader.h"
#include "formats/sample_data.h"

namespace vesk {
namespace {

namespace header {
constexpr std::size_t size_before_magic = 76;
constexpr std::size_t type = 0, filename = 1, filename_size = 12, data_pointer_high = 13, data_pointer = 14,
                      length = 16, loop_start = 20, loop_end = 24, volume = 28, packing = 30, flags = 31,
                      c2_speed = 32, name = 48, name_size = 28;
}  // namespace header

constexpr unsigned char magic_scrs[4] = {'S', 'C', 'R', 'S'};
constexpr std::uint8_t empty_slot = 0;
constexpr std::uint8_t flag_loop = 0x01, flag_stereo = 0x02, flag_16bit = 0x04;
constexpr int pointer_unit = 16;
constexpr std::int32_t full_sample_volume = 64;

// Right-hand values pass through this buffer on their way into the frames.
constexpr std::size_t right_channel_chunk = 4096;

unsigned word_at(const unsigned char *bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8;
}

std::uint32_t long_at(const unsigned char *bytes, std::size_t offset) {
    return word_at(bytes, offset) | static_cast<std::uint32_t>(word_at(bytes, offset + 2)) << 16;
}

// Moves the first n values of `values` to the even slots of 2n values,
// making room for the right channel in the odd ones. Backwards, so that no
// value is overwritten before it has moved.
void spread_left_values(unsigned char *values, std::size_t n, std::size_t value_size) {
    for (std::size_t i = n; i-- > 1;) std::memcpy(values + 2 * i * value_size, values + i * value_size, value_size);
}

bool read_right_values(unsigned char *frames, std::size_t n, std::size_t value_size, veskfile *f) {
    unsigned char chunk[right_channel_chunk];
    const std::size_t per_chunk = right_channel_chunk / value_size;
    for (std::size_t first = 0; first < n; first += per_chunk) {
        const std::size_t count = n - first < per_chunk ? n - first : per_chunk;
        const long bytes = static_cast<long>(count * value_size);
        if (veskfile_getnc(chunk, bytes, f) != bytes) return false;
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(frames + (2 * (first + i) + 1) * value_size, chunk + i * value_size, value_size);
    }
    return true;
}

// 16-bit values arrive as little-endian byte pairs; unsigned ones become
// signed by flipping their top bit (adding half the range).
void finish_values(vesk_it_sample *sample, std::size_t n_values, bool signed_data) {
    if (sample->flags & VESK_IT_SAMPLE_16BIT) {
        auto *bytes = static_cast<unsigned char *>(sample->data);
        const std::uint16_t flip = signed_data ? 0 : 0x8000;
        for (std::size_t i = 0; i < n_values; ++i) {
            const auto value = static_cast<std::uint16_t>((word_at(bytes, 2 * i)) ^ flip);
            std::memcpy(bytes + 2 * i, &value, sizeof value);
        }
    } else if (!signed_data) {
        auto *bytes = static_cast<unsigned char *>(sample->data);
        for (std::size_t i = 0; i < n_values; ++i) bytes[i] ^= 0x80;
    }
}

}  // namespace

bool s3m_read_sample_header(vesk_it_sample *sample, s3m_sample_data_ref *ref, veskfile *f) {
    unsigned char bytes[header::size_before_magic];
    if (veskfile_getnc(bytes, header::size_before_magic, f) != static_cast<long>(header::size_before_magic))
        return false;
    const std::uint8_t type = bytes[header::type];
    std::memcpy(sample->filename, bytes + header::filename, header::filename_size);
    sample->filename[header::filename_size] = '\0';
    const std::uint32_t length = long_at(bytes, header::length);
    const std::uint32_t loop_start = long_at(bytes, header::loop_start);
    const std::uint32_t loop_end = long_at(bytes, header::loop_end);
    // With a 32-bit long, values from 2^31 wrap to negative numbers here;
    // such a sample could never be read, and the read fails below.
    sample->length = static_cast<long>(length);
    sample->loop_start = static_cast<long>(loop_start);
    sample->loop_end = static_cast<long>(loop_end);
    sample->default_volume = bytes[header::volume];
    if (bytes[header::packing] != 0) return false;  // packed sample data cannot be read
    const std::uint8_t file_flags = bytes[header::flags];
    sample->C5_speed = static_cast<long>(2 * static_cast<unsigned long>(long_at(bytes, header::c2_speed)));
    std::memcpy(sample->name, bytes + header::name, header::name_size);
    sample->name[header::name_size] = '\0';

    const unsigned long data_pointer = static_cast<unsigned long>(bytes[header::data_pointer_high]) << 16 |
                                       word_at(bytes, header::data_pointer);
    ref->data_offset = static_cast<long>(data_pointer * pointer_unit);  // below 2^28
    ref->stored_length = length;
    ref->frames = 0;
    if (type == empty_slot) {
        sample->flags = 0;
        return true;
    }

    // Every other type carries "SCRS"; AdLib instruments carry their own
    // magic, which rejects the file.
    unsigned char magic[4];
    if (veskfile_getnc(magic, sizeof magic, f) != static_cast<long>(sizeof magic)) return false;
    if (std::memcmp(magic, magic_scrs, sizeof magic) != 0) return false;
    sample->global_volume = full_sample_volume;
    sample->flags = VESK_IT_SAMPLE_EXISTS;
    if (file_flags & flag_loop) sample->flags |= VESK_IT_SAMPLE_LOOP;
    if (file_flags & flag_stereo) sample->flags |= VESK_IT_SAMPLE_STEREO;
    if (file_flags & flag_16bit) sample->flags |= VESK_IT_SAMPLE_16BIT;
    sample->default_pan = 0;
    sample->vibrato_speed = sample->vibrato_depth = sample->vibrato_rate = sample->vibrato_waveform = 0;

    std::uint32_t frames = length;
    if (length == 0) {
        sample->flags &= ~VESK_IT_SAMPLE_EXISTS;
    } else if (sample->flags & VESK_IT_SAMPLE_LOOP) {
        if (loop_end > length || loop_start >= loop_end)
            sample->flags &= ~VESK_IT_SAMPLE_LOOP;
        else
            frames = loop_end;  // the frames after the loop never sound
    }
    constexpr unsigned long most_frames = std::numeric_limits<long>::max();
    if ((sample->flags & VESK_IT_SAMPLE_EXISTS) && frames > most_frames) return false;  // more than a position counts
    sample->length = static_cast<long>(frames);
    ref->frames = frames;
    return true;
}

bool s3m_read_sample_data(vesk_it_sample *sample, const s3m_sample_data_ref &ref, bool signed_data,
                          veskfile *f) {
    const std::size_t value_size = sample->flags & VESK_IT_SAMPLE_16BIT ? 2 : 1;
    const bool stereo = sample->flags & VESK_IT_SAMPLE_STEREO;
    const std::size_t n = ref.frames;
    std::size_t n_values;
    if (!checked_multiply(n, stereo ? 2 : 1, n_values)) return false;
    sample_data data(sample, value_size, n_values);
    // The left (or only) channel's values arrive first, into the block's start.
    if (!data.read(0, n, f)) return false;

    if (stereo) {
        // The left channel's run in the file holds the stored length; the
        // values past the kept frames are skipped.
        const std::uint64_t skipped = static_cast<std::uint64_t>(ref.stored_length - n) * value_size;
        if (skipped > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return false;
        if (veskfile_skip(f, static_cast<long>(skipped))) return false;
        void *frames = data.reserve(n_values);
        if (!frames) return false;
        spread_left_values(static_cast<unsigned char *>(frames), n, value_size);
        if (!read_right_values(static_cast<unsigned char *>(frames), n, value_size, f)) return false;
    }
    finish_values(sample, n_values, signed_data);
    return true;
}

}  // namespace vesk
