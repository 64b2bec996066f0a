// The MOD reader on files built in the test: signatures, sample headers,
// the order table, cells, FLT8 halves, sample data, the look-ahead stream
// and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/mod_reader.h"
#include "support/it_fixture.h"
#include "support/mock_stream.h"
#include "support/mod_fixture.h"

namespace {

using it_fixture::bytes;
using it_fixture::model_ptr;
using it_fixture::row_events;
using mod_fixture::cell;
using mod_fixture::module_plan;
using mod_fixture::sample_plan;

// The stream lives only for this call, so what the tests check afterwards must belong to the model
// itself. A rejected file comes back as an empty pointer, which is why callers test the result
// before they look inside.
model_ptr read(const bytes &file) {
    it_fixture::memory_stream stream(file);
    return model_ptr(vesk::mod_read_sigdata(stream.get()));
}

// A row ends with a marker entry whose channel is VESK_IT_END_ROW, so counting the markers counts
// rows, including those without events. Each comparison adds 0 or 1.
int rows_of(const vesk_it_pattern &pattern) {
    int rows = 0;
    for (int i = 0; i < pattern.n_entries; ++i) rows += pattern.entry[i].channel == VESK_IT_END_ROW;
    return rows;
}

// The expected layout for one four-character signature. A row with 15 samples and 4 channels
// stands for a signature the reader does not recognise, because that is the layout it falls back
// to.
struct SignatureCase {
    std::string signature;
    int n_samples, n_channels;
    bool flt8;
};

TEST(ModSignatures, KnownSignaturesAndTheirLayouts) {
    // The last two lines hold near misses that must fall back to 15 samples and 4 channels: a tens
    // digit outside 1 to 3 (40CH, 09CH), a zero count (0CHN, TDZ0), a wrong letter or case, and a
    // letter where the second digit belongs (1ACH).
    const std::vector<SignatureCase> cases = {
        {"M.K.", 31, 4, false}, {"M!K!", 31, 4, false}, {"M&K!", 31, 4, false}, {"N.T.", 31, 4, false},
        {"FLT4", 31, 4, false}, {"CD81", 31, 8, false}, {"OCTA", 31, 8, false}, {"OKTA", 31, 8, false},
        {"FLT8", 31, 8, true},  {"16CN", 31, 16, false}, {"32CN", 31, 32, false}, {"8CHN", 31, 8, false},
        {"12CH", 31, 12, false}, {"39CH", 31, 39, false}, {"TDZ3", 31, 3, false},
        {"40CH", 15, 4, false}, {"0CHN", 15, 4, false}, {"TDZ0", 15, 4, false}, {"M.K!", 15, 4, false},
        {"09CH", 15, 4, false}, {"m.k.", 15, 4, false}, {"1CHX", 15, 4, false}, {"1ACH", 15, 4, false},
    };
    for (const SignatureCase &c : cases) {
        const vesk::mod_kind kind = vesk::mod_kind_of(reinterpret_cast<const unsigned char *>(c.signature.data()));
        EXPECT_EQ(kind.n_samples, c.n_samples) << c.signature;
        EXPECT_EQ(kind.n_channels, c.n_channels) << c.signature;
        EXPECT_EQ(kind.flt8, c.flt8) << c.signature;
    }
    // A null pointer stands for a file too short to have a signature and gives the same fallback
    // as an unknown one.
    EXPECT_EQ(vesk::mod_kind_of(nullptr).n_samples, 15);
    EXPECT_EQ(vesk::mod_kind_of(nullptr).n_channels, 4);
}

// Every byte in each place of the digit forms: only digits in range count.
TEST(ModSignatures, DigitFormsOverEveryByte) {
    for (int b = 0; b < 256; ++b) {
        const unsigned char chn[4] = {static_cast<unsigned char>(b), 'C', 'H', 'N'};
        const unsigned char tdz[4] = {'T', 'D', 'Z', static_cast<unsigned char>(b)};
        // The one-digit forms take 1 to 9, so '7' gives 7 channels. Zero and every non-digit byte
        // end in the fallback of 4.
        const bool digit = b >= '1' && b <= '9';
        EXPECT_EQ(vesk::mod_kind_of(chn).n_channels, digit ? b - '0' : 4) << b;
        EXPECT_EQ(vesk::mod_kind_of(tdz).n_channels, digit ? b - '0' : 4) << b;
        for (int second = '0'; second <= '9'; ++second) {
            const unsigned char ch[4] = {static_cast<unsigned char>(b), static_cast<unsigned char>(second), 'C', 'H'};
            // The two-digit form takes only 1 to 3 as its tens digit: '2' and '5' give 2 * 10 + 5
            // = 25 channels, while '4' and '0' give the 15-sample fallback.
            const bool tens = b >= '1' && b <= '3';
            EXPECT_EQ(vesk::mod_kind_of(ch).n_channels, tens ? (b - '0') * 10 + second - '0' : 4) << b << ' ' << second;
            EXPECT_EQ(vesk::mod_kind_of(ch).n_samples, tens ? 31 : 15);
        }
    }
}

TEST(ModNotes, PeriodsToNotes) {
    // Halving the period raises the note by an octave: 428 is 48, 214 is 60, and 856 is 36. By
    // that rule period 1 would land near note 153, so the expected 119 shows the upper limit at
    // work.
    const std::pair<int, int> cases[] = {{428, 48}, {214, 60}, {113, 71}, {856, 36}, {4095, 9}, {1, 119}};
    for (const auto &[period, note] : cases) EXPECT_EQ(vesk::mod_period_to_note(period), note) << period;
    // Over every period: longer periods never give higher notes, and every
    // note lies within 0 to 119.
    int previous = 119;
    // The loop starts at 1 because a cell with period 0 holds no note. Starting previous at 119
    // makes the first comparison check the upper bound, and the falling order carries that bound
    // on to the later periods.
    for (int period = 1; period <= 4095; ++period) {
        const int note = vesk::mod_period_to_note(period);
        EXPECT_LE(note, previous) << period;
        EXPECT_GE(note, 0);
        previous = note;
    }
}

// The low nibble is a signed four-bit number, so 0x08 means -8 and 0x07 means +7. One step is an
// eighth of a semitone: 15787 / 16726 is about 0.944, which is eight steps or one semitone down.
TEST(ModSamples, FinetuneToC5Speed) {
    EXPECT_EQ(vesk::mod_finetune_to_c5_speed(0x08), 15787);
    EXPECT_EQ(vesk::mod_finetune_to_c5_speed(0x07), 17593);
    EXPECT_EQ(vesk::mod_finetune_to_c5_speed(0x00), 16726);
    EXPECT_EQ(vesk::mod_finetune_to_c5_speed(0xF0), 16726) << "the high nibble is ignored";
    // From -8 (0x08) up to 7 (0x07) the speed rises with every step.
    long previous = 0;
    for (int step = 0; step < 16; ++step) {
        // This walks the nibble in signed order: step 0 gives 8 (-8), step 7 gives 15 (-1), step 8
        // gives 0, and step 15 gives 7.
        const long speed = vesk::mod_finetune_to_c5_speed((step + 8) & 15);
        EXPECT_GT(speed, previous) << step;
        previous = speed;
    }
}

TEST(ModHeader, FieldsOfTheModel) {
    module_plan plan = mod_fixture::minimal_module();
    // The title fills all 20 bytes of its field and the sample name below all 22 of its own, so
    // the file has no NUL after either. The model has to supply the terminator itself.
    plan.name = "twenty chars exactly";
    plan.samples[0].name = "twenty-two chars name!";
    plan.samples[0].volume = 40;
    plan.samples[0].finetune = 0x0F;
    plan.song_length = 2;
    plan.restart = 1;
    // Two orders make restart position 1 a valid index, and both point at pattern 0, so the module
    // still needs only its one pattern.
    plan.order_table = {0, 0};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->name, "twenty chars exactly");
    EXPECT_EQ(model->flags, 0xF1);
    EXPECT_EQ(model->global_volume, 128);
    EXPECT_EQ(model->mixing_volume, 48);
    EXPECT_EQ(model->speed, 6);
    EXPECT_EQ(model->tempo, 125);
    EXPECT_EQ(model->pan_separation, 128);
    EXPECT_EQ(model->n_instruments, 0);
    EXPECT_EQ(model->instrument, nullptr);
    EXPECT_EQ(model->n_orders, 2);
    EXPECT_EQ(model->restart_position, 1);
    // The pans repeat in groups of four, 16, 48, 48, 16. All 64 channels of the model are filled
    // in, although this module uses only four.
    const unsigned char pans[4] = {16, 48, 48, 16};
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(model->channel_pan[c], pans[c % 4]) << c;
        EXPECT_EQ(model->channel_volume[c], 64) << c;
    }
    ASSERT_EQ(model->n_samples, 31);
    const vesk_it_sample &sample = model->sample[0];
    EXPECT_STREQ(sample.name, "twenty-two chars name!");
    EXPECT_STREQ(sample.filename, "");
    EXPECT_EQ(sample.flags, VESK_IT_SAMPLE_EXISTS);
    EXPECT_EQ(sample.global_volume, 64);
    EXPECT_EQ(sample.default_volume, 40);
    EXPECT_EQ(sample.length, 64);
    EXPECT_EQ(sample.C5_speed, vesk::mod_finetune_to_c5_speed(0x0F));
    // The plan describes one sample, yet the model has all 31 slots. A slot without data has no
    // flags set, so code that walks the samples has to test VESK_IT_SAMPLE_EXISTS.
    for (int i = 1; i < 31; ++i) EXPECT_EQ(model->sample[i].flags, 0) << i;
    EXPECT_EQ(it_fixture::model_problems(*model), "");
}

// The inputs are in 16-bit words, as the sample header stores them, while the expected values are
// in bytes. Hence a start of 10 words is expected as loop_start 20. The stored length is the
// sample length unless a valid loop ends earlier.
struct LoopCase {
    const char *name;
    unsigned length_words, loop_start_words, loop_length_words;
    bool loops;
    long loop_start, loop_end, stored_length;
};

class ModLoops : public testing::TestWithParam<LoopCase> {};

// The next sample's data follow the skipped tail, so they show that the
// skip took exactly the bytes after the loop.
TEST_P(ModLoops, LoopIsCheckedAndTheTailSkipped) {
    const LoopCase &c = GetParam();
    module_plan plan = mod_fixture::minimal_module();
    sample_plan &s = plan.samples[0];
    s.length_words = c.length_words;
    s.loop_start_words = c.loop_start_words;
    s.loop_length_words = c.loop_length_words;
    s.data.clear();
    // Each byte holds its own offset. No table entry goes beyond 200 bytes, so no value repeats
    // and a shifted or misplaced byte shows up.
    for (unsigned i = 0; i < 2 * c.length_words; ++i) s.data.push_back(static_cast<unsigned char>(i));
    sample_plan next;
    next.length_words = 1;
    next.data = {0x5A, 0xA5};
    plan.samples.push_back(next);
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const vesk_it_sample &sample = model->sample[0];
    // The loop flag is checked apart from the loop bounds, because the bounds keep their computed
    // values even when the loop is refused.
    EXPECT_EQ(static_cast<bool>(sample.flags & VESK_IT_SAMPLE_LOOP), c.loops);
    EXPECT_EQ(sample.loop_start, c.loop_start);
    EXPECT_EQ(sample.loop_end, c.loop_end);
    EXPECT_EQ(sample.length, c.stored_length);
    const auto *values = static_cast<const unsigned char *>(sample.data);
    for (long i = 0; i < sample.length; ++i) EXPECT_EQ(values[i], static_cast<unsigned char>(i)) << i;
    ASSERT_NE(model->sample[1].data, nullptr);
    // A skip of the wrong size would begin this sample somewhere other than at its own first byte.
    // In LoopCutsTheTail the skip covers 140 bytes, from 60 to 199.
    EXPECT_EQ(static_cast<const unsigned char *>(model->sample[1].data)[0], 0x5A);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
}

// A loop must span more than two bytes after its end has been cut to the sample. CutLoopTooShort
// starts at 99 words, or byte 198, and its end at byte 238 is cut to 200. Two bytes remain, so it
// does not loop and all 200 bytes are kept.
INSTANTIATE_TEST_SUITE_P(Table, ModLoops,
                         testing::Values(LoopCase{"TwoBytesDoNotLoop", 100, 10, 1, false, 20, 22, 200},
                                         LoopCase{"LoopCutsTheTail", 100, 10, 20, true, 20, 60, 60},
                                         LoopCase{"LoopToTheEnd", 100, 0, 100, true, 0, 200, 200},
                                         LoopCase{"LoopEndCutToTheSampleEnd", 100, 90, 20, true, 180, 200, 200},
                                         LoopCase{"CutLoopTooShort", 100, 99, 20, false, 198, 200, 200},
                                         LoopCase{"LoopStartPastTheEnd", 100, 150, 20, false, 300, 200, 200}),
                         [](const testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

TEST(ModSong, HighestOrderTableEntryCountsThePatterns) {
    module_plan plan = mod_fixture::minimal_module();
    plan.song_length = 1;
    plan.order_table = {0, 3, 9, 2};  // entries past the song length count
    // Patterns 1 to 9 carry a note in row 1 and nothing in row 0. The table's highest entry is 9,
    // so ten patterns must be stored ahead of the sample data.
    for (int i = 1; i < 10; ++i) plan.patterns.push_back(plan.pattern({{}, {cell{1, 214, 0, 0}}}));
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_patterns, 10);
    EXPECT_EQ(model->n_orders, 1);
    EXPECT_EQ(model->order[0], 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(model->pattern[i].n_rows, 64);
        EXPECT_EQ(rows_of(model->pattern[i]), 64);
    }
    // Finding the note in the last pattern shows that all the patterns before it were read at
    // their full size. Period 214 is note 60.
    EXPECT_EQ(row_events(model->pattern[9], 1).at(0).note, 60);
}

TEST(ModSong, SongLengthMustBeOneTo128) {
    // The values sit on both sides of each limit, and 255 is the largest the header byte can hold.
    // The order table has room for 128 entries, so a longer song would run past it.
    for (const unsigned length : {0u, 1u, 128u, 129u, 255u}) {
        module_plan plan = mod_fixture::minimal_module();
        plan.song_length = length;
        EXPECT_EQ(static_cast<bool>(read(plan.build())), length >= 1 && length <= 128) << length;
    }
}

TEST(ModPatterns, CellsBecomeEvents) {
    module_plan plan = mod_fixture::minimal_module();
    // Rows not listed stay empty. Sample numbers 16 and 31 do not fit in four bits; a MOD cell
    // splits the number over two nibbles, so these cells show that both halves are joined.
    plan.patterns[0] = plan.pattern({
        {cell{1, 428, 0, 0}, cell{0, 0, 0xC, 0x20}, cell{16, 0, 0, 0}, cell{}},
        {cell{}, cell{}, cell{}, cell{31, 113, 0xF, 0x7D}},
        {cell{0, 0, 0, 0x37}, cell{0, 0, 0xE, 0x15}, cell{0, 0, 0xD, 0x1F}, cell{0, 0, 0x8, 0}},
    });
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const vesk_it_pattern &pattern = model->pattern[0];
    // Three, one and four cells hold something, which makes 8 events, and each of the 64 rows adds
    // one end marker. An empty cell leaves no entry at all.
    EXPECT_EQ(pattern.n_entries, 8 + 64);

    const auto row0 = row_events(pattern, 0);
    ASSERT_EQ(row0.size(), 3u);
    EXPECT_EQ(row0[0].channel, 0);
    // Effect 0 with parameter 0 means no effect, so the effect bit is missing here. With a
    // parameter that is not zero, the same effect number becomes the arpeggio in row 2.
    EXPECT_EQ(row0[0].mask, VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_INSTRUMENT);
    EXPECT_EQ(row0[0].note, 48);
    EXPECT_EQ(row0[0].instrument, 1);
    EXPECT_EQ(row0[1].channel, 1);
    EXPECT_EQ(row0[1].mask, VESK_IT_ENTRY_EFFECT) << "only the effect";
    EXPECT_EQ(row0[1].effect, VESK_IT_SET_CHANNEL_VOLUME);
    EXPECT_EQ(row0[1].effectvalue, 0x20);
    EXPECT_EQ(row0[2].channel, 2);
    EXPECT_EQ(row0[2].mask, VESK_IT_ENTRY_INSTRUMENT) << "sample 16, no note";
    EXPECT_EQ(row0[2].instrument, 16);

    const auto row1 = row_events(pattern, 1);
    ASSERT_EQ(row1.size(), 1u);
    EXPECT_EQ(row1[0].channel, 3);
    EXPECT_EQ(row1[0].note, 71);
    EXPECT_EQ(row1[0].instrument, 31);
    // A parameter of 0x7D is 125, which is taken as a tempo and not as a speed.
    EXPECT_EQ(row1[0].effect, VESK_IT_SET_SONG_TEMPO);
    EXPECT_EQ(row1[0].effectvalue, 0x7D);

    const auto row2 = row_events(pattern, 2);
    ASSERT_EQ(row2.size(), 4u);
    EXPECT_EQ(row2[0].effect, VESK_IT_ARPEGGIO);
    EXPECT_EQ(row2[0].effectvalue, 0x37);
    EXPECT_EQ(row2[1].effect, VESK_IT_PORTAMENTO_UP);
    // The sub-command and its value share one parameter byte: E with 0x15 is a fine slide up by 5,
    // which the model expresses as an ordinary portamento up with 0xF in the high nibble.
    EXPECT_EQ(row2[1].effectvalue, 0xF5);
    EXPECT_EQ(row2[2].effect, VESK_IT_BREAK_TO_ROW);
    // The break row is written as two decimal digits, one in each nibble. The low nibble is not
    // held to 9, so 0x1F gives 1 * 10 + 15 = 25.
    EXPECT_EQ(row2[2].effectvalue, 25);
    EXPECT_EQ(row2[3].effect, VESK_IT_SET_PANNING) << "8 with parameter 0 is still an effect";
    EXPECT_EQ(row2[3].mask, VESK_IT_ENTRY_EFFECT);
    EXPECT_TRUE(row_events(pattern, 3).empty());
}

TEST(ModPatterns, EightChannelPatternsAndTheHighestChannelNumber) {
    module_plan plan = mod_fixture::minimal_module();
    plan.signature = "8CHN";
    plan.channels = 8;
    std::vector<cell> row(8);
    // Each channel holds a different sample number, so a pattern read with the wrong channel count
    // would put the numbers in the wrong places.
    for (unsigned c = 0; c < 8; ++c) row[c] = cell{c + 1, 0, 0, 0};
    plan.patterns[0] = plan.pattern({row});
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const auto events = row_events(model->pattern[0], 0);
    ASSERT_EQ(events.size(), 8u);
    for (unsigned c = 0; c < 8; ++c) {
        EXPECT_EQ(events[c].channel, c);
        EXPECT_EQ(events[c].instrument, c + 1);
    }
}

// FLT8 keeps each 8-channel pattern as two 4-channel patterns, and its order
// table counts those halves.
TEST(ModPatterns, Flt8PatternsComeInTwoHalves) {
    module_plan plan = mod_fixture::minimal_module();
    plan.signature = "FLT8";
    plan.song_length = 3;
    // The entries count halves, so each is even and names the first half of a pair. They become 0,
    // 1 and 2 in the model, and the highest entry, 4, stands for three whole patterns.
    plan.order_table = {0, 2, 4};
    plan.patterns.clear();
    for (unsigned half = 0; half < 6; ++half) {
        // Row r of half h: channel 0 of the half holds sample 10 h + 1.
        std::vector<std::vector<cell>> rows(64, std::vector<cell>(4));
        // The sample number identifies the half and the parameter identifies the row, so a cell
        // from the wrong place cannot go unnoticed. The numbers run up to 51, beyond the 31
        // samples; the reader is expected to pass them through as stored.
        for (unsigned r = 0; r < 64; ++r) rows[r][r % 4] = cell{10 * half + 1, 0, 0xC, r};
        plan.patterns.push_back(plan.pattern(rows));
    }
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(std::vector<unsigned char>(model->order, model->order + 3), (std::vector<unsigned char>{0, 1, 2}));
    ASSERT_EQ(model->n_patterns, 3);
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 64; ++r) {
            const auto events = row_events(model->pattern[p], r);
            ASSERT_EQ(events.size(), 2u) << p << ' ' << r;
            EXPECT_EQ(events[0].channel, r % 4);
            // Pattern p joins halves 2p and 2p + 1. Pattern 1 therefore takes channels 0 to 3 from
            // half 2 (sample 21) and channels 4 to 7 from half 3 (sample 31).
            EXPECT_EQ(events[0].instrument, 10 * (2 * p) + 1);
            EXPECT_EQ(events[1].channel, 4 + r % 4);
            EXPECT_EQ(events[1].instrument, 10 * (2 * p + 1) + 1);
            EXPECT_EQ(events[1].effectvalue, r);
        }
    }
}

TEST(ModPatterns, FifteenSampleModuleHasItsPatternsAt600) {
    module_plan plan = mod_fixture::minimal_module();
    plan.signature.clear();
    plan.patterns[0] = plan.pattern({{cell{15, 214, 0, 0}}});
    const bytes file = plan.build();
    // The shorter header is 20 + 15 * 30 + 2 + 128 = 600 bytes and has no signature. One pattern
    // of 64 rows, 4 channels and 4 bytes a cell takes 1024, and the sample data take 64.
    ASSERT_EQ(file.size(), 600u + 1024 + 64);
    const model_ptr model = read(file);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_samples, 15);
    EXPECT_EQ(row_events(model->pattern[0], 0).at(0).instrument, 15);
    EXPECT_EQ(static_cast<const signed char *>(model->sample[0].data)[0], static_cast<signed char>(0xC0));
}

// A 31-sample file whose signature the table does not know is read as a
// 15-sample file: the song length is then the first byte of the 16th
// sample's name, and the patterns begin at 600.
TEST(ModPatterns, UnknownSignatureReadsAsFifteenSamples) {
    module_plan plan = mod_fixture::minimal_module();
    plan.signature = "M.K!";
    EXPECT_FALSE(read(plan.build())) << "a name's NUL as the song length";
    // Sample 16 has to be present in the plan so that its name can be set. Its header starts at 20
    // + 15 * 30 = 470, exactly where the shorter layout keeps the song length.
    plan.samples.resize(16, sample_plan{"", 0, 0, 0, 0, 0, {}});
    plan.samples[15].name = "\x01";  // the 15-sample reading's song length
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_samples, 15);
    EXPECT_EQ(model->n_orders, 1);
    // Read this way, bytes 472 to 599 of the remaining sample headers serve as the order table. A
    // single pattern comes out because none of them is above zero.
    EXPECT_EQ(model->n_patterns, 1);
}

TEST(ModSamples, DataAreSignedBytesAsStored) {
    module_plan plan = mod_fixture::minimal_module();
    plan.samples[0].length_words = 2;
    // The bytes cover both ends of the signed range and the values next to the wrap. A reader that
    // took them as unsigned would turn 0x80 into 0 and 0x00 into -128.
    plan.samples[0].data = {0x80, 0x00, 0x7F, 0xFF};
    const model_ptr model = read(plan.build());
    ASSERT_TRUE(model);
    const auto *values = static_cast<const signed char *>(model->sample[0].data);
    EXPECT_EQ(values[0], -128);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 127);
    EXPECT_EQ(values[3], -1);
}

TEST(ModFailures, ShortFilesFail) {
    const bytes file = mod_fixture::minimal_module().build();
    // The sizes are an empty file, a cut inside the title, one byte short of the full header, the
    // header with no pattern, and one byte short of the last pattern's end. A cut beyond that
    // point loads, since only sample data are missing.
    const std::size_t sizes[] = {0, 19, 1083, 1084, file.size() - 64 - 1};
    for (const std::size_t size : sizes) {
        it_fixture::memory_stream stream(bytes(file.begin(), file.begin() + static_cast<long>(size)));
        // The count is taken once the stream exists, and the stream is still open at the check, so
        // only what the reader itself leaves behind can make a difference.
        const long before = vesk::testing::live_allocations();
        EXPECT_EQ(vesk::mod_read_sigdata(stream.get()), nullptr) << size;
        EXPECT_EQ(vesk::testing::live_allocations(), before) << size;
    }
}

// A module with a looped sample (loop 16 to 32 of 64 bytes, so 32 bytes are
// skipped) and a plain one of 16 bytes after it.
module_plan two_sample_module() {
    module_plan plan = mod_fixture::minimal_module();
    plan.samples[0].loop_start_words = 8;
    plan.samples[0].loop_length_words = 8;
    // Bytes of the first sample equal their offsets, 0 to 63, and those of the second start at
    // 0xA0. No value occurs in both, so data read from the wrong sample are recognised.
    for (std::size_t i = 0; i < 64; ++i) plan.samples[0].data[i] = static_cast<unsigned char>(i);
    sample_plan second;
    second.length_words = 8;
    for (int i = 0; i < 16; ++i) second.data.push_back(static_cast<unsigned char>(0xA0 + i));
    plan.samples.push_back(second);
    return plan;
}

// Cut anywhere before the sample data: null, and nothing left allocated.
TEST(ModFailures, EveryTruncationBeforeTheSampleDataFails) {
    const bytes file = two_sample_module().build();
    // The two samples are the last 64 + 16 bytes of the file, so this is the first byte after the
    // patterns.
    const std::size_t data_start = file.size() - 64 - 16;
    for (std::size_t size = 0; size < data_start; ++size) {
        it_fixture::memory_stream stream(bytes(file.begin(), file.begin() + static_cast<long>(size)));
        const long before = vesk::testing::live_allocations();
        EXPECT_EQ(vesk::mod_read_sigdata(stream.get()), nullptr) << size;
        EXPECT_EQ(vesk::testing::live_allocations(), before) << size;
    }
}

// Cut anywhere in the sample data: the module loads with the bytes present.
// The sample in which the file ends is cut to them, its loop cut to the new
// end or dropped once it spans no more than one word; the bytes after its
// loop are not needed; later samples are empty.
TEST(ModSamples, FileCutInTheSampleDataKeepsTheBytesPresent) {
    const bytes file = two_sample_module().build();
    const std::size_t data_start = file.size() - 64 - 16;
    // Both ends are included: the first size has no sample data at all, and the last is the whole
    // file.
    for (std::size_t size = data_start; size <= file.size(); ++size) {
        SCOPED_TRACE(size);
        const long present = static_cast<long>(size - data_start);
        const model_ptr model = read(bytes(file.begin(), file.begin() + static_cast<long>(size)));
        ASSERT_TRUE(model);
        EXPECT_EQ(it_fixture::model_problems(*model), "");
        const vesk_it_sample &first = model->sample[0];
        // Once the loop is complete at byte 32, more data change nothing in the first sample. A
        // cut among the 32 skipped bytes therefore leaves it whole and only costs the second
        // sample.
        const long first_length = std::min(present, 32L);
        if (first_length == 0) {
            EXPECT_EQ(first.flags, 0);
        } else {
            EXPECT_EQ(first.flags & VESK_IT_SAMPLE_EXISTS, VESK_IT_SAMPLE_EXISTS);
            EXPECT_EQ(first.length, first_length);
            // This holds even before the loop is reached: with 10 bytes present, loop_end is 10
            // while the stored loop would start at 16. Such a sample has no loop flag.
            EXPECT_EQ(first.loop_end, first_length);
            // The loop starts at byte 16. With 18 bytes present it would span two, so it is
            // dropped; with 19 it spans three and stays.
            EXPECT_EQ(static_cast<bool>(first.flags & VESK_IT_SAMPLE_LOOP), first_length > 16 + 2);
            for (long i = 0; i < first_length; ++i) EXPECT_EQ(static_cast<const unsigned char *>(first.data)[i], i);
        }
        const vesk_it_sample &second = model->sample[1];
        // The second sample starts 64 bytes into the data, after the first one's skipped tail.
        // With 70 bytes present it keeps 6, valued 0xA0 to 0xA5.
        const long second_length = std::max(0L, present - 64);
        if (second_length == 0) {
            EXPECT_EQ(second.flags, 0);
            EXPECT_EQ(second.data, nullptr);
        } else {
            EXPECT_EQ(second.flags, VESK_IT_SAMPLE_EXISTS);
            EXPECT_EQ(second.length, second_length);
            for (long i = 0; i < second_length; ++i)
                EXPECT_EQ(static_cast<const unsigned char *>(second.data)[i], 0xA0 + i);
        }
    }
}

// Through the full reader: a module cut in its last sample measures and
// renders the data present.
TEST(ModSamples, ModuleCutInItsLastSampleMeasuresAndRenders) {
    const bytes file = mod_fixture::minimal_module().build();
    it_fixture::memory_stream stream(bytes(file.begin(), file.end() - 10));
    kiv *music = vesk_read_mod(stream.get());
    ASSERT_NE(music, nullptr);
    // The full reader works out the length while loading, so it is above zero here, where the
    // quick reader leaves it at -1. The cut takes 10 of the sample's 64 bytes and leaves 54.
    EXPECT_GT(kiv_get_length(music), 0);
    EXPECT_EQ(kiv_get_it_sigdata(music)->sample[0].length, 54);
    unload_kiv(music);
}

TEST(ModFailures, EveryAllocationFailureFreesEverything) {
    module_plan plan = mod_fixture::minimal_module();
    // Two patterns and two samples let an allocation fail when part of a list has already been
    // built, which is where cleanup has the most to undo.
    plan.song_length = 2;
    plan.order_table = {0, 1};
    plan.patterns.push_back(plan.patterns[0]);
    plan.samples.push_back(plan.samples[0]);
    const bytes file = plan.build();
    bool loaded = false;
    // Each pass lets one more allocation succeed, so the failure moves step by step through the
    // whole load until nothing fails. The limit of 100 keeps the loop finite if loading never
    // succeeds.
    for (long successes = 0; !loaded && successes < 100; ++successes) {
        it_fixture::memory_stream stream(file);
        const long before = vesk::testing::live_allocations();
        vesk::testing::fail_allocations_after(successes);
        kiv *music = vesk_read_mod_quick(stream.get());
        // The limit is lifted before anything else runs, so it applies to the load alone.
        vesk::testing::fail_allocations_after(-1);
        loaded = music != nullptr;
        unload_kiv(music);
        EXPECT_EQ(vesk::testing::live_allocations(), before) << successes;
    }
    // This tells a loop that ended with a successful load from one that merely ran into the limit.
    EXPECT_TRUE(loaded);
}

// The largest counts a header can claim, in a file that holds none of it:
// the reader fails after allocations of modest size.
TEST(ModFailures, HugeCountsInASmallFileAllocateLittle) {
    module_plan plan = mod_fixture::minimal_module();
    plan.signature = "32CN";
    plan.song_length = 128;
    // Entry 255 claims 256 patterns. At 64 rows of 32 cells with 4 bytes each, that is 8192 bytes
    // a pattern and 2 MiB in total, far more than the file holds.
    plan.order_table.assign(128, 255);
    for (int i = 0; i < 31; ++i) {
        sample_plan s;
        // The plan sets a length of 65535 words, or 131070 bytes, but gives no data to go with it.
        s.length_words = 0xFFFF;
        plan.samples.push_back(s);
    }
    const bytes file = plan.build();
    it_fixture::memory_stream stream(file);
    const long before = vesk::testing::live_allocations();
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(vesk::mod_read_sigdata(stream.get()), nullptr);
    // The bound is 131072 bytes, far below the 2 MiB claimed for the patterns. Meeting it requires
    // the reader to find data present before it makes room for everything the header promises.
    EXPECT_LE(vesk::testing::largest_allocation(), std::size_t{1} << 17);
    EXPECT_EQ(vesk::testing::live_allocations(), before);
}

// The host's stream is read forward only, never closed, and stands after
// the last sample's data; with a back end that has only getc, too.
TEST(ModHostStream, ReadForwardAndLeftOpen) {
    module_plan plan = mod_fixture::minimal_module();
    plan.samples[0].loop_start_words = 0;
    plan.samples[0].loop_length_words = 16;  // 32 bytes of the sample are skipped
    bytes file = plan.build();
    const std::size_t module_size = file.size();
    file.push_back(0x77);  // a byte after the module
    // The first pass offers the host neither skip nor getnc, so the 32 unneeded bytes have to be
    // consumed through getc. The second pass offers both, and the outcome must be the same.
    for (const bool full_table : {false, true}) {
        vesk_test::MockStreamOptions options;
        options.with_skip = options.with_getnc = full_table;
        options.with_close = true;
        vesk_test::MockStream mock(file, options);
        veskfile *host = mock.open();
        kiv *music = vesk_read_mod_quick(host);
        ASSERT_NE(music, nullptr);
        EXPECT_EQ(kiv_get_length(music), -1);
        EXPECT_STREQ(kiv_get_tag(music, "TITLE"), "test mod");
        unload_kiv(music);
        EXPECT_EQ(mock.close_calls, 0) << "the host's stream is the host's";
        // The position includes the skipped tail of the sample. If the reader stopped at the
        // loop's end instead, a host that keeps more data after the module would continue 32 bytes
        // too early.
        EXPECT_EQ(veskfile_pos(host), static_cast<long>(module_size));
        EXPECT_EQ(veskfile_getc(host), 0x77);
        // The test closes the host itself, and the count of exactly one shows that no close came
        // from the reader.
        veskfile_close(host);
        EXPECT_EQ(mock.close_calls, 1);
    }
}

TEST(ModHostStream, FailedReadLeavesTheStreamOpen) {
    module_plan plan = mod_fixture::minimal_module();
    // A song length of 0 makes the header invalid, so the failure comes after bytes have already
    // been taken from the host.
    plan.song_length = 0;
    bytes file = plan.build();
    vesk_test::MockStream mock(file, {});
    veskfile *host = mock.open();
    EXPECT_EQ(vesk_read_mod_quick(host), nullptr);
    // The second call gets whatever the first left unread, as the host stream is not rewound. It
    // has to fail as well and leave the stream open.
    EXPECT_EQ(vesk_read_mod(host), nullptr);
    EXPECT_EQ(mock.close_calls, 0);
    veskfile_close(host);
}

// The look-ahead stream on its own: bytes come out in order across the
// border between buffer and host stream, and the buffer is freed once served.
class ModLookahead : public testing::Test {
protected:
    // The buffer takes 1084 bytes, so 1200 leave 116 for the host. The term i * 13 alone would
    // repeat every 256 bytes; adding i >> 8 changes it from block to block, so byte 0 is 0 and
    // byte 256 is 1.
    bytes file_ = [] {
        bytes b(1200);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 13 + (i >> 8));
        return b;
    }();
    vesk_test::MockStream mock_{file_, [] {
                                    vesk_test::MockStreamOptions o;
                                    o.with_skip = o.with_getnc = true;
                                    return o;
                                }()};
    // Members are initialised in the order of their declaration: the mock needs file_, and the
    // host stream needs the mock.
    veskfile *host_ = mock_.open();
    unsigned char signature_[4] = {};
    bool has_signature_ = false;

    // Each test closes its look-ahead stream first. Closing that one leaves the host open, so the
    // host is closed here, once.
    ~ModLookahead() override { veskfile_close(host_); }
};

TEST_F(ModLookahead, SignatureIsTheFourBytesAt1080) {
    veskfile *f = vesk::buffer_mod_open(host_, signature_, &has_signature_);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(has_signature_);
    EXPECT_EQ(std::memcmp(signature_, file_.data() + 1080, 4), 0);
    // Opening reads the whole 1084 bytes at once, so the host has already moved on before the
    // caller has asked for any byte.
    EXPECT_EQ(veskfile_pos(host_), 1084);
    EXPECT_EQ(f->vfs, &buffer_mod_vfs);
    EXPECT_EQ(buffer_mod_vfs.open, nullptr);
    veskfile_close(f);
}

TEST_F(ModLookahead, BlockReadAcrossTheBorderReturnsAllBytesInOrder) {
    veskfile *f = vesk::buffer_mod_open(host_, signature_, &has_signature_);
    ASSERT_NE(f, nullptr);
    bytes got(1000);
    ASSERT_EQ(veskfile_getnc(got.data(), 1000, f), 1000);
    // This brings the position to 1001 and leaves 83 buffered bytes, so that the next block read
    // has to draw on both sources.
    EXPECT_EQ(veskfile_getc(f), file_[1000]);
    const long live = vesk::testing::live_allocations();
    bytes rest(199);
    ASSERT_EQ(veskfile_getnc(rest.data(), 199, f), 199) << "83 buffered bytes and 116 from the host";
    EXPECT_EQ(vesk::testing::live_allocations(), live - 1) << "the buffer is freed";
    got.push_back(file_[1000]);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, file_);
    // All 1200 bytes are used up, and only this further read meets the end of the data and sets
    // the error.
    EXPECT_EQ(veskfile_getc(f), -1);
    EXPECT_EQ(veskfile_error(f), 1);
    veskfile_close(f);
    EXPECT_EQ(mock_.close_calls, 0);
}

TEST_F(ModLookahead, ByteReadsFreeTheBufferWithTheLastBufferedByte) {
    veskfile *f = vesk::buffer_mod_open(host_, signature_, &has_signature_);
    ASSERT_NE(f, nullptr);
    const long live = vesk::testing::live_allocations();
    for (std::size_t i = 0; i < 1084; ++i) ASSERT_EQ(veskfile_getc(f), file_[i]) << i;
    // The buffer goes with the last byte it serves and does not wait for the next read. The count
    // drops by one because the stream itself is still allocated.
    EXPECT_EQ(vesk::testing::live_allocations(), live - 1);
    EXPECT_EQ(mock_.cursor, 1084) << "nothing read from the host yet";
    // This word is read wholly from the host. It is big-endian, with the byte at 1084 as the high
    // half.
    EXPECT_EQ(veskfile_mgetw(f), file_[1084] << 8 | file_[1085]);
    veskfile_close(f);
}

TEST_F(ModLookahead, SkipToTheBufferEndAsksNothingOfTheHost) {
    veskfile *f = vesk::buffer_mod_open(host_, signature_, &has_signature_);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(veskfile_skip(f, 1000), 0);
    EXPECT_EQ(veskfile_getc(f), file_[1000]);
    // The counts are taken after the first skip, so the comparison covers only the skip that
    // empties the buffer exactly: 1001 + 83 = 1084.
    const int skips = mock_.skip_calls;
    const long live = vesk::testing::live_allocations();
    EXPECT_EQ(veskfile_skip(f, 83), 0);
    EXPECT_EQ(vesk::testing::live_allocations(), live - 1);
    EXPECT_EQ(mock_.skip_calls, skips);
    EXPECT_EQ(mock_.cursor, 1084);
    EXPECT_EQ(veskfile_skip(f, 10), 0) << "now from the host";
    EXPECT_EQ(mock_.cursor, 1094);
    EXPECT_EQ(veskfile_getc(f), file_[1094]);
    // The position is 1095, so 105 bytes remain and a skip of 1000 cannot be met.
    EXPECT_NE(veskfile_skip(f, 1000), 0) << "past the host's end";
    veskfile_close(f);
}

TEST_F(ModLookahead, SkipAcrossTheBorderAndBackwardSkips) {
    veskfile *f = vesk::buffer_mod_open(host_, signature_, &has_signature_);
    ASSERT_NE(f, nullptr);
    // The skip uses up the 1084 buffered bytes and then takes 6 more from the host.
    ASSERT_EQ(veskfile_skip(f, 1090), 0);
    EXPECT_EQ(veskfile_getc(f), file_[1090]);
    veskfile_close(f);

    // The fixture's host has already been read past its first 1084 bytes, so the backward case
    // needs a fresh stream over the same data.
    veskfile *again = veskfile_open_memory(file_.data(), static_cast<long>(file_.size()));
    veskfile *g = vesk::buffer_mod_open(again, signature_, &has_signature_);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(veskfile_skip(g, 10), 0);
    // From 10 this would lead to position 5, which was buffered, yet the skip is refused: the
    // stream moves forward only.
    EXPECT_NE(veskfile_skip(g, -5), 0) << "never before the buffered bytes";
    // The look-ahead stream is closed before the host stream it reads from.
    veskfile_close(g);
    veskfile_close(again);
}

TEST(ModLookaheadShort, ShortHostStreamHasNoSignatureAndEndsWithItsBytes) {
    const bytes file(100, 0x42);
    it_fixture::memory_stream stream(file);
    unsigned char signature[4];
    // Starting from true shows that the call itself clears the flag when the host has too few
    // bytes. The signature array has no defined content in that case and is not examined.
    bool has_signature = true;
    veskfile *f = vesk::buffer_mod_open(stream.get(), signature, &has_signature);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(has_signature);
    bytes got(100);
    EXPECT_EQ(veskfile_getnc(got.data(), 100, f), 100);
    EXPECT_EQ(got, file);
    // Reading exactly the bytes that exist is no error, even though the host ended before the
    // buffer was full. Only the read after them fails.
    EXPECT_EQ(veskfile_error(f), 0);
    EXPECT_LT(veskfile_getc(f), 0);
    veskfile_close(f);

    // Even a host without a single byte gives a valid stream. The failure shows at the first read
    // and not when the stream is opened.
    it_fixture::memory_stream empty(bytes{});
    veskfile *g = vesk::buffer_mod_open(empty.get(), signature, &has_signature);
    ASSERT_NE(g, nullptr);
    EXPECT_LT(veskfile_getc(g), 0);
    veskfile_close(g);
}

TEST(ModLookaheadShort, NoMemoryGivesNullAndLeavesTheHostOpen) {
    const bytes file(2000, 1);
    // Opening must fail with 0, 1 or 2 successful allocations, so it needs at least three.
    // Whatever the earlier ones obtained has to be released again.
    for (long successes = 0; successes < 3; ++successes) {
        it_fixture::memory_stream stream(file);
        unsigned char signature[4];
        bool has_signature;
        const long before = vesk::testing::live_allocations();
        vesk::testing::fail_allocations_after(successes);
        veskfile *f = vesk::buffer_mod_open(stream.get(), signature, &has_signature);
        vesk::testing::fail_allocations_after(-1);
        EXPECT_EQ(f, nullptr) << successes;
        EXPECT_EQ(vesk::testing::live_allocations(), before);
        // Running out of memory must not mark the host as failed, because its owner goes on
        // holding it and closes it later.
        EXPECT_EQ(veskfile_error(stream.get()), 0);
    }
}

}  // namespace
