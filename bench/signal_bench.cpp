// SPDX-License-Identifier: GPL-3.0-or-later
// The Signal window on a 45-minute picture (10,800 rows of 0.25 s, 190
// columns) at its default size: one repaint after the view changed, so the
// picture is rendered anew, with the recording shown whole and zoomed in to
// about five minutes; one repaint with nothing changed (the kept picture
// copied); and the whole 45 minutes rendered and encoded for the PNG
// orvalt-decode writes. The goal for a repaint is one frame, 16 ms.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "look.h"
#include "png_writer.h"
#include "signal_window.h"
#include "waterfall_picture.h"
#include "waterfall_testkit.h"
#include "window_timing.h"

namespace {

using orvalt::bench::Clock;

// 2024-05-01T12:00:07Z.
constexpr std::int64_t StartUtc = 1714564807;

using orvalt::bench::Samples;
using orvalt::bench::Seconds;
using orvalt::bench::ThreadSeconds;

orvalt::audio::Waterfall FortyFiveMinutes() {
    orvalt::testkit::SyntheticPass pass;
    pass.Seconds = 45 * 60;
    return orvalt::testkit::MakeSyntheticWaterfall(pass);
}

enum class Shown { Whole, Zoomed, Unchanged };

// Whole: the view goes a step in (untimed) and back to the whole (timed).
// Zoomed: ten steps in, then each timed repaint follows an arrow key.
// Unchanged: repaints of the whole with the kept picture.
void BM_SignalRepaint(benchmark::State& state) {
    const auto shown = static_cast<Shown>(state.range(0));
    const orvalt::audio::Waterfall waterfall = FortyFiveMinutes();
    orvalt::SignalWindow window;
    window.ShowRecording(waterfall, StartUtc, orvalt::testkit::NumberRecords(waterfall),
                         QStringLiteral("45 minutes"));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was not shown");
        return;
    }
    auto* picture = window.findChild<QWidget*>(QStringLiteral("SignalPicture"));
    if (shown == Shown::Zoomed) {
        for (int step = 0; step < 10; ++step) QTest::keyClick(picture, Qt::Key_Plus);
    }
    picture->repaint();
    Samples samples;
    bool later = true;
    for (auto _ : state) {
        if (shown == Shown::Whole) {
            QTest::keyClick(picture, Qt::Key_Plus);
            picture->repaint();
            QTest::keyClick(picture, Qt::Key_Minus);
        } else if (shown == Shown::Zoomed) {
            QTest::keyClick(picture, later ? Qt::Key_Down : Qt::Key_Up);
            later = !later;
        }
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        picture->repaint();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        samples.Add(seconds, ThreadSeconds() - cpuStart);
    }
    samples.Report(state);
    state.counters["picture_width"] = picture->width();
    state.counters["picture_height"] = picture->height();
    state.counters["view_s"] = window.View().Seconds();
}
BENCHMARK(BM_SignalRepaint)
    ->ArgName("whole0_zoomed1_unchanged2")
    ->Arg(static_cast<int>(Shown::Whole))
    ->Arg(static_cast<int>(Shown::Zoomed))
    ->Arg(static_cast<int>(Shown::Unchanged))
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

// The PNG of the whole 45 minutes: rendered at 1200 pixels wide, two pixel
// rows a second, then encoded (the write itself is left out: disk speed).
// Listening: the copier hands the window its new rows and what it hears five
// times a second. Each iteration is one such update (a row, the live line)
// and the repaint it causes, on a window already holding its minute; the
// share of one core is the cost of five of them a second. The copier's own
// part is measured in the audio benchmarks.
void BM_SignalLiveUpdate(benchmark::State& state) {
    orvalt::testkit::SyntheticPass pass;
    pass.Seconds = 600.0;
    const orvalt::audio::Waterfall whole = orvalt::testkit::MakeSyntheticWaterfall(pass);
    const auto row = [&](std::int64_t r) {
        orvalt::audio::Waterfall delta;
        delta.RowSeconds = whole.RowSeconds;
        delta.ColumnHz = whole.ColumnHz;
        delta.Columns = whole.Columns;
        delta.FirstRow = r;
        const auto from =
            whole.Levels.begin() + static_cast<std::ptrdiff_t>(r % whole.Rows() * whole.Columns);
        delta.Levels.assign(from, from + whole.Columns);
        delta.Track.push_back({whole.RowStart(r), orvalt::testkit::BeaconHz(pass, whole.RowStart(r))});
        return delta;
    };
    orvalt::SignalWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was not shown");
        return;
    }
    auto* picture = window.findChild<QWidget*>(QStringLiteral("SignalPicture"));
    std::int64_t next = 0;
    for (; next < 240; ++next) window.AppendLive(row(next), StartUtc);  // a minute already heard
    Samples samples;
    double cpu = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        window.AppendLive(row(next++), StartUtc);
        window.SetLiveStatus(QStringLiteral("CAS9DFHDFH U64 4E4 TEN E B D ABV"), 22.0, 14.5, -23.0, 702.0,
                             false);
        QCoreApplication::processEvents();
        picture->repaint();
        const double seconds = Seconds(start);
        const double used = ThreadSeconds() - cpuStart;
        cpu += used;
        state.SetIterationTime(seconds);
        samples.Add(seconds, used);
    }
    samples.Report(state);
    state.counters["core_share_pct_at_5_per_s"] = 100.0 * 5.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SignalLiveUpdate)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_WholePictureForPng(benchmark::State& state) {
    const orvalt::audio::Waterfall waterfall = FortyFiveMinutes();
    const std::vector<int> numbers = orvalt::testkit::NumberRecords(waterfall);
    const orvalt::session::PictureSize size = orvalt::session::WholeRecordingSize(waterfall);
    const bool encode = state.range(0) != 0;
    const orvalt::PaletteImage rendered = orvalt::session::RenderWaterfall(
        waterfall, orvalt::session::WholeView(waterfall), size.Width, size.Height, StartUtc, numbers);
    std::string bytes;
    for (auto _ : state) {
        if (encode) {
            benchmark::DoNotOptimize(orvalt::EncodePalettePng(rendered, bytes));
        } else {
            const orvalt::PaletteImage image = orvalt::session::RenderWaterfall(
                waterfall, orvalt::session::WholeView(waterfall), size.Width, size.Height, StartUtc, numbers);
            benchmark::DoNotOptimize(image.Indices.data());
        }
    }
    state.counters["width"] = size.Width;
    state.counters["height"] = size.Height;
    if (encode) state.counters["png_kB"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_WholePictureForPng)->ArgName("encode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // no display needed
    }
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
