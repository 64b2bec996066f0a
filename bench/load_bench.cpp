// What a module costs to load and to play from anywhere: for each module file
// named on the command line (folders are searched, recursively)
//   - the time of the full load of its format and the peak memory it takes,
//   - the song length the load measures,
//   - the time to start a renderer (2 channels) at positions spread over the
//     song, among them 10 s and 5 s before its end; the worst is "start
//     anywhere",
//   - the time to render 10 s (44100 Hz, stereo, 16-bit, through kiv_render)
//     from the start and from 10 s before the end; the worse is printed.
// The format is recognised by the file's contents, else by its extension;
// files of no known format are listed and skipped. Each figure is compared
// with the goal (a "*" marks one that misses it): the full load under 0.25 s
// and 256 MB, a start anywhere under 0.25 s, 10 s rendered under 1 s.
//
//   load_bench [--limit SECONDS] [-m MEBIBYTES] [--load-only] [--steps] FILE_OR_FOLDER ...
//
// Where the system can fork, every file is measured in a child process of
// its own, so its peak memory is the child's peak resident size just after
// the load (which includes the process's own baseline, printed first), and
// a measurement that runs away is stopped by the child's limits instead of
// taking the machine with it:
//   --limit SECONDS  wall-clock and CPU limit of each measured step (the
//                    load, each start, each render), default 300; -t too
//   -m MEBIBYTES     address-space limit of the child (default 1024)
// A step stopped by the limit is reported as "over N s"; the starts after a
// start over the limit are skipped, and the other steps go on in a new
// child, which loads the file again unmeasured. Elsewhere everything runs
// in this process, without limits or memory figures.
//   --load-only      measures the load alone
//   --steps          prints the time of every start and render too
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "vesk.h"

#if !defined(_WIN32)
#define LOAD_BENCH_FORKS 1
#include <csignal>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The goal for every file, whatever it holds.
constexpr double goal_load_milliseconds = 250;
constexpr double goal_mebibytes = 256;
constexpr double goal_start_milliseconds = 250;
constexpr double goal_render_milliseconds = 1000;

// Song positions and rendering, in 65536ths of a second and frames.
constexpr long one_second = 65536;
constexpr long render_rate = 44100;
constexpr long render_frames = 10 * render_rate;
constexpr long render_block = 4096;
constexpr int render_channels = 2;

struct format {
    const char *name;
    const char *extension;
    std::size_t magic_offset;
    const char *magic;
    kiv *(*load)(const char *filename);
};

const format formats[] = {
    {"IT", ".it", 0, "IMPM", vesk_load_it},
    {"XM", ".xm", 0, "Extended Module: ", vesk_load_xm},
    {"S3M", ".s3m", 44, "SCRM", vesk_load_s3m},
    {"MOD", ".mod", 1080, "M.K.", vesk_load_mod},
};

std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The format of a file: by its contents first, then by its extension.
const format *find_format(const fs::path &path) {
    unsigned char head[1084];
    std::size_t got = 0;
    if (std::FILE *file = std::fopen(path.string().c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    for (const format &f : formats) {
        const std::size_t length = std::strlen(f.magic);
        if (f.magic_offset + length <= got && std::memcmp(head + f.magic_offset, f.magic, length) == 0)
            return &f;
    }
    const std::string extension = lower(path.extension().string());
    for (const format &f : formats)
        if (extension == f.extension) return &f;
    return nullptr;
}

// The files named, folders replaced by the regular files below them (sorted).
std::vector<fs::path> collect(const std::vector<std::string> &arguments) {
    std::vector<fs::path> files;
    for (const std::string &argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            std::vector<fs::path> found;
            for (const auto &entry : fs::recursive_directory_iterator(argument, error))
                if (entry.is_regular_file(error)) found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(argument);
        }
    }
    return files;
}

// ---------------------------------------------------------------------------
// The steps measured for one file, in order: the load, the starts, the two
// renders. Their positions follow from the length, so every process that
// measures the file finds the same ones.

enum class step_kind { load, start, render };

struct step {
    step_kind kind;
    long position;  // where a start or render begins
};

// Starts at 0, 1/8, ... 7/8 of the song, 10 s and 5 s before its end.
constexpr int n_starts = 10;
constexpr int late_start = 8;  // the start whose renderer renders the late 10 s

std::vector<step> plan(long length, bool load_only) {
    std::vector<step> steps{{step_kind::load, 0}};
    if (load_only || length < 0) return steps;
    for (int k = 0; k < 8; ++k) steps.push_back({step_kind::start, length / 8 * k});
    steps.push_back({step_kind::start, std::max(0L, length - 10 * one_second)});
    steps.push_back({step_kind::start, std::max(0L, length - 5 * one_second)});
    steps.push_back({step_kind::render, 0});
    steps.push_back({step_kind::render, std::max(0L, length - 10 * one_second)});
    return steps;
}

enum class outcome { done, failed, time_limit, memory_limit, crashed, skipped, not_run };

// What one step gave. Memory is in mebibytes, below 0 when not measured.
struct step_report {
    outcome result = outcome::not_run;
    double milliseconds = 0;
    long length = -1;  // the load's, 65536ths of a second
    double peak_mebibytes = -1;
};

// A record a measuring process sends for each step it finished.
struct step_record {
    int index;
    step_report report;
};

double since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double peak_mebibytes_now() {
#if defined(LOAD_BENCH_FORKS)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
    return -1;
}

// Renders 10 s (less when the song ends first); the milliseconds taken.
double render_ten_seconds(kiv_sigrenderer *renderer) {
    std::vector<short> pcm(static_cast<std::size_t>(render_block * render_channels));
    const auto start = clock_type::now();
    for (long done = 0; done < render_frames;) {
        const long size = std::min(render_block, render_frames - done);
        const long made = kiv_render(renderer, 16, 0, 1.0f, 65536.0f / render_rate, size, pcm.data());
        if (made <= 0) break;
        done += made;
    }
    return since(start);
}

// Resets the limits of the step about to run: the wall clock and the CPU
// time from now on.
using limit_setter = void (*)(double seconds);

// Measures the file's steps from `first` on (those marked skipped are not
// run), handing each finished one to `send`; the steps follow from the
// length the load measures. What a later step needs of an earlier one (the
// loaded module, the late renderer) is redone unmeasured.
template <class Send>
void measure(const format &f, const fs::path &path, std::size_t first, const std::vector<bool> &skipped,
             bool load_only, double limit_seconds, limit_setter set_limits, Send send) {
    if (set_limits) set_limits(limit_seconds);
    errno = 0;
    const auto start = clock_type::now();
    kiv *music = f.load(path.string().c_str());
    step_report load;
    load.milliseconds = since(start);
    load.peak_mebibytes = peak_mebibytes_now();
    if (!music) {
        // A failed allocation is the only usual source of ENOMEM; under the
        // address-space limit it means the limit stopped the load.
        load.result = errno == ENOMEM ? outcome::memory_limit : outcome::failed;
        if (first == 0) send(step_record{0, load});
        return;
    }
    load.result = outcome::done;
    load.length = kiv_get_length(music);
    if (first == 0) send(step_record{0, load});

    const std::vector<step> steps = plan(load.length, load_only);
    kiv_sigrenderer *from_start = nullptr, *from_late = nullptr;
    for (std::size_t i = std::max<std::size_t>(first, 1); i < steps.size(); ++i) {
        if (i < skipped.size() && skipped[i]) continue;
        const step &s = steps[i];
        step_report report;
        report.result = outcome::done;
        if (s.kind == step_kind::start) {
            if (set_limits) set_limits(limit_seconds);
            const auto started = clock_type::now();
            kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, render_channels, s.position);
            report.milliseconds = since(started);
            if (!renderer) report.result = outcome::failed;
            const int k = static_cast<int>(i) - 1;
            if (k == 0)
                from_start = renderer;
            else if (k == late_start)
                from_late = renderer;
            else
                kiv_end_sigrenderer(renderer);
        } else {
            kiv_sigrenderer *&renderer = i + 1 < steps.size() ? from_start : from_late;
            if (!renderer) {
                // Started by an earlier process: started again, unmeasured.
                if (set_limits) set_limits(limit_seconds);
                renderer = kiv_start_sigrenderer(music, 0, render_channels, s.position);
            }
            if (set_limits) set_limits(limit_seconds);
            if (renderer)
                report.milliseconds = render_ten_seconds(renderer);
            else
                report.result = outcome::failed;
            kiv_end_sigrenderer(renderer);
            renderer = nullptr;
        }
        send(step_record{static_cast<int>(i), report});
    }
    kiv_end_sigrenderer(from_start);
    kiv_end_sigrenderer(from_late);
    unload_kiv(music);
}

// Files the reports of the records received, growing the list as needed.
void file_report(std::vector<step_report> &reports, const step_record &record) {
    if (record.index < 0) return;
    const auto index = static_cast<std::size_t>(record.index);
    if (index >= reports.size()) reports.resize(index + 1);
    reports[index] = record.report;
}

#if defined(LOAD_BENCH_FORKS)

void set_child_limits(double seconds) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(seconds);
    timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
    setitimer(ITIMER_REAL, &timer, nullptr);
    // The soft CPU limit, counted from the CPU time used so far, raises
    // SIGXCPU; it may move up and down under an infinite hard limit.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = static_cast<rlim_t>(used + seconds) + 1;
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
    setrlimit(RLIMIT_CPU, &cpu);
}

// Runs the steps from `first` in a child process under the limits; files
// what it reports and returns how it ended: done, crashed, or the limit
// that stopped it, at `stopped_at` (the step after the last one reported
// that was not skipped).
outcome in_child(const format &f, const fs::path &path, std::size_t first, const std::vector<bool> &skipped,
                 bool load_only, double limit_seconds, double limit_mebibytes, std::vector<step_report> &reports,
                 std::size_t &stopped_at) {
    int channel[2];
    stopped_at = first;
    if (pipe(channel) != 0) return outcome::crashed;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return outcome::crashed;
    }
    if (child == 0) {
        close(channel[0]);
        const double wanted = limit_mebibytes * 1024.0 * 1024.0;
        // A limit past what rlim_t holds (a 32-bit one) is no limit.
        const rlim_t bytes = wanted < static_cast<double>(std::numeric_limits<rlim_t>::max())
                                 ? static_cast<rlim_t>(wanted)
                                 : RLIM_INFINITY;
        const rlimit memory{bytes, bytes};
        setrlimit(RLIMIT_AS, &memory);
        bool sound = true;
        measure(f, path, first, skipped, load_only, limit_seconds, set_child_limits, [&](const step_record &record) {
            sound = sound && write(channel[1], &record, sizeof record) == static_cast<ssize_t>(sizeof record);
        });
        _exit(sound ? 0 : 1);
    }
    close(channel[1]);
    step_record record;
    std::size_t running = first;
    while (read(channel[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        file_report(reports, record);
        running = static_cast<std::size_t>(record.index) + 1;
    }
    close(channel[0]);
    while (running < skipped.size() && skipped[running]) ++running;
    stopped_at = running;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGALRM || WTERMSIG(status) == SIGXCPU))
        return outcome::time_limit;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return outcome::done;
    return outcome::crashed;
}

// The peak resident size of a child that does nothing.
double baseline_mebibytes() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

#endif

// Every step's report for one file, and the steps (which follow from the
// length the load measures).
std::vector<step_report> measure_file(const format &f, const fs::path &path, bool load_only, double limit_seconds,
                                      double limit_mebibytes, std::vector<step> &steps) {
    std::vector<step_report> reports(1);
    std::vector<bool> skipped;
    auto settle = [&] {
        steps = plan(reports[0].result == outcome::done ? reports[0].length : -1, load_only);
        reports.resize(steps.size());
        skipped.resize(steps.size(), false);
    };
#if defined(LOAD_BENCH_FORKS)
    std::size_t next = 0;
    for (;;) {
        std::size_t stopped = 0;
        const outcome ended =
            in_child(f, path, next, skipped, load_only, limit_seconds, limit_mebibytes, reports, stopped);
        settle();
        if (ended == outcome::done || stopped >= steps.size()) break;
        reports[stopped].result = ended;
        if (ended == outcome::time_limit) reports[stopped].milliseconds = limit_seconds * 1000.0;
        if (ended != outcome::time_limit || stopped == 0) break;
        // A start over the limit is the worst start already: the later ones
        // are skipped, and with the late start its render.
        if (steps[stopped].kind == step_kind::start) {
            for (std::size_t i = stopped + 1; i < steps.size(); ++i) {
                if (steps[i].kind != step_kind::start) continue;
                skipped[i] = true;
                reports[i].result = outcome::skipped;
            }
            if (stopped <= static_cast<std::size_t>(1 + late_start)) {
                skipped.back() = true;
                reports.back().result = outcome::skipped;
            }
        }
        next = stopped + 1;
        while (next < steps.size() && skipped[next]) ++next;
        if (next >= steps.size()) break;
    }
#else
    (void)limit_mebibytes;
    measure(f, path, 0, skipped, load_only, limit_seconds, nullptr,
            [&](const step_record &record) { file_report(reports, record); });
    settle();
#endif
    return reports;
}

// ---------------------------------------------------------------------------
// Printing.

std::string length_text(long length) {
    if (length < 0) return "-";
    const double seconds = static_cast<double>(length) / one_second;
    char text[32];
    const long whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld:%06.3f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
    return text;
}

// The worst of some steps: the figure, and whether a limit stopped one.
struct worst {
    double milliseconds = -1;
    bool over_limit = false;
    bool failed = false;
    bool measured = false;
    long position = -1;

    void add(const step_report &report, long at) {
        if (report.result == outcome::skipped || report.result == outcome::not_run) return;
        measured = true;
        if (report.result == outcome::time_limit) over_limit = true;
        if (report.result == outcome::failed || report.result == outcome::crashed ||
            report.result == outcome::memory_limit)
            failed = true;
        if (report.milliseconds > milliseconds) {
            milliseconds = report.milliseconds;
            position = at;
        }
    }
    bool over(double goal) const { return measured && (over_limit || failed || milliseconds >= goal); }
};

std::string figure_text(const worst &w, double goal, double limit_seconds) {
    char text[32];
    if (!w.measured) return "-";
    if (w.over_limit)
        std::snprintf(text, sizeof text, "over %.0fs*", limit_seconds);
    else if (w.failed)
        std::snprintf(text, sizeof text, "failed*");
    else
        std::snprintf(text, sizeof text, "%.1f%s", w.milliseconds, w.milliseconds >= goal ? "*" : "");
    return text;
}

const char *outcome_text(outcome result) {
    switch (result) {
    case outcome::done: return "loaded";
    case outcome::failed: return "failed";
    case outcome::time_limit: return "limit hit (time)";
    case outcome::memory_limit: return "limit hit (memory)";
    case outcome::crashed: return "crashed";
    case outcome::skipped:
    case outcome::not_run: return "-";
    }
    return "?";
}

bool parse_limit(const char *text, double &value) {
    char *end;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == 0 && value > 0 && value < 1e6;
}

// The worst figure of one kind over the files of a run.
struct worst_of_run {
    double milliseconds = -1;
    bool over_limit = false;
    std::string file;
    int over_goal = 0;

    void add(const worst &w, double goal, const std::string &name) {
        if (!w.measured) return;
        if (w.over(goal)) ++over_goal;
        const bool worse = w.over_limit ? !over_limit || w.milliseconds > milliseconds
                                        : !over_limit && w.milliseconds > milliseconds;
        if (worse) {
            milliseconds = w.milliseconds;
            over_limit = w.over_limit;
            file = name;
        }
    }
};

void print_worst(const char *what, const worst_of_run &w, double goal, double limit_seconds) {
    if (w.file.empty()) return;
    if (w.over_limit)
        std::printf("  %-16s over %.0f s (%s)", what, limit_seconds, w.file.c_str());
    else
        std::printf("  %-16s %.1f ms (%s)", what, w.milliseconds, w.file.c_str());
    std::printf("; %d over the goal of %.0f ms\n", w.over_goal, goal);
}

// One line per start and render of a file.
void print_steps(const std::vector<step> &steps, const std::vector<step_report> &reports, double limit_seconds) {
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const step_report &report = reports[i];
        char figure[32];
        if (report.result == outcome::done)
            std::snprintf(figure, sizeof figure, "%.1f ms", report.milliseconds);
        else if (report.result == outcome::time_limit)
            std::snprintf(figure, sizeof figure, "over %.0f s", limit_seconds);
        else
            std::snprintf(figure, sizeof figure, "%s", report.result == outcome::skipped ? "skipped" : outcome_text(report.result));
        std::printf("    %-12s %11s  %s\n", steps[i].kind == step_kind::start ? "start at" : "render from",
                    length_text(steps[i].position).c_str(), figure);
    }
}

}  // namespace

int main(int argc, char **argv) {
    double limit_seconds = 300, limit_mebibytes = 1024;
    bool load_only = false, each_step = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "-t" || argument == "--limit" || argument == "-m") && i + 1 < argc) {
            if (!parse_limit(argv[++i], argument == "-m" ? limit_mebibytes : limit_seconds)) {
                std::fprintf(stderr, "load_bench: bad value for %s\n", argument.c_str());
                return 2;
            }
        } else if (argument == "--load-only") {
            load_only = true;
        } else if (argument == "--steps") {
            each_step = true;
        } else {
            arguments.push_back(argument);
        }
    }
    if (arguments.empty()) {
        std::fprintf(stderr, "usage: load_bench [--limit SECONDS] [-m MEBIBYTES] [--load-only] [--steps] FILE_OR_FOLDER ...\n");
        return 2;
    }
    vesk_register_stdfiles();
    // Each file's line appears as soon as it is measured, also in a log.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    std::printf("goal: full load under %.0f ms and %.0f MB, a start anywhere under %.0f ms, 10 s rendered under "
                "%.0f ms (* misses it)\n",
                goal_load_milliseconds, goal_mebibytes, goal_start_milliseconds, goal_render_milliseconds);
#if defined(LOAD_BENCH_FORKS)
    std::printf("each file in its own process; each step limited to %.0f s, the process to %.0f MB of address space\n",
                limit_seconds, limit_mebibytes);
    std::printf("peak memory of a process that loads nothing (included below): %.1f MB\n", baseline_mebibytes());
#else
    std::printf("no fork here: everything runs in this process, without limits or memory figures\n");
#endif
    std::printf("starts: at 0, 1/8 ... 7/8 of the song, 10 s and 5 s before its end; renders: 10 s from the start and "
                "from 10 s before the end\n");
    std::printf("%-46s %-3s %10s %9s %11s %11s %11s  %s\n", "file", "", "load ms", "peak", "length", "start ms",
                "render ms", "result");

    int files = 0, loaded = 0, missed = 0;
    worst_of_run worst_load, worst_start, worst_render;
    double worst_peak = -1;
    std::string worst_peak_file;
    for (const fs::path &path : collect(arguments)) {
        const format *f = find_format(path);
        const std::string name = path.filename().string();
        if (!f) {
            std::printf("%-46.46s skipped: no known format\n", name.c_str());
            continue;
        }
        std::vector<step> steps;
        const std::vector<step_report> reports = measure_file(*f, path, load_only, limit_seconds, limit_mebibytes, steps);
        const step_report &load = reports[0];
        worst load_time, starts, renders;
        load_time.add(load, 0);
        for (std::size_t i = 1; i < steps.size(); ++i)
            (steps[i].kind == step_kind::start ? starts : renders).add(reports[i], steps[i].position);

        char peak[32] = "-";
        const bool peak_over = load.peak_mebibytes >= goal_mebibytes;
        if (load.peak_mebibytes >= 0)
            std::snprintf(peak, sizeof peak, "%.1f MB%s", load.peak_mebibytes, peak_over ? "*" : "");
        const bool over = load_time.over(goal_load_milliseconds) || peak_over || starts.over(goal_start_milliseconds) ||
                          renders.over(goal_render_milliseconds);
        std::string result = outcome_text(load.result);
        if (load.result == outcome::done) result = over ? "misses the goal" : "ok";
        std::printf("%-46.46s %-3s %10s %9s %11s %11s %11s  %s\n", name.c_str(), f->name,
                    figure_text(load_time, goal_load_milliseconds, limit_seconds).c_str(), peak,
                    length_text(load.length).c_str(), figure_text(starts, goal_start_milliseconds, limit_seconds).c_str(),
                    figure_text(renders, goal_render_milliseconds, limit_seconds).c_str(), result.c_str());
        if (each_step) print_steps(steps, reports, limit_seconds);

        ++files;
        if (load.result == outcome::done) ++loaded;
        if (over) ++missed;
        worst_load.add(load_time, goal_load_milliseconds, name);
        worst_start.add(starts, goal_start_milliseconds, name);
        worst_render.add(renders, goal_render_milliseconds, name);
        if (load.peak_mebibytes > worst_peak) {
            worst_peak = load.peak_mebibytes;
            worst_peak_file = name;
        }
    }
    std::printf("%d files, %d loaded, %d miss the goal; the worst:\n", files, loaded, missed);
    print_worst("full load", worst_load, goal_load_milliseconds, limit_seconds);
    if (worst_peak >= 0) std::printf("  %-16s %.1f MB (%s)\n", "peak memory", worst_peak, worst_peak_file.c_str());
    print_worst("start anywhere", worst_start, goal_start_milliseconds, limit_seconds);
    print_worst("10 s rendered", worst_render, goal_render_milliseconds, limit_seconds);
    return 0;
}
