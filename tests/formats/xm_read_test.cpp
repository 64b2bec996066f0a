// The XM reader on files built in the test: the file header and its
// rejections, the order list and its repair, the entry points and what they
// leave of the stream, and the failure paths (truncations, huge counts and
// sizes, allocations that fail).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/memory.h"
#include "formats/xm_reader.h"
#include "support/xm_fixture.h"

namespace {

using xm_fixture::bytes;
using xm_fixture::kiv_ptr;
using xm_fixture::memory_stream;
using xm_fixture::module_desc;
using xm_fixture::read_model;

// Each test edits a small module description, builds it into file bytes and reads them back, then
// checks the result or the refusal. Some reads stop at the bare model, with its orders as stored;
// others go through a stream or a file name to a music object, whose model has its orders
// repaired. The fixture records the number of live allocations before the test body and compares
// it afterwards, so each test is also a leak check. The countdown that makes allocations fail is
// shared between tests, so it is switched off before that comparison.
class XmRead : public ::testing::Test {
protected:
    void TearDown() override {
        vesk::testing::fail_allocations_after(-1);
        EXPECT_EQ(vesk::testing::live_allocations(), live_before) << "blocks leaked";
    }
    // The initializer runs when the fixture is constructed, and googletest constructs a new one
    // for each test, so blocks that were already live beforehand do not count against this test.
    long live_before = vesk::testing::live_allocations();
};

TEST_F(XmRead, HeaderFieldsBecomeTheModel) {
    module_desc module = xm_fixture::small_module();
    // Exactly 20 characters, the full width of the name field in the file, so the stored name has
    // no room for a terminating zero and the model has to supply its own.
    module.name = "twenty characters!!!";
    // Only the low byte reaches the model: 0x1203 becomes 0x03.
    module.restart = 0x1203;
    module.speed = 3;
    module.tempo = 140;
    module.flags = 0;
    module.orders = {0, 0, 0, 0};
    const auto model = read_model(module.build());
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->name, "twenty characters!!!");
    EXPECT_EQ(model->n_orders, 4);
    EXPECT_EQ(model->restart_position, 0x03);
    EXPECT_EQ(model->speed, 3);
    EXPECT_EQ(model->tempo, 140);
    EXPECT_EQ(model->flags, 0x75);
    EXPECT_EQ(model->global_volume, 128);
    EXPECT_EQ(model->mixing_volume, 48);
    EXPECT_EQ(model->pan_separation, 128);
    // The defaults must be there for all 64 channels of the model, not just for those the module
    // uses.
    for (int channel = 0; channel < 64; ++channel) {
        EXPECT_EQ(model->channel_pan[channel], 32);
        EXPECT_EQ(model->channel_volume[channel], 64);
    }
    EXPECT_EQ(model->song_message, nullptr);
    EXPECT_EQ(model->midi, nullptr);
    EXPECT_EQ(model->checkpoint, nullptr);
    EXPECT_EQ(model->n_instruments, 1);
    EXPECT_EQ(model->n_samples, 1);
    EXPECT_EQ(model->n_patterns, 1);
}

// Only bit 0 of the file's flag word matters: it adds 0x08 to the fixed 0x75, so 0xFFFF gives 0x7D
// and 0xFFFE gives 0x75. A speed of 0 becomes 6, while a tempo of 0 and large values such as 300
// and 1000 pass through unclamped.
TEST_F(XmRead, FlagsSpeedAndTempoWords) {
    const struct {
        int flags, speed, tempo;
        int model_flags, model_speed, model_tempo;
    } cases[] = {
        {1, 6, 125, 0x7D, 6, 125}, {0, 6, 125, 0x75, 6, 125}, {0xFFFF, 6, 125, 0x7D, 6, 125},
        {0xFFFE, 6, 125, 0x75, 6, 125}, {1, 0, 125, 0x7D, 6, 125}, {1, 31, 0, 0x7D, 31, 0},
        {1, 300, 1000, 0x7D, 300, 1000},
    };
    for (const auto &c : cases) {
        module_desc module = xm_fixture::small_module();
        module.flags = c.flags;
        module.speed = c.speed;
        module.tempo = c.tempo;
        const auto model = read_model(module.build());
        ASSERT_TRUE(model);
        EXPECT_EQ(model->flags, c.model_flags) << c.flags;
        EXPECT_EQ(model->speed, c.model_speed) << c.speed;
        EXPECT_EQ(model->tempo, c.model_tempo) << c.tempo;
    }
}

TEST_F(XmRead, RejectedHeaders) {
    struct rejected {
        const char *what;
        void (*change)(module_desc &);
    };
    // Several cases sit one step outside a limit, such as 257 orders or 65 channels; the accepting
    // side for these two is checked in LimitsAreAccepted.
    const rejected cases[] = {
        {"version 0x0103", [](module_desc &m) { m.version = 0x0103; }},
        {"version 0x0105", [](module_desc &m) { m.version = 0x0105; }},
        {"header size 275", [](module_desc &m) { m.header_size = 275; }},
        {"header size 277", [](module_desc &m) { m.header_size = 277; }},
        {"no 0x1A after the name", [](module_desc &m) { m.terminator = 0x20; }},
        {"song length 0", [](module_desc &m) { m.song_length = 0; }},
        {"song length 257", [](module_desc &m) { m.song_length = 257; }},
        {"257 patterns", [](module_desc &m) { m.stored_patterns = 257; }},
        {"129 instruments", [](module_desc &m) { m.stored_instruments = 129; }},
        {"65 channels", [](module_desc &m) { m.channels = 65; }},
        {"lower-case signature", [](module_desc &m) { m.signature = "extended Module: "; }},
    };
    for (const rejected &c : cases) {
        // Every case starts again from a module that reads well, so its single change is the only
        // possible reason for the refusal.
        module_desc module = xm_fixture::small_module();
        c.change(module);
        EXPECT_FALSE(read_model(module.build())) << c.what;
    }
    // Every single character of the signature counts.
    const bytes good = xm_fixture::small_module().build();
    // The signature takes the first 17 bytes, trailing space included. Flipping the lowest bit
    // always gives a different character, for example E (0x45) becomes D (0x44).
    for (std::size_t at = 0; at < 17; ++at) {
        bytes file = good;
        file[at] ^= 0x01;
        EXPECT_FALSE(read_model(file)) << "signature byte " << at;
    }
    // One byte short of a whole signature, with all 16 bytes present correct.
    EXPECT_FALSE(read_model(bytes(good.begin(), good.begin() + 16)));
}

TEST_F(XmRead, LimitsAreAccepted) {
    module_desc module = xm_fixture::small_module();
    module.orders = bytes(256, 0);
    module.channels = 64;
    // 64 empty cells of one byte each fill exactly one row of 64 channels. Empty cells give no
    // entries, so only the end-of-row marker remains and the entry count is 1.
    module.patterns = {{1, bytes(64, 0x80)}};
    const auto model = read_model(module.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_orders, 256);
    EXPECT_EQ(model->pattern[0].n_entries, 1);
}

TEST_F(XmRead, OrderTableTakesTheSongLength) {
    module_desc module = xm_fixture::small_module();
    module.orders = {0, 1, 2, 3, 4, 5, 6, 7};
    // The table holds eight entries but the song length announces three, so only the first three
    // may be taken. Orders 1 and 2 stay as stored although the module has a single pattern,
    // because this path does not repair the list.
    module.song_length = 3;
    const auto model = read_model(module.build());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->n_orders, 3);
    EXPECT_EQ(model->order[0], 0);
    EXPECT_EQ(model->order[1], 1);
    EXPECT_EQ(model->order[2], 2);
}

// The quick reader repairs the order list: entries that name no pattern
// name one appended empty pattern.
TEST_F(XmRead, QuickReaderRepairsTheOrders) {
    module_desc module = xm_fixture::small_module();
    module.patterns = {{1, {}}, {1, {}}, {1, {}}, {1, {}}};
    // Patterns 0 to 3 exist, so 7 names none of them. The repair appends an empty pattern of 64
    // rows at index 4 and points the third order there, leaving the valid orders alone.
    module.orders = {0, 1, 7};
    memory_stream stream(module.build());
    const kiv_ptr music(vesk_read_xm_quick(stream.get()));
    ASSERT_TRUE(music);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    ASSERT_EQ(model->n_patterns, 5);
    EXPECT_EQ(model->order[0], 0);
    EXPECT_EQ(model->order[1], 1);
    EXPECT_EQ(model->order[2], 4);
    EXPECT_EQ(model->pattern[4].n_rows, 64);
    EXPECT_EQ(model->pattern[4].entry, nullptr);
    EXPECT_EQ(xm_fixture::model_problems(*model), "");
}

TEST_F(XmRead, ModuleWithoutPatternsOrInstruments) {
    module_desc module;
    // With no patterns at all, even order 0 names nothing. The appended pattern gets index 0, so
    // all three orders end up as 0.
    module.orders = {0, 3, 255};
    memory_stream stream(module.build());
    const kiv_ptr music(vesk_read_xm_quick(stream.get()));
    ASSERT_TRUE(music);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    EXPECT_EQ(model->n_instruments, 0);
    EXPECT_EQ(model->instrument, nullptr);
    EXPECT_EQ(model->n_samples, 0);
    ASSERT_EQ(model->n_patterns, 1);
    EXPECT_EQ(model->pattern[0].n_rows, 64);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model->order[i], 0);
    EXPECT_EQ(xm_fixture::model_problems(*model), "");
}

TEST_F(XmRead, QuickAndFullReadersGiveTheMusicObject) {
    module_desc module = xm_fixture::small_module();
    module.name = "";
    {
        memory_stream stream(module.build());
        const kiv_ptr music(vesk_read_xm_quick(stream.get()));
        ASSERT_TRUE(music);
        // The quick reader does not measure the music, and -1 marks the length as unknown.
        EXPECT_EQ(kiv_get_length(music.get()), -1);
        EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), "");
    }
    module.name = "song";
    memory_stream stream(module.build());
    // The full reader also measures the playing time, in units of 1/65536 second. Three ticks of
    // 0.02 s are 0.06 s, or about 3932 units, and the tolerance of 2 allows for rounding.
    const kiv_ptr music(vesk_read_xm(stream.get()));
    ASSERT_TRUE(music);
    EXPECT_STREQ(kiv_get_tag(music.get(), "TITLE"), "song");
    // One row whose F03 sets speed 3, at tempo 125: three ticks of 2.5 / 125 s.
    EXPECT_NEAR(kiv_get_length(music.get()), 3 * 65536 / 50, 2);
}

// The readers leave the host's stream open: after a success just past the
// last byte of the module, after a failure where reading stopped.
TEST_F(XmRead, ReadersLeaveTheStreamOpen) {
    bytes file = xm_fixture::small_module().build();
    // Taken before the three extra bytes are appended, so it is the position just past the module;
    // the next byte read there must be the first extra one, 1.
    const long size = static_cast<long>(file.size());
    file.insert(file.end(), {1, 2, 3});
    {
        memory_stream stream(file);
        const kiv_ptr music(vesk_read_xm_quick(stream.get()));
        ASSERT_TRUE(music);
        EXPECT_EQ(veskfile_pos(stream.get()), size);
        EXPECT_EQ(veskfile_getc(stream.get()), 1);
    }
    // The version is a little-endian word at offsets 58 and 59, so changing its low byte turns
    // 0x0104 into 0x0103. Reading stops right after that word, at 60, where the next byte is 0x14,
    // the low byte of the header size 276 (0x0114).
    file[58] = 0x03;  // version 0x0103
    memory_stream stream(file);
    EXPECT_EQ(vesk_read_xm(stream.get()), nullptr);
    EXPECT_EQ(veskfile_pos(stream.get()), 60);
    EXPECT_EQ(veskfile_getc(stream.get()), 0x14);
}

TEST_F(XmRead, LoadersByFileName) {
    vesk_register_stdfiles();
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vesk_xm_read_test.xm";
    const bytes file = xm_fixture::small_module().build();
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the loaders open it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    {
        const kiv_ptr quick(vesk_load_xm_quick(path.string().c_str()));
        ASSERT_TRUE(quick);
        EXPECT_EQ(kiv_get_length(quick.get()), -1);
        const kiv_ptr full(vesk_load_xm(path.string().c_str()));
        ASSERT_TRUE(full);
        EXPECT_GT(kiv_get_length(full.get()), 0);
    }
    // With the file gone, both loaders must return null for a name that cannot be opened.
    std::filesystem::remove(path);
    EXPECT_EQ(vesk_load_xm_quick(path.string().c_str()), nullptr);
    EXPECT_EQ(vesk_load_xm(path.string().c_str()), nullptr);
}

// A file cut anywhere before its last byte fails and frees everything.
TEST_F(XmRead, EveryTruncationFails) {
    module_desc module = xm_fixture::small_module();
    module.instruments.push_back(module.instruments[0]);
    // Makes the second instrument's sample 16-bit, so that the cuts also fall inside data of that
    // width.
    module.instruments[1].samples[0].type = 0x10;
    module.instruments[1].samples[0].data = xm_fixture::delta16({1, -1});
    module.instruments.push_back({});
    const bytes file = module.build();
    // The whole file has to read first; otherwise the failures below would prove nothing about the
    // cuts.
    ASSERT_TRUE(read_model(file));
    for (std::size_t size = 0; size < file.size(); ++size) {
        EXPECT_FALSE(read_model(bytes(file.begin(), file.begin() + static_cast<long>(size)))) << "cut at " << size;
    }
}

// Every allocation of a read failing in turn: null, nothing leaked.
TEST_F(XmRead, EveryAllocationFailureFailsCleanly) {
    module_desc module = xm_fixture::small_module();
    module.instruments.push_back(module.instruments[0]);
    module.patterns.push_back({1, {}});
    // Order 9 names no pattern, which forces the repair and so brings its allocation into the
    // sequence being tested.
    module.orders = {0, 1, 9};
    const bytes file = module.build();
    // The counter is the number of allocations allowed before one fails. The loop has no condition
    // of its own: it ends at the first read that succeeds, or at the assertion below if none does
    // within the limit.
    for (long successes = 0;; ++successes) {
        memory_stream stream(file);
        // Counted after the stream is opened, so the stream's own memory is part of the baseline
        // and only what the reader leaves behind shows up.
        const long live = vesk::testing::live_allocations();
        vesk::testing::fail_allocations_after(successes);
        kiv *music = vesk_read_xm_quick(stream.get());
        // Switched off at once, so that only the read itself runs with failing allocations.
        vesk::testing::fail_allocations_after(-1);
        if (music) {
            // Model, order list, pattern records, instruments, the pattern
            // buffer, one pattern's entries, two sample-array growths, two
            // sample blocks and the order repair come before the music
            // object.
            EXPECT_GE(successes, 11);
            // Held as a raw pointer so that it can be unloaded here, before the live count is
            // compared.
            unload_kiv(music);
            EXPECT_EQ(vesk::testing::live_allocations(), live);
            break;
        }
        EXPECT_EQ(vesk::testing::live_allocations(), live) << "after " << successes << " allocations";
        ASSERT_LT(successes, 100);
    }
}

// Counts and sizes far beyond what the file holds: null, and no allocation
// near the size announced.
TEST_F(XmRead, HugeSizesInShortFilesAllocateLittle) {
    constexpr std::size_t small = 1 << 20;
    struct huge {
        const char *what;
        void (*change)(module_desc &);
    };
    const huge cases[] = {
        {"8-bit sample of 4 GiB", [](module_desc &m) { m.instruments[0].samples[0].length = 0xFFFFFFFF; }},
        {"16-bit stereo sample of 4 GiB",
         [](module_desc &m) {
             // A multiple of 4, so the length is a whole number of 16-bit stereo frames.
             m.instruments[0].samples[0].length = 0xFFFFFFFC;
             m.instruments[0].samples[0].type = 0x30;
         }},
        {"looped sample with a huge tail",
         [](module_desc &m) {
             auto &s = m.instruments[0].samples[0];
             // The loop ends at byte 4, which leaves almost the entire announced length as data
             // after the loop.
             s.length = 0xFFFFFFFF;
             s.loop_start = 0;
             s.loop_length = 4;
             s.type = 1;
         }},
        {"loop points beyond 32 bits",
         [](module_desc &m) {
             auto &s = m.instruments[0].samples[0];
             // Start plus length is 0x1FFFFFFE0. Cut to 32 bits it would be 0xFFFFFFE0, which is
             // below the sample length and would wrongly look like a loop end inside the sample.
             s.length = 0xFFFFFFF0;
             s.loop_start = 0xFFFFFFF0;
             s.loop_length = 0xFFFFFFF0;
             s.type = 2;
         }},
        {"instrument header of 4 GiB", [](module_desc &m) { m.instruments[0].header_size = 0xFFFFFFFF; }},
        {"instrument without samples, header of 4 GiB",
         [](module_desc &m) {
             m.instruments[0].samples.clear();
             m.instruments[0].header_size = 0xFFFFFFFF;
             // Another instrument follows, so the reader has to get past the announced 4 GiB
             // header before it can go on.
             m.instruments.push_back(xm_fixture::small_module().instruments[0]);
         }},
        {"128 instruments announced", [](module_desc &m) { m.stored_instruments = 128; }},
        {"256 patterns announced", [](module_desc &m) { m.stored_patterns = 256; }},
        {"pattern data announced past the end", [](module_desc &m) { m.patterns[0].packed_size = 2560; }},
    };
    for (const huge &c : cases) {
        module_desc module = xm_fixture::small_module();
        c.change(module);
        vesk::testing::fail_allocations_after(-1);
        EXPECT_FALSE(read_model(module.build())) << c.what;
        // The limit is on the largest single block, so a reader that sizes a block from an
        // announced count fails here even if it frees that block afterwards.
        EXPECT_LT(vesk::testing::largest_allocation(), small) << c.what;
    }
}

// A long sample is read in full even though its block grows on the way.
TEST_F(XmRead, LongSampleDataArrivesWhole) {
    module_desc module = xm_fixture::small_module();
    std::vector<int> values(300000);
    // 7919 is odd, so the values run through all 65536 possible samples before repeating: -32768,
    // then -24849, and so on. Neighbours always differ, which exposes data shifted or lost when
    // the block grows.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>((i * 7919) % 65536) - 32768;
    auto &sample = module.instruments[0].samples[0];
    sample.type = 0x10;
    // The file gives the length in bytes, 600000 here, while the model counts samples, 300000.
    sample.length = static_cast<std::uint32_t>(2 * values.size());
    sample.data = xm_fixture::delta16(values);
    const auto model = read_model(module.build());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->sample[0].length, static_cast<long>(values.size()));
    const auto *data = static_cast<const std::int16_t *>(model->sample[0].data);
    // The assertion stops at the first mismatch. Since the data is stored as differences, one
    // wrong value would usually spoil all those after it.
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(data[i], values[i]) << i;
}

// Odd but readable values reach the player, which measures and plays them:
// patterns of 0 rows, tempo 0, a restart position past the list, speed
// 65535.
TEST_F(XmRead, OddValuesLoadAndPlay) {
    struct odd {
        const char *what;
        void (*change)(module_desc &);
    };
    const odd cases[] = {
        {"patterns of no rows",
         [](module_desc &m) {
             // No order leads to a row, so the player must cope with a list in which there is
             // nothing to play.
             m.patterns = {{0, {}}, {0, {}}};
             m.orders = {0, 1, 0};
         }},
        {"tempo 0", [](module_desc &m) { m.tempo = 0; }},
        {"tempo 256", [](module_desc &m) { m.tempo = 256; }},
        {"restart past the list", [](module_desc &m) { m.restart = 200; }},
        {"speed 65535",
         [](module_desc &m) {
             m.speed = 65535;
             // The small module's own row contains F03, which would set the speed back to 3. This
             // row has no effect, so 65535 stays in force while it plays.
             m.patterns[0] = {1, xm_fixture::join({xm_fixture::cell(1), xm_fixture::packed_cell(0)})};
         }},
    };
    for (const odd &c : cases) {
        module_desc module = xm_fixture::small_module();
        c.change(module);
        memory_stream stream(module.build());
        const kiv_ptr music(vesk_read_xm(stream.get()));
        ASSERT_TRUE(music) << c.what;
        // A length of 0 is acceptable for these modules, but -1 would mean that the music was
        // never measured.
        EXPECT_GE(kiv_get_length(music.get()), 0) << c.what;
        kiv_sigrenderer *renderer = kiv_start_sigrenderer(music.get(), 0, 2, 0);
        ASSERT_NE(renderer, nullptr) << c.what;
        // Room for 4096 frames of two 16-bit channels, about 0.19 s at 22050 Hz. The samples are
        // not compared; the point is that rendering gets through such values.
        std::vector<std::int16_t> pcm(2 * 4096);
        kiv_render(renderer, 16, 0, 1.0f, 65536.0f / 22050, 4096, pcm.data());
        // The renderer is a raw pointer, so it must be ended by hand, and this happens before the
        // music object it plays is released at the end of the iteration.
        kiv_end_sigrenderer(renderer);
    }
}

}  // namespace
