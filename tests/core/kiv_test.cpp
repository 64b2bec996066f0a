// Music objects made around signal data: tags, length, signal lookup, and
// the ownership of the data on every path where memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "support/mock_signal.h"
#include "vesk.h"

using vesk_test::mock_sigtype;
using vesk_test::mock_sigtype_id;
using vesk_test::mock_stats;
using vesk_test::new_mock_signal;

namespace {

class KivTest : public vesk_test::LeakCheckedTest {
protected:
    // Clears the counters, since they are shared by all tests and the tests below compare them
    // with absolute numbers.
    void SetUp() override {
        vesk_test::reset_mock_stats();
        LeakCheckedTest::SetUp();
    }

    // An object of n mock signals with the given tags.
    kiv *make(int n_signals, int n_tags = 0, const char *const tags[][2] = nullptr) {
        const kiv_sigtype_desc *types[3] = {&mock_sigtype, &mock_sigtype, &mock_sigtype};
        // Three signals are made whatever n_signals says, and the next line unloads the surplus:
        // with n_signals 2, data[2] goes. n_signals must therefore lie between 0 and 3.
        void *data[3] = {new_mock_signal(), new_mock_signal(), new_mock_signal()};
        for (int i = n_signals; i < 3; ++i) mock_sigtype.unload_sigdata(data[i]);
        // Forgets the surplus unloads, so that a test later counts just those done by the object.
        mock_stats().unloads = 0;
        // Both arrays end with this call, so the object can't keep pointers to them. It does take
        // over the signals they point to.
        return make_kiv(-1, n_tags, tags, n_signals, types, data);
    }
};

TEST_F(KivTest, ATagIsCopiedAndFoundByItsExactKey) {
    char title[] = "Song";
    const char *tags[1][2] = {{"TITLE", title}};
    kiv *k = make(1, 1, tags);
    ASSERT_NE(k, nullptr);
    // Changes the caller's text after the object is made. The tag must still read "Song", which
    // proves that it was copied.
    title[0] = 'X';
    const char *value = kiv_get_tag(k, "TITLE");
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value, title);
    EXPECT_STREQ(value, "Song");
    EXPECT_EQ(kiv_get_tag(k, "title"), nullptr);
    // A mere prefix of the key must not match, nor may a different case, as the line before shows.
    EXPECT_EQ(kiv_get_tag(k, "TITL"), nullptr);
    EXPECT_EQ(k->n_tags, 1);
    unload_kiv(k);
    EXPECT_EQ(mock_stats().unloads, 1);
}

TEST_F(KivTest, TagsLieInOneBlockAndTheFirstOfTwoEqualKeysWins) {
    const char *tags[3][2] = {{"A", "first"}, {"B", ""}, {"A", "second"}};
    kiv *k = make(1, 3, tags);
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(kiv_get_tag(k, "A"), "first");
    EXPECT_STREQ(kiv_get_tag(k, "B"), "");
    // key 0, value 0, key 1, ... one after the other.
    EXPECT_EQ(k->tag[0].value, k->tag[0].key + 2);
    // "A" takes 2 bytes with its terminator and "first" takes 6, so key 1 starts 8 bytes into the
    // block. The empty value of key 1 still takes its one terminator byte.
    EXPECT_EQ(k->tag[1].key, k->tag[0].value + 6);
    EXPECT_EQ(k->tag[2].value, k->tag[2].key + 2);
    unload_kiv(k);
}

TEST_F(KivTest, NoTags) {
    kiv *k = make(1);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->n_tags, 0);
    EXPECT_EQ(k->tag, nullptr);
    EXPECT_EQ(kiv_get_tag(k, "TITLE"), nullptr);
    // The length is still the -1 that make passed: it is stored as given and not worked out from
    // the signals.
    EXPECT_EQ(kiv_get_length(k), -1);
    kiv_set_length(k, 12345);
    EXPECT_EQ(kiv_get_length(k), 12345);
    unload_kiv(k);
}

TEST_F(KivTest, NullObjects) {
    EXPECT_EQ(kiv_get_length(nullptr), 0);
    kiv_set_length(nullptr, 5);
    EXPECT_EQ(kiv_get_tag(nullptr, "TITLE"), nullptr);
    EXPECT_EQ(kiv_get_raw_sigdata(nullptr, 0, mock_sigtype_id), nullptr);
    unload_kiv(nullptr);
}

TEST_F(KivTest, RawSignalDataByIndexAndType) {
    kiv *k = make(2);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(kiv_get_raw_sigdata(k, 0, mock_sigtype_id), k->signal[0]->sigdata);
    EXPECT_EQ(kiv_get_raw_sigdata(k, 1, mock_sigtype_id), k->signal[1]->sigdata);
    EXPECT_EQ(kiv_get_raw_sigdata(k, -1, mock_sigtype_id), nullptr);
    EXPECT_EQ(kiv_get_raw_sigdata(k, 2, mock_sigtype_id), nullptr);
    // The index is valid here but the type is not the signal's own, so a caller can't receive data
    // of a type it didn't ask for.
    EXPECT_EQ(kiv_get_raw_sigdata(k, 0, mock_sigtype_id + 1), nullptr);
    unload_kiv(k);
    EXPECT_EQ(mock_stats().unloads, 2);
}

// make_kiv allocates the object, the signal table, one record per signal,
// then the tag table and the tag block. Whichever fails, the data is
// unloaded exactly once or kept by the object; only the tags may be lost.
TEST_F(KivTest, EveryAllocationFailureOfMakeKiv) {
    const char *tags[1][2] = {{"TITLE", "t"}};
    const int n_signals = 3;
    // Seven allocations for three signals: object and table, three records, tag table and tag
    // block.
    const long total = 2 + n_signals + 2;
    for (long successes = 0; successes <= total; ++successes) {
        SCOPED_TRACE(successes);
        const kiv_sigtype_desc *types[n_signals] = {&mock_sigtype, &mock_sigtype, &mock_sigtype};
        void *data[n_signals] = {new_mock_signal(), new_mock_signal(), new_mock_signal()};
        // The signals are made before the limit is set, so the countdown begins with the first
        // allocation of make_kiv.
        vesk_test::reset_mock_stats();
        vesk::testing::fail_allocations_after(successes);
        kiv *k = make_kiv(7, 1, tags, n_signals, types, data);
        vesk::testing::fail_allocations_after(-1);
        // With 0 to 4 successes the object can't be finished. With 5 or 6 it exists without its
        // tags, and with 7 it is complete.
        if (successes < 2 + n_signals) {
            EXPECT_EQ(k, nullptr);
            EXPECT_EQ(mock_stats().unloads, n_signals);
            // There is nothing to clean up: make_kiv has unloaded the data although it returned
            // null.
            continue;
        }
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(mock_stats().unloads, 0);
        EXPECT_EQ(kiv_get_length(k), 7);
        EXPECT_EQ(k->n_tags, successes == total ? 1 : 0);
        EXPECT_EQ(kiv_get_tag(k, "TITLE") != nullptr, successes == total);
        unload_kiv(k);
        EXPECT_EQ(mock_stats().unloads, n_signals);
    }
}

TEST_F(KivTest, NullDataIsNotUnloadedAndMissingTextsAreEmpty) {
    const kiv_sigtype_desc *types[1] = {&mock_sigtype};
    void *data[1] = {nullptr};
    const char *tags[1][2] = {{"KEY", nullptr}};
    kiv *k = make_kiv(-1, 1, tags, 1, types, data);
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(kiv_get_tag(k, "KEY"), "");
    unload_kiv(k);
    EXPECT_EQ(mock_stats().unloads, 0);
}

TEST_F(KivTest, ANegativeSignalCountOrMissingArraysGiveNull) {
    const kiv_sigtype_desc *types[1] = {&mock_sigtype};
    void *data[1] = {new_mock_signal()};
    EXPECT_EQ(make_kiv(-1, 0, nullptr, -1, types, data), nullptr);
    EXPECT_EQ(make_kiv(-1, 0, nullptr, 1, nullptr, data), nullptr);
    EXPECT_EQ(make_kiv(-1, 0, nullptr, 1, types, nullptr), nullptr);
    // Arguments refused at the door leave the data with the caller, unlike a failed allocation.
    // That is why the test unloads it itself.
    EXPECT_EQ(mock_stats().unloads, 0);
    mock_sigtype.unload_sigdata(data[0]);
}

TEST_F(KivTest, AnObjectWithoutSignals) {
    // Null arrays are accepted when the count is 0, whereas the test above has them refused with a
    // count of 1.
    kiv *k = make_kiv(-1, 0, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->n_signals, 0);
    EXPECT_EQ(kiv_get_raw_sigdata(k, 0, mock_sigtype_id), nullptr);
    unload_kiv(k);
}

}  // namespace
