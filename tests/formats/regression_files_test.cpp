// Every input the fuzzers found (tests/fuzz/regressions/<harness>/) and
// every hand-built hostile file gives null or a music object that plays in
// every way the fuzz harnesses play it, and is read and played again while
// allocations fail, with nothing left allocated. Each regression file is
// read as its harness reads it, and each hostile file as the harness of its
// format would: the full reader of its format, or read_kiv for containers.
// The hostile folder must hold files: without them the test fails rather
// than pass on the regression files alone, and it says how many it played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/it_fixture.h"
#include "support/leak_checked_test.h"
#include "support/mock_signal.h"
#include "support/render_ways.h"

namespace {

namespace fs = std::filesystem;

struct format_readers {
    const char *harness;  // the fuzz harness, the regression folder and the file extension
    kiv *(*full)(veskfile *);
    kiv *(*quick)(veskfile *);
};

constexpr format_readers module_formats[] = {
    {"it", vesk_read_it, vesk_read_it_quick},
    {"xm", vesk_read_xm, vesk_read_xm_quick},
    {"s3m", vesk_read_s3m, vesk_read_s3m_quick},
    {"mod", vesk_read_mod, vesk_read_mod_quick},
};
constexpr const char *container_harness = "kiv";

struct file_case {
    fs::path path;
    std::string harness;
    std::string name;
    bool hostile;  // from the hostile folder, not a regression file
};

std::string test_name_of(const std::string &prefix, const fs::path &path) {
    std::string name = prefix + "_" + path.stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::vector<fs::path> files_in(const fs::path &folder) {
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<file_case> all_cases() {
    std::vector<file_case> cases;
    std::vector<std::string> harnesses = {container_harness};
    for (const format_readers &format : module_formats) harnesses.push_back(format.harness);
    for (const std::string &harness : harnesses)
        for (const fs::path &path : files_in(fs::path(VESK_REGRESSION_DIR) / harness))
            cases.push_back({path, harness, test_name_of(harness, path), false});
    for (const fs::path &path : files_in(VESK_HOSTILE_DIR)) {
        const std::string extension = path.extension().string();
        for (const format_readers &format : module_formats)
            if (extension == std::string(".") + format.harness)
                cases.push_back({path, format.harness, test_name_of("hostile", path), true});
    }
    return cases;
}

const std::vector<file_case> cases = all_cases();

// The files played, counted as they are, and reported after the last test.
long hostile_played = 0, regressions_played = 0;

class PlayedFiles : public testing::Environment {
public:
    void TearDown() override {
        std::printf("played %ld hostile files from %s and %ld regression files\n", hostile_played,
                    VESK_HOSTILE_DIR, regressions_played);
    }
};
testing::Environment *const played_files = testing::AddGlobalTestEnvironment(new PlayedFiles);

class RegressionFile : public vesk_test::LeakCheckedTest, public testing::WithParamInterface<file_case> {
protected:
    // The types are registered before the count of live blocks is taken and
    // unregistered after it is compared.
    void SetUp() override {
        vesk_test::reset_mock_stats();
        vesk_register_sigtype(&_vesk_sigtype_it);
        vesk_register_sigtype(&vesk_test::mock_sigtype);
        vesk_register_sigtype(&vesk_test::mock_sigtype_no_start);
        LeakCheckedTest::SetUp();
    }
    void TearDown() override {
        LeakCheckedTest::TearDown();
        vesk_exit();
    }
};

TEST_P(RegressionFile, GivesNullOrAnObjectThatPlays) {
    const file_case &test = GetParam();
    ++(test.hostile ? hostile_played : regressions_played);
    const it_fixture::bytes file = it_fixture::read_file(test.path);
    ASSERT_FALSE(file.empty()) << test.path;
    it_fixture::memory_stream stream(file);
    if (test.harness == container_harness) {
        kiv *music = read_kiv(stream.get());
        EXPECT_EQ(vesk_test::container_render_problems(music), "");
        unload_kiv(music);
        EXPECT_EQ(vesk_test::mock_stats().unloads, vesk_test::mock_stats().loaded) << "each signal unloaded once";
        return;
    }
    const format_readers *format = nullptr;
    for (const format_readers &candidate : module_formats)
        if (test.harness == candidate.harness) format = &candidate;
    ASSERT_NE(format, nullptr);
    kiv *music = format->full(stream.get());
    if (music) {
        EXPECT_EQ(vesk_test::module_render_problems(music, true), "");
    }
    unload_kiv(music);
    vesk_test::read_and_play_while_allocations_fail(file.data(), file.size(), format->quick);
}

INSTANTIATE_TEST_SUITE_P(Files, RegressionFile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<file_case> &info) { return info.param.name; });

// The hostile folder (VESK_HOSTILE_DIR) is there and holds modules to play.
TEST(HostileFolder, HoldsModules) {
    ASSERT_TRUE(fs::is_directory(VESK_HOSTILE_DIR)) << "no hostile folder " << VESK_HOSTILE_DIR;
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [](const file_case &test) { return test.hostile; }))
        << "no module in the hostile folder " << VESK_HOSTILE_DIR;
}

// tests/fuzz/regressions/README.md names every regression file, each on a
// line of its own that says what it broke, and names no file that is gone.
TEST(RegressionIndex, ListsEveryFileOnce) {
    std::ifstream index(fs::path(VESK_REGRESSION_DIR) / "README.md");
    ASSERT_TRUE(index) << "no index";
    std::vector<std::string> listed;
    for (std::string line; std::getline(index, line);) {
        // "- `harness/file`: what it broke"
        if (line.rfind("- `", 0) != 0) continue;
        const std::size_t end = line.find("`: ", 3);
        ASSERT_NE(end, std::string::npos) << line;
        EXPECT_GT(line.size(), end + 3) << "no comment: " << line;
        listed.push_back(line.substr(3, end - 3));
    }
    std::vector<std::string> present;
    for (const auto &entry : fs::recursive_directory_iterator(VESK_REGRESSION_DIR))
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            present.push_back(fs::relative(entry.path(), VESK_REGRESSION_DIR).generic_string());
    std::sort(listed.begin(), listed.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(listed, present);
}

}  // namespace
