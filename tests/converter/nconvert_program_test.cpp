// SPDX-License-Identifier: GPL-3.0-or-later
// The built nconvert run as a child process, the way the snapshot starts it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_testkit.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;
using testkit::Colour;

// Each value picks how Prepare lays out work_ before the run: a valid bitmap with one of three
// pictures, a broken or missing source, or a path arrangement that must make the program fail with
// a particular system error.
enum class Input {
    FewColours,
    PhotoLike,
    WindowLike,
    FewColoursWithOlderPng,
    NotAnImage,
    TruncatedBmp,
    Missing,
    PathThroughRegularFile,
    PngNameTakenByFolder,
    Fifo,        // a FIFO no one writes to: refused at once instead of waiting
    DashedName,  // a relative name beginning with "-", after "--"
};

// The options in the snapshot's own order, with the file name directly after them; the test reads
// -quiet as "stdout stays empty" and -D as "the source is gone after a success".
const std::vector<std::string> SnapshotOptions{"-out", "png", "-colors", "256", "-quiet", "-D"};
// The same list closed by "--", so a following name that starts with a dash counts as a file; the
// two DashedName rows use this to separate exit 0 from exit 2.
const std::vector<std::string> SnapshotOptionsEnded{"-out", "png", "-colors", "256", "-quiet", "-D", "--"};

// One table row, filled positionally, so short rows stop after ExitCode or StderrPart and take the
// defaults; StderrPart is checked only on failures and the fields after it only on successes.
struct ProgramCase {
    const char* Name;
    Input Source;
    std::vector<std::string> Options;  // placed before the file
    // The rows use 0 for success, 1 for file or image errors and 2 for a bad command line.
    int ExitCode;
    const char* StderrPart = "";    // a failure's one line must contain this
    int MaxColours = 256;           // success: palette entries at most
    double MaxMeanError = 0;        // success: mean error per channel at most
    bool ExactColours = false;      // success: every pixel and the colour set kept
    bool FlatColoursExact = false;  // success: grey, white and yellow pixels kept
};

// Lets gtest name a failing parameter by its row name instead of dumping the struct's bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.Name; }

// Lists only the names directly in folder, not recursively; as a set, the before/after comparison
// ignores directory order, and a leftover temporary file shows up as an extra name.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Each test gets its own TemporaryFolder; the program runs in work_ below it, while its captured
// stdout and stderr go to the folder itself, so the capture files never appear in the listing of
// work_.
class NconvertProgram : public testing::TestWithParam<ProgramCase> {
  protected:
    // Writes the row's input into work_ and returns the path to pass; picture_
    // holds what a valid bitmap shows.
    fs::path Prepare(Input input) {
        // work_ is created here, so Prepare has to run before anything lists it.
        fs::create_directory(work_);
        // The default source path; Missing returns it without writing anything, and Fifo creates a
        // FIFO under this name.
        fs::path bmp = work_ / "orvalt_05032021.bmp";
        // The colours are all distinct but include near neighbours, such as white and
        // (254,255,255) or black and (1,1,1), so an exact row fails if the converter merges close
        // colours; twelve of them give the rows' palette limit of 12.
        static constexpr std::array<Colour, 12> Twelve{{{0, 0, 0},
                                                        {255, 255, 255},
                                                        {240, 240, 240},
                                                        {255, 255, 192},
                                                        {0, 0, 255},
                                                        {10, 20, 30},
                                                        {200, 0, 0},
                                                        {0, 128, 0},
                                                        {1, 1, 1},
                                                        {128, 128, 128},
                                                        {99, 77, 55},
                                                        {254, 255, 255}}};
        // Cases that break fall through to the shared BMP write below; cases that return set up
        // their own file, or none. Only DashedName among them sets picture_, because only its run
        // succeeds and is compared.
        switch (input) {
            case Input::FewColours:
            case Input::FewColoursWithOlderPng:
            case Input::PngNameTakenByFolder:
                picture_ = testkit::StripesPicture(64, 48, Twelve);
                break;
            case Input::PhotoLike:
                picture_ = testkit::PhotoLikePicture(200, 150);
                break;
            case Input::WindowLike:
                picture_ = testkit::WindowLikePicture();
                break;
            case Input::TruncatedBmp: {
                std::vector<std::uint8_t> file = testkit::EncodeBmp(testkit::StripesPicture(64, 48, Twelve),
                                                                    testkit::BmpLayout::Rgb24BottomUp);
                // A 64x48 24-bit file has a 54-byte header and 48 rows of 192 bytes, 9270 bytes in
                // all; keeping 4635 leaves the headers whole, so the reader fails on the missing
                // rows ("truncated BMP pixel data").
                file.resize(file.size() / 2);
                testkit::WriteFileBytes(bmp, file);
                return bmp;
            }
            case Input::NotAnImage: {
                // The text does not begin with the BMP signature, so the program has to reject it
                // by its content even though the name ends in .bmp.
                const std::string text = "CAS9DFHDFH 1234 not a picture\r\n";
                testkit::WriteFileBytes(bmp, std::vector<std::uint8_t>(text.begin(), text.end()));
                return bmp;
            }
            case Input::Missing:
                // Nothing is written, so opening the path fails with "No such file or directory".
                return bmp;
            case Input::PathThroughRegularFile:
                // "plain" is a regular file, so the path that uses it as a folder fails with "Not
                // a directory".
                testkit::WriteFileBytes(work_ / "plain", std::vector<std::uint8_t>{'x'});
                return work_ / "plain" / "orvalt_05032021.bmp";
            case Input::Fifo:
                // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that
                // returns a value; nobody opens the FIFO for writing, so a reader that opened it
                // would block.
                EXPECT_EQ(::mkfifo(bmp.c_str(), 0644), 0);
                return bmp;
            case Input::DashedName:
                picture_ = testkit::StripesPicture(64, 48, Twelve);
                testkit::WriteFileBytes(work_ / "-snap.bmp",
                                        testkit::EncodeBmp(picture_, testkit::BmpLayout::Rgb24BottomUp));
                // The program gets the relative name and resolves it against its working folder
                // work_; the test joins it onto work_ itself to find the files.
                return "-snap.bmp";  // relative to work_, where the program runs
        }
        // Only the five picture inputs reach this point; each is written as a 24-bit bottom-up
        // bitmap.
        testkit::WriteFileBytes(bmp, testkit::EncodeBmp(picture_, testkit::BmpLayout::Rgb24BottomUp));
        if (input == Input::FewColoursWithOlderPng) {
            // A 100-byte file of 'o' already holds the output name; the success row expects it
            // overwritten, and the listing stays the same because the name does not change.
            testkit::WriteFileBytes(work_ / "orvalt_05032021.png", std::vector<std::uint8_t>(100, 'o'));
        }
        if (input == Input::PngNameTakenByFolder) {
            // A folder under the output name makes the PNG write fail with "Is a directory".
            fs::create_directory(work_ / "orvalt_05032021.png");
        }
        return bmp;
    }

    // folder_ must be declared before work_: members are initialised in declaration order, and
    // work_'s initialiser calls folder_.Path().
    testkit::TemporaryFolder folder_;
    fs::path work_ = folder_.Path() / "work";
    // The expected pixels for a successful run; they stay empty for inputs that must fail.
    RgbaImage picture_;
};

TEST_P(NconvertProgram, ExitCodeFilesAndColours) {
    const ProgramCase& c = GetParam();
    const fs::path given = Prepare(c.Source);
    // operator/ with an absolute right-hand side returns that side, so absolute paths from Prepare
    // pass through unchanged and only "-snap.bmp" gets joined onto work_.
    const fs::path source = work_ / given;  // a relative name counts from work_
    // The PNG is expected next to the source with the extension swapped, e.g. work_/-snap.bmp
    // gives work_/-snap.png.
    const fs::path png = fs::path(source).replace_extension(".png");
    // Taken after Prepare, so the prepared files count as already present.
    const std::set<std::string> before = Listing(work_);
    std::vector<std::string> arguments = c.Options;
    // The file name always goes last; in UnknownOption, "-ratio" therefore comes just before it.
    arguments.push_back(given.string());

    // Output is captured into folder_.Path(), outside work_; the empty StdoutTarget means stdout
    // is captured to a file too.
    const testkit::ProcessResult run = testkit::RunProgram(ORVALT_NCONVERT_PATH, arguments, folder_.Path(),
                                                           {.WorkingFolder = work_, .StdoutTarget = {}});

    // ASSERT stops the remaining checks when the outcome is already wrong, and prints stderr to
    // explain it.
    ASSERT_EQ(run.ExitCode, c.ExitCode) << run.Stderr;
    // Expectations for stdout and deletion come from the row's own options, so a row that reorders
    // them, as WindowFlatAreasExact does, still checks correctly.
    const bool quiet = std::ranges::count(c.Options, "-quiet") > 0;
    const bool deletes = std::ranges::count(c.Options, "-D") > 0;
    const bool success = c.ExitCode == 0;
    if (quiet) {
        EXPECT_EQ(run.Stdout, "");
    } else {
        EXPECT_NE(run.Stdout.find(png.string()), std::string::npos) << run.Stdout;
    }
    if (success) {
        EXPECT_EQ(run.Stderr, "");
    } else {
        // ASSERT first, because back() on an empty string is undefined; a failure must then print
        // exactly one newline-terminated line that contains StderrPart.
        ASSERT_FALSE(run.Stderr.empty());
        EXPECT_EQ(std::ranges::count(run.Stderr, '\n'), 1) << run.Stderr;
        EXPECT_EQ(run.Stderr.back(), '\n');
        EXPECT_NE(run.Stderr.find(c.StderrPart), std::string::npos) << run.Stderr;
    }

    // Exactly the PNG added, the source gone only after a success with -D,
    // and no temporary file left in any case.
    std::set<std::string> expected = before;
    if (success) {
        expected.insert(png.filename().string());
        if (deletes) {
            // The source is removed only after a success; a failed run with -D must leave it in
            // place.
            expected.erase(source.filename().string());
        }
    }
    // A temporary file left behind, a vanished source or a missing PNG each shows as a difference
    // here.
    EXPECT_EQ(Listing(work_), expected);
    // The folder that blocked the output must survive the failed run.
    if (c.Source == Input::PngNameTakenByFolder) {
        EXPECT_TRUE(fs::is_directory(png));
    }
    if (!success) {
        return;
    }

    // Reads the file through libpng's simplified API; an empty Error means it decoded.
    const testkit::PngReadBack back = testkit::ReadPngBack(png);
    ASSERT_EQ(back.Error, "");
    EXPECT_TRUE(back.Indexed);
    EXPECT_LE(back.PaletteEntries, c.MaxColours);
    // ASSERT, because the pixel loops below index back.Image with picture_'s coordinates.
    ASSERT_EQ(back.Image.Width, picture_.Width);
    ASSERT_EQ(back.Image.Height, picture_.Height);
    // Exact rows set MaxMeanError to 0, so any changed channel fails here too.
    EXPECT_LE(testkit::MeanChannelError(back.Image, picture_), c.MaxMeanError);
    if (c.ExactColours) {
        // The pixels must match byte for byte, and the palette may hold no unused entries: exactly
        // 12 for the striped picture.
        EXPECT_EQ(back.Image.Pixels, picture_.Pixels);
        EXPECT_EQ(static_cast<std::size_t>(back.PaletteEntries), testkit::DistinctColours(picture_).size());
    }
    // Counts pixels that had one of the three flat interface colours and differ after conversion;
    // anti-aliased and text pixels may change within MaxMeanError.
    if (c.FlatColoursExact) {
        int changed = 0;
        for (int y = 0; y < picture_.Height; ++y) {
            for (int x = 0; x < picture_.Width; ++x) {
                const Colour was = testkit::PixelAt(picture_, x, y);
                const bool flat =
                    was == testkit::WindowGrey || was == testkit::BoxWhite || was == testkit::MarkedYellow;
                changed += flat && testkit::PixelAt(back.Image, x, y) != was ? 1 : 0;
            }
        }
        EXPECT_EQ(changed, 0);
    }
}

// The last lambda turns each row's Name into the test name; the exact rows limit the palette to 12
// and the error to 0.0, while the lossy rows only bound both.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NconvertProgram,
    testing::Values(
        ProgramCase{"FewColoursKeptExactly", Input::FewColours, SnapshotOptions, 0, "", 12, 0.0, true},
        ProgramCase{"OlderPngReplaced", Input::FewColoursWithOlderPng, SnapshotOptions, 0, "", 12, 0.0, true},
        ProgramCase{"WithoutDeleteTheSourceStays",
                    Input::FewColours,
                    {"-out", "png", "-colors", "256"},
                    0,
                    "",
                    12,
                    0.0,
                    true},
        // The picture's own noise sets the floor: measured 6.5 at 256 colours, 20.2 at 16.
        ProgramCase{"PhotoLikeReducedTo256", Input::PhotoLike, SnapshotOptions, 0, "", 256, 8.0},
        ProgramCase{"PhotoLikeReducedTo16",
                    Input::PhotoLike,
                    {"-out", "png", "-colors", "16", "-quiet", "-D"},
                    0,
                    "",
                    16,
                    24.0},
        // Measured 0.02 at 256 and 0.4 at 16 colours. Options in another order
        // than the snapshot gives them.
        ProgramCase{"WindowFlatAreasExact",
                    Input::WindowLike,
                    {"-D", "-quiet", "-colors", "256", "-out", "png"},
                    0,
                    "",
                    256,
                    2.0,
                    false,
                    true},
        ProgramCase{"WindowFlatAreasExactAt16Colours",
                    Input::WindowLike,
                    {"-out", "png", "-colors", "16", "-quiet", "-D"},
                    0,
                    "",
                    16,
                    2.0,
                    false,
                    true},
        ProgramCase{"NotAnImage", Input::NotAnImage, SnapshotOptions, 1, "not a BMP"},
        ProgramCase{"TruncatedBmp", Input::TruncatedBmp, SnapshotOptions, 1, "truncated BMP pixel data"},
        ProgramCase{"MissingFile", Input::Missing, SnapshotOptions, 1, "No such file or directory"},
        ProgramCase{"PathThroughRegularFile", Input::PathThroughRegularFile, SnapshotOptions, 1,
                    "Not a directory"},
        ProgramCase{"PngNameTakenByFolder", Input::PngNameTakenByFolder, SnapshotOptions, 1,
                    "Is a directory"},
        ProgramCase{"InputIsAFifo", Input::Fifo, SnapshotOptions, 1, "not a regular file"},
        ProgramCase{"DashedNameAfterDoubleDash", Input::DashedName, SnapshotOptionsEnded, 0, "", 12, 0.0,
                    true},
        ProgramCase{"DashedNameWithoutDoubleDash", Input::DashedName, SnapshotOptions, 2,
                    "unknown option -snap.bmp"},
        ProgramCase{"UnknownOption",
                    Input::FewColours,
                    {"-out", "png", "-colors", "256", "-quiet", "-D", "-ratio"},
                    2,
                    "unknown option -ratio"},
        ProgramCase{"ColoursOutOfRange",
                    Input::FewColours,
                    {"-out", "png", "-colors", "257", "-quiet", "-D"},
                    2,
                    "-colors 257"}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the program tells on standard output, and that it says so when its
// output cannot be written: /dev/full fails every write, for root too.
struct OutputCase {
    // The test name, also printed by PrintTo.
    const char* Name;
    bool Convert;  // a conversion without -quiet instead of --help
    // A path stdout is opened on instead of the capture file; empty means capture.
    const char* StdoutTarget;
    // The rows expect 1 whenever writing stdout fails.
    int ExitCode;
    const char* StdoutPart;  // with a captured output
    // An empty part matches any output, because find of an empty string returns 0.
    const char* StderrPart;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.Name; }

// Unlike NconvertProgram it has no fixture state; each test makes its own folder.
class NconvertOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(NconvertOutput, ExitCodeTellsWhetherTheOutputWasWritten) {
    const OutputCase& c = GetParam();
    // Also the capture folder, so stdout.txt and stderr.txt land next to the bitmap.
    testkit::TemporaryFolder folder;
    const fs::path bmp = folder.Path() / "snap.bmp";
    // A small 8x8 picture with two colours keeps the conversion quick; the test looks only at exit
    // code and messages.
    const std::array<Colour, 2> colours{{{0, 0, 0}, {9, 9, 9}}};
    testkit::WriteFileBytes(
        bmp, testkit::EncodeBmp(testkit::StripesPicture(8, 8, colours), testkit::BmpLayout::Rgb24BottomUp));
    // The conversion gets no options, so it writes its message to stdout, which is what fails on
    // /dev/full; "--" keeps the absolute path from being read as an option.
    const std::vector<std::string> arguments =
        c.Convert ? std::vector<std::string>{"--", bmp.string()} : std::vector<std::string>{"--help"};

    // An empty WorkingFolder leaves the child in the test's own working folder, which is fine
    // because the path is absolute.
    const testkit::ProcessResult run =
        testkit::RunProgram(ORVALT_NCONVERT_PATH, arguments, folder.Path(),
                            {.WorkingFolder = {}, .StdoutTarget = c.StdoutTarget});

    EXPECT_EQ(run.ExitCode, c.ExitCode);
    // With StdoutTarget set, RunProgram leaves Stdout empty, so those rows pass an empty
    // StdoutPart.
    EXPECT_NE(run.Stdout.find(c.StdoutPart), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Stderr.find(c.StderrPart), std::string::npos) << run.Stderr;
    // Stderr must be empty exactly when the exit code is 0.
    EXPECT_EQ(run.Stderr.empty(), c.ExitCode == 0) << run.Stderr;
}

// Help must exit 0 and print usage; both /dev/full rows must exit 1 and report the failed write on
// stderr.
INSTANTIATE_TEST_SUITE_P(Outputs, NconvertOutput,
                         testing::Values(OutputCase{"Help", false, "", 0, "usage: nconvert", ""},
                                         OutputCase{"HelpIntoAFullDisk", false, "/dev/full", 1, "",
                                                    "cannot write to standard output"},
                                         OutputCase{"ConversionMessageIntoAFullDisk", true, "/dev/full", 1,
                                                    "", "cannot write to standard output"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt
