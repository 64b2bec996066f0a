// IT sample headers and sample data.
//
// Sample header, 80 bytes:
//   0 "IMPS"  4 file name[13]  17 global volume  18 flags  19 default volume
//   20 name[26]  46 conversion (bit 0 signed, bit 1 big-endian 16-bit)
//   47 default pan  48 length  52 loop start  56 loop end  60 C5 speed
//   64 sustain loop start  68 sustain loop end  72 data offset
//   76 vibrato speed  77 depth  78 rate  79 waveform
// Lengths and loop points count sample values (32-bit, little-endian).
#include <cstring>

#include "core/memory.h"
#include "formats/it_decompress.h"
#include "formats/it_reader.h"
#include "formats/sample_data.h"

namespace vesk {
namespace {

namespace header {
constexpr std::size_t size = 80;
constexpr std::size_t filename = 4, global_volume = 17, flags = 18, default_volume = 19, name = 20,
                      conversion = 46, default_pan = 47, length = 48, loop_start = 52,
                      loop_end = 56, C5_speed = 60, sus_loop_start = 64, sus_loop_end = 68,
                      data_offset = 72, vibrato_speed = 76, vibrato_depth = 77,
                      vibrato_rate = 78, vibrato_waveform = 79;
}  // namespace header

constexpr std::uint32_t magic_imps = 0x494D5053;  // "IMPS"
constexpr int conversion_signed = 0x01;
constexpr int conversion_big_endian = 0x02;

// Samples of 2^31 values or more are refused.
constexpr std::uint32_t max_sample_values = 0x7FFFFFFF;

std::uint32_t long_at(const unsigned char *bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void validate_loops(vesk_it_sample *sample) {
    // Compared as the file's unsigned 32-bit values.
    auto value = [](long field) { return static_cast<std::uint32_t>(field); };
    const std::uint32_t length = value(sample->length);
    if (value(sample->loop_end) > length || value(sample->loop_start) >= value(sample->loop_end))
        sample->flags &= ~VESK_IT_SAMPLE_LOOP;
    if (value(sample->sus_loop_end) > length ||
        value(sample->sus_loop_start) >= value(sample->sus_loop_end))
        sample->flags &= ~VESK_IT_SAMPLE_SUS_LOOP;
}

// Plain 16-bit data arrive as byte pairs in the file's order.
void arrange_words(std::int16_t *values, std::size_t n, bool big_endian) {
    auto *bytes = reinterpret_cast<unsigned char *>(values);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned first = bytes[2 * i], second = bytes[2 * i + 1];
        const auto value = static_cast<std::uint16_t>(big_endian ? first << 8 | second
                                                                 : second << 8 | first);
        std::memcpy(values + i, &value, sizeof value);
    }
}

// Unsigned values become signed by flipping the top bit (adding half the
// range modulo the width).
void make_signed(vesk_it_sample *sample, std::size_t n) {
    if (sample->flags & VESK_IT_SAMPLE_16BIT) {
        auto *values = static_cast<std::uint16_t *>(sample->data);
        for (std::size_t i = 0; i < n; ++i) values[i] ^= 0x8000;
    } else {
        auto *values = static_cast<std::uint8_t *>(sample->data);
        for (std::size_t i = 0; i < n; ++i) values[i] ^= 0x80;
    }
}

}  // namespace

bool it_read_sample_header(vesk_it_sample *sample, it_sample_header_extra *extra, veskfile *f) {
    unsigned char bytes[header::size];
    if (static_cast<std::uint32_t>(veskfile_mgetl(f)) != magic_imps || veskfile_error(f))
        return false;
    if (veskfile_getnc(reinterpret_cast<char *>(bytes + 4), header::size - 4, f) !=
        static_cast<long>(header::size - 4))
        return false;

    std::memcpy(sample->filename, bytes + header::filename, 13);
    sample->filename[13] = 0;
    sample->global_volume = bytes[header::global_volume];
    sample->flags = bytes[header::flags];
    sample->default_volume = bytes[header::default_volume];
    std::memcpy(sample->name, bytes + header::name, 26);
    sample->name[26] = 0;
    extra->conversion = bytes[header::conversion];
    sample->default_pan = bytes[header::default_pan];

    std::uint32_t length = long_at(bytes, header::length);
    std::uint32_t loop_start = long_at(bytes, header::loop_start);
    std::uint32_t loop_end = long_at(bytes, header::loop_end);
    std::uint32_t C5_speed = long_at(bytes, header::C5_speed);
    std::uint32_t sus_loop_start = long_at(bytes, header::sus_loop_start);
    std::uint32_t sus_loop_end = long_at(bytes, header::sus_loop_end);
    if (sample->flags & VESK_IT_SAMPLE_STEREO) {
        // The header counts the values of both channels; the model counts frames.
        length >>= 1;
        loop_start >>= 1;
        loop_end >>= 1;
        C5_speed >>= 1;
        sus_loop_start >>= 1;
        sus_loop_end >>= 1;
    }
    sample->length = static_cast<long>(length);
    sample->loop_start = static_cast<long>(loop_start);
    sample->loop_end = static_cast<long>(loop_end);
    sample->C5_speed = static_cast<long>(C5_speed);
    sample->sus_loop_start = static_cast<long>(sus_loop_start);
    sample->sus_loop_end = static_cast<long>(sus_loop_end);

    // The decoders give one channel: a compressed stereo sample stays silent.
    if ((sample->flags & VESK_IT_SAMPLE_COMPRESSED) && (sample->flags & VESK_IT_SAMPLE_STEREO))
        sample->flags &= ~VESK_IT_SAMPLE_EXISTS;

    if (sample->flags & VESK_IT_SAMPLE_EXISTS) {
        if (length == 0) {
            sample->flags &= ~VESK_IT_SAMPLE_EXISTS;
        } else {
            if (length > max_sample_values) return false;
            validate_loops(sample);
            // Nothing after the loops is ever played: the sample is cut there.
            if (sample->flags & VESK_IT_SAMPLE_LOOP) {
                if ((sample->flags & VESK_IT_SAMPLE_SUS_LOOP) && sus_loop_end >= loop_end)
                    sample->length = sample->sus_loop_end;
                else
                    sample->length = sample->loop_end;
            }
        }
    }

    const std::uint32_t data_offset = long_at(bytes, header::data_offset);
    extra->data_offset = data_offset > 0x7FFFFFFF ? -1 : static_cast<long>(data_offset);
    sample->vibrato_speed = bytes[header::vibrato_speed];
    sample->vibrato_depth = bytes[header::vibrato_depth];
    sample->vibrato_rate = bytes[header::vibrato_rate];
    sample->vibrato_waveform = bytes[header::vibrato_waveform];
    return true;
}

bool it_read_sample_data(vesk_it_sample *sample, int conversion, int compatible_version,
                         veskfile *f) {
    const bool wide = sample->flags & VESK_IT_SAMPLE_16BIT;
    const std::size_t value_size = wide ? 2 : 1;
    const std::size_t channels = sample->flags & VESK_IT_SAMPLE_STEREO ? 2 : 1;
    std::size_t n;
    if (!checked_multiply(static_cast<std::size_t>(sample->length), channels, n)) return false;
    sample_data storage(sample, value_size, n);
    if (!storage.valid()) return false;

    if (sample->flags & VESK_IT_SAMPLE_COMPRESSED) {
        const it_decompress_result result =
            wide ? it_decompress_16bit(storage, n, compatible_version, f)
                 : it_decompress_8bit(storage, n, compatible_version, f);
        if (result.out_of_memory || veskfile_error(f)) return false;
        if (result.covered < n) {
            // Decoding stopped early (an invalid width, no memory for a
            // block, or a block with fewer bits than values) on a sound
            // stream: the data end where the blocks that could be read end,
            // and loops past that end are dropped.
            sample->length = static_cast<long>(result.covered);
            if (result.covered == 0) {
                release(sample->data);
                sample->data = nullptr;
                sample->flags &= ~VESK_IT_SAMPLE_EXISTS;
                return true;
            }
            validate_loops(sample);
            storage.shrink(result.covered);
            n = result.covered;
        }
    } else {
        if (!storage.read(0, n, f)) return false;
        if (wide)
            arrange_words(static_cast<std::int16_t *>(sample->data), n,
                          conversion & conversion_big_endian);
    }
    if (!(conversion & conversion_signed)) make_signed(sample, n);
    return true;
}

}  // namespace vesk
