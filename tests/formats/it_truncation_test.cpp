// Real IT modules cut short at every 97th byte: each cut gives null or a
// model that keeps the player's invariants, never a crash or a leak.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/it_fixture.h"

namespace {

using it_fixture::bytes;

class ItTruncation : public testing::TestWithParam<std::filesystem::path> {};

std::string name_of(const testing::TestParamInfo<std::filesystem::path> &info) {
    std::string name = info.param.stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Each cut re-reads everything before it, so the work grows with the square
// of the file's size. Unoptimised builds (the sanitizer build) cut the
// files beyond 256 KB at every 8th of those places; the others cut every
// file at all of them.
std::size_t step_for(std::size_t size) {
#if defined(__OPTIMIZE__)
    (void)size;
    return 97;
#else
    return size > (std::size_t{256} << 10) ? 97 * 8 : 97;
#endif
}

TEST_P(ItTruncation, CutFilesGiveNullOrASoundModel) {
    const bytes file = it_fixture::read_file(GetParam());
    ASSERT_FALSE(file.empty());
    const std::size_t step = step_for(file.size());
    int loaded = 0;
    for (std::size_t size = step; size < file.size(); size += step) {
        veskfile *stream = veskfile_open_memory(file.data(), static_cast<long>(size));
        ASSERT_NE(stream, nullptr);
        kiv *music = vesk_read_it_quick(stream);
        veskfile_close(stream);
        if (music) {
            ++loaded;
            const vesk_it_sigdata *model = kiv_get_it_sigdata(music);
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(it_fixture::model_problems(*model), "") << "cut at " << size;
        }
        unload_kiv(music);
    }
    // Cuts inside the parts fail; only cuts past the last part may load.
    EXPECT_LT(loaded, 3);
}

INSTANTIATE_TEST_SUITE_P(Modules, ItTruncation, testing::ValuesIn(it_fixture::corpus_modules(".it")), name_of);

}  // namespace
