// SPDX-License-Identifier: GPL-3.0-or-later
// The live delay through PulseAudio: a synthesized record played by paplay
// into a private daemon's null sink, a Listener on its remapped monitor, and
// the time from the end of the record's last character to RecordCopied. The
// end is reckoned from paplay's start plus the character's place in the file,
// so paplay's own start-up and the server's buffering count in the delay, as
// they would for a receiver playing into the sound card. Goal: 1 s at most.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QThread>
#include <cstdio>
#include <random>

#include "copy_format.h"
#include "listener.h"
#include "pulse_daemon.h"
#include "synth.h"

namespace {

using orvalt::Listener;
using orvalt::testkit::PulseDaemon;
namespace synth = orvalt::audio::synth;

constexpr double PauseSeconds = 2.0;
constexpr int RecordBoundMs = 90000;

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

void BM_LiveDelayThroughPulseAudio(benchmark::State& state, const PulseDaemon* daemon) {
    const QAudioDevice input = FindInput("orvalt_bench_input");
    if (input.isNull()) {
        state.SkipWithError("the daemon's input did not show");
        return;
    }
    std::mt19937_64 rng(1);
    // The player's buffer sets the null sink's latency: paplay's default of
    // about 2 s, or what a low-latency receiver asks for.
    const std::string latency = "--latency-msec=" + std::to_string(state.range(0));
    int round = 0;
    for (auto _ : state) {
        const std::string record = synth::RandomRecord(rng);
        synth::Keying keying;
        keying.Wpm = 30.0;
        keying.SnrDb = 10.0;
        const auto tx =
            synth::Synthesize({{orvalt::audio::GroupedRecord(record), PauseSeconds}}, 0.5, keying);
        const double lastCharacterEnd =
            static_cast<double>(tx.Samples.size()) / keying.SampleRate - PauseSeconds;
        const std::string wav = daemon->Folder() + "/bench" + std::to_string(round++) + ".wav";
        if (!synth::WriteAudio(wav, tx.Samples, keying.SampleRate, synth::FileKind::Wav16).empty()) {
            state.SkipWithError("fixture not written");
            return;
        }

        Listener listener;
        QString copied;
        double heardAt = -1.0;
        QElapsedTimer clock;
        QObject::connect(&listener, &Listener::RecordCopied, [&](const QString& lines) {
            heardAt = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
            copied = lines;
        });
        QString error;
        if (!listener.Start(input, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        clock.start();
        const pid_t player = daemon->Spawn({"paplay", "--device=orvalt_bench", latency.c_str(), wav});
        const QDeadlineTimer deadline(RecordBoundMs);
        while (heardAt < 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        PulseDaemon::Wait(player);
        listener.Stop();
        if (heardAt < 0 || !copied.contains(QString::fromStdString(orvalt::audio::GroupedRecord(record)))) {
            state.SkipWithError("the record was not copied exactly");
            return;
        }
        state.SetIterationTime(heardAt - lastCharacterEnd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The daemon first: Qt Multimedia connects to the sound server once.
    const PulseDaemon daemon({"orvalt_bench"});
    if (!daemon.Error().empty()) {
        std::fprintf(stderr, "%s\n", daemon.Error().c_str());
        return 1;
    }
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_LiveDelayThroughPulseAudio", BM_LiveDelayThroughPulseAudio, &daemon)
        ->ArgName("player_latency_ms")
        ->Arg(50)
        ->Arg(2000)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
