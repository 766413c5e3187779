// SPDX-License-Identifier: GPL-3.0-or-later
// Channel statistics: the series of a channel over records 1..FrameCount and
// the text that sums it up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channel_statistics.h"
#include "frame_store.h"
#include "test_records.h"

namespace orvalt::testkit {
namespace {

// U+00B7 MIDDLE DOT between the parts.
const std::string Dot = " \xC2\xB7 ";

// A store filled from lines the way the window fills it.
FrameStore Ingested(const std::vector<std::string>& lines) {
    // Ends every line, the last one too, with CR LF, like a paste of whole lines. The ingest
    // result is dropped.
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    FrameStore store;
    IngestTelemetryText(text, store);
    return store;
}

// Builds test records 1..last in order, so record k of the store is TestRecord(k).
std::vector<std::string> TestRecordLines(int last) {
    std::vector<std::string> lines;
    for (int k = 1; k <= last; ++k) lines.push_back(TestRecord(k));
    return lines;
}

// Channel 20 ("VHF RX Temperature"): sign at 71, two digits at 72..73; a
// sign digit above 2 makes the value negative.
std::string Temperature(int degrees) {
    // The magnitude goes into channel 20 unsigned, and index 70 is column 71, the sign. For -12
    // the group holds 12 and the sign holds '5', which is above 2, so it decodes to -12. For 8 the
    // sign '0' keeps it positive.
    std::string line = RecordLine({{20, degrees < 0 ? -degrees : degrees}});
    line[70] = degrees < 0 ? '5' : '0';
    return line;
}

struct StatisticsCase {
    const char* Name;
    // A factory rather than a ready store, so each run of the test builds its own fresh store.
    std::function<FrameStore()> Store;
    int Channel;
    const char* Separator;
    std::string Text;
};

class ChannelStatisticsTextTest : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(ChannelStatisticsTextTest, SumsUpRecordsOneToFrameCount) {
    const StatisticsCase& c = GetParam();
    EXPECT_EQ(ChannelStatisticsText(MakeChannelSeries(c.Store(), c.Channel), c.Separator), c.Text);
}

// The separator is the decimal mark of the mean. Channel 7 carries the unit V, channel 20 the unit
// C, and channels 0 and 2 carry none. Status channel 3 lists its distinct values instead of
// figures. An empty store gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Statistics, ChannelStatisticsTextTest,
    ::testing::Values(
        StatisticsCase{"no_records", [] { return FrameStore{}; }, 7, ",", ""},
        StatisticsCase{"one_record_with_unit", [] { return Ingested(TestRecordLines(1)); }, 7, ",",
                       "minimum 5,01 V" + Dot + "maximum 5,01 V" + Dot + "mean 5,01 V"},
        StatisticsCase{"hundred_records_without_unit", [] { return Ingested(TestRecordLines(100)); }, 2, ",",
                       "minimum 101" + Dot + "maximum 200" + Dot + "mean 150,50"},
        StatisticsCase{"hundred_records_dot", [] { return Ingested(TestRecordLines(100)); }, 0, ".",
                       "minimum 1" + Dot + "maximum 100" + Dot + "mean 50.50"},
        StatisticsCase{"ninety_nine_records_with_unit", [] { return Ingested(TestRecordLines(99)); }, 7, ",",
                       "minimum 5,01 V" + Dot + "maximum 5,99 V" + Dot + "mean 5,50 V"},
        StatisticsCase{
            "mean_rounded_to_two_decimals",
            [] {
                // Values 1, 1 and 2 give a mean of 4/3 = 1.333..., shown as 1,33.
                return Ingested({RecordLine({{0, 1}}), RecordLine({{0, 1}}), RecordLine({{0, 2}})});
            },
            0, ",", "minimum 1" + Dot + "maximum 2" + Dot + "mean 1,33"},
        StatisticsCase{"negative_values",
                       [] {
                           // Values -12 and 8 give a minimum of -12, a maximum of 8 and a mean of
                           // -4/2 = -2,00.
                           return Ingested({Temperature(-12), Temperature(8)});
                       },
                       20, ",", "minimum -12 C" + Dot + "maximum 8 C" + Dot + "mean -2,00 C"},
        StatisticsCase{"stale_records_beyond_frame_count_left_out",
                       [] {
                           FrameStore store = Ingested(TestRecordLines(5));
                           // The second ingest of two records sets FrameCount to 2, while records
                           // 3..5 stay in the store. The statistics must use only records 1 and 2,
                           // giving a mean of 1,50.
                           IngestTelemetryText(TestRecord(1) + "\r\n" + TestRecord(2) + "\r\n", store);
                           return store;
                       },
                       0, ",", "minimum 1" + Dot + "maximum 2" + Dot + "mean 1,50"},
        StatisticsCase{"status_channel_distinct_values_ascending",
                       [] {
                           // The values 111, 10, 101 and 10 come out once each, in ascending
                           // order: 10, 101, 111.
                           return Ingested({RecordLine({{3, 111}}), RecordLine({{3, 10}}),
                                            RecordLine({{3, 101}}), RecordLine({{3, 10}})});
                       },
                       3, ",", "values: 10, 101, 111"},
        StatisticsCase{"status_channel_one_record", [] { return Ingested(TestRecordLines(1)); }, 3, ",",
                       "values: 10"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Masks as the window's judgement gives them: record r's at r - 1.
struct LeftOutCase {
    const char* Name;
    // Per-record bit masks, with bit c for channel c. A set bit leaves that record's value out of
    // the figures but not out of the series.
    std::vector<std::uint32_t> Doubtful;
    std::vector<std::uint32_t> Unusual;
    std::string Text;
};

class LeftOutValuesTest : public ::testing::TestWithParam<LeftOutCase> {};

// Channel 7 of test records 1..4: 5,01 to 5,04 V.
TEST_P(LeftOutValuesTest, SumsUpTheRestAndSaysWhatWasLeftOut) {
    const LeftOutCase& c = GetParam();
    const ChannelSeries series = MakeChannelSeries(Ingested(TestRecordLines(4)), 7, c.Doubtful, c.Unusual);
    EXPECT_EQ(series.Values.size(), 4U);  // every value is still drawn
    EXPECT_EQ(ChannelStatisticsText(series, ","), c.Text);
}

// Bit 7 is the mask bit of channel 7. Channel7 << 1 is bit 8, which belongs to another channel.
constexpr std::uint32_t Channel7 = 1U << 7;

// Channel 7 holds 5.01, 5.02, 5.03 and 5.04. Leaving out records 1, 3 and 4 keeps 5.02 alone.
// Leaving out record 1 gives a mean of 15.09 / 3 = 5.03. A record marked in both masks counts as
// doubtful only. An empty or short mask leaves the unmarked records in.
INSTANTIATE_TEST_SUITE_P(
    Statistics, LeftOutValuesTest,
    ::testing::Values(LeftOutCase{"none_marked",
                                  {0, 0, 0, 0},
                                  {0, 0, 0, 0},
                                  "minimum 5,01 V" + Dot + "maximum 5,04 V" + Dot + "mean 5,02 V"},
                      LeftOutCase{"other_channels_marked",
                                  {1, 1, 1, 1},
                                  {Channel7 << 1, 0, 0, 0},
                                  "minimum 5,01 V" + Dot + "maximum 5,04 V" + Dot + "mean 5,02 V"},
                      LeftOutCase{"doubtful_and_unusual",
                                  {Channel7, 0, Channel7, 0},
                                  {0, 0, 0, Channel7},
                                  "minimum 5,02 V" + Dot + "maximum 5,02 V" + Dot + "mean 5,02 V" + Dot +
                                      "2 doubtful and 1 unusual left out"},
                      LeftOutCase{"unusual_only",
                                  {},
                                  {Channel7, 0, 0, 0},
                                  "minimum 5,02 V" + Dot + "maximum 5,04 V" + Dot + "mean 5,03 V" + Dot +
                                      "1 unusual left out"},
                      LeftOutCase{"doubtful_and_unusual_counts_as_doubtful",
                                  {Channel7},
                                  {Channel7},
                                  "minimum 5,02 V" + Dot + "maximum 5,04 V" + Dot + "mean 5,03 V" + Dot +
                                      "1 doubtful left out"},
                      LeftOutCase{"masks_shorter_than_the_records",
                                  {0, Channel7},
                                  {},
                                  "minimum 5,01 V" + Dot + "maximum 5,04 V" + Dot + "mean 5,03 V" + Dot +
                                      "1 doubtful left out"},
                      LeftOutCase{"every_value_left_out",
                                  {Channel7, Channel7, Channel7, 0},
                                  {0, 0, 0, Channel7},
                                  "all values left out: 3 doubtful and 1 unusual"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Record 1 is marked doubtful on status channel 3, yet its value 10 is still listed, so a status
// channel's list ignores the marks.
TEST(ChannelStatistics, StatusValuesListEveryValue) {
    const ChannelSeries series =
        MakeChannelSeries(Ingested({RecordLine({{3, 10}}), RecordLine({{3, 111}})}), 3,
                          std::vector<std::uint32_t>{1U << 3, 0}, std::vector<std::uint32_t>{});
    EXPECT_EQ(ChannelStatisticsText(series, ","), "values: 10, 111");
}

struct RoundingCase {
    const char* Name;
    double Value;
    std::string Text;
};

class TwoDecimalsTextTest : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(TwoDecimalsTextTest, RoundsWithTheSeparator) {
    // Rounds to two decimals with the given decimal mark and no digit grouping. -0.001 rounds to
    // zero and is printed without a minus sign.
    EXPECT_EQ(TwoDecimalsText(GetParam().Value, ","), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Statistics, TwoDecimalsTextTest,
                         ::testing::Values(RoundingCase{"whole", 12.0, "12,00"},
                                           RoundingCase{"rounded_up", 2.0 / 3.0, "0,67"},
                                           RoundingCase{"rounded_down", 1.0 / 3.0, "0,33"},
                                           RoundingCase{"no_group_separator", 12345.678, "12345,68"},
                                           RoundingCase{"negative", -2.5, "-2,50"},
                                           RoundingCase{"small_negative_is_unsigned_zero", -0.001, "0,00"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Channel 0 of test records 1..100 runs from 1 to 100. The mean is 5050 / 100 = 50.5, and all 100
// values differ.
TEST(ChannelStatistics, DistinctValuesAndMeanOfHundredRecords) {
    const ChannelSeries series = MakeChannelSeries(Ingested(TestRecordLines(100)), 0);
    ASSERT_EQ(series.Values.size(), 100U);
    EXPECT_EQ(series.Values.front(), 1);
    const ChannelStatistics& statistics = series.Statistics;
    EXPECT_EQ(statistics.Records, 100);
    EXPECT_EQ(statistics.Minimum, 1);
    EXPECT_EQ(statistics.Maximum, 100);
    EXPECT_DOUBLE_EQ(statistics.Mean, 50.5);
    EXPECT_EQ(statistics.DistinctValues.size(), 100U);
}

}  // namespace
}  // namespace orvalt::testkit
