#include "support/it_fixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace it_fixture {

void put_byte(bytes &out, unsigned value) { out.push_back(static_cast<unsigned char>(value)); }

void put_word(bytes &out, unsigned value) {
    put_byte(out, value & 0xFF);
    put_byte(out, (value >> 8) & 0xFF);
}

void put_long(bytes &out, std::uint32_t value) {
    put_word(out, value & 0xFFFF);
    put_word(out, value >> 16);
}

void put_big_long(bytes &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) put_byte(out, (value >> shift) & 0xFF);
}

void put_text(bytes &out, const std::string &text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put_byte(out, i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

void put_bytes(bytes &out, const bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

void patch_long(bytes &out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

memory_stream::memory_stream(const bytes &data) : data_(data) {
    stream_ = veskfile_open_memory(data_.empty() ? nullptr : data_.data(), static_cast<long>(data_.size()));
    if (!stream_) throw std::runtime_error("no memory stream");
}

memory_stream::~memory_stream() { veskfile_close(stream_); }

void bit_writer::put(std::uint32_t value, int width) {
    for (int bit = 0; bit < width; ++bit) {
        if (used_ == 8) {
            data_.push_back(0);
            used_ = 0;
        }
        if (value >> bit & 1) data_.back() = static_cast<unsigned char>(data_.back() | 1 << used_);
        ++used_;
    }
}

block_encoder::block_encoder(int value_bits) : value_bits_(value_bits), width_(value_bits + 1) {}

namespace {
// The code range that changes the width at widths 7 to value_bits.
int change_border(int value_bits, int width) {
    return (((1 << value_bits) - 1) >> (value_bits + 1 - width)) - value_bits / 2;
}
}  // namespace

void block_encoder::change_width(int new_width) {
    const int w = width_;
    const int t = new_width < w ? new_width : new_width - 1;
    if (w >= 1 && w <= 6) {
        bits_.put(1u << (w - 1), w);
        bits_.put(static_cast<std::uint32_t>(t - 1), value_bits_ == 8 ? 3 : 4);
    } else if (w > 6 && w <= value_bits_) {
        bits_.put(static_cast<std::uint32_t>(change_border(value_bits_, w) + t), w);
    } else if (w == value_bits_ + 1) {
        bits_.put((1u << value_bits_) | ((new_width - 1) & 0xFF), w);
    } else {
        throw std::logic_error("no width change from this width");
    }
    width_ = new_width;
}

bool fits_at(int value_bits, int width, int delta) {
    const int w = width;
    if (w == 0) return delta == 0;
    if (w <= 6) return delta > -(1 << (w - 1)) && delta < (1 << (w - 1));
    if (w <= value_bits) {
        if (w < value_bits && (delta < -(1 << (w - 1)) || delta >= (1 << (w - 1)))) return false;
        const int code = delta & ((1 << w) - 1);
        const int border = change_border(value_bits, w);
        return !(code > border && code <= border + value_bits);
    }
    return w == value_bits + 1;
}

bool block_encoder::fits(int delta) const { return fits_at(value_bits_, width_, delta); }

void block_encoder::put_value(int delta) {
    if (!fits(delta)) throw std::logic_error("value does not fit the width");
    // At the starting width the top bit marks a width change: values leave it clear.
    const int value_width = width_ == value_bits_ + 1 ? value_bits_ : width_;
    bits_.put(static_cast<std::uint32_t>(delta) & ((1u << value_width) - 1), width_);
}

bytes block_encoder::finish() const {
    bytes block;
    const bytes codes = bits_.finish();
    put_word(block, static_cast<unsigned>(codes.size()));
    put_bytes(block, codes);
    return block;
}

bytes compress(const std::vector<int> &values, int value_bits, bool double_integration,
               unsigned seed) {
    std::mt19937 random(seed);
    const std::size_t per_block = value_bits == 8 ? 0x8000 : 0x4000;
    const int range = 1 << value_bits;
    auto wrap = [&](int v) {
        v &= range - 1;
        return v >= range / 2 ? v - range : v;
    };
    bytes out;
    for (std::size_t start = 0; start < values.size(); start += per_block) {
        const std::size_t end = std::min(values.size(), start + per_block);
        block_encoder encoder(value_bits);
        int previous = 0, previous_first = 0;
        for (std::size_t i = start; i < end; ++i) {
            const int first = wrap(values[i] - previous);
            const int delta = double_integration ? wrap(first - previous_first) : first;
            previous = values[i];
            previous_first = first;
            // Now and then, or when the value does not fit, move to another
            // width that holds it.
            const bool fits = encoder.fits(delta);
            if (!fits || random() % 4 == 0) {
                std::vector<int> choices;
                for (int w = 1; w <= value_bits + 1; ++w)
                    if (w != encoder.width() && fits_at(value_bits, w, delta)) choices.push_back(w);
                if (!choices.empty()) encoder.change_width(choices[random() % choices.size()]);
            }
            encoder.put_value(delta);
        }
        put_bytes(out, encoder.finish());
    }
    return out;
}

}  // namespace it_fixture
