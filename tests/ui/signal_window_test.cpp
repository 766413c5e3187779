// SPDX-License-Identifier: GPL-3.0-or-later
// The Signal window on a synthetic ten-minute pass: a click on a tone
// chooses its frequency, a click on a record's span that record, Automatic
// has its own signal; + and - and the wheel zoom in time, the arrows and a
// drag pan, Whole shows everything again, Escape closes; live deltas keep
// the last minute with the record numbers still lined up; the status line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <optional>
#include <vector>

#include "signal_window.h"
#include "waterfall_picture.h"
#include "waterfall_testkit.h"

namespace orvalt {
namespace {

// 2024-05-01T12:00:07Z.
constexpr std::int64_t StartUtc = 1714564807;

// The pixel of the picture widget holding a time and frequency of the view shown.
QPoint PixelOf(const SignalWindow& window, const QWidget* picture, double seconds, double hz) {
    // Maps a time and frequency of the current view, not of the whole recording, to a pixel.
    // Frequency runs left to right across the plot's width and time top to bottom down its height,
    // and floor picks the pixel that holds the point. Were the plot 600 pixels high on the view 0
    // to 600 s, 300 s would land on row Top + 300.
    const session::PixelRect plot = session::PlotArea(picture->width(), picture->height());
    const session::WaterfallView v = window.View();
    // A frequency below the view's FromHz gives a column left of plot.Left, which is how a case
    // can click on the time axis beside the plot.
    return {plot.Left + static_cast<int>(std::floor((hz - v.FromHz) / (v.ToHz - v.FromHz) * plot.Width)),
            plot.Top + static_cast<int>(std::floor((seconds - v.FromSeconds) / v.Seconds() * plot.Height))};
}

// Spies on all three choice signals of one window. A test builds a fresh one just before its
// action, so the counts hold only what that action emitted.
struct Spies {
    explicit Spies(SignalWindow& window)
        : Frequency(&window, &SignalWindow::FrequencyChosen),
          Record(&window, &SignalWindow::RecordChosen),
          Automatic(&window, &SignalWindow::AutomaticChosen) {}
    // The sum lets a test check that exactly one signal fired, or none at all, whatever its kind.
    int Total() const { return static_cast<int>(Frequency.count() + Record.count() + Automatic.count()); }

    QSignalSpy Frequency;
    QSignalSpy Record;
    QSignalSpy Automatic;
};

// Delivers one mouse event at once with sendEvent, so the window has handled it when the call
// returns. The button is always the left one, and the caller gives the buttons still held:
// LeftButton while pressing and moving, NoButton on the release.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class SignalWindowTest : public ::testing::Test {
  protected:
    // A 600-second synthetic pass whose records are numbered from 101 on, so the first span is 101
    // and the third 103. The wait for the window to be exposed lets the picture reach its real
    // size before any pixel is worked out from it.
    void SetUp() override {
        pass_.Seconds = 600;
        waterfall_ = testkit::MakeSyntheticWaterfall(pass_);
        window_.ShowRecording(waterfall_, StartUtc, testkit::NumberRecords(waterfall_, 101), "pass.wav");
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        picture_ = window_.findChild<QWidget*>("SignalPicture");
        ASSERT_NE(picture_, nullptr);
    }

    // Goes through the current view, so after a zoom or a pan the same time lands on another
    // pixel.
    QPoint At(double seconds, double hz) const { return PixelOf(window_, picture_, seconds, hz); }
    // The time halfway through a span; the span 30 to 60 s gives 45 s.
    double Middle(std::size_t span) const {
        return (waterfall_.Records[span].StartSeconds + waterfall_.Records[span].EndSeconds) / 2;
    }

    testkit::SyntheticPass pass_;
    audio::Waterfall waterfall_;
    SignalWindow window_;
    QWidget* picture_ = nullptr;
};

TEST_F(SignalWindowTest, IsTheSignalWindowShowingTheWholeRecording) {
    EXPECT_EQ(window_.objectName(), "SignalWindow");
    EXPECT_EQ(window_.windowTitle(), "Signal");
    EXPECT_EQ(window_.View(), session::WholeView(waterfall_));
}

TEST_F(SignalWindowTest, AClickChoosesTheToneOrTheRecordUnderThePointer) {
    // Spans: 30-60 s, 70-100 s, 110-140 s, ...
    ASSERT_GE(waterfall_.Records.size(), 3U);
    // At most one of Frequency and Record is set in a case; when neither is, the click must emit
    // nothing.
    struct Case {
        const char* Name;
        double Seconds;
        double Hz;  // off the plot: below 0
        std::optional<double> Frequency;
        std::optional<int> Record;
    };
    // The carrier, a gap between spans and a point 150 Hz beside a span each choose a frequency;
    // the middle of a span chooses its record number; -300 Hz falls left of the plot and chooses
    // nothing.
    const Case cases[] = {
        {"TheCarrierBeforeAnyRecord", 10.0, pass_.CarrierHz, pass_.CarrierHz, std::nullopt},
        {"BetweenTwoSpans", 65.0, 1800.0, 1800.0, std::nullopt},
        {"BesideASpan", Middle(1), waterfall_.Records[1].Hz + 150.0, waterfall_.Records[1].Hz + 150.0,
         std::nullopt},
        {"TheFirstSpan", Middle(0), waterfall_.Records[0].Hz, std::nullopt, 101},
        {"TheThirdSpan", Middle(2), waterfall_.Records[2].Hz, std::nullopt, 103},
        {"OnTheTimeAxis", 10.0, -300.0, std::nullopt, std::nullopt},
    };
    // The click lands on a whole pixel column, so the chosen frequency is checked to within one
    // column's width.
    const double columnHz = waterfall_.ColumnHz;
    for (const Case& c : cases) {
        Spies spies(window_);
        QTest::mouseClick(picture_, Qt::LeftButton, Qt::NoModifier, At(c.Seconds, c.Hz));
        // Exactly one signal of any kind when a choice is expected, so a click on a span must not
        // also choose its tone.
        EXPECT_EQ(spies.Total(), (c.Frequency || c.Record) ? 1 : 0) << c.Name;
        if (c.Frequency) {
            ASSERT_EQ(spies.Frequency.count(), 1) << c.Name;
            EXPECT_NEAR(spies.Frequency.at(0).at(0).toDouble(), *c.Frequency, columnHz) << c.Name;
        }
        if (c.Record) {
            ASSERT_EQ(spies.Record.count(), 1) << c.Name;
            EXPECT_EQ(spies.Record.at(0).at(0).toInt(), *c.Record) << c.Name;
        }
    }
}

// The new numbers go to the spans in order: 7 to the first and 0 to the second. The test expects a
// click on the second span to choose its tone, not a record.
TEST_F(SignalWindowTest, NewNumbersAreTheOnesChosenAndASpanWithoutOneChoosesItsTone) {
    window_.SetRecordNumbers({7, 0});
    Spies spies(window_);
    QTest::mouseClick(picture_, Qt::LeftButton, Qt::NoModifier, At(Middle(0), waterfall_.Records[0].Hz));
    QTest::mouseClick(picture_, Qt::LeftButton, Qt::NoModifier, At(Middle(1), waterfall_.Records[1].Hz));
    ASSERT_EQ(spies.Record.count(), 1);
    EXPECT_EQ(spies.Record.at(0).at(0).toInt(), 7);
    ASSERT_EQ(spies.Frequency.count(), 1);
    EXPECT_NEAR(spies.Frequency.at(0).at(0).toDouble(), waterfall_.Records[1].Hz, waterfall_.ColumnHz);
}

// The Automatic button emits only AutomaticChosen, with no frequency or record besides.
TEST_F(SignalWindowTest, AutomaticHasItsOwnSignal) {
    Spies spies(window_);
    auto* automatic = window_.findChild<QPushButton*>("SignalAutomatic");
    ASSERT_NE(automatic, nullptr);
    QTest::mouseClick(automatic, Qt::LeftButton);
    EXPECT_EQ(spies.Automatic.count(), 1);
    EXPECT_EQ(spies.Total(), 1);
}

// Escape on the picture hides the whole window.
TEST_F(SignalWindowTest, EscapeCloses) {
    QTest::keyClick(picture_, Qt::Key_Escape);
    EXPECT_FALSE(window_.isVisible());
}

TEST_F(SignalWindowTest, KeysZoomAndPanInTime) {
    struct Case {
        const char* Name;
        std::vector<Qt::Key> Keys;
        const char* Target;  // the widget with the focus
        double From;
        double To;
    };
    // Whole: 0 to 600 s; + shows 0.8 of the span around its middle.
    const Case cases[] = {
        {"PlusZoomsIn", {Qt::Key_Plus}, "SignalPicture", 60, 540},
        {"EqualIsPlusWithoutShift", {Qt::Key_Equal}, "SignalPicture", 60, 540},
        {"TwicePlus", {Qt::Key_Plus, Qt::Key_Plus}, "SignalPicture", 108, 492},
        {"MinusZoomsBackOut", {Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Minus}, "SignalPicture", 60, 540},
        {"MinusStopsAtTheWhole", {Qt::Key_Minus}, "SignalPicture", 0, 600},
        {"DownIsLater", {Qt::Key_Plus, Qt::Key_Down}, "SignalPicture", 108, 588},
        {"UpIsEarlier", {Qt::Key_Plus, Qt::Key_Up}, "SignalPicture", 12, 492},
        {"PanStopsAtTheEnd", {Qt::Key_Plus, Qt::Key_Down, Qt::Key_Down}, "SignalPicture", 120, 600},
        {"KeysOnAButton", {Qt::Key_Plus, Qt::Key_Down}, "SignalWhole", 108, 588},
    };
    auto* whole = window_.findChild<QPushButton*>("SignalWhole");
    ASSERT_NE(whole, nullptr);
    // Clicking Whole before each case brings the view back to 0 to 600 s, so every case starts
    // from there.
    for (const Case& c : cases) {
        QTest::mouseClick(whole, Qt::LeftButton);
        auto* target = window_.findChild<QWidget*>(c.Target);
        // The keys' arithmetic: + keeps 0.8 of the span around its middle, so 600 s around 300
        // gives 60 to 540 and a second + gives 384 s, 108 to 492. Minus divides by 0.8, back to
        // 480 s, and does nothing on the whole view. A Down or Up moves the view by 48 s at 480 s,
        // which is a tenth. From 108 to 588 a further Down stops at 600 and keeps the 480 s,
        // giving 120 to 600.
        for (const Qt::Key key : c.Keys) QTest::keyClick(target, key);
        EXPECT_NEAR(window_.View().FromSeconds, c.From, 1e-6) << c.Name;
        EXPECT_NEAR(window_.View().ToSeconds, c.To, 1e-6) << c.Name;
    }
}

TEST_F(SignalWindowTest, TheWheelZoomsAroundThePointerAndADragPans) {
    const QPoint pointer = At(500.0, 1000.0);
    const session::PixelRect plot = session::PlotArea(picture_->width(), picture_->height());
    // The time at the centre of the pointer's pixel row, hence the + 0.5; the same formula after
    // the wheel checks that this time did not move.
    const double before =
        window_.View().FromSeconds + (pointer.y() - plot.Top + 0.5) / plot.Height * window_.View().Seconds();
    // An angle delta of 120 upward is one wheel notch, which zooms in like +, from 600 s to 480 s.
    QWheelEvent wheel(QPointF(pointer), picture_->mapToGlobal(QPointF(pointer)), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picture_, &wheel);
    EXPECT_NEAR(window_.View().Seconds(), 480.0, 1e-6);
    const double after =
        window_.View().FromSeconds + (pointer.y() - plot.Top + 0.5) / plot.Height * window_.View().Seconds();
    EXPECT_NEAR(after, before, 1e-6);

    // The content follows the mouse down 100 pixels: earlier times come into view.
    Spies spies(window_);
    // Taken after the zoom: the drag is checked against this view's start and its seconds per
    // pixel.
    const double from = window_.View().FromSeconds;
    const double secondsPerPixel = window_.View().Seconds() / plot.Height;
    // The two moves, at 40 and then 100 pixels down, must add up, so the view ends 100 pixels'
    // worth of seconds earlier and not 140.
    SendMouse(picture_, QEvent::MouseButtonPress, pointer, Qt::LeftButton);
    SendMouse(picture_, QEvent::MouseMove, pointer + QPoint(0, 40), Qt::LeftButton);
    SendMouse(picture_, QEvent::MouseMove, pointer + QPoint(0, 100), Qt::LeftButton);
    // The release carries NoButton, the state once the left button is up.
    SendMouse(picture_, QEvent::MouseButtonRelease, pointer + QPoint(0, 100), Qt::NoButton);
    EXPECT_NEAR(window_.View().FromSeconds, from - 100 * secondsPerPixel, 1e-6);
    EXPECT_EQ(spies.Total(), 0);  // a drag is no click

    // Whole brings back the view of the whole recording after both the zoom and the pan.
    QTest::mouseClick(window_.findChild<QPushButton*>("SignalWhole"), Qt::LeftButton);
    EXPECT_EQ(window_.View(), session::WholeView(waterfall_));
}

// One second of live picture: four quiet rows, with a span if given.
audio::Waterfall LiveSecond(int second, std::optional<audio::RecordSpan> span = std::nullopt) {
    // Four rows of 0.25 s make the second, and FirstRow = 4 × second puts them at that second of
    // the live picture. The 192 columns share 0 Hz to TopHz, and every level is a quiet 10.
    audio::Waterfall delta;
    delta.RowSeconds = 0.25;
    delta.Columns = 192;
    delta.ColumnHz = audio::Waterfall::TopHz / 192;
    delta.FirstRow = 4 * second;
    // One level per row and column: 4 × 192 values.
    delta.Levels.assign(4 * 192, 10);
    if (span) delta.Records.push_back(*span);
    return delta;
}

// The live view is the last 60 s up to the end of the newest row: one second in, it runs from -59
// to 1; after second 99, from 40 to 100.
TEST(SignalWindowLive, KeepsTheLastMinuteWithItsRecordNumbersInLine) {
    SignalWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* picture = window.findChild<QWidget*>("SignalPicture");
    ASSERT_NE(picture, nullptr);

    window.AppendLive(LiveSecond(0), StartUtc);
    EXPECT_EQ(window.View().FromSeconds, -59.0);
    EXPECT_EQ(window.View().ToSeconds, 1.0);
    for (int second = 1; second < 100; ++second) {
        std::optional<audio::RecordSpan> span;
        if (second == 10) span = audio::RecordSpan{10.0, 12.0, 1500.0};  // gone by the end
        if (second == 80) span = audio::RecordSpan{80.0, 85.0, 1500.0};
        window.AppendLive(LiveSecond(second), StartUtc);
        if (span) {
            audio::Waterfall marks = LiveSecond(second, span);
            // Without levels the delta adds no rows, only the span of the second it names.
            marks.Levels.clear();  // the span alone, as the copier reports a record later
            window.AppendLive(marks, StartUtc);
        }
    }
    // The click at 82 s expects 2, the second number. So the span at 10 s, out of the last minute
    // by then, still takes the first number.
    window.SetRecordNumbers({1, 2});
    EXPECT_EQ(window.View().FromSeconds, 40.0);
    EXPECT_EQ(window.View().ToSeconds, 100.0);

    Spies spies(window);
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, PixelOf(window, picture, 82.0, 1500.0));
    ASSERT_EQ(spies.Record.count(), 1);
    EXPECT_EQ(spies.Record.at(0).at(0).toInt(), 2);

    // Zoomed live, the newest row stays at the bottom.
    QTest::keyClick(picture, Qt::Key_Plus);
    EXPECT_EQ(window.View().ToSeconds, 100.0);
    EXPECT_NEAR(window.View().Seconds(), 48.0, 1e-9);
    window.AppendLive(LiveSecond(100), StartUtc);
    EXPECT_EQ(window.View().ToSeconds, 101.0);
    EXPECT_NEAR(window.View().Seconds(), 48.0, 1e-9);
    QTest::keyClick(picture, Qt::Key_Minus);
    QTest::keyClick(picture, Qt::Key_Minus);
    EXPECT_NEAR(window.View().Seconds(), 60.0, 1e-9);

    // Another sound starts a new picture.
    window.AppendLive(LiveSecond(0), StartUtc + 3600);
    EXPECT_EQ(window.View().ToSeconds, 1.0);
}

// The numbers are rounded for the labels: SNR 12.6 to 13 dB, speed 18.4 to 18 wpm, level -23.2 to
// -23 dBFS, tone 1234.4 to 1234 Hz. The lock flag picks "locked" or "searching", a missing SNR
// shows a dash and a missing tone "No tone".
TEST(SignalWindowStatus, TheLineTellsWhatTheCopierHears) {
    struct Case {
        const char* Name;
        std::optional<double> Snr;
        std::optional<double> Tone;
        bool Locked;
        const char* SnrText;
        const char* ToneText;
    };
    const Case cases[] = {
        {"Locked", 12.6, 1234.4, true, "SNR 13 dB", "Tone 1234 Hz, locked"},
        {"Searching", 4.2, 990.0, false, "SNR 4 dB", "Tone 990 Hz, searching"},
        {"NoTone", std::nullopt, std::nullopt, false, "SNR –", "No tone"},
    };
    SignalWindow window;
    for (const Case& c : cases) {
        window.SetLiveStatus("VVV TEST 73", 18.4, c.Snr, -23.2, c.Tone, c.Locked);
        EXPECT_EQ(window.findChild<QLabel*>("SignalCharacters")->text(), "VVV TEST 73") << c.Name;
        EXPECT_EQ(window.findChild<QLabel*>("SignalSpeed")->text(), "18 wpm") << c.Name;
        EXPECT_EQ(window.findChild<QLabel*>("SignalSnr")->text(), QString::fromUtf8(c.SnrText)) << c.Name;
        EXPECT_EQ(window.findChild<QLabel*>("SignalLevel")->text(), "Level -23 dBFS") << c.Name;
        EXPECT_EQ(window.findChild<QLabel*>("SignalTone")->text(), c.ToneText) << c.Name;
    }
}

}  // namespace
}  // namespace orvalt
