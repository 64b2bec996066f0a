/*
 * Gives module tests a text form of a loaded model and the checks built on it. dump() writes the
 * model as text, with sample data and pattern events reduced to hashes, and compare_with_golden()
 * holds that text against a stored file. The expect_ functions load a module from a path and from
 * memory, render it to its end, or feed a reader shortened copies of it. Lengths are in units of
 * 1/65536 second, and frames_of() must use the same rate as render_loud_values() for the loudness
 * limits to fit.
 */
#include "support/module_dump.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/memory.h"

namespace module_dump {

namespace {

// 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. Changing it would invalidate the
// stored dumps that contain its results.
std::uint32_t hash(const void *data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char *>(data)[i]) * 16777619u;
    return h;
}

}  // namespace

// The exact text is what the golden files hold, so any change of wording or order here makes them
// differ. Small integer fields are cast to int because the stream would otherwise print an
// unsigned char as a character. Instruments are represented only by their count.
std::string dump(const vesk_it_sigdata &model) {
    std::ostringstream out;
    out << "name \"" << model.name << "\" flags " << model.flags << " global " << model.global_volume << " mixing "
        << model.mixing_volume << " speed " << model.speed << " tempo " << model.tempo << " separation "
        << model.pan_separation << " restart " << int(model.restart_position) << " instruments "
        << model.n_instruments << "\n";
    out << "orders";
    for (int i = 0; i < model.n_orders; ++i) out << ' ' << int(model.order[i]);
    out << "\nchannels";
    for (int i = 0; i < 64; ++i) out << ' ' << int(model.channel_pan[i]) << '/' << int(model.channel_volume[i]);
    out << "\n";
    for (int i = 0; i < model.n_samples; ++i) {
        const vesk_it_sample &s = model.sample[i];
        // Bytes per frame, as length counts frames: a 16-bit stereo sample has 2 * 2 = 4, so 1000
        // frames hash 4000 bytes.
        const std::size_t frame = (s.flags & VESK_IT_SAMPLE_16BIT ? 2 : 1) * (s.flags & VESK_IT_SAMPLE_STEREO ? 2 : 1);
        out << "sample " << i << " \"" << s.name << "\" \"" << s.filename << "\" flags " << int(s.flags) << " volume "
            << int(s.global_volume) << '/' << int(s.default_volume) << " pan " << int(s.default_pan) << " length "
            << s.length << " loop " << s.loop_start << '-' << s.loop_end << " C5 " << s.C5_speed << " data "
            << (s.data ? std::to_string(hash(s.data, frame * static_cast<std::size_t>(s.length))) : "none") << "\n";
    }
    for (int i = 0; i < model.n_patterns; ++i) {
        const vesk_it_pattern &p = model.pattern[i];
        // End-of-row entries carry nothing but their channel.
        std::uint32_t h = 2166136261u;
        // Each entry's hash is folded into the running one, so the order of entries matters as
        // well as their content. The entry is a copy, which lets the next step normalise
        // end-of-row markers without touching the model.
        for (int e = 0; e < p.n_entries; ++e) {
            vesk_it_entry entry = p.entry[e];
            if (entry.channel > 63) entry = vesk_it_entry{VESK_IT_END_ROW, 0, 0, 0, 0, 0, 0};
            h = (h ^ hash(&entry, sizeof entry)) * 16777619u;
        }
        out << "pattern " << i << " rows " << p.n_rows << " entries " << p.n_entries << " events " << h << "\n";
    }
    return out.str();
}

// Test names in GoogleTest may hold only letters, digits and underscores, so "my-song.mod" becomes
// "my_song". Names that differ only in punctuation or extension come out equal and cannot share
// one parameterised suite.
std::string test_name(const std::filesystem::path &path) {
    std::string name = path.stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Returns an empty string for a match and a message otherwise, so callers can expect "". The
// golden file is named after the module's stem, so two modules that differ only in extension need
// different folders.
std::string compare_with_golden(const std::string &text, const std::filesystem::path &module,
                                const std::string &folder) {
    // This file lies in tests/support; the golden files in tests/formats/golden.
    const std::filesystem::path tests = std::filesystem::path(__FILE__).parent_path().parent_path();
    const std::filesystem::path golden = tests / "formats" / "golden" / folder / (module.stem().string() + ".txt");
    if (const char *update = std::getenv("VESK_UPDATE_GOLDEN"); update && *update) {
        // A rewrite is never a pass: a stray setting must not turn the guard
        // green, and under CI nothing is rewritten at all.
        if (const char *ci = std::getenv("CI"); ci && *ci)
            return "VESK_UPDATE_GOLDEN is set under CI: " + golden.string() + " is not rewritten";
        std::ofstream out(golden, std::ios::binary);
        out << text;
        // Closing before the check flushes the buffer, so a write that fails late is reported too.
        // The folder must already exist, as ofstream does not create it.
        out.close();
        if (!out) return "could not write " + golden.string();
        return "rewrote " + golden.string() + "; run again without VESK_UPDATE_GOLDEN to check it";
    }
    std::ifstream stored(golden, std::ios::binary);
    if (!stored) return "no golden dump " + golden.string();
    const std::string expected(std::istreambuf_iterator<char>(stored), {});
    if (expected == text) return "";
    return "the model differs from " + golden.string() + ":\n" + text;
}

// Counts single values, two per stereo frame, whose magnitude is above 256. Returns -1 when the
// renderer does not start or delivers fewer frames than asked. A length of 10 * 65536 gives 220500
// frames: 53 full blocks and a last one of 3412.
long render_loud_values(kiv *music, long length) {
    constexpr long rate = 22050;
    constexpr long block = 4096;
    kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, 2, 0);
    if (!renderer) return -1;
    const long frames = static_cast<long>(static_cast<double>(length) * rate / 65536.0);
    std::vector<std::int16_t> pcm(2 * block);
    long done = 0, loud = 0;
    while (done < frames) {
        const long wanted = std::min(block, frames - done);
        const long got = kiv_render(renderer, 16, 0, 1.0f, 65536.0f / rate, wanted, pcm.data());
        // Leaves the loop instead of returning, so that the renderer is still ended below.
        if (got != wanted) {
            loud = -1;
            break;
        }
        for (long i = 0; i < 2 * got; ++i) loud += std::abs(pcm[static_cast<std::size_t>(i)]) > 256;
        done += got;
    }
    kiv_end_sigrenderer(renderer);
    return loud;
}

// Stops at the first zero byte, or keeps all size bytes when there is none. The range must lie
// inside the file; unlike word_at, nothing here checks it.
std::string text_at(const bytes &file, std::size_t at, std::size_t size) {
    std::string text(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
    return text.substr(0, text.find('\0'));
}

// Little-endian: bytes 34 12 (hex) give 0x1234. Reading past the end throws from at().
unsigned word_at(const bytes &file, std::size_t at) { return file.at(at) | file.at(at + 1) << 8; }

long frames_of(long length) { return static_cast<long>(static_cast<double>(length) * 22050 / 65536.0); }

void expect_whole_song_renders(kiv *music, long length, long least_loud) {
    const long loud = render_loud_values(music, length);
    // A failed ASSERT returns from this function only, so a caller carries on after it.
    ASSERT_GE(loud, 0) << "the renderer stopped before the song's end";
    EXPECT_GT(loud, least_loud) << "mostly silent";
}

void expect_full_loaders_agree_and_render(const std::filesystem::path &path, kiv *(*load)(const char *),
                                          kiv *(*read)(veskfile *)) {
    const kiv_ptr music(load(path.string().c_str()));
    ASSERT_TRUE(music);
    const long length = kiv_get_length(music.get());
    EXPECT_GT(length, 5L * 65536) << "shorter than 5 seconds";
    EXPECT_LT(length, 30L * 60 * 65536) << "longer than 30 minutes";

    const bytes file = it_fixture::read_file(path);
    {
        // The inner scope releases the stream and the second copy of the module before the long
        // render starts.
        it_fixture::memory_stream stream(file);
        const kiv_ptr from_memory(read(stream.get()));
        ASSERT_TRUE(from_memory);
        EXPECT_EQ(kiv_get_length(from_memory.get()), length);
        EXPECT_EQ(dump(*kiv_get_it_sigdata(from_memory.get())), dump(*kiv_get_it_sigdata(music.get())));
    }

    // Two values per frame divided by 10 asks for more than a tenth of all values to be loud: a
    // minute has 1323000 frames, so more than 264600 of 2646000 values.
    expect_whole_song_renders(music.get(), length, 2 * frames_of(length) / 10);
}

// Each cut before dense, then one every step bytes, then the last tail sizes counted back from the
// end. For size 100, dense 10, step 30 and tail 3: 0 to 9, then 10, 40, 70, then 99, 98, 97. The
// full size is never included, ranges may overlap and repeat a cut, and step must not be 0.
std::vector<std::size_t> cut_points(std::size_t size, std::size_t dense, std::size_t step, std::size_t tail) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < dense && at < size; ++at) cuts.push_back(at);
    for (std::size_t at = dense; at < size; at += step) cuts.push_back(at);
    for (std::size_t back = 1; back <= tail && back <= size; ++back) cuts.push_back(size - back);
    return cuts;
}

void expect_truncations_give_null_or_a_sound_model(const bytes &file, const std::vector<std::size_t> &cuts,
                                                    kiv *(*quick_reader)(veskfile *)) {
    for (const std::size_t size : cuts) {
        it_fixture::memory_stream stream(bytes(file.begin(), file.begin() + static_cast<long>(size)));
        // Counted after the stream is built, so that its own memory does not enter the comparison.
        // Once the result is unloaded the count must be back at this value, whether the reader
        // gave a model or null.
        const long before = vesk::testing::live_allocations();
        kiv *music = quick_reader(stream.get());
        if (music) {
            EXPECT_EQ(it_fixture::model_problems(*kiv_get_it_sigdata(music)), "") << size;
        }
        unload_kiv(music);
        EXPECT_EQ(vesk::testing::live_allocations(), before) << size;
    }
}

}  // namespace module_dump
