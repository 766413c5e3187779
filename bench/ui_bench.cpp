// SPDX-License-Identifier: GPL-3.0-or-later
// What the window costs a user: one keystroke in a full input box and one
// large paste, each until the window has repainted; start-up to the first
// paint and peak memory, each in a process of its own; and the chart panel
// alone, with and without laying out its record labels.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "audio_actions.h"
#include "chart_panel.h"
#include "form1.h"
#include "frame_format.h"
#include "look.h"
#include "ui_bench_text.h"
#include "window_timing.h"

namespace {

using orvalt::bench::BeaconText;
using orvalt::bench::Clock;

using orvalt::bench::Samples;
using orvalt::bench::Seconds;
using orvalt::bench::ThreadSeconds;

// Counts the chart's repaints, to show that every iteration painted it.
class PaintCounter : public QObject {
  public:
    int Paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++Paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Window {
    QTemporaryDir Folder;
    orvalt::Form1 Form{Folder.path()};
    QPlainTextEdit* Input = Form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"));
    PaintCounter ChartPaints;

    Window() {
        Form.findChild<QChartView*>(QStringLiteral("MSChart1"))->viewport()->installEventFilter(&ChartPaints);
        Form.show();
        QCoreApplication::processEvents();
    }
};

// Ingest, follow-up, grid, chart refill, then the repaint that the event loop
// does. Argument 0 types behind the last record, which changes no value;
// argument 1 types into channel 2's group of record 100, so the charted value
// changes and the chart is redrawn.
void BM_TypeOneCharacterWith100Records(benchmark::State& state) {
    Window window;
    window.Input->insertPlainText(BeaconText().Records(100));
    QCoreApplication::processEvents();
    QTextCursor cursor = window.Input->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (state.range(0) == 1) {
        // Header and the groups of channels 0 and 1 with their blanks.
        constexpr int ChannelTwoGroup = 10 + 4 + 4 + 1;
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, ChannelTwoGroup);
    }
    window.Input->setTextCursor(cursor);
    window.ChartPaints.Paints = 0;
    Samples samples;
    bool typeLetter = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        // A letter, then its deletion: the text stays the same size.
        QTest::keyClick(window.Input, typeLetter ? Qt::Key_X : Qt::Key_Backspace);
        QCoreApplication::processEvents();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        samples.Add(seconds, ThreadSeconds() - cpuStart);
        typeLetter = !typeLetter;
    }
    samples.Report(state);
    state.counters["chart_paints_per_key"] =
        static_cast<double>(window.ChartPaints.Paints) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TypeOneCharacterWith100Records)
    ->ArgName("in_charted_group")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

void BM_PasteOneMegabyteLog(benchmark::State& state) {
    Window window;
    const QString log = BeaconText().Log(1 << 20);
    Samples samples;
    for (auto _ : state) {
        window.Input->clear();
        QCoreApplication::processEvents();
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        window.Input->insertPlainText(log);
        QCoreApplication::processEvents();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        samples.Add(seconds, ThreadSeconds() - cpuStart);
    }
    samples.Report(state);
    state.counters["bytes"] = static_cast<double>(log.toUtf8().size());
}
BENCHMARK(BM_PasteOneMegabyteLog)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A single line of 5 MB, the most the box takes, through the clipboard as a
// user pastes it, until the window answers again (goal: 1 s). Argument 1
// pastes one byte more, which the box refuses at once.
void BM_PasteFiveMegabyteLine(benchmark::State& state) {
    Window window;
    const qsizetype size = 5 * 1024 * 1024 - 64 + state.range(0) * 128;
    const QString line = QString::fromStdString(std::string(orvalt::RecordHeader)) + QString(size, 'T');
    QApplication::clipboard()->setText(line);
    Samples samples;
    for (auto _ : state) {
        window.Input->clear();
        QCoreApplication::processEvents();
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        window.Input->paste();
        QCoreApplication::processEvents();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        samples.Add(seconds, ThreadSeconds() - cpuStart);
    }
    samples.Report(state);
    state.counters["box_chars"] = static_cast<double>(window.Input->document()->characterCount());
}
BENCHMARK(BM_PasteFiveMegabyteLine)
    ->ArgName("over_the_limit")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A record copied from the sound card, from the listener's signal until the
// box shows it and the archive holds it, behind 100 records already there:
// the window's share of the live delay.
void BM_ListenedRecordIntoTheBox(benchmark::State& state) {
    Window window;
    qputenv("XDG_DATA_HOME", window.Folder.path().toUtf8());
    window.Input->insertPlainText(BeaconText().Records(100));
    QCoreApplication::processEvents();
    auto* audio = window.Form.findChild<orvalt::AudioActions*>();
    BeaconText records;
    Samples samples;
    int second = 0;
    for (auto _ : state) {
        // A new time each round, so every record is a new one to archive.
        orvalt::session::CopiedRecord heard;
        heard.Line = records.Record().toStdString();
        heard.Doubts.fill(orvalt::NoDoubt);
        heard.Time = orvalt::ReceptionTime::FromUtc(1714557600 + second);
        heard.Origin = "sound card";
        ++second;
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        emit audio->ListenRecord(heard);
        QCoreApplication::processEvents();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        samples.Add(seconds, ThreadSeconds() - cpuStart);
    }
    if (!QFileInfo::exists(window.Folder.filePath(QStringLiteral("orvalt/archive.sqlite")))) {
        state.SkipWithError("the records were not archived");
        return;
    }
    samples.Report(state);
}
BENCHMARK(BM_ListenedRecordIntoTheBox)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// The probe program beside this one prints one number for the mode asked.
double RunProbe(const char* mode) {
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvalt_ui_probe"),
                {QString::fromLatin1(mode)});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
        return -1;
    }
    return probe.readAllStandardOutput().trimmed().toDouble();
}

void BM_StartUpToFirstPaint(benchmark::State& state) {
    Samples samples;
    for (auto _ : state) {
        const double ms = RunProbe("startup");
        if (ms < 0) {
            state.SkipWithError("orvalt_ui_probe failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        samples.Add(ms / 1000.0);
    }
    samples.Report(state);
}
BENCHMARK(BM_StartUpToFirstPaint)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryWith100Records(benchmark::State& state) {
    double kib = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        kib = std::max(kib, RunProbe("memory"));
        state.SetIterationTime(Seconds(start));
    }
    if (kib <= 0) {
        state.SkipWithError("orvalt_ui_probe failed");
        return;
    }
    state.counters["peak_rss_MiB"] = kib / 1024.0;
}
BENCHMARK(BM_PeakMemoryWith100Records)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The chart panel alone, until painted: 100 records after an empty chart (all
// labels laid out anew, as after a paste into the cleared box), and one
// changed value with the labels kept (a keystroke in a charted group).
void BM_ChartPanel(benchmark::State& state) {
    const bool relabel = state.range(0) == 1;
    orvalt::ChartPanel panel(QLocale::c());
    panel.resize(753, 281);
    panel.show();
    orvalt::ChannelSeries series;
    std::vector<double>& values = series.Values;
    values.resize(100);
    for (std::size_t record = 0; record < values.size(); ++record) {
        values[record] = static_cast<double>((record * 37) % 100);
    }
    series.Statistics.Minimum = 0;
    series.Statistics.Maximum = 99;
    panel.ShowSeries(series, QStringLiteral("V"));
    QCoreApplication::processEvents();
    Samples samples;
    for (auto _ : state) {
        if (relabel) {
            panel.Empty();
            QCoreApplication::processEvents();
        }
        values[5] = values[5] == 5 ? 6 : 5;
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadSeconds();
        panel.ShowSeries(series, QStringLiteral("V"));
        QCoreApplication::processEvents();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        samples.Add(seconds, ThreadSeconds() - cpuStart);
    }
    samples.Report(state);
}
BENCHMARK(BM_ChartPanel)
    ->ArgName("relabel_100")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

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
