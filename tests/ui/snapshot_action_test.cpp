// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the snapshot: the picture of the client area, and the
// message box for a converter that cannot be started.
#include "snapshot_action.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

namespace orvalt {
namespace {

// Stands in for the main window's client area.
class FakeClientArea : public QWidget {
  public:
    // A fixed size, so the buffer test can check the picture's exact dimensions.
    FakeClientArea() { resize(769, 665); }

  protected:
    // A light grey ground with a pale yellow box at 192,200, 41 by 19 pixels. The buffer test
    // samples (5,5) on the ground and (200,205) inside the box.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(240, 240, 240));
        p.fillRect(QRect(192, 200, 41, 19), QColor(255, 255, 192));
    }
};

struct BoxCase {
    const char* name;
    QByteArray converter;  // the program folder's nconvert; empty: none
    QFile::Permissions permissions;
    const char* text;  // the message box's text after the program folder; empty: no box
};

void PrintTo(const BoxCase& row, std::ostream* os) { *os << row.name; }

class SnapshotActionBox : public ::testing::TestWithParam<BoxCase> {};

// PATH names a folder that does not exist, so no converter installed on the system is reached.
// Only the nconvert written here, with its permissions, decides the outcome.
TEST_P(SnapshotActionBox, ShowsWhyTheConverterDidNotStart) {
    const BoxCase& row = GetParam();
    QTemporaryDir program;
    qputenv("PATH", program.path().toLocal8Bit() + "/empty-path");
    if (!row.converter.isEmpty()) {
        QFile file(program.path() + "/nconvert");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.converter);
        file.close();
        ASSERT_TRUE(file.setPermissions(row.permissions));
    }
    FakeClientArea area;
    area.show();
    SnapshotSettings settings;
    settings.ImagePath = program.path() + "/";
    settings.ProgramFolder = program.path();
    // The fixed date, 5 March 2021, gives the file name orvalt_05032021.bmp: day, month and year.
    settings.Today = [] { return QDate(2021, 3, 5); };
    SnapshotAction action(&area, settings);

    QString text = "<no box>";
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The zero timer runs once events are processed, inside a modal box's own loop if Take opens
    // one. It reads the box and accepts it, so Take can return. With no box it fires at
    // processEvents and leaves "<no box>".
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->accept();
        }
    });
    action.Take();
    QApplication::processEvents();

    // An empty expected text means the converter started and no box may appear.
    if (*row.text == '\0') {
        EXPECT_EQ(text.toStdString(), "<no box>");
    } else {
        // Only the "not found" text stands alone; the others start with the program folder.
        const QString expected = row.converter.isEmpty() ? QString(row.text) : program.path() + row.text;
        EXPECT_EQ(text.toStdString(), expected.toStdString());
        EXPECT_EQ(title.toStdString(), "Error");
        EXPECT_EQ(icon, QMessageBox::Information);
    }
    // The bitmap is expected in every case, also when the converter could not be run.
    EXPECT_TRUE(QFile::exists(program.path() + "/orvalt_05032021.bmp"));
}

constexpr QFile::Permissions ReadWrite = QFile::ReadOwner | QFile::WriteOwner;

INSTANTIATE_TEST_SUITE_P(Snapshot, SnapshotActionBox,
                         ::testing::Values(BoxCase{"NotFound", "", ReadWrite, "nconvert.exe not found"},
                                           BoxCase{"NotExecutable", "#!/bin/sh\nexit 0\n", ReadWrite,
                                                   "/nconvert cannot be run: Permission denied"},
                                           BoxCase{"Started", "#!/bin/sh\nexit 0\n",
                                                   ReadWrite | QFile::ExeOwner, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// CopyClientArea alone fills the buffer with the widget as it paints itself, with default
// settings.
TEST(SnapshotActionBuffer, HoldsTheClientAreaAsDrawn) {
    FakeClientArea area;
    area.show();
    SnapshotAction action(&area, SnapshotSettings{});
    action.CopyClientArea();
    ASSERT_EQ(action.Buffer().size(), QSize(769, 665));
    EXPECT_EQ(action.Buffer().pixelColor(5, 5), QColor(240, 240, 240));
    EXPECT_EQ(action.Buffer().pixelColor(200, 205), QColor(255, 255, 192));
}

}  // namespace
}  // namespace orvalt
