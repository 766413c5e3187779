// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "sample_lines.h"

namespace orvalt {
namespace {

using testkit::ExampleLine;
using testkit::ExampleValues;
using testkit::WithGroup;

// Expected results for the long-input cases, which must clamp to these bounds instead of wrapping.
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();

// Name becomes the gtest test name, so it may hold only letters, digits and underscores and must
// differ from every other case's name.
struct GroupCase {
    const char* Name;
    std::string_view Group;
    std::int32_t Expected;
};

class DecodeCutDigitsTest : public ::testing::TestWithParam<GroupCase> {};

// The group is quoted in the failure message so that blanks, CR and NUL inside it stay visible.
TEST_P(DecodeCutDigitsTest, ReadsGroup) {
    EXPECT_EQ(DecodeCutDigits(GetParam().Group), GetParam().Expected)
        << "group \"" << GetParam().Group << '"';
}

using namespace std::string_view_literals;

// The expected values give the cut letters as digits: "TAU" reads 0,1,2 and so 12, and "5TV" reads
// 503. Letters are replaced before any base prefix is read, so "&HA" gives 1, not 10, and "&O7TT"
// is octal 700, that is 448. "1\0" "2"sv joins both literals before the sv suffix applies, so the
// view keeps the embedded NUL; without sv the group would end at the NUL. A half rounds to even,
// so 2.5 gives 2 and 3.5 gives 4.
const GroupCase GroupCases[] = {
    // Cut letters and digits.
    {"AllLetters", "TAU", 12},
    {"LettersVEB", "VEB", 357},
    {"MixedDigitsAndLetters", "5TV", 503},
    {"EveryCutLetter", "TAUVEBDN", 1235789},
    {"NinesAsN", "NNN", 999},
    {"LowerCaseLetterIsNoDigit", "tau", 0},
    // Where reading stops.
    {"StopsAtStrayLetter", "1X2", 1},
    {"StrayFirstGivesZero", "X12", 0},
    {"Empty", "", 0},
    {"CarriageReturnIsNotSkipped", "1\r2", 1},
    {"NulStops",
     "1\0"
     "2"sv,
     1},
    {"SecondPointStops", "1.2.3", 1},
    {"LonePoint", ".", 0},
    // Blanks are read as if absent, wherever they stand.
    {"TabBetweenDigits", "1\t2", 12},
    {"LineFeedBetweenDigits", "1\n2", 12},
    {"SpaceBetweenDigits", "1 2", 12},
    {"BlankAfterSign", "- 1", -1},
    {"LeadingBlanks", " \t\n7", 7},
    {"OnlyBlanks", " \t\n", 0},
    // Sign.
    {"Negative", "-12", -12},
    {"Plus", "+7", 7},
    {"SignAlone", "-", 0},
    {"DoubleSign", "+-1", 0},
    {"SignAfterDigit", "1-2", 1},
    // Rounding: nearest integer, a half to the even neighbour.
    {"HalfDownToEven", "2.5", 2},
    {"HalfUpToEven", "3.5", 4},
    {"HalfToZero", ".5", 0},
    {"AboveHalf", "2.51", 3},
    {"HalfWithTrailingZero", "2.50", 2},
    {"BelowHalf", "2.49", 2},
    {"NegativeHalfToEven", "-2.5", -2},
    {"NegativeHalfAwayToEven", "-3.5", -4},
    {"NegativeFractionOnly", "-.6", -1},
    {"LettersMakeTheHalf", "A.E", 2},
    // Hexadecimal and octal forms, read after the letters are replaced.
    {"HexF", "&HF", 15},
    {"HexLetterAIsCutFirst", "&HA", 1},
    {"HexC", "&HC", 12},
    {"HexTwoDigits", "&H1F", 31},
    {"HexWithoutDigit", "&H", 0},
    {"HexStopsAtNonDigit", "&HG1", 0},
    {"Octal", "&O17", 15},
    {"OctalStopsAtEight", "&O18", 1},
    {"OctalWithoutDigit", "&O", 0},
    {"OctalWithCutLetters", "&O7TT", 448},
    {"AmpersandAlone", "&", 0},
    {"AmpersandOther", "&X1", 0},
    {"SignBeforeHexIsNoNumber", "-&H1", 0},
    // Long input clamps to the int32 range instead of overflowing.
    {"Int32Max", "2147483647", Int32Max},
    {"Int32Min", "-2147483648", Int32Min},
    {"AboveInt32", "2147483648", Int32Max},
    {"BelowInt32", "-2147483649", Int32Min},
    {"TwentyNines", "99999999999999999999", Int32Max},
    {"RoundingAtTheTop", "2147483647.5", Int32Max},
    {"LongHex", "&HFFFFFFFFFFFFFFFFFFFF", Int32Max},
    {"LongOctal", "&O777777777777777777777", Int32Max},
    {"NineLettersFastPath", "NNNNNNNNN", 999999999},
    {"TenLetters", "ATTTTTTTTT", 1000000000},
};

// The generator turns each case's Name into its test name, and gtest rejects a suite in which two
// cases share a name.
INSTANTIATE_TEST_SUITE_P(Groups, DecodeCutDigitsTest, ::testing::ValuesIn(GroupCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each channel is compared on its own so that a failure names the channel that differs.
TEST(DecodeChannelValuesTest, ExampleLineGivesAllThirtyValues) {
    const ChannelValues values = DecodeChannelValues(ExampleLine);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        EXPECT_EQ(values[channel], ExampleValues[channel]) << "channel " << channel;
    }
}

// Six extra nine-digits after a complete record must leave every value as in the example, so
// decoding reads no character past the record's end.
TEST(DecodeChannelValuesTest, CharactersAfterPosition100AreIgnored) {
    EXPECT_EQ(DecodeChannelValues(std::string(ExampleLine) + "NNNNNN"), ExampleValues);
}

// Each case decodes a prefix of the example line, so groups that reach past the cut are read only
// in part or not at all.
struct CutCase {
    const char* Name;
    std::size_t Length;  // characters of the example line that remain
    ChannelValues Expected;
};

// Builds the expected values for a cut that reaches only one channel's group: every other channel
// keeps its example value.
ChannelValues ExampleWith(int channel, double value) {
    ChannelValues values = ExampleValues;
    values[channel] = value;
    return values;
}

// Builds the expected values when only one channel has anything to read and every other channel is
// zero.
ChannelValues ZerosWith(int channel, double value) {
    ChannelValues values{};
    values[channel] = value;
    return values;
}

class CutLineTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutLineTest, DecodesAsFarAsTheLineReaches) {
    // substr keeps the first Length characters, so Length 0 decodes an empty line.
    const ChannelValues values = DecodeChannelValues(ExampleLine.substr(0, GetParam().Length));
    for (int channel = 0; channel < ChannelCount; ++channel) {
        EXPECT_EQ(values[channel], GetParam().Expected[channel]) << "channel " << channel;
    }
}

// The last group holds 538, read as 5.38, so a cut at 99 leaves "53" and 0.53. A cut at 97 leaves
// none of that group, so the channel reads 0. A cut at 12 leaves part of the first group. A cut at
// 10 leaves the header alone, with every channel zero. A cut at 72 leaves channel 20's sign
// character and one magnitude digit.
const CutCase CutCases[] = {
    {"After99LastGroupHalf", 99, ExampleWith(29, 0.53)},
    {"After97LastGroupGone", 97, ExampleWith(29, 0)},
    {"After12FirstGroupHalf", 12, ZerosWith(0, 1)},
    {"HeaderAlone", 10, ChannelValues{}},
    {"Empty", 0, ChannelValues{}},
    {"After20StatusFirstOnly", 20,
     [] {
         // Channels past 3 are value-initialised to zero. Channel 3 reads 100 because only the
         // first status character lies within 20 and each status character is a digit of its own.
         ChannelValues v{12, 3, 1, 100};
         return v;
     }()},
    {"After72SignAndOneDigit", 72,
     [] {
         ChannelValues v = ExampleValues;
         // Every channel from 20 on starts past the cut, except channel 20, which is set next from
         // its one remaining magnitude digit.
         for (int c = 20; c < ChannelCount; ++c) v[c] = 0;
         v[20] = 2;
         return v;
     }()},
};

INSTANTIATE_TEST_SUITE_P(CutLines, CutLineTest, ::testing::ValuesIn(CutCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Position is where WithGroup writes Group into the example line, and Channel is the one channel
// whose value the case checks.
struct FieldCase {
    const char* Name;
    int Position;
    std::string_view Group;
    int Channel;
    double Expected;
};

class ChannelFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ChannelFieldTest, GroupGivesChannelValue) {
    const FieldCase& c = GetParam();
    const ChannelValues values = DecodeChannelValues(WithGroup(c.Position, c.Group));
    EXPECT_EQ(values[c.Channel], c.Expected);
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign bit is compared on its own; without it
    // the negative-zero cases would prove nothing.
    EXPECT_EQ(std::signbit(values[c.Channel]), std::signbit(c.Expected)) << "sign of zero";
}

// "5TV" reads 503, which channel 7 divides by 100 to give 5.03, and "12T" reads 120, which channel
// 5 divides by 10 to give 12. For channels 20 to 23 the first character is a sign digit that
// negates above 2, so V or 3 negate while T, U, 2 or a stray character do not. "NTT" therefore
// gives -0.0, and in "N-5" the magnitude reads -5 and is negated back to 5.
const FieldCase FieldCases[] = {
    // Divisors.
    {"Channel7DividesBy100", 32, "5TV", 7, 5.03},
    {"Channel5DividesBy10", 26, "12T", 5, 12},
    // Status digits, each character on its own.
    {"StatusATA", 20, "ATA", 3, 101},
    {"StatusTTT", 20, "TTT", 3, 0},
    {"StatusDigits", 20, "958", 3, 958},
    {"StatusStrayCharacterIsZero", 20, "A-X", 3, 100},
    // Channel 19 has no sign digit.
    {"Channel19ReadsWhole", 68, "N25", 19, 925},
    // Sign digits of channels 20 to 23: above 2 negates.
    {"SignTKeepsPositive", 71, "TUU", 20, 22},
    {"Sign2KeepsPositive", 71, "2UU", 20, 22},
    {"SignUKeepsPositive", 71, "UUU", 20, 22},
    {"Sign3Negates", 71, "3UU", 20, -22},
    {"SignVNegates", 71, "VUU", 20, -22},
    {"SignNNegates", 74, "NAE", 21, -15},
    {"SignDNegates", 77, "DUT", 22, -20},
    {"SignBNegates", 80, "BTE", 23, -5},
    {"SignStrayCharacterKeepsPositive", 71, "XUU", 20, 22},
    {"SignMinusKeepsPositive", 71, "-UU", 20, 22},
    {"NegativeZero", 71, "NTT", 20, -0.0},
    {"NegativeZeroChannel23", 80, "NTT", 23, -0.0},
    {"MinusInMagnitudeNegatedBack", 71, "N-5", 20, 5},
    // Blanks other than the space stay in the line and are skipped in the group.
    {"TabInsideGroup", 11, "1\t2", 0, 12},
    {"LineFeedInsideGroup", 11, "1\n2", 0, 12},
};

INSTANTIATE_TEST_SUITE_P(Fields, ChannelFieldTest, ::testing::ValuesIn(FieldCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// WithGroup writes only the one character, so only channel 20's sign changes. Channels 19 and 22
// keep their example values, and channel 21 is negative from its own sign.
TEST(DecodeChannelValuesTest, EachSignActsOnItsOwnChannelOnly) {
    const ChannelValues values = DecodeChannelValues(WithGroup(71, "N"));
    EXPECT_EQ(values[20], -22);
    EXPECT_EQ(values[21], -15);  // its own sign "N"
    EXPECT_EQ(values[22], 20);
    EXPECT_EQ(values[19], 25);
}

// Upper is what UpperCase must return and Normalised what NormaliseLine must return, both for the
// same Text.
struct TextCase {
    const char* Name;
    std::string_view Text;
    std::string_view Upper;
    std::string_view Normalised;
};

class LineFormTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(LineFormTest, UpperCaseAndNormalise) {
    EXPECT_EQ(UpperCase(GetParam().Text), GetParam().Upper);
    EXPECT_EQ(NormaliseLine(GetParam().Text), GetParam().Normalised);
}

// UpperCase changes only ASCII lower-case letters, and NormaliseLine also drops the space
// character, but no other blank. In the last two non-empty cases the byte after a dropped space
// comes back replaced, not joined, so the lone bytes still count as separate positions. The sv
// suffix keeps the NUL case's embedded NUL in all three views.
const TextCase TextCases[] = {
    {"LowerCaseAndSpaces", "cas9 dfh Dfh", "CAS9 DFH DFH", "CAS9DFHDFH"},
    {"OnlySpaceCharacterRemoved", "a\tb\nc\rd\ve", "A\tB\nC\rD\vE", "A\tB\nC\rD\vE"},
    {"PunctuationStays", " x.-&h ", " X.-&H ", "X.-&H"},
    {"NonAsciiBytesUnchanged", "\xc3\xa9t\xc3\xa9 \xff", "\xc3\xa9T\xc3\xa9 \xff", "\xc3\xa9T\xc3\xa9\xff"},
    {"NulKept", "a\0 b"sv, "A\0 B"sv, "A\0B"sv},
    // Two lone bytes a blank kept apart would pair up as one UTF-8 character.
    {"LoneBytesKeptApartByABlankStayApart", "\xcb \xbf", "\xcb \xbf", "\xcb\xff"},
    {"ThreeByteLookalikeAcrossABlank", "\xe2 \x82\xac", "\xe2 \x82\xac", "\xe2\xff\xac"},
    {"Empty", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineFormTest, ::testing::ValuesIn(TextCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ChannelNameCase {
    int Channel;
    std::string_view Name;
    std::string_view Unit;
};

// The catalogue's quirks that a tidy-up could lose: spellings kept as the
// satellite's documentation has them and the shared name of channels 3 and 4.
TEST(ChannelTableTest, KeepsNamesAndUnitsAsWritten) {
    const ChannelNameCase cases[] = {
        {3, "Device Switch Status", ""},       {4, "Device Switch Status", ""},
        {5, "12V Power Supply Voltgage", "V"}, {16, "RF reflected Power", "mW"},
        {19, "UHF TX PA Temperature", "C"},    {23, "Thermoelect Pwr Temp 2", "C"},
        {29, "+5.3V Supply Voltage", "V"},     {0, "CW Frame TX Count", ""},
    };
    // ChannelTable is indexed by channel number directly, so its entries must stand in channel
    // order.
    for (const ChannelNameCase& c : cases) {
        EXPECT_EQ(ChannelTable[c.Channel].Name, c.Name) << "channel " << c.Channel;
        EXPECT_EQ(ChannelTable[c.Channel].Unit, c.Unit) << "channel " << c.Channel;
    }
    // HasUnitLabel must report false for StatusChannel.
    EXPECT_FALSE(HasUnitLabel(StatusChannel));
}

}  // namespace
}  // namespace orvalt

// The sent groups tile positions 11 to 100 without gap or overlap, and every
// sent symbol reads back as its own digit.
TEST(SentLayout, GroupsTileTheRecordAndSymbolsReadBack) {
    // Positions count from 1 and the header takes the first ones, so the first group must start
    // one past the header. Each group then starts exactly where the previous one ended, and the
    // last must end at RecordLength.
    int next = static_cast<int>(orvalt::RecordHeader.size()) + 1;
    for (const orvalt::SentGroup& group : orvalt::SentGroups) {
        EXPECT_EQ(group.Position, next);
        next += group.Width;
    }
    EXPECT_EQ(next, orvalt::RecordLength + 1);
    // Each digit's symbol in SentSymbols must read back through both SymbolDigit and
    // DecodeCutDigits, so changing the symbol table without the readers fails here.
    for (int digit = 0; digit <= 9; ++digit) {
        const char symbol = orvalt::SentSymbols[static_cast<std::size_t>(digit)];
        EXPECT_EQ(orvalt::SymbolDigit(symbol), digit) << symbol;
        EXPECT_EQ(orvalt::DecodeCutDigits(std::string_view(&symbol, 1)), digit) << symbol;
    }
}

// A character is one position, as in an 8-bit code page: a non-ASCII
// character disturbs only the group that holds it.
struct PositionCase {
    // Line is given already normalised, so no spaces are removed before decoding.
    const char* Name;
    std::string Line;  // normalised
    std::array<double, 3> Channels0To2;
};

class CharacterPositionTest : public ::testing::TestWithParam<PositionCase> {};

// Channel 29 is checked as well, so a multi-byte character that shifted every later group would be
// caught.
TEST_P(CharacterPositionTest, OnlyTheGroupHoldingTheCharacterIsAffected) {
    const orvalt::ChannelValues values = orvalt::DecodeChannelValues(GetParam().Line);
    EXPECT_EQ(values[0], GetParam().Channels0To2[0]);
    EXPECT_EQ(values[1], GetParam().Channels0To2[1]);
    EXPECT_EQ(values[2], GetParam().Channels0To2[2]);
    EXPECT_EQ(values[29], 5.38) << "the last group keeps its place";
}

// From index 19 onward the example line starts at the status group, so each case replaces only the
// first three groups, 9 positions after the 10-character header.
const std::string Tail(orvalt::testkit::ExampleLine.substr(19));

// Each non-ASCII case puts one character in place of the 8 of "489". That character takes one
// position whatever its byte count, so the first group is 4, the character and 9, and reads 4
// because reading stops at the non-digit. The next groups still read 046 and 012.
INSTANTIATE_TEST_SUITE_P(Positions, CharacterPositionTest,
                         ::testing::Values(PositionCase{"ascii", "CAS9DFHDFH489046012" + Tail, {489, 46, 12}},
                                           PositionCase{"slashed_zero",
                                                        "CAS9DFHDFH4\xC3\x98"
                                                        "9046012" +
                                                            Tail,
                                                        {4, 46, 12}},
                                           PositionCase{"no_break_space",
                                                        "CAS9DFHDFH4\xC2\xA0"
                                                        "9046012" +
                                                            Tail,
                                                        {4, 46, 12}},
                                           PositionCase{"three_byte_character",
                                                        "CAS9DFHDFH4\xE2\x80\xA6"
                                                        "9046012" +
                                                            Tail,
                                                        {4, 46, 12}},
                                           PositionCase{"lone_latin1_byte",
                                                        "CAS9DFHDFH4\xD8"
                                                        "9046012" +
                                                            Tail,
                                                        {4, 46, 12}}),
                         [](const auto& info) { return std::string(info.param.Name); });
