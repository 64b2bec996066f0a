// Groups of loops in the flow summary and walk: what one channel's steps in
// a group do from each count they can find (the summary's tables), and the
// walk's part: a group's scan, and the visits of a row of loops that the
// walk passes over one by one or by the counts' cycles. See flow_loops.cpp.
#pragma once

#include <cstdint>

#include "player/flow.h"

namespace vesk {

// The counts a loop end can find: 0, or what an SBx set it to and its steps
// left.
constexpr int flow_loop_counts = 16;


// What a program's steps do from `count`, where its first member repeats an
// S memory that holds `memory`, under XM rules or IT rules: its members'
// steps one after the other.
flow_loop_outcome flow_program_outcome(const flow_loop_program &program, const flow_loop_member *members,
                                       const uint16_t *steps, unsigned char count, unsigned char memory, bool xm);

// Whether a program's table holds for the count and memory it finds.
inline bool flow_tabled_for(const flow_loop_program &program, unsigned char count, unsigned char memory) {
    return program.tabled && count < flow_loop_counts && (!program.memory || memory == program.memory);
}

// What a scan of a group of loops does besides the loops' own
// bookkeeping: whether a step jumps back, the loop start the last jump
// finds, and where the scan sends the walk (sets_walk: under IT rules
// any jump does, under XM rules the first jump from a row).
struct flow_loop_scan_result {
    bool jumped = false;
    bool sets_walk = false;
    unsigned char target = 0;
    int32_t walk_order = 0, walk_row = 0;
};

// Whether a group's steps are all loop starts (SB0, not a repeat of the S
// memory): none of them jumps, and what they set is the same whatever the
// counts.
bool flow_loop_starts_only(const it_flow_summary &summary, const flow_record &group);

// The rows of loop starts alone (flow_loop_starts_only) that a round of
// visits plays before its row of loops, in order, and the rows they stand
// on: the row of loops' jump lands on the first. Without them the round is
// the row of loops alone.
constexpr int flow_most_round_starts = 4;
struct flow_loop_round {
    int n_starts = 0;
    const flow_record *starts[flow_most_round_starts] = {};
    int32_t rows[flow_most_round_starts] = {};
};

// A group of loops in the row scan: its programs' steps as one by one they
// would go, on the state's channels. Returns what the scan does besides,
// which the caller applies.
flow_loop_scan_result flow_scan_loops(const it_flow_summary &summary, vesk_it_sigrenderer *state,
                                      const flow_record &group);

// The row of the pattern the walk stands in that a jump back to `target`
// lands on.
int32_t flow_landing_row(const vesk_it_sigrenderer *state, unsigned char target);

// A row that holds `group` and nothing else for the scan, played on `row`
// over and over from the state at the row boundary after a visit, which
// left it as the one before did but for the loops: its visits, each after
// the round's rows of loop starts. Up to `visits` of them, each of which
// must send the walk
// where the reference (the last visit's scan) sent it, back to the round's
// first row; the first that does not ends the run. Returns the visits
// passed over, and leaves the state as they leave it.
int64_t flow_walk_loop_visits(const it_flow_summary &summary, vesk_it_sigrenderer *state, const flow_record &group,
                              int32_t row, int64_t visits, const flow_loop_scan_result &reference,
                              const flow_loop_round &round);

}  // namespace vesk
