// SPDX-License-Identifier: GPL-3.0-or-later
// Channel statistics: the text over records 1..FrameCount, and its line in
// the chart, which follows the charted channel and hides nothing.
#include <QChartView>
#include <QTest>

#include "channel_statistics.h"
#include "form1_fixture.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

// U+00B7 MIDDLE DOT between the parts.
const std::string Dot = " \xC2\xB7 ";

// The window in a comma locale.
class StatisticsLineTest : public Form1Test {
  protected:
    // The base SetUp builds a window in the C locale first; this one then replaces it with a
    // German window, so every check below expects a decimal comma, such as 102,00 rather than
    // 102.00.
    void SetUp() override {
        Form1Test::SetUp();
        MakeForm(QLocale(QLocale::German, QLocale::Germany));
    }
    // The label is looked up by object name on each call, so it always belongs to the window that
    // MakeForm built last.
    QLabel* Statistics() const { return Find<QLabel>(QStringLiteral("ChannelStatistics")); }
};

TEST_F(StatisticsLineTest, FollowsTheChartedChannel) {
    // With no records ingested, the statistics line is empty rather than showing zeros.
    EXPECT_EQ(Statistics()->text(), QString());

    // After ingest, channel 2 is charted. Over records 1..3 it holds 101, 102 and 103, so the
    // minimum is 101, the maximum is 103 and the mean is 306 / 3 = 102, written with two decimals
    // and a comma.
    Paste(TestRecords(3));
    EXPECT_EQ(Statistics()->text(),
              QString::fromStdString("minimum 101" + Dot + "maximum 103" + Dot + "mean 102,00"));

    // Clicking channel 7 makes the line follow the charted channel: its values 5.01..5.03 are
    // written with the comma and the unit V.
    Option(7)->click();
    EXPECT_EQ(Statistics()->text(),
              QString::fromStdString("minimum 5,01 V" + Dot + "maximum 5,03 V" + Dot + "mean 5,02 V"));

    // Channel 3 is a status channel. Instead of minimum, maximum and mean, the line lists its
    // values, which here are all 10.
    Option(3)->click();
    EXPECT_EQ(Statistics()->text(), QStringLiteral("values: 10"));

    HScroll1()->setValue(2);  // the shown record does not change the statistics
    EXPECT_EQ(Statistics()->text(), QStringLiteral("values: 10"));

    // A double click in the input box empties it, and with no records left the line goes blank.
    QTest::mouseDClick(Text3()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(Statistics()->text(), QString());
}

TEST_F(StatisticsLineTest, LiesInsideTheChartAndHidesNothing) {
    Paste(TestRecords(3));
    const QWidget* client = form_->centralWidget();
    const auto* chart = Find<QChartView>(QStringLiteral("MSChart1"));
    // Being a child of the chart view is what makes the mapped rectangle below lie within the
    // chart.
    ASSERT_EQ(Statistics()->parentWidget(), chart);
    // The label's top left corner is mapped into the central widget, so its rectangle can be
    // compared with the chart's mapped rectangle and with the named widgets' geometry.
    const QRect place(Statistics()->mapTo(client, QPoint(0, 0)), Statistics()->size());

    EXPECT_TRUE(QRect(chart->mapTo(client, QPoint(0, 0)), chart->size()).contains(place));
    for (const char* name : {"Label2", "Text4", "HScroll1"}) {
        EXPECT_FALSE(place.intersects(Find<QWidget>(QString::fromLatin1(name))->geometry())) << name;
    }
    // Below the plot and its record labels.
    const QRectF plot = chart->chart()->plotArea();
    // The line must sit more than 20 pixels below the bottom of the plot area, leaving room for
    // the record labels drawn under the plot.
    EXPECT_GT(Statistics()->y(), plot.bottom() + 20);
}

TEST_F(StatisticsLineTest, LongListOfValuesIsCutWithTheWholeTextAsTooltip) {
    QString text;
    // This builds 100 records in which channel 3 takes 0, 10, 20, ... 990. The product status * 10
    // stays below 1000 for every status up to 99, so the modulo never wraps and the list has 100
    // distinct values.
    for (int status = 0; status < 100; ++status) {
        text += QString::fromStdString(RecordLine({{0, status}, {3, status * 10 % 1000}})) +
                QStringLiteral("\r\n");
    }
    Paste(text);
    Option(3)->click();

    // The list is too long for the label. The shown text is cut with an ellipsis (U+2026) and fits
    // the label's width, while the tooltip holds the whole list from 0 through 990.
    EXPECT_TRUE(Statistics()->text().endsWith(QChar(0x2026))) << Statistics()->text().toStdString();
    EXPECT_TRUE(Statistics()->toolTip().startsWith(QStringLiteral("values: 0, 10, 20, 30,")));
    EXPECT_TRUE(Statistics()->toolTip().endsWith(QStringLiteral(", 990")));
    EXPECT_LE(Statistics()->fontMetrics().horizontalAdvance(Statistics()->text()), Statistics()->width());
}

}  // namespace
}  // namespace orvalt::testkit
