// Real MOD modules: both loaders, the names as stored, a plausible length,
// the whole song rendered, a golden dump of the model, and truncations.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "support/module_dump.h"

namespace {

using module_dump::bytes;
using module_dump::kiv_ptr;
using module_dump::text_at;

bool holds_xm(const std::filesystem::path &path) {
    const bytes file = it_fixture::read_file(path);
    return file.size() > 17 && std::string(file.begin(), file.begin() + 17) == "Extended Module: ";
}

// The corpus files named .mod that hold MOD modules, or those that hold XM
// modules instead.
std::vector<std::filesystem::path> mod_files(bool xm) {
    std::vector<std::filesystem::path> files;
    for (const auto &path : it_fixture::corpus_modules(".mod"))
        if (holds_xm(path) == xm) files.push_back(path);
    return files;
}

class ModCorpus : public testing::TestWithParam<std::filesystem::path> {
protected:
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
    std::string path() const { return GetParam().string(); }
};

// A file of the corpus named .mod holds an XM module. Without a MOD
// signature it reads as a 15-sample module whose patterns the file cannot
// hold, so the MOD reader rejects it.
TEST(ModCorpusOddities, FilesNamedModThatHoldXmAreRejected) {
    vesk_register_stdfiles();
    const auto files = mod_files(true);
    EXPECT_FALSE(files.empty());
    for (const auto &path : files) {
        const long before = vesk::testing::live_allocations();
        EXPECT_FALSE(kiv_ptr(vesk_load_mod_quick(path.string().c_str()))) << path;
        EXPECT_FALSE(kiv_ptr(vesk_load_mod(path.string().c_str()))) << path;
        EXPECT_EQ(vesk::testing::live_allocations(), before);
    }
}

// The names, counts and order list come out of the model as they are stored.
TEST_P(ModCorpus, QuickLoaderKeepsWhatTheFileStores) {
    const bytes file = it_fixture::read_file(GetParam());
    const kiv_ptr music(vesk_load_mod_quick(path().c_str()));
    ASSERT_TRUE(music);
    EXPECT_EQ(kiv_get_length(music.get()), -1);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
    EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), text_at(file, 0, 20).c_str());
    ASSERT_EQ(model->n_samples, 31) << "every MOD of the corpus has a signature";
    int existing = 0;
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(model->sample[i].name, text_at(file, 20 + 30 * static_cast<std::size_t>(i), 22)) << i;
        existing += model->sample[i].flags & VESK_IT_SAMPLE_EXISTS;
    }
    EXPECT_GT(existing, 0);
    ASSERT_EQ(model->n_orders, file[950]);
    int highest = 0;
    for (int i = 0; i < 128; ++i) highest = std::max<int>(highest, file[952 + static_cast<std::size_t>(i)]);
    EXPECT_EQ(model->n_patterns, highest + 1);
    for (int i = 0; i < model->n_orders; ++i) EXPECT_EQ(model->order[i], file[952 + static_cast<std::size_t>(i)]) << i;
}

TEST_P(ModCorpus, ModelMatchesItsGoldenDump) {
    const kiv_ptr music(vesk_load_mod_quick(path().c_str()));
    ASSERT_TRUE(music);
    EXPECT_EQ(module_dump::compare_with_golden(module_dump::dump(*kiv_get_it_sigdata(music.get())), GetParam()), "");
}

// Both loaders and the reader of a memory stream agree; the length is
// plausible and the whole song renders, not silent.
TEST_P(ModCorpus, FullLoaderMeasuresAndTheWholeSongRenders) {
    module_dump::expect_full_loaders_agree_and_render(GetParam(), vesk_load_mod, vesk_read_mod);
}

// Cut at many points: null, or a model that keeps the invariants, and
// nothing left allocated either way.
TEST_P(ModCorpus, TruncatedFilesGiveNullOrASoundModel) {
    const bytes file = it_fixture::read_file(GetParam());
    module_dump::expect_truncations_give_null_or_a_sound_model(
        file, module_dump::cut_points(file.size(), 1200, 97, 63), vesk_read_mod_quick);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModCorpus, testing::ValuesIn(mod_files(false)),
                         [](const testing::TestParamInfo<std::filesystem::path> &info) {
                             return module_dump::test_name(info.param);
                         });

}  // namespace
