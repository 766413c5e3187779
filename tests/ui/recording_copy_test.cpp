// SPDX-License-Identifier: GPL-3.0-or-later
// Copying a recording off the GUI thread: the exact text of a synthesized
// record, cancelling through the progress dialog, a second copy refused, a
// recording cut short, the messages for files that are no recording, and
// telling recordings from logs.
#include "recording_copy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>

#include "copy_format.h"
#include "synth.h"
#include "wait_until.h"

namespace orvalt {
namespace {

namespace synth = audio::synth;

// Bounds only against a hang; a copy of a minute of sound takes about a second.
constexpr int CopyWaitMs = 120000;

// Looks among the top-level widgets for a visible one named RecordingProgress. A null return
// therefore means no progress dialog is showing, so the tests use this both to reach the dialog
// and to check that it has closed. qobject_cast also gives null if that widget is no
// QProgressDialog.
QProgressDialog* ProgressDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("RecordingProgress") && widget->isVisible()) {
            return qobject_cast<QProgressDialog*>(widget);
        }
    }
    return nullptr;
}

// Each test gets its own temporary folder, the same record (from the fixed seed below) and an
// unparented window that serves as the progress dialog's parent.
class RecordingCopyTest : public ::testing::Test {
  protected:
    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

    // A record at 30 WPM, 8 kHz, +10 dB, starting 1.5 s in, then pauseSeconds of silence.
    QString WriteRecord(const QString& name, double pauseSeconds) {
        // The keying's other settings keep the synth's defaults, among them the SampleRate the
        // file is written at.
        synth::Keying keying;
        keying.Wpm = 30.0;
        keying.SnrDb = 10.0;
        keying.WithNoise = pauseSeconds < 10.0;  // a long tail needs no noise, only length
        // One piece, the grouped record followed by pauseSeconds of silence, after 1.5 s of
        // lead-in. It is written as 16-bit WAV at the keying's sample rate.
        const auto tx = synth::Synthesize({{audio::GroupedRecord(record_), pauseSeconds}}, 1.5, keying);
        const QString path = Path(name);
        // WriteAudio gives an empty string on success and otherwise the error text, which this
        // check then shows.
        EXPECT_EQ(
            synth::WriteAudio(path.toStdString(), tx.Samples, keying.SampleRate, synth::FileKind::Wav16), "");
        return path;
    }

    QTemporaryDir dir_;
    // Seed 7 makes the record the same in every run, so each test can build its expected text from
    // record_ itself.
    std::string record_ = [] {
        std::mt19937_64 rng(7);
        return synth::RandomRecord(rng);
    }();
    QWidget window_;
};

TEST_F(RecordingCopyTest, CopiesTheRecordToItsTextWithTheStartFromTheFileName) {
    // A 2 s pause keeps the file short and, being under 10 s, noisy.
    const QString path = WriteRecord(QStringLiteral("satnogs_9876_2024-05-01T10-12-30.wav"), 2.0);
    RecordingCopy copy;
    QSignalSpy copied(&copy, &RecordingCopy::Copied);
    QSignalSpy failed(&copy, &RecordingCopy::Failed);
    QSignalSpy cancelled(&copy, &RecordingCopy::Cancelled);
    window_.show();

    copy.Start(path, &window_);
    QProgressDialog* dialog = ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    // The label names the file alone, not its folder, and ends with an ellipsis character.
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Copying satnogs_9876_2024-05-01T10-12-30.wav\u2026"));
    // The dialog may block its window but never the whole application.
    EXPECT_NE(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_NE(dialog->findChild<QPushButton*>(), nullptr);

    // Start returns at once, and the spy's wait runs the event loop so the signal from the copy
    // can arrive.
    ASSERT_TRUE(copied.wait(CopyWaitMs));
    ASSERT_EQ(copied.size(), 1);
    // The start time is the file name's 10-12-30 moved on by where the record begins, 1.5 s in, so
    // it reads 10:12:31. It is followed by the record in its groups and a newline.
    const std::string expected = "2024-05-01T10:12:31Z\n" + audio::GroupedRecord(record_) + "\n";
    const auto outcome = copied.at(0).at(0).value<session::RecordingOutcome>();
    EXPECT_EQ(outcome.Text, expected);
    EXPECT_EQ(outcome.Name, "satnogs_9876_2024-05-01T10-12-30.wav");
    EXPECT_EQ(outcome.Records.size(), 1U);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(cancelled.size(), 0);
    // By the time Copied has arrived, the dialog is already hidden and the copy no longer counts
    // as running.
    EXPECT_EQ(ProgressDialog(), nullptr);
    EXPECT_FALSE(copy.IsRunning());
}

// The records before the cut are copied, and the status line is told the rest is missing.
TEST_F(RecordingCopyTest, CutShortRecordingGivesItsRecordThenSaysItWasCut) {
    // The record is followed by a 6 s pause. Cutting 3 s off the end below leaves the record
    // whole, while the WAV header, copied unchanged, still announces the full length.
    const QString whole = WriteRecord(QStringLiteral("whole.wav"), 6.0);
    const QString cut = Path(QStringLiteral("satnogs_9876_2024-05-01T10-12-30.wav"));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 3 s of 16-bit samples at 8 kHz off the end of the pause.
    out.write(bytes.left(bytes.size() - 3 * 8000 * 2));
    out.close();

    RecordingCopy copy;
    QSignalSpy copied(&copy, &RecordingCopy::Copied);
    QSignalSpy failed(&copy, &RecordingCopy::Failed);
    copy.Start(cut, &window_);
    // A cut recording still gives Copied with what was read, and also Failed with the reason, so
    // both spies are checked.
    ASSERT_TRUE(copied.wait(CopyWaitMs));
    ASSERT_EQ(copied.size(), 1);
    const std::string expected = "2024-05-01T10:12:31Z\n" + audio::GroupedRecord(record_) + "\n";
    EXPECT_EQ(copied.at(0).at(0).value<session::RecordingOutcome>().Text, expected);
    EXPECT_EQ(copied.at(0).at(0).value<session::RecordingOutcome>().Records.size(), 1U);
    ASSERT_EQ(failed.size(), 1);
    const QString message = failed.at(0).at(0).toString();
    // Only the start and end of the message are fixed; the seconds of sound between them depend on
    // where the cut falls.
    EXPECT_TRUE(message.startsWith(QStringLiteral("satnogs_9876_2024-05-01T10-12-30.wav: cut short after ")))
        << message.toStdString();
    EXPECT_TRUE(
        message.endsWith(QStringLiteral(" s of sound: the file ends before the sound its header announces. "
                                        "The records before the cut were copied.")))
        << message.toStdString();
}

TEST_F(RecordingCopyTest, CancelInTheDialogEndsTheCopyAndAllowsTheNext) {
    // 600 s of silence (without noise, as the pause is 10 s or more) makes a copy long enough to
    // be cancelled while it runs.
    const QString longPath = WriteRecord(QStringLiteral("long.wav"), 600.0);
    RecordingCopy copy;
    QSignalSpy copied(&copy, &RecordingCopy::Copied);
    QSignalSpy failed(&copy, &RecordingCopy::Failed);
    QSignalSpy cancelled(&copy, &RecordingCopy::Cancelled);

    copy.Start(longPath, &window_);
    QProgressDialog* dialog = ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    // Clicking the dialog's push button cancels, and the copy then reports Cancelled instead of
    // Copied or Failed.
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    ASSERT_TRUE(cancelled.wait(CopyWaitMs));
    EXPECT_EQ(cancelled.size(), 1);
    EXPECT_EQ(copied.size(), 0);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_FALSE(copy.IsRunning());

    // The same object takes a new Start once the cancelled copy has ended.
    copy.Start(WriteRecord(QStringLiteral("short.wav"), 2.0), &window_);
    ASSERT_TRUE(copied.wait(CopyWaitMs));
    EXPECT_EQ(copied.at(0).at(0).value<session::RecordingOutcome>().Records.size(), 1U);
    // The earlier cancel is not reported a second time.
    EXPECT_EQ(cancelled.size(), 1);
}

TEST_F(RecordingCopyTest, SecondStartWhileCopyingIsRefusedAndTheFirstGoesOn) {
    RecordingCopy copy;
    QSignalSpy failed(&copy, &RecordingCopy::Failed);
    QSignalSpy cancelled(&copy, &RecordingCopy::Cancelled);
    copy.Start(WriteRecord(QStringLiteral("long.wav"), 600.0), &window_);
    copy.Start(WriteRecord(QStringLiteral("other.wav"), 2.0), &window_);
    // The refusal is counted without any waiting, so Start emits it before it returns.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(),
              QStringLiteral("other.wav was not copied: another recording is still being copied"));
    EXPECT_TRUE(copy.IsRunning());

    // Cancelling ends the first copy; failed stays at 1, so the cancel adds no failure of its own.
    ProgressDialog()->cancel();
    ASSERT_TRUE(cancelled.wait(CopyWaitMs));
    EXPECT_EQ(failed.size(), 1);
}

TEST_F(RecordingCopyTest, DestroyedWhileCopyingStopsItsThread) {
    // The threads of this process, as the kernel lists them.
    const auto threads = [] {
        // Counting the entries of /proc/self/task, a Linux folder, gives the number of threads the
        // process has.
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = threads();
    auto copy = std::make_unique<RecordingCopy>();
    copy->Start(WriteRecord(QStringLiteral("long.wav"), 600.0), &window_);
    // Checked right after Start, so the copy's thread exists as soon as Start returns.
    EXPECT_EQ(threads(), before + 1) << "the copy runs on a thread of its own";
    // Destroying the object mid-copy has to end the copy, its thread and its dialog.
    copy.reset();
    // The copy has stopped when the object is gone; the kernel lets its
    // thread go a moment after.
    EXPECT_TRUE(testkit::WaitUntil([&] { return threads() == before; }, 2000)) << "its thread ended with it";
    EXPECT_EQ(ProgressDialog(), nullptr);
}

// What a file that is no recording makes the copy say.
struct FailureCase {
    // Names the test case and is all that PrintTo prints.
    const char* Name;
    const char* FileName;
    // How the test sets up the path: a file holding text, an empty file, a folder, or nothing at
    // all.
    enum class Make { Text, Empty, Folder, Missing } What;
    const char* Message;
};

// The .ogg ending does not change the message a text file gets; both text cases expect the same
// words.
const FailureCase FailureCases[] = {
    {"TextLogNamedOgg", "pass.ogg", FailureCase::Make::Text,
     "pass.ogg was not opened: not a sound file (Orvalt reads WAV, FLAC, OGG/Vorbis, MP3 and the other "
     "formats libsndfile knows)"},
    {"TextLog", "beacon.txt", FailureCase::Make::Text,
     "beacon.txt was not opened: not a sound file (Orvalt reads WAV, FLAC, OGG/Vorbis, MP3 and the other "
     "formats libsndfile knows)"},
    {"EmptyFile", "empty.wav", FailureCase::Make::Empty, "empty.wav was not opened: the file is empty"},
    {"Folder", "folder.wav", FailureCase::Make::Folder,
     "folder.wav was not opened: it is a folder, not a file"},
    {"Missing", "gone.wav", FailureCase::Make::Missing, "gone.wav was not opened: no such file"},
};

// Makes gtest print a case by its Name rather than as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.Name; }

class RecordingCopyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RecordingCopyFailure, SaysWhyInOneLine) {
    const FailureCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QString::fromLatin1(c.FileName));
    // Missing makes nothing. Empty opens a file and writes nothing, leaving 0 bytes.
    if (c.What == FailureCase::Make::Folder) {
        ASSERT_TRUE(QDir().mkpath(path));
    } else if (c.What != FailureCase::Make::Missing) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Text shaped like a beacon log: a time line, then a record.
        if (c.What == FailureCase::Make::Text) file.write("2024-05-01T10:12:33Z\nCAS9 FHDFH TAU VEB\n");
    }
    RecordingCopy copy;
    QSignalSpy copied(&copy, &RecordingCopy::Copied);
    QSignalSpy failed(&copy, &RecordingCopy::Failed);
    QSignalSpy cancelled(&copy, &RecordingCopy::Cancelled);
    // A null parent, so the copy has no window to hold its dialog.
    copy.Start(path, nullptr);
    // Every case ends in Failed alone, never in Copied or Cancelled.
    ASSERT_TRUE(failed.wait(CopyWaitMs));
    EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), c.Message);
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(copied.size(), 0);
    EXPECT_EQ(cancelled.size(), 0);
}

// The name generator turns each case's Name into the test's name, so the cases read
// Files/RecordingCopyFailure.SaysWhyInOneLine/Missing and so on.
INSTANTIATE_TEST_SUITE_P(Files, RecordingCopyFailure, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt
