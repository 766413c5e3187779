// SPDX-License-Identifier: GPL-3.0-or-later
#include "configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace orvalt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ProgramFolder = "/opt/orvalt";
constexpr std::string_view DefaultImagePath = "/opt/orvalt/";

using Choice = SnapshotButtonChoice;

// One row of the line-parsing table: the config text to parse and the image path and button choice
// it must yield. Name also serves as the gtest name and as the PrintTo output.
struct ParseCase {
    const char* Name;
    std::string Text;
    std::string ImagePath;
    Choice SnapshotButton;
};

// gtest names the failing row instead of dumping its bytes.
void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.Name; }

// Value-parameterised fixture with no state of its own; each row of ParseCases runs
// YieldsPathAndChoice once.
class ParseConfigurationTest : public ::testing::TestWithParam<ParseCase> {};

// An absolute ARCHIVE value is kept, a relative one is joined to the program folder, and the key
// matches in lower case too. With no ARCHIVE line the path stays empty: "/srv/orvalt.sqlite" and
// "passes.sqlite" give "/srv/orvalt.sqlite" and "/opt/orvalt/passes.sqlite", while
// "IMAGE_PATH=/x/" gives "".
TEST(ParseConfigurationArchiveTest, ArchiveKeyNamesTheFile) {
    EXPECT_EQ(ParseConfiguration("ARCHIVE = /srv/orvalt.sqlite", ProgramFolder).ArchivePath,
              "/srv/orvalt.sqlite");
    EXPECT_EQ(ParseConfiguration("archive=passes.sqlite", ProgramFolder).ArchivePath,
              "/opt/orvalt/passes.sqlite");
    EXPECT_EQ(ParseConfiguration("IMAGE_PATH=/x/", ProgramFolder).ArchivePath, "");
}

// ConfigPath depends only on the program folder, never on the text, so every row expects the same
// "/opt/orvalt/conf.ini".
TEST_P(ParseConfigurationTest, YieldsPathAndChoice) {
    const ParseCase& row = GetParam();
    const Configuration configuration = ParseConfiguration(row.Text, ProgramFolder);
    EXPECT_EQ(configuration.ImagePath, row.ImagePath);
    EXPECT_EQ(configuration.SnapshotButton, row.SnapshotButton);
    EXPECT_EQ(configuration.ConfigPath, "/opt/orvalt/conf.ini");
}

using namespace std::string_literals;

// The rows pin these rules. Keys match regardless of ASCII letter case, and spaces around the key
// and value are dropped but tabs are not. A relative path is joined to the program folder without
// expanding "~". An empty value stays empty, and with no IMAGE_PATH line the path is the folder
// plus "/". Only the exact word "yes", in any case, shows the button; any other value hides it,
// and no SCREENSHOT line leaves it NotGiven. The last matching line wins, and "#" comments only in
// the first column. A "\r" is stripped only before a line end or at the text's end, and NUL bytes
// are kept.
const ParseCase ParseCases[] = {
    {"EmptyText", "", std::string(DefaultImagePath), Choice::NotGiven},
    {"ExampleFile", "#folder for window snapshots\r\nIMAGE_PATH = /srv/Sat/Images/\r\nScreenshot = yes\r\n",
     "/srv/Sat/Images/", Choice::Show},
    {"PathWithoutTrailingSeparator", "IMAGE_PATH=/srv/images", "/srv/images", Choice::NotGiven},
    {"EmptyPath", "IMAGE_PATH=", "", Choice::NotGiven},
    {"SpacesOnlyPath", "IMAGE_PATH =   ", "", Choice::NotGiven},
    {"LowerCasePathKept", "image_path = /home/ham/shots/", "/home/ham/shots/", Choice::NotGiven},
    {"TildeNotExpanded", "IMAGE_PATH=~/shots/", "/opt/orvalt/~/shots/", Choice::NotGiven},
    {"RelativePathFromTheProgramFolder", "IMAGE_PATH=shots/", "/opt/orvalt/shots/", Choice::NotGiven},
    {"ByteOrderMarkBeforeTheFirstKey", "\xEF\xBB\xBFIMAGE_PATH=/srv/x/\r\nSCREENSHOT=yes\r\n", "/srv/x/",
     Choice::Show},
    {"Utf8PathKept", "IMAGE_PATH=/home/j\xc3\xbcrgen/Bilder/", "/home/j\xc3\xbcrgen/Bilder/",
     Choice::NotGiven},
    {"ScreenshotYesLowerCase", "screenshot=yes", std::string(DefaultImagePath), Choice::Show},
    {"ScreenshotYesMixedCaseAndSpaces", "  ScreenShot   =   yEs   ", std::string(DefaultImagePath),
     Choice::Show},
    {"ScreenshotNo", "SCREENSHOT=NO", std::string(DefaultImagePath), Choice::Hide},
    {"ScreenshotTrue", "SCREENSHOT=TRUE", std::string(DefaultImagePath), Choice::Hide},
    {"ScreenshotOne", "SCREENSHOT=1", std::string(DefaultImagePath), Choice::Hide},
    {"ScreenshotEmpty", "SCREENSHOT=", std::string(DefaultImagePath), Choice::Hide},
    {"ScreenshotYesWithRemark", "SCREENSHOT = YES show it", std::string(DefaultImagePath), Choice::Hide},
    {"ScreenshotTabBeforeValue", "SCREENSHOT=\tYES", std::string(DefaultImagePath), Choice::Hide},
    {"LaterPathWins", "IMAGE_PATH=/first/\nIMAGE_PATH=/second/\n", "/second/", Choice::NotGiven},
    {"HideThenShow", "SCREENSHOT=NO\nSCREENSHOT=YES\n", std::string(DefaultImagePath), Choice::Show},
    {"ShowThenHide", "SCREENSHOT=YES\nSCREENSHOT=NO\n", std::string(DefaultImagePath), Choice::Hide},
    {"KeyWithoutEqualsChangesNothing", "IMAGE_PATH=/kept/\nIMAGE_PATH\nSCREENSHOT\n", "/kept/",
     Choice::NotGiven},
    {"LeadingSpacesBeforeKey", "   IMAGE_PATH=/a/", "/a/", Choice::NotGiven},
    {"TabBeforeEquals", "IMAGE_PATH\t=/a/\nSCREENSHOT\t=YES", std::string(DefaultImagePath),
     Choice::NotGiven},
    {"TabBeforeKey", "\tSCREENSHOT=YES", std::string(DefaultImagePath), Choice::NotGiven},
    {"HashInFirstColumnIsComment", "#IMAGE_PATH=/a/\n#SCREENSHOT=YES", std::string(DefaultImagePath),
     Choice::NotGiven},
    {"SpaceThenHashIsKeyThatMatchesNothing", " #IMAGE_PATH=/a/\n #SCREENSHOT=YES",
     std::string(DefaultImagePath), Choice::NotGiven},
    {"ValueContainsEquals", "IMAGE_PATH = /data/a=b/", "/data/a=b/", Choice::NotGiven},
    {"SectionHeaderIgnored", "[snapshots]\nIMAGE_PATH=/a/\nSCREENSHOT=YES", "/a/", Choice::Show},
    {"UnknownKeyIgnored", "IMAGE_FOLDER=/a/\nSCREENSHOTS=YES", std::string(DefaultImagePath),
     Choice::NotGiven},
    {"CrLfLines", "IMAGE_PATH=/a/\r\nSCREENSHOT=YES\r\n", "/a/", Choice::Show},
    {"LfLines", "IMAGE_PATH=/a/\nSCREENSHOT=YES\n", "/a/", Choice::Show},
    {"LastLineWithoutLineEnd", "SCREENSHOT=NO\r\nSCREENSHOT=YES", std::string(DefaultImagePath),
     Choice::Show},
    {"CrAloneAtEndOfText", "IMAGE_PATH=/a/\r\nSCREENSHOT=YES\r", "/a/", Choice::Show},
    {"CrInsideLineStays", "IMAGE_PATH=/a\r/b/\n", "/a\r/b/", Choice::NotGiven},
    {"EmptyAndCrOnlyLines", "\r\n\n\r\n\nSCREENSHOT=YES", std::string(DefaultImagePath), Choice::Show},
    {"OnlyAsciiLettersFold", "\xc4\xb1MAGE_PATH=/a/", std::string(DefaultImagePath), Choice::NotGiven},
    {"BinaryGarbageAround", "\xff\xfe\0\x01=\x80\n\0IMAGE_PATH=/x/\nIMAGE_PATH=/a\0b/\n"s, "/a\0b/"s,
     Choice::NotGiven},
};

// Each Name becomes a test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ParseConfigurationTest, ::testing::ValuesIn(ParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.Name);
                         });

// Each test reads from a program folder of its own.
class LoadConfigurationTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place and returns nullptr on failure; a failed ASSERT in
    // SetUp skips the test body.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalt-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Binary mode writes "\r\n" byte for byte. An ASSERT here only returns from this helper, not
    // from the calling test.
    void WriteConfig(const std::string& text) const {
        std::ofstream file(folder_ / "conf.ini", std::ios::binary);
        file << text;
        ASSERT_TRUE(file.good());
    }
    fs::path folder_;
};

// Exercises the real file path: a comment line, CRLF line ends and spaces around "=", with "no"
// turning the button to Hide.
TEST_F(LoadConfigurationTest, ReadsTheFileInTheProgramFolder) {
    WriteConfig("#snapshots\r\nIMAGE_PATH = /srv/Shots/\r\nSCREENSHOT = no\r\n");
    const Configuration configuration = LoadConfiguration(folder_.string());
    EXPECT_EQ(configuration.ImagePath, "/srv/Shots/");
    EXPECT_EQ(configuration.SnapshotButton, Choice::Hide);
    EXPECT_EQ(configuration.ConfigPath, folder_.string() + "/conf.ini");
}

// Every way the file can be unreadable gives the defaults; each one also fails
// for root, who ignores permissions.
struct UnreadableCase {
    // Name labels the case in test names and failure output.
    const char* Name;
    // Prepares the folder and returns the program folder to load from.
    fs::path (*Prepare)(const fs::path& folder);
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.Name; }

// Inherits the temporary folder and its cleanup from LoadConfigurationTest and adds the row
// parameter.
class UnreadableConfigurationTest : public LoadConfigurationTest,
                                    public ::testing::WithParamInterface<UnreadableCase> {};

// Even when the file cannot be read, ConfigPath still names where the file would be, and ImagePath
// falls back to the folder plus "/".
TEST_P(UnreadableConfigurationTest, GivesTheDefaults) {
    const std::string programFolder = GetParam().Prepare(folder_).string();
    const Configuration configuration = LoadConfiguration(programFolder);
    EXPECT_EQ(configuration.ImagePath, programFolder + "/");
    EXPECT_EQ(configuration.SnapshotButton, Choice::NotGiven);
    EXPECT_EQ(configuration.ConfigPath, programFolder + "/conf.ini");
}

// Missing file, empty file, missing folder, a directory or FIFO at conf.ini, and a program folder
// that is itself a file. The empty file still yields defaults because parsing "" gives them.
const UnreadableCase UnreadableCases[] = {
    {"NoFile", [](const fs::path& folder) { return folder; }},
    {"EmptyFile",
     [](const fs::path& folder) {
         // The temporary stream creates a zero-length conf.ini and closes it at once.
         std::ofstream(folder / "conf.ini").close();
         return folder;
     }},
    {"MissingProgramFolder", [](const fs::path& folder) { return folder / "absent"; }},
    {"FolderNamedConfIni",
     [](const fs::path& folder) {
         // A directory stands where the loader expects a regular file.
         fs::create_directory(folder / "conf.ini");
         return folder;
     }},
    {"ProgramFolderIsRegularFile",
     [](const fs::path& folder) {
         // If the loader read this file as the config, the button would become Show instead of
         // NotGiven.
         std::ofstream(folder / "orvalt") << "SCREENSHOT=YES\n";
         return folder / "orvalt";
     }},
    // A FIFO without a writer would block a plain open forever.
    {"FifoNamedConfIni",
     [](const fs::path& folder) {
         ::mkfifo((folder / "conf.ini").c_str(), 0600);
         // Returns the folder so the loader meets the FIFO at conf.ini; the case finishing at all
         // shows the loader did not wait for a writer.
         return folder;
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, UnreadableConfigurationTest, ::testing::ValuesIn(UnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.Name);
                         });

// A text of exactly `size` bytes that hides the button and then only holds
// comment lines; its last byte is a line end.
std::string Filler(std::size_t size) {
    // Builds exactly size bytes, for sizes of 16 or more. For example, size 250 starts from these
    // 14 bytes, adds one 100-byte line (room 236), then a 136-byte line for the rest.
    std::string text = "SCREENSHOT=NO\n";
    while (text.size() < size) {
        const std::size_t room = size - text.size();
        // Full 100-byte lines are used while at least 200 bytes remain, so the final line takes
        // 100 to 199 bytes. Every line thus holds its "#" and "\n", and none is shorter than 2
        // bytes.
        const std::size_t line = room < 200 ? room : 100;
        text += '#';
        text.append(line - 2, 'x');
        text += '\n';
    }
    return text;
}

// A config text and the button choice it must yield once read under ConfigReadLimit.
struct LimitCase {
    const char* Name;
    std::string Text;
    Choice SnapshotButton;
};

void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.Name; }

class ConfigurationReadLimitTest : public LoadConfigurationTest,
                                   public ::testing::WithParamInterface<LimitCase> {};

// Only the button is checked; the Filler text puts SCREENSHOT=NO first so any later YES that is
// read changes the result.
TEST_P(ConfigurationReadLimitTest, ReadsWholeLinesUpToTheLimit) {
    WriteConfig(GetParam().Text);
    EXPECT_EQ(LoadConfiguration(folder_.string()).SnapshotButton, GetParam().SnapshotButton);
}

// 14 bytes; subtracting its size from the limit puts its last byte exactly at the limit.
constexpr std::string_view ShowLine = "SCREENSHOT=YES";

// First row: the file is exactly ConfigReadLimit bytes, ending in the YES line with no line end,
// and that line is read. Second row: the line runs past the limit ("SCREENSHOT=YESTERDAY"), so it
// is dropped and NO stands. Third row: the YES line starts at byte ConfigReadLimit and is never
// read.
const LimitCase LimitCases[] = {
    {"LastLineEndsAtLimit", Filler(ConfigReadLimit - ShowLine.size()) + std::string(ShowLine), Choice::Show},
    // Read in part, the line would say YES.
    {"LineCutByLimit", Filler(ConfigReadLimit - ShowLine.size()) + std::string(ShowLine) + "TERDAY\n",
     Choice::Hide},
    {"LinesBeyondLimitUnread", Filler(ConfigReadLimit) + std::string(ShowLine) + "\n", Choice::Hide},
};

INSTANTIATE_TEST_SUITE_P(HugeFile, ConfigurationReadLimitTest, ::testing::ValuesIn(LimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace orvalt
