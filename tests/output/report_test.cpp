// SPDX-License-Identifier: GPL-3.0-or-later
#include "report.h"
#include "full_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace orvalt {
namespace {

namespace fs = std::filesystem;

// The window's channel captions and units (the channel catalogue's texts).
const std::array<std::string, ChannelCount> Names = {
    "CW Frame TX Count",
    "RC Command RX Count",
    "IHU Reset Counter",
    "Device Switch Status",
    "Device Switch Status",
    "12V Power Supply Voltgage",
    "VU 12V Current",
    "VU 5V Voltage",
    "VU 3.8V Voltage",
    "VU 3.3V Voltage",
    "VU 3.3V Voltage 1",
    "VU 3.8V Current",
    "Transmitter 3.8V Current",
    "Receiver 3.8V Current",
    "AGC Voltage",
    "RF Transmit Power",
    "RF reflected Power",
    "Thermoelect Power Volt 1",
    "Thermoelect Power Volt 2",
    "UHF TX PA Temperature",
    "VHF RX Temperature",
    "IHU Temperature",
    "Thermoelect Pwr Temp 1",
    "Thermoelect Pwr Temp 2",
    "Sat Primary Bus Voltage",
    "Sat Load Total Current",
    "Solar Array Current",
    "Battery Charging Current",
    "Battery Discharge Current",
    "+5.3V Supply Voltage",
};
// One unit per channel; the count and status channels have none.
const std::array<std::string, ChannelCount> Units = {
    "",   "",   "",  "",  "",  "V", "mA", "V", "V", "V", "V", "mA", "mA", "mA", "V",
    "mW", "mW", "V", "V", "C", "C", "C",  "C", "C", "V", "A", "A",  "A",  "A",  "V",
};

// A displayed record: every channel shows a short number.
ReportInputs RecordInputs() {
    // Channel i shows 100 + i, three characters each, so every value lands at a fixed column.
    ReportInputs inputs;
    inputs.Names = Names;
    inputs.Units = Units;
    for (int i = 0; i < ChannelCount; ++i) {
        inputs.ValueTexts[i] = std::to_string(100 + i);
    }
    inputs.RawLine = "CAS9DFHDFH TTA TTU 010 TTT EUA AVE";
    return inputs;
}

// The report split at CR LF; a stray CR or LF stays inside its line.
std::vector<std::string> SplitLines(const std::string& report) {
    // Only CR LF ends a line: "a\rb\r\nc\r\n" gives "a\rb" and "c".
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = report.find("\r\n"); end != std::string::npos; end = report.find("\r\n", start)) {
        lines.push_back(report.substr(start, end - start));
        start = end + 2;
    }
    // A report must end in CR LF; anything after the last one fails the test.
    EXPECT_EQ(start, report.size()) << "text after the last CR LF";
    return lines;
}

std::string Spaces(std::size_t count) { return std::string(count, ' '); }

struct PadCase {
    const char* Name;
    std::string Text;
    // The width is an int16, so its smallest and largest values are covered by rows below.
    std::int16_t Width;
    std::string Expected;
};

// gtest names the failing row instead of dumping its bytes.
void PrintTo(const PadCase& row, std::ostream* out) { *out << row.Name; }

class PadRightTest : public ::testing::TestWithParam<PadCase> {};

// PadRight adds blanks up to Width characters and returns longer texts unchanged, whatever the
// width.
TEST_P(PadRightTest, FillsButNeverShortens) {
    EXPECT_EQ(PadRight(GetParam().Text, GetParam().Width), GetParam().Expected);
}

// Zero, negative and INT16_MIN widths leave the text as it is; INT16_MAX fills 32767 blanks; the
// two-byte character makes 4 bytes count as 3 characters, so 7 blanks reach 10.
const PadCase PadCases[] = {
    {"ShorterIsFilled", "mA", 10, "mA" + Spaces(8)},
    {"OneBelowWidth", "123456789", 10, "123456789 "},
    {"AtWidthUnchanged", "1234567890", 10, "1234567890"},
    {"LongerNotCut", "12345678901", 10, "12345678901"},
    {"EmptyText", "", 8, Spaces(8)},
    {"ZeroWidth", "ab", 0, "ab"},
    {"NegativeWidth", "ab", -1, "ab"},
    {"SmallestWidth", "ab", INT16_MIN, "ab"},
    {"LargestWidth", "", INT16_MAX, Spaces(INT16_MAX)},
    // U+066B ARABIC DECIMAL SEPARATOR is two bytes but one character.
    {"MultiByteCharacterCountsOnce",
     "5\xd9\xab"
     "1",
     10,
     "5\xd9\xab"
     "1" +
         Spaces(7)},
};

INSTANTIATE_TEST_SUITE_P(Texts, PadRightTest, ::testing::ValuesIn(PadCases),
                         [](const ::testing::TestParamInfo<PadCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(FormatTelemetryReportTest, HasTwentyCrLfLinesWithHeading) {
    const ReportInputs inputs = RecordInputs();
    const std::vector<std::string> lines = SplitLines(FormatTelemetryReport(inputs));
    // A title, a rule of 60 '=', a blank line, the raw line, a blank line and 15 rows of two
    // channels.
    ASSERT_EQ(lines.size(), 20U);
    EXPECT_EQ(lines[0], "Orvalt  XW-3 (CAS-9) CW telemetry report");
    EXPECT_EQ(lines[1], std::string(60, '='));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], inputs.RawLine);
    EXPECT_EQ(lines[4], "");
    // No line may hold a stray CR or LF left inside it.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
}

TEST(FormatTelemetryReportTest, RowsHoldTwoChannelsInFixedColumns) {
    const ReportInputs inputs = RecordInputs();
    const std::vector<std::string> lines = SplitLines(FormatTelemetryReport(inputs));
    ASSERT_EQ(lines.size(), 20U);
    // 15 rows hold the 30 channels, channels 2k and 2k + 1 on row k.
    for (int k = 0; k < 15; ++k) {
        const std::string& row = lines[5 + k];
        SCOPED_TRACE("line " + std::to_string(6 + k));
        // Name 32, value 10, unit 10, bar " |  " 4, name 32, value 10, unit 8: 106 characters.
        ASSERT_EQ(row.size(), 106U);
        // Columns 1, 33, 43, 54, 57, 89, 99 (1-based).
        EXPECT_EQ(row.substr(0, Names[2 * k].size()), Names[2 * k]);
        EXPECT_EQ(row.substr(32, 3), inputs.ValueTexts[2 * k]);
        EXPECT_EQ(row.substr(42, Units[2 * k].size()), Units[2 * k]);
        EXPECT_EQ(row.substr(52, 4), " |  ");
        EXPECT_EQ(row.substr(56, Names[2 * k + 1].size()), Names[2 * k + 1]);
        EXPECT_EQ(row.substr(88, 3), inputs.ValueTexts[2 * k + 1]);
        EXPECT_EQ(row.substr(98, Units[2 * k + 1].size()), Units[2 * k + 1]);
    }
}

TEST(FormatTelemetryReportTest, LineNineMatchesTheWorkedExample) {
    ReportInputs inputs = RecordInputs();
    inputs.ValueTexts[6] = "135";
    inputs.ValueTexts[7] = "5.1";
    const std::string report = FormatTelemetryReport(inputs);
    const std::string expected =
        "VU 12V Current                  135       mA         |  "
        "VU 5V Voltage                   5.1       V       \r\n";
    // The 106 characters of a row plus CR LF.
    ASSERT_EQ(expected.size(), 108U);
    // Found right after a CR LF, so the expected text starts a line.
    EXPECT_NE(report.find("\r\n" + expected), std::string::npos);
    EXPECT_EQ(SplitLines(report).at(8) + "\r\n", expected);
}

TEST(FormatTelemetryReportTest, LongStatusSentenceIsWrittenWhole) {
    ReportInputs inputs = RecordInputs();
    const std::string sentence =
        "Linear transponder off, In-orbit mode, test mode disabled; telemetry data mode 1; OBDH time "
        "calibration "
        "enabled";
    inputs.ValueTexts[3] = sentence;
    const std::vector<std::string> lines = SplitLines(FormatTelemetryReport(inputs));
    ASSERT_EQ(lines.size(), 20U);
    // A value longer than its 10-character cell gets no padding; the empty unit still takes its 8
    // blanks.
    EXPECT_EQ(lines[6], "IHU Reset Counter" + Spaces(15) + "102" + Spaces(7) + Spaces(10) + " |  " +
                            "Device Switch Status" + Spaces(12) + sentence + Spaces(8));
}

TEST(FormatTelemetryReportTest, BeforeAnyRecordValueCellsAreBlank) {
    // ValueTexts are left empty, as before a record is shown.
    ReportInputs inputs;
    inputs.Names = Names;
    inputs.Units = Units;
    inputs.RawLine = "Text1";
    const std::vector<std::string> lines = SplitLines(FormatTelemetryReport(inputs));
    ASSERT_EQ(lines.size(), 20U);
    EXPECT_EQ(lines[3], "Text1");
    EXPECT_EQ(lines[5], "CW Frame TX Count" + Spaces(15) + Spaces(10) + Spaces(10) + " |  " +
                            "RC Command RX Count" + Spaces(13) + Spaces(10) + Spaces(8));
    for (int k = 0; k < 15; ++k) {
        // Both value cells stay 10 blanks on every row.
        EXPECT_EQ(lines[5 + k].substr(32, 10), Spaces(10)) << "line " << 6 + k;
        EXPECT_EQ(lines[5 + k].substr(88, 10), Spaces(10)) << "line " << 6 + k;
    }
}

TEST(FormatTelemetryReportTest, ChannelsWithoutUnitHaveBlankUnitCells) {
    const std::vector<std::string> lines = SplitLines(FormatTelemetryReport(RecordInputs()));
    ASSERT_EQ(lines.size(), 20U);
    // Channels 0, 2, 4 fill 10 columns; channels 1 and 3 end the row with 8.
    for (const int line : {5, 6, 7}) {
        // Channels 0, 2 and 4 have no unit: their unit cell is 10 blanks up to the bar.
        EXPECT_EQ(lines[line].substr(42, 12), Spaces(10) + " |") << "line " << line + 1;
    }
    // Channels 1 and 3 end their rows with the value cell and an 8-blank unit cell.
    EXPECT_EQ(lines[5].substr(88), "101" + Spaces(7) + Spaces(8));
    EXPECT_EQ(lines[6].substr(88), "103" + Spaces(7) + Spaces(8));
}

TEST(FormatTelemetryReportTest, EmptyRawLineGivesThreeEmptyLines) {
    ReportInputs inputs = RecordInputs();
    inputs.RawLine.clear();
    const std::vector<std::string> lines = SplitLines(FormatTelemetryReport(inputs));
    ASSERT_EQ(lines.size(), 20U);
    EXPECT_EQ(lines[1], std::string(60, '='));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5].substr(0, 17), "CW Frame TX Count");
}

struct ValueWidthCase {
    const char* Name;
    std::string Value;
    std::string ValueAndUnit;  // from column 33 up to the bar
};

void PrintTo(const ValueWidthCase& row, std::ostream* out) { *out << row.Name; }

class ValueWidthTest : public ::testing::TestWithParam<ValueWidthCase> {};

// Nine characters leave one blank before the unit, ten touch it, eleven push the unit and the bar
// right by one; the right half after the bar stays the same.
TEST_P(ValueWidthTest, LongValueTouchesTheUnit) {
    ReportInputs inputs = RecordInputs();
    inputs.ValueTexts[6] = GetParam().Value;
    const std::string row = SplitLines(FormatTelemetryReport(inputs)).at(8);
    const std::size_t bar = row.find(" |  ");
    // Text from column 33 up to the bar: the value, then the unit padded to 10.
    EXPECT_EQ(row.substr(32, bar - 32), GetParam().ValueAndUnit);
    EXPECT_EQ(row.substr(bar), " |  VU 5V Voltage" + Spaces(19) + "107" + Spaces(7) + "V" + Spaces(7));
}

const ValueWidthCase ValueWidthCases[] = {
    {"NineCharacters", "-123.4567", "-123.4567 mA" + Spaces(8)},
    {"TenCharacters", "-1234.5678", "-1234.5678mA" + Spaces(8)},
    {"ElevenCharactersPushRight", "-12345.6789", "-12345.6789mA" + Spaces(8)},
};

INSTANTIATE_TEST_SUITE_P(Values, ValueWidthTest, ::testing::ValuesIn(ValueWidthCases),
                         [](const ::testing::TestParamInfo<ValueWidthCase>& info) {
                             return std::string(info.param.Name);
                         });

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Read in binary, so CR LF endings come back as written.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every entry below a folder with its content, to show a failed write changed nothing.
std::map<std::string, std::string> FolderState(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        state[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    }
    return state;
}

// Each test writes into a program folder of its own.
class WriteTelemetryReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern's own buffer is passed, and it
        // becomes the folder's path.
        std::string pattern = (fs::temp_directory_path() / "orvalt-report-XXXXXX").string();
        // An ASSERT in SetUp skips the test body when no folder could be made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps TearDown from throwing when removal fails.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path ReportPath() const { return folder_ / "orvalt_tlm.txt"; }
    fs::path folder_;
};

TEST_F(WriteTelemetryReportTest, WritesTheReportAndNothingElse) {
    const ReportInputs inputs = RecordInputs();
    // The report goes into the program folder given, always under the name orvalt_tlm.txt.
    const ReportResult result = WriteTelemetryReport(folder_.string(), inputs);
    EXPECT_TRUE(result.Written);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(result.Path, folder_.string() + "/orvalt_tlm.txt");
    const std::map<std::string, std::string> expected = {{"orvalt_tlm.txt", FormatTelemetryReport(inputs)}};
    EXPECT_EQ(FolderState(folder_), expected);
}

TEST_F(WriteTelemetryReportTest, RewriteReplacesTheWholeFile) {
    ReportInputs longer = RecordInputs();
    longer.ValueTexts[3] = std::string(300, 'x');
    // A longer report first, with a 300-character value, then a shorter one.
    ASSERT_TRUE(WriteTelemetryReport(folder_.string(), longer).Written);
    const ReportInputs shorter = RecordInputs();
    ASSERT_TRUE(WriteTelemetryReport(folder_.string(), shorter).Written);
    const std::string content = ReadFile(ReportPath());
    // Nothing of the longer report may be left after the shorter one.
    EXPECT_EQ(content, FormatTelemetryReport(shorter));
    EXPECT_EQ(SplitLines(content).size(), 20U);
}

// A new report gets the permissions of any new file, not those of a private
// temporary file.
TEST_F(WriteTelemetryReportTest, PermissionsFollowTheUmask) {
    // A umask of 027 turns the usual 0666 of a new file into 0640; the previous umask is restored
    // at once for later tests.
    const mode_t previous = ::umask(027);
    const ReportResult result = WriteTelemetryReport(folder_.string(), RecordInputs());
    ::umask(previous);
    ASSERT_TRUE(result.Written);
    EXPECT_EQ(fs::status(ReportPath()).permissions(), fs::perms(0640));
}

// Each failure also happens for root; the old report and everything else in
// the folder stay exactly as they were. The writer's own failures are tested
// with it; one row shows the report hands its calls on.
struct FailureCase {
    const char* Name;
    // Prepares the folder and the calls; returns the program folder to write to.
    fs::path (*Prepare)(const fs::path& folder, AtomicFileCalls& calls);
    const char* Error;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.Name; }

class ReportFailureTest : public WriteTelemetryReportTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailureTest, KeepsTheOldReportAndSaysWhy) {
    // An old report that every failure must leave as it was.
    std::ofstream(ReportPath(), std::ios::binary) << "previous report\r\n";
    AtomicFileCalls calls;
    const fs::path programFolder = GetParam().Prepare(folder_, calls);
    const std::map<std::string, std::string> before = FolderState(folder_);

    const ReportResult result = WriteTelemetryReport(programFolder.string(), RecordInputs(), calls);

    EXPECT_FALSE(result.Written);
    EXPECT_EQ(result.Error, GetParam().Error);
    // The path is reported even when nothing was written.
    EXPECT_EQ(result.Path, programFolder.string() + "/orvalt_tlm.txt");
    EXPECT_EQ(FolderState(folder_), before);
}

// The folder missing, a regular file where the program folder should be, a folder holding a file
// at the report's name, and a disk that is full.
const FailureCase FailureCases[] = {
    {"MissingFolder", [](const fs::path& folder, AtomicFileCalls&) { return folder / "absent"; },
     "No such file or directory"},
    {"ProgramFolderIsRegularFile",
     [](const fs::path& folder, AtomicFileCalls&) {
         // A regular file named orvalt is handed in as the program folder.
         std::ofstream(folder / "orvalt") << "a program\n";
         return folder / "orvalt";
     },
     "Not a directory"},
    {"ReportNameIsFolder",
     [](const fs::path& folder, AtomicFileCalls&) {
         const fs::path inner = folder / "inner";
         // A folder at the report's path, with a file inside that must survive.
         fs::create_directories(inner / "orvalt_tlm.txt");
         std::ofstream(inner / "orvalt_tlm.txt" / "kept.txt") << "kept\n";
         return inner;
     },
     "Is a directory"},
    {"DiskFull",
     [](const fs::path& folder, AtomicFileCalls& calls) {
         // The report passes its calls on to the writer, so every write goes to /dev/full and
         // fails with ENOSPC.
         calls.Write = testkit::WriteToFullDisk;
         return folder;
     },
     "No space left on device"},
};

INSTANTIATE_TEST_SUITE_P(Failures, ReportFailureTest, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace orvalt
