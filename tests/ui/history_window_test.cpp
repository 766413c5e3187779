// SPDX-License-Identifier: GPL-3.0-or-later
// The History window on a small archive of two days and six passes: channel
// chooser, one line segment per pass, doubt marks, wheel zoom with a fresh
// read, the passes table and its click, the keyboard, the axes' ticks and
// labels, export of the visible range, the messages for archives it cannot
// show, a time past year 9999, and the arithmetic behind it.
#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "archive.h"
#include "history_plot.h"
#include "history_window.h"

namespace orvalt {
namespace {

// 2024-05-01T00:00:00Z.
constexpr std::int64_t Day1 = 1714521600;
// A pass is 12 records spaced 30 s apart, so it lasts 11 * 30 = 330 s. The passes table therefore
// shows each end as start plus 5:30.
constexpr int RecordsPerPass = 12;
constexpr std::int64_t RecordSpacing = 30;
// Channel 6 "VU 12V Current" [mA]: three digits, no divisor.
constexpr int CurrentChannel = 6;

// Start is in UTC seconds. Origin is the source name that the archive stores with each record of
// the pass.
struct TestPass {
    std::int64_t Start;
    const char* Origin;
};
// Two days, passes two hours and more apart; sorted by time.
const TestPass TestPasses[] = {
    {Day1 + 3 * 3600, "day1.txt"},  {Day1 + 6 * 3600, "day1.txt"},        {Day1 + 14 * 3600, "sound card"},
    {Day1 + 27 * 3600, "day2.txt"}, {Day1 + 30 * 3600 + 600, "day2.txt"}, {Day1 + 41 * 3600, "paste"},
};
// Six passes of 12 records give the 72 records the status line reports.
constexpr int PassCount = static_cast<int>(std::size(TestPasses));
// The record of this pass and index has channel 1 doubtful.
constexpr int DoubtfulPass = 2;
// Only record 5 of pass 2 gets the stray letter in channel 0, so the whole archive has exactly one
// doubt mark.
constexpr int DoubtfulRecord = 5;

// Writes the value zero-padded to the channel's width at its 1-based position from ChannelTable.
// For width 3, the value 7 becomes "007".
void Put(std::string& line, int channel, int value) {
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    std::string digits = std::to_string(value);
    digits.insert(0, static_cast<std::size_t>(info.Width) - digits.size(), '0');
    line.replace(static_cast<std::size_t>(info.Position - 1), digits.size(), digits);
}

// Channel 1 counts 100 + 10 * pass + record, channel 7 is 500 + pass, so
// the two channels have ranges apart and each pass is recognisable.
std::string Line(int pass, int record, bool doubtful) {
    // The header is followed by a body of 90 zeros, and only channels 0 and 6 are then given
    // values.
    std::string line = std::string(RecordHeader) + std::string(90, '0');
    // For example, pass 2, record 5 gives channel 0 the value 125.
    Put(line, 0, 100 + 10 * pass + record);
    Put(line, CurrentChannel, 500 + pass);
    // The first digit of channel 0 is replaced by 'X', which makes the channel doubtful for that
    // record.
    if (doubtful) line[static_cast<std::size_t>(ChannelTable[0].Position - 1)] = 'X';
    return line;
}

// Passes run from first up to but not including last. Their lines are built first, then one batch
// stamps record r of pass p at Start + 30 * r, and the whole batch goes to the archive in a single
// Add.
void Build(const std::filesystem::path& file, int first = 0, int last = PassCount) {
    std::vector<std::string> lines;
    for (int p = first; p < last; ++p) {
        for (int r = 0; r < RecordsPerPass; ++r)
            lines.push_back(Line(p, r, p == DoubtfulPass && r == DoubtfulRecord));
    }
    std::vector<NewRecord> batch;
    for (int p = first; p < last; ++p) {
        for (int r = 0; r < RecordsPerPass; ++r) {
            // The index (p - first) * 12 + r finds the line made for pass p and record r. For
            // example, with first = 3, p = 4 and r = 2 it is 14.
            batch.push_back({lines[static_cast<std::size_t>((p - first) * RecordsPerPass + r)],
                             ReceptionTime::FromUtc(TestPasses[p].Start + r * RecordSpacing),
                             TimeSource::Stamp, TestPasses[p].Origin});
        }
    }
    auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    // The second argument to Add is three days after Day1, which is later than every pass time.
    auto added = archive->Add(batch, Day1 + 3 * 86400);
    ASSERT_TRUE(added) << added.Error();
    // Every record in the batch must count as added, with none merged into an existing one.
    ASSERT_EQ(added->Added, batch.size());
}

// Holds one range as the window passed it to the export callback. Either end may be absent.
struct Export {
    std::optional<std::int64_t> Since;
    std::optional<std::int64_t> Until;
};

// A local time zone 5 h 45 min east of UTC for the tests' time, so a time
// read or labelled as local time shows as a wrong hour and minute.
class NepalTime {
  public:
    // Remembers whether TZ was set and its old value, then sets a fixed POSIX zone string. tzset
    // makes the C library read the new TZ.
    NepalTime() : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", "<+0545>-05:45");
        tzset();
    }
    // Puts TZ back as it was, unsetting it if it was absent before, and calls tzset again so later
    // code sees the restored zone.
    ~NepalTime() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }
    // Copying is deleted because each copy would restore TZ again when destroyed.
    NepalTime(const NepalTime&) = delete;
    NepalTime& operator=(const NepalTime&) = delete;

  private:
    bool had_;
    QByteArray old_;
};

class HistoryWindowTest : public ::testing::Test {
  protected:
    // The test stops if no temporary folder could be made. The archive file lives in this folder.
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    // Each test has its own archive path, so archives never leak between tests.
    std::filesystem::path File() const {
        return std::filesystem::path(folder_.path().toStdString()) / "archive.sqlite";
    }

    // Opens the window shown at its size, with the whole history read at the
    // laid-out plot width and the passes listed.
    void Open() {
        // The export callback records each requested range in exports_ and returns a fixed text.
        // The export test expects the window to show that text in its status line.
        window_ = std::make_unique<HistoryWindow>(
            File(),
            [this](std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
                exports_.push_back({since, until});
                return QStringLiteral("exported");
            },
            QLocale(QLocale::English));
        // The reader thread's end arrives through the event loop, so the spy
        // made before any event is handled cannot miss it.
        QSignalSpy passes(window_.get(), &HistoryWindow::PassesRead);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The click comes after the window has been exposed, so the plot has its laid-out width
        // when the read starts.
        QTest::mouseClick(Find<QPushButton>("HistoryWhole"), Qt::LeftButton);
        // A count of 1 covers a signal that was already delivered. Otherwise wait() runs the event
        // loop until the signal comes or the wait times out.
        ASSERT_TRUE(passes.count() == 1 || passes.wait());
    }

    template <class Widget>
    Widget* Find(const char* name) const {
        // The widget is looked up by object name, and a missing widget fails the test with its
        // name.
        auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QChart* Chart() const { return Find<QChartView>("HistoryChart")->chart(); }
    // UTC seconds.
    QCategoryAxis* TimeAxis() const {
        // The time axis is the first horizontal axis; its values are UTC seconds.
        return qobject_cast<QCategoryAxis*>(Chart()->axes(Qt::Horizontal).first());
    }
    QCategoryAxis* ValueAxis() const {
        return qobject_cast<QCategoryAxis*>(Chart()->axes(Qt::Vertical).first());
    }
    // The span is the visible time range in seconds, from the axis minimum to its maximum.
    double AxisSpan() const { return TimeAxis()->max() - TimeAxis()->min(); }

    // The drawn line segments in time order.
    std::vector<QLineSeries*> Segments() const {
        // Keeps only visible, non-empty line series. The type check also leaves out series derived
        // from QLineSeries, and scatter series such as the doubt marks are not line series at all.
        // Sorting by the first point's time makes segment p belong to test pass p.
        std::vector<QLineSeries*> segments;
        for (QAbstractSeries* series : Chart()->series()) {
            auto* line = qobject_cast<QLineSeries*>(series);
            if (line != nullptr && series->type() == QAbstractSeries::SeriesTypeLine && line->isVisible() &&
                line->count() > 0) {
                segments.push_back(line);
            }
        }
        std::sort(segments.begin(), segments.end(),
                  [](auto* a, auto* b) { return a->at(0).x() < b->at(0).x(); });
        return segments;
    }
    // Returns the first scatter series, taken to be the doubt marks, or null if the chart has
    // none.
    QScatterSeries* DoubtMarks() const {
        for (QAbstractSeries* series : Chart()->series()) {
            if (series->type() == QAbstractSeries::SeriesTypeScatter)
                return static_cast<QScatterSeries*>(series);
        }
        return nullptr;
    }

    // Sends the wheel event straight to the chart's viewport at its middle. One notch is 120
    // units, and a positive delta zooms in, as the wheel test shows.
    void Wheel(int delta) {
        QWidget* viewport = Find<QChartView>("HistoryChart")->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }

    // Clicks the centre of the row's first cell as a user would, so the window's own click
    // handling runs.
    void ClickPassRow(int row) {
        auto* table = Find<QTableWidget>("HistoryPasses");
        const QRect cell = table->visualItemRect(table->item(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    // The window active, as for a user at the keyboard: shortcuts need it.
    void Activate() {
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // The visible span's middle, UTC seconds.
    double AxisMiddle() const { return (TimeAxis()->min() + TimeAxis()->max()) / 2; }

    // The pass the table lists in `row`, newest first.
    static const TestPass& PassInRow(int row) { return TestPasses[PassCount - 1 - row]; }
    // Whether the view shows that pass whole, and little else.
    void ExpectPassShown(int row) const {
        // The view must contain the pass from start to start + 330 s and be shorter than 660 s,
        // twice the pass length.
        const double start = static_cast<double>(PassInRow(row).Start);
        const double end = start + (RecordsPerPass - 1) * RecordSpacing;
        EXPECT_LE(TimeAxis()->min(), start) << "row " << row;
        EXPECT_GE(TimeAxis()->max(), end) << "row " << row;
        EXPECT_LT(AxisSpan(), 2 * (end - start)) << "row " << row;
    }

    // Declared first, so the zone is set before the folder and the window exist, and is restored
    // only after both are destroyed, since members are destroyed in reverse order.
    NepalTime zone_;
    QTemporaryDir folder_;
    std::unique_ptr<HistoryWindow> window_;
    std::vector<Export> exports_;
};

TEST_F(HistoryWindowTest, WindowAndChannelChooser) {
    Build(File());
    Open();
    EXPECT_EQ(window_->objectName(), "HistoryWindow");
    EXPECT_EQ(window_->windowTitle(), "History");
    EXPECT_TRUE(window_->isWindow());
    EXPECT_FALSE(window_->isModal());
    auto* chooser = Find<QComboBox>("HistoryChannel");
    // The chooser has one item per channel, with item i for channel i. Its text gives the number,
    // the name and, where the channel has one, the unit in brackets.
    ASSERT_EQ(chooser->count(), ChannelCount);
    EXPECT_EQ(chooser->itemText(0), "0 CW Frame TX Count");
    EXPECT_EQ(chooser->itemText(CurrentChannel), "6 VU 12V Current [mA]");
    EXPECT_EQ(chooser->itemText(ChannelCount - 1), "29 +5.3V Supply Voltage [V]");
    auto* values = Chart()->axes(Qt::Vertical).first();
    // Channel 0 is charted at start; the value axis title is the channel name without its number.
    EXPECT_EQ(values->titleText(), "CW Frame TX Count");
    chooser->setCurrentIndex(CurrentChannel);
    EXPECT_EQ(values->titleText(), "VU 12V Current [mA]");
    // 6 passes of 12 records give 72 records.
    EXPECT_EQ(Find<QLabel>("HistoryStatus")->text(), "72 records in 6 passes");
}

TEST_F(HistoryWindowTest, OneSegmentPerPassWithTheDoubtfulColumnMarked) {
    Build(File());
    Open();
    const auto segments = Segments();
    ASSERT_EQ(segments.size(), static_cast<std::size_t>(PassCount));
    for (int p = 0; p < PassCount; ++p) {
        SCOPED_TRACE(p);
        if (p == DoubtfulPass) continue;  // the doubtful reading decodes to some other value
        for (const QPointF& point : segments[static_cast<std::size_t>(p)]->points()) {
            // Pass p's channel 0 runs from 100 + 10p to 100 + 10p + 11. Pass 4, for example, lies
            // between 140 and 151, so no two passes overlap.
            EXPECT_GE(point.y(), 100 + 10 * p);
            EXPECT_LE(point.y(), 100 + 10 * p + RecordsPerPass - 1);
        }
    }
    QScatterSeries* marks = DoubtMarks();
    ASSERT_NE(marks, nullptr);
    // The single doubtful record gives one mark, and that mark lies within the time range of the
    // doubtful pass.
    ASSERT_EQ(marks->count(), 1);
    const QList<QPointF> doubtfulPass = segments[DoubtfulPass]->points();
    // The first and last points are chosen by time, not by value.
    const auto [first, last] = std::minmax_element(doubtfulPass.begin(), doubtfulPass.end(),
                                                   [](QPointF a, QPointF b) { return a.x() < b.x(); });
    EXPECT_GE(marks->at(0).x(), first->x());
    EXPECT_LE(marks->at(0).x(), last->x());
}

TEST_F(HistoryWindowTest, SwitchingChannelShowsItsValues) {
    Build(File());
    Open();
    // The spy is made after Open, so it counts only reads caused by the channel switch.
    QSignalSpy read(window_.get(), &HistoryWindow::EnvelopeRead);
    Find<QComboBox>("HistoryChannel")->setCurrentIndex(CurrentChannel);
    // The count is already 1 right after setCurrentIndex, without waiting.
    EXPECT_EQ(read.count(), 1);
    const auto segments = Segments();
    ASSERT_EQ(segments.size(), static_cast<std::size_t>(PassCount));
    for (int p = 0; p < PassCount; ++p) {
        for (const QPointF& point : segments[static_cast<std::size_t>(p)]->points())
            EXPECT_EQ(point.y(), 500 + p);
    }
    // Only channel 0 was damaged, so channel 6 has no doubt marks.
    EXPECT_EQ(DoubtMarks()->count(), 0);
}

TEST_F(HistoryWindowTest, WheelZoomsAroundTheCursorAndReadsAgain) {
    Build(File());
    Open();
    const double before = AxisSpan();
    const double middle = (TimeAxis()->min() + TimeAxis()->max()) / 2;
    QSignalSpy read(window_.get(), &HistoryWindow::EnvelopeRead);
    // Three notches at the middle must shrink the span below 60% of the whole, with the old middle
    // still inside the view.
    Wheel(3 * 120);
    EXPECT_LT(AxisSpan(), 0.6 * before);
    EXPECT_LT(TimeAxis()->min(), middle);
    EXPECT_GT(TimeAxis()->max(), middle);
    // The axes change at once; the new read comes later through the event loop, hence wait()
    // rather than a direct count.
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(read.count(), 1);

    Wheel(-10 * 120);  // out past the whole history stops at it
    ASSERT_TRUE(read.wait());
    // Zooming out is limited to the whole history, so the span comes back exactly to the one read
    // at start.
    EXPECT_DOUBLE_EQ(AxisSpan(), before);
}

TEST_F(HistoryWindowTest, DragPansBackInTimeAndReadsAgain) {
    Build(File());
    Open();
    // Zooming to the newest pass first leaves room to pan back in time.
    ClickPassRow(0);
    const double since = TimeAxis()->min();
    const double span = AxisSpan();
    QSignalSpy read(window_.get(), &HistoryWindow::EnvelopeRead);
    QWidget* viewport = Find<QChartView>("HistoryChart")->viewport();
    const QPoint from(viewport->width() / 2, viewport->height() / 2);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    // Dragging 100 pixels to the right moves the view earlier: the minimum falls while the span is
    // kept.
    QTest::mouseMove(viewport, from + QPoint(100, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + QPoint(100, 0));
    EXPECT_LT(TimeAxis()->min(), since);
    EXPECT_DOUBLE_EQ(AxisSpan(), span);
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(read.count(), 1);
}

// Another station's copy of a frame joins it: the pass counts one record
// more copied, and names that station too.
TEST_F(HistoryWindowTest, CopiesOfAFrameCountInTheirPass) {
    Build(File());
    // This copies record 3 of the last pass. Offset 40 is switched between '9' and '0', so the
    // copy differs from the original in one character.
    std::string copy = Line(PassCount - 1, 3, false);
    copy[40] = copy[40] == '9' ? '0' : '9';
    // The copy is stamped one second after the original and carries another source name.
    const NewRecord record{copy,
                           ReceptionTime::FromUtc(TestPasses[PassCount - 1].Start + 3 * RecordSpacing + 1),
                           TimeSource::Stamp, "other.wav"};
    {
        auto archive = Archive::Open(File());
        ASSERT_TRUE(archive) << archive.Error();
        const auto added = archive->Add(std::span(&record, 1), Day1 + 3 * 86400);
        ASSERT_TRUE(added) << added.Error();
        // The archive counts the copy as one improved record and adds no new frame.
        EXPECT_EQ(added->Improved, 1U);
    }
    Open();
    auto* table = Find<QTableWidget>("HistoryPasses");
    ASSERT_EQ(table->rowCount(), PassCount);
    // Row 0 is the newest pass. Column 2 still reads 12, while column 3 reads 13 because the copy
    // counts as one more record copied; the origins list both sources.
    EXPECT_EQ(table->item(0, 2)->text(), "12");
    EXPECT_EQ(table->item(0, 3)->text(), "13");
    EXPECT_EQ(table->item(0, 4)->text(), "paste, other.wav");
}

TEST_F(HistoryWindowTest, PassesNewestFirstAndAClickZoomsToThePass) {
    Build(File());
    Open();
    auto* table = Find<QTableWidget>("HistoryPasses");
    ASSERT_EQ(table->rowCount(), PassCount);
    struct Row {
        int Row;
        const char* Start;
        const char* End;
        const char* Origin;
    };
    // Start and end are shown in UTC although the local zone is 5:45 ahead. Each end is the start
    // plus 330 s.
    const Row rows[] = {
        {0, "2024-05-02 17:00:00", "2024-05-02 17:05:30", "paste"},
        {2, "2024-05-02 03:00:00", "2024-05-02 03:05:30", "day2.txt"},
        {5, "2024-05-01 03:00:00", "2024-05-01 03:05:30", "day1.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Row);
        EXPECT_EQ(table->item(row.Row, 0)->text(), row.Start);
        EXPECT_EQ(table->item(row.Row, 1)->text(), row.End);
        EXPECT_EQ(table->item(row.Row, 2)->text(), "12");
        EXPECT_EQ(table->item(row.Row, 3)->text(), "12");
        EXPECT_EQ(table->item(row.Row, 4)->text(), row.Origin);
    }

    ClickPassRow(3);  // 2024-05-01 14:00, the one with the doubtful record
    // Row 3 is pass 2, as PassInRow works out with 6 - 1 - 3.
    const double start = static_cast<double>(TestPasses[DoubtfulPass].Start);
    const double end = start + (RecordsPerPass - 1) * RecordSpacing;
    EXPECT_LE(TimeAxis()->min(), start);
    EXPECT_GE(TimeAxis()->max(), end);
    EXPECT_LT(AxisSpan(), 2 * (end - start));
    // Ticks on whole UTC minutes (the local zone is 5:45 off), the date in the title.
    ASSERT_GT(TimeAxis()->count(), 1);
    const QString first = TimeAxis()->categoriesLabels().front();
    // The first tick sits exactly on the pass start, 14:00 UTC. Labelled in the local zone it
    // would read 19:45.
    EXPECT_EQ(first, "14:00");
    // The first label's end value is the pass start in UTC seconds, so the label and the tick
    // position agree.
    EXPECT_EQ(TimeAxis()->endValue(first), start);
    EXPECT_EQ(TimeAxis()->titleText(), "UTC, 2024-05-01");
    // Only this pass is in view, so there is one segment with at least one point per record.
    ASSERT_EQ(Segments().size(), 1U);
    EXPECT_GE(Segments().front()->count(), RecordsPerPass);
}

TEST_F(HistoryWindowTest, ExportGetsTheVisibleRangeAndShowsItsText) {
    Build(File());
    Open();
    // Zooms to the newest pass, so the exported range should be short.
    ClickPassRow(0);
    QTest::mouseClick(Find<QPushButton>("HistoryExport"), Qt::LeftButton);
    ASSERT_EQ(exports_.size(), 1U);
    ASSERT_TRUE(exports_[0].Since && exports_[0].Until);
    // The range handed to the callback must cover the whole visible axis and, for a 330 s pass,
    // stay under an hour.
    EXPECT_LE(*exports_[0].Since, TimeAxis()->min());
    EXPECT_GE(*exports_[0].Until, TimeAxis()->max());
    EXPECT_LE(*exports_[0].Since, TestPasses[PassCount - 1].Start);
    EXPECT_LT(*exports_[0].Until - *exports_[0].Since, 3600);
    EXPECT_EQ(Find<QLabel>("HistoryStatus")->text(), "exported");
}

TEST_F(HistoryWindowTest, ReloadShowsRecordsAddedMeanwhile) {
    // Only passes 0..2 are archived before the window reads; passes 3..5 are added afterwards in a
    // second Build.
    Build(File(), 0, 3);
    Open();
    EXPECT_EQ(Find<QTableWidget>("HistoryPasses")->rowCount(), 3);
    Build(File(), 3, PassCount);
    QSignalSpy passes(window_.get(), &HistoryWindow::PassesRead);
    // Reload reads the archive again, and its passes arrive through PassesRead.
    window_->Reload();
    ASSERT_TRUE(passes.wait());
    EXPECT_EQ(Find<QTableWidget>("HistoryPasses")->rowCount(), PassCount);
    EXPECT_EQ(Segments().size(), static_cast<std::size_t>(PassCount));
}

// The value axis of each kind of channel: ticks on round values, labelled
// with no more decimals than the channel has, and every label drawn whole.
struct ValueAxisCase {
    const char* Name;
    int Channel;
    const char* Label;  // pattern of every tick label
};

// Gives gtest the case name to print instead of a dump of the struct's bytes.
void PrintTo(const ValueAxisCase& c, std::ostream* out) { *out << c.Name; }

class HistoryValueAxisTest : public HistoryWindowTest, public ::testing::WithParamInterface<ValueAxisCase> {};

TEST_P(HistoryValueAxisTest, LabelsShowTheChannelsOwnPrecision) {
    Build(File());
    Open();
    Find<QComboBox>("HistoryChannel")->setCurrentIndex(GetParam().Channel);
    QCoreApplication::processEvents();  // the chart lays its axes out
    const QRegularExpression pattern(QString::fromLatin1(GetParam().Label));
    const QStringList labels = ValueAxis()->categoriesLabels();
    ASSERT_GE(labels.size(), 2);
    for (const QString& label : labels) {
        EXPECT_TRUE(pattern.match(label).hasMatch()) << label.toStdString();
        // Each label must parse back to its own tick value, for example "5.02" at 5.02, so the
        // label carries no rounding that would misplace the tick.
        EXPECT_DOUBLE_EQ(label.toDouble(), ValueAxis()->endValue(label)) << label.toStdString();
    }
    // The axis runs exactly from the first tick to the last.
    EXPECT_EQ(ValueAxis()->min(), ValueAxis()->endValue(labels.front()));
    EXPECT_EQ(ValueAxis()->max(), ValueAxis()->endValue(labels.back()));
    // Qt Charts shortens a label it has no room for to "...".
    for (QGraphicsItem* item : Chart()->scene()->items()) {
        // Every visible text item in the chart's scene is checked, both axis labels and titles.
        const auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item);
        if (text != nullptr && text->isVisible()) {
            EXPECT_FALSE(text->toPlainText().endsWith(QStringLiteral("...")))
                << text->toPlainText().toStdString();
        }
    }
}

// The comments give each channel's data range. Channel 7's two decimals must show even when every
// value is 0.00.
const ValueAxisCase ValueAxisCases[] = {
    {"Count", 0, "^\\d+$"},                         // 100 to 161
    {"Milliamperes", CurrentChannel, "^\\d+$"},     // 500 to 505
    {"HundredthsOfAVolt", 7, "^-?\\d+\\.\\d\\d$"},  // 0.00 throughout
};
INSTANTIATE_TEST_SUITE_P(Channels, HistoryValueAxisTest, ::testing::ValuesIn(ValueAxisCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Escape closes the window wherever its focus is.
class HistoryEscapeTest : public HistoryWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryEscapeTest, ClosesTheWindow) {
    Build(File());
    Open();
    Activate();
    // Each case puts the focus on a different child before Escape is pressed.
    QWidget* focus = Find<QWidget>(GetParam());
    focus->setFocus();
    ASSERT_TRUE(focus->hasFocus());
    QTest::keyClick(focus, Qt::Key_Escape);
    // The window is hidden, whichever child had focus.
    EXPECT_FALSE(window_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Focus, HistoryEscapeTest,
                         ::testing::Values("HistoryPasses", "HistoryChart", "HistoryChannel", "HistoryWhole"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(HistoryWindowTest, PassChosenByKeyboardIsZoomedTo) {
    Build(File());
    Open();
    Activate();
    auto* table = Find<QTableWidget>("HistoryPasses");
    // Giving the table focus alone must not start a read.
    table->setFocus();
    QSignalSpy read(window_.get(), &HistoryWindow::EnvelopeRead);

    // The focus alone chooses nothing; Enter takes the row it stands on.
    EXPECT_EQ(read.count(), 0);
    // Enter zooms to the current row, row 0 here, and starts exactly one read.
    QTest::keyClick(table, Qt::Key_Enter);
    EXPECT_EQ(read.count(), 1);
    ExpectPassShown(0);

    // Each arrow key moves the current row and zooms to it at once, with one read per move.
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(read.count(), 2);
    ExpectPassShown(1);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(read.count(), 3);
    ExpectPassShown(2);

    QTest::mouseClick(Find<QPushButton>("HistoryWhole"), Qt::LeftButton);
    table->setFocus();
    // After the whole view, Return zooms back to the current row, which is still row 2.
    QTest::keyClick(table, Qt::Key_Return);  // back to the chosen pass
    ExpectPassShown(2);
    QTest::keyClick(table, Qt::Key_Up);
    ExpectPassShown(1);
}

TEST_F(HistoryWindowTest, TabWalksTheControlsTheChartAndThePasses) {
    Build(File());
    Open();
    Activate();
    Find<QWidget>("HistoryChannel")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    // Five Tabs from the chooser go through the other four controls and back to the chooser.
    for (int k = 0; k < 5; ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"HistoryChannel", "HistoryWhole", "HistoryExport", "HistoryChart",
                                  "HistoryPasses", "HistoryChannel"}));
}

// Keys on the chart, reached with Tab from the controls above it.
struct ChartKeyCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    double Factor;  // of the span
    double Shift;   // of the middle, in spans before the key
};

void PrintTo(const ChartKeyCase& c, std::ostream* out) { *out << c.Name; }

class HistoryChartKeyTest : public HistoryWindowTest, public ::testing::WithParamInterface<ChartKeyCase> {};

TEST_P(HistoryChartKeyTest, ZoomsAroundTheMiddleOrPans) {
    const ChartKeyCase& c = GetParam();
    Build(File());
    Open();
    Activate();
    ClickPassRow(3);  // a pass in the middle, room on both sides
    auto* chart = Find<QChartView>("HistoryChart");
    auto* exportButton = Find<QPushButton>("HistoryExport");
    // The focus reaches the chart by Tab from the Export button, as the keys are meant to be used.
    exportButton->setFocus();
    QTest::keyClick(exportButton, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chart);

    const double span = AxisSpan();
    const double middle = AxisMiddle();
    QSignalSpy read(window_.get(), &HistoryWindow::EnvelopeRead);
    QTest::keyClick(chart, c.Key, c.Modifiers);
    // For example, Minus turns a span S into 1.25 S around the same middle, and Right keeps S and
    // moves the middle by 0.1 S. The tolerance is 1e-6 s.
    EXPECT_NEAR(AxisSpan(), c.Factor * span, 1e-6);
    EXPECT_NEAR(AxisMiddle(), middle + c.Shift * span, 1e-6);
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(read.count(), 1);
}

// Plus zooms to 0.8 of the span and Minus to 1.25 of it, so one undoes the other. The arrows pan a
// tenth of the span. Equals without Shift and keypad Plus count as Plus.
const ChartKeyCase ChartKeyCases[] = {
    {"Plus", Qt::Key_Plus, Qt::ShiftModifier, 0.8, 0},
    {"KeypadPlus", Qt::Key_Plus, Qt::KeypadModifier, 0.8, 0},
    {"EqualsBesidePlus", Qt::Key_Equal, Qt::NoModifier, 0.8, 0},
    {"Minus", Qt::Key_Minus, Qt::NoModifier, 1.25, 0},
    {"Left", Qt::Key_Left, Qt::NoModifier, 1, -0.1},
    {"Right", Qt::Key_Right, Qt::NoModifier, 1, 0.1},
};
INSTANTIATE_TEST_SUITE_P(Keys, HistoryChartKeyTest, ::testing::ValuesIn(ChartKeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// What the window says of a file it cannot show, and that it leaves it alone.
struct UnshownCase {
    const char* Name;
    const char* Content;  // nullptr: no file at all
    const char* Status;   // a part of the status line
};

class UnshownArchiveTest : public HistoryWindowTest, public ::testing::WithParamInterface<UnshownCase> {};

TEST_P(UnshownArchiveTest, SaysWhyAndLeavesTheFileAsItWas) {
    // The file sits in a subfolder, so for a missing file the test can check that not even the
    // folder was created.
    const std::filesystem::path file =
        std::filesystem::path(folder_.path().toStdString()) / "sub" / "archive.sqlite";
    if (GetParam().Content != nullptr) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << GetParam().Content;
    }
    // Open is not called, so the window is neither shown nor asked to read; the status line is
    // already filled when the constructor returns.
    window_ = std::make_unique<HistoryWindow>(
        file, [](auto, auto) { return QString(); }, QLocale(QLocale::English));
    EXPECT_TRUE(Find<QLabel>("HistoryStatus")->text().contains(QString::fromLatin1(GetParam().Status)))
        << Find<QLabel>("HistoryStatus")->text().toStdString();
    EXPECT_FALSE(Find<QPushButton>("HistoryExport")->isEnabled());
    EXPECT_EQ(Find<QTableWidget>("HistoryPasses")->rowCount(), 0);
    EXPECT_TRUE(Segments().empty());
    if (GetParam().Content == nullptr) {
        // A missing archive is not created, and neither is its folder.
        EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    } else {
        std::ifstream in(file, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file is unchanged byte for byte, and the folder holds no other file.
        EXPECT_EQ(content, GetParam().Content);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
    }
}

// An empty file counts as nothing archived yet. A text file gets a message containing "is no".
const UnshownCase UnshownCases[] = {
    {"Missing", nullptr, "Nothing has been archived yet"},
    {"EmptyFile", "", "Nothing has been archived yet"},
    {"NotAnArchive", "plain text, no database\n", "is no"},
};
INSTANTIATE_TEST_SUITE_P(Files, UnshownArchiveTest, ::testing::ValuesIn(UnshownCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HistoryWindowTest, NewerArchiveIsShownWithItsNotice) {
    Build(File());
    {
        // The schema version is the big-endian user_version at byte 60.
        std::fstream file(File(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(60);
        // These four bytes overwrite the version field in place. The window still shows all 72
        // records and its segments, and says the archive is read-only.
        file.write("\0\0\0\x07", 4);
    }
    Open();
    const QString status = Find<QLabel>("HistoryStatus")->text();
    EXPECT_TRUE(status.startsWith("72 records in 6 passes")) << status.toStdString();
    EXPECT_TRUE(status.contains("read-only")) << status.toStdString();
    EXPECT_EQ(Segments().size(), static_cast<std::size_t>(PassCount));
}

// A time past year 9999 got into the archive (a clock gone wrong, a hand
// edit): its pass is listed, without a made-up date.
TEST_F(HistoryWindowTest, PassPastYear9999IsListedAsUnknown) {
    {
        auto archive = Archive::Open(File());
        ASSERT_TRUE(archive) << archive.Error();
        const std::string first = Line(0, 0, false);
        const std::string late = Line(1, 0, false);
        const std::vector<NewRecord> batch = {
            {first, ReceptionTime::FromUtc(Day1), TimeSource::Stamp, "day1.txt"},
            {late, ReceptionTime::FromUtc(253402300800), TimeSource::Stamp, "day1.txt"},
        };
        // Both records are added, and the late one forms a pass of its own. Being newest it is
        // listed in row 0, with unknown start and end instead of a date.
        auto added = archive->Add(batch, Day1 + 86400);
        ASSERT_TRUE(added) << added.Error();
        ASSERT_EQ(added->Added, batch.size());
    }
    Open();
    auto* table = Find<QTableWidget>("HistoryPasses");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "unknown");
    EXPECT_EQ(table->item(0, 1)->text(), "unknown");
    EXPECT_EQ(table->item(1, 0)->text(), "2024-05-01 00:00:00");
}

// The arithmetic without a window.

// Time ticks for a table of views, labels measured at 7 pixels a character.
struct TickCase {
    const char* Name;
    double Since;  // UTC seconds
    double Length;
    double PlotWidth;
    TimeStep Step;
    const char* Format;  // of every label, in QDateTime's terms
    const char* Title;
    const char* FirstLabel;
};

void PrintTo(const TickCase& c, std::ostream* out) { *out << c.Name; }

class TimeTicksTest : public ::testing::TestWithParam<TickCase> {
  protected:
    NepalTime zone_;
};

QDateTime UtcDateTime(double seconds) {
    // Fractional seconds are cut off; OnStep rejects fractional times before relying on this.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC);
}

// Whether t is a multiple of the step, counted in the step's own unit.
bool OnStep(double t, TimeStep step) {
    const QDateTime time = UtcDateTime(t);
    // A time with a fraction of a second is never on a step.
    if (t != std::floor(t)) return false;
    const auto seconds = static_cast<std::int64_t>(t);
    const auto whole = [&](std::int64_t unit, std::int64_t from = 0) {
        // Adding the modulus and taking the remainder again keeps it non-negative before the
        // epoch. For example, -3600 with a modulus of 86400 gives 82800, while -86400 gives 0.
        return ((seconds - from) % (unit * step.Count) + unit * step.Count) % (unit * step.Count) == 0;
    };
    switch (step.Unit) {
        case TimeUnit::Second:
            return whole(1);
        case TimeUnit::Minute:
            return whole(60);
        case TimeUnit::Hour:
            return whole(3600);
        case TimeUnit::Day:
            return whole(86400);
        case TimeUnit::Week:
            // A week tick must be a Monday at midnight UTC.
            return time.date().dayOfWeek() == Qt::Monday && whole(86400);
        case TimeUnit::Month:
            return time.time() == QTime(0, 0) && time.date().day() == 1 &&
                   (time.date().month() - 1) % step.Count == 0;
        case TimeUnit::Year:
            return time.time() == QTime(0, 0) && time.date().dayOfYear() == 1 &&
                   time.date().year() % step.Count == 0;
    }
    return false;
}

TEST_P(TimeTicksTest, RoundUtcTimesInViewLabelledInUtc) {
    const TickCase& c = GetParam();
    const TimeSpan view{c.Since, c.Since + c.Length};
    // Labels are measured at 7 pixels per character, so a five-character "HH:mm" label such as
    // "10:05" is 35 pixels.
    const TimeTicks ticks = MakeTimeTicks(
        view, c.PlotWidth, [](const QString& text) { return 7.0 * static_cast<double>(text.size()); });
    EXPECT_EQ(ticks.Step, c.Step) << static_cast<int>(ticks.Step.Unit) << " x " << ticks.Step.Count;
    EXPECT_EQ(ticks.Title, QString::fromUtf8(c.Title));
    ASSERT_GE(ticks.Ticks.size(), 2U);
    EXPECT_EQ(ticks.Ticks.front().Label, c.FirstLabel);
    QStringList labels;
    double widest = 0;
    for (std::size_t k = 0; k < ticks.Ticks.size(); ++k) {
        const AxisTick& tick = ticks.Ticks[k];
        SCOPED_TRACE(tick.Label.toStdString());
        EXPECT_GE(tick.Value, view.Since);
        EXPECT_LE(tick.Value, view.Until);
        if (k > 0) {
            EXPECT_GT(tick.Value, ticks.Ticks[k - 1].Value);
        }
        // Every tick must fall on a multiple of the chosen step, counted in that step's unit and
        // in UTC.
        EXPECT_TRUE(OnStep(tick.Value, ticks.Step));
        // Each label must equal its tick formatted in UTC and the C locale with the case's format.
        // The test's zone, 5:45 off, makes a label written in local time fail here.
        EXPECT_EQ(tick.Label, QLocale::c().toString(UtcDateTime(tick.Value), QString::fromLatin1(c.Format)));
        labels << tick.Label;
        widest = std::max(widest, 7.0 * static_cast<double>(tick.Label.size()));
    }
    // The axis gives each label an equal share, one more than there are ticks.
    EXPECT_LE((static_cast<double>(ticks.Ticks.size()) + 1) * widest, c.PlotWidth);
    // Removing duplicates must not shrink the list, so no two ticks share a label.
    labels.removeDuplicates();
    EXPECT_EQ(labels.size(), static_cast<qsizetype>(ticks.Ticks.size()));
}

// 2024-05-01T10:03:20Z and neighbours; 2024 is a leap year.
constexpr double Morning = Day1 + 10 * 3600 + 200;
// Example: in TwentyMinutesNarrow the view runs from 10:03:20 for 1200 s at 300 px. Five-minute
// ticks at 10:05, 10:10, 10:15 and 10:20 need (4 + 1) * 35 = 175 px, which fits. Two-minute ticks,
// 10:04 through 10:22, would be 10 ticks needing 385 px, more than 300.
const TickCase TickCases[] = {
    {"OneMinute", Morning, 60, 900, {TimeUnit::Second, 10}, "HH:mm:ss", "UTC, 2024-05-01", "10:03:20"},
    {"TwentyMinutes", Morning, 1200, 900, {TimeUnit::Minute, 2}, "HH:mm", "UTC, 2024-05-01", "10:04"},
    {"TwentyMinutesNarrow", Morning, 1200, 300, {TimeUnit::Minute, 5}, "HH:mm", "UTC, 2024-05-01", "10:05"},
    {"FiveHours", Morning, 5 * 3600, 900, {TimeUnit::Minute, 30}, "HH:mm", "UTC, 2024-05-01", "10:30"},
    {"FiveHoursOverMidnight",
     Day1 - 2 * 3600 - 1,
     5 * 3600,
     900,
     {TimeUnit::Minute, 30},
     "HH:mm",
     "UTC, 2024-04-30 \u2013 2024-05-01",
     "22:00"},
    {"ThreeDays", Morning, 3 * 86400, 900, {TimeUnit::Hour, 12}, "MMM d HH:mm", "UTC, 2024", "May 1 12:00"},
    {"TwoMonths", Morning, 61 * 86400, 900, {TimeUnit::Week, 1}, "MMM d", "UTC, 2024", "May 6"},
    {"TwoMonthsNarrow", Morning, 61 * 86400, 400, {TimeUnit::Month, 1}, "MMM yyyy", "UTC", "Jun 2024"},
    {"NewYear",
     Day1 + 200 * 86400,
     60 * 86400,
     900,
     {TimeUnit::Week, 1},
     "MMM d",
     "UTC, 2024 \u2013 2025",
     "Nov 18"},
    {"TenYears", Morning, 3653 * 86400.0, 900, {TimeUnit::Year, 1}, "yyyy", "UTC", "2025"},
    {"BeforeTheEpoch", -86400.0 * 400, 300 * 86400, 900, {TimeUnit::Month, 1}, "MMM yyyy", "UTC", "Dec 1968"},
    {"PastYear9999", Day1, 253402300800.0 - Day1, 900, {TimeUnit::Year, 500}, "yyyy", "UTC", "2500"},
};
INSTANTIATE_TEST_SUITE_P(Views, TimeTicksTest, ::testing::ValuesIn(TickCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Value ticks for a table of data ranges and resolutions.
struct ScaleCase {
    const char* Name;
    double Low;
    double High;
    double Resolution;
    int MaxTicks;
    const char* Labels;  // every tick's label, bottom to top
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.Name; }

class ValueScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ValueScaleTest, WholeStepsCoveringTheData) {
    const ScaleCase& c = GetParam();
    // The arguments are the data's low and high, the channel's resolution, and the most ticks
    // allowed.
    const ValueScale scale = MakeValueScale(c.Low, c.High, c.Resolution, c.MaxTicks);
    QStringList labels;
    for (const AxisTick& tick : scale.Ticks) labels << tick.Label;
    EXPECT_EQ(labels.join(QLatin1Char(' ')), QString::fromLatin1(c.Labels));
    ASSERT_FALSE(scale.Ticks.empty());
    EXPECT_LE(static_cast<int>(scale.Ticks.size()), c.MaxTicks);
    // A margin keeps the line off the edge, but a count's axis stays at zero or above.
    if (c.Low > 0 || c.Low < 0) {
        EXPECT_LT(scale.Min, c.Low);
    }
    if (c.Low >= 0) {
        EXPECT_GE(scale.Min, 0);
    }
    EXPECT_GT(scale.Max, c.High);
    EXPECT_EQ(scale.Ticks.front().Value, scale.Min);
    EXPECT_EQ(scale.Ticks.back().Value, scale.Max);
    // The step is never finer than the resolution. The factor allows for floating-point error in
    // values such as 0.01.
    EXPECT_GE(scale.Step, c.Resolution * (1 - 1e-9));
    for (const AxisTick& tick : scale.Ticks) {
        SCOPED_TRACE(tick.Label.toStdString());
        // Every tick value must be a whole number of steps.
        const double steps = tick.Value / scale.Step;
        EXPECT_NEAR(steps, std::round(steps), 1e-9);
        // Each label parses back to its tick value, for example "3.30" to 3.3.
        EXPECT_DOUBLE_EQ(tick.Label.toDouble(), tick.Value);
    }
}

// Counts from 100 to 161 with 8 ticks allowed use a step of 20, from 80 to 180, which is six
// ticks. With 12 allowed the step is 10, from 90 to 170, nine ticks. A flat value gets a margin of
// whole steps on each side, and a flat zero keeps zero at the bottom.
const ScaleCase ScaleCases[] = {
    {"Counts", 100, 161, 1, 8, "80 100 120 140 160 180"},
    {"CountsWithRoomForMore", 100, 161, 1, 12, "90 100 110 120 130 140 150 160 170"},
    {"FlatCount", 400, 400, 1, 8, "398 399 400 401 402"},
    {"CountsFromZero", 0, 37, 1, 8, "0 10 20 30 40"},
    {"FlatZero", 0, 0, 1, 8, "0 1 2"},
    {"CountsCloseTogether", 100, 102, 1, 8, "99 100 101 102 103"},
    {"Hundredths", 3.28, 3.31, 0.01, 8, "3.27 3.28 3.29 3.30 3.31 3.32"},
    {"HundredthsAroundZero", -0.01, 0.01, 0.01, 8, "-0.02 -0.01 0.00 0.01 0.02"},
    {"Tenths", 12.0, 13.5, 0.1, 8, "11.5 12.0 12.5 13.0 13.5 14.0"},
    {"NegativeTemperatures", -12, 7, 1, 6, "-15 -10 -5 0 5 10"},
};
INSTANTIATE_TEST_SUITE_P(Ranges, ValueScaleTest, ::testing::ValuesIn(ScaleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Columns given as a pattern: '.' empty, 'o' data, 'd' doubtful data, 'u'
// unusual data, 'b' both; each column is 100 s wide, the pass gap 250 s.
struct SegmentCase {
    const char* Name;
    const char* Columns;
    std::size_t Segments;
    std::size_t Doubtful;
    std::size_t Unusual = 0;
};
class PlotEnvelopeTest : public ::testing::TestWithParam<SegmentCase> {};
TEST_P(PlotEnvelopeTest, SplitsAtGapsLongerThanAPassGap) {
    std::vector<EnvelopeColumn> columns;
    for (const char* c = GetParam().Columns; *c != '\0'; ++c) {
        // Column k runs from k to k + 1, so each column's values can be told apart.
        const double value = static_cast<double>(columns.size());
        // 'b' sets both the doubtful and the unusual flag, so "ou.b" has one doubtful column and
        // two unusual ones.
        columns.push_back({*c != '.', value, value + 1, *c == 'd' || *c == 'b', *c == 'u' || *c == 'b'});
    }
    const TimeSpan span{0, 100.0 * static_cast<double>(columns.size())};
    // The span is 100 s per column, so column middles lie 100 s apart; 250 is the pass gap.
    const EnvelopePlot plot = PlotEnvelope(columns, span, 250);
    EXPECT_EQ(plot.Segments.size(), GetParam().Segments);
    EXPECT_EQ(plot.Doubtful.size(), GetParam().Doubtful);
    EXPECT_EQ(plot.Unusual.size(), GetParam().Unusual);
    for (const auto& segment : plot.Segments) {
        for (std::size_t k = 1; k < segment.size(); ++k)
            EXPECT_LE(segment[k].Time - segment[k - 1].Time, 300);
    }
}
// Column middles are 100 s apart. One empty column leaves 200 s between data columns, which is
// below the 250 s gap, so they join. Two empty columns leave 300 s and split, so "o..o" gives two
// segments.
const SegmentCase SegmentCases[] = {
    {"Empty", "....", 0, 0},
    {"OneRun", ".ooo.", 1, 0},
    {"ShortGapJoined", "oo.oo", 1, 0},   // 200 s apart
    {"GapAtLimitJoined", "o..o", 2, 0},  // 300 s > 250 s
    {"LongGapSplit", "oo...oo...o", 3, 0},
    {"DoubtfulMarked", "od..d", 2, 2},
    {"UnusualMarkedApart", "ou.b", 1, 1, 2},
};
INSTANTIATE_TEST_SUITE_P(Patterns, PlotEnvelopeTest, ::testing::ValuesIn(SegmentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PlotEnvelope, ColumnsAtTheirMiddlesThroughMinimumAndMaximum) {
    // Column 0 runs from 2 to 5 and column 1 is flat at 3. Over the span 1000..1200 the two
    // columns are 100 s wide, with middles at 1050 and 1150.
    const std::vector<EnvelopeColumn> columns = {{true, 2, 5, false}, {true, 3, 3, false}};
    const EnvelopePlot plot = PlotEnvelope(columns, {1000, 1200}, 600);
    ASSERT_EQ(plot.Segments.size(), 1U);
    const std::vector<PlotPoint>& points = plot.Segments[0];
    ASSERT_EQ(points.size(), 3U);  // an equal minimum and maximum is one point
    EXPECT_EQ(points[0].Time, 1050);
    EXPECT_EQ(points[0].Value, 2);
    EXPECT_EQ(points[1].Value, 5);
    EXPECT_EQ(points[2].Time, 1150);
    EXPECT_EQ(plot.Min, 2);
    EXPECT_EQ(plot.Max, 5);
}

struct ZoomCase {
    const char* Name;
    TimeSpan View;
    double Anchor;
    double Factor;
    TimeSpan Expected;
};
class ZoomedSpanTest : public ::testing::TestWithParam<ZoomCase> {};
TEST_P(ZoomedSpanTest, KeepsTheAnchorWithinLimits) {
    const TimeSpan whole{0, 10000};
    const TimeSpan zoomed = ZoomedSpan(GetParam().View, GetParam().Anchor, GetParam().Factor, whole);
    EXPECT_DOUBLE_EQ(zoomed.Since, GetParam().Expected.Since);
    EXPECT_DOUBLE_EQ(zoomed.Until, GetParam().Expected.Until);
}
// InAroundLeftQuarter: the anchor 1250 is a quarter of the way in, and halving to 500 s keeps it
// there, giving 1125..1625. InStopsAtMinimum: 100 s * 0.1 would be 10 s, but the result is 60 s
// around 1050, which is 1020..1080. OutKeptInsideWhole: 0..2000 doubled around 0 gives 0..4000.
const ZoomCase ZoomCases[] = {
    {"InAroundMiddle", {1000, 2000}, 1500, 0.5, {1250, 1750}},
    {"InAroundLeftQuarter", {1000, 2000}, 1250, 0.5, {1125, 1625}},
    {"InStopsAtMinimum", {1000, 1100}, 1050, 0.1, {1020, 1080}},
    {"OutStopsAtWhole", {1000, 9000}, 5000, 4, {0, 10000}},
    {"OutKeptInsideWhole", {0, 2000}, 0, 2, {0, 4000}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ZoomedSpanTest, ::testing::ValuesIn(ZoomCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PannedSpan, MovesAndStopsAtTheEnds) {
    const TimeSpan whole{0, 10000};
    // A pan moves both ends by the offset. A pan past an end stops there and keeps the width:
    // -5000 from 1000..2000 gives 0..1000, and +5000 from 8000..9500 gives 8500..10000.
    EXPECT_EQ(PannedSpan({1000, 2000}, 500, whole), (TimeSpan{1500, 2500}));
    EXPECT_EQ(PannedSpan({1000, 2000}, -5000, whole), (TimeSpan{0, 1000}));
    EXPECT_EQ(PannedSpan({8000, 9500}, 5000, whole), (TimeSpan{8500, 10000}));
}

TEST(WholeSpan, RecordsWithMarginOrADayWithoutThem) {
    // 5000 s of records get 100 s added on each side, giving 900..6100. A single time gets 30 s on
    // each side. With no records and an argument of 86400, the span is 0..86400.
    EXPECT_EQ(WholeSpan(RecordExtent{1000, 6000}, 0), (TimeSpan{900, 6100}));
    EXPECT_EQ(WholeSpan(RecordExtent{1000, 1000}, 0), (TimeSpan{970, 1030}));
    EXPECT_EQ(WholeSpan(std::nullopt, 86400), (TimeSpan{0, 86400}));
}

// First and last record time, found by seeks, against the times archived.
struct ExtentCase {
    const char* Name;
    std::vector<std::int64_t> Offsets;  // seconds after Day1, in order
};
class RecordExtentTest : public ::testing::TestWithParam<ExtentCase> {};
TEST_P(RecordExtentTest, FindsFirstAndLast) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto archive = Archive::Open(std::filesystem::path(folder.path().toStdString()) / "archive.sqlite");
    ASSERT_TRUE(archive) << archive.Error();
    const std::vector<std::int64_t>& offsets = GetParam().Offsets;
    std::vector<std::string> lines;
    // Each record uses a different pass number in Line, so no two lines are alike.
    for (std::size_t k = 0; k < offsets.size(); ++k) lines.push_back(Line(static_cast<int>(k), 0, false));
    std::vector<NewRecord> batch;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        batch.push_back({lines[k], ReceptionTime::FromUtc(Day1 + offsets[k]), TimeSource::Stamp, "paste"});
    }
    ASSERT_TRUE(archive->Add(batch, Day1));
    // The cases include records one second, 1024 s and 1025 s apart, and ones ten years apart, so
    // the search is tried at these distances.
    const auto extent = FindRecordExtent(archive.Value());
    ASSERT_TRUE(extent) << extent.Error();
    if (offsets.empty()) {
        // An empty archive gives an empty optional, not an error.
        EXPECT_FALSE(extent.Value().has_value());
        return;
    }
    ASSERT_TRUE(extent.Value().has_value());
    EXPECT_EQ(extent.Value()->First, Day1 + offsets.front());
    EXPECT_EQ(extent.Value()->Last, Day1 + offsets.back());
}
const ExtentCase ExtentCases[] = {
    {"Empty", {}},
    {"OneRecord", {0}},
    {"OneSecondApart", {0, 1}},
    {"PowerOfTwoApart", {0, 1024}},
    {"JustPastPowerOfTwo", {5, 5 + 1025}},
    {"TenYears", {-100, 7, 86400, 10 * 365 * 86400 + 3}},
};
INSTANTIATE_TEST_SUITE_P(Archives, RecordExtentTest, ::testing::ValuesIn(ExtentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HistoryWindowTest, EmptyArchiveSaysSoAndDrawsNothing) {
    // Opening the archive creates it, so the window finds an archive without records, unlike the
    // missing-file case.
    ASSERT_TRUE(Archive::Open(File()));
    window_ = std::make_unique<HistoryWindow>(
        File(), [](auto, auto) { return QString(); }, QLocale(QLocale::English));
    EXPECT_EQ(Find<QLabel>("HistoryStatus")->text(), "The archive holds no records yet.");
    // Export stays enabled for an empty archive, while HistoryWhole is disabled.
    EXPECT_TRUE(Find<QPushButton>("HistoryExport")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("HistoryWhole")->isEnabled());
    EXPECT_TRUE(Segments().empty());
}

}  // namespace
}  // namespace orvalt
