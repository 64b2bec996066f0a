// The module model's own block (with the player's row index beside it),
// the row index, and freeing the model. Readers build the model block by
// block with vesk::allocate and may fail at any stage, so every pointer
// that has not been filled yet is null and the unload below copes with a
// model in any state of completion.
#include "player/model.h"

#include "core/interface.h"
#include "core/memory.h"
#include "player/internal.h"

namespace vesk {

namespace {

bool ends_row(const vesk_it_entry &entry) { return entry.channel >= VESK_IT_N_CHANNELS; }

void release_index(it_row_index &index) {
    release(index.patterns);
    release(index.row_ends);
    index = {};
}

// The rows of a pattern the index stores: those it plays, up to the row
// after its last marker.
uint32_t stored_rows(const vesk_it_pattern &pattern) {
    if (!pattern.entry || pattern.n_entries <= 0) return 0;
    int64_t markers = 0;
    for (int32_t e = 0; e < pattern.n_entries; ++e) markers += ends_row(pattern.entry[e]);
    const int64_t rows = markers + 1 < it_rows_played(pattern) ? markers + 1 : it_rows_played(pattern);
    return static_cast<uint32_t>(rows);
}

}  // namespace

vesk_it_sigdata *it_new_model() {
    auto *model = static_cast<it_model *>(allocate_zeroed(1, sizeof(it_model)));
    return model ? &model->sigdata : nullptr;
}

bool it_index_rows(vesk_it_sigdata *sigdata) {
    it_row_index &index = it_model_of(sigdata).rows;
    release_index(index);
    const int32_t n_patterns = sigdata->pattern && sigdata->n_patterns > 0 ? sigdata->n_patterns : 0;
    // A pattern stores at most one row per event and one more, so the total
    // fits 32 bits for any model whose events do.
    uint64_t total = 0;
    for (int32_t p = 0; p < n_patterns; ++p) total += stored_rows(sigdata->pattern[p]);
    if (total > UINT32_MAX) return false;
    index.patterns = static_cast<it_indexed_pattern *>(allocate_zeroed(n_patterns ? n_patterns : 1,
                                                                        sizeof(it_indexed_pattern)));
    index.row_ends = static_cast<uint32_t *>(allocate_zeroed(total ? total : 1, sizeof(uint32_t)));
    if (!index.patterns || !index.row_ends) {
        release_index(index);
        return false;
    }
    uint32_t next = 0;
    for (int32_t p = 0; p < n_patterns; ++p) {
        const vesk_it_pattern &pattern = sigdata->pattern[p];
        it_indexed_pattern &entry = index.patterns[p];
        entry.first = next;
        entry.rows = stored_rows(pattern);
        uint32_t row = 0;
        for (int32_t e = 0; e < pattern.n_entries && row < entry.rows; ++e)
            if (ends_row(pattern.entry[e])) index.row_ends[next + row++] = static_cast<uint32_t>(e);
        // A last stored row without a marker of its own ends with the events.
        if (row < entry.rows) index.row_ends[next + row] = static_cast<uint32_t>(pattern.n_entries);
        next += entry.rows;
    }
    index.n_patterns = n_patterns;
    return true;
}

it_row_span it_find_row(const vesk_it_sigdata *sigdata, int32_t number, int32_t row, int64_t &walked) {
    const vesk_it_pattern &pattern = sigdata->pattern[number];
    const vesk_it_entry *entries = pattern.entry;
    if (!entries || pattern.n_entries <= 0) return {entries, entries};
    const vesk_it_entry *end = entries + pattern.n_entries;
    const it_row_index &index = it_model_of(sigdata).rows;
    if (number < index.n_patterns) {
        const it_indexed_pattern &rows = index.patterns[number];
        if (row < 0 || static_cast<uint32_t>(row) >= rows.rows) return {end, end};
        const uint32_t *ends = index.row_ends + rows.first;
        const uint32_t first = row == 0 ? 0 : ends[row - 1] + 1;
        return {entries + first, entries + ends[row]};
    }
    // Without an index: past `row` markers from the first event, then to the
    // row's own marker.
    const vesk_it_entry *entry = entries;
    for (int32_t r = 0; r < row && entry < end; ++r) {
        while (entry < end && !ends_row(*entry)) ++entry;
        if (entry < end) ++entry;
    }
    const vesk_it_entry *first = entry;
    while (entry < end && !ends_row(*entry)) ++entry;
    walked += entry - entries;
    return {first, entry};
}

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API void _vesk_it_unload_sigdata(void *vsigdata) {
    auto *sigdata = static_cast<vesk_it_sigdata *>(vsigdata);
    if (!sigdata) return;

    vesk::release(sigdata->song_message);
    vesk::release(sigdata->order);
    vesk::release(sigdata->instrument);

    if (sigdata->sample) {
        for (int32_t i = 0; i < sigdata->n_samples; i++) vesk::release(sigdata->sample[i].data);
        vesk::release(sigdata->sample);
    }
    if (sigdata->pattern) {
        for (int32_t i = 0; i < sigdata->n_patterns; i++) vesk::release(sigdata->pattern[i].entry);
        vesk::release(sigdata->pattern);
    }
    vesk::release(sigdata->midi);

    vesk_it_checkpoint *checkpoint = sigdata->checkpoint;
    while (checkpoint) {
        vesk_it_checkpoint *next = checkpoint->next;
        _vesk_it_end_sigrenderer(checkpoint->sigrenderer);
        vesk::release(checkpoint);
        checkpoint = next;
    }

    vesk::release_index(vesk::it_model_of(sigdata).rows);
    vesk::release(sigdata);
}

VESK_END_DECLS
