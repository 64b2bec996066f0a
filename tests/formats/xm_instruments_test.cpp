// XM instruments and samples: keymaps across the module's sample numbers,
// envelopes, fadeout, auto-vibrato, the fixed instrument fields, sample
// rates, loops, widths and channels, and the delta-coded data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "support/xm_fixture.h"

namespace {

using xm_fixture::bytes;
using xm_fixture::delta16;
using xm_fixture::delta8;
using xm_fixture::envelope_desc;
using xm_fixture::instrument_desc;
using xm_fixture::module_desc;
using xm_fixture::read_model;
using xm_fixture::sample_desc;

// Every test in this fixture doubles as a leak check: the count of live allocations is taken
// before the body and compared after it. The models live in locals of the body, so they are
// destroyed before TearDown runs, also when an ASSERT returns early. A model kept in a fixture
// member would still be alive at the comparison and count as a leak.
class XmInstruments : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(vesk::testing::live_allocations(), live_before) << "blocks leaked"; }
    // Initialised when gtest constructs the fixture, which it does anew for each test, so blocks
    // left by an earlier test do not count against a later one.
    long live_before = vesk::testing::live_allocations();
};

// An 8-bit sample whose decoded data should equal the given values: delta8 turns them into
// differences. The length field counts bytes, which here is one per value.
sample_desc sample8(const std::vector<int> &values) {
    sample_desc sample;
    sample.length = static_cast<std::uint32_t>(values.size());
    sample.data = delta8(values);
    return sample;
}

instrument_desc instrument_with(std::vector<sample_desc> samples) {
    instrument_desc instrument;
    instrument.samples = std::move(samples);
    return instrument;
}

// A module of the given instruments and one empty pattern.
module_desc module_of(std::vector<instrument_desc> instruments) {
    module_desc module;
    module.patterns = {{1, {}}};
    module.instruments = std::move(instruments);
    return module;
}

// The single sample of a one-instrument module; the model stays alive with
// the object.
struct one_sample {
    // Owns everything get() and values() point into. It is null when the read failed, so tests
    // check it before calling either.
    xm_fixture::model_ptr model;
    // Any samples in base are replaced, so a caller sets just the instrument fields it wants to
    // vary, such as the fadeout or the vibrato.
    explicit one_sample(const sample_desc &sample, const instrument_desc &base = {}) {
        instrument_desc instrument = base;
        instrument.samples = {sample};
        model = read_model(module_of({instrument}).build());
    }
    const vesk_it_sample &get() const { return model->sample[0]; }
    // The stored length counts frames, so a stereo sample of length 2 yields 4 values, left and
    // right in turn. Value has to match the stored width, int8_t or int16_t, because the data
    // pointer is untyped and nothing here checks it against the 16-bit flag.
    template <class Value>
    std::vector<int> values() const {
        const auto *data = static_cast<const Value *>(get().data);
        const int channels = (get().flags & VESK_IT_SAMPLE_STEREO) ? 2 : 1;
        return std::vector<int>(data, data + get().length * channels);
    }
};

TEST_F(XmInstruments, InstrumentWithoutSamples) {
    instrument_desc empty;
    empty.name = "no samples";
    const auto model = read_model(module_of({empty}).build());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->n_instruments, 1);
    EXPECT_EQ(model->n_samples, 0);
    const vesk_it_instrument &ins = model->instrument[0];
    EXPECT_STREQ(ins.name, "no samples");
    EXPECT_STREQ(ins.filename, "");
    EXPECT_EQ(ins.fadeout, 0);
    EXPECT_EQ(ins.volume_envelope.flags, 0);
    EXPECT_EQ(ins.volume_envelope.n_nodes, 0);
    EXPECT_EQ(ins.pan_envelope.flags, 0);
    // Sample numbers start at 1, so 0 means that the note has no sample. The note map is still
    // filled in, each note standing for itself.
    for (int note = 0; note < 120; ++note) {
        EXPECT_EQ(ins.map_sample[note], 0);
        EXPECT_EQ(ins.map_note[note], note);
    }
}

// The second instrument has no samples, so these values must be set on both paths through the
// reader, not just where the longer header with keymap and envelopes is read.
TEST_F(XmInstruments, FixedInstrumentFields) {
    const auto model = read_model(module_of({instrument_with({sample8({1})}), {}}).build());
    ASSERT_TRUE(model);
    for (int i = 0; i < 2; ++i) {
        const vesk_it_instrument &ins = model->instrument[i];
        EXPECT_EQ(ins.new_note_action, VESK_IT_NNA_CUT);
        EXPECT_EQ(ins.dup_check_type, 0);
        EXPECT_EQ(ins.dup_check_action, 0);
        EXPECT_EQ(ins.pp_separation, 0);
        EXPECT_EQ(ins.pp_centre, 60);
        EXPECT_EQ(ins.global_volume, 128);
        EXPECT_EQ(ins.default_pan, 32);
        EXPECT_EQ(ins.random_volume, 0);
        EXPECT_EQ(ins.random_pan, 0);
        EXPECT_EQ(ins.filter_cutoff, 0);
        EXPECT_EQ(ins.filter_resonance, 0);
        EXPECT_EQ(ins.pitch_envelope.flags, 0);
        // An XM keymap covers 96 notes while the model's covers 120. The upper 24 have nothing to
        // come from and must read as no sample, with the note unchanged.
        for (int note = 96; note < 120; ++note) {
            EXPECT_EQ(ins.map_sample[note], 0);
            EXPECT_EQ(ins.map_note[note], note);
        }
    }
}

// Keymap bytes count from the instrument's first sample, numbered across
// the module from 1.
TEST_F(XmInstruments, KeymapsNameTheModulesSamples) {
    // The instruments own samples 1 to 2, none, 3 to 5 and 6 to 7. A map entry is the instrument's
    // first number plus the keymap byte, with no check against the instrument's own count: byte 2
    // in the first instrument gives 1 + 2 = 3.
    instrument_desc two = instrument_with({sample8({1}), sample8({2})});
    instrument_desc none;
    instrument_desc three = instrument_with({sample8({3}), sample8({4}), sample8({5})});
    instrument_desc last = instrument_with({sample8({6}), sample8({7})});
    two.keymap[10] = 2;  // past its own samples: the next instrument's first
    for (int note = 0; note < 96; ++note) three.keymap[note] = static_cast<unsigned char>(note % 3);
    last.keymap[0] = 0;
    last.keymap[1] = 2;  // beyond the module's samples
    last.keymap[2] = 255;
    const auto model = read_model(module_of({two, none, three, last}).build());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->n_samples, 7);
    EXPECT_EQ(model->instrument[0].map_sample[0], 1);
    EXPECT_EQ(model->instrument[0].map_sample[10], 3);
    // The instrument without samples takes up no numbers, so the third instrument starts at 3,
    // right after the first one's two samples.
    for (int note = 0; note < 96; ++note) {
        EXPECT_EQ(model->instrument[2].map_sample[note], 3 + note % 3);
        EXPECT_EQ(model->instrument[2].map_note[note], note);
    }
    EXPECT_EQ(model->instrument[3].map_sample[0], 6);
    // Numbers beyond the module's 7 samples are stored as computed: 6 + 2 = 8 and 6 + 255 = 261.
    // The latter does not fit in a byte, so the map entries need a wider type.
    EXPECT_EQ(model->instrument[3].map_sample[1], 8);
    EXPECT_EQ(model->instrument[3].map_sample[2], 261);
    // The samples stand in file order.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<const signed char *>(model->sample[i].data)[0], i + 1);
}

TEST_F(XmInstruments, EnvelopesBecomeNodes) {
    instrument_desc instrument = instrument_with({sample8({1})});
    // The order is flags, point count, sustain point, loop start, loop end, then the points as
    // time and value. Flag bit 0 is on, bit 1 sustain and bit 2 loop, so 0x07 sets all three.
    instrument.volume = {0x07, 3, 1, 0, 2, {{0, 64}, {10, 32}, {30, 0}}};
    instrument.pan = {0x01, 2, 5, 6, 7, {{0, 0}, {65535, 64}}};
    const auto model = read_model(module_of({instrument}).build());
    ASSERT_TRUE(model);
    const vesk_it_envelope &volume = model->instrument[0].volume_envelope;
    EXPECT_EQ(volume.flags, VESK_IT_ENV_ON | VESK_IT_ENV_SUSTAIN | VESK_IT_ENV_LOOP);
    ASSERT_EQ(volume.n_nodes, 3);
    EXPECT_EQ(volume.sus_loop_start, 1);
    EXPECT_EQ(volume.loop_start, 0);
    EXPECT_EQ(volume.loop_end, 2);
    EXPECT_EQ(volume.node_y[0], 64);
    EXPECT_EQ(volume.node_y[1], 32);
    EXPECT_EQ(volume.node_y[2], 0);
    EXPECT_EQ(volume.node_t[1], 10);
    EXPECT_EQ(volume.node_t[2], 30);
    const vesk_it_envelope &pan = model->instrument[0].pan_envelope;
    EXPECT_EQ(pan.flags, VESK_IT_ENV_ON);
    ASSERT_EQ(pan.n_nodes, 2);
    // Points stored as read, also outside the nodes.
    EXPECT_EQ(pan.sus_loop_start, 5);
    EXPECT_EQ(pan.loop_start, 6);
    EXPECT_EQ(pan.loop_end, 7);
    // Pan values are shifted by 32 to centre them on zero: 0 becomes -32 and 64 becomes 32. Volume
    // values above stay as read.
    EXPECT_EQ(pan.node_y[0], -32);
    EXPECT_EQ(pan.node_y[1], 32);
    // The largest 16-bit time must survive unchanged, so a signed 16-bit node time would fail
    // here.
    EXPECT_EQ(pan.node_t[1], 65535);
}

// Which envelopes load, switched on or off, and which fail the read.
TEST_F(XmInstruments, EnvelopeValidity) {
    // An enabled envelope fails the read with more than 12 points or with a counted value above
    // 64. With the on bit clear, the same data loads with no nodes, while valid points are kept.
    // Values past the point count are not looked at, and an enabled envelope of 0 points loads
    // with its on flag dropped.
    const struct {
        const char *what;
        envelope_desc envelope;
        bool loads;
        int flags, n_nodes;
    } cases[] = {
        {"13 points, on", {0x01, 13, 0, 0, 0, {}}, false, 0, 0},
        {"13 points, off", {0x06, 13, 0, 0, 0, {}}, true, VESK_IT_ENV_LOOP | VESK_IT_ENV_SUSTAIN, 0},
        {"12 points, on", {0x01, 12, 0, 0, 0, std::vector<std::pair<int, int>>(12, {0, 64})}, true, VESK_IT_ENV_ON, 12},
        {"value 65, on", {0x01, 2, 0, 0, 0, {{0, 0}, {4, 65}}}, false, 0, 0},
        {"value 65, off", {0x00, 2, 0, 0, 0, {{0, 0}, {4, 65}}}, true, 0, 0},
        {"value 65 past the points", {0x01, 1, 0, 0, 0, {{0, 0}, {4, 65}}}, true, VESK_IT_ENV_ON, 1},
        {"on without points", {0x01, 0, 0, 0, 0, {}}, true, 0, 0},
        {"off with points", {0x00, 2, 0, 0, 0, {{0, 10}, {5, 20}}}, true, 0, 2},
    };
    // Volume and pan envelopes must follow the same rules, so the table runs once for each.
    for (bool pan : {false, true}) {
        for (const auto &c : cases) {
            instrument_desc instrument = instrument_with({sample8({1})});
            (pan ? instrument.pan : instrument.volume) = c.envelope;
            const auto model = read_model(module_of({instrument}).build());
            ASSERT_EQ(!!model, c.loads) << c.what << (pan ? " (pan)" : " (volume)");
            // A rejected module has no envelope to inspect; the expected flags and node counts in
            // those rows are placeholders.
            if (!model) continue;
            const vesk_it_envelope &e = pan ? model->instrument[0].pan_envelope : model->instrument[0].volume_envelope;
            EXPECT_EQ(e.flags, c.flags) << c.what;
            EXPECT_EQ(e.n_nodes, c.n_nodes) << c.what;
        }
    }
}

TEST_F(XmInstruments, FadeoutAndVibrato) {
    // The fadeout word is divided by 32 and rounded to nearest. 4095 / 32 = 127.97 gives 128,
    // which truncation would miss, and 1 / 32 gives 0, which rounding up would miss.
    const struct {
        int word, fadeout;
    } fadeouts[] = {{0, 0}, {1, 0}, {32, 1}, {4095, 128}, {2048, 64}, {65535, 2048}};
    for (const auto &c : fadeouts) {
        instrument_desc instrument;
        instrument.fadeout = c.word;
        one_sample s(sample8({1}), instrument);
        ASSERT_TRUE(s.model);
        EXPECT_EQ(s.model->instrument[0].fadeout, c.fadeout) << c.word;
    }
    // Indexed by the XM vibrato type: 1 becomes 2, and types 2 and 3 both become 1.
    const int waveforms[] = {0, 2, 1, 1};
    for (int type = 0; type < 4; ++type) {
        instrument_desc instrument;
        instrument.vibrato_type = type;
        instrument.vibrato_sweep = 11;
        instrument.vibrato_depth = 22;
        instrument.vibrato_rate = 33;
        instrument.samples = {sample8({1}), sample8({2})};
        const auto model = read_model(module_of({instrument}).build());
        ASSERT_TRUE(model);
        // The file holds vibrato once per instrument, the model once per sample, so both samples
        // must carry it. The names shift too: the XM rate lands in vibrato_speed and the XM sweep
        // in vibrato_rate.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(model->sample[i].vibrato_waveform, waveforms[type]);
            EXPECT_EQ(model->sample[i].vibrato_speed, 33);
            EXPECT_EQ(model->sample[i].vibrato_depth, 22);
            EXPECT_EQ(model->sample[i].vibrato_rate, 11);
        }
    }
    // Type 4 is the first value past the four known ones and fails the whole read.
    instrument_desc bad;
    bad.vibrato_type = 4;
    EXPECT_FALSE(one_sample(sample8({1}), bad).model);
}

TEST_F(XmInstruments, RejectedInstrumentHeaders) {
    instrument_desc seventeen;
    for (int i = 0; i < 17; ++i) seventeen.samples.push_back(sample8({i}));
    EXPECT_FALSE(read_model(module_of({seventeen}).build()));
    // Dropping one sample makes the same module load, which pins the limit at 16 and shows that
    // the count alone caused the failure.
    seventeen.samples.pop_back();
    EXPECT_TRUE(read_model(module_of({seventeen}).build()));

    // The sample header size must be exactly 40; its neighbours on both sides and 0 are refused.
    for (std::uint32_t size : {0u, 39u, 41u}) {
        instrument_desc instrument = instrument_with({sample8({1})});
        instrument.sample_header_size = size;
        EXPECT_FALSE(read_model(module_of({instrument}).build())) << size;
    }
}

// The header size decides where the sample headers start; a size below
// what the reader consumed skips nothing.
TEST_F(XmInstruments, HeaderSizeSkipsPadding) {
    for (std::uint32_t size : {0u, 28u, 29u, 100u, 242u, 243u, 263u, 300u}) {
        instrument_desc instrument = instrument_with({sample8({9, 8})});
        instrument.header_size = size;
        instrument_desc empty;
        // The header is 29 bytes without samples and 243 with them, a difference of 214.
        // Subtracting it gives both instruments equal padding: 263 leaves 20 bytes after 243, and
        // 49 leaves 20 after 29. The empty instrument comes first, so a wrong skip there also
        // shifts everything read after it.
        empty.header_size = size < 243 ? size : size - 214;
        const auto model = read_model(module_of({empty, instrument}).build());
        ASSERT_TRUE(model) << size;
        EXPECT_EQ(model->sample[0].length, 2) << size;
        EXPECT_EQ(static_cast<const signed char *>(model->sample[0].data)[1], 8) << size;
    }
}

TEST_F(XmInstruments, SampleHeaderFields) {
    sample_desc sample = sample8({1, 2, 3});
    // Exactly 22 characters fill the XM name field and leave no room for a terminator, so the
    // string comparison also checks that the model adds one.
    sample.name = "twenty-two characters!";
    sample.volume = 40;
    sample.pan = 0xC0;
    const one_sample s(sample);
    ASSERT_TRUE(s.model);
    EXPECT_STREQ(s.get().name, "twenty-two characters!");
    EXPECT_STREQ(s.get().filename, "");
    EXPECT_EQ(s.get().flags, VESK_IT_SAMPLE_EXISTS);
    EXPECT_EQ(s.get().global_volume, 64);
    EXPECT_EQ(s.get().default_volume, 40);
    EXPECT_EQ(s.get().default_pan, 0xC0);
    EXPECT_EQ(s.get().length, 3);
    EXPECT_EQ(s.get().sus_loop_start, 0);
    EXPECT_EQ(s.get().sus_loop_end, 0);
}

TEST_F(XmInstruments, SampleRateFromRelativeNoteAndFinetune) {
    // The rate is 16726 * 2^((relative + finetune / 128) / 12), cut to a whole number. A finetune
    // of 64 is half a semitone and gives 17216; the lowest pair comes to about 9.71 and gives 9.
    // One octave down expects 8362, so a computation that returns the exact half, 8363, fails
    // here.
    const struct {
        int relative, finetune;
        long speed;
    } cases[] = {
        {0, 0, 16726},  {12, 0, 33452},  {-12, 0, 8362}, {0, 64, 17216},        {0, -128, 15787},    {24, 0, 66904},
        {-48, 0, 1045}, {1, 0, 17720},   {0, 1, 16733},  {127, 127, 27175824}, {-128, -128, 9},
    };
    for (const auto &c : cases) {
        sample_desc sample = sample8({1});
        sample.relative_note = c.relative;
        sample.finetune = c.finetune;
        const one_sample s(sample);
        ASSERT_TRUE(s.model);
        EXPECT_EQ(s.get().C5_speed, c.speed) << c.relative << " " << c.finetune;
    }
}

// Widths, channels and loops: the frame counts and flags, and where the
// next sample's data starts (it holds 0x55 first).
TEST_F(XmInstruments, LengthsLoopsAndTrailingBytes) {
    // Lengths and loop points are bytes in the file and frames in the model, so they are divided
    // by 1, 2 or 4. In the 16-bit stereo loop, 40 bytes are 10 frames, the loop runs from 8 / 4 =
    // 2 to 2 + 16 / 4 = 6, and the length is cut to 6. A loop ending past the data loses its loop
    // flag and cuts nothing, but its points are still stored.
    const struct {
        const char *what;
        std::uint32_t length, loop_start, loop_length;
        int type;
        long frames, model_loop_start, model_loop_end;
        int flags;
    } cases[] = {
        {"8-bit mono", 100, 0, 0, 0, 100, 0, 0, VESK_IT_SAMPLE_EXISTS},
        {"forward loop cuts the tail", 100, 10, 20, 1, 30, 10, 30, VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_LOOP},
        {"loop length 0", 100, 10, 0, 1, 100, 10, 10, VESK_IT_SAMPLE_EXISTS},
        {"ping-pong", 100, 0, 100, 2, 100, 0, 100,
         VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_LOOP | VESK_IT_SAMPLE_PINGPONG_LOOP},
        {"loop type 3", 100, 0, 50, 3, 50, 0, 50,
         VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_LOOP | VESK_IT_SAMPLE_PINGPONG_LOOP},
        {"loop past the end", 100, 50, 51, 1, 100, 50, 101, VESK_IT_SAMPLE_EXISTS},
        {"ping-pong past the end keeps its bit", 100, 50, 51, 2, 100, 50, 101,
         VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_PINGPONG_LOOP},
        {"16-bit of 7 bytes", 7, 0, 0, 0x10, 3, 0, 0, VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT},
        {"16-bit loop", 40, 4, 8, 0x11, 6, 2, 6,
         VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_LOOP},
        {"8-bit stereo of 9 bytes", 9, 0, 0, 0x20, 4, 0, 0, VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_STEREO},
        {"16-bit stereo of 19 bytes", 19, 0, 0, 0x30, 4, 0, 0,
         VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_STEREO},
        {"16-bit stereo loop", 40, 8, 16, 0x31, 6, 2, 6,
         VESK_IT_SAMPLE_EXISTS | VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_STEREO | VESK_IT_SAMPLE_LOOP},
        {"empty", 0, 0, 0, 1, 0, 0, 0, 0},
        {"16-bit of 1 byte", 1, 0, 0, 0x10, 0, 0, 0, VESK_IT_SAMPLE_16BIT},
        {"16-bit stereo of 3 bytes", 3, 0, 0, 0x30, 0, 0, 0, VESK_IT_SAMPLE_16BIT | VESK_IT_SAMPLE_STEREO},
    };
    for (const auto &c : cases) {
        sample_desc sample;
        sample.length = c.length;
        sample.loop_start = c.loop_start;
        sample.loop_length = c.loop_length;
        sample.type = c.type;
        // The filler differs from the 0x55 that follows, so a reader that stops short of the
        // sample's last byte shows up in the next sample's first value.
        sample.data = bytes(c.length, 0x01);
        sample_desc next = sample8({0x55});
        const auto model = read_model(module_of({instrument_with({sample, next})}).build());
        ASSERT_TRUE(model) << c.what;
        const vesk_it_sample &s = model->sample[0];
        EXPECT_EQ(s.length, c.frames) << c.what;
        EXPECT_EQ(s.loop_start, c.model_loop_start) << c.what;
        EXPECT_EQ(s.loop_end, c.model_loop_end) << c.what;
        EXPECT_EQ(s.flags, c.flags) << c.what;
        EXPECT_EQ(s.data != nullptr, c.frames > 0) << c.what;
        // Bytes that yield no frames must still be consumed: the 70 after a loop ending at 30 of
        // 100, or the odd byte of a 7-byte 16-bit sample.
        EXPECT_EQ(static_cast<const signed char *>(model->sample[1].data)[0], 0x55) << c.what;
    }
}

TEST_F(XmInstruments, DeltaCodedData) {
    {
        // Each byte is added to a running sum: 16, then 16 - 16 = 0, then 0 - 16 = -16.
        sample_desc sample;
        sample.length = 3;
        sample.data = {0x10, 0xF0, 0xF0};
        const one_sample s(sample);
        ASSERT_TRUE(s.model);
        EXPECT_EQ(s.values<std::int8_t>(), (std::vector<int>{16, 0, -16}));
    }
    // Sums wrap at the width: every byte value from 0 up, as deltas of 1.
    {
        sample_desc sample;
        sample.length = 300;
        sample.data = bytes(300, 0x01);
        const one_sample s(sample);
        const auto values = s.values<std::int8_t>();
        // The sum passes 127 at index 127, where it becomes -128, and is back at 0 at index 255;
        // the last value is 300 - 256 = 44.
        for (int i = 0; i < 300; ++i) ASSERT_EQ(values[i], static_cast<std::int8_t>(i + 1)) << i;
    }
    {
        sample_desc sample;
        sample.type = 0x10;
        // The steps are chosen to overflow: 32767 to -32768 is a delta of 1 that wraps, and 0 to
        // 32767 to -32768 crosses the whole 16-bit range.
        const std::vector<int> values{0, 32767, -32768, 1, -1, 12345};
        sample.length = 12;
        sample.data = delta16(values);
        const one_sample s(sample);
        ASSERT_TRUE(s.model);
        EXPECT_EQ(s.values<std::int16_t>(), values);
    }
}

// Stereo data: all left values, then all right ones, each channel summed
// from 0; the model interleaves them, and a loop cuts both channels.
TEST_F(XmInstruments, StereoDataInterleaves) {
    {
        sample_desc sample;
        sample.type = 0x20;
        sample.length = 6;
        sample.data = xm_fixture::join({delta8({1, 2, 3}), delta8({-1, -2, -3})});
        const one_sample s(sample);
        ASSERT_TRUE(s.model);
        EXPECT_EQ(s.values<std::int8_t>(), (std::vector<int>{1, -1, 2, -2, 3, -3}));
    }
    {
        sample_desc sample;
        // 0x31 combines stereo (0x20), 16-bit (0x10) and a forward loop (0x01). The 20 bytes are 5
        // frames and the loop covers frame 1 alone, so 2 frames remain. The right channel still
        // starts at byte 10: the left values 300, 400 and 500 have to be skipped first, or they
        // would be taken for right ones.
        sample.type = 0x31;
        sample.length = 20;
        sample.loop_start = 4;
        sample.loop_length = 4;
        sample.data = xm_fixture::join({delta16({100, 200, 300, 400, 500}), delta16({-100, -200, -300, -400, -500})});
        const one_sample s(sample);
        ASSERT_TRUE(s.model);
        EXPECT_EQ(s.get().length, 2);
        EXPECT_EQ(s.values<std::int16_t>(), (std::vector<int>{100, -100, 200, -200}));
    }
}

// A failure while reading the last sample's data frees everything.
TEST_F(XmInstruments, FailureInTheLastSampleDataFreesEverything) {
    module_desc module = module_of({instrument_with({sample8({1, 2})}), instrument_with({sample8({3}), sample8({4, 5, 6})})});
    bytes file = module.build();
    // The complete file has to load first, so that the failure below can come from nothing but the
    // missing byte.
    ASSERT_TRUE(read_model(file));
    // The cut falls in the data of the last sample, when the earlier samples are already in
    // memory. The read must release them itself, since the caller gets no model to free; TearDown
    // counts what is left.
    file.pop_back();
    EXPECT_FALSE(read_model(file));
}

}  // namespace
