// SPDX-License-Identifier: GPL-3.0-or-later
// The live delay from the sound card: a synthesized record written in real
// time into a private PulseAudio daemon's pipe source, which stands for a
// sound card's converter (samples become readable as their moment comes), a
// Listener on that source, and the wall time from writing the end of the
// record's last character to RecordCopied. Goal: 1 s at most.
//
// A player into a null sink is not used here: its own buffer (paplay's is
// about 2 s by default) decides when the sound reaches the sink's monitor,
// and a small one underruns on a busy machine, which cuts gaps into the
// sound. Both are the player's, not the listener's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "copy_format.h"
#include "listener.h"
#include "pulse_daemon.h"
#include "synth.h"

namespace {

using orvalt::Listener;
using orvalt::testkit::PulseDaemon;
using Clock = std::chrono::steady_clock;
namespace synth = orvalt::audio::synth;

constexpr double Rate = 48000.0;
constexpr double PauseSeconds = 3.0;
// Blocks of 10 ms, as a sound card's converter delivers them.
constexpr std::size_t Block = 480;
// A record lasts about 110 s at 12 WPM; the bound only stops a hung round.
constexpr int RecordBoundMs = 180000;

QAudioDevice FindInput(const QByteArray& id) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
            if (input.id() == id) return input;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return {};
}

// Writes the samples as 16-bit PCM into the pipe at their real-time pace,
// then silence until told to stop; notes when the sample at markIndex went in.
void WriteInRealTime(int fd, const std::vector<float>& samples, std::size_t markIndex,
                     std::atomic<bool>& stop, std::atomic<Clock::rep>& markWritten) {
    const Clock::time_point start = Clock::now();
    std::vector<std::int16_t> pcm(Block);
    for (std::size_t at = 0; !stop; at += Block) {
        for (std::size_t i = 0; i < Block; ++i) {
            const float x = at + i < samples.size() ? samples[at + i] : 0.0F;
            pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0F, 1.0F) * 32767.0F));
        }
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>((at + Block) / Rate)));
        if (write(fd, pcm.data(), Block * sizeof(std::int16_t)) < 0) return;
        if (markIndex >= at && markIndex < at + Block) markWritten = Clock::now().time_since_epoch().count();
    }
}

struct Setup {
    std::string Fifo;
    // One stream of records over all rounds, so every round copies a new one.
    std::mt19937_64 Records{1};
};

void BM_LiveDelayFromTheSoundCard(benchmark::State& state, Setup* setup) {
    const QAudioDevice input = FindInput("orvalt_bench_card");
    if (input.isNull()) {
        state.SkipWithError("the daemon's pipe source did not show");
        return;
    }
    // The module opens the pipe for reading and writing, so this never blocks.
    const int fd = open(setup->Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the pipe source's pipe did not open");
        return;
    }
    for (auto _ : state) {
        const std::string record = synth::RandomRecord(setup->Records);
        synth::Keying keying;
        keying.SampleRate = Rate;
        keying.Wpm = static_cast<double>(state.range(0));
        keying.SnrDb = 10.0;
        const auto tx =
            synth::Synthesize({{orvalt::audio::GroupedRecord(record), PauseSeconds}}, 0.5, keying);
        const auto lastCharacterEnd =
            static_cast<std::size_t>(static_cast<double>(tx.Samples.size()) - PauseSeconds * Rate);

        Listener listener;
        QString copied;
        Clock::time_point heardAt{};
        QObject::connect(&listener, &Listener::RecordCopied, [&](const orvalt::session::CopiedRecord& heard) {
            if (copied.isEmpty()) heardAt = Clock::now();
            copied += QString::fromStdString(heard.Text());
        });
        QString error;
        if (!listener.Start(input, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
        std::atomic<bool> stop{false};
        std::atomic<Clock::rep> markWritten{0};
        std::thread writer(WriteInRealTime, fd, std::cref(tx.Samples), lastCharacterEnd, std::ref(stop),
                           std::ref(markWritten));
        const QDeadlineTimer deadline(RecordBoundMs);
        while (copied.isEmpty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        stop = true;
        writer.join();
        listener.Stop();
        if (copied.isEmpty() ||
            !copied.contains(QString::fromStdString(orvalt::audio::GroupedRecord(record)))) {
            state.SkipWithError("the record was not copied exactly");
            break;
        }
        const Clock::time_point written{Clock::duration(markWritten.load())};
        const double delay = std::chrono::duration<double>(heardAt - written).count();
        state.SetIterationTime(delay);
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    // The daemon first: Qt Multimedia connects to the sound server once.
    const PulseDaemon daemon({});
    if (!daemon.Error().empty()) {
        std::fprintf(stderr, "%s\n", daemon.Error().c_str());
        return 1;
    }
    Setup setup;
    setup.Fifo = daemon.Folder() + "/card.fifo";
    if (daemon.LoadModule({"module-pipe-source", "source_name=orvalt_bench_card", "file=" + setup.Fifo,
                           "format=s16le", "rate=48000", "channels=1"}) < 0) {
        std::fprintf(stderr, "the pipe source could not be loaded\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_LiveDelayFromTheSoundCard", BM_LiveDelayFromTheSoundCard, &setup)
        ->ArgName("wpm")
        ->Arg(12)
        ->Arg(22)
        ->Arg(30)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics(
            "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
