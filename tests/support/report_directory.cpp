/*
 * Moves each test into a randomly numbered directory under the system's temporary one, so relative
 * file names resolve there, and afterwards clears the report variable, returns to the earlier
 * working directory and deletes the test's own.
 */
#include "support/report_directory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace report_directory {

void set_environment(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

void test::SetUp() {
    previous_ = std::filesystem::current_path();
    directory_ = std::filesystem::temp_directory_path() /
                 ("vesk-dupentry-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(directory_);
    std::filesystem::current_path(directory_);
}

void test::TearDown() {
    set_environment("VESK_DUPENTRY_REPORT", nullptr);
    // Leaving has to come before deleting, because Windows refuses to remove a process's current
    // directory.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
}

std::string test::report() {
    std::ifstream file("dupentry.txt");  // a text file: CR LF line ends on Windows
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace report_directory
