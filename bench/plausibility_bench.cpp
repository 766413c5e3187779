// SPDX-License-Identifier: GPL-3.0-or-later
// How well the usual ranges judge, and what judging costs. A year of steady
// synthetic passes is judged pass by pass against the ranges of the history
// before it: every "unusual" mark on a true value is a false alarm (goal: at
// most 1 in 1,000 values), and a share of groups replaced by random ones, as
// a miscopy does, tells how many such errors the ranges catch. Then the time
// of UnusualMask per record, of ChannelHistory::Ranges() on a full history,
// and of judging a full input box, which the window does on every keystroke.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "beacon_lines.h"
#include "frame_format.h"
#include "frame_store.h"
#include "plausibility.h"
#include "store_judgement.h"

namespace {

using namespace orvalt;

constexpr double OrbitSeconds = 95 * 60;
constexpr double YearSeconds = 365.25 * 86400;
// 2024-01-01T00:00:00Z.
constexpr std::int64_t YearStart = 1704067200;
constexpr int Days = 365;
// One record in this many has one group replaced by a random one.
constexpr int RecordsPerPlantedError = 40;

// A channel's behaviour in its own unit: a baseline, a drift over the
// seasons, a swing over the orbit (sun and shadow) and noise.
struct ChannelModel {
    double Baseline;
    double Seasonal;
    double Orbit;
    double Noise;
};

// Channels 5..29, with amplitudes fitting each: supply voltages hold within a
// few hundredths, currents and powers move more, solar and battery currents
// follow the sun, and temperatures swing most, the thermoelectric ones by
// tens of degrees.
constexpr std::array<ChannelModel, ChannelCount> Models{{
    {},
    {},
    {},
    {},
    {},
    {12.1, 0.1, 0.15, 0.05},   // 5 12V supply, V
    {110, 5, 15, 3},           // 6 VU 12V current, mA
    {5.02, 0.02, 0.03, 0.01},  // 7 VU 5V, V
    {3.81, 0.01, 0.02, 0.01},  // 8 VU 3.8V, V
    {3.30, 0.01, 0.02, 0.01},  // 9 VU 3.3V, V
    {3.31, 0.01, 0.02, 0.01},  // 10 VU 3.3V 1, V
    {160, 5, 20, 4},           // 11 VU 3.8V current, mA
    {420, 10, 30, 8},          // 12 transmitter current, mA
    {45, 2, 4, 1.5},           // 13 receiver current, mA
    {1.20, 0.05, 0.20, 0.03},  // 14 AGC, V
    {330, 10, 20, 5},          // 15 RF transmit power, mW
    {8, 1, 2, 1},              // 16 RF reflected power, mW
    {3.5, 0.3, 0.8, 0.05},     // 17 thermoelectric volt 1, V
    {3.4, 0.3, 0.8, 0.05},     // 18 thermoelectric volt 2, V
    {25, 8, 10, 1},            // 19 UHF TX PA temperature, C
    {15, 8, 8, 1},             // 20 VHF RX temperature, C
    {18, 8, 8, 1},             // 21 IHU temperature, C
    {5, 10, 25, 1.5},          // 22 thermoelectric temperature 1, C
    {3, 10, 25, 1.5},          // 23 thermoelectric temperature 2, C
    {26.5, 0.3, 0.8, 0.1},     // 24 primary bus, V
    {1.20, 0.05, 0.15, 0.03},  // 25 load current, A
    {1.50, 0.20, 1.20, 0.05},  // 26 solar array current, A
    {0.50, 0.10, 0.40, 0.03},  // 27 battery charging current, A
    {0.30, 0.05, 0.30, 0.03},  // 28 battery discharge current, A
    {5.30, 0.02, 0.03, 0.01},  // 29 +5.3V supply, V
}};

constexpr int FirstJudged = 5;

int Divisor(int channel) { return ChannelTable[static_cast<std::size_t>(channel)].Divisor; }

// The beacon's value: whole steps of 1 / divisor within the group's range.
double Quantised(int channel, double value) {
    const ValueRange group = GroupRange(channel);
    const double steps = std::round(value * Divisor(channel));
    return std::clamp(steps / Divisor(channel), group.Low, group.High);
}

struct Pass {
    std::vector<ChannelValues> Records;
    // Per record the channel whose group was replaced, or -1.
    std::vector<int> Planted;
};

// Deterministic, so every run judges the same year.
class SyntheticYear {
  public:
    SyntheticYear() {
        std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
        for (auto& p : orbitPhase_) p = phase(random_);
        for (auto& p : seasonPhase_) p = phase(random_);
    }

    // The passes of one day, in time order.
    std::vector<Pass> Day(int day) {
        std::vector<Pass> passes;
        const int count = 4 + Draw(3);
        // Spread over the day, one every few hours.
        const double slot = 86400.0 / count;
        for (int p = 0; p < count; ++p) {
            double t = static_cast<double>(YearStart) + day * 86400.0 + p * slot + Uniform(0, slot - 1800);
            Pass pass;
            const int frames = 10 + Draw(31);
            for (int f = 0; f < frames; ++f) {
                pass.Records.push_back(Values(t));
                pass.Planted.push_back(-1);
                if (Draw(RecordsPerPlantedError) == 0) pass.Planted.back() = Plant(pass.Records.back());
                t += Uniform(20, 40);
            }
            passes.push_back(std::move(pass));
        }
        return passes;
    }

  private:
    ChannelValues Values(double t) {
        ChannelValues values{};
        for (int channel = FirstJudged; channel < ChannelCount; ++channel) {
            const auto c = static_cast<std::size_t>(channel);
            const ChannelModel& m = Models[c];
            const double value =
                m.Baseline + m.Seasonal * std::sin(2 * std::numbers::pi * t / YearSeconds + seasonPhase_[c]) +
                m.Orbit * std::sin(2 * std::numbers::pi * t / OrbitSeconds + orbitPhase_[c]) +
                m.Noise * noise_(random_);
            values[c] = Quantised(channel, value);
        }
        return values;
    }

    // Replaces one judged channel's group by random characters, each a digit
    // or cut letter; returns the channel, or -1 when chance gave the same value.
    int Plant(ChannelValues& values) {
        const int channel = FirstJudged + Draw(ChannelCount - FirstJudged);
        const auto c = static_cast<std::size_t>(channel);
        double value = 0;
        if (ChannelTable[c].SignPosition != 0) {
            const int sign = Draw(10);
            value = Draw(100) * (SignDigitIsNegative(sign) ? -1.0 : 1.0);
        } else {
            value = static_cast<double>(Draw(1000)) / Divisor(channel);
        }
        if (value == values[c]) return -1;
        values[c] = value;
        return channel;
    }

    int Draw(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

    std::mt19937_64 random_{20240501};
    std::normal_distribution<double> noise_{0.0, 1.0};
    std::array<double, ChannelCount> orbitPhase_{};
    std::array<double, ChannelCount> seasonPhase_{};
};

// The year, judged pass by pass against the history before each pass, which
// then takes the pass as an archive would: planted errors included.
void BM_YearOfPassesJudged(benchmark::State& state) {
    double judged = 0;
    double withRange = 0;
    double falseMarks = 0;
    double planted = 0;
    double caught = 0;
    double temperatureJudged = 0;
    double temperatureFalse = 0;
    for (auto _ : state) {
        judged = withRange = falseMarks = planted = caught = temperatureJudged = temperatureFalse = 0;
        SyntheticYear year;
        ChannelHistory history;
        for (int day = 0; day < Days; ++day) {
            for (const Pass& pass : year.Day(day)) {
                const ChannelRanges ranges = history.Ranges();
                for (std::size_t r = 0; r < pass.Records.size(); ++r) {
                    const std::uint32_t mask = UnusualMask(pass.Records[r], &ranges);
                    for (int channel = FirstJudged; channel < ChannelCount; ++channel) {
                        const bool marked = ((mask >> channel) & 1U) != 0;
                        const bool temperature = channel >= 19 && channel <= 23;
                        if (channel == pass.Planted[r]) {
                            ++planted;
                            caught += marked ? 1 : 0;
                            continue;
                        }
                        ++judged;
                        withRange += ranges[static_cast<std::size_t>(channel)] ? 1 : 0;
                        falseMarks += marked ? 1 : 0;
                        temperatureJudged += temperature ? 1 : 0;
                        temperatureFalse += temperature && marked ? 1 : 0;
                    }
                    history.Take(pass.Records[r], 0);
                }
            }
        }
    }
    state.counters["values_judged"] = judged;
    state.counters["judged_with_usual_range"] = withRange;
    state.counters["false_unusual"] = falseMarks;
    state.counters["false_per_1000"] = 1000 * falseMarks / judged;
    state.counters["temperature_false_per_1000"] = 1000 * temperatureFalse / temperatureJudged;
    state.counters["planted_errors"] = planted;
    state.counters["planted_caught_share"] = caught / planted;
}
BENCHMARK(BM_YearOfPassesJudged)->Unit(benchmark::kMillisecond)->Iterations(1);

// A full history of a month's steady values, and records to judge by it.
struct JudgingKit {
    ChannelHistory History;
    std::vector<ChannelValues> Records;

    JudgingKit() {
        SyntheticYear year;
        for (int day = 0; day < 60; ++day) {
            for (const Pass& pass : year.Day(day)) {
                for (const ChannelValues& values : pass.Records) {
                    History.Take(values, 0);
                    Records.push_back(values);
                }
            }
        }
    }
};

void BM_UnusualMaskPerRecord(benchmark::State& state) {
    const JudgingKit kit;
    const ChannelRanges ranges = kit.History.Ranges();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(UnusualMask(kit.Records[next], &ranges));
        next = next + 1 == kit.Records.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_UnusualMaskPerRecord)->Unit(benchmark::kNanosecond);

void BM_RangesOfFullHistory(benchmark::State& state) {
    const JudgingKit kit;
    for (auto _ : state) benchmark::DoNotOptimize(kit.History.Ranges());
    state.counters["values_per_channel"] = kit.History.Count(FirstJudged);
}
BENCHMARK(BM_RangesOfFullHistory)->Unit(benchmark::kMicrosecond);

void BM_TakeRecord(benchmark::State& state) {
    const JudgingKit kit;
    ChannelHistory history;
    std::size_t next = 0;
    for (auto _ : state) {
        history.Take(kit.Records[next], 0);
        next = next + 1 == kit.Records.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TakeRecord)->Unit(benchmark::kNanosecond);

// A full box of 100 records, every fifth with a copy's doubt line, judged
// with usual ranges: the window's work per keystroke besides the ingest.
void BM_JudgeFullBox(benchmark::State& state) {
    const JudgingKit kit;
    const ChannelRanges ranges = kit.History.Ranges();
    orvalt::bench::RecordSource source(4242);
    std::string text;
    for (int n = 0; n < FrameStoreCapacity; ++n) {
        text += source.Record("CAS9DFHDFH") + "\r\n";
        if (n % 5 == 0) text += "~           5\r\n";
    }
    FrameStore store;
    IngestTelemetryText(text, store);
    for (auto _ : state) benchmark::DoNotOptimize(JudgeStore(store, &ranges));
}
BENCHMARK(BM_JudgeFullBox)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
