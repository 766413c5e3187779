// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a log file in the window: the "Open…" item, its shortcut and a
// dropped file, each one undoable edit.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "form1_fixture.h"
#include "records.h"

namespace orvalt::test {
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
}  // namespace orvalt::test
