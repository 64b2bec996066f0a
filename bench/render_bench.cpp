// Whole-song render speed: every module of the corpus folder (or the files
// and folders named on the command line) rendered from start to its
// measured length at 44100 Hz, stereo, signed 16-bit, cubic interpolation,
// on one thread, in blocks of 4096 frames.
//
//   render_bench [--rounds N] [module or folder ...]
//
// Per module it prints the full load (reading plus the run-through that
// measures the length), the render time (the median of N rounds, 3 by
// default), the real-time factor and the time per voice-frame. Voice-frames
// are counted in a separate, untimed pass that renders tick by tick: at the
// start of each tick the voices whose mixing volume the playback state
// reports as above zero (through vesk_it_sr_get_channel_state, at most
// vesk_it_max_to_mix of them) are the ones mixed audibly until the next
// tick, so the count is that number times the tick's frames.
//
// Built with libxmp and libopenmpt (detected by the build), it renders the
// same files with them as well, each at its 4-point cubic interpolation, for
// the same number of frames as this library's measured length, taking the
// three libraries in turn within every round, and prints the ratios of the
// render times. They serve as a yardstick only.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vesk.h"

#ifdef VESK_BENCH_LIBXMP
#include <xmp.h>
#endif
#ifdef VESK_BENCH_LIBOPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace {

constexpr int rate = 44100;
constexpr long block = 4096;
constexpr float delta = 65536.0f / rate;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The full loader of the file's format; a file whose extension names the
// wrong format falls back to the others.
kiv *load_any(const std::filesystem::path &path) {
    kiv *(*const loaders[])(const char *) = {vesk_load_it, vesk_load_xm, vesk_load_s3m, vesk_load_mod};
    const char *extensions[] = {".it", ".xm", ".s3m", ".mod"};
    std::string extension = path.extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 4; ++i)
        if (extension == extensions[i])
            if (kiv *music = loaders[i](path.string().c_str())) return music;
    for (auto load : loaders)
        if (kiv *music = load(path.string().c_str())) return music;
    return nullptr;
}

bool is_module(const std::filesystem::path &path) {
    std::string extension = path.extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".it" || extension == ".xm" || extension == ".s3m" || extension == ".mod";
}

std::vector<std::filesystem::path> modules_in(const std::vector<std::string> &arguments) {
    std::vector<std::filesystem::path> modules;
    for (const std::string &argument : arguments) {
        if (std::filesystem::is_directory(argument)) {
            std::vector<std::filesystem::path> found;
            for (const auto &entry : std::filesystem::directory_iterator(argument))
                if (entry.is_regular_file() && is_module(entry.path())) found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            modules.insert(modules.end(), found.begin(), found.end());
        } else {
            modules.emplace_back(argument);
        }
    }
    return modules;
}

std::vector<char> file_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Voices mixed audibly from now until the next tick.
long audible_voices(const vesk_it_sigrenderer *state) {
    long count = 0;
    for (int index = 0; index < 256; ++index) {
        vesk_it_channel_state voice{};
        vesk_it_sr_get_channel_state(state, index, &voice);
        if (voice.sample != 0 && voice.volume > 0.0f) ++count;
    }
    return std::min<long>(count, std::max(vesk_it_max_to_mix, 0));
}

// The untimed counting pass: `frames` frames rendered in stretches that end
// at tick boundaries.
double voice_frames(kiv *music, long frames) {
    kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, 2, 0);
    vesk_it_sigrenderer *state = kiv_get_it_sigrenderer(renderer);
    vesk_sample **buffer = allocate_sample_buffer(2, block);
    double total = 0;
    long done = 0;
    while (renderer && state && buffer && done < frames) {
        // Frames left before the next tick: the tick falls on the first frame
        // whose start reaches the tick's time.
        const double until_tick = (static_cast<double>(state->time_to_tick) +
                                   state->time_to_tick_frac / 65536.0) / delta;
        long stretch = std::max(1L, static_cast<long>(until_tick));
        stretch = std::min({stretch, block, frames - done});
        const long voices = audible_voices(state);
        vesk_silence(buffer[0], 2 * stretch);
        const long got = kiv_sigrenderer_generate_samples(renderer, 1.0f, delta, stretch, buffer);
        if (got <= 0) break;
        total += static_cast<double>(voices) * got;
        done += got;
    }
    destroy_sample_buffer(buffer);
    kiv_end_sigrenderer(renderer);
    return total;
}

std::vector<int16_t> pcm(2 * block);

double render_ours(kiv *music, long frames) {
    const auto start = clock_type::now();
    kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, 2, 0);
    for (long done = 0; renderer && done < frames;) {
        const long got = kiv_render(renderer, 16, 0, 1.0f, delta, std::min(block, frames - done), pcm.data());
        if (got <= 0) break;
        done += got;
    }
    kiv_end_sigrenderer(renderer);
    return seconds_since(start);
}

#ifdef VESK_BENCH_LIBXMP
// Loaded once per module; started, rendered and ended in every round.
struct xmp_player {
    xmp_context context = xmp_create_context();
    bool loaded = false;
    explicit xmp_player(const std::vector<char> &bytes) {
        loaded = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) == 0;
    }
    ~xmp_player() {
        if (loaded) xmp_release_module(context);
        xmp_free_context(context);
    }
    double render(long frames) {
        const auto start = clock_type::now();
        if (xmp_start_player(context, rate, 0) != 0) return -1;
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
        for (long done = 0; done < frames;) {
            const long part = std::min(block, frames - done);
            xmp_play_buffer(context, pcm.data(), static_cast<int>(part * 4), 0);
            done += part;
        }
        xmp_end_player(context);
        return seconds_since(start);
    }
};
#endif

#ifdef VESK_BENCH_LIBOPENMPT
// Loaded afresh, untimed, before every round, since a module plays once.
double render_openmpt(const std::vector<char> &bytes, long frames) {
    openmpt_module *module =
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                           openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    if (!module) return -1;
    openmpt_module_set_repeat_count(module, -1);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 4);
    const auto start = clock_type::now();
    for (long done = 0; done < frames;) {
        const long part = std::min(block, frames - done);
        const std::size_t got =
            openmpt_module_read_interleaved_stereo(module, rate, static_cast<std::size_t>(part), pcm.data());
        if (got == 0) break;
        done += static_cast<long>(got);
    }
    const double elapsed = seconds_since(start);
    openmpt_module_destroy(module);
    return elapsed;
}
#endif

// A peer's time for one module, or below 0 when it could not play it.
struct peer_time {
    double seconds = -1;
    void add_to(double &peer_sum, double &ours_sum, double ours) const {
        if (seconds <= 0) return;
        peer_sum += seconds;
        ours_sum += ours;
    }
};

struct totals {
    double song = 0, load = 0, ours = 0, voice_frames = 0;
    // Each peer's times and ours over the modules that the peer played.
    double xmp = 0, ours_vs_xmp = 0, openmpt = 0, ours_vs_openmpt = 0;
};

[[maybe_unused]] void print_peer(double peer, double ours) {
    if (peer > 0)
        std::printf(" %9.1f %6.2f", peer * 1e3, ours / peer);
    else
        std::printf(" %9s %6s", "-", "-");
}

void print_row(const char *name, double song, double load, double ours, double voice_frames) {
    std::printf("%-36.36s %7.1f %8.1f %9.1f %7.0f %7.2f", name, song, load * 1e3, ours * 1e3, song / ours,
                voice_frames > 0 ? ours * 1e9 / voice_frames : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 3;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            arguments.emplace_back(argv[i]);
    }
    if (arguments.empty()) arguments.emplace_back(VESK_BENCH_CORPUS);
    vesk_register_stdfiles();
    vesk_resampling_quality = 2;

    std::printf("44100 Hz stereo 16-bit, cubic, one thread; median of %d rounds\n", rounds);
    std::printf("%-36s %7s %8s %9s %7s %7s", "module", "song s", "load ms", "render ms", "x rt", "ns/vf");
#ifdef VESK_BENCH_LIBXMP
    std::printf(" %9s %6s", "libxmp ms", "ratio");
#endif
#ifdef VESK_BENCH_LIBOPENMPT
    std::printf(" %9s %6s", "openmpt ms", "ratio");
#endif
    std::printf("\n");

    totals sum;
    for (const auto &path : modules_in(arguments)) {
        const std::string name = path.filename().string();
        const auto load_start = clock_type::now();
        kiv *music = load_any(path);
        const double load = seconds_since(load_start);
        if (!music) {
            std::printf("%-36.36s cannot be loaded\n", name.c_str());
            continue;
        }
        const long length = kiv_get_length(music);
        const long frames = static_cast<long>(static_cast<double>(length) * rate / 65536.0);
        const double song = static_cast<double>(frames) / rate;
        const double counted = voice_frames(music, frames);
        [[maybe_unused]] const std::vector<char> bytes = file_bytes(path);
#ifdef VESK_BENCH_LIBXMP
        xmp_player xmp(bytes);
#endif
        std::vector<double> ours;
        [[maybe_unused]] std::vector<double> xmp_times, openmpt_times;
        for (int round = 0; round < rounds; ++round) {
            ours.push_back(render_ours(music, frames));
#ifdef VESK_BENCH_LIBXMP
            if (xmp.loaded) xmp_times.push_back(xmp.render(frames));
#endif
#ifdef VESK_BENCH_LIBOPENMPT
            if (const double seconds = render_openmpt(bytes, frames); seconds > 0) openmpt_times.push_back(seconds);
#endif
        }
        const double ours_median = median(ours);
        print_row(name.c_str(), song, load, ours_median, counted);
        sum.song += song;
        sum.load += load;
        sum.ours += ours_median;
        sum.voice_frames += counted;
#ifdef VESK_BENCH_LIBXMP
        const peer_time xmp_time{xmp_times.empty() ? -1 : median(xmp_times)};
        print_peer(xmp_time.seconds, ours_median);
        xmp_time.add_to(sum.xmp, sum.ours_vs_xmp, ours_median);
#endif
#ifdef VESK_BENCH_LIBOPENMPT
        const peer_time openmpt_time{openmpt_times.empty() ? -1 : median(openmpt_times)};
        print_peer(openmpt_time.seconds, ours_median);
        openmpt_time.add_to(sum.openmpt, sum.ours_vs_openmpt, ours_median);
#endif
        std::printf("\n");
        unload_kiv(music);
    }
    print_row("total", sum.song, sum.load, sum.ours, sum.voice_frames);
#ifdef VESK_BENCH_LIBXMP
    print_peer(sum.xmp, sum.ours_vs_xmp);
#endif
#ifdef VESK_BENCH_LIBOPENMPT
    print_peer(sum.openmpt, sum.ours_vs_openmpt);
#endif
    std::printf("\n");
    return 0;
}
