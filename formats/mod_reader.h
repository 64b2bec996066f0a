// The MOD reader's internal steps, shared by its source files:
//   mod_lookahead.cpp  the look-ahead stream (buffer_mod_vfs) that serves the
//                      first 1084 bytes again after the signature was read
//   mod_read.cpp       signature, header, patterns, sample data, the entry
//                      points
#pragma once
#include <cstddef>
#include <cstdint>

#include "vesk.h"

namespace vesk {

// The look-ahead back end's handle: the bytes read ahead of the parse, then
// the host's stream.
struct buffer_mod_file {
    // The look-ahead bytes (from vesk::allocate), or null once they have all
    // been served or none were read; freed by the back end.
    unsigned char *buffer;
    long pos;            // buffered bytes served so far
    long size;           // bytes the buffer holds, 1084 at most
    veskfile *wrapped;   // the host's stream, read on after the buffer; never closed
};

// How many bytes are read ahead: the signature ends at byte 1084.
constexpr long buffer_mod_lookahead_size = 1084;
constexpr long buffer_mod_signature_offset = 1080;

// Opens the look-ahead stream over the host's stream: reads up to 1084 bytes
// ahead and copies the four signature bytes into `signature` when all 1084
// arrived (`has_signature`). Null when memory runs out; the host's stream
// is never closed.
veskfile *buffer_mod_open(veskfile *host, unsigned char signature[4], bool *has_signature);

// The file's layout as the signature tells it.
struct mod_kind {
    int n_samples;   // 15 or 31 sample headers
    int n_channels;  // 1 to 39
    bool flt8;       // 8-channel patterns stored as two 4-channel halves
};

// Looks the signature up (null: the file has none).
mod_kind mod_kind_of(const unsigned char *signature);

// The note of an Amiga period (1 to 4095), 0 to 119; 60 is period 214.
int mod_period_to_note(int period);

// C5 speed of a sample from its finetune byte (only the low nibble, -8 to 7).
long mod_finetune_to_c5_speed(int finetune_byte);

// Builds a model from the host's stream, or null after freeing everything
// it built. The order list is not repaired.
vesk_it_sigdata *mod_read_sigdata(veskfile *host);

}  // namespace vesk
