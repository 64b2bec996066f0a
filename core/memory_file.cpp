// The memory back end: a stream over a block that the host owns. The block
// is never copied and never written.
#include <cstring>

#include "core/memory.h"
#include "vesk.h"

namespace vesk {
namespace {

struct memory_file {
    const unsigned char *cursor;  // next unread byte of the host's block
    long left;                    // bytes from cursor to the end of the block, 0 or more
};

// Refuses a skip past the end, and a negative one that would move before
// the start, without moving.
int memory_skip(void *handle, long n) {
    auto *m = static_cast<memory_file *>(handle);
    if (n < 0 || m->left < n) return -1;
    m->cursor += n;
    m->left -= n;
    return 0;
}

int memory_getc(void *handle) {
    auto *m = static_cast<memory_file *>(handle);
    if (m->left <= 0) return -1;
    --m->left;
    return *m->cursor++;
}

long memory_getnc(void *buffer, long n, void *handle) {
    auto *m = static_cast<memory_file *>(handle);
    long count = m->left <= n ? m->left : n;
    if (count <= 0) return 0;
    std::memcpy(buffer, m->cursor, static_cast<std::size_t>(count));
    m->cursor += count;
    m->left -= count;
    return count;
}

void memory_close(void *handle) { release(handle); }

const veskfile_system memory_vfs = {nullptr, memory_skip, memory_getc, memory_getnc, memory_close};

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" VESK_API veskfile *veskfile_open_memory(const void *data, long size) {
    if (size < 0 || (!data && size > 0)) return nullptr;
    auto *m = static_cast<memory_file *>(allocate(sizeof(memory_file)));
    if (!m) return nullptr;
    m->cursor = static_cast<const unsigned char *>(data);
    m->left = size;
    // veskfile_open_ex closes the handle (freeing m) when it fails.
    return veskfile_open_ex(m, &memory_vfs);
}
