// SPDX-License-Identifier: GPL-3.0-or-later
// The window's judgement of its store: where its passes start, the counter
// as the run reads it, and what the shown record carries of it.
#include "store_judgement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shown_record.h"
#include "test_records.h"

namespace orvalt::testkit {
namespace {

// Joins the lines with CRLF and ingests them into a fresh store; the ingest result is copied out
// only when a target is given.
FrameStore Ingested(const std::vector<std::string>& lines, IngestResult* ingest = nullptr) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    FrameStore store;
    const IngestResult result = IngestTelemetryText(text, store);
    if (ingest != nullptr) *ingest = result;
    return store;
}

// A record line built with only channel 0 set to k; these tests read channel 0 as the frame
// counter.
std::string Counter(int k) { return RecordLine({{0, k}}); }

struct PassCase {
    const char* Name;
    std::vector<std::string> Lines;
    std::vector<int> Starts;
};

class PassStartsTest : public ::testing::TestWithParam<PassCase> {};

// Worked example: ten minutes apart stays one pass, 10 min 1 s starts a new pass at record 2; in
// first_record_without_time, records 2 and 3 lie 30 min apart, so record 3 starts a pass; undated
// times across midnight lie 20 s apart.
TEST_P(PassStartsTest, SplitsWhereRecordsLieFarApart) {
    EXPECT_EQ(PassStarts(Ingested(GetParam().Lines)), GetParam().Starts);
}

INSTANTIATE_TEST_SUITE_P(
    Judgement, PassStartsTest,
    ::testing::Values(
        PassCase{"empty", {}, {}}, PassCase{"no_times", {Counter(1), Counter(2), Counter(3)}, {1}},
        PassCase{"half_a_minute_apart",
                 {"2024-05-01T10:12:00Z", Counter(1), "2024-05-01T10:12:30Z", Counter(2)},
                 {1}},
        PassCase{"ten_minutes_apart",
                 {"2024-05-01T10:12:00Z", Counter(1), "2024-05-01T10:22:00Z", Counter(2)},
                 {1}},
        PassCase{"just_over_ten_minutes_apart",
                 {"2024-05-01T10:12:00Z", Counter(1), "2024-05-01T10:22:01Z", Counter(2), Counter(3)},
                 {1, 2}},
        PassCase{"undated_across_midnight", {"23:59:50", Counter(1), "00:00:10", Counter(2)}, {1}},
        PassCase{"first_record_without_time",
                 {Counter(1), "10:00:00", Counter(2), "10:30:00", Counter(3)},
                 {1, 3}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Doubts is a bit mask over the three counter characters, with bit 1 for the middle one.
struct CounterCase {
    const char* Name;
    std::string Line;
    std::string DoubtLine;
    std::array<char, 3> Characters;
    std::uint8_t Doubts;
};

class ReadCounterTest : public ::testing::TestWithParam<CounterCase> {};

// Characters are read as copied, not converted to digits; a non-ASCII byte sequence reads as
// NonAsciiPosition, and a line cut short reads as '\0'.
TEST_P(ReadCounterTest, ReadsPositionsElevenToThirteen) {
    FrameRecord record;
    record.RawLine = GetParam().Line;
    record.DoubtLine = GetParam().DoubtLine;
    const CounterReading reading = ReadCounter(record);
    EXPECT_EQ(reading.Characters, GetParam().Characters);
    EXPECT_EQ(reading.Doubts, GetParam().Doubts);
}

INSTANTIATE_TEST_SUITE_P(
    Judgement, ReadCounterTest,
    ::testing::Values(
        CounterCase{"cut_letters", "CAS9DFHDFH TAU 001", "", {'T', 'A', 'U'}, 0},
        CounterCase{"copy_doubt_on_the_middle", "CAS9DFHDFH123001", "~          5", {'1', '2', '3'}, 0b010},
        CounterCase{"character_beyond_ascii",
                    "CAS9DFHDFH1\xC3\xA9"
                    "3001",
                    "",
                    {'1', NonAsciiPosition, '3'},
                    0},
        CounterCase{"line_cut_short", "CAS9DFHDFH12", "", {'1', '2', '\0'}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Channel 24 steady near 12.1 V gives the usual ranges.
ChannelRanges SteadyRanges() {
    // 1000 values cycling from 11.8 to 12.4 in channel 24, with every other channel at zero.
    ChannelHistory history;
    for (int k = 0; k < 1000; ++k) {
        ChannelValues values{};
        values[24] = (118 + k % 7) / 10.0;
        history.Take(values, 0);
    }
    return history.Ranges();
}

// A pass whose third counter was copied as "1?2" and whose last, 500,
// breaks the run; the fourth has a bus voltage of 60 V, the fifth a junk
// group in channel 7.
class ShownJudgementTest : public ::testing::Test {
  protected:
    // ranges_ is initialised before SetUp runs, so JudgeStore sees the steady ranges. The counters
    // run 120, 121, "1?2", 123, 124, 500: the neighbours of the third give 122, and after 124 the
    // run expects 125, so 500 breaks it.
    void SetUp() override {
        std::string doubtful = RecordLine({{0, 122}, {24, 121}});
        doubtful[11] = '?';
        std::string junk = RecordLine({{0, 124}, {24, 121}});
        junk.replace(31, 3, "-12");
        store_ = Ingested({RecordLine({{0, 120}, {24, 121}}), RecordLine({{0, 121}, {24, 121}}), doubtful,
                           RecordLine({{0, 123}, {24, 600}}), junk, RecordLine({{0, 500}, {24, 121}})},
                          &ingest_);
        judgement_ = JudgeStore(store_, &ranges_);
    }

    // Record numbers are 1-based, while judgement_ arrays are indexed from 0.
    ShownRecord Shown(int number) const {
        return MakeShownRecord(store_, number, ".", ingest_, false, {}, &judgement_);
    }

    ChannelRanges ranges_ = SteadyRanges();
    FrameStore store_;
    IngestResult ingest_;
    StoreJudgement judgement_;
};

TEST_F(ShownJudgementTest, InferredCounterLeadsItsDiagnosis) {
    const ShownRecord shown = Shown(3);
    EXPECT_EQ(shown.InferredCounter, 122);
    EXPECT_TRUE(shown.Doubtful[0]);
    EXPECT_FALSE(shown.Unusual[0]);
    // The inference note comes first, then the group's own diagnosis, on a second line.
    EXPECT_EQ(shown.Tooltips[0],
              "* inferred: copied \"1?2\"; the neighbours' run gives 122\ngroup \"1?2\": ? is not a digit or "
              "cut letter; read "
              "as 1");
    EXPECT_EQ(shown.BoxTexts[0], "1");  // the copy itself stays, for the report
}

TEST_F(ShownJudgementTest, CounterThatBreaksTheRunIsUnusual) {
    const ShownRecord shown = Shown(6);
    EXPECT_TRUE(shown.CounterBreaksRun);
    EXPECT_TRUE(shown.Unusual[0]);
    EXPECT_EQ(shown.UnusualTooltips[0], "Breaks the frame count run: the neighbours give 125");
    // Record 6 sits at index 5, and bit 0 marks the counter.
    EXPECT_EQ(judgement_.Unusual[5], 1U);
}

TEST_F(ShownJudgementTest, ValueOutsideItsHistoryIsUnusualWithItsRange) {
    const ShownRecord shown = Shown(4);
    EXPECT_TRUE(shown.Unusual[24]);
    EXPECT_FALSE(shown.Doubtful[24]);
    EXPECT_EQ(shown.UnusualTooltips[24],
              "Unusual: outside the usual 11 to 13.2 V (median 12.1 V of 1,000 recent values)");
    // Record 4 sits at index 3; bit 24 marks channel 24.
    EXPECT_EQ(judgement_.Unusual[3], 1U << 24);
}

TEST_F(ShownJudgementTest, DoubtfulValueIsNotUnusualToo) {
    const ShownRecord shown = Shown(5);
    EXPECT_TRUE(shown.Doubtful[7]);
    EXPECT_FALSE(shown.Unusual[7]);
    // A value marked doubtful has no unusual bit set, even though a junk group lies outside any
    // range.
    EXPECT_EQ(judgement_.Doubtful[4], 1U << 7);
    EXPECT_EQ(judgement_.Unusual[4], 0U);
}

TEST_F(ShownJudgementTest, WithoutJudgementNothingIsUnusual) {
    // Without a judgement pointer, neither unusual flags nor an inferred counter are set.
    const ShownRecord shown = MakeShownRecord(store_, 6, ".", ingest_);
    EXPECT_FALSE(shown.Unusual[0]);
    EXPECT_FALSE(shown.CounterBreaksRun);
    EXPECT_FALSE(MakeShownRecord(store_, 3, ".", ingest_).InferredCounter);
}

}  // namespace
}  // namespace orvalt::testkit
