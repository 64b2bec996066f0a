// MIDI macros: Zxx and SFx expansion, bytes to the host's MIDI callback and
// the built-in interpreter that sets channel filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "player/internal.h"
#include "support/model_builder.h"
#include "support/tick_player.h"

namespace vesk::test {
namespace {

using Bytes = std::vector<int>;

// Plays one row of Z commands (and an optional SFx first) on channel 3.
// With a configuration given, the model carries it.
TickPlayer macro_row(std::vector<Event> events, const vesk_it_midi *midi = nullptr) {
    ModelBuilder b;
    b.add_sample(SampleSpec::mono8(1000));
    b.add_pattern(4, std::move(events));
    ModelPtr model = b.build();
    if (model && midi) {
        // The model gets its own copy of the configuration, so the caller's may be a local that
        // goes away. A null model skips this and reaches TickPlayer, whose ok() the tests check.
        model->midi = static_cast<vesk_it_midi *>(allocate(sizeof(vesk_it_midi)));
        std::memcpy(model->midi, midi, sizeof *midi);
    }
    return TickPlayer(std::move(model));
}

Event z(int row, int value, int channel = 3) { return {row, channel, -1, 0, -1, VESK_IT_MIDI_MACRO, value}; }
Event s(int row, int value, int channel = 3) { return {row, channel, -1, 0, -1, VESK_IT_S, value}; }

Bytes host_bytes(TickPlayer &player, int expected_channel = 3) {
    Bytes bytes;
    for (const auto &m : player.midi) {
        EXPECT_EQ(m.channel, expected_channel);
        bytes.push_back(m.byte);
    }
    return bytes;
}

TEST(Midi, BuiltInCutoffMacro) {
    // A value below 0x80 goes through the SFx macro the channel has selected, SF0 unless the
    // pattern says otherwise; the last byte sent is the value itself, here 0x40 = 64.
    TickPlayer player = macro_row({z(0, 0x40)});
    ASSERT_TRUE(player.ok());
    player.install_midi_callback();
    player.tick();
    EXPECT_EQ(host_bytes(player), (Bytes{0xF0, 0xF0, 0x00, 0x40}));
    EXPECT_EQ(player.channel(3).filter_cutoff, 64);
    EXPECT_EQ(player.channel(0).filter_cutoff, 127);
}

TEST(Midi, BuiltInResonanceMacros) {
    // Values from 0x80 up pick a fixed macro by value minus 0x80: 0x85 is macro 5, which sends
    // resonance 5 * 8 = 40.
    TickPlayer player = macro_row({z(0, 0x85), z(1, 0x90)});
    ASSERT_TRUE(player.ok());
    player.install_midi_callback();
    player.tick();
    EXPECT_EQ(host_bytes(player), (Bytes{0xF0, 0xF0, 0x01, 40}));
    EXPECT_EQ(player.channel(3).filter_resonance, 40);
    player.midi.clear();
    // A row lasts six ticks, so six more after the first land on the first tick of row 1, where
    // Z90 acts.
    player.ticks(6);
    EXPECT_TRUE(player.midi.empty());  // Z90 is empty
}

TEST(Midi, AnotherSfMacroSelectedSendsNothing) {
    // SF1 on row 0 selects SFx macro 1, which is empty in the built-in configuration, so Z40 on
    // row 1 has no bytes to send and the cutoff stays at 127.
    TickPlayer player = macro_row({s(0, 0xF1), z(1, 0x40)});
    ASSERT_TRUE(player.ok());
    player.install_midi_callback();
    player.ticks(7);
    EXPECT_TRUE(player.midi.empty());
    EXPECT_EQ(player.channel(3).filter_cutoff, 127);
}

TEST(Midi, HostThatConsumesTheBytesSeesThemAllAndNoFilterChanges) {
    TickPlayer player = macro_row({z(0, 0x20), z(0, 0x83, 5)});
    ASSERT_TRUE(player.ok());
    // This callback reports the bytes as consumed, so the interpreter acts on none of them;
    // otherwise Z20 would set the cutoff to 0x20 and Z83 the resonance to 3 * 8 = 24.
    vesk_it_set_midi_callback(player.state(), vesk_it_callback_midi_block, nullptr);
    player.tick();
    EXPECT_EQ(player.channel(3).filter_cutoff, 127);
    EXPECT_EQ(player.channel(5).filter_resonance, 0);
    // Our own recording callback, consuming as well.
    TickPlayer recorded = macro_row({z(0, 0x20), z(0, 0x83, 5)});
    recorded.install_midi_callback();
    recorded.midi_answer = 1;
    recorded.tick();
    // Two macros of four bytes, channel 3 before channel 5. The size is asserted because the lines
    // below index up to 7.
    ASSERT_EQ(recorded.midi.size(), 8u);
    EXPECT_EQ(recorded.midi[0].channel, 3);
    EXPECT_EQ(recorded.midi[3].byte, 0x20);
    EXPECT_EQ(recorded.midi[4].channel, 5);
    EXPECT_EQ(recorded.midi[7].byte, 24);
    EXPECT_EQ(recorded.channel(3).filter_cutoff, 127);
}

TEST(Midi, ThePatternDelayRepeatsTheMacro) {
    // SE1 on another channel repeats row 0 once. Ticks 1 to 6 play it the first time and tick 7
    // starts the repeat, so the four bytes go out twice.
    TickPlayer player = macro_row({z(0, 0x10), s(0, 0xE1, 4)});
    ASSERT_TRUE(player.ok());
    player.install_midi_callback();
    player.ticks(7);
    EXPECT_EQ(player.midi.size(), 8u);
}

// A configuration whose macros the tests set one by one.
struct Configuration {
    // Zeroed, so a macro the test does not set has length 0 and sends nothing.
    vesk_it_midi midi{};
    // Bit i of the mask lets the Z value replace byte i. With length left at -1 the stored length
    // is the number of bytes; a test can pass another to store one that does not match. The bytes
    // must fit the macro's array, as the copy does not check.
    void sf(int index, Bytes bytes, int mask, int length = -1) {
        for (size_t i = 0; i < bytes.size(); ++i) midi.sf_macro[index][i] = static_cast<unsigned char>(bytes[i]);
        midi.sf_macro_len[index] = static_cast<unsigned char>(length < 0 ? bytes.size() : length);
        midi.sf_macro_z[index] = static_cast<uint16_t>(mask);
    }
    void fixed(int index, Bytes bytes, int length = -1) {
        for (size_t i = 0; i < bytes.size(); ++i) midi.z_macro[index][i] = static_cast<unsigned char>(bytes[i]);
        midi.z_macro_len[index] = static_cast<unsigned char>(length < 0 ? bytes.size() : length);
    }
};

TEST(Midi, ParameterMaskPicksTheBytesTheValueReplaces) {
    Configuration c;
    // 0x0009 has bits 0 and 3 set, so 0x33 takes the place of 0xA0 and 0xD0 while the two bytes
    // between go out as they are.
    c.sf(2, {0xA0, 0xB0, 0xC0, 0xD0}, 0x0009);
    TickPlayer player = macro_row({s(0, 0xF2), z(1, 0x33)}, &c.midi);
    ASSERT_TRUE(player.ok());
    player.install_midi_callback();
    player.ticks(7);
    EXPECT_EQ(host_bytes(player), (Bytes{0x33, 0xB0, 0xC0, 0x33}));
}

TEST(Midi, MacroLengthsAreCappedAtSixteenBytes) {
    Configuration c;
    // The stored lengths 200 and 255 exceed the sixteen bytes set, and sending has to stop at
    // sixteen. The full mask turns each 0x11 into 0x07.
    c.sf(0, Bytes(16, 0x11), 0xFFFF, 200);
    c.fixed(5, Bytes(16, 0x22), 255);
    TickPlayer player = macro_row({z(0, 0x07), z(1, 0x85)}, &c.midi);
    ASSERT_TRUE(player.ok());
    player.install_midi_callback();
    player.tick();
    EXPECT_EQ(host_bytes(player), Bytes(16, 0x07));
    player.midi.clear();
    player.ticks(6);
    EXPECT_EQ(host_bytes(player), Bytes(16, 0x22));
}

TEST(Midi, ModelConfigurationReplacesTheBuiltInOne) {
    Configuration c;
    c.fixed(0, {0xF0, 0xF0, 0x00, 0x10});
    TickPlayer player = macro_row({z(0, 0x80), z(1, 0x40)}, &c.midi);
    ASSERT_TRUE(player.ok());
    player.tick();
    EXPECT_EQ(player.channel(3).filter_cutoff, 0x10);
    player.ticks(6);
    EXPECT_EQ(player.channel(3).filter_cutoff, 0x10);  // SF0 is empty here
}

// ---------------------------------------------------------------------------
// The interpreter, byte by byte

struct Interpreter {
    // Declared before the state so that it is destroyed after it: members go in reverse order, and
    // the renderer was made from this model.
    ModelPtr model;
    StatePtr state;

    Interpreter() {
        ModelBuilder b;
        b.add_sample(SampleSpec::mono8(10));
        b.add_pattern(1, {});
        model = b.build();
        state.reset(it_init_sigrenderer_at_order(model.get(), 2, 0));
    }
    vesk_it_channel &channel(int i) { return state->channel[i]; }
    void send(int channel_index, Bytes bytes) {
        for (int byte : bytes)
            it_send_midi_byte(state.get(), &channel(channel_index), static_cast<unsigned char>(byte));
    }
};

TEST(MidiInterpreter, CutoffAndResonanceSequences) {
    Interpreter m;
    m.send(2, {0xF0, 0xF0, 0x00, 0x30});
    EXPECT_EQ(m.channel(2).filter_cutoff, 0x30);
    m.send(2, {0xF0, 0xF0, 0x01, 0x7F});
    EXPECT_EQ(m.channel(2).filter_resonance, 0x7F);
    EXPECT_EQ(m.channel(2).midi_parse_state, 0);
}

TEST(MidiInterpreter, DataBytesAboveSeventyFAreNotData) {
    Interpreter m;
    m.send(0, {0xF0, 0xF0, 0x00, 0x90});
    EXPECT_EQ(m.channel(0).filter_cutoff, 127);
    m.send(0, {0xF0, 0xF0, 0x01, 0x80});
    EXPECT_EQ(m.channel(0).filter_resonance, 0);
}

TEST(MidiInterpreter, ALoneResetOpensEveryChannel) {
    for (int reset : {0xFA, 0xFC, 0xFF}) {
        Interpreter m;
        m.send(1, {0xF0, 0xF0, 0x00, 0x10});
        m.send(9, {0xF0, 0xF0, 0x01, 0x20});
        // Sent on channel 4 while the filters were changed on 1 and 9, so the reset has to reach
        // channels other than its own.
        m.send(4, {reset});
        EXPECT_EQ(m.channel(1).filter_cutoff, 127) << reset;
        EXPECT_EQ(m.channel(9).filter_resonance, 0) << reset;
    }
}

TEST(MidiInterpreter, AResetAfterTwoF0OnlyResetsTheParse) {
    Interpreter m;
    m.send(1, {0xF0, 0xF0, 0x00, 0x10});
    // After two F0 the FA is read as part of a sequence and not as a global reset, so the 0x10 on
    // channel 1 survives.
    m.send(4, {0xF0, 0xF0, 0xFA});
    EXPECT_EQ(m.channel(1).filter_cutoff, 0x10);
    EXPECT_EQ(m.channel(4).midi_parse_state, 0);
}

TEST(MidiInterpreter, ASequenceMaySpanMacrosAndChannelsParseApart) {
    Interpreter m;
    // Channel 1 receives F0 F0, 00, 44 and channel 2 receives F0, F0 01 05, interleaved. One
    // shared parse state would see three F0 in a row and lose both sequences.
    m.send(1, {0xF0, 0xF0});
    m.send(2, {0xF0});
    m.send(1, {0x00});
    m.send(2, {0xF0, 0x01, 0x05});
    m.send(1, {0x44});
    EXPECT_EQ(m.channel(1).filter_cutoff, 0x44);
    EXPECT_EQ(m.channel(2).filter_resonance, 0x05);
}

TEST(MidiInterpreter, UnknownBytesReturnToTheStart) {
    Interpreter m;
    m.send(0, {0xF0, 0x33, 0xF0, 0x00, 0x10});
    EXPECT_EQ(m.channel(0).filter_cutoff, 127);  // "F0 00 10" is no sequence
    m.send(0, {0xF0, 0xF0, 0xF0, 0x00, 0x10});
    EXPECT_EQ(m.channel(0).filter_cutoff, 127);  // a third F0 breaks it
}

}  // namespace
}  // namespace vesk::test
