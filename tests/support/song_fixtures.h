// Songs of known length and helpers that play them through the music-object
// renderers, for the tests of generating, seeking, checkpoints and the
// accessors.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "support/model_builder.h"
#include "vesk.h"

namespace vesk::test {

struct KivDeleter {
    void operator()(kiv *music) const { unload_kiv(music); }
};
using KivPtr = std::unique_ptr<kiv, KivDeleter>;

// The full (or quick) loader of the file's format; a file whose extension
// names the wrong format (a corpus .mod holds an XM module) falls back to
// the others. Null when none reads it.
kiv *load_any(const std::filesystem::path &path, bool quick = false);

struct RendererDeleter {
    void operator()(kiv_sigrenderer *renderer) const { kiv_end_sigrenderer(renderer); }
};
using RendererPtr = std::unique_ptr<kiv_sigrenderer, RendererDeleter>;

// Song time in 65536ths of a second.
constexpr long seconds(long s) { return s * 65536; }

// At tempo 160 a tick lasts exactly 1/64 s (1024 units, no fraction), and
// at speed 8 a row 1/8 s.
constexpr long tick_units = 1024;
constexpr long row_units = 8 * tick_units;

// A song of n_orders orders, each its own pattern of 80 rows lasting exactly
// 10 s, so the song loops after n_orders x 10 s. Three channels play looped
// samples (a 16-bit sine, an 8-bit square, a 16-bit ping-pong ramp) with
// notes, volumes, pans and a few slides and vibratos that differ from row
// to row and from pattern to pattern. IT rules, linear slides, no filters.
ModelBuilder timed_song(int n_orders);

// A music object of the player's type around the model, which it takes
// over; length -1.
KivPtr wrap_model(ModelPtr model);

// Renders up to `frames` frames in blocks of `block` frames (the last one
// shorter) and returns them, n_channels interleaved samples per frame
// (renderers of 1 or 2 channels). Stops early when the renderer stops.
std::vector<vesk_sample> render(kiv_sigrenderer *renderer, long frames, long block, float delta = 1.0f);

// The playback state behind a renderer of the player's type.
inline vesk_it_sigrenderer *state_of(kiv_sigrenderer *renderer) { return kiv_get_it_sigrenderer(renderer); }

}  // namespace vesk::test
