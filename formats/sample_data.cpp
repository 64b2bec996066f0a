#include "formats/sample_data.h"

#include <cstring>

#include "core/memory.h"

namespace vesk {
namespace {

// The first block of a sample longer than this: half a mebibyte, so a short
// file that claims a huge sample never costs a mebibyte.
constexpr std::size_t first_block_bytes = std::size_t{1} << 19;
// No single read asks for more than this, whatever the width of long.
constexpr std::size_t largest_read = std::size_t{1} << 30;

}  // namespace

sample_data::sample_data(vesk_it_sample *sample, std::size_t value_size, std::size_t total)
    : sample_(sample), value_size_(value_size), total_(total) {
    std::size_t bytes;
    valid_ = value_size > 0 && checked_multiply(total, value_size, bytes);
}

void *sample_data::reserve(std::size_t values) {
    if (!valid_ || values > total_) return nullptr;
    if (values <= capacity_ && sample_->data) return sample_->data;
    std::size_t grown = capacity_ > total_ / 2 ? total_ : capacity_ * 2;
    const std::size_t first_block = first_block_bytes / value_size_;
    if (grown < first_block) grown = first_block;
    if (grown < values) grown = values;
    if (grown > total_) grown = total_;
    // grown <= total_, whose size was checked to fit.
    const std::size_t bytes = grown * value_size_, kept = capacity_ * value_size_;
    void *block = reallocate(sample_->data, bytes > 0 ? bytes : 1);
    if (!block) return nullptr;
    std::memset(static_cast<unsigned char *>(block) + kept, 0, bytes - kept);
    sample_->data = block;
    capacity_ = grown;
    return block;
}

bool sample_data::read(std::size_t first, std::size_t count, veskfile *f) {
    if (!valid_ || first > total_ || count > total_ - first) return false;
    const std::size_t end = first + count;
    std::size_t done = first;
    while (done < end) {
        // One more value than has arrived: the block grows by its own rule.
        auto *block = static_cast<unsigned char *>(reserve(done + 1));
        if (!block) return false;
        const std::size_t upto = capacity_ < end ? capacity_ : end;
        unsigned char *out = block + done * value_size_;
        for (std::size_t left = (upto - done) * value_size_; left > 0;) {
            const std::size_t piece = left < largest_read ? left : largest_read;
            if (veskfile_getnc(out, static_cast<long>(piece), f) != static_cast<long>(piece)) return false;
            out += piece;
            left -= piece;
        }
        done = upto;
    }
    return true;
}

void sample_data::shrink(std::size_t values) {
    if (values >= capacity_ || !sample_->data) return;
    // values < capacity_, whose size was checked to fit.
    void *block = reallocate(sample_->data, values > 0 ? values * value_size_ : 1);
    if (!block) return;
    sample_->data = block;
    capacity_ = values;
}

}  // namespace vesk
