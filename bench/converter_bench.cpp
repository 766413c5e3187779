// SPDX-License-Identifier: GPL-3.0-or-later
// Converter speed on the window picture: 769 x 665 pixels, about 1,100
// colours, mostly flat grey. Goal for the whole process: at most 150 ms.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bmp_reader.h"
#include "colour_reduction.h"
#include "conversion.h"
#include "converter_testkit.h"

namespace orvalt {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t>& WindowBmp() {
    static const std::vector<std::uint8_t> bytes =
        testkit::EncodeBmp(testkit::WindowLikePicture(), testkit::BmpLayout::Rgb24BottomUp);
    return bytes;
}

// What the snapshot starts: a fresh process, reading, quantising, writing the
// PNG and deleting the bitmap. The child's time is wall time, hence real time;
// the counter child_cpu_ms is its own CPU time, which other load on the
// machine does not inflate.
void BM_NconvertProcess(benchmark::State& state) {
    const testkit::TemporaryFolder folder;
    const fs::path bmp = folder.Path() / "orvalt_05032021.bmp";
    const std::vector<std::string> arguments{"-out", "png", "-colors", "256", "-quiet", "-D", bmp.string()};
    double childCpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testkit::WriteFileBytes(bmp, WindowBmp());
        state.ResumeTiming();
        const testkit::ProcessResult run = testkit::RunProgram(ORVALT_NCONVERT_PATH, arguments, {});
        if (run.ExitCode != 0) {
            state.SkipWithError("nconvert failed");
            break;
        }
        childCpuSeconds += run.CpuSeconds;
    }
    state.counters["child_cpu_ms"] =
        benchmark::Counter(childCpuSeconds * 1e3 /
                           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(BM_NconvertProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly();

// The same work without process start-up and dynamic loading.
void BM_ConvertBmpToPngInProcess(benchmark::State& state) {
    const testkit::TemporaryFolder folder;
    const fs::path bmp = folder.Path() / "orvalt_05032021.bmp";
    for (auto _ : state) {
        state.PauseTiming();
        testkit::WriteFileBytes(bmp, WindowBmp());
        state.ResumeTiming();
        if (!ConvertBmpToPng(bmp, 256, true).Error.empty()) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
}
BENCHMARK(BM_ConvertBmpToPngInProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly();

void BM_ReadBmp(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadBmp(WindowBmp()));
    }
}
BENCHMARK(BM_ReadBmp)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();

void BM_ReduceColoursWindow(benchmark::State& state) {
    const RgbaImage picture = testkit::WindowLikePicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReduceColours(picture, 256));
    }
}
BENCHMARK(BM_ReduceColoursWindow)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();

// Worst case for the quantiser: noise, about half a million colours.
void BM_ReduceColoursPhotoLike(benchmark::State& state) {
    const RgbaImage picture = testkit::PhotoLikePicture(testkit::WindowWidth, testkit::WindowHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReduceColours(picture, 256));
    }
}
BENCHMARK(BM_ReduceColoursPhotoLike)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// Encoding, writing, syncing and renaming the PNG.
void BM_WritePngFile(benchmark::State& state) {
    const ReductionResult reduced = ReduceColours(testkit::WindowLikePicture(), 256);
    const testkit::TemporaryFolder folder;
    const fs::path png = folder.Path() / "orvalt_05032021.png";
    for (auto _ : state) {
        if (!WritePngFileReplacing(png, reduced.Image).empty()) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_WritePngFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace orvalt

BENCHMARK_MAIN();
