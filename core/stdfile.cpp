// The stdio back end: two tables over the C library's FILE streams, one that
// opens and closes files by name (registered for veskfile_open) and one that
// reads a FILE the host opened and leaves it open.
#include <cstdio>

#include "vesk.h"

namespace vesk {
namespace {

void *stdfile_open(const char *filename) {
    // Binary mode: no translation of line ends on Windows.
    return std::fopen(filename, "rb");
}

int stdfile_skip(void *handle, long n) { return std::fseek(static_cast<FILE *>(handle), n, SEEK_CUR) != 0; }

int stdfile_getc(void *handle) { return std::fgetc(static_cast<FILE *>(handle)); }

long stdfile_getnc(void *buffer, long n, void *handle) {
    return static_cast<long>(std::fread(buffer, 1, static_cast<std::size_t>(n), static_cast<FILE *>(handle)));
}

void stdfile_close(void *handle) { std::fclose(static_cast<FILE *>(handle)); }

const veskfile_system stdfile_vfs = {stdfile_open, stdfile_skip, stdfile_getc, stdfile_getnc, stdfile_close};
const veskfile_system stdfile_vfs_leave_open = {nullptr, stdfile_skip, stdfile_getc, stdfile_getnc, nullptr};

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API void vesk_register_stdfiles(void) { register_veskfile_system(&stdfile_vfs); }

VESK_API veskfile *veskfile_open_stdfile(FILE *file) {
    if (!file) return nullptr;
    return veskfile_open_ex(file, &stdfile_vfs_leave_open);
}

}  // extern "C"
