// SPDX-License-Identifier: GPL-3.0-or-later
// The copier on sound as a real pass brings it, one short recording a
// condition: any grouping of the record, other stations and a carrier
// beside the beacon, static crashes, an AGC, a retune, a drifting tone,
// noise or far quieter sound before the pass, samples that are no sound.
// And sound without the beacon (noise, a carrier, DC, other CW traffic, real
// off-air recordings) gives no record at all.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "copier.h"
#include "synth.h"

namespace {

using namespace orvalt::audio;

constexpr double Rate = 8000.0;
constexpr double Amplitude = 0.05;

synth::Keying Beacon(double snrDb, std::uint64_t seed) {
    synth::Keying k;
    k.SnrDb = snrDb;
    k.Seed = seed;
    k.Amplitude = Amplitude;
    return k;
}

std::vector<float> Traffic(std::size_t samples, double hz, double amplitude, double wpm, std::uint64_t seed) {
    return synth::Traffic(samples, Rate, hz, amplitude, wpm, seed);
}

void Add(std::vector<float>& sound, const std::vector<float>& other) {
    for (std::size_t i = 0; i < sound.size() && i < other.size(); ++i) sound[i] += other[i];
}

std::vector<float> Sine(std::size_t samples, double hz, double amplitude) {
    return synth::Carrier(samples, Rate, hz, amplitude);
}

// Noise as the beacon's keying at 0 dB would have it, and nothing else.
std::vector<float> NoiseOnly(double seconds, std::uint64_t seed) {
    return synth::Synthesize({}, seconds, Beacon(0.0, seed)).Samples;
}

std::vector<CopiedItem> CopyAll(const std::vector<float>& sound) {
    StreamCopier copier(Rate);
    std::vector<CopiedItem> items;
    for (std::size_t at = 0; at < sound.size(); at += 800)
        for (CopiedItem& item : copier.Feed(sound.data() + at, std::min<std::size_t>(800, sound.size() - at)))
            items.push_back(std::move(item));
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    return items;
}

std::vector<std::string> RecordsIn(const std::vector<CopiedItem>& items) {
    std::vector<std::string> out;
    for (const CopiedItem& item : items)
        if (item.Type == CopiedItem::Kind::Record) out.push_back(item.Text);
    return out;
}

// A receiver's AGC: a peak detector that attacks in 2 ms and releases over
// 0.5 s, so a strong station pulls the whole passband down while it keys.
void Agc(std::vector<float>& sound) {
    const double attack = 1.0 - std::exp(-1.0 / (0.002 * Rate));
    const double release = 1.0 - std::exp(-1.0 / (0.5 * Rate));
    double peak = 0.01;
    for (float& x : sound) {
        const double m = std::abs(x);
        peak += (m > peak ? attack : release) * (m - peak);
        x = static_cast<float>(x * 0.25 / std::max(peak, 1e-4));
    }
}

struct PassCase {
    const char* Name;
    // Makes the sound of the record.
    std::function<std::vector<float>(const std::string& record)> Make;
};

class PassCopies : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassCopies, TheRecordExactlyAndNothingMore) {
    std::mt19937_64 rng(77);
    const std::string record = synth::RandomRecord(rng);
    EXPECT_EQ(RecordsIn(CopyAll(GetParam().Make(record))), std::vector<std::string>{record});
}

std::vector<float> Grouped(const std::string& record, synth::Grouping grouping) {
    return synth::Synthesize({{synth::Regroup(record, grouping), 2.0}}, 1.0, Beacon(-3.0, 12)).Samples;
}

const PassCase PassCases[] = {
    {"usual_grouping", [](const std::string& r) { return Grouped(r, synth::Grouping::Usual); }},
    {"status_as_one_group", [](const std::string& r) { return Grouped(r, synth::Grouping::StatusOneGroup); }},
    {"header_as_three_words",
     [](const std::string& r) { return Grouped(r, synth::Grouping::HeaderThreeWords); }},
    {"no_word_gaps", [](const std::string& r) { return Grouped(r, synth::Grouping::NoWordGaps); }},
    {"a_word_gap_everywhere",
     [](const std::string& r) { return Grouped(r, synth::Grouping::GapEverywhere); }},
    {"word_gaps_of_eleven_dots",
     [](const std::string& r) {
         // Each space beyond the first lengthens the gap by four dots.
         std::string text;
         for (const char c : GroupedRecord(r)) text += c == ' ' ? std::string("  ") : std::string(1, c);
         return synth::Synthesize({{text, 2.0}}, 1.0, Beacon(-3.0, 23)).Samples;
     }},
    {"a_dot_of_noise_in_a_word_gap",
     [](const std::string& r) {
         // A dot-long burst in the middle of a word gap late in the record
         // reads as an E between two characters; the copy that takes it is
         // one place on from there and leaves the last character off, so
         // the right copy must still be in the running when that shows.
         const std::string text = synth::Regroup(r, synth::Grouping::GapEverywhere);
         const std::size_t cut = text.find(' ', 2 * 70);
         synth::Keying k = Beacon(-3.0, 25);
         const double dot = 1.2 / k.Wpm;
         auto tx = synth::Synthesize({{text.substr(0, cut), 7.0 * dot}, {text.substr(cut + 1), 2.0}}, 1.0, k);
         synth::Keying burst = k;
         burst.WithNoise = false;
         const auto e = synth::Synthesize({{"E", 0.0}}, tx.PieceStarts[1] - 4.0 * dot, burst).Samples;
         Add(tx.Samples, e);
         return tx.Samples;
     }},
    {"station_150hz_away_same_level",
     [](const std::string& r) {
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(0.0, 13)).Samples;
         Add(s, Traffic(s.size(), 850.0, Amplitude, 18.0, 1));
         return s;
     }},
    {"station_300hz_away_10db_stronger",
     [](const std::string& r) {
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(0.0, 14)).Samples;
         Add(s, Traffic(s.size(), 1000.0, Amplitude * std::sqrt(10.0), 25.0, 2));
         return s;
     }},
    {"carrier_120hz_away_6db_stronger",
     [](const std::string& r) {
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(-3.0, 15)).Samples;
         Add(s, Sine(s.size(), 820.0, 2.0 * Amplitude));
         return s;
     }},
    {"static_crashes_25db_over_the_noise",
     [](const std::string& r) {
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(-3.0, 16)).Samples;
         std::mt19937_64 rng(3);
         std::normal_distribution<float> gauss(0.0F, 1.5F);
         for (std::size_t at = 8000; at + 200 < s.size(); at += 8000 * (3 + rng() % 5))
             for (std::size_t i = 0; i < 160; ++i)
                 s[at + i] += gauss(rng) * std::exp(-static_cast<float>(i) / 60.0F);
         return s;
     }},
    {"an_agc_pumped_by_a_station_30db_stronger",
     [](const std::string& r) {
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(-3.0, 21)).Samples;
         Add(s, Traffic(s.size(), 1200.0, Amplitude * 30.0, 20.0, 4));
         Agc(s);
         return s;
     }},
    {"sound_30db_quieter_first",
     [](const std::string& r) {
         // A codec's priming or a receiver coming up: the noise floor learnt
         // first is far under the pass's.
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(-3.0, 22)).Samples;
         for (std::size_t i = 0; i < 4000; ++i) s[i] *= 0.03F;
         return s;
     }},
    {"a_codec_priming_60db_quieter_and_the_header_at_once",
     [](const std::string& r) {
         // An MP3 whose first tenth of a second is nearly silent, the noise
         // and the header right after: the floors learnt from the priming lie
         // 60 dB under the noise and must not cost the first record.
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 0.2, Beacon(-3.0, 23)).Samples;
         for (std::size_t i = 0; i < 800; ++i) s[i] *= 1e-3F;
         return s;
     }},
    {"retuned_300hz_up_in_the_middle",
     [](const std::string& r) {
         synth::Keying up = Beacon(0.0, 17);
         up.ToneHz = 1000.0;
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(0.0, 17)).Samples;
         const auto after = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, up).Samples;
         // Cut over in the middle of a character gap after the tenth group.
         const std::size_t cut = s.size() / 2;
         std::copy(after.begin() + static_cast<std::ptrdiff_t>(cut), after.end(),
                   s.begin() + static_cast<std::ptrdiff_t>(cut));
         return s;
     }},
    {"drifting_20hz_per_second",
     [](const std::string& r) {
         synth::Keying k = Beacon(-3.0, 18);
         k.ToneHz = 600.0;
         k.DriftHzPerSecond = 20.0;
         return synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, k).Samples;
     }},
    {"a_minute_of_noise_before",
     [](const std::string& r) {
         return synth::Synthesize({{GroupedRecord(r), 2.0}}, 60.0, Beacon(-3.0, 19)).Samples;
     }},
    {"samples_that_are_no_sound",
     [](const std::string& r) {
         auto s = synth::Synthesize({{GroupedRecord(r), 2.0}}, 1.0, Beacon(0.0, 20)).Samples;
         for (std::size_t at = 12345; at < s.size(); at += 40000) {
             s[at] = std::numeric_limits<float>::quiet_NaN();
             s[at + 1] = std::numeric_limits<float>::infinity();
             s[at + 2] = -1e30F;
         }
         return s;
     }},
};

INSTANTIATE_TEST_SUITE_P(Conditions, PassCopies, ::testing::ValuesIn(PassCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct QuietCase {
    const char* Name;
    std::function<std::vector<CopiedItem>()> Copy;
};

class NoBeacon : public ::testing::TestWithParam<QuietCase> {};

// A record that was not sent is the worst output there is.
TEST_P(NoBeacon, GivesNoRecord) { EXPECT_EQ(RecordsIn(GetParam().Copy()), std::vector<std::string>{}); }

std::vector<CopiedItem> OffAir(const char* name) {
    const CopyResult result = CopyRecording(std::filesystem::path(ORVALT_OFF_AIR_DIR) / name);
    EXPECT_EQ(result.Error, "");
    return result.Items;
}

constexpr double QuietSeconds = 180.0;

const QuietCase QuietCases[] = {
    {"noise", [] { return CopyAll(NoiseOnly(QuietSeconds, 31)); }},
    {"a_steady_carrier_in_noise",
     [] {
         auto s = NoiseOnly(QuietSeconds, 32);
         Add(s, Sine(s.size(), 700.0, Amplitude));
         return CopyAll(s);
     }},
    {"dc_in_noise",
     [] {
         auto s = NoiseOnly(QuietSeconds, 33);
         for (float& v : s) v += 0.2F;
         return CopyAll(s);
     }},
    {"cw_traffic_in_noise",
     [] {
         auto s = NoiseOnly(QuietSeconds, 34);
         Add(s, Traffic(s.size(), 700.0, Amplitude, 22.0, 35));
         Add(s, Traffic(s.size(), 1200.0, Amplitude, 16.0, 36));
         return CopyAll(s);
     }},
    {"clean_cw_traffic",
     [] { return CopyAll(Traffic(static_cast<std::size_t>(QuietSeconds * Rate), 700.0, 0.3, 25.0, 37)); }},
    {"off_air_keyed_beacon_in_a_narrow_filter", [] { return OffAir("20000226_045335.wav.mp3"); }},
    {"off_air_carrier", [] { return OffAir("20000226_181404.wav.mp3"); }},
    {"off_air_strong_beacon_in_a_wide_passband", [] { return OffAir("50Mhz-cw.wav.mp3"); }},
};

INSTANTIATE_TEST_SUITE_P(Sound, NoBeacon, ::testing::ValuesIn(QuietCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
