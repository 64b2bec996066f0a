// The effect column under IT, XM and MOD rules, on the first tick of a row
// and on its later ticks (the per-tick half lives in tick_effects.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/internal.h"
#include "support/model_builder.h"
#include "support/tick_player.h"

namespace vesk::test {
namespace {

// Plays one effect on one row and compares channel, voice or song state tick by tick, under IT, XM
// and MOD rules. Table entries carry a row, an optional state change, a field reader and the
// expected values; one parameterised test builds a player for each, plays row 0, applies the
// change, then samples the field once per tick. Effects that need several fields, channels or a
// different sample have their own tests further down, some of which reuse the same player setup.
// Nothing here renders audio, so only ticks move the state.
constexpr int it_rules = VESK_IT_LINEAR_SLIDES;
constexpr int xm_rules = VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES;
// MOD rules are XM rules plus a second flag, so a test of VESK_IT_XM_MODE is true here as well.
// Linear slides are left out, unlike in the other two sets.
constexpr int mod_rules = VESK_IT_XM_MODE | VESK_IT_MOD_MODE;
// Not a rule set by itself: it is or-ed onto it_rules. In the table it doubles vibrato depths,
// lengthens both tremor phases by a tick and sends an offset past the end to the end of the
// sample.
constexpr int old_effects = VESK_IT_OLD_EFFECTS;

// Channel 0 plays note 60 of a long looping sample from row 0 at volume 30;
// row 1 carries the effect under test (on channel 0, with a note when
// with_note is set). Speed 6.
struct EffectRow {
    int flags;
    int effect;
    int value;
    // The repeated note on row 1 has no instrument number. The sample offset cases need it, since
    // an offset without a note leaves the position at 0.
    bool with_note = false;
    // Must exceed the largest offset that a looped case expects to reach, 2 * 65536 + 16 * 256 =
    // 135168. The cases that go past the end shorten it to 1000, so that offset 0x10, which is
    // 4096 samples, lies outside.
    long sample_length = 300000;
    bool loop = true;
};

// Builds the two-row scene and hands back a player that has not ticked yet. Callers check ok()
// before they tick it or read a voice.
TickPlayer effect_player(const EffectRow &row) {
    ModelBuilder b;
    b.flags(row.flags);
    SampleSpec sample = SampleSpec::mono8(row.sample_length);
    // The loop spans the whole sample, so its end is also the sample's end and an offset inside
    // the sample is inside the loop too.
    if (row.loop) sample.with_loop(0, row.sample_length);
    b.add_sample(sample);
    InstrumentSpec instrument;
    // The envelope falls from 64 to 32 over ten ticks and to 16 over ten more. The envelope
    // position test relies on these nodes: tick 20 is the last one, and tick 5 lies halfway
    // between 64 and 32, at 48.
    instrument.volume_envelope.nodes = {{0, 64}, {10, 32}, {20, 16}};
    b.add_instrument(instrument);
    // XM volume column 0x10 + 30, IT volume column 30.
    const int volume = (row.flags & VESK_IT_XM_MODE) ? 0x10 + 30 : 30;
    // Event fields are row, channel, note, instrument, volume, effect and value; -1 leaves the
    // note or volume empty and 0 the instrument. Row 1 has no volume entry, so a volume read there
    // comes from row 0 and the effect alone. Rows 2 and 3 are empty, which lets a test run on into
    // a row without the effect.
    b.add_pattern(4, {{0, 0, 60, 1, volume}, {1, 0, row.with_note ? 60 : -1, 0, -1, row.effect, row.value}});
    return TickPlayer(b.build());
}

// Plays row 0 and the first tick of row 1; before, if given, runs between
// the two.
void to_effect_row(TickPlayer &player, const std::function<void(TickPlayer &)> &before = nullptr) {
    // Six ticks at speed 6 use up row 0 exactly. The hook therefore changes state that row 0 can
    // no longer overwrite and that the effect sees on its first tick. On return seven ticks have
    // been played, and five of row 1 remain.
    player.ticks(6);
    if (before) before(player);
    player.tick();
}

// One table entry: what to play, what to change just before it, what to read and what to expect.
struct EffectCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    std::string name;
    EffectRow row;
    std::function<void(TickPlayer &)> before;  // before the effect's row, may be null
    // Values of a channel field after the first tick of row 1 and after each
    // later tick checked.
    std::function<int(TickPlayer &)> field;
    // The number of values sets how long the case runs: n values take n - 1 ticks after the first.
    // Six is the most that fits in row 1 at speed 6, as the tremor and arpeggio cases use; a
    // seventh would be read on row 2.
    std::vector<int> values;
};

class EffectColumn : public ::testing::TestWithParam<EffectCase> {};

// Samples the field after each tick and compares the whole sequence at once, so a failure prints
// every value and shows the tick where the effect went astray.
TEST_P(EffectColumn, SetsUpAndApplies) {
    const EffectCase &c = GetParam();
    TickPlayer player = effect_player(c.row);
    ASSERT_TRUE(player.ok());
    to_effect_row(player, c.before);
    // The first sample is taken before the loop, because to_effect_row has already played the
    // first tick of row 1. A case with one value checks the set-up on that tick and nothing later.
    std::vector<int> values{c.field(player)};
    while (values.size() < c.values.size()) {
        player.tick();
        values.push_back(c.field(player));
    }
    EXPECT_EQ(values, c.values);
}

int volume(TickPlayer &p) { return p.channel(0).volume; }
int channel_volume(TickPlayer &p) { return p.channel(0).channel_volume; }
// Reads the voice's own copy of the channel volume. It can lag behind the channel's: after the
// host sets 30, the voice still holds 64 until a slide passes the new volume on. A result of -1
// means that there is no voice.
int voice_channel_volume(TickPlayer &p) { return p.voice(0) ? p.voice(0)->channel_volume : -1; }
// Slides are often negative, so -1 could be mistaken for a real one; the marker for a missing
// voice lies far outside the values expected here.
int slide(TickPlayer &p) { return p.voice(0) ? p.voice(0)->slide : -99999; }
int pan(TickPlayer &p) { return p.channel(0).pan; }
int fine_pan(TickPlayer &p) { return p.channel(0).fine_pan; }
int pan_slide(TickPlayer &p) { return p.channel(0).pan_slide; }
int tempo(TickPlayer &p) { return p.state()->tempo; }
int global_volume(TickPlayer &p) { return p.state()->global_volume; }
int vibrato_depth(TickPlayer &p) { return p.voice(0) ? p.voice(0)->vibrato_depth : -1; }
// The arpeggio is held in 1/256 semitones, so the shift leaves whole semitones: J37 reads 0, 3, 7
// and then starts over.
int semitones(TickPlayer &p) { return p.channel(0).arpeggio >> 8; }
int position(TickPlayer &p) { return p.voice(0) ? static_cast<int>(p.voice(0)->resampler.position) : -1; }
// The top two bits of tremor_state hold the phase, and only the pattern 10 means silent. Any other
// pattern, including a channel without tremor, reads as 1.
int audible(TickPlayer &p) { return (p.channel(0).tremor_state & 0xC0) != 0x80; }
int high_offset(TickPlayer &p) { return p.channel(0).high_offset; }
int last_retrig(TickPlayer &p) { return p.channel(0).last_retrig; }
int last_offset(TickPlayer &p) { return p.channel(0).last_offset; }
int macro(TickPlayer &p) { return p.channel(0).active_macro; }

// Makes a hook that sets both forms of the pan together, as they must agree: pan 62 goes with
// fine_pan 62 * 256. Pan 100 gives 0x6400, the surround value that the slide cases expect to stay
// put and that S91 sets.
auto set_pan(int pan) {
    return [pan](TickPlayer &p) {
        p.state()->channel[0].pan = static_cast<unsigned char>(pan);
        p.state()->channel[0].fine_pan = static_cast<uint16_t>(pan * 256);
    };
}

// The host sets channel 0's volume, which the voice does not see yet.
auto host_channel_volume(int volume) {
    return [volume](TickPlayer &p) { vesk_it_sr_set_channel_volume(p.state(), 0, volume); };
}

// Voice positions move only when a renderer runs, so position reads where a
// (re)start put the voice.
std::vector<EffectCase> effect_cases() {
    // Expected values follow from the command's digits. Starting at volume 30, IT's DF0 adds 15 on
    // every tick: 45, 60, then 75 clamped to 64; XM skips the first tick. Fine pitch slides count
    // 16 per unit and extra fine ones 4, so EF3 gives -48 and EE3 gives -12. H24 has depth 4 * 4 =
    // 16, while U24 has 4. XM pans are bytes stored as byte * 64 + 32, so a fine slide left by 5
    // from byte 3 stops at byte 0, which reads 32. Memory cases plant the remembered value
    // directly instead of playing an earlier row.
    std::vector<EffectCase> cases = {
        // Volume slides (D).
        {"ItDF0SlidesAtOnceAndPerTick", {it_rules, VESK_IT_VOLUME_SLIDE, 0xF0}, nullptr, volume, {45, 60, 64}},
        {"XmDF0OnlyPerTick", {xm_rules, VESK_IT_VOLUME_SLIDE, 0xF0}, nullptr, volume, {30, 45, 60}},
        {"ItD0FSlidesDownAtOnce", {it_rules, VESK_IT_VOLUME_SLIDE, 0x0F}, nullptr, volume, {15, 0, 0}},
        {"DFFIsFineUpOnce", {it_rules, VESK_IT_VOLUME_SLIDE, 0xFF}, nullptr, volume, {45, 45}},
        {"D5FFineUp", {it_rules, VESK_IT_VOLUME_SLIDE, 0x5F}, nullptr, volume, {35, 35}},
        {"DF5FineDown", {it_rules, VESK_IT_VOLUME_SLIDE, 0xF5}, nullptr, volume, {25, 25}},
        {"D55DoesNothing", {it_rules, VESK_IT_VOLUME_SLIDE, 0x55}, nullptr, volume, {30, 30}},
        {"D04SlidesDown", {xm_rules, VESK_IT_VOLUME_SLIDE, 0x04}, nullptr, volume, {30, 26, 22}},
        {"D00UsesTheMemory", {it_rules, VESK_IT_VOLUME_SLIDE, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_volume_slide = 0x20; }, volume, {30, 32, 34}},
        {"ModD00HasNoMemory", {mod_rules, VESK_IT_VOLUME_SLIDE, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_volume_slide = 0x20; }, volume, {30, 30}},
        {"KSlidesWithVibrato", {it_rules, VESK_IT_VOLSLIDE_VIBRATO, 0x02}, nullptr, volume, {30, 28}},
        {"LSlides", {it_rules, VESK_IT_VOLSLIDE_TONEPORTA, 0x20}, nullptr, volume, {30, 32}},
        // Channel volume (M, N).
        {"ItMSetsTheChannelVolume", {it_rules, VESK_IT_SET_CHANNEL_VOLUME, 80}, nullptr, channel_volume, {64}},
        {"ItMReachesTheVoice", {it_rules, VESK_IT_SET_CHANNEL_VOLUME, 20}, nullptr, voice_channel_volume, {20}},
        {"XmMSetsTheNoteVolume", {xm_rules, VESK_IT_SET_CHANNEL_VOLUME, 50}, nullptr, volume, {50}},
        {"NSlidesTheChannelVolume", {it_rules, VESK_IT_CHANNEL_VOLUME_SLIDE, 0x0A}, nullptr, channel_volume,
         {64, 54, 44}},
        {"NFineReachesTheVoice", {it_rules, VESK_IT_CHANNEL_VOLUME_SLIDE, 0xF4}, nullptr, voice_channel_volume,
         {60, 60}},
        // After a host set the channel volume, only a fine slide passes it
        // to the voice on the first tick; a per-tick slide passes its steps.
        {"N55LeavesTheVoiceAlone", {it_rules, VESK_IT_CHANNEL_VOLUME_SLIDE, 0x55}, host_channel_volume(30),
         voice_channel_volume, {64, 64}},
        {"NSlideReachesTheVoiceOnLaterTicks", {it_rules, VESK_IT_CHANNEL_VOLUME_SLIDE, 0x0A}, host_channel_volume(30),
         voice_channel_volume, {64, 20, 10}},
        {"NFineAfterTheHostsVolume", {it_rules, VESK_IT_CHANNEL_VOLUME_SLIDE, 0x2F}, host_channel_volume(30),
         voice_channel_volume, {32, 32}},
        // Pitch slides (E, F, XM 1xx, 2xx).
        {"ItEF3FineDown", {it_rules, VESK_IT_PORTAMENTO_DOWN, 0xF3}, nullptr, slide, {-48, -48}},
        {"ItEE3ExtraFineDown", {it_rules, VESK_IT_PORTAMENTO_DOWN, 0xE3}, nullptr, slide, {-12, -12}},
        {"ItE03PerTick", {it_rules, VESK_IT_PORTAMENTO_DOWN, 0x03}, nullptr, slide, {0, -48, -96}},
        {"ItF02PerTick", {it_rules, VESK_IT_PORTAMENTO_UP, 0x02}, nullptr, slide, {0, 32, 64}},
        {"ItE00UsesTheMemory", {it_rules, VESK_IT_PORTAMENTO_DOWN, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_portamento = 0xF1; }, slide, {-16}},
        {"XmFineUp", {xm_rules, VESK_IT_PORTAMENTO_UP, 0xF2}, nullptr, slide, {32, 32}},
        {"XmFineDownMemory", {xm_rules, VESK_IT_PORTAMENTO_DOWN, 0xF0},
         [](TickPlayer &p) { p.state()->channel[0].last_xm_fine_porta_down = 5; }, slide, {-80}},
        {"XmX20ReusesTheLastAmount", {xm_rules, VESK_IT_PORTAMENTO_DOWN, 0xE0},
         [](TickPlayer &p) { p.state()->channel[0].last_xm_extra_fine_porta_down = 3; }, slide, {-12, -12}},
        {"ModE00HasNoMemory", {mod_rules, VESK_IT_PORTAMENTO_DOWN, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_portamento = 0x05; }, slide, {0, 0}},
        {"Xm2xxPerTick", {xm_rules, VESK_IT_XM_PORTAMENTO_DOWN, 0x04}, nullptr, slide, {0, -64, -128}},
        {"Xm1xxMemory", {xm_rules, VESK_IT_XM_PORTAMENTO_UP, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_portamento = 2; }, slide, {0, 32}},
        {"Xm2xxMemoryIsTheArpeggios", {xm_rules, VESK_IT_XM_PORTAMENTO_DOWN, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_arpeggio = 1; }, slide, {0, -16}},
        // Vibrato depths (H, U).
        {"H24Depth16", {it_rules, VESK_IT_VIBRATO, 0x24}, nullptr, vibrato_depth, {16}},
        {"U24Depth4", {it_rules, VESK_IT_FINE_VIBRATO, 0x24}, nullptr, vibrato_depth, {4}},
        {"OldH24Depth32", {it_rules | old_effects, VESK_IT_VIBRATO, 0x24}, nullptr, vibrato_depth, {32}},
        {"OldU24Depth8", {it_rules | old_effects, VESK_IT_FINE_VIBRATO, 0x24}, nullptr, vibrato_depth, {8}},
        {"H20KeepsTheLastDepth", {it_rules, VESK_IT_VIBRATO, 0x20},
         [](TickPlayer &p) { p.state()->channel[0].last_vibrato_depth = 28; }, vibrato_depth, {28}},
        // Tremor (I).
        {"I32ThreeAudibleTwoSilent", {it_rules, VESK_IT_TREMOR, 0x32}, nullptr, audible, {1, 1, 1, 0, 0, 1}},
        {"OldI23ThreeAudibleFourSilent", {it_rules | old_effects, VESK_IT_TREMOR, 0x23}, nullptr, audible,
         {1, 1, 1, 0, 0, 0}},
        {"I00RepeatsTheStoredValue", {it_rules, VESK_IT_TREMOR, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_tremor = 0x10; }, audible, {1, 1, 0, 1, 1, 0}},
        // Arpeggio (J).
        {"J37", {it_rules, VESK_IT_ARPEGGIO, 0x37}, nullptr, semitones, {0, 3, 7, 0, 3, 7}},
        {"ItJ00Memory", {it_rules, VESK_IT_ARPEGGIO, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_arpeggio = 0x45; }, semitones, {0, 4, 5}},
        {"XmJ00IsNoArpeggio", {xm_rules, VESK_IT_ARPEGGIO, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_arpeggio = 0x45; }, semitones, {0, 0, 0}},
        // Sample offset (O, SAx).
        {"OffsetOnANote", {it_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x10, true}, nullptr, position, {0x1000}},
        {"OffsetWithHighOffset", {it_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x10, true},
         [](TickPlayer &p) { p.state()->channel[0].high_offset = 2; }, position, {2 * 65536 + 16 * 256}},
        {"OffsetWithoutANoteDoesNothing", {it_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x10, false},
         [](TickPlayer &p) { p.state()->channel[0].last_offset = 1; }, position, {0}},
        {"OffsetPastTheEndPlaysFromTheStart", {it_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x10, true, 1000, false},
         nullptr, position, {0}},
        {"OldOffsetPastTheEndGoesToTheEnd", {it_rules | old_effects, VESK_IT_SET_SAMPLE_OFFSET, 0x10, true, 1000,
                                             false},
         nullptr, position, {1000}},
        // 900 repeats the last offset under MOD rules as under XM rules.
        {"XmO00RepeatsTheLastOffset", {xm_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x00, true},
         [](TickPlayer &p) { p.state()->channel[0].last_offset = 4; }, position, {4 * 256}},
        {"ModO00RepeatsTheLastOffset", {mod_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x00, true},
         [](TickPlayer &p) { p.state()->channel[0].last_offset = 4; }, position, {4 * 256}},
        {"XmOKeepsItsOffset", {xm_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x08, true}, nullptr, last_offset, {8}},
        {"ModOKeepsItsOffset", {mod_rules, VESK_IT_SET_SAMPLE_OFFSET, 0x08, true}, nullptr, last_offset, {8}},
        // Pan slides (P) and pans (X, S8x, S91).
        {"ItPF5FloorsAtZero", {it_rules, VESK_IT_PANNING_SLIDE, 0xF5}, set_pan(2), pan, {0}},
        {"ItP5FCeilsAt64", {it_rules, VESK_IT_PANNING_SLIDE, 0x5F}, set_pan(62), fine_pan, {0x4000}},
        {"ItPanSlidePerTick", {it_rules, VESK_IT_PANNING_SLIDE, 0x30}, set_pan(60), pan, {60, 63, 64}},
        {"ItSurroundIsNotSlid", {it_rules, VESK_IT_PANNING_SLIDE, 0x5F}, set_pan(100), fine_pan, {0x6400, 0x6400}},
        {"XmP0FSlidesLeft", {xm_rules, VESK_IT_PANNING_SLIDE, 0x0F}, nullptr, pan_slide, {-15}},
        {"XmPF0SlidesRight", {xm_rules, VESK_IT_PANNING_SLIDE, 0xF0}, nullptr, pan_slide, {15}},
        {"XmFineLeftAtByte3", {xm_rules, VESK_IT_PANNING_SLIDE, 0xF5},
         [](TickPlayer &p) { p.state()->channel[0].fine_pan = 3 * 64 + 32; }, fine_pan, {32}},
        {"ItX", {it_rules, VESK_IT_SET_PANNING, 0xFF}, nullptr, fine_pan, {64 * 256}},
        {"ItXEndsSurround", {it_rules, VESK_IT_SET_PANNING, 0x80}, set_pan(100), pan, {32}},
        {"XmX", {xm_rules, VESK_IT_SET_PANNING, 0x80}, nullptr, fine_pan, {0x80 * 64 + 32}},
        {"S82", {it_rules, VESK_IT_S, 0x82}, nullptr, pan, {8}},
        {"S8F", {it_rules, VESK_IT_S, 0x8F}, nullptr, pan, {63}},
        {"S91", {it_rules, VESK_IT_S, 0x91}, nullptr, fine_pan, {0x6400}},
        {"S92DoesNothing", {it_rules, VESK_IT_S, 0x92}, nullptr, pan, {32}},
        {"S00RepeatsSA3", {it_rules, VESK_IT_S, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_s = 0xA3; }, high_offset, {3}},
        {"SF5SelectsAMacro", {it_rules, VESK_IT_S, 0xF5}, nullptr, macro, {5}},
        {"XmSC0SilencesAtOnce", {xm_rules, VESK_IT_S, 0xC0}, nullptr, volume, {0}},
        // Retrigger (Q) memories.
        {"XmR03AfterR85", {xm_rules, VESK_IT_RETRIGGER_NOTE, 0x03},
         [](TickPlayer &p) { p.state()->channel[0].last_retrig = 0x85; }, last_retrig, {0x83}},
        {"Q30KeepsIntervalZeroInMemory", {it_rules, VESK_IT_RETRIGGER_NOTE, 0x30}, nullptr, last_retrig, {0x30}},
        // Tempo and global volume (T, V, W).
        {"T05SlidesDown", {it_rules, VESK_IT_SET_SONG_TEMPO, 0x05}, nullptr, tempo, {125, 120, 115}},
        {"T15SlidesUp", {it_rules, VESK_IT_SET_SONG_TEMPO, 0x15}, nullptr, tempo, {125, 130, 135}},
        {"T90Sets144", {it_rules, VESK_IT_SET_SONG_TEMPO, 0x90}, nullptr, tempo, {144, 144}},
        {"VClampsAt128", {it_rules, VESK_IT_SET_GLOBAL_VOLUME, 0xFF}, nullptr, global_volume, {128}},
        {"ItW02", {it_rules, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x02},
         [](TickPlayer &p) { p.state()->global_volume = 100; }, global_volume, {100, 98, 96}},
        {"XmW20DoublesItsSlide", {xm_rules, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x20},
         [](TickPlayer &p) { p.state()->global_volume = 100; }, global_volume, {100, 104, 108}},
        {"XmWFineIsNotDoubled", {xm_rules, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x3F},
         [](TickPlayer &p) { p.state()->global_volume = 100; }, global_volume, {103, 103}},
        {"TAndWShareTheirMemory", {it_rules, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x00},
         [](TickPlayer &p) {
             // Starts well below the limit of 128 and above 0, so that no clamp can hide the
             // slide.
             p.state()->global_volume = 100;
             // W00 has no amount of its own and takes this one, from the field shared with the
             // tempo slides. 0x03 slides down by 3 on later ticks only, hence 100 and then 97.
             p.state()->channel[0].last_tempo_global_slide = 0x03;
         },
         global_volume, {100, 97}},
        // XM fine volume slides with memories.
        {"XmFineVolumeDown", {xm_rules, VESK_IT_XM_FINE_VOLSLIDE_DOWN, 0x40}, nullptr, volume, {0}},
        {"XmFineVolumeUpMemory", {xm_rules, VESK_IT_XM_FINE_VOLSLIDE_UP, 0x00},
         [](TickPlayer &p) { p.state()->channel[0].last_xm_fine_volslide_up = 7; }, volume, {37, 37}},
    };
    return cases;
}

// Creates one test per table entry and names it after the entry, so a single case can be picked
// with a filter such as Effects/EffectColumn.SetsUpAndApplies/J37.
INSTANTIATE_TEST_SUITE_P(Effects, EffectColumn, ::testing::ValuesIn(effect_cases()),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Effects that need more than one field

TEST(Effects, SampleOffsetComparesWithTheSustainLoopWhileHeld) {
    ModelBuilder b;
    b.flags(it_rules);
    // The offset 0x10 means position 0x1000 = 4096. That is inside the sample and its main loop,
    // which ends at 9000, but past the sustain loop's end at 0x800 = 2048. Only a comparison with
    // the sustain loop can reject it.
    b.add_sample(SampleSpec::mono8(10000).with_sus_loop(0, 0x800).with_loop(0, 9000));
    b.add_pattern(2, {{0, 0, 60, 1, -1, VESK_IT_SET_SAMPLE_OFFSET, 0x10}});
    // The model has no instruments, so the instrument number 1 in the pattern picks the sample
    // itself.
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    // The rejected offset leaves the note at the start of the sample. The main loop's end as the
    // limit would have let it reach 4096.
    EXPECT_EQ(player.voice(0)->resampler.position, 0);
    // The memory keeps the offset as written, even though the note did not use it.
    EXPECT_EQ(player.channel(0).last_offset, 0x10);
}

// Four channels carry effects without a note, so no voice ever starts. The effects must still
// update the channel, because a later row may repeat them with an empty value or play a note that
// depends on them.
TEST(Effects, MemoriesAreKeptOnAChannelWithoutAVoice) {
    ModelBuilder b;
    b.flags(it_rules);
    b.add_sample(SampleSpec::mono8(1000));
    b.add_pattern(1, {{0, 0, -1, 0, -1, VESK_IT_PORTAMENTO_DOWN, 0xF3},
                      {0, 1, -1, 0, -1, VESK_IT_VIBRATO, 0x45},
                      {0, 2, -1, 0, -1, VESK_IT_VOLSLIDE_VIBRATO, 0x30},
                      {0, 3, -1, 0, -1, VESK_IT_TREMOLO, 0x67}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    // The first tick stores the memories and sets up the slide; the second one applies the slide
    // on channel 2. Both belong to the same row.
    player.ticks(2);
    EXPECT_EQ(player.channel(0).last_portamento, 0xF3);
    EXPECT_EQ(player.channel(1).last_vibrato_speed, 4);
    // The depth is kept already scaled: the digit 5 times 4 is 20. Tremolo on channel 3 keeps its
    // digit unscaled, so 7 stays 7.
    EXPECT_EQ(player.channel(1).last_vibrato_depth, 20);
    EXPECT_EQ(player.channel(2).volume_slide, 3);
    EXPECT_EQ(player.channel(2).volume, 64);  // 64 + 3 on the second tick, clamped
    EXPECT_EQ(player.channel(3).last_tremolo_speed, 6);
    EXPECT_EQ(player.channel(3).last_tremolo_depth, 7);
}

// The volume column entry 203 + 2 is a second vibrato of depth 2, next to H42 in the effect
// column. Both act on the same voice and are counted, not merged.
TEST(Effects, VibratoInBothColumnsRunsTwiceAsFastAndDeep) {
    ModelBuilder b;
    b.flags(it_rules);
    b.add_sample(SampleSpec::mono8(1000).with_loop(0, 1000));
    b.add_pattern(1, {{0, 0, 60, 1, 203 + 2, VESK_IT_VIBRATO, 0x42}});
    TickPlayer player(b.build());
    ASSERT_TRUE(player.ok());
    player.tick();
    ASSERT_NE(player.voice(0), nullptr);
    EXPECT_EQ(player.voice(0)->vibrato_count, 2);
    // The first tick already advances the position: speed 4, times 4 for the step, times the count
    // of 2, which is 32. A single vibrato would stand at 16.
    EXPECT_EQ(player.voice(0)->vibrato_pos, 4 * 4 * 2);
}

// Follows a tremolo through its whole row and into the next one, where it must be gone.
TEST(Effects, TremoloSetsTheVoiceAndTheRowClearsIt) {
    EffectRow row{it_rules, VESK_IT_TREMOLO, 0x34};
    TickPlayer player = effect_player(row);
    ASSERT_TRUE(player.ok());
    to_effect_row(player);
    EXPECT_EQ(player.voice(0)->tremolo_speed, 3);
    EXPECT_EQ(player.voice(0)->tremolo_depth, 4);
    player.ticks(2);
    // Three ticks of row 1 have been played by now, the first one included, and each advanced the
    // position by 3 * 4 = 12, which makes 36.
    EXPECT_EQ(player.voice(0)->tremolo_pos, 3 * (3 * 4));  // one advance of speed x 4 per tick
    // Three of these ticks finish row 1 and the fourth starts row 2, which has no effect. The
    // depth is cleared there, otherwise the tremolo would carry on without a command.
    player.ticks(4);
    EXPECT_EQ(player.voice(0)->tremolo_depth, 0);
}

// The position is set to 500 by hand as a marker. No renderer moves it, so a reading of 0 can only
// come from a restart of the note.
TEST(Effects, XmRetriggerZeroRestartsNowAndNonzeroEveryInterval) {
    for (int value : {0, 3}) {
        EffectRow row{xm_rules, VESK_IT_XM_RETRIGGER_NOTE, value};
        TickPlayer player = effect_player(row);
        ASSERT_TRUE(player.ok());
        player.ticks(6);
        // Placed after row 0 and before the effect's first tick, so that tick shows at once
        // whether the note restarted: with value 0 it does, with 3 the marker survives.
        player.voice(0)->resampler.position = 500;
        player.tick();
        EXPECT_EQ(player.voice(0)->resampler.position, value == 0 ? 0 : 500) << value;
        if (value == 0) continue;
        player.voice(0)->resampler.position = 500;
        // These are the second and third ticks of the row, still within the interval of 3. The
        // fourth tick, three after the first, is the one that restarts the note.
        player.ticks(2);
        EXPECT_EQ(player.voice(0)->resampler.position, 500);
        player.tick();
        EXPECT_EQ(player.voice(0)->resampler.position, 0);
    }
}

// Each tuple holds the effect value, the envelope tick it selects, the lowest next node allowed
// and the envelope's value at that tick. 0x80 is 128, far past the last node at tick 20, so the
// envelope is held at 20. Tick 5 is halfway from 64 to 32, thus 48, in units of 1/256.
TEST(Effects, XmEnvelopePositionBeyondTheLastNodeStandsOnIt) {
    for (auto [value, tick, next_node, envelope_value] :
         {std::tuple{0x80, 20, 2, 16 * 256}, {5, 5, 1, 48 * 256}, {0, 0, 0, 64 * 256}}) {
        EffectRow row{xm_rules, VESK_IT_XM_SET_ENVELOPE_POSITION, value};
        TickPlayer player = effect_player(row);
        ASSERT_TRUE(player.ok());
        to_effect_row(player);
        const vesk_it_voice *voice = player.voice(0);
        ASSERT_NE(voice, nullptr);
        // The tick's envelope step comes after the effect: one tick on, unless
        // the envelope stands at its end.
        EXPECT_EQ(voice->vol_env.tick, tick == 20 ? 20 : tick + 1) << value;
        // A lower bound and not an exact match, since the envelope step that follows the effect
        // may already have moved on to a later node.
        EXPECT_GE(voice->vol_env.next_node, next_node) << value;
        // Only the held envelope still has the value listed for its tick; the other two have moved
        // one tick further by the time they are read.
        if (tick == 20) {
            EXPECT_EQ(voice->vol_env.value, envelope_value);
        }
    }
}

// Covers effect numbers without an action as well as panbrello. The value 0x77 has both digits
// set, so an effect wrongly taken for another has an amount to act with.
TEST(Effects, UnknownEffectsAndPanbrelloDoNothing) {
    for (int effect : {0, 34, 200, VESK_IT_PANBRELLO}) {
        EffectRow row{it_rules, effect, 0x77};
        TickPlayer player = effect_player(row);
        ASSERT_TRUE(player.ok());
        to_effect_row(player);
        // A second tick runs the per-tick half of the effect code too, where a stray slide would
        // first show.
        player.tick();
        // The expected values are those the row began with: the note's volume 30, centre pan 32,
        // no pitch slide and tempo 125.
        EXPECT_EQ(player.channel(0).volume, 30) << effect;
        EXPECT_EQ(player.channel(0).fine_pan, 32 * 256) << effect;
        EXPECT_EQ(player.voice(0)->slide, 0) << effect;
        EXPECT_EQ(player.state()->tempo, 125) << effect;
    }
}

}  // namespace
}  // namespace vesk::test
