// Helpers for the corpus tests of the S3M and MOD readers: a text dump of a
// model for golden files, and the checks that every real module shares.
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

// Compares `text` with tests/formats/golden/<stem>.txt; with the environment
// variable VESK_UPDATE_GOLDEN set, writes the file instead. Empty when they
// agree, else what went wrong.
std::string compare_with_golden(const std::string &text, const std::filesystem::path &module);

// Renders `length` (in 65536ths of a second) of the music object from its
// start at 22050 Hz as stereo 16-bit PCM; returns the number of output values louder than 256, or -1 when the
// renderer could not start or stopped early.
long render_loud_values(kiv *music, long length);

struct kiv_deleter {
    void operator()(kiv *music) const { unload_kiv(music); }
};
using kiv_ptr = std::unique_ptr<kiv, kiv_deleter>;

}  // namespace module_dump
