// Tests of the readers' opt-in duplicate-event report: each runs in a fresh
// directory of its own, so that the report file can be looked for, and
// leaves the setting cleared.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace report_directory {

// Sets an environment variable of this process, or clears it (null value).
void set_environment(const char *name, const char *value);

class test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The text of "dupentry.txt" in the test's directory; empty when absent.
    static std::string report();

private:
    std::filesystem::path previous_, directory_;
};

}  // namespace report_directory
