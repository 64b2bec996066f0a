// Many threads at once: modules of every format loaded from memory and by
// file name, different modules rendered side by side, and renderers started
// and played on one shared module. Whatever a thread makes must equal what
// one thread alone makes of the same module, and nothing may stay
// allocated. Built with ThreadSanitizer the same program also shows that
// none of this races.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/it_fixture.h"
#include "support/leak_checked_test.h"
#include "support/module_dump.h"

namespace {

using it_fixture::bytes;
using module_dump::kiv_ptr;

constexpr long rate = 44100;
constexpr float delta = 65536.0f / rate;
constexpr long block = 1024;
constexpr long second = 65536;  // positions and lengths count 65536ths of a second

struct module_file {
    const char *name;
    kiv *(*load)(const char *);
    kiv *(*read)(veskfile *);
};

// Two IT modules with compressed samples, so two decoders run at once, and
// one module of each other format.
const module_file modules[] = {
    {"pingus-data__gd-matth.it", vesk_load_it, vesk_read_it},
    {"pingus-data__pingus-1.it", vesk_load_it, vesk_read_it},
    {"njam-data__dali.xm", vesk_load_xm, vesk_read_xm},
    {"gl-117-data__loser.s3m", vesk_load_s3m, vesk_read_s3m},
    {"clanlib-doc__ancient.mod", vesk_load_mod, vesk_read_mod},
};

std::string path_of(const module_file &module) {
    return (std::filesystem::path(VESK_CORPUS_DIR) / module.name).string();
}

// What a load gives, as text: the model's dump and the measured length.
std::string describe(kiv *music) {
    if (!music) return "no module";
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music);
    if (!model) return "no model";
    return module_dump::dump(*model) + "length " + std::to_string(kiv_get_length(music)) + "\n";
}

// The first line in which two descriptions differ, or "" when they agree.
std::string first_difference(const std::string &found, const std::string &expected) {
    std::size_t start = 0;
    while (start < found.size() || start < expected.size()) {
        const std::size_t found_end = std::min(found.find('\n', start), found.size());
        const std::size_t expected_end = std::min(expected.find('\n', start), expected.size());
        const std::string found_line = found.substr(start, found_end - start);
        const std::string expected_line = expected.substr(start, expected_end - start);
        if (found_line != expected_line) return "found \"" + found_line + "\", expected \"" + expected_line + "\"";
        start = found_end + 1;
    }
    return "";
}

struct renderer_deleter {
    void operator()(kiv_sigrenderer *renderer) const { kiv_end_sigrenderer(renderer); }
};
using renderer_ptr = std::unique_ptr<kiv_sigrenderer, renderer_deleter>;

// `frames` stereo frames of 16-bit PCM from a renderer; fewer when the song
// ends first.
std::vector<std::int16_t> render(kiv_sigrenderer *renderer, long frames) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(2 * frames));
    long done = 0;
    while (done < frames) {
        const long got = kiv_render(renderer, 16, 0, 1.0f, delta, std::min(block, frames - done),
                                    pcm.data() + 2 * done);
        if (got <= 0) break;
        done += got;
    }
    pcm.resize(static_cast<std::size_t>(2 * done));
    return pcm;
}

// Runs body(0) to body(count - 1) each on a thread of its own and waits for
// all. The bodies record what they found; the test checks it afterwards on
// its own thread.
void on_threads(int count, const std::function<void(int)> &body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
    for (std::thread &thread : threads) thread.join();
}

class Threads : public vesk_test::LeakCheckedTest {
protected:
    static void SetUpTestSuite() { vesk_register_stdfiles(); }
};

// Every thread loads every module, half of them from memory and half by file
// name, each starting at a different module so that different readers and
// the same reader overlap.
TEST_F(Threads, ModulesOfEveryFormatLoadAtOnce) {
    constexpr int module_count = sizeof modules / sizeof modules[0];
    std::vector<bytes> files;
    std::vector<std::string> expected;
    for (const module_file &module : modules) {
        files.push_back(it_fixture::read_file(path_of(module)));
        const kiv_ptr music(module.load(path_of(module).c_str()));
        ASSERT_NE(music, nullptr) << module.name;
        expected.push_back(describe(music.get()));
    }

    constexpr int thread_count = 6;
    std::vector<std::vector<std::string>> found(thread_count, std::vector<std::string>(module_count));
    on_threads(thread_count, [&](int thread) {
        for (int i = 0; i < module_count; ++i) {
            const int m = (thread + i) % module_count;
            kiv_ptr music;
            if ((thread + i) % 2 == 0) {
                it_fixture::memory_stream stream(files[m]);
                music.reset(modules[m].read(stream.get()));
            } else {
                music.reset(modules[m].load(path_of(modules[m]).c_str()));
            }
            found[thread][m] = describe(music.get());
        }
    });
    for (int thread = 0; thread < thread_count; ++thread)
        for (int m = 0; m < module_count; ++m)
            EXPECT_EQ(first_difference(found[thread][m], expected[m]), "") << modules[m].name << " on thread " << thread;
}

// Four threads each play a different module; each hears what a single
// thread hears.
TEST_F(Threads, FourModulesRenderOnFourThreads) {
    constexpr int thread_count = 4;
    constexpr long frames = 3 * rate;
    const module_file *chosen[thread_count] = {&modules[0], &modules[2], &modules[3], &modules[4]};
    std::vector<kiv_ptr> music;
    std::vector<std::vector<std::int16_t>> expected;
    for (const module_file *module : chosen) {
        music.emplace_back(module->load(path_of(*module).c_str()));
        ASSERT_NE(music.back(), nullptr) << module->name;
        const renderer_ptr renderer(kiv_start_sigrenderer(music.back().get(), 0, 2, 0));
        ASSERT_NE(renderer, nullptr);
        expected.push_back(render(renderer.get(), frames));
        ASSERT_EQ(expected.back().size(), static_cast<std::size_t>(2 * frames)) << module->name;
    }

    std::vector<std::vector<std::int16_t>> found(thread_count);
    on_threads(thread_count, [&](int thread) {
        const renderer_ptr renderer(kiv_start_sigrenderer(music[thread].get(), 0, 2, 0));
        if (renderer) found[thread] = render(renderer.get(), frames);
    });
    for (int thread = 0; thread < thread_count; ++thread)
        EXPECT_TRUE(found[thread] == expected[thread]) << chosen[thread]->name << " differs on its thread";
}

// Threads start renderers on one loaded module over and over, at positions
// before and after its checkpoints, and play each for a while. Every start
// succeeds and every renderer plays what a lone renderer started at the
// same position plays.
TEST_F(Threads, RenderersStartAndPlayOnOneSharedModule) {
    const module_file &module = modules[0];
    const kiv_ptr music(module.load(path_of(module).c_str()));
    ASSERT_NE(music, nullptr);
    ASSERT_GT(kiv_get_length(music.get()), 61 * second);  // three checkpoints: 0, 30 and 60 seconds
    const long positions[] = {0, 5 * second, 29 * second + 32768, 31 * second, 45 * second, 60 * second + 1};
    constexpr int position_count = sizeof positions / sizeof positions[0];
    constexpr long frames = rate / 4;
    std::vector<std::vector<std::int16_t>> expected;
    for (long position : positions) {
        const renderer_ptr renderer(kiv_start_sigrenderer(music.get(), 0, 2, position));
        ASSERT_NE(renderer, nullptr);
        expected.push_back(render(renderer.get(), frames));
        ASSERT_EQ(expected.back().size(), static_cast<std::size_t>(2 * frames));
    }

    // Each thread holds two renderers at a time and plays them in turns, so
    // starts, renders and ends of different threads interleave.
    constexpr int thread_count = 6;
    constexpr int rounds = 6;
    struct outcome {
        int failed_starts = 0;
        std::vector<int> wrong_positions;
    };
    std::vector<outcome> outcomes(thread_count);
    on_threads(thread_count, [&](int thread) {
        for (int round = 0; round < rounds; ++round) {
            const int first = (thread + 2 * round) % position_count;
            const int second_one = (first + 1) % position_count;
            const renderer_ptr a(kiv_start_sigrenderer(music.get(), 0, 2, positions[first]));
            const renderer_ptr b(kiv_start_renderer(music.get(), 2, positions[second_one]));
            if (!a || !b) {
                outcomes[thread].failed_starts += !a + !b;
                continue;
            }
            std::vector<std::int16_t> heard_a, heard_b;
            for (long done = 0; done < frames; done += block) {
                const long size = std::min(block, frames - done);
                const std::vector<std::int16_t> part_a = render(a.get(), size);
                const std::vector<std::int16_t> part_b = render(b.get(), size);
                heard_a.insert(heard_a.end(), part_a.begin(), part_a.end());
                heard_b.insert(heard_b.end(), part_b.begin(), part_b.end());
            }
            if (heard_a != expected[first]) outcomes[thread].wrong_positions.push_back(first);
            if (heard_b != expected[second_one]) outcomes[thread].wrong_positions.push_back(second_one);
        }
    });
    for (int thread = 0; thread < thread_count; ++thread) {
        EXPECT_EQ(outcomes[thread].failed_starts, 0) << "on thread " << thread;
        EXPECT_EQ(outcomes[thread].wrong_positions, std::vector<int>{}) << "on thread " << thread;
    }
}

// A signal type whose start operation looks its own signal up while it
// runs: through the object on its own thread, by starting a renderer on it
// (which would recurse), and through the object on another thread.
constexpr long probe_type = 0x50524F42L;  // "PROB"

struct probe {
    void *seen_by_itself = nullptr;
    bool nested_start_made = false;
    void *seen_elsewhere = nullptr;
};

void *probe_start(kiv *music, void *sigdata, int, long) {
    auto *found = static_cast<probe *>(sigdata);
    found->seen_by_itself = kiv_get_raw_sigdata(music, 0, probe_type);
    kiv_sigrenderer *nested = kiv_start_sigrenderer(music, 0, 2, 0);
    found->nested_start_made = nested != nullptr;
    kiv_end_sigrenderer(nested);
    std::thread other([&] { found->seen_elsewhere = kiv_get_raw_sigdata(music, 0, probe_type); });
    other.join();
    return found;
}

long probe_generate(void *, float, float, long, vesk_sample **) { return 0; }
void probe_current_sample(void *, float, vesk_sample *) {}

const kiv_sigtype_desc probe_sigtype = {
    probe_type, nullptr, probe_start, nullptr, probe_generate, probe_current_sample, nullptr, nullptr,
};

TEST_F(Threads, AStartingSignalIsHiddenFromItsOwnThreadOnly) {
    probe found;
    const kiv_sigtype_desc *const types[1] = {&probe_sigtype};
    void *const data[1] = {&found};
    const kiv_ptr music(make_kiv(-1, 0, nullptr, 1, types, data));
    ASSERT_NE(music, nullptr);
    const renderer_ptr renderer(kiv_start_sigrenderer(music.get(), 0, 2, 0));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(found.seen_by_itself, nullptr);
    EXPECT_FALSE(found.nested_start_made);
    EXPECT_EQ(found.seen_elsewhere, &found);
    EXPECT_EQ(kiv_get_raw_sigdata(music.get(), 0, probe_type), &found);
}

}  // namespace
