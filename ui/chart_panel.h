// SPDX-License-Identifier: GPL-3.0-or-later
// The "Chart" group box: one line series of a channel's values over records
// 1..N on category labels "1".."N", the unit on the value axis, a tooltip
// that names the record and value under the mouse, and a line of the
// channel's statistics in the chart's free lower band.
#pragma once

#include <QGroupBox>
#include <QLocale>
#include <QString>

#include "channel_statistics.h"

class QBarCategoryAxis;
class QCategoryAxis;
class QLabel;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace orvalt {

class ChartPanel : public QGroupBox {
    Q_OBJECT

  public:
    explicit ChartPanel(const QLocale& locale, QWidget* parent = nullptr);

    void SetCaption(const QString& caption);
    // Replaces the whole series: Values[r - 1] is record r's value.
    void ShowSeries(const ChannelSeries& series, const QString& unit);
    // No categories, no points.
    void Empty();
    // The statistics line; an empty text hides it.
    void SetStatistics(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnHovered(const QPointF& point, bool entered);
    QString PointText(int index) const;
    void SetCategoryCount(int count);
    // Every how many records a label fits below the plot: 1, 2, 5, 10, ...
    int LabelStep(int count) const;

    QLocale locale_;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QLineSeries* series_ = nullptr;
    QBarCategoryAxis* records_ = nullptr;
    QCategoryAxis* everyKth_ = nullptr;  // labels every k-th record when not all fit
    QValueAxis* values_ = nullptr;
    QLabel* statistics_ = nullptr;
    QString unit_;
    int hoveredIndex_ = -1;  // the point under the mouse, -1 for none
};

}  // namespace orvalt
