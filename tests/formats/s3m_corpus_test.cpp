// Real S3M modules: both loaders, the names as stored, a plausible length,
// the whole song rendered, a golden dump of the model, and truncations.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "support/module_dump.h"

namespace {

using module_dump::bytes;
using module_dump::kiv_ptr;
using module_dump::text_at;
using module_dump::word_at;

class S3mCorpus : public testing::TestWithParam<std::filesystem::path> {
protected:
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
    std::string path() const { return GetParam().string(); }
};

// The counts, names and order list, looked up in the file through its
// pointers, come out of the model as they are stored.
TEST_P(S3mCorpus, QuickLoaderKeepsWhatTheFileStores) {
    const bytes file = it_fixture::read_file(GetParam());
    const kiv_ptr music(vesk_load_s3m_quick(path().c_str()));
    ASSERT_TRUE(music);
    EXPECT_EQ(kiv_get_length(music.get()), -1);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
    EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), text_at(file, 0, 28).c_str());
    EXPECT_STREQ(model->name, text_at(file, 0, 28).c_str());

    const unsigned orders = word_at(file, 32), samples = word_at(file, 34);
    ASSERT_EQ(model->n_orders, static_cast<int>(orders));
    ASSERT_EQ(model->n_samples, static_cast<int>(samples));
    EXPECT_GE(model->n_patterns, static_cast<int>(word_at(file, 36)));
    for (unsigned i = 0; i < orders; ++i)
        if (file[96 + i] < model->n_patterns || file[96 + i] >= 254) {
            EXPECT_EQ(model->order[i], file[96 + i]) << i;
        }
    int existing = 0;
    for (unsigned i = 0; i < samples; ++i) {
        const std::size_t header = 16 * word_at(file, 96 + orders + 2 * i);
        EXPECT_EQ(model->sample[i].name, text_at(file, header + 48, 28)) << i;
        EXPECT_EQ(model->sample[i].filename, text_at(file, header + 1, 13)) << i;
        existing += model->sample[i].flags & VESK_IT_SAMPLE_EXISTS;
    }
    EXPECT_GT(existing, 0);
}

TEST_P(S3mCorpus, ModelMatchesItsGoldenDump) {
    const kiv_ptr music(vesk_load_s3m_quick(path().c_str()));
    ASSERT_TRUE(music);
    EXPECT_EQ(module_dump::compare_with_golden(module_dump::dump(*kiv_get_it_sigdata(music.get())), GetParam()), "");
}

// Both loaders and the reader of a memory stream agree; the length is
// plausible and the whole song renders, not silent.
TEST_P(S3mCorpus, FullLoaderMeasuresAndTheWholeSongRenders) {
    module_dump::expect_full_loaders_agree_and_render(GetParam(), vesk_load_s3m, vesk_read_s3m);
}

// Cut at many points: null, or a model that keeps the invariants, and
// nothing left allocated either way.
TEST_P(S3mCorpus, TruncatedFilesGiveNullOrASoundModel) {
    const bytes file = it_fixture::read_file(GetParam());
    module_dump::expect_truncations_give_null_or_a_sound_model(
        file, module_dump::cut_points(file.size(), 400, 97, 63), vesk_read_s3m_quick);
}

INSTANTIATE_TEST_SUITE_P(Modules, S3mCorpus, testing::ValuesIn(it_fixture::corpus_modules(".s3m")),
                         [](const testing::TestParamInfo<std::filesystem::path> &info) {
                             return module_dump::test_name(info.param);
                         });

}  // namespace
