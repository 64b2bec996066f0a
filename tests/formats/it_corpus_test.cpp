// Real IT modules: both loaders, the names as stored, a plausible length,
// the whole song rendered, and a golden dump of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/it_fixture.h"
#include "support/module_dump.h"

namespace {

using it_fixture::bytes;

using module_dump::kiv_ptr;
using module_dump::text_at;

// Each TEST_P below runs once for every module path in the corpus, and GetParam() holds that path.
class ItCorpus : public testing::TestWithParam<std::filesystem::path> {
protected:
    // Runs once before the suite's first test, so file access is registered before any test loads
    // a module by its path.
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
    std::string path() const { return GetParam().string(); }
};

// GoogleTest accepts only unique names of letters, digits and underscores, so a path cannot serve
// as a test name directly.
std::string name_of(const testing::TestParamInfo<std::filesystem::path> &info) {
    return module_dump::test_name(info.param);
}

// Reads a 32-bit little-endian value: the bytes 10 02 00 00 give 0x210. at() throws on an offset
// past the end of the file, and the cast before the last shift keeps a high byte out of an int's
// sign bit.
std::uint32_t long_at(const bytes &file, std::size_t at) {
    return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 | static_cast<std::uint32_t>(file.at(at + 3)) << 24;
}

// Names and the message, looked up in the file through its offset tables,
// come out of the model as they are stored.
TEST_P(ItCorpus, QuickLoaderKeepsWhatTheFileStores) {
    const bytes file = it_fixture::read_file(GetParam());
    const kiv_ptr music(vesk_load_it_quick(path().c_str()));
    ASSERT_TRUE(music);
    // The quick loader does not measure the song, and an unmeasured length reads as -1.
    EXPECT_EQ(kiv_get_length(music.get()), -1);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
    EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), text_at(file, 4, 26).c_str());
    EXPECT_STREQ(model->name, text_at(file, 4, 26).c_str());

    // The header's counts are little-endian words: the bytes 2C 01 give 300.
    const unsigned orders = file[32] | file[33] << 8, instruments = file[34] | file[35] << 8,
                   samples = file[36] | file[37] << 8;
    // These stop the test on a mismatch, because the loops below index the model's arrays by the
    // file's counts.
    ASSERT_EQ(model->n_instruments, static_cast<int>(instruments));
    ASSERT_EQ(model->n_samples, static_cast<int>(samples));
    // The header takes 192 bytes and the order list one byte per order; then come 4-byte offsets,
    // instruments before samples. With 10 orders and 3 instruments the instrument offsets start at
    // 202 and the sample offsets at 214.
    const std::size_t table = 192 + orders;
    for (unsigned i = 0; i < instruments; ++i)
        EXPECT_EQ(model->instrument[i].name, text_at(file, long_at(file, table + 4 * i) + 32, 26)) << i;
    for (unsigned i = 0; i < samples; ++i)
        EXPECT_EQ(model->sample[i].name, text_at(file, long_at(file, table + 4 * (instruments + i)) + 20, 26)) << i;
    // Bit 0 of the word at 46 says that there is a message; its length is the word at 54 and its
    // offset the long at 56.
    if (file[46] & 1) {
        const unsigned length = file[54] | file[55] << 8;
        const std::string stored(file.begin() + long_at(file, 56), file.begin() + long_at(file, 56) + length);
        ASSERT_NE(model->song_message, nullptr);
        // The model's message ends at the first NUL, so the stored bytes are cut there too.
        // Without a NUL, find gives npos and substr keeps them all.
        EXPECT_EQ(std::string(model->song_message), stored.substr(0, stored.find('\0')));
    } else {
        EXPECT_EQ(model->song_message, nullptr);
    }
}

// A text dump of the model, for the golden files: everything the reader
// decides, with each sample's data as a checksum.
std::string dump(const vesk_it_sigdata &model) {
    std::ostringstream out;
    // 32-bit FNV-1a, which wraps modulo 2^32. Empty data gives the start value 2166136261, so an
    // empty message still differs from "none".
    auto hash = [](const void *data, std::size_t size) {
        std::uint32_t h = 2166136261u;
        for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char *>(data)[i]) * 16777619u;
        return h;
    };
    out << "name \"" << model.name << "\" flags " << model.flags << " global " << model.global_volume << " mixing "
        << model.mixing_volume << " speed " << model.speed << " tempo " << model.tempo << " separation "
        << model.pan_separation << "\n";
    out << "orders";
    // The casts make byte-sized fields print as numbers, not as characters.
    for (int i = 0; i < model.n_orders; ++i) out << ' ' << int(model.order[i]);
    out << "\nchannels";
    for (int i = 0; i < 64; ++i) out << ' ' << int(model.channel_pan[i]) << '/' << int(model.channel_volume[i]);
    out << "\nmessage " << (model.song_message ? std::to_string(hash(model.song_message, std::strlen(model.song_message))) : "none")
        << "\nmidi " << (model.midi ? std::to_string(hash(model.midi, sizeof *model.midi)) : "none") << "\n";
    for (int i = 0; i < model.n_instruments; ++i) {
        const vesk_it_instrument &ins = model.instrument[i];
        out << "instrument " << i << " \"" << ins.name << "\" \"" << ins.filename << "\" nna " << int(ins.new_note_action)
            << " fadeout " << ins.fadeout << " global " << int(ins.global_volume) << " pan " << int(ins.default_pan)
            << " pp " << int(ins.pp_separation) << '/' << int(ins.pp_centre) << " filter " << int(ins.filter_cutoff)
            << '/' << int(ins.filter_resonance) << " map " << hash(ins.map_note, sizeof ins.map_note) << '/'
            << hash(ins.map_sample, sizeof ins.map_sample);
        for (const vesk_it_envelope *e : {&ins.volume_envelope, &ins.pan_envelope, &ins.pitch_envelope}) {
            out << " env " << int(e->flags) << ':' << int(e->n_nodes) << ':' << int(e->loop_start) << '-'
                << int(e->loop_end) << ':' << int(e->sus_loop_start) << '-' << int(e->sus_loop_end);
            // Only the nodes in use are printed, as level@time, so whatever lies past n_nodes
            // cannot change the dump.
            for (int n = 0; n < e->n_nodes; ++n) out << ' ' << int(e->node_y[n]) << '@' << e->node_t[n];
        }
        out << "\n";
    }
    for (int i = 0; i < model.n_samples; ++i) {
        const vesk_it_sample &s = model.sample[i];
        // The length counts frames, not bytes. A 16-bit stereo frame takes 2 * 2 = 4 bytes, so
        // 1000 of them hash 4000 bytes.
        const std::size_t frame = (s.flags & VESK_IT_SAMPLE_16BIT ? 2 : 1) * (s.flags & VESK_IT_SAMPLE_STEREO ? 2 : 1);
        out << "sample " << i << " \"" << s.name << "\" \"" << s.filename << "\" flags " << int(s.flags) << " volume "
            << int(s.global_volume) << '/' << int(s.default_volume) << " pan " << int(s.default_pan) << " length "
            << s.length << " loop " << s.loop_start << '-' << s.loop_end << " sustain " << s.sus_loop_start << '-'
            << s.sus_loop_end << " C5 " << s.C5_speed << " vibrato " << int(s.vibrato_speed) << '/'
            << int(s.vibrato_depth) << '/' << int(s.vibrato_rate) << '/' << int(s.vibrato_waveform) << " data "
            << (s.data ? std::to_string(hash(s.data, frame * static_cast<std::size_t>(s.length))) : "none") << "\n";
    }
    for (int i = 0; i < model.n_patterns; ++i) {
        const vesk_it_pattern &p = model.pattern[i];
        // The entries are hashed as raw memory, so a change to the layout of vesk_it_entry changes
        // these numbers even when the songs read the same.
        out << "pattern " << i << " rows " << p.n_rows << " entries " << p.n_entries << " events "
            << (p.entry ? hash(p.entry, sizeof(vesk_it_entry) * static_cast<std::size_t>(p.n_entries)) : 0) << "\n";
    }
    return out.str();
}

TEST_P(ItCorpus, ModelMatchesItsGoldenDump) {
    const kiv_ptr music(vesk_load_it_quick(path().c_str()));
    ASSERT_TRUE(music);
    const std::string text = dump(*kiv_get_it_sigdata(music.get()));
    // The comparison gives an empty string on a match, so a failure prints what it returned.
    EXPECT_EQ(module_dump::compare_with_golden(text, GetParam()), "");
}

// Both loaders and the reader of a memory stream agree; the length is
// plausible and the whole song renders.
TEST_P(ItCorpus, FullLoaderMeasuresAndTheWholeSongRenders) {
    const kiv_ptr music(vesk_load_it(path().c_str()));
    ASSERT_TRUE(music);
    const long length = kiv_get_length(music.get());
    // Lengths count 65536 to the second: the bounds are 327680 and 117964800.
    EXPECT_GT(length, 5L * 65536) << "shorter than 5 seconds";
    EXPECT_LT(length, 30L * 60 * 65536) << "longer than 30 minutes";

    const bytes file = it_fixture::read_file(GetParam());
    {
        // Locals are destroyed in reverse order, so the music goes before the stream it was read
        // from, and both are gone before the long render starts.
        it_fixture::memory_stream stream(file);
        const kiv_ptr from_memory(vesk_read_it(stream.get()));
        ASSERT_TRUE(from_memory);
        EXPECT_EQ(kiv_get_length(from_memory.get()), length);
        EXPECT_STREQ(kiv_get_tag(from_memory.get(), "TITLE"), kiv_get_tag(music.get(), "TITLE"));
    }

    module_dump::expect_whole_song_renders(music.get(), length, module_dump::frames_of(length) / 10);
}

// Makes one instance of each test per module, named like
// Modules/ItCorpus.ModelMatchesItsGoldenDump/ followed by what name_of returns.
INSTANTIATE_TEST_SUITE_P(Modules, ItCorpus, testing::ValuesIn(it_fixture::corpus_modules(".it")), name_of);

}  // namespace
