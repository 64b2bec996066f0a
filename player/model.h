// The player's own records beside a module model: where each row of each
// pattern begins, so that entering a pattern at any row, or moving on to the
// next row, costs the same whatever the pattern holds.
//
// Every model is the first member of an it_model, which the readers allocate
// with it_new_model; the index is built once the model is complete
// (it_index_rows) and only read after that, so renderers on several threads
// share it like the rest of the model.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace vesk {

// The rows of one pattern in the index.
struct it_indexed_pattern {
    uint32_t first;  // the pattern's row 0 in it_row_index::row_ends
    // Rows stored: those the pattern plays, up to the row after its last
    // end-of-row marker (the later rows hold no events).
    uint32_t rows;
};

struct it_row_index {
    int32_t n_patterns;  // the model's first n_patterns are indexed
    it_indexed_pattern *patterns;
    // Per stored row, the offset in the pattern's events of the marker that
    // ends it, or n_entries for a last row without one.
    uint32_t *row_ends;
};

struct it_model {
    vesk_it_sigdata sigdata;  // the public record
    it_row_index rows;        // owned; empty until indexed (or for want of memory)
};

inline it_model &it_model_of(vesk_it_sigdata *sigdata) { return *reinterpret_cast<it_model *>(sigdata); }
inline const it_model &it_model_of(const vesk_it_sigdata *sigdata) {
    return *reinterpret_cast<const it_model *>(sigdata);
}

// A zeroed model record with room for the player's records; null for want of
// memory. Freed with _vesk_it_unload_sigdata.
vesk_it_sigdata *it_new_model();

// Builds the row index of every pattern, replacing one built before; false
// for want of memory, which leaves the model without an index (rows are then
// found by walking the events).
bool it_index_rows(vesk_it_sigdata *sigdata);

// The rows a pattern plays: its n_rows, and at least its first row.
inline int64_t it_rows_played(const vesk_it_pattern &pattern) { return pattern.n_rows > 1 ? pattern.n_rows : 1; }

// Row `row` of pattern `number`: its events [first, end). A row past the
// pattern's last marker, and every row of a pattern without events, holds
// none (first == end, null for a pattern without an event array). Walks the
// events, counting the steps into `walked`, only when the pattern has no
// index.
struct it_row_span {
    const vesk_it_entry *first;
    const vesk_it_entry *end;
};
it_row_span it_find_row(const vesk_it_sigdata *sigdata, int32_t number, int32_t row, int64_t &walked);

}  // namespace vesk
