/*
 * Serves a byte vector through the library's table of stream callbacks, with the MockStream itself
 * as the handle. A test gets a stream either from open(), which uses the mock's own table, or by a
 * published name through the shared table of mock_named_vfs(). In both cases the slots move the
 * same public cursor, stop at readable_end() and count their calls, failed ones included.
 */
#include "support/mock_stream.h"

#include <cstring>
#include <map>

namespace vesk_test {
namespace {

// The map borrows its mocks; the destructor takes a published one out so that no dangling pointer
// stays behind.
std::map<std::string, MockStream *> &published() {
    static std::map<std::string, MockStream *> streams;
    return streams;
}

// The named table's handle is the mock itself.
void *open_published(const char *name) {
    auto found = published().find(name);
    return found == published().end() ? nullptr : found->second;
}

}  // namespace

MockStream::MockStream(std::vector<unsigned char> bytes, MockStreamOptions options)
    : bytes_(std::move(bytes)), options_(options) {
    // No open slot is needed, since open() passes the handle directly.
    table_.open = nullptr;
    table_.skip = options_.with_skip ? skip_slot : nullptr;
    table_.getc = getc_slot;
    table_.getnc = options_.with_getnc ? getnc_slot : nullptr;
    table_.close = options_.with_close ? close_slot : nullptr;
}

MockStream::~MockStream() {
    if (!published_name_.empty()) published().erase(published_name_);
}

veskfile *MockStream::open() { return veskfile_open_ex(this, &table_); }

void MockStream::publish(const std::string &name) {
    published_name_ = name;
    published()[name] = this;
}

// The first byte that can't be read: for 10 bytes, fail_at 4 gives 4, while 12 or -1 gives 10.
long MockStream::readable_end() const {
    long end = static_cast<long>(bytes_.size());
    return options_.fail_at >= 0 && options_.fail_at < end ? options_.fail_at : end;
}

int MockStream::getc_slot(void *handle) {
    auto *mock = static_cast<MockStream *>(handle);
    ++mock->getc_calls;
    // The cursor stays put on failure, so repeated reads keep failing.
    if (mock->cursor >= mock->readable_end()) return mock->options_.end_value;
    return mock->bytes_[static_cast<std::size_t>(mock->cursor++)];
}

int MockStream::skip_slot(void *handle, long n) {
    auto *mock = static_cast<MockStream *>(handle);
    ++mock->skip_calls;
    // A skip is all or nothing: with 10 readable bytes and the cursor at 8, skipping 2 succeeds,
    // but 3 fails and moves nothing.
    if (n < 0 || n > mock->readable_end() - mock->cursor) return mock->options_.skip_failure;
    mock->cursor += n;
    return 0;
}

long MockStream::getnc_slot(void *buffer, long n, void *handle) {
    auto *mock = static_cast<MockStream *>(handle);
    ++mock->getnc_calls;
    // A forced result leaves both the buffer and the cursor untouched.
    if (mock->options_.getnc_result != -2) return mock->options_.getnc_result;
    long count = mock->readable_end() - mock->cursor;
    if (count > n) count = n;
    if (count <= 0) return 0;
    std::memcpy(buffer, mock->bytes_.data() + mock->cursor, static_cast<std::size_t>(count));
    mock->cursor += count;
    return count;
}

void MockStream::close_slot(void *handle) { ++static_cast<MockStream *>(handle)->close_calls; }

// The with_ options have no effect on this table, but fail_at and the forced results still apply.
const veskfile_system *mock_named_vfs() {
    static const veskfile_system table = {open_published, MockStream::skip_slot, MockStream::getc_slot,
                                          MockStream::getnc_slot, MockStream::close_slot};
    return &table;
}

// Spaces may separate pairs of digits but not split one.
std::vector<unsigned char> hex_bytes(const std::string &hex) {
    std::vector<unsigned char> bytes;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// 0x01020304 is appended as 04 03 02 01.
void append_le32(std::vector<unsigned char> &bytes, unsigned long value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void append_be32(std::vector<unsigned char> &bytes, unsigned long value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

}  // namespace vesk_test
