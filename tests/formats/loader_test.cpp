// Order-list repair and the shared closing steps of the readers and loaders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/loader.h"
#include "support/song_fixtures.h"
#include "vesk.h"

namespace {

// A bare model: n_patterns empty patterns of 64 rows and the given order
// list, allocated as a reader would so that the player's unload frees it.
vesk_it_sigdata *bare_model(int32_t flags, int32_t n_patterns, const std::vector<unsigned char> &orders) {
    // The allocations are not checked here, so call this before arming fail_allocations_after, as
    // the tests below do.
    auto *sd = vesk::it_new_model();
    sd->flags = flags;
    sd->n_orders = static_cast<int32_t>(orders.size());
    sd->order = static_cast<unsigned char *>(vesk::allocate(orders.size()));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!orders.empty()) std::memcpy(sd->order, orders.data(), orders.size());
    sd->n_patterns = n_patterns;
    if (n_patterns > 0) {
        // Zeroed memory gives each pattern no entries and a null entry pointer, so only the row
        // count has to be filled in.
        sd->pattern = static_cast<vesk_it_pattern *>(vesk::allocate_zeroed(n_patterns, sizeof(vesk_it_pattern)));
        for (int32_t i = 0; i < n_patterns; ++i) sd->pattern[i].n_rows = 64;
    }
    sd->global_volume = 128;
    sd->mixing_volume = 48;
    sd->speed = 6;
    sd->tempo = 125;
    sd->pan_separation = 128;
    return sd;
}

// Returns a copy; the model keeps its list and must still be loaded when this is called.
std::vector<unsigned char> orders_of(const vesk_it_sigdata *sd) {
    return std::vector<unsigned char>(sd->order, sd->order + sd->n_orders);
}

// Under these rules 254 and 255 are markers that repair leaves alone. With the XM flag they are
// ordinary pattern numbers.
constexpr int32_t it_rules = 0;
constexpr int32_t xm_rules = VESK_IT_XM_MODE;

// An order is invalid when it is not below n_patterns and is no marker under the rules in force.
// With 10 IT patterns, 12 and 200 both become 10, the index of the one pattern added for them,
// while 254 and 255 stay.
struct RepairCase {
    const char *name;
    int32_t flags;
    int32_t n_patterns;
    std::vector<unsigned char> before;
    // May equal the list before even when a pattern is appended: with 253 IT patterns the order
    // 253 is invalid, and the new pattern takes just that index.
    std::vector<unsigned char> after;
    bool appends;  // an empty pattern is added at index n_patterns
};

class OrderRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(OrderRepair, PointsInvalidEntriesAtOneAppendedEmptyPattern) {
    const RepairCase &c = GetParam();
    vesk_it_sigdata *sd = bare_model(c.flags, c.n_patterns, c.before);
    const vesk_it_pattern *patterns_before = sd->pattern;

    EXPECT_EQ(_vesk_it_fix_invalid_orders(sd), 0);
    EXPECT_EQ(orders_of(sd), c.after);
    if (c.appends) {
        // ASSERT, because the next line indexes the added pattern, which exists only if the count
        // grew.
        ASSERT_EQ(sd->n_patterns, c.n_patterns + 1);
        const vesk_it_pattern &added = sd->pattern[c.n_patterns];
        EXPECT_EQ(added.n_rows, 64);
        EXPECT_EQ(added.n_entries, 0);
        EXPECT_EQ(added.entry, nullptr);
        // Growing the array may move it, so the older patterns are checked for having kept their
        // contents.
        for (int32_t i = 0; i < c.n_patterns; ++i) EXPECT_EQ(sd->pattern[i].n_rows, 64) << "pattern " << i;
    } else {
        EXPECT_EQ(sd->n_patterns, c.n_patterns);
        EXPECT_EQ(sd->pattern, patterns_before) << "the pattern array must not be touched";
    }
    _vesk_it_unload_sigdata(sd);
}

// The last argument names each test after its case. Such names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, OrderRepair,
    ::testing::Values(
        RepairCase{"ItListWithoutInvalidEntries", it_rules, 4, {0, 1, 254, 255, 3}, {0, 1, 254, 255, 3}, false},
        RepairCase{"ItMarkersStayAndOthersShareOnePattern", it_rules, 10, {0, 12, 254, 200, 255, 3},
                   {0, 10, 254, 10, 255, 3}, true},
        RepairCase{"XmHasNoMarkers", xm_rules, 10, {0, 254, 255}, {0, 10, 10}, true},
        RepairCase{"ItWith254PatternsHasNoInvalidEntry", it_rules, 254, {253, 254, 255, 0}, {253, 254, 255, 0},
                   false},
        RepairCase{"ItWith253PatternsRepairs253", it_rules, 253, {253, 254, 255}, {253, 254, 255}, true},
        RepairCase{"XmWith256PatternsHasNoInvalidEntry", xm_rules, 256, {255, 0}, {255, 0}, false},
        RepairCase{"ItWithoutPatterns", it_rules, 0, {5, 254, 253, 255}, {0, 254, 0, 255}, true},
        RepairCase{"XmWithoutPatterns", xm_rules, 0, {0, 7, 255}, {0, 0, 0}, true},
        RepairCase{"EmptyOrderList", it_rules, 3, {}, {}, false}),
    [](const ::testing::TestParamInfo<RepairCase> &info) { return std::string(info.param.name); });

TEST(OrderRepairFailure, KeepsThePatternCountWhenThePatternArrayCannotGrow) {
    vesk_it_sigdata *sd = bare_model(it_rules, 10, {0, 12, 255});
    vesk_it_pattern *patterns_before = sd->pattern;
    // Armed only around the call under test, so that building and unloading the model are not
    // affected.
    vesk::testing::fail_allocations_after(0);
    const int result = _vesk_it_fix_invalid_orders(sd);
    vesk::testing::fail_allocations_after(-1);

    EXPECT_EQ(result, -1);
    // The list is already rewritten when the array fails to grow: 12 became 10 while the count is
    // still 10. That order points past the last pattern, so a caller has to heed the -1 and not
    // play the model.
    EXPECT_EQ(orders_of(sd), (std::vector<unsigned char>{0, 10, 255}));
    EXPECT_EQ(sd->n_patterns, 10);
    // The old array stays in place and is still freed by the unload below.
    EXPECT_EQ(sd->pattern, patterns_before);
    _vesk_it_unload_sigdata(sd);
}

TEST(OrderRepairFailure, RefusesANullModel) { EXPECT_EQ(_vesk_it_fix_invalid_orders(nullptr), -1); }

// ---------------------------------------------------------------------------
// The closing steps of a quick reader

TEST(ModuleKiv, WrapsTheModelWithLengthMinusOneAndItsTitle) {
    vesk_it_sigdata *sd = bare_model(it_rules, 2, {0, 7, 1});
    std::strcpy(sd->name, "Song of the test");
    // The model belongs to the returned object from here on: unload_kiv frees both, so sd is never
    // unloaded on its own.
    kiv *music = vesk::make_module_kiv(sd);
    ASSERT_NE(music, nullptr);

    // The length stays -1 until with_initial_runthrough has measured the song.
    EXPECT_EQ(kiv_get_length(music), -1);
    ASSERT_EQ(music->n_tags, 1);
    EXPECT_STREQ(kiv_get_tag(music, "TITLE"), "Song of the test");
    ASSERT_EQ(music->n_signals, 1);
    EXPECT_EQ(music->signal[0]->desc, &_vesk_sigtype_it);
    EXPECT_EQ(kiv_get_it_sigdata(music), sd);
    // The order list was repaired on the way.
    EXPECT_EQ(orders_of(sd), (std::vector<unsigned char>{0, 2, 1}));
    EXPECT_EQ(sd->n_patterns, 3);
    unload_kiv(music);
}

TEST(ModuleKiv, KeepsAnEmptyTitle) {
    kiv *music = vesk::make_module_kiv(bare_model(xm_rules, 1, {0}));
    ASSERT_NE(music, nullptr);
    // An empty title still makes a tag; a missing tag would give null, which must not reach the
    // string comparison.
    ASSERT_NE(kiv_get_tag(music, "TITLE"), nullptr);
    EXPECT_STREQ(kiv_get_tag(music, "TITLE"), "");
    unload_kiv(music);
}

TEST(ModuleKiv, NeverReadsPastAnUnterminatedName) {
    vesk_it_sigdata *sd = bare_model(it_rules, 1, {0});
    // Fills the whole field and leaves no terminating zero. The tag is expected to hold one
    // character less than the field's size.
    std::memset(sd->name, 'x', sizeof sd->name);
    kiv *music = vesk::make_module_kiv(sd);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(std::string(kiv_get_tag(music, "TITLE")), std::string(sizeof sd->name - 1, 'x'));
    unload_kiv(music);
}

TEST(ModuleKiv, NullModelGivesNull) { EXPECT_EQ(vesk::make_module_kiv(nullptr), nullptr); }

// When the object cannot be made, make_kiv frees the model (the leak checker
// of the sanitizer build would see it otherwise).
TEST(ModuleKiv, FreesTheModelWhenTheObjectCannotBeMade) {
    // The single order is valid, so repair has no need to grow the pattern array and the failure
    // hits the making of the object. sd must not be used after the call.
    vesk_it_sigdata *sd = bare_model(it_rules, 1, {0});
    vesk::testing::fail_allocations_after(0);
    kiv *music = vesk::make_module_kiv(sd);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(music, nullptr);
}

TEST(ModuleKiv, FullFormMeasuresTheSameObject) {
    // release() gives up the builder's hold on the model, which the new object then owns.
    kiv *quick = vesk::make_module_kiv(vesk::test::timed_song(7).build().release());
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(kiv_get_length(quick), -1);
    EXPECT_EQ(kiv_get_it_sigdata(quick)->checkpoint, nullptr);
    kiv *full = vesk::with_initial_runthrough(quick);
    // The run-through fills in length and checkpoints on the object it was given and returns that
    // same pointer, so one unload is enough.
    EXPECT_EQ(full, quick);
    EXPECT_EQ(kiv_get_length(full), vesk::test::seconds(70));
    EXPECT_NE(kiv_get_it_sigdata(full)->checkpoint, nullptr);
    unload_kiv(full);
}

TEST(ModuleKiv, FullFormOfNullIsNull) { EXPECT_EQ(vesk::with_initial_runthrough(nullptr), nullptr); }

// ---------------------------------------------------------------------------
// Loaders by file name, over a back end that counts what happens

struct CountingFiles {
    // The callbacks get no context of their own, so the counts are static and last from test to
    // test until SetUp clears them.
    static inline int opens = 0;
    static inline int closes = 0;
    // SetUp does not clear this name; a test that wants to show the back end was not asked clears
    // it first.
    static inline std::string last_name;
    static inline const char data[] = "module bytes";
    struct Handle {
        std::size_t pos;
    };

    static void *open(const char *name) {
        // Recorded before the refusal, so a failed open still shows which name arrived. Only
        // successful opens are counted and get a handle, which close deletes.
        last_name = name;
        if (std::string(name) == "missing") return nullptr;
        ++opens;
        return new Handle{0};
    }
    static int getc(void *file) {
        auto *h = static_cast<Handle *>(file);
        // The array's size includes the terminating zero, so one is taken off and 12 bytes are
        // served. The cast keeps a byte of 0x80 or more from turning negative and looking like the
        // -1 that marks the end.
        return h->pos < sizeof data - 1 ? static_cast<unsigned char>(data[h->pos++]) : -1;
    }
    static void close(void *file) {
        ++closes;
        delete static_cast<Handle *>(file);
    }
    static const veskfile_system *table() {
        // Static, so the table outlives the registration that keeps using it.
        static const veskfile_system system = {open, nullptr, getc, nullptr, close};
        return &system;
    }
};

// The readers are handed just the stream, so they report to the tests through these globals.
int reader_calls = 0;
int first_byte_seen = -1;

kiv *reader_that_wraps_a_model(veskfile *f) {
    ++reader_calls;
    // Reading one byte shows that the stream is open and at its start when the reader runs: the
    // first byte is 'm'.
    first_byte_seen = veskfile_getc(f);
    return vesk::make_module_kiv(bare_model(it_rules, 1, {0}));
}

kiv *reader_that_fails(veskfile *f) {
    ++reader_calls;
    veskfile_skip(f, 1000);  // runs off the end: the stream fails
    return nullptr;
}

class Loaders : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registration is global, so file names opened from here on go to the counting back
        // end.
        register_veskfile_system(CountingFiles::table());
        CountingFiles::opens = CountingFiles::closes = 0;
        reader_calls = 0;
        first_byte_seen = -1;
    }
};

TEST_F(Loaders, AFileThatCannotBeOpenedReadsNothing) {
    EXPECT_EQ(vesk::load_module_quick("missing", reader_that_wraps_a_model), nullptr);
    EXPECT_EQ(CountingFiles::last_name, "missing");
    EXPECT_EQ(reader_calls, 0);
    EXPECT_EQ(CountingFiles::closes, 0);
    // Cleared so that the check after the null name cannot be met or spoiled by the name left from
    // the load above.
    CountingFiles::last_name.clear();
    EXPECT_EQ(vesk::load_module_quick(nullptr, reader_that_wraps_a_model), nullptr);
    EXPECT_EQ(CountingFiles::last_name, "") << "no name reaches the back end";
    EXPECT_EQ(reader_calls, 0);
}

TEST_F(Loaders, TheStreamIsClosedAfterTheReaderReturns) {
    kiv *music = vesk::load_module_quick("song.it", reader_that_wraps_a_model);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(CountingFiles::last_name, "song.it");
    EXPECT_EQ(reader_calls, 1);
    EXPECT_EQ(first_byte_seen, 'm');
    EXPECT_EQ(CountingFiles::opens, 1);
    // Already closed while the music is still loaded, so the result must not depend on the stream.
    EXPECT_EQ(CountingFiles::closes, 1);
    EXPECT_EQ(kiv_get_length(music), -1);
    unload_kiv(music);
}

TEST_F(Loaders, TheStreamIsClosedAlsoWhenTheReaderFails) {
    EXPECT_EQ(vesk::load_module_quick("broken.it", reader_that_fails), nullptr);
    EXPECT_EQ(reader_calls, 1);
    EXPECT_EQ(CountingFiles::closes, 1);
}

TEST_F(Loaders, FullFormOfAFailedLoadIsNull) {
    // The null from the failed load passes straight through, so callers can chain the two calls
    // without a check between them.
    EXPECT_EQ(vesk::with_initial_runthrough(vesk::load_module_quick("missing", reader_that_wraps_a_model)),
              nullptr);
}

}  // namespace
