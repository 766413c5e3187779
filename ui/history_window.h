// SPDX-License-Identifier: GPL-3.0-or-later
// The History window: one channel of every archived record over UTC time,
// the passes newest first, and an export of the visible time range. It only
// reads the archive (a missing file stays missing); zoom and pan read the
// envelope again for the visible range, one column per pixel of the plot.
// The keyboard does what the mouse does: Escape closes, choosing a pass in
// the table zooms to it, + and - zoom and the arrow keys pan the chart.
// The chart needs only the first and last record's time; counting records
// and finding passes walks every record, so a thread of its own does that
// on a connection of its own while the chart is already drawn.
// The arithmetic lives in history_plot.h; this class wires widgets to it.
#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "archive.h"
#include "history_plot.h"

class QChart;
class QComboBox;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QTableWidget;
class QTimer;

namespace orvalt {

class HistoryChartView;

// Writes the records of [since, until] (UTC seconds, open when absent) and
// returns the text for the status line.
using HistoryExport =
    std::function<QString(std::optional<std::int64_t> since, std::optional<std::int64_t> until)>;

class HistoryWindow : public QWidget {
    Q_OBJECT

  public:
    HistoryWindow(std::filesystem::path archiveFile, HistoryExport exportCsv, const QLocale& locale,
                  QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Opens the archive again and shows the whole history of the chosen channel.
    void Reload();

  signals:
    // The chart was drawn anew from the archive.
    void EnvelopeRead();
    // The record count and the passes table are up to date.
    void PassesRead();

  private:
    void ShowChannel();
    void ShowTimeTicks();
    void ShowValueTitle();
    void ReadEnvelope();
    void SetView(TimeSpan view);
    void ScheduleRead();
    void FillPasses();
    void StartPassesRead();
    void ShowPlot(const EnvelopePlot& plot);
    void SetStatus(const QString& text);
    QString Summary() const;
    int Columns() const;
    void OnWheel(double fraction, int delta);
    void OnPan(double fraction);
    // Zooms to the pass in the table's row, unless it is in view already.
    void ShowPass(int row);
    void OnExport();

    std::filesystem::path file_;
    HistoryExport export_;
    QLocale locale_;
    std::optional<Archive> archive_;
    std::optional<RecordExtent> extent_;
    std::vector<Pass> passes_;
    std::uint64_t records_ = 0;
    int reading_ = 0;  // counts Reload calls, so a slower earlier passes read is dropped
    TimeSpan whole_;
    TimeSpan view_;

    QComboBox* channel_ = nullptr;
    QPushButton* wholeButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    HistoryChartView* chartView_ = nullptr;
    QChart* chart_ = nullptr;
    // Both axes are category axes whose categories end on the ticks worked out
    // in history_plot.h, each label standing on its tick; time in UTC seconds.
    QCategoryAxis* timeAxis_ = nullptr;
    QCategoryAxis* valueAxis_ = nullptr;
    std::vector<QLineSeries*> segments_;  // reused; the ones beyond the plot's segments are hidden
    QScatterSeries* doubtful_ = nullptr;
    QScatterSeries* unusual_ = nullptr;
    QTableWidget* passesTable_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* readTimer_ = nullptr;
};

}  // namespace orvalt
