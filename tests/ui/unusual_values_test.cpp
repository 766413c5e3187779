// SPDX-License-Identifier: GPL-3.0-or-later
// Values that cannot be trusted in the window: a clean value far outside its
// channel's recent history turns amber with the range as tooltip, a doubtful
// one stays red, the frame counter is inferred from its pass or marked where
// it breaks the run, and the statistics under the chart leave both out.
#include <QDateTime>
#include <QFile>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "form1_fixture.h"
#include "look.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

// U+00B7 MIDDLE DOT between the parts.
const QString Dot = QString::fromUtf8(" \xC2\xB7 ");

// Channel 24 ("Sat Primary Bus Voltage") cycling through 11.8 to 12.4 V: the
// usual range is 11.0 to 13.2 V around a median of 12.1 V.
std::string Usual(int k) { return RecordLine({{0, k % 1000}, {24, 118 + k % 7}}); }

// A window whose archive holds `records` usual records of the last days.
class UnusualValuesTest : public Form1Test {
  protected:
    void MakeArchive(int records) {
        QFile conf(folder_.filePath(QStringLiteral("conf.ini")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("ARCHIVE = passes.sqlite\r\n");
        conf.close();
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        std::vector<std::string> lines;
        for (int k = 0; k < records; ++k) lines.push_back(Usual(k));
        std::vector<NewRecord> batch;
        for (int k = 0; k < records; ++k) {
            batch.push_back({lines[static_cast<std::size_t>(k)], ReceptionTime::FromUtc(now - 600 * (k + 1)),
                             TimeSource::Stamp, "paste"});
        }
        auto archive = Archive::Open(
            std::filesystem::path(folder_.filePath(QStringLiteral("passes.sqlite")).toStdString()));
        ASSERT_TRUE(archive) << archive.Error();
        ASSERT_TRUE(archive->Add(batch, now)) << "archive not filled";
    }

    QColor TextColour(int channel) const { return ValueBox(channel)->palette().color(QPalette::Text); }
    QLabel* Statistics() const { return Find<QLabel>(QStringLiteral("ChannelStatistics")); }
};

// Channel 7 ("VU 5V Voltage") with a letter in its group.
std::string WithJunkInChannel7(std::string line) {
    line[32] = 'X';
    return line;
}

TEST_F(UnusualValuesTest, UnusualValueIsAmberWithItsRangeWhileDoubtfulStaysRed) {
    MakeArchive(300);
    MakeForm();
    Paste(QString::fromStdString(WithJunkInChannel7(RecordLine({{24, 600}, {7, 501}}))) +
          QStringLiteral("\r\n"));

    EXPECT_EQ(TextColour(24), UnusualAmber);
    EXPECT_EQ(ValueBox(24)->toolTip(),
              QStringLiteral("Unusual: outside the usual 11 to 13.2 V (median 12.1 V of 300 recent values)"));
    EXPECT_EQ(TextColour(7), DoubtfulRed);
    EXPECT_EQ(ValueBox(7)->toolTip(),
              QStringLiteral("group \"5X1\": X is not a digit or cut letter; read as 5"));
    EXPECT_EQ(TextColour(5), QColor(Qt::black));  // no history, and 0 V is a value its group holds
}

TEST_F(UnusualValuesTest, StatisticsLeaveOutDoubtfulAndUnusualValues) {
    MakeArchive(300);
    MakeForm();
    Paste(QString::fromStdString(Usual(1) + "\r\n" + RecordLine({{24, 600}}) + "\r\n" + Usual(2) + "\r\n" +
                                 WithJunkInChannel7(Usual(3)) + "\r\n"));
    Option(24)->click();
    EXPECT_EQ(Statistics()->text(),
              QStringLiteral("minimum 11.9 V") + Dot + QStringLiteral("maximum 12.1 V") + Dot +
                  QStringLiteral("mean 12.00 V") + Dot + QStringLiteral("1 unusual left out"));
    // Every value is drawn, the unusual one too.
    EXPECT_EQ(ChartValues(), (QList<double>{11.9, 60.0, 12.0, 12.1}));

    Option(7)->click();
    EXPECT_EQ(Statistics()->text(), QStringLiteral("minimum 0 V") + Dot + QStringLiteral("maximum 0 V") +
                                        Dot + QStringLiteral("mean 0.00 V") + Dot +
                                        QStringLiteral("1 doubtful left out"));
}

TEST_F(UnusualValuesTest, AddToArchiveBringsTheNewRecordsIntoTheHistory) {
    MakeArchive(150);  // too few for a usual range
    MakeForm();
    QString text = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QStringLiteral("\r\n");
    for (int k = 500; k < 599; ++k) text += QString::fromStdString(Usual(k)) + QStringLiteral("\r\n");
    text += QString::fromStdString(RecordLine({{0, 599}, {24, 600}})) + QStringLiteral("\r\n");
    Paste(text);
    HScroll1()->setValue(100);
    EXPECT_EQ(TextColour(24), QColor(Qt::black));

    Action("MnuAddToArchive")->trigger();
    EXPECT_EQ(Label2()->text(), QStringLiteral("100 records added, 0 already archived"));
    EXPECT_EQ(TextColour(24), UnusualAmber);
    EXPECT_TRUE(ValueBox(24)->toolTip().endsWith(QStringLiteral("of 250 recent values)")))
        << ValueBox(24)->toolTip().toStdString();
}

// A pass whose third counter was copied as "1?2" and whose last, 500,
// breaks the run.
QString PassWithBadCounters() {
    std::string doubtful = RecordLine({{0, 122}});
    doubtful[11] = '?';
    return QString::fromStdString(RecordLine({{0, 120}}) + "\r\n" + RecordLine({{0, 121}}) + "\r\n" +
                                  doubtful + "\r\n" + RecordLine({{0, 123}}) + "\r\n" +
                                  RecordLine({{0, 124}}) + "\r\n" + RecordLine({{0, 500}}) + "\r\n");
}

TEST_F(UnusualValuesTest, CounterWithADoubtfulDigitShowsAsInferred) {
    Paste(PassWithBadCounters());
    HScroll1()->setValue(3);
    EXPECT_EQ(ValueBox(0)->text(), QStringLiteral("122*"));
    EXPECT_EQ(TextColour(0), DoubtfulRed);  // the copy stays doubtful
    EXPECT_EQ(ValueBox(0)->toolTip(),
              QStringLiteral("* inferred: copied \"1?2\"; the neighbours' run gives 122\n"
                             "group \"1?2\": ? is not a digit or cut letter; read as 1"));
    EXPECT_EQ(Text1()->text().mid(10, 3), QStringLiteral("1?2"));  // the raw line keeps the copy

    HScroll1()->setValue(4);
    EXPECT_EQ(ValueBox(0)->text(), QStringLiteral("123"));
    EXPECT_EQ(TextColour(0), QColor(Qt::black));
    EXPECT_EQ(ValueBox(0)->toolTip(), QString());
}

TEST_F(UnusualValuesTest, CounterThatBreaksTheRunIsAmber) {
    Paste(PassWithBadCounters());
    HScroll1()->setValue(6);
    EXPECT_EQ(ValueBox(0)->text(), QStringLiteral("500"));
    EXPECT_EQ(TextColour(0), UnusualAmber);
    EXPECT_EQ(ValueBox(0)->toolTip(), QStringLiteral("Breaks the frame count run: the neighbours give 125"));
}

}  // namespace
}  // namespace orvalt::testkit
