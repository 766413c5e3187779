// SPDX-License-Identifier: GPL-3.0-or-later
// A recording dropped on the window's box: copied into the box as one
// undoable edit, the same text orvalt-decode --text gives for it.
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <random>

#include "copy_format.h"
#include "form1.h"
#include "signal_window.h"
#include "synth.h"

namespace orvalt::testkit {
namespace {

TEST(RecordingWindowTest, DroppedRecordingGivesTheSameTextAsTheBatchProgram) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::mt19937_64 rng(11);
    const std::string record = audio::synth::RandomRecord(rng);
    audio::synth::Keying keying;
    // Default keying; the record follows 1 s of lead-in and then 1 s of pause, written as FLAC.
    const auto tx = audio::synth::Synthesize({{audio::GroupedRecord(record), 1.0}}, 1.0, keying);
    const QString path = folder.filePath(QStringLiteral("satnogs_99_2024-05-01T10-12-00.flac"));
    ASSERT_EQ(audio::synth::WriteAudio(path.toStdString(), tx.Samples, keying.SampleRate,
                                       audio::synth::FileKind::Flac),
              "");

    Form1 form(folder.path());
    form.show();
    // The box is found by its object name, Text3.
    auto* box = form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    // OpenFile returns before the copy is done, so the box is polled every 50 ms for up to 600
    // rounds, about 30 s.
    form.OpenFile(path);
    QString copied;
    for (int waited = 0; waited < 600 && copied.isEmpty(); ++waited) {
        QTest::qWait(50);
        copied = box->toPlainText();
    }
    ASSERT_FALSE(copied.isEmpty()) << "the recording was not copied";

    QProcess batch;
    // The batch program is run with --text on the same file, and its standard output must match
    // the box character for character.
    batch.start(QStringLiteral(ORVALT_DECODE_PATH), {QStringLiteral("--text"), path});
    ASSERT_TRUE(batch.waitForFinished(60000));
    EXPECT_EQ(batch.exitCode(), 0);
    EXPECT_EQ(copied.toStdString(), batch.readAllStandardOutput().toStdString());
    EXPECT_TRUE(copied.contains(QString::fromStdString(audio::GroupedRecord(record))));
    // A single undo clearing the box shows that the whole copy went in as one edit.
    box->undo();
    EXPECT_TRUE(box->toPlainText().isEmpty()) << "one undoable edit";
}

// A recording without the beacon takes nothing from the box, and says so.
TEST(RecordingWindowTest, RecordingWithoutBeaconLeavesTheBoxAsItWas) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    audio::synth::Keying keying;
    keying.SnrDb = 0.0;
    // An empty piece at 0 dB with no lead-in gives 5 s of noise with nothing keyed.
    const auto noise = audio::synth::Synthesize({{"", 5.0}}, 0.0, keying);
    const QString path = folder.filePath(QStringLiteral("noise.wav"));
    ASSERT_EQ(audio::synth::WriteAudio(path.toStdString(), noise.Samples, keying.SampleRate,
                                       audio::synth::FileKind::Wav16),
              "");

    Form1 form(folder.path());
    form.show();
    auto* box = form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    auto* status = form.findChild<QLabel*>(QStringLiteral("Label2"));
    const QString kept = QStringLiteral("notes of an earlier pass");
    // Text already in the box, to show that a copy finding nothing leaves it alone.
    box->setPlainText(kept);
    form.OpenFile(path);
    // The status Label2 starts empty and is polled until the copy reports, for up to about 30 s.
    for (int waited = 0; waited < 600 && status->text().isEmpty(); ++waited) QTest::qWait(50);
    // Only the start and end of the message are fixed; the length shown between them is not
    // checked here.
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("No beacon found in noise.wav (0:0")))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("): the box was left as it was.")))
        << status->text().toStdString();
    EXPECT_EQ(box->toPlainText(), kept);
}

// The Signal window steers the copy: a click at a frequency locks the copier
// there (the recording is copied again, and where nothing keys nothing is
// found), Automatic searches again, a click on a record's span shows it.
TEST(RecordingWindowTest, SignalWindowLocksTheToneAndStepsToARecord) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::mt19937_64 rng(5);
    const std::string first = audio::synth::RandomRecord(rng);
    const std::string second = audio::synth::RandomRecord(rng);
    audio::synth::Keying keying;
    keying.Wpm = 30.0;
    // Two records after 1 s of lead-in, the first followed by 3 s of pause and the second by 2 s.
    const auto tx = audio::synth::Synthesize(
        {{audio::GroupedRecord(first), 3.0}, {audio::GroupedRecord(second), 2.0}}, 1.0, keying);
    const QString path = folder.filePath(QStringLiteral("satnogs_7_2024-05-01T10-12-00.wav"));
    ASSERT_EQ(audio::synth::WriteAudio(path.toStdString(), tx.Samples, keying.SampleRate,
                                       audio::synth::FileKind::Wav16),
              "");

    Form1 form(folder.path());
    form.show();
    auto* box = form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    auto* status = form.findChild<QLabel*>(QStringLiteral("Label2"));
    auto* counter = form.findChild<QLineEdit*>(QStringLiteral("Text4"));
    // Polls every 50 ms, up to 1200 times (about 60 s), until the status starts with start. It
    // returns the status whatever it then reads, so a timeout shows as a failed check with the
    // text printed.
    const auto waitFor = [&](const QString& start) {
        for (int waited = 0; waited < 1200 && !status->text().startsWith(start); ++waited) QTest::qWait(50);
        return status->text().toStdString();
    };
    form.OpenFile(path);
    EXPECT_TRUE(waitFor(QStringLiteral("2 records copied")).starts_with("2 records copied from"))
        << status->text().toStdString();
    const QString copied = box->toPlainText();

    // The Signal window is opened through the File menu action and then found by its object name.
    form.findChild<QAction*>(QStringLiteral("MnuFileSignal"))->trigger();
    auto* signal = form.findChild<SignalWindow*>(QStringLiteral("SignalWindow"));
    ASSERT_NE(signal, nullptr);
    EXPECT_TRUE(signal->isVisible());

    // After a copy the counter shows record 1 of 2.
    EXPECT_EQ(counter->text(), QStringLiteral("#1 / 2"));
    // The test emits the window's signals itself. The counter is checked without waiting, so
    // choosing a record updates it at once.
    emit signal->RecordChosen(2);
    EXPECT_EQ(counter->text(), QStringLiteral("#2 / 2"));

    // Locking at 1500 Hz copies the recording again. The test expects no keying there, so the copy
    // ends in No beacon found and the box keeps the two records' text.
    emit signal->FrequencyChosen(1500.0);
    EXPECT_TRUE(waitFor(QStringLiteral("No beacon found")).ends_with("the box was left as it was."))
        << status->text().toStdString();
    EXPECT_EQ(box->toPlainText(), copied);

    // Back to automatic search. The status then still reads No beacon found, so waiting for 2
    // records copied sees the new copy end.
    emit signal->AutomaticChosen();
    EXPECT_TRUE(waitFor(QStringLiteral("2 records copied")).starts_with("2 records copied from"))
        << status->text().toStdString();
}

}  // namespace
}  // namespace orvalt::testkit
