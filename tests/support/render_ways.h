// The ways the fuzz harnesses and the regression-file test play every music
// object they get: each interpolation, one, two and three output channels,
// 16-bit and unsigned 8-bit PCM and the 32-bit mix, a voice limit low enough
// to advance voices silently, block sizes from 1 to 4096 frames, and starts
// at 0, mid-song, after the first checkpoint and past the measured end (none
// later than ten minutes into the song). A
// few seconds of song time at 8000 Hz in all, so a fuzzer runs many inputs
// a second. Nothing here uses GoogleTest: the harnesses link it too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vesk.h"

namespace vesk_test {

// What one way of playing a signal made.
struct render_outcome {
    long start = 0;           // start position, 65536ths of a second
    long asked = 0;           // frames asked for
    long frames = 0;          // frames made
    bool started = false;     // the renderer could be made
    bool overran = false;     // a call made more frames than it was asked for
    std::uint64_t hash = 0;   // of every value made
};

// Plays signal `signal` of `music` in every way, restoring the interpolation
// and voice-limit settings afterwards.
std::vector<render_outcome> render_every_way(kiv *music, int signal);

// Every way, or the few ways that start from the beginning or from a point
// close after the first checkpoint: CI's short fuzzing runs play only
// those, since starting mid-song and past the end means playing silently
// up to there, which costs as much as all the rest of one input.
enum class play_ways { every, few };

// Plays the module a reader gave in every way (or the few) and returns what
// is wrong ("" when nothing is): the model breaks an invariant of its
// reader's rules (the XM reader's for XM models, the IT reader's for the
// others), a renderer does not start on a playable model or starts on one
// that is not, a call overruns, the song stops before its measured length
// (when `measured` says the reader measured it), or the first way, played
// again at the end, renders different values.
std::string module_render_problems(kiv *music, bool measured, play_ways which = play_ways::every);

// Plays every signal of an object read from a container with the types
// "IT  ", "MOCK" and "MOCN" registered, and returns what is wrong ("" when
// nothing is): a player renderer starts (its signals carry no model), a
// test type's renderer does not, or a call overruns.
std::string container_render_problems(kiv *music);

// Reads a module with `quick_reader` while one allocation fails, at a place
// the bytes choose, and plays a model read in full while allocations fail
// from a point the bytes choose on. Frees all it made; the caller checks
// that nothing is left allocated and nothing crashed.
void read_and_play_while_allocations_fail(const unsigned char *data, std::size_t size,
                                          kiv *(*quick_reader)(veskfile *));

}  // namespace vesk_test
