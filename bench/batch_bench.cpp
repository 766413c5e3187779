// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode as a whole process on 100 MB decoder logs: one in which one
// line in ten is a record (goal: at least 200 MB/s and a peak resident set
// below 20 MB), and a saved pass in which eight lines in ten are records
// (goal: within ten times a plain line split of the same file, read +
// memchr, which shows what reading alone costs on this machine). And one
// record line of 100 MB, whose peak resident set should stay within about
// twice the line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "beacon_lines.h"
#include "copy_format.h"
#include "synth.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t LogBytes = 100'000'000;            // 100 MB, decimal as the goal is
constexpr std::size_t ReadChunk = std::size_t{256} << 10;  // as orvalt-decode reads

// Deterministic pseudo-random source, so every run measures the same log.
class LineSource : public orvalt::bench::RecordSource {
  public:
    LineSource() : RecordSource(20210305U) {}

    // A record as an operator copies it, a blank between groups; now and then
    // in lower case, with a stray character or cut short, as real copies are.
    std::string Record() {
        std::string line = RecordSource::Record("CAS9 DFHDFH");
        const std::uint32_t damage = Next(20);
        if (damage == 0) line[20 + Next(90)] = 'X';
        if (damage == 1) line.resize(40 + Next(80));
        if (damage == 2) {
            for (char& c : line) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        return line;
    }

    // Other output of a CW decoder window: a time stamp, then calls, reports
    // and words, about a hundred characters.
    std::string Noise() {
        static constexpr std::string_view words[] = {"CQ", "DE",  "N0CALL", "K", "5NN", "TU",  "73",  "QRZ?",
                                                     "E",  "TTT", "EEE",    "R", "RST", "599", "QSL", "BK"};
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2021-03-05 %02u:%02u:%02u ", Next(24), Next(60), Next(60));
        std::string line = stamp;
        while (line.size() < 80 + Next(40)) {
            line += words[Next(std::size(words))];
            line += ' ';
        }
        return line;
    }
};

// The log, written once per run in pieces so this process stays small: a
// child's peak resident set counts its parent's from before the exec.
class Log {
  public:
    // recordsPerTen of every ten lines are records; with longLine 0 the log
    // is one record line of LogBytes.
    explicit Log(int recordsPerTen, bool longLine = false) {
        std::string pattern = (fs::temp_directory_path() / "orvalt-bench-batch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        folder_ = pattern;
        path_ = (folder_ / "pass.log").string();
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        LineSource source;
        std::string line;
        if (longLine) {
            line = "CAS9DFHDFH ";
            line.resize(std::size_t{1} << 20, 'T');
            std::fwrite(line.data(), 1, line.size(), file);
            line.assign(std::size_t{1} << 20, 'T');
            for (size_ = line.size(); size_ < LogBytes; size_ += line.size()) {
                std::fwrite(line.data(), 1, line.size(), file);
            }
        }
        for (std::uint64_t n = 0; size_ < LogBytes; ++n) {
            line = static_cast<int>(n % 10) < recordsPerTen ? source.Record() : source.Noise();
            line += "\r\n";
            std::fwrite(line.data(), 1, line.size(), file);
            size_ += line.size();
        }
        std::fclose(file);
    }
    ~Log() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    const std::string& Path() const { return path_; }
    const fs::path& Folder() const { return folder_; }
    std::uint64_t Size() const { return size_; }

  private:
    fs::path folder_;
    std::string path_;
    std::uint64_t size_ = 0;
};

const Log& SparseLog() {
    static const Log log(1);
    return log;
}

const Log& DenseLog() {
    static const Log log(8);
    return log;
}

const Log& TheLog(int recordsPerTen) { return recordsPerTen == 1 ? SparseLog() : DenseLog(); }

// Runs orvalt-decode on files with standard output sent to outputPath;
// options go before the files.
bool RunDecoderOn(const std::vector<std::string>& files, const std::string& outputPath,
                  std::vector<std::string> options = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = ORVALT_DECODE_PATH;
    options.insert(options.begin(), program);
    options.insert(options.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& argument : options) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunDecoder(const Log& theLog, const std::string& outputPath, std::vector<std::string> options = {}) {
    return RunDecoderOn({theLog.Path()}, outputPath, std::move(options));
}

// User and system time of all waited-for children so far, in seconds.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakResidentMegabytes(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void SetThroughput(benchmark::State& state, const Log& log) {
    const auto bytes = static_cast<double>(log.Size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// The whole process: start-up, reading, decoding, writing the CSV. Argument
// 0 sends the CSV to /dev/null, 1 to a file beside the log; the second is how
// many lines in ten are records.
void BM_OrvaltDecodeProcess(benchmark::State& state) {
    const Log& log = TheLog(static_cast<int>(state.range(1)));
    const std::string output = state.range(0) == 0 ? "/dev/null" : (log.Folder() / "pass.csv").string();
    RunDecoder(log, output);  // the log is written and in the page cache before timing
    const double cpuBefore = ChildrenCpuSeconds();
    for (auto _ : state) {
        if (!RunDecoder(log, output)) {
            state.SkipWithError("orvalt-decode failed");
            break;
        }
    }
    SetThroughput(state, log);
    // On a shared machine the wall time includes waiting for a core; the
    // child's own CPU time does not.
    const double cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    state.counters["MB/s_cpu"] =
        static_cast<double>(log.Size()) * static_cast<double>(state.iterations()) / 1e6 / cpuSeconds;
    // The largest of all orvalt-decode runs so far; this process's own peak
    // is shown beside it, as it bounds what a child can inherit.
    state.counters["child_peak_MB"] = PeakResidentMegabytes(RUSAGE_CHILDREN);
    state.counters["parent_peak_MB"] = PeakResidentMegabytes(RUSAGE_SELF);
}
BENCHMARK(BM_OrvaltDecodeProcess)
    ->ArgNames({"csv_to_file", "records_per_ten"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The floor: reading the same file in the same chunks and finding every line
// end, nothing else.
void BM_LineSplitBaseline(benchmark::State& state) {
    const Log& log = TheLog(static_cast<int>(state.range(0)));
    std::vector<char> buffer(ReadChunk);
    std::uint64_t lines = 0;
    for (auto _ : state) {
        const int fd = ::open(log.Path().c_str(), O_RDONLY | O_CLOEXEC);
        for (;;) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count <= 0) break;
            const char* at = buffer.data();
            const char* end = at + count;
            while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
                ++lines;
                at = static_cast<const char*>(found) + 1;
            }
        }
        ::close(fd);
    }
    benchmark::DoNotOptimize(lines);
    SetThroughput(state, log);
}
BENCHMARK(BM_LineSplitBaseline)
    ->ArgName("records_per_ten")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// One record line of 100 MB: the peak resident set of orvalt-decode beside
// the line's size.
void BM_LongRecordLineMemory(benchmark::State& state) {
    const Log log(0, true);
    for (auto _ : state) {
        if (!RunDecoder(log, "/dev/null")) {
            state.SkipWithError("orvalt-decode failed");
            break;
        }
    }
    SetThroughput(state, log);
    state.counters["line_MB"] = static_cast<double>(log.Size()) / 1048576.0;
    state.counters["child_peak_MB"] = PeakResidentMegabytes(RUSAGE_CHILDREN);
}
BENCHMARK(BM_LongRecordLineMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The dense log (about 100 MB) added to a new archive: the peak resident set
// of orvalt-decode --archive, which reads a log in batches, never whole.
void BM_ArchiveLogMemory(benchmark::State& state) {
    const Log& log = DenseLog();
    const fs::path archive = log.Folder() / "archive.sqlite";
    for (auto _ : state) {
        std::error_code ignored;
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(archive.string() + end, ignored);
        if (!RunDecoder(log, "/dev/null", {"--archive", archive.string()})) {
            state.SkipWithError("orvalt-decode --archive failed");
            break;
        }
    }
    SetThroughput(state, log);
    state.counters["log_MB"] = static_cast<double>(log.Size()) / 1048576.0;
    state.counters["child_peak_MB"] = PeakResidentMegabytes(RUSAGE_CHILDREN);
}
BENCHMARK(BM_ArchiveLogMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Twenty recordings (a record each, 8 kHz, about a minute) in a folder of
// their own, made once.
class Recordings {
  public:
    Recordings() {
        std::string pattern = (fs::temp_directory_path() / "orvalt-bench-recordings-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        for (int k = 0; k < 20; ++k) {
            std::mt19937_64 rng(static_cast<std::uint64_t>(k) + 1);
            orvalt::audio::synth::Keying keying;
            keying.ToneHz = 500.0 + 50.0 * k;
            keying.Seed = static_cast<std::uint64_t>(k) + 1;
            const auto tx = orvalt::audio::synth::Synthesize(
                {{orvalt::audio::GroupedRecord(orvalt::audio::synth::RandomRecord(rng)), 3.0}}, 2.0, keying);
            const fs::path path = folder_ / ("pass" + std::to_string(k) + ".wav");
            if (!orvalt::audio::synth::WriteAudio(path, tx.Samples, keying.SampleRate,
                                                  orvalt::audio::synth::FileKind::Wav16)
                     .empty())
                return;
            files_.push_back(path.string());
        }
    }
    ~Recordings() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const std::vector<std::string>& Files() const { return files_; }

  private:
    fs::path folder_;
    std::vector<std::string> files_;
};

// orvalt-decode copying the twenty recordings on `jobs` threads; the goal is
// 1.8 times the speed of one thread on two cores.
void BM_RecordingsOnThreads(benchmark::State& state) {
    static const Recordings recordings;
    if (recordings.Files().size() != 20) {
        state.SkipWithError("the recordings were not made");
        return;
    }
    const std::vector<std::string> options = {"-j", std::to_string(state.range(0))};
    for (auto _ : state) {
        if (!RunDecoderOn(recordings.Files(), "/dev/null", options)) {
            state.SkipWithError("orvalt-decode failed");
            break;
        }
    }
}
BENCHMARK(BM_RecordingsOnThreads)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
