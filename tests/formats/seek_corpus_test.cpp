// Real modules seek like the models built in memory: a renderer started at
// a position through the checkpoints goes on exactly as one that played the
// song from its first order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/song_fixtures.h"

namespace vesk::test {
namespace {

std::vector<std::filesystem::path> it_modules() {
    std::vector<std::filesystem::path> modules;
    for (const auto &entry : std::filesystem::directory_iterator(VESK_CORPUS_DIR))
        if (entry.path().extension() == ".it") modules.push_back(entry.path());
    std::sort(modules.begin(), modules.end());
    return modules;
}

std::string name_of(const ::testing::TestParamInfo<std::filesystem::path> &info) {
    std::string name = info.param.stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Plays `frames` frames at one frame per 65536th of a second into a scratch
// buffer; returns them when `keep` is set.
std::vector<vesk_sample> play(kiv_sigrenderer *renderer, long frames, bool keep) {
    constexpr long block = 8192;
    std::vector<vesk_sample> kept;
    vesk_sample **buffer = allocate_sample_buffer(2, block);
    for (; frames > 0; frames -= block) {
        const long want = std::min(block, frames);
        vesk_silence(buffer[0], 2 * want);
        const long got = kiv_sigrenderer_generate_samples(renderer, 1.0f, 1.0f, want, buffer);
        if (keep) kept.insert(kept.end(), buffer[0], buffer[0] + 2 * got);
        if (got < want) break;
    }
    destroy_sample_buffer(buffer);
    return kept;
}

class SeekCorpus : public ::testing::TestWithParam<std::filesystem::path> {
  protected:
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
};

TEST_P(SeekCorpus, StartingInsideTheSongMatchesPlayingFromTheStart) {
    KivPtr music(vesk_load_it(GetParam().string().c_str()));
    ASSERT_NE(music, nullptr);
    const long length = kiv_get_length(music.get());
    ASSERT_GT(length, seconds(2));
    constexpr long settle = 65536;    // a second for the fresh renderer's fades and filters to settle
    constexpr long compared = 65536;  // then a second compared sample for sample
    // A third and two thirds into the song; in the longer songs both lie
    // past a checkpoint.
    for (long p : {length / 3 + 17, 2 * (length / 3) + 1234}) {
        if (p + settle + compared > length) continue;
        SCOPED_TRACE(p);
        RendererPtr reference(vesk_it_start_at_order(music.get(), 2, 0));
        play(reference.get(), p, false);
        RendererPtr seeker(kiv_start_sigrenderer(music.get(), 0, 2, p));
        ASSERT_NE(seeker, nullptr);
        play(reference.get(), settle, false);
        play(seeker.get(), settle, false);
        EXPECT_EQ(vesk_it_sr_get_current_order(state_of(seeker.get())),
                  vesk_it_sr_get_current_order(state_of(reference.get())));
        EXPECT_EQ(vesk_it_sr_get_current_row(state_of(seeker.get())),
                  vesk_it_sr_get_current_row(state_of(reference.get())));
        const std::vector<vesk_sample> expected = play(reference.get(), compared, true);
        const std::vector<vesk_sample> got = play(seeker.get(), compared, true);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](vesk_sample s) { return s != 0; }));
        const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
        EXPECT_TRUE(mismatch.first == got.end()) << "first difference at sample " << (mismatch.first - got.begin())
                                                 << ": " << *mismatch.first << " for " << *mismatch.second;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, SeekCorpus, ::testing::ValuesIn(it_modules()), name_of);

}  // namespace
}  // namespace vesk::test
