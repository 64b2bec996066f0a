// What a full load costs: for each module file named on the command line
// (folders are searched, recursively), the time that the full loader of its
// format takes, the song length it measures, and the peak memory of the
// load. The format is recognised by the file's contents, else by its
// extension; files of no known format are listed and skipped.
//
//   load_bench [-t SECONDS] [-m MEBIBYTES] FILE_OR_FOLDER ...
//
// Where the system can fork, every load runs in a child process of its own,
// so its peak memory is the child's peak resident size (which includes the
// process's own baseline, printed first), and a load that runs away is
// stopped by the child's limits instead of taking the machine with it:
//   -t SECONDS    wall-clock limit of one load (default 60)
//   -m MEBIBYTES  address-space limit of one load (default 1024)
// A load that reaches either limit is reported as "limit hit". Elsewhere
// the loads run in this process, and only their time is printed.
//
// Every file is compared with the target of a full load: under 1 s and
// under 256 MB.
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

constexpr double target_seconds = 1.0;
constexpr double target_mebibytes = 256.0;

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

enum class outcome { loaded, failed, time_limit, memory_limit, crashed };

// What one load gave. Memory is in mebibytes, below 0 when not measured.
struct load_report {
    outcome result = outcome::failed;
    double milliseconds = 0;
    long length = -1;  // 65536ths of a second
    double peak_mebibytes = -1;
};

// Loads the file here and now.
load_report load_here(const format &f, const fs::path &path) {
    load_report report;
    errno = 0;
    const auto start = clock_type::now();
    kiv *music = f.load(path.string().c_str());
    report.milliseconds = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    if (music) {
        report.result = outcome::loaded;
        report.length = kiv_get_length(music);
        unload_kiv(music);
    } else {
        // A failed allocation is the only usual source of ENOMEM; under the
        // address-space limit it means the limit stopped the load.
        report.result = errno == ENOMEM ? outcome::memory_limit : outcome::failed;
    }
    return report;
}

#if defined(LOAD_BENCH_FORKS)

double kilobytes_to_mebibytes(long kilobytes) { return static_cast<double>(kilobytes) / 1024.0; }

// Runs `work` in a child process under the limits and fills in the peak
// resident size of the child; the child sends its report through a pipe.
template <class Work>
load_report in_child(double limit_seconds, double limit_mebibytes, Work work) {
    load_report report;
    report.result = outcome::crashed;
    int channel[2];
    if (pipe(channel) != 0) return report;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return report;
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
        // The default action of SIGALRM ends the child; the parent sees it.
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(limit_seconds);
        timer.it_value.tv_usec = static_cast<suseconds_t>((limit_seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
        setitimer(ITIMER_REAL, &timer, nullptr);
        const load_report done = work();
        const ssize_t written = write(channel[1], &done, sizeof done);
        _exit(written == static_cast<ssize_t>(sizeof done) ? 0 : 1);
    }
    close(channel[1]);
    load_report received;
    bool have_report = read(channel[0], &received, sizeof received) == static_cast<ssize_t>(sizeof received);
    close(channel[0]);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        report.result = outcome::time_limit;
        report.milliseconds = limit_seconds * 1000.0;
        have_report = false;
    } else if (have_report && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        report = received;
    }
    report.peak_mebibytes = kilobytes_to_mebibytes(usage.ru_maxrss);
    return report;
}

#endif

std::string seconds_text(double seconds) {
    char text[32];
    const long whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld:%06.3f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
    return text;
}

const char *outcome_text(outcome result) {
    switch (result) {
    case outcome::loaded: return "loaded";
    case outcome::failed: return "failed";
    case outcome::time_limit: return "limit hit (time)";
    case outcome::memory_limit: return "limit hit (memory)";
    case outcome::crashed: return "crashed";
    }
    return "?";
}

bool parse_limit(const char *text, double &value) {
    char *end;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == 0 && value > 0 && value < 1e6;
}

// Totals over the files of a run.
struct summary {
    int files = 0, loaded = 0, over_target = 0;
    double total_milliseconds = 0, slowest_milliseconds = 0, largest_mebibytes = -1;
    std::string slowest, largest;
};

}  // namespace

int main(int argc, char **argv) {
    double limit_seconds = 60, limit_mebibytes = 1024;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "-t" || argument == "-m") && i + 1 < argc) {
            if (!parse_limit(argv[++i], argument == "-t" ? limit_seconds : limit_mebibytes)) {
                std::fprintf(stderr, "load_bench: bad value for %s\n", argument.c_str());
                return 2;
            }
        } else {
            arguments.push_back(argument);
        }
    }
    if (arguments.empty()) {
        std::fprintf(stderr, "usage: load_bench [-t SECONDS] [-m MEBIBYTES] FILE_OR_FOLDER ...\n");
        return 2;
    }
    vesk_register_stdfiles();

    std::printf("target of a full load: under %.0f s and under %.0f MB\n", target_seconds, target_mebibytes);
#if defined(LOAD_BENCH_FORKS)
    std::printf("each load in its own process, limits %.0f s and %.0f MB of address space\n", limit_seconds,
                limit_mebibytes);
    const load_report baseline = in_child(limit_seconds, limit_mebibytes, [] { return load_report{outcome::loaded}; });
    std::printf("peak memory of a process that loads nothing (included below): %.1f MB\n", baseline.peak_mebibytes);
#else
    std::printf("no fork here: loads run in this process, time only\n");
#endif
    std::printf("%-44s %-4s %11s %10s %9s  %s\n", "file", "", "time", "length", "peak", "result");

    summary total;
    for (const fs::path &path : collect(arguments)) {
        const format *f = find_format(path);
        if (!f) {
            std::printf("%-44.44s skipped: no known format\n", path.filename().string().c_str());
            continue;
        }
#if defined(LOAD_BENCH_FORKS)
        const load_report report = in_child(limit_seconds, limit_mebibytes, [&] { return load_here(*f, path); });
#else
        const load_report report = load_here(*f, path);
#endif
        const std::string length = report.length >= 0 ? seconds_text(report.length / 65536.0) : "-";
        char peak[32] = "-";
        if (report.peak_mebibytes >= 0) std::snprintf(peak, sizeof peak, "%.1f MB", report.peak_mebibytes);
        const bool over = report.result == outcome::time_limit || report.result == outcome::memory_limit ||
                          report.milliseconds >= target_seconds * 1000.0 ||
                          report.peak_mebibytes >= target_mebibytes;
        std::printf("%-44.44s %-4s %8.1f ms %10s %9s  %s%s\n", path.filename().string().c_str(), f->name,
                    report.milliseconds,
                    length.c_str(), peak, outcome_text(report.result), over ? ", over target" : "");

        ++total.files;
        if (report.result == outcome::loaded) ++total.loaded;
        if (over) ++total.over_target;
        total.total_milliseconds += report.milliseconds;
        if (report.milliseconds > total.slowest_milliseconds) {
            total.slowest_milliseconds = report.milliseconds;
            total.slowest = path.filename().string();
        }
        if (report.peak_mebibytes > total.largest_mebibytes) {
            total.largest_mebibytes = report.peak_mebibytes;
            total.largest = path.filename().string();
        }
    }
    std::printf("%d files, %d loaded, %d over target; total %.1f ms; slowest %.1f ms (%s)", total.files, total.loaded,
                total.over_target, total.total_milliseconds, total.slowest_milliseconds, total.slowest.c_str());
    if (total.largest_mebibytes >= 0)
        std::printf("; largest peak %.1f MB (%s)", total.largest_mebibytes, total.largest.c_str());
    std::printf("\n");
    return 0;
}
