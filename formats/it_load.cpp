// The IT entry points: readers of an open stream and loaders by file name,
// each quick (length -1) or full (length measured by the run-through).
#include "core/interface.h"
#include "formats/it_reader.h"

namespace vesk {
namespace {

// Wraps a model into a music object with its "TITLE" tag; make_kiv frees the
// model when it fails.
kiv *it_wrap_model(vesk_it_sigdata *model) {
    const char *const tags[1][2] = {{"TITLE", model->name}};
    const kiv_sigtype_desc *const types[1] = {&_vesk_sigtype_it};
    void *const data[1] = {model};
    return make_kiv(-1, 1, tags, 1, types, data);
}

}  // namespace
}  // namespace vesk

extern "C" {

VESK_API kiv *vesk_read_it_quick(veskfile *f) {
    return vesk::guarded<kiv *>(nullptr, [&]() -> kiv * {
        vesk_it_sigdata *model = vesk::it_read_sigdata(f);
        return model ? vesk::it_wrap_model(model) : nullptr;
    });
}

VESK_API kiv *vesk_read_it(veskfile *f) {
    kiv *music = vesk_read_it_quick(f);
    vesk_it_do_initial_runthrough(music);
    return music;
}

VESK_API kiv *vesk_load_it_quick(const char *filename) {
    veskfile *f = veskfile_open(filename);
    if (!f) return nullptr;
    kiv *music = vesk_read_it_quick(f);
    veskfile_close(f);
    return music;
}

VESK_API kiv *vesk_load_it(const char *filename) {
    kiv *music = vesk_load_it_quick(filename);
    vesk_it_do_initial_runthrough(music);
    return music;
}

}  // extern "C"
