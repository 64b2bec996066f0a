// The flow walk: a song's course without its voices, for the part of the
// length measurement past the full simulation's budget, and the light
// checkpoints it leaves. See flow.cpp.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace vesk {

// A checkpoint every 30 seconds of song time, in 65536ths of a second.
constexpr long it_checkpoint_interval = 30L * 65536;
// The measurement stops after two hours of song time even when the song
// never loops (pattern loops that keep jumping back into each other, rows
// frozen by a speed of 0 under IT rules): the length is then the time
// reached. Two hours, 471859200 units, fit a 32-bit long.
constexpr long it_runthrough_limit = 240 * it_checkpoint_interval;

// The run-through's full simulation spends at most this much work
// (it_generate_watch's units: some 0.2 s of a 2025 desktop's time; the
// heaviest real module measured, 6:30 of 22 channels, spends a quarter of it
// over its whole length). Past it the measurement goes on with the flow
// walk, whose cost is per row, and takes light checkpoints, which hold no
// voices.
constexpr int64_t it_runthrough_work_budget = int64_t(1) << 24;

// The run-through with another work budget: vesk_it_build_checkpoints is
// this with it_runthrough_work_budget.
long it_build_checkpoints_within(vesk_it_sigdata *sigdata, int64_t budget);

// One event of a row that can steer the song, or that carries a note or an
// instrument the dropped-entry rule must see.
struct flow_record {
    unsigned char channel;
    unsigned char effect;  // the model's effect number, or 0 for a carrier
    unsigned char value;
    unsigned char mask;    // VESK_IT_ENTRY_NOTE and VESK_IT_ENTRY_INSTRUMENT, as the event has them
    unsigned char note;
    unsigned char instrument;
};

// A row of a pattern up to its last end-of-row marker; the rows after it
// hold no events. Each pattern's rows are closed by one more entry, whose
// first_record ends the last row's records.
struct flow_row {
    uint32_t entry_offset;  // the row's first event in the pattern
    uint32_t first_record;
    uint32_t next_busy;     // the first row from this one on with a record; stored_rows for none
};

struct flow_pattern {
    uint32_t first_row;    // index of row 0 in the summary's rows
    uint32_t stored_rows;
};

// The rows' steering events of every pattern of a model, built in one pass
// over its events.
struct it_flow_summary {
    it_flow_summary() = default;
    it_flow_summary(const it_flow_summary &) = delete;
    it_flow_summary &operator=(const it_flow_summary &) = delete;
    ~it_flow_summary() { release_all(); }

    // False when memory runs out.
    bool build(const vesk_it_sigdata *sigdata);

    flow_pattern *patterns = nullptr;
    flow_row *rows = nullptr;
    flow_record *records = nullptr;
    // Channels whose notes and instruments the walk follows.
    bool tracked[VESK_IT_N_CHANNELS] = {};
    bool any_tracked = false;

private:
    bool is_record(const vesk_it_entry &entry, bool drops) const;
    void release_all();
};

// Called with each light checkpoint: the walk's state at `time`, to be
// copied; false stops the walk there (memory ran out).
using it_flow_checkpoint_sink = bool (*)(void *context, const vesk_it_sigrenderer *state, long time);

// Walks the song on from `state`, which stands at song time `time` and
// carries the run-through's callbacks; its voices are not played and should
// be gone. Returns the song's length as the full simulation measures it: the
// time of the first song loop or XM speed-zero stop, or the two-hour limit.
// Hands a state to sink at every multiple of 30 seconds past `time`. The
// state is left wherever the walk stopped.
long it_flow_walk(vesk_it_sigrenderer *state, const it_flow_summary &summary, long time,
                  it_flow_checkpoint_sink sink, void *sink_context);

// The flow walk from the song's start: the length the run-through measures,
// 0 for a model that cannot be played or when memory runs out.
long it_flow_length(vesk_it_sigdata *sigdata);

}  // namespace vesk
