// SPDX-License-Identifier: GPL-3.0-or-later
// Values that can be trusted: the range a group can hold, the usual range a
// channel's history gives, and the frame counter's run through a pass.
#include "plausibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvalt {
namespace {

// Low and High are in channel units, after the channel's divisor is applied.
struct GroupRangeCase {
    const char* Name;
    int Channel;
    double Low;
    double High;
};

class GroupRangeTest : public ::testing::TestWithParam<GroupRangeCase> {};

TEST_P(GroupRangeTest, HoldsEveryValueOfDigitsAndCutLetters) {
    const ValueRange range = GroupRange(GetParam().Channel);
    EXPECT_EQ(range.Low, GetParam().Low);
    EXPECT_EQ(range.High, GetParam().High);
}

// Three digits hold 0 to 999, which becomes 0 to 99.9 or 0 to 9.99 after the divisor. A signed
// temperature group holds -99 to 99.
INSTANTIATE_TEST_SUITE_P(Plausibility, GroupRangeTest,
                         ::testing::Values(GroupRangeCase{"counter", 0, 0, 999},
                                           GroupRangeCase{"status_digits", StatusChannel, 0, 999},
                                           GroupRangeCase{"tenths_volts", 5, 0, 99.9},
                                           GroupRangeCase{"hundredths_volts", 7, 0, 9.99},
                                           GroupRangeCase{"milliamperes", 6, 0, 999},
                                           GroupRangeCase{"temperature_with_sign", 20, -99, 99},
                                           GroupRangeCase{"temperature_without_sign", 19, 0, 999},
                                           GroupRangeCase{"last_channel", 29, 0, 9.99}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every value 0 of channels that a row leaves alone, which is inside every
// group range.
ChannelValues With(int channel, double value) {
    // Starts from all zeros so only the given channel can be judged unusual.
    ChannelValues values{};
    values[static_cast<std::size_t>(channel)] = value;
    return values;
}

struct GroupOnlyCase {
    const char* Name;
    int Channel;
    double Value;
    bool Unusual;
};

class UnusualWithoutHistoryTest : public ::testing::TestWithParam<GroupOnlyCase> {};

TEST_P(UnusualWithoutHistoryTest, JudgesByTheGroupAlone) {
    const GroupOnlyCase& c = GetParam();
    // The mask sets bit c.Channel for an unusual value, so channel 5 gives 32.
    const std::uint32_t expected = c.Unusual ? 1U << c.Channel : 0U;
    // An all-empty ChannelRanges must judge exactly as no ranges at all (nullptr).
    const ChannelRanges none{};
    EXPECT_EQ(UnusualMask(With(c.Channel, c.Value), nullptr), expected);
    EXPECT_EQ(UnusualMask(With(c.Channel, c.Value), &none), expected);
    // The tooltip is empty exactly when the value is not unusual.
    EXPECT_EQ(UnusualTooltip(c.Channel, c.Value, nullptr).empty(), !c.Unusual);
}

// Group bounds are inclusive: 99.9 and -99 pass, while 100 and -100 do not. NaN is always unusual.
// Without history, 684 on channel 19 lies inside 0 to 999 and passes.
INSTANTIATE_TEST_SUITE_P(Plausibility, UnusualWithoutHistoryTest,
                         ::testing::Values(GroupOnlyCase{"highest_tenths", 5, 99.9, false},
                                           GroupOnlyCase{"beyond_tenths", 5, 100.0, true},
                                           GroupOnlyCase{"junk_gives_negative", 7, -12, true},
                                           GroupOnlyCase{"zero", 7, 0, false},
                                           GroupOnlyCase{"coldest", 21, -99, false},
                                           GroupOnlyCase{"beyond_coldest", 21, -100, true},
                                           GroupOnlyCase{"hottest", 21, 99, false},
                                           GroupOnlyCase{"beyond_hottest", 21, 100, true},
                                           GroupOnlyCase{"counter_highest", 0, 999, false},
                                           GroupOnlyCase{"counter_beyond", 0, 1000, true},
                                           GroupOnlyCase{"status_highest", StatusChannel, 999, false},
                                           GroupOnlyCase{"far_value_unjudged", 19, 684, false},
                                           GroupOnlyCase{"not_a_number", 8, std::nan(""), true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Channel 24 ("Sat Primary Bus Voltage", tenths) cycling through 11.8 to
// 12.4 V: median 12.1 V, median absolute deviation 0.2 V, so the usual range
// is 12.1 ± 4 × 1.4826 × 0.2 = 12.1 ± 1.186 V, snapped to 11.0 to 13.2 V.
// Channel 6 (milliamperes) stays at 100 mA: no deviation at all, so the
// floor of 3 steps holds it to 97 to 103 mA. Channel 21 (IHU temperature)
// cycles through -6 to 6 C: median 0, deviation 3, 0 ± 17.79 → -17 to 17 C.
// Channel 0 counts up, and gets no usual range however long it runs.
class HistoryFixture : public ::testing::Test {
  protected:
    // Takes `records` rows with an empty doubt mask, so every value can enter the history.
    static ChannelHistory Steady(int records) {
        ChannelHistory history;
        for (int k = 0; k < records; ++k) {
            ChannelValues values{};
            values[0] = k % 1000;
            // The step counts 118 to 124 repeat every seven records, giving 11.8 to 12.4 V.
            values[24] = (118 + k % 7) / 10.0;
            values[6] = 100;
            // Counts -6 to 6 over thirteen records.
            values[21] = -6 + k % 13;
            history.Take(values, 0);
        }
        return history;
    }

    // A record at the medians but for one channel's value.
    static ChannelValues Usual(int channel, double value) {
        // Channel 21 stays at its median, 0, unless it is the channel being varied.
        ChannelValues values{};
        values[24] = 12.1;
        values[6] = 100;
        values[static_cast<std::size_t>(channel)] = value;
        return values;
    }
};

// For channel 24 the median is 121 steps and the deviations 0 to 3 have median 2. The half width
// is 4 × 1.4826 × 2 = 11.86 steps. Rounding 109.14 up gives 110 (11.0 V), and rounding 132.86 down
// gives 132 (13.2 V).
TEST_F(HistoryFixture, UsualRangeFromMedianAndSpread) {
    const ChannelRanges ranges = Steady(1001).Ranges();
    ASSERT_TRUE(ranges[24]);
    EXPECT_DOUBLE_EQ(ranges[24]->Low, 11.0);
    EXPECT_DOUBLE_EQ(ranges[24]->High, 13.2);
    EXPECT_DOUBLE_EQ(ranges[24]->Median, 12.1);
    // All 1001 values are kept, so the history holds at least that many.
    EXPECT_EQ(ranges[24]->Count, 1001);
    ASSERT_TRUE(ranges[6]);
    EXPECT_EQ(ranges[6]->Low, 97);
    EXPECT_EQ(ranges[6]->High, 103);
    ASSERT_TRUE(ranges[21]);
    EXPECT_EQ(ranges[21]->Low, -17);
    EXPECT_EQ(ranges[21]->High, 17);
    // Channels 0 to 4 get no usual range, even though 1 to 4 stay at a steady 0.
    for (const int channel : {0, 1, 2, 3, 4})
        EXPECT_FALSE(ranges[static_cast<std::size_t>(channel)]) << channel;
}

struct HistoryCase {
    const char* Name;
    int Channel;
    double Value;
    bool Unusual;
};

class UnusualWithHistoryTest : public HistoryFixture, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(UnusualWithHistoryTest, JudgesByTheUsualRange) {
    const HistoryCase& c = GetParam();
    // Every row rebuilds the same 1001-record history, so the rows are independent.
    const ChannelRanges ranges = Steady(1001).Ranges();
    EXPECT_EQ(UnusualMask(Usual(c.Channel, c.Value), &ranges), c.Unusual ? 1U << c.Channel : 0U);
}

// Usual-range bounds are inclusive, as group bounds are. A channel without a usual range, such as
// the counter, is still flagged beyond its group range.
INSTANTIATE_TEST_SUITE_P(Plausibility, UnusualWithHistoryTest,
                         ::testing::Values(HistoryCase{"median", 24, 12.1, false},
                                           HistoryCase{"just_inside_high", 24, 13.2, false},
                                           HistoryCase{"just_outside_high", 24, 13.3, true},
                                           HistoryCase{"just_inside_low", 24, 11.0, false},
                                           HistoryCase{"just_outside_low", 24, 10.9, true},
                                           HistoryCase{"flat_one_step_off", 6, 101, false},
                                           HistoryCase{"flat_floor_inside", 6, 97, false},
                                           HistoryCase{"flat_beyond_floor", 6, 104, true},
                                           HistoryCase{"cold_inside", 21, -17, false},
                                           HistoryCase{"cold_outside", 21, -18, true},
                                           HistoryCase{"counter_far_from_history", 0, 5, false},
                                           HistoryCase{"group_range_still_applies", 0, 1000, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// LeastHistory is the smallest count that gives a range: one value fewer gives none.
TEST_F(HistoryFixture, NoRangeBeforeEnoughValues) {
    EXPECT_FALSE(Steady(LeastHistory - 1).Ranges()[24]);
    EXPECT_TRUE(Steady(LeastHistory).Ranges()[24]);
}

// Bit 5 of the mask keeps channel 5 out. Channel 7's -12 lies below its group range and NaN is not
// a number, so both are skipped. Channel 8's zero is counted.
TEST(ChannelHistory, LeavesOutDoubtfulAndImpossibleValues) {
    ChannelHistory history;
    ChannelValues values{};
    values[5] = 12.0;
    values[7] = -12;  // a junk group's reading
    values[9] = std::nan("");
    history.Take(values, 1U << 5);
    EXPECT_EQ(history.Count(5), 0);
    EXPECT_EQ(history.Count(7), 0);
    EXPECT_EQ(history.Count(9), 0);
    EXPECT_EQ(history.Count(8), 1);
}

TEST(ChannelHistory, KeepsOnlyTheLatestValues) {
    ChannelHistory history;
    // HistoryDepth values of 100 are followed by HistoryDepth values of 200. Only the later ones
    // remain, so the median is 200 and the 3-step floor gives a low of 197.
    for (int k = 0; k < 2 * HistoryDepth; ++k) history.Take(With(6, k < HistoryDepth ? 100 : 200), 0);
    EXPECT_EQ(history.Count(6), HistoryDepth);
    const ChannelRanges ranges = history.Ranges();
    ASSERT_TRUE(ranges[6]);
    EXPECT_EQ(ranges[6]->Median, 200);
    EXPECT_EQ(ranges[6]->Low, 197);
}

// The ranges Ranges() finds by walking its step counts, computed the plain
// way: sort the kept values, take the middle, sort the deviations.
std::optional<UsualRange> PlainRange(int channel, std::vector<int> steps) {
    // Too few values give no range, matching NoRangeBeforeEnoughValues.
    if (static_cast<int>(steps.size()) < LeastHistory) return std::nullopt;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // Averages the two middle elements. For an odd size both indexes coincide (size 5 uses
        // index 2 twice), and size 4 averages indexes 1 and 2.
        return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    };
    const double m = median(std::vector<double>(steps.begin(), steps.end()));
    std::vector<double> deviations;
    for (const int s : steps) deviations.push_back(std::fabs(s - m));
    // The half width is in steps and is never below 3, which is the floor that holds a flat
    // channel to ±3.
    const double half = std::max(SpreadFactor * NormalMadScale * median(deviations), 3.0);
    const ValueRange group = GroupRange(channel);
    const int divisor = ChannelTable[static_cast<std::size_t>(channel)].Divisor;
    // Low is rounded up and high rounded down to whole steps before dividing. Each bound is then
    // clipped to the group range, so a wide spread cannot reach past what the group holds.
    return UsualRange{std::max(std::ceil(m - half) / divisor, group.Low),
                      std::min(std::floor(m + half) / divisor, group.High), m / divisor,
                      static_cast<int>(steps.size())};
}

struct TwinCase {
    const char* Name;
    int Channel;
    int Records;
    int Centre;  // in steps
    double Spread;
};

class RangesAgainstPlainTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(RangesAgainstPlainTest, SameRangeAsSorting) {
    const TwinCase& c = GetParam();
    const ValueRange group = GroupRange(c.Channel);
    const int divisor = ChannelTable[static_cast<std::size_t>(c.Channel)].Divisor;
    // Seeding from the record count makes each row's draw repeatable.
    std::mt19937 random(static_cast<unsigned>(c.Records));
    std::normal_distribution<double> noise(c.Centre, c.Spread);
    ChannelHistory history;
    std::vector<int> kept;
    for (int k = 0; k < c.Records; ++k) {
        // Now and then a wild value, as a miscopy gives.
        const double drawn = k % 97 == 0 ? group.High * divisor * 0.9 : noise(random);
        // Rounds to whole steps and clamps to the group range, so Take keeps every value and the
        // list mirrors the history.
        const int steps =
            std::clamp(static_cast<int>(std::lround(drawn)), static_cast<int>(group.Low * divisor),
                       static_cast<int>(group.High * divisor));
        history.Take(With(c.Channel, static_cast<double>(steps) / divisor), 0);
        kept.push_back(steps);
    }
    // Keeps only the last HistoryDepth values, as the history's ring does.
    if (kept.size() > static_cast<std::size_t>(HistoryDepth))
        kept.erase(kept.begin(), kept.end() - HistoryDepth);

    const std::optional<UsualRange> plain = PlainRange(c.Channel, kept);
    const std::optional<UsualRange> walked = history.Ranges()[static_cast<std::size_t>(c.Channel)];
    // Both must agree on whether there is a range before the bounds are compared.
    ASSERT_EQ(walked.has_value(), plain.has_value());
    if (!plain) return;
    EXPECT_DOUBLE_EQ(walked->Median, plain->Median);
    EXPECT_DOUBLE_EQ(walked->Low, plain->Low);
    EXPECT_DOUBLE_EQ(walked->High, plain->High);
    EXPECT_EQ(walked->Count, plain->Count);
}

// The rows cover both median cases (even and odd counts), a ring wrapped more than three times, a
// spread clipped by the group range, negative values, a centre near zero and one value too few.
INSTANTIATE_TEST_SUITE_P(Plausibility, RangesAgainstPlainTest,
                         ::testing::Values(TwinCase{"even_count", 8, 1000, 380, 4.0},
                                           TwinCase{"odd_count", 8, 1001, 380, 4.0},
                                           TwinCase{"ring_wrapped", 12, 3 * HistoryDepth + 17, 150, 25.0},
                                           TwinCase{"wide_spread_clipped", 6, 2000, 500, 300.0},
                                           TwinCase{"negative_temperatures", 22, 5000, -20, 9.0},
                                           TwinCase{"near_zero", 16, 800, 1, 0.7},
                                           TwinCase{"too_few", 5, LeastHistory - 1, 120, 2.0}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TooltipCase {
    const char* Name;
    int Channel;
    double Value;
    const char* Separator;
    std::string Tooltip;
};

class UnusualTooltipTest : public HistoryFixture, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(UnusualTooltipTest, NamesTheRange) {
    const TooltipCase& c = GetParam();
    // 1234 records make the tooltip print a count that needs a thousands separator.
    const ChannelRanges ranges = Steady(1234).Ranges();
    EXPECT_EQ(UnusualTooltip(c.Channel, c.Value, &ranges, c.Separator), c.Tooltip);
}

// The separator decides both marks: "," gives a decimal comma and "." between thousands. A value
// outside the group range gets the group message instead of the usual range. Channel 0 has no
// unit.
INSTANTIATE_TEST_SUITE_P(
    Plausibility, UnusualTooltipTest,
    ::testing::Values(
        TooltipCase{"usual_range_with_unit", 24, 60.0, ".",
                    "Unusual: outside the usual 11 to 13.2 V (median 12.1 V of 1,234 recent values)"},
        TooltipCase{"decimal_comma", 24, 60.0, ",",
                    "Unusual: outside the usual 11 to 13,2 V (median 12,1 V of 1.234 recent values)"},
        TooltipCase{"group_range", 24, 100.0, ".", "Unusual: outside what its group can hold (0 to 99.9 V)"},
        TooltipCase{"group_range_without_unit", 0, -5, ".",
                    "Unusual: outside what its group can hold (0 to 999)"},
        TooltipCase{"temperature", 21, 40, ".",
                    "Unusual: outside the usual -17 to 17 C (median 0 C of 1,234 recent values)"},
        TooltipCase{"inside", 24, 12.4, ".", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// One frame of a pass: the counter's three characters as copied, '?' for a
// character the copy could not read; `doubts` marks characters a copy from
// sound was unsure of.
struct Frame {
    // Exactly three characters are read. Bit 1 of Doubts marks the middle one, as in
    // "marked_digit_inferred".
    const char* Characters;
    std::optional<std::int64_t> Utc = std::nullopt;
    std::uint8_t Doubts = 0;
};

// A frame the run marks, with what it gives; every other frame is unmarked.
struct Mark {
    // Frame is an index into the run. Expected is compared only for marked frames, while Breaks
    // and Inferred are checked for every frame.
    int Frame;
    bool Breaks;
    std::optional<int> Expected;
    std::optional<int> Inferred;
};

struct RunCase {
    const char* Name;
    std::vector<Frame> Frames;
    std::vector<Mark> Marks;
};

// Makes a failing row print its name rather than its bytes.
void PrintTo(const RunCase& row, std::ostream* out) { *out << row.Name; }

class CounterRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(CounterRunTest, MarksWhatTheNeighboursProve) {
    std::vector<CounterReading> readings;
    for (const Frame& frame : GetParam().Frames) {
        CounterReading reading;
        std::copy_n(frame.Characters, 3, reading.Characters.begin());
        reading.Doubts = frame.Doubts;
        reading.Utc = frame.Utc;
        readings.push_back(reading);
    }
    // There must be one verdict for each reading, in order.
    const std::vector<CounterVerdict> verdicts = AssessCounterRun(readings);
    ASSERT_EQ(verdicts.size(), readings.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const auto mark = std::find_if(GetParam().Marks.begin(), GetParam().Marks.end(),
                                       [&](const Mark& m) { return m.Frame == static_cast<int>(i); });
        const bool marked = mark != GetParam().Marks.end();
        EXPECT_EQ(verdicts[i].BreaksRun, marked && mark->Breaks) << "frame " << i;
        // An unmarked frame must neither break the run nor carry an inferred counter.
        EXPECT_EQ(verdicts[i].Inferred, marked ? mark->Inferred : std::nullopt) << "frame " << i;
        if (marked) {
            EXPECT_EQ(verdicts[i].Expected, mark->Expected) << "frame " << i;
        }
    }
}

// Frames every 30 s from t0, one per counter step.
std::vector<Frame> Timed(std::initializer_list<std::pair<const char*, std::int64_t>> frames) {
    std::vector<Frame> timed;
    for (const auto& [characters, t] : frames) timed.push_back({characters, t});
    return timed;
}

// Counters wrap from 999 to 000, so the break across the wrap expects 0. With times, 102 at 60 s
// followed by 106 at 180 s fits four missed steps, but 103 there should be 106. Without times a
// gap or a new pass is not marked. A doubtful frame at the end of the run is inferred only when
// times are given. One or two frames are never marked.
INSTANTIATE_TEST_SUITE_P(
    Plausibility, CounterRunTest,
    ::testing::Values(
        RunCase{"clean_run", {{"120"}, {"121"}, {"122"}, {"123"}, {"124"}}, {}},
        RunCase{"clean_run_in_cut_letters", {{"TAU"}, {"TAV"}, {"TA4"}, {"TAE"}}, {}},
        RunCase{"break_in_the_middle",
                {{"120"}, {"121"}, {"122"}, {"183"}, {"124"}, {"125"}},
                {{3, true, 123, std::nullopt}}},
        RunCase{"break_in_the_middle_by_times",
                Timed({{"120", 0}, {"121", 30}, {"122", 60}, {"183", 90}, {"124", 120}}),
                {{3, true, 123, std::nullopt}}},
        RunCase{"break_at_the_start", {{"500"}, {"121"}, {"122"}, {"123"}}, {{0, true, 120, std::nullopt}}},
        RunCase{"step_back_at_the_end", {{"120"}, {"121"}, {"122"}, {"121"}}, {{3, true, 123, std::nullopt}}},
        RunCase{"wrap", {{"997"}, {"998"}, {"999"}, {"000"}, {"001"}}, {}},
        RunCase{"break_across_the_wrap",
                {{"998"}, {"999"}, {"500"}, {"001"}, {"002"}},
                {{2, true, 0, std::nullopt}}},
        RunCase{"gap_of_missed_frames_by_times",
                Timed({{"100", 0}, {"101", 30}, {"102", 60}, {"106", 180}, {"107", 210}}),
                {}},
        RunCase{"gap_too_short_for_its_time",
                Timed({{"100", 0}, {"101", 30}, {"102", 60}, {"103", 180}, {"107", 210}, {"108", 240}}),
                {{3, true, 106, std::nullopt}}},
        RunCase{"gap_without_times", {{"120"}, {"121"}, {"122"}, {"126"}, {"127"}}, {}},
        RunCase{"gap_without_times_at_the_end", {{"120"}, {"121"}, {"122"}, {"126"}}, {}},
        RunCase{
            "doubtful_digit_inferred", {{"120"}, {"121"}, {"1?2"}, {"123"}, {"124"}}, {{2, false, 122, 122}}},
        RunCase{"marked_digit_inferred",
                {{"120"}, {"121"}, {"152", std::nullopt, 0b010}, {"123"}, {"124"}},
                {{2, false, 122, 122}}},
        RunCase{"doubtful_digit_inferred_by_times_from_one_side",
                Timed({{"120", 0}, {"121", 30}, {"122", 60}, {"1?5", 150}}),
                {{3, false, 125, 125}}},
        RunCase{"doubtful_digit_one_side_without_times", {{"120"}, {"121"}, {"122"}, {"1?3"}}, {}},
        RunCase{"doubtful_digit_contradicts",
                {{"120"}, {"121"}, {"1?5"}, {"123"}, {"124"}},
                {{2, true, 122, std::nullopt}}},
        RunCase{"unrelated_counters",
                {{"918"}, {"489"}, {"934"}, {"347"}, {"921"}, {"844"}, {"876"}, {"568"}},
                {}},
        RunCase{"next_pass_without_times", {{"120"}, {"121"}, {"122"}, {"512"}, {"513"}, {"514"}}, {}},
        RunCase{"times_that_do_not_rise_count_as_order",
                Timed({{"120", 60}, {"121", 60}, {"122", 60}, {"183", 60}, {"124", 60}}),
                {{3, true, 123, std::nullopt}}},
        RunCase{"one_frame", {{"123"}}, {}}, RunCase{"one_doubtful_frame", {{"1?3"}}, {}},
        RunCase{"two_frames", {{"123"}, {"500"}}, {}},
        RunCase{"two_frames_one_doubtful", {{"123"}, {"1?4"}}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CounterRunTooltip, TellsTheRunsValue) {
    CounterReading reading;
    reading.Characters = {'1', '?', '4'};
    // An inferred counter's tooltip quotes the copy with its '?' and gives the run's value. A
    // break instead names the value its neighbours expect.
    EXPECT_EQ(CounterRunTooltip(reading, {false, 124, 124}),
              "* inferred: copied \"1?4\"; the neighbours' run gives 124");
    reading.Characters = {'1', '8', '3'};
    EXPECT_EQ(CounterRunTooltip(reading, {true, 124, std::nullopt}),
              "Breaks the frame count run: the neighbours give 124");
    // A verdict that neither breaks nor infers gives no tooltip.
    EXPECT_EQ(CounterRunTooltip(reading, {false, 183, std::nullopt}), "");
    // An inferred counter is shown with a trailing '*'.
    EXPECT_EQ(InferredCounterText(7), "7*");
}

}  // namespace
}  // namespace orvalt
