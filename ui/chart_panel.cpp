// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_panel.h"

#include <QBarCategoryAxis>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "frame_view.h"
#include "look.h"

namespace orvalt {

namespace {

constexpr QRect ViewPlace{8, 16, 737, 257};

// Fixed plot rectangle inside the view, so the axes never move with the data:
// room on the left for value labels and the unit, and the record labels end
// above the view's lowest 57 pixels (from y 200), which the status line,
// counter and navigator cover.
constexpr QRectF PlotArea{70, 14, 655, 162};
// The statistics line, in the view's lowest band below the status line,
// counter and navigator (which reach down to y 225), left-aligned with the
// status line.
constexpr QRect StatisticsPlace{40, 230, 689, 17};

const QColor SeriesBlue{0, 84, 166};
constexpr qreal SeriesWidth = 1.5;
constexpr qreal MarkerSize = 5;
// Above this many records the markers would nearly touch (plot width /
// records < 13 pixels) and only blur the line, at about 15 % of the chart's
// painting time.
constexpr int MostRecordsWithMarkers = 50;

// The value axis runs between round numbers, at most about six steps of 1, 2
// or 5 times a power of ten.
struct AxisRange {
    double Low;
    double High;
    int Ticks;
};

AxisRange NiceRange(const ChannelSeries& series) {
    // Every value is drawn, the ones the statistics leave out too.
    double low = 0.0;
    double high = 1.0;
    if (!series.Values.empty()) {
        const auto [lowest, highest] = std::minmax_element(series.Values.begin(), series.Values.end());
        low = *lowest;
        high = *highest;
    }
    if (low == high) {  // a flat line sits in the middle
        low -= 1.0;
        high += 1.0;
    }
    constexpr int MostSteps = 5;
    const double rough = (high - low) / MostSteps;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10.0 * power;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    }
    const double niceLow = std::floor(low / step) * step;
    const double niceHigh = std::ceil(high / step) * step;
    return {niceLow, niceHigh, static_cast<int>(std::lround((niceHigh - niceLow) / step)) + 1};
}

// Exact comparison; QPointF's own == is fuzzy.
bool SamePoints(const QList<QPointF>& shown, const QList<QPointF>& wanted) {
    return std::equal(shown.begin(), shown.end(), wanted.begin(), wanted.end(),
                      [](const QPointF& a, const QPointF& b) { return a.x() == b.x() && a.y() == b.y(); });
}

}  // namespace

ChartPanel::ChartPanel(const QLocale& locale, QWidget* parent)
    : QGroupBox(QStringLiteral("Chart"), parent), locale_(locale) {
    setObjectName(QStringLiteral("Frame3"));
    setFont(CaptionFont());
    SetTextColour(this, CaptionGrey);

    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setBackgroundRoundness(0);
    chart_->setBackgroundBrush(WindowGrey);
    chart_->setBackgroundPen(Qt::NoPen);
    chart_->setPlotAreaBackgroundBrush(PlainWhite);
    chart_->setPlotAreaBackgroundVisible(true);
    chart_->setLocalizeNumbers(true);
    chart_->setLocale(locale_);
    chart_->setPlotArea(PlotArea);

    series_ = new QLineSeries(chart_);
    series_->setPen(QPen(SeriesBlue, SeriesWidth));
    series_->setPointsVisible(true);
    series_->setMarkerSize(MarkerSize);
    chart_->addSeries(series_);

    records_ = new QBarCategoryAxis(chart_);
    records_->setGridLineVisible(false);  // a line per record would hide the data
    records_->setLabelsFont(WindowFont());
    values_ = new QValueAxis(chart_);
    values_->setLabelsFont(WindowFont());
    values_->setLabelFormat(QStringLiteral("%.4g"));  // "20", "3.5": no trailing zeros
    values_->setTitleFont(WindowFont());
    values_->setTitleVisible(false);  // until a channel with a unit is charted
    everyKth_ = new QCategoryAxis(chart_);
    everyKth_->setObjectName(QStringLiteral("EveryKthRecord"));
    everyKth_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    everyKth_->setGridLineVisible(false);
    everyKth_->setLineVisible(false);
    everyKth_->setLabelsFont(WindowFont());
    everyKth_->setVisible(false);
    chart_->addAxis(records_, Qt::AlignBottom);
    chart_->addAxis(everyKth_, Qt::AlignBottom);
    chart_->addAxis(values_, Qt::AlignLeft);
    series_->attachAxis(records_);
    series_->attachAxis(values_);

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("MSChart1"));
    view_->setFont(WindowFont());
    view_->setGeometry(ViewPlace);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setRenderHint(QPainter::Antialiasing);
    // The antialiased line and its markers reach past the series' bounding
    // rectangle; a minimal update leaves stale pixels of the old data there.
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    view_->setToolTip(QStringLiteral("graphical value"));
    view_->viewport()->installEventFilter(this);

    statistics_ = new QLabel(view_);
    statistics_->setObjectName(QStringLiteral("ChannelStatistics"));
    statistics_->setGeometry(StatisticsPlace);
    statistics_->setFont(WindowFont());
    statistics_->setTextFormat(Qt::PlainText);
    SetTextColour(statistics_, UnitGrey);

    connect(series_, &QLineSeries::hovered, this, &ChartPanel::OnHovered);
}

void ChartPanel::SetCaption(const QString& caption) { setTitle(caption); }

void ChartPanel::ShowSeries(const ChannelSeries& series, const QString& unit) {
    const std::vector<double>& values = series.Values;
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        points.append(QPointF(static_cast<qreal>(i), values[i]));
    }
    SetCategoryCount(static_cast<int>(values.size()));
    // An equal series stays: replacing it repaints the whole chart, and most
    // keystrokes leave every value as it was.
    if (!SamePoints(series_->points(), points)) {
        series_->setPointsVisible(points.size() <= MostRecordsWithMarkers);
        series_->replace(points);
        hoveredIndex_ = -1;  // the mouse has to move again to name a point of the new data
    }

    const AxisRange range = NiceRange(series);
    // Any change of the axes lays out every record label again (tens of ms
    // for 100 labels), so the axis is only touched when its range changes.
    if (values_->min() != range.Low || values_->max() != range.High || values_->tickCount() != range.Ticks) {
        values_->setRange(range.Low, range.High);
        values_->setTickCount(range.Ticks);
    }
    if (unit != unit_) {
        unit_ = unit;
        values_->setTitleText(unit);
        values_->setTitleVisible(!unit.isEmpty());
    }
}

void ChartPanel::Empty() {
    series_->clear();
    SetCategoryCount(0);
    hoveredIndex_ = -1;
}

void ChartPanel::SetStatistics(const QString& text) {
    // Channel 3's list of values can outgrow the line: cut it visibly and
    // give the whole text as tooltip.
    const QString shown = statistics_->fontMetrics().elidedText(text, Qt::ElideRight, statistics_->width());
    if (statistics_->text() != shown) {
        statistics_->setText(shown);
        statistics_->setToolTip(shown == text ? QString() : text);
    }
}

void ChartPanel::SetCategoryCount(int count) {
    // The labels depend on the count alone, and relabelling costs tens of
    // milliseconds (every label is laid out as rich text), so equal labels stay.
    if (records_->count() == count) {
        return;
    }
    QStringList labels;
    labels.reserve(count);
    for (int record = 1; record <= count; ++record) {
        labels.append(QString::number(record));
    }
    records_->setCategories(labels);

    // Where the labels do not all fit, the category axis would elide each to
    // "…"; it then shows none, and a second axis labels every k-th record.
    const int step = LabelStep(count);
    records_->setLabelsVisible(step == 1);
    everyKth_->setVisible(step > 1);
    for (const QString& label : everyKth_->categoriesLabels()) everyKth_->remove(label);
    if (step > 1) {
        everyKth_->setRange(-0.5, count - 0.5);
        for (int record = step; record <= count; record += step) {
            everyKth_->append(QString::number(record), record - 1);
        }
    }
}

int ChartPanel::LabelStep(int count) const {
    if (count <= 0) return 1;
    // A label needs its widest number and some air on each side.
    const int labelWidth = QFontMetrics(records_->labelsFont()).horizontalAdvance(QString::number(count)) + 8;
    const double room = PlotArea.width() / count;
    for (const int step : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
        if (room * step >= labelWidth) return step;
    }
    return 1000;
}

void ChartPanel::OnHovered(const QPointF& point, bool entered) {
    const int count = static_cast<int>(series_->count());
    hoveredIndex_ = entered && count > 0 ? std::clamp(qRound(point.x()), 0, count - 1) : -1;
    if (hoveredIndex_ >= 0) {
        QToolTip::showText(QCursor::pos(), PointText(hoveredIndex_), view_);
    } else {
        QToolTip::hideText();
    }
}

QString ChartPanel::PointText(int index) const {
    const std::string value = ValueText(series_->at(index).y(), locale_.decimalPoint().toStdString());
    QString text = QStringLiteral("Record %1: %2").arg(index + 1).arg(QString::fromStdString(value));
    if (!unit_.isEmpty()) {
        text += QLatin1Char(' ') + unit_;
    }
    return text;
}

bool ChartPanel::eventFilter(QObject* watched, QEvent* event) {
    // The chart's scene takes the viewport's tooltip events, so the view's own
    // tooltip would never show; answer them here.
    if (watched == view_->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = hoveredIndex_ >= 0 ? PointText(hoveredIndex_) : view_->toolTip();
        QToolTip::showText(help->globalPos(), text, view_);
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

}  // namespace orvalt
