// The IT reader's body on files built in the test: header and tables, the
// forward-only part walk, sample headers and data, and failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/it_reader.h"
#include "support/it_fixture.h"
#include "support/module_dump.h"

namespace {

using it_fixture::bytes;
using it_fixture::model_ptr;
using it_fixture::module_fields;
using it_fixture::read_model;
using it_fixture::sample_fields;

// Checks the IT reader by describing a module as fields, changing what a test is about, building
// the bytes and comparing the model read back. Most tests expect either exact fields in the model
// or null for the whole file. The tests of part positions first take a real offset from a built
// file with stored_offset(), then build again with one offset replaced. The tests of memory use go
// through global allocation hooks: fail_allocations_after() starts a new count and sets the limit,
// so it is called right before the load that is measured, and -1 has to restore the unlimited
// state afterwards.
model_ptr read(const module_fields &module) { return read_model(module.build()); }

// Values wrap at 256, so ramp(5, 10) gives 10 to 14 and element 999 of ramp(1000) is 231.
bytes ramp(std::size_t count, unsigned start = 0) {
    bytes data(count);
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(start + i);
    return data;
}

TEST(ItReaderHeader, ReadsTheHeaderFields) {
    module_fields module = it_fixture::minimal_module();
    module.name = "A song name of 26 letters";
    module.global_volume = 100;
    module.mixing_volume = 80;
    module.speed = 0;
    module.tempo = 140;
    module.separation = 96;
    module.flags = 0xFF;
    module.channel_pan[3] = 0x80 | 10;
    module.channel_volume[5] = 17;
    module.orders = {0, 254, 0, 255};
    testing::internal::CaptureStderr();  // flags bit 7 asks for MIDI: a notice
    const model_ptr model = read(module);
    // The captured notice is thrown away here; its text is checked in a test of its own.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->name, "A song name of 26 letters");
    EXPECT_EQ(model->global_volume, 100);
    EXPECT_EQ(model->mixing_volume, 80);
    EXPECT_EQ(model->speed, 6);  // 0 in the file
    EXPECT_EQ(model->tempo, 140);
    EXPECT_EQ(model->pan_separation, 96);
    // Of the eight bits set in the file the model keeps the lower six.
    EXPECT_EQ(model->flags, 0x3F);
    EXPECT_EQ(model->channel_pan[3], 0x80 | 10);
    EXPECT_EQ(model->channel_volume[5], 17);
    ASSERT_EQ(model->n_orders, 4);
    // The markers 254 and 255 are kept in place, and reading does not stop at the first 255.
    EXPECT_EQ(std::vector<unsigned char>(model->order, model->order + 4), (std::vector<unsigned char>{0, 254, 0, 255}));
    EXPECT_EQ(model->restart_position, 0);
    EXPECT_EQ(model->song_message, nullptr);
    // Asking for MIDI through the flags is not enough: the file holds no configuration, so none is
    // made.
    EXPECT_EQ(model->midi, nullptr);
    EXPECT_EQ(model->checkpoint, nullptr);
    EXPECT_EQ(model->n_instruments, 0);
    EXPECT_EQ(model->instrument, nullptr);
}

TEST(ItReaderHeader, NameKeepsAll26Bytes) {
    module_fields module = it_fixture::minimal_module();
    module.name = std::string(26, 'x');
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    // The name fills all 26 bytes and leaves no room for a terminator in the file, so this
    // comparison also shows that the model adds one.
    EXPECT_EQ(std::string(model->name), std::string(26, 'x'));
}

TEST(ItReaderHeader, RejectsBadMagicAndCounts) {
    bytes file = it_fixture::minimal_module().build();
    file[3] = 'N';
    {
        it_fixture::memory_stream stream(file);
        // Starts the count of allocations at zero, so that building the file and the stream is not
        // included.
        vesk::testing::fail_allocations_after(-1);
        EXPECT_EQ(vesk::it_read_sigdata(stream.get()), nullptr);
        EXPECT_EQ(vesk::testing::allocations_made(), 0);  // nothing allocated for a wrong magic
    }

    module_fields no_orders = it_fixture::minimal_module();
    no_orders.orders.clear();
    EXPECT_FALSE(read(no_orders));

    module_fields many_samples = it_fixture::minimal_module();
    // 257 is one more than the 256 that a single byte can number.
    many_samples.samples.resize(257);
    EXPECT_FALSE(read(many_samples));
}

TEST(ItReaderHeader, AcceptsTheLargestCounts) {
    module_fields module = it_fixture::minimal_module();
    module.patterns.resize(256);
    // An empty pattern stores no part of its own, which lets the test reach the count with table
    // entries alone.
    for (auto &pattern : module.patterns) pattern.empty = true;
    module.orders.assign(300, 0);
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_patterns, 256);
    EXPECT_EQ(model->n_orders, 300);
}

// The reader leaves the repair to the shared tail of the readers; the module
// it hands out has its order list repaired.
TEST(ItReaderHeader, RepairsTheOrderList) {
    module_fields module = it_fixture::minimal_module();
    // Only pattern 0 exists, so 7 and 200 name nothing. Both are turned into 1, the number of one
    // silent pattern added at the end, while the markers 254 and 255 stay as they are.
    module.orders = {0, 7, 254, 200, 255, 0};
    it_fixture::memory_stream stream(module.build());
    const module_dump::kiv_ptr music(vesk_read_it_quick(stream.get()));
    ASSERT_TRUE(music);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music.get());
    ASSERT_TRUE(model);
    EXPECT_EQ(std::vector<unsigned char>(model->order, model->order + 6),
              (std::vector<unsigned char>{0, 1, 254, 1, 255, 0}));
    ASSERT_EQ(model->n_patterns, 2);
    // The added pattern has the same shape as one without data: 64 rows and no entry array.
    EXPECT_EQ(model->pattern[1].n_rows, 64);
    EXPECT_EQ(model->pattern[1].entry, nullptr);
}

TEST(ItReaderHeader, EmptyPatternOffsetGives64SilentRows) {
    module_fields module = it_fixture::minimal_module();
    module.patterns.push_back(it_fixture::pattern_fields{});
    // The pattern is counted in the table but has no data, which is valid and must not reject the
    // file.
    module.patterns.back().empty = true;
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->n_patterns, 2);
    EXPECT_EQ(model->pattern[1].n_rows, 64);
    EXPECT_EQ(model->pattern[1].n_entries, 0);
    EXPECT_EQ(model->pattern[1].entry, nullptr);
}

TEST(ItReaderHeader, NoticeWhenMidiRequestAndPresenceDisagree) {
    module_fields module = it_fixture::minimal_module();
    // Sets the request without the presence bit in the special word, so the two disagree. The load
    // still succeeds, with a notice on standard error.
    module.flags |= 0x80;
    testing::internal::CaptureStderr();
    const model_ptr model = read(module);
    const std::string notice = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model);
    EXPECT_EQ(notice,
              "Flags   Bit 7 (\"Request embedded MIDI configuration\"): =SET=\n"
              "Special Bit 3     (\"MIDI configuration embedded\")    : clear\n");
    EXPECT_EQ(model->midi, nullptr);

    testing::internal::CaptureStderr();
    // With both bits clear they agree, and nothing is printed.
    EXPECT_TRUE(read(it_fixture::minimal_module()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ItReaderMessage, StoresTheMessageAsWritten) {
    module_fields module = it_fixture::minimal_module();
    module.special = 1;
    module.song_message = "Line one\rLine two\r";
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    ASSERT_NE(model->song_message, nullptr);
    // The carriage returns are kept; the reader does not turn them into line feeds.
    EXPECT_STREQ(model->song_message, "Line one\rLine two\r");
}

// The special bit alone decides whether there is a message, even where the header still gives a
// length and an offset for one.
TEST(ItReaderMessage, NoMessageWithoutSpecialBit0) {
    module_fields module = it_fixture::minimal_module();
    module.special = 1;
    module.song_message = "Hidden";
    bytes file = module.build();
    file[46] = 0;  // clear the special bit: length and offset stay
    const model_ptr model = read_model(file);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->song_message, nullptr);
}

TEST(ItReaderMessage, LoadsWithoutTheMessageWhenItsMemoryRunsOut) {
    module_fields module = it_fixture::minimal_module();
    module.special = 1;
    module.song_message = "Text";
    // The message is the last part, so its allocation is the last of the load.
    module.layout = {{module_fields::sample_header, 0}, {module_fields::pattern, 0},
                     {module_fields::sample_data, 0}, {module_fields::message, 0}};
    const bytes file = module.build();
    // The first load counts how many allocations a complete load makes.
    long total = 0;
    {
        it_fixture::memory_stream stream(file);
        vesk::testing::fail_allocations_after(-1);
        it_fixture::model_ptr model(vesk::it_read_sigdata(stream.get()));
        total = vesk::testing::allocations_made();
        ASSERT_TRUE(model);
        ASSERT_STREQ(model->song_message, "Text");
    }
    it_fixture::memory_stream stream(file);
    // One success fewer than the complete load needs makes exactly the last allocation fail, which
    // is the message's.
    vesk::testing::fail_allocations_after(total - 1);
    it_fixture::model_ptr model(vesk::it_read_sigdata(stream.get()));
    vesk::testing::fail_allocations_after(-1);
    // A lost message does not reject the song; the pointer just stays null.
    ASSERT_TRUE(model);
    EXPECT_EQ(model->song_message, nullptr);
}

// The offset that a built file stores for a part.
std::uint32_t stored_offset(const bytes &file, const module_fields &module, module_fields::part part) {
    // Offsets are stored with the low byte first. The top byte is widened to an unsigned type
    // before the shift, since shifting a byte of 0x80 or more by 24 would not fit a signed int.
    auto long_at = [&](std::size_t at) {
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
    };
    // The order list starts at byte 192 with one byte per order, followed by tables of four-byte
    // offsets for instruments, samples and patterns. With one order, no instruments and one
    // sample, the sample table starts at 193 and the pattern table at 197.
    const std::size_t instruments = 192 + module.orders.size();
    const std::size_t samples = instruments + 4 * module.instruments.size();
    const std::size_t patterns = samples + 4 * module.samples.size();
    const auto index = static_cast<std::size_t>(part.second);
    switch (part.first) {
    case module_fields::message: return long_at(56);
    case module_fields::instrument: return long_at(instruments + 4 * index);
    case module_fields::sample_header: return long_at(samples + 4 * index);
    case module_fields::pattern: return long_at(patterns + 4 * index);
    // The main tables do not name sample data. Their offset is in the sample header at byte 72, so
    // it takes two lookups.
    case module_fields::sample_data: return long_at(long_at(samples + 4 * index) + 72);
    }
    return 0;
}

// Parts that begin before the stream's position reject the file.
TEST(ItReaderParts, RejectsPartsThatLieBehind) {
    module_fields base = it_fixture::minimal_module();
    base.special = 1;
    base.song_message = "Hello";
    // The unchanged module must load, or the rejections below would prove nothing about the
    // offsets.
    ASSERT_TRUE(read(base));
    const bytes file = base.build();
    const std::uint32_t header = stored_offset(file, base, {module_fields::sample_header, 0});
    struct behind_case {
        const char *what;
        module_fields::part part;
        std::uint32_t offset;
    };
    for (const behind_case &c : {behind_case{"message inside the tables", {module_fields::message, 0}, 200},
                                {"sample header inside the header", {module_fields::sample_header, 0}, 8},
                                {"pattern inside a sample header", {module_fields::pattern, 0}, header + 4},
                                {"sample data inside its header", {module_fields::sample_data, 0}, header + 10}}) {
        module_fields module = base;
        // The override changes one offset in a copy of the base, so no case carries over into the
        // next.
        module.offset_override.push_back({c.part, c.offset});
        EXPECT_FALSE(read(module)) << c.what;
    }
}

TEST(ItReaderParts, RejectsTwoInstrumentsAtOneOffset) {
    module_fields module = it_fixture::minimal_module();
    module.flags |= VESK_IT_USE_INSTRUMENTS;
    module.instruments.push_back(it_fixture::new_instrument({}));
    module.instruments.push_back(it_fixture::new_instrument({}));
    // Two instruments with the same content but different offsets are fine; only the shared offset
    // is at fault below.
    const model_ptr sound = read(module);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->n_instruments, 2);
    const std::uint32_t first = stored_offset(module.build(), module, {module_fields::instrument, 0});
    // The stream only moves forward. Once the first instrument is read, its offset lies behind the
    // position and the second cannot be reached.
    module.offset_override.push_back({{module_fields::instrument, 1}, first});
    EXPECT_FALSE(read(module));
}

// The model does not depend on the order in which the parts are stored.
TEST(ItReaderParts, PartsStoredOutOfOrderGiveTheSameModel) {
    module_fields module = it_fixture::minimal_module();
    module.special = 1;
    module.song_message = "Message";
    module.flags |= VESK_IT_USE_INSTRUMENTS;
    it_fixture::instrument_fields instrument;
    instrument.name = "Lead";
    module.instruments.push_back(it_fixture::new_instrument(instrument));
    instrument.name = "Bass";
    module.instruments.push_back(it_fixture::new_instrument(instrument));
    // The second sample differs from the first in name, length and content, so mixed-up indexes
    // would show.
    sample_fields second = module.samples[0];
    second.name = "Second";
    second.length = 5;
    second.data = ramp(5, 10);
    module.samples.push_back(second);
    module.patterns.push_back(module.patterns[0]);
    // A different row count tells the two patterns apart.
    module.patterns[1].rows = 32;
    const model_ptr forward = read(module);
    ASSERT_TRUE(forward);

    // Sample data come after their own headers (data stored before them
    // reject the file), but otherwise anywhere: data 1 lie between parts
    // that are read after header 1.
    module.layout = {{module_fields::pattern, 1},       {module_fields::instrument, 1},
                     {module_fields::sample_header, 1}, {module_fields::message, 0},
                     {module_fields::sample_data, 1},   {module_fields::sample_header, 0},
                     {module_fields::pattern, 0},       {module_fields::instrument, 0},
                     {module_fields::sample_data, 0}};
    // Leaves three bytes between parts, so the reader has to go to each offset and cannot simply
    // read on where the last part ended.
    module.gap = 3;
    const model_ptr backward = read(module);
    ASSERT_TRUE(backward);
    EXPECT_STREQ(backward->song_message, "Message");
    // The index comes from the place in the offset table, not from the order of storage: "Lead" is
    // stored after "Bass" in this layout.
    EXPECT_STREQ(backward->instrument[0].name, "Lead");
    EXPECT_STREQ(backward->instrument[1].name, "Bass");
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(backward->sample[i].name, forward->sample[i].name);
        // ASSERT, because the comparison of the data below reads this many bytes from both
        // samples.
        ASSERT_EQ(backward->sample[i].length, forward->sample[i].length);
        EXPECT_EQ(std::memcmp(backward->sample[i].data, forward->sample[i].data,
                              static_cast<std::size_t>(forward->sample[i].length)),
                  0);
        EXPECT_EQ(backward->pattern[i].n_rows, forward->pattern[i].n_rows);
        EXPECT_EQ(backward->pattern[i].n_entries, forward->pattern[i].n_entries);
    }
}

// Sample data that overlap what was read before them reject the file.
TEST(ItReaderParts, OverlappingOffsetsRejectTheFile) {
    module_fields module = it_fixture::minimal_module();
    sample_fields second = module.samples[0];
    second.name = "Second";
    module.samples.push_back(second);
    ASSERT_TRUE(read(module));
    const bytes file = module.build();

    // After the first sample has read the data, the stream stands behind them, and the second
    // sample's offset points back.
    module_fields shared = module;  // both samples name the first one's data
    shared.offset_override.push_back(
        {{module_fields::sample_data, 1}, stored_offset(file, module, {module_fields::sample_data, 0})});
    EXPECT_FALSE(read(shared));

    // 40 bytes in is before the data offset at byte 72, so the two headers overlap.
    module_fields inside = module;  // the second header starts inside the first
    inside.offset_override.push_back(
        {{module_fields::sample_header, 1}, stored_offset(file, module, {module_fields::sample_header, 0}) + 40});
    EXPECT_FALSE(read(inside));

    // The reader learns where the data are only from the header, and by then the stream has gone
    // past them.
    module_fields data_first = module;  // data stored before their own header
    data_first.layout = {{module_fields::sample_data, 0}, {module_fields::sample_header, 0},
                         {module_fields::sample_header, 1}, {module_fields::pattern, 0},
                         {module_fields::sample_data, 1}};
    EXPECT_FALSE(read(data_first));

    // The data start two bytes before the pattern and are read first, which leaves the pattern's
    // offset behind the position.
    module_fields into_data = module;  // a pattern inside the first sample's data
    into_data.offset_override.push_back(
        {{module_fields::pattern, 0}, stored_offset(file, module, {module_fields::sample_data, 0}) + 2});
    EXPECT_FALSE(read(into_data));
}

TEST(ItReaderParts, RejectsOffsetsBeyondTwoGigabytes) {
    module_fields module = it_fixture::minimal_module();
    // 0x80000000 is 2^31, the first value that does not fit a signed 32-bit number.
    module.offset_override.push_back({{module_fields::pattern, 0}, 0x80000000u});
    EXPECT_FALSE(read(module));
}

// Loop validation and cutting, on the header's unsigned values.
TEST(ItReaderSamples, ValidatesAndCutsLoops) {
    struct loop_case {
        const char *what;
        unsigned flags;
        // Unsigned as in the file: the loop end 0xFFFFFFFF must count as far beyond the length,
        // while as a signed number it would be -1 and look smaller than any length.
        std::uint32_t length, loop_start, loop_end, sus_start, sus_end;
        unsigned expected_flags;
        long expected_length;
    };
    const unsigned exists = VESK_IT_SAMPLE_EXISTS, loop = VESK_IT_SAMPLE_LOOP, sus = VESK_IT_SAMPLE_SUS_LOOP;
    // A loop stays only if its start lies before its end and its end within the length; otherwise
    // its flag is dropped. With a valid main loop the sample is cut to the later end of the valid
    // loops: ends 200 and 400 give 400. A sustain loop alone cuts nothing, because playback goes
    // on past it once the note is released.
    const loop_case cases[] = {
        {"loop cut after its end", exists | loop, 1000, 100, 200, 0, 0, exists | loop, 200},
        {"sustain loop further on", exists | loop | sus, 1000, 100, 200, 300, 400, exists | loop | sus, 400},
        {"sustain loop before the loop", exists | loop | sus, 1000, 300, 400, 100, 200, exists | loop | sus, 400},
        {"loop past the end", exists | loop, 1000, 100, 1200, 0, 0, exists, 1000},
        {"loop of no length", exists | loop, 1000, 300, 300, 0, 0, exists, 1000},
        {"sustain loop alone keeps the length", exists | sus, 1000, 0, 0, 100, 200, exists | sus, 1000},
        {"sustain loop reversed", exists | loop | sus, 1000, 10, 20, 400, 300, exists | loop, 20},
        {"huge loop end", exists | loop, 1000, 0, 0xFFFFFFFFu, 0, 0, exists, 1000},
    };
    for (const loop_case &c : cases) {
        module_fields module = it_fixture::minimal_module();
        sample_fields &sample = module.samples[0];
        sample.flags = c.flags;
        sample.length = c.length;
        sample.loop_start = c.loop_start;
        sample.loop_end = c.loop_end;
        sample.sus_loop_start = c.sus_start;
        sample.sus_loop_end = c.sus_end;
        // The data have the full stated length, so a shorter result comes from the cut and not
        // from a lack of bytes.
        sample.data = ramp(c.length);
        const model_ptr model = read(module);
        ASSERT_TRUE(model) << c.what;
        EXPECT_EQ(model->sample[0].flags, c.expected_flags) << c.what;
        // For a cut to 400 the check that follows looks at element 399, whose value is 399 - 256 =
        // 143.
        EXPECT_EQ(model->sample[0].length, c.expected_length) << c.what;
        // Only the kept values are read: the data hold the first values.
        EXPECT_EQ(static_cast<const unsigned char *>(model->sample[0].data)[c.expected_length - 1],
                  static_cast<unsigned char>(c.expected_length - 1))
            << c.what;
    }
}

TEST(ItReaderSamples, LengthZeroMeansNoSample) {
    module_fields module = it_fixture::minimal_module();
    module.samples[0].length = 0;
    module.samples[0].data.clear();
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    // The reader takes the flag away itself, so code that tests only the flag never meets a sample
    // without data.
    EXPECT_EQ(model->sample[0].flags & VESK_IT_SAMPLE_EXISTS, 0);
    EXPECT_EQ(model->sample[0].data, nullptr);
}

TEST(ItReaderSamples, ReadsTheHeaderFields) {
    module_fields module = it_fixture::minimal_module();
    sample_fields &sample = module.samples[0];
    // 26 characters fill the name field completely, as in the test of the song name.
    sample.name = "Twenty-six characters long";
    sample.filename = "THIRTEEN.CHR";
    sample.global_volume = 50;
    sample.default_volume = 40;
    sample.default_pan = 0x80 | 20;
    sample.C5_speed = 22050;
    // Four different values in neighbouring fields, so that two fields read in the wrong order are
    // noticed.
    sample.vibrato_speed = 1;
    sample.vibrato_depth = 2;
    sample.vibrato_rate = 3;
    sample.vibrato_waveform = 4;
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    const vesk_it_sample &read_sample = model->sample[0];
    EXPECT_STREQ(read_sample.name, "Twenty-six characters long");
    EXPECT_STREQ(read_sample.filename, "THIRTEEN.CHR");
    EXPECT_EQ(read_sample.global_volume, 50);
    EXPECT_EQ(read_sample.default_volume, 40);
    EXPECT_EQ(read_sample.default_pan, 0x80 | 20);
    EXPECT_EQ(read_sample.C5_speed, 22050);
    EXPECT_EQ(read_sample.vibrato_speed, 1);
    EXPECT_EQ(read_sample.vibrato_depth, 2);
    EXPECT_EQ(read_sample.vibrato_rate, 3);
    EXPECT_EQ(read_sample.vibrato_waveform, 4);
}

// Plain data: signed or unsigned, 8 or 16 bits, either byte order.
TEST(ItReaderSamples, ConvertsPlainData) {
    struct data_case {
        const char *what;
        unsigned flags, conversion;
        bytes stored;
        std::vector<int> values;
    };
    const unsigned exists = VESK_IT_SAMPLE_EXISTS, wide = VESK_IT_SAMPLE_16BIT;
    // Bit 0 of the conversion means signed values and bit 1 the high byte first. Unsigned values
    // are shifted by half their range: 0x00 becomes -128 and 0xFF becomes 127. The bytes 0x01 0x02
    // are 0x0201 = 513 with the low byte first and 0x0102 = 258 with the high byte first.
    const data_case cases[] = {
        {"unsigned 8-bit", exists, 0x00, {0x00, 0x80, 0xFF}, {-128, 0, 127}},
        {"signed 8-bit", exists, 0x01, {0x00, 0x80, 0xFF}, {0, -128, -1}},
        {"unsigned 16-bit", exists | wide, 0x00, {0x00, 0x00, 0xFF, 0xFF}, {-32768, 32767}},
        {"signed 16-bit", exists | wide, 0x01, {0x01, 0x02, 0xFF, 0x7F}, {0x0201, 32767}},
        {"big-endian 16-bit", exists | wide, 0x03, {0x01, 0x02, 0x80, 0x00}, {258, -32768}},
    };
    for (const data_case &c : cases) {
        module_fields module = it_fixture::minimal_module();
        module.samples[0].flags = c.flags;
        module.samples[0].conversion = c.conversion;
        // The length counts values and not bytes: four stored bytes of 16-bit data have length 2.
        module.samples[0].length = static_cast<std::uint32_t>(c.values.size());
        module.samples[0].data = c.stored;
        const model_ptr model = read(module);
        ASSERT_TRUE(model) << c.what;
        // Both widths are widened to int, so one comparison serves all cases.
        std::vector<int> values;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            values.push_back(c.flags & wide ? static_cast<const std::int16_t *>(model->sample[0].data)[i]
                                            : static_cast<const std::int8_t *>(model->sample[0].data)[i]);
        EXPECT_EQ(values, c.values) << c.what;
    }
}

TEST(ItReaderSamples, StereoSampleHalvesTheHeaderAndReadsBothChannels) {
    module_fields module = it_fixture::minimal_module();
    sample_fields &sample = module.samples[0];
    sample.flags = VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_STEREO | VESK_IT_SAMPLE_LOOP;
    // The header counts the values of both channels together. The model counts pairs, so 1000
    // becomes 500, and the loop end and the speed are halved with it.
    sample.length = 1000;
    sample.loop_start = 0;
    sample.loop_end = 1000;
    sample.C5_speed = 44100;
    sample.data = ramp(1000);
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sample[0].length, 500);
    EXPECT_EQ(model->sample[0].loop_end, 500);
    EXPECT_EQ(model->sample[0].C5_speed, 22050);
    EXPECT_TRUE(model->sample[0].flags & VESK_IT_SAMPLE_LOOP);
    const auto *values = static_cast<const unsigned char *>(model->sample[0].data);
    // Values as stored, in the file's order (signed already).
    EXPECT_EQ(values[0], 0);
    // All 1000 values are there although the length says 500: the buffer of a stereo sample holds
    // twice its length. 999 & 0xFF is 231.
    EXPECT_EQ(values[999], 999 & 0xFF);
}

TEST(ItReaderSamples, RejectsDataCutShort) {
    module_fields module = it_fixture::minimal_module();
    // The header claims 100 values and only 60 are stored. Plain data cut short reject the whole
    // file; the sample is not just shortened.
    module.samples[0].length = 100;
    module.samples[0].data = ramp(60);
    EXPECT_FALSE(read(module));
}

bytes compressed_16bit(const std::vector<int> &values, bool twice) {
    return it_fixture::compress(values, 16, twice, 5);
}

// A 16-bit compressed sample in both integration modes, and an unsigned one.
TEST(ItReaderSamples, DecodesCompressedSamples) {
    // A compressed block holds up to 0x4000 = 16384 values of 16 bits, so 20000 values need a
    // second block and the decoder has to start afresh at its beginning.
    std::vector<int> values(20000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int>((i * 97) % 4000) - 2000;
    for (unsigned version : {0x214u, 0x215u}) {
        for (unsigned conversion : {0x01u, 0x00u}) {
            module_fields module = it_fixture::minimal_module();
            module.compatible_version = version;
            sample_fields &sample = module.samples[0];
            sample.flags = VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_COMPRESSED;
            sample.conversion = conversion;
            sample.length = static_cast<std::uint32_t>(values.size());
            // The encoder integrates twice exactly for version 0x215. The reader picks its mode
            // from the version in the header, so the two must match or the values come out wrong.
            sample.data = compressed_16bit(values, version == 0x215);
            const model_ptr model = read(module);
            ASSERT_TRUE(model) << version;
            ASSERT_EQ(model->sample[0].length, static_cast<long>(values.size()));
            const auto *data = static_cast<const std::int16_t *>(model->sample[0].data);
            std::vector<int> read_values(data, data + values.size());
            std::vector<int> expected = values;
            // Unsigned data have their top bit flipped after decoding: -2000 is 0xF830, which
            // becomes 0x7830 = 30768.
            if (conversion == 0)
                for (int &v : expected) v = static_cast<std::int16_t>(v ^ 0x8000);
            EXPECT_EQ(read_values, expected) << "version " << version << ", conversion " << conversion;
        }
    }
}

TEST(ItReaderSamples, CompressedSampleCutAfterItsLoopReadsOnlyItsBlocks) {
    // 3 * 0x8000 values fill three blocks of 8-bit data, of which the loop end at 100 needs only
    // the first.
    std::vector<int> values(3 * 0x8000, 9);
    module_fields module = it_fixture::minimal_module();
    sample_fields &sample = module.samples[0];
    sample.flags = VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_COMPRESSED | VESK_IT_SAMPLE_LOOP;
    sample.length = static_cast<std::uint32_t>(values.size());
    sample.loop_start = 10;
    sample.loop_end = 100;
    // Only the first block is stored: the cut sample never asks for more.
    const bytes all = it_fixture::compress(values, 8, false, 3);
    // A block starts with its size in two bytes, low byte first, so the first block ends at 2 plus
    // that size.
    sample.data.assign(all.begin(), all.begin() + 2 + (all[0] | all[1] << 8));
    const model_ptr model = read(module);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sample[0].length, 100);
    // Index 99 is the last value kept after the cut.
    EXPECT_EQ(static_cast<const std::int8_t *>(model->sample[0].data)[99], 9);
}

// A block with an invalid width ends the sample there; later blocks are not
// read and their values are not kept. The block counts as far as its bits
// reach: a block of 3 bytes for 24 values, one of 4096 bytes for its whole
// share.
TEST(ItReaderSamples, CompressedSampleEndsAtAnInvalidWidth) {
    struct invalid_case {
        std::size_t block_bytes;
        long length;
    };
    // The two codes of nine bits make 18 bits, which fill three bytes, or 24 bits, so 24 values
    // are kept. The second case pads the block to 4096 bytes; its 32768 bits cover the full share
    // of an 8-bit block.
    for (const invalid_case c : {invalid_case{0, 24}, {0x8000 / 8, 0x8000}}) {
        module_fields module = it_fixture::minimal_module();
        sample_fields &sample = module.samples[0];
        sample.flags = VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_COMPRESSED | VESK_IT_SAMPLE_LOOP;
        sample.length = 0x7FFFFFF0u;  // far beyond what the file holds
        // The loop is valid against the claimed length, but its end lies far beyond the values
        // that are kept, so the reader has to drop it afterwards.
        sample.loop_start = 0;
        sample.loop_end = 0x7FFFFFF0u;
        // Width 0x21 is invalid.
        sample.data = it_fixture::raw_block({{5, 9}, {0x120, 9}}, c.block_bytes);
        // A second block that starts with 7. It must not be read, because the sample has ended
        // before it.
        it_fixture::put_bytes(sample.data, it_fixture::raw_block({{7, 9}}));
        const model_ptr model = read(module);
        ASSERT_TRUE(model) << c.block_bytes;
        EXPECT_EQ(model->sample[0].length, c.length) << c.block_bytes;
        EXPECT_EQ(model->sample[0].flags & VESK_IT_SAMPLE_LOOP, 0) << c.block_bytes;
        // The code 5 before the bad width still counts. The values after it are zero, not leftover
        // memory.
        EXPECT_EQ(static_cast<const std::int8_t *>(model->sample[0].data)[0], 5) << c.block_bytes;
        EXPECT_EQ(static_cast<const std::int8_t *>(model->sample[0].data)[1], 0) << c.block_bytes;
        EXPECT_EQ(it_fixture::model_problems(*model), "") << c.block_bytes;
    }
}

TEST(ItReaderSamples, CompressedStereoSampleStaysSilent) {
    module_fields module = it_fixture::minimal_module();
    sample_fields &sample = module.samples[0];
    sample.flags = VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_COMPRESSED | VESK_IT_SAMPLE_STEREO;
    sample.length = 200;
    sample.data = it_fixture::compress(std::vector<int>(200, 1), 8, false, 1);
    const model_ptr model = read(module);
    // The combination costs only the sample and not the file: the song loads, and the sample is
    // marked as absent.
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sample[0].flags & VESK_IT_SAMPLE_EXISTS, 0);
    EXPECT_EQ(model->sample[0].data, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Declared by hand because no sanitizer header is included; the address sanitizer's runtime
// provides the function.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes of heap in use, where the platform tells (0 where it does not).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // hblkhd adds the blocks that glibc maps directly. Large allocations usually go there, and
    // uordblks alone would miss just those that the tests look for.
    return info.uordblks + info.hblkhd;
#else
    // With 0 both before and after, the limits on heap use hold trivially, so on such platforms
    // the other checks carry the tests.
    return 0;
#endif
}

// A counting back end: how many bytes a reader took, and the most heap in
// use while it took them.
struct counting_source {
    // Not owned: the bytes must outlive the source and every read through it.
    const bytes *data;
    std::size_t at = 0;
    std::size_t peak_heap = 0;
};

int counting_getc(void *handle) {
    auto *source = static_cast<counting_source *>(handle);
    // -1 marks the end of the data; a byte comes back as 0 to 255 and cannot be mistaken for it.
    return source->at < source->data->size() ? (*source->data)[source->at++] : -1;
}

long counting_getnc(void *buffer, long n, void *handle) {
    auto *source = static_cast<counting_source *>(handle);
    // The heap is sampled on entry to each block read, when the buffer to be filled has already
    // been allocated and so is counted.
    source->peak_heap = std::max(source->peak_heap, heap_in_use());
    const std::size_t left = source->data->size() - source->at;
    // Near the end fewer bytes than asked for are delivered, and the smaller count tells the
    // caller so.
    const std::size_t count = std::min(left, static_cast<std::size_t>(n));
    std::memcpy(buffer, source->data->data() + source->at, count);
    source->at += count;
    return static_cast<long>(count);
}

// Only the two reading calls are filled in, and both move the counter, so `at` shows how far into
// the data the reader came.
const veskfile_system counting_vfs = {nullptr, nullptr, counting_getc, counting_getnc, nullptr};

// A small file that claims samples of 2^31 - 1 values, plain and
// compressed: the reader reads on until the data run out and fails, having
// allocated in step with what arrived (on i386 too, where the claimed size
// cannot even be allocated).
TEST(ItReaderSamples, HugeClaimsFailWithoutHugeAllocations) {
    for (unsigned flags : {VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT,
                           VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_COMPRESSED}) {
        module_fields module = it_fixture::minimal_module();
        module.samples[0].flags = flags;
        module.samples[0].length = 0x7FFFFFFF;
        // The compressed case stores three full blocks of 16-bit values, the plain case 1000
        // bytes. Both are tiny beside the claim.
        module.samples[0].data = flags & VESK_IT_SAMPLE_COMPRESSED
                                     ? it_fixture::compress(std::vector<int>(0x4000 * 3, 7), 16, false, 2)
                                     : ramp(1000);
        const bytes file = module.build();
        counting_source source{&file};
        veskfile *f = veskfile_open_ex(&source, &counting_vfs);
        ASSERT_NE(f, nullptr);
        // Measured after the file and the stream exist, so the difference is what the reader adds.
        const std::size_t heap_before = heap_in_use();
        EXPECT_EQ(vesk::it_read_sigdata(f), nullptr) << flags;
        // Reaching the end shows that the reader failed for lack of data and did not refuse the
        // claimed length at once.
        EXPECT_EQ(source.at, file.size()) << "the reader gave up before the data ran out";
        // Allows 64 MiB on top, while 2^31 - 1 values of 16 bits would take nearly 4 GiB.
        EXPECT_LT(source.peak_heap, heap_before + (std::size_t{64} << 20)) << flags;
        veskfile_close(f);
    }
    // Samples of 2^31 values or more are refused outright.
    module_fields module = it_fixture::minimal_module();
    // One more than the largest length tried above, and the first that a signed 32-bit number
    // cannot hold.
    module.samples[0].length = 0x80000000u;
    EXPECT_FALSE(read(module));
}

// The largest block that reading `module` asks for.
std::size_t largest_allocation_of(const module_fields &module) {
    // Built before the count starts, so the block for the file itself does not enter the result.
    const bytes file = module.build();
    vesk::testing::fail_allocations_after(-1);
    const model_ptr model = read_model(file);
    EXPECT_TRUE(model);
    return vesk::testing::largest_allocation();
}

// Compressed samples that claim 2^31 - 1 values in blocks that hold no data:
// they load without data, and the load asks for no larger block than the
// same module without those samples does. Where the first block holds a few
// bytes, the sample keeps one value per bit of it and the load stays small.
TEST(ItReaderSamples, CompressedBlocksOfNothingCostNoMoreThanTheirBytes) {
    struct nothing_case {
        const char *what;
        unsigned flags;
        std::size_t first_block_bytes;  // 0: every block is empty
    };
    // The flags here are added to those of an existing compressed sample, so the cases differ only
    // in width and in the first block.
    const nothing_case cases[] = {
        {"8-bit", 0, 0},
        {"16-bit", VESK_IT_SAMPLE_16BIT, 0},
        {"8-bit, 3 bytes first", 0, 3},
        {"16-bit, 3 bytes first", VESK_IT_SAMPLE_16BIT, 3},
    };
    constexpr int samples = 4;
    // If each empty block counted for its full share of 32768 values, 2000 of them would make over
    // 65 million values from 4000 bytes.
    constexpr int empty_blocks = 2000;
    for (const nothing_case &c : cases) {
        module_fields module = it_fixture::minimal_module();
        // Copied before the samples are replaced, to serve as the module for comparison.
        module_fields without = module;
        module.samples.clear();
        for (int i = 0; i < samples; ++i) {
            sample_fields sample;
            sample.flags = VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_COMPRESSED | c.flags;
            sample.length = 0x7FFFFFFF;
            if (c.first_block_bytes > 0) sample.data = it_fixture::raw_block({}, c.first_block_bytes);
            // An empty block is nothing but its two-byte size, which is 0.
            for (int block = 0; block < empty_blocks; ++block) it_fixture::put_bytes(sample.data, bytes{0, 0});
            module.samples.push_back(sample);
        }
        without.samples.resize(samples);
        // Keeps the same number of sample headers, so the tables are of equal size and only the
        // sample data differ.
        for (sample_fields &sample : without.samples) sample.flags = 0;

        const std::size_t heap_before = heap_in_use();
        const bytes file = module.build();
        vesk::testing::fail_allocations_after(-1);
        const model_ptr model = read_model(file);
        // Taken at once, because largest_allocation_of() below starts a new count.
        const std::size_t largest = vesk::testing::largest_allocation();
        ASSERT_TRUE(model) << c.what;
        EXPECT_EQ(it_fixture::model_problems(*model), "") << c.what;
        for (int i = 0; i < samples; ++i) {
            const vesk_it_sample &sample = model->sample[i];
            if (c.first_block_bytes == 0) {
                EXPECT_EQ(sample.flags & VESK_IT_SAMPLE_EXISTS, 0) << c.what;
                EXPECT_EQ(sample.data, nullptr) << c.what;
            } else {
                // Three bytes have 24 bits, and a value takes at least one bit, so 24 values are
                // kept whatever the header claims.
                EXPECT_EQ(sample.length, static_cast<long>(8 * c.first_block_bytes)) << c.what;
                ASSERT_NE(sample.data, nullptr) << c.what;
            }
        }
        if (c.first_block_bytes == 0) {
            // The model with the empty samples must not need a larger block than the one without
            // them.
            EXPECT_LE(largest, largest_allocation_of(without)) << c.what;
        } else {
            EXPECT_LE(largest, std::size_t{1} << 20) << c.what;
            // What the samples keep is cut to their values.
            if (heap_before > 0) {
                // The file was built after heap_before was taken, so its size is allowed for, with
                // 64 KiB for the model.
                EXPECT_LT(heap_in_use() - heap_before, file.size() + (std::size_t{1} << 16)) << c.what;
            }
        }
    }
}

// The hostile file of this kind: one sample whose 80000 empty blocks once
// made the reader reserve 32768 values for each. It loads, without data for
// that sample, and no block it asks for is larger than the file.
TEST(ItReaderSamples, HostileBlocksOfNothingLoadSmall) {
    const std::filesystem::path path = std::filesystem::path(VESK_HOSTILE_DIR) / "it-compressed-blocks-of-nothing.it";
    const bytes file = it_fixture::read_file(path);
    // Stops here if the file is missing or empty, which would otherwise look like a failure of the
    // reader.
    ASSERT_FALSE(file.empty()) << path;
    vesk::testing::fail_allocations_after(-1);
    const model_ptr model = read_model(file);
    const std::size_t largest = vesk::testing::largest_allocation();
    ASSERT_TRUE(model);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
    ASSERT_GE(model->n_samples, 1);
    EXPECT_EQ(model->sample[0].flags & VESK_IT_SAMPLE_EXISTS, 0);
    EXPECT_EQ(model->sample[0].data, nullptr);
    // The file is a natural bound: 80000 empty blocks take 160000 bytes in it, while 32768 values
    // for each would be over 2.6 billion.
    EXPECT_LE(largest, file.size());
}

// Every allocation of a load, made to fail in turn: null or a sound model,
// and nothing leaks (the sanitizer build checks the leaks).
TEST(ItReaderFailures, EveryAllocationFailureIsClean) {
    module_fields module = it_fixture::minimal_module();
    // Bit 0 announces the message and bit 3 the MIDI configuration, so that the load goes through
    // the allocations for both.
    module.special = 1 | 8;
    module.flags |= 0x80;  // asks for the MIDI configuration it holds
    module.song_message = "Hi";
    module.midi = it_fixture::midi_configuration(1, {"F0F000z"}, {"F0 F0"});
    module.flags |= VESK_IT_USE_INSTRUMENTS;
    module.instruments.push_back(it_fixture::new_instrument({}));
    module.samples[0].flags |= VESK_IT_SAMPLE_COMPRESSED;
    module.samples[0].data = it_fixture::compress(std::vector<int>(8, 3), 8, false, 1);
    const bytes file = module.build();
    bool loaded = false;
    // Allows one more success in each round, so each allocation in turn is the first to fail,
    // until a load gets by without a failure.
    for (long successes = 0; !loaded; ++successes) {
        // Bounds the loop, which would otherwise never end if the module stopped loading for some
        // other reason.
        ASSERT_LT(successes, 100);
        it_fixture::memory_stream stream(file);
        vesk::testing::fail_allocations_after(successes);
        vesk_it_sigdata *model = vesk::it_read_sigdata(stream.get());
        // Read before the next line, which starts a new count.
        const long made = vesk::testing::allocations_made();
        vesk::testing::fail_allocations_after(-1);
        if (model) {
            EXPECT_EQ(it_fixture::model_problems(*model), "");
        }
        // A model alone does not end the loop, because a load survives the loss of its message.
        // Only when no more allocations were made than allowed did none fail.
        loaded = model && made <= successes;
        // The loop holds a plain pointer, so the model of each round is released by hand.
        _vesk_it_unload_sigdata(model);
    }
}

// Truncating a file anywhere gives null (here every part is needed), never
// a crash or a leak.
TEST(ItReaderFailures, EveryTruncationFails) {
    module_fields module = it_fixture::minimal_module();
    module.special = 1 | 8;
    module.flags |= 0x80;  // asks for the MIDI configuration it holds
    module.song_message = "Hi";
    module.midi = it_fixture::midi_configuration(2, {"F0F000z"}, {"F0 F0"});
    module.flags |= VESK_IT_USE_INSTRUMENTS;
    module.instruments.push_back(it_fixture::new_instrument({}));
    module.samples[0].flags |= VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_COMPRESSED;
    module.samples[0].data = it_fixture::compress(std::vector<int>(8, 3), 16, false, 1);
    const bytes file = module.build();
    // The complete file loads, so each failure below is due to the missing bytes.
    ASSERT_TRUE(read_model(file));
    // Runs from the empty file up to one byte short of the whole, so cuts fall inside the header,
    // the tables and every part.
    for (std::size_t size = 0; size < file.size(); ++size)
        EXPECT_FALSE(read_model(bytes(file.begin(), file.begin() + static_cast<long>(size)))) << size;
}

}  // namespace
