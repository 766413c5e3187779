// SPDX-License-Identifier: GPL-3.0-or-later
// Record archive: adding a large batch, the chart's channel envelope over an
// archive of a million records, and reading all of them through the cursor
// into a minimal CSV. The million-record archive is built once before the
// benchmarks run, in a temporary folder removed afterwards.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "beacon_lines.h"

namespace {

using orvalt::Archive;
using orvalt::NewRecord;
using orvalt::ReceptionTime;

// 2024-05-01T00:00:00Z.
constexpr std::int64_t FirstPass = 1714521600;

// Generated records with plausible timing: passes about every one and a half
// to two and a half hours, each of 20 to 30 records 20 to 40 s apart.
class PassSource {
  public:
    explicit PassSource(std::uint32_t seed) : lines_(seed) {}

    // Fills lines and times with the next `count` records.
    void Next(std::size_t count, std::vector<std::string>& lines, std::vector<std::int64_t>& times) {
        lines.clear();
        times.clear();
        while (lines.size() < count) {
            if (left_ == 0) {
                passStart_ += 5400 + lines_.Next(3600);
                time_ = passStart_;
                left_ = 20 + lines_.Next(11);
            }
            lines.push_back(lines_.Record("CAS9DFHDFH"));
            times.push_back(time_);
            time_ += 20 + lines_.Next(21);
            --left_;
        }
    }

    std::int64_t LastTime() const { return time_; }

  private:
    orvalt::bench::RecordSource lines_;
    std::int64_t passStart_ = FirstPass;
    std::int64_t time_ = FirstPass;
    std::uint32_t left_ = 0;
};

constexpr const char* Origins[] = {"pass-log-a.txt", "pass-log-b.txt", "sound card", "paste"};

std::vector<NewRecord> Batch(const std::vector<std::string>& lines, const std::vector<std::int64_t>& times) {
    std::vector<NewRecord> batch(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        batch[k] = {lines[k], ReceptionTime::FromUtc(times[k]), orvalt::TimeSource::Stamp,
                    Origins[k / 25 % 4]};
    }
    return batch;
}

std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalt-archive-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// Times adding the batch to a new archive, once an iteration; the counts of
// the last add.
orvalt::AddCounts TimeAdds(benchmark::State& state, const std::vector<NewRecord>& batch) {
    orvalt::AddCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = MakeFolder();
        {
            auto archive = Archive::Open(folder / "archive.sqlite");
            if (!archive) {
                state.SkipWithError(archive.Error().c_str());
                break;
            }
            state.ResumeTiming();
            const auto added = archive->Add(batch, FirstPass);
            state.PauseTiming();
            if (!added || added->Added != batch.size()) state.SkipWithError("add failed");
            if (added) counts = added.Value();
        }
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
    return counts;
}

void BM_ArchiveAdd100k(benchmark::State& state) {
    PassSource source(11);
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    source.Next(100000, lines, times);
    TimeAdds(state, Batch(lines, times));
}

// 100,000 records of a log without time stamps: all at the second of the
// add, where no frame may be looked for among the others.
void BM_ArchiveAddUntimed100k(benchmark::State& state) {
    PassSource source(13);
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    source.Next(100000, lines, times);
    std::vector<NewRecord> batch = Batch(lines, times);
    for (NewRecord& record : batch) record.Time = std::nullopt;
    TimeAdds(state, batch);
}
BENCHMARK(BM_ArchiveAddUntimed100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 records that are two stations' copies of 50,000 frames: the second
// station's copy of each frame 2 s later with one character read otherwise,
// so every one of them joins its frame and the frame is read again from both.
void BM_ArchiveAddTwoStations100k(benchmark::State& state) {
    PassSource source(12);
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    source.Next(50000, lines, times);
    for (std::size_t k = 0; k < 50000; ++k) {
        // The other station writes the record without blanks.
        std::string copy = orvalt::NormaliseLine(lines[k]);
        const std::size_t at = orvalt::RecordHeader.size() + 3 + k % 87;  // never the counter
        copy[at] = copy[at] == '9' ? '0' : static_cast<char>(copy[at] + 1);
        lines.push_back(std::move(copy));
        times.push_back(times[k] + 2);
    }
    state.counters["frames_improved"] = static_cast<double>(TimeAdds(state, Batch(lines, times)).Improved);
}
BENCHMARK(BM_ArchiveAddTwoStations100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The benchmarks that need the big archive get it through their capture.
struct BigArchive {
    std::filesystem::path File;
    std::int64_t First = FirstPass;
    std::int64_t Last = FirstPass;
};

void EnvelopeOver(benchmark::State& state, const BigArchive& big, std::int64_t t0, std::int64_t t1) {
    auto archive = Archive::Open(big.File);
    if (!archive) {
        state.SkipWithError(archive.Error().c_str());
        return;
    }
    int channel = 0;
    for (auto _ : state) {
        auto envelope = archive->Envelope(channel, t0, t1, 800);
        if (!envelope) state.SkipWithError(envelope.Error().c_str());
        benchmark::DoNotOptimize(envelope);
        channel = (channel + 7) % orvalt::ChannelCount;
    }
}

void AppendNumber(std::string& out, double value) {
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The beacon's values are whole hundredths at most (divisors 1, 10, 100), so
// they print as integers with up to two decimals, much faster than the
// shortest-round-trip form; anything else takes that form.
void AppendHundredths(std::string& out, double value) {
    const double scaled = value * 100.0;
    const auto hundredths = static_cast<std::int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
    if (std::abs(scaled - static_cast<double>(hundredths)) > 1e-6 || std::abs(scaled) > 1e15) {
        AppendNumber(out, value);
        return;
    }
    char text[32];
    std::int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    char* end = text;
    if (hundredths < 0) *end++ = '-';
    end = std::to_chars(end, text + sizeof text, magnitude / 100).ptr;
    const auto fraction = static_cast<int>(magnitude % 100);
    if (fraction != 0) {
        *end++ = '.';
        *end++ = static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) *end++ = static_cast<char>('0' + fraction % 10);
    }
    out.append(text, end);
}

using ValueFormat = void (*)(std::string&, double);

void ReadAllAsCsv(benchmark::State& state, const BigArchive& big, ValueFormat format) {
    auto archive = Archive::Open(big.File);
    if (!archive) {
        state.SkipWithError(archive.Error().c_str());
        return;
    }
    std::int64_t rows = 0;
    std::int64_t bytes = 0;
    std::string csv;
    csv.reserve(1 << 20);
    for (auto _ : state) {
        auto cursor = archive->Records();
        if (!cursor) {
            state.SkipWithError(cursor.Error().c_str());
            break;
        }
        while (cursor->Next()) {
            const orvalt::ArchivedRecord& record = cursor->Record();
            orvalt::AppendCsvTime(csv, ReceptionTime::FromUtc(record.Time));
            for (const double value : record.Values) {
                csv += ',';
                format(csv, value);
            }
            csv += "\r\n";
            ++rows;
            // Flushed in slices as a file writer would; only the size counts.
            if (csv.size() > (1 << 20) - 512) {
                bytes += static_cast<std::int64_t>(csv.size());
                benchmark::DoNotOptimize(csv.data());
                csv.clear();
            }
        }
        bytes += static_cast<std::int64_t>(csv.size());
        csv.clear();
        if (!cursor->Error().empty()) state.SkipWithError(cursor->Error().c_str());
    }
    state.SetItemsProcessed(rows);
    state.SetBytesProcessed(bytes);
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

// The cursor alone, to tell reading from formatting.
void ReadAll(benchmark::State& state, const BigArchive& big) {
    auto archive = Archive::Open(big.File);
    if (!archive) {
        state.SkipWithError(archive.Error().c_str());
        return;
    }
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto cursor = archive->Records();
        if (!cursor) {
            state.SkipWithError(cursor.Error().c_str());
            break;
        }
        while (cursor->Next()) {
            benchmark::DoNotOptimize(cursor->Record().Values[0]);
            ++rows;
        }
    }
    state.SetItemsProcessed(rows);
}

// The first add to a million-record archive of the first schema, which
// upgrades it in place (the copy and the downgrade are not timed).
void UpgradeVersionOne(benchmark::State& state, const BigArchive& big) {
    const auto file = big.File.parent_path() / "version1.sqlite";
    PassSource source(99);
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    source.Next(1, lines, times);
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::copy_file(big.File, file, ignored);
        sqlite3* db = nullptr;
        const bool downgraded =
            sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "ALTER TABLE record DROP COLUMN confidence; PRAGMA user_version = 1", nullptr,
                         nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!downgraded) {
            state.SkipWithError("cannot make a version-1 archive");
            break;
        }
        state.ResumeTiming();
        auto archive = Archive::Open(file);
        const auto added = archive ? archive->Add(Batch(lines, times), FirstPass)
                                   : orvalt::ArchiveResult<orvalt::AddCounts>::Failure(archive.Error());
        if (!added || archive->Schema() != orvalt::ArchiveSchemaVersion) {
            state.SkipWithError(added ? "not upgraded" : added.Error().c_str());
            break;
        }
    }
}

// Adds a million generated records in batches of 100,000.
bool BuildBigArchive(BigArchive& big) {
    auto archive = Archive::Open(big.File);
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.Error().c_str());
        return false;
    }
    PassSource source(1);
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    for (int round = 0; round < 10; ++round) {
        source.Next(100000, lines, times);
        const auto added = archive->Add(Batch(lines, times), FirstPass);
        if (!added) {
            std::fprintf(stderr, "%s\n", added.Error().c_str());
            return false;
        }
    }
    big.Last = source.LastTime();
    return true;
}

}  // namespace

BENCHMARK(BM_ArchiveAdd100k)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto folder = MakeFolder();
    BigArchive big{folder / "archive.sqlite"};
    if (folder.empty() || !BuildBigArchive(big)) return 1;
    std::error_code ignored;
    benchmark::AddCustomContext("archive_of_1M_records_MiB",
                                std::to_string(std::filesystem::file_size(big.File, ignored) >> 20));
    benchmark::RegisterBenchmark("BM_ArchiveEnvelopeEverything800", [&](benchmark::State& state) {
        EnvelopeOver(state, big, big.First, big.Last);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ArchiveEnvelopeOneWeek800", [&](benchmark::State& state) {
        EnvelopeOver(state, big, big.Last - 7 * 86400, big.Last);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ArchiveReadAll", [&](benchmark::State& state) { ReadAll(state, big); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_ArchiveReadAllCsvShortest",
                                 [&](benchmark::State& state) { ReadAllAsCsv(state, big, AppendNumber); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_ArchiveReadAllCsvHundredths",
                                 [&](benchmark::State& state) { ReadAllAsCsv(state, big, AppendHundredths); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_ArchiveUpgradeVersionOne1M",
                                 [&](benchmark::State& state) { UpgradeVersionOne(state, big); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
