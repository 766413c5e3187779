// SPDX-License-Identifier: GPL-3.0-or-later
#include "form1_fixture.h"

#include <QBarCategoryAxis>
#include <QChart>
#include <QTest>

#include "look.h"
#include "records.h"

namespace orvalt::testkit {

// The test stops here if the temporary folder could not be made, before any window is built in it.
void Form1Test::SetUp() {
    ASSERT_TRUE(folder_.isValid());
    MakeForm();
}

// The window is destroyed before the fixture's temporary folder is removed.
void Form1Test::TearDown() { form_.reset(); }

void Form1Test::MakeForm(const QLocale& locale) {
    // The old window is destroyed first, so two windows never use the same folder at the same
    // time.
    form_.reset();
    form_ = std::make_unique<Form1>(folder_.path(), locale);
    form_->show();
}

QLineSeries* Form1Test::Series() const {
    auto* view = Find<QChartView>(QStringLiteral("MSChart1"));
    // Returns the chart's first series, or null if there is no series or the first one is not a
    // line series.
    return qobject_cast<QLineSeries*>(view->chart()->series().value(0));
}

QList<double> Form1Test::ChartValues() const {
    QList<double> values;
    for (const QPointF& point : Series()->points()) {
        values.append(point.y());
    }
    return values;
}

QStringList Form1Test::ChartLabels() const {
    auto* view = Find<QChartView>(QStringLiteral("MSChart1"));
    const auto axes = view->chart()->axes(Qt::Horizontal);
    // If the first horizontal axis is not a category axis, a single placeholder string is
    // returned. A comparison then fails with a readable value instead of dereferencing null.
    auto* axis = qobject_cast<QBarCategoryAxis*>(axes.value(0));
    return axis != nullptr ? axis->categories() : QStringList{QStringLiteral("no category axis")};
}

QList<int> Form1Test::CheckedOptions() const {
    QList<int> checked;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        // Collects every checked button, so the result shows both "none selected" and "more than
        // one selected".
        if (Option(channel)->isChecked()) {
            checked.append(channel);
        }
    }
    return checked;
}

// The Base role is the box's background, which carries the yellow mark.
QColor Form1Test::BoxColour(int channel) const { return ValueBox(channel)->palette().color(QPalette::Base); }

void Form1Test::ExpectMarked(int marked) const {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        EXPECT_EQ(BoxColour(channel), channel == marked ? MarkedYellow : PlainWhite) << channel;
    }
}

void Form1Test::ExpectRecordShown(int k) const {
    EXPECT_EQ(ValueBox(0)->text(), QString::number(k));
    // Test record k's line is expected in Text1 exactly as pasted.
    EXPECT_EQ(Text1()->text(), QString::fromStdString(TestRecord(k)));
}

void Form1Test::Paste(const QString& text) const {
    Text3()->moveCursor(QTextCursor::End);
    // The whole text is inserted in one edit, so the window sees a single change, as it would from
    // a paste.
    Text3()->insertPlainText(text);
}

void Form1Test::PasteOver(const QString& text) const {
    // Selecting everything first makes the insert replace the old text, for example 5 records by
    // 2, in one change.
    Text3()->selectAll();
    Text3()->insertPlainText(text);
}

void Form1Test::Type(const QString& text) const {
    Text3()->moveCursor(QTextCursor::End);
    QTest::keyClicks(Text3(), text);
}

}  // namespace orvalt::testkit
