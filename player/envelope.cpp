// Envelope stepping under IT and XM rules, fadeout, auto-vibrato ramps and
// the vibrato and tremolo phases: the per-tick modulation of every voice.
//
// Node indices from a model are never trusted beyond the 25 node slots: a
// node count above 25 counts as 25, an empty envelope reads 0, and a loop or
// sustain whose indices do not lie within the nodes in order is ignored.
#include <algorithm>

#include "player/internal.h"

namespace vesk {

namespace {

// Moves each voice's envelopes, fadeout and modulation phases on by one tick. it_update_voice
// picks the instrument, steps its envelopes by the IT or the XM stepper, then the fadeout, then
// the sample's auto-vibrato. Both steppers keep a tick and the index of the node ahead in the
// voice's envelope state, and it_envelope_value turns that pair into a value in 256ths of a node
// unit. The IT stepper reads the value before advancing, the XM one after. The vibrato and tremolo
// phases advance in a separate pass over the channels.
constexpr int max_nodes = 25;

int node_count(const vesk_it_envelope *envelope) { return std::min<int>(envelope->n_nodes, max_nodes); }

// A span of one node (first equal to last) passes, and holds the envelope at that node.
bool span_usable(int first, int last, int nodes) { return first <= last && last < nodes; }

int32_t node_value(const vesk_it_envelope *envelope, int node) { return envelope->node_y[node] * 256; }

}  // namespace

void it_envelope_value(const vesk_it_envelope *envelope, vesk_it_voice_envelope *state) {
    int nodes = node_count(envelope);
    int next = state->next_node;
    if (nodes == 0) {
        state->value = 0;
    } else if (next <= 0) {
        state->value = node_value(envelope, 0);
    } else if (next >= nodes) {
        state->value = node_value(envelope, nodes - 1);
    } else {
        // The value lies on the line from the node before next_node to next_node. With nodes 64 at
        // tick 0 and 0 at tick 10, tick 1 gives 16384 + (0 - 16384) * 1 / 10 = 14746.
        int previous = next - 1;
        int64_t t0 = envelope->node_t[previous], t1 = envelope->node_t[next];
        int64_t y0 = node_value(envelope, previous), y1 = node_value(envelope, next);
        // Two nodes on one tick would divide by zero; the earlier one's value stands.
        if (t0 == t1) {
            state->value = static_cast<int32_t>(y0);
        } else {
            // 64-bit so that out-of-range node values over long distances
            // cannot overflow; the division truncates toward zero.
            int64_t value = y0 + (y1 - y0) * (state->tick - t0) / (t1 - t0);
            state->value = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
        }
    }
}

// Returns 1 once the envelope was already past its last node on entry, which the caller takes as
// the start of the fade. With nodes at ticks 0 and 10, the first ten calls read ticks 0 to 9 and
// return 0; the eleventh gives the last node's value and returns 1.
int it_envelope_tick(vesk_it_voice *voice, const vesk_it_envelope *envelope, vesk_it_voice_envelope *state) {
    int nodes = node_count(envelope);
    if (state->next_node < 0) state->next_node = 0;
    if (state->next_node >= nodes) {
        state->value = nodes > 0 ? node_value(envelope, nodes - 1) : 0;
        return 1;
    }

    it_envelope_value(envelope, state);
    state->tick++;

    // A held sustain takes the place of the ordinary loop, which comes into play once the voice is
    // released.
    bool sustain_held = (envelope->flags & VESK_IT_ENV_SUSTAIN) &&
                        span_usable(envelope->sus_loop_start, envelope->sus_loop_end, nodes) &&
                        !(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED);
    bool loops = (envelope->flags & VESK_IT_ENV_LOOP) && span_usable(envelope->loop_start, envelope->loop_end, nodes);

    // Nodes can share a tick, so one step may pass several.
    while (state->tick >= envelope->node_t[state->next_node]) {
        state->next_node++;
        if (sustain_held) {
            if (state->next_node > envelope->sus_loop_end) {
                state->next_node = envelope->sus_loop_start;
                // Tick and node go back together. The end node's tick is replaced by the start's,
                // so a loop between ticks 4 and 10 plays 4 to 9 and lasts six ticks.
                state->tick = envelope->node_t[envelope->sus_loop_start];
                return 0;
            }
        } else if (loops && state->next_node > envelope->loop_end) {
            state->next_node = envelope->loop_start;
            state->tick = envelope->node_t[envelope->loop_start];
            return 0;
        }
        // Stops before the loop condition would read a node past the end; the next call reports
        // the end.
        if (state->next_node >= nodes) return 0;
    }
    return 0;
}

// Unlike the IT stepper this reports no end: the last value stays and no fade starts. Sustain is a
// single point, sus_loop_start, and while held there the value is left as it was.
void it_xm_envelope_tick(vesk_it_voice *voice, const vesk_it_envelope *envelope, vesk_it_voice_envelope *state) {
    if (!(envelope->flags & VESK_IT_ENV_ON)) return;
    int nodes = node_count(envelope);
    if (nodes == 0) return;

    // Held at the sustain point, or at the end: nothing moves.
    if ((envelope->flags & VESK_IT_ENV_SUSTAIN) && !(voice->flags & VESK_IT_VOICE_SUSTAIN_RELEASED) &&
        envelope->sus_loop_start < nodes && state->tick == envelope->node_t[envelope->sus_loop_start])
        return;
    if (state->tick >= envelope->node_t[nodes - 1]) return;

    state->tick++;

    int next = state->next_node;
    bool next_in_range = next >= 0 && next < nodes;
    // At exactly the node's tick the index stays, since interpolation there already gives that
    // node's value. An index out of range restarts the search at node 0.
    if (!next_in_range || state->tick > envelope->node_t[next]) {
        int first = next_in_range ? next + 1 : 0;
        // The last node serves if no later one reaches the tick, as when node times are out of
        // order.
        int found = nodes - 1;
        for (int k = first; k < nodes; k++) {
            if (envelope->node_t[k] >= state->tick) {
                found = k;
                break;
            }
        }
        state->next_node = found;
    }

    // Tested after the step, so a loop ending on the last node jumps back before the next call
    // could take it as finished.
    if ((envelope->flags & VESK_IT_ENV_LOOP) && envelope->loop_end < nodes &&
        state->tick == envelope->node_t[envelope->loop_end]) {
        state->next_node = std::clamp<int>(envelope->loop_start, 0, nodes - 1);
        state->tick = envelope->node_t[state->next_node];
    }

    it_envelope_value(envelope, state);
}

void it_update_voice(const vesk_it_sigdata *sigdata, vesk_it_voice *voice) {
    bool xm_rules = sigdata->flags & VESK_IT_XM_MODE;

    const vesk_it_instrument *instrument = voice->env_instrument ? voice->env_instrument : voice->instrument;
    // A voice without an instrument has neither envelopes nor fadeout, but still gets its sample's
    // auto-vibrato below.
    if (voice->instrument && instrument) {
        if (xm_rules) {
            it_xm_envelope_tick(voice, &instrument->volume_envelope, &voice->vol_env);
            it_xm_envelope_tick(voice, &instrument->pan_envelope, &voice->pan_env);
        } else {
            if (instrument->volume_envelope.flags & VESK_IT_ENV_ON) {
                if (it_envelope_tick(voice, &instrument->volume_envelope, &voice->vol_env)) {
                    voice->flags |= VESK_IT_VOICE_FADING;
                    // An envelope that ends at zero ends the voice at once, without waiting for
                    // the fadeout.
                    if (voice->vol_env.value == 0) voice->flags |= VESK_IT_VOICE_ENDED;
                }
            }
            if (instrument->pan_envelope.flags & VESK_IT_ENV_ON)
                it_envelope_tick(voice, &instrument->pan_envelope, &voice->pan_env);
            if (instrument->pitch_envelope.flags & VESK_IT_ENV_ON)
                it_envelope_tick(voice, &instrument->pitch_envelope, &voice->pitch_env);
        }

        // Follows the envelopes, so a fade begun by the volume envelope's end takes its first step
        // in the same tick. From 1024 with an amount of 300 it goes 724, 424, 124, 0.
        if (voice->flags & VESK_IT_VOICE_FADING) {
            // Widened and held within 0..1024 whatever a damaged fadeout
            // amount says.
            int64_t fadeout = static_cast<int64_t>(voice->fadeout) - instrument->fadeout;
            if (fadeout > 1024) fadeout = 1024;
            if (fadeout <= 0) {
                fadeout = 0;
                // Under XM rules a voice faded out stays, silent, until its
                // sample ends or it is cut.
                if (!xm_rules) voice->flags |= VESK_IT_VOICE_ENDED;
            }
            voice->fadeout = static_cast<int32_t>(fadeout);
        }
    }

    const vesk_it_sample *sample = voice->sample;
    if (!sample) return;
    if (xm_rules) {
        // A sweep over vibrato_rate ticks.
        if (voice->autovib_depth < sample->vibrato_rate) voice->autovib_depth++;
    } else {
        // Under IT rules the depth itself ramps, in 256ths: depth 10 and rate 100 climb by 100 a
        // tick and stop at 2560 on the 26th. Under XM rules the same field counts ticks instead.
        int32_t ceiling = sample->vibrato_depth * 256;
        int64_t depth = static_cast<int64_t>(voice->autovib_depth) + sample->vibrato_rate;
        voice->autovib_depth = static_cast<int32_t>(std::min<int64_t>(depth, ceiling));
    }
    // The phase wraps at 256.
    voice->autovib_pos = static_cast<unsigned char>(voice->autovib_pos + sample->vibrato_speed);
}

void it_advance_vibrato_tremolo(vesk_it_sigrenderer *sigrenderer) {
    // Each set bit must stand for a channel that has a voice, as the pointer is used untested.
    it_for_each_bit(it_bookkeeping(sigrenderer).voice_channels, [&](int c) {
        vesk_it_voice *voice = sigrenderer->channel[c].voice;
        // vibrato_count multiplies the step, and 0 holds the phase still. Speed 5 with count 2
        // moves it by 40, so 230 wraps to 14.
        voice->vibrato_pos = static_cast<unsigned char>(voice->vibrato_pos + voice->vibrato_speed * 4 * voice->vibrato_count);
        voice->tremolo_pos = static_cast<unsigned char>(voice->tremolo_pos + voice->tremolo_speed * 4);
    });
}

}  // namespace vesk
