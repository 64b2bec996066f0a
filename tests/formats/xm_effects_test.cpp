// XM and MOD effect commands translated into the model's effects.
#include <gtest/gtest.h>

#include <set>

#include "vesk.h"

namespace {

// An entry whose every field holds a marker, so that a test sees which
// fields the conversion wrote.
vesk_it_entry marked_entry(unsigned char mask = 0x07) {
    vesk_it_entry entry;
    entry.channel = 0x11;
    entry.mask = mask;
    entry.note = 0x22;
    entry.instrument = 0x33;
    entry.volpan = 0x44;
    entry.effect = 0x55;
    entry.effectvalue = 0x66;
    return entry;
}

// The XM command number of a letter.
constexpr int letter(char c) { return 10 + (c - 'A'); }

struct converted_case {
    int effect;
    int value;
    int model_effect;
    int model_value;
};

class XmEffectConversion : public ::testing::TestWithParam<converted_case> {};

TEST_P(XmEffectConversion, StoresModelEffectAndValue) {
    const converted_case c = GetParam();
    vesk_it_entry entry = marked_entry();
    _vesk_it_xm_convert_effect(c.effect, c.value, &entry);
    EXPECT_EQ(entry.mask, 0x07 | VESK_IT_ENTRY_EFFECT);
    EXPECT_EQ(entry.effect, c.model_effect);
    EXPECT_EQ(entry.effectvalue, c.model_value);
    // Nothing but the effect fields and the mask changes.
    EXPECT_EQ(entry.channel, 0x11);
    EXPECT_EQ(entry.note, 0x22);
    EXPECT_EQ(entry.instrument, 0x33);
    EXPECT_EQ(entry.volpan, 0x44);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, XmEffectConversion,
    ::testing::Values(
        converted_case{0, 0x37, VESK_IT_ARPEGGIO, 0x37},
        converted_case{1, 0x12, VESK_IT_XM_PORTAMENTO_UP, 0x12},
        converted_case{2, 0x34, VESK_IT_XM_PORTAMENTO_DOWN, 0x34},
        converted_case{3, 0x08, VESK_IT_TONE_PORTAMENTO, 0x08},
        converted_case{4, 0x48, VESK_IT_VIBRATO, 0x48},
        converted_case{5, 0x0F, VESK_IT_VOLSLIDE_TONEPORTA, 0x0F},
        converted_case{6, 0xF1, VESK_IT_VOLSLIDE_VIBRATO, 0xF1},
        converted_case{7, 0x84, VESK_IT_TREMOLO, 0x84},
        converted_case{8, 0xFF, VESK_IT_SET_PANNING, 0xFF},
        converted_case{9, 0x00, VESK_IT_SET_SAMPLE_OFFSET, 0x00},
        // Volume slides: the upward nibble wins when both are set.
        converted_case{letter('A'), 0x37, VESK_IT_VOLUME_SLIDE, 0x30},
        converted_case{letter('A'), 0x07, VESK_IT_VOLUME_SLIDE, 0x07},
        converted_case{letter('A'), 0x00, VESK_IT_VOLUME_SLIDE, 0x00},
        converted_case{letter('B'), 0x05, VESK_IT_JUMP_TO_ORDER, 0x05},
        converted_case{letter('C'), 0x40, VESK_IT_SET_CHANNEL_VOLUME, 0x40},
        // Pattern break rows are written in decimal.
        converted_case{letter('D'), 0x25, VESK_IT_BREAK_TO_ROW, 25},
        converted_case{letter('D'), 0x1F, VESK_IT_BREAK_TO_ROW, 25},
        converted_case{letter('D'), 0xFF, VESK_IT_BREAK_TO_ROW, 165},
        converted_case{letter('F'), 0x1F, VESK_IT_SET_SPEED, 31},
        converted_case{letter('F'), 0x20, VESK_IT_SET_SONG_TEMPO, 32},
        converted_case{letter('F'), 0x00, VESK_IT_SET_SPEED, 0},
        converted_case{letter('F'), 0xFF, VESK_IT_SET_SONG_TEMPO, 0xFF},
        // XM's global volume runs 0 to 64: anything above is full volume.
        converted_case{letter('G'), 0x3F, VESK_IT_SET_GLOBAL_VOLUME, 126},
        converted_case{letter('G'), 0x40, VESK_IT_SET_GLOBAL_VOLUME, 128},
        converted_case{letter('G'), 0x41, VESK_IT_SET_GLOBAL_VOLUME, 128},
        converted_case{letter('G'), 0x80, VESK_IT_SET_GLOBAL_VOLUME, 128},
        converted_case{letter('G'), 0x81, VESK_IT_SET_GLOBAL_VOLUME, 128},
        converted_case{letter('G'), 0xFF, VESK_IT_SET_GLOBAL_VOLUME, 128},
        converted_case{letter('H'), 0x52, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x50},
        converted_case{letter('H'), 0x02, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x02},
        converted_case{letter('K'), 0x03, VESK_IT_XM_KEY_OFF, 0x03},
        converted_case{letter('L'), 0x10, VESK_IT_XM_SET_ENVELOPE_POSITION, 0x10},
        converted_case{letter('P'), 0xA1, VESK_IT_PANNING_SLIDE, 0xA0},
        converted_case{letter('P'), 0x0C, VESK_IT_PANNING_SLIDE, 0x0C},
        converted_case{letter('R'), 0x83, VESK_IT_RETRIGGER_NOTE, 0x83},
        converted_case{letter('T'), 0x21, VESK_IT_TREMOR, 0x21},
        // E family.
        converted_case{letter('E'), 0x00, VESK_IT_S, 0x00},
        converted_case{letter('E'), 0x01, VESK_IT_S, 0x01},
        converted_case{letter('E'), 0x15, VESK_IT_PORTAMENTO_UP, 0xF5},
        converted_case{letter('E'), 0x2A, VESK_IT_PORTAMENTO_DOWN, 0xFA},
        converted_case{letter('E'), 0x31, VESK_IT_S, 0x11},
        converted_case{letter('E'), 0x47, VESK_IT_S, 0x33},
        converted_case{letter('E'), 0x4C, VESK_IT_S, 0x38},
        converted_case{letter('E'), 0x5F, VESK_IT_S, 0x2F},
        converted_case{letter('E'), 0x62, VESK_IT_S, 0xB2},
        converted_case{letter('E'), 0x76, VESK_IT_S, 0x42},
        converted_case{letter('E'), 0x93, VESK_IT_XM_RETRIGGER_NOTE, 0x03},
        converted_case{letter('E'), 0xA4, VESK_IT_XM_FINE_VOLSLIDE_UP, 0x04},
        converted_case{letter('E'), 0xBE, VESK_IT_XM_FINE_VOLSLIDE_DOWN, 0x0E},
        converted_case{letter('E'), 0xC2, VESK_IT_S, 0xC2},
        converted_case{letter('E'), 0xD9, VESK_IT_S, 0xD9},
        converted_case{letter('E'), 0xE1, VESK_IT_S, 0xE1},
        // X family: extra-fine portamentos.
        converted_case{letter('X'), 0x15, VESK_IT_PORTAMENTO_UP, 0xE5},
        converted_case{letter('X'), 0x25, VESK_IT_PORTAMENTO_DOWN, 0xE5}));

TEST(XmEffectConversionTest, NoEffectLeavesTheEntryUntouched) {
    vesk_it_entry entry = marked_entry(0);
    _vesk_it_xm_convert_effect(0, 0, &entry);
    EXPECT_EQ(entry.mask, 0);
    EXPECT_EQ(entry.effect, 0x55);
    EXPECT_EQ(entry.effectvalue, 0x66);

    // Also a mask with the effect bit already set stays as it was.
    entry = marked_entry(VESK_IT_ENTRY_EFFECT);
    _vesk_it_xm_convert_effect(0, 0, &entry);
    EXPECT_EQ(entry.mask, VESK_IT_ENTRY_EFFECT);
}

TEST(XmEffectConversionTest, CommandsOutsideTheFileRangeAreIgnored) {
    // The internal numbers of the E and X sub-commands are not inputs.
    for (int effect : {36, 37, 51, 52, 53, 67, 68, 255, 1000, -1}) {
        for (int value : {0, 0x15, 0xFF}) {
            vesk_it_entry entry = marked_entry(0x05);
            _vesk_it_xm_convert_effect(effect, value, &entry);
            EXPECT_EQ(entry.mask, 0x05) << effect << " " << value;
            EXPECT_EQ(entry.effect, 0x55) << effect << " " << value;
            EXPECT_EQ(entry.effectvalue, 0x66) << effect << " " << value;
        }
    }
}

// The commands the model has no counterpart for drop the effect bit, also
// when it was set before.
TEST(XmEffectConversionTest, CommandsWithoutCounterpartClearTheEffectBit) {
    std::set<int> dropped_plain = {letter('I'), letter('J'), letter('M'), letter('N'), letter('O'), letter('Q'),
                                   letter('S'), letter('U'), letter('V'), letter('W'), letter('Y'), letter('Z')};
    for (int effect : dropped_plain) {
        for (int value : {0x00, 0x01, 0x80, 0xFF}) {
            vesk_it_entry entry = marked_entry(0x07 | VESK_IT_ENTRY_EFFECT);
            _vesk_it_xm_convert_effect(effect, value, &entry);
            EXPECT_EQ(entry.mask, 0x07) << effect << " " << value;
        }
    }
    // E8x, EFx, X0x and X3x to XFx.
    const int dropped_sub[][2] = {{letter('E'), 0x8}, {letter('E'), 0xF}, {letter('X'), 0x0}};
    for (const auto &family : dropped_sub) {
        for (int x = 0; x < 16; ++x) {
            vesk_it_entry entry = marked_entry(VESK_IT_ENTRY_EFFECT);
            _vesk_it_xm_convert_effect(family[0], family[1] << 4 | x, &entry);
            EXPECT_EQ(entry.mask, 0) << family[0] << " " << (family[1] << 4 | x);
        }
    }
    for (int value = 0x30; value <= 0xFF; ++value) {
        vesk_it_entry entry = marked_entry(VESK_IT_ENTRY_EFFECT);
        _vesk_it_xm_convert_effect(letter('X'), value, &entry);
        EXPECT_EQ(entry.mask, 0) << value;
    }
}

// Over every command and parameter byte: the fields beside the effect are
// never written, and every effect stored is one the model defines.
TEST(XmEffectConversionTest, EveryInputKeepsTheOtherFieldsAndStoresAModelEffect) {
    for (int effect = 0; effect <= 35; ++effect) {
        for (int value = 0; value < 256; ++value) {
            vesk_it_entry entry = marked_entry(0x07);
            _vesk_it_xm_convert_effect(effect, value, &entry);
            ASSERT_EQ(entry.channel, 0x11);
            ASSERT_EQ(entry.note, 0x22);
            ASSERT_EQ(entry.instrument, 0x33);
            ASSERT_EQ(entry.volpan, 0x44);
            ASSERT_EQ(entry.mask & 0x07, 0x07);
            if (entry.mask & VESK_IT_ENTRY_EFFECT) {
                ASSERT_GE(entry.effect, VESK_IT_SET_SPEED) << effect << " " << value;
                ASSERT_LE(entry.effect, VESK_IT_XM_SET_ENVELOPE_POSITION) << effect << " " << value;
            }
        }
    }
}

// The MOD reader passes its commands 0 to 15 with the same numbers; every one
// but E8x has a counterpart (MOD's Fxx is XM's F).
TEST(XmEffectConversionTest, ModCommandsAllConvert) {
    for (int effect = 0; effect < 16; ++effect) {
        vesk_it_entry entry = marked_entry(0);
        _vesk_it_xm_convert_effect(effect, 0x21, &entry);
        EXPECT_EQ(entry.mask, VESK_IT_ENTRY_EFFECT) << effect;
    }
}

}  // namespace
