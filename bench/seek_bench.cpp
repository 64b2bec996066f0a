// What the checkpoints buy: for each IT module named on the command line,
// the time of the initial run-through, of starting a
// renderer at a time position (through the checkpoints, and for comparison
// without them), and the speed of rendering at 44100 Hz in stereo.
//
//   seek_bench module.it ...
#include <chrono>
#include <cstdio>

#include "vesk.h"

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Average milliseconds to start a renderer at each of a few positions.
double seek_time(kiv *music, long length) {
    const auto start = clock_type::now();
    int starts = 0;
    for (long p = length / 8; p < length; p += length / 8, ++starts) kiv_end_sigrenderer(kiv_start_sigrenderer(music, 0, 2, p));
    return starts ? since(start) / starts : 0.0;
}

}  // namespace

int main(int argc, char **argv) {
    vesk_register_stdfiles();
    std::printf("%-40s %8s %10s %8s %10s %12s\n", "module", "length", "runthrough", "seek", "seek(none)", "render x rt");
    for (int i = 1; i < argc; ++i) {
        kiv *music = vesk_load_it_quick(argv[i]);
        if (!music) {
            std::printf("%-40s cannot be loaded\n", argv[i]);
            continue;
        }
        auto start = clock_type::now();
        vesk_it_do_initial_runthrough(music);
        const double runthrough = since(start);
        const long length = kiv_get_length(music);
        const double with_checkpoints = seek_time(music, length);

        // The same seeks on a model without checkpoints.
        vesk_it_sigdata *sigdata = kiv_get_it_sigdata(music);
        vesk_it_checkpoint *checkpoints = sigdata->checkpoint;
        sigdata->checkpoint = nullptr;
        const double without_checkpoints = seek_time(music, length);
        sigdata->checkpoint = checkpoints;

        kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, 2, 0);
        vesk_sample **buffer = allocate_sample_buffer(2, 4096);
        const long frames = 44100L * 20;
        start = clock_type::now();
        for (long done = 0; done < frames; done += 4096) {
            vesk_silence(buffer[0], 2 * 4096);
            if (kiv_sigrenderer_generate_samples(renderer, 1.0f, 65536.0f / 44100.0f, 4096, buffer) < 4096) break;
        }
        const double render_ms = since(start);
        destroy_sample_buffer(buffer);
        kiv_end_sigrenderer(renderer);

        std::printf("%-40.40s %7.1fs %8.1fms %6.2fms %8.2fms %11.0fx\n", argv[i], length / 65536.0, runthrough,
                    with_checkpoints, without_checkpoints, 20000.0 / render_ms);
        unload_kiv(music);
    }
    return 0;
}
