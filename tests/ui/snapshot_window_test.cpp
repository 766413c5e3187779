// SPDX-License-Identifier: GPL-3.0-or-later
// The "S" button on the real window: the picture is the client area as shown.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include "form1_fixture.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

class SnapshotWindowTest : public Form1Test {
  protected:
    void SetUp() override {
        Form1Test::SetUp();
        images_ = folder_.path() + QStringLiteral("/snaps/");
        ASSERT_TRUE(QDir().mkpath(images_));
        QFile conf(folder_.path() + QStringLiteral("/conf.ini"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(("IMAGE_PATH = " + images_ + "\r\nSCREENSHOT = yes\r\n").toUtf8());
        conf.close();
        // Leaves the bitmap where it is, so the test can look at it.
        QFile converter(folder_.path() + QStringLiteral("/nconvert"));
        ASSERT_TRUE(converter.open(QIODevice::WriteOnly));
        converter.write("#!/bin/sh\nexit 0\n");
        converter.close();
        converter.setPermissions(converter.permissions() | QFile::ExeOwner);
        MakeForm();
    }

    QString images_;
};

TEST_F(SnapshotWindowTest, BitmapShowsTheClientAreaWithTheMarkedBox) {
    Paste(TestRecords(3));
    auto* button = Find<QPushButton>(QStringLiteral("Command1"));
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);

    const QString bmp =
        images_ + QStringLiteral("orvalt_") + QDate::currentDate().toString("ddMMyyyy") + ".bmp";
    EXPECT_EQ(Label2()->text(), bmp + QStringLiteral(" saved"));
    const QImage image(bmp);
    ASSERT_EQ(image.size(), QSize(769, 665));
    EXPECT_EQ(image.pixelColor(4, 4), QColor(240, 240, 240));
    // Channel 2's value box, light yellow after the ingest: Frame1 at 8,128, box at 424,48.
    EXPECT_EQ(image.pixelColor(8 + 424 + 36, 128 + 48 + 14), QColor(255, 255, 192));

    // The converter exits 0 without a PNG: the status line says so.
    // A bounded wait of our own: QTRY_* only returns on failure outside QtTest.
    for (int waited = 0; waited < 100 && !Label2()->text().contains(QStringLiteral("could not be made"));
         ++waited) {
        QTest::qWait(50);
    }
    EXPECT_TRUE(Label2()->text().contains(QStringLiteral("could not be made")))
        << Label2()->text().toStdString();
    EXPECT_TRUE(QFile::exists(bmp));
}

}  // namespace
}  // namespace orvalt::testkit
