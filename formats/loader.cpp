// Order-list repair and the shared tail of the module readers and loaders.
#include "formats/loader.h"

#include "core/memory.h"

namespace vesk {

namespace {

// Under IT rules 254 (skip this order) and 255 (end of song) are markers the
// sequencer understands; XM and MOD order lists have no markers, so there
// every value that names no pattern is invalid.
constexpr int it_last_pattern_value = 253;
constexpr int xm_last_pattern_value = 255;

// The rows of the empty pattern that stands in for every missing one.
constexpr int32_t empty_pattern_rows = 64;

}  // namespace

kiv *make_module_kiv(vesk_it_sigdata *sigdata) {
    if (!sigdata) return nullptr;
    _vesk_it_fix_invalid_orders(sigdata);
    // Without the index (for want of memory) rows are found by walking.
    it_index_rows(sigdata);
    // A reader fills the name field; a missing terminator must not let the
    // tag copy read past it.
    sigdata->name[sizeof sigdata->name - 1] = '\0';
    const char *const tags[1][2] = {{"TITLE", sigdata->name}};
    const kiv_sigtype_desc *const types[1] = {&_vesk_sigtype_it};
    void *const data[1] = {sigdata};
    return make_kiv(-1, 1, tags, 1, types, data);
}

kiv *load_module_quick(const char *filename, module_reader quick_reader) {
    if (!filename) return nullptr;
    veskfile *f = veskfile_open(filename);
    if (!f) return nullptr;
    kiv *music = quick_reader(f);
    veskfile_close(f);
    return music;
}

kiv *with_initial_runthrough(kiv *music) {
    vesk_it_do_initial_runthrough(music);
    return music;
}

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API int _vesk_it_fix_invalid_orders(vesk_it_sigdata *sigdata) {
    if (!sigdata || sigdata->n_patterns < 0) return -1;
    const int limit = (sigdata->flags & VESK_IT_XM_MODE) ? vesk::xm_last_pattern_value : vesk::it_last_pattern_value;
    const int32_t first_missing = sigdata->n_patterns;

    // Every entry that names no pattern now names the one empty pattern
    // appended below, so it plays 64 silent rows instead of ending the song.
    bool changed = false;
    if (sigdata->order) {
        for (int32_t i = 0; i < sigdata->n_orders; ++i) {
            const int value = sigdata->order[i];
            if (value >= first_missing && value <= limit) {
                sigdata->order[i] = static_cast<unsigned char>(first_missing);
                changed = true;
            }
        }
    }
    if (!changed) return 0;

    // first_missing is at most 255 here, so the size cannot overflow.
    auto *patterns = static_cast<vesk_it_pattern *>(
        vesk::reallocate(sigdata->pattern, (static_cast<std::size_t>(first_missing) + 1) * sizeof(vesk_it_pattern)));
    if (!patterns) return -1;
    patterns[first_missing].n_rows = vesk::empty_pattern_rows;
    patterns[first_missing].n_entries = 0;
    patterns[first_missing].entry = nullptr;
    sigdata->pattern = patterns;
    sigdata->n_patterns = first_missing + 1;
    return 0;
}

VESK_END_DECLS
