// SPDX-License-Identifier: GPL-3.0-or-later
#include "history_window.h"

#include "archive_use.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPen>
#include <QPushButton>
#include <QScatterSeries>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include "look.h"
#include "reception_time.h"

namespace orvalt {

// Turns the wheel and a left-button drag into fractions of the plot width,
// so the window can zoom around the cursor and pan in time; reports a new
// plot width so the envelope follows the pixel columns. With the focus, +
// and - zoom around the middle as a wheel notch does and Left and Right pan
// by a tenth of the plot; the chart's border shows it has the focus.
class HistoryChartView : public QChartView {
  public:
    // Copies the chart's background pen before any focus change, so focusOutEvent can put back the
    // border the chart had without the focus.
    HistoryChartView(QChart* chart, QWidget* parent)
        : QChartView(chart, parent), border_(chart->backgroundPen()) {
        setRenderHint(QPainter::Antialiasing);
        // With no rubber band and no drag mode, a left drag reaches mouseMoveEvent as a pan, not
        // as Qt's own zooming or scrolling.
        setRubberBand(QChartView::NoRubberBand);
        setDragMode(QGraphicsView::NoDrag);
        // StrongFocus lets both Tab and a click give the view the focus, which keyPressEvent and
        // the highlighted border need.
        setFocusPolicy(Qt::StrongFocus);
    }

    // Called with the part of the plot width under the cursor (0 at the left edge, 1 at the right)
    // and the wheel's angle delta; the window zooms by 0.8 to the power delta / 120 around that
    // point.
    std::function<void(double fraction, int delta)> Wheel;
    std::function<void(double fraction)> Pan;  // the content follows the mouse by this part of the plot
    // Called after the base class has resized, so plotArea already has its new width when the
    // window schedules a read.
    std::function<void()> Resized;

  protected:
    void wheelEvent(QWheelEvent* event) override {
        // Only the vertical delta counts; a purely horizontal scroll has y 0 and is ignored, yet
        // still accepted so the view never scrolls itself.
        const int delta = event->angleDelta().y();
        if (delta != 0 && Wheel) Wheel(Fraction(event->position()), delta);
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Other buttons keep Qt's behaviour; a left press only records where the drag starts.
        if (event->button() != Qt::LeftButton) return QChartView::mousePressEvent(event);
        dragX_ = event->position().x();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A move without a recorded press, or after the left button went up, is passed on.
        if (!dragX_ || !(event->buttons() & Qt::LeftButton)) return QChartView::mouseMoveEvent(event);
        const double width = chart()->plotArea().width();
        // Each move reports only the distance since the previous move, then dragX_ takes the new
        // x, so the pans add up: a press at x 100 and moves to 130 and 160 on a 600 px plot give
        // Pan(0.05) twice.
        if (width > 0 && Pan) Pan((event->position().x() - *dragX_) / width);
        dragX_ = event->position().x();
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QChartView::mouseReleaseEvent(event);
        // Clearing the start keeps later moves without a press from panning.
        dragX_.reset();
        event->accept();
    }
    void resizeEvent(QResizeEvent* event) override {
        QChartView::resizeEvent(event);
        if (Resized) Resized();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Keypad or not, and "=" for the + that shares its key on many layouts.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
            return QChartView::keyPressEvent(event);
        switch (event->key()) {
            case Qt::Key_Plus:
            case Qt::Key_Equal:
                // 0.5 zooms around the middle of the plot, and WheelNotch makes one key press
                // equal one notch: factor 0.8, so a 1000 s view becomes 800 s.
                if (Wheel) Wheel(0.5, WheelNotch);
                break;
            case Qt::Key_Minus:
                if (Wheel) Wheel(0.5, -WheelNotch);
                break;
            case Qt::Key_Left:
                // The window moves the view by minus this part of its length, so Left shows
                // earlier times, as a drag to the right does.
                if (Pan) Pan(KeyPan);
                break;
            case Qt::Key_Right:
                if (Pan) Pan(-KeyPan);
                break;
            default:
                return QChartView::keyPressEvent(event);
        }
        event->accept();
    }
    void focusInEvent(QFocusEvent* event) override {
        QChartView::focusInEvent(event);
        // A 2 px border in the palette's highlight colour marks the focus.
        chart()->setBackgroundPen(QPen(palette().color(QPalette::Highlight), 2));
    }
    void focusOutEvent(QFocusEvent* event) override {
        QChartView::focusOutEvent(event);
        chart()->setBackgroundPen(border_);
    }

  private:
    static constexpr int WheelNotch = 120;  // one notch of an ordinary wheel, in angleDelta units
    static constexpr double KeyPan = 0.1;   // part of the plot one arrow key moves

    // Maps the widget position through the scene into chart coordinates and measures it against
    // the plot area: with the plot at x 60, 600 px wide, a chart x of 360 gives 0.5.
    double Fraction(QPointF position) const {
        const QRectF plot = chart()->plotArea();
        // Before the chart is laid out the plot has no width, so the middle is used instead of
        // dividing by zero.
        if (plot.width() <= 0) return 0.5;
        const QPointF inChart = chart()->mapFromScene(mapToScene(position.toPoint()));
        // Clamping makes a wheel turned over the axis labels zoom around the nearest plot edge.
        return std::clamp((inChart.x() - plot.left()) / plot.width(), 0.0, 1.0);
    }

    // The x of the last left-drag event in widget pixels; empty while no left drag is under way.
    std::optional<double> dragX_;
    QPen border_;  // without the focus
};

namespace {

// Pause after the last wheel step or drag before the archive is read again.
constexpr int ReadDelayMilliseconds = 120;
// One wheel notch (120) zooms by this factor.
constexpr double ZoomPerNotch = 0.8;
// Pixels per value tick at least, so the labels never crowd.
constexpr double ValueTickSpacing = 36;

QString Text(std::string_view text) {
    // Passing the size means the text needs no terminating zero.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString ChannelLabel(int channel) {
    // The index is not checked; callers pass 0 to ChannelCount - 1, as the combo box items are
    // built.
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    // Numbered as everywhere in the program: 0 to 29.
    QString label = QStringLiteral("%1 %2").arg(channel).arg(Text(info.Name));
    if (!info.Unit.empty()) label += QStringLiteral(" [%1]").arg(Text(info.Unit));
    return label;
}

// A pass's start or end in the table, whose headings name UTC.
QString TableTime(std::int64_t seconds) {
    const std::string text = UtcText(seconds, UtcForm::Table);
    // Outside years 1..9999: a time edited into the archive by hand.
    return text.empty() ? HistoryWindow::tr("unknown") : Text(text);
}

// Tick label widths as the time axis draws them.
TextWidth LabelWidth(const QFont& font) {
    // The metrics are built once and captured by value, so each label measured reuses them.
    return [metrics = QFontMetricsF(font)](const QString& text) { return metrics.horizontalAdvance(text); };
}

// The axis's first category starts at `start`, the low end of its range;
// each ends on a tick, where its label stands.
void SetTicks(QCategoryAxis* axis, double start, const std::vector<AxisTick>& ticks) {
    // Categories are removed by label; QCategoryAxis needs each label unique and each end value
    // above the last, which the ascending ticks of MakeTimeTicks and MakeValueScale give.
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    // The start value is the axis's low end, so the first category runs from there to the first
    // tick.
    axis->setStartValue(start);
    for (const AxisTick& tick : ticks) axis->append(tick.Label, tick.Value);
}

QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Without ItemIsEditable the cells can be chosen but never edited.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

// Builds the controls, chart and table, wires them, then shows the first channel's title and loads
// the archive through Reload.
HistoryWindow::HistoryWindow(std::filesystem::path archiveFile, HistoryExport exportCsv,
                             const QLocale& locale, QWidget* parent)
    : QWidget(parent, Qt::Window),
      file_(std::move(archiveFile)),
      export_(std::move(exportCsv)),
      locale_(locale) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(tr("History"));

    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("HistoryChannel"));
    for (int channel = 0; channel < ChannelCount; ++channel) channel_->addItem(ChannelLabel(channel));
    wholeButton_ = new QPushButton(tr("Whole history"), this);
    wholeButton_->setObjectName(QStringLiteral("HistoryWhole"));
    exportButton_ = new QPushButton(tr("Export CSV…"), this);
    exportButton_->setObjectName(QStringLiteral("HistoryExport"));

    // The chart gets no parent here; QChartView takes ownership of it below.
    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setMargins(QMargins(4, 4, 8, 4));
    timeAxis_ = new QCategoryAxis(chart_);
    timeAxis_->setTitleText(tr("UTC"));
    // With labels on values each label stands at its category's end value, that is on its tick.
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    valueAxis_ = new QCategoryAxis(chart_);
    valueAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    doubtful_ = new QScatterSeries(chart_);
    doubtful_->setName(tr("doubtful"));
    doubtful_->setColor(QColor(0xd0, 0x20, 0x20));
    doubtful_->setBorderColor(QColor(0xd0, 0x20, 0x20));
    doubtful_->setMarkerSize(7);
    chart_->addSeries(doubtful_);
    doubtful_->attachAxis(timeAxis_);
    doubtful_->attachAxis(valueAxis_);
    // Unusual values in the grid's amber, a ring so a doubtful mark on the
    // same column still shows.
    unusual_ = new QScatterSeries(chart_);
    unusual_->setName(tr("unusual"));
    unusual_->setColor(Qt::transparent);
    unusual_->setBorderColor(UnusualAmber);
    unusual_->setPen(QPen(UnusualAmber, 2));
    // The ring is larger than the 7 px doubtful dot, so both show on one column.
    unusual_->setMarkerSize(12);
    chart_->addSeries(unusual_);
    unusual_->attachAxis(timeAxis_);
    unusual_->attachAxis(valueAxis_);

    chartView_ = new HistoryChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("HistoryChart"));
    chartView_->setMinimumSize(480, 260);
    chartView_->Wheel = [this](double fraction, int delta) { OnWheel(fraction, delta); };
    chartView_->Pan = [this](double fraction) { OnPan(fraction); };
    // A resize only schedules a read, so dragging the window edge reads the archive once after it
    // stops.
    chartView_->Resized = [this] { ScheduleRead(); };

    // Five columns, matching the header labels below.
    passesTable_ = new QTableWidget(0, 5, this);
    passesTable_->setObjectName(QStringLiteral("HistoryPasses"));
    passesTable_->setHorizontalHeaderLabels(
        {tr("Start (UTC)"), tr("End (UTC)"), tr("Records"), tr("Copies"), tr("Source")});
    passesTable_->verticalHeader()->hide();
    // Rows are the font height plus 6 px.
    passesTable_->verticalHeader()->setDefaultSectionSize(passesTable_->fontMetrics().height() + 6);
    passesTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    passesTable_->horizontalHeader()->setStretchLastSection(true);
    passesTable_->setAlternatingRowColors(true);
    passesTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    passesTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    passesTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table instead of walking its cells; the arrow keys do that.
    passesTable_->setTabKeyNavigation(false);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    readTimer_ = new QTimer(this);
    // Single shot: each ScheduleRead restarts the 120 ms wait, so a burst of wheel notches ends in
    // one read.
    readTimer_->setSingleShot(true);
    readTimer_->setInterval(ReadDelayMilliseconds);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Channel:"), this));
    controls->addWidget(channel_);
    controls->addWidget(wholeButton_);
    controls->addStretch();
    controls->addWidget(exportButton_);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(chartView_);
    splitter->addWidget(passesTable_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({430, 170});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);
    layout->addWidget(status_);
    resize(980, 660);
    // Tab goes from the controls to the chart, whose keys zoom and pan, and on to the passes.
    setTabOrder(channel_, wholeButton_);
    setTabOrder(wholeButton_, exportButton_);
    setTabOrder(exportButton_, chartView_);
    setTabOrder(chartView_, passesTable_);

    // The combo box's index argument is dropped; ShowChannel reads the current index itself.
    connect(channel_, &QComboBox::currentIndexChanged, this, &HistoryWindow::ShowChannel);
    // The whole history is read at once rather than after the read delay.
    connect(wholeButton_, &QPushButton::clicked, this, [this] {
        SetView(whole_);
        ReadEnvelope();
    });
    connect(exportButton_, &QPushButton::clicked, this, &HistoryWindow::OnExport);
    // A pass chosen by the arrow keys or a click zooms; so do Enter and a
    // click on the chosen pass, to come back to it after zooming away.
    connect(passesTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = passesTable_->selectionModel()->selectedRows();
        if (!rows.isEmpty()) ShowPass(rows.front().row());
    });
    // A click both changes the selection and reports the click; ShowPass returns early on the
    // second call when the view already matches and no read is pending.
    connect(passesTable_, &QTableWidget::cellClicked, this, &HistoryWindow::ShowPass);
    connect(passesTable_, &QTableWidget::activated, this,
            [this](const QModelIndex& index) { ShowPass(index.row()); });
    // Escape closes the window.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &HistoryWindow::close);
    connect(readTimer_, &QTimer::timeout, this, &HistoryWindow::ReadEnvelope);

    ShowValueTitle();
    Reload();
}

HistoryWindow::~HistoryWindow() {
    // A passes read still running reports to this window; let it end first.
    for (QThread* reader : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) reader->wait();
}

void HistoryWindow::Reload() {
    // A new number makes the finished handler of any pass read started earlier drop its outcome.
    ++reading_;
    archive_.reset();
    extent_.reset();
    passes_.clear();
    records_ = 0;
    std::error_code error;
    // The error_code overloads report a filesystem error instead of throwing; exists is then false
    // and the file counts as missing.
    const bool exists = std::filesystem::exists(file_, error);
    // Opening makes a missing or empty file an archive; this window only looks.
    if (!exists ||
        (std::filesystem::is_regular_file(file_, error) && std::filesystem::file_size(file_, error) == 0)) {
        SetStatus(tr("Nothing has been archived yet (%1 does not exist).")
                      .arg(QString::fromStdString(file_.string())));
    } else if (auto opened = Archive::OpenForReading(file_); !opened) {
        SetStatus(QString::fromStdString(opened.Error()));
    } else {
        archive_.emplace(std::move(opened.Value()));
        // FindRecordExtent runs here on the window's thread; the slower count and pass listing go
        // to StartPassesRead.
        if (auto extent = FindRecordExtent(*archive_); !extent) {
            SetStatus(QString::fromStdString(extent.Error()));
        } else if (!extent.Value()) {
            SetStatus(tr("The archive holds no records yet."));
        } else {
            extent_ = extent.Value();
            SetStatus(tr("Reading passes…"));
            StartPassesRead();
        }
    }
    exportButton_->setEnabled(archive_.has_value());
    wholeButton_->setEnabled(extent_.has_value());
    FillPasses();
    // The current time is used only when there is no extent: the view is then the last day.
    whole_ = WholeSpan(extent_, static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    SetView(whole_);
    ReadEnvelope();
}

// The thread opens its own archive and fills an Outcome shared through a shared_ptr; the window
// reads it only after the thread's finished signal, so the two never touch it at once.
void HistoryWindow::StartPassesRead() {
    struct Outcome {
        std::string Error;
        std::uint64_t Records = 0;
        std::vector<Pass> Passes;
    };
    auto outcome = std::make_shared<Outcome>();
    // The file path is captured by copy, so the thread uses none of the window's members.
    QThread* reader = QThread::create([file = file_, outcome] {
        auto archive = session::OpenToRead(file);
        if (!archive) {
            outcome->Error = archive.Error();
            return;
        }
        auto count = archive->Count();
        auto passes = archive->Passes();
        if (!count || !passes) {
            outcome->Error = !count ? count.Error() : passes.Error();
            return;
        }
        outcome->Records = count.Value();
        outcome->Passes = std::move(passes.Value());
    });
    // As a child the thread is found and waited for by the destructor.
    reader->setParent(this);
    // The handler runs on the window's thread; `reading` is the Reload number at the start, and a
    // mismatch means the window reloaded since, so the outcome is dropped after the thread is
    // scheduled for deletion.
    connect(reader, &QThread::finished, this, [this, reader, outcome, reading = reading_] {
        reader->deleteLater();
        if (reading != reading_) return;
        if (!outcome->Error.empty()) {
            SetStatus(QString::fromStdString(outcome->Error));
        } else {
            records_ = outcome->Records;
            passes_ = std::move(outcome->Passes);
            SetStatus(Summary());
        }
        FillPasses();
        // Sent after the table is filled, on error too, but not for a dropped outcome.
        emit PassesRead();
    });
    reader->start();
}

QString HistoryWindow::Summary() const {
    // Counts use the window's locale for digit grouping and a singular word for exactly one, as in
    // "1 record in 3 passes".
    QString text = tr("%1 %2 in %3 %4")
                       .arg(locale_.toString(static_cast<qulonglong>(records_)),
                            records_ == 1 ? tr("record") : tr("records"),
                            locale_.toString(static_cast<qulonglong>(passes_.size())),
                            passes_.size() == 1 ? tr("pass") : tr("passes"));
    // The archive's notice, when it has one, follows after a dash.
    if (archive_ && !archive_->Notice().empty())
        text += QStringLiteral(" — ") + QString::fromStdString(archive_->Notice());
    return text;
}

void HistoryWindow::SetStatus(const QString& text) { status_->setText(text); }

void HistoryWindow::FillPasses() {
    // Setting zero rows first removes every old item before the new count is set.
    passesTable_->setRowCount(0);
    passesTable_->setRowCount(static_cast<int>(passes_.size()));
    for (std::size_t k = 0; k < passes_.size(); ++k) {
        const std::size_t index = passes_.size() - 1 - k;  // newest first
        const Pass& pass = passes_[index];
        const int row = static_cast<int>(k);
        QTableWidgetItem* start = Cell(TableTime(pass.Start));
        // The row order is reversed, so the pass's own index in passes_ is kept on the first cell:
        // with 3 passes row 0 holds index 2, and ShowPass reads it back from there.
        start->setData(Qt::UserRole, static_cast<qulonglong>(index));
        passesTable_->setItem(row, 0, start);
        passesTable_->setItem(row, 1, Cell(TableTime(pass.End)));
        QTableWidgetItem* records = Cell(locale_.toString(static_cast<qulonglong>(pass.Records)));
        records->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        passesTable_->setItem(row, 2, records);
        QTableWidgetItem* copies = Cell(locale_.toString(static_cast<qulonglong>(pass.Copies)));
        copies->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        passesTable_->setItem(row, 3, copies);
        QStringList origins;
        for (const std::string& origin : pass.Origins) origins << QString::fromStdString(origin);
        passesTable_->setItem(row, 4, Cell(origins.join(QStringLiteral(", "))));
    }
}

void HistoryWindow::ShowChannel() {
    ShowValueTitle();
    ReadEnvelope();
}

void HistoryWindow::ShowValueTitle() {
    // The value axis title has no channel number, unlike the combo box labels.
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel_->currentIndex())];
    QString title = Text(info.Name);
    if (!info.Unit.empty()) title += QStringLiteral(" [%1]").arg(Text(info.Unit));
    valueAxis_->setTitleText(title);
}

int HistoryWindow::Columns() const {
    const double plot = chart_->plotArea().width();
    // Once laid out the plot width is used; before that, the view's width less 90 px for the axes.
    // Clamped to 100 to 4000, it serves as the column count of the envelope and as the plot width
    // for the time ticks.
    const int width = plot > 50 ? static_cast<int>(plot) : chartView_->width() - 90;
    return std::clamp(width, 100, 4000);
}

void HistoryWindow::SetView(TimeSpan view) {
    // view_ is the only record of the visible span; the axis range and ticks are set from it each
    // time.
    view_ = view;
    timeAxis_->setRange(view.Since, view.Until);
    ShowTimeTicks();
}

void HistoryWindow::ShowTimeTicks() {
    const TimeTicks ticks = MakeTimeTicks(view_, Columns(), LabelWidth(timeAxis_->labelsFont()));
    SetTicks(timeAxis_, view_.Since, ticks.Ticks);
    timeAxis_->setTitleText(ticks.Title);
}

void HistoryWindow::ScheduleRead() { readTimer_->start(); }

void HistoryWindow::ReadEnvelope() {
    // Stopping the timer keeps a scheduled read from reading the same view again.
    readTimer_->stop();
    // The view is widened to whole seconds, 100.4 to 200.6 becoming 100 to 201, and PlotEnvelope
    // gets the same bounds so each column sits in the middle of the slice the archive read.
    const auto t0 = static_cast<std::int64_t>(std::floor(view_.Since));
    const auto t1 = static_cast<std::int64_t>(std::ceil(view_.Until));
    EnvelopePlot plot;
    // Without an archive or a record, and after a failed read, the plot stays empty and the value
    // axis shows 0 to 1.
    if (archive_ && extent_) {
        auto columns = archive_->Envelope(channel_->currentIndex(), t0, t1, Columns());
        if (columns) {
            plot = PlotEnvelope(columns.Value(), {static_cast<double>(t0), static_cast<double>(t1)},
                                static_cast<double>(DefaultPassGapSeconds));
        } else {
            SetStatus(QString::fromStdString(columns.Error()));
        }
    }
    // The ticks are made again with the current plot width, which a resize may have changed since
    // the view was last set.
    SetView(view_);
    ShowPlot(plot);
    emit EnvelopeRead();
}

void HistoryWindow::ShowPlot(const EnvelopePlot& plot) {
    const QPen pen(QColor(0x1f, 0x5f, 0xa8), 1.4);
    // Line series are reused by position and only added when there are more segments than before;
    // none are removed.
    for (std::size_t k = 0; k < plot.Segments.size(); ++k) {
        if (k == segments_.size()) {
            auto* series = new QLineSeries(chart_);
            series->setPen(pen);
            chart_->addSeries(series);
            series->attachAxis(timeAxis_);
            series->attachAxis(valueAxis_);
            segments_.push_back(series);
        }
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(plot.Segments[k].size()));
        for (const PlotPoint& point : plot.Segments[k]) points.append({point.Time, point.Value});
        // A lone point draws no line; its marker keeps it visible.
        segments_[k]->setPointsVisible(points.size() == 1);
        segments_[k]->replace(points);
        segments_[k]->setVisible(true);
    }
    // Series beyond this plot's segments are emptied and hidden: 5 from before and 2 now leave
    // series 2 to 4 hidden.
    for (std::size_t k = plot.Segments.size(); k < segments_.size(); ++k) {
        segments_[k]->clear();
        segments_[k]->setVisible(false);
    }
    QList<QPointF> marks;
    for (const PlotPoint& point : plot.Doubtful) marks.append({point.Time, point.Value});
    doubtful_->replace(marks);
    doubtful_->setVisible(!marks.isEmpty());
    marks.clear();
    for (const PlotPoint& point : plot.Unusual) marks.append({point.Time, point.Value});
    unusual_->replace(marks);
    unusual_->setVisible(!marks.isEmpty());

    // Ticks on multiples of the channel's resolution, so a count reads "400", not "400.0".
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel_->currentIndex())];
    const double height = chart_->plotArea().height();
    // One tick per 36 px of height, 8 when the chart has no height yet, then kept between 3 and
    // 12: a 300 px plot gives 8.
    const int maxTicks = height > 50 ? static_cast<int>(height / ValueTickSpacing) : 8;
    const ValueScale scale = MakeValueScale(plot.HasData ? plot.Min : 0, plot.HasData ? plot.Max : 1,
                                            1.0 / info.Divisor, std::clamp(maxTicks, 3, 12));
    valueAxis_->setRange(scale.Min, scale.Max);
    SetTicks(valueAxis_, scale.Min, scale.Ticks);
}

void HistoryWindow::OnWheel(double fraction, int delta) {
    // The time under the cursor stays in place: a view of 0 to 1000 s, fraction 0.25 and one notch
    // up give anchor 250 and length 800, so 50 to 850.
    const double anchor = view_.Since + fraction * view_.Length();
    SetView(ZoomedSpan(view_, anchor, std::pow(ZoomPerNotch, delta / 120.0), whole_));
    ScheduleRead();
}

void HistoryWindow::OnPan(double fraction) {
    // The sign is reversed so the content follows the mouse: a drag right by 0.1 of a 1000 s view
    // shows the view 100 s earlier.
    SetView(PannedSpan(view_, -fraction * view_.Length(), whole_));
    ScheduleRead();
}

void HistoryWindow::ShowPass(int row) {
    const QTableWidgetItem* item = passesTable_->item(row, 0);
    if (item == nullptr) return;
    // The stored pass index, not the row, chooses the pass, as the table lists newest first.
    const Pass& pass = passes_[item->data(Qt::UserRole).toULongLong()];
    const TimeSpan span = PassSpan(pass);
    // Zooming by 1 around the middle changes nothing but the limits: the span is kept at least
    // MinimumSpanSeconds, no wider than the whole history, and inside it.
    const TimeSpan view = ZoomedSpan(span, (span.Since + span.Until) / 2, 1.0, whole_);
    // A click chooses the row and then clicks it: one read is enough.
    if (view == view_ && !readTimer_->isActive()) return;
    SetView(view);
    ReadEnvelope();
}

void HistoryWindow::OnExport() {
    // Without an export function the button does nothing.
    if (!export_) return;
    // Exports the visible view rounded outwards to whole seconds, as ReadEnvelope reads it, and
    // shows the returned text as the status.
    SetStatus(export_(static_cast<std::int64_t>(std::floor(view_.Since)),
                      static_cast<std::int64_t>(std::ceil(view_.Until))));
}

}  // namespace orvalt
