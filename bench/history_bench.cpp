// SPDX-License-Identifier: GPL-3.0-or-later
// History window over a million archived records: opening the window until
// it is painted (archive opened, a channel's envelope over everything
// drawn), until its passes are listed as well (the reader thread walks every
// record), and choosing another channel until painted. The archive is built once in a temporary folder,
// removed after.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "history_window.h"
#include "look.h"

namespace {

using orvalt::Archive;
using orvalt::NewRecord;

// BuildArchive steps through this count in batches of 50,000, which divides it evenly, so the
// archive gets exactly 20 full batches and one million records.
constexpr std::size_t MillionRecords = 1'000'000;
// 2024-05-01T00:00:00Z.
constexpr std::int64_t FirstTime = 1714521600;

// Records as a station copies them: passes every 90 to 150 minutes of 20 to
// 30 records 20 to 40 s apart, random digits, one record in 500 with a
// doubtful first channel.
class PassRecords {
  public:
    // Steps a 64-bit linear congruential state, which wraps modulo 2^64 on unsigned overflow, and
    // reduces its top 31 bits modulo bound, giving 0 to bound-1; bound must not be zero. The fixed
    // seed in state_ makes the stream, and so the archive, the same on every run.
    std::uint32_t Draw(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

    // Fills both vectors with exactly count entries after clearing them, index k of one matching
    // index k of the other. The pass in progress carries over between calls, so consecutive
    // batches form one unbroken stream.
    void Next(std::size_t count, std::vector<std::string>& lines, std::vector<std::int64_t>& times) {
        lines.clear();
        times.clear();
        while (lines.size() < count) {
            // A used-up pass opens the next one 5400 + Draw(3600) s after the previous start, 90
            // to 149 minutes, holding 20 + Draw(11) records, 20 to 30.
            if (left_ == 0) {
                passStart_ += 5400 + Draw(3600);
                time_ = passStart_;
                left_ = 20 + Draw(11);
            }
            std::string line(orvalt::RecordHeader);
            for (int k = 0; k < 90; ++k) line += static_cast<char>('0' + Draw(10));
            // Draw(500) is zero about once in 500 calls, so roughly 2,000 of the million records
            // get an X at index 10.
            if (Draw(500) == 0) line[10] = 'X';
            lines.push_back(std::move(line));
            times.push_back(time_);
            // The next record follows 20 + Draw(21) s later, 20 to 40 s.
            time_ += 20 + Draw(21);
            --left_;
        }
    }

  private:
    std::uint64_t state_ = 7;
    std::int64_t passStart_ = FirstTime;
    std::int64_t time_ = FirstTime;
    // Starts at zero, so the first call opens a pass at once, and that first pass begins 90 to 149
    // minutes after FirstTime, not at FirstTime.
    std::uint32_t left_ = 0;
};

// Returns false when the archive cannot be opened or any batch fails to add; main then runs no
// benchmark and exits with status 1.
bool BuildArchive(const std::filesystem::path& file) {
    auto archive = Archive::Open(file);
    if (!archive) return false;
    PassRecords source;
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    constexpr std::size_t BatchSize = 50'000;
    for (std::size_t done = 0; done < MillionRecords; done += BatchSize) {
        source.Next(BatchSize, lines, times);
        std::vector<NewRecord> batch(lines.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // k / 25 % 2 switches origin every 25 records: 0 to 24 get "station-a.txt", 25 to 49
            // "sound card", and so on. Because 50,000 is a multiple of 50, the pattern restarts
            // cleanly in each batch.
            batch[k] = {lines[k], orvalt::ReceptionTime::FromUtc(times[k]), orvalt::TimeSource::Stamp,
                        k / 25 % 2 == 0 ? "station-a.txt" : "sound card"};
        }
        if (!archive->Add(batch, times.back() + 60)) return false;
    }
    return true;
}

// An export callback that returns an empty QString whatever it is given, since no benchmark
// exports.
orvalt::HistoryExport NoExport() {
    return [](auto, auto) { return QString(); };
}

// Shows the window and paints it whole, its chart included.
void PaintShown(orvalt::HistoryWindow& window) {
    window.show();
    QCoreApplication::processEvents();  // layout of the window and the chart
    // repaint draws at once instead of scheduling an update, so the painting falls inside the
    // caller's timed span.
    window.repaint();
}

// Reports the median of the timed iterations beside Google Benchmark's mean.
void ReportMedian(benchmark::State& state, std::vector<double> seconds) {
    if (seconds.empty()) return;
    // Only the middle element is put in place; with an even count this is the upper of the two
    // middle values, e.g. 8 iterations give index 4, the fifth smallest.
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2),
                     seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000;
}

// Each iteration builds a fresh window from the archive file, so opening is paid every time. The
// window is destroyed after the time is taken, so its teardown is not counted.
void OpenUntilPainted(benchmark::State& state, const std::filesystem::path& file) {
    std::vector<double> seconds;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        orvalt::HistoryWindow window(file, NoExport(), QLocale(QLocale::English));
        PaintShown(window);
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    ReportMedian(state, std::move(seconds));
}

void OpenUntilPassesListed(benchmark::State& state, const std::filesystem::path& file) {
    std::vector<double> seconds;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        orvalt::HistoryWindow window(file, NoExport(), QLocale(QLocale::English));
        QEventLoop untilListed;
        // exec below returns only after the window emits PassesRead; the repaint after it draws
        // the listed passes inside the timed span.
        QObject::connect(&window, &orvalt::HistoryWindow::PassesRead, &untilListed, &QEventLoop::quit);
        PaintShown(window);
        untilListed.exec();
        window.repaint();
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    ReportMedian(state, std::move(seconds));
}

// One window is opened and painted before the timed loop, so only channel changes are measured.
// channel is incremented before use: iterations choose 1, 2, …, wrapping to 0 after ChannelCount -
// 1. The window must have a QComboBox named "HistoryChannel", since chooser is used unchecked.
void ChannelUntilPainted(benchmark::State& state, const std::filesystem::path& file) {
    orvalt::HistoryWindow window(file, NoExport(), QLocale(QLocale::English));
    PaintShown(window);
    auto* chooser = window.findChild<QComboBox*>(QStringLiteral("HistoryChannel"));
    std::vector<double> seconds;
    int channel = 0;
    for (auto _ : state) {
        channel = (channel + 1) % orvalt::ChannelCount;
        QElapsedTimer clock;
        clock.start();
        chooser->setCurrentIndex(channel);
        // Lets the window react to the index change before the synchronous repaint.
        QCoreApplication::processEvents();
        window.repaint();
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    ReportMedian(state, std::move(seconds));
}

std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalt-history-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique suffix; on failure the empty path
    // returned makes main exit with 1.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    // A platform already set by the user is kept; only an empty or unset variable gets offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // no display needed
    }
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    benchmark::Initialize(&argc, argv);
    // benchmark::Initialize removes the flags it knows; anything left stops the program here,
    // before any folder exists.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::filesystem::path folder = MakeFolder();
    if (folder.empty()) return 1;
    const std::filesystem::path file = folder / "archive.sqlite";
    int status = 0;
    if (BuildArchive(file)) {
        // With manual time, the reported time is only what SetIterationTime received; the fixed
        // iteration counts keep the slower passes-listed case at 8 runs.
        benchmark::RegisterBenchmark("BM_HistoryOpenMillionUntilPainted",
                                     [&](benchmark::State& state) { OpenUntilPainted(state, file); })
            ->UseManualTime()
            ->Iterations(15)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_HistoryOpenMillionUntilPassesListed",
                                     [&](benchmark::State& state) { OpenUntilPassesListed(state, file); })
            ->UseManualTime()
            ->Iterations(8)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_HistoryChannelMillionUntilPainted",
                                     [&](benchmark::State& state) { ChannelUntilPainted(state, file); })
            ->UseManualTime()
            ->Iterations(30)
            ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
    } else {
        status = 1;
    }
    // Cleanup runs whether or not the archive was built; errors from removing the folder are
    // ignored.
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
