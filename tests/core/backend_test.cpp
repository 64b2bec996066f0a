// The two stream back ends the library brings: memory blocks and stdio files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "vesk.h"

namespace {

// Shared by the memory and stdio tests. The leak-checking base makes each test also a check that
// closing a stream, or failing to open one, gives its memory back.
class BackEndTest : public vesk_test::LeakCheckedTest {
protected:
    void release() override { register_veskfile_system(nullptr); }
};

const unsigned char four[] = {0x0A, 0x0B, 0x0C, 0x0D};

// Skipping exactly to the length is no error; only the read after it fails. From then on the
// position reads -1 and close returns 1.
TEST_F(BackEndTest, MemorySkipToTheEndThenReadFails) {
    veskfile *f = veskfile_open_memory(four, 4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(veskfile_skip(f, 4), 0);
    EXPECT_EQ(veskfile_pos(f), 4);
    EXPECT_EQ(veskfile_getc(f), -1);
    EXPECT_EQ(veskfile_pos(f), -1);
    EXPECT_EQ(veskfile_close(f), 1);
}

// Here the skip itself fails, whereas a stdio stream accepts such a skip and fails at the next
// read.
TEST_F(BackEndTest, MemorySkipPastTheEndFailsAtOnce) {
    veskfile *f = veskfile_open_memory(four, 4);
    EXPECT_EQ(veskfile_skip(f, 5), -1);
    EXPECT_EQ(veskfile_error(f), 1);
    EXPECT_EQ(veskfile_close(f), 1);
}

// A short read still delivers its 6 bytes and leaves the rest of the buffer untouched, but it
// counts as a failure, so close returns 1.
TEST_F(BackEndTest, MemoryBlockReadPastTheEndCopiesWhatIsThere) {
    const unsigned char six[] = {1, 2, 3, 4, 5, 6};
    veskfile *f = veskfile_open_memory(six, 6);
    unsigned char buffer[10] = {};
    EXPECT_EQ(veskfile_getnc(buffer, 10, f), 6);
    EXPECT_EQ(buffer[5], 6);
    EXPECT_EQ(buffer[6], 0);
    EXPECT_EQ(veskfile_close(f), 1);
}

// One byte read, one skipped and two read use up all 4. Reaching the end without asking for more
// leaves the stream unfailed, so close returns 0.
TEST_F(BackEndTest, MemoryReadsInterleaved) {
    veskfile *f = veskfile_open_memory(four, 4);
    EXPECT_EQ(veskfile_getc(f), 0x0A);
    EXPECT_EQ(veskfile_skip(f, 1), 0);
    unsigned char buffer[2];
    EXPECT_EQ(veskfile_getnc(buffer, 2, f), 2);
    EXPECT_EQ(buffer[0], 0x0C);
    EXPECT_EQ(buffer[1], 0x0D);
    EXPECT_EQ(veskfile_pos(f), 4);
    EXPECT_EQ(veskfile_close(f), 0);
}

// Emptiness alone is no failure: a null block of length 0 opens and closes with 0, and only the
// attempted read makes close return 1.
TEST_F(BackEndTest, AnEmptyMemoryBlock) {
    veskfile *f = veskfile_open_memory(four, 0);
    EXPECT_EQ(veskfile_skip(f, 0), 0);
    EXPECT_EQ(veskfile_getc(f), -1);
    EXPECT_EQ(veskfile_close(f), 1);
    f = veskfile_open_memory(nullptr, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(veskfile_close(f), 0);
}

TEST_F(BackEndTest, ANegativeOrMissingMemoryBlockGivesNull) {
    EXPECT_EQ(veskfile_open_memory(four, -1), nullptr);
    EXPECT_EQ(veskfile_open_memory(nullptr, 4), nullptr);
}

// Going back 2 from position 2 would land on the start, yet it is refused. The failure sticks: the
// next read gives -1 although two bytes remain.
TEST_F(BackEndTest, MemoryNeverMovesBeforeItsStart) {
    veskfile *f = veskfile_open_memory(four, 4);
    EXPECT_EQ(veskfile_skip(f, 2), 0);
    EXPECT_NE(veskfile_skip(f, -2), 0);
    EXPECT_EQ(veskfile_getc(f), -1);
    EXPECT_EQ(veskfile_close(f), 1);
}

// Whichever of the two allocations fails, nothing stays allocated.
TEST_F(BackEndTest, MemoryStreamWhenMemoryRunsOut) {
    // With 0 the first allocation fails; with 1 the first succeeds and the second fails, so the
    // half-built stream has to be freed.
    for (long successes = 0; successes < 2; ++successes) {
        vesk::testing::fail_allocations_after(successes);
        EXPECT_EQ(veskfile_open_memory(four, 4), nullptr);
    }
    // Success with two allocations shows that the loop has covered every one the opening needs.
    vesk::testing::fail_allocations_after(2);
    veskfile *f = veskfile_open_memory(four, 4);
    ASSERT_NE(f, nullptr);
    veskfile_close(f);
}

class StdFileTest : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // The test's name in the path keeps tests that run at the same time from sharing a file.
        path = ::testing::TempDir() + "vesk_stdfile_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Bytes that a text-mode reader would translate on Windows.
        const unsigned char bytes[] = {'a', '\r', '\n', 0x1A, 'b', 'c', 'd', 'e'};
        std::fwrite(bytes, 1, sizeof bytes, file);
        std::fclose(file);
    }
    void TearDown() override {
        std::remove(path.c_str());
        BackEndTest::TearDown();
    }
    std::string path;
};

TEST_F(StdFileTest, AHostFileStaysOpenAndPositionedAfterTheStream) {
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    veskfile *f = veskfile_open_stdfile(file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(veskfile_getc(f), 'a');
    // The low byte comes first, giving 0x0A0D. Three bytes are now consumed, so the host's own
    // next read must find 0x1A.
    EXPECT_EQ(veskfile_igetw(f), '\r' | '\n' << 8);
    EXPECT_EQ(veskfile_close(f), 0);
    EXPECT_EQ(std::fgetc(file), 0x1A);
    std::fclose(file);
}

TEST_F(StdFileTest, OpenedByNameInBinaryMode) {
    vesk_register_stdfiles();
    veskfile *f = veskfile_open(path.c_str());
    ASSERT_NE(f, nullptr);
    unsigned char buffer[4];
    EXPECT_EQ(veskfile_getnc(buffer, 4, f), 4);
    EXPECT_EQ(buffer[1], '\r');
    EXPECT_EQ(buffer[3], 0x1A);
    EXPECT_EQ(veskfile_skip(f, 2), 0);
    // Four bytes read and two skipped leave the position at 6, so this big-endian word is the
    // file's last two bytes.
    EXPECT_EQ(veskfile_mgetw(f), 'd' << 8 | 'e');
    EXPECT_EQ(veskfile_pos(f), 8);
    EXPECT_EQ(veskfile_getc(f), EOF);
    EXPECT_EQ(veskfile_close(f), 1);
}

// A seek beyond the end succeeds on a regular file; the next read fails.
TEST_F(StdFileTest, ASkipPastTheEndFailsAtTheNextRead) {
    vesk_register_stdfiles();
    veskfile *f = veskfile_open(path.c_str());
    ASSERT_NE(f, nullptr);
    // The file holds 8 bytes, so a result of 0 here does not prove that data exists at the new
    // position.
    EXPECT_EQ(veskfile_skip(f, 100), 0);
    EXPECT_EQ(veskfile_pos(f), 100);
    EXPECT_LT(veskfile_getc(f), 0);
    EXPECT_EQ(veskfile_close(f), 1);
}

TEST_F(StdFileTest, AMissingFileGivesNullWithNothingAllocated) {
    vesk_register_stdfiles();
    EXPECT_EQ(veskfile_open((path + ".missing").c_str()), nullptr);
}

TEST_F(StdFileTest, AHostFileIsNotClosedWhenTheStreamCannotBeMade) {
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(veskfile_open_stdfile(file), nullptr);
    vesk::testing::fail_allocations_after(-1);
    // Reading the first byte shows the handle is still open and unmoved after the failed opening;
    // closing it stays the caller's job.
    EXPECT_EQ(std::fgetc(file), 'a');
    std::fclose(file);
}

}  // namespace
