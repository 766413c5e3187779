// SPDX-License-Identifier: GPL-3.0-or-later
// "Write CSV file…" in the window: the dialog's proposal, the file written to
// the chosen path and the status line, a cancelled dialog and a failed write.
#include <QDir>
#include <QFile>
#include <QTest>
#include <fstream>

#include "form1_fixture.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

class CsvExportTest : public Form1Test {
  protected:
    // Both file dialogs are replaced by stubs. The log chooser always answers with an empty path.
    // The CSV chooser records each proposed path and answers with chosen_, so a test that leaves
    // chosen_ empty sees the dialog as cancelled.
    void SetUp() override {
        Form1Test::SetUp();
        FileDialogs dialogs;
        dialogs.ChooseLogFile = [](QWidget*) { return QString(); };
        dialogs.ChooseCsvFile = [this](QWidget*, const QString& proposed) {
            proposals_.append(proposed);
            return chosen_;
        };
        // The CSV stub captures this. form_ is reset in TearDown, before the fixture and its
        // members go away, so the stub never outlives the members it writes.
        form_->SetFileDialogs(std::move(dialogs));
    }

    // This is the path the CSV dialog stub returns. It stays empty unless a test sets it before
    // triggering the action.
    QString chosen_;
    // One entry is added for each time the window opens the CSV dialog, holding the path the
    // window proposed.
    QStringList proposals_;
};

// Reads the file as UTF-8 and splits it at CR LF. A file that cannot be opened gives an empty
// list, so the size checks fail instead of the test crashing. Because every line ends with CR LF,
// the last element is always an empty string; a file with only a header therefore gives two
// elements.
QStringList CsvLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

TEST_F(CsvExportTest, WritesEveryRecordToTheChosenPath) {
    Paste(TestRecords(3));
    HScroll1()->setValue(2);  // the shown record does not matter
    chosen_ = folder_.filePath(QStringLiteral("pass.csv"));

    Action("MnuWriteCsvFile")->trigger();

    // Exactly one dialog was opened, and it proposed a default file name in the program folder.
    // The last check of this test shows that nothing was written at that proposed path.
    EXPECT_EQ(proposals_, QStringList{folder_.filePath(QStringLiteral("orvalt_tlm.csv"))});
    // The status line names the chosen path and counts every record, 3 here, whichever record the
    // scroll bar shows.
    EXPECT_EQ(Label2()->text(), chosen_ + QStringLiteral(" has been written (3 records)"));
    const QStringList lines = CsvLines(chosen_);
    ASSERT_EQ(lines.size(), 5);  // header, three rows, nothing after the last CR LF
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Record,Time (UTC),Source,CW Frame TX Count,")))
        << lines[0].toStdString();
    for (int k = 1; k <= 3; ++k) {
        // Pasted text names itself so.
        EXPECT_TRUE(lines[k].startsWith(QStringLiteral("%1,,paste,%1,0,%2,").arg(k).arg(100 + k))) << k;
        // Each row ends with the raw record line, then a 1 and an empty last field.
        EXPECT_TRUE(lines[k].endsWith(QString::fromStdString(TestRecord(k)) + QStringLiteral(",1,"))) << k;
    }
    EXPECT_EQ(lines[4], QString());
    EXPECT_FALSE(QFile::exists(folder_.filePath(QStringLiteral("orvalt_tlm.csv"))));
}

TEST_F(CsvExportTest, WithoutRecordsWritesTheHeaderAlone) {
    chosen_ = folder_.filePath(QStringLiteral("empty.csv"));

    Action("MnuWriteCsvFile")->trigger();

    EXPECT_EQ(Label2()->text(), chosen_ + QStringLiteral(" has been written (0 records)"));
    // With no records there is the header line plus the empty string after its CR LF, so the list
    // has 2 elements.
    EXPECT_EQ(CsvLines(chosen_).size(), 2);
}

TEST_F(CsvExportTest, CancelledDialogWritesNothing) {
    Paste(TestRecords(3));

    Action("MnuWriteCsvFile")->trigger();

    // The dialog was opened once. With chosen_ empty, no file is written and the status line stays
    // untouched.
    EXPECT_EQ(proposals_.size(), 1);
    EXPECT_EQ(Label2()->text(), QString());
    // Only files are listed, so an empty list shows that neither the chosen path nor the default
    // one was created.
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), QStringList());
}

struct FailureCase {
    const char* Name;
    // The chosen path below folder, made so that no one, root included, can write it.
    std::function<QString(const QString& folder)> Make;
};

// This inherits CsvExportTest, so the dialog stubs are installed before each failure case runs.
class CsvExportFailureTest : public CsvExportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CsvExportFailureTest, StatusLineSaysWhy) {
    Paste(TestRecords(3));
    // Make builds the obstacle inside the temporary folder and returns the path the dialog will
    // answer with.
    chosen_ = GetParam().Make(folder_.path());

    Action("MnuWriteCsvFile")->trigger();

    // The status line must name the chosen path. The next check requires a reason after the
    // prefix, so the line is longer than the prefix alone.
    const QString prefix = chosen_ + QStringLiteral(" could not be written: ");
    EXPECT_TRUE(Label2()->text().startsWith(prefix)) << Label2()->text().toStdString();
    EXPECT_GT(Label2()->text().size(), prefix.size());
}

INSTANTIATE_TEST_SUITE_P(Window, CsvExportFailureTest,
                         ::testing::Values(FailureCase{"path_through_a_regular_file",
                                                       [](const QString& folder) {
                                                           // A regular file is created and then used as if it
                                                           // were a folder, so nothing can be created below it.
                                                           const QString file = folder + "/plain-file";
                                                           std::ofstream(file.toStdString()) << "x";
                                                           return file + "/pass.csv";
                                                       }},
                                           FailureCase{"folder_in_place_of_the_file",
                                                       [](const QString& folder) {
                                                           // A folder already has the chosen file's name, so
                                                           // opening that path as a file for writing fails.
                                                           QDir(folder).mkdir(QStringLiteral("pass.csv"));
                                                           return folder + "/pass.csv";
                                                       }},
                                           FailureCase{"missing_folder",
                                                       [](const QString& folder) {
                                                           // The subfolder "none" is never created, so the
                                                           // file's parent does not exist.
                                                           return folder + "/none/pass.csv";
                                                       }}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CsvExportTest, CtrlEAsksWhereToWrite) {
    // Shortcuts reach only the active window, so the test waits for activation before sending the
    // key.
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    Text3()->setFocus();

    // Ctrl+E is sent to the text box. It must trigger the CSV action, which opens the stub dialog
    // once, and must not insert a character.
    QTest::keyClick(Text3(), Qt::Key_E, Qt::ControlModifier);

    EXPECT_EQ(proposals_.size(), 1);
    EXPECT_EQ(Text3()->toPlainText(), QString());  // the key reached no text
}

}  // namespace
}  // namespace orvalt::testkit
