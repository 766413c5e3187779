// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_testkit.h"
#include "png_writer.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;

// ErrorPart nullptr means the line must parse; the remaining fields are then the expected options.
// The defaults are 256 colours, not quiet, and keep the source.
struct ArgumentsCase {
    const char* Name;
    std::vector<std::string_view> Arguments;
    const char* ErrorPart;  // nullptr: accepted
    int Colours = 256;
    bool Quiet = false;
    bool DeleteSource = false;
    const char* Source = "";
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.Name; }

class ConverterArguments : public testing::TestWithParam<ArgumentsCase> {};

// An accepted line must set all four checked option fields, including those it leaves at their
// defaults.
TEST_P(ConverterArguments, ParseOrNameTheFault) {
    const ArgumentsCase& c = GetParam();
    const ParsedArguments parsed = ParseConverterArguments(c.Arguments);
    if (c.ErrorPart != nullptr) {
        EXPECT_NE(parsed.Error.find(c.ErrorPart), std::string::npos) << parsed.Error;
        return;
    }
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Options.Colours, c.Colours);
    EXPECT_EQ(parsed.Options.Quiet, c.Quiet);
    EXPECT_EQ(parsed.Options.DeleteSource, c.DeleteSource);
    EXPECT_EQ(parsed.Options.Source, c.Source);
}

// The rows pin these rules. Options may come in any order. -colors takes a whole decimal from 1 to
// 256, and "25x" is refused. -out accepts only png. "--" ends options, so later dashed words such
// as "--help" are file names. Exactly one input file is required. --help must stand without a
// file.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ConverterArguments,
    testing::Values(
        ArgumentsCase{"SnapshotCommandLine",
                      {"-out", "png", "-colors", "256", "-quiet", "-D", "/s/a.bmp"},
                      nullptr,
                      256,
                      true,
                      true,
                      "/s/a.bmp"},
        ArgumentsCase{"OptionsInAnyOrder",
                      {"-D", "a.bmp", "-colors", "16", "-quiet", "-out", "png"},
                      nullptr,
                      16,
                      true,
                      true,
                      "a.bmp"},
        ArgumentsCase{"FileAloneKeepsSourceAndTalks", {"a.bmp"}, nullptr, 256, false, false, "a.bmp"},
        ArgumentsCase{"ColoursAtLowerLimit", {"-colors", "1", "a.bmp"}, nullptr, 1, false, false, "a.bmp"},
        ArgumentsCase{
            "ColoursBelowLowerLimit", {"-colors", "0", "a.bmp"}, "-colors 0 is not a number from 1 to 256"},
        ArgumentsCase{"ColoursAboveUpperLimit", {"-colors", "257", "a.bmp"}, "-colors 257"},
        ArgumentsCase{"ColoursWithTrailingText", {"-colors", "25x", "a.bmp"}, "-colors 25x"},
        ArgumentsCase{"ColoursMissingValue", {"a.bmp", "-colors"}, "-colors needs a value"},
        ArgumentsCase{"OtherOutputFormat", {"-out", "jpeg", "a.bmp"}, "output format jpeg not supported"},
        ArgumentsCase{"UnknownOption", {"-resize", "a.bmp"}, "unknown option -resize"},
        ArgumentsCase{"NoFile", {"-quiet", "-D"}, "no input file"},
        // The snapshot's unquoted command line splits a path with blanks.
        ArgumentsCase{"PathSplitAtBlanks", {"-D", "/my", "snaps/a.bmp"}, "more than one input file"},
        ArgumentsCase{
            "DashedFileAfterDoubleDash", {"-quiet", "--", "-a.bmp"}, nullptr, 256, true, false, "-a.bmp"},
        ArgumentsCase{"DashedFileWithoutDoubleDash", {"-quiet", "-a.bmp"}, "unknown option -a.bmp"},
        ArgumentsCase{"HelpAfterDoubleDashIsAFile", {"--", "--help"}, nullptr, 256, false, false, "--help"},
        ArgumentsCase{"HelpWithAFile", {"--help", "a.bmp"}, "--help takes no file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A source path and the PNG path PngPathFor must derive from it.
struct PngNameCase {
    const char* Name;
    const char* Source;
    const char* Png;
};

void PrintTo(const PngNameCase& c, std::ostream* os) { *os << c.Name; }

class PngName : public testing::TestWithParam<PngNameCase> {};

// Only the last component's final dot counts. "X.BMP" becomes "X.png" and "a.b.bmp" becomes
// "a.b.png". A dot in a folder ("d.x/snap") or a leading dot (".bmp") is no extension, so ".png"
// is appended. A trailing dot is replaced ("snap." becomes "snap.png").
TEST_P(PngName, ReplacesOnlyTheLastExtension) { EXPECT_EQ(PngPathFor(GetParam().Source), GetParam().Png); }

INSTANTIATE_TEST_SUITE_P(Names, PngName,
                         testing::Values(PngNameCase{"Snapshot", "/snaps/orvalt_05032021.bmp",
                                                     "/snaps/orvalt_05032021.png"},
                                         PngNameCase{"FolderNamedBmpKept", "/bmp/x.bmp", "/bmp/x.png"},
                                         PngNameCase{"CapitalExtension", "X.BMP", "X.png"},
                                         PngNameCase{"TwoDots", "a.b.bmp", "a.b.png"},
                                         PngNameCase{"NoExtension", "snap", "snap.png"},
                                         PngNameCase{"DotInFolderOnly", "d.x/snap", "d.x/snap.png"},
                                         PngNameCase{"HiddenFileWithoutExtension", "d/.bmp", "d/.bmp.png"},
                                         PngNameCase{"DashedName", "-snap.bmp", "-snap.png"},
                                         PngNameCase{"TrailingDot", "snap.", "snap.png"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The PNG's name must not lead back to the source: written through, the
// source would be overwritten and then deleted with -D.
struct SelfReplacementCase {
    // Labels the case in test names and failure output.
    const char* Name;
    const char* Source;
    // If set, a symlink with this name is made in the folder, pointing at the source.
    const char* LinkAtPngName;  // nullptr: none
};

void PrintTo(const SelfReplacementCase& c, std::ostream* os) { *os << c.Name; }

class ConvertBmpToPngSelf : public testing::TestWithParam<SelfReplacementCase> {};

// Writes a 4 x 4 bitmap as the source, converts it, and demands both the refusal message and an
// unchanged source file.
TEST_P(ConvertBmpToPngSelf, RefusesAndKeepsTheSource) {
    const testkit::TemporaryFolder folder;
    const fs::path source = folder.Path() / GetParam().Source;
    const std::array<testkit::Colour, 2> colours{{{0, 0, 0}, {9, 9, 9}}};
    const std::vector<std::uint8_t> bitmap =
        testkit::EncodeBmp(testkit::StripesPicture(4, 4, colours), testkit::BmpLayout::Rgb24BottomUp);
    testkit::WriteFileBytes(source, bitmap);
    if (GetParam().LinkAtPngName != nullptr) {
        // The link target is the bare file name, so the link resolves inside the test folder.
        fs::create_symlink(source.filename(), folder.Path() / GetParam().LinkAtPngName);
    }
    const ConversionResult result = ConvertBmpToPng(source, 256, true);
    EXPECT_NE(result.Error.find("replace the source"), std::string::npos) << result.Error;
    EXPECT_EQ(testkit::ReadFileBytes(source), bitmap);
}

// Either the source already carries the derived PNG name, or a link at that name leads back to the
// source.
INSTANTIATE_TEST_SUITE_P(Names, ConvertBmpToPngSelf,
                         testing::Values(SelfReplacementCase{"SourceIsThePngName", "a.png", nullptr},
                                         SelfReplacementCase{"PngNameLinksToTheSource", "a.bmp", "a.png"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each palette size at and around a bit-depth step (1, 2, 4, 8 bits) comes
// back from the file with the same palette and the same pixels.
class PngBitDepths : public testing::TestWithParam<int> {};

TEST_P(PngBitDepths, RoundTripExactly) {
    const int size = GetParam();
    // Width 37 and height 5, with palette and indices filled below.
    PaletteImage image{37, 5, {}, {}};  // 37 is odd for every packing
    for (int i = 0; i < size; ++i) {
        image.Palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
    }
    for (int i = 0; i < image.Width * image.Height; ++i) {
        // i / 37 is the row number, so each row shifts the pattern. The % keeps every index below
        // size, and a size of 1 gives all zeros.
        image.Indices.push_back(static_cast<std::uint8_t>((i * 5 + i / 37) % size));
    }
    const testkit::TemporaryFolder folder;
    const fs::path target = folder.Path() / "p.png";
    // An empty string means the file was written.
    ASSERT_EQ(WritePngFileReplacing(target, image), "");

    const testkit::PngReadBack back = testkit::ReadPngBack(target);
    ASSERT_EQ(back.Error, "");
    EXPECT_TRUE(back.Indexed);
    // The palette must come back with exactly size entries, not padded to the bit depth's full
    // count.
    EXPECT_EQ(back.PaletteEntries, size);
    ASSERT_EQ(back.Image.Width, image.Width);
    ASSERT_EQ(back.Image.Height, image.Height);
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            const auto index = image.Indices[static_cast<std::size_t>(y * image.Width + x)];
            ASSERT_EQ(testkit::PixelAt(back.Image, x, y), image.Palette[index]) << x << "," << y;
        }
    }
}

// Sizes 1 and 2 fit in 1 bit, 3 and 4 in 2, 5 to 16 in 4, and 17 to 256 in 8; each step's edges
// are tested.
INSTANTIATE_TEST_SUITE_P(PaletteSizes, PngBitDepths, testing::Values(1, 2, 3, 4, 5, 16, 17, 256),
                         [](const auto& info) { return "Palette" + std::to_string(info.param); });

// The rename target cannot be reached: the error names the reason and no
// temporary file is left in the folder.
struct PlacementCase {
    // Labels the case in test names and failure output.
    const char* Name;
    const char* Target;  // relative to the test folder, which holds a file "plain"
    // Expected inside the error; the rows use the C library's strerror texts.
    const char* ErrorPart;
    bool DiskFull = false;  // the atomic writer's write call answers ENOSPC
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.Name; }

class PngPlacementFailures : public testing::TestWithParam<PlacementCase> {};

// Prepares a regular file "plain" and a directory "taken.png". After the failed write exactly
// these two entries may remain.
TEST_P(PngPlacementFailures, LeaveNothingBehind) {
    const testkit::TemporaryFolder folder;
    testkit::WriteFileBytes(folder.Path() / "plain", std::vector<std::uint8_t>{'x'});
    fs::create_directory(folder.Path() / "taken.png");
    // A 2 x 2 image with a one-colour palette and all four indices 0.
    const PaletteImage image{2, 2, {{1, 2, 3}}, std::vector<std::uint8_t>(4, 0)};

    AtomicFileCalls calls;
    if (GetParam().DiskFull) {
        // Mimics a failing write(2): sets errno and returns -1.
        calls.Write = [](int, const void*, std::size_t) -> std::ptrdiff_t {
            errno = ENOSPC;
            return -1;
        };
    }
    const std::string error = WritePngFileReplacing(folder.Path() / GetParam().Target, image, calls);
    EXPECT_NE(error.find(GetParam().ErrorPart), std::string::npos) << error;
    std::vector<std::string> names;
    // directory_iterator skips "." and ".." and lists in no fixed order, hence the sort.
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "taken.png"}));
    EXPECT_TRUE(fs::is_directory(folder.Path() / "taken.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PngPlacementFailures,
    testing::Values(PlacementCase{"MissingFolder", "missing/a.png", "No such file or directory"},
                    PlacementCase{"FolderIsARegularFile", "plain/a.png", "Not a directory"},
                    PlacementCase{"NameTakenByAFolder", "taken.png", "Is a directory"},
                    PlacementCase{"DiskFull", "a.png", "No space left on device", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A set, so comparisons ignore listing order.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A child that is killed and reaped whatever the test does, so a failed
// assertion never leaves it waiting.
class ChildProcess {
  public:
    // Takes over the pid; the destructor kills and reaps it unless Wait already reaped it.
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // pid_ is -1 after Wait, so a reaped child is not signalled again.
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The wait status once it has ended.
    int Wait() {
        int status = 0;
        // Retries only on EINTR; any other failure ends the loop with status still 0.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_;
};

// Ended by SIGTERM or SIGINT while the PNG is being written, the converter
// removes its temporary file and still ends by that signal. The child's write
// call tells the parent when the temporary file exists and then waits, so the
// signal always arrives at that point.
class EndedBySignal : public testing::TestWithParam<int> {};

// The child converts with a write hook that first reports through the pipe and then sleeps
// forever. The conversion thus stops inside the write, while the temporary file exists.
TEST_P(EndedBySignal, RemovesTheTemporaryFile) {
    const testkit::TemporaryFolder folder;
    const fs::path source = folder.Path() / "snap.bmp";
    const std::array<testkit::Colour, 2> colours{{{0, 0, 0}, {9, 9, 9}}};
    testkit::WriteFileBytes(source, testkit::EncodeBmp(testkit::StripesPicture(8, 8, colours),
                                                       testkit::BmpLayout::Rgb24BottomUp));
    int ready[2];
    // O_CLOEXEC keeps the pipe out of any program the child might exec.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Child branch: it keeps only the pipe's write end.
    if (pid == 0) {
        ::close(ready[0]);
        AtomicFileCalls calls;
        calls.Write = [&ready](int, const void*, std::size_t) -> std::ptrdiff_t {
            const char written = 'w';
            (void)!::write(ready[1], &written, 1);
            for (;;) {
                ::pause();
            }
        };
        std::ostringstream out;
        std::ostringstream err;
        const std::string path = source.string();
        const std::vector<std::string_view> arguments{"-quiet", "--", path};
        // The hook never returns, so RunConverter should only end by the signal. _exit(99) skips
        // atexit handlers and gtest teardown in the forked copy.
        RunConverter(arguments, out, err, calls);
        ::_exit(99);
    }
    // Wrapped before any ASSERT, so an early return still kills and reaps the child.
    ChildProcess child(pid);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(Listing(folder.Path()).size(), 2u);  // the source and the temporary file

    // The signal arrives while the child is paused inside the hooked write.
    ASSERT_EQ(::kill(child.Pid(), GetParam()), 0);
    const int status = child.Wait();

    EXPECT_TRUE(WIFSIGNALED(status));
    // Compares the terminating signal only when the child really died by one.
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, GetParam());
    EXPECT_EQ(Listing(folder.Path()), std::set<std::string>{"snap.bmp"});
}

// Names the two instances after the signal each sends.
INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::Values(SIGTERM, SIGINT), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
});

}  // namespace
}  // namespace orvalt
