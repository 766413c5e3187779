// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_view.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "sample_lines.h"

namespace orvalt {
namespace {

using testkit::ExampleLine;
using testkit::SpacedExampleLine;
using testkit::WithGroup;

// Checks how one stored telemetry record is turned into display texts. ValueText writes a double
// as plain decimal text with a chosen separator, and StatusSentence turns a status value into a
// sentence built from rows of StatusTextTable. ShowFrame combines both: it reads record n from a
// FrameStore that IngestTelemetryText has filled and gives one box text per channel plus the
// record's raw line. Each parameterised suite reads a table of named rows, and the row name
// becomes the test name. The ShowFrame tests share a fixture that gives each test its own empty
// store, so every test must ingest text before it shows anything.
struct ValueTextCase {
    const char* Name;
    double Value;
    std::string_view Separator;
    std::string Expected;
};

class ValueTextTest : public ::testing::TestWithParam<ValueTextCase> {};

// The expected texts set the rules: no exponent, at most 15 significant digits, negative zero
// written as "0", and the words NaN and Infinity for values that are not finite.
TEST_P(ValueTextTest, WritesPlainDecimal) {
    EXPECT_EQ(ValueText(GetParam().Value, GetParam().Separator), GetParam().Expected);
}

// Rounding to 15 significant digits hides binary noise, so 0.1 + 0.2 gives "0.3". It also turns
// DBL_MAX into 15 digits followed by 294 zeros. The separator is inserted byte for byte, so a
// multi-byte separator lands whole between "5" and "12".
const ValueTextCase ValueTextCases[] = {
    {"Zero", 0.0, ".", "0"},
    {"NegativeZero", -0.0, ".", "0"},
    {"TwoDecimals", 5.12, ".", "5.12"},
    {"Whole", 12, ".", "12"},
    {"BelowOne", 0.07, ".", "0.07"},
    {"NegativeWhole", -5, ".", "-5"},
    {"NegativeBelowOne", -0.5, ".", "-0.5"},
    {"CommaSeparator", 5.12, ",", "5,12"},
    {"CommaSeparatorBelowOne", 0.07, ",", "0,07"},
    {"WholeHasNoSeparator", 120, ",", "120"},
    {"MultiByteSeparator", 5.12, "\xd9\xab",
     "5\xd9\xab"
     "12"},
    {"DecodedDivision", 538 / 100.0, ".", "5.38"},
    {"LargestDecoded", 999, ".", "999"},
    {"BinaryNoiseRoundedAway", 0.1 + 0.2, ".", "0.3"},
    {"FifteenDigitsOfAThird", 1.0 / 3, ".", "0.333333333333333"},
    {"FifteenDigitsRoundedUp", 2.0 / 3, ".", "0.666666666666667"},
    {"RoundingCarriesIntoNewDigit", 9.9999999999999995, ".", "10"},
    {"SmallFraction", -1e-5, ".", "-0.00001"},
    {"LargeRoundedToFifteenDigits", 123456789012345678.0, ".", "123456789012346000"},
    {"VeryLarge", 1e300, ".", "1" + std::string(300, '0')},
    {"VerySmall", 1e-300, ".", "0." + std::string(299, '0') + "1"},
    {"Largest", DBL_MAX, ".", "179769313486232" + std::string(294, '0')},
    {"SmallestSubnormal", std::numeric_limits<double>::denorm_min(), ",",
     "0," + std::string(323, '0') + "494065645841247"},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), ".", "NaN"},
    {"Infinity", std::numeric_limits<double>::infinity(), ".", "Infinity"},
    {"NegativeInfinity", -std::numeric_limits<double>::infinity(), ".", "-Infinity"},
};

INSTANTIATE_TEST_SUITE_P(Values, ValueTextTest, ::testing::ValuesIn(ValueTextCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Texts for the digit values used most often. Each text except the calibration ones ends in "; ",
// so Join needs no separator of its own.
constexpr std::string_view Digit1Off = "Linear transponder off, In-orbit mode, test mode disabled; ";
constexpr std::string_view Mode0 = "telemetry data mode 0; ";
constexpr std::string_view Mode1 = "telemetry data mode 1; ";
constexpr std::string_view CalibrationOff = "OBDH time calibration disabled";
constexpr std::string_view CalibrationOn = "OBDH time calibration enabled";

// Concatenates the parts exactly as given, adding nothing between them.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) joined += part;
    return joined;
}

struct SentenceCase {
    const char* Name;
    double Value;
    std::string Expected;
};

class StatusSentenceTest : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(StatusSentenceTest, JoinsTheTextsOfTheThreeDigits) {
    EXPECT_EQ(StatusSentence(GetParam().Value), GetParam().Expected);
}

// The rows show the layout: the hundreds digit picks the first text, the tens digit the second and
// the ones digit the third. For example, 701 gives digit 7, digit 0 and digit 1. A digit with no
// table row adds nothing, so 7 ends after Mode0's blank. Only the whole part counts (12.7 reads as
// 12). Negative values, values above 999 and NaN give an empty sentence.
const SentenceCase SentenceCases[] = {
    {"NeverFilled", 0, Join({Digit1Off, Mode0, CalibrationOff})},
    {"Mode1", 10, Join({Digit1Off, Mode1, CalibrationOff})},
    {"Digit3WithoutTextEndsInBlank", 7, Join({Digit1Off, Mode0})},
    {"AllOnes", 111,
     Join({"Linear transponder on, In-orbit mode, test mode disabled; ", Mode1, CalibrationOn})},
    {"AllSwitchesOn", 701,
     Join({"Linear transponder on, On-track mode, test mode enabled; ", Mode0, CalibrationOn})},
    {"OnTrackOnly", 200,
     Join({"Linear transponder off, On-track mode, test mode disabled; ", Mode0, CalibrationOff})},
    {"TestModeOnly", 400,
     Join({"Linear transponder off, In-orbit mode, test mode enabled; ", Mode0, CalibrationOff})},
    {"NoTextAtAll", 899, ""},
    {"OnlyDigit3HasText", 920, std::string(CalibrationOff)},
    {"WholePartOnly", 12.7, Join({Digit1Off, Mode1})},
    {"Negative", -1, ""},
    {"AboveThreeDigits", 1000, ""},
    {"Huge", 1e300, ""},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), ""},
};

INSTANTIATE_TEST_SUITE_P(Sentences, StatusSentenceTest, ::testing::ValuesIn(SentenceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Rows are matched and joined in table order; the lengths catch a lost or
// doubled blank in texts that only the status box shows.
TEST(StatusTextTableTest, RowsInOrderWithTheirLengths) {
    // There are twelve expected rows: digit 1 with values 0 to 7, then digits 2 and 3 with values
    // 0 and 1. The loop runs to the table's own size, so these arrays must grow if the table does.
    const int digits[] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 3};
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 0, 1};
    const std::size_t lengths[] = {59, 58, 59, 58, 58, 57, 58, 57, 23, 23, 30, 29};
    for (std::size_t row = 0; row < StatusTextTable.size(); ++row) {
        EXPECT_EQ(StatusTextTable[row].Digit, digits[row]) << "row " << row + 1;
        EXPECT_EQ(StatusTextTable[row].Value, values[row]) << "row " << row + 1;
        EXPECT_EQ(StatusTextTable[row].Text.size(), lengths[row]) << "row " << row + 1;
    }
}

class ShowFrameTest : public ::testing::Test {
  protected:
    // Feeds text into the fixture's store. Show then reads record n back, with "." as the default
    // separator.
    void Ingest(std::string_view text) { IngestTelemetryText(text, *store_); }
    FrameTexts Show(std::int16_t n, std::string_view separator = ".") {
        return ShowFrame(n, *store_, separator);
    }

    // A new store for each test, so nothing one test ingests is seen by another.
    std::unique_ptr<FrameStore> store_ = std::make_unique<FrameStore>();
};

// A record that was never filled still shows a "0" in every box and the sentence for status 0. Its
// raw line is empty.
TEST_F(ShowFrameTest, NeverFilledRecordShowsZerosAndTheZeroSentence) {
    const FrameTexts texts = Show(1);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (channel == StatusChannel) continue;
        EXPECT_EQ(texts.BoxTexts[channel], "0") << "channel " << channel;
    }
    EXPECT_EQ(texts.BoxTexts[StatusChannel], Join({Digit1Off, Mode0, CalibrationOff}));
    EXPECT_EQ(texts.RawLine, "");
}

TEST_F(ShowFrameTest, ExampleRecordTexts) {
    Ingest(SpacedExampleLine());
    // Expected texts in channel order. Index 3 holds the status sentence and index 29 holds the
    // decoded division 5.38.
    const std::string expected[ChannelCount] = {
        "12",   "3",
        "1",    Join({"Linear transponder on, In-orbit mode, test mode disabled; ", Mode0, CalibrationOn}),
        "0",    "12",
        "54",   "5",
        "3.8",  "3.3",
        "3.31", "120",
        "65",   "15",
        "1.5",  "450",
        "12",   "1.23",
        "1.24", "25",
        "22",   "-15",
        "20",   "-5",
        "12",   "0.5",
        "1.2",  "0.1",
        "0",    "5.38"};

    const FrameTexts texts = Show(1);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        EXPECT_EQ(texts.BoxTexts[channel], expected[channel]) << "channel " << channel;
    }
    EXPECT_EQ(texts.RawLine, SpacedExampleLine());
}

// The separator changes only values that have decimals. Whole values such as -15 keep the same
// text.
TEST_F(ShowFrameTest, UsesTheGivenSeparator) {
    Ingest(ExampleLine);
    const FrameTexts texts = Show(1, ",");
    EXPECT_EQ(texts.BoxTexts[8], "3,8");
    EXPECT_EQ(texts.BoxTexts[29], "5,38");
    EXPECT_EQ(texts.BoxTexts[21], "-15");
}

// This group decodes to negative zero, which must still show as "0".
TEST_F(ShowFrameTest, NegativeZeroShowsAsZero) {
    Ingest(WithGroup(71, "NTT"));
    EXPECT_EQ(Show(1).BoxTexts[20], "0");
}

// The first ingest stores three records and the second stores one. Show(3) still returns record 3
// from the first ingest, so a later, shorter ingest does not clear records above its own count.
TEST_F(ShowFrameTest, RecordAboveFrameCountShowsEarlierIngest) {
    const std::string older = WithGroup(11, "VVV");
    Ingest(std::string(ExampleLine) + "\r\n" + std::string(ExampleLine) + "\r\n" + older);
    Ingest(ExampleLine);

    const FrameTexts texts = Show(3);
    EXPECT_EQ(texts.BoxTexts[0], "333");
    EXPECT_EQ(texts.RawLine, older);
}

// Showing a record does not change it, so two calls give identical texts.
TEST_F(ShowFrameTest, SameRecordTwiceGivesSameTexts) {
    Ingest(ExampleLine);
    const FrameTexts first = Show(1);
    const FrameTexts second = Show(1);
    EXPECT_EQ(first.BoxTexts, second.BoxTexts);
    EXPECT_EQ(first.RawLine, second.RawLine);
}

// Fills the store to capacity with one distinct line at position 100, so Show(100) reads the last
// slot the store keeps.
TEST_F(ShowFrameTest, LastRecordIsReachable) {
    std::string text;
    for (int n = 1; n <= FrameStoreCapacity; ++n)
        text += (n == 1 ? "" : "\r\n") + WithGroup(11, n == 100 ? "NNN" : "TTA");
    Ingest(text);
    EXPECT_EQ(Show(100).BoxTexts[0], "999");
}

// Numbers 0, negative and from 101 up, including the int16 extremes, give all-empty texts. These
// are unlike the zeros a never-filled record shows.
TEST_F(ShowFrameTest, NumberOutsideTheStoreGivesEmptyTexts) {
    Ingest(ExampleLine);
    for (const std::int16_t n :
         {std::int16_t{0}, std::int16_t{-1}, std::int16_t{101}, std::numeric_limits<std::int16_t>::min(),
          std::numeric_limits<std::int16_t>::max()}) {
        const FrameTexts texts = Show(n);
        for (const std::string& box : texts.BoxTexts) EXPECT_EQ(box, "") << "record " << n;
        EXPECT_EQ(texts.RawLine, "") << "record " << n;
    }
}

}  // namespace
}  // namespace orvalt
