// The IT entry points: readers of an open stream and loaders by file name,
// each quick (length -1) or full (length measured by the run-through).
#include "formats/it_reader.h"
#include "formats/loader.h"

extern "C" {

// The reader uses no C++ facility that throws, so no exception firewall is
// needed here.
VESK_API kiv *vesk_read_it_quick(veskfile *f) {
    return vesk::make_module_kiv(vesk::it_read_sigdata(f));
}

VESK_API kiv *vesk_read_it(veskfile *f) { return vesk::with_initial_runthrough(vesk_read_it_quick(f)); }

VESK_API kiv *vesk_load_it_quick(const char *filename) {
    return vesk::load_module_quick(filename, vesk_read_it_quick);
}

VESK_API kiv *vesk_load_it(const char *filename) {
    return vesk::with_initial_runthrough(vesk_load_it_quick(filename));
}

}  // extern "C"
