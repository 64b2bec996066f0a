// The flow walk measures every song exactly as the full simulation does,
// and the run-through that hands over to it past its budget leaves light
// checkpoints from which renderers start where the song stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "player/flow.h"
#include "player/internal.h"
#include "support/model_builder.h"
#include "support/song_fixtures.h"

namespace vesk::test {
namespace {

constexpr int64_t unlimited = INT64_MAX;

// The full simulation's length and the flow walk's, on one model.
void expect_same_length(vesk_it_sigdata *sigdata, const std::string &what) {
    const long full = it_build_checkpoints_within(sigdata, unlimited);
    EXPECT_EQ(it_flow_length(sigdata), full) << what;
}

std::vector<std::filesystem::path> modules_in(const char *folder) {
    std::vector<std::filesystem::path> modules;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() != ".md") modules.push_back(entry.path());
    std::sort(modules.begin(), modules.end());
    return modules;
}

// The song's course by the real sequencer, tick by tick, with the voices
// each tick starts freed at once: the full simulation's length, for songs
// whose voices would make that too slow to run here.
long voiceless_length(vesk_it_sigdata *sigdata) {
    StatePtr state(it_init_sigrenderer_at_order(sigdata, 0, 0));
    if (!state) return 0;
    state->callbacks->loop = vesk_it_callback_terminate;
    state->callbacks->xm_speed_zero = vesk_it_callback_terminate;
    for (;;) {
        // The clock is never run down here, so it reads the song time at
        // which the next tick falls due.
        const long due = state->time_to_tick;
        if (due >= it_runthrough_limit) return it_runthrough_limit;
        if (it_process_tick(state.get())) return due;
        it_free_voices(state.get());
    }
}

// The voices each checkpoint holds.
std::vector<int> checkpoint_voices(const vesk_it_sigdata *sigdata) {
    std::vector<int> voices;
    for (const vesk_it_checkpoint *c = sigdata->checkpoint; c; c = c->next) {
        int count = 0;
        for (const vesk_it_channel &channel : c->sigrenderer->channel) count += channel.voice != nullptr;
        for (const vesk_it_voice *voice : c->sigrenderer->voice) count += voice != nullptr;
        voices.push_back(count);
    }
    return voices;
}

// The flow walk measures every real module as the full simulation does, and
// none of them needs it: the run-through simulates each one whole, within
// its budget, so that their checkpoints hold every voice.
TEST(FlowWalk, MeasuresEveryRealModuleAsTheFullSimulation) {
    vesk_register_stdfiles();
    int measured = 0;
    for (const auto &path : modules_in(VESK_CORPUS_DIR)) {
        KivPtr music(load_any(path, true));
        vesk_it_sigdata *sigdata = kiv_get_it_sigdata(music.get());
        ASSERT_NE(sigdata, nullptr) << path;
        expect_same_length(sigdata, path.filename().string());
        const std::vector<int> voices = checkpoint_voices(sigdata);
        vesk_it_build_checkpoints(sigdata);
        EXPECT_EQ(checkpoint_voices(sigdata), voices) << path.filename();
        ++measured;
    }
    EXPECT_GE(measured, 20);
}

TEST(FlowWalk, MeasuresEveryHostileModuleAsTheSequencerPlaysIt) {
    vesk_register_stdfiles();
    int measured = 0;
    for (const auto &path : modules_in(VESK_HOSTILE_DIR)) {
        KivPtr music(load_any(path, true));
        vesk_it_sigdata *sigdata = kiv_get_it_sigdata(music.get());
        if (!sigdata) continue;  // a file the readers refuse
        const long length = voiceless_length(sigdata);
        EXPECT_EQ(it_flow_length(sigdata), length) << path.filename();
        // The run-through, which hands over to the flow walk on the way
        // for the heaviest of them, gives the same length.
        EXPECT_EQ(vesk_it_build_checkpoints(sigdata), length) << path.filename();
        ++measured;
    }
    EXPECT_GE(measured, 5);
}

// Under IT rules with instruments, an entry whose keyboard map plays nothing
// is dropped with its effects; a note delay hands its instrument to the
// channel only if the row lasts long enough for the delayed entry to play.
ModelPtr delayed_instrument_song(int delay) {
    ModelBuilder builder;
    builder.speed(4);
    const int sample = builder.add_sample(SampleSpec::mono8(100).with_loop(0, 100));
    InstrumentSpec plays;
    plays.sample = sample;
    builder.add_instrument(plays);
    // Instrument 2 does not exist: with it no note plays.
    builder.add_pattern(8, {{0, 0, 60, 1},
                            {1, 0, 60, 2, -1, VESK_IT_S, 0xD0 | delay},
                            {2, 0, 60, 0, -1, VESK_IT_SET_SPEED, 1}});
    builder.orders({0});
    return builder.build();
}

TEST(FlowWalk, ADelayedInstrumentDecidesWhetherALaterEntryPlays) {
    const long fired = it_build_checkpoints_within(delayed_instrument_song(1).get(), unlimited);
    const long not_fired = it_build_checkpoints_within(delayed_instrument_song(5).get(), unlimited);
    EXPECT_NE(fired, not_fired);
    EXPECT_EQ(it_flow_length(delayed_instrument_song(1).get()), fired);
    EXPECT_EQ(it_flow_length(delayed_instrument_song(5).get()), not_fired);
}

// The channels on which a parameter of 0 reads an effect memory back (S00,
// T00): only there can the memory steer the song, and the S memory only
// where it can hold an S command that steers (a loop end, a pattern, fine
// or note delay). And those with a loop end (SBx, x above 0): elsewhere a
// loop's start and count never steer it.
struct memory_readers {
    bool s[VESK_IT_N_CHANNELS] = {};
    bool tempo[VESK_IT_N_CHANNELS] = {};
    bool loop_ends[VESK_IT_N_CHANNELS] = {};
};

memory_readers readers_of(const vesk_it_sigdata *sigdata) {
    memory_readers readers;
    bool s_steers[VESK_IT_N_CHANNELS] = {};
    for (int32_t p = 0; p < sigdata->n_patterns; ++p) {
        const vesk_it_pattern &pattern = sigdata->pattern[p];
        for (int32_t e = 0; pattern.entry && e < pattern.n_entries; ++e) {
            const vesk_it_entry &entry = pattern.entry[e];
            if (entry.channel >= VESK_IT_N_CHANNELS || !(entry.mask & VESK_IT_ENTRY_EFFECT)) continue;
            const int command = entry.effectvalue >> 4, x = entry.effectvalue & 0x0F;
            if (entry.effect == VESK_IT_S && command == 0xB && x) readers.loop_ends[entry.channel] = true;
            if (entry.effect == VESK_IT_S && ((command == 0xB && x) || command == 0xE || (command == 0x6 && x) ||
                                              command == 0xD))
                s_steers[entry.channel] = true;
            if (entry.effectvalue) continue;
            if (entry.effect == VESK_IT_S) readers.s[entry.channel] = true;
            if (entry.effect == VESK_IT_SET_SONG_TEMPO) readers.tempo[entry.channel] = true;
        }
    }
    for (int c = 0; c < VESK_IT_N_CHANNELS; ++c) readers.s[c] = readers.s[c] && s_steers[c];
    return readers;
}

// The fields of a state that say where the song stands and how it goes on;
// with readers, the effect memories only where a 0 reads them back, and the
// loops only where one can end.
std::string course_of(const vesk_it_sigrenderer *state, const memory_readers *readers = nullptr) {
    std::string text = "order " + std::to_string(state->order) + " row " + std::to_string(state->row) + " walk " +
                       std::to_string(state->walk_order) + "/" + std::to_string(state->walk_row) + " break " +
                       std::to_string(state->break_row) + " speed " + std::to_string(state->speed) + " ticks " +
                       std::to_string(state->ticks_left) + " repeats " + std::to_string(state->row_repeats) +
                       " tempo " + std::to_string(state->tempo) + " slide " + std::to_string(state->tempo_slide) +
                       " clock " + std::to_string(state->time_to_tick) + "." +
                       std::to_string(state->time_to_tick_frac) + " entry " +
                       std::to_string(state->entry_pos - state->pattern_entries) + " loops";
    for (int c = 0; c < VESK_IT_N_CHANNELS; ++c) {
        const vesk_it_channel &channel = state->channel[c];
        text += " ";
        if (!readers || readers->loop_ends[c])
            text += std::to_string(channel.loop_row) + "," + std::to_string(channel.loop_count) + "," +
                    std::to_string(channel.loop_jump_row);
        if (!readers || readers->s[c]) text += "," + std::to_string(channel.last_s);
        if (!readers || readers->tempo[c]) text += "," + std::to_string(channel.last_tempo_global_slide);
    }
    return text;
}

std::vector<std::string> checkpoint_courses(const vesk_it_sigdata *sigdata, const memory_readers *readers = nullptr) {
    std::vector<std::string> courses;
    for (const vesk_it_checkpoint *c = sigdata->checkpoint; c; c = c->next)
        courses.push_back(std::to_string(c->time) + ": " + course_of(c->sigrenderer, readers));
    return courses;
}

// Wherever the budget runs out, the run-through measures what the full
// simulation measures, and its light checkpoints stand where the full
// simulation's checkpoints do. budgets(full_work) gives the budgets to try.
template <class Budgets>
void expect_every_budget_agrees(vesk_it_sigdata *sigdata, Budgets budgets, const std::string &what) {
    const long length = it_build_checkpoints_within(sigdata, unlimited);
    const memory_readers readers = readers_of(sigdata);
    const std::vector<std::string> courses = checkpoint_courses(sigdata, &readers);
    for (int64_t budget : budgets()) {
        ASSERT_EQ(it_build_checkpoints_within(sigdata, budget), length) << what << ", budget " << budget;
        ASSERT_EQ(checkpoint_courses(sigdata, &readers), courses) << what << ", budget " << budget;
    }
}

// Budgets from first on, closer together than one tick's work, so that the
// full simulation stops at every tick of the stretch in turn: every tick of
// the rows there, the first and the last ones, delayed notes, pattern
// delays' repeats.
auto tick_by_tick(int64_t first, int count) {
    return [=] {
        std::vector<int64_t> budgets;
        for (int k = 0; k < count; ++k) budgets.push_back(first + int64_t(k) * (it_work::tick / 2 - 3));
        return budgets;
    };
}

// Rows where an event that a keyboard map drops follows one of its kind
// that plays, and rows of T00s and of notes alone that the walk takes at
// once: of several speeds, breaks or tempos in a row the last that plays
// counts, whether a pattern delay repeats the row (when every effect plays
// again) or not.
TEST(FlowWalk, OfSeveralSteeringEventsInARowTheLastThatPlaysCounts) {
    struct Case {
        const char *what;
        std::vector<Event> row;
    };
    // From row 2 on, channel 0 holds instrument 2 and channel 1 instrument
    // 1 (whose memory holds 0x70 in the second).
    auto after_instruments = [](std::vector<Event> rest, int tempo = 0) {
        std::vector<Event> events = {{2, 0, 60, 2}, {2, 1, 60, 1}};
        if (tempo) events[1] = {2, 1, 60, 1, -1, VESK_IT_SET_SONG_TEMPO, tempo};
        events.insert(events.end(), rest.begin(), rest.end());
        return events;
    };
    // Channel 1's note with instrument 2 plays nothing: its effect drops.
    // Instrument 3 plays only note 60.
    const Case cases[] = {
        {"speeds", {{2, 0, -1, 0, -1, VESK_IT_SET_SPEED, 3}, {2, 1, 60, 2, -1, VESK_IT_SET_SPEED, 1}}},
        {"speeds, repeated",
         {{2, 0, -1, 0, -1, VESK_IT_SET_SPEED, 3},
          {2, 1, 60, 2, -1, VESK_IT_SET_SPEED, 1},
          {2, 2, -1, 0, -1, VESK_IT_S, 0xE1}}},
        {"breaks", {{2, 0, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 5}, {2, 1, 60, 2, -1, VESK_IT_BREAK_TO_ROW, 12}}},
        {"tempos", {{2, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x60}, {2, 1, 60, 2, -1, VESK_IT_SET_SONG_TEMPO, 0xF0}}},
        // Channel 0's tempo memory holds 0x40 from row 1.
        {"tempo memories",
         {{2, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x90},
          {2, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {2, 0, 60, 2, -1, VESK_IT_SET_SONG_TEMPO, 0}}},
        // T00s on several channels read memories of 0x40 (channel 0), 0x90
        // (channel 2) and a slide (channel 3): the last read of each kind
        // counts, channel 0's second one among them. The pattern delay's
        // repeats find a slide in channel 0's memory, which W05 wrote.
        {"tempo memories on several channels, repeated",
         {{2, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x90},
          {2, 3, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x12},
          {3, 4, -1, 0, -1, VESK_IT_S, 0xE2},
          {3, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 3, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 0, -1, 0, -1, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x05}}},
        // Channel 2 writes its memory three times; its T00 repeats 0x50 and
        // sets the tempo last, after channel 0's T00 has read 0x40.
        {"tempo memories written in the row",
         {{3, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x50},
          {3, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 3, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x12},
          {3, 2, -1, 0, -1, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x05}}},
        // Channel 0's T00 reads 0x40 after a tempo and before a slide: it
        // sets the tempo.
        {"a tempo memory read between a tempo and a slide",
         {{3, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x50},
          {3, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 3, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x12}}},
        // Of the pattern delays a row holds, the last sets the repeats; an
        // S00 repeats its channel's, and of several S00s the last that
        // repeats one counts. In the repeats, channel 2's T00 reads what W05
        // wrote.
        {"pattern delays on several channels",
         {{3, 0, -1, 0, -1, VESK_IT_S, 0xE3}, {3, 1, -1, 0, -1, VESK_IT_S, 0xE1}}},
        {"pattern delays repeated by S00",
         {{2, 0, -1, 0, -1, VESK_IT_S, 0xE2},
          {2, 1, -1, 0, -1, VESK_IT_S, 0xE1},
          {3, 0, -1, 0, -1, VESK_IT_S, 0},
          {3, 1, -1, 0, -1, VESK_IT_S, 0},
          {3, 0, -1, 0, -1, VESK_IT_S, 0},
          {3, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x50},
          {3, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
          {3, 2, -1, 0, -1, VESK_IT_GLOBAL_VOLUME_SLIDE, 0x05}}},
        // Notes alone, on channel 0 with instrument 2 and on channel 1 with
        // instrument 1: the speed they share applies when any of them plays.
        {"one speed with notes alone",
         after_instruments({
              {3, 2, -1, 0, -1, VESK_IT_SET_SPEED, 5},
              {3, 0, 60, 0, -1, VESK_IT_SET_SPEED, 2},
              {3, 1, 61, 0, -1, VESK_IT_SET_SPEED, 2},
              {3, 0, 62, 0},
              {3, 0, 62, 0, -1, VESK_IT_SET_SPEED, 2}})},
        // T00s on notes alone: channel 1's plays and reads 0x70, channel 0's
        // (instrument 2) drop; channel 0's T00 without a note plays before
        // channel 1's.
        {"tempo memories read on notes alone",
         after_instruments({
              {3, 1, 61, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
              {3, 0, 60, 0, -1, VESK_IT_SET_SONG_TEMPO, 0}}, 0x70)},
        {"tempo memories read on notes alone and without",
         after_instruments({
              {3, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
              {3, 1, 61, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
              {3, 0, 62, 0, -1, VESK_IT_SET_SONG_TEMPO, 0}}, 0x70)},
        {"tempo memories read on notes alone after reads without",
         after_instruments({
              {3, 1, 61, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
              {3, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0},
              {3, 0, 62, 0, -1, VESK_IT_SET_SONG_TEMPO, 0}}, 0x70)},
        // Instrument 3 plays note 60 alone: the instrument without a note
        // reads the note before it, which a later note then replaces.
        {"a note read by an instrument alone",
         {{2, 0, 62, 1},
          {3, 0, 60, 0},
          {3, 0, -1, 3, -1, VESK_IT_SET_SPEED, 2},
          {3, 0, 61, 0}}},
        {"one speed with notes alone, none of which plays",
         {{2, 0, 60, 2},
          {3, 2, -1, 0, -1, VESK_IT_SET_SPEED, 5},
          {3, 0, 60, 0, -1, VESK_IT_SET_SPEED, 2},
          {3, 0, 61, 0},
          {3, 0, 62, 0, -1, VESK_IT_SET_SPEED, 2}}},
        {"one break with notes alone, repeated",
         after_instruments({
              {3, 2, -1, 0, -1, VESK_IT_S, 0xE1},
              {3, 0, 60, 0, -1, VESK_IT_BREAK_TO_ROW, 9},
              {3, 1, 61, 0, -1, VESK_IT_BREAK_TO_ROW, 9}})},
    };
    for (const Case &c : cases) {
        ModelBuilder builder;
        builder.speed(4);
        const int sample = builder.add_sample(SampleSpec::mono8(100).with_loop(0, 100));
        InstrumentSpec plays;
        plays.sample = sample;
        builder.add_instrument(plays);
        InstrumentSpec silent;
        silent.map_sample.assign(120, 0);
        builder.add_instrument(silent);
        InstrumentSpec one_note;
        one_note.map_sample.assign(120, 0);
        one_note.map_sample[60] = sample;
        builder.add_instrument(one_note);
        std::vector<Event> events = {{1, 0, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x40}};
        events.insert(events.end(), c.row.begin(), c.row.end());
        builder.add_pattern(16, events);
        builder.add_pattern(16, {{0, 3, 60, 1}});
        builder.orders({0, 1});
        ModelPtr model = builder.build();
        expect_same_length(model.get(), c.what);
        expect_every_budget_agrees(model.get(), tick_by_tick(200, 24), c.what);
    }
}

// The same song with the budget running out at every tick in turn, a note
// delay's among them: the walk must take the pending delay over.
TEST(FlowWalk, ABudgetThatRunsOutDuringANoteDelayHandsTheDelayOver) {
    for (int delay : {1, 3}) {
        ModelPtr model = delayed_instrument_song(delay);
        expect_every_budget_agrees(model.get(), [] {
            std::vector<int64_t> budgets;
            for (int64_t budget = 100; budget <= 40000; budget += 37) budgets.push_back(budget);
            return budgets;
        }, "delay " + std::to_string(delay));
    }
}

// A song that comes back to where it was: on row `row`, SB1 and an S00
// that repeats it leave the loop's count as they found it and send the walk
// back to row 0 of the same order, for two hours, the rows before it
// sliding the tempo down and up again.
ModelPtr song_that_comes_back(int row) {
    ModelBuilder builder;
    builder.speed(5).tempo(60);
    const int sample = builder.add_sample(SampleSpec::mono8(100).with_loop(0, 100));
    std::vector<Event> events = {{0, 1, 60, sample}};
    for (int r = 0; r < row; ++r) events.push_back({r, 2, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, r % 2 ? 0x13 : 0x03});
    events.push_back({row, 0, -1, 0, -1, VESK_IT_S, 0xB1});
    events.push_back({row, 0, -1, 0, -1, VESK_IT_S, 0});
    builder.add_pattern(row + 4, events);
    builder.orders({0});
    return builder.build();
}

// Past the budget the walk passes over the rounds of such a song; the
// length is the limit, and the light checkpoints stand where the full
// simulation's do.
TEST(FlowWalk, ASongThatComesBackIsWalkedRoundByRound) {
    for (int row : {0, 3}) {
        ModelPtr model = song_that_comes_back(row);
        const std::string what = "row " + std::to_string(row);
        EXPECT_EQ(it_build_checkpoints_within(model.get(), unlimited), it_runthrough_limit) << what;
        expect_same_length(model.get(), what);
        expect_every_budget_agrees(model.get(), tick_by_tick(300, 12), what);
    }
}

// A row that loops back into itself on fifteen channels at once, each
// channel's loop end of a count of its own (1 to 15), four steps a channel:
// the counts come round together only after 180180 visits, far past the two
// hours. event(c, k) makes step k of channel c; the steps come channel by
// channel, or with interleaved, step by step.
ModelPtr row_of_loops(std::function<Event(int, int)> event, bool interleaved = false, int flags = 0) {
    ModelBuilder builder;
    if (flags) builder.flags(flags);
    builder.speed(6).tempo(125);
    std::vector<Event> events;
    for (int i = 0; i < 60; ++i) events.push_back(interleaved ? event(i % 15, i / 15) : event(i / 4, i % 4));
    builder.add_pattern(4, events);
    builder.orders({0});
    return builder.build();
}

Event loop_step(int channel, int value) { return {0, channel, -1, 0, -1, VESK_IT_S, value}; }

// The same row of one loop end a channel (counts 1 to 15) in row 2 of the
// second pattern, where the first set the loops' starts: the row jumps
// back into itself, and under XM rules each visit's first jump remembers
// row 2 on its channel.
ModelPtr row_of_loops_after_starts(int flags) {
    ModelBuilder builder;
    builder.flags(flags).speed(6).tempo(125);
    std::vector<Event> starts, ends;
    for (int c = 0; c < 15; ++c) {
        starts.push_back({2, c, -1, 0, -1, VESK_IT_S, 0xB0});
        ends.push_back({2, c, -1, 0, -1, VESK_IT_S, 0xB1 + c});
    }
    builder.add_pattern(4, starts);
    builder.add_pattern(4, ends);
    builder.orders({0, 1});
    return builder.build();
}

// Loop starts on 15 channels in row 1 and loop ends of counts 1 to 15 in
// row 2, one of each a channel, after a row of nothing: the loop ends jump
// back to the row of loop starts. With s00_first, an S00 comes before each
// loop end, repeating the loop start the row before left in the memory.
ModelPtr rows_of_starts_and_ends(int flags, bool s00_first = false) {
    ModelBuilder builder;
    builder.flags(flags).speed(6).tempo(125);
    std::vector<Event> events;
    for (int c = 0; c < 15; ++c) events.push_back({1, c, -1, 0, -1, VESK_IT_S, 0xB0});
    for (int c = 0; c < 15; ++c) {
        if (s00_first) events.push_back({2, c, -1, 0, -1, VESK_IT_S, 0});
        events.push_back({2, c, -1, 0, -1, VESK_IT_S, 0xB1 + c});
    }
    builder.add_pattern(4, events);
    builder.orders({0});
    return builder.build();
}

// The walk passes over the visits of such rows with the loops kept apart,
// whether the loop starts the steps leave and the row's first jump change
// from visit to visit or not, and plays the first visit whose jump lands
// elsewhere. The length and the light checkpoints are the full
// simulation's.
TEST(FlowWalk, ARowOfLoopsThatComesBackIsWalkedAsTheFullSimulationWalksIt) {
    const auto end_of = [](int c) { return 0xB1 + c % 15; };
    const int xm = VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES;
    struct Case {
        const char *what;
        ModelPtr model;
    };
    Case cases[] = {
        {"loop ends", row_of_loops([&](int c, int) { return loop_step(c, end_of(c)); })},
        {"loop ends, interleaved", row_of_loops([&](int c, int) { return loop_step(c, end_of(c)); }, true)},
        {"an S00 first", row_of_loops([&](int c, int k) { return loop_step(c, k ? end_of(c) : 0); })},
        {"counts of two kinds", row_of_loops([&](int c, int k) { return loop_step(c, k < 2 ? end_of(c) : 0xB2); })},
        {"loop starts among the ends", row_of_loops([&](int c, int k) { return loop_step(c, k == 1 ? 0xB0 : end_of(c)); })},
        // Channel 0 always jumps first and channel 14 last, to the same row;
        // the loop starts the others leave depend on their counts.
        {"loop starts before the ends", row_of_loops([&](int c, int k) {
             return loop_step(c, k == 0 && c != 0 && c != 14 ? 0xB0 : end_of(c));
         })},
        // The same on channel 1 alone, whose three SB3 run its loop out in
        // three visits of four: the visits that end as the one before did
        // do not all do the same.
        {"one loop start that the count decides", row_of_loops([&](int c, int k) {
             return loop_step(c, c != 1 ? end_of(c) : k == 0 ? 0xB0 : 0xB3);
         })},
        // One loop end a channel: the first jump moves from visit to visit,
        // so the loops that run out after it leave loop starts past the
        // pattern's end, and the last jump lands on row 0 from either start
        // or, now and then, on row 1.
        {"one loop end each", row_of_loops([&](int c, int k) { return k ? Event{0, c} : loop_step(c, end_of(c)); })},
        // Two loop ends: SB1, whose runs out leave row 1 as its start, and
        // SBE after it. The fifteenth visit, where SBE runs out, lands on
        // row 1, the first that lands elsewhere.
        {"a jump that lands elsewhere",
         row_of_loops([&](int c, int k) { return k || c > 1 ? Event{0, c} : loop_step(c, c ? 0xBE : 0xB1); })},
        // Under XM rules the loops that run out keep their starts, and the
        // first jump from the row remembers it.
        {"loop ends, XM rules", row_of_loops([&](int c, int) { return loop_step(c, end_of(c)); }, false, xm)},
        {"one loop end each, XM rules",
         row_of_loops([&](int c, int k) { return k ? Event{0, c} : loop_step(c, end_of(c)); }, false, xm)},
        {"loop starts among the ends, XM rules",
         row_of_loops([&](int c, int k) { return loop_step(c, k == 1 ? 0xB0 : end_of(c)); }, false, xm)},
        {"loop ends on a later row", row_of_loops_after_starts(0)},
        {"loop ends on a later row, XM rules", row_of_loops_after_starts(xm)},
        // The loop starts in the row before the loop ends, one of each a
        // channel: every visit plays the two rows.
        {"loop starts in the row before", rows_of_starts_and_ends(0)},
        {"loop starts in the row before, XM rules", rows_of_starts_and_ends(xm)},
        {"loop starts in the row before, and S00 before the loop ends", rows_of_starts_and_ends(0, true)},
        // SB2 on channel 0 jumps first; on channel 1 an S00 repeats the
        // loop start row 0 left in the memory, after that jump, and SB3
        // jumps back to the start it set, past the pattern's end: to row 0.
        {"an S00 that repeats the loop start of the row before", [] {
             ModelBuilder builder;
             builder.speed(6).tempo(125);
             builder.add_pattern(4, {{0, 0, -1, 0, -1, VESK_IT_S, 0xB0},
                                     {0, 1, -1, 0, -1, VESK_IT_S, 0xB0},
                                     {1, 0, -1, 0, -1, VESK_IT_S, 0xB2},
                                     {1, 1, -1, 0, -1, VESK_IT_S, 0},
                                     {1, 1, -1, 0, -1, VESK_IT_S, 0xB3}});
             builder.orders({0});
             return builder.build();
         }()},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.model, nullptr) << c.what;
        expect_same_length(c.model.get(), c.what);
        expect_every_budget_agrees(c.model.get(), tick_by_tick(300, 12), c.what);
    }
}

// Under XM rules a loop that runs out forgets the row it last jumped from,
// and a loop that jumps back from a row before the one its channel last
// jumped from sends the song past its last order. Two loop steps on channel
// 1 in row 5 of the second pattern: a jump and a run out after it, after
// an earlier jump from row 2; or, after a break into row 6 and a jump from
// row 7 that leaves a count of 1, a run out and a jump after it. Either way
// the jumps play on, as the full simulation finds.
TEST(FlowWalk, UnderXmRulesTheRowsLoopsJumpedFromAreKeptAsTheSequencerKeepsThem) {
    struct Case {
        const char *what;
        std::vector<Event> first, second;
    };
    auto step = [](int row, int channel, int value) { return Event{row, channel, -1, 0, -1, VESK_IT_S, value}; };
    const Case cases[] = {
        {"a jump, then the loop runs out", {}, {step(2, 1, 0xB1), step(5, 1, 0xB1), step(5, 1, 0xB1)}},
        {"the loop runs out, then a jump",
         {{0, 2, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 6}},
         {step(5, 1, 0xB1), step(5, 1, 0xB1), step(7, 1, 0xB1)}},
    };
    for (const Case &c : cases) {
        ModelBuilder builder;
        builder.flags(VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES).speed(3).tempo(125);
        builder.add_pattern(8, c.first);
        builder.add_pattern(8, c.second);
        builder.orders({0, 1});
        ModelPtr model = builder.build();
        expect_same_length(model.get(), c.what);
        expect_every_budget_agrees(model.get(), tick_by_tick(0, 60), c.what);
    }
}

// Three minutes of rows with speed changes, tempo slides, pattern loops,
// pattern delays, fine delays and breaks, over an order list of 80 entries.
ModelPtr winding_song(int flags) {
    ModelBuilder builder;
    builder.flags(flags).speed(3).tempo(140);
    const int sample = builder.add_sample(SampleSpec::mono8(500).with_loop(0, 500));
    for (int p = 0; p < 3; ++p) {
        std::vector<Event> events;
        for (int row = 0; row < 64; ++row) {
            events.push_back({row, row % 4, 48 + row % 24, sample});
            if (row % 16 == 3) events.push_back({row, 4, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x13 + p});
            if (row % 16 == 9) events.push_back({row, 4, -1, 0, -1, VESK_IT_SET_SONG_TEMPO, 0x02});
            if (row == 8) events.push_back({row, 5, -1, 0, -1, VESK_IT_S, 0xB0});
            if (row == 12) events.push_back({row, 5, -1, 0, -1, VESK_IT_S, 0xB2});
            if (row == 20) events.push_back({row, 6, -1, 0, -1, VESK_IT_S, 0xE1 + p});
            if (row == 30) events.push_back({row, 6, -1, 0, -1, VESK_IT_S, 0x63});
            if (row == 40) events.push_back({row, 7, -1, 0, -1, VESK_IT_SET_SPEED, 2 + p});
            if (row == 60 && p == 1) events.push_back({row, 7, -1, 0, -1, VESK_IT_BREAK_TO_ROW, 5});
        }
        builder.add_pattern(64, events);
    }
    std::vector<int> orders;
    for (int o = 0; o < 80; ++o) orders.push_back(o % 3);
    builder.orders(orders);
    return builder.build();
}

// Past its budget the run-through takes light checkpoints: where the song
// stands in them, and where a renderer started from one stands, is what the
// full simulation gives.
TEST(FlowWalk, LightCheckpointsStandWhereTheFullSimulationDoes) {
    for (int flags : {VESK_IT_LINEAR_SLIDES, VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES}) {
        ModelPtr full = winding_song(flags), light = winding_song(flags);
        const long length = it_build_checkpoints_within(full.get(), unlimited);
        ASSERT_GT(length, seconds(150));
        // A budget of a few ticks: every checkpoint past the first is light.
        EXPECT_EQ(it_build_checkpoints_within(light.get(), 2000), length);
        const std::vector<std::string> courses = checkpoint_courses(full.get());
        ASSERT_GE(courses.size(), 6u);
        EXPECT_EQ(checkpoint_courses(light.get()), courses);
        for (const vesk_it_checkpoint *c = light->checkpoint->next; c; c = c->next) {
            for (const vesk_it_voice *voice : c->sigrenderer->voice) EXPECT_EQ(voice, nullptr);
            for (const vesk_it_channel &channel : c->sigrenderer->channel) EXPECT_EQ(channel.voice, nullptr);
        }
        for (long position : {seconds(31), seconds(75) + 1234, length - seconds(5)}) {
            StatePtr from_full(static_cast<vesk_it_sigrenderer *>(it_start_sigrenderer(nullptr, full.get(), 2, position)));
            StatePtr from_light(static_cast<vesk_it_sigrenderer *>(it_start_sigrenderer(nullptr, light.get(), 2, position)));
            ASSERT_NE(from_light, nullptr);
            EXPECT_EQ(course_of(from_light.get()), course_of(from_full.get())) << position;
            // Notes start again with the rows played after the checkpoint.
            int voices = 0;
            for (const vesk_it_channel &channel : from_light->channel) voices += channel.voice != nullptr;
            EXPECT_GT(voices, 0) << position;
        }
    }
}

// Random songs built from everything that steers a song: speeds (0 too),
// jumps, breaks, pattern loops and delays, fine delays, note delays, the S
// memory, tempos and slides with their memory shared with W, under IT and
// XM rules, with instruments whose keyboard maps leave notes unplayed.
class RandomSongs : public ::testing::TestWithParam<int> {};

// With `loops`, most events are pattern loops and S00s, on channels 0 to 3
// without any other S command, so that rows hold runs of loops on several
// channels at once; channel 4 keeps every S command.
ModelPtr random_song(std::mt19937 &random, int flags, bool loops = false) {
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    ModelBuilder builder;
    builder.flags(flags).speed(pick(0, 30) == 0 ? 0 : pick(1, 8)).tempo(pick(0, 6) == 0 ? pick(1, 40) : pick(32, 255));
    const int sample = builder.add_sample(SampleSpec::mono8(200).with_loop(0, 200));
    if (pick(0, 1)) {
        InstrumentSpec mapped;
        mapped.sample = sample;
        mapped.map_sample.assign(120, sample);
        for (int note = 0; note < 120; note += pick(1, 6)) mapped.map_sample[note] = 0;
        builder.add_instrument(mapped);
        InstrumentSpec plain;
        plain.sample = sample;
        builder.add_instrument(plain);
    }
    const int n_patterns = pick(1, 4);
    for (int p = 0; p < n_patterns; ++p) {
        const int rows = pick(1, 24);
        std::vector<Event> events;
        const int n_events = pick(0, rows * (loops ? 8 : 4));
        for (int e = 0; e < n_events; ++e) {
            Event event;
            event.row = pick(0, rows - 1);
            // Few channels, so that rows often hold several events of one.
            event.channel = pick(0, 4);
            if (pick(0, 2) == 0) event.note = pick(0, 3) == 0 ? pick(118, 121) : pick(0, 119);
            if (pick(0, 2) == 0) event.instrument = pick(0, 3);
            if (loops && event.channel < 4 && pick(0, 3)) {
                static const int commands[] = {0x00, 0x00, 0xB0, 0xB1, 0xB2, 0xB3, 0x80};
                event.effect = VESK_IT_S;
                event.value = commands[pick(0, 6)];
                events.push_back(event);
                continue;
            }
            switch (pick(0, 9)) {
            case 0: event.effect = VESK_IT_SET_SPEED; event.value = pick(0, 6) ? pick(1, 7) : 0; break;
            case 1: event.effect = VESK_IT_JUMP_TO_ORDER; event.value = pick(0, 6); break;
            case 2: event.effect = VESK_IT_BREAK_TO_ROW; event.value = pick(0, 30); break;
            case 3: {
                static const int commands[] = {0x00, 0xB0, 0xB1, 0xB2, 0xB3, 0xE1, 0xE3, 0x62, 0x6F, 0xD1,
                                               0xD2, 0xD5, 0xC1, 0x31, 0x80, 0x60, 0x70, 0x73, 0xC0, 0x00};
                event.effect = VESK_IT_S;
                event.value = commands[pick(0, 19)];
                break;
            }
            case 4:
            case 5: {
                static const int tempos[] = {0x00, 0x03, 0x0F, 0x12, 0x1F, 0x20, 0x40, 0x90, 0xFF};
                event.effect = VESK_IT_SET_SONG_TEMPO;
                event.value = tempos[pick(0, 8)];
                break;
            }
            case 6: event.effect = VESK_IT_GLOBAL_VOLUME_SLIDE; event.value = pick(0, 3) ? pick(1, 0x1F) : 0; break;
            case 8: event.effect = VESK_IT_MIDI_MACRO; event.value = pick(0, 255); break;
            case 7: event.effect = VESK_IT_VOLUME_SLIDE; event.value = pick(0, 255); break;
            default: break;
            }
            events.push_back(event);
        }
        std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.row < b.row; });
        builder.add_pattern(rows, events);
    }
    std::vector<int> orders;
    const int n_orders = pick(1, 7);
    for (int o = 0; o < n_orders; ++o) {
        const int choice = pick(0, 9);
        orders.push_back(choice == 0 ? 254 : choice == 1 ? 255 : pick(0, n_patterns));
    }
    orders[0] = pick(0, n_patterns - 1);
    builder.orders(orders).restart_position(pick(0, n_orders));
    return builder.build();
}

// Every real module, with the budget running out at each tick of some
// rows near its start and of some rows a little later.
TEST(FlowWalk, EveryBudgetOnARealModuleMeasuresItsLength) {
    vesk_register_stdfiles();
    for (const auto &path : modules_in(VESK_CORPUS_DIR)) {
        KivPtr music(load_any(path, true));
        vesk_it_sigdata *sigdata = kiv_get_it_sigdata(music.get());
        ASSERT_NE(sigdata, nullptr) << path;
        for (int64_t first : {int64_t(3000), int64_t(200000)})
            expect_every_budget_agrees(sigdata, tick_by_tick(first, 40), path.filename().string());
    }
}

void expect_random_songs_agree(int seed, bool loops, int songs) {
    std::mt19937 random(static_cast<unsigned>(seed));
    static const int rule_sets[] = {0, VESK_IT_LINEAR_SLIDES, VESK_IT_XM_MODE | VESK_IT_LINEAR_SLIDES,
                                    VESK_IT_XM_MODE | VESK_IT_MOD_MODE, VESK_IT_OLD_EFFECTS};
    for (int song = 0; song < songs; ++song) {
        const int flags = rule_sets[song % 5];
        ModelPtr model = random_song(random, flags, loops);
        ASSERT_NE(model, nullptr);
        const std::string what = "seed " + std::to_string(seed) + " song " + std::to_string(song);
        expect_same_length(model.get(), what);
        // Sixteen ticks in a row cover every tick of a row at the speeds
        // these songs take (8 at most).
        expect_every_budget_agrees(model.get(), tick_by_tick(std::uniform_int_distribution<int>(0, 4000)(random), 16),
                                   what);
    }
}

TEST_P(RandomSongs, FlowWalkAgreesWithTheFullSimulation) { expect_random_songs_agree(GetParam(), false, 25); }

TEST_P(RandomSongs, FlowWalkAgreesWithTheFullSimulationOnSongsOfLoops) { expect_random_songs_agree(GetParam(), true, 10); }

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSongs, ::testing::Range(1, 9));

}  // namespace
}  // namespace vesk::test
