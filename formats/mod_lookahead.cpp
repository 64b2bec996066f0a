// The MOD reader's look-ahead stream. A MOD file names its layout in a
// signature at byte 1080, after the header it describes, and streams only go
// forward; so the reader reads the first 1084 bytes into a buffer, looks at
// the signature, and parses through this back end, which serves the
// buffered bytes once and then reads on from the host's stream. The buffer
// is freed as soon as its last byte has been served. The host's stream is
// never closed or moved back.
#include <cstring>

#include "core/memory.h"
#include "formats/mod_reader.h"

namespace vesk {
namespace {

void drop_buffer(buffer_mod_file *m) {
    release(m->buffer);
    m->buffer = nullptr;
}

int buffer_mod_skip(void *handle, long n) {
    auto *m = static_cast<buffer_mod_file *>(handle);
    // A skip backwards would move before the buffered bytes; the stream
    // layer hands such counts on unchanged, so refuse them here.
    if (n < 0) return -1;
    if (!m->buffer) return veskfile_skip(m->wrapped, n);
    const long left = m->size - m->pos;
    if (n < left) {
        m->pos += n;
        return 0;
    }
    drop_buffer(m);
    // A skip that ends with the buffer asks nothing of the host's stream,
    // which may have ended there.
    return n == left ? 0 : veskfile_skip(m->wrapped, n - left);
}

int buffer_mod_getc(void *handle) {
    auto *m = static_cast<buffer_mod_file *>(handle);
    if (!m->buffer) return veskfile_getc(m->wrapped);
    const int byte = m->buffer[m->pos++];
    if (m->pos >= m->size) drop_buffer(m);
    return byte;
}

long buffer_mod_getnc(void *destination, long n, void *handle) {
    auto *m = static_cast<buffer_mod_file *>(handle);
    if (n <= 0) return 0;
    if (!m->buffer) return veskfile_getnc(destination, n, m->wrapped);
    const long left = m->size - m->pos;
    if (left > n) {
        std::memcpy(destination, m->buffer + m->pos, static_cast<std::size_t>(n));
        m->pos += n;
        return n;
    }
    std::memcpy(destination, m->buffer + m->pos, static_cast<std::size_t>(left));
    drop_buffer(m);
    const long more = veskfile_getnc(static_cast<unsigned char *>(destination) + left, n - left, m->wrapped);
    return left + (more > 0 ? more : 0);
}

void buffer_mod_close(void *handle) {
    auto *m = static_cast<buffer_mod_file *>(handle);
    release(m->buffer);
    release(m);
}

}  // namespace

veskfile *buffer_mod_open(veskfile *host, unsigned char signature[4], bool *has_signature) {
    *has_signature = false;
    auto *m = static_cast<buffer_mod_file *>(allocate(sizeof(buffer_mod_file)));
    if (!m) return nullptr;
    m->buffer = static_cast<unsigned char *>(allocate(buffer_mod_lookahead_size));
    if (!m->buffer) {
        release(m);
        return nullptr;
    }
    // A host stream shorter than the look-ahead fails here, so any read past
    // the bytes that did arrive fails too.
    const long got = veskfile_getnc(m->buffer, buffer_mod_lookahead_size, host);
    m->size = got > 0 ? got : 0;
    if (m->size == 0) drop_buffer(m);
    if (m->size == buffer_mod_lookahead_size) {
        std::memcpy(signature, m->buffer + buffer_mod_signature_offset, 4);
        *has_signature = true;
    }
    m->pos = 0;
    m->wrapped = host;
    // On failure veskfile_open_ex has closed the handle, freeing both blocks.
    return veskfile_open_ex(m, &buffer_mod_vfs);
}

}  // namespace vesk

extern "C" {

// Declared (and exported) in vesk_formats.h; its handle is the reader's own.
const veskfile_system buffer_mod_vfs = {nullptr, vesk::buffer_mod_skip, vesk::buffer_mod_getc, vesk::buffer_mod_getnc,
                                        vesk::buffer_mod_close};

}  // extern "C"
