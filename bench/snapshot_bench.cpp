// SPDX-License-Identifier: GPL-3.0-or-later
// The snapshot as the user waits for it: copying the window's client area
// into the buffer and writing it as a BMP, with the sample pass on screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "form1.h"
#include "snapshot_action.h"
#include "ui_bench_text.h"

namespace {

void BM_SnapshotToWrittenBitmap(benchmark::State& state) {
    QTemporaryDir folder;
    orvalt::Form1 form(folder.path());
    form.show();
    form.findChild<QPlainTextEdit*>(QStringLiteral("Text3"))
        ->setPlainText(orvalt::bench::BeaconText().Records(24));
    QApplication::processEvents();
    orvalt::SnapshotSettings settings;
    settings.Today = [] { return QDate::currentDate(); };
    orvalt::SnapshotAction taker(form.centralWidget(), settings);
    const QString prefix = folder.path() + QStringLiteral("/");

    for (auto _ : state) {
        taker.CopyClientArea();
        const QString path = orvalt::SnapshotBitmapPath(prefix, QDate::currentDate());
        QString error;
        if (!orvalt::WriteBitmap(taker.Buffer(), path, &error))
            state.SkipWithError(error.toStdString().c_str());
        state.PauseTiming();
        QFile::remove(path);  // the next round writes the day's first name again
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotToWrittenBitmap)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
