// Unpacking IT's packed pattern rows, and the opt-in duplicate-event report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "formats/it_reader.h"
#include "support/it_fixture.h"
#include "support/report_directory.h"

namespace {

using it_fixture::bytes;

// Owns the entry array: the destructor releases it, so a copy would release the same array twice,
// and a pattern held here must not be released by hand. entries() hands out a copy that stays
// valid after the owner is gone.
struct unpacked {
    vesk_it_pattern pattern{};
    ~unpacked() { vesk::release(pattern.entry); }
    std::vector<vesk_it_entry> entries() const {
        return std::vector<vesk_it_entry>(pattern.entry, pattern.entry + pattern.n_entries);
    }
};

// Entries as text: "ch mask note ins vol fx val", or "end" for a row end.
std::string describe(const std::vector<vesk_it_entry> &entries) {
    std::ostringstream text;
    for (const vesk_it_entry &e : entries) {
        // For a row end only the channel field is looked at; the other fields are left out of the
        // text.
        if (e.channel == VESK_IT_END_ROW) {
            text << "end|";
            continue;
        }
        // The casts make the values print as numbers, since a byte-sized field would otherwise be
        // streamed as a character.
        text << int(e.channel) << ' ' << int(e.mask) << ' ' << int(e.note) << ' ' << int(e.instrument)
             << ' ' << int(e.volpan) << ' ' << int(e.effect) << ' ' << int(e.effectvalue) << '|';
    }
    return text.str();
}

std::string unpack(const bytes &packed) {
    unpacked result;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
    // failure the text is built from whatever the zero-initialised pattern holds.
    EXPECT_TRUE(vesk::it_unpack_pattern(&result.pattern, packed.data(), packed.size()));
    return describe(result.entries());
}

TEST(ItPatterns, UnpacksEventsAndRowEnds) {
    struct pack_case {
        const char *what;
        bytes packed;
        std::string entries;
    };
    // A channel byte gives the channel as (byte - 1) & 63, so 0xC1 is channel 0 and 0xC0 is
    // channel 63. With bit 7 set a mask byte follows; without it the channel's last mask is used
    // again. Mask bits 0 to 3 read note, instrument, volume column and effect pair from the data,
    // while bits 4 to 7 take the same fields from the channel's memory. The entry stores both
    // kinds in the low bits: 0xF0 in the first case comes out as 15. An event cut off by the end
    // of the data is dropped, yet unpacking succeeds.
    const pack_case cases[] = {
        {"values from the data, then the same from the memories",
         {0x81, 0x0F, 0x3C, 0x01, 0x20, 0x01, 0x05, 0x00, 0x81, 0xF0, 0x00},
         "0 15 60 1 32 1 5|end|0 15 60 1 32 1 5|end|"},
        {"bit 6 of the channel is dropped", {0xC1, 0x01, 0x30, 0x00}, "0 1 48 0 0 0 0|end|"},
        {"the highest channel", {0xC0, 0x02, 0x07, 0x00}, "63 2 0 7 0 0 0|end|"},
        {"no remembered mask: no event, no further byte", {0x05, 0x83, 0x01, 0x3C, 0x00},
         "2 1 60 0 0 0 0|end|"},
        {"the remembered mask reads fresh data", {0x81, 0x01, 0x3C, 0x01, 0x3D, 0x00},
         "0 1 60 0 0 0 0|0 1 61 0 0 0 0|end|"},
        {"masks are kept per channel", {0x81, 0x04, 0x10, 0x82, 0x08, 0x01, 0x02, 0x01, 0x11, 0x02, 0x03, 0x04, 0x00},
         "0 4 0 0 16 0 0|1 8 0 0 0 1 2|0 4 0 0 17 0 0|1 8 0 0 0 3 4|end|"},
        {"memory bits before any data give zeros", {0x81, 0xF0, 0x00}, "0 15 0 0 0 0 0|end|"},
        {"a mask of 0 gives no event", {0x81, 0x00, 0x01, 0x00}, "end|"},
        {"empty rows", {0x00, 0x00, 0x00}, "end|end|end|"},
        {"nothing", {}, ""},
        {"an event cut off after its channel byte", {0x00, 0x81}, "end|"},
        {"an event cut off in its values", {0x81, 0x01, 0x3C, 0x00, 0x81, 0x08, 0x01}, "0 1 60 0 0 0 0|end|"},
        {"a remembered-mask event cut off", {0x81, 0x02, 0x05, 0x00, 0x01}, "0 2 0 5 0 0 0|end|"},
    };
    for (const pack_case &c : cases) EXPECT_EQ(unpack(c.packed), c.entries) << c.what;
}

TEST(ItPatterns, ReadsThePatternPart) {
    bytes part;
    // The part is a packed length of 4, a row count of 32, four bytes that the reader passes over
    // and 4 packed bytes: 2 + 2 + 4 + 4 = 12, the stream position expected below.
    it_fixture::put_word(part, 4);
    it_fixture::put_word(part, 32);
    it_fixture::put_long(part, 0xFFFFFFFF);
    it_fixture::put_bytes(part, {0x81, 0x01, 0x3C, 0x00});
    it_fixture::memory_stream stream(part);
    std::vector<unsigned char> buffer(vesk::it_pattern_buffer_size);
    vesk_it_pattern pattern{};
    ASSERT_TRUE(vesk::it_read_pattern(&pattern, buffer.data(), stream.get()));
    EXPECT_EQ(pattern.n_rows, 32);
    // One event and one row end. The 31 rows without data get no entries of their own, so
    // n_entries cannot be worked out from n_rows.
    EXPECT_EQ(pattern.n_entries, 2);
    EXPECT_EQ(veskfile_pos(stream.get()), 12);
    vesk::release(pattern.entry);

    // The header still promises 4 packed bytes but only 3 follow. Unlike the unpacker, which
    // accepts a cut event, the reader fails here and leaves no array to release.
    it_fixture::memory_stream short_stream(bytes(part.begin(), part.end() - 1));
    vesk_it_pattern cut{};
    EXPECT_FALSE(vesk::it_read_pattern(&cut, buffer.data(), short_stream.get()));
    EXPECT_EQ(cut.entry, nullptr);
}

// Whatever the bytes, the entries never outnumber them and every event
// names a channel (the sanitizer build watches for overruns).
TEST(ItPatterns, RandomDataStaysWithinItsLength) {
    // The fixed seed gives the same 2000 inputs in each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (int trial = 0; trial < 2000; ++trial) {
        bytes packed(random() % 300);
        for (auto &byte : packed) {
            // Lean towards item starts and masks so events are common.
            const unsigned roll = random() % 8;
            // Of the eight rolls, 0 gives a row end, 1 and 2 give a channel byte with bit 7 set,
            // and the other five give any byte value.
            byte = static_cast<unsigned char>(roll == 0 ? 0 : roll < 3 ? 0x80 | (random() % 64) : random());
        }
        unpacked result;
        ASSERT_TRUE(vesk::it_unpack_pattern(&result.pattern, packed.data(), packed.size()));
        // The bound holds because an item takes at least one byte and gives at most one entry.
        // Empty input, which random() % 300 can produce, must give none.
        EXPECT_LE(static_cast<std::size_t>(result.pattern.n_entries), packed.size());
        for (const vesk_it_entry &e : result.entries())
            EXPECT_TRUE(e.channel < 64 || e.channel == VESK_IT_END_ROW);
    }
}

TEST(ItPatterns, NoMemoryForTheEntries) {
    const bytes packed{0x81, 0x01, 0x3C, 0x00};
    vesk_it_pattern pattern{};
    // Makes the next allocation fail. The setting outlasts the call, so -1 lifts it again before
    // anything else runs.
    vesk::testing::fail_allocations_after(0);
    EXPECT_FALSE(vesk::it_unpack_pattern(&pattern, packed.data(), packed.size()));
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(pattern.entry, nullptr);
}

using report_directory::set_environment;
// The empty body only gives the shared fixture a suite name of its own; report() is inherited from
// it.
class ItDupentryReport : public report_directory::test {};

// Row 0: channel 0 with note 60, instrument 1 and A05, then channel 0 again
// with only the volume column 32; row 1: channel 5 twice with nothing named
// the second time but the effect.
const bytes two_events{0x81, 0x0B, 0x3C, 0x01, 0x01, 0x05, 0x81, 0x04, 0x20, 0x00,
                       0x86, 0x01, 0x30, 0x86, 0x08, 0x13, 0xA0, 0x00};

TEST_F(ItDupentryReport, BothEventsStayAndNoFileIsWritten) {
    set_environment("VESK_DUPENTRY_REPORT", nullptr);
    // Two events on one channel in the same row are neither merged nor dropped; they stay in the
    // order of the data. The last effect, 19 160, is the pair 0x13 0xA0.
    EXPECT_EQ(unpack(two_events), "0 11 60 1 0 1 5|0 4 0 0 32 0 0|end|5 1 48 0 0 0 0|5 8 0 0 0 19 160|end|");
    EXPECT_FALSE(std::filesystem::exists("dupentry.txt"));
    set_environment("VESK_DUPENTRY_REPORT", "");
    unpack(two_events);
    EXPECT_FALSE(std::filesystem::exists("dupentry.txt"));
}

// What unpacking two_events appends to the report: one report of two lines
// for each channel.
const std::string channel_0_report = "Two events on channel 0:  Event #1: 060 001 ... A05\n"
                                     "  Event #2: ... ... 032 ...\n";
// The columns are note, instrument, volume and effect, with dots for a field the event's mask does
// not name. Effect numbers print as letters counted from A = 1, so 19 is S, and the value prints
// in hex: 160 gives SA0.
const std::string channel_5_report = "Two events on channel 5:  Event #1: 048 ... ... ...\n"
                                     "  Event #2: ... ... ... SA0\n";
// Row 0 is unpacked before row 1, so channel 0 comes first. This string must stay below the two it
// joins, as globals in one source file are initialised in order of definition.
const std::string two_events_report = channel_0_report + channel_5_report;

TEST_F(ItDupentryReport, HostThatOptsInGetsTheReport) {
    set_environment("VESK_DUPENTRY_REPORT", "1");
    unpack(two_events);
    EXPECT_EQ(report(), two_events_report);
    // Appended, one report per event.
    unpack(two_events);
    EXPECT_EQ(report().size(), 2 * two_events_report.size());
}

// Patterns unpacked on several threads at once append to the one file:
// every report arrives whole and none is lost (those of different threads
// may come in any order).
TEST_F(ItDupentryReport, ReportsFromManyThreadsArriveWhole) {
    // Set before the threads start, because changing the environment while another thread reads it
    // is a data race.
    set_environment("VESK_DUPENTRY_REPORT", "1");
    constexpr int thread_count = 6;
    constexpr int unpacks = 20;
    // One slot per thread, so no two threads write the same counter and no lock is needed; the
    // slots are read only after the joins.
    std::vector<int> failed_unpacks(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&failed_unpacks, t] {
            for (int i = 0; i < unpacks; ++i) {
                unpacked result;
                if (!vesk::it_unpack_pattern(&result.pattern, two_events.data(), two_events.size()))
                    ++failed_unpacks[t];
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failed_unpacks, std::vector<int>(thread_count, 0));
    std::map<std::string, int> reports;
    std::istringstream lines(report());
    // Takes the lines in pairs and glues each pair back into one report. If two threads' lines
    // were mixed, a pair would form a key that is not expected and the comparison below would
    // fail.
    for (std::string first, second; std::getline(lines, first) && std::getline(lines, second);)
        ++reports[first + "\n" + second + "\n"];
    // 6 threads times 20 unpacks make 120 of each report. Comparing whole maps catches a lost
    // report through its count and a torn one through its key.
    const std::map<std::string, int> expected{{channel_0_report, thread_count * unpacks},
                                              {channel_5_report, thread_count * unpacks}};
    EXPECT_EQ(reports, expected);
}

}  // namespace
