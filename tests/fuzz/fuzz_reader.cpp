// A libFuzzer harness for one module reader, VESK_FUZZ_READER, and its
// quick form, VESK_FUZZ_QUICK_READER (both set by the build). Each input is
// read with the full reader through a memory stream, and any music object
// it gives is played every way and freed; then it is read and played again
// while allocations fail. A model that breaks its reader's invariants or
// plays wrongly aborts, and so does a block of the library's left
// allocated afterwards. With the environment variable VESK_FUZZ_FEW_WAYS
// set (tools/fuzz.sh sets it for CI's runs) each object is played only the
// few ways, in about half the time per input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "support/render_ways.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "module: %s\n", what.c_str());
    std::abort();
}

void check_nothing_left(long live_before, const char *after) {
    const long left = vesk::testing::live_allocations() - live_before;
    if (left != 0) fail(std::to_string(left) + " blocks left allocated after " + after);
}

vesk_test::play_ways ways_to_play = vesk_test::play_ways::every;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *setting = std::getenv("VESK_FUZZ_FEW_WAYS"); setting && *setting)
        ways_to_play = vesk_test::play_ways::few;
    std::fprintf(stderr, "module: each object is played %s\n",
                 ways_to_play == vesk_test::play_ways::few ? "the few ways" : "every way");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const long live_before = vesk::testing::live_allocations();
    veskfile *stream = veskfile_open_memory(data, static_cast<long>(size));
    if (!stream) return 0;
    kiv *music = VESK_FUZZ_READER(stream);
    veskfile_close(stream);
    if (music) {
        const std::string problems = vesk_test::module_render_problems(music, true, ways_to_play);
        if (!problems.empty()) fail("plays wrongly: " + problems);
        unload_kiv(music);
    }
    check_nothing_left(live_before, "the full read");
    vesk_test::read_and_play_while_allocations_fail(data, size, VESK_FUZZ_QUICK_READER);
    check_nothing_left(live_before, "reading and playing while allocations fail");
    return 0;
}
