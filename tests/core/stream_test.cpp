// Byte streams over mock back ends: the failed state, word and number
// decoding, the byte-by-byte emulation of missing slots, and the ownership of
// handles when a stream cannot be made.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "support/mock_stream.h"
#include "vesk.h"

using vesk_test::hex_bytes;
using vesk_test::MockStream;
using vesk_test::MockStreamOptions;

namespace {

class StreamTest : public vesk_test::LeakCheckedTest {};

// Leaves only the read slot of the optional ones: skip and getnc are off by default, which is why
// all_slots() has to turn them on, and close is removed here.
MockStreamOptions only_getc() {
    MockStreamOptions options;
    options.with_close = false;
    return options;
}

MockStreamOptions all_slots() {
    MockStreamOptions options;
    options.with_skip = true;
    options.with_getnc = true;
    return options;
}

TEST_F(StreamTest, OnlyGetcSkipsAndReadsByteByByteAndLeavesTheHandleOpen) {
    MockStream mock(hex_bytes("10 11 12 13 14 15 16"), only_getc());
    veskfile *f = mock.open();
    ASSERT_NE(f, nullptr);
    // With no skip slot the stream discards bytes through getc, so skipping 3 costs three back-end
    // calls and moves the position to 3.
    EXPECT_EQ(veskfile_skip(f, 3), 0);
    EXPECT_EQ(mock.getc_calls, 3);
    EXPECT_EQ(veskfile_pos(f), 3);
    unsigned char buffer[3] = {};
    EXPECT_EQ(veskfile_getnc(buffer, 3, f), 3);
    // Three calls from the skip plus three from the block read, which starts at the fourth byte,
    // 0x13.
    EXPECT_EQ(mock.getc_calls, 6);
    EXPECT_EQ(buffer[0], 0x13);
    EXPECT_EQ(buffer[2], 0x15);
    // A zero skip on a healthy stream succeeds without reading, so the call count stays at 6.
    EXPECT_EQ(veskfile_skip(f, 0), 0);
    EXPECT_EQ(mock.getc_calls, 6);
    // A table without close still lets the stream be closed successfully; the handle behind it is
    // left untouched.
    EXPECT_EQ(veskfile_close(f), 0);
    EXPECT_EQ(mock.close_calls, 0);
}

TEST_F(StreamTest, ClosingCallsTheTablesClose) {
    MockStream mock(hex_bytes("01"));
    EXPECT_EQ(veskfile_close(mock.open()), 0);
    EXPECT_EQ(mock.close_calls, 1);
}

// One byte string and what each of the four readers must make of it from position 0. The word
// readers use only the first two bytes, the long readers all four.
struct WordCase {
    const char *bytes;
    int igetw;
    int mgetw;
    long igetl;
    long mgetl;
};

TEST_F(StreamTest, WordsInBothByteOrders) {
    // Four bytes with the top bit set stay positive where long has 64 bits, but become negative
    // where it has 32: ff ff ff ff is 4294967295 or -1. The table picks the expectation to match
    // the platform.
    const bool wide_long = sizeof(long) == 8;
    const WordCase cases[] = {
        {"01 02 00 00", 513, 258, 513, 0x01020000L},
        {"01 00 00 00", 1, 256, 1, 1L << 24},
        {"ff ff ff ff", 65535, 65535, wide_long ? static_cast<long>(0xFFFFFFFFUL) : -1L,
         wide_long ? static_cast<long>(0xFFFFFFFFUL) : -1L},
        {"78 56 34 12", 0x5678, 0x7856, 0x12345678L, 0x78563412L},
        {"00 00 00 80", 0, 0, wide_long ? static_cast<long>(0x80000000UL) : LONG_MIN, 0x80L},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.bytes);
        using Read = long (*)(veskfile *);
        // The word readers return int, so captureless lambdas widen them to long and all four
        // readers fit one function pointer type. The order must match expected and sizes below.
        const Read reads[] = {[](veskfile *f) { return static_cast<long>(veskfile_igetw(f)); },
                              [](veskfile *f) { return static_cast<long>(veskfile_mgetw(f)); }, veskfile_igetl,
                              veskfile_mgetl};
        const long expected[] = {c.igetw, c.mgetw, c.igetl, c.mgetl};
        const long sizes[] = {2, 2, 4, 4};
        for (int r = 0; r < 4; ++r) {
            // A new mock for each reader, since a read moves the back end's cursor and every
            // expectation counts from the first byte.
            MockStream mock(hex_bytes(c.bytes));
            veskfile *f = mock.open();
            EXPECT_EQ(reads[r](f), expected[r]) << "read " << r;
            EXPECT_EQ(veskfile_pos(f), sizes[r]);
            // Where long has 32 bits, ff ff ff ff decodes to -1, the same value a failed read can
            // return. Only veskfile_error tells the two apart.
            EXPECT_EQ(veskfile_error(f), 0) << "a word with its top bit set is no failure";
            EXPECT_EQ(veskfile_close(f), 0);
        }
    }
}

TEST_F(StreamTest, AWordPastTheEndFailsTheStreamForGood) {
    MockStream mock(hex_bytes("01"));
    veskfile *f = mock.open();
    // The first byte arrives, the second does not: the result is the end value, not a partial word
    // of 1.
    EXPECT_EQ(veskfile_igetw(f), -1);
    EXPECT_EQ(veskfile_pos(f), -1);
    EXPECT_EQ(veskfile_error(f), 1);
    int calls = mock.getc_calls;
    EXPECT_EQ(veskfile_getc(f), -1);
    // Zero-length skips and reads succeed on a healthy stream but give -1 here, so the failed
    // state is tested before the count.
    EXPECT_EQ(veskfile_skip(f, 0), -1);
    unsigned char byte;
    EXPECT_EQ(veskfile_getnc(&byte, 0, f), -1);
    EXPECT_EQ(veskfile_cgetul(f), static_cast<unsigned long>(-1L));
    EXPECT_EQ(mock.getc_calls, calls) << "a failed stream must not reach the back end";
    // Close reports the failed state through its result, which is 0 for a healthy stream.
    EXPECT_EQ(veskfile_close(f), 1);
}

TEST_F(StreamTest, TheBackEndsEndValueIsPassedOnOnceThenMinusOne) {
    MockStreamOptions options;
    options.end_value = -7;
    MockStream mock(hex_bytes("01 02 03"), options);
    veskfile *f = mock.open();
    EXPECT_EQ(veskfile_igetw(f), 0x0201);
    // One byte, 03, is left. The read takes it, gets -7 for the next and returns that in place of
    // the partly built number.
    EXPECT_EQ(veskfile_mgetl(f), -7L);
    EXPECT_EQ(veskfile_pos(f), -1);
    EXPECT_EQ(veskfile_igetl(f), -1L);
    veskfile_close(f);

    f = mock.open();  // the mock's cursor is at its end now
    // The failed state belongs to the stream, not to the back end: the reopened stream passes on
    // -7 once more before it settles on -1.
    EXPECT_EQ(veskfile_getc(f), -7);
    EXPECT_EQ(veskfile_getc(f), -1);
    veskfile_close(f);
}

// A back end whose reads fail from byte N on: each read succeeds exactly when
// all its bytes lie before N, the first failing one returns the back end's
// value, every later one -1 without a back-end call.
TEST_F(StreamTest, ABackEndFailingAtEveryByteOfAReadSequence) {
    // The reads end at bytes 1, 3 and 7, so only limits 7 and 8 let all of them through. With
    // fail_at 2, getc succeeds, igetw takes byte 1 and fails on byte 2 with -3, and igetl gives
    // -1.
    for (long fail_at = 0; fail_at <= 8; ++fail_at) {
        SCOPED_TRACE(fail_at);
        MockStreamOptions options;
        options.fail_at = fail_at;
        options.end_value = -3;
        MockStream mock(hex_bytes("01 02 03 04 05 06 07 08"), options);
        veskfile *f = mock.open();
        const int sizes[] = {1, 2, 4};
        long consumed = 0;
        bool failed = false;
        for (int size : sizes) {
            long result = size == 1 ? veskfile_getc(f) : size == 2 ? veskfile_igetw(f) : veskfile_igetl(f);
            if (failed) {
                EXPECT_EQ(result, -1);
            } else if (consumed + size <= fail_at) {
                // All data bytes are below 0x80, so a successful read cannot be negative, even
                // with a 32-bit long.
                EXPECT_GE(result, 0);
                consumed += size;
                EXPECT_EQ(veskfile_pos(f), consumed);
            } else {
                EXPECT_EQ(result, -3);
                failed = true;
            }
        }
        EXPECT_EQ(veskfile_pos(f), failed ? -1 : 7);
        // The failing call is counted too, hence fail_at + 1: with fail_at 2 the back end sees
        // three calls, and the later reads add none.
        EXPECT_EQ(mock.getc_calls, failed ? fail_at + 1 : 7);
        EXPECT_EQ(veskfile_close(f), failed ? 1 : 0);
    }
}

// Each byte carries seven bits, highest group first, and a set top bit means another byte follows.
// 82 80 01 is 2 * 16384 + 0 * 128 + 1 = 32769.
TEST_F(StreamTest, VariableLengthUnsignedNumbers) {
    const struct {
        const char *bytes;
        unsigned long value;
    } cases[] = {{"82 80 01", 32769}, {"81 00", 128}, {"7f", 127}, {"00", 0}, {"ff 7f", 16383}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        MockStream mock(hex_bytes(c.bytes));
        veskfile *f = mock.open();
        EXPECT_EQ(veskfile_cgetul(f), c.value);
        EXPECT_EQ(veskfile_close(f), 0);
    }
}

// The number is read as in the unsigned case, then its low 32 bits rotate right by one. 03 becomes
// 0x80000001, which is -2147483647; 90 80 80 80 04 is 2^32 + 4, cut to 4, giving 2.
TEST_F(StreamTest, VariableLengthSignedNumbersRotateTheSignIntoBit31) {
    const struct {
        const char *bytes;
        long value;
    } cases[] = {{"02", 1}, {"04", 2}, {"01", -2147483647L - 1}, {"03", -2147483647L}, {"00", 0},
                 // bits above the low 32 are dropped before the rotation
                 {"90 80 80 80 04", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        MockStream mock(hex_bytes(c.bytes));
        veskfile *f = mock.open();
        EXPECT_EQ(veskfile_cgetsl(f), c.value);
        EXPECT_EQ(veskfile_close(f), 0);
    }
}

TEST_F(StreamTest, AVariableLengthNumberCutShortGivesTheEndValue) {
    // The top bit of 81 promises another byte that never comes, so the number is incomplete.
    MockStream mock(hex_bytes("81"));
    veskfile *f = mock.open();
    EXPECT_EQ(veskfile_cgetul(f), static_cast<unsigned long>(-1L));
    EXPECT_EQ(veskfile_error(f), 1);
    veskfile_close(f);

    MockStream again(hex_bytes("81"));
    f = again.open();
    EXPECT_EQ(veskfile_cgetsl(f), static_cast<long>(static_cast<unsigned long>(-1L)));
    EXPECT_EQ(veskfile_close(f), 1);
}

TEST_F(StreamTest, AFailingBackEndSkipReturnsItsValueAndFailsTheStream) {
    MockStreamOptions options = all_slots();
    options.skip_failure = 5;
    MockStream mock(hex_bytes("01 02"), options);
    veskfile *f = mock.open();
    // Any nonzero skip result counts as failure, even a positive one, and reaches the caller
    // unchanged.
    EXPECT_EQ(veskfile_skip(f, 3), 5);
    EXPECT_EQ(veskfile_pos(f), -1);
    EXPECT_EQ(veskfile_close(f), 1);
}

TEST_F(StreamTest, AnEmulatedSkipPastTheEndReturnsTheEndValue) {
    MockStreamOptions options;
    options.end_value = -9;
    MockStream mock(hex_bytes("01 02"), options);
    veskfile *f = mock.open();
    EXPECT_EQ(veskfile_skip(f, 3), -9);
    // Two calls consume the data and the third meets the end; its value becomes the result of the
    // skip.
    EXPECT_EQ(mock.getc_calls, 3);
    EXPECT_EQ(veskfile_close(f), 1);
}

TEST_F(StreamTest, AShortBlockReadKeepsTheBytesAndFailsTheStream) {
    for (bool with_getnc : {true, false}) {
        SCOPED_TRACE(with_getnc);
        MockStreamOptions options;
        options.with_getnc = with_getnc;
        MockStream mock(hex_bytes("01 02 03 04 05 06"), options);
        veskfile *f = mock.open();
        unsigned char buffer[10] = {};
        // A short read returns the count it got, not -1, so a caller has to compare it with the
        // count asked for. The native slot and the getc emulation must agree on this.
        EXPECT_EQ(veskfile_getnc(buffer, 10, f), 6);
        EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04\x05\x06", 6), 0);
        EXPECT_EQ(mock.getnc_calls, with_getnc ? 1 : 0);
        EXPECT_EQ(veskfile_error(f), 1);
        EXPECT_EQ(veskfile_close(f), 1);
    }
}

TEST_F(StreamTest, BlockReadsOfNothingAndNegativeBackEndCounts) {
    MockStreamOptions options = all_slots();
    MockStream mock(hex_bytes("01 02 03"), options);
    veskfile *f = mock.open();
    unsigned char buffer[4];
    EXPECT_EQ(veskfile_getnc(buffer, 0, f), 0);
    // A negative count is treated like zero: nothing is read and the stream stays healthy.
    EXPECT_EQ(veskfile_getnc(buffer, -5, f), 0);
    EXPECT_EQ(veskfile_error(f), 0);
    EXPECT_EQ(mock.getnc_calls, 0);
    EXPECT_EQ(veskfile_getnc(buffer, 3, f), 3);
    EXPECT_EQ(veskfile_pos(f), 3);
    veskfile_close(f);

    options.getnc_result = -4;
    MockStream failing(hex_bytes("01 02 03"), options);
    f = failing.open();
    // A negative count from the back end is reported as 0 bytes read, yet it fails the stream, as
    // the -1 from the next call shows.
    EXPECT_EQ(veskfile_getnc(buffer, 2, f), 0);
    EXPECT_EQ(veskfile_getnc(buffer, 2, f), -1);
    EXPECT_EQ(veskfile_close(f), 1);
}

// No stream moves before its start: a negative skip fails the stream,
// whatever slots the back end has, without reaching the back end.
TEST_F(StreamTest, ANegativeSkipFailsTheStream) {
    for (bool with_skip : {true, false}) {
        SCOPED_TRACE(with_skip);
        MockStreamOptions options;
        options.with_skip = with_skip;
        MockStream mock(hex_bytes("01 02 03"), options);
        veskfile *f = mock.open();
        EXPECT_EQ(veskfile_getc(f), 1);
        EXPECT_EQ(veskfile_skip(f, -1), -1);
        EXPECT_EQ(veskfile_pos(f), -1);
        EXPECT_EQ(mock.skip_calls, 0);
        // The one call is the getc made before the skip.
        EXPECT_EQ(mock.getc_calls, 1);
        EXPECT_EQ(veskfile_close(f), 1);
    }
}

TEST_F(StreamTest, OpeningByNameNeedsARegisteredTableWithOpen) {
    register_veskfile_system(nullptr);
    EXPECT_EQ(veskfile_open("anything"), nullptr);
    MockStream unnamed(hex_bytes("01"));
    register_veskfile_system(unnamed.table());  // a table without open
    EXPECT_EQ(veskfile_open("anything"), nullptr);

    MockStream mock(hex_bytes("2a"));
    mock.publish("answer");
    register_veskfile_system(vesk_test::mock_named_vfs());
    EXPECT_EQ(veskfile_open("question"), nullptr);
    veskfile *f = veskfile_open("answer");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(veskfile_getc(f), 42);
    EXPECT_EQ(veskfile_close(f), 0);
    EXPECT_EQ(mock.close_calls, 1);

    // The stream is allocated before the back end opens anything.
    vesk::testing::fail_allocations_after(0);
    // With the next allocation failing, close_calls stays at 1. Had the back end opened a handle
    // first, it would have needed closing and the count would be 2.
    EXPECT_EQ(veskfile_open("answer"), nullptr);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(mock.close_calls, 1);
    // The registration is global and outlasts the test, so it is cleared for whichever test runs
    // next.
    register_veskfile_system(nullptr);
}

// The handle exists before the stream does. When the stream cannot be allocated the caller gets
// null and has nothing to close, so the open call itself must close the handle, exactly once.
TEST_F(StreamTest, OpenExClosesTheHandleWhenMemoryRunsOut) {
    MockStream mock(hex_bytes("01"));
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(mock.open(), nullptr);
    EXPECT_EQ(mock.close_calls, 1);
}

}  // namespace
