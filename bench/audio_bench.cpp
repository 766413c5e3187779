// SPDX-License-Identifier: GPL-3.0-or-later
// How well and how fast the audio copier works. The sweep copies synthesized
// records over SNR (22 WPM, 700 Hz) and at the goal corners and reports the
// character error rate (edit distance over the sent record characters) as a
// counter. The speed run copies a 10-minute 48 kHz WAV in a child process and
// reports its seconds, times real time, peak memory and the waterfall's size.
// The live run feeds the same sound as a sound card delivers it, in tenths of
// a second, with the live view asked five times a second and the waterfall
// taken as often: its processor time is the share of one core listening
// costs. The long run makes the waterfall of 45 minutes.
// ORVALT_BENCH_AUDIO_DIR=folder also writes the sweep's recordings there as
// 16-bit 8 kHz WAV with the sent records beside them, for comparisons.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "copier.h"
#include "edit_distance.h"
#include "synth.h"

namespace {

using namespace orvalt::audio;

// Records per point: 24 records of 100 characters, so one error is 0.04 %.
constexpr int Transmissions = 6;
constexpr int RecordsPerTransmission = 4;

using orvalt::bench::EditDistance;

struct Point {
    const char* Name;
    double SnrDb;
    double Wpm = 22.0;
    double ToneHz = 700.0;
    double Drift = 0.0;
    double Fade = 0.0;
    int PerTransmission = RecordsPerTransmission;
};

void CopySweep(benchmark::State& state, Point point) {
    const char* dir = std::getenv("ORVALT_BENCH_AUDIO_DIR");
    std::size_t errors = 0, sent = 0, records = 0;
    // Doubt marks against the truth, where a copied record lines up with the
    // sent one: marked characters, wrong ones among them, wrong ones in all.
    std::size_t marked = 0, markedWrong = 0, wrong = 0;
    for (auto _ : state) {
        errors = sent = records = marked = markedWrong = wrong = 0;
        for (int t = 0; t < Transmissions * RecordsPerTransmission / point.PerTransmission; ++t) {
            const auto seed = static_cast<std::uint64_t>(1000 + t);
            std::mt19937_64 rng(seed);
            std::vector<synth::Piece> pieces;
            std::string sentText;
            std::vector<std::string> sentRecords;
            for (int r = 0; r < point.PerTransmission; ++r) {
                const std::string record = synth::RandomRecord(rng);
                sentText += record;
                sentRecords.push_back(record);
                // Pauses of 2 to 4 s between records.
                pieces.push_back(
                    {GroupedRecord(record), 2.0 + 2.0 * std::uniform_real_distribution<double>()(rng)});
            }
            synth::Keying keying;
            keying.Wpm = point.Wpm;
            keying.ToneHz = point.ToneHz;
            keying.DriftHzPerSecond = point.Drift;
            keying.FadeDepth = point.Fade;
            keying.SnrDb = point.SnrDb;
            keying.Amplitude = 0.03;  // room below full scale for −15 dB noise in 16 bits
            keying.Seed = seed;
            const auto tx = synth::Synthesize(pieces, 1.0, keying);
            StreamCopier copier(keying.SampleRate);
            // Tenth-second chunks, as from a sound card, so the speed and
            // level tracking see the sound arrive over time.
            std::vector<CopiedItem> items;
            for (std::size_t at = 0; at < tx.Samples.size(); at += 800) {
                const std::size_t n = std::min<std::size_t>(800, tx.Samples.size() - at);
                for (CopiedItem& item : copier.Feed(tx.Samples.data() + at, n))
                    items.push_back(std::move(item));
            }
            for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
            std::string copied;
            std::vector<const CopiedItem*> copiedRecords;
            for (const CopiedItem& item : items) {
                if (item.Type != CopiedItem::Kind::Record) continue;
                copied += item.Text;
                copiedRecords.push_back(&item);
                ++records;
            }
            if (copiedRecords.size() == sentRecords.size()) {
                for (std::size_t r = 0; r < sentRecords.size(); ++r) {
                    for (std::size_t i = 0; i < sentRecords[r].size(); ++i) {
                        const bool bad = copiedRecords[r]->Text[i] != sentRecords[r][i];
                        const bool doubtful = copiedRecords[r]->Confidence[i] < DoubtThreshold;
                        wrong += bad;
                        marked += doubtful;
                        markedWrong += bad && doubtful;
                    }
                }
            }
            errors += EditDistance(copied, sentText);
            sent += sentText.size();
            if (dir != nullptr) {
                state.PauseTiming();
                const std::string stem = std::string(dir) + "/" + point.Name + "_" + std::to_string(t);
                synth::WriteAudio(stem + ".wav", tx.Samples, keying.SampleRate, synth::FileKind::Wav16);
                std::ofstream(stem + ".txt") << sentText << "\n";
                state.ResumeTiming();
            }
        }
    }
    state.counters["CER_percent"] = 100.0 * static_cast<double>(errors) / static_cast<double>(sent);
    state.counters["records"] = static_cast<double>(records);
    state.counters["sent_chars"] = static_cast<double>(sent);
    state.counters["marked_percent"] = 100.0 * static_cast<double>(marked) / static_cast<double>(sent);
    state.counters["marked_wrong"] = static_cast<double>(markedWrong);
    state.counters["wrong_aligned"] = static_cast<double>(wrong);
}

// Writes a 10-minute 48 kHz WAV of records at 0 dB in a child, so its
// samples never count towards the copier's memory.
std::filesystem::path MakeLongRecording() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("orvalt_bench_audio_" + std::to_string(::getpid()) + ".wav");
    const pid_t child = ::fork();
    if (child == 0) {
        synth::Keying keying;
        keying.SampleRate = 48000.0;
        keying.SnrDb = 0.0;
        std::mt19937_64 rng(7);
        std::vector<synth::Piece> pieces;
        // Eight records of about 75 s with 3 s pauses fill 10 minutes at 22 WPM.
        for (int r = 0; r < 8; ++r) pieces.push_back({GroupedRecord(synth::RandomRecord(rng)), 3.0});
        auto tx = synth::Synthesize(pieces, 1.0, keying);
        tx.Samples.resize(static_cast<std::size_t>(600.0 * keying.SampleRate), 0.0f);
        const std::string error =
            synth::WriteAudio(path, tx.Samples, keying.SampleRate, synth::FileKind::Wav16);
        ::_exit(error.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return path;
}

struct SpeedReport {
    double Seconds = 0.0;
    double CpuSeconds = 0.0;  // user + system: steadier than wall time on a shared machine
    double PeakMegabytes = 0.0;
    double Records = 0.0;
    double WaterfallRows = 0.0;
    double WaterfallKilobytes = 0.0;
};

// What a picture holds in memory: its levels and its marks.
double PictureBytes(const Waterfall& w) {
    return static_cast<double>(w.Levels.size() + w.Track.size() * sizeof(TonePoint) +
                               w.Candidates.size() * sizeof(TonePoint) +
                               w.Records.size() * sizeof(RecordSpan));
}

void CopyTenMinutes(benchmark::State& state) {
    const auto path = MakeLongRecording();
    SpeedReport report;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            SpeedReport r;
            const auto start = std::chrono::steady_clock::now();
            const CopyResult result = CopyRecording(path);
            r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            r.PeakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
            r.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            for (const CopiedItem& item : result.Items)
                r.Records += item.Type == CopiedItem::Kind::Record ? 1 : 0;
            r.WaterfallRows = static_cast<double>(result.Picture.Rows());
            r.WaterfallKilobytes = PictureBytes(result.Picture) / 1024.0;
            const ssize_t wrote = ::write(fds[1], &r, sizeof r);
            ::_exit(wrote == sizeof r ? 0 : 1);
        }
        ::close(fds[1]);
        if (::read(fds[0], &report, sizeof report) != sizeof report) state.SkipWithError("child failed");
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        state.SetIterationTime(report.Seconds);
    }
    std::filesystem::remove(path);
    state.counters["seconds"] = report.Seconds;
    state.counters["cpu_seconds"] = report.CpuSeconds;
    state.counters["x_real_time"] = 600.0 / report.Seconds;
    state.counters["peak_MB"] = report.PeakMegabytes;
    state.counters["records"] = report.Records;
    state.counters["waterfall_rows"] = report.WaterfallRows;
    state.counters["waterfall_KB"] = report.WaterfallKilobytes;
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The 10-minute recording's samples, read beforehand so only the copier's own
// work counts; empty (the benchmark skipped) when it cannot be read.
std::vector<float> ReadLongRecording(benchmark::State& state, double& rate) {
    const auto path = MakeLongRecording();
    std::string error;
    const auto file = RecordingFile::Open(path, error);
    if (!file) {
        state.SkipWithError(error.c_str());
        return {};
    }
    rate = file->SampleRate();
    std::vector<float> sound(static_cast<std::size_t>(file->Frames()));
    sound.resize(file->Read(sound.data(), sound.size(), error));
    std::filesystem::remove(path);
    return sound;
}

// The 10-minute recording fed as listening feeds it: a tenth of a second at
// a time, the waterfall taken and the live view asked five times a second.
// The file is read beforehand, so only the copier's own work counts.
void ListenTenMinutes(benchmark::State& state) {
    double rate = 0.0;
    const std::vector<float> sound = ReadLongRecording(state, rate);
    if (sound.empty()) return;
    const auto chunk = static_cast<std::size_t>(rate / 10.0);
    double cpu = 0.0, viewCpu = 0.0;
    std::size_t views = 0, records = 0;
    std::string shown;
    for (auto _ : state) {
        StreamCopier copier(rate);
        Waterfall picture;
        views = records = 0;
        viewCpu = 0.0;
        const double start = ThreadCpuSeconds();
        for (std::size_t at = 0, n = 0; at < sound.size(); at += chunk, ++n) {
            for (const CopiedItem& item : copier.Feed(sound.data() + at, std::min(chunk, sound.size() - at)))
                records += item.Type == CopiedItem::Kind::Record ? 1 : 0;
            if (n % 2 != 0) continue;
            const double before = ThreadCpuSeconds();
            // The window keeps the last minute of the picture.
            picture.Append(copier.TakeWaterfall(), 60.0);
            const LiveView view = copier.Now();
            shown = view.Record;
            viewCpu += ThreadCpuSeconds() - before;
            ++views;
        }
        for (const CopiedItem& item : copier.Finish())
            records += item.Type == CopiedItem::Kind::Record ? 1 : 0;
        cpu = ThreadCpuSeconds() - start;
        benchmark::DoNotOptimize(shown);
    }
    const double seconds = static_cast<double>(sound.size()) / rate;
    state.counters["cpu_seconds"] = cpu;
    state.counters["core_percent"] = 100.0 * cpu / seconds;
    state.counters["view_and_take_us"] = 1e6 * viewCpu / static_cast<double>(views);
    state.counters["records"] = static_cast<double>(records);
}

// The waterfall of 45 minutes of sound (the 10-minute recording four and a
// half times over) put together from deltas, as the window keeps a pass.
void Waterfall45Minutes(benchmark::State& state) {
    double rate = 0.0;
    const std::vector<float> sound = ReadLongRecording(state, rate);
    if (sound.empty()) return;
    const auto total = static_cast<std::size_t>(45.0 * 60.0 * rate);
    const auto chunk = static_cast<std::size_t>(rate / 10.0);
    Waterfall picture;
    for (auto _ : state) {
        StreamCopier copier(rate);
        picture = Waterfall{};
        for (std::size_t fed = 0; fed < total; fed += chunk) {
            const std::size_t at = fed % sound.size();
            copier.Feed(sound.data() + at, std::min({chunk, sound.size() - at, total - fed}));
            picture.Append(copier.TakeWaterfall());
        }
        copier.Finish();
        picture.Append(copier.TakeWaterfall());
    }
    state.counters["rows"] = static_cast<double>(picture.Rows());
    state.counters["columns"] = picture.Columns;
    state.counters["KB"] = PictureBytes(picture) / 1024.0;
    state.counters["track_points"] = static_cast<double>(picture.Track.size());
    state.counters["candidates"] = static_cast<double>(picture.Candidates.size());
    state.counters["record_spans"] = static_cast<double>(picture.Records.size());
}

const Point Sweep[] = {
    {"snr_m15", -15.0}, {"snr_m12", -12.0}, {"snr_m9", -9.0}, {"snr_m6", -6.0}, {"snr_m3", -3.0},
    {"snr_0", 0.0},     {"snr_p3", 3.0},    {"snr_p6", 6.0},  {"snr_p9", 9.0},
};

const Point Corners[] = {
    {"wpm12_m9", -9.0, 12.0},
    {"wpm30_m9", -9.0, 30.0},
    {"tone300_m9", -9.0, 22.0, 300.0},
    {"tone1500_m9", -9.0, 22.0, 1500.0},
    {"drift_up2_m9", -9.0, 22.0, 700.0, 2.0, 0.0, 2},
    {"drift_down2_m9", -9.0, 22.0, 700.0, -2.0, 0.0, 2},
    {"fade50_m6", -6.0, 22.0, 700.0, 0.0, 0.5},
};

const bool Registered = [] {
    benchmark::RegisterBenchmark("BM_CopyTenMinutes48k", CopyTenMinutes)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListenTenMinutes48k", ListenTenMinutes)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Waterfall45Minutes48k", Waterfall45Minutes)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const Point& p : Sweep)
        benchmark::RegisterBenchmark((std::string("BM_CopySweep/") + p.Name).c_str(), CopySweep, p)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    for (const Point& p : Corners)
        benchmark::RegisterBenchmark((std::string("BM_CopyCorner/") + p.Name).c_str(), CopySweep, p)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
