/*
 * Checks SnapshotTaker, which grabs a widget into a 24-bit bitmap named after the day and reports
 * "saved" through StatusChanged. It then starts an external converter, whose verdict arrives as a
 * second status. The fixture fixes the day through an injected clock, empties PATH so only a
 * converter written by a test can be found, and shows a fake client area to be captured. Fake
 * converters are shell scripts that log their arguments and then succeed, fail or are killed, so
 * tests can check the argument list, failure texts, PATH lookup, and that conversion outlives the
 * taker. The naming helpers SnapshotBitmapPath and PngPathFor are tested on their own.
 */
#include "snapshot.h"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvalt {
namespace {

// Every taker gets this day from its clock, which is why each expected name carries the 05032021
// part.
const QDate SnapshotDay(2021, 3, 5);

// Stands in for the main window's client area: the window grey with one
// light yellow box, as after a channel has been selected.
class FakeClientArea : public QWidget {
  public:
    // This size must match the QSize(769, 665) that the bitmap test expects from the captured
    // image.
    FakeClientArea() { resize(769, 665); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(240, 240, 240));
        // The box spans x 192 to 232 and y 200 to 218, so pixel (200, 205) reads yellow while (5,
        // 5) stays grey.
        p.fillRect(QRect(192, 200, 41, 19), QColor(255, 255, 192));
    }
};

// A converter that records its arguments one per line in args.txt and then
// behaves as the script tail says.
void WriteFakeConverter(const QString& folder, const QByteArray& tail) {
    // The taker is given program.path() as its program folder, so a script placed here is found
    // before any PATH lookup.
    QFile script(folder + "/nconvert");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Shell built-ins only: some tests run it with an empty PATH.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${0%/*}/args.txt\"\n");
    script.write(tail);
    script.close();
    // Without the owner execute bit the script could not be started, and every test would see a
    // missing converter.
    script.setPermissions(script.permissions() | QFile::ExeOwner);
}

// Returns an empty list when the file is absent, which is how tests notice that the converter
// never ran. SkipEmptyParts drops the empty piece after the final newline.
QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class SnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        // The blank in "snap shots" checks that the bitmap path reaches the converter as a single
        // argument.
        images = program.path() + "/snap shots/";
        ASSERT_TRUE(QDir().mkpath(images));
        // No converter may be found on PATH unless a test puts one there.
        qputenv("PATH", program.path().toLocal8Bit() + "/empty-path");
        area.show();
    }

    SnapshotTaker MakeTaker(const QString& imagePath) {
        // The clock lambda always returns SnapshotDay, so the file names do not depend on when the
        // test runs.
        return SnapshotTaker(&area, imagePath, program.path(), [] { return SnapshotDay; });
    }

    // Takes a snapshot and returns every status text up to the converter's verdict.
    QStringList Snap(SnapshotTaker& taker, int expectedStatuses) {
        QSignalSpy spy(&taker, &SnapshotTaker::StatusChanged);
        taker.TakeSnapshot();
        // The loop stops once the expected count has arrived, or when one 5-second wait passes
        // with no new signal. A missing status therefore shows up as a shorter list instead of a
        // hang.
        while (spy.count() < expectedStatuses && spy.wait(5000)) {
        }
        QStringList texts;
        for (const auto& args : spy) texts << args.at(0).toString();
        return texts;
    }

    QTemporaryDir program;
    QString images;
    FakeClientArea area;
};

TEST(SnapshotNames, FirstOfTheDayKeepsThePlainNameLaterOnesCountOn) {
    QTemporaryDir dir;
    const QString prefix = dir.path() + "/";
    const QString first = prefix + "orvalt_05032021.bmp";
    // When nothing exists yet for the day, the plain name is used.
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), first);

    QFile(first).open(QIODevice::WriteOnly);
    // An existing bitmap with the plain name pushes the counter to _2.
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), prefix + "orvalt_05032021_2.bmp");

    QFile::remove(first);
    QFile(prefix + "orvalt_05032021.png").open(QIODevice::WriteOnly);  // converted, bitmap gone
    // A PNG with the plain name also marks the slot as taken, so a name is not reused after the
    // converter deletes its bitmap.
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), prefix + "orvalt_05032021_2.bmp");

    QFile(prefix + "orvalt_05032021_2.png").open(QIODevice::WriteOnly);
    // Both the plain slot and _2 are taken through their PNGs, so the next name is _3.
    EXPECT_EQ(SnapshotBitmapPath(prefix, SnapshotDay), prefix + "orvalt_05032021_3.bmp");
}

TEST(SnapshotNames, OnlyTheExtensionBecomesPng) {
    // "bmp" inside the folder names, and the case of those folders, stay as they are.
    EXPECT_EQ(PngPathFor("/data/bmp/orvalt_05032021.bmp"), "/data/bmp/orvalt_05032021.png");
    EXPECT_EQ(PngPathFor("/data/BMP/orvalt_05032021_2.bmp"), "/data/BMP/orvalt_05032021_2.png");
}

TEST_F(SnapshotTest, WritesTheClientAreaAndReportsTheConversion) {
    // $7 is the bitmap path, which follows the six option arguments. The script creates an empty
    // PNG with the same stem and removes the bitmap, as a successful conversion would.
    WriteFakeConverter(program.path(), "png=\"${7%.bmp}.png\"; : > \"$png\"; /bin/rm \"$7\"\nexit 0\n");
    SnapshotTaker taker = MakeTaker(images);
    const QString bmp = images + "orvalt_05032021.bmp";
    const QString png = images + "orvalt_05032021.png";

    const QStringList statuses = Snap(taker, 2);

    EXPECT_EQ(statuses, QStringList({bmp + " saved", png + " converted and saved"}));
    // The path holds a blank and still arrives as one argument.
    EXPECT_EQ(ReadLines(program.path() + "/args.txt"),
              QStringList({"-out", "png", "-colors", "256", "-quiet", "-D", bmp}));
}

TEST_F(SnapshotTest, BitmapIsA24BitPictureOfTheWindow) {
    WriteFakeConverter(program.path(), "exit 0\n");  // leaves the bitmap in place
    SnapshotTaker taker = MakeTaker(images);
    Snap(taker, 2);

    const QString bmp = images + "orvalt_05032021.bmp";
    QFile raw(bmp);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray header = raw.read(30);
    EXPECT_EQ(header.left(2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(header[28]), 24u);  // bits per pixel

    const QImage image(bmp);
    ASSERT_EQ(image.size(), QSize(769, 665));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(240, 240, 240));
    EXPECT_EQ(image.pixelColor(200, 205), QColor(255, 255, 192));
    // Buffer() still holds the captured image after it has been written to disk.
    EXPECT_EQ(taker.Buffer().size(), QSize(769, 665));
}

TEST_F(SnapshotTest, ASecondSnapshotOfTheDayKeepsTheFirst) {
    WriteFakeConverter(program.path(), "exit 0\n");
    SnapshotTaker taker = MakeTaker(images);
    Snap(taker, 2);
    // A second snapshot on the same day must take the _2 name and leave the first bitmap
    // untouched.
    const QStringList second = Snap(taker, 2);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.first(), images + "orvalt_05032021_2.bmp saved");
    EXPECT_TRUE(QFile::exists(images + "orvalt_05032021.bmp"));
}

TEST_F(SnapshotTest, ConversionGoesOnAfterTheWindowIsGone) {
    // The script sleeps before touching "done", so it is still running when the taker is
    // destroyed.
    WriteFakeConverter(program.path(), "/bin/sleep 0.3; : > \"${0%/*}/done\"\n");
    {
        SnapshotTaker taker = MakeTaker(images);
        // Only the "saved" status is awaited. The taker then leaves scope while the converter
        // sleeps.
        Snap(taker, 1);
    }
    // Polls for at most 50 × 100 ms, which is 5 seconds.
    for (int i = 0; i < 50 && !QFile::exists(program.path() + "/done"); ++i) QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(program.path() + "/done"));
}

// The name labels the test instance, and scriptTail is appended after the argument-logging line.
struct ConverterOutcome {
    const char* name;
    QByteArray scriptTail;
};

void PrintTo(const ConverterOutcome& outcome, std::ostream* os) { *os << outcome.name; }

class FailedConversion : public SnapshotTest, public ::testing::WithParamInterface<ConverterOutcome> {};

TEST_P(FailedConversion, SaysThePngWasNotMadeAndKeepsTheBitmap) {
    WriteFakeConverter(program.path(), GetParam().scriptTail);
    SnapshotTaker taker = MakeTaker(images);
    const QString bmp = images + "orvalt_05032021.bmp";

    const QStringList statuses = Snap(taker, 2);

    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[1], images + "orvalt_05032021.png could not be made; " + bmp + " kept");
    EXPECT_TRUE(QFile::exists(bmp));
}

// A clean exit with no PNG written, a non-zero exit, and death by signal must all produce the same
// "could not be made" text.
INSTANTIATE_TEST_SUITE_P(Snapshot, FailedConversion,
                         ::testing::Values(ConverterOutcome{"ExitsZeroWithoutWritingAPng", "exit 0\n"},
                                           ConverterOutcome{"ExitsWithAnError", "exit 3\n"},
                                           ConverterOutcome{"IsKilled", "kill -9 $$\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotTest, ConverterIsFoundOnThePathWhenTheProgramFolderHasNone) {
    QTemporaryDir bin;
    WriteFakeConverter(bin.path(), "exit 0\n");
    // PATH is replaced by this folder alone, and the program folder holds no script, so PATH is
    // the only place the converter can be found.
    qputenv("PATH", bin.path().toLocal8Bit());
    SnapshotTaker taker = MakeTaker(images);
    Snap(taker, 2);
    // Seven lines mean the converter found on PATH received the full argument list.
    EXPECT_EQ(ReadLines(bin.path() + "/args.txt").size(), 7);
}

TEST_F(SnapshotTest, MissingConverterShowsTheMessageAndKeepsTheBitmap) {
    SnapshotTaker taker = MakeTaker(images);
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // A zero-delay timer only fires once an event loop runs. Here that is the loop of the modal
    // box raised during TakeSnapshot. The lambda records the box and accepts it so the snapshot
    // can finish. A failed ASSERT inside it only leaves the lambda.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->accept();
    });

    // With no converter to run, "saved" is the only status expected.
    const QStringList statuses = Snap(taker, 1);

    EXPECT_EQ(text, "nconvert.exe not found");
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(statuses, QStringList({images + "orvalt_05032021.bmp saved"}));
    EXPECT_TRUE(QFile::exists(images + "orvalt_05032021.bmp"));
}

struct UnwritableTarget {
    const char* name;
    const char* imagePathBelowProgram;  // the image path, relative to the program folder
    const char* reasonPart;
};

void PrintTo(const UnwritableTarget& target, std::ostream* os) { *os << target.name; }

class UnwritableSnapshot : public SnapshotTest, public ::testing::WithParamInterface<UnwritableTarget> {};

TEST_P(UnwritableSnapshot, SaysWhyAndStartsNoConverter) {
    WriteFakeConverter(program.path(), "exit 0\n");
    // Creates a regular file so that an image path going through it fails with "not a directory".
    QFile(program.path() + "/plainfile").open(QIODevice::WriteOnly);
    SnapshotTaker taker = MakeTaker(program.path() + "/" + GetParam().imagePathBelowProgram);

    const QStringList statuses = Snap(taker, 1);

    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses[0].contains(" could not be saved: ")) << statuses[0].toStdString();
    EXPECT_TRUE(statuses[0].contains(GetParam().reasonPart, Qt::CaseInsensitive))
        << statuses[0].toStdString();
    // If args.txt is missing, the converter was never started.
    EXPECT_FALSE(QFile::exists(program.path() + "/args.txt"));
}

// The reason texts are matched case-insensitively against the system error message that follows "
// could not be saved: ".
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
    // The QApplication is created before the tests run, because the fixture builds and shows
    // widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
