// SPDX-License-Identifier: GPL-3.0-or-later
// What combining copies of one pass gains. Each trial keys the same records
// once and lets one to three stations hear it, each at −12 dB in noise of its
// own; each station's copy from sound goes into an archive as the program
// adds it, and the frames read back are compared with what was sent. The
// error rate of every single station's archive beside the combined one gives
// the gain. Counters: combined and single character error rates (edit
// distance over the concatenated records, as the copier's sweep counts),
// frames beyond those sent (copies of one frame left apart, or records made
// up) and frames missing.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "archive_use.h"
#include "copied_record.h"
#include "copier.h"
#include "edit_distance.h"
#include "synth.h"

namespace {

using namespace orvalt;
using namespace orvalt::audio;

constexpr int Trials = 24;
constexpr int RecordsPerTrial = 4;
constexpr double SnrDb = -12.0;
// 2024-05-01T00:00:00Z; each trial a pass of its own an hour later.
constexpr std::int64_t FirstPass = 1714521600;

struct Sent {
    std::vector<synth::Piece> Pieces;
    std::vector<std::string> Records;
};

Sent MakeTrial(int trial) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(5000 + trial));
    Sent sent;
    for (int r = 0; r < RecordsPerTrial; ++r) {
        sent.Records.push_back(synth::RandomRecord(rng));
        sent.Pieces.push_back(
            {GroupedRecord(sent.Records.back()), 2.0 + 2.0 * std::uniform_real_distribution<double>()(rng)});
    }
    return sent;
}

// One station's copy of a trial: what the program would add from its recording.
std::vector<session::CopiedRecord> Hear(const Sent& sent, int trial, int station) {
    synth::Keying keying;
    keying.SnrDb = SnrDb;
    keying.Amplitude = 0.03;
    keying.Seed = static_cast<std::uint64_t>(trial) * 131 + static_cast<std::uint64_t>(station) * 7919 + 17;
    const auto tx = synth::Synthesize(sent.Pieces, 1.0, keying);
    StreamCopier copier(keying.SampleRate);
    std::vector<CopiedItem> items;
    for (std::size_t at = 0; at < tx.Samples.size(); at += 800) {
        const std::size_t n = std::min<std::size_t>(800, tx.Samples.size() - at);
        for (CopiedItem& item : copier.Feed(tx.Samples.data() + at, n)) items.push_back(std::move(item));
    }
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    std::vector<session::CopiedRecord> records;
    const double start = static_cast<double>(FirstPass + 3600 * trial);
    for (const CopiedItem& item : items) {
        if (item.Type != CopiedItem::Kind::Record) continue;
        records.push_back(session::MakeCopiedRecord(item, start, TimeSource::AudioClock,
                                                    "station-" + std::to_string(station) + ".wav"));
    }
    return records;
}

struct Score {
    std::size_t Errors = 0;
    std::size_t Characters = 0;
    std::size_t Extra = 0;
    std::size_t Missing = 0;
    std::size_t Improved = 0;
};

// The frames of an archive against what was sent, trial by trial.
void ScoreArchive(const Archive& archive, const std::vector<Sent>& trials, Score& score) {
    for (std::size_t t = 0; t < trials.size(); ++t) {
        const std::int64_t start = FirstPass + 3600 * static_cast<std::int64_t>(t);
        auto cursor = archive.Records({start, start + 3599});
        std::string copied;
        std::size_t frames = 0;
        while (cursor && cursor->Next()) {
            copied += NormaliseLine(cursor->Record().RawLine).substr(0, RecordLength);
            ++frames;
        }
        std::string sentText;
        for (const std::string& record : trials[t].Records) sentText += record;
        score.Errors += bench::EditDistance(copied, sentText);
        score.Characters += sentText.size();
        score.Extra += frames > trials[t].Records.size() ? frames - trials[t].Records.size() : 0;
        score.Missing += frames < trials[t].Records.size() ? trials[t].Records.size() - frames : 0;
    }
}

std::filesystem::path Scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("orvalt_bench_combine_" + std::to_string(::getpid()) + "_" + name + ".sqlite");
}

void Remove(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

void CombinedCopies(benchmark::State& state) {
    const int stations = static_cast<int>(state.range(0));
    std::vector<Sent> trials;
    for (int t = 0; t < Trials; ++t) trials.push_back(MakeTrial(t));
    // Every station's copies, heard once: the timing is the combining.
    std::vector<std::vector<std::vector<session::CopiedRecord>>> heard(static_cast<std::size_t>(stations));
    for (int s = 0; s < stations; ++s) {
        for (int t = 0; t < Trials; ++t) heard[static_cast<std::size_t>(s)].push_back(Hear(trials[t], t, s));
    }

    Score combined;
    std::vector<Score> single(static_cast<std::size_t>(stations));
    for (auto _ : state) {
        combined = {};
        const auto file = Scratch("all");
        Remove(file);
        auto archive = Archive::Open(file);
        if (!archive) {
            state.SkipWithError(archive.Error().c_str());
            return;
        }
        for (int s = 0; s < stations; ++s) {
            for (const auto& copies : heard[static_cast<std::size_t>(s)]) {
                const auto added = session::AddCopies(archive.Value(), copies, FirstPass);
                if (added) combined.Improved += added->Improved;
            }
        }
        state.PauseTiming();
        ScoreArchive(archive.Value(), trials, combined);
        for (int s = 0; s < stations; ++s) {
            Score& own = single[static_cast<std::size_t>(s)];
            own = {};
            const auto alone = Scratch("station" + std::to_string(s));
            Remove(alone);
            auto one = Archive::Open(alone);
            for (const auto& copies : heard[static_cast<std::size_t>(s)]) {
                if (one) (void)session::AddCopies(one.Value(), copies, FirstPass);
            }
            if (one) ScoreArchive(one.Value(), trials, own);
            Remove(alone);
        }
        Remove(file);
        state.ResumeTiming();
    }
    const auto percent = [](const Score& score) {
        return 100.0 * static_cast<double>(score.Errors) /
               static_cast<double>(std::max<std::size_t>(score.Characters, 1));
    };
    double best = 100.0;
    for (int s = 0; s < stations; ++s) {
        const double own = percent(single[static_cast<std::size_t>(s)]);
        best = std::min(best, own);
        state.counters["single" + std::to_string(s + 1) + "_CER_percent"] = own;
    }
    state.counters["combined_CER_percent"] = percent(combined);
    state.counters["best_single_CER_percent"] = best;
    state.counters["combined_over_best_single"] = best > 0 ? percent(combined) / best : 0.0;
    state.counters["frames_extra"] = static_cast<double>(combined.Extra);
    state.counters["frames_missing"] = static_cast<double>(combined.Missing);
    state.counters["frames_improved"] = static_cast<double>(combined.Improved);
    state.counters["sent_chars"] = static_cast<double>(combined.Characters);
}

}  // namespace

BENCHMARK(CombinedCopies)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
