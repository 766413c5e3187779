// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a log file: what the reader accepts and refuses, and the window's
// "Open…" item, its shortcut and a dropped file, each one undoable edit.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "form1_fixture.h"
#include "log_file.h"
#include "records.h"

namespace orvalt::test {
namespace {

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Lines(std::initializer_list<const char*> lines, const char* lineEnd) {
    QByteArray bytes;
    for (const char* line : lines) {
        bytes += line;
        bytes += lineEnd;
    }
    return bytes;
}

struct ReadCase {
    const char* Name;
    QByteArray Bytes;
    QString Text;
};

class ReadLogFileTest : public ::testing::TestWithParam<ReadCase> {
  protected:
    QTemporaryDir folder_;
};

TEST_P(ReadLogFileTest, GivesTheTextWithLfLineEnds) {
    const QString path = folder_.filePath(QStringLiteral("log.txt"));
    ASSERT_TRUE(WriteFile(path, GetParam().Bytes));

    const LogFileResult result = ReadLogFile(path);

    EXPECT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Error, QString());
    EXPECT_EQ(result.Text, GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    LogFile, ReadLogFileTest,
    ::testing::Values(
        ReadCase{"lf", Lines({"one", "two"}, "\n"), "one\ntwo\n"},
        ReadCase{"cr_lf", Lines({"one", "two"}, "\r\n"), "one\ntwo\n"},
        ReadCase{"cr_only", Lines({"one", "two"}, "\r"), "one\ntwo\n"},
        ReadCase{"mixed_with_empty_lines", "a\r\n\rb\n\nc", "a\n\nb\n\nc"},
        ReadCase{"utf8", "QTH M\xC3\xBCnchen\n", QString::fromUtf8("QTH M\xC3\xBCnchen\n")},
        ReadCase{"utf8_byte_order_mark_dropped", "\xEF\xBB\xBFone\n", "one\n"},
        ReadCase{"latin1_where_not_utf8", "QTH M\xFCnchen\n", QString::fromUtf8("QTH M\xC3\xBCnchen\n")},
        ReadCase{"utf8_cut_inside_its_last_character_is_latin1", "ab\xC3", QString::fromUtf8("ab\xC3\x83")},
        ReadCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LogFile, FileOfExactlyTheLimitIsRead) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    ASSERT_TRUE(WriteFile(path, QByteArray(LogFileLimitBytes, 'A')));

    const LogFileResult result = ReadLogFile(path);

    EXPECT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Text.size(), LogFileLimitBytes);
}

struct RefusalCase {
    const char* Name;
    // Makes the thing to open below folder and returns its path.
    std::function<QString(const QString& folder)> Make;
    QString Error;  // the reason, as the status line gives it
};

class RefusedLogFileTest : public ::testing::TestWithParam<RefusalCase> {
  protected:
    QTemporaryDir folder_;
};

QString FileHolding(const QString& folder, const QByteArray& bytes) {
    const QString path = folder + QStringLiteral("/log.txt");
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

TEST_P(RefusedLogFileTest, SaysWhy) {
    const LogFileResult result = ReadLogFile(GetParam().Make(folder_.path()));

    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, GetParam().Error);
    EXPECT_EQ(result.Text, QString());
}

// Root reads any file, so the failures are ones that permissions do not make.
INSTANTIATE_TEST_SUITE_P(
    LogFile, RefusedLogFileTest,
    ::testing::Values(RefusalCase{"one_byte_over_the_limit",
                                  [](const QString& folder) {
                                      return FileHolding(folder, QByteArray(LogFileLimitBytes + 1, 'A'));
                                  },
                                  "it is larger than 5 MB"},
                      RefusalCase{"folder", [](const QString& folder) { return folder; }, "it is a folder"},
                      RefusalCase{"nul_byte",
                                  [](const QString& folder) {
                                      return FileHolding(folder, QByteArray("CAS9DFHDFH\0"
                                                                            "123\n",
                                                                            15));
                                  },
                                  "it is not a text file (it holds NUL bytes)"},
                      RefusalCase{"path_through_a_regular_file",
                                  [](const QString& folder) {
                                      return FileHolding(folder, "x") + QStringLiteral("/log.txt");
                                  },
                                  "Not a directory"},
                      RefusalCase{"missing",
                                  [](const QString& folder) { return folder + QStringLiteral("/none.txt"); },
                                  "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LogFileErrorText, NamesTheFileAndTheReason) {
    EXPECT_EQ(LogFileErrorText(QStringLiteral("/logs/pass.txt"), QStringLiteral("it is a folder")),
              QStringLiteral("pass.txt was not opened: it is a folder"));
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
