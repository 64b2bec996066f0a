// A libFuzzer harness for one module reader, VESK_FUZZ_READER (set by the
// build): each input is read with the full reader through a memory stream,
// and any music object it gives is played every way and freed. A model that
// breaks the player's invariants or plays wrongly aborts, and so does a
// block of the library's left allocated afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "support/render_ways.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const long live_before = vesk::testing::live_allocations();
    veskfile *stream = veskfile_open_memory(data, static_cast<long>(size));
    if (!stream) return 0;
    kiv *music = VESK_FUZZ_READER(stream);
    veskfile_close(stream);
    if (music) {
        const std::string problems = vesk_test::module_render_problems(music, true);
        if (!problems.empty()) {
            std::fprintf(stderr, "module plays wrongly: %s\n", problems.c_str());
            std::abort();
        }
    }
    unload_kiv(music);
    if (vesk::testing::live_allocations() != live_before) {
        std::fprintf(stderr, "%ld blocks left allocated\n", vesk::testing::live_allocations() - live_before);
        std::abort();
    }
    return 0;
}
