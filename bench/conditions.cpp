// SPDX-License-Identifier: GPL-3.0-or-later
#include "conditions.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <utility>

#include "audio_file.h"
#include "frame_format.h"
#include "synth.h"
#include "synth_receiver.h"

namespace orvalt::bench {
namespace {

using namespace audio::synth;

using audio::synth::Keying;
using audio::synth::Piece;

// Every helper here assumes 8 kHz. OffAir rejects recordings at any other rate, and Traffic and
// the no-beacon sounds turn seconds into samples with it.
constexpr double Rate = 8000.0;
// The beacon tone's amplitude in every synthesized pass. Interferers are scaled from it by
// amplitude: sqrt(10) times is 10 dB more power, and 2 times is about 6 dB (20·log10 2 ≈ 6.02).
constexpr double BeaconAmplitude = 0.05;

// A fresh mt19937_64 is seeded per call, so the same seed and count always give the same records,
// drawn in order.
std::vector<std::string> Records(std::uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) records.push_back(audio::synth::RandomRecord(rng));
    return records;
}

// A pass of records 5 s apart, as the first signal model keys them.
TestSound Pass(const std::vector<std::string>& records, Grouping grouping, const Keying& keying,
               double lead = 1.0) {
    // Each record is regrouped by the chosen grouping and given 5 s in its piece. Synthesize is
    // given the lead (1 s by default) to put before the records.
    std::vector<Piece> pieces;
    for (const std::string& r : records) pieces.push_back({Regroup(r, grouping), 5.0});
    auto tx = audio::synth::Synthesize(pieces, lead, keying);
    TestSound sound;
    sound.Samples = std::move(tx.Samples);
    sound.SampleRate = keying.SampleRate;
    sound.Records = records;
    // Seconds comes from the samples actually produced: 96 000 samples at 8000 Hz give 12 s.
    // Interferers are sized from it so they cover the whole pass.
    sound.Seconds = static_cast<double>(sound.Samples.size()) / keying.SampleRate;
    return sound;
}

// Rate and amplitude are fixed for every beacon keying, so a lower snrDb means more noise under
// the same tone. Only the SNR and the noise seed vary between conditions.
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
    // A longer other signal grows the sound with zeros first, so the sum never writes past its
    // end. A shorter one leaves the sound's tail as it was.
    if (sound.Samples.size() < other.size()) sound.Samples.resize(other.size(), 0.0F);
    for (std::size_t i = 0; i < other.size(); ++i) sound.Samples[i] += other[i];
}

// Seconds are truncated to whole samples, so 2.5 s becomes 20 000 samples at Rate.
std::vector<float> Traffic(double seconds, double toneHz, double amplitude, double wpm, std::uint64_t seed) {
    return audio::synth::Traffic(static_cast<std::size_t>(seconds * Rate), Rate, toneHz, amplitude, wpm,
                                 seed);
}

std::vector<float> Carrier(std::size_t n, double hz, double amplitude) {
    return audio::synth::Carrier(n, Rate, hz, amplitude);
}

// Noise alone, at the level the beacon's keying would have at 0 dB.
std::vector<float> Noise(double seconds, std::uint64_t seed) {
    // With no pieces, Synthesize gives only the lead's noise. At SnrDb 0 that noise has the level
    // the beacon keying would carry at 0 dB.
    Keying k = BeaconKeying(0.0, seed);
    auto tx = audio::synth::Synthesize({}, seconds, k);
    return std::move(tx.Samples);
}

// White noise at the antenna, before the receiver shapes it; the tone's
// level is set against it.
constexpr double AntennaSigma = 0.02;

// A pass keyed by the first model without noise, then received: fading,
// noise, the CW filter and the AGC. The SNR is the one in the filter.
TestSound ReceivedPass(const std::vector<std::string>& records, double snrInFilterDb,
                       const Receiver& receiver, std::uint64_t seed, double toneHz = 700.0) {
    // Noise is off in the keying because Receive adds the antenna noise itself. The tone's
    // amplitude is solved from the wanted SNR inside the receiver's filter, not over the whole
    // band.
    Keying k = BeaconKeying(0.0, seed);
    k.WithNoise = false;
    k.ToneHz = toneHz;
    k.Amplitude = ToneAmplitude(snrInFilterDb, AntennaSigma, Rate, receiver.Filter);
    TestSound s = Pass(records, Grouping::Usual, k);
    // The same seed drives the keying and Receive, so a trial's noise and fading repeat from run
    // to run.
    s.Samples = Receive({s.Samples.begin(), s.Samples.end()}, AntennaSigma, Rate, receiver, seed);
    return s;
}

// One of the real off-air recordings, 8 kHz mono.
std::vector<double> OffAir(const std::string& file) {
    // The recording is read in blocks of 8192 samples. Any error text left by Read throws; a read
    // of zero samples ends the loop.
    std::string error;
    const auto recording =
        audio::RecordingFile::Open(std::filesystem::path(ORVALT_OFF_AIR_DIR) / file, error);
    if (!recording) throw std::runtime_error(error);
    // The rate must equal Rate exactly; no resampling is done.
    if (recording->SampleRate() != Rate) throw std::runtime_error(file + ": not 8 kHz");
    std::vector<float> block(8192);
    std::vector<double> out;
    while (true) {
        const std::size_t got = recording->Read(block.data(), block.size(), error);
        if (!error.empty()) throw std::runtime_error(error);
        if (got == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
}

// The recording's noise power: the median of its quarter-second blocks'
// powers, so its own stations count little. Its receiver's passband makes
// the band this is measured in.
double OffAirNoise(const std::vector<double>& sound) {
    // A block is 2000 samples at 8 kHz. A trailing partial block is left out of the powers.
    const auto block = static_cast<std::size_t>(Rate / 4);
    std::vector<double> powers;
    for (std::size_t at = 0; at + block <= sound.size(); at += block) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + block; ++i) sum += sound[i] * sound[i];
        powers.push_back(sum / static_cast<double>(block));
    }
    // nth_element only partially orders the powers. This is enough to put the median at the middle
    // index without a full sort.
    std::nth_element(powers.begin(), powers.begin() + static_cast<std::ptrdiff_t>(powers.size() / 2),
                     powers.end());
    // With an even count this takes the upper of the two middle values: six blocks give index 3.
    return powers[powers.size() / 2];
}

// A beacon pass laid over a real receiver's sound (repeated where the pass
// is longer), its key-down power snrDb over the recording's noise.
TestSound PassOverAir(const std::string& file, double toneHz, double snrDb, std::uint64_t seed) {
    const std::vector<double> air = OffAir(file);
    const double noise = OffAirNoise(air);
    Keying k = BeaconKeying(0.0, seed);
    k.WithNoise = false;
    k.ToneHz = toneHz;
    // A sine's key-down power is A²/2, so A = sqrt(2·noise·10^(snr/10)). For example, a noise
    // power of 1e-4 at 0 dB gives A ≈ 0.01414, and at −6 dB A ≈ 0.0071.
    k.Amplitude = std::sqrt(2.0 * noise * std::pow(10.0, snrDb / 10.0));
    TestSound s = Pass(Records(seed, 2), Grouping::Usual, k);
    // The air index wraps modulo its length, so a recording shorter than the pass repeats under
    // it.
    for (std::size_t i = 0; i < s.Samples.size(); ++i)
        s.Samples[i] += static_cast<float>(air[i % air.size()]);
    return s;
}

// By default there is no AGC and no fading; FadeKind::None ignores its two numbers.
Receiver Through(CwFilter filter, AgcKind agc = AgcKind::None, Fading fade = {FadeKind::None, 0.0, 0.0}) {
    return {filter, agc, fade};
}

// Each trial gets seed 9000 + trial·7919, so trial 0 uses 9000 and trial 2 uses 24838. The same
// seed makes both the records and the noise.
Condition Beacon(std::string name, std::string label, double goal, int trials,
                 std::function<TestSound(int, std::uint64_t)> make) {
    Condition c;
    c.Name = std::move(name);
    c.Label = std::move(label);
    c.GoalPercent = goal;
    c.Trials = trials;
    // The path argument is ignored; every beacon sound is made in memory.
    c.Make = [make](int trial, const std::filesystem::path&) {
        return make(trial, 9000 + static_cast<std::uint64_t>(trial) * 7919);
    };
    return c;
}

}  // namespace

std::vector<Condition> FirstModelConditions() {
    std::vector<Condition> out;
    // Display labels; the names array below must keep the same order and length, because both are
    // read by index g.
    const std::pair<Grouping, const char*> groupings[] = {
        {Grouping::Usual, "usual grouping"},
        {Grouping::StatusOneGroup, "status as one group"},
        {Grouping::HeaderThreeWords, "header as CAS9 DFH DFH"},
        {Grouping::NoWordGaps, "no word gaps"},
        {Grouping::GapEverywhere, "a word gap after every character"},
    };
    // Short names for each grouping above, matched by position.
    const char* const names[] = {"usual", "status_one_group", "header_three_words", "no_word_gaps",
                                 "gap_everywhere"};
    for (std::size_t g = 0; g < std::size(groupings); ++g) {
        const Grouping grouping = groupings[g].first;
        // Each grouping is tried at −6 dB with three records, a 1 % goal and three trials. The
        // name gets the suffix _m6.
        out.push_back(Beacon(std::string(names[g]) + "_m6", std::string(groupings[g].second) + ", −6 dB", 1.0,
                             3, [grouping](int, std::uint64_t seed) {
                                 return Pass(Records(seed, 3), grouping, BeaconKeying(-6.0, seed));
                             }));
    }
    out.push_back(Beacon("station_150hz_0db", "another CW station 150 Hz away, same level, 0 dB", 2.0, 2,
                         [](int, std::uint64_t seed) {
                             TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(0.0, seed));
                             // The interferer is 150 Hz above the 700 Hz tone at the beacon's
                             // amplitude. It uses seed + 1, so its keying does not reuse the
                             // beacon's random stream.
                             Mix(s, Traffic(s.Seconds, 850.0, BeaconAmplitude, 18.0, seed + 1));
                             return s;
                         }));
    out.push_back(
        Beacon("station_300hz_10db_0db", "another CW station 300 Hz away, 10 dB stronger, 0 dB", 2.0, 2,
               [](int, std::uint64_t seed) {
                   TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(0.0, seed));
                   // sqrt(10) in amplitude is 10 dB in power; 1000 Hz is 300 Hz above the beacon.
                   Mix(s, Traffic(s.Seconds, 1000.0, BeaconAmplitude * std::sqrt(10.0), 25.0, seed + 1));
                   return s;
               }));
    out.push_back(Beacon("carrier_120hz_6db_m6", "a steady carrier 120 Hz away, 6 dB stronger, −6 dB", 2.0, 2,
                         [](int, std::uint64_t seed) {
                             TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-6.0, seed));
                             // Twice the amplitude is about 6 dB stronger; 820 Hz is 120 Hz from
                             // the 700 Hz tone.
                             Mix(s, Carrier(s.Samples.size(), 820.0, 2.0 * BeaconAmplitude));
                             return s;
                         }));
    out.push_back(Beacon("noise_before_m6", "3 minutes of noise before the pass, −6 dB", 1.0, 2,
                         [](int, std::uint64_t seed) {
                             // A lead of 180 s puts three minutes of noise before the first of two
                             // records.
                             return Pass(Records(seed, 2), Grouping::Usual, BeaconKeying(-6.0, seed), 180.0);
                         }));
    out.push_back(
        Beacon("static_bursts_m6", "static bursts 25 dB over the noise, 0.2/s, −6 dB", 2.0, 2,
               [](int, std::uint64_t seed) {
                   // BeaconAmplitude/√2 is the tone's RMS. Dividing by 10^(−6/20) gives the noise
                   // RMS in 2500 Hz, and √(4000/2500) widens it to the full 4 kHz band: 0.0354 →
                   // 0.0706 → about 0.089.
                   TestSound s = Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-6.0, seed));
                   // The noise's RMS in the whole band, from the keying's SNR in 2500 Hz.
                   const double noiseRms = BeaconAmplitude / std::sqrt(2.0) / std::pow(10.0, -6.0 / 20.0) *
                                           std::sqrt(Rate / 2.0 / 2500.0);
                   std::mt19937_64 rng(seed + 5);
                   std::normal_distribution<double> gauss;
                   // The step is 10·u with u uniform in [0,1). That is 5 s on average, giving the
                   // 0.2 bursts per second in the label; the first burst is at 1 s.
                   for (double t = 1.0; t < s.Seconds;
                        t += 5.0 * std::uniform_real_distribution<double>()(rng) * 2.0) {
                       // A crash of 5-30 ms: a decaying burst of noise 25 dB up.
                       const double length = 0.005 + 0.025 * std::uniform_real_distribution<double>()(rng);
                       // 25 dB is a factor of about 17.8 in amplitude. The burst decays with a
                       // time constant equal to its own length, ending near e⁻¹ of its start, and
                       // stops at the end of the samples.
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
        // Fading is set in the keying here, not by a receiver, so noise is added as for the other
        // first-model cases.
        k.FadeDepth = 0.5;
        return Pass(Records(seed, 3), Grouping::Usual, k);
    }));
    out.push_back(Beacon("snr_m9", "−9 dB", 1.0, 3, [](int, std::uint64_t seed) {
        return Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-9.0, seed));
    }));
    out.push_back(Beacon("snr_m12", "−12 dB", 5.0, 3, [](int, std::uint64_t seed) {
        return Pass(Records(seed, 3), Grouping::Usual, BeaconKeying(-12.0, seed));
    }));
    // Through a receiver: a CW filter, its AGC, fading of the signal.
    struct Received {
        // ToneHz defaults to 700 Hz, so only the off-centre entry needs to give its own tone.
        const char* Name;
        const char* Label;
        double Goal;
        double SnrInFilterDb;
        Receiver Rx;
        double ToneHz = 700.0;
    };
    // For the SSB case, the SNR in 2400 Hz is −6 + 10·log10(2500/2400) ≈ −5.82 dB. This keeps the
    // noise density of −6 dB in 2500 Hz.
    const Received received[] = {
        {"filter500_p3", "500 Hz CW filter, tone at its centre, +3 dB in the filter", 1.0, 3.0,
         Through(Filter500(700.0))},
        {"filter500_0", "500 Hz CW filter, tone at its centre, 0 dB in the filter", 1.0, 0.0,
         Through(Filter500(700.0))},
        {"filter250_p3", "250 Hz CW filter, +3 dB in the filter", 1.0, 3.0, Through(Filter250(700.0))},
        {"filter500_soft_p3", "500 Hz soft audio filter, +3 dB in the filter", 1.0, 3.0,
         Through({FilterShape::Soft, 500.0, 700.0})},
        {"filter500_off200_p6", "tone 200 Hz off the centre of a 500 Hz filter, +6 dB in the filter", 1.0,
         6.0, Through(Filter500(700.0)), 900.0},
        {"filter2400_m6", "2400 Hz SSB filter, −6 dB in 2500 Hz", 1.0,
         -6.0 + 10.0 * std::log10(2500.0 / 2400.0), Through(Filter2400(700.0))},
        {"agc_filter500_p6", "AGC (0.1 s decay) after a 500 Hz filter, +6 dB in the filter", 1.0, 6.0,
         Through(Filter500(700.0), AgcKind::Fast)},
        {"agc_hang_filter500_p6", "hang AGC after a 500 Hz filter, +6 dB in the filter", 1.0, 6.0,
         Through(Filter500(700.0), AgcKind::Hang)},
        {"nulls_filter500_p3", "20 dB nulls every 3–10 s, +3 dB at the peaks in a 500 Hz filter", 5.0, 3.0,
         Through(Filter500(700.0), AgcKind::None, {FadeKind::Nulls, 0.5, 0.3})},
        {"fade50_03hz_m6", "50 % fading at 0.3 Hz, −6 dB", 1.0, -6.0,
         Through({}, AgcKind::None, {FadeKind::Sine, 0.5, 0.3})},
        {"fade50_1hz_m6", "50 % fading at 1 Hz, −6 dB", 2.0, -6.0,
         Through({}, AgcKind::None, {FadeKind::Sine, 0.5, 1.0})},
    };
    // Each entry is copied into its lambda, so the table can go out of scope before the conditions
    // are made. Every receiver case runs two trials of three records.
    for (const Received& r : received)
        out.push_back(Beacon(r.Name, r.Label, r.Goal, 2, [r](int, std::uint64_t seed) {
            return ReceivedPass(Records(seed, 3), r.SnrInFilterDb, r.Rx, seed, r.ToneHz);
        }));
    // Beacon passes over real receiver sound, at its noise level and 6 dB
    // under it, on a tone clear of the stations in it.
    struct OverAir {
        const char* Name;
        const char* File;
        double ToneHz;
    };
    // Each recording gets a tone picked to lie clear of the stations already in it.
    const OverAir airs[] = {{"offair_045335", "20000226_045335.wav.mp3", 760.0},
                            {"offair_181404", "20000226_181404.wav.mp3", 760.0},
                            {"offair_50mhz", "50Mhz-cw.wav.mp3", 800.0}};
    // Each recording is tried at its own noise level and 6 dB under it. The SNR's sign picks the
    // _0 or _m6 suffix and the label.
    for (const OverAir& a : airs)
        for (const double snr : {0.0, -6.0})
            out.push_back(Beacon(std::string(a.Name) + (snr < 0.0 ? "_m6" : "_0"),
                                 std::string("beacon over ") + a.File +
                                     (snr < 0.0 ? ", 6 dB under its noise" : ", at its noise level"),
                                 2.0, 2, [a, snr](int, std::uint64_t seed) {
                                     return PassOverAir(a.File, a.ToneHz, snr, seed);
                                 }));
    // Sound without the beacon: every record copied from it is made up.
    const auto none = [](std::string name, std::string label,
                         std::function<std::vector<float>(std::uint64_t)> make) {
        // Conditions without a beacon run one trial and leave Records empty, so any record copied
        // from them is counted as made up. GoalPercent keeps its default.
        Condition c;
        c.Name = std::move(name);
        c.Label = std::move(label);
        c.Trials = 1;
        c.Make = [make](int trial, const std::filesystem::path&) {
            TestSound s;
            // Trial seeds start at 500 here, apart from the 9000-based beacon seeds.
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
            // The carrier sits on the beacon's usual 700 Hz at beacon amplitude, so a detector
            // tuned there sees a steady tone.
            const std::vector<float> c = Carrier(s.size(), 700.0, BeaconAmplitude);
            for (std::size_t i = 0; i < s.size(); ++i) s[i] += c[i];
            return s;
        }));
    out.push_back(none("no_beacon_dc", "10 minutes of DC in noise", [](std::uint64_t seed) {
        std::vector<float> s = Noise(600.0, seed);
        // A constant offset of 0.2 is four times the beacon amplitude.
        for (float& v : s) v += 0.2F;
        return s;
    }));
    out.push_back(none("no_beacon_traffic", "10 minutes of CW traffic, 0 dB", [](std::uint64_t seed) {
        std::vector<float> s = Noise(600.0, seed);
        // Three stations at different tones and speeds, one of them on the beacon's 700 Hz.
        const std::pair<double, double> stations[] = {{700.0, 22.0}, {1100.0, 16.0}, {1500.0, 28.0}};
        for (const auto& [hz, wpm] : stations) {
            const std::vector<float> t =
                Traffic(600.0, hz, BeaconAmplitude, wpm, seed + static_cast<std::uint64_t>(hz));
            // Each station has its own seed, offset by its tone. The loop stops at the shorter of
            // the two signals.
            for (std::size_t i = 0; i < s.size() && i < t.size(); ++i) s[i] += t[i];
        }
        return s;
    }));
    out.push_back(none("no_beacon_filter500_wandering",
                       "10 minutes of noise through a 500 Hz filter, its level wandering by ±10 dB, AGC",
                       [](std::uint64_t seed) {
                           // 600 s at 8 kHz is 4 800 000 samples of antenna noise, built in
                           // doubles for the filter and AGC.
                           std::vector<double> s(static_cast<std::size_t>(600.0 * Rate));
                           std::mt19937_64 rng(seed);
                           std::normal_distribution<double> gauss;
                           for (std::size_t i = 0; i < s.size(); ++i) {
                               const double t = static_cast<double>(i) / Rate;
                               // The product of two sines with 37 s and 11 s periods keeps the
                               // level within ±10 dB and slowly changing.
                               const double db = 10.0 * std::sin(2.0 * std::numbers::pi * t / 37.0) *
                                                 std::sin(2.0 * std::numbers::pi * t / 11.0);
                               s[i] = AntennaSigma * std::pow(10.0, db / 20.0) * gauss(rng);
                           }
                           // The filter, then a slow AGC, work on the samples in place; the AGC
                           // then has to follow the wandering level.
                           ApplyFilter(s, Rate, Filter500(700.0));
                           ApplyAgc(s, Rate, AgcKind::Slow);
                           return std::vector<float>(s.begin(), s.end());
                       }));
    out.push_back(
        none("no_beacon_filter500_traffic", "10 minutes of CW traffic through a 500 Hz filter, AGC",
             [](std::uint64_t seed) {
                 std::vector<double> s(static_cast<std::size_t>(600.0 * Rate));
                 std::mt19937_64 rng(seed);
                 std::normal_distribution<double> gauss;
                 for (double& v : s) v = AntennaSigma * gauss(rng);
                 // These stations lie around a 500 Hz filter centred on 700 Hz, one of them on the
                 // centre itself.
                 const std::pair<double, double> stations[] = {{600.0, 22.0}, {700.0, 18.0}, {820.0, 26.0}};
                 for (const auto& [hz, wpm] : stations) {
                     // Each station is set to +3 dB over the antenna noise inside that filter, the
                     // same level ReceivedPass uses for filter500_p3.
                     const std::vector<float> t =
                         Traffic(600.0, hz, ToneAmplitude(3.0, AntennaSigma, Rate, Filter500(700.0)), wpm,
                                 seed + static_cast<std::uint64_t>(hz));
                     for (std::size_t i = 0; i < s.size() && i < t.size(); ++i) s[i] += t[i];
                 }
                 ApplyFilter(s, Rate, Filter500(700.0));
                 // A fast AGC, unlike the slow one in the wandering-noise case above.
                 ApplyAgc(s, Rate, AgcKind::Fast);
                 return std::vector<float>(s.begin(), s.end());
             }));
    for (const OverAir& a : airs)
        out.push_back(none(std::string("no_beacon_") + a.Name, std::string("the off-air recording ") + a.File,
                           [file = std::string(a.File)](std::uint64_t) {
                               const std::vector<double> air = OffAir(file);
                               return std::vector<float>(air.begin(), air.end());
                           }));
    return out;
}

}  // namespace orvalt::bench
