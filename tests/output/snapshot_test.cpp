// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvalt {
namespace {

// The fixed day handed to the taker as Today and to SnapshotBitmapPath directly; every expected
// file name below carries it as 05032021, that is day, month, then the four-digit year.
const QDate SnapshotDay(2021, 3, 5);

// Generous: only a hung test waits this long.
constexpr int EventuallyMs = 20000;

// The main window's client area as drawn: the window grey with one light
// yellow box, as after a channel has been selected.
QImage ClientAreaPicture() {
    // The box spans x 192..232 and y 200..218, so it covers the point (200, 205) that later tests
    // read back. The point (5, 5) lies in the grey.
    QImage picture(769, 665, QImage::Format_RGB32);
    QPainter p(&picture);
    p.fillRect(picture.rect(), QColor(240, 240, 240));
    p.fillRect(QRect(192, 200, 41, 19), QColor(255, 255, 192));
    return picture;
}

// A converter that records its arguments one per line in args.txt and then
// behaves as the script tail says; $8 is the bitmap.
void WriteFakeConverter(const QString& folder, const QByteArray& tail) {
    // The script is named nconvert and placed in the given folder. That is the program folder for
    // most tests, or a folder put on PATH in the path lookup test.
    QFile script(folder + "/nconvert");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Shell built-ins only: some tests run it with an empty PATH.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${0%/*}/args.txt\"\n");
    // The tail comes after the line that records the arguments, so it decides only how the script
    // ends. The recording happens on every run.
    script.write(tail);
    script.close();
    // Without the owner execute bit the taker could not run the script, which is what the
    // NotExecutable start failure relies on.
    script.setPermissions(script.permissions() | QFile::ExeOwner);
}

// The converter's line that writes the PNG and removes the bitmap, as nconvert does.
const QByteArray MakesThePng = "png=\"${8%.bmp}.png\"; : > \"$png\"; /bin/rm \"$8\"\nexit 0\n";

// An unopenable file gives an empty list, so a converter that never ran compares as no arguments.
// Empty parts are skipped, so the trailing newline adds no entry.
QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class SnapshotTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary program folder. The images folder name holds a blank, so
    // the tests can check that the path still reaches the converter as one argument.
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        images = program.path() + "/snap shots/";
        ASSERT_TRUE(QDir().mkpath(images));
        // No converter may be found on PATH unless a test puts one there.
        qputenv("PATH", program.path().toLocal8Bit() + "/empty-path");
    }

    // Today always returns SnapshotDay, so names never depend on the clock. ProgramFolder is where
    // WriteFakeConverter puts nconvert.
    SnapshotSettings Settings(const QString& imagePath) const {
        SnapshotSettings settings;
        settings.ImagePath = imagePath;
        settings.ProgramFolder = program.path();
        settings.Today = [] { return SnapshotDay; };
        return settings;
    }

    // Takes a snapshot and returns every status text up to the converter's verdict.
    QStringList Snap(SnapshotTaker& taker, int expectedStatuses, SnapshotResult* result = nullptr) {
        // The spy is attached before TakeSnapshot, so a status sent during the call itself is
        // counted along with the later verdict.
        QSignalSpy spy(&taker, &SnapshotTaker::StatusChanged);
        const SnapshotResult taken = taker.TakeSnapshot(ClientAreaPicture());
        if (result != nullptr) *result = taken;
        // spy.wait runs the event loop until the next emission or the timeout. On a timeout it
        // returns false and the loop ends, so a missing status yields a shorter list rather than a
        // hang.
        while (spy.count() < expectedStatuses && spy.wait(EventuallyMs)) {
        }
        QStringList texts;
        // The first signal argument of each recorded emission is the status text.
        for (const auto& args : spy) texts << args.at(0).toString();
        return texts;
    }

    // Removed with the fixture, together with nconvert, args.txt and every snapshot written below
    // it.
    QTemporaryDir program;
    QString images;
};

// What is at a candidate name makes it taken, whatever it is.
struct TakenName {
    const char* name;
    const char* entry;  // below the image folder
    // Which kind of entry the test creates at entry.
    enum { File, Folder, DanglingLink } kind;
};

// Failure messages and test names show the row's name.
void PrintTo(const TakenName& row, std::ostream* os) { *os << row.name; }

class SnapshotNames : public ::testing::TestWithParam<TakenName> {};

// Whatever sits at the plain bitmap name or its .png sibling, the plain name counts as taken and
// _2 is expected. This holds even for a link whose target does not exist.
TEST_P(SnapshotNames, AnythingAtACandidateNameTakesIt) {
    QTemporaryDir dir;
    const QString prefix = dir.path() + "/";
    const QString entry = prefix + GetParam().entry;
    switch (GetParam().kind) {
        case TakenName::File:
            ASSERT_TRUE(QFile(entry).open(QIODevice::WriteOnly));
            break;
        case TakenName::Folder:
            ASSERT_TRUE(QDir().mkpath(entry));
            break;
        case TakenName::DanglingLink:
            // symlink returns 0 on success. The relative target "nowhere" is never created, so the
            // link dangles.
            ASSERT_EQ(::symlink("nowhere", QFile::encodeName(entry).constData()), 0);
            break;
    }
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), prefix + "orvalt_05032021_2.bmp");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SnapshotNames,
    ::testing::Values(TakenName{"BitmapFile", "orvalt_05032021.bmp", TakenName::File},
                      TakenName{"PngFileOfAConvertedBitmap", "orvalt_05032021.png", TakenName::File},
                      TakenName{"FolderAtBitmapName", "orvalt_05032021.bmp", TakenName::Folder},
                      TakenName{"DanglingLinkAtBitmapName", "orvalt_05032021.bmp", TakenName::DanglingLink},
                      TakenName{"DanglingLinkAtPngName", "orvalt_05032021.png", TakenName::DanglingLink}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call in an empty folder gets the name without a number. After that, any number whose
// .bmp or .png exists is skipped: with the plain .bmp and _2.png present, _3 is the first free
// name.
TEST(SnapshotNamesCount, FreeNameKeepsThePlainNameLaterOnesCountOn) {
    QTemporaryDir dir;
    const QString prefix = dir.path() + "/";
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), prefix + "orvalt_05032021.bmp");
    QFile(prefix + "orvalt_05032021.bmp").open(QIODevice::WriteOnly);
    QFile(prefix + "orvalt_05032021_2.png").open(QIODevice::WriteOnly);
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), prefix + "orvalt_05032021_3.bmp");
}

// The fake converter writes the PNG and removes the bitmap, as a successful run does.
TEST_F(SnapshotTest, WritesThePictureAndReportsTheConversion) {
    WriteFakeConverter(program.path(), MakesThePng);
    SnapshotTaker taker(Settings(images));
    const QString bmp = images + "orvalt_05032021.bmp";
    const QString png = images + "orvalt_05032021.png";

    SnapshotResult result;
    const QStringList statuses = Snap(taker, 2, &result);

    // First the synchronous "saved" line for the bitmap, then the converter's verdict naming the
    // PNG with the same stem.
    EXPECT_EQ(statuses, QStringList({bmp + " saved", png + " converted and saved"}));
    EXPECT_EQ(result.Converter, ConverterStart::Started);
    EXPECT_EQ(result.BitmapPath, bmp);
    // The path holds a blank and still arrives as one argument, after "--".
    EXPECT_EQ(ReadLines(program.path() + "/args.txt"),
              QStringList({"-out", "png", "-colors", "256", "-quiet", "-D", "--", bmp}));
}

// The real converter, with an image path relative to the working folder that
// begins with "-": without "--" it would take the bitmap for an option.
TEST_F(SnapshotTest, ImagePathBeginningWithADashIsConverted) {
    // Links the converter named by ORVALT_NCONVERT_PATH into the program folder, so the taker
    // finds it there.
    ASSERT_EQ(::symlink(ORVALT_NCONVERT_PATH, QFile::encodeName(program.path() + "/nconvert").constData()),
              0);
    const QString previous = QDir::currentPath();
    // The relative image path resolves against the working folder, which is switched to the
    // temporary folder. It is restored before the expectations.
    ASSERT_TRUE(QDir::setCurrent(program.path()));
    ASSERT_TRUE(QDir().mkpath("-snaps"));
    SnapshotTaker taker(Settings("-snaps/"));

    const QStringList statuses = Snap(taker, 2);

    QDir::setCurrent(previous);
    EXPECT_EQ(statuses, QStringList({"-snaps/orvalt_05032021.bmp saved",
                                     "-snaps/orvalt_05032021.png converted and saved"}));
    // After a successful conversion the bitmap is gone and only the PNG remains.
    EXPECT_FALSE(QFile::exists(program.path() + "/-snaps/orvalt_05032021.bmp"));
    // A pixel inside the yellow box keeps its colour through the conversion to 256 colours.
    EXPECT_EQ(QImage(program.path() + "/-snaps/orvalt_05032021.png").pixelColor(200, 205),
              QColor(255, 255, 192));
}

TEST_F(SnapshotTest, BitmapIsA24BitPictureOfTheWindow) {
    WriteFakeConverter(program.path(), "exit 0\n");  // leaves the bitmap in place
    SnapshotTaker taker(Settings(images));
    Snap(taker, 2);

    const QString bmp = images + "orvalt_05032021.bmp";
    QFile raw(bmp);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // In a BMP the 14-byte file header is followed by the info header, whose bits-per-pixel field
    // starts at byte 28. A count of 24 fits in that first byte.
    const QByteArray header = raw.read(30);
    EXPECT_EQ(header.left(2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(header[28]), 24u);  // bits per pixel

    const QImage image(bmp);
    // The size matches ClientAreaPicture, so the bitmap is the picture unscaled.
    ASSERT_EQ(image.size(), QSize(769, 665));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(240, 240, 240));
    EXPECT_EQ(image.pixelColor(200, 205), QColor(255, 255, 192));
}

// For a null image TakeSnapshot returns at once: no file, no converter and no status signal.
TEST_F(SnapshotTest, NullPictureSavesAndTellsNothing) {
    WriteFakeConverter(program.path(), "exit 0\n");
    SnapshotTaker taker(Settings(images));
    QSignalSpy spy(&taker, &SnapshotTaker::StatusChanged);
    const SnapshotResult result = taker.TakeSnapshot(QImage());
    EXPECT_FALSE(result.Saved);
    EXPECT_EQ(result.Converter, ConverterStart::NotTried);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(QDir(images).isEmpty());
}

// The fake converter leaves the first bitmap in place, so the second snapshot of the day finds the
// plain name taken and gets _2.
TEST_F(SnapshotTest, ASecondSnapshotOfTheDayKeepsTheFirst) {
    WriteFakeConverter(program.path(), "exit 0\n");
    SnapshotTaker taker(Settings(images));
    Snap(taker, 2);
    const QStringList second = Snap(taker, 2);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.first(), images + "orvalt_05032021_2.bmp saved");
    EXPECT_TRUE(QFile::exists(images + "orvalt_05032021.bmp"));
}

// The taker is destroyed after the "saved" status while the script still sleeps. The file "done",
// polled for up to EventuallyMs in 100 ms steps, shows the child ran to its end anyway.
TEST_F(SnapshotTest, ConversionGoesOnAfterTheTakerIsGone) {
    WriteFakeConverter(program.path(), "/bin/sleep 0.3; : > \"${0%/*}/done\"\n");
    {
        SnapshotTaker taker(Settings(images));
        Snap(taker, 1);
    }
    for (int i = 0; i < EventuallyMs / 100 && !QFile::exists(program.path() + "/done"); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(program.path() + "/done"));
}

// The child's standard streams: no input, output thrown away, error output
// into the program's pipe; none of them the terminal the program runs in.
TEST_F(SnapshotTest, ConverterStreamsStayAwayFromTheTerminal) {
    // The script reads the targets of its own descriptors 0, 1 and 2 through /proc. readlink gives
    // "pipe:[inode]" for a pipe.
    WriteFakeConverter(program.path(),
                       "s0=$(/bin/readlink /proc/$$/fd/0); s1=$(/bin/readlink /proc/$$/fd/1)\n"
                       "s2=$(/bin/readlink /proc/$$/fd/2)\n"
                       "printf '%s\\n' \"$s0\" \"$s1\" \"$s2\" > \"${0%/*}/streams.txt\"\n"
                       "exit 0\n");
    SnapshotTaker taker(Settings(images));
    Snap(taker, 2);
    const QStringList streams = ReadLines(program.path() + "/streams.txt");
    ASSERT_EQ(streams.size(), 3);
    EXPECT_EQ(streams[0], "/dev/null");
    EXPECT_EQ(streams[1], "/dev/null");
    EXPECT_TRUE(streams[2].startsWith("pipe:")) << streams[2].toStdString();
}

struct ConverterOutcome {
    const char* name;
    QByteArray scriptTail;
    const char* reason;  // what the status line names after "could not be made"
};

void PrintTo(const ConverterOutcome& outcome, std::ostream* os) { *os << outcome.name; }

class FailedConversion : public SnapshotTest, public ::testing::WithParamInterface<ConverterOutcome> {};

// However the converter fails, the second status says the PNG could not be made, adds a reason
// when one is known, and names the bitmap as kept.
TEST_P(FailedConversion, SaysThePngWasNotMadeAndKeepsTheBitmap) {
    WriteFakeConverter(program.path(), GetParam().scriptTail);
    SnapshotTaker taker(Settings(images));
    const QString bmp = images + "orvalt_05032021.bmp";

    const QStringList statuses = Snap(taker, 2);

    // Asserted first so that statuses[1] is in range.
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[1],
              images + "orvalt_05032021.png could not be made" + GetParam().reason + "; " + bmp + " kept");
    EXPECT_TRUE(QFile::exists(bmp));
}

// An exit code of 0 alone does not count as success: without a PNG the verdict is failure. Only
// the first line of error output becomes the reason, and output without a line end still counts
// when the child is killed.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, FailedConversion,
    ::testing::Values(ConverterOutcome{"ExitsZeroWithoutWritingAPng", "exit 0\n", ""},
                      ConverterOutcome{"ExitsWithAnError", "exit 3\n", ""},
                      ConverterOutcome{"IsKilled", "kill -9 $$\n", ""},
                      ConverterOutcome{"SaysWhyOnItsErrorOutput",
                                       "echo 'nconvert: x.bmp: truncated BMP pixel data' >&2\n"
                                       "echo 'a second line' >&2\nexit 1\n",
                                       ": nconvert: x.bmp: truncated BMP pixel data"},
                      ConverterOutcome{"KilledAfterAMessageWithoutLineEnd",
                                       "printf 'out of memory' >&2; kill -9 $$\n", ": out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program folder holds no nconvert here, and PATH names only bin. The eight recorded arguments
// show the script from bin was run.
TEST_F(SnapshotTest, ConverterIsFoundOnThePathWhenTheProgramFolderHasNone) {
    QTemporaryDir bin;
    WriteFakeConverter(bin.path(), "exit 0\n");
    qputenv("PATH", bin.path().toLocal8Bit());
    SnapshotTaker taker(Settings(images));
    Snap(taker, 2);
    EXPECT_EQ(ReadLines(bin.path() + "/args.txt").size(), 8);
}

// Why the converter did not start: not there at all, or there but refused by
// exec. Root may run any file with an execute bit, not one without any.
struct StartFailure {
    const char* name;
    // An empty content means no file is written, so nothing named nconvert exists.
    QByteArray content;  // of the program folder's nconvert; empty: none
    QFile::Permissions permissions;
    ConverterStart outcome;
    // The exec error text expected in SnapshotResult::StartError; it is empty when nothing was
    // found.
    const char* reason;
};

void PrintTo(const StartFailure& row, std::ostream* os) { *os << row.name; }

class ConverterStartFailure : public SnapshotTest, public ::testing::WithParamInterface<StartFailure> {};

// Start failures come back in the SnapshotResult of TakeSnapshot itself. Only the "saved" status
// is expected and the bitmap stays.
TEST_P(ConverterStartFailure, NamesTheReasonAndKeepsTheBitmap) {
    const StartFailure& row = GetParam();
    if (!row.content.isEmpty()) {
        QFile file(program.path() + "/nconvert");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.content);
        file.close();
        // Permissions are set exactly, so ReadWrite rows lack every execute bit whatever the
        // umask.
        ASSERT_TRUE(file.setPermissions(row.permissions));
    }
    SnapshotTaker taker(Settings(images));
    SnapshotResult result;

    const QStringList statuses = Snap(taker, 1, &result);

    EXPECT_EQ(result.Converter, row.outcome);
    EXPECT_EQ(result.StartError, row.reason);
    // With no file there is no converter path to compare.
    if (!row.content.isEmpty()) {
        EXPECT_EQ(result.ConverterProgram, program.path() + "/nconvert");
    }
    EXPECT_EQ(statuses, QStringList({images + "orvalt_05032021.bmp saved"}));
    EXPECT_TRUE(QFile::exists(images + "orvalt_05032021.bmp"));
}

constexpr QFile::Permissions ReadWrite = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions Executable = ReadWrite | QFile::ExeOwner;

// A missing interpreter makes exec fail with "No such file or directory" even though nconvert
// exists, so the outcome is NotRunnable and not NotFound.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, ConverterStartFailure,
    ::testing::Values(StartFailure{"NoConverter", "", ReadWrite, ConverterStart::NotFound, ""},
                      StartFailure{"NotExecutable", "#!/bin/sh\nexit 0\n", ReadWrite,
                                   ConverterStart::NotRunnable, "Permission denied"},
                      StartFailure{"ScriptWithoutInterpreterLine", "exit 0\n", Executable,
                                   ConverterStart::NotRunnable, "Exec format error"},
                      StartFailure{"BrokenProgramFile",
                                   QByteArray("\x7f"
                                              "ELF\x02\x01\x01",
                                              7) +
                                       QByteArray(120, '\0'),
                                   Executable, ConverterStart::NotRunnable, "Exec format error"},
                      StartFailure{"InterpreterMissing", "#!/no/such/shell\nexit 0\n", Executable,
                                   ConverterStart::NotRunnable, "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without pidfd_open the child is still watched, so its true verdict arrives
// (reaping is shown with the process itself).
class WithoutPidFd : public SnapshotTest, public ::testing::WithParamInterface<int> {};

TEST_P(WithoutPidFd, ConvertedPngIsReportedAsMade) {
    WriteFakeConverter(program.path(), MakesThePng);
    SnapshotSettings settings = Settings(images);
    const int error = GetParam();
    // Sets errno and returns -1, as a failing system call does.
    settings.PidFdOpen = [error](pid_t) {
        errno = error;
        return -1;
    };
    SnapshotTaker taker(settings);

    const QStringList statuses = Snap(taker, 2);

    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[1], images + "orvalt_05032021.png converted and saved");
}

// Test names for the two errno values.
INSTANTIATE_TEST_SUITE_P(Snapshot, WithoutPidFd, ::testing::Values(ENOSYS, EPERM), [](const auto& info) {
    return std::string(info.param == ENOSYS ? "Enosys" : "Eperm");
});

// The status line tells of a conversion that takes long, and still gives the
// verdict once it ends. The converter waits for the test's word, not a time.
TEST_F(SnapshotTest, LongConversionIsToldOnTheStatusLine) {
    // The loop holds the converter until the test creates "go", so the conversion lasts exactly as
    // long as the test needs.
    WriteFakeConverter(program.path(),
                       "while [ ! -e \"${0%/*}/go\" ]; do /bin/sleep 0.05; done\n" + MakesThePng);
    SnapshotSettings settings = Settings(images);
    // With a 1 ms threshold the slow notice is the second status. The running time is given in
    // seconds, so 1 ms reads "0.001 s".
    settings.SlowConversionAfter = std::chrono::milliseconds(1);
    SnapshotTaker taker(settings);
    const QString png = images + "orvalt_05032021.png";

    const QStringList statuses = Snap(taker, 2);
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[1], png + " is still being made: the converter has been running for 0.001 s");

    // A fresh spy, so its first entry is the verdict sent after "go" appears.
    QSignalSpy verdict(&taker, &SnapshotTaker::StatusChanged);
    QFile(program.path() + "/go").open(QIODevice::WriteOnly);
    ASSERT_TRUE(verdict.wait(EventuallyMs));
    EXPECT_EQ(verdict.at(0).at(0).toString(), png + " converted and saved");
}

struct UnwritableTarget {
    const char* name;
    const char* imagePathBelowProgram;  // the image path, relative to the program folder
    // Part of the system error text expected in the status, compared without regard to case.
    const char* reasonPart;
};

void PrintTo(const UnwritableTarget& target, std::ostream* os) { *os << target.name; }

class UnwritableSnapshot : public SnapshotTest, public ::testing::WithParamInterface<UnwritableTarget> {};

// Saving fails, so exactly one status gives the reason. A missing args.txt shows the converter was
// never run.
TEST_P(UnwritableSnapshot, SaysWhyAndStartsNoConverter) {
    WriteFakeConverter(program.path(), "exit 0\n");
    // An image path through this regular file makes saving fail with "not a directory".
    QFile(program.path() + "/plainfile").open(QIODevice::WriteOnly);
    SnapshotTaker taker(Settings(program.path() + "/" + GetParam().imagePathBelowProgram));
    SnapshotResult result;

    const QStringList statuses = Snap(taker, 1, &result);

    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses[0].contains(" could not be saved: ")) << statuses[0].toStdString();
    EXPECT_TRUE(statuses[0].contains(GetParam().reasonPart, Qt::CaseInsensitive))
        << statuses[0].toStdString();
    EXPECT_EQ(result.Converter, ConverterStart::NotTried);
    EXPECT_FALSE(QFile::exists(program.path() + "/args.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Snapshot, UnwritableSnapshot,
    ::testing::Values(UnwritableTarget{"MissingFolder", "no/such/folder/", "no such file"},
                      UnwritableTarget{"PathThroughARegularFile", "plainfile/", "not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvalt

int main(int argc, char** argv) {
    // Test listing at build time runs without a display too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the tests, since QSignalSpy::wait runs its event loop.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
