// Resampled frames per second for every source width, quality and channel
// layout, on a looping sample at a pitch step that is not a whole number.
//
//   resampler_bench [seconds per case, default 0.2]
//
// Each case renders blocks of 1024 output frames from a 65536-frame sample
// with a forward loop over its second half, adding into the same buffer.
// The last rows advance silent voices (no output), as the player does for
// the voices beyond its mixing limit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vesk.h"

namespace {

constexpr long sample_frames = 65536;
constexpr long block_frames = 1024;

void forward_loop(vesk_resampler *resampler, void *) {
    while (resampler->position >= resampler->end) resampler->position -= resampler->end - resampler->start;
}

struct Sources {
    std::vector<signed char> narrow;
    std::vector<short> medium;
    std::vector<vesk_sample> full;
    const void *data(int width) const {
        return width == 8 ? static_cast<const void *>(narrow.data())
               : width == 16 ? static_cast<const void *>(medium.data())
                             : static_cast<const void *>(full.data());
    }
};

long resample(int width, int in, int out, vesk_resampler *resampler, vesk_sample *output, float delta) {
    if (in == 1 && out == 1) return vesk_resample_n_1_1(width, resampler, output, block_frames, 0.7f, delta);
    if (in == 1) return vesk_resample_n_1_2(width, resampler, output, block_frames, 0.7f, 0.3f, delta);
    if (out == 1) return vesk_resample_n_2_1(width, resampler, output, block_frames, 0.4f, 0.4f, delta);
    return vesk_resample_n_2_2(width, resampler, output, block_frames, 0.7f, 0.3f, delta);
}

// Frames per second of one case; `silent` renders with no output.
double measure(const Sources &sources, int width, int in, int out, int quality, bool silent, double seconds,
               std::vector<vesk_sample> &buffer) {
    vesk_resampling_quality = quality;
    vesk_resampler resampler;
    vesk_reset_resampler_n(width, &resampler, sources.data(width), in, 0, sample_frames / 2, sample_frames);
    resampler.bounds_callback = forward_loop;
    const float delta = 1.0594631f;  // a semitone up
    double frames = 0;  // silent voices pass more frames than a 32-bit long holds
    const auto begin = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        for (int block = 0; block < 64; ++block)
            frames += resample(width, in, out, &resampler, silent ? nullptr : buffer.data(), delta);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    } while (elapsed < seconds);
    return frames / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.2;
    Sources sources;
    unsigned state = 12345;
    for (long k = 0; k < 2 * sample_frames; ++k) {
        state = state * 1103515245u + 12345u;
        const int value = static_cast<int>(state >> 8) & 0xFFFFFF;
        sources.full.push_back(value - 0x800000);
        sources.medium.push_back(static_cast<short>((value >> 8) - 0x8000));
        sources.narrow.push_back(static_cast<signed char>((value >> 16) - 0x80));
    }
    std::vector<vesk_sample> buffer(2 * block_frames);
    const char *qualities[] = {"nearest", "linear", "cubic"};

    std::printf("resampled frames per second (millions), %g s per case\n", seconds);
    std::printf("%-6s %-8s %10s %10s %10s %10s\n", "width", "quality", "1_1", "1_2", "2_1", "2_2");
    for (int width : {8, 16, 32}) {
        for (int quality = 0; quality <= 2; ++quality) {
            std::printf("%-6d %-8s", width, qualities[quality]);
            for (int in = 1; in <= 2; ++in)
                for (int out = 1; out <= 2; ++out)
                    std::printf(" %10.1f", measure(sources, width, in, out, quality, false, seconds, buffer) / 1e6);
            std::printf("\n");
        }
    }
    for (int width : {8, 16, 32}) {
        std::printf("%-6d %-8s", width, "silent");
        for (int in = 1; in <= 2; ++in)
            std::printf(" %10.1f %10s", measure(sources, width, in, 1, 2, true, seconds, buffer) / 1e6, "");
        std::printf("\n");
    }
    vesk_resampling_quality = 2;
    return 0;
}
