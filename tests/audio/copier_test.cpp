// SPDX-License-Identifier: GPL-3.0-or-later
// Record copies from synthesized sound: clean and weak signals copy exactly
// (the first record of a slow weak pass, the last character of sound that
// stops on it too), the streaming copier gives what the file copy gives, raw
// PCM through a pipe, and records copy whole across dropouts of the sound.
#include "copier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "morse.h"
#include "synth.h"
#include "synth_receiver.h"

namespace {

using namespace orvalt::audio;

// The records a copier gives for the whole sound, fed at once.
std::vector<std::string> CopiedRecords(const std::vector<float>& sound, double rate) {
    StreamCopier copier(rate);
    std::vector<CopiedItem> items = copier.Feed(sound.data(), sound.size());
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    std::vector<std::string> texts;
    for (const CopiedItem& item : items)
        if (item.Type == CopiedItem::Kind::Record) texts.push_back(item.Text);
    return texts;
}

struct RecordCase {
    const char* Name;
    double SnrDb;
    std::uint64_t Seed;
};

class RecordCopy : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordCopy, CopiesExactly) {
    const RecordCase& c = GetParam();
    std::mt19937_64 rng(c.Seed);
    const std::string record = synth::RandomRecord(rng);
    synth::Keying keying;
    keying.SnrDb = c.SnrDb;
    keying.Seed = c.Seed;
    const auto tx = synth::Synthesize({{GroupedRecord(record), 2.0}}, 1.5, keying);
    StreamCopier copier(keying.SampleRate);
    std::vector<CopiedItem> items = copier.Feed(tx.Samples.data(), tx.Samples.size());
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    std::vector<CopiedItem> records;
    for (const CopiedItem& item : items)
        if (item.Type == CopiedItem::Kind::Record) records.push_back(item);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text, record);
    EXPECT_NEAR(records[0].OffsetSeconds, tx.PieceStarts[0], 0.05);
}

const RecordCase RecordCases[] = {
    {"plus10dB", 10.0, 11},
    {"minus6dB", -6.0, 12},
};

INSTANTIATE_TEST_SUITE_P(Snr, RecordCopy, ::testing::ValuesIn(RecordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A slow weak pass whose tone splits and merges again before its speed is
// known: the copy must not start again then, or the first header is lost
// with the sound before the merge and the speed is found 20 s later.
TEST(RecordCopyAtTheStart, TheFirstRecordOfASlowWeakPass) {
    constexpr std::uint64_t Seed = 1004;
    std::mt19937_64 rng(Seed);
    std::vector<std::string> records;
    std::vector<synth::Piece> pieces;
    for (int r = 0; r < 4; ++r) {
        records.push_back(synth::RandomRecord(rng));
        pieces.push_back(
            {GroupedRecord(records.back()), 2.0 + 2.0 * std::uniform_real_distribution<double>()(rng)});
    }
    synth::Keying keying;
    keying.Wpm = 12.0;
    keying.SnrDb = -9.0;
    keying.Amplitude = 0.03;
    keying.Seed = Seed;
    const auto tx = synth::Synthesize(pieces, 1.0, keying);
    StreamCopier copier(keying.SampleRate);
    std::vector<std::string> texts;
    const auto keep = [&texts](std::vector<CopiedItem>&& items) {
        for (const CopiedItem& item : items)
            if (item.Type == CopiedItem::Kind::Record) texts.push_back(item.Text);
    };
    for (std::size_t at = 0; at < tx.Samples.size(); at += 800)
        keep(copier.Feed(tx.Samples.data() + at, std::min<std::size_t>(800, tx.Samples.size() - at)));
    keep(copier.Finish());
    ASSERT_EQ(texts.size(), records.size());
    EXPECT_EQ(texts.front(), records.front());
}

// Sound that stops with the end of the last mark, as a recording trimmed to
// the keying does: the last dot was never weighed, and a final B read as D.
TEST(RecordCopyAtTheEnd, SoundStoppingOnTheLastMarkGivesTheLastCharacter) {
    for (const bool noise : {false, true}) {
        std::mt19937_64 rng(41);
        std::string record = synth::RandomRecord(rng);
        record.back() = 'B';
        synth::Keying keying;
        keying.SnrDb = 10.0;
        keying.WithNoise = noise;
        auto sound = synth::Synthesize({{GroupedRecord(record), 0.0}}, 1.5, keying).Samples;
        keying.WithNoise = false;
        const auto clean = synth::Synthesize({{GroupedRecord(record), 0.0}}, 1.5, keying).Samples;
        std::size_t end = clean.size();
        while (end > 0 && clean[end - 1] == 0.0F) --end;
        sound.resize(end);
        EXPECT_EQ(CopiedRecords(sound, keying.SampleRate), std::vector<std::string>{record})
            << (noise ? "in noise" : "without noise");
    }
}

// A generator without noise that keys hard and cuts the last mark of its
// transmission short: its clicks lift the measured noise around every short
// mark, and the last dot must still count as one (B, not D).
TEST(RecordCopyAtTheEnd, AHardKeyersShortLastDotInCleanSound) {
    std::mt19937_64 rng(43);
    std::string record = synth::RandomRecord(rng);
    record.back() = 'B';
    synth::Keying keying;
    keying.WithNoise = false;
    keying.EdgeSeconds = 0.0;
    keying.Amplitude = 0.9;
    keying.SampleRate = 44100.0;
    keying.ToneHz = 1600.0;
    auto sound = synth::Synthesize({{GroupedRecord(record), 1.0}}, 3.0, keying).Samples;
    std::size_t last = sound.size();
    while (last > 0 && sound[last - 1] == 0.0F) --last;
    const auto cut = static_cast<std::size_t>(0.3 * 1.2 / keying.Wpm * keying.SampleRate);
    std::fill(sound.begin() + static_cast<std::ptrdiff_t>(last - cut),
              sound.begin() + static_cast<std::ptrdiff_t>(last), 0.0F);
    EXPECT_EQ(CopiedRecords(sound, keying.SampleRate), std::vector<std::string>{record});
}

}  // namespace

namespace {

using namespace orvalt::audio;

// Two records at 30 WPM and +6 dB with a call between them, 8 kHz.
struct Fixture {
    std::vector<std::string> Records;
    synth::Transmission Sound;
};

Fixture TwoRecords() {
    std::mt19937_64 rng(21);
    Fixture f;
    f.Records = {synth::RandomRecord(rng), synth::RandomRecord(rng)};
    synth::Keying keying;
    keying.Wpm = 30.0;
    keying.SnrDb = 6.0;
    keying.Seed = 21;
    f.Sound = synth::Synthesize(
        {{GroupedRecord(f.Records[0]), 2.5}, {"DE N0CALL K", 2.5}, {GroupedRecord(f.Records[1]), 1.5}}, 1.0,
        keying);
    return f;
}

std::vector<std::string> RecordTexts(const std::vector<CopiedItem>& items) {
    std::vector<std::string> texts;
    for (const CopiedItem& item : items)
        if (item.Type == CopiedItem::Kind::Record) texts.push_back(item.Text);
    return texts;
}

// Digital silence inside the keying: a player's underruns insert it live,
// a recorder's lost samples leave it in place of sound. Inserted silence is
// taken out, so the record copies whole; lost sound may cost characters, but
// never a confident wrong one; and a signal without noise keeps its own
// silences, also where a codec left a trace of sound in some of them and
// exact zeros in others.
enum class Silence { None, Inserted, Replacing, CodecGranules };

struct DropoutCase {
    const char* Name;
    SoundSource Source;
    Silence Dropouts;
    bool WithNoise;
};

class Dropouts : public ::testing::TestWithParam<DropoutCase> {};

TEST_P(Dropouts, RecordCopiesWhole) {
    const DropoutCase& c = GetParam();
    std::mt19937_64 rng(31);
    const std::string record = synth::RandomRecord(rng);
    synth::Keying keying;
    keying.Wpm = 30.0;
    keying.WithNoise = c.WithNoise;
    const auto tx = synth::Synthesize({{GroupedRecord(record), 3.0}}, 1.5, keying);
    std::vector<float> sound = tx.Samples;
    // Dropouts of 6 to 110 ms from 3 s into the sound on; the longest is
    // almost three dots at this speed.
    constexpr double Lengths[] = {0.006, 0.025, 0.04, 0.06, 0.11};
    std::size_t inserted = 0;
    if (c.Dropouts == Silence::CodecGranules) {
        // An MP3 decoder's granules of 576 samples: every other one that held
        // no keying comes out as exact zeros, the rest as a faint residue.
        std::mt19937_64 faint(5);
        std::normal_distribution<float> residue(0.0F, 1e-9F);
        for (float& x : sound) x += residue(faint);
        constexpr std::size_t Granule = 576;
        bool zeroNext = true;
        for (std::size_t at = 0; at + Granule <= tx.Samples.size(); at += Granule) {
            const bool silent = std::all_of(tx.Samples.begin() + static_cast<std::ptrdiff_t>(at),
                                            tx.Samples.begin() + static_cast<std::ptrdiff_t>(at + Granule),
                                            [](float x) { return x == 0.0F; });
            if (!silent) continue;
            if (zeroNext) std::fill_n(sound.begin() + static_cast<std::ptrdiff_t>(at), Granule, 0.0F);
            zeroNext = !zeroNext;
        }
    }
    for (int k = 0; k < 14 && (c.Dropouts == Silence::Inserted || c.Dropouts == Silence::Replacing); ++k) {
        const auto at = static_cast<std::size_t>((3.0 + 2.7 * k) * keying.SampleRate) + inserted;
        const auto length = static_cast<std::size_t>(Lengths[k % 5] * keying.SampleRate);
        if (c.Dropouts == Silence::Inserted) {
            sound.insert(sound.begin() + static_cast<std::ptrdiff_t>(at), length, 0.0F);
            inserted += length;
        } else {
            std::fill_n(sound.begin() + static_cast<std::ptrdiff_t>(at), length, 0.0F);
        }
    }
    // A second of silence after the end, as when the receiver's squelch closes.
    sound.resize(sound.size() + static_cast<std::size_t>(keying.SampleRate), 0.0F);

    StreamCopier copier(keying.SampleRate, c.Source);
    std::vector<CopiedItem> records;
    const auto keep = [&records](std::vector<CopiedItem>&& items) {
        for (CopiedItem& item : items) {
            if (item.Type == CopiedItem::Kind::Record) records.push_back(std::move(item));
        }
    };
    const std::size_t chunk = 320;  // 40 ms, as the sound card delivers
    for (std::size_t fed = 0; fed < sound.size(); fed += chunk)
        keep(copier.Feed(sound.data() + fed, std::min(chunk, sound.size() - fed)));
    keep(copier.Finish());
    ASSERT_EQ(records.size(), 1u);
    const CopiedItem& copy = records[0];
    EXPECT_NEAR(copy.OffsetSeconds, tx.PieceStarts[0], 0.05);
    if (c.Dropouts != Silence::Replacing) {
        EXPECT_EQ(copy.Text, record);
        return;
    }
    ASSERT_EQ(copy.Text.size(), record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (copy.Text[i] != record[i]) {
            EXPECT_LT(copy.Confidence[i], DoubtThreshold)
                << "character " << i << " is wrong, yet not in doubt";
        }
    }
}

const DropoutCase DropoutCases[] = {
    {"underruns_while_listening", SoundSource::Live, Silence::Inserted, true},
    {"lost_sound_in_a_recording", SoundSource::Recorded, Silence::Replacing, true},
    {"noiseless_signal_while_listening", SoundSource::Live, Silence::None, false},
    {"noiseless_mp3_with_silent_granules", SoundSource::Recorded, Silence::CodecGranules, false},
};

INSTANTIATE_TEST_SUITE_P(Silence, Dropouts, ::testing::ValuesIn(DropoutCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class CopierAgreement : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvalt_copier_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        fixture_ = TwoRecords();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    Fixture fixture_;
};

TEST_F(CopierAgreement, FileCopyFindsRecordsAndCallInTimeOrder) {
    const auto path = dir_ / "two.wav";
    ASSERT_EQ(synth::WriteAudio(path, fixture_.Sound.Samples, 8000, synth::FileKind::Wav16), "");
    std::vector<double> fractions;
    const CopyResult result = CopyRecording(path, [&](double f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_EQ(result.Error, "");
    ASSERT_EQ(result.Items.size(), 3u);
    EXPECT_EQ(result.Items[0].Text, fixture_.Records[0]);
    EXPECT_EQ(result.Items[1].Type, CopiedItem::Kind::Text);
    EXPECT_EQ(result.Items[1].Text, "DE N0CALL K");
    EXPECT_EQ(result.Items[2].Text, fixture_.Records[1]);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(result.Items[i].OffsetSeconds, fixture_.Sound.PieceStarts[i], 0.05);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(CopierAgreement, CancelStopsTheCopy) {
    const auto path = dir_ / "two.wav";
    ASSERT_EQ(synth::WriteAudio(path, fixture_.Sound.Samples, 8000, synth::FileKind::Wav16), "");
    int calls = 0;
    const CopyResult result = CopyRecording(path, [&](double) { return ++calls < 3; });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(calls, 3);
}

TEST_F(CopierAgreement, StreamingInOddChunksGivesTheFileCopysRecords) {
    const auto& samples = fixture_.Sound.Samples;
    StreamCopier copier(8000);
    std::vector<CopiedItem> items;
    std::vector<double> emittedAt;  // seconds of sound fed when each record came out
    std::size_t fed = 0;
    for (std::size_t chunk = 1; fed < samples.size(); chunk = chunk * 7 % 1000 + 1) {
        const std::size_t n = std::min(chunk, samples.size() - fed);
        for (CopiedItem& item : copier.Feed(samples.data() + fed, n)) {
            if (item.Type == CopiedItem::Kind::Record)
                emittedAt.push_back(static_cast<double>(fed + n) / 8000.0);
            items.push_back(std::move(item));
        }
        fed += n;
    }
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    EXPECT_EQ(RecordTexts(items), fixture_.Records);
    ASSERT_TRUE(copier.ToneHz());
    EXPECT_NEAR(*copier.ToneHz(), 700.0, 3.0);
    EXPECT_NEAR(copier.DotSeconds(), 0.04, 0.001);
    EXPECT_GT(copier.LevelDbfs(), -30.0);
    // Live use: a record comes out within a second of its last character,
    // counted in sound fed, not in wall-clock time.
    ASSERT_EQ(emittedAt.size(), 2u);
    const double firstEnd = fixture_.Sound.PieceStarts[1] - 2.5;
    EXPECT_LT(emittedAt[0], firstEnd + 1.0);
}

TEST_F(CopierAgreement, RawPcmThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::int16_t> pcm;
    for (const float s : fixture_.Sound.Samples)
        pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    std::thread writer([&] {
        // Odd byte counts, as a pipe may deliver them.
        const auto* bytes = reinterpret_cast<const char*>(pcm.data());
        std::size_t left = pcm.size() * 2;
        while (left > 0) {
            const ssize_t n = ::write(fds[1], bytes, std::min<std::size_t>(left, 3001));
            if (n <= 0) break;
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    const CopyResult result = CopyRawPcm(fds[0], 8000.0);
    writer.join();
    ::close(fds[0]);
    ASSERT_EQ(result.Error, "");
    EXPECT_EQ(RecordTexts(result.Items), fixture_.Records);
}

// Sound as a receiver gives it: the noise shaped by a CW filter (the quiet
// outside it is no lost sound and no noise measure), the tone anywhere in
// the passband, an AGC lifting the noise between marks. Two records through
// each; every character copies, and filtered noise alone gives no record.
// (A pass whose first header begins within the first second behind a 250 Hz
// filter still loses that record while the floors settle: a lead of 3 s.)
struct ReceiverCase {
    const char* Name;
    synth::Receiver Rx;
    double SnrInFilterDb;
    double ToneHz;
};

class ThroughReceiver : public ::testing::TestWithParam<ReceiverCase> {};

// Two records 4 s apart after 3 s, keyed at the level given in the
// receiver's filter and taken through the receiver; and as much noise alone
// through it.
struct ReceivedPass {
    std::vector<std::string> Sent;
    std::vector<float> Sound;
    std::vector<float> Noise;
    double Rate = 0.0;
};

ReceivedPass Receive(const synth::Receiver& rx, double snrInFilterDb, double toneHz, std::uint64_t seed) {
    constexpr double Sigma = 0.02;
    std::mt19937_64 rng(seed);
    ReceivedPass pass;
    std::vector<synth::Piece> pieces;
    for (int r = 0; r < 2; ++r) {
        pass.Sent.push_back(synth::RandomRecord(rng));
        pieces.push_back({GroupedRecord(pass.Sent.back()), 4.0});
    }
    synth::Keying keying;
    keying.WithNoise = false;
    keying.ToneHz = toneHz;
    keying.Amplitude = synth::ToneAmplitude(snrInFilterDb, Sigma, keying.SampleRate, rx.Filter);
    const auto tx = synth::Synthesize(pieces, 3.0, keying);
    pass.Rate = keying.SampleRate;
    pass.Sound = synth::Receive({tx.Samples.begin(), tx.Samples.end()}, Sigma, keying.SampleRate, rx, 5);
    pass.Noise = synth::Receive(std::vector<double>(tx.Samples.size(), 0.0), Sigma, keying.SampleRate, rx, 6);
    return pass;
}

TEST_P(ThroughReceiver, CopiesEveryRecord) {
    const ReceiverCase& c = GetParam();
    const ReceivedPass pass = Receive(c.Rx, c.SnrInFilterDb, c.ToneHz, 77);
    EXPECT_EQ(CopiedRecords(pass.Sound, pass.Rate), pass.Sent);
    EXPECT_TRUE(CopiedRecords(pass.Noise, pass.Rate).empty());
}

const ReceiverCase ReceiverCases[] = {
    {"crystal500_centre_plus3dB", {synth::Filter500(700.0), synth::AgcKind::None, {}}, 3.0, 700.0},
    {"crystal250_centre_plus3dB", {synth::Filter250(700.0), synth::AgcKind::None, {}}, 3.0, 700.0},
    {"crystal500_tone200HzOff_plus6dB", {synth::Filter500(700.0), synth::AgcKind::None, {}}, 6.0, 900.0},
    {"soft500_plus3dB", {{synth::FilterShape::Soft, 500.0, 1200.0}, synth::AgcKind::None, {}}, 3.0, 1200.0},
    {"crystal500_fastAgc_plus6dB", {synth::Filter500(700.0), synth::AgcKind::Fast, {}}, 6.0, 700.0},
    {"crystal500_hangAgc_plus6dB", {synth::Filter500(700.0), synth::AgcKind::Hang, {}}, 6.0, 700.0},
};

INSTANTIATE_TEST_SUITE_P(Receiver, ThroughReceiver, ::testing::ValuesIn(ReceiverCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// 20 dB nulls every 3–10 s through a 500 Hz filter, +3 dB in it at the
// peaks, as a satellite's antenna turning over the pass gives: each record is
// kept though characters are lost in the nulls, and every character copied
// wrong is in doubt. Noise through the same receiver gives no record.
TEST(DeepNulls, KeepEachRecordAndMarkWhatTheyTook) {
    const synth::Receiver rx{
        synth::Filter500(700.0), synth::AgcKind::None, {synth::FadeKind::Nulls, 0.5, 0.3}};
    const ReceivedPass pass = Receive(rx, 3.0, 700.0, 78);
    const std::vector<std::string>& sent = pass.Sent;
    StreamCopier copier(pass.Rate);
    std::vector<CopiedItem> items = copier.Feed(pass.Sound.data(), pass.Sound.size());
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    std::vector<const CopiedItem*> records;
    for (const CopiedItem& item : items)
        if (item.Type == CopiedItem::Kind::Record) records.push_back(&item);
    ASSERT_EQ(records.size(), sent.size());
    for (std::size_t r = 0; r < sent.size(); ++r) {
        const CopiedItem& copy = *records[r];
        ASSERT_EQ(copy.Text.size(), sent[r].size());
        int wrong = 0;
        for (std::size_t i = 0; i < copy.Text.size(); ++i) {
            if (copy.Text[i] == sent[r][i]) continue;
            ++wrong;
            EXPECT_LT(copy.Confidence[i], DoubtThreshold)
                << "record " << r << ", character " << i << " is wrong, yet not in doubt";
        }
        // A null takes a character or two; a record copied out of place
        // from one on loses far more.
        EXPECT_LE(wrong, 25) << "record " << r;
    }
    EXPECT_TRUE(CopiedRecords(pass.Noise, pass.Rate).empty());
}

// Keying that is not textbook timing, as other keyers send it: the record
// decoder learns the sender's timing from the clear sound and copies every
// record, as the plain copy reads it. Each record's characters are keyed
// with the timing given, a word gap where the grouping has a blank.
struct TimingCase {
    const char* Name;
    KeyingTiming Timing;
    synth::Grouping Layout;
};

class SenderTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SenderTiming, CopiesEveryRecord) {
    const TimingCase& c = GetParam();
    constexpr double Rate = 8000.0, Dot = 1.2 / 22.0, Hz = 700.0, Edge = 0.004;
    std::mt19937_64 rng(91);
    std::vector<std::string> sent;
    std::vector<float> sound(static_cast<std::size_t>(Rate), 0.0F);
    const auto key = [&](double seconds, bool down) {
        const auto n = static_cast<std::size_t>(seconds * Rate);
        const std::size_t at = sound.size();
        sound.resize(at + n, 0.0F);
        if (!down) return;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / Rate;
            const double edge = std::min({1.0, t / Edge, (seconds - t) / Edge});
            sound[at + i] = static_cast<float>(0.3 * edge * std::sin(2.0 * 3.14159265358979 * Hz * t));
        }
    };
    for (int r = 0; r < 3; ++r) {
        sent.push_back(synth::RandomRecord(rng));
        const std::string text = synth::Regroup(sent.back(), c.Layout);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ' ') continue;
            if (i > 0) key(Dot * (text[i - 1] == ' ' ? c.Timing.WordGap : c.Timing.CharacterGap), false);
            const std::vector<Mark> marks = MarksOf(MorseFor(text[i]), c.Timing);
            for (std::size_t m = 0; m < marks.size(); ++m) {
                if (m > 0) key(Dot * c.Timing.ElementGap, false);
                key(Dot * marks[m].Length, true);
            }
        }
        key(5.0, false);
    }
    std::normal_distribution<double> gauss(0.0, 0.3 / std::sqrt(2.0) / std::sqrt(2500.0 / 4000.0) / 3.16);
    for (float& v : sound) v += static_cast<float>(gauss(rng));
    EXPECT_EQ(CopiedRecords(sound, Rate), sent);
}

KeyingTiming Timing(double dot, double dash, double element, double character, double word) {
    return {dot, dash, element, character, word};
}

const TimingCase TimingCases[] = {
    {"textbook", Timing(1, 3, 1, 3, 7), synth::Grouping::Usual},
    {"farnsworth_25_of_20_wpm", Timing(1, 3, 1, 5, 11.6), synth::Grouping::Usual},
    {"character_gaps_of_4_word_gaps_of_11", Timing(1, 3, 1, 4, 11), synth::Grouping::Usual},
    {"character_gaps_of_5", Timing(1, 3, 1, 5, 9), synth::Grouping::Usual},
    {"word_gaps_of_12", Timing(1, 3, 1, 3, 12), synth::Grouping::Usual},
    {"word_gaps_of_15_after_every_character", Timing(1, 3, 1, 3, 15), synth::Grouping::GapEverywhere},
    {"header_as_three_words_with_gaps_of_11", Timing(1, 3, 1, 3, 11), synth::Grouping::HeaderThreeWords},
    {"dashes_of_4_dots", Timing(1, 4, 1, 3, 7), synth::Grouping::Usual},
    {"dashes_of_4_5_dots", Timing(1, 4.5, 1, 3, 7), synth::Grouping::Usual},
};

INSTANTIATE_TEST_SUITE_P(Keyers, SenderTiming, ::testing::ValuesIn(TimingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
