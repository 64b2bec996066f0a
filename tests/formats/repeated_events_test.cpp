// A channel's repeated events in one row of a packed pattern, as the IT and
// S3M readers keep them: the first four stay as they are, in order, and each
// further one is merged into the channel's latest event of the row.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "formats/it_reader.h"
#include "formats/s3m_reader.h"
#include "support/it_fixture.h"
#include "support/report_directory.h"
#include "support/s3m_fixture.h"

namespace {

using it_fixture::bytes;

// One event as the model holds it; the fields left at -1 are absent. Notes
// are the model's numbers, effects the model's (and S3M's) effect numbers.
struct fields {
    unsigned channel = 0;
    int note = -1, instrument = -1, volume = -1, effect = -1, value = 0;
};
using rows_of = std::vector<std::vector<fields>>;

bytes it_packed(const rows_of &rows) {
    std::vector<std::vector<it_fixture::packed_event>> packed;
    for (const auto &row : rows) {
        packed.emplace_back();
        for (const fields &f : row)
            packed.back().push_back({f.channel, f.note, f.instrument, f.volume, f.effect, f.value});
    }
    return it_fixture::packed_rows(packed);
}

bytes s3m_packed(const rows_of &rows) {
    std::vector<std::vector<s3m_fixture::event>> packed;
    for (const auto &row : rows) {
        packed.emplace_back();
        for (const fields &f : row) {
            s3m_fixture::event e;
            e.channel = f.channel;
            // A note byte holds the octave and the semitone; 255 is an
            // instrument without a note.
            if (f.note >= 0)
                e.note = (f.note / 12) << 4 | f.note % 12;
            else if (f.instrument >= 0)
                e.note = 255;
            e.instrument = f.instrument >= 0 ? f.instrument : 0;
            e.volume = f.volume;
            e.effect = f.effect;
            e.value = f.value;
            packed.back().push_back(e);
        }
    }
    return s3m_fixture::packed_pattern(packed);
}

// Events as text, one "|"-ended item each, naming only the fields present;
// "end|" for a row end.
void describe_event(std::ostringstream &text, unsigned channel, const int (&values)[4], int value) {
    text << 'c' << channel;
    if (values[0] >= 0) text << " n" << values[0];
    if (values[1] >= 0) text << " i" << values[1];
    if (values[2] >= 0) text << " v" << values[2];
    if (values[3] >= 0) text << " e" << values[3] << '.' << value;
    text << '|';
}

std::string describe(const rows_of &rows) {
    std::ostringstream text;
    for (const auto &row : rows) {
        for (const fields &f : row) describe_event(text, f.channel, {f.note, f.instrument, f.volume, f.effect}, f.value);
        text << "end|";
    }
    return text.str();
}

// The first `row_count` rows of a pattern.
std::string describe(const vesk_it_pattern &pattern, std::size_t row_count) {
    std::ostringstream text;
    std::size_t rows = 0;
    for (int i = 0; i < pattern.n_entries && rows < row_count; ++i) {
        const vesk_it_entry &e = pattern.entry[i];
        if (e.channel == VESK_IT_END_ROW) {
            text << "end|";
            ++rows;
            continue;
        }
        auto present = [&](int bit, int field) { return e.mask & bit ? field : -1; };
        describe_event(text, e.channel,
                       {present(VESK_IT_ENTRY_NOTE, e.note), present(VESK_IT_ENTRY_INSTRUMENT, e.instrument),
                        present(VESK_IT_ENTRY_VOLPAN, e.volpan), present(VESK_IT_ENTRY_EFFECT, e.effect)},
                       e.effectvalue);
    }
    return text.str();
}

// Events of one channel that each carry every field, all different.
std::vector<fields> full_events(unsigned channel, int count) {
    std::vector<fields> events;
    for (int i = 0; i < count; ++i)
        events.push_back({channel, 12 + i % 96, 1 + i % 99, i % 65, 1 + i % 2, i % 256});
    return events;
}

// Seven events for channel 0 in one row, the later ones with some fields.
const rows_of partial_repeats = {{{0, 49, 1, 32, 1, 5},
                                  {0, 50},
                                  {0, 51},
                                  {0, 52, 2},
                                  {0, -1, -1, 40},
                                  {0, -1, -1, -1, 20, 0x10},
                                  {0, 60}}};

struct repeat_case {
    const char *what;
    rows_of stored;
    rows_of kept;
};

std::vector<repeat_case> repeat_cases() {
    std::vector<repeat_case> cases;
    const fields one{0, 49, 1, 32, 1, 5};
    cases.push_back({"one event", {{one}}, {{one}}});

    const std::vector<fields> four = full_events(0, 4);
    cases.push_back({"four events stay, in order", {four}, {four}});

    const std::vector<fields> five = full_events(0, 5);
    cases.push_back({"the fifth is merged into the fourth", {five}, {{five[0], five[1], five[2], five[4]}}});

    const std::vector<fields> many = full_events(0, 1000);
    cases.push_back({"a thousand: the last one's fields win", {many}, {{many[0], many[1], many[2], many[999]}}});

    cases.push_back({"a further event merges only the fields it carries",
                     partial_repeats,
                     {{{0, 49, 1, 32, 1, 5}, {0, 50}, {0, 51}, {0, 60, 2, 40, 20, 0x10}}}});

    // Channel 3 and channel 7 take turns, six events each.
    const std::vector<fields> a = full_events(3, 6), b = full_events(7, 6);
    std::vector<fields> interleaved;
    for (int i = 0; i < 6; ++i) {
        interleaved.push_back(a[i]);
        interleaved.push_back(b[i]);
    }
    cases.push_back({"two channels interleaved count apart",
                     {interleaved},
                     {{a[0], b[0], a[1], b[1], a[2], b[2], a[5], b[5]}}});

    const std::vector<fields> six = full_events(0, 6);
    cases.push_back({"every row counts afresh",
                     {six, {}, four},
                     {{six[0], six[1], six[2], six[5]}, {}, four}});
    return cases;
}

// Rows up to the last one a case names: the readers' patterns go on with
// empty rows.
std::string read_it(const rows_of &rows) {
    it_fixture::module_fields module = it_fixture::minimal_module();
    module.patterns[0].packed = it_packed(rows);
    const it_fixture::model_ptr model = it_fixture::read_model(module.build());
    if (!model) return "no model";
    return describe(model->pattern[0], rows.size());
}

std::string read_s3m(const rows_of &rows) {
    s3m_fixture::module_plan plan = s3m_fixture::minimal_module();
    plan.patterns[0] = s3m_packed(rows);
    it_fixture::memory_stream stream(plan.build());
    const it_fixture::model_ptr model(vesk::s3m_read_sigdata(stream.get()));
    if (!model) return "no model";
    return describe(model->pattern[0], rows.size());
}

class RepeatedEvents : public report_directory::test {};

TEST_F(RepeatedEvents, FourStayAndFurtherOnesMergeIntoTheLatest) {
    for (const repeat_case &c : repeat_cases()) {
        SCOPED_TRACE(c.what);
        const std::string kept = describe(c.kept);
        EXPECT_EQ(read_it(c.stored), kept);
        EXPECT_EQ(read_s3m(c.stored), kept);
    }
}

// Reports of one IT case, each "channel line and first event" line with its
// "second event" line.
std::vector<std::string> reports_of(const std::string &text) {
    std::vector<std::string> reports;
    std::istringstream lines(text);
    for (std::string first, second; std::getline(lines, first) && std::getline(lines, second);)
        reports.push_back(first + "\n" + second + "\n");
    return reports;
}

// The report names every further event of a channel in a row, the merged
// ones included, each with the channel's latest event as it stood before it.
// The S3M reader writes no report.
TEST_F(RepeatedEvents, TheReportNamesEveryRepeat) {
    report_directory::set_environment("VESK_DUPENTRY_REPORT", "1");
    for (const repeat_case &c : repeat_cases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("dupentry.txt");
        read_it(c.stored);
        std::size_t repeats = 0;
        for (const auto &row : c.stored) {
            int per_channel[64] = {};
            for (const fields &f : row)
                if (per_channel[f.channel]++) ++repeats;
        }
        EXPECT_EQ(reports_of(report()).size(), repeats);
        std::filesystem::remove("dupentry.txt");
        read_s3m(c.stored);
        EXPECT_FALSE(std::filesystem::exists("dupentry.txt"));
    }

    std::filesystem::remove("dupentry.txt");
    read_it(partial_repeats);
    const std::vector<std::string> expected = {
        "Two events on channel 0:  Event #1: 049 001 032 A05\n  Event #2: 050 ... ... ...\n",
        "Two events on channel 0:  Event #1: 050 ... ... ...\n  Event #2: 051 ... ... ...\n",
        "Two events on channel 0:  Event #1: 051 ... ... ...\n  Event #2: 052 002 ... ...\n",
        "Two events on channel 0:  Event #1: 052 002 ... ...\n  Event #2: ... ... 040 ...\n",
        "Two events on channel 0:  Event #1: 052 002 040 ...\n  Event #2: ... ... ... T10\n",
        "Two events on channel 0:  Event #1: 052 002 040 T10\n  Event #2: 060 ... ... ...\n",
    };
    EXPECT_EQ(reports_of(report()), expected);
}

// A row of 60000 repeats, one byte each, reserves room for the four events
// it keeps and the row end, nothing more; so does an S3M row of as many
// repeats as its packed rows hold.
TEST(RepeatedEventsMemory, ARowOfThousandsOfRepeatsReservesWhatItKeeps) {
    std::vector<unsigned char> buffer(vesk::s3m_pattern_buffer_size);

    // IT: a note from the data, then the channel's remembered note, from then
    // on one channel byte per event under the remembered mask.
    constexpr std::size_t it_repeats = 60000;
    bytes it_part;
    bytes it_rows{0x81, 0x01, 60, 0x81, 0x10};
    it_rows.resize(it_rows.size() + it_repeats - 2, 0x01);
    it_rows.push_back(0);
    it_fixture::put_word(it_part, static_cast<unsigned>(it_rows.size()));
    it_fixture::put_word(it_part, 1);
    it_fixture::put_long(it_part, 0);
    it_fixture::put_bytes(it_part, it_rows);
    it_fixture::memory_stream it_stream(it_part);
    vesk_it_pattern it_pattern{};
    vesk::testing::fail_allocations_after(-1);
    ASSERT_TRUE(vesk::it_read_pattern(&it_pattern, buffer.data(), it_stream.get()));
    EXPECT_EQ(vesk::testing::largest_allocation(), 5 * sizeof(vesk_it_entry));
    EXPECT_EQ(it_pattern.n_entries, 5);
    EXPECT_EQ(describe(it_pattern, 1), "c0 n60|c0 n60|c0 n60|c0 n60|end|");
    vesk::release(it_pattern.entry);

    // S3M: the shortest events, two bytes that give channel 0 a volume,
    // filling the packed rows' 65535 bytes with the 64 row ends.
    constexpr std::size_t s3m_repeats = (vesk::s3m_most_packed_bytes - 64) / 2;
    bytes s3m_part{0, 0};
    for (std::size_t i = 0; i < s3m_repeats; ++i) {
        s3m_part.push_back(0x40);
        s3m_part.push_back(static_cast<unsigned char>(i % 65));
    }
    s3m_part.resize(s3m_part.size() + 64, 0x00);
    it_fixture::memory_stream s3m_stream(s3m_part);
    vesk_it_pattern s3m_pattern{};
    vesk::testing::fail_allocations_after(-1);
    ASSERT_TRUE(vesk::s3m_read_pattern(&s3m_pattern, buffer.data(), static_cast<long>(s3m_part.size()),
                                       s3m_stream.get()));
    EXPECT_EQ(vesk::testing::largest_allocation(), (4 + 64) * sizeof(vesk_it_entry));
    EXPECT_EQ(s3m_pattern.n_entries, 4 + 64);
    EXPECT_EQ(describe(s3m_pattern, 2),
              "c0 v0|c0 v1|c0 v2|c0 v" + std::to_string((s3m_repeats - 1) % 65) + "|end|end|");
    vesk::release(s3m_pattern.entry);
}

}  // namespace
