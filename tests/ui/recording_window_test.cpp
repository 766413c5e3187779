// SPDX-License-Identifier: GPL-3.0-or-later
// A recording dropped on the window's box: copied into the box as one
// undoable edit, the same text orvalt-decode --text gives for it.
#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <random>

#include "copy_format.h"
#include "form1.h"
#include "synth.h"

namespace orvalt::testkit {
namespace {

TEST(RecordingWindowTest, DroppedRecordingGivesTheSameTextAsTheBatchProgram) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::mt19937_64 rng(11);
    const std::string record = audio::synth::RandomRecord(rng);
    audio::synth::Keying keying;
    const auto tx = audio::synth::Synthesize({{audio::GroupedRecord(record), 1.0}}, 1.0, keying);
    const QString path = folder.filePath(QStringLiteral("satnogs_99_2024-05-01T10-12-00.flac"));
    ASSERT_EQ(audio::synth::WriteAudio(path.toStdString(), tx.Samples, keying.SampleRate,
                                       audio::synth::FileKind::Flac),
              "");

    Form1 form(folder.path());
    form.show();
    auto* box = form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    form.OpenFile(path);
    QString copied;
    for (int waited = 0; waited < 600 && copied.isEmpty(); ++waited) {
        QTest::qWait(50);
        copied = box->toPlainText();
    }
    ASSERT_FALSE(copied.isEmpty()) << "the recording was not copied";

    QProcess batch;
    batch.start(QStringLiteral(ORVALT_DECODE_PATH), {QStringLiteral("--text"), path});
    ASSERT_TRUE(batch.waitForFinished(60000));
    EXPECT_EQ(batch.exitCode(), 0);
    EXPECT_EQ(copied.toStdString(), batch.readAllStandardOutput().toStdString());
    EXPECT_TRUE(copied.contains(QString::fromStdString(audio::GroupedRecord(record))));
    box->undo();
    EXPECT_TRUE(box->toPlainText().isEmpty()) << "one undoable edit";
}

}  // namespace
}  // namespace orvalt::testkit
