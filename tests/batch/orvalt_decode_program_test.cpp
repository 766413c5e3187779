// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode as the user runs it: a child process with files, standard
// input and standard output.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "csv.h"
#include "sample_lines.h"
#include "testkit.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;
using testkit::ExampleLine;
using testkit::ParseCsv;
using testkit::ProgramRun;
using testkit::WithGroup;

// Index of the raw-line cell, counted from the end of the row so it follows CsvColumnCount.
constexpr std::size_t RawLineColumn = CsvColumnCount - 3;

class OrvaltDecodeTest : public ::testing::Test {
  protected:
    // Writes the content into the test's temporary folder and returns the path as text, ready to
    // pass as an argument.
    std::string Log(const std::string& name, const std::string& content) {
        const fs::path path = folder_.Path() / name;
        testkit::WriteFile(path, content);
        return path.string();
    }
    // Runs the program as a child process in the test folder; a given string is fed to it as
    // standard input.
    ProgramRun Run(const std::vector<std::string>& arguments,
                   const std::optional<std::string>& input = std::nullopt) {
        return testkit::RunOrvaltDecode(arguments, folder_.Path(), input);
    }
    // The rows after the header; fails the test on output that is no CSV.
    static testkit::CsvTable Rows(const std::string& output) {
        // A missing or empty table is reported with the first 200 characters of the output and
        // answered with no rows, so the caller's size checks fail rather than index out of range.
        std::optional<testkit::CsvTable> table = ParseCsv(output);
        if (!table || table->empty()) {
            ADD_FAILURE() << "no CSV with a header: " << output.substr(0, 200);
            return {};
        }
        // The header must match CsvHeaderRow byte for byte before it is dropped.
        EXPECT_EQ(output.substr(0, CsvHeaderRow().size()), CsvHeaderRow());
        table->erase(table->begin());
        return *table;
    }
    // Record number and raw line of every row.
    static std::vector<std::pair<std::string, std::string>> NumbersAndLines(const std::string& output) {
        std::vector<std::pair<std::string, std::string>> rows;
        // The first cell is the record number, kept as the text the CSV holds.
        for (const std::vector<std::string>& row : Rows(output))
            rows.emplace_back(row.front(), row[RawLineColumn]);
        return rows;
    }

    testkit::TemporaryFolder folder_;
};

const std::string Record(ExampleLine);
// The tests expect a row for Damaged just as for Record, numbered in input order.
const std::string Damaged = WithGroup(32, "5X3");

TEST_F(OrvaltDecodeTest, HelpAndVersionAnswerAndExit) {
    // The file name after the option is never opened. Help and version answer first, exit 0 and
    // write nothing to standard error.
    const ProgramRun help = Run({"--help", "no-such-file"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Output.starts_with("Usage: orvalt-decode [OPTION]... [FILE]...\n")) << help.Output;
    EXPECT_EQ(help.Errors, "");
    const ProgramRun version = Run({"--version", "no-such-file"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_TRUE(version.Output.starts_with("orvalt-decode ")) << version.Output;
    // The version answer is exactly one line.
    EXPECT_EQ(std::count(version.Output.begin(), version.Output.end(), '\n'), 1) << version.Output;
    EXPECT_EQ(version.Errors, "");
}

struct UsageCase {
    const char* Name;
    std::string Option;
};

// gtest prints a parameter through PrintTo in failure messages; with this overload only the case
// name shows.
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.Name; }

class UsageErrorTest : public OrvaltDecodeTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithTwoAndDecodesNothing) {
    const std::string log = Log("pass.log", Record + "\r\n");
    // The valid log comes before the bad option, yet the output stays empty, without even a
    // header. A refused option stops all decoding and exits with 2.
    const ProgramRun run = Run({log, GetParam().Option});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors,
              "orvalt-decode: unknown option '" + GetParam().Option + "'\nTry 'orvalt-decode --help'.\n");
}

const UsageCase UsageCases[] = {
    {"UnknownLongOption", "--bogus"},
    {"UnknownShortOption", "-x"},
    {"OptionWithValue", "--help=yes"},
};

// "--help=yes" is refused as a whole because help takes no value. The message quotes the option
// exactly as given.
INSTANTIATE_TEST_SUITE_P(Options, UsageErrorTest, ::testing::ValuesIn(UsageCases),
                         [](const ::testing::TestParamInfo<UsageCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(OrvaltDecodeTest, DoubleDashEndsOptions) {
    Log("-x", Record + "\n");
    // After "--", a name that begins with a dash is a file, here the one Log wrote as "-x".
    const ProgramRun run = Run({"--", "-x"});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(Rows(run.Output).size(), 1U);
}

TEST_F(OrvaltDecodeTest, SeveralFilesNumberOnWithOneHeader) {
    // first.log opens with a noise line and ends without a line end, yet its last line is still
    // read. empty.log adds nothing. Numbering runs on across files under one header: 1 and 2 from
    // first.log, 3 and 4 from second.log, whose blank line is skipped.
    const std::string first =
        Log("first.log", "noise\r\n" + Record + "\r\n" + Damaged);  // no line end at the end
    const std::string second = Log("second.log", Damaged + "\n" + "\n" + Record + "\n");
    const std::string empty = Log("empty.log", "");
    const ProgramRun run = Run({first, empty, second});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Errors, "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", Record}, {"2", Damaged}, {"3", Damaged}, {"4", Record}};
    EXPECT_EQ(NumbersAndLines(run.Output), expected);
}

TEST_F(OrvaltDecodeTest, StandardInputWhenNoFileOrADash) {
    const std::string file = Log("file.log", Damaged + "\r\n");
    // With no file argument the program reads standard input. A "-" in the list reads it at that
    // place, and a file named twice is decoded twice.
    const ProgramRun alone = Run({}, Record + "\r\n");
    EXPECT_EQ(alone.ExitCode, 0);
    EXPECT_EQ(NumbersAndLines(alone.Output),
              (std::vector<std::pair<std::string, std::string>>{{"1", Record}}));

    const ProgramRun between = Run({file, "-", file}, Record + "\r\n");
    EXPECT_EQ(between.ExitCode, 0);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", Damaged}, {"2", Record}, {"3", Damaged}};
    EXPECT_EQ(NumbersAndLines(between.Output), expected);
}

// A CW decoder's slashed zero is one position, as in the window.
TEST_F(OrvaltDecodeTest, NonAsciiCharacterIsOnePosition) {
    // Ø is two bytes in UTF-8 but counts as one position, so the later groups keep their places:
    // "046" and "012" give 46 and 12. Column 2 names the source "standard input".
    const ProgramRun run = Run({},
                               "CAS9DFHDFH 4\xC3\x98"
                               "9 046 012\r\n");
    EXPECT_EQ(run.ExitCode, 0);
    const testkit::CsvTable rows = Rows(run.Output);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][2], "standard input");
    EXPECT_EQ(rows[0][3], "4");
    EXPECT_EQ(rows[0][4], "46");
    EXPECT_EQ(rows[0][5], "12");
    // The Ø stands where channel 0's second digit should: that channel is doubtful.
    EXPECT_EQ(rows[0][CsvColumnCount - 4].substr(0, 17), "CW Frame TX Count");
}

// A decoder log with a time stamp before each record: every record is read,
// at its own time; a clock time without a date is written alone.
TEST_F(OrvaltDecodeTest, StampBeforeTheHeaderGivesTheRecordItsTime) {
    // Three forms are tested: a clock time two blanks before the header, an ISO stamp on the
    // record's own line, and an ISO stamp on a line of its own that times the record below it.
    // Column 1 holds each time as written.
    const ProgramRun run = Run({}, "09:41:35  " + Record + "\r\n2024-05-01T10:12:33Z " + Record + "\r\n" +
                                       "2024-05-01T10:13:00Z\r\n" + Record + "\r\n");
    EXPECT_EQ(run.ExitCode, 0);
    const testkit::CsvTable rows = Rows(run.Output);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0][1], "09:41:35");
    EXPECT_EQ(rows[1][1], "2024-05-01T10:12:33Z");
    EXPECT_EQ(rows[2][1], "2024-05-01T10:13:00Z");
    EXPECT_EQ(rows[0][RawLineColumn], Record);
}

TEST_F(OrvaltDecodeTest, EmptyInputGivesTheHeaderAlone) {
    const ProgramRun run = Run({}, "");
    EXPECT_EQ(run.ExitCode, 0);
    // Even with no input the header is written, and nothing else.
    EXPECT_EQ(run.Output, CsvHeaderRow());
}

TEST_F(OrvaltDecodeTest, NoLimitOfAHundredRecords) {
    std::string log;
    // Each of the 250 records is followed by a noise line. All records must give rows, and the
    // last row is numbered 250.
    for (int k = 0; k < 250; ++k) log += Record + "\r\nnoise\r\n";
    const ProgramRun run = Run({Log("long-pass.log", log)});
    const testkit::CsvTable rows = Rows(run.Output);
    ASSERT_EQ(rows.size(), 250U);
    EXPECT_EQ(rows.back().front(), "250");
}

// Each failure also happens for root; the other files are still decoded.
struct UnreadableCase {
    const char* Name;
    // Prepare builds the failing path inside the folder and returns it. Error is the system's
    // message text for that failure.
    std::string (*Prepare)(const fs::path& folder);
    const char* Error;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.Name; }

class UnreadableFileTest : public OrvaltDecodeTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileTest, TellsWhichAndDecodesTheOthers) {
    const std::string before = Log("before.log", Record + "\r\n");
    const std::string after = Log("after.log", Damaged + "\r\n");
    const std::string bad = GetParam().Prepare(folder_.Path());

    const ProgramRun run = Run({before, bad, after});

    // An unreadable file makes the exit code 1 and gives one error line naming it. The files
    // around it are still decoded and numbered without a gap.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Errors, "orvalt-decode: " + bad + ": " + GetParam().Error + "\n");
    const std::vector<std::pair<std::string, std::string>> expected = {{"1", Record}, {"2", Damaged}};
    EXPECT_EQ(NumbersAndLines(run.Output), expected);
}

const UnreadableCase UnreadableCases[] = {
    {"MissingFile", [](const fs::path& folder) { return (folder / "absent.log").string(); },
     "No such file or directory"},
    {"Folder",
     [](const fs::path& folder) {
         fs::create_directory(folder / "logs");
         return (folder / "logs").string();
     },
     "Is a directory"},
    {"PathThroughRegularFile",
     [](const fs::path& folder) {
         testkit::WriteFile(folder / "plain.log", "noise\n");
         // The path runs through a regular file, so opening it fails with "Not a directory".
         return (folder / "plain.log" / "inner.log").string();
     },
     "Not a directory"},
};

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFileTest, ::testing::ValuesIn(UnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(OrvaltDecodeTest, FullDiskForOutputIsTold) {
    // Standard output goes to /dev/full, where writes fail for lack of space. The program exits
    // with 1 and names standard output in its error.
    const ProgramRun run = testkit::RunOrvaltDecode({Log("pass.log", Record + "\r\n")}, folder_.Path(),
                                                    std::nullopt, "/dev/full");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Errors, "orvalt-decode: standard output: No space left on device\n");
}

struct LineCase {
    const char* Name;
    std::string Log;
    std::string RawLine;  // the row's last cell, as a CSV reader gets it
};

void PrintTo(const LineCase& row, std::ostream* out) { *out << row.Name; }

class LineFormTest : public OrvaltDecodeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineFormTest, GivesOneRowWithTheRawLine) {
    const ProgramRun run = Run({Log("pass.log", GetParam().Log)});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    const testkit::CsvTable rows = Rows(run.Output);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][RawLineColumn], GetParam().RawLine);
}

// CR LF, LF and a lone CR each end a line. Lower case is upper-cased with double blanks kept. A
// Latin-1 byte such as 0xB0 becomes its two-byte UTF-8 form, while valid UTF-8 passes through.
// Commas and quotes survive CSV quoting, a leading byte-order mark is dropped, and a mebibyte-long
// line is read whole. The NUL case gives the string an explicit length of 16 so the NUL stays
// inside it, and the NUL comes out as U+FFFD.
const LineCase LineCases[] = {
    {"CrLfEnds", Record + "\r\nnoise\r\n", Record},
    {"LfEnds", Record + "\nnoise\n", Record},
    {"LoneCrEndsTheLine", Record + "\rnoise\r\n", Record},
    {"UpperCasedBlanksKept", "cas9 dfhdfh  tau\n", "CAS9 DFHDFH  TAU"},
    {"Latin1ReadAsLatin1",
     "CAS9DFHDFH TAU 25\xB0"
     "C\r\n",
     "CAS9DFHDFH TAU 25\xC2\xB0"
     "C"},
    {"Utf8Kept",
     "CAS9DFHDFH TAU 25\xC2\xB0"
     "C\r\n",
     "CAS9DFHDFH TAU 25\xC2\xB0"
     "C"},
    {"CommaAndQuotes", "CAS9DFHDFH TAU, \"QSL\"\r\n", "CAS9DFHDFH TAU, \"QSL\""},
    {"ByteOrderMarkDropped", "\xEF\xBB\xBF" + Record + "\r\n", Record},
    {"LongRecordLine", Record + std::string(1 << 20, 'T') + "\r\n", Record + std::string(1 << 20, 'T')},
    {"AfterALongNoiseLine", std::string(1 << 20, 'x') + "\r\n" + Record, Record},
    {"NulByteWrittenAsReplacementCharacter", std::string("CAS9DFHDFH T\0U\r\n", 16),
     "CAS9DFHDFH T\xEF\xBF\xBDU"},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineFormTest, ::testing::ValuesIn(LineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(OrvaltDecodeTest, SummaryCountsRecordsAndPassedLines) {
    // The two noise lines count as passed over; the empty and blank lines are not counted.
    const std::string log =
        Log("pass.log", "73 de N0CALL\r\n\r\n \t \r\n" + Record + "\r\n" + Damaged + "\r\nCQ\r\n");
    const ProgramRun run = Run({"--summary", log});
    EXPECT_EQ(run.ExitCode, 0);
    // The summary goes to standard error, so the CSV on standard output is unchanged.
    EXPECT_EQ(run.Errors, "orvalt-decode: 2 records, 2 lines without header passed over\n");
    EXPECT_EQ(Rows(run.Output).size(), 2U);

    // Lines that seem to hold a record but were not read are told too.
    const std::string quoted =
        Log("quoted.log", ">> " + Record + "\r\n" + Record + "\r\nde N0CALL " + Record + "\r\n");
    // A line with other text before the header, such as ">> " or a greeting, is not read as a
    // record but is counted separately. With a single record the word is singular.
    const ProgramRun told = Run({"--summary", quoted});
    EXPECT_EQ(
        told.Errors,
        "orvalt-decode: 1 record, 0 lines without header passed over, 2 lines hold the header after other "
        "text\n");
}

// A log saved with a byte-order mark keeps its first line: a record, or the
// stamp that times the records below it, in every output.
TEST_F(OrvaltDecodeTest, ByteOrderMarkIsNoPartOfTheFirstLine) {
    const std::string bom = "\xEF\xBB\xBF";
    // The first layout puts the stamp alone on the first line; the second puts it before the
    // record on that line.
    for (const std::string& text : {bom + "2024-05-01T10:00:00Z\r\n" + Record + "\r\n",
                                    bom + "2024-05-01T10:00:00Z " + Record + "\r\n"}) {
        const std::string log = Log("bom.log", text);
        const auto rows = Rows(Run({log}).Output);
        ASSERT_EQ(rows.size(), 1U) << text;
        EXPECT_EQ(rows[0][1], "2024-05-01T10:00:00Z") << text;
        const std::string db = (folder_.Path() / "archive.sqlite").string();
        // The archive is removed on each pass so the second layout again reports one record added
        // rather than one already archived.
        std::filesystem::remove(db);
        EXPECT_EQ(Run({"--archive", db, log}).Errors, "1 record added, 0 already archived\n") << text;
        // Reading back from the archive must give the same time as the direct decode.
        const auto archived = Rows(Run({"--from-archive", db}).Output);
        ASSERT_EQ(archived.size(), 1U) << text;
        EXPECT_EQ(archived[0][1], "2024-05-01T10:00:00Z") << text;
    }
}

}  // namespace
}  // namespace orvalt
