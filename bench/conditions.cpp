// SPDX-License-Identifier: GPL-3.0-or-later
#include "conditions.h"

#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "frame_format.h"
#include "synth.h"

namespace orvalt::bench {}  // namespace orvalt::bench

namespace orvalt::bench {
namespace {

using audio::synth::Keying;
using audio::synth::Piece;

constexpr double Rate = 8000.0;
constexpr double BeaconAmplitude = 0.05;

std::vector<std::string> Records(std::uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) records.push_back(audio::synth::RandomRecord(rng));
    return records;
}

// A pass of records 5 s apart, as the first signal model keys them.
TestSound Pass(const std::vector<std::string>& records, Grouping grouping, const Keying& keying,
               double lead = 1.0) {
    std::vector<Piece> pieces;
    for (const std::string& r : records) pieces.push_back({Regroup(r, grouping), 5.0});
    auto tx = audio::synth::Synthesize(pieces, lead, keying);
    TestSound sound;
    sound.Samples = std::move(tx.Samples);
    sound.SampleRate = keying.SampleRate;
    sound.Records = records;
    sound.Seconds = static_cast<double>(sound.Samples.size()) / keying.SampleRate;
    return sound;
}

Keying BeaconKeying(double snrDb, std::uint64_t seed) {
    Keying k;
    k.SampleRate = Rate;
    k.SnrDb = snrDb;
    k.Seed = seed;
    k.Amplitude = BeaconAmplitude;
    return k;
}

// Adds another signal (no noise of its own) to the sound, from its start.
void Mix(TestSound& sound, const std::vector<float>& other) {
    if (sound.Samples.size() < other.size()) sound.Samples.resize(other.size(), 0.0F);
    for (std::size_t i = 0; i < other.size(); ++i) sound.Samples[i] += other[i];
}

std::vector<float> Traffic(double seconds, double toneHz, double amplitude, double wpm, std::uint64_t seed) {
    return audio::synth::Traffic(static_cast<std::size_t>(seconds * Rate), Rate, toneHz, amplitude, wpm,
                                 seed);
}

std::vector<float> Carrier(std::size_t n, double hz, double amplitude) {
    return audio::synth::Carrier(n, Rate, hz, amplitude);
}

// Noise alone, at the level the beacon's keying would have at 0 dB.
std::vector<float> Noise(double seconds, std::uint64_t seed) {
    Keying k = BeaconKeying(0.0, seed);
    auto tx = audio::synth::Synthesize({}, seconds, k);
    return std::move(tx.Samples);
}

Condition Beacon(std::string name, std::string label, double goal, int trials,
                 std::function<TestSound(int, std::uint64_t)> make) {
    Condition c;
    c.Name = std::move(name);
    c.Label = std::move(label);
    c.GoalPercent = goal;
    c.Trials = trials;
    c.Make = [make](int trial, const std::filesystem::path&) {
        return make(trial, 9000 + static_cast<std::uint64_t>(trial) * 7919);
    };
    return c;
}

}  // namespace

std::vector<Condition> FirstModelConditions() {
    std::vector<Condition> out;
    const std::pair<Grouping, const char*> groupings[] = {
        {Grouping::Usual, "usual grouping"},
        {Grouping::StatusOneGroup, "status as one group"},
        {Grouping::HeaderThreeWords, "header as CAS9 DFH DFH"},
        {Grouping::NoWordGaps, "no word gaps"},
        {Grouping::GapEverywhere, "a word gap after every character"},
    };
    const char* const names[] = {"usual", "status_one_group", "header_three_words", "no_word_gaps",
                                 "gap_everywhere"};
    for (std::size_t g = 0; g < std::size(groupings); ++g) {
        const Grouping grouping = groupings[g].first;
        out.push_back(Beacon(std::string(names[g]) + "_m6", std::string(groupings[g].second) + ", −6 dB", 1.0,
                             3, [grouping](int, std::uint64_t seed) {
                                 return Pass(Records(seed, 3), grouping, BeaconKeying(-6.0, seed));
                             }));
    }
    out.push_back(Beacon("station_150hz_0db", "another CW station 150 Hz away, same level, 0 dB", 2.0, 2,
                         [](int, std::uint64_t seed) {
                             TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(0.0, seed));
                             Mix(s, Traffic(s.Seconds, 850.0, BeaconAmplitude, 18.0, seed + 1));
                             return s;
                         }));
    out.push_back(
        Beacon("station_300hz_10db_0db", "another CW station 300 Hz away, 10 dB stronger, 0 dB", 2.0, 2,
               [](int, std::uint64_t seed) {
                   TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(0.0, seed));
                   Mix(s, Traffic(s.Seconds, 1000.0, BeaconAmplitude * std::sqrt(10.0), 25.0, seed + 1));
                   return s;
               }));
    out.push_back(Beacon("carrier_120hz_6db_m6", "a steady carrier 120 Hz away, 6 dB stronger, −6 dB", 2.0, 2,
                         [](int, std::uint64_t seed) {
                             TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-6.0, seed));
                             Mix(s, Carrier(s.Samples.size(), 820.0, 2.0 * BeaconAmplitude));
                             return s;
                         }));
    out.push_back(Beacon("noise_before_m6", "3 minutes of noise before the pass, −6 dB", 1.0, 2,
                         [](int, std::uint64_t seed) {
                             return Pass(Records(seed, 2), Grouping::Usual, BeaconKeying(-6.0, seed), 180.0);
                         }));
    out.push_back(
        Beacon("static_bursts_m6", "static bursts 25 dB over the noise, 0.2/s, −6 dB", 2.0, 2,
               [](int, std::uint64_t seed) {
                   TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-6.0, seed));
                   // The noise's RMS in the whole band, from the keying's SNR in 2500 Hz.
                   const double noiseRms = BeaconAmplitude / std::sqrt(2.0) / std::pow(10.0, -6.0 / 20.0) *
                                           std::sqrt(Rate / 2.0 / 2500.0);
                   std::mt19937_64 rng(seed + 5);
                   std::normal_distribution<double> gauss;
                   for (double t = 1.0; t < s.Seconds;
                        t += 5.0 * std::uniform_real_distribution<double>()(rng) * 2.0) {
                       // A crash of 5-30 ms: a decaying burst of noise 25 dB up.
                       const double length = 0.005 + 0.025 * std::uniform_real_distribution<double>()(rng);
                       const auto from = static_cast<std::size_t>(t * Rate);
                       for (std::size_t i = 0;
                            i < static_cast<std::size_t>(length * Rate) && from + i < s.Samples.size(); ++i)
                           s.Samples[from + i] +=
                               static_cast<float>(gauss(rng) * noiseRms * std::pow(10.0, 25.0 / 20.0) *
                                                  std::exp(-static_cast<double>(i) / (length * Rate)));
                   }
                   return s;
               }));
    out.push_back(Beacon("fade50_m6", "50 % fading, −6 dB", 1.0, 2, [](int, std::uint64_t seed) {
        Keying k = BeaconKeying(-6.0, seed);
        k.FadeDepth = 0.5;
        return Pass(Records(seed, 3), Grouping::Usual, k);
    }));
    out.push_back(Beacon("snr_m9", "−9 dB", 1.0, 3, [](int, std::uint64_t seed) {
        return Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-9.0, seed));
    }));
    out.push_back(Beacon("snr_m12", "−12 dB", 5.0, 3, [](int, std::uint64_t seed) {
        return Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-12.0, seed));
    }));
    // Sound without the beacon: every record copied from it is made up.
    const auto none = [](std::string name, std::string label,
                         std::function<std::vector<float>(std::uint64_t)> make) {
        Condition c;
        c.Name = std::move(name);
        c.Label = std::move(label);
        c.Trials = 1;
        c.Make = [make](int trial, const std::filesystem::path&) {
            TestSound s;
            s.Samples = make(500 + static_cast<std::uint64_t>(trial));
            s.SampleRate = Rate;
            s.Seconds = static_cast<double>(s.Samples.size()) / Rate;
            return s;
        };
        return c;
    };
    out.push_back(none("no_beacon_noise", "10 minutes of noise",
                       [](std::uint64_t seed) { return Noise(600.0, seed); }));
    out.push_back(
        none("no_beacon_carrier", "10 minutes of a steady 700 Hz carrier in noise", [](std::uint64_t seed) {
            std::vector<float> s = Noise(600.0, seed);
            const std::vector<float> c = Carrier(s.size(), 700.0, BeaconAmplitude);
            for (std::size_t i = 0; i < s.size(); ++i) s[i] += c[i];
            return s;
        }));
    out.push_back(none("no_beacon_dc", "10 minutes of DC in noise", [](std::uint64_t seed) {
        std::vector<float> s = Noise(600.0, seed);
        for (float& v : s) v += 0.2F;
        return s;
    }));
    out.push_back(none("no_beacon_traffic", "10 minutes of CW traffic, 0 dB", [](std::uint64_t seed) {
        std::vector<float> s = Noise(600.0, seed);
        const std::pair<double, double> stations[] = {{700.0, 22.0}, {1100.0, 16.0}, {1500.0, 28.0}};
        for (const auto& [hz, wpm] : stations) {
            const std::vector<float> t =
                Traffic(600.0, hz, BeaconAmplitude, wpm, seed + static_cast<std::uint64_t>(hz));
            for (std::size_t i = 0; i < s.size() && i < t.size(); ++i) s[i] += t[i];
        }
        return s;
    }));
    return out;
}

}  // namespace orvalt::bench
