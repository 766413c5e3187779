// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a log file in the window: the "Open…" item, its shortcut and a
// dropped file, each one undoable edit.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "form1_fixture.h"
#include "input_box.h"
#include "recording_copy.h"
#include "records.h"
#include "sample_lines.h"

namespace orvalt::testkit {
namespace {

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The window with its open dialog answered by the test.
class OpenFileTest : public Form1Test {
  protected:
    void SetUp() override {
        Form1Test::SetUp();
        InjectDialog();
    }

    void InjectDialog() {
        FileDialogs dialogs;
        dialogs.ChooseLogFile = [this](QWidget*) {
            ++dialogsShown_;
            return chosen_;
        };
        dialogs.ChooseCsvFile = [](QWidget*, const QString&) { return QString(); };
        form_->SetFileDialogs(std::move(dialogs));
    }

    QString LogFile(const QByteArray& bytes) const {
        const QString path = folder_.filePath(QStringLiteral("pass.txt"));
        EXPECT_TRUE(WriteFile(path, bytes));
        return path;
    }

    QString chosen_;
    int dialogsShown_ = 0;
};

QByteArray RecordBytes(int last, const char* lineEnd) {
    QByteArray bytes;
    for (int k = 1; k <= last; ++k) {
        bytes += QByteArray::fromStdString(TestRecord(k)) + lineEnd;
    }
    return bytes;
}

QString BoxText(int last) { return TestRecords(last).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

TEST_F(OpenFileTest, OpenReplacesTheTextAsOneEditThatCtrlZUndoes) {
    Paste(TestRecords(2));
    chosen_ = LogFile(RecordBytes(3, "\r"));  // a CR-only log
    QSignalSpy changes(Text3(), &QPlainTextEdit::textChanged);

    Action("MnuFileOpen")->trigger();

    EXPECT_EQ(dialogsShown_, 1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(Text3()->toPlainText(), BoxText(3));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 3"));
    EXPECT_EQ(ChartValues(), (QList<double>{101, 102, 103}));
    ExpectRecordShown(1);

    QTest::keyClick(Text3(), Qt::Key_Z, Qt::ControlModifier);

    EXPECT_EQ(Text3()->toPlainText(), BoxText(2));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 2"));
    EXPECT_EQ(ChartValues(), (QList<double>{101, 102}));
}

// The same files orvalt-decode's test reads (see FilesReadAlike).
TEST_F(OpenFileTest, FilesAreRecordingsOrTextAsInOrvaltDecode) {
    for (const testkit::FileReadAlike& file : testkit::FilesReadAlike()) {
        const QString path = LogFile(QByteArray::fromStdString(file.Bytes));
        EXPECT_EQ(session::IsRecordingFile(path.toStdString()), file.Recording) << file.Name;
        if (file.Recording) continue;
        form_->OpenFile(path);
        EXPECT_TRUE(Text3()->toPlainText().contains(
            QLatin1String(testkit::ExampleLine.data(), static_cast<int>(testkit::ExampleLine.size()))))
            << file.Name;
    }
}

TEST_F(OpenFileTest, RefusedFileLeavesTheBoxAsItWasAndSaysWhy) {
    Paste(TestRecords(2));
    chosen_ = folder_.path();
    QSignalSpy changes(Text3(), &QPlainTextEdit::textChanged);

    Action("MnuFileOpen")->trigger();

    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(Text3()->toPlainText(), BoxText(2));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 2"));
    EXPECT_EQ(Label2()->text(),
              QDir(folder_.path()).dirName() + QStringLiteral(" was not opened: it is a folder"));
}

TEST_F(OpenFileTest, CancelledDialogChangesNothing) {
    Paste(TestRecords(2));
    QSignalSpy changes(Text3(), &QPlainTextEdit::textChanged);

    Action("MnuFileOpen")->trigger();

    EXPECT_EQ(dialogsShown_, 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(Label2()->text(), QString());
}

TEST_F(OpenFileTest, CtrlOAsksForTheFile) {
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    Text3()->setFocus();
    chosen_ = LogFile(RecordBytes(1, "\n"));

    QTest::keyClick(Text3(), Qt::Key_O, Qt::ControlModifier);

    EXPECT_EQ(dialogsShown_, 1);
    EXPECT_EQ(Text3()->toPlainText(), BoxText(1));
}

// Drags a local file onto the box and drops it there; true when the box took
// both. Qt sends a drop to the widget that took the drag's entry.
bool DropFile(QPlainTextEdit* box, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(path);  // file managers send the path as text too; it must not be inserted
    const QPoint at(20, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(box->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(box->viewport(), &drop);
    return enter.isAccepted() && drop.isAccepted();
}

TEST_F(OpenFileTest, DroppedFileIsOpenedLikeTheMenuDoes) {
    Paste(TestRecords(2));

    EXPECT_TRUE(DropFile(Text3(), LogFile(RecordBytes(3, "\r\n"))));

    EXPECT_EQ(dialogsShown_, 0);
    EXPECT_EQ(Text3()->toPlainText(), BoxText(3));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 3"));

    QTest::keyClick(Text3(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text3()->toPlainText(), BoxText(2));
}

TEST_F(OpenFileTest, DroppedFolderIsRefusedOnTheStatusLine) {
    Paste(TestRecords(2));

    DropFile(Text3(), folder_.path());

    EXPECT_EQ(Text3()->toPlainText(), BoxText(2));
    EXPECT_EQ(Label2()->text(),
              QDir(folder_.path()).dirName() + QStringLiteral(" was not opened: it is a folder"));
}

}  // namespace
}  // namespace orvalt::testkit

namespace orvalt::testkit {
namespace {

// A decoder log with a stamp before each record opens with the stamps on
// lines of their own, so every record is read at its time; Ctrl+Z undoes it
// all at once.
TEST_F(OpenFileTest, StampsBeforeTheHeaderArePutOnLinesOfTheirOwn) {
    chosen_ = LogFile(QByteArray("2024-05-01 pass\n10:12:33  ") + QByteArray::fromStdString(TestRecord(1)) +
                      "\n10:13:00  " + QByteArray::fromStdString(TestRecord(2)) + "\n");
    Action("MnuFileOpen")->trigger();
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 2"));
    EXPECT_EQ(Label2()->text(), QStringLiteral("pass.txt: 2 time stamps put on lines of their own"));
    EXPECT_TRUE(Find<QLabel>(QStringLiteral("QualityLine"))
                    ->text()
                    .startsWith(QStringLiteral("record 1 \u00B7 2024-05-01 10:12:33 UTC")))
        << Find<QLabel>(QStringLiteral("QualityLine"))->text().toStdString();

    chosen_ = LogFile(QByteArray("10:12:33  ") + QByteArray::fromStdString(TestRecord(1)) + "\n");
    Action("MnuFileOpen")->trigger();
    EXPECT_EQ(Label2()->text(), QStringLiteral("pass.txt: 1 time stamp put on lines of their own"));
}

// The context menu's item does the same to pasted text, as one edit.
TEST_F(OpenFileTest, ContextMenuItemPutsStampsOnLinesOfTheirOwn) {
    Paste(QStringLiteral("09:41:35  ") + QString::fromStdString(TestRecord(1)));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#0 / 0"));
    EXPECT_TRUE(
        Find<QLabel>(QStringLiteral("QualityLine"))->text().contains(QStringLiteral("Put time stamps")));
    auto* box = static_cast<InputBox*>(Text3());
    EXPECT_EQ(box->PutStampsOnOwnLines(), 1U);
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 1"));
    Text3()->undo();
    EXPECT_EQ(Text4()->text(), QStringLiteral("#0 / 0"));
}

// Stamps in brackets or closed by a colon are moved as well; what moving
// cannot mend is told as left over, until the text is changed again.
TEST_F(OpenFileTest, QualityLineTellsWhatMovingStampsLeft) {
    const QByteArray log = "[2024-05-04 10:01:03] " + QByteArray::fromStdString(TestRecord(1)) +
                           "\n10:02:05Z: " + QByteArray::fromStdString(TestRecord(2)) + "\nQRZ? " +
                           QByteArray::fromStdString(TestRecord(3)) + "\n";
    auto* quality = Find<QLabel>(QStringLiteral("QualityLine"));
    chosen_ = LogFile(log);
    Action("MnuFileOpen")->trigger();
    EXPECT_EQ(Text4()->text(), QStringLiteral("#1 / 2"));
    EXPECT_TRUE(
        quality->text().endsWith(QStringLiteral(" \u00B7 1 line still holds the header after other text")))
        << quality->text().toStdString();

    // Pasted, the stamps are offered for moving and the other line told as it is.
    PasteOver(QString::fromUtf8(log));
    EXPECT_EQ(Text4()->text(), QStringLiteral("#0 / 0"));
    EXPECT_EQ(quality->text(),
              QStringLiteral("2 records have a time stamp before the header: right-click the box, "
                             "\"Put time stamps on lines of their own\" \u00B7 1 line holds the "
                             "header after other text"));
    // The context menu's item tells what it left, even when it moves nothing.
    auto* box = static_cast<InputBox*>(Text3());
    EXPECT_EQ(box->PutStampsOnOwnLines(), 2U);
    EXPECT_TRUE(
        quality->text().endsWith(QStringLiteral(" \u00B7 1 line still holds the header after other text")))
        << quality->text().toStdString();
    Type(QStringLiteral(" "));
    EXPECT_TRUE(quality->text().endsWith(QStringLiteral(" \u00B7 1 line holds the header after other text")))
        << quality->text().toStdString();
    EXPECT_EQ(box->PutStampsOnOwnLines(), 0U);
    EXPECT_TRUE(
        quality->text().endsWith(QStringLiteral(" \u00B7 1 line still holds the header after other text")))
        << quality->text().toStdString();
}

// Records go into the archive conf.ini names; the same text twice adds none.
TEST_F(OpenFileTest, AddToArchiveTellsHowManyWereNew) {
    const QString archive = folder_.filePath(QStringLiteral("passes.sqlite"));
    ASSERT_TRUE(WriteFile(folder_.filePath(QStringLiteral("conf.ini")), "ARCHIVE = passes.sqlite\r\n"));
    MakeForm();
    Paste(QStringLiteral("2024-05-01T10:12:33Z\r\n") + TestRecords(3));
    Action("MnuAddToArchive")->trigger();
    EXPECT_EQ(Label2()->text(), QStringLiteral("3 records added, 0 already archived"));
    EXPECT_TRUE(QFileInfo::exists(archive));
    Action("MnuAddToArchive")->trigger();
    EXPECT_EQ(Label2()->text(), QStringLiteral("0 records added, 3 already archived"));
}

// History… opens one window over the archive, modeless; choosing it again
// brings the same window back.
TEST_F(OpenFileTest, HistoryOpensOneWindowOverTheArchive) {
    ASSERT_TRUE(WriteFile(folder_.filePath(QStringLiteral("conf.ini")), "ARCHIVE = passes.sqlite\r\n"));
    MakeForm();
    Paste(QStringLiteral("2024-05-01T10:12:33Z\r\n") + TestRecords(3));
    Action("MnuAddToArchive")->trigger();
    Action("MnuHistory")->trigger();
    Action("MnuHistory")->trigger();
    const QList<QWidget*> windows = form_->findChildren<QWidget*>(QStringLiteral("HistoryWindow"));
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows.front()->isVisible());
    EXPECT_FALSE(windows.front()->isModal());
}

TEST_F(OpenFileTest, ArchiveThatCannotBeMadeSaysWhy) {
    ASSERT_TRUE(WriteFile(folder_.filePath(QStringLiteral("plain")), "x"));
    ASSERT_TRUE(WriteFile(folder_.filePath(QStringLiteral("conf.ini")), "ARCHIVE = plain/passes.sqlite\r\n"));
    MakeForm();
    Paste(TestRecords(1));
    Action("MnuAddToArchive")->trigger();
    EXPECT_TRUE(Label2()->text().startsWith(QStringLiteral("Nothing was archived: ")))
        << Label2()->text().toStdString();
}

}  // namespace
}  // namespace orvalt::testkit
