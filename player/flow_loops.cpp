// Groups of loops (flow_loops.h): the outcome of a channel's steps, and the
// walk's scan of a group and its pass over the visits of a row of loops.
#include "player/flow_loops.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "player/course.h"
#include "player/internal.h"

namespace vesk {

flow_loop_outcome flow_program_outcome(const flow_loop_program &program, const flow_loop_member *members,
                                       const uint16_t *steps, unsigned char count, unsigned char memory, bool xm) {
    flow_loop_outcome outcome{INT16_MAX, -1, -1, -1, -1, -1, count, 0};
    for (uint32_t i = 0; i < program.members; ++i) {
        const flow_loop_member &member = members[program.first_member + i];
        const unsigned char command = member.command ? member.command : memory;
        if (it_s_role_of(command) != it_s_role::pattern_loop) continue;
        auto place = [&](int step) { return static_cast<int16_t>(steps[member.first_step + step]); };
        if ((command & 0x0F) == 0) {
            // Each of a loop start's steps sets the start: the last counts.
            outcome.last_set = place(member.steps - 1);
            outcome.starts |= flow_last_set_starts;
            continue;
        }
        const it_loop_steps done = it_pattern_loop_steps(outcome.count, command & 0x0F, member.steps);
        outcome.count = done.count;
        if (done.first_jump >= 0 && outcome.first_jump == INT16_MAX) outcome.first_jump = place(done.first_jump);
        if (done.last_jump >= 0) {
            outcome.last_jump = place(done.last_jump);
            if (done.run_out_before_last_jump >= 0 && !xm) {
                outcome.set_before_last_jump = place(done.run_out_before_last_jump);
                outcome.starts &= ~flow_set_before_starts;
            } else {
                // What the members before set.
                outcome.set_before_last_jump = outcome.last_set;
                const bool starts = outcome.starts & flow_last_set_starts;
                outcome.starts = static_cast<unsigned char>((outcome.starts & ~flow_set_before_starts) |
                                                            (starts ? flow_set_before_starts : 0));
            }
        }
        if (done.last_run_out < 0) continue;
        if (outcome.first_run_out < 0) outcome.first_run_out = place(done.first_run_out);
        outcome.last_run_out = place(done.last_run_out);
        // Under XM rules a loop that runs out leaves its start as it was.
        if (!xm) {
            outcome.last_set = place(done.last_run_out);
            outcome.starts &= ~flow_last_set_starts;
        }
    }
    return outcome;
}

namespace {

// The loop start that a step at `at` of a group of loops sets, a loop start
// (SB0) or a loop end that runs out, on `row` where the group's first jump
// is at first_jump: from there on the walk stands at after_first.
auto flow_loop_start_setter(int32_t row, int first_jump, int32_t after_first) {
    return [=](int at, bool start) { return it_loop_start_set(at < first_jump ? row : after_first, start); };
}

// The walk's part of groups of loops, under the summary's rules.
struct group_walk {
    const it_flow_summary &summary;
    const bool xm;  // XM rules

    // One scan of a group: each program's outcome, and what they do
    // together.
    struct loop_scan {
        const flow_loop_outcome *done[VESK_IT_N_CHANNELS];
        flow_loop_outcome worked_out[VESK_IT_N_CHANNELS];
        int first_jump = INT16_MAX;
        int first_jumper = -1;
        flow_loop_scan_result result;
    };

    // The loop start that a step of a group at `row` sets, once the first
    // jump is known: from there on the walk stands at the new-pattern
    // request under IT rules; under XM rules the first jump from a row
    // (rather than from a request) makes its own request.
    auto loop_start_setter(int32_t row, int first_jump) const {
        const bool from_row = row <= it_most_pattern_rows;
        const int32_t after_first = !xm ? it_new_pattern_request : from_row ? it_xm_new_pattern_request : row;
        return flow_loop_start_setter(row, first_jump, after_first);
    }

    // A group of loops in the scan, as its steps one by one would go. The
    // counts go their own way, channel by channel; the loop starts that the
    // steps set read the walk's row, which stays the row until the first
    // step that jumps; and the row the scan jumps back to is the loop start
    // that the last step that jumps finds. Each program touches its own
    // channel alone, so all of them are read first (read_loops: their
    // outcomes, the first and the last jump among them, and where the scan
    // sends the walk), and written after (write_loops). Loops are the
    // group's channels' bookkeeping, program by program: in the state's
    // channels (channel_loops) or apart (apart_loops).
    template <class Loops>
    void read_loops(const flow_loop_program *programs, int n, Loops &loops, int32_t row, loop_scan &scan) const {
        int first_jump = INT16_MAX, last_jump = -1;
        for (int k = 0; k < n; ++k) {
            const flow_loop_outcome *outcome = loops.outcome(k);
            if (!outcome) [[unlikely]] {
                scan.worked_out[k] = flow_program_outcome(programs[k], summary.loop_members, summary.loop_steps,
                                                          loops.count(k), loops.last_s(k), xm);
                outcome = &scan.worked_out[k];
            }
            scan.done[k] = outcome;
            first_jump = std::min<int>(first_jump, outcome->first_jump);
            last_jump = std::max<int>(last_jump, outcome->last_jump);
        }
        scan.first_jump = first_jump;
        if (last_jump < 0) {
            scan.first_jumper = -1;
            scan.result = {};
            return;
        }
        // Each step has its own place, so one program makes the first jump
        // and one the last: mostly the last program, whose steps come last.
        int last_jumper = n - 1;
        while (scan.done[last_jumper]->last_jump != last_jump) --last_jumper;
        int first_jumper = 0;
        if (xm)
            while (scan.done[first_jumper]->first_jump != first_jump) ++first_jumper;
        finish_loop_scan(loops, row, scan, last_jumper, first_jumper);
    }

    // What a scan whose steps jump does, from the program that makes the
    // last jump and, under XM rules, the one that makes the first.
    template <class Loops>
    void finish_loop_scan(Loops &loops, int32_t row, loop_scan &scan, int last_jumper, int first_jumper) const {
        const int first_jump = scan.first_jump;
        flow_loop_scan_result &result = scan.result;
        result = {};
        scan.first_jumper = -1;
        result.jumped = true;
        const flow_loop_outcome &outcome = *scan.done[last_jumper];
        const int before = outcome.set_before_last_jump;
        const bool starts = outcome.starts & flow_set_before_starts;
        result.target = before >= 0 ? loop_start_setter(row, first_jump)(before, starts) : loops.loop_row(last_jumper);
        if (!xm) {
            result.sets_walk = true;
            result.walk_order = it_replay_order;
            result.walk_row = it_new_pattern_request;
            return;
        }
        // Under XM rules, the first jump from a row sends the walk on to the
        // same order, or past the last one if its channel last jumped from a
        // later row (a loop that ran out before forgets that row).
        scan.first_jumper = first_jumper;
        if (row > it_most_pattern_rows) return;
        const flow_loop_outcome &first = *scan.done[first_jumper];
        const int jumped_from =
            first.first_run_out >= 0 && first.first_run_out < first_jump ? 0 : loops.jump_row(first_jumper);
        result.sets_walk = true;
        result.walk_order = row >= jumped_from ? it_replay_order : it_past_last_order;
        result.walk_row = it_xm_new_pattern_request;
    }

    // Under XM rules, the row jumped from that the first jump from `row`
    // remembers on its channel: none if its loop runs out later in the row.
    static unsigned char first_jump_row(const flow_loop_outcome &outcome, int first_jump, int32_t row) {
        return outcome.last_run_out > first_jump ? 0 : static_cast<unsigned char>(row);
    }

    template <class Loops>
    void write_loops(const flow_loop_program *programs, int n, Loops &loops, int32_t row,
                     const loop_scan &scan) const {
        const auto set_at = loop_start_setter(row, scan.first_jump);
        const bool from_row = row <= it_most_pattern_rows;
        for (int k = 0; k < n; ++k) {
            // The outcome's fields, read before the loops are written (their
            // bytes could alias them).
            const flow_loop_outcome &outcome = *scan.done[k];
            const unsigned char count = outcome.count, starts = outcome.starts;
            const int last_set = outcome.last_set, last_run_out = outcome.last_run_out;
            const unsigned char command = programs[k].last_command;
            loops.count(k) = count;
            if (command) loops.last_s(k) = command;
            if (last_set >= 0) loops.loop_row(k) = set_at(last_set, starts & flow_last_set_starts);
            if (!xm) continue;
            // Under XM rules a loop that runs out forgets the row it last
            // jumped from; the first jump from a row remembers the row,
            // unless its loop runs out later in the row.
            if (k == scan.first_jumper && from_row)
                loops.jump_row(k) = first_jump_row(outcome, scan.first_jump, row);
            else if (last_run_out >= 0)
                loops.jump_row(k) = 0;
        }
    }

    // The group's channels in the state.
    struct channel_loops {
        vesk_it_channel *channels;
        const flow_loop_program *programs;
        const flow_loop_outcome *outcomes;  // the summary's
        vesk_it_channel &of(int k) const { return channels[programs[k].channel]; }
        // The outcome of a program's steps from its table, or null where that
        // does not hold.
        const flow_loop_outcome *outcome(int k) const {
            const vesk_it_channel &channel = of(k);
            const unsigned char count = channel.loop_count;
            return flow_tabled_for(programs[k], count, channel.last_s) ? &outcomes[programs[k].outcomes + count]
                                                                       : nullptr;
        }
        unsigned char &count(int k) const { return of(k).loop_count; }
        unsigned char &last_s(int k) const { return of(k).last_s; }
        unsigned char &loop_row(int k) const { return of(k).loop_row; }
        unsigned char &jump_row(int k) const { return of(k).loop_jump_row; }
    };

    // The same apart from the state, packed by program, with each
    // program's table, which holds for all of its counts.
    struct apart_loops {
        const flow_loop_outcome *tables[VESK_IT_N_CHANNELS];
        unsigned char counts[VESK_IT_N_CHANNELS], memories[VESK_IT_N_CHANNELS];
        unsigned char loop_rows[VESK_IT_N_CHANNELS], jump_rows[VESK_IT_N_CHANNELS];
        const flow_loop_outcome *outcome(int k) const { return tables[k] + counts[k]; }
        unsigned char &count(int k) { return counts[k]; }
        unsigned char &last_s(int k) { return memories[k]; }
        unsigned char &loop_row(int k) { return loop_rows[k]; }
        unsigned char &jump_row(int k) { return jump_rows[k]; }
    };

    flow_loop_scan_result scan_group(vesk_it_sigrenderer *state, const flow_record &record) const {
        const flow_loop_program *programs = summary.loop_programs + record.entry_offset;
        summary.work_out_loops(record);
        channel_loops loops{state->channel, programs, summary.loop_outcomes};
        loop_scan scan;
        const int32_t row = state->walk_row;
        read_loops(programs, record.member_count, loops, row, scan);
        write_loops(programs, record.member_count, loops, row, scan);
        return scan.result;
    }

    // flow_walk_loop_visits, with the loops kept apart from the state while
    // the visits last. They are taken one by one until every program's
    // count has come onto its cycle (at most 17 of them: the memory a
    // program leaves holds from its first visit on, and 16 counts give
    // cycles of at most 16); from there each program's outcomes repeat with
    // its cycle, and the programs of one cycle length are taken together
    // (phase_visits).
    int64_t walk_loop_visits(vesk_it_sigrenderer *state, const flow_record &group, int32_t row, int64_t visits,
                             const flow_loop_scan_result &reference, const flow_loop_round &round) const {
        const flow_loop_program *programs = summary.loop_programs + group.entry_offset;
        const int n = group.member_count;
        int given[VESK_IT_N_CHANNELS], given_memory[VESK_IT_N_CHANNELS];
        if (!round_starts(programs, n, round, given, given_memory)) return 0;
        const int32_t landing = round.n_starts ? round.rows[0] : row;
        const channel_loops in_state{state->channel, programs, summary.loop_outcomes};
        apart_loops loops{};
        // The tables of the programs whose table in the summary does not
        // hold for the memory they find.
        flow_loop_outcome worked_out[VESK_IT_N_CHANNELS][flow_loop_counts];
        for (int k = 0; k < n; ++k) {
            // The memory a program's steps find in every visit: the one the
            // round's rows of loop starts leave, or else the one it leaves
            // itself, which the last visit left.
            const flow_loop_program &program = programs[k];
            const unsigned char held = in_state.last_s(k);
            const unsigned char memory = given_memory[k] >= 0 ? static_cast<unsigned char>(given_memory[k]) : held;
            const unsigned char left = program.last_command ? program.last_command : memory;
            if ((given_memory[k] < 0 && left != memory) || in_state.count(k) >= flow_loop_counts) return 0;
            if (flow_tabled_for(program, 0, memory)) {
                loops.tables[k] = &summary.loop_outcomes[program.outcomes];
            } else {
                for (int count = 0; count < flow_loop_counts; ++count)
                    worked_out[k][count] = flow_program_outcome(program, summary.loop_members, summary.loop_steps,
                                                                 static_cast<unsigned char>(count), memory, xm);
                loops.tables[k] = worked_out[k];
            }
            loops.counts[k] = in_state.count(k);
            loops.memories[k] = in_state.last_s(k);
            loops.loop_rows[k] = in_state.loop_row(k);
            loops.jump_rows[k] = in_state.jump_row(k);
        }
        const int32_t n_rows = state->sigdata->pattern[it_bookkeeping(state).pattern].n_rows;
        // Each visit enters the row on the request, counted up as the tick
        // does, that the one before left.
        const bool resets = it_request_resets_loops(reference.walk_row + 1);
        loop_scan scan;
        int64_t passed = 0;
        unsigned char target = 0;  // the last visit's
        // Whether a visit whose scan is read comes back to the round.
        auto comes_back = [&](const flow_loop_scan_result &result) {
            return result.jumped && result.sets_walk && result.walk_order == reference.walk_order &&
                   result.walk_row == reference.walk_row && it_entered_row(result.target, n_rows) == landing;
        };
        loop_cycles cycles;
        while (passed < visits) {
            // From the first visit on the memories hold, and the cycles can
            // be looked for.
            if (passed > 0 && cycles.find(loops, n)) {
                passed += phase_visits(loops, n, row, cycles, given, scan, visits - passed, comes_back, target);
                // The entries before the visits reset the rows jumped from,
                // if that request does; the scan writes them only under XM
                // rules, whose request keeps them.
                if (passed > 0 && resets) std::memset(loops.jump_rows, 0, sizeof loops.jump_rows);
                break;
            }
            // The round's rows of loop starts come first.
            unsigned char starts_before[VESK_IT_N_CHANNELS];
            std::memcpy(starts_before, loops.loop_rows, sizeof starts_before);
            for (int k = 0; k < n; ++k)
                if (given[k] >= 0) loops.loop_rows[k] = static_cast<unsigned char>(given[k]);
            read_loops(programs, n, loops, row, scan);
            if (!comes_back(scan.result)) {
                std::memcpy(loops.loop_rows, starts_before, sizeof starts_before);
                break;
            }
            // The entry before the visit reset the rows jumped from, if that
            // request does: the scan reads them only under XM rules, whose
            // request keeps them.
            if (resets) std::memset(loops.jump_rows, 0, sizeof loops.jump_rows);
            write_loops(programs, n, loops, row, scan);
            target = scan.result.target;
            ++passed;
        }
        if (passed == 0) return 0;
        for (int k = 0; k < n; ++k) {
            in_state.count(k) = loops.counts[k];
            in_state.last_s(k) = loops.memories[k];
            in_state.loop_row(k) = loops.loop_rows[k];
            in_state.jump_row(k) = loops.jump_rows[k];
        }
        state->break_row = target;
        return passed;
    }

    // The loop start and the S memory that the round's rows of loop starts
    // give each program's channel before every visit, or -1: those of the
    // last of their steps on the channel, which no jump comes before in its
    // row. False where such a row's table does not hold.
    bool round_starts(const flow_loop_program *programs, int n, const flow_loop_round &round, int *given,
                      int *given_memory) const {
        int starts_of[VESK_IT_N_CHANNELS], memory_of[VESK_IT_N_CHANNELS];
        std::fill(std::begin(starts_of), std::end(starts_of), -1);
        std::fill(std::begin(memory_of), std::end(memory_of), -1);
        for (int i = 0; i < round.n_starts; ++i) {
            const flow_record &starts = *round.starts[i];
            summary.work_out_loops(starts);
            const auto set_at = loop_start_setter(round.rows[i], INT16_MAX);
            for (int p = 0; p < starts.member_count; ++p) {
                const flow_loop_program &program = summary.loop_programs[starts.entry_offset + p];
                if (!program.tabled) return false;
                // Loop starts do the same from every count.
                const flow_loop_outcome &o = summary.loop_outcomes[program.outcomes];
                if (o.last_set >= 0) starts_of[program.channel] = set_at(o.last_set, o.starts & flow_last_set_starts);
                memory_of[program.channel] = program.last_command;
            }
        }
        for (int k = 0; k < n; ++k) {
            given[k] = starts_of[programs[k].channel];
            given_memory[k] = memory_of[programs[k].channel];
        }
        return true;
    }

    // Each program's cycle of counts, once every count is on it.
    struct loop_cycles {
        int period[VESK_IT_N_CHANNELS];
        unsigned char counts[VESK_IT_N_CHANNELS][flow_loop_counts];  // from the current one on

        // Program k's outcome at phase j of its cycle.
        const flow_loop_outcome &outcome(const apart_loops &loops, int k, int j) const {
            return loops.tables[k][counts[k][j]];
        }

        // Whether every program's count is on its cycle: the counts from it
        // come back to it within 16 visits.
        bool find(const apart_loops &loops, int n) {
            for (int k = 0; k < n; ++k) {
                unsigned char count = loops.counts[k];
                period[k] = 0;
                for (int j = 0; j < flow_loop_counts && !period[k]; ++j) {
                    counts[k][j] = count;
                    count = loops.tables[k][count].count;
                    if (count == loops.counts[k]) period[k] = j + 1;
                }
                if (!period[k]) return false;
            }
            return true;
        }
    };

    // Visits from the cycles on, up to `visits`, while each comes back to
    // the row (comes_back); returns how many. The programs of each cycle
    // length p are one block, which goes round p phases; each phase has the
    // block's first and last jump and which of its programs made them. A
    // visit takes the first and the last jump over the blocks, so that it
    // costs what the blocks are, not the programs: what the programs write
    // is found where it is read (cycle_loops), and written once the run
    // ends.
    template <class ComesBack>
    int64_t phase_visits(apart_loops &loops, int n, int32_t row, const loop_cycles &cycles, const int *given,
                         loop_scan &scan, int64_t visits, ComesBack &comes_back, unsigned char &target) const {
        struct phase {
            int16_t first_jump, last_jump;
            unsigned char first_jumper, last_jumper;
        };
        struct block {
            int period, at;
            int first_phase;  // in phases
        };
        block blocks[flow_loop_counts];
        phase phases[flow_loop_counts * (flow_loop_counts + 1) / 2];
        int n_blocks = 0, n_phases = 0;
        for (int p = 1; p <= flow_loop_counts; ++p) {
            bool any = false;
            for (int k = 0; k < n; ++k) any = any || cycles.period[k] == p;
            if (!any) continue;
            blocks[n_blocks++] = {p, 0, n_phases};
            for (int j = 0; j < p; ++j) {
                phase &ph = phases[n_phases++];
                ph = {INT16_MAX, -1, 0, 0};
                for (int k = 0; k < n; ++k) {
                    if (cycles.period[k] != p) continue;
                    const flow_loop_outcome &o = cycles.outcome(loops, k, j);
                    if (o.first_jump < ph.first_jump) {
                        ph.first_jump = o.first_jump;
                        ph.first_jumper = static_cast<unsigned char>(k);
                    }
                    if (o.last_jump > ph.last_jump) {
                        ph.last_jump = o.last_jump;
                        ph.last_jumper = static_cast<unsigned char>(k);
                    }
                }
            }
        }
        cycle_loops lazy(*this, loops, cycles, given, n, row);
        int64_t v = 0;
        for (; v < visits; ++v) {
            int first_jump = INT16_MAX, last_jump = -1, first_jumper = 0, last_jumper = 0;
            for (int i = 0; i < n_blocks; ++i) {
                const phase &ph = phases[blocks[i].first_phase + blocks[i].at];
                if (ph.first_jump < first_jump) {
                    first_jump = ph.first_jump;
                    first_jumper = ph.first_jumper;
                }
                if (ph.last_jump > last_jump) {
                    last_jump = ph.last_jump;
                    last_jumper = ph.last_jumper;
                }
            }
            if (last_jump < 0) break;
            lazy.visit = v;
            scan.first_jump = first_jump;
            scan.done[last_jumper] = &cycles.outcome(loops, last_jumper, lazy.phase_of(last_jumper));
            scan.done[first_jumper] = &cycles.outcome(loops, first_jumper, lazy.phase_of(first_jumper));
            finish_loop_scan(lazy, row, scan, last_jumper, first_jumper);
            if (!comes_back(scan.result)) break;
            lazy.took(first_jump, scan.first_jumper);
            target = scan.result.target;
            for (int i = 0; i < n_blocks; ++i) {
                block &b = blocks[i];
                b.at = b.at + 1 == b.period ? 0 : b.at + 1;
            }
        }
        lazy.visit = v;
        lazy.ended = true;
        for (int k = 0; k < n; ++k) {
            const unsigned char start = lazy.loop_row(k), jumped_from = lazy.jump_row(k);
            loops.loop_rows[k] = start;
            loops.jump_rows[k] = jumped_from;
            loops.counts[k] = cycles.counts[k][lazy.phase_of(k)];
        }
        return v;
    }

    // The loop starts and the rows jumped from of a run of visits by
    // cycles (phase_visits), found where they are read: each program's is
    // the one its last visit that wrote it left, or the one the run found.
    // That visit comes from the program's phase; the loop start it set read
    // that visit's first jump, which is kept for the last 16 visits (no
    // cycle is longer), and under XM rules the row jumped from is also the
    // one that the last visit whose first jump the program made left.
    struct cycle_loops {
        const group_walk &course;
        const apart_loops &found;  // as the run found them
        const loop_cycles &cycles;
        const int *given;  // by the round's rows of loop starts (round_starts)
        const int32_t row;
        int64_t visit = 0;  // the visit at hand, from the run's start
        bool ended = false;  // the run has ended: `visit` is the one that did not come
        int16_t first_jumps[flow_loop_counts] = {};  // by visit % 16
        // Visits back from each phase to the last that sets a loop start,
        // or that runs a loop out under XM rules: 0 for none.
        unsigned char sets_back[VESK_IT_N_CHANNELS][flow_loop_counts];
        unsigned char runs_out_back[VESK_IT_N_CHANNELS][flow_loop_counts];
        int64_t first_jumped[VESK_IT_N_CHANNELS];  // -1 for none in the run
        unsigned char jumped_from[VESK_IT_N_CHANNELS];

        cycle_loops(const group_walk &course_, const apart_loops &found_, const loop_cycles &cycles_,
                    const int *given_, int n, int32_t row_)
            : course(course_), found(found_), cycles(cycles_), given(given_), row(row_) {
            for (int k = 0; k < n; ++k) {
                const int p = cycles.period[k];
                first_jumped[k] = -1;
                jumped_from[k] = 0;
                for (int j = 0; j < p; ++j) {
                    sets_back[k][j] = runs_out_back[k][j] = 0;
                    for (int back = p; back >= 1; --back) {
                        const flow_loop_outcome &o = cycles.outcome(found, k, (j - back + p) % p);
                        if (o.last_set >= 0) sets_back[k][j] = static_cast<unsigned char>(back);
                        if (course.xm && o.last_run_out >= 0) runs_out_back[k][j] = static_cast<unsigned char>(back);
                    }
                }
            }
        }

        int phase_of(int k) const { return static_cast<int>(visit % cycles.period[k]); }

        // The visit before this one that a phase's distance back gives, or
        // -1 where there is none in the run.
        int64_t back_from(unsigned char back) const { return back == 0 || back > visit ? -1 : visit - back; }

        unsigned char loop_row(int k) const {
            const int64_t set = back_from(sets_back[k][phase_of(k)]);
            // The round's rows of loop starts give it before each visit's
            // scan: during a visit it is theirs, and once the run has ended
            // too, unless the last visit's own step set one after them.
            const bool theirs = !ended || (visit > 0 && set != visit - 1);
            if (given[k] >= 0 && theirs) return static_cast<unsigned char>(given[k]);
            if (set < 0) return found.loop_rows[k];
            const flow_loop_outcome &o = cycles.outcome(found, k, static_cast<int>(set % cycles.period[k]));
            const int first_jump = first_jumps[set % flow_loop_counts];
            return course.loop_start_setter(row, first_jump)(o.last_set, o.starts & flow_last_set_starts);
        }

        unsigned char jump_row(int k) const {
            const int64_t ran_out = back_from(runs_out_back[k][phase_of(k)]);
            // A first jump's row holds over a run out in the same visit.
            if (first_jumped[k] >= 0 && first_jumped[k] >= ran_out) return jumped_from[k];
            return ran_out >= 0 ? 0 : found.jump_rows[k];
        }

        // The visit at hand is taken: its first jump, and under XM rules
        // the program that made it (first_jumper; -1 under IT rules).
        void took(int first_jump, int first_jumper) {
            first_jumps[visit % flow_loop_counts] = static_cast<int16_t>(first_jump);
            if (first_jumper < 0 || row > it_most_pattern_rows) return;
            first_jumped[first_jumper] = visit;
            jumped_from[first_jumper] = first_jump_row(
                cycles.outcome(found, first_jumper, phase_of(first_jumper)), first_jump, row);
        }
    };
};

}  // namespace

flow_loop_scan_result flow_scan_loops(const it_flow_summary &summary, vesk_it_sigrenderer *state,
                                      const flow_record &group) {
    return group_walk{summary, summary.xm}.scan_group(state, group);
}

int32_t flow_landing_row(const vesk_it_sigrenderer *state, unsigned char target) {
    return it_entered_row(target, state->sigdata->pattern[it_bookkeeping(state).pattern].n_rows);
}

int64_t flow_walk_loop_visits(const it_flow_summary &summary, vesk_it_sigrenderer *state, const flow_record &group,
                              int32_t row, int64_t visits, const flow_loop_scan_result &reference,
                              const flow_loop_round &round) {
    return group_walk{summary, summary.xm}.walk_loop_visits(state, group, row, visits, reference, round);
}

bool flow_loop_starts_only(const it_flow_summary &summary, const flow_record &group) {
    for (int k = 0; k < group.member_count; ++k) {
        const flow_loop_program &program = summary.loop_programs[group.entry_offset + k];
        for (uint32_t m = 0; m < program.members; ++m) {
            const unsigned char command = summary.loop_members[program.first_member + m].command;
            if (command == 0 || it_s_role_of(command) != it_s_role::pattern_loop || (command & 0x0F) != 0) return false;
        }
    }
    return true;
}

}  // namespace vesk
