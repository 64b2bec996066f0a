// A sample's data block, shared by every reader.
//
// The block grows as the stream actually delivers values, so a header that
// claims far more than the file holds costs a small allocation and a failed
// read, never a huge one: first half a mebibyte, then twice the block each
// time, never more than the sample's claimed size. Every size product is
// checked. The grown part of the block is always zero-filled, so values that
// a reader leaves unwritten read as silence.
#pragma once
#include "vesk.h"

#include <cstddef>

namespace vesk {

// Storage that a decoder grows as it goes: returns an array holding at least
// `values` values (it may move the earlier ones; new values are 0), or null.
class sample_storage {
public:
    virtual void *reserve(std::size_t values) = 0;

protected:
    ~sample_storage() = default;
};

// The data block of `sample`, up to `total` values of `value_size` bytes.
// The sample owns the block from its first allocation on, so every failure
// path frees it with the model; a block that was never needed stays null.
class sample_data final : public sample_storage {
public:
    sample_data(vesk_it_sample *sample, std::size_t value_size, std::size_t total);

    // False when the whole sample could not be addressed; every reserve and
    // read then fails.
    bool valid() const { return valid_; }

    // Null when `values` exceeds the total or memory runs out.
    void *reserve(std::size_t values) override;

    // Reads `count` values in the file's byte order from the stream into
    // values [first, first + count), growing the block only as far as the
    // bytes arrived so far justify. False on a short stream or want of memory.
    bool read(std::size_t first, std::size_t count, veskfile *f);

    // Gives back the room past the first `values` values, for a sample whose
    // data ended early; the block stays as it is if it cannot move.
    void shrink(std::size_t values);

private:
    vesk_it_sample *sample_;
    std::size_t value_size_;
    std::size_t total_;
    std::size_t capacity_ = 0;
    bool valid_;
};

}  // namespace vesk
