// SPDX-License-Identifier: GPL-3.0-or-later
// The copier's first stages alone: the front end marks sound that is no
// sound as lost and goes on; the tone search follows keyed tones by their
// keying (drifting, beside a carrier, retuned) and tells a carrier from
// keying; the keying evidence finds the speed; what the records copied
// tell of the sender's grouping.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "copier.h"
#include "front_end.h"
#include "keying_evidence.h"
#include "morse.h"
#include "record_decoder.h"
#include "synth.h"
#include "tone_search.h"

namespace {

using namespace orvalt::audio;

constexpr double Rate = 8000.0;

// Text keyed at 22 WPM over noise, the tone following hzAt(seconds).
std::vector<float> Keyed(const std::string& text, double snrDb, double toneHz, double drift,
                         std::uint64_t seed) {
    synth::Keying k;
    k.SnrDb = snrDb;
    k.ToneHz = toneHz;
    k.DriftHzPerSecond = drift;
    k.Seed = seed;
    k.Amplitude = 0.05;
    return synth::Synthesize({{text, 1.0}}, 1.0, k).Samples;
}

struct Followed {
    std::vector<int> Keyed;
    std::vector<ToneEvent> Events;
    std::optional<double> Hz;    // of the first keyed tone, at the moment asked for
    std::vector<double> HzAlso;  // and at the other moments asked for
};

Followed Follow(const std::vector<float>& sound, double atSeconds, const std::vector<double>& alsoAt = {}) {
    FrontEnd front(Rate, SoundSource::Recorded);
    ToneSearch search(front.BinHz(), front.LowBin(), front.StepRate() / FrontEnd::HopSteps);
    Followed out;
    std::vector<SpectrumFrame> frames;
    for (std::size_t at = 0; at < sound.size(); at += 800) {
        front.Push(sound.data() + at, std::min<std::size_t>(800, sound.size() - at));
        frames.clear();
        front.TakeFrames(frames);
        for (const SpectrumFrame& f : frames) search.Add(f, out.Events);
    }
    out.Keyed = search.KeyedTones();
    const auto frameAt = [&](double seconds) {
        return (seconds * front.StepRate() - FrontEnd::FrameSteps / 2.0) / FrontEnd::HopSteps;
    };
    if (out.Keyed.empty()) return out;
    out.Hz = search.HzAt(out.Keyed.front(), frameAt(atSeconds));
    for (const double seconds : alsoAt)
        out.HzAlso.push_back(search.HzAt(out.Keyed.front(), frameAt(seconds)));
    return out;
}

const std::string Text = "CAS9DFHDFH BNA DAT DNU B B E VVD VNN DU6 UTT AAV V66 ETU B4D 6UA BAE";

struct ToneCase {
    const char* Name;
    double ToneHz;
    double Drift;      // Hz/s
    double CarrierHz;  // 0: none
};

// Where the keyed tone is asked for, in the middle of its keying.
constexpr double AskSeconds = 6.0;

class ToneSearchFollows : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneSearchFollows, TheKeyedToneAndNotTheCarrier) {
    const ToneCase& c = GetParam();
    // Ten seconds of keying: at 100 Hz/s the tone crosses 1000 Hz of the passband.
    std::vector<float> sound = Keyed(Text.substr(0, 24), -6.0, c.ToneHz, c.Drift, 3);
    if (c.CarrierHz > 0.0)
        for (std::size_t i = 0; i < sound.size(); ++i)
            sound[i] += static_cast<float>(
                0.1 * std::sin(2.0 * std::numbers::pi * c.CarrierHz * static_cast<double>(i) / Rate));
    const Followed f = Follow(sound, AskSeconds);
    ASSERT_EQ(f.Keyed.size(), 1u);
    ASSERT_TRUE(f.Hz);
    EXPECT_NEAR(*f.Hz, c.ToneHz + c.Drift * AskSeconds, 6.0);
}

const ToneCase ToneCases[] = {
    {"steady_700", 700.0, 0.0, 0.0},
    // The fit must not lag a tone moving fast.
    {"doppler_100hz_per_s", 500.0, 100.0, 0.0},
    {"carrier_120hz_away_6db_stronger", 700.0, 0.0, 820.0},
};

INSTANTIATE_TEST_SUITE_P(Tones, ToneSearchFollows, ::testing::ValuesIn(ToneCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A weak steady tone is followed over seconds, not a fraction of one: with
// the noise in each moment a short fit wandered 5 Hz off and more, and a
// dot mixed that far off loses a decibel and more.
TEST(ToneSearchAlone, AWeakSteadyToneIsFollowedClosely) {
    const std::vector<float> sound = Keyed(Text, -12.0, 700.0, 0.0, 9);
    const double seconds = static_cast<double>(sound.size()) / Rate;
    std::vector<double> at;
    for (double s = 3.0; s < seconds - 3.0; s += 0.25) at.push_back(s);
    const Followed f = Follow(sound, AskSeconds, at);
    ASSERT_EQ(f.HzAlso.size(), at.size());
    double squares = 0.0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_NEAR(f.HzAlso[i], 700.0, 3.5) << "at " << at[i] << " s";
        squares += (f.HzAlso[i] - 700.0) * (f.HzAlso[i] - 700.0);
    }
    EXPECT_LT(std::sqrt(squares / static_cast<double>(at.size())), 1.2);
}

TEST(ToneSearchAlone, ACarrierIsNoKeyedTone) {
    std::vector<float> sound(static_cast<std::size_t>(20.0 * Rate));
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0F, 0.01F);
    for (std::size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<float>(
                       0.1 * std::sin(2.0 * std::numbers::pi * 700.0 * static_cast<double>(i) / Rate)) +
                   noise(rng);
    EXPECT_TRUE(Follow(sound, 10.0).Keyed.empty());
}

TEST(ToneSearchAlone, ARetuneOf300HzIsAJump) {
    std::vector<float> sound = Keyed(Text, 0.0, 700.0, 0.0, 5);
    const std::vector<float> after = Keyed(Text, 0.0, 1000.0, 0.0, 6);
    // The second half of the text, 300 Hz up from the first half's end on.
    sound.resize(sound.size() / 2);
    sound.insert(sound.end(), after.begin() + static_cast<std::ptrdiff_t>(after.size() / 2), after.end());
    const double end = static_cast<double>(sound.size()) / Rate;
    const Followed f = Follow(sound, end - 5.0);
    bool jumped = false;
    for (const ToneEvent& e : f.Events) jumped = jumped || e.Type == ToneEvent::Kind::Jumped;
    EXPECT_TRUE(jumped);
    ASSERT_TRUE(f.Hz);
    EXPECT_NEAR(*f.Hz, 1000.0, 6.0);
}

// Samples that are no sound are lost sound: the steps they fall in are
// marked, and the front end goes on after them.
TEST(FrontEndAlone, SamplesThatAreNoSoundAreLostAndTheSoundGoesOn) {
    std::vector<float> sound = Keyed(Text, 0.0, 700.0, 0.0, 7);
    const std::size_t at = static_cast<std::size_t>(3.0 * Rate);
    sound[at] = std::numeric_limits<float>::quiet_NaN();
    sound[at + 1] = std::numeric_limits<float>::infinity();
    sound[at + 2] = 1e30F;
    FrontEnd front(Rate, SoundSource::Recorded);
    front.Push(sound.data(), sound.size());
    front.Flush();
    const auto step = static_cast<std::int64_t>(3.0 * Rate) / front.StepSamples();
    int lost = 0;
    for (std::int64_t s = step - 2; s <= step + 2; ++s) lost += front.StateOf(s) == StepState::Lost ? 1 : 0;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(front.StateOf(step + 500), StepState::Heard);
    EXPECT_GE(front.StepsKnown(), static_cast<std::int64_t>(sound.size()) / front.StepSamples() - 1);
}

struct SpeedCase {
    const char* Name;
    double Wpm;
};

class KeyingSpeed : public ::testing::TestWithParam<SpeedCase> {};

// The speed comes from the rhythm of the keying, at any speed a beacon or an
// operator uses.
TEST_P(KeyingSpeed, IsFoundFromTheRhythm) {
    std::mt19937_64 rng(8);
    synth::Keying k;
    k.Wpm = GetParam().Wpm;
    k.SnrDb = -3.0;
    k.Seed = 8;
    const auto tx = synth::Synthesize({{GroupedRecord(synth::RandomRecord(rng)), 2.0}}, 1.0, k);
    StreamCopier copier(Rate);
    copier.Feed(tx.Samples.data(), tx.Samples.size());
    copier.Finish();
    EXPECT_NEAR(copier.DotSeconds(), 1.2 / k.Wpm, 0.02 * 1.2 / k.Wpm);
}

const SpeedCase SpeedCases[] = {{"wpm12", 12.0}, {"wpm22", 22.0}, {"wpm30", 30.0}};

INSTANTIATE_TEST_SUITE_P(Speeds, KeyingSpeed, ::testing::ValuesIn(SpeedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A speed taken at twice the dot or half of it (as fading can make the
// first estimate) is left for the rhythm's own within a minute; the right
// one is kept. Keying evidence alone, on steps keyed by hand in noise.
TEST(KeyingSpeedOnceFound, LeavesAHarmonicForTheDot) {
    constexpr double StepRate = 400.0, DotSteps = 1.2 / 22.0 * StepRate, Noise = 0.25;
    std::mt19937_64 rng(12);
    std::normal_distribution<float> gauss(0.0F, static_cast<float>(std::sqrt(Noise / 2.0)));
    std::vector<std::complex<float>> steps;
    const auto key = [&](double dots, bool down) {
        for (int i = 0; i < static_cast<int>(std::lround(dots * DotSteps)); ++i)
            steps.emplace_back((down ? 1.0F : 0.0F) + gauss(rng), gauss(rng));
    };
    key(20.0, false);
    std::mt19937_64 records(3);
    for (int r = 0; r < 2; ++r) {
        const std::string text = synth::Regroup(synth::RandomRecord(records), synth::Grouping::Usual);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ' ') continue;
            if (i > 0) key(text[i - 1] == ' ' ? WordGapDots : CharacterGapDots, false);
            const std::vector<Mark> marks = MarksOf(MorseFor(text[i]));
            for (std::size_t m = 0; m < marks.size(); ++m) {
                if (m > 0) key(ElementGapDots, false);
                key(marks[m].Length, true);
            }
        }
        key(100.0, false);
    }
    const std::vector<float> noise(steps.size(), static_cast<float>(Noise));
    for (const double taken : {DotSteps, 2.0 * DotSteps, 0.5 * DotSteps}) {
        KeyingEvidence evidence(StepRate, 0);
        evidence.AdoptSpeed(taken);
        for (std::size_t at = 0; at < steps.size(); at += 40) {
            const std::size_t n = std::min<std::size_t>(40, steps.size() - at);
            evidence.Append(steps.data() + at, noise.data() + at, n);
            evidence.Update(false, false);
        }
        EXPECT_NEAR(evidence.Dot(), DotSteps, 0.03 * DotSteps) << "taken at " << taken / DotSteps << " dots";
    }
}

}  // namespace

namespace {

// A record copied sure of every character, keyed with the given grouping.
DecodedRecord SureRecord(synth::Grouping grouping) {
    std::mt19937_64 rng(8);
    const std::string record = synth::RandomRecord(rng);
    const std::string keyed = synth::Regroup(record, grouping);
    DecodedRecord r;
    bool gap = false;
    for (const char c : keyed) {
        if (c == ' ') {
            gap = true;
            continue;
        }
        r.Text += c;
        r.WordGapBefore.push_back(gap);
        gap = false;
    }
    r.Confidence.assign(r.Text.size(), 1.0);
    return r;
}

struct GroupingCase {
    const char* Name;
    std::optional<synth::Grouping> Learnt;  // none: nothing copied yet
    // Nats the gap after the last header character (a word gap in the
    // beacon's usual layout) and after the first data character (a
    // character gap there) lean towards a word gap: more than 0.5, less
    // than -0.5, or about 0.
    int AfterHeader;
    int InGroup;
};

// Word gaps where the usual layout has them are leant towards before
// anything is learnt, and nothing is assumed elsewhere; a sender keying
// another layout loses that leaning at once, and its own gaps count.
const GroupingCase GroupingCases[] = {
    {"nothing_copied_yet", std::nullopt, 1, 0},
    {"the_usual_layout", synth::Grouping::Usual, 1, -1},
    {"no_word_gaps", synth::Grouping::NoWordGaps, -1, -1},
    {"a_word_gap_everywhere", synth::Grouping::GapEverywhere, 1, 1},
};

class SenderGroupingLeans : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(SenderGroupingLeans, AsTheRecordsCopiedShow) {
    const GroupingCase& c = GetParam();
    SenderGrouping grouping;
    if (c.Learnt) grouping.Learn(SureRecord(*c.Learnt));
    const auto lean = [&](std::size_t position) {
        const float odds = grouping.Prior(position, true) - grouping.Prior(position, false);
        return odds > 0.5F ? 1 : odds < -0.5F ? -1 : std::abs(odds) < 1e-6F ? 0 : 2;
    };
    EXPECT_EQ(lean(9), c.AfterHeader);
    EXPECT_EQ(lean(10), c.InGroup);
}

INSTANTIATE_TEST_SUITE_P(Gaps, SenderGroupingLeans, ::testing::ValuesIn(GroupingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
