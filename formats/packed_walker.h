// A bounds-checked cursor over a block of packed bytes: every read says
// whether the byte was there, so a reader can never step past the block.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vesk {

class packed_walker {
public:
    packed_walker(const unsigned char *data, std::size_t length)
        : cursor_(data), end_(data + length) {}

    bool at_end() const { return cursor_ == end_; }

    // Takes the next byte; false (and nothing taken) at the end.
    bool take(std::uint8_t &byte) {
        if (cursor_ == end_) return false;
        byte = *cursor_++;
        return true;
    }

private:
    const unsigned char *cursor_;
    const unsigned char *end_;
};

}  // namespace vesk
