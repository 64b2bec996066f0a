// Reading music objects from "KIV!" containers through registered signal
// types: sound containers, every kind of malformed one, failures at every
// byte and every allocation, with each signal read unloaded exactly once.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "support/mock_signal.h"
#include "support/mock_stream.h"
#include "vesk.h"

using vesk_test::append_be32;
using vesk_test::append_le32;
using vesk_test::mock_stats;
using vesk_test::MockSignal;
using vesk_test::MockStream;
using vesk_test::MockStreamOptions;

namespace {

constexpr unsigned long magic = 0x4B495621UL;  // "KIV!"
// A well-formed identifier that stands for no type here. SetUp registers two mock tables, and the
// test that uses this value relies on neither of them answering to it.
constexpr unsigned long unknown_id = 0x3F3F3F3FUL;

// Builds the 12 bytes that open a container. The byte order changes after the magic: the magic is
// big-endian, length and count are little-endian. Neither value is checked here, so tests can pass
// counts that don't match the signals they append.
std::vector<unsigned char> header(unsigned long length, unsigned long count) {
    std::vector<unsigned char> bytes;
    append_be32(bytes, magic);
    append_le32(bytes, length);
    append_le32(bytes, count);
    return bytes;
}

// A mock signal in the container: its identifier and its frame count.
void append_mock(std::vector<unsigned char> &bytes, unsigned long frames) {
    append_be32(bytes, static_cast<unsigned long>(vesk_test::mock_sigtype_id));
    append_le32(bytes, frames);
}

class ContainerTest : public vesk_test::LeakCheckedTest {
protected:
    // The registrations come before the base SetUp so that the memory they hold is part of the
    // starting count and isn't taken for a leak.
    void SetUp() override {
        vesk_test::reset_mock_stats();
        vesk_register_sigtype(&vesk_test::mock_sigtype);
        vesk_register_sigtype(&vesk_test::mock_sigtype_no_start);
        LeakCheckedTest::SetUp();
    }
    // Compares with loaded, not with loads: loads also counts a call that fails, and such a signal
    // has nothing to unload.
    void release() override {
        EXPECT_EQ(mock_stats().unloads, mock_stats().loaded) << "every signal read is unloaded once";
    }
    // The registered types and the stream system go after the count: they
    // were in place before it was taken.
    void TearDown() override {
        LeakCheckedTest::TearDown();
        register_veskfile_system(nullptr);
        vesk_exit();
    }

    // The stream is closed before the object is handed back, so whatever a test checks afterwards
    // must not depend on the stream. The position is taken before the close and is stored even
    // when the result is null. The caller unloads the object.
    kiv *read(const std::vector<unsigned char> &bytes, long *pos_after = nullptr) {
        veskfile *f = veskfile_open_memory(bytes.data(), static_cast<long>(bytes.size()));
        kiv *k = read_kiv(f);
        if (pos_after) *pos_after = veskfile_pos(f);
        veskfile_close(f);
        return k;
    }
};

TEST_F(ContainerTest, TwoSignalsOfARegisteredType) {
    std::vector<unsigned char> bytes = header(65536 * 3, 2);
    append_mock(bytes, 100);
    append_mock(bytes, 200);
    bytes.push_back(0xEE);  // nothing after the last signal is read
    long pos = 0;
    kiv *k = read(bytes, &pos);
    ASSERT_NE(k, nullptr);
    // 12 header bytes and two signals of 8 bytes make 28, which leaves the extra byte at offset 28
    // unread.
    EXPECT_EQ(pos, 28);
    EXPECT_EQ(kiv_get_length(k), 65536 * 3);
    ASSERT_EQ(k->n_signals, 2);
    EXPECT_EQ(k->n_tags, 0);
    EXPECT_EQ(k->tag, nullptr);
    auto *second = static_cast<MockSignal *>(kiv_get_raw_sigdata(k, 1, vesk_test::mock_sigtype_id));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->frames, 200);
    EXPECT_EQ(k->signal[0]->desc, &vesk_test::mock_sigtype);
    // The second load saw the object partly built: length set, first signal in place.
    EXPECT_EQ(mock_stats().load_saw_length, 65536 * 3);
    // Exactly 1, so the signal being loaded is not yet counted while its own load runs.
    EXPECT_EQ(mock_stats().load_saw_signals, 1);
    unload_kiv(k);
}

TEST_F(ContainerTest, ATypeWithoutLoadReadsNothingAndHasNullData) {
    std::vector<unsigned char> bytes = header(1, 2);
    // This type has no load function, so its identifier is followed directly by the next signal:
    // 12 + 4 + 8 gives the 24 bytes expected below.
    append_be32(bytes, static_cast<unsigned long>(vesk_test::mock_sigtype_no_start_id));
    append_mock(bytes, 5);
    long pos = 0;
    kiv *k = read(bytes, &pos);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(pos, 24);
    EXPECT_EQ(k->signal[0]->sigdata, nullptr);
    EXPECT_EQ(k->signal[0]->desc, &vesk_test::mock_sigtype_no_start);
    unload_kiv(k);
}

TEST_F(ContainerTest, AWrongMagicIsRefusedAfterReadingOnlyTheMagic) {
    std::vector<unsigned char> bytes = header(1, 1);
    // Changes the last byte of the magic, so all four bytes have to be read before the mismatch
    // can show.
    bytes[3] = '?';
    MockStream mock(bytes);
    veskfile *f = mock.open();
    EXPECT_EQ(read_kiv(f), nullptr);
    EXPECT_EQ(veskfile_pos(f), 4);
    EXPECT_EQ(mock.getc_calls, 4);
    veskfile_close(f);
}

TEST_F(ContainerTest, MalformedHeadersGiveNull) {
    // The length is held in a long. 0x80000000 is a positive number in 64 bits but negative in 32,
    // so that one case is accepted or refused depending on the platform.
    const bool wide_long = sizeof(long) == 8;
    struct Case {
        const char *what;
        unsigned long length;
        unsigned long count;
        bool accepted;
    };
    const Case cases[] = {
        {"length 0", 0, 1, false},
        {"signal count 0", 1, 0, false},
        {"negative signal count", 1, 0xFFFFFFFFUL, false},
        {"most negative signal count", 1, 0x80000000UL, false},
        // A 4-byte length with its top bit set reads negative with a 32-bit long.
        {"length with the top bit set", 0x80000000UL, 1, wide_long},
        {"sound", 1, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = header(c.length, c.count);
        // One sound signal follows every header, so a refusal comes from the header and not from
        // missing data.
        append_mock(bytes, 1);
        kiv *k = read(bytes);
        EXPECT_EQ(k != nullptr, c.accepted);
        unload_kiv(k);
    }
}

// A 12-byte promise of two billion signals costs only what is delivered.
TEST_F(ContainerTest, AHugeSignalCountAllocatesOnlyWhatIsRead) {
    // The count is the largest positive 32-bit value, while the stream ends after 28 bytes. Two
    // signals load, then the read fails for want of a third identifier.
    std::vector<unsigned char> bytes = header(1, 0x7FFFFFFFUL);
    append_mock(bytes, 1);
    append_mock(bytes, 2);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(read(bytes), nullptr);
    EXPECT_EQ(mock_stats().loads, 2);
    // A table sized from the count would need gigabytes, so the bound holds only if the table
    // grows with the signals that arrive.
    EXPECT_LT(vesk::testing::largest_allocation(), 4096u);
}

TEST_F(ContainerTest, AnUnregisteredSecondSignalUnloadsTheFirst) {
    std::vector<unsigned char> bytes = header(1, 2);
    append_mock(bytes, 1);
    // The container stops after the identifier. The look-up fails before any data is wanted, which
    // is why loads stays at 1.
    append_be32(bytes, unknown_id);
    EXPECT_EQ(read(bytes), nullptr);
    EXPECT_EQ(mock_stats().loads, 1);
    EXPECT_EQ(mock_stats().unloads, 1);
}

TEST_F(ContainerTest, AFailedLoadUnloadsTheSignalsBefore) {
    std::vector<unsigned char> bytes = header(1, 3);
    append_mock(bytes, 1);
    append_mock(bytes, 2);
    append_be32(bytes, static_cast<unsigned long>(vesk_test::mock_sigtype_id));
    bytes.push_back(0x01);  // the third signal's data is cut short
    EXPECT_EQ(read(bytes), nullptr);
    // The third load is called and finds one of its four bytes, so it counts as a load. Only the
    // two finished signals are unloaded.
    EXPECT_EQ(mock_stats().loads, 3);
    EXPECT_EQ(mock_stats().unloads, 2);
}

// A back end that fails at byte N: only a stream that reaches the end of the
// container gives an object.
TEST_F(ContainerTest, AStreamFailingAtEveryByte) {
    std::vector<unsigned char> bytes = header(9, 2);
    append_mock(bytes, 1);
    append_mock(bytes, 2);
    // The upper bound is included on purpose: with fail_at at 28 the whole container is delivered,
    // and that is the one round that succeeds.
    for (long fail_at = 0; fail_at <= static_cast<long>(bytes.size()); ++fail_at) {
        SCOPED_TRACE(fail_at);
        MockStreamOptions options;
        options.fail_at = fail_at;
        options.with_getnc = true;
        MockStream mock(bytes, options);
        veskfile *f = mock.open();
        kiv *k = read_kiv(f);
        EXPECT_EQ(k != nullptr, fail_at == static_cast<long>(bytes.size()));
        EXPECT_EQ(veskfile_close(f), k ? 0 : 1);
        unload_kiv(k);
        // The counters are not reset between rounds, so this compares running totals, and a signal
        // missed in an earlier round would still show.
        EXPECT_EQ(mock_stats().unloads, mock_stats().loaded);
    }
}

TEST_F(ContainerTest, EveryAllocationFailure) {
    std::vector<unsigned char> bytes = header(9, 3);
    for (unsigned long i = 0; i < 3; ++i) append_mock(bytes, i);
    // Allows one more allocation each round until the read succeeds, so every allocation in
    // read_kiv gets its turn to fail without the test knowing how many there are.
    for (long successes = 0;; ++successes) {
        SCOPED_TRACE(successes);
        // Opened before the limit is set, so that the failures fall inside read_kiv and not in the
        // making of the stream.
        veskfile *f = veskfile_open_memory(bytes.data(), static_cast<long>(bytes.size()));
        ASSERT_NE(f, nullptr);
        vesk::testing::fail_allocations_after(successes);
        kiv *k = read_kiv(f);
        vesk::testing::fail_allocations_after(-1);
        veskfile_close(f);
        // After a failure, read_kiv must already have unloaded what it loaded. After a success
        // nothing may be unloaded yet.
        EXPECT_EQ(mock_stats().unloads, k ? 0 : mock_stats().loaded);
        if (k) {
            EXPECT_EQ(k->n_signals, 3);
            unload_kiv(k);
            break;
        }
        vesk_test::reset_mock_stats();
        // Stops the loop if the read never succeeds, however much memory it gets.
        ASSERT_LT(successes, 20);
    }
}

TEST_F(ContainerTest, LoadByNameClosesTheStream) {
    std::vector<unsigned char> bytes = header(1, 1);
    append_mock(bytes, 1);
    MockStream mock(bytes);
    // The stream has to be published under its name and the named file system registered before
    // load_kiv can find it. TearDown removes the registration.
    mock.publish("song.kiv");
    register_veskfile_system(vesk_test::mock_named_vfs());
    kiv *k = load_kiv("song.kiv");
    ASSERT_NE(k, nullptr);
    // Checked before the object is unloaded, so the close must have come from load_kiv itself.
    EXPECT_EQ(mock.close_calls, 1);
    unload_kiv(k);
    EXPECT_EQ(load_kiv("missing.kiv"), nullptr);

    // A length of 0 is refused, which takes load_kiv down its failure path. The stream must be
    // closed there too.
    std::vector<unsigned char> bad = header(0, 1);
    MockStream refused(bad);
    refused.publish("bad.kiv");
    EXPECT_EQ(load_kiv("bad.kiv"), nullptr);
    EXPECT_EQ(refused.close_calls, 1);
}

}  // namespace
