// XM packed cells into pattern entries: the counting and filling passes,
// row counts, cells past the data's end and the pattern headers.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "formats/xm_reader.h"
#include "support/xm_fixture.h"

namespace {

using xm_fixture::bytes;
using xm_fixture::cell;
using xm_fixture::join;
using xm_fixture::packed_cell;

struct unpacked {
    vesk_it_pattern pattern{};
    bool ok = false;

    unpacked(const bytes &packed, int rows, int channels) {
        pattern.n_rows = rows;
        ok = vesk::xm_unpack_pattern(&pattern, packed.data(), packed.size(), channels);
    }
    ~unpacked() { vesk::release(pattern.entry); }
    unpacked(const unpacked &) = delete;
    unpacked &operator=(const unpacked &) = delete;

    const vesk_it_entry &at(int i) const { return pattern.entry[i]; }
    // channel:mask for each entry, end-of-row markers as "|".
    std::string shape() const {
        std::string text;
        for (int i = 0; i < pattern.n_entries; ++i) {
            if (pattern.entry[i].channel == VESK_IT_END_ROW) {
                text += "|";
            } else {
                text += std::to_string(pattern.entry[i].channel) + ":" + std::to_string(pattern.entry[i].mask) + " ";
            }
        }
        return text;
    }
};

TEST(XmPatternCells, UnpackedCellsGiveOneEntryEach) {
    // Note byte 0 with instrument 5: only the instrument.
    unpacked p(join({cell(0, 5, 0, 0, 0), cell(1, 0, 0x40, 0xC, 0x20)}), 1, 2);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.pattern.n_entries, 3);
    EXPECT_EQ(p.at(0).channel, 0);
    EXPECT_EQ(p.at(0).mask, VESK_IT_ENTRY_INSTRUMENT);
    EXPECT_EQ(p.at(0).instrument, 5);
    // Note byte 1 is the model's note 0.
    EXPECT_EQ(p.at(1).channel, 1);
    EXPECT_EQ(p.at(1).mask, VESK_IT_ENTRY_NOTE | VESK_IT_ENTRY_VOLPAN | VESK_IT_ENTRY_EFFECT);
    EXPECT_EQ(p.at(1).note, 0);
    EXPECT_EQ(p.at(1).volpan, 0x40);
    EXPECT_EQ(p.at(1).effect, VESK_IT_SET_CHANNEL_VOLUME);
    EXPECT_EQ(p.at(1).effectvalue, 0x20);
    EXPECT_EQ(p.at(2).channel, VESK_IT_END_ROW);
}

TEST(XmPatternCells, NoteBytes) {
    const struct {
        int note_byte;
        int note;
    } cases[] = {{1, 0}, {49, 48}, {96, 95}, {97, VESK_IT_NOTE_OFF}, {98, 97}, {127, 126}, {200, 199}, {255, 254}};
    for (const auto &c : cases) {
        unpacked p(packed_cell(0x01, {c.note_byte}), 1, 1);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.pattern.n_entries, 2);
        EXPECT_EQ(p.at(0).mask, VESK_IT_ENTRY_NOTE) << c.note_byte;
        EXPECT_EQ(p.at(0).note, c.note) << c.note_byte;
    }
}

// Every volume byte: kept from 0x10 to 0x50 and from 0x60 up, else dropped.
TEST(XmPatternCells, VolumeColumnKeepsOnlyActingBytes) {
    for (int volume = 0; volume < 256; ++volume) {
        unpacked p(packed_cell(0x04, {volume}), 1, 1);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.pattern.n_entries, 2);
        const bool acts = (volume >= 0x10 && volume <= 0x50) || volume >= 0x60;
        EXPECT_EQ(p.at(0).mask, acts ? VESK_IT_ENTRY_VOLPAN : 0) << volume;
        if (acts) {
            EXPECT_EQ(p.at(0).volpan, volume);
        }
    }
}

// Every combination of the five field bits reads exactly the fields named,
// in file order, and the next cell starts right after them.
TEST(XmPatternCells, PackedFieldBitsChooseTheFields) {
    const int values[5] = {13, 7, 0x30, 0xF, 0x21};  // note, instrument, volume, effect F, parameter
    for (int fields = 0; fields < 32; ++fields) {
        std::vector<int> present;
        for (int bit = 0; bit < 5; ++bit)
            if (fields & (1 << bit)) present.push_back(values[bit]);
        // Bits 5 and 6 are ignored.
        for (int ignored : {0x00, 0x60}) {
            const bytes cells = join({packed_cell(fields | ignored, present), cell(2, 3)});
            unpacked p(cells, 1, 2);
            ASSERT_TRUE(p.ok) << fields;
            const bool empty = fields == 0;
            ASSERT_EQ(p.pattern.n_entries, empty ? 2 : 3) << fields;
            if (!empty) {
                const vesk_it_entry &e = p.at(0);
                EXPECT_EQ(e.channel, 0);
                EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_NOTE), !!(fields & 1)) << fields;
                EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_INSTRUMENT), !!(fields & 2)) << fields;
                EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_VOLPAN), !!(fields & 4)) << fields;
                // An effect needs its type or its parameter: F with 0x21 sets
                // the tempo, F00 sets speed 0, and type 0 with 0x21 is an
                // arpeggio.
                EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_EFFECT), !!(fields & 0x18)) << fields;
                if (fields & 1) {
                    EXPECT_EQ(e.note, 12);
                }
                if (fields & 2) {
                    EXPECT_EQ(e.instrument, 7);
                }
                if (fields & 4) {
                    EXPECT_EQ(e.volpan, 0x30);
                }
                if ((fields & 0x18) == 0x18) {
                    EXPECT_EQ(e.effect, VESK_IT_SET_SONG_TEMPO);
                }
                if ((fields & 0x18) == 0x08) {
                    EXPECT_EQ(e.effect, VESK_IT_SET_SPEED);
                }
                if ((fields & 0x18) == 0x10) {
                    EXPECT_EQ(e.effect, VESK_IT_ARPEGGIO);
                }
            }
            const vesk_it_entry &next = p.at(empty ? 0 : 1);
            EXPECT_EQ(next.channel, 1) << fields;
            EXPECT_EQ(next.note, 1) << fields;
            EXPECT_EQ(next.instrument, 3) << fields;
        }
    }
}

TEST(XmPatternCells, EmptyCellsOnlyAdvanceTheChannel) {
    // 0x80 and 0xE0 are empty cells; a row of only them is a lone marker.
    unpacked p(join({packed_cell(0), packed_cell(0x60), packed_cell(0), packed_cell(0x01, {5}), packed_cell(0x60),
                     packed_cell(0)}),
               2, 3);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.shape(), "|0:1 |");
}

// A cell whose fields are all absent or zero still gives an entry.
TEST(XmPatternCells, CellWithNothingSurvivingStillGivesAnEntry) {
    unpacked p(join({cell(0, 0, 0x05, 0, 0), packed_cell(0x1F, {0, 0, 0x55, 0, 0})}), 1, 2);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.shape(), "0:0 1:0 |");
}

TEST(XmPatternCells, RowCountMustMatchTheCompleteRows) {
    bytes rows;
    for (int r = 0; r < 63; ++r) rows = join({rows, packed_cell(0), packed_cell(0x01, {1})});
    {
        unpacked p(rows, 64, 2);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.pattern.entry, nullptr);
    }
    {
        unpacked p(rows, 63, 2);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.pattern.n_entries, 63 * 2);
    }
    // Cells after the last complete row are entries without a marker; they
    // do not count as a row.
    {
        unpacked p(join({rows, packed_cell(0x01, {3})}), 63, 2);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.pattern.n_entries, 63 * 2 + 1);
        EXPECT_EQ(p.at(p.pattern.n_entries - 1).channel, 0);
        EXPECT_EQ(p.at(p.pattern.n_entries - 1).note, 2);
    }
    {
        unpacked p(join({rows, packed_cell(0x01, {3})}), 64, 2);
        EXPECT_FALSE(p.ok);
    }
}

// The last cell's missing bytes lie outside the data and read as absent.
TEST(XmPatternCells, LastCellRunningPastTheDataReadsZeros) {
    for (const bytes &cut : {bytes{0x30, 0x02}, bytes{0x9F, 0x31}, bytes{0x9F, 0x31, 0x04, 0x40, 0x0F}}) {
        unpacked p(cut, 0, 4);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.pattern.n_entries, 1);
        const vesk_it_entry &e = p.at(0);
        EXPECT_EQ(e.note, cut[0] < 0x80 ? 0x2F : 0x30);
        EXPECT_TRUE(e.mask & VESK_IT_ENTRY_NOTE);
        EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_INSTRUMENT), cut.size() > 2 || cut[0] < 0x80);
        EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_VOLPAN), cut.size() > 3);
        // Effect F with a missing parameter is F00: speed 0.
        EXPECT_EQ(!!(e.mask & VESK_IT_ENTRY_EFFECT), cut.size() > 4);
        if (cut.size() > 4) {
            EXPECT_EQ(e.effect, VESK_IT_SET_SPEED);
        }
    }
}

TEST(XmPatternCells, NoChannelsNeverUnpacks) {
    unpacked p(packed_cell(0), 0, 0);
    EXPECT_FALSE(p.ok);
}

TEST(XmPatternCells, EntryArrayAllocationFailureLeavesNothing) {
    const long before = vesk::testing::live_allocations();
    vesk::testing::fail_allocations_after(0);
    {
        unpacked p(join({cell(1), cell(2)}), 1, 2);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.pattern.entry, nullptr);
    }
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(vesk::testing::live_allocations(), before);
}

// Pattern headers, read through whole files.
class XmPatternHeaders : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(vesk::testing::live_allocations(), live_before) << "blocks leaked"; }
    long live_before = vesk::testing::live_allocations();
};

TEST_F(XmPatternHeaders, PackedSizeZeroKeepsTheRowsWithoutEntries) {
    xm_fixture::module_desc module;
    module.patterns.push_back({200, {}});
    const auto model = xm_fixture::read_model(module.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->pattern[0].n_rows, 200);
    EXPECT_EQ(model->pattern[0].n_entries, 0);
    EXPECT_EQ(model->pattern[0].entry, nullptr);
}

TEST_F(XmPatternHeaders, MalformedHeadersFailTheRead) {
    const bytes row = join({cell(1), cell(2)});
    struct variant {
        const char *what;
        xm_fixture::pattern_desc pattern;
        int channels;
    };
    xm_fixture::pattern_desc good{1, row};
    std::vector<variant> variants = {
        {"header length 8", good, 2}, {"header length 10", good, 2}, {"packing type 1", good, 2},
        {"rows do not match", {2, row}, 2}, {"packed size above the buffer", good, 2},
        {"data with no channels", good, 0}, {"short data", good, 2},
    };
    variants[0].pattern.header_length = 8;
    variants[1].pattern.header_length = 10;
    variants[2].pattern.packing_type = 1;
    variants[4].pattern.packed_size = 2 * 1280 + 1;
    variants[4].pattern.packed = bytes(2 * 1280 + 1, 0x80);
    variants[4].pattern.rows = 1280;
    variants[6].pattern.packed_size = 11;
    for (const variant &v : variants) {
        xm_fixture::module_desc module;
        module.channels = v.channels;
        module.patterns = {v.pattern};
        EXPECT_FALSE(xm_fixture::read_model(module.build())) << v.what;
    }
    // The largest packed size accepted for two channels.
    xm_fixture::module_desc module;
    module.patterns = {{1280, bytes(2 * 1280, 0x80)}};
    const auto model = xm_fixture::read_model(module.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->pattern[0].n_entries, 1280);
}

TEST_F(XmPatternHeaders, NoChannelsLoadsPatternsWithoutData) {
    xm_fixture::module_desc module;
    module.channels = 0;
    module.patterns = {{64, {}}, {32, {}}};
    const auto model = xm_fixture::read_model(module.build());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->n_patterns, 2);
    EXPECT_EQ(model->pattern[1].n_rows, 32);
}

}  // namespace

namespace {

// Gxx above 0x40 plays at full global volume, as the format's tracker
// does: row 0 lowers the volume on channel 0 and sets it on channel 1.
TEST(XmPatternEffects, GlobalVolumeAboveTheTopIsFullVolume) {
    const int global_volume = 16;  // G
    const std::pair<int, int> cases[] = {{0x3F, 126}, {0x40, 128}, {0x41, 128}, {0x80, 128}, {0x81, 128}, {0xFF, 128}};
    for (const auto &[parameter, expected] : cases) {
        SCOPED_TRACE(parameter);
        xm_fixture::module_desc module = xm_fixture::small_module();
        module.patterns[0] = {1, join({cell(0, 0, 0, global_volume, 0x10), cell(0, 0, 0, global_volume, parameter)})};
        xm_fixture::memory_stream stream(module.build());
        const xm_fixture::kiv_ptr music(vesk_read_xm_quick(stream.get()));
        ASSERT_TRUE(music);
        // Starting at 0 plays the first tick.
        kiv_sigrenderer *renderer = kiv_start_sigrenderer(music.get(), 0, 2, 0);
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(vesk_it_sr_get_global_volume(kiv_get_it_sigrenderer(renderer)), expected);
        kiv_end_sigrenderer(renderer);
    }
}

}  // namespace
