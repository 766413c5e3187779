// SPDX-License-Identifier: GPL-3.0-or-later
#include "reception_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame_store.h"
#include "sample_lines.h"

namespace orvalt {
namespace {

using testkit::ExampleLine;
using testkit::SpacedExampleLine;

// The CSV form of the time the tracker gives a single line fed first: empty
// when the line is no time-stamp line.
std::string StampLineTime(std::string_view line) {
    // A fresh tracker per call means no date or earlier stamp carries in, so the result depends on
    // this one line alone.
    ReceptionTimeTracker tracker;
    const TrackedLine tracked = tracker.Feed(line);
    // Records and other lines also give the empty string, so one table can mix valid stamps,
    // invalid stamps and non-stamp lines under the same empty-means-no-stamp convention.
    if (tracked.LineKind != TrackedLine::Kind::TimeStamp) return "";
    // A stamp without a date prints as a bare clock time with no Z, as the TimeOnly row shows.
    return CsvTime(tracked.Time);
}

// One row of the stamp tables, shared by the valid, invalid and non-stamp suites; Name becomes the
// test-name suffix, so it must be unique within its suite and a valid identifier.
struct StampCase {
    const char* Name;
    std::string_view Line;
    std::string_view Expected;  // CSV form; empty: not read as a stamp line
};

// Three instantiations run both tests below over their own tables.
class StampLineTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampLineTest, ReadsLine) {
    EXPECT_EQ(StampLineTime(GetParam().Line), GetParam().Expected) << "line \"" << GetParam().Line << '"';
}

// The ingest parses only the lines this lets through: it must let every
// stamp line through.
TEST_P(StampLineTest, EveryStampLineMayBeOne) {
    // Only rows with an expected stamp are checked, so the filter may pass extra lines but must
    // never reject a real stamp line.
    if (!GetParam().Expected.empty()) {
        EXPECT_TRUE(MayBeTimeStampLine(GetParam().Line)) << "line \"" << GetParam().Line << '"';
    }
}

// Worked examples: OffsetWestCrossesMidnight adds 3 h to 22:30 and lands at 01:30 on the next day;
// OffsetWestWithoutColon adds 5 h 30 min to 10:12:33, giving 15:42:33; a second of 60 becomes
// 23:59:59 of the same UTC day; 24:00 becomes 00:00:00 of the next day, or a bare 00:00:00 without
// a date; fractions are dropped, never rounded.
const StampCase StampForms[] = {
    {"IsoWithZ", "2024-05-01T10:12:33Z", "2024-05-01T10:12:33Z"},
    {"IsoBlankSeparated", "2024-05-01 10:12:33", "2024-05-01T10:12:33Z"},
    {"IsoWithUtcWord", "2024-05-01 10:12:33 UTC", "2024-05-01T10:12:33Z"},
    {"IsoLowerCase", "2024-05-01t10:12:33z", "2024-05-01T10:12:33Z"},
    {"IsoFractionDropped", "2024-05-01T10:12:33.750Z", "2024-05-01T10:12:33Z"},
    {"IsoWithoutSeconds", "2024-05-01T10:12Z", "2024-05-01T10:12:00Z"},
    {"OffsetEast", "2024-05-01T10:12:33+02:00", "2024-05-01T08:12:33Z"},
    {"OffsetWestCrossesMidnight", "2024-05-01T22:30:00-03:00", "2024-05-02T01:30:00Z"},
    {"OffsetEastCrossesMidnight", "2024-05-01 01:00:00 +02:00", "2024-04-30T23:00:00Z"},
    {"OffsetHoursOnly", "2024-05-01T10:12:33+02", "2024-05-01T08:12:33Z"},
    {"LeapDay", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
    {"BlanksAround", " \t 2024-05-01T10:12:33Z  ", "2024-05-01T10:12:33Z"},
    {"TimeOnly", "10:12:33", "10:12:33"},
    {"TimeWithoutSeconds", "10:12", "10:12:00"},
    {"TimeWithZ", "10:12:33Z", "10:12:33"},
    {"TimeWithUtcWord", "10:12:33 UTC", "10:12:33"},
    {"TimeSingleDigitHour", " 9:41:35", "09:41:35"},
    {"TimeLastSecondOfDay", "23:59:59", "23:59:59"},
    {"LongFractionDropped", "2024-05-01T10:12:33.1234567890123Z", "2024-05-01T10:12:33Z"},
    {"LongFractionTimeOnly", "10:12:33,1234567890123", "10:12:33"},
    {"LeapSecond", "2016-12-31T23:59:60Z", "2016-12-31T23:59:59Z"},
    {"LeapSecondWithFraction", "23:59:60.5", "23:59:59"},
    {"LeapSecondInLocalTime", "2017-01-01T05:29:60+05:30", "2016-12-31T23:59:59Z"},
    {"EndOfDay", "2024-05-01T24:00Z", "2024-05-02T00:00:00Z"},
    {"EndOfDayWithSeconds", "2024-05-01 24:00:00.000", "2024-05-02T00:00:00Z"},
    {"EndOfDayWithoutDate", "24:00", "00:00:00"},
    {"OffsetEastWithoutColon", "2024-05-01T10:12:33+0200", "2024-05-01T08:12:33Z"},
    {"OffsetWestWithoutColon", "2024-05-01T10:12:33-0530", "2024-05-01T15:42:33Z"},
    {"OffsetLowest", "2024-05-01T10:12:33-12:00", "2024-05-01T22:12:33Z"},
    {"OffsetHighest", "2024-05-01T10:12:33+14:00", "2024-04-30T20:12:33Z"},
    {"FirstSecondOfYearOne", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
    {"LastSecondOfYear9999", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
};
// The lambda turns each row's Name into the parameterised test's name.
INSTANTIATE_TEST_SUITE_P(Forms, StampLineTest, ::testing::ValuesIn(StampForms),
                         [](const auto& info) { return std::string(info.param.Name); });

// Out-of-range values give no stamp. LeapSecondNotAtEndOfUtcDay is 22:59:60 in UTC, which is not
// the last second of a UTC day; OffsetPullsBeforeYearOne lands at 23:00 in year 0. Offsets run
// only from -12:00 to +14:00, need two or four digits, and are refused without a date.
const StampCase InvalidStamps[] = {
    {"Hour25", "25:00", ""},
    {"EndOfDayPlusSecond", "24:00:01", ""},
    {"EndOfDayPlusMinute", "24:01", ""},
    {"EndOfDayPlusFraction", "24:00:00.5", ""},
    {"Minute61", "10:61", ""},
    {"Second60", "10:12:60", ""},
    {"LeapSecondNotAtEndOfUtcDay", "2016-12-31T23:59:60+01:00", ""},
    {"February30", "2024-02-30T10:00:00Z", ""},
    {"February29NotLeap", "2023-02-29T10:00:00Z", ""},
    {"Month13", "2024-13-01T10:00:00Z", ""},
    {"OffsetHour24", "2024-05-01T10:12:33+24:00", ""},
    {"OffsetAlmostADay", "2024-05-01T10:12:33+23:59", ""},
    {"OffsetAboveHighest", "2024-05-01T10:12:33+14:01", ""},
    {"OffsetBelowLowest", "2024-05-01T10:12:33-1201", ""},
    {"OffsetThreeDigits", "2024-05-01T10:12:33+020", ""},
    {"YearZero", "0000-12-31T23:30:00Z", ""},
    {"OffsetPullsBeforeYearOne", "0001-01-01T01:00:00+02:00", ""},
    {"OffsetPushesPastYear9999", "9999-12-31T23:00:00-02:00", ""},
    {"EndOfYear9999", "9999-12-31T24:00Z", ""},
    {"OffsetWithoutDate", "10:12:33+02:00", ""},
    {"ThreeDigitHour", "100:12", ""},
    {"DotsNotColons", "10.12.33", ""},
    {"FractionWithoutDigits", "10:12:33.", ""},
};
INSTANTIATE_TEST_SUITE_P(Invalid, StampLineTest, ::testing::ValuesIn(InvalidStamps),
                         [](const auto& info) { return std::string(info.param.Name); });

// A valid stamp followed by any other text, or a date alone, is no stamp line; ZoneRunsIntoWord
// shows that Z must end the stamp rather than begin a word.
const StampCase NotStampLines[] = {
    {"RecordLine", ExampleLine, ""},
    {"SignalReport", "599 TNX", ""},
    {"Frequency", "437.640", ""},
    {"StampFollowedByChatter", "10:12:33 QRZ?", ""},
    {"FullStampFollowedByChatter", "2024-05-01T10:12:33Z good copy", ""},
    {"DateAlone", "2024-05-01", ""},
    {"ZoneRunsIntoWord", "10:12:33 Zulu", ""},
    {"PassHeader", "2024-05-01 pass at 10:12 UTC", ""},
    {"Empty", "", ""},
};
INSTANTIATE_TEST_SUITE_P(NotStamps, StampLineTest, ::testing::ValuesIn(NotStampLines),
                         [](const auto& info) { return std::string(info.param.Name); });

// One row for splitting a stamp off the front of a record; RestStart is the byte offset where the
// record begins, e.g. "09:41:35" plus two blanks gives 10.
struct LeadingCase {
    const char* Name;
    std::string Line;
    std::string_view Expected;  // CSV form of the stamp; empty: none split off
    std::size_t RestStart = 0;
};

class LeadingStampTest : public ::testing::TestWithParam<LeadingCase> {};

// Checks that SplitLeadingStamp and the tracker agree on where the record starts, and that the
// tracker times the record by its leading stamp.
TEST_P(LeadingStampTest, SplitsStampOff) {
    const auto& row = GetParam();
    const auto split = SplitLeadingStamp(row.Line);
    // Rows with no split check only SplitLeadingStamp, not the tracker.
    if (row.Expected.empty()) {
        EXPECT_FALSE(split.has_value());
        return;
    }
    ASSERT_TRUE(split.has_value());
    // A fresh tracker has no carried date, so undated rows expect a bare clock time.
    ReceptionTimeTracker tracker;
    const TrackedLine tracked = tracker.Feed(row.Line);
    EXPECT_EQ(CsvTime(tracked.Time), row.Expected);
    EXPECT_EQ(split->RestStart, row.RestStart);
    EXPECT_EQ(tracked.RecordStart, row.RestStart);
}

// The stamp must be followed by blanks, a closing bracket, or a single colon or " - " with a blank
// after it, and then by record text. Worked example: OffsetAndColon has 25 stamp characters plus
// ": ", giving 27; BracketedBlanksInside counts "[ 10:01:03 UTC ]" as 16 and two blanks, giving
// 18.
const LeadingCase LeadingCases[] = {
    {"TimeAndTwoBlanks", "09:41:35  " + std::string(ExampleLine), "09:41:35", 10},
    {"IsoWithZ", "2024-05-01T10:12:33Z " + SpacedExampleLine(), "2024-05-01T10:12:33Z", 21},
    {"IsoWithUtcWord", "2024-05-01 10:12:33 UTC\t" + std::string(ExampleLine), "2024-05-01T10:12:33Z", 24},
    {"Bracketed", "[2024-05-04 10:01:03] " + std::string(ExampleLine), "2024-05-04T10:01:03Z", 22},
    {"BracketedNoBlankAfter", "[10:01:03]" + std::string(ExampleLine), "10:01:03", 10},
    {"BracketedBlanksInside", "[ 10:01:03 UTC ]  " + std::string(ExampleLine), "10:01:03", 18},
    {"ColonAfterZone", "10:02:05Z: " + std::string(ExampleLine), "10:02:05", 11},
    {"DashBetweenBlanks", "10:02:05 - " + std::string(ExampleLine), "10:02:05", 11},
    {"DateTimeAndColon", "2024-05-04 10:01:03: " + SpacedExampleLine(), "2024-05-04T10:01:03Z", 21},
    {"OffsetAndColon", "2024-05-04T12:01:03+02:00: " + std::string(ExampleLine), "2024-05-04T10:01:03Z", 27},
    {"ClockWithoutSecondsAndColon", "10:02: " + std::string(ExampleLine), "10:02:00", 7},
    {"NoBlankBeforeRecord", "09:41:35" + std::string(ExampleLine), "", 0},
    {"StampAlone", "09:41:35  ", "", 0},
    {"BracketedStampAlone", "[10:01:03] ", "", 0},
    {"UnclosedBracket", "[10:01:03 " + std::string(ExampleLine), "", 0},
    {"ColonWithoutBlankAfter", "10:02:05:" + std::string(ExampleLine), "", 0},
    {"DashWithoutBlankAfter", "10:02:05 -" + std::string(ExampleLine), "", 0},
    {"TwoColons", "10:02:05:: " + std::string(ExampleLine), "", 0},
    {"RecordWithoutStamp", std::string(ExampleLine), "", 0},
};
INSTANTIATE_TEST_SUITE_P(Lines, LeadingStampTest, ::testing::ValuesIn(LeadingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A log as lines; "REC" stands for a record line.
struct LogCase {
    const char* Name;
    std::vector<std::string> Lines;
    // An empty entry is a record the tracker could give no time.
    std::vector<std::string> RecordTimes;  // CSV form, in order
};

class TrackerTest : public ::testing::TestWithParam<LogCase> {};

// One tracker takes the lines in order, so dates and stamps carry from line to line; only lines
// judged records yield a time.
TEST_P(TrackerTest, TimesRecords) {
    ReceptionTimeTracker tracker;
    std::vector<std::string> times;
    // The line is a copy, so REC can be replaced without changing the shared parameter.
    for (std::string line : GetParam().Lines) {
        // Only the first REC is replaced, in place, so a stamp written before it on the same line
        // stays in front of the record.
        if (const auto at = line.find("REC"); at != std::string::npos)
            line.replace(at, 3, SpacedExampleLine());
        const TrackedLine tracked = tracker.Feed(line);
        if (tracked.LineKind == TrackedLine::Kind::Record) times.push_back(CsvTime(tracked.Time));
    }
    EXPECT_EQ(times, GetParam().RecordTimes);
}

// The ingest reads stamps only back from each record it stores, as far as
// they can matter; its records must get the times the tracker gives them.
// A stamped record is no record of the window's store, so only the others
// are compared.
TEST_P(TrackerTest, IngestTimesItsRecordsAlike) {
    ReceptionTimeTracker tracker;
    std::vector<std::string> expected;
    std::string text;
    for (std::string line : GetParam().Lines) {
        if (const auto at = line.find("REC"); at != std::string::npos)
            line.replace(at, 3, SpacedExampleLine());
        const TrackedLine tracked = tracker.Feed(line);
        // Rows whose records all carry a leading stamp, such as LeadingStampTakesCarriedDate, thus
        // expect no times at all.
        if (tracked.LineKind == TrackedLine::Kind::Record && tracked.RecordStart == 0)
            expected.push_back(CsvTime(tracked.Time));
        // CRLF line ends, as in the other ingest tests.
        text += line + "\r\n";
    }
    const auto store = std::make_unique<FrameStore>();
    IngestTelemetryText(text, *store);
    std::vector<std::string> times;
    // Store records are numbered from 1 to FrameCount.
    for (int n = 1; n <= store->FrameCount; ++n) times.push_back(CsvTime(store->Record(n).Time));
    EXPECT_EQ(times, expected);
}

// Worked examples: in MidnightRollOver, 00:00:10 after 23:59:30 steps back by more than 12 h, so
// it falls on the next day. BackExactlyTwelveHoursSameDay steps back exactly 12 h (23:00 to 11:00)
// and stays on the same day, while one second more rolls over. OffsetStampCarriesUtcDate turns
// 01:00+02:00 on 05-02 into 23:00 on 05-01 UTC, and that UTC date is carried. A new date line
// drops the held stamp, so the next record gets no time until a new stamp arrives.
const LogCase LogCases[] = {
    {"DateFromPassHeader",
     {"2024-05-01 pass at 10:12 UTC", "10:12:40", "REC", "10:13:20", "REC"},
     {"2024-05-01T10:12:40Z", "2024-05-01T10:13:20Z"}},
    {"NoDateSeen", {"10:12:40", "REC"}, {"10:12:40"}},
    {"NoStampAtAll", {"2024-05-01 pass", "REC"}, {""}},
    {"RecordBeforeFirstStamp", {"REC", "10:00:00", "REC"}, {"", "10:00:00"}},
    {"StampHoldsUntilNext",
     {"10:00:00", "REC", "REC", "10:01:00", "REC"},
     {"10:00:00", "10:00:00", "10:01:00"}},
    {"OtherLinesKeepStamp", {"10:00:00", "599 TNX", "437.640", "10:05:00 QRZ?", "REC"}, {"10:00:00"}},
    {"MidnightRollOver",
     {"2024-05-01 pass", "23:59:30", "REC", "00:00:10", "REC", "00:01:00", "REC"},
     {"2024-05-01T23:59:30Z", "2024-05-02T00:00:10Z", "2024-05-02T00:01:00Z"}},
    {"BackElevenHoursSameDay",
     {"2024-05-01", "12:00:00", "REC", "01:00:00", "REC"},
     {"2024-05-01T12:00:00Z", "2024-05-01T01:00:00Z"}},
    {"BackExactlyTwelveHoursSameDay",
     {"2024-05-01", "23:00:00", "REC", "11:00:00", "REC"},
     {"2024-05-01T23:00:00Z", "2024-05-01T11:00:00Z"}},
    {"BackJustOverTwelveHoursNextDay",
     {"2024-05-01", "23:00:00", "REC", "10:59:59", "REC"},
     {"2024-05-01T23:00:00Z", "2024-05-02T10:59:59Z"}},
    {"FullStampCarriesItsDate",
     {"2024-05-01T23:59:50Z", "REC", "00:00:05", "REC"},
     {"2024-05-01T23:59:50Z", "2024-05-02T00:00:05Z"}},
    {"OffsetStampCarriesUtcDate",
     {"2024-05-02T01:00:00+02:00", "REC", "23:30:00", "REC"},
     {"2024-05-01T23:00:00Z", "2024-05-01T23:30:00Z"}},
    {"LeadingStampTakesCarriedDate", {"2024-05-01 pass", "09:41:35  REC"}, {"2024-05-01T09:41:35Z"}},
    {"LeadingStampRollsOver",
     {"2024-05-01 pass", "23:59:00 REC", "00:00:30 REC"},
     {"2024-05-01T23:59:00Z", "2024-05-02T00:00:30Z"}},
    // A record's own stamp is the latest time the log told, as if it stood
    // on a line of its own.
    {"LeadingStampCarriesToLaterRecords", {"10:00:00", "10:05:00 REC", "REC"}, {"10:05:00", "10:05:00"}},
    {"EndOfDayUnderCarriedDate",
     {"2024-05-01 pass", "23:59:30", "REC", "24:00", "REC", "00:00:10", "REC"},
     {"2024-05-01T23:59:30Z", "2024-05-02T00:00:00Z", "2024-05-02T00:00:10Z"}},
    {"NewPassHeaderEndsOldStamp",
     {"2024-05-01 pass", "10:00:00", "REC", "2024-05-02 pass", "REC", "08:00:00", "REC"},
     {"2024-05-01T10:00:00Z", "", "2024-05-02T08:00:00Z"}},
    {"DatedChatterEndsOldStamp",
     {"10:00:00", "REC", "2024-05-02 10:01:00 599 TNX", "REC", "10:02:00", "REC"},
     {"10:00:00", "", "2024-05-02T10:02:00Z"}},
    // Every stamp between two records counts, in order: the second rolls
    // over midnight only after the first.
    {"StampsFarAboveARecordTakenInOrder",
     {"2024-05-01 pass", "REC", "23:00:00", "599 TNX", "10:05:00 QRZ?", "01:00:00", "CQ DE N0CALL", "REC"},
     {"", "2024-05-02T01:00:00Z"}},
};
INSTANTIATE_TEST_SUITE_P(Logs, TrackerTest, ::testing::ValuesIn(LogCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A date counts only when no digit touches it on either side, and an impossible calendar date
// gives nullopt; a found date comes back as the same day number DaysFromCivil gives.
TEST(FindDateTest, FindsDateOnlyWhereItStandsAlone) {
    EXPECT_EQ(FindDate("2024-05-01 pass at 10:12 UTC"), DaysFromCivil(2024, 5, 1));
    EXPECT_EQ(FindDate("pass of 2024-05-01, good"), DaysFromCivil(2024, 5, 1));
    EXPECT_EQ(FindDate("serial 12024-05-01"), std::nullopt);
    EXPECT_EQ(FindDate("2024-05-012"), std::nullopt);
    EXPECT_EQ(FindDate("2024-02-30 pass"), std::nullopt);
}

// One calendar row; nullopt marks a date that is impossible or outside years 1 to 9999.
struct CivilCase {
    const char* Name;
    int Year, Month, Day;
    std::optional<std::int64_t> Days;  // since 1970-01-01; nullopt: no such date in range
};

class CivilDateTest : public ::testing::TestWithParam<CivilCase> {};

// The reverse conversion is checked only for dates that exist.
TEST_P(CivilDateTest, ConvertsBothWays) {
    const auto& row = GetParam();
    EXPECT_EQ(DaysFromCivil(row.Year, row.Month, row.Day), row.Days);
    if (row.Days) {
        EXPECT_EQ(CivilFromDays(*row.Days), (CivilDate{row.Year, row.Month, row.Day}));
    }
}

// Day numbers run from -719162 (0001-01-01) to 2932896 (9999-12-31); e.g. 2000-01-01 is day 10957,
// and adding 31 + 28 gives 11016 for 2000-02-29.
const CivilCase CivilCases[] = {
    {"Epoch", 1970, 1, 1, 0},
    {"DayBeforeEpoch", 1969, 12, 31, -1},
    {"LeapDayOfCentury", 2000, 2, 29, 11016},
    {"MarchAfterLeapDay", 2000, 3, 1, 11017},
    {"LeapDay", 2024, 2, 29, 19782},
    {"FirstDay", 1, 1, 1, -719162},
    {"LastDay", 9999, 12, 31, 2932896},
    {"YearZero", 0, 12, 31, std::nullopt},
    {"Year10000", 10000, 1, 1, std::nullopt},
    {"NegativeYear", -1, 1, 1, std::nullopt},
    {"CenturyNotLeap", 1900, 2, 29, std::nullopt},
    {"April31", 2024, 4, 31, std::nullopt},
    {"Month0", 2024, 0, 1, std::nullopt},
    {"Month13", 2024, 13, 1, std::nullopt},
    {"Day0", 2024, 1, 0, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Dates, CivilDateTest, ::testing::ValuesIn(CivilCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One day past each end and both int64 extremes must all give nullopt rather than a wrapped or
// overflowed date.
TEST(CivilDateTest, DaysOutsideTheYearsHaveNoDate) {
    for (const std::int64_t day :
         {std::int64_t{-719163}, std::int64_t{2932897}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(CivilFromDays(day), std::nullopt) << day;
}

// One time-of-day row; nullopt marks a refused time.
struct ClockCase {
    const char* Name;
    int Hour, Minute, Second;
    std::optional<std::int64_t> Utc;  // on 2016-12-31, whose day number is 17166
};

class UtcFromCivilTest : public ::testing::TestWithParam<ClockCase> {};

// The result is the day number times SecondsPerDay plus the time of day.
TEST_P(UtcFromCivilTest, AddsTheTimeOfDay) {
    const auto& row = GetParam();
    EXPECT_EQ(UtcFromCivil(2016, 12, 31, row.Hour, row.Minute, row.Second), row.Utc);
}

// Second 60 is accepted only at 23:59 and gives the same value as 23:59:59; hour 24 is refused
// here, unlike 24:00 in stamp lines.
const ClockCase ClockCases[] = {
    {"Midnight", 0, 0, 0, 17166 * SecondsPerDay},
    {"LastSecond", 23, 59, 59, 17167 * SecondsPerDay - 1},
    {"LeapSecondIsTheLastSecond", 23, 59, 60, 17167 * SecondsPerDay - 1},
    {"Second60BeforeTheEndOfDay", 12, 0, 60, std::nullopt},
    {"Hour24", 24, 0, 0, std::nullopt},
    {"Minute60", 10, 60, 0, std::nullopt},
    {"NegativeHour", -1, 0, 0, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Clock, UtcFromCivilTest, ::testing::ValuesIn(ClockCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One formatting row, with a time either carrying a date or only a time of day.
struct FormatCase {
    const char* Name;
    std::optional<ReceptionTime> Time;
    std::string_view Csv;
    std::string_view Window;  // empty: no time to show
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// WindowTime is checked only when a time exists, so the Unknown row's Window is never compared.
TEST_P(FormatTest, FormatsForCsvAndWindow) {
    const auto& row = GetParam();
    EXPECT_EQ(CsvTime(row.Time), row.Csv);
    if (row.Time) {
        EXPECT_EQ(WindowTime(*row.Time), row.Window);
    }
}

// Worked example: 1714558353 is 19844 days of 86400 s (1714521600) plus 36753 s, which is 10:12:33
// on 2024-05-01. Values outside years 1 to 9999 print an empty CSV field and "time unknown".
const FormatCase FormatCases[] = {
    {"WithDate", ReceptionTime::FromUtc(1714558353), "2024-05-01T10:12:33Z", "2024-05-01 10:12:33 UTC"},
    {"Epoch", ReceptionTime::FromUtc(0), "1970-01-01T00:00:00Z", "1970-01-01 00:00:00 UTC"},
    {"BeforeEpoch", ReceptionTime::FromUtc(-1), "1969-12-31T23:59:59Z", "1969-12-31 23:59:59 UTC"},
    {"WithoutDate", ReceptionTime::TimeOfDay(36727), "10:12:07", "10:12:07 UTC (no date)"},
    {"Unknown", std::nullopt, "", ""},
    {"LeapDayOfCentury", ReceptionTime::FromUtc(951782400), "2000-02-29T00:00:00Z",
     "2000-02-29 00:00:00 UTC"},
    {"LeapDayLastSecond", ReceptionTime::FromUtc(1709251199), "2024-02-29T23:59:59Z",
     "2024-02-29 23:59:59 UTC"},
    {"CenturyNotLeap", ReceptionTime::FromUtc(4102444800), "2100-01-01T00:00:00Z", "2100-01-01 00:00:00 UTC"},
    {"FirstSecondOfYearOne", ReceptionTime::FromUtc(-62135596800), "0001-01-01T00:00:00Z",
     "0001-01-01 00:00:00 UTC"},
    {"LastSecondOfYear9999", ReceptionTime::FromUtc(253402300799), "9999-12-31T23:59:59Z",
     "9999-12-31 23:59:59 UTC"},
    // Archive rows edited by hand: no garbage date, the time is unknown.
    {"BeforeYearOne", ReceptionTime::FromUtc(-62135596801), "", "time unknown"},
    {"AfterYear9999", ReceptionTime::FromUtc(253402300800), "", "time unknown"},
    {"Largest", ReceptionTime::FromUtc(std::numeric_limits<std::int64_t>::max()), "", "time unknown"},
    {"Smallest", ReceptionTime::FromUtc(std::numeric_limits<std::int64_t>::min()), "", "time unknown"},
};
INSTANTIATE_TEST_SUITE_P(Times, FormatTest, ::testing::ValuesIn(FormatCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One row for reading a command-line time bound.
struct BoundCase {
    const char* Name;
    std::string_view Argument;
    TimeBound Bound;
    std::string_view Expected;  // CSV form; empty: an error
};

class TimeBoundTest : public ::testing::TestWithParam<BoundCase> {};

// A failed argument must be named in the error message, and the message must stay on one line.
TEST_P(TimeBoundTest, ReadsArgument) {
    const auto& row = GetParam();
    const TimeBoundArgument parsed = ParseTimeBound(row.Argument, row.Bound);
    if (row.Expected.empty()) {
        EXPECT_FALSE(parsed.Utc.has_value());
        EXPECT_NE(parsed.Error.find(std::string(row.Argument)), std::string::npos) << parsed.Error;
        EXPECT_EQ(parsed.Error.find('\n'), std::string::npos);
        return;
    }
    ASSERT_TRUE(parsed.Utc.has_value()) << parsed.Error;
    EXPECT_EQ(CsvTime(ReceptionTime::FromUtc(*parsed.Utc)), row.Expected);
}

// A bare date gives 00:00:00 for Since and 23:59:59 for Until; a time without a date, or a date
// followed by words, is an error here even though a stamp line would accept the bare time.
const BoundCase BoundCases[] = {
    {"SinceDateStartsTheDay", "2024-05-01", TimeBound::Since, "2024-05-01T00:00:00Z"},
    {"UntilDateEndsTheDay", "2024-05-01", TimeBound::Until, "2024-05-01T23:59:59Z"},
    {"DateTimeWithZ", "2024-05-01T10:12:33Z", TimeBound::Until, "2024-05-01T10:12:33Z"},
    {"DateTimeBlankNoSeconds", "2024-05-01 10:12", TimeBound::Since, "2024-05-01T10:12:00Z"},
    {"DateTimeWithOffset", "2024-05-01T10:12:33+02:00", TimeBound::Since, "2024-05-01T08:12:33Z"},
    {"TimeWithoutDate", "10:12:33", TimeBound::Since, ""},
    {"Word", "yesterday", TimeBound::Since, ""},
    {"InvalidDate", "2024-02-30", TimeBound::Until, ""},
    {"DateWithChatter", "2024-05-01 morning", TimeBound::Until, ""},
    {"UntilLastDay", "9999-12-31", TimeBound::Until, "9999-12-31T23:59:59Z"},
    {"YearZero", "0000-06-01", TimeBound::Since, ""},
    {"DateTimeYearZero", "0000-06-01T10:00Z", TimeBound::Since, ""},
    {"OffsetWithoutColon", "2024-05-01T10:12:33+0200", TimeBound::Since, "2024-05-01T08:12:33Z"},
    {"OffsetOutOfRange", "2024-05-01T10:12:33+15:00", TimeBound::Since, ""},
    {"EndOfDay", "2024-05-01T24:00", TimeBound::Until, "2024-05-02T00:00:00Z"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, TimeBoundTest, ::testing::ValuesIn(BoundCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt

namespace orvalt {
namespace {

// One row for moving leading stamps onto lines of their own; Moved is how many stamps were moved.
struct SplitCase {
    const char* Name;
    std::string Text;
    std::string Split;
    std::size_t Moved;
};

class PutStampsTest : public ::testing::TestWithParam<SplitCase> {};

// moved starts at 99, so rows expecting 0 prove the function writes it even when it moves nothing.
TEST_P(PutStampsTest, StampBeforeTheHeaderGoesOnALineOfItsOwn) {
    std::size_t moved = 99;
    EXPECT_EQ(PutStampsOnOwnLines(GetParam().Text, &moved), GetParam().Split);
    EXPECT_EQ(moved, GetParam().Moved);
}

// Brackets, a trailing colon and " - " are dropped while a Z is kept; leading blanks stay before
// the stamp; any text before the stamp, or chatter after it, leaves the line as it is.
INSTANTIATE_TEST_SUITE_P(
    Lines, PutStampsTest,
    ::testing::Values(
        SplitCase{"ClockTime", "09:41:35  CAS9DFHDFH TAU\nnext", "09:41:35\nCAS9DFHDFH TAU\nnext", 1},
        SplitCase{"IsoStamp", "2024-05-01T10:12:33Z cas9 dfhdfh", "2024-05-01T10:12:33Z\ncas9 dfhdfh", 1},
        SplitCase{"Bracketed", "[2024-05-04 10:01:03] CAS9DFHDFH TAU\n",
                  "2024-05-04 10:01:03\nCAS9DFHDFH TAU\n", 1},
        SplitCase{"ColonAfterZone", "10:02:05Z: CAS9DFHDFH TAU", "10:02:05Z\nCAS9DFHDFH TAU", 1},
        SplitCase{"DashBetweenBlanks", "10:02:05 - CAS9DFHDFH TAU", "10:02:05\nCAS9DFHDFH TAU", 1},
        SplitCase{"DateTimeAndColon", "2024-05-04 10:01:03: cas9 dfhdfh", "2024-05-04 10:01:03\ncas9 dfhdfh",
                  1},
        SplitCase{"IndentKept", "  09:41:35  CAS9DFHDFH TAU", "  09:41:35\nCAS9DFHDFH TAU", 1},
        SplitCase{"TextBeforeBracketStays", "XX [09:41:35] CAS9DFHDFH TAU", "XX [09:41:35] CAS9DFHDFH TAU",
                  0},
        SplitCase{"StampFollowedByChatterStays", "09:41:35 CQ DE N0CALL", "09:41:35 CQ DE N0CALL", 0},
        SplitCase{"RecordWithoutStampStays", "CAS9DFHDFH TAU\n", "CAS9DFHDFH TAU\n", 0},
        SplitCase{"Empty", "", "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt
