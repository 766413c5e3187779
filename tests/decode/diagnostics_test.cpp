// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sample_lines.h"

namespace orvalt {
namespace {

using testkit::ExampleLine;
using testkit::WithGroup;

// Takes the first length characters of line. substr stops at the line's end, so a length past it
// returns the whole line.
std::string Cut(std::string_view line, std::size_t length) { return std::string(line.substr(0, length)); }

// Channels first..last with both ends included, so Range(20, 29) has 10 entries.
std::vector<int> Range(int first, int last) {
    std::vector<int> channels;
    for (int channel = first; channel <= last; ++channel) channels.push_back(channel);
    return channels;
}

// What decoding gives for a channel, rebuilt from the diagnosis.
double ValueFromDiagnosis(const ChannelDiagnosis& diagnosis) {
    // Rebuilds the decoded value the way the diagnosis describes it: the group's ReadAs integer
    // divided by the channel's Divisor, negated when the sign reads above 2. Multiplying a zero by
    // -1.0 gives -0.0, which is why the test also compares sign bits.
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(diagnosis.Channel)];
    double value = static_cast<double>(diagnosis.Group.ReadAs) / info.Divisor;
    if (diagnosis.Sign && diagnosis.Sign->ReadAs > 2) value *= -1.0;
    return value;
}

struct DamageCase {
    const char* Name;
    std::string Line;  // normalised
    int Channel;
    std::string Tooltip;
    std::vector<int> Doubtful;  // every doubtful channel of the line
};

// Lets gtest print only the case name when an assertion on a parameter fails.
void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.Name; }

class DiagnoseChannelsTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DiagnoseChannelsTest, NamesTheDamage) {
    const RecordDiagnosis diagnosis = DiagnoseChannels(GetParam().Line);
    EXPECT_EQ(DiagnosisTooltip(diagnosis[static_cast<std::size_t>(GetParam().Channel)]), GetParam().Tooltip);
    EXPECT_EQ(DoubtfulChannels(diagnosis), GetParam().Doubtful);
    for (const ChannelDiagnosis& channel : diagnosis) {
        // Covers every channel of the line, not only the named one: a tooltip is empty exactly
        // when its channel is not doubtful.
        EXPECT_EQ(DiagnosisTooltip(channel).empty(), !channel.Doubtful()) << "channel " << channel.Channel;
    }
}

// "Read as" must be what the value box shows, for every channel of the line.
TEST_P(DiagnoseChannelsTest, ReadAsMatchesDecoding) {
    const RecordDiagnosis diagnosis = DiagnoseChannels(GetParam().Line);
    const ChannelValues values = DecodeChannelValues(GetParam().Line);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const double value = values[static_cast<std::size_t>(channel)];
        const double rebuilt = ValueFromDiagnosis(diagnosis[static_cast<std::size_t>(channel)]);
        EXPECT_EQ(value, rebuilt) << "channel " << channel;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit catches a sign read on a zero
        // magnitude.
        EXPECT_EQ(std::signbit(value), std::signbit(rebuilt)) << "channel " << channel;
    }
}

// WithGroup takes one-based columns, so WithGroup(32, ...) and replace(31, 3, ...) both hit
// channel 7's group. A stray character ends the number: 5X3 reads as 5. A tab is skipped, so 1,
// tab, 2 reads as 12. 2.5 and 3.5 round half to even, to 2 and 4. A line cut inside or before a
// group makes that channel and every later one doubtful.
const DamageCase DamageCases[] = {
    {"StrayLetter", WithGroup(32, "5X3"), 7, "group \"5X3\": X is not a digit or cut letter; read as 5", {7}},
    {"Punctuation", WithGroup(29, "1-2"), 6, "group \"1-2\": - is not a digit or cut letter; read as 1", {6}},
    {"DecimalPoint",
     WithGroup(26, "2.5"),
     5,
     "group \"2.5\": . is not a digit or cut letter; read as 2",
     {5}},
    {"DecimalPointRoundsHalfToEven",
     WithGroup(26, "3.5"),
     5,
     "group \"3.5\": . is not a digit or cut letter; read as 4",
     {5}},
    // A tab is shown as its control picture U+2409 and is skipped by the reader.
    {"Tab",
     WithGroup(47, "1\t2"),
     12,
     "group \"1\xE2\x90\x89"
     "2\": tab is not a digit or cut letter; read as 12",
     {12}},
    {"ControlCharacter",
     WithGroup(47,
               "1\x01"
               "2"),
     12,
     "group \"1\xE2\x90\x81"
     "2\": U+0001 is not a digit or cut letter; read as 1",
     {12}},
    {"TwoStrays",
     WithGroup(50, "X?3"),
     13,
     "group \"X?3\": X and ? are not digits or cut letters; read as 0",
     {13}},
    {"ThreeStrays",
     WithGroup(50, "X?!"),
     13,
     "group \"X?!\": X, ? and ! are not digits or cut letters; read as 0",
     {13}},
    {"RepeatedStrayNamedOnce",
     WithGroup(50, "XX3"),
     13,
     "group \"XX3\": X is not a digit or cut letter; read as 0",
     {13}},
    {"StatusCharacter",
     WithGroup(20, "AXA"),
     3,
     "group \"AXA\": X is not a digit or cut letter; read as 101",
     {3}},
    {"SignStray",
     WithGroup(74, "X"),
     21,
     "sign \"X\": X is not a digit or cut letter; read as positive",
     {21}},
    {"MinusAsSign",
     WithGroup(71, "-"),
     20,
     "sign \"-\": - is not a digit or cut letter; read as positive",
     {20}},
    {"MagnitudeStray",
     WithGroup(72, "2X"),
     20,
     "group \"2X\": X is not a digit or cut letter; read as 2",
     {20}},
    // A non-ASCII character is one position: the groups after it stay in place.
    {"NonAsciiLetter",
     std::string(ExampleLine).replace(31, 3, "5\xC3\xA9V"),
     7,
     "group \"5\xC3\xA9V\": \xC3\xA9 is not a digit or cut letter; read as 5",
     {7}},
    {"CharacterCutByGroupEnd",
     WithGroup(32, "55\xC3"),
     7,
     "group \"55\xEF\xBF\xBD\": byte 0xC3 is not a digit or cut letter; read as 55",
     {7}},
    {"CutInsideGroup",
     Cut(ExampleLine, 99),
     29,
     "group \"EV\": cut short (2 of 3 characters); read as 53",
     {29}},
    {"CutInsideGroupWithStray",
     Cut(ExampleLine, 97) + "5X",
     29,
     "group \"5X\": cut short (2 of 3 characters), X is not a digit or cut letter; read as 5",
     {29}},
    {"CutBeforeGroup", Cut(ExampleLine, 97), 29, "group missing: the line ends before it; read as 0", {29}},
    {"CutInsideStatus", Cut(ExampleLine, 20), 3, "group \"A\": cut short (1 of 3 characters); read as 100",
     Range(3, 29)},
    {"CutBeforeSign", Cut(ExampleLine, 70), 20,
     "sign missing: the line ends before it; read as positive\ngroup missing: the line ends before it; read "
     "as 0",
     Range(20, 29)},
    {"CutBetweenSignAndMagnitude", Cut(ExampleLine, 71), 20,
     "group missing: the line ends before it; read as 0", Range(20, 29)},
    {"StrayAndCut",
     Cut(WithGroup(32, "5X3"), 99),
     7,
     "group \"5X3\": X is not a digit or cut letter; read as 5",
     {7, 29}},
    {"HeaderAlone", std::string(RecordHeader), 0, "group missing: the line ends before it; read as 0",
     Range(0, 29)},
};

INSTANTIATE_TEST_SUITE_P(DamagedGroups, DiagnoseChannelsTest, ::testing::ValuesIn(DamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(CleanLineTest, WholeRecordIsClean) {
    // The example line is clean. The received texts show that channel 7's group and channel 21's
    // sign come straight from the line, and channel 19 has no sign position at all.
    const RecordDiagnosis diagnosis = DiagnoseChannels(ExampleLine);
    EXPECT_EQ(DoubtfulChannels(diagnosis), std::vector<int>{});
    EXPECT_EQ(diagnosis[7].Group.Received, "ETT");
    EXPECT_EQ(diagnosis[21].Sign->Received, "N");
    EXPECT_FALSE(diagnosis[19].Sign) << "channel 19 has no sign";
}

// Letter case and blanks of the received line are gone once it is normalised.
TEST(DiagnoseRecordTest, LowerCaseAndBlanksAreNoDamage) {
    auto store = std::make_unique<FrameStore>();
    std::string lower = testkit::SpacedExampleLine();
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lowered, spaced line goes through ingest, which normalises it, so the stored record must
    // diagnose as clean.
    IngestTelemetryText(lower, *store);
    ASSERT_EQ(store->FrameCount, 1);
    EXPECT_EQ(DoubtfulChannels(DiagnoseRecord(store->Record(1))), std::vector<int>{});
}

TEST(DiagnoseRecordTest, DamageInTheRawLineIsFound) {
    auto store = std::make_unique<FrameStore>();
    // Ingest upper-cases the stray, so the diagnosis names X. The cut at 99 also makes channel 29
    // doubtful.
    IngestTelemetryText(Cut(WithGroup(32, "5x3"), 99), *store);
    const RecordDiagnosis diagnosis = DiagnoseRecord(store->Record(1));
    EXPECT_EQ(DoubtfulChannels(diagnosis), (std::vector<int>{7, 29}));
    EXPECT_EQ(diagnosis[7].Group.Stray, std::vector<std::string>{"X"});
}

TEST(DiagnoseRecordTest, NeverFilledRecordIsClean) {
    // A default FrameRecord, never filled by ingest, has no damage to report.
    const FrameRecord never;
    EXPECT_EQ(DoubtfulChannels(DiagnoseRecord(never)), std::vector<int>{});
}

struct QualityCase {
    const char* Name;
    int ShownRecord;
    int FrameCount;
    std::string Line;  // the shown record, normalised
    std::size_t PassedOverLines;
    std::string Expected;
    // Counts default to zero and StampsMoved to false, so most cases set only the passed-over
    // lines.
    std::size_t HeaderAfterTextLines = 0;
    std::size_t StampedRecordLines = 0;
    bool StampsMoved = false;
};

void PrintTo(const QualityCase& row, std::ostream* out) { *out << row.Name; }

class QualityLineTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(QualityLineTest, SummarisesRecordAndText) {
    const QualityCase& row = GetParam();
    // Only the three line counts of the case are set.
    IngestResult ingest;
    ingest.PassedOverLines = row.PassedOverLines;
    ingest.HeaderAfterTextLines = row.HeaderAfterTextLines;
    ingest.StampedRecordLines = row.StampedRecordLines;
    // The optional time is passed as std::nullopt, so no case in this table shows a time.
    EXPECT_EQ(QualityLine(row.ShownRecord, row.FrameCount, DiagnoseChannels(row.Line), ingest, std::nullopt,
                          row.StampsMoved),
              row.Expected);
}

const std::string Clean(ExampleLine);
const std::string Stray7 = WithGroup(32, "5X3");
// Channel 12's group at column 47 gets A?T, then channel 7's group at zero-based index 31 gets
// 5X3, so the line has two doubtful channels.
const std::string Stray7And12 = WithGroup(47, "A?T").replace(31, 3, "5X3");

// With no record at all, passed-over lines go unmentioned, but header-after-text counts still
// show. A shown record beyond FrameCount gets no record part. Singular and plural follow the
// counts. At most three channel names appear, with the rest as "and N more". Parts are joined by
// the middle dot. Once StampsMoved is set, the wording becomes "still".
const QualityCase QualityCases[] = {
    {"NoRecordsSaysNothing", 0, 0, Clean, 3, ""},
    {"CleanAndNothingPassed", 2, 5, Clean, 0, ""},
    {"CleanOneLinePassed", 2, 5, Clean, 1, "1 line without header passed over"},
    {"CleanManyLinesPassed", 2, 5, Clean, 12, "12 lines without header passed over"},
    {"OneDoubtfulChannel", 3, 5, Stray7, 0, "record 3: 1 doubtful channel (VU 5V Voltage)"},
    {"TwoDoubtfulAndAPassedLine", 3, 5, Stray7And12, 1,
     "record 3: 2 doubtful channels (VU 5V Voltage, Transmitter 3.8V Current) \xC2\xB7 1 line without header "
     "passed over"},
    {"NeighboursListedApart", 1, 1, WithGroup(32, "5X3?TT"), 0,
     "record 1: 2 doubtful channels (VU 5V Voltage, VU 3.8V Voltage)"},
    {"CutShortNamesThreeAndCountsTheRest", 2, 2, Cut(Clean, 58), 0,
     "record 2: 14 doubtful channels (RF reflected Power, Thermoelect Power Volt 1, Thermoelect Power Volt 2 "
     "and 11 more), line cut short"},
    {"StrayAndCutInsideLastGroup", 1, 1, Cut(Stray7, 99), 0,
     "record 1: 2 doubtful channels (VU 5V Voltage, +5.3V Supply Voltage), line cut short"},
    {"StrayAndCutFour", 1, 1, Cut(Stray7, 91), 2,
     "record 1: 4 doubtful channels (VU 5V Voltage, Battery Charging Current, Battery Discharge Current and "
     "1 "
     "more), line cut short \xC2\xB7 2 lines without header passed over"},
    {"HeaderAlone", 1, 1, std::string(RecordHeader), 0,
     "record 1: 30 doubtful channels (CW Frame TX Count, RC Command RX Count, IHU Reset Counter and 27 "
     "more), "
     "line cut short"},
    // The two status channels share a name: their numbers tell them apart.
    {"StatusChannelsByNumber", 1, 1, WithGroup(20, "X"), 0,
     "record 1: 1 doubtful channel (Device Switch Status (3))"},
    // The window shows record 2 after every ingest, also when only one is new.
    {"ShownRecordFromAnEarlierText", 2, 1, Stray7, 0, ""},
    {"ShownRecordFromAnEarlierTextWithPassedLines", 2, 1, Stray7, 2, "2 lines without header passed over"},
    // A log with a time stamp before every record holds no record at all.
    {"HeaderAfterTextWithNoRecords", 0, 0, Clean, 0, "18 lines hold the header after other text", 18},
    {"OneHeaderAfterTextBesideARecord", 1, 1, Stray7, 2,
     "record 1: 1 doubtful channel (VU 5V Voltage) \xC2\xB7 2 lines without header passed over \xC2\xB7 1 "
     "line holds the "
     "header after other text",
     1},
    // Stamps that could be moved are offered; the other lines are told apart.
    {"StampedRecordsBesideOtherHeaderAfterText", 0, 0, Clean, 0,
     "2 records have a time stamp before the header: right-click the box, \"Put time stamps on lines of "
     "their "
     "own\" \xC2\xB7 1 line holds the header after other text",
     3, 2},
    // After the stamps were moved, what is left is what moving could not mend.
    {"HeaderAfterTextLeftAfterStampsMoved", 1, 1, Clean, 0, "2 lines still hold the header after other text",
     2, 0, true},
    {"OneLineLeftAfterStampsMoved", 0, 0, Clean, 0, "1 line still holds the header after other text", 1, 0,
     true},
};

INSTANTIATE_TEST_SUITE_P(Texts, QualityLineTest, ::testing::ValuesIn(QualityCases),
                         [](const ::testing::TestParamInfo<QualityCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace orvalt

namespace orvalt {
namespace {

// A doubt line below a copied record marks characters by column; the channel
// holding a marked character is doubtful and its tooltip says how sure the
// copy was. Blanks of the record line count as columns, not as positions.
TEST(CopyDoubtTest, MarkedCharacterMakesItsChannelDoubtful) {
    FrameRecord record;
    record.RawLine = testkit::SpacedExampleLine();  // "CAS9 DFHDFH TAU TTV ..."
    // Column 16 is the first character of the second group, "TTV": channel 1.
    record.DoubtLine = "~" + std::string(15, ' ') + "6";
    const RecordDiagnosis diagnosis = DiagnoseRecord(record);
    EXPECT_EQ(DoubtfulChannels(diagnosis), std::vector<int>{1});
    EXPECT_EQ(DiagnosisTooltip(diagnosis[1]),
              "\"T\" copied from sound with 60\xE2\x80\x93"
              "69 % confidence");
    // With a reception time, the line names the record and its UTC time before the doubtful
    // channels, even when the record is the only one.
    EXPECT_EQ(QualityLine(1, 1, diagnosis, {}, ReceptionTime::FromUtc(1714558447)),
              "record 1 \xC2\xB7 2024-05-01 10:14:07 UTC \xC2\xB7 1 doubtful channel (RC Command RX Count)");
}

TEST(CopyDoubtTest, CleanRecordWithTimeNamesTheTime) {
    FrameRecord record;
    record.RawLine = std::string(testkit::ExampleLine);
    // A clean record still gets a line when a time is known. Without a time there is nothing to
    // say, and the text is empty.
    EXPECT_EQ(QualityLine(4, 5, DiagnoseRecord(record), {}, ReceptionTime::FromUtc(1714558447)),
              "record 4 \xC2\xB7 2024-05-01 10:14:07 UTC");
    EXPECT_EQ(QualityLine(4, 5, DiagnoseRecord(record), {}), "");
}

}  // namespace
}  // namespace orvalt
