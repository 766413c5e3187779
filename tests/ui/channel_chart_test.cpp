// SPDX-License-Identifier: GPL-3.0-or-later
// Channel selection and the chart: which box is marked, which buttons stay
// selected, and what the chart holds after clicks and ingests.
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>

#include "form1_fixture.h"
#include "look.h"
#include "records.h"

namespace orvalt::testkit {
namespace {

using ChannelChartTest = Form1Test;

TEST_F(ChannelChartTest, IngestMarksAndChartsChannelTwoWithoutSelectingIt) {
    Paste(TestRecords(3));

    EXPECT_EQ(Frame3()->title(), QStringLiteral("IHU Reset Counter"));
    ExpectMarked(2);
    EXPECT_TRUE(CheckedOptions().isEmpty());  // button 3, selected at start, is cleared; 2 is not selected
    EXPECT_EQ(ChartValues(), (QList<double>{101, 102, 103}));
    EXPECT_EQ(ChartLabels(), (QStringList{"1", "2", "3"}));
}

struct ClickCase {
    const char* Name;
    int Channel;
    QList<double> Values;  // over test records 1..3
    QString Unit;
};

class OptionClickTest : public Form1Test, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(OptionClickTest, SelectsMarksAndChartsTheChannel) {
    const ClickCase& c = GetParam();
    Paste(TestRecords(3));
    Option(3)->setChecked(true);  // as at start: a click on the selected button still charts

    QTest::mouseClick(Option(c.Channel), Qt::LeftButton, {}, QPoint(6, Option(c.Channel)->height() / 2));

    EXPECT_EQ(CheckedOptions(), QList<int>{c.Channel});
    ExpectMarked(c.Channel);
    EXPECT_EQ(Frame3()->title(), Option(c.Channel)->text());
    EXPECT_EQ(ChartValues(), c.Values);
    EXPECT_EQ(ChartLabels(), (QStringList{"1", "2", "3"}));
    auto* axis = qobject_cast<QValueAxis*>(Series()->chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->titleText(), c.Unit);
}

INSTANTIATE_TEST_SUITE_P(
    Window, OptionClickTest,
    ::testing::Values(ClickCase{"selected_status_channel_charts_its_number", 3, {10, 10, 10}, ""},
                      ClickCase{"voltage_channel_with_its_unit", 7, {5.01, 5.02, 5.03}, "V"},
                      ClickCase{"counter_channel_without_unit", 0, {1, 2, 3}, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ChannelChartTest, NextIngestReplacesTheUsersChoiceByChannelTwo) {
    Paste(TestRecords(3));
    Option(5)->click();

    Type(QStringLiteral(" "));

    EXPECT_TRUE(CheckedOptions().isEmpty());
    ExpectMarked(2);
    EXPECT_EQ(Frame3()->title(), QStringLiteral("IHU Reset Counter"));
    EXPECT_EQ(ChartValues(), (QList<double>{101, 102, 103}));
}

TEST_F(ChannelChartTest, FewerRecordsLeaveNoStaleCategories) {
    Paste(TestRecords(5));
    PasteOver(TestRecords(2));

    EXPECT_EQ(ChartValues(), (QList<double>{101, 102}));
    EXPECT_EQ(ChartLabels(), (QStringList{"1", "2"}));
}

TEST_F(ChannelChartTest, HundredRecordsAreLabelledOneToHundred) {
    Paste(TestRecords(100));

    QStringList expected;
    for (int record = 1; record <= 100; ++record) {
        expected.append(QString::number(record));
    }
    EXPECT_EQ(ChartLabels(), expected);
    EXPECT_EQ(ChartValues().size(), 100);
    EXPECT_EQ(ChartValues().back(), 200);
}

TEST_F(ChannelChartTest, CommaLocaleWritesValuesAndPointTooltipsWithComma) {
    MakeForm(QLocale(QLocale::German, QLocale::Germany));
    Paste(TestRecords(12));
    HScroll1()->setValue(12);
    Option(7)->click();

    EXPECT_EQ(ValueBox(7)->text(), QStringLiteral("5,12"));
    emit Series()->hovered(QPointF(11.2, 5.1), true);  // near the twelfth point
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Record 12: 5,12 V"));
    emit Series()->hovered(QPointF(11.2, 5.1), false);
}

}  // namespace
}  // namespace orvalt::testkit

namespace orvalt::testkit {
namespace {

// With many records the category axis would elide every label to "…"; a
// second axis then labels every k-th record, and the categories stay 1..N.
TEST_F(ChannelChartTest, ManyRecordsGetLegibleLabels) {
    Paste(TestRecords(100));
    EXPECT_EQ(ChartLabels().size(), 100);
    EXPECT_EQ(ChartLabels().back(), QStringLiteral("100"));
    auto* view = Find<QChartView>(QStringLiteral("MSChart1"));
    auto* sparse = view->chart()->findChild<QCategoryAxis*>(QStringLiteral("EveryKthRecord"));
    ASSERT_NE(sparse, nullptr);
    EXPECT_TRUE(sparse->isVisible());
    const QStringList labels = sparse->categoriesLabels();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.back(), QStringLiteral("100"));
    const QFontMetrics metrics(sparse->labelsFont());
    const double room = view->chart()->plotArea().width() / labels.size();
    EXPECT_GE(room, metrics.horizontalAdvance(QStringLiteral("100")));

    PasteOver(TestRecords(5));  // few records: every label on the category axis
    EXPECT_FALSE(sparse->isVisible());
}

}  // namespace
}  // namespace orvalt::testkit
