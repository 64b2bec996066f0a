// A libFuzzer harness for the "KIV!" container: each input is read with
// read_kiv through a memory stream, with three types registered: the module
// player's "IT  " (no data of its own in a container, so its renderers
// cannot start), the test type "MOCK" (a 4-byte frame count) and "MOCN"
// (no data, no start operation). Every signal of an object read is played
// every way, then the object is freed. A renderer that starts when it
// should not or the reverse, a call that overruns, a signal unloaded other
// than once, or a block of the library's left allocated aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "support/mock_signal.h"
#include "support/render_ways.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "container: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vesk_register_sigtype(&_vesk_sigtype_it);
    vesk_register_sigtype(&vesk_test::mock_sigtype);
    vesk_register_sigtype(&vesk_test::mock_sigtype_no_start);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk_test::reset_mock_stats();
    const long live_before = vesk::testing::live_allocations();
    veskfile *stream = veskfile_open_memory(data, static_cast<long>(size));
    if (!stream) return 0;
    kiv *music = read_kiv(stream);
    veskfile_close(stream);
    const std::string problems = vesk_test::container_render_problems(music);
    if (!problems.empty()) fail(problems);
    unload_kiv(music);
    if (vesk_test::mock_stats().unloads != vesk_test::mock_stats().loaded) fail("a signal unloaded other than once");
    if (vesk::testing::live_allocations() != live_before) fail("blocks left allocated");
    return 0;
}
