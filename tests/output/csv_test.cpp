// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "frame_view.h"
#include "full_disk.h"
#include "record_line.h"
#include "sample_lines.h"
#include "testkit.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;
using testkit::ExampleLine;
using testkit::ParseCsv;

constexpr std::size_t RecordColumn = 0;
constexpr std::size_t TimeColumn = 1;
constexpr std::size_t SourceColumn = 2;
// The status channel's number sits at StatusChannel + 3, after the record, time and source cells,
// and its sentence right after it; the header rows expect columns 6 and 7 for channel 3.
constexpr std::size_t StatusTextColumn = StatusChannel + 4;
// The last four columns are doubtful channels, raw line, copies and unusual channels (34 to 37 in
// the header cases), so these two are counted back from CsvColumnCount.
constexpr std::size_t DoubtfulColumn = CsvColumnCount - 4;
constexpr std::size_t RawLineColumn = CsvColumnCount - 3;

// The column of a channel's value: channel 3's text column comes after it.
constexpr std::size_t ValueColumn(int channel) {
    // Three leading cells shift every channel by 3, and the status text cell shifts the channels
    // after it by one more: channel 2 is column 5, channel 4 is column 8, channel 29 is column 33.
    return static_cast<std::size_t>(channel <= StatusChannel ? channel + 3 : channel + 4);
}

// ExampleRecord carries testkit::ExampleValues and ExampleLine as its raw line unless a row passes
// another line.
FrameRecord ExampleRecord(std::string rawLine = std::string(ExampleLine)) {
    FrameRecord record;
    record.Values = testkit::ExampleValues;
    record.RawLine = std::move(rawLine);
    return record;
}

// The one row of a record, read back; fails the test when it is no valid CSV row.
std::vector<std::string> RowCells(const FrameRecord& record, std::uint64_t number = 1) {
    const std::optional<testkit::CsvTable> table = ParseCsv(CsvRecordRow(number, record, "paste"));
    if (!table || table->size() != 1) {
        ADD_FAILURE() << "not one CSV row";
        // On failure every cell is empty but there are CsvColumnCount of them, so callers can
        // still index any column while the failure is recorded.
        return std::vector<std::string>(CsvColumnCount);
    }
    // EXPECT rather than ASSERT, so the row is still returned and later checks report what they
    // find.
    EXPECT_EQ(table->front().size(), static_cast<std::size_t>(CsvColumnCount));
    return table->front();
}

struct HeaderCase {
    const char* Name;
    std::size_t Column;
    const char* Cell;
};

void PrintTo(const HeaderCase& row, std::ostream* out) { *out << row.Name; }

class CsvHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CsvHeaderTest, NamesTheColumn) {
    const std::optional<testkit::CsvTable> header = ParseCsv(CsvHeaderRow());
    ASSERT_TRUE(header && header->size() == 1);
    ASSERT_EQ(header->front().size(), static_cast<std::size_t>(CsvColumnCount));
    // The header must parse as exactly one row of CsvColumnCount cells before a single column is
    // compared.
    EXPECT_EQ(header->front()[GetParam().Column], GetParam().Cell);
}

// Names are kept as written, a unit goes in square brackets and only when the channel has one, and
// both switch status channels carry their channel number in parentheses.
const HeaderCase HeaderCases[] = {
    {"Record", 0, "Record"},
    {"Time", 1, "Time (UTC)"},
    {"Source", 2, "Source"},
    {"NoUnitNoBrackets", 3, "CW Frame TX Count"},
    {"StatusNumberCarriesItsChannel", 6, "Device Switch Status (3)"},
    {"StatusText", 7, "Device Switch Status (3) text"},
    {"ChannelFourCarriesItsChannel", 8, "Device Switch Status (4)"},
    {"NameKeptAsWritten", 9, "12V Power Supply Voltgage [V]"},
    {"UnitInBrackets", 11, "VU 5V Voltage [V]"},
    {"LowerCaseInName", 20, "RF reflected Power [mW]"},
    {"TemperatureUnit", 24, "VHF RX Temperature [C]"},
    {"Amperes", 29, "Sat Load Total Current [A]"},
    {"LastChannel", 33, "+5.3V Supply Voltage [V]"},
    {"DoubtfulChannels", 34, "Doubtful channels"},
    {"RawLine", 35, "Raw line"},
    {"Copies", 36, "Copies"},
    {"UnusualChannels", 37, "Unusual channels"},
};

INSTANTIATE_TEST_SUITE_P(Columns, CsvHeaderTest, ::testing::ValuesIn(HeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(CsvHeaderRowTest, IsOneCrLfRowOfTheCells) {
    const std::string row = CsvHeaderRow();
    ASSERT_TRUE(row.ends_with("\r\n"));
    // The first CR, LF or quote must be the CR of the final CR LF, so no header cell is quoted.
    EXPECT_EQ(row.find_first_of("\r\n\""), row.size() - 2) << "no cell needs quotes";
    std::string joined;
    // Joining CsvHeaderCells with commas must rebuild the row byte for byte.
    for (const std::string& cell : CsvHeaderCells()) joined += (joined.empty() ? "" : ",") + cell;
    EXPECT_EQ(row, joined + "\r\n");
}

struct FieldCase {
    const char* Name;
    std::string Text;
    std::string Field;
};

void PrintTo(const FieldCase& row, std::ostream* out) { *out << row.Name; }

class CsvFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldTest, QuotesOnlyWhatNeedsIt) {
    // The "x," prefix shows AppendCsvField appends to the string instead of replacing it.
    std::string out = "x,";
    AppendCsvField(out, GetParam().Text);
    EXPECT_EQ(out, "x," + GetParam().Field);
}

// Only a comma, a quote, a CR or an LF makes a field quoted, and a quote inside is doubled;
// blanks, semicolons and non-ASCII bytes pass unchanged.
const FieldCase FieldCases[] = {
    {"Plain", "CAS9DFHDFH", "CAS9DFHDFH"},
    {"Empty", "", ""},
    {"BlanksKept", " CAS9 DFH ", " CAS9 DFH "},
    {"SemicolonNeedsNothing", "a;b", "a;b"},
    {"Comma", "5,12", "\"5,12\""},
    {"QuoteDoubled", "say \"73\"", "\"say \"\"73\"\"\""},
    {"OnlyAQuote", "\"", "\"\"\"\""},
    {"LoneCarriageReturn", "A\rB", "\"A\rB\""},
    {"LineFeed", "A\nB", "\"A\nB\""},
    {"NonAsciiNeedsNothing",
     "\xC2\xB0"
     "C",
     "\xC2\xB0"
     "C"},
};

INSTANTIATE_TEST_SUITE_P(Texts, CsvFieldTest, ::testing::ValuesIn(FieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(CsvRecordRowTest, ExampleRecordGivesValueTextsAndSentence) {
    // Only the CR LF ending is checked on this row; RowCells builds the same row again to read its
    // cells.
    const std::string row = CsvRecordRow(7, ExampleRecord(), "paste");
    ASSERT_TRUE(row.ends_with("\r\n"));
    const std::vector<std::string> cells = RowCells(ExampleRecord(), 7);
    EXPECT_EQ(cells[RecordColumn], "7");
    // The expected texts of a selection of ExampleValues' channels, keyed by channel, looked up
    // through ValueColumn.
    const std::map<int, std::string> values = {{0, "12"},   {3, "101"},   {4, "0"},    {7, "5"},
                                               {8, "3.8"},  {10, "3.31"}, {21, "-15"}, {23, "-5"},
                                               {25, "0.5"}, {29, "5.38"}};
    for (const auto& [channel, text] : values)
        EXPECT_EQ(cells[ValueColumn(channel)], text) << "channel " << channel;
    // The status value 101 gets the sentence StatusSentence gives for it.
    EXPECT_EQ(cells[StatusTextColumn], StatusSentence(101));
    EXPECT_EQ(cells[RawLineColumn], ExampleLine);
}

TEST(CsvRecordRowTest, StatusWithoutSentenceLeavesItsCellEmpty) {
    FrameRecord record = ExampleRecord();
    // 899 has no sentence: its number is still written, and its text cell stays empty rather than
    // being dropped, so the columns don't shift.
    record.Values[StatusChannel] = 899;
    const std::vector<std::string> cells = RowCells(record);
    EXPECT_EQ(cells[ValueColumn(StatusChannel)], "899");
    EXPECT_EQ(cells[StatusTextColumn], "");
}

TEST(CsvRecordRowTest, RecordNumbersBeyondTheStore) {
    // 4 000 000 000 is above the largest 32-bit signed int, so the number must pass through the
    // 64-bit parameter unchanged.
    EXPECT_TRUE(CsvRecordRow(4'000'000'000ULL, ExampleRecord(), "paste").starts_with("4000000000,"));
}

struct RawLineCase {
    const char* Name;
    std::string RawLine;
    std::string Cell;  // what a CSV reader gets back, UTF-8
};

void PrintTo(const RawLineCase& row, std::ostream* out) { *out << row.Name; }

class CsvRawLineTest : public ::testing::TestWithParam<RawLineCase> {};

TEST_P(CsvRawLineTest, ReadsBackAsUtf8) {
    // Whatever the raw line holds, the row must stay one valid CSV row of CsvColumnCount cells,
    // with the line in its own column.
    const std::string row = CsvRecordRow(1, ExampleRecord(GetParam().RawLine), "paste");
    const std::optional<testkit::CsvTable> table = ParseCsv(row);
    ASSERT_TRUE(table) << "not valid CSV: " << row;
    ASSERT_EQ(table->size(), 1U);
    ASSERT_EQ(table->front().size(), static_cast<std::size_t>(CsvColumnCount));
    EXPECT_EQ(table->front()[RawLineColumn], GetParam().Cell);
}

// A std::string copy of RecordHeader, so the cases below can build lines with +.
const std::string Header(RecordHeader);

// Valid UTF-8 comes back unchanged; a line that is not valid UTF-8 as a whole (a lone byte, an
// overlong form, a surrogate, a sequence cut at the end) comes back with each of its bytes
// re-encoded on its own, even the valid sequences before the bad byte, as the LetterAfterValidUtf8
// row shows.
const RawLineCase RawLineCases[] = {
    {"Comma", Header + " 5,12", Header + " 5,12"},
    {"Quotes", Header + " \"TAU\"", Header + " \"TAU\""},
    {"LoneCarriageReturnStaysInside", Header + "\rTAU", Header + "\rTAU"},
    {"Empty", "", ""},
    {"Utf8Kept",
     Header + " 25\xC2\xB0"
              "C",
     Header + " 25\xC2\xB0"
              "C"},
    {"Latin1DegreeSign",
     Header + " 25\xB0"
              "C",
     Header + " 25\xC2\xB0"
              "C"},
    {"Latin1LetterAfterValidUtf8", Header + " \xC2\xB0\xE9", Header + " \xC3\x82\xC2\xB0\xC3\xA9"},
    {"OverlongFormIsNoUtf8", Header + " \xC0\xAF", Header + " \xC3\x80\xC2\xAF"},
    {"SurrogateIsNoUtf8", Header + " \xED\xA0\x80", Header + " \xC3\xAD\xC2\xA0\xC2\x80"},
    {"CutSequenceAtEnd", Header + " \xE2\x82", Header + " \xC3\xA2\xC2\x82"},
};

INSTANTIATE_TEST_SUITE_P(RawLines, CsvRawLineTest, ::testing::ValuesIn(RawLineCases),
                         [](const ::testing::TestParamInfo<RawLineCase>& info) {
                             return std::string(info.param.Name);
                         });

// The row writes value texts without ValueText's general formatting; both
// must agree on every value decoding can yield and on any other double.
TEST(CsvValueTextTest, AgreesWithValueText) {
    // Edge doubles: negative zero, a sum that is not exact in binary, tiny and huge magnitudes,
    // NaN, infinity and the smallest denormal.
    std::vector<double> values = {-0.0,
                                  0.1 + 0.2,
                                  1e-7,
                                  123456789.125,
                                  9999999999.99,
                                  1e20,
                                  -1e20,
                                  0.005,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min()};
    // Every whole number of hundredths decoding can give, and far beyond.
    std::vector<long long> wholes;
    // Every k from -2000 to 2000, divided below by 1, 10 and 100, gives every value of up to two
    // decimals between -20 and 20.
    for (long long k = -2000; k <= 2000; ++k) wholes.push_back(k);
    // k then grows by about 7/5 a step (2003, 2804, 3925, ...) up to 10^14, each with both signs,
    // to cover the large magnitudes.
    for (long long k = 2003; k < 100'000'000'000'000LL; k = k * 7 / 5) {
        wholes.push_back(k);
        wholes.push_back(-k);
    }
    for (const long long k : wholes) {
        for (const double divisor : {1.0, 10.0, 100.0}) values.push_back(static_cast<double>(k) / divisor);
    }
    // Channel 0 is the first cell after the record number and the (empty)
    // time and source; no quoted cell stands before it, so it lies between
    // the third and fourth commas.
    FrameRecord record = ExampleRecord();
    std::string row;
    for (const double value : values) {
        // Only channel 0 varies; the rest of the row stays the example's.
        record.Values[0] = value;
        row.clear();
        AppendCsvRecordRow(row, 1, record, "");
        // With the row "1,,,v,...", the three finds land on indexes 1, 2 and 3, so start is 4 and
        // the cell runs to the next comma.
        const std::size_t start = row.find(',', row.find(',', row.find(',') + 1) + 1) + 1;
        // ValueText is given "." as its decimal mark, the mark the row always uses.
        ASSERT_EQ(row.substr(start, row.find(',', start) - start), ValueText(value, "."))
            << "value " << value;
    }
}

// orvalt-decode writes a record's readings, the window its values, each by a
// path of its own; a reading and its value give the same row, for the
// usual readings and every kind the long ways take: magnitudes beyond three
// digits, a sign on zero, a divisor no channel has, a status that is no
// status number.
TEST(CsvValueTextTest, ReadingsGiveTheRowsOfTheirValues) {
    // A fixed seed, so a failing round can be rerun with the same readings.
    std::mt19937 random(11);
    // Magnitudes at each boundary of one more digit, and the largest int32.
    const std::int32_t magnitudes[] = {0,    1,    9,     10,    99,     100,       999,
                                       1000, 9999, 10000, 99999, 100000, 2147483647};
    const std::string rawLine(ExampleLine);
    std::string fromReadings;
    std::string fromValues;
    for (int round = 0; round < 3000; ++round) {
        ChannelReadings readings{};
        for (int channel = 0; channel < ChannelCount; ++channel) {
            ChannelReading& reading = readings[static_cast<std::size_t>(channel)];
            reading.Divisor = ChannelTable[static_cast<std::size_t>(channel)].Divisor;
            // One reading in eight leaves the usual range of three digits.
            const bool usual = random() % 8 != 0;
            reading.Integer =
                usual ? static_cast<std::int32_t>(random() % 1000)
                      : magnitudes[random() % std::size(magnitudes)] * (random() % 2 == 0 ? 1 : -1);
            // A quarter of the unusual readings get a divisor of 1000, which no channel in
            // ChannelTable uses.
            if (!usual && random() % 4 == 0) reading.Divisor = 1000;
            // Negative is drawn apart from Integer's sign, so a negative zero and a double minus
            // also occur.
            reading.Negative = random() % 3 == 0;
        }
        // A third of the rounds carry a random doubt mask, the rest none.
        const auto doubts = static_cast<std::uint32_t>(random() % 3 == 0 ? random() : 0);
        // Even rounds have no time and odd rounds a fixed UTC stamp, so both time cells are
        // exercised.
        const std::optional<ReceptionTime> time =
            round % 2 == 0 ? std::nullopt : std::optional(ReceptionTime::FromUtc(1714558353));
        fromReadings.clear();
        fromValues.clear();
        AppendCsvRecordRow(fromReadings, 7, time, readings, rawLine, {"pass.log", doubts});
        AppendCsvRecordRow(fromValues, 7, time, ValuesOf(readings), rawLine, {"pass.log", doubts});
        // Both overloads must write byte-identical rows; ValuesOf is the link between a reading
        // and its value.
        ASSERT_EQ(fromReadings, fromValues) << "round " << round;
    }
}

// A numpunct that writes a comma, as many users' locales do.
struct CommaDecimal : std::numpunct<char> {
    // Any stream imbued with a locale holding this facet prints a comma as the decimal point.
    char do_decimal_point() const override { return ','; }
};

// The decimal mark is "." whatever the process's locale: the C++ global
// locale, and the C locale where a comma locale is installed.
TEST(CsvLocaleTest, DecimalMarkStaysAPoint) {
    // The expected row is formatted before any locale is changed.
    const std::string expected = CsvRecordRow(1, ExampleRecord(), "paste");
    // The facet is allocated with new and a reference count of zero, so the std::locale owns and
    // deletes it; previous holds the global locale to restore.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // setlocale's returned text may be overwritten by the next call, so its name is copied into a
    // std::string first.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    bool commaCLocale = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE"}) {
        // A locale counts only if it is installed and its localeconv really gives a comma as the
        // decimal point.
        if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',') {
            commaCLocale = true;
            break;
        }
    }
    const std::string row = CsvRecordRow(1, ExampleRecord(), "paste");
    // Both locales are restored before the checks, so the rest of this test and later tests run
    // under the locales they had.
    std::setlocale(LC_ALL, previousC.c_str());
    std::locale::global(previous);

    EXPECT_EQ(row, expected);
    // Channel 29's 5.38 must stand between two commas; with a comma mark it would read 5,38 and be
    // quoted.
    EXPECT_NE(row.find(",5.38,"), std::string::npos);
    // Without a comma C locale installed only the C++ locale was changed.
    RecordProperty("CommaCLocale", commaCLocale ? "yes" : "no");
}

TEST(FormatCsvTest, HeaderThenRecordsUpToFrameCount) {
    auto store = std::make_unique<FrameStore>();
    const std::string record = std::string(ExampleLine) + "\r\n";
    // The first ingest holds five records and the second three, so records 4 and 5 of the first
    // remain in the store beyond FrameCount.
    IngestTelemetryText(record + record + "noise\r\n" + record + record + record, *store);
    IngestTelemetryText(record + "noise\r\n" + record + record, *store);
    ASSERT_EQ(store->FrameCount, 3);

    // FormatCsv exports only the first FrameCount records, numbered from 1.
    const std::optional<testkit::CsvTable> table = ParseCsv(FormatCsv(*store, "paste"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 4U) << "records 4 and 5 of the earlier ingest are no part of it";
    EXPECT_EQ(table->at(0)[0], "Record");
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(table->at(n)[RecordColumn], std::to_string(n));
        EXPECT_EQ(table->at(n)[ValueColumn(29)], "5.38");
    }
}

// The store holds 100 records; the export holds every record of the text.
TEST(FormatCsvTest, TextBeyondTheStoreIsExportedWhole) {
    std::string text;
    for (int n = 0; n < 150; ++n) text += std::string(ExampleLine) + "\r\nchatter\r\n";
    int records = 0;
    // FormatCsvOfText reads the whole text itself and reports its record count through the last
    // argument.
    const std::optional<testkit::CsvTable> table = ParseCsv(FormatCsvOfText(text, "paste", &records));
    ASSERT_TRUE(table);
    EXPECT_EQ(records, 150);
    // One header row plus 150 record rows, the last numbered 150.
    ASSERT_EQ(table->size(), 151U);
    EXPECT_EQ(table->back()[RecordColumn], "150");
}

// The time column: from a stamp line above the record, with the date carried
// from a pass header to a bare clock time, empty where nothing tells it.
TEST(FormatCsvTest, TimeColumnFromTheStampsOfTheText) {
    const std::string rec(ExampleLine);
    const std::string text = rec + "\r\n2024-05-01 pass\r\n10:12:33\r\n" + rec + "\r\n" +
                             "2024-05-02T00:01:02Z\r\n" + rec + "\r\n23:59\r\n" + rec;
    const std::optional<testkit::CsvTable> table = ParseCsv(FormatCsvOfText(text, "paste"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 5U);
    EXPECT_EQ(table->at(1)[TimeColumn], "");
    EXPECT_EQ(table->at(2)[TimeColumn], "2024-05-01T10:12:33Z");
    EXPECT_EQ(table->at(3)[TimeColumn], "2024-05-02T00:01:02Z");
    EXPECT_EQ(table->at(4)[TimeColumn], "2024-05-02T23:59:00Z");
}

// Where each record came from, and its doubtful channels by name: those its
// text shows and those a copy from sound marked on the line below it.
TEST(FormatCsvTest, SourceAndDoubtfulChannels) {
    const std::string rec(ExampleLine);
    std::string stray = rec;
    // Only record 2 is altered; record 3 is left unchanged and gets its doubt from the marked line
    // below it.
    stray[31] = 'X';  // channel 7's first character
    // Channel 6's second character (position 30) marked 70-79 % sure.
    const std::string doubt = "~" + std::string(28, ' ') + "7";
    const std::string text =
        rec + "\r\n" + stray + "\r\n" + rec + "\r\n" + doubt + "\r\n" + rec.substr(0, 97);
    // A source with a comma and a blank, which must come back whole in every row.
    const std::optional<testkit::CsvTable> table = ParseCsv(FormatCsvOfText(text, "pass, evening.txt"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 5U);
    for (std::size_t n = 1; n <= 4; ++n) EXPECT_EQ(table->at(n)[SourceColumn], "pass, evening.txt");
    EXPECT_EQ(table->at(1)[DoubtfulColumn], "");
    EXPECT_EQ(table->at(2)[DoubtfulColumn], "VU 5V Voltage");
    EXPECT_EQ(table->at(3)[DoubtfulColumn], "VU 12V Current");
    // The doubt line below record 3 does not change that record's raw line.
    EXPECT_EQ(table->at(3)[RawLineColumn], rec);
    EXPECT_EQ(table->at(4)[DoubtfulColumn], "+5.3V Supply Voltage");
}

// The quick reading of a line's own doubts agrees with the full diagnosis.
TEST(TextDoubtMaskTest, AgreesWithTheDiagnosis) {
    std::mt19937 random(5);
    // Characters drawn one byte at a time: the two non-ASCII bytes can land apart, giving byte
    // sequences that are not valid UTF-8.
    const std::string symbols = std::string("0123456789TAUVEBDNtauX?- 4") + "\xC3\x98";
    for (int k = 0; k < 2000; ++k) {
        std::string line = "CAS9DFHDFH";
        // Between 0 and 109 symbols follow the header.
        const auto length = static_cast<int>(random() % 110);
        for (int i = 0; i < length; ++i) line += symbols[random() % symbols.size()];
        // TextDoubtMask is told where the header ends; its mask must equal the full diagnosis bit
        // for bit.
        ASSERT_EQ(TextDoubtMask(line, RecordHeader.size()), DiagnosedDoubtMask(line)) << line;
    }
}

// Nearly every record line is laid out alike: the groups of three, a blank
// before each. Such lines are read by a shortcut; they and lines that just
// miss that layout must read as their normalised form reads, doubts
// included.
TEST(TextDoubtMaskTest, UsualLayoutReadsAsTheNormalisedLine) {
    std::mt19937 random(9);
    const std::string symbols = "0123456789TAUVEBDNtauvebdnX?-&H.";
    for (int k = 0; k < 3000; ++k) {
        // Both header forms start the line: upper case without a blank, lower case with one.
        std::string line = random() % 2 == 0 ? "CAS9DFHDFH" : "cas9 dfhdfh";
        for (int group = 0; group < 30; ++group) {
            line += ' ';
            // Three draws in four use only the first 18 symbols (the digits and the upper-case
            // letters); the rest may take lower case and odd characters.
            for (int i = 0; i < 3; ++i) line += symbols[random() % (random() % 4 == 0 ? symbols.size() : 18)];
        }
        // Cases 0 to 3 spoil the usual layout; cases 4 and 5 (a third of the lines) keep it.
        switch (random() % 6) {
            case 0:  // a blank out of place, or one more
                // Positions from 12 on lie past both header forms, so only the groups are
                // disturbed.
                line[12 + random() % (line.size() - 12)] = ' ';
                break;
            case 1:
                line.insert(12 + random() % (line.size() - 12), " ");
                break;
            case 2:  // cut short, or longer
                // Cut by 1 to 30 characters, at most the last 30 of the 120 group characters.
                line.resize(line.size() - 1 - random() % 30);
                break;
            case 3:
                line += random() % 2 == 0 ? " 73" : "\t";
                break;
            default:
                break;
        }
        const std::size_t headerEnd = RecordHeaderEnd(line);
        ASSERT_NE(headerEnd, std::string::npos) << line;
        // The decode of the normalised line is the reference both shortcuts must match.
        const ChannelValues expected = DecodeChannelValues(NormaliseLine(line));
        std::uint32_t doubts = 0;
        const ChannelValues read = ValuesOf(ReadRecordLine(line, headerEnd, doubts));
        const ChannelValues decoded = DecodeRecordValues(line, headerEnd);
        // memcmp compares bytes, so NaN must match NaN and negative zero must not pass for zero,
        // which == would allow.
        ASSERT_EQ(std::memcmp(read.data(), expected.data(), sizeof expected), 0) << line;
        ASSERT_EQ(std::memcmp(decoded.data(), expected.data(), sizeof expected), 0) << line;
        // ReadRecordLine's doubt mask must also equal the full diagnosis.
        ASSERT_EQ(doubts, DiagnosedDoubtMask(line)) << line;
    }
}

TEST(FormatCsvTest, NoRecordsGivesTheHeaderAlone) {
    auto store = std::make_unique<FrameStore>();
    // With no records the export is exactly the header row, CR LF included.
    EXPECT_EQ(FormatCsv(*store, "paste"), CsvHeaderRow());
}

// Each test writes into a folder of its own.
class WriteCsvFileTest : public ::testing::Test {
  protected:
    // One record, a noise line and a spaced record: two records for every test.
    const std::string text_ = std::string(ExampleLine) + "\r\nnoise\r\n" + testkit::SpacedRecord();
    // Maps each entry below the folder to its content, "<folder>" or "<not a file>", so any file
    // left behind or changed shows up in the compare.
    std::map<std::string, std::string> FolderState() const {
        std::map<std::string, std::string> state;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.Path())) {
            state[fs::relative(entry.path(), folder_.Path()).string()] = entry.is_directory() ? "<folder>"
                                                                         : entry.is_regular_file()
                                                                             ? testkit::ReadFile(entry.path())
                                                                             : "<not a file>";
        }
        return state;
    }

    testkit::TemporaryFolder folder_;
};

TEST_F(WriteCsvFileTest, WritesTheRecordsAndNothingElse) {
    const std::string path = DefaultCsvPath(folder_.Path().string());
    // DefaultCsvPath adds "/orvalt_tlm.csv" to the folder given.
    EXPECT_EQ(path, folder_.Path().string() + "/orvalt_tlm.csv");
    const CsvResult result = WriteCsvFile(path, text_, "paste");
    EXPECT_TRUE(result.Written);
    EXPECT_EQ(result.Records, 2);
    EXPECT_EQ(result.Error, "");
    auto store = std::make_unique<FrameStore>();
    IngestTelemetryText(text_, *store);
    // The file must hold exactly what FormatCsv gives for the same text, and nothing else may be
    // in the folder.
    const std::map<std::string, std::string> expected = {{"orvalt_tlm.csv", FormatCsv(*store, "paste")}};
    EXPECT_EQ(FolderState(), expected);
    // The status text counts the records: "(2 records)" here, "(1 record)" below.
    EXPECT_EQ(CsvStatusText(result), path + " has been written (2 records)");
}

TEST_F(WriteCsvFileTest, ReplacesAnEarlierFile) {
    const fs::path path = folder_.Path() / "pass.csv";
    // A 100 000-byte file longer than the new export: none of its tail may be left after the new
    // content.
    testkit::WriteFile(path, std::string(100000, 'x'));
    const CsvResult result = WriteCsvFile(path.string(), ExampleLine, "paste");
    ASSERT_TRUE(result.Written);
    EXPECT_EQ(testkit::ReadFile(path), FormatCsvOfText(ExampleLine, "paste"));
    EXPECT_EQ(CsvStatusText(result), path.string() + " has been written (1 record)");
}

// Each failure also happens for root; what was in the folder stays as it was.
struct FailureCase {
    const char* Name;
    // Prepares the folder and the calls; returns the path to write to.
    fs::path (*Prepare)(const fs::path& folder, AtomicFileCalls& calls);
    // The message the result and the status text must both carry.
    const char* Error;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.Name; }

class CsvFailureTest : public WriteCsvFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CsvFailureTest, KeepsWhatWasThereAndSaysWhy) {
    // An earlier export that every failure must leave as it was.
    testkit::WriteFile(folder_.Path() / "orvalt_tlm.csv", "previous export\r\n");
    AtomicFileCalls calls;
    const fs::path path = GetParam().Prepare(folder_.Path(), calls);
    // The snapshot is taken after Prepare, so only what WriteCsvFile itself does is compared.
    const std::map<std::string, std::string> before = FolderState();

    const CsvResult result = WriteCsvFile(path.string(), text_, "paste", calls);

    EXPECT_FALSE(result.Written);
    EXPECT_EQ(result.Error, GetParam().Error);
    EXPECT_EQ(FolderState(), before);
    // The status text puts the path before the error message.
    EXPECT_EQ(CsvStatusText(result), path.string() + " could not be written: " + GetParam().Error);
}

// Failures from the path (missing folder, a regular file used as a folder, a folder as the
// target), from a FIFO refused with its own message, and from a write that meets a full disk.
const FailureCase FailureCases[] = {
    {"MissingFolder",
     [](const fs::path& folder, AtomicFileCalls&) { return folder / "absent" / "orvalt_tlm.csv"; },
     "No such file or directory"},
    {"PathThroughRegularFile",
     [](const fs::path& folder, AtomicFileCalls&) { return folder / "orvalt_tlm.csv" / "inner.csv"; },
     "Not a directory"},
    {"PathIsFolder",
     [](const fs::path& folder, AtomicFileCalls&) {
         // A folder with a file in it at the target name; it and its file must survive.
         fs::create_directories(folder / "exports.csv");
         testkit::WriteFile(folder / "exports.csv" / "kept.txt", "kept\n");
         return folder / "exports.csv";
     },
     "Is a directory"},
    {"Fifo",
     [](const fs::path& folder, AtomicFileCalls&) {
         // The FIFO is created with mode 0600 in the test's own folder.
         EXPECT_EQ(::mkfifo((folder / "pipe.csv").c_str(), 0600), 0);
         return folder / "pipe.csv";
     },
     "it is a FIFO, not a regular file"},
    {"DiskFull",
     [](const fs::path& folder, AtomicFileCalls& calls) {
         // Every write goes to /dev/full, so it fails with ENOSPC.
         calls.Write = testkit::WriteToFullDisk;
         return folder / "orvalt_tlm.csv";
     },
     "No space left on device"},
};

INSTANTIATE_TEST_SUITE_P(Failures, CsvFailureTest, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace orvalt
