// The S3M reader on files built in the test: header fields, channel pans,
// packed patterns, sample headers and data, the forward-only part walk, and
// the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/s3m_reader.h"
#include "support/it_fixture.h"
#include "support/s3m_fixture.h"

namespace {

using it_fixture::bytes;
using it_fixture::model_ptr;
using it_fixture::row_events;
using s3m_fixture::event;
using s3m_fixture::module_plan;
using s3m_fixture::packed_pattern;
using s3m_fixture::sample_plan;
using part = module_plan::part;
// These short names let a layout be written as pairs of a kind and an index, such as {data_part,
// 1} for the data of the second sample. The same pairs are the keys of pointer_override.
constexpr auto header_part = module_plan::sample_header;
constexpr auto pattern_part = module_plan::pattern;
constexpr auto data_part = module_plan::sample_data;

// The stream is gone when this returns, so a test that looks at the model afterwards relies on the
// model keeping nothing of it. A failed read comes back as an empty pointer, which the tests check
// with ASSERT_TRUE or EXPECT_FALSE.
model_ptr read(const bytes &file) {
    it_fixture::memory_stream stream(file);
    return model_ptr(vesk::s3m_read_sigdata(stream.get()));
}

// The title fills its 28-byte field to the last byte, so no terminator is stored and the model has
// to add its own. The order markers 254 and 255 stay in the list and count towards its length,
// giving 4 entries.
TEST(S3mHeader, FieldsOfTheModel) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.name = "exactly twenty-eight chars!!";
    // The model's volume is twice the stored number: 64 in the file is expected as 128.
    plan.global_volume = 64;
    plan.speed = 0;
    plan.tempo = 150;
    plan.orders = {0, 254, 0, 255};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->name, "exactly twenty-eight chars!!");
    EXPECT_EQ(model->flags, VESK_IT_STEREO | VESK_IT_OLD_EFFECTS | VESK_IT_COMPATIBLE_GXX);
    EXPECT_EQ(model->global_volume, 128);
    EXPECT_EQ(model->speed, 6) << "speed 0 stands for 6";
    EXPECT_EQ(model->tempo, 150);
    EXPECT_EQ(model->mixing_volume, 48);
    EXPECT_EQ(model->pan_separation, 128);
    EXPECT_EQ(model->n_instruments, 0);
    EXPECT_EQ(model->instrument, nullptr);
    EXPECT_EQ(model->song_message, nullptr);
    EXPECT_EQ(model->midi, nullptr);
    EXPECT_EQ(model->restart_position, 0);
    ASSERT_EQ(model->n_orders, 4);
    EXPECT_EQ(std::vector<unsigned char>(model->order, model->order + 4), (std::vector<unsigned char>{0, 254, 0, 255}));
    EXPECT_EQ(model->n_samples, 1);
    EXPECT_EQ(model->n_patterns, 1);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
}

// Tempo 0 is kept as the file gives it; the player still measures the song.
TEST(S3mHeader, TempoZeroIsStoredAndTheSongStillMeasures) {
    // This goes through vesk_read_s3m and not the quick reader, because the quick form leaves the
    // length at -1 and the point here is that a length above 0 can still be worked out from tempo
    // 0.
    module_plan plan = s3m_fixture::minimal_module();
    plan.tempo = 0;
    const bytes file = plan.build();
    it_fixture::memory_stream stream(file);
    kiv *music = vesk_read_s3m(stream.get());
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(kiv_get_it_sigdata(music)->tempo, 0);
    EXPECT_GT(kiv_get_length(music), 0);
    unload_kiv(music);
}

// One way to break a good module. The plan is changed before it is built, so spoil can alter
// stored fields, sample headers or the layout; a plain function pointer is enough because the
// lambdas in the table capture nothing.
struct RejectedHeader {
    const char *name;
    void (*spoil)(module_plan &);
};

class S3mRejects : public testing::TestWithParam<RejectedHeader> {};

// The count of live blocks is taken after the stream exists, so the difference shows what the
// reader itself left behind. Equal counts mean that a failure at any of these points released the
// parts already read.
TEST_P(S3mRejects, ReturnsNullAndFreesEverything) {
    module_plan plan = s3m_fixture::minimal_module();
    GetParam().spoil(plan);
    const bytes file = plan.build();
    it_fixture::memory_stream stream(file);
    const long before = vesk::testing::live_allocations();
    EXPECT_EQ(vesk::s3m_read_sigdata(stream.get()), nullptr);
    EXPECT_EQ(vesk::testing::live_allocations(), before);
}

// Each entry spoils one aspect of a minimal module that loads when left alone, so a null result
// can be put down to that aspect. The names become test names and must stay unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, S3mRejects,
    testing::Values(
        RejectedHeader{"NoEndOfTextByte", [](module_plan &s) { s.end_of_text = 0x1B; }},
        RejectedHeader{"NotAModule", [](module_plan &s) { s.file_type = 17; }},
        RejectedHeader{"NoMagic", [](module_plan &s) { s.magic = "SCRN"; }},
        RejectedHeader{"NoOrders", [](module_plan &s) { s.stored_orders = 0; }},
        RejectedHeader{"TooManySamples", [](module_plan &s) { s.stored_samples = 257; }},
        RejectedHeader{"TooManyPatterns", [](module_plan &s) { s.stored_patterns = 257; }},
        RejectedHeader{"HugeCounts",
                       [](module_plan &s) { s.stored_orders = s.stored_samples = s.stored_patterns = 65535; }},
        RejectedHeader{"AdLibInstrument",
                       [](module_plan &s) {
                           // Type and magic change together, so the header is a consistent one of
                           // its own kind and not a sampled header with a wrong magic, which is
                           // the separate case SampledWithoutMagic.
                           s.samples[0].type = 2;
                           s.samples[0].magic = "SCRI";
                       }},
        RejectedHeader{"PackedSample", [](module_plan &s) { s.samples[0].packing = 1; }},
        RejectedHeader{"SampledWithoutMagic", [](module_plan &s) { s.samples[0].magic = "XXXX"; }},
        RejectedHeader{"SampleDataBeforeTheirHeader",
                       [](module_plan &s) {
                           // The place of sample data is known only once the sample's header has
                           // been read. With the data first in the file, the stream is already
                           // past them by then, and the walk through the parts never goes back.
                           s.layout = {{data_part, 0}, {pattern_part, 0}, {header_part, 0}};
                       }},
        RejectedHeader{"PatternPointerIntoTheHeader",
                       [](module_plan &s) { s.pointer_override = {{part{pattern_part, 0}, 2}}; }},
        RejectedHeader{"PatternTooLarge",
                       [](module_plan &s) {
                           // 64 rows of 192 events of 6 bytes: 73728 bytes.
                           std::vector<std::vector<event>> rows(64);
                           // An event with note, instrument, volume and effect packs into a flag
                           // byte and five data bytes. 32 channels times 6 repeats give 192 events
                           // a row, and the 64 row ends come on top, well over the 65535 bytes
                           // that a pattern may take.
                           for (auto &row : rows)
                               for (unsigned c = 0; c < 32; ++c)
                                   for (int repeat = 0; repeat < 6; ++repeat)
                                       row.push_back(event{c, 0x40, 1, 64, 1, 6});
                           s.patterns[0] = packed_pattern(rows);
                       }}),
    [](const testing::TestParamInfo<RejectedHeader> &info) { return std::string(info.param.name); });

// Two sample headers whose pointers name one offset: the second part cannot
// be reached without going back.
TEST(S3mParts, TwoSampleHeadersAtOneOffsetFail) {
    // The module is built twice. The first build shows where the first sample header lies; the
    // second names that same place in the pointer of the second header.
    module_plan plan = s3m_fixture::minimal_module();
    plan.samples.push_back(plan.samples[0]);
    const bytes built = plan.build();
    // The pointer table follows the 96 header bytes and the order list. Sample pointers come
    // first, two bytes each with the low byte first, and count in units of 16 bytes.
    const std::size_t table = 96 + plan.orders.size();
    const unsigned first = built[table] | built[table + 1] << 8;
    plan.pointer_override = {{part{header_part, 1}, first}};
    EXPECT_FALSE(read(plan.build()));
}

// The parts are stored in the order header 1, pattern 1, header 0, data 1, pattern 0, data 0. The
// reader has to follow offsets and not indices, and has to fit in the data parts as their headers
// become known. What keeps this layout loadable is that both samples' data come after their own
// header.
TEST(S3mParts, SampleHeadersBeforeThePatternsAndDataAfterThemLoad) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.samples.push_back(plan.samples[0]);
    plan.samples[1].data.assign(64, 0x90);
    plan.patterns.push_back(packed_pattern({{event{1, 0x50, 2}}}));
    // Pointers in the header name the parts in a different order from the file's.
    plan.layout = {{header_part, 1}, {pattern_part, 1}, {header_part, 0},
                   {data_part, 1},   {pattern_part, 0}, {data_part, 0}};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->n_samples, 2);
    ASSERT_NE(model->sample[0].data, nullptr);
    ASSERT_NE(model->sample[1].data, nullptr);
    // Format 2: unsigned data, 0xC0 becomes 0x40 and 0x90 becomes 0x10.
    EXPECT_EQ(static_cast<signed char *>(model->sample[0].data)[0], 0x40);
    EXPECT_EQ(static_cast<signed char *>(model->sample[1].data)[0], 0x10);
    // Pattern 1 lies before pattern 0 in the file, so instrument 2 here shows that a pattern is
    // stored under its index in the pointer table, not in the order of reading.
    EXPECT_EQ(row_events(model->pattern[1], 0).at(0).instrument, 2);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
}

// Sample data that begin inside a pattern's 64 rows are the part that
// follows it: the pattern ends where they begin, as a pattern that holds
// fewer row ends does, and the data are read from there.
TEST(S3mParts, SampleDataThatBeginInsideAPatternEndIt) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.layout = {{header_part, 0}, {pattern_part, 0}, {data_part, 0}};
    // The data pointer names the pattern's second paragraph; the pattern
    // pointer follows the one sample pointer.
    const bytes built = plan.build();
    // Skips the header, the orders and the single two-byte sample pointer to reach the pattern's
    // pointer. Adding 1 to that pointer below moves the data 16 bytes past the start of the
    // pattern.
    const std::size_t at = 96 + plan.orders.size() + 2;
    const unsigned pattern_pointer = built[at] | built[at + 1] << 8;
    plan.pointer_override = {{part{data_part, 0}, pattern_pointer + 1}};
    const bytes file = plan.build();
    const model_ptr model = read(file);
    ASSERT_TRUE(model);
    // 2 length bytes, the 3-byte event, then row ends up to the data.
    const vesk_it_pattern &pattern = model->pattern[0];
    // The first 16 bytes of the pattern hold 2 length bytes, 3 event bytes and 11 row ends. The
    // other 53 row ends are made up by the reader, so the pattern still has 64 of them and one
    // event.
    EXPECT_EQ(pattern.n_entries, 1 + 64);
    EXPECT_EQ(row_events(pattern, 0).size(), 1u);
    const auto *values = static_cast<const unsigned char *>(model->sample[0].data);
    const std::size_t data = 16 * (pattern_pointer + 1);
    // The expected values are whatever the file holds from that offset on, the rest of the pattern
    // included. They are unsigned in the file, so flipping the top bit gives the signed value.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(values[i], file[data + i] ^ 0x80) << i;
}

// All four headers come first, so four data parts are waiting at once and must be taken by offset:
// 2, 0, 3, 1. Taking them by index would need a step backwards after the first one.
TEST(S3mParts, DataOfSeveralSamplesBetweenTwoPartsAreReadInFileOrder) {
    module_plan plan = s3m_fixture::minimal_module();
    for (int i = 1; i < 4; ++i) {
        plan.samples.push_back(plan.samples[0]);
        // A different fill value for each added sample makes mixed-up data visible: 0x80 + i is
        // stored unsigned and comes out as i.
        plan.samples[static_cast<std::size_t>(i)].data.assign(64, static_cast<unsigned char>(0x80 + i));
    }
    plan.layout = {{header_part, 0}, {header_part, 1}, {header_part, 2},
                   {header_part, 3}, {data_part, 2},   {data_part, 0},
                   {data_part, 3},   {data_part, 1},   {pattern_part, 0}};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(static_cast<signed char *>(model->sample[i].data)[0], i) << i;
}

// An empty pattern has 64 rows but no entries and a null entry array, not 64 stored row ends. Code
// that walks entries must therefore go by n_entries. The pattern after it keeps its index and has
// its one event and 64 row ends, 65 entries.
TEST(S3mParts, EmptyPatternPointerGivesAnEmptyPatternOfSixtyFourRows) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.patterns.insert(plan.patterns.begin(), bytes{});
    plan.orders = {0, 1, 255};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->n_patterns, 2);
    EXPECT_EQ(model->pattern[0].n_rows, 64);
    EXPECT_EQ(model->pattern[0].n_entries, 0);
    EXPECT_EQ(model->pattern[0].entry, nullptr);
    EXPECT_EQ(model->pattern[1].n_entries, 65);
}

// The plan starts from the fixture's defaults and not from the minimal module, so both pointer
// tables are empty. The model then has null arrays with counts of 0, which is a successful load
// and not a failure.
TEST(S3mParts, ModuleWithoutSamplesOrPatternsLoads) {
    module_plan plan;
    plan.orders = {255};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_samples, 0);
    EXPECT_EQ(model->sample, nullptr);
    EXPECT_EQ(model->n_patterns, 0);
    EXPECT_EQ(model->pattern, nullptr);
}

// The lower reference has the higher index, 7 against 0, and another kind, so a comparison by
// index would give the opposite sign. 16 * 65535 is the greatest offset that a 16-bit pointer in
// units of 16 bytes can name.
TEST(S3mParts, PartRefsCompareByOffset) {
    const vesk::s3m_part_ref low{vesk::s3m_part_ref::sample, 7, 16, -1, -1};
    const vesk::s3m_part_ref high{vesk::s3m_part_ref::pattern, 0, 16 * 65535, -1, -1};
    EXPECT_LT(vesk::s3m_part_ref_compare(low, high), 0);
    EXPECT_GT(vesk::s3m_part_ref_compare(high, low), 0);
    EXPECT_EQ(vesk::s3m_part_ref_compare(low, low), 0);
}

// A seek to the current position succeeds and moves nothing. The two failures differ: a backward
// target is refused without touching the stream, while a target beyond the 64 bytes leaves the
// stream's error flag set. That is why the seek past the end comes last.
TEST(S3mParts, SeekForwardOnlyMovesForward) {
    const bytes file(64, 0x11);
    it_fixture::memory_stream stream(file);
    veskfile *f = stream.get();
    EXPECT_EQ(vesk::s3m_seek_forward(f, 0), 0);
    EXPECT_EQ(veskfile_pos(f), 0);
    EXPECT_EQ(vesk::s3m_seek_forward(f, 10), 0);
    EXPECT_EQ(veskfile_pos(f), 10);
    EXPECT_EQ(vesk::s3m_seek_forward(f, 10), 0);
    EXPECT_EQ(vesk::s3m_seek_forward(f, 9), -1);
    EXPECT_EQ(veskfile_pos(f), 10) << "a refused seek leaves the stream alone";
    EXPECT_EQ(vesk::s3m_seek_forward(f, 100), -1) << "past the end";
    EXPECT_EQ(veskfile_error(f), 1);
}

// Channel settings and the default-pan table.
TEST(S3mChannels, SettingsGiveVolumesAndPans) {
    module_plan plan = s3m_fixture::minimal_module();
    // Settings 0x00 and 0x08 give pans 13 and 50, the same numbers that steps 3 and 12 of the
    // 16-step pan scale give. 0x10 and 0xFF give a silent channel in the middle, volume 0 and pan
    // 32.
    const unsigned char settings[4] = {0x00, 0x08, 0x10, 0xFF};
    std::memcpy(plan.channel_settings, settings, 4);
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const int pans[4] = {13, 50, 32, 32}, volumes[4] = {64, 64, 0, 0};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model->channel_pan[c], pans[c]) << c;
        EXPECT_EQ(model->channel_volume[c], volumes[c]) << c;
    }
    // The file describes 32 channels and the model has 64. The upper half must still hold defined
    // values: pan in the middle and volume 0.
    for (int c = 32; c < 64; ++c) {
        EXPECT_EQ(model->channel_pan[c], 32) << c;
        EXPECT_EQ(model->channel_volume[c], 0) << c;
    }
}

// Every value of the file's pan scale through the table, which carries it
// as it stands.
TEST(S3mChannels, DefaultPanTableCoversTheWholeScale) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.default_pan_flag = 252;
    // The bit 0x20 marks a table entry as set, and the low four bits are the pan. With 32 channels
    // the scale of 16 steps is run through twice.
    for (int c = 0; c < 32; ++c) plan.pan_table.push_back(static_cast<unsigned char>(0x20 | (c & 15)));
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    // The numbers fit v * 32 / 7 for steps 0 to 7 and 32 + (v - 8) * 32 / 7 for 8 to 15, rounded
    // down. Step 3 gives 13 and step 12 gives 32 + 18 = 50; steps 7 and 8 both give the middle,
    // 32.
    const int expected[16] = {0, 4, 9, 13, 18, 22, 27, 32, 32, 36, 41, 45, 50, 54, 59, 64};
    for (int c = 0; c < 32; ++c) EXPECT_EQ(model->channel_pan[c], expected[c & 15]) << c;
}

// The table is present and read, but entries without the bit 0x20 must not count. 0x2F sets
// channel 0 to 64; the 0x0F of the others carries the same pan in its low bits, so a reader that
// ignored the bit would give 64 there too.
TEST(S3mChannels, TableBytesWithoutTheirFlagKeepTheSettingsPan) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.default_pan_flag = 252;
    plan.pan_table.assign(32, 0x0F);
    plan.pan_table[0] = 0x2F;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->channel_pan[0], 64);
    EXPECT_EQ(model->channel_pan[1], 50) << "from the channel setting 0x08";
    EXPECT_EQ(model->channel_pan[3], 13) << "from the channel setting 0x01";
}

// Two reasons to leave the table alone. Without the flag, 32 bytes that look like a table are in
// the file and must have no effect. With the flag but no gap, reading 32 bytes would run into the
// first part, whose start could then no longer be reached by moving forward.
TEST(S3mChannels, TableIsNotReadWithoutItsFlagOrWhenItWouldOverlapAPart) {
    for (const bool flagged : {false, true}) {
        module_plan plan = s3m_fixture::minimal_module();
        plan.default_pan_flag = flagged ? 252 : 0;
        if (!flagged) plan.pan_table.assign(32, 0x2F);
        // Flagged, but the first part begins where the table would.
        plan.gap = 0;
        const model_ptr model = read(plan.build());
        ASSERT_TRUE(model);
        EXPECT_EQ(model->channel_pan[0], 13) << (flagged ? "table overlapping the first part" : "flag not set");
    }
}

// The table is read when its 32 bytes end before the first part, and not
// when the part begins at its last byte.
TEST(S3mChannels, TableMustEndBeforeTheFirstPart) {
    for (const std::size_t room : {std::size_t{32}, std::size_t{31}}) {
        module_plan plan = s3m_fixture::minimal_module();
        plan.default_pan_flag = 252;
        // The pointers end at 96 + orders + 4, chosen so that the first
        // part begins right after the room left for the table.
        plan.orders.assign(room == 32 ? 12 : 13, 0);
        // Both rounds put the first part at byte 144, a multiple of 16: 96 + 12 + 4 + 32 with 12
        // orders, and 96 + 13 + 4 + 31 with 13. The 4 is one sample pointer and one pattern
        // pointer. The second round leaves the table one byte short.
        plan.pan_table.assign(room, 0x2F);
        const bytes file = plan.build();
        // Checks the arithmetic above against the built file. If the fixture placed the part
        // elsewhere, the pan checks could pass without testing the border.
        ASSERT_EQ(file[96 + plan.orders.size() + 4 + room], 1) << "the first sample header's type byte";
        const model_ptr model = read(file);
        ASSERT_TRUE(model) << room;
        EXPECT_EQ(model->channel_pan[0], room == 32 ? 64 : 13) << room;
    }
}

TEST(S3mPatterns, EventsOfThePackedRows) {
    module_plan plan = s3m_fixture::minimal_module();
    // The fields of an event are channel, note, instrument, volume, effect and effect value, and
    // -1 leaves a field out. Row 3 is empty, and the rows after the fifth are not given at all.
    plan.patterns[0] = packed_pattern({
        {event{0, 0x41, 1, 32, -1, 0}, event{5, 0xFE, 0}},
        {event{1, 0xFF, 3}, event{2, 0xA0, 0, -1, 3, 0x32}},
        {event{31, -1, 0, 255, 1, 6}, event{3, -1, 0, -1, 255, 0x44}},
        {},
        {event{4, 0x00, 0, 64, 26, 0x80}},
    });
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const vesk_it_pattern &pattern = model->pattern[0];
    EXPECT_EQ(pattern.n_rows, 64);
    // All seven events become entries, even the one whose effect 255 leaves its mask empty,
    // followed in total by 64 row ends.
    EXPECT_EQ(pattern.n_entries, 7 + 64);

    auto row0 = row_events(pattern, 0);
    ASSERT_EQ(row0.size(), 2u);
    EXPECT_EQ(row0[0].channel, 0);
    EXPECT_EQ(row0[0].mask, VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT | VESK_IT_ENTRY_VOLPAN);
    // The note byte holds the octave in its high four bits and the semitone in its low four: 0x41
    // is 4 * 12 + 1 = 49.
    EXPECT_EQ(row0[0].note, 49) << "octave 4, semitone 1";
    EXPECT_EQ(row0[0].instrument, 1);
    EXPECT_EQ(row0[0].volpan, 32);
    EXPECT_EQ(row0[1].channel, 5);
    EXPECT_EQ(row0[1].mask, VESK_IT_ENTRY_NOTE);
    EXPECT_EQ(row0[1].note, VESK_IT_NOTE_CUT);

    auto row1 = row_events(pattern, 1);
    ASSERT_EQ(row1.size(), 2u);
    EXPECT_EQ(row1[0].mask, VESK_IT_ENTRY_INSTRUMENT) << "note byte 255 is no note";
    EXPECT_EQ(row1[0].instrument, 3);
    EXPECT_EQ(row1[1].mask, VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_EFFECT);
    // 0xA0 is octave 10, semitone 0, so 10 * 12 = 120, kept as computed and not clamped to a
    // playable note.
    EXPECT_EQ(row1[1].note, 120) << "the player cuts at 120";
    EXPECT_EQ(row1[1].effect, VESK_IT_BREAK_TO_ROW);
    // The two hex digits are read as decimal ones: 0x32 is 3 * 10 + 2 = 32, where the plain byte
    // value would be 50.
    EXPECT_EQ(row1[1].effectvalue, 32) << "the break's parameter is decimal";

    auto row2 = row_events(pattern, 2);
    ASSERT_EQ(row2.size(), 2u);
    EXPECT_EQ(row2[0].channel, 31);
    EXPECT_EQ(row2[0].mask, VESK_IT_ENTRY_EFFECT) << "volume 255 is no volume";
    EXPECT_EQ(row2[0].effect, VESK_IT_SET_SPEED);
    EXPECT_EQ(row2[0].effectvalue, 6);
    EXPECT_EQ(row2[1].mask, 0) << "effect 255 is no effect";

    EXPECT_TRUE(row_events(pattern, 3).empty());
    auto row4 = row_events(pattern, 4);
    ASSERT_EQ(row4.size(), 1u);
    // Note 0 is a real note, so the value alone can't tell whether a note is there; the mask
    // checked below does.
    EXPECT_EQ(row4[0].note, 0);
    EXPECT_EQ(row4[0].mask, VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_VOLPAN | VESK_IT_ENTRY_EFFECT)
        << "instrument 0 is no instrument";
    EXPECT_EQ(row4[0].effect, VESK_IT_MIDI_MACRO);
    EXPECT_EQ(row4[0].effectvalue, 0x80);
}

// Every row-end byte below 32 ends a row, and the pattern ends after the
// 64th whatever its stored length says.
TEST(S3mPatterns, AnyByteBelowThirtyTwoEndsARow) {
    module_plan plan = s3m_fixture::minimal_module();
    bytes packed;
    for (int r = 0; r < 64; ++r) packed.push_back(static_cast<unsigned char>(r % 32));
    // 0x21 has the bit 0x20 set, so it would begin an event with note and instrument bytes if the
    // reader went on. The count of exactly 64 entries shows that it stops before this byte.
    packed.push_back(0x21);  // past the 64th row: not part of the pattern
    plan.patterns[0] = packed;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->pattern[0].n_entries, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(model->pattern[0].entry[i].channel, VESK_IT_END_ROW);
}

// The packed rows of `rows`, cut after the row end of row `kept` - 1.
bytes first_rows(const std::vector<std::vector<event>> &rows, int kept) {
    bytes packed = packed_pattern(rows);
    std::size_t at = 0;
    // Walks the packed bytes until `kept` row ends have passed. The step in the loop head moves
    // past the flag byte or row end, also after continue, so the walk stops just behind the last
    // row end. For one event 0x20 0x40 0x01 and kept = 3, it stops at 6.
    for (int ends = 0; ends < kept; ++at) {
        const unsigned char b = packed.at(at);
        if (b < 32) {
            ++ends;
            continue;
        }
        // The flag bits say how many data bytes follow: 0x20 two for note and instrument, 0x40 one
        // for volume, 0x80 two for effect and value. Without this skip, a data byte below 32 would
        // be taken for a row end.
        at += (b & 0x20 ? 2 : 0) + (b & 0x40 ? 1 : 0) + (b & 0x80 ? 2 : 0);
    }
    packed.resize(at);
    return packed;
}

// Some files store fewer than 64 row ends in a pattern: its copy stops where
// the next part begins (whatever that part is), never taking an event that
// would reach into it, and the rows not reached are empty.
TEST(S3mPatterns, PatternWithFewerRowEndsEndsWhereTheNextPartBegins) {
    const std::vector<std::vector<event>> rows = {{event{0, 0x40, 1}}, {}, {event{1, 0x32, 2, 40}}};
    struct Case {
        const char *name;
        std::vector<part> layout;
        bool event_at_the_border;
    };
    // The pattern is followed by sample data in two cases and by a sample header in the other,
    // because the border must hold for either kind of part.
    const Case cases[] = {
        {"SampleDataNext", {{header_part, 0}, {header_part, 1}, {pattern_part, 0}, {data_part, 0}, {data_part, 1}},
         false},
        {"SampleHeaderNext", {{header_part, 0}, {pattern_part, 0}, {header_part, 1}, {data_part, 0}, {data_part, 1}},
         false},
        {"EventCutByTheNextPart",
         {{header_part, 0}, {header_part, 1}, {pattern_part, 0}, {data_part, 0}, {data_part, 1}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        module_plan plan = s3m_fixture::minimal_module();
        plan.samples.push_back(plan.samples[0]);
        plan.samples[1].data.assign(64, 0xA5);
        bytes packed = first_rows(rows, 3);
        // The three rows take 10 packed bytes. With the 2 length bytes and the last event's flag
        // byte that makes 13, so three more row ends are added and 0xE0 becomes the 16th byte. The
        // next part then begins right behind it, with no padding in between.
        if (c.event_at_the_border) {
            // Row ends up to the part's last byte, which begins an event of six
            // bytes: five of them lie in the next part.
            while ((2 + packed.size() + 1) % 16) packed.push_back(0);
            packed.push_back(0xE0);
        }
        plan.patterns[0] = packed;
        plan.layout = c.layout;
        const model_ptr model = read(plan.build());
        ASSERT_TRUE(model);
        const vesk_it_pattern &pattern = model->pattern[0];
        EXPECT_EQ(pattern.n_rows, 64);
        // The count is the same for all three cases: the cut event adds no entry, and the row ends
        // that the file lacks are added up to 64.
        EXPECT_EQ(pattern.n_entries, 2 + 64);
        const auto row0 = row_events(pattern, 0);
        ASSERT_EQ(row0.size(), 1u);
        EXPECT_EQ(row0[0].instrument, 1);
        EXPECT_TRUE(row_events(pattern, 1).empty());
        const auto row2 = row_events(pattern, 2);
        ASSERT_EQ(row2.size(), 1u);
        EXPECT_EQ(row2[0].channel, 1);
        EXPECT_EQ(row2[0].note, 38);
        EXPECT_EQ(row2[0].volpan, 40);
        for (int row = 3; row < 64; ++row) EXPECT_TRUE(row_events(pattern, row).empty()) << row;
        ASSERT_NE(model->sample[1].data, nullptr);
        // The data that follow the pattern are still complete, which shows that the reader did not
        // consume bytes of the next part while looking for row ends. 0xC0 comes out as 0x40 and
        // 0xA5 as 0x25.
        EXPECT_EQ(static_cast<signed char *>(model->sample[0].data)[0], 0x40);
        EXPECT_EQ(static_cast<signed char *>(model->sample[1].data)[63], 0x25);
        EXPECT_EQ(it_fixture::model_problems(*model), "");
    }
}

// A pattern that the end of the file cuts short is a truncated file, not a
// short pattern: the read fails.
TEST(S3mPatterns, PatternCutByTheEndOfTheFileFails) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.patterns[0] = first_rows({{event{0, 0x40, 1}}}, 3);
    // With the pattern last, no later part marks its end, so the missing row ends run into the end
    // of the file. The second read uses this same layout with all 64 row ends, so the layout
    // itself is not what fails.
    plan.layout = {{header_part, 0}, {data_part, 0}, {pattern_part, 0}};
    EXPECT_FALSE(read(plan.build()));
    plan.patterns[0] = packed_pattern({{event{0, 0x40, 1}}});
    EXPECT_TRUE(read(plan.build())) << "the same layout with the whole pattern";
}

// The unpacker is given the number of entries counted beforehand and must use up the data exactly.
// Too few bytes for an event, fewer entries than counted and bytes left over are all refused, and
// no entry array is left in the pattern for the caller to free.
TEST(S3mPatterns, UnpackingRefusesDataThatDoNotHoldTheCountedEntries) {
    vesk_it_pattern pattern{};
    const unsigned char cut_event[] = {0xE0, 0x40};  // claims five more bytes
    EXPECT_FALSE(vesk::s3m_unpack_pattern(&pattern, cut_event, sizeof cut_event, 1));
    const unsigned char two_rows[] = {0, 0};
    EXPECT_FALSE(vesk::s3m_unpack_pattern(&pattern, two_rows, sizeof two_rows, 3));
    EXPECT_FALSE(vesk::s3m_unpack_pattern(&pattern, two_rows, sizeof two_rows, 1)) << "bytes left over";
    EXPECT_EQ(pattern.entry, nullptr);
    EXPECT_TRUE(vesk::s3m_unpack_pattern(&pattern, two_rows, sizeof two_rows, 2));
    EXPECT_EQ(pattern.n_entries, 2);
    // The pattern here belongs to no model, so the array from the one successful call has to be
    // released by hand.
    vesk::release(pattern.entry);
}

// The largest pattern the buffer takes, and one byte more.
TEST(S3mPatterns, PackedRowsMayTakeUpTo65535Bytes) {
    // Events of every size that packed data have, by size.
    const std::vector<bytes> event_of_size = {{}, {}, {0x40, 64}, {0x20, 0x40, 1}, {0x60, 0x40, 1, 64},
                                              {0xA0, 0x40, 1, 1, 6}, {0xE0, 0x40, 1, 64, 1, 6}};
    for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}}) {
        module_plan plan = s3m_fixture::minimal_module();
        // All events in the first row, then the 64 row ends.
        bytes packed;
        std::size_t events = size - 64;
        // No event takes a single byte, so a remainder of 1 is made up from 5 + 2 = 7 bytes. Other
        // remainders have an event of their own size.
        if (events % 6 == 1) {
            packed.insert(packed.end(), event_of_size[5].begin(), event_of_size[5].end());
            packed.insert(packed.end(), event_of_size[2].begin(), event_of_size[2].end());
            events -= 7;
        } else if (events % 6) {
            const bytes &last = event_of_size[events % 6];
            packed.insert(packed.end(), last.begin(), last.end());
            events -= last.size();
        }
        // For 65535 bytes, 65471 remain after the row ends: one event of 5 and 10911 of 6. For
        // 65536, 65472 is 10912 events of 6. What is left on entry is therefore a multiple of 6,
        // without which this loop would not end at 0.
        for (; events; events -= 6) packed.insert(packed.end(), event_of_size[6].begin(), event_of_size[6].end());
        packed.resize(packed.size() + 64, 0x00);
        ASSERT_EQ(packed.size(), size);
        plan.patterns[0] = packed;
        const model_ptr model = read(plan.build());
        EXPECT_EQ(static_cast<bool>(model), size == 65535) << size;
    }
}

// File name and sample name fill their 12 and 28 bytes, so the model has to terminate both itself.
// The speed is doubled, 2 * 8363 = 16726, and the global volume is 64 while the stored volume
// becomes the default volume.
TEST(S3mSamples, HeaderFields) {
    module_plan plan = s3m_fixture::minimal_module();
    sample_plan &s = plan.samples[0];
    s.filename = "TWELVE.CHARS";
    s.name = "a name of twenty-eight chars";
    s.volume = 48;
    s.c2_speed = 8363;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const vesk_it_sample &sample = model->sample[0];
    EXPECT_STREQ(sample.filename, "TWELVE.CHARS");
    EXPECT_STREQ(sample.name, "a name of twenty-eight chars");
    EXPECT_EQ(sample.flags, VESK_IT_SAMPLE_EXISTS);
    EXPECT_EQ(sample.global_volume, 64);
    EXPECT_EQ(sample.default_volume, 48);
    EXPECT_EQ(sample.default_pan, 0);
    EXPECT_EQ(sample.C5_speed, 16726);
    EXPECT_EQ(sample.length, 64);
    EXPECT_EQ(sample.vibrato_depth, 0);
}

// The data pointer has 24 bits, its high byte right after the 12-byte file
// name: data that begin past 1 MiB load.
TEST(S3mSamples, DataPastOneMebibyteLoad) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.samples.push_back(plan.samples[0]);
    plan.samples[0].length = (1u << 20) + 100;
    plan.samples[0].data.assign(plan.samples[0].length, 0x81);
    plan.samples[1].filename = "TWELVE.CHARS";
    plan.samples[1].data.assign(64, 0x7E);
    const bytes file = plan.build();
    const std::size_t header = 16 * (file[96 + plan.orders.size() + 2] | file[96 + plan.orders.size() + 3] << 8);
    // Byte 13 of the sample header is the high byte, followed by the low and the middle one. Since
    // 16 * pointer exceeds 1 MiB, the pointer needs more than 16 bits, and dropping the high byte
    // would send the reader to a place far too early.
    const unsigned pointer = file[header + 13] << 16 | file[header + 14] | file[header + 15] << 8;
    ASSERT_GT(16 * pointer, 1u << 20) << "the second sample's data lie past 1 MiB";
    const model_ptr model = read(file);
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->sample[1].filename, "TWELVE.CHARS");
    ASSERT_EQ(model->sample[1].length, 64);
    const auto *values = static_cast<const signed char *>(model->sample[1].data);
    // 0x7E with its top bit flipped is 0xFE, which is -2 as a signed byte.
    EXPECT_EQ(values[0], -2);
    EXPECT_EQ(values[63], -2);
    EXPECT_EQ(static_cast<const signed char *>(model->sample[0].data)[(1 << 20) + 99], 1);
}

// Length, loop points and flags as stored in the file, then the flags and length that the model
// should have.
struct LoopCase {
    const char *name;
    std::uint32_t length, loop_start, loop_end;
    unsigned flags;
    unsigned expected_flags;
    long expected_length;
};

class S3mLoops : public testing::TestWithParam<LoopCase> {};

// A loop holds when its flag is set and its start lies before its end and its end within the
// sample. The sample is then cut at the loop end: 10 to 40 of 100 leaves 40 frames. A loop that
// fails this loses its flag, and all 100 frames stay.
TEST_P(S3mLoops, LoopIsCheckedAndTheTailCut) {
    const LoopCase &c = GetParam();
    module_plan plan = s3m_fixture::minimal_module();
    sample_plan &s = plan.samples[0];
    s.length = c.length;
    s.loop_start = c.loop_start;
    s.loop_end = c.loop_end;
    s.flags = c.flags;
    s.data.assign(c.length, 0x80);
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    // The loop flag of a sample that does not exist carries no meaning.
    if (c.expected_flags & VESK_IT_SAMPLE_EXISTS)
        EXPECT_EQ(model->sample[0].flags, c.expected_flags);
    else
        EXPECT_EQ(model->sample[0].flags & VESK_IT_SAMPLE_EXISTS, 0);
    EXPECT_EQ(model->sample[0].length, c.expected_length);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
    if (c.expected_flags & VESK_IT_SAMPLE_EXISTS) {
        ASSERT_NE(model->sample[0].data, nullptr);
    } else {
        EXPECT_EQ(model->sample[0].data, nullptr);
    }
}

constexpr unsigned exists = VESK_IT_SAMPLE_EXISTS, loops = VESK_IT_SAMPLE_LOOP;
INSTANTIATE_TEST_SUITE_P(
    Table, S3mLoops,
    testing::Values(LoopCase{"NoLoopFlag", 100, 10, 40, 0, exists, 100},
                    LoopCase{"LoopCutsTheTail", 100, 10, 40, 1, exists | loops, 40},
                    LoopCase{"LoopToTheEnd", 100, 0, 100, 1, exists | loops, 100},
                    LoopCase{"LoopEndPastTheSample", 100, 10, 101, 1, exists, 100},
                    LoopCase{"EmptyLoop", 100, 40, 40, 1, exists, 100},
                    LoopCase{"BackwardLoop", 100, 50, 40, 1, exists, 100},
                    LoopCase{"LengthZero", 0, 0, 0, 1, 0, 0}),
    [](const testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

// The stored flags 7 would mean loop, stereo and 16-bit values. For a slot of type 0 none of them
// reaches the model, which has flags 0 and no data.
TEST(S3mSamples, EmptySlotDoesNotExistAndNeedsNoMagic) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.samples[0].type = 0;
    plan.samples[0].magic = "\0\0\0\0";
    plan.samples[0].flags = 7;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sample[0].flags, 0);
    EXPECT_EQ(model->sample[0].data, nullptr);
}

// A stereo sample keeps the kept frames of both runs of values in the file.
TEST(S3mSamples, StereoLoopedSampleReadsBothChannelRuns) {
    module_plan plan = s3m_fixture::minimal_module();
    sample_plan &s = plan.samples[0];
    s.length = 100;
    s.loop_start = 10;
    s.loop_end = 40;
    s.flags = 1 | 2;
    // The 100 left values come first, 0 to 99, then the 100 right ones. After the cut to 40 frames
    // the reader must still skip the left values 40 to 99, since the right run starts at 100 and
    // not at 40. The model holds the two interleaved.
    s.data.clear();
    for (int i = 0; i < 200; ++i) s.data.push_back(static_cast<unsigned char>(i));
    plan.sample_format = 1;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const vesk_it_sample &sample = model->sample[0];
    EXPECT_EQ(sample.flags, VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_LOOP | VESK_IT_SAMPLE_STEREO);
    ASSERT_EQ(sample.length, 40);
    const auto *values = static_cast<const signed char *>(sample.data);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(values[2 * i], i) << "left " << i;
        // The cast matters from i = 28 on, where 100 + i passes 127 and the stored byte reads as a
        // negative number.
        EXPECT_EQ(values[2 * i + 1], static_cast<signed char>(100 + i)) << "right " << i;
    }
}

TEST(S3mSamples, SixteenBitStereoUnsignedValues) {
    module_plan plan = s3m_fixture::minimal_module();
    sample_plan &s = plan.samples[0];
    s.length = 3;
    s.flags = 2 | 4;
    s.data = {0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, /* right */ 0x34, 0x12, 0x01, 0x80, 0x00, 0x40};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const vesk_it_sample &sample = model->sample[0];
    EXPECT_EQ(sample.flags, VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_STEREO | VESK_IT_SAMPLE_16BIT);
    const auto *values = static_cast<const std::int16_t *>(sample.data);
    // Left and right alternate. The file has the low byte first and unsigned values, so 0x8000 is
    // taken off: left 0x8000, 0x0000, 0xFFFF give 0, -0x8000, 0x7FFF, and right 0x8001 gives 1.
    const std::int16_t expected[6] = {0, 0x1234 - 0x8000, -0x8000, 1, 0x7FFF, 0x4000 - 0x8000};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

struct FormatCase {
    unsigned sample_format;
    std::vector<unsigned char> stored;
    std::vector<int> expected;
};

class S3mSampleFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(S3mSampleFormats, EightBitValuesAreSignedOrFlipped) {
    const FormatCase &c = GetParam();
    module_plan plan = s3m_fixture::minimal_module();
    plan.sample_format = c.sample_format;
    plan.samples[0].length = static_cast<std::uint32_t>(c.stored.size());
    plan.samples[0].data = c.stored;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const auto *values = static_cast<const signed char *>(model->sample[0].data);
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(values[i], c.expected[i]) << i;
}

// Formats 2 and 0 flip the top bit, so 0x80 becomes 0 and 0x00 becomes -128. Format 1 is signed
// already: the same bytes give -128 and 0.
INSTANTIATE_TEST_SUITE_P(Table, S3mSampleFormats,
                         testing::Values(FormatCase{2, {0x80, 0x00, 0xFF, 0x7F}, {0, -128, 127, -1}},
                                         FormatCase{0, {0x80, 0x00}, {0, -128}},
                                         FormatCase{1, {0x80, 0x00, 0xFF, 0x7F}, {-128, 0, -1, 127}}));

// A header that claims far more than the file holds makes the reader fail
// without allocating what it claims.
TEST(S3mSamples, HugeLengthsInASmallFileAllocateLittle) {
    // Flags 2 and 4 each double the bytes of a frame. With both, the claimed size is four times
    // 0xFFFFFFFF, which no longer fits in 32 bits, so a size computed in 32 bits would wrap.
    for (const unsigned flags : {0u, 2u, 4u, 6u}) {
        module_plan plan = s3m_fixture::minimal_module();
        plan.samples[0].length = 0xFFFFFFFF;
        plan.samples[0].flags = flags;
        const bytes file = plan.build();
        it_fixture::memory_stream stream(file);
        const long before = vesk::testing::live_allocations();
        vesk::testing::fail_allocations_after(-1);
        EXPECT_EQ(vesk::s3m_read_sigdata(stream.get()), nullptr) << flags;
        // The bound is 2 MiB for a single block, whatever the header claims, so memory has to grow
        // with the data that really arrive.
        EXPECT_LE(vesk::testing::largest_allocation(), std::size_t{2} << 20) << flags;
        EXPECT_EQ(vesk::testing::live_allocations(), before);
    }
}

// A sample larger than the first allocation grows as its data arrive.
TEST(S3mSamples, LargeSampleReadsWhole) {
    module_plan plan = s3m_fixture::minimal_module();
    sample_plan &s = plan.samples[0];
    // 3 MiB and 5 frames of two bytes make 6 MiB and 10 bytes, more than the 2 MiB block allowed
    // above, with an odd end that is no round block size.
    s.length = (3u << 20) + 5;
    s.flags = 4;
    s.data.resize(2 * s.length);
    // The term i >> 11 changes the pattern from one 2048-byte stretch to the next, so a stretch
    // stored twice or in its neighbour's place would not compare equal.
    for (std::size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    plan.sample_format = 1;
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    // Format 1 needs no flip, so the model's bytes can be compared with the file's directly. For
    // 16-bit values this takes a host that stores the low byte first.
    EXPECT_EQ(std::memcmp(model->sample[0].data, s.data.data(), s.data.size()), 0);
}

// Every allocation in turn fails: null and nothing left allocated, until
// enough succeed for the whole read.
TEST(S3mFailures, EveryAllocationFailureFreesEverything) {
    // A second sample with 16-bit stereo data and a second pattern give the reader more parts to
    // hold at the moment an allocation fails. 8 frames of 4 bytes are the 32 bytes stored.
    module_plan plan = s3m_fixture::minimal_module();
    plan.samples.push_back(plan.samples[0]);
    plan.samples[1].flags = 2 | 4;
    plan.samples[1].length = 8;
    plan.samples[1].data.assign(32, 0x12);
    plan.patterns.push_back(plan.patterns[0]);
    const bytes file = plan.build();
    bool loaded = false;
    for (long successes = 0; !loaded && successes < 100; ++successes) {
        it_fixture::memory_stream stream(file);
        const long before = vesk::testing::live_allocations();
        vesk::testing::fail_allocations_after(successes);
        vesk_it_sigdata *model = vesk::s3m_read_sigdata(stream.get());
        // Failures are switched off before the model is unloaded and the next stream is built, so
        // that the read alone meets them.
        vesk::testing::fail_allocations_after(-1);
        loaded = model != nullptr;
        _vesk_it_unload_sigdata(model);
        EXPECT_EQ(vesk::testing::live_allocations(), before) << successes;
    }
    // The loop also ends after 100 rounds, so without this check a reader that never succeeds
    // would pass.
    EXPECT_TRUE(loaded);
}

// Cut at every byte: null and nothing left allocated, except at the full
// length; a truncation never gives a model.
TEST(S3mFailures, EveryTruncationOfASmallModuleFails) {
    module_plan plan = s3m_fixture::minimal_module();
    plan.samples.push_back(plan.samples[0]);
    plan.samples[1].flags = 2;
    plan.samples[1].data.resize(128, 0x55);
    const bytes file = plan.build();
    for (std::size_t size = 0; size < file.size(); ++size) {
        // The stream gets the first `size` bytes, from none up to one byte short of the whole
        // file. The full file is read after the loop, which shows that the cuts are what makes the
        // others fail.
        it_fixture::memory_stream stream(bytes(file.begin(), file.begin() + static_cast<long>(size)));
        const long before = vesk::testing::live_allocations();
        EXPECT_EQ(vesk::s3m_read_sigdata(stream.get()), nullptr) << size;
        EXPECT_EQ(vesk::testing::live_allocations(), before) << size;
    }
    EXPECT_TRUE(read(file));
}

// The readers by stream take the host's stream and leave it open where
// reading stopped, loaded or not.
TEST(S3mEntryPoints, ReaderLeavesTheStreamOpen) {
    const bytes good = s3m_fixture::minimal_module().build();
    {
        it_fixture::memory_stream stream(good);
        kiv *music = vesk_read_s3m_quick(stream.get());
        ASSERT_NE(music, nullptr);
        EXPECT_EQ(kiv_get_length(music), -1);
        EXPECT_STREQ(kiv_get_tag(music, "TITLE"), "test song");
        EXPECT_NE(kiv_get_it_sigdata(music), nullptr);
        unload_kiv(music);
        // The music is already unloaded here, and the stream can still be asked for its position:
        // unloading does not close it.
        EXPECT_EQ(veskfile_pos(stream.get()), static_cast<long>(good.size())) << "read up to the last sample's data";
    }
    bytes bad = good;
    // Byte 44 lies in the file's magic, so the read stops early. The second call does not start at
    // the beginning again but where the first one stopped, and it gives null as well.
    bad[44] = 'X';
    it_fixture::memory_stream stream(bad);
    EXPECT_EQ(vesk_read_s3m_quick(stream.get()), nullptr);
    EXPECT_EQ(vesk_read_s3m(stream.get()), nullptr) << "the full form passes null on";
    EXPECT_GE(veskfile_getc(stream.get()), 0) << "the stream is still open and good";
}

TEST(S3mEntryPoints, OrderEntriesNamingNoPatternAreRepaired) {
    module_plan plan = s3m_fixture::minimal_module();
    // The minimal module has one pattern, so 7 names none. The entry becomes 1 and a second
    // pattern is added for it to name, which is why n_patterns grows to 2. The markers 254 and 255
    // name no pattern either but must stay as they are.
    plan.orders = {0, 7, 254, 255};
    const bytes file = plan.build();
    it_fixture::memory_stream stream(file);
    kiv *music = vesk_read_s3m_quick(stream.get());
    ASSERT_NE(music, nullptr);
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music);
    EXPECT_EQ(std::vector<unsigned char>(model->order, model->order + 4), (std::vector<unsigned char>{0, 1, 254, 255}));
    EXPECT_EQ(model->n_patterns, 2);
    unload_kiv(music);
}

}  // namespace
