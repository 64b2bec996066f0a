// Every corpus module, loaded with its full loader, keeps its measured
// length, its checkpoints and every sample of its whole song: a hash of the
// 16-bit PCM and of the 32-bit mix (and of a stretch at each other
// interpolation) is compared with a stored value, so any
// change to the mixer, the player or a reader that alters one output sample
// shows here, in every configuration. The mixer runs the vector width that
// VESK_VECTOR_WIDTH names (CTest runs the test once at each), so each
// width's path is proven against the same stored values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mixing/vector_runs.h"
#include "support/module_dump.h"
#include "support/song_fixtures.h"

namespace {

using module_dump::kiv_ptr;
using vesk::test::load_any;
using vesk::VectorWidth;

struct named_width {
    const char *name;  // as VESK_VECTOR_WIDTH names it
    VectorWidth width;
};
constexpr named_width widths[] = {
    {"scalar", VectorWidth::none}, {"sse2", VectorWidth::sse2}, {"avx2", VectorWidth::avx2}};

const char *name_of(VectorWidth width) {
    for (const named_width &named : widths)
        if (named.width == width) return named.name;
    return "unknown";
}

// Before any module plays: the width asked for is one the processor has
// (else every test is skipped, and CTest reports the test as skipped) and
// the one the mixer runs; the log names it.
class AskedVectorWidth : public testing::Environment {
  public:
    void SetUp() override {
        const char *setting = std::getenv("VESK_VECTOR_WIDTH");
        const VectorWidth running = vesk::mixer_vector_width();
        if (setting) {
            const named_width *asked = nullptr;
            for (const named_width &named : widths)
                if (std::string(setting) == named.name) asked = &named;
            ASSERT_NE(asked, nullptr) << "VESK_VECTOR_WIDTH=" << setting << " names no vector width";
            if (!vesk::vector_width_available(asked->width))
                GTEST_SKIP() << "the processor has no " << asked->name << " form";
            ASSERT_EQ(name_of(running), std::string(asked->name)) << "the mixer runs another width than asked";
        }
        std::printf("mixing at vector width %s\n", name_of(running));
    }
};
testing::Environment *const asked_vector_width = testing::AddGlobalTestEnvironment(new AskedVectorWidth);

constexpr long rate = 44100;
constexpr long block = 4096;
constexpr float delta = 65536.0f / rate;

// 64-bit FNV-1a over values fed as little-endian bytes, so every
// configuration hashes the same output to the same number.
class output_hash {
  public:
    template <typename Value> void add(Value value) {
        auto bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Value>>(value));
        for (std::size_t i = 0; i < sizeof(Value); ++i, bits >>= 8) state = (state ^ (bits & 0xFF)) * 0x100000001B3u;
    }
    std::string text() const {
        std::ostringstream out;
        out << std::hex << state;
        return out.str();
    }

  private:
    std::uint64_t state = 0xCBF29CE484222325u;
};

struct renderer_deleter {
    void operator()(kiv_sigrenderer *renderer) const { kiv_end_sigrenderer(renderer); }
};
using renderer_ptr = std::unique_ptr<kiv_sigrenderer, renderer_deleter>;

// Frames of `length` units at the test's rate.
long frames_in(long length) { return static_cast<long>(static_cast<double>(length) * rate / 65536.0); }

// Hash and count of `frames` stereo frames of signed 16-bit PCM from `start`.
std::string pcm16_of(kiv *music, long start, long frames) {
    renderer_ptr renderer(kiv_start_sigrenderer(music, 0, 2, start));
    if (!renderer) return "no renderer";
    std::vector<std::int16_t> pcm(2 * block);
    output_hash hash;
    long done = 0;
    while (done < frames) {
        const long got = kiv_render(renderer.get(), 16, 0, 1.0f, delta, std::min(block, frames - done), pcm.data());
        if (got <= 0) break;
        for (long i = 0; i < 2 * got; ++i) hash.add(pcm[static_cast<std::size_t>(i)]);
        done += got;
    }
    return hash.text() + " frames " + std::to_string(done);
}

// The same for the 32-bit mix the renderer adds into a sample buffer.
std::string mix_of(kiv *music, long frames) {
    renderer_ptr renderer(kiv_start_sigrenderer(music, 0, 2, 0));
    if (!renderer) return "no renderer";
    vesk_sample **buffer = allocate_sample_buffer(2, block);
    if (!buffer) return "no buffer";
    output_hash hash;
    long done = 0;
    while (done < frames) {
        vesk_silence(buffer[0], 2 * block);
        const long got = kiv_sigrenderer_generate_samples(renderer.get(), 1.0f, delta, std::min(block, frames - done), buffer);
        if (got <= 0) break;
        for (long i = 0; i < 2 * got; ++i) hash.add(buffer[0][i]);
        done += got;
    }
    destroy_sample_buffer(buffer);
    return hash.text() + " frames " + std::to_string(done);
}

std::vector<std::filesystem::path> all_modules() {
    std::vector<std::filesystem::path> modules;
    for (const char *extension : {".it", ".xm", ".s3m", ".mod"})
        for (auto &path : it_fixture::corpus_modules(extension)) modules.push_back(path);
    return modules;
}

class CorpusOutput : public testing::TestWithParam<std::filesystem::path> {
  protected:
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
};

TEST_P(CorpusOutput, LengthCheckpointsAndWholeSongPcmAreUnchanged) {
    kiv_ptr music(load_any(GetParam()));
    ASSERT_NE(music, nullptr);
    const long length = kiv_get_length(music.get());
    std::ostringstream text;
    text << "length " << length << "\n";
    // Each checkpoint's saved state, heard for two seconds from its time.
    for (const vesk_it_checkpoint *checkpoint = kiv_get_it_sigdata(music.get())->checkpoint; checkpoint;
         checkpoint = checkpoint->next)
        text << "checkpoint " << checkpoint->time << " pcm16 " << pcm16_of(music.get(), checkpoint->time, 2 * rate)
             << "\n";
    text << "song pcm16 " << pcm16_of(music.get(), 0, frames_in(length)) << "\n";
    text << "song mix " << mix_of(music.get(), frames_in(length)) << "\n";
    // The other two interpolations, over the first twenty seconds.
    for (int quality : {0, 1}) {
        vesk_resampling_quality = quality;
        text << "quality " << quality << " mix " << mix_of(music.get(), std::min(frames_in(length), 20 * rate)) << "\n";
    }
    vesk_resampling_quality = 2;
    const std::string problem = module_dump::compare_with_golden(text.str(), GetParam(), "pcm");
    EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusOutput, testing::ValuesIn(all_modules()),
                         [](const auto &info) { return module_dump::test_name(info.param); });

}  // namespace
