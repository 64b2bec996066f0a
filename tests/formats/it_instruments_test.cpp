// IT instruments in both formats, envelopes and the embedded MIDI
// configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/it_reader.h"
#include "support/it_fixture.h"

namespace {

using it_fixture::bytes;
using it_fixture::envelope_fields;
using it_fixture::instrument_fields;
using it_fixture::memory_stream;
using it_fixture::old_instrument_fields;

// Reads one instrument record from memory and returns the reader's verdict. The version picks the
// format: the tests pass 0x200 for the new one and 0x1FF for the old one.
bool read_instrument(const bytes &record, int version, vesk_it_instrument &instrument, long *consumed = nullptr) {
    memory_stream stream(record);
    // Zeroed first, so that a field the reader leaves alone reads as 0 and not as stack garbage.
    std::memset(&instrument, 0, sizeof instrument);
    // The 4 is the instrument's index. It shows up in the line that the old format's reader
    // prints, as "Inst 05".
    const bool sound = vesk::it_read_instrument(&instrument, 4, version, stream.get());
    // The stream starts at 0, so its position is the number of bytes taken from the record.
    if (consumed) *consumed = veskfile_pos(stream.get());
    return sound;
}

// Nearly every field gets a value of its own, so that two fields read in the wrong order or from
// the wrong offset show up.
TEST(ItInstruments, ReadsTheNewFormat) {
    instrument_fields fields;
    // Exactly 26 characters, which fill the stored field and leave no room for a terminator. The
    // string comparison below therefore also checks that the model's name is ended properly.
    fields.name = "Twenty-six characters long";
    fields.filename = "INSTRUME.ITI";
    fields.new_note_action = 3;
    fields.dup_check_type = 1;
    fields.dup_check_action = 2;
    fields.fadeout = 0x1234;
    fields.pp_separation = 0xF0;  // the file's byte, as stored
    fields.pp_centre = 48;
    fields.global_volume = 100;
    // Bytes with the top bit set must come through unsplit: this one is 160 in the file and 160 in
    // the model. The cutoff and resonance below are checked the same way.
    fields.default_pan = 0x80 | 32;
    fields.random_volume = 7;
    fields.random_pan = 9;
    fields.filter_cutoff = 0x80 | 90;
    fields.filter_resonance = 0x80 | 20;
    // Each key is a pair of note and sample. The notes run down from 119 to 0 while the samples
    // run up from 1 to 120, so swapped or shifted maps cannot pass: key 0 gives note 119 and
    // sample 1.
    for (unsigned note = 0; note < 120; ++note) fields.keyboard.push_back({119 - note, 1 + note % 200});
    // The order is flags, node count, loop start and end, sustain start and end, then the nodes as
    // level and time. The time 300 does not fit in one byte, so both bytes of it have to be read.
    fields.volume = {VESK_IT_ENV_ON | VESK_IT_ENV_LOOP, 3, 0, 2, 1, 1, {{64, 0}, {32, 10}, {0, 300}}};
    // Covers the ends of the ranges: levels are signed, and times are unsigned 16-bit values up to
    // 65535.
    fields.pan = {VESK_IT_ENV_ON, 2, 0, 0, 0, 0, {{-32, 0}, {32, 65535}}};
    fields.pitch = {VESK_IT_ENV_ON | VESK_IT_ENV_PITCH_IS_FILTER, 1, 0, 0, 0, 0, {{-1, 5}}};
    const bytes record = it_fixture::new_instrument(fields);
    // A head of 304 bytes and three envelopes of 82 make 550.
    ASSERT_EQ(record.size(), 550u);
    vesk_it_instrument instrument;
    long consumed = 0;
    ASSERT_TRUE(read_instrument(record, 0x200, instrument, &consumed));
    EXPECT_EQ(consumed, 550);
    EXPECT_STREQ(instrument.name, "Twenty-six characters long");
    EXPECT_STREQ(instrument.filename, "INSTRUME.ITI");
    EXPECT_EQ(instrument.new_note_action, 3);
    EXPECT_EQ(instrument.dup_check_type, 1);
    EXPECT_EQ(instrument.dup_check_action, 2);
    EXPECT_EQ(instrument.fadeout, 0x1234);
    EXPECT_EQ(instrument.pp_separation, 0xF0);
    EXPECT_EQ(instrument.pp_centre, 48);
    EXPECT_EQ(instrument.global_volume, 100);
    EXPECT_EQ(instrument.default_pan, 0x80 | 32);
    EXPECT_EQ(instrument.random_volume, 7);
    EXPECT_EQ(instrument.random_pan, 9);
    EXPECT_EQ(instrument.filter_cutoff, 0x80 | 90);
    EXPECT_EQ(instrument.filter_resonance, 0x80 | 20);
    // The maps come out as two separate arrays, although the file interleaves them as pairs.
    for (int note = 0; note < 120; ++note) {
        EXPECT_EQ(instrument.map_note[note], 119 - note);
        EXPECT_EQ(instrument.map_sample[note], 1 + note % 200);
    }
    const vesk_it_envelope &volume = instrument.volume_envelope;
    EXPECT_EQ(volume.flags, VESK_IT_ENV_ON | VESK_IT_ENV_LOOP);
    EXPECT_EQ(volume.n_nodes, 3);
    EXPECT_EQ(volume.loop_end, 2);
    EXPECT_EQ(volume.sus_loop_start, 1);
    EXPECT_EQ(volume.node_y[1], 32);
    EXPECT_EQ(volume.node_t[2], 300);
    EXPECT_EQ(instrument.pan_envelope.node_y[0], -32);
    EXPECT_EQ(instrument.pan_envelope.node_t[1], 65535);
    EXPECT_EQ(instrument.pitch_envelope.flags, VESK_IT_ENV_ON | VESK_IT_ENV_PITCH_IS_FILTER);
    EXPECT_EQ(instrument.pitch_envelope.node_y[0], -1);
}

TEST(ItInstruments, RejectsAWrongMagicOrAShortRecord) {
    bytes record = it_fixture::new_instrument({});
    vesk_it_instrument instrument;
    // Only the first byte is spoiled and the record keeps its full length, so it must be the magic
    // that gets it rejected.
    record[0] = 'X';
    EXPECT_FALSE(read_instrument(record, 0x200, instrument));
    // The sizes follow from the 304-byte head and the 82-byte envelopes: 304 ends just before the
    // volume envelope, 386 + 40 falls inside the pan envelope, and 549 lacks only the last byte of
    // the pitch envelope.
    const bytes sound = it_fixture::new_instrument({});
    // Cut in the head, in each envelope and at the last byte.
    for (std::size_t size : {3u, 100u, 304u, 386u + 40u, 549u})
        EXPECT_FALSE(read_instrument(bytes(sound.begin(), sound.begin() + size), 0x200, instrument)) << size;
}

// Envelope validation, including a record that claims more nodes than it
// holds: 25 are read and the record's 82 bytes consumed.
TEST(ItEnvelopes, ValidatesLoopsAndNodeCounts) {
    // The flags and nodes here are what the reader must leave in the model; what the file claims
    // is in the fields.
    struct envelope_case {
        const char *what;
        envelope_fields fields;
        unsigned flags, nodes;
    };
    const unsigned on = VESK_IT_ENV_ON, loop = VESK_IT_ENV_LOOP, sustain = VESK_IT_ENV_SUSTAIN;
    // A loop is kept when its end lies below the node count and not before its start; otherwise
    // its flag is cleared and the envelope stays on. With 4 nodes the last index is 3, so an end
    // of 4 loses the loop, while a sustain from 2 to 2 is fine. The 200 claimed nodes are cut to
    // 25 before the check: the loop end 24 still fits, the sustain end 30 does not.
    const envelope_case cases[] = {
        {"sound", {on | loop | sustain, 4, 1, 3, 2, 2, {}}, on | loop | sustain, 4},
        {"no nodes: off, loop flags kept", {on | loop | sustain, 0, 0, 0, 0, 0, {}}, loop | sustain, 0},
        {"loop end at the node count", {on | loop, 4, 0, 4, 0, 0, {}}, on, 4},
        {"loop end before its start", {on | loop, 4, 3, 2, 0, 0, {}}, on, 4},
        {"sustain end before its start", {on | sustain, 4, 0, 0, 3, 1, {}}, on, 4},
        {"sustain end past the nodes", {on | sustain, 4, 0, 0, 0, 200, {}}, on, 4},
        {"200 nodes claimed", {on | loop | sustain, 200, 0, 24, 10, 30, {}}, on | loop, 25},
        {"other flag bits kept", {0x70 | on, 2, 0, 0, 0, 0, {}}, 0x70 | on, 2},
    };
    for (const envelope_case &c : cases) {
        envelope_fields fields = c.fields;
        // All 25 places are filled whatever count the case claims, so the last node in use has
        // known values: with 25 nodes, node 24 has level 12 and time 72.
        for (unsigned node = 0; node < 25; ++node) fields.nodes.push_back({static_cast<int>(node) - 12, node * 3});
        bytes records = it_fixture::envelope_record(fields);
        // A second envelope right after shows that exactly 82 bytes were taken.
        it_fixture::put_bytes(records, it_fixture::envelope_record({on, 1, 0, 0, 0, 0, {{42, 7}}}));
        memory_stream stream(records);
        vesk_it_envelope envelope{}, next{};
        ASSERT_EQ(vesk::it_read_envelope(&envelope, stream.get()), 0) << c.what;
        EXPECT_EQ(envelope.flags, c.flags) << c.what;
        EXPECT_EQ(envelope.n_nodes, c.nodes) << c.what;
        // Without nodes there is no last one to look at, and c.nodes - 1 would wrap around because
        // it is unsigned.
        if (c.nodes) {
            EXPECT_EQ(envelope.node_y[c.nodes - 1], static_cast<int>(c.nodes - 1) - 12) << c.what;
            EXPECT_EQ(envelope.node_t[c.nodes - 1], (c.nodes - 1) * 3) << c.what;
        }
        EXPECT_EQ(veskfile_pos(stream.get()), 82) << c.what;
        ASSERT_EQ(vesk::it_read_envelope(&next, stream.get()), 0) << c.what;
        EXPECT_EQ(next.node_y[0], 42) << c.what;
        EXPECT_EQ(next.node_t[0], 7) << c.what;
    }
    // One byte less than a record: the reader reports the failure by returning 1 where it returns
    // 0 for a whole one.
    memory_stream short_stream(bytes(81, 0));
    vesk_it_envelope envelope{};
    EXPECT_EQ(vesk::it_read_envelope(&envelope, short_stream.get()), 1);
}

// The old format has a single envelope, for the volume, and lacks several of the new fields, so
// this test also fixes the defaults that the reader puts in their place.
TEST(ItInstruments, ReadsTheOldFormat) {
    old_instrument_fields fields;
    fields.name = "Old";
    fields.filename = "OLD.INS";
    fields.envelope_flags = VESK_IT_ENV_ON | VESK_IT_ENV_LOOP | VESK_IT_ENV_SUSTAIN;
    fields.loop_start = 2;
    fields.loop_end = 30;  // past the 25 nodes: the loop goes
    fields.sus_loop_start = 3;
    fields.sus_loop_end = 4;
    // The old format's fadeout is doubled on reading: 100 becomes 200, in the scale of the new
    // format.
    fields.stored_fadeout = 100;
    fields.new_note_action = 2;
    fields.dup_check_type = 1;
    for (unsigned note = 0; note < 120; ++note) fields.keyboard.push_back({note, 2});
    // These pairs hold the time first and the level second, the other way round from the new
    // format's nodes. The -5 shows that levels are read as signed here too.
    for (unsigned node = 0; node < 25; ++node) fields.nodes.push_back({node * 10, node == 1 ? -5 : static_cast<int>(node)});
    const bytes record = it_fixture::old_instrument(fields);
    // Four bytes longer than a new-format record, which is why reading one format as the other
    // goes out of step.
    ASSERT_EQ(record.size(), 554u);
    vesk_it_instrument instrument;
    long consumed = 0;
    // The reader prints an old instrument's envelope to stderr. The text is captured here so that
    // it can be compared at the end of the test.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(read_instrument(record, 0x1FF, instrument, &consumed));
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(consumed, 554);
    EXPECT_STREQ(instrument.name, "Old");
    EXPECT_STREQ(instrument.filename, "OLD.INS");
    EXPECT_EQ(instrument.fadeout, 200);
    EXPECT_EQ(instrument.new_note_action, 2);
    EXPECT_EQ(instrument.dup_check_type, 1);
    // From here to the filter resonance the values are defaults, since the old record stores none
    // of them.
    EXPECT_EQ(instrument.dup_check_action, 0);
    EXPECT_EQ(instrument.pp_separation, 0);
    EXPECT_EQ(instrument.pp_centre, 60);
    EXPECT_EQ(instrument.global_volume, 128);
    // A pan above 64 means that the instrument sets none. OldFormatNotesKeepTheirChannelsPan
    // checks what that does to a playing note.
    EXPECT_GT(instrument.default_pan, 64) << "the old format has no instrument pan";
    EXPECT_EQ(instrument.random_volume, 0);
    EXPECT_EQ(instrument.random_pan, 0);
    EXPECT_EQ(instrument.filter_cutoff, 127);
    EXPECT_EQ(instrument.filter_resonance, 0);
    EXPECT_EQ(instrument.map_sample[50], 2);
    const vesk_it_envelope &volume = instrument.volume_envelope;
    // The fields give no node count: all 25 nodes of an old envelope are in use.
    EXPECT_EQ(volume.n_nodes, 25);
    // The loop end 30 does not lie below 25, so the loop flag is gone; the sustain loop from 3 to
    // 4 fits and stays.
    EXPECT_EQ(volume.flags, VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN);
    EXPECT_EQ(volume.node_t[24], 240);
    EXPECT_EQ(volume.node_y[1], -5);
    EXPECT_EQ(instrument.pan_envelope.flags, 0);
    EXPECT_EQ(instrument.pitch_envelope.flags, 0);
    EXPECT_EQ(instrument.pitch_envelope.n_nodes, 0);
    std::string expected = "Inst 05 Env:";  // instrument index 4, numbered from 1
    for (unsigned node = 0; node < 25; ++node)
        expected += " " + std::to_string(node * 10) + "," + std::to_string(node == 1 ? -5 : static_cast<int>(node));
    // The whole line is compared, with its newline: it starts "Inst 05 Env: 0,0 10,-5 20,2", each
    // node as time and level.
    EXPECT_EQ(dump, expected + "\n");
}

// A macro turns into at most 16 items. Two digits make one byte, and a single digit counts as a
// byte only if a space or the end follows it. In a macro that takes a parameter, each z stores a 0
// and sets the bit of its place in the mask.
TEST(ItMacros, ParsesMacroStrings) {
    struct macro_case {
        const char *what;
        std::string text;
        bool parametered;
        std::vector<unsigned char> bytes;
        unsigned z_mask;
    };
    // In "F0F000z" the z is the fourth item, so bit 3 is set and the mask is 0x0008. In "1G2" the
    // G discards the waiting 1, and the 2 is completed by the end of the string. A digit at the
    // 32nd character has nothing after it to complete it, unlike the 2 in "F0 F0 01 2". After 15 z
    // items only AB still finds a place, and CD is dropped.
    const macro_case cases[] = {
        {"pairs and a z", "F0F000z", true, {0xF0, 0xF0, 0x00, 0x00}, 0x0008},
        {"single digits before spaces and the end", "F0 F0 01 2", false, {0xF0, 0xF0, 0x01, 0x02}, 0},
        {"small letters are no digits", "f0", false, {0x00}, 0},
        {"z in a fixed macro is ignored", "F0z", false, {0xF0}, 0},
        {"a digit followed by another character is dropped", "1G2", false, {0x02}, 0},
        {"an empty string", "", true, {}, 0},
        {"32 digits, no end", std::string("0123456789ABCDEF") + "FEDCBA9876543210", false,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}, 0},
        {"a digit pending at the 32nd character is dropped", "F" + std::string(30, ' ') + "E", false, {0x0F}, 0},
        {"items past the 16th are dropped", std::string(32, 'z'), true, std::vector<unsigned char>(16, 0), 0xFFFF},
        {"z items and bytes share the 16 places", std::string(15, 'z') + "ABCD", true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB}, 0x7FFF},
    };
    for (const macro_case &c : cases) {
        // The array has the size of the stored field, with no room for a terminator after 32
        // characters, so the parser has to stop by count as well. Shorter texts end in the zeros
        // left here.
        char text[32] = {};
        std::memcpy(text, c.text.data(), std::min<std::size_t>(32, c.text.size()));
        unsigned char bytes[16] = {};
        std::uint16_t mask = 0;
        // A null mask marks a fixed macro. The local mask then stays 0, which is why those cases
        // expect a z_mask of 0.
        const int count = vesk::it_parse_macro(text, bytes, c.parametered ? &mask : nullptr);
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + count), c.bytes) << c.what;
        EXPECT_EQ(mask, c.z_mask) << c.what;
    }
}

TEST(ItMacros, ReadsTheConfiguration) {
    // Only the first and last strings of each table carry text that is checked, so a wrong string
    // size or table start would move at least one of them. An empty one, sf[7], has to give length
    // 0.
    std::vector<std::string> sf(16), z(128);
    sf[0] = "F0F000z";
    sf[15] = "zz";
    z[0] = "F0 F0 01 2";
    z[127] = "FF";
    // The 3 puts three 8-byte entries between the leading count word and the strings, and the
    // reader has to step over those 24 bytes.
    const bytes config = it_fixture::midi_configuration(3, sf, z);
    memory_stream stream(config);
    vesk_it_midi *midi = vesk::it_read_midi_configuration(stream.get());
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(veskfile_pos(stream.get()), static_cast<long>(config.size()));
    EXPECT_EQ(midi->sf_macro_len[0], 4);
    EXPECT_EQ(midi->sf_macro_z[0], 0x0008);
    EXPECT_EQ(midi->sf_macro[0][1], 0xF0);
    EXPECT_EQ(midi->sf_macro_len[15], 2);
    EXPECT_EQ(midi->sf_macro_z[15], 0x0003);
    EXPECT_EQ(midi->sf_macro_len[7], 0);
    EXPECT_EQ(midi->z_macro_len[0], 4);
    EXPECT_EQ(midi->z_macro[0][3], 0x02);
    EXPECT_EQ(midi->z_macro_len[127], 1);
    EXPECT_EQ(midi->z_macro[127][0], 0xFF);
    // The caller owns the configuration it gets and has to release it.
    vesk::release(midi);

    // Cut inside the count word, inside the strings 100 bytes past the entries, and at the last
    // byte: each gives null and no half-filled configuration.
    for (std::size_t size : {std::size_t{1}, std::size_t{2 + 24 + 100}, config.size() - 1}) {
        memory_stream cut(bytes(config.begin(), config.begin() + static_cast<long>(size)));
        EXPECT_EQ(vesk::it_read_midi_configuration(cut.get()), nullptr) << size;
    }
    memory_stream again(config);
    // The stream is made before allocations start to fail, so the failure hits the reader's own
    // allocation. The -1 afterwards turns failing off again for the tests that follow.
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(vesk::it_read_midi_configuration(again.get()), nullptr);
    vesk::testing::fail_allocations_after(-1);
}

// Both formats through the whole reader: the compatible version decides.
TEST(ItInstruments, TheCompatibleVersionChoosesTheFormat) {
    it_fixture::module_fields module = it_fixture::minimal_module();
    module.flags |= VESK_IT_USE_INSTRUMENTS;
    module.compatible_version = 0x100;
    old_instrument_fields old;
    old.name = "Old style";
    old.stored_fadeout = 8;
    module.instruments.push_back(it_fixture::old_instrument(old));
    // Reading the old format prints to stderr, so each such read in this test is captured.
    testing::internal::CaptureStderr();
    const it_fixture::model_ptr model = it_fixture::read_model(module.build());
    const std::string dump = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->instrument[0].name, "Old style");
    EXPECT_EQ(model->instrument[0].fadeout, 16);
    // rfind with position 0 tests for a prefix. The record has no nodes set, so its first pair is
    // 0,0, and index 0 is printed as 01.
    EXPECT_EQ(dump.rfind("Inst 01 Env: 0,0", 0), 0u) << dump;

    // The same module is built again with only the version and the record changed, so the
    // difference in outcome comes from these two.
    module.compatible_version = 0x200;
    module.instruments[0] = it_fixture::new_instrument({});
    EXPECT_TRUE(it_fixture::read_model(module.build()));
    // A new record read as an old one runs 4 bytes into the next part.
    module.compatible_version = 0x1FF;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(it_fixture::read_model(module.build()));
    testing::internal::GetCapturedStderr();
}

// The old format has no instrument pan: a note of an old-format instrument
// plays at its channel's pan. A new-format instrument's pan still applies.
TEST(ItInstruments, OldFormatNotesKeepTheirChannelsPan) {
    struct Case {
        const char *name;
        bool old_format;
        int channel_pan;
        // The expected pan in steps of 1/256, as pan * 256 + subpan: 64 gives 0x4000 and 32 gives
        // 0x2000.
        int fine_pan;
    };
    // The old-format cases put the channel at either edge, so a centred instrument pan applied by
    // mistake would show. In the new-format case the instrument's 32 has to win over the channel's
    // 0.
    const Case cases[] = {{"OldHardLeft", true, 0, 0},
                          {"OldHardRight", true, 64, 0x4000},
                          {"NewFormatPanCentres", false, 0, 0x2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        it_fixture::module_fields module = it_fixture::minimal_module();
        module.flags |= VESK_IT_USE_INSTRUMENTS;
        module.channel_pan[0] = static_cast<unsigned char>(c.channel_pan);
        if (c.old_format) {
            // The highest version that still selects the old format.
            module.compatible_version = 0x1FF;
            module.instruments.push_back(it_fixture::old_instrument({}));
        } else {
            module.instruments.push_back(it_fixture::new_instrument({}));  // default pan 32
        }
        const bytes file = module.build();
        memory_stream stream(file);
        testing::internal::CaptureStderr();
        kiv *music = vesk_read_it_quick(stream.get());
        testing::internal::GetCapturedStderr();
        ASSERT_NE(music, nullptr);
        // Starting at 0 plays the first tick: row 0's note on channel 0.
        kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, 2, 0);
        ASSERT_NE(renderer, nullptr);
        vesk_it_channel_state state{};
        vesk_it_sr_get_channel_state(kiv_get_it_sigrenderer(renderer), 0, &state);
        // The state starts zeroed, so sample 1 shows that the note really started before its pan
        // is compared.
        EXPECT_EQ(state.sample, 1);
        EXPECT_EQ(state.pan * 256 + state.subpan, c.fine_pan);
        // The renderer was started from the music, so it ends before the music is unloaded.
        kiv_end_sigrenderer(renderer);
        unload_kiv(music);
    }
}

// An envelope that claims 200 nodes, through the whole reader: cut to 25,
// and the next envelope and the next part are read where they stand.
TEST(ItInstruments, EnvelopeClaiming200NodesThroughTheReader) {
    it_fixture::module_fields module = it_fixture::minimal_module();
    module.flags |= VESK_IT_USE_INSTRUMENTS;
    instrument_fields fields;
    // The loop end 199 would be valid for the claimed 200 nodes. It must be checked against the 25
    // that remain, or the loop would point past the stored nodes.
    fields.volume = {VESK_IT_ENV_ON | VESK_IT_ENV_LOOP, 200, 0, 199, 0, 0, {}};
    // Node 24 gets level 64 - 24 = 40 and time 24 * 4 = 96, the values checked below.
    for (unsigned node = 0; node < 25; ++node) fields.volume.nodes.push_back({64 - static_cast<int>(node), node * 4});
    // This envelope follows the volume envelope directly, so its -7 comes out right only if the
    // reader took 82 bytes for the 200 claimed nodes.
    fields.pan = {VESK_IT_ENV_ON, 1, 0, 0, 0, 0, {{-7, 3}}};
    module.instruments.push_back(it_fixture::new_instrument(fields));
    const it_fixture::model_ptr model = it_fixture::read_model(module.build());
    ASSERT_TRUE(model);
    const vesk_it_envelope &volume = model->instrument[0].volume_envelope;
    EXPECT_EQ(volume.n_nodes, 25);
    EXPECT_EQ(volume.flags, VESK_IT_ENV_ON);  // the loop end 199 lies past the nodes
    EXPECT_EQ(volume.node_y[24], 40);
    EXPECT_EQ(volume.node_t[24], 96);
    EXPECT_EQ(model->instrument[0].pan_envelope.node_y[0], -7);
    EXPECT_EQ(it_fixture::model_problems(*model), "");
}

TEST(ItMacros, EmbeddedConfigurationThroughTheReader) {
    it_fixture::module_fields module = it_fixture::minimal_module();
    // Both this and the flag below are set together with the configuration, so the test does not
    // tell which of them the reader goes by.
    module.special = 8;
    module.flags |= 0x80;
    module.midi = it_fixture::midi_configuration(0, {"F0F000z"}, {"F0 F0 01 2"});
    const it_fixture::model_ptr model = it_fixture::read_model(module.build());
    ASSERT_TRUE(model);
    ASSERT_NE(model->midi, nullptr);
    EXPECT_EQ(model->midi->sf_macro_len[0], 4);
    EXPECT_EQ(model->midi->z_macro_len[0], 4);

    // A configuration that is one byte short fails the whole load; the reader does not return a
    // model without it.
    module.midi.resize(module.midi.size() - 1);
    EXPECT_FALSE(it_fixture::read_model(module.build()));
}

}  // namespace
