// SPDX-License-Identifier: GPL-3.0-or-later
// What the decoder costs per keystroke: every change of the input box ingests
// its whole text again, so a full box must stay far below a frame's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "beacon_lines.h"
#include "frame_format.h"
#include "frame_store.h"
#include "frame_view.h"

namespace {

using namespace orvalt;

// Deterministic pseudo-random source, so every run measures the same text.
class LineSource : public orvalt::bench::RecordSource {
  public:
    LineSource() : RecordSource(12345) {}

    std::string Record() { return RecordSource::Record("CAS9DFHDFH"); }

    // Other output of a CW decoder window: time stamps, signal reports,
    // calls and words, about a hundred characters.
    std::string Chatter() {
        static constexpr std::string_view words[] = {"CQ", "DE", "N0CALL", "73",   "TU", "K",  "QRZ?", "599",
                                                     "E",  "T",  "EEE",    "TEST", "R",  "UR", "RST",  "5NN"};
        std::string line = "2024-05-0" + std::to_string(1 + Next(9)) +
                           " 12:" + std::to_string(10 + Next(50)) + ":" + std::to_string(10 + Next(50)) +
                           "  " + std::to_string(400 + Next(500)) + " Hz  ";
        while (line.size() < 96) {
            line += words[Next(16)];
            line += ' ';
        }
        return line;
    }
};

std::string HundredRecords() {
    LineSource source;
    std::string text;
    for (int n = 0; n < 100; ++n) {
        if (n > 0) text += "\r\n";
        text += source.Record();
    }
    return text;
}

// About 1 MB: 10,000 lines, every hundredth a record.
std::string DecoderLog() {
    LineSource source;
    std::string text;
    for (int n = 0; n < 10000; ++n) {
        if (n > 0) text += "\r\n";
        text += n % 100 == 50 ? source.Record() : source.Chatter();
    }
    return text;
}

void BM_IngestHundredRecords(benchmark::State& state) {
    const std::string text = HundredRecords();
    const auto store = std::make_unique<FrameStore>();
    for (auto _ : state) {
        IngestResult result = IngestTelemetryText(text, *store);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IngestHundredRecords)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_IngestDecoderLog(benchmark::State& state) {
    const std::string text = DecoderLog();
    const auto store = std::make_unique<FrameStore>();
    for (auto _ : state) {
        IngestResult result = IngestTelemetryText(text, *store);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["records"] = store->FrameCount;
}
BENCHMARK(BM_IngestDecoderLog)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Baseline for the log: only find the line breaks, nothing else.
void BM_FindLineBreaksOfDecoderLog(benchmark::State& state) {
    const std::string text = DecoderLog();
    const std::string_view view = text;
    for (auto _ : state) {
        std::size_t pieces = 1;
        for (std::size_t pos = view.find("\r\n"); pos != std::string_view::npos;
             pos = view.find("\r\n", pos + 2)) {
            ++pieces;
        }
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLineBreaksOfDecoderLog)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_DecodeChannelValues(benchmark::State& state) {
    LineSource source;
    const std::string line = NormaliseLine(source.Record());
    for (auto _ : state) {
        benchmark::DoNotOptimize(line.data());
        ChannelValues values = DecodeChannelValues(line);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_DecodeChannelValues)->Repetitions(10)->ReportAggregatesOnly(true);

// The texts the window shows after each ingest.
void BM_ShowFrame(benchmark::State& state) {
    const auto store = std::make_unique<FrameStore>();
    IngestTelemetryText(HundredRecords(), *store);
    for (auto _ : state) {
        FrameTexts texts = ShowFrame(2, *store, ".");
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(BM_ShowFrame)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
