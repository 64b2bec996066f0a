// The IT entry points: quick and full readers of a stream, loaders by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/it_fixture.h"

namespace {

using it_fixture::bytes;

// Loads one short song through the quick and full readers and through the loaders by file name,
// and checks length, title and failure results. two_second_module() builds the bytes, which go to
// the readers from memory or to the loaders through a temporary file. Each successful result goes
// into a kiv_ptr, so it is unloaded even when an assertion ends the test early.
struct kiv_deleter {
    void operator()(kiv *music) const { unload_kiv(music); }
};
using kiv_ptr = std::unique_ptr<kiv, kiv_deleter>;

bytes two_second_module() {
    it_fixture::module_fields module = it_fixture::minimal_module();
    module.name = "Short song";
    module.samples[0].flags |= VESK_IT_SAMPLE_LOOP;
    module.samples[0].loop_end = 8;
    // Speed 6, tempo 125: 0.12 s a row; 16 rows make 1.92 s.
    module.patterns[0].rows = 16;
    // Each zero byte ends a row, so the twelve added bytes supply twelve more row ends.
    module.patterns[0].packed.resize(module.patterns[0].packed.size() + 12, 0);
    module.orders = {0};
    return module.build();
}

TEST(ItEntryPoints, QuickReaderLeavesTheLengthUnmeasured) {
    const bytes file = two_second_module();
    it_fixture::memory_stream stream(file);
    const kiv_ptr music(vesk_read_it_quick(stream.get()));
    ASSERT_TRUE(music);
    // -1 stands for a length that was not measured.
    EXPECT_EQ(kiv_get_length(music.get()), -1);
    EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), "Short song");
    ASSERT_NE(kiv_get_it_sigdata(music.get()), nullptr);
    // The stream stays open where the reading stopped: after the last part.
    EXPECT_EQ(veskfile_pos(stream.get()), static_cast<long>(file.size()));
}

TEST(ItEntryPoints, FullReaderMeasuresTheLength) {
    const bytes file = two_second_module();
    it_fixture::memory_stream stream(file);
    const kiv_ptr music(vesk_read_it(stream.get()));
    ASSERT_TRUE(music);
    // 16 rows of 6 ticks at 2.5 / 125 s each.
    EXPECT_NEAR(kiv_get_length(music.get()), 1.92 * 65536, 65536 / 100);
}

TEST(ItEntryPoints, ReadersReturnNullAndLeaveTheStreamOpen) {
    bytes file = two_second_module();
    // Half the file breaks off within the parts, after a valid beginning.
    file.resize(file.size() / 2);
    it_fixture::memory_stream stream(file);
    EXPECT_EQ(vesk_read_it(stream.get()), nullptr);
    // Still the host's to close (the fixture closes it): reading on just fails.
    EXPECT_LT(veskfile_getc(stream.get()), 0);
    it_fixture::memory_stream empty(bytes{});
    EXPECT_EQ(vesk_read_it_quick(empty.get()), nullptr);
}

TEST(ItEntryPoints, LoadersByFileName) {
    vesk_register_stdfiles();
    EXPECT_EQ(vesk_load_it_quick("no-such-file.it"), nullptr);
    EXPECT_EQ(vesk_load_it("no-such-file.it"), nullptr);
    // The random number keeps test runs that overlap from sharing one file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vesk-load-" + std::to_string(std::random_device{}()) + ".it");
    const bytes file = two_second_module();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    {
        const kiv_ptr quick(vesk_load_it_quick(path.string().c_str()));
        ASSERT_TRUE(quick);
        EXPECT_EQ(kiv_get_length(quick.get()), -1);
        const kiv_ptr full(vesk_load_it(path.string().c_str()));
        ASSERT_TRUE(full);
        EXPECT_GT(kiv_get_length(full.get()), 65536);
        EXPECT_STREQ(kiv_get_tag(full.get(), "TITLE"), "Short song");
    }
    // Both songs went out of scope with the block above, before their file is removed.
    std::filesystem::remove(path);
}

}  // namespace
