// The byte-stream layer: dispatches to a back end's table, counts the bytes
// consumed and turns the first failure of any read or skip into a failed
// state (pos -1) that lasts until the stream is closed. It holds no buffer
// and never asks a back end where it is.
#include <climits>
#include <cstdint>

#include "core/memory.h"
#include "vesk.h"

namespace vesk {
namespace {

// The table that veskfile_open uses; replaced by each registration.
const veskfile_system *registered_vfs = nullptr;

bool failed(const veskfile *f) { return f->pos < 0; }

// The back end's getc, called with its name in parentheses so that a
// function-like getc macro of the C library cannot take it over.
int backend_getc(veskfile *f) { return (f->vfs->getc)(f->file); }

// Positions are limited to LONG_MAX: a read or skip that would pass it fails
// the stream instead of overflowing the count.
bool position_has_room(const veskfile *f, long count) { return count <= LONG_MAX - f->pos; }

void fail(veskfile *f) { f->pos = -1; }

// Reads `count` bytes with getc into bytes[]; on the first negative byte the
// stream fails and that value is returned (the bytes read so far are
// dropped), else 0 and pos advances by count.
int read_bytes(veskfile *f, int count, int *bytes) {
    if (failed(f)) return -1;
    if (!position_has_room(f, count)) {
        fail(f);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        int byte = backend_getc(f);
        if (byte < 0) {
            fail(f);
            return byte;
        }
        bytes[i] = byte;
    }
    f->pos += count;
    return 0;
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API void register_veskfile_system(const veskfile_system *vfs) { registered_vfs = vfs; }

VESK_API veskfile *veskfile_open(const char *filename) {
    auto *f = static_cast<veskfile *>(allocate(sizeof(veskfile)));
    if (!f) return nullptr;
    const veskfile_system *vfs = registered_vfs;
    if (!vfs || !vfs->open) {
        release(f);
        return nullptr;
    }
    void *file = vfs->open(filename);
    if (!file) {
        release(f);
        return nullptr;
    }
    f->vfs = vfs;
    f->file = file;
    f->pos = 0;
    return f;
}

VESK_API veskfile *veskfile_open_ex(void *file, const veskfile_system *vfs) {
    auto *f = static_cast<veskfile *>(allocate(sizeof(veskfile)));
    if (!f) {
        // The handle is consumed whether or not the stream could be made.
        if (vfs && vfs->close) vfs->close(file);
        return nullptr;
    }
    f->vfs = vfs;
    f->file = file;
    f->pos = 0;
    return f;
}

VESK_API long veskfile_pos(veskfile *f) { return f->pos; }

VESK_API int veskfile_skip(veskfile *f, long n) {
    if (failed(f)) return -1;
    // No stream moves before its start, and not every back end can go
    // backward at all: a negative count fails the stream.
    if (n < 0 || !position_has_room(f, n)) {
        fail(f);
        return -1;
    }
    f->pos += n;
    if (f->vfs->skip) {
        int result = f->vfs->skip(f->file, n);
        if (result != 0) fail(f);
        return result;
    }
    for (long i = 0; i < n; ++i) {
        int byte = backend_getc(f);
        if (byte < 0) {
            fail(f);
            return byte;
        }
    }
    return 0;
}

VESK_API int veskfile_getc(veskfile *f) {
    if (failed(f)) return -1;
    if (!position_has_room(f, 1)) {
        fail(f);
        return -1;
    }
    int byte = backend_getc(f);
    if (byte < 0) {
        fail(f);
        return byte;
    }
    ++f->pos;
    return byte;
}

VESK_API int veskfile_igetw(veskfile *f) {
    int b[2];
    if (int result = read_bytes(f, 2, b)) return result;
    return b[0] | b[1] << 8;
}

VESK_API int veskfile_mgetw(veskfile *f) {
    int b[2];
    if (int result = read_bytes(f, 2, b)) return result;
    return b[0] << 8 | b[1];
}

// The 32-bit word is formed unsigned and then taken as the platform's long:
// with a 32-bit long a word whose top bit is set reads negative.
VESK_API long veskfile_igetl(veskfile *f) {
    int b[4];
    if (int result = read_bytes(f, 4, b)) return result;
    auto word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<long>(static_cast<unsigned long>(word));
}

VESK_API long veskfile_mgetl(veskfile *f) {
    int b[4];
    if (int result = read_bytes(f, 4, b)) return result;
    auto word = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
    return static_cast<long>(static_cast<unsigned long>(word));
}

VESK_API unsigned long veskfile_cgetul(veskfile *f) {
    unsigned long number = 0;
    for (;;) {
        int byte = veskfile_getc(f);
        if (byte < 0) return static_cast<unsigned long>(static_cast<long>(byte));
        number = number << 7 | static_cast<unsigned long>(byte & 0x7F);
        if (!(byte & 0x80)) return number;
    }
}

// The sign travels in bit 0 of the stored number: rotating the low 32 bits
// right by one moves it to bit 31.
VESK_API signed long veskfile_cgetsl(veskfile *f) {
    unsigned long number = veskfile_cgetul(f);
    if (failed(f)) return static_cast<long>(number);
    auto low = static_cast<uint32_t>(number);
    auto rotated = static_cast<uint32_t>(low >> 1 | low << 31);
    return static_cast<long>(static_cast<int32_t>(rotated));
}

VESK_API long veskfile_getnc(void *buffer, long n, veskfile *f) {
    if (failed(f)) return -1;
    if (n <= 0) return 0;
    if (!position_has_room(f, n)) {
        fail(f);
        return 0;
    }
    if (f->vfs->getnc) {
        long got = f->vfs->getnc(buffer, n, f->file);
        if (got < n) {
            fail(f);
            return got < 0 ? 0 : got;
        }
        // A back end never copies more than asked; count no more than n.
        f->pos += n;
        return n;
    }
    auto *bytes = static_cast<unsigned char *>(buffer);
    for (long i = 0; i < n; ++i) {
        int byte = backend_getc(f);
        if (byte < 0) {
            fail(f);
            return i;
        }
        bytes[i] = static_cast<unsigned char>(byte);
    }
    f->pos += n;
    return n;
}

VESK_API int veskfile_error(veskfile *f) { return failed(f) ? 1 : 0; }

VESK_API int veskfile_close(veskfile *f) {
    int had_failed = failed(f) ? 1 : 0;
    if (f->vfs && f->vfs->close) f->vfs->close(f->file);
    release(f);
    return had_failed;
}

}  // extern "C"
