// Real XM modules: both loaders and the stream reader agree, the header's
// counts and names come through, the model matches its golden dump, the
// measured length is plausible and the whole song renders; truncations at
// many cut points and failing allocations give null without leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/module_dump.h"
#include "support/xm_fixture.h"

namespace {

using xm_fixture::bytes;
using xm_fixture::kiv_ptr;
using xm_fixture::memory_stream;
using module_dump::text_at;
using module_dump::word_at;
using it_fixture::read_file;

std::vector<std::filesystem::path> corpus_modules() { return it_fixture::corpus_modules(".xm"); }

std::string name_of(const testing::TestParamInfo<std::filesystem::path> &info) {
    return module_dump::test_name(info.param);
}


std::uint32_t hash(const void *data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char *>(data)[i]) * 16777619u;
    return h;
}

// Everything the reader decides, each block of sample data and each
// pattern's events as a checksum.
std::string dump(const vesk_it_sigdata &model) {
    std::ostringstream out;
    out << "name \"" << model.name << "\" flags " << model.flags << " global " << model.global_volume << " mixing "
        << model.mixing_volume << " speed " << model.speed << " tempo " << model.tempo << " separation "
        << model.pan_separation << " restart " << int(model.restart_position) << "\norders";
    for (int i = 0; i < model.n_orders; ++i) out << ' ' << int(model.order[i]);
    out << "\n";
    for (int i = 0; i < model.n_instruments; ++i) {
        const vesk_it_instrument &ins = model.instrument[i];
        out << "instrument " << i << " \"" << ins.name << "\" fadeout " << ins.fadeout << " map "
            << hash(ins.map_note, sizeof ins.map_note) << '/' << hash(ins.map_sample, sizeof ins.map_sample)
            << " samples";
        // The keymap as sample numbers, runs compressed: 1x96 0x24.
        for (int note = 0; note < 120;) {
            int end = note;
            while (end < 120 && ins.map_sample[end] == ins.map_sample[note]) ++end;
            out << ' ' << ins.map_sample[note] << 'x' << end - note;
            note = end;
        }
        for (const vesk_it_envelope *e : {&ins.volume_envelope, &ins.pan_envelope}) {
            out << "\n  env " << int(e->flags) << " nodes " << int(e->n_nodes) << " loop " << int(e->loop_start) << '-'
                << int(e->loop_end) << " sustain " << int(e->sus_loop_start) << ':';
            for (int n = 0; n < e->n_nodes; ++n) out << ' ' << int(e->node_y[n]) << '@' << e->node_t[n];
        }
        out << "\n";
    }
    for (int i = 0; i < model.n_samples; ++i) {
        const vesk_it_sample &s = model.sample[i];
        const std::size_t frame = (s.flags & VESK_IT_SAMPLE_16BIT ? 2 : 1) * (s.flags & VESK_IT_SAMPLE_STEREO ? 2 : 1);
        out << "sample " << i << " \"" << s.name << "\" flags " << int(s.flags) << " volume " << int(s.default_volume)
            << " pan " << int(s.default_pan) << " length " << s.length << " loop " << s.loop_start << '-'
            << s.loop_end << " C5 " << s.C5_speed << " vibrato " << int(s.vibrato_speed) << '/'
            << int(s.vibrato_depth) << '/' << int(s.vibrato_rate) << '/' << int(s.vibrato_waveform) << " data "
            << (s.data ? std::to_string(hash(s.data, frame * static_cast<std::size_t>(s.length))) : "none") << "\n";
    }
    for (int i = 0; i < model.n_patterns; ++i) {
        const vesk_it_pattern &p = model.pattern[i];
        out << "pattern " << i << " rows " << p.n_rows << " entries " << p.n_entries << " events "
            << (p.entry ? hash(p.entry, sizeof(vesk_it_entry) * static_cast<std::size_t>(p.n_entries)) : 0) << "\n";
    }
    return out.str();
}

class XmCorpus : public testing::TestWithParam<std::filesystem::path> {
protected:
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
    void TearDown() override {
        vesk::testing::fail_allocations_after(-1);
        EXPECT_EQ(vesk::testing::live_allocations(), live_before) << "blocks leaked";
    }
    std::string path() const { return GetParam().string(); }
    long live_before = vesk::testing::live_allocations();
};

TEST_P(XmCorpus, QuickLoaderKeepsWhatTheFileStores) {
    const bytes file = read_file(GetParam());
    const kiv_ptr music(vesk_load_xm_quick(path().c_str()));
    ASSERT_TRUE(music);
    EXPECT_EQ(kiv_get_length(music.get()), -1);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(xm_fixture::model_problems(*model), "");
    EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), text_at(file, 17, 20).c_str());
    EXPECT_EQ(model->n_orders, static_cast<int>(word_at(file, 64)));
    EXPECT_EQ(model->n_instruments, static_cast<int>(word_at(file, 72)));
    // The repair may append one pattern.
    EXPECT_GE(model->n_patterns, static_cast<int>(word_at(file, 70)));
    EXPECT_LE(model->n_patterns, static_cast<int>(word_at(file, 70)) + 1);
    EXPECT_EQ(model->flags, (word_at(file, 74) & 1) ? 0x7D : 0x75);

    // Patterns follow the order table; their headers give the rows, then
    // the first instrument's name stands after the last pattern.
    std::size_t at = 336;
    for (unsigned i = 0; i < word_at(file, 70); ++i) {
        EXPECT_EQ(model->pattern[i].n_rows, static_cast<int>(word_at(file, at + 5))) << i;
        at += 9 + word_at(file, at + 7);
    }
    if (model->n_instruments > 0) {
        EXPECT_EQ(model->instrument[0].name, text_at(file, at + 4, 22));
    }
}

TEST_P(XmCorpus, ModelMatchesItsGoldenDump) {
    const kiv_ptr music(vesk_load_xm_quick(path().c_str()));
    ASSERT_TRUE(music);
    const std::string text = dump(*kiv_get_it_sigdata(music.get()));
    EXPECT_EQ(module_dump::compare_with_golden(text, GetParam()), "");
}

// Both loaders and the reader of a memory stream agree; the length is
// plausible and the whole song renders, not silent.
TEST_P(XmCorpus, FullLoaderMeasuresAndTheWholeSongRenders) {
    const kiv_ptr music(vesk_load_xm(path().c_str()));
    ASSERT_TRUE(music);
    const long length = kiv_get_length(music.get());
    EXPECT_GT(length, 65536L) << "shorter than a second";
    EXPECT_LT(length, 30L * 60 * 65536) << "longer than 30 minutes";
    {
        const bytes file = read_file(GetParam());
        memory_stream stream(file);
        const kiv_ptr from_memory(vesk_read_xm(stream.get()));
        ASSERT_TRUE(from_memory);
        EXPECT_EQ(kiv_get_length(from_memory.get()), length);
        EXPECT_EQ(veskfile_pos(stream.get()), static_cast<long>(file.size()));
    }

    module_dump::expect_whole_song_renders(music.get(), length, module_dump::frames_of(length) / 10);
}

// A file cut before the last byte that the reader needs gives null; one cut
// after it (in trailing bytes) loads. Cuts at every byte of the headers and
// at about 300 places through the rest.
TEST_P(XmCorpus, TruncatedFilesGiveNull) {
    const bytes file = read_file(GetParam());
    long needed = 0;
    {
        memory_stream stream(file);
        const kiv_ptr music(vesk_read_xm_quick(stream.get()));
        ASSERT_TRUE(music);
        needed = veskfile_pos(stream.get());
    }
    for (std::size_t size : module_dump::cut_points(file.size(), 700, file.size() / 300 + 1, 8)) {
        memory_stream stream(bytes(file.begin(), file.begin() + static_cast<long>(size)));
        const kiv_ptr music(vesk_read_xm_quick(stream.get()));
        EXPECT_EQ(!!music, static_cast<long>(size) >= needed) << "cut at " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, XmCorpus, testing::ValuesIn(corpus_modules()), name_of);

// Every allocation of reading the smallest corpus module failing in turn.
TEST(XmCorpusAllocations, EveryFailureFailsCleanly) {
    std::vector<std::filesystem::path> modules = corpus_modules();
    ASSERT_FALSE(modules.empty());
    const auto smallest = *std::min_element(modules.begin(), modules.end(), [](const auto &a, const auto &b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
    const bytes file = read_file(smallest);
    for (long successes = 0;; ++successes) {
        memory_stream stream(file);
        const long live = vesk::testing::live_allocations();
        vesk::testing::fail_allocations_after(successes);
        kiv *music = vesk_read_xm_quick(stream.get());
        vesk::testing::fail_allocations_after(-1);
        if (music) {
            EXPECT_EQ(xm_fixture::model_problems(*kiv_get_it_sigdata(music)), "");
            unload_kiv(music);
            EXPECT_EQ(vesk::testing::live_allocations(), live);
            break;
        }
        ASSERT_EQ(vesk::testing::live_allocations(), live) << "after " << successes << " allocations";
        ASSERT_LT(successes, 10000);
    }
}

}  // namespace
