// Helpers for the corpus tests of the readers: a text dump of a model for
// golden files, and the checks that every real module shares.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/it_fixture.h"

namespace module_dump {

using it_fixture::bytes;

// Everything a reader decides, one line per part; each sample's data and
// each pattern's events as a checksum.
std::string dump(const vesk_it_sigdata &model);

// The file's stem with every character that a test name cannot hold
// replaced by '_'.
std::string test_name(const std::filesystem::path &path);

// Compares `text` with tests/formats/golden/<folder>/<stem>.txt (no folder:
// golden/<stem>.txt); with the environment variable VESK_UPDATE_GOLDEN set,
// writes the file instead (but not when CI is set). Empty when they agree,
// else what went wrong; a rewrite, done or refused, is never empty.
std::string compare_with_golden(const std::string &text, const std::filesystem::path &module,
                                const std::string &folder = "");

// Renders `length` (in 65536ths of a second) of the music object from its
// start at 22050 Hz as stereo 16-bit PCM; returns the number of output values louder than 256, or -1 when the
// renderer could not start or stopped early.
long render_loud_values(kiv *music, long length);

// The text of a field of `size` bytes at `at`, up to its first NUL.
std::string text_at(const bytes &file, std::size_t at, std::size_t size);
// The little-endian 16-bit value at `at`.
unsigned word_at(const bytes &file, std::size_t at);

// The whole song (`length` from the full loader) renders to its end and is
// louder than 256 in more than `least_loud` output values.
void expect_whole_song_renders(kiv *music, long length, long least_loud);
// The frames of `length` at the rate render_loud_values uses.
long frames_of(long length);

// The full loader `load` and the full reader `read` of a memory copy of the
// file give the same model and length; the length lies between 5 seconds and
// 30 minutes, and the whole song renders, loud in more than a tenth of its
// output values.
void expect_full_loaders_agree_and_render(const std::filesystem::path &path, kiv *(*load)(const char *),
                                          kiv *(*read)(veskfile *));

// Where the truncation tests cut a file: every size below `dense`, then
// every `step` bytes, then each of the last `tail` sizes below the whole.
std::vector<std::size_t> cut_points(std::size_t size, std::size_t dense, std::size_t step, std::size_t tail);

// Reads `file` cut at each point with `quick_reader`: null, or a model that
// keeps the invariants, and nothing left allocated either way.
void expect_truncations_give_null_or_a_sound_model(const bytes &file, const std::vector<std::size_t> &cuts,
                                                    kiv *(*quick_reader)(veskfile *));

struct kiv_deleter {
    void operator()(kiv *music) const { unload_kiv(music); }
};
using kiv_ptr = std::unique_ptr<kiv, kiv_deleter>;

}  // namespace module_dump
