// SPDX-License-Identifier: GPL-3.0-or-later
// What the user sees of the copy and how the user steers it: the waterfall
// made during the copy (the tone's column bright while it keys and quiet
// before, the track on a drifting tone, the records' spans, deltas that put
// together give the whole, a live picture nobody takes that stays bounded),
// the tone lock, and the live view of the record as it arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "copier.h"
#include "synth.h"

namespace {

using namespace orvalt::audio;

// Sound held in memory, read as a recording is.
class MemorySource : public SampleSource {
  public:
    MemorySource(const std::vector<float>& samples, double rate) : samples_(samples), rate_(rate) {}
    double SampleRate() const override { return rate_; }
    std::int64_t Frames() const override { return static_cast<std::int64_t>(samples_.size()); }
    std::size_t Read(float* out, std::size_t maxFrames, std::string&) override {
        const std::size_t n = std::min(maxFrames, samples_.size() - at_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out);
        at_ += n;
        return n;
    }

  private:
    const std::vector<float>& samples_;
    double rate_;
    std::size_t at_ = 0;
};

std::vector<std::string> RecordsIn(const std::vector<CopiedItem>& items) {
    std::vector<std::string> out;
    for (const CopiedItem& item : items)
        if (item.Type == CopiedItem::Kind::Record) out.push_back(item.Text);
    return out;
}

void Add(std::vector<float>& sound, const std::vector<float>& other) {
    for (std::size_t i = 0; i < sound.size() && i < other.size(); ++i) sound[i] += other[i];
}

// The level a picture's cell stands for, dB over the noise floor.
double Db(const Waterfall& w, std::int64_t row, int column) {
    return w.Levels[static_cast<std::size_t>((row - w.FirstRow) * w.Columns + column)] *
           Waterfall::DbPerLevel;
}

// The brightest of the columns within one of hz, in a row.
double DbNear(const Waterfall& w, std::int64_t row, double hz) {
    const int c = static_cast<int>(std::floor(hz / w.ColumnHz));
    double most = 0.0;
    for (int k = std::max(0, c - 1); k <= std::min(w.Columns - 1, c + 1); ++k)
        most = std::max(most, Db(w, row, k));
    return most;
}

// A record and a call after it on one tone, behind seconds of noise.
struct PictureCase {
    const char* Name;
    double Rate;
    double Hz;     // at the start of the sound
    double Drift;  // Hz/s
};

class WaterfallOfACopy : public ::testing::TestWithParam<PictureCase> {};

TEST_P(WaterfallOfACopy, ShowsTheToneItsTrackAndTheRecord) {
    const PictureCase& c = GetParam();
    constexpr double Lead = 8.0;
    constexpr double CallPause = 2.0;
    std::mt19937_64 rng(61);
    const std::string record = synth::RandomRecord(rng);
    synth::Keying k;
    k.SampleRate = c.Rate;
    k.ToneHz = c.Hz;
    k.DriftHzPerSecond = c.Drift;
    k.SnrDb = -3.0;
    k.Amplitude = 0.05;
    k.Wpm = 25.0;
    k.Seed = 61;
    const auto tx = synth::Synthesize({{GroupedRecord(record), 2.5}, {"DE N0CALL K", CallPause}}, Lead, k);
    const auto hzAt = [&](double seconds) { return c.Hz + c.Drift * seconds; };
    // Where the keying of each piece ends: the next piece's start less the
    // pause, the sound's end less the last pause.
    const double recordEnd = tx.PieceStarts[1] - 2.5;
    const double callEnd = static_cast<double>(tx.Samples.size()) / c.Rate - CallPause;

    MemorySource source(tx.Samples, c.Rate);
    const CopyResult result = CopySource(source);
    ASSERT_EQ(result.Error, "");
    ASSERT_EQ(RecordsIn(result.Items), std::vector<std::string>{record});
    const Waterfall& w = result.Picture;

    // Columns from 0 Hz to the top at the front end's bin width, rows of about 0.25 s.
    EXPECT_NEAR(w.ColumnHz, 15.5, 0.3);
    EXPECT_GE(w.Columns * w.ColumnHz, Waterfall::TopHz);
    EXPECT_LT((w.Columns - 1) * w.ColumnHz, Waterfall::TopHz);
    EXPECT_NEAR(w.RowSeconds, 0.25, 0.02);
    EXPECT_EQ(w.FirstRow, 0);
    EXPECT_NEAR(static_cast<double>(w.Rows()) * w.RowSeconds, result.DurationSeconds, w.RowSeconds + 1e-9);

    // The tone's column is bright while it keys and quiet in the noise
    // before it (the first second lets the noise floor settle).
    double before = 0.0, during = 0.0, beside = 0.0;
    int beforeRows = 0, duringRows = 0;
    for (std::int64_t r = 0; r < w.Rows(); ++r) {
        const double t = w.RowStart(r) + w.RowSeconds / 2;
        if (t > 1.0 && t < Lead - 0.5) {
            before = std::max(before, DbNear(w, r, hzAt(t)));
            ++beforeRows;
        } else if (t > tx.PieceStarts[0] + 0.5 && t < recordEnd - 0.5) {
            during += DbNear(w, r, hzAt(t));
            beside = std::max(beside, DbNear(w, r, hzAt(t) + 400.0));
            ++duringRows;
        }
    }
    ASSERT_GT(beforeRows, 20);
    ASSERT_GT(duringRows, 100);
    EXPECT_GT(during / duringRows, 8.0);
    EXPECT_LT(before, 6.0);
    EXPECT_LT(beside, 6.0);

    // The track follows the tone within a column or two, one point a row at most.
    int onTone = 0;
    for (std::size_t i = 0; i < w.Track.size(); ++i) {
        const TonePoint& p = w.Track[i];
        if (i > 0) {
            EXPECT_GT(std::floor(p.Seconds / w.RowSeconds),
                      std::floor(w.Track[i - 1].Seconds / w.RowSeconds));
        }
        const bool keying = (p.Seconds > tx.PieceStarts[0] + 1.0 && p.Seconds < recordEnd) ||
                            (p.Seconds > tx.PieceStarts[1] + 0.5 && p.Seconds < callEnd);
        if (!keying) continue;
        EXPECT_NEAR(p.Hz, hzAt(p.Seconds), 1.5 * w.ColumnHz) << "at " << p.Seconds << " s";
        ++onTone;
    }
    EXPECT_GT(onTone, 100);

    // The tone was considered as it began to key, and nothing else was.
    ASSERT_FALSE(w.Candidates.empty());
    EXPECT_NEAR(w.Candidates.front().Seconds, tx.PieceStarts[0], 1.5);
    for (const TonePoint& p : w.Candidates) EXPECT_NEAR(p.Hz, hzAt(p.Seconds), 20.0);

    // The record's span from its first character to its last, on its tone;
    // the items tell the same and the call's end too.
    ASSERT_EQ(w.Records.size(), 1U);
    const RecordSpan& span = w.Records[0];
    EXPECT_NEAR(span.StartSeconds, tx.PieceStarts[0], 0.05);
    EXPECT_NEAR(span.EndSeconds, recordEnd, 0.05);
    EXPECT_NEAR(span.Hz, hzAt((tx.PieceStarts[0] + recordEnd) / 2), 3.0);
    ASSERT_EQ(result.Items.size(), 2U);
    const CopiedItem& copied = result.Items[0];
    EXPECT_EQ(copied.OffsetSeconds, span.StartSeconds);
    EXPECT_EQ(copied.EndSeconds, span.EndSeconds);
    EXPECT_EQ(copied.ToneHz, span.Hz);
    const CopiedItem& call = result.Items[1];
    EXPECT_EQ(call.Text, "DE N0CALL K");
    EXPECT_NEAR(call.EndSeconds, callEnd, 0.05);
    EXPECT_NEAR(call.ToneHz, hzAt((tx.PieceStarts[1] + callEnd) / 2), 3.0);
}

const PictureCase PictureCases[] = {
    {"steady_700hz_at_8khz", 8000.0, 700.0, 0.0},
    {"drifting_up_20hz_per_second_at_8khz", 8000.0, 600.0, 20.0},
    {"drifting_down_25hz_per_second_at_44k1", 44100.0, 2500.0, -25.0},
};

INSTANTIATE_TEST_SUITE_P(Picture, WaterfallOfACopy, ::testing::ValuesIn(PictureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

bool SameMarks(const std::vector<TonePoint>& a, const std::vector<TonePoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TonePoint& x, const TonePoint& y) {
        return x.Seconds == y.Seconds && x.Hz == y.Hz;
    });
}

// A live copier taken from now and then, its deltas put together, gives the
// picture one taken from only at the end gives.
TEST(WaterfallDeltas, PutTogetherTheyAreTheWhole) {
    std::mt19937_64 rng(62);
    synth::Keying k;
    k.SnrDb = 0.0;
    k.Wpm = 30.0;
    k.Seed = 62;
    auto sound = synth::Synthesize({{GroupedRecord(synth::RandomRecord(rng)), 3.0}}, 3.0, k).Samples;
    Add(sound, synth::Traffic(sound.size(), 8000.0, 1300.0, 0.2, 20.0, 5));
    StreamCopier taken(8000.0), kept(8000.0);
    Waterfall pieces;
    std::int64_t nextRow = 0;
    const auto take = [&] {
        Waterfall delta = taken.TakeWaterfall();
        EXPECT_EQ(delta.FirstRow, nextRow);
        nextRow = delta.FirstRow + delta.Rows();
        pieces.Append(delta);
    };
    const std::size_t chunk = 800;
    std::size_t chunks = 0;
    for (std::size_t at = 0; at < sound.size(); at += chunk, ++chunks) {
        const std::size_t n = std::min(chunk, sound.size() - at);
        taken.Feed(sound.data() + at, n);
        kept.Feed(sound.data() + at, n);
        // Taken after one chunk, after several, after none between.
        if (chunks % 7 == 0 || chunks % 11 == 3) take();
    }
    taken.Finish();
    kept.Finish();
    take();
    take();  // nothing new: an empty delta that still continues the rows
    const Waterfall whole = kept.TakeWaterfall();
    ASSERT_GT(whole.Rows(), 150);
    EXPECT_EQ(pieces.FirstRow, whole.FirstRow);
    EXPECT_EQ(pieces.Columns, whole.Columns);
    EXPECT_EQ(pieces.Levels, whole.Levels);
    EXPECT_TRUE(SameMarks(pieces.Track, whole.Track));
    EXPECT_TRUE(SameMarks(pieces.Candidates, whole.Candidates));
    ASSERT_EQ(pieces.Records.size(), 1U);
    ASSERT_EQ(whole.Records.size(), 1U);
    EXPECT_EQ(pieces.Records[0].StartSeconds, whole.Records[0].StartSeconds);
}

// Nobody takes the picture of a live copier: it keeps the last two minutes
// and the marks in them, and the next delta carries on from there.
TEST(WaterfallDeltas, AnUntakenPictureKeepsTheLastTwoMinutes) {
    std::mt19937_64 rng(63);
    synth::Keying k;
    k.SnrDb = 0.0;
    k.Wpm = 30.0;
    k.Seed = 63;
    // A record in the first minute, then noise to 200 s.
    const auto tx = synth::Synthesize({{GroupedRecord(synth::RandomRecord(rng)), 140.0}}, 2.0, k);
    StreamCopier copier(8000.0);
    std::vector<CopiedItem> items;
    for (std::size_t at = 0; at < tx.Samples.size(); at += 800)
        for (CopiedItem& item :
             copier.Feed(tx.Samples.data() + at, std::min<std::size_t>(800, tx.Samples.size() - at)))
            items.push_back(std::move(item));
    ASSERT_EQ(RecordsIn(items).size(), 1U);
    const Waterfall w = copier.TakeWaterfall();
    const double fed = static_cast<double>(tx.Samples.size()) / 8000.0;
    EXPECT_LE(static_cast<double>(w.Rows()) * w.RowSeconds, 120.0);
    EXPECT_GT(static_cast<double>(w.Rows()) * w.RowSeconds, 110.0);
    EXPECT_NEAR(w.RowStart(w.FirstRow + w.Rows()), fed, 0.6);
    EXPECT_TRUE(w.Records.empty()) << "the record ended before the kept stretch";
    for (const TonePoint& p : w.Track) EXPECT_GE(p.Seconds, w.RowStart(w.FirstRow));
    copier.Feed(tx.Samples.data(), 8000);
    EXPECT_EQ(copier.TakeWaterfall().FirstRow, w.FirstRow + w.Rows());
}

// The beacon at 700 Hz and another station 10 dB stronger at 1000 Hz,
// copied searching and locked.
struct LockCase {
    const char* Name;
    std::optional<double> LockHz;
    bool BeaconRecords;
    bool OtherConsidered;  // a candidate near 1000 Hz
};

class ToneLock : public ::testing::TestWithParam<LockCase> {};

struct TwoStations {
    std::vector<std::string> Records;
    synth::Transmission Sound;
};

TwoStations BeaconBesideAStation(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    TwoStations s;
    s.Records = {synth::RandomRecord(rng), synth::RandomRecord(rng), synth::RandomRecord(rng)};
    synth::Keying k;
    k.SnrDb = -3.0;
    k.Wpm = 30.0;
    k.Amplitude = 0.05;
    k.Seed = seed;
    std::vector<synth::Piece> pieces;
    for (const std::string& r : s.Records) pieces.push_back({GroupedRecord(r), 3.0});
    s.Sound = synth::Synthesize(pieces, 2.0, k);
    const double stronger = k.Amplitude * std::sqrt(10.0);
    Add(s.Sound.Samples, synth::Traffic(s.Sound.Samples.size(), 8000.0, 1000.0, stronger, 24.0, seed));
    return s;
}

TEST_P(ToneLock, FollowsOnlyTheSignalNearTheLock) {
    const LockCase& c = GetParam();
    const TwoStations s = BeaconBesideAStation(64);
    MemorySource source(s.Sound.Samples, 8000.0);
    CopyOptions options;
    options.ToneHz = c.LockHz;
    const CopyResult result = CopySource(source, {}, options);
    ASSERT_EQ(result.Error, "");
    EXPECT_EQ(RecordsIn(result.Items), c.BeaconRecords ? s.Records : std::vector<std::string>{});
    const bool considered = std::any_of(result.Picture.Candidates.begin(), result.Picture.Candidates.end(),
                                        [](const TonePoint& p) { return std::abs(p.Hz - 1000.0) < 30.0; });
    EXPECT_EQ(considered, c.OtherConsidered);
    if (c.LockHz) {
        for (const TonePoint& p : result.Picture.Track) EXPECT_NEAR(p.Hz, *c.LockHz, 50.0);
    }
}

const LockCase LockCases[] = {
    {"searching", std::nullopt, true, true},
    {"locked_on_the_beacon", 700.0, true, false},
    {"locked_on_the_other_station", 1000.0, false, false},
    {"locked_where_nothing_keys", 1800.0, false, false},
};

INSTANTIATE_TEST_SUITE_P(Lock, ToneLock, ::testing::ValuesIn(LockCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The lock set and let go while listening: a copy under way on the tone
// locked goes on; "Automatic" searches again and finds the beacon.
struct LockChange {
    double AtSeconds;
    std::optional<double> Hz;
};

struct LiveLockCase {
    const char* Name;
    std::vector<LockChange> Changes;
    std::vector<std::size_t> Copied;  // which of the three records
};

class LiveToneLock : public ::testing::TestWithParam<LiveLockCase> {};

TEST_P(LiveToneLock, TakesHoldAndLetsGoWhileListening) {
    const LiveLockCase& c = GetParam();
    const TwoStations s = BeaconBesideAStation(65);
    // Lock times count from the end of the first record.
    const double firstEnd = s.Sound.PieceStarts[1] - 3.0;
    StreamCopier copier(8000.0);
    std::vector<CopiedItem> items;
    std::size_t next = 0;
    for (std::size_t at = 0; at < s.Sound.Samples.size(); at += 800) {
        const double now = static_cast<double>(at) / 8000.0;
        while (next < c.Changes.size() && now >= firstEnd + c.Changes[next].AtSeconds) {
            copier.LockTone(c.Changes[next].Hz);
            EXPECT_EQ(copier.LockedHz(), c.Changes[next].Hz);
            EXPECT_EQ(copier.Now().Locked, c.Changes[next].Hz.has_value());
            ++next;
        }
        for (CopiedItem& item : copier.Feed(s.Sound.Samples.data() + at,
                                            std::min<std::size_t>(800, s.Sound.Samples.size() - at)))
            items.push_back(std::move(item));
    }
    for (CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    std::vector<std::string> expected;
    for (const std::size_t r : c.Copied) expected.push_back(s.Records[r]);
    EXPECT_EQ(RecordsIn(items), expected);
}

const LiveLockCase LiveLockCases[] = {
    {"locked_on_the_beacon_within_its_first_record", {{-20.0, 700.0}}, {0, 1, 2}},
    {"locked_elsewhere_then_automatic_after_the_first_record",
     {{-20.0, 1000.0}, {1.0, std::nullopt}},
     {1, 2}},
    {"locked_elsewhere_after_the_first_record", {{1.0, 1000.0}}, {0}},
};

INSTANTIATE_TEST_SUITE_P(Lock, LiveToneLock, ::testing::ValuesIn(LiveLockCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The off-air recordings give no record locked on the tone the search
// follows most in each either: with no other tone to weigh it against, the
// lock must not read a record into it. Their pictures cover their sound.
TEST(ToneLockOffAir, GivesNoRecordOnTheToneFollowed) {
    const struct {
        const char* Name;
        double Hz;
    } cases[] = {
        {"20000226_045335.wav.mp3", 576.0},
        {"20000226_181404.wav.mp3", 617.0},
        {"50Mhz-cw.wav.mp3", 1257.0},
    };
    for (const auto& c : cases) {
        CopyOptions options;
        options.ToneHz = c.Hz;
        const CopyResult result =
            CopyRecording(std::filesystem::path(ORVALT_OFF_AIR_DIR) / c.Name, {}, options);
        ASSERT_EQ(result.Error, "") << c.Name;
        EXPECT_EQ(RecordsIn(result.Items), std::vector<std::string>{}) << c.Name;
        EXPECT_TRUE(result.Picture.Records.empty()) << c.Name;
        EXPECT_NEAR(static_cast<double>(result.Picture.Rows()) * result.Picture.RowSeconds,
                    result.DurationSeconds, result.Picture.RowSeconds + 1e-9)
            << c.Name;
    }
}

// The live view while a record arrives: its characters grow, never change,
// are those of the record given, and are gone once it is given; the speed,
// SNR and tone read right, from strong sound to sound copied with errors.
struct LiveCase {
    const char* Name;
    double Rate;
    double SnrDb;
    double Wpm;
    // How far the SNR (dB) and the tone (Hz) read may be off: weak sound
    // swings more.
    double SnrSlack;
    double HzSlack;
};

class LiveViewOfARecord : public ::testing::TestWithParam<LiveCase> {};

std::string WithoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

TEST_P(LiveViewOfARecord, ShowsTheRecordAsItArrives) {
    const LiveCase& c = GetParam();
    std::mt19937_64 rng(66);
    const std::string record = synth::RandomRecord(rng);
    synth::Keying k;
    k.SampleRate = c.Rate;
    k.SnrDb = c.SnrDb;
    k.Wpm = c.Wpm;
    k.Amplitude = 0.05;
    k.Seed = 66;
    const auto tx = synth::Synthesize({{GroupedRecord(record), 4.0}}, 1.0, k);
    StreamCopier copier(c.Rate);
    const auto chunk = static_cast<std::size_t>(c.Rate / 10.0);
    std::vector<std::string> shown;  // while the record arrives, blanks taken out
    std::vector<CopiedItem> items;
    double givenAt = -1.0;
    std::string afterwards = "not asked";
    std::vector<double> snr, wpm;
    for (std::size_t at = 0, n = 0; at < tx.Samples.size(); at += chunk, ++n) {
        const double now = static_cast<double>(at) / c.Rate;
        for (CopiedItem& item :
             copier.Feed(tx.Samples.data() + at, std::min(chunk, tx.Samples.size() - at))) {
            if (item.Type == CopiedItem::Kind::Record) givenAt = now;
            items.push_back(std::move(item));
        }
        if (n % 2 != 0) continue;  // asked five times a second
        const auto view = copier.Now();
        if (givenAt < 0.0 && !view.Record.empty()) shown.push_back(WithoutBlanks(view.Record));
        if (givenAt >= 0.0 && now > givenAt + 0.5) afterwards = view.Record;
        if (view.SnrDb) snr.push_back(*view.SnrDb);
        if (view.Wpm) wpm.push_back(*view.Wpm);
        if (now > tx.PieceStarts[0] + 5.0 && givenAt < 0.0) {
            ASSERT_TRUE(view.ToneHz);
            EXPECT_NEAR(*view.ToneHz, k.ToneHz, c.HzSlack);
        }
        EXPECT_FALSE(view.Locked);
    }
    // Weak sound may be copied with a wrong character: the view must show
    // the record given, not the one sent.
    const std::vector<std::string> given = RecordsIn(items);
    ASSERT_EQ(given.size(), 1U);
    EXPECT_EQ(afterwards, "");
    ASSERT_GT(shown.size(), 20U);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(given[0].compare(0, shown[i].size(), shown[i]), 0) << shown[i];
        if (i > 0) {
            EXPECT_GE(shown[i].size(), shown[i - 1].size());
        }
    }
    EXPECT_GT(shown.back().size(), record.size() / 2);
    ASSERT_FALSE(snr.empty());
    ASSERT_FALSE(wpm.empty());
    for (const double v : snr) EXPECT_NEAR(v, c.SnrDb, c.SnrSlack);
    EXPECT_NEAR(wpm.back(), c.Wpm, 0.03 * c.Wpm);
}

const LiveCase LiveCases[] = {
    {"strong_at_22wpm_8khz", 8000.0, 10.0, 22.0, 1.0, 2.0},
    {"weak_at_30wpm_44k1", 44100.0, -6.0, 30.0, 1.5, 3.0},
    {"slow_at_12wpm_48khz", 48000.0, 0.0, 12.0, 1.0, 2.0},
    {"very_weak_at_22wpm_8khz", 8000.0, -12.0, 22.0, 2.5, 6.0},
};

INSTANTIATE_TEST_SUITE_P(Live, LiveViewOfARecord, ::testing::ValuesIn(LiveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Noise alone: no tone, so nothing of one is told; the level is the input's.
TEST(LiveViewOfNoise, TellsOnlyTheLevel) {
    synth::Keying k;
    k.SnrDb = 0.0;
    k.Amplitude = 0.05;
    k.Seed = 67;
    const auto noise = synth::Synthesize({}, 20.0, k).Samples;
    StreamCopier copier(8000.0);
    for (std::size_t at = 0; at + 800 <= noise.size(); at += 800) copier.Feed(noise.data() + at, 800);
    const auto view = copier.Now();
    EXPECT_EQ(view.Record, "");
    EXPECT_FALSE(view.ToneHz);
    EXPECT_FALSE(view.Wpm);
    EXPECT_FALSE(view.SnrDb);
    double sum = 0.0;
    for (std::size_t i = noise.size() - 800; i < noise.size(); ++i) sum += noise[i] * noise[i];
    EXPECT_NEAR(view.LevelDbfs, 10.0 * std::log10(sum / 800.0), 1e-6);
}

}  // namespace
