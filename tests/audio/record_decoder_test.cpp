// SPDX-License-Identifier: GPL-3.0-or-later
// The record decoder on keying built by hand: a likelihood track keyed with
// textbook timing, sure where it is heard, with a fade laid over the
// characters chosen, so each decision is tried on exactly the keying meant.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "copy_format.h"
#include "keying_track.h"
#include "morse.h"
#include "record_decoder.h"
#include "synth.h"

namespace {

using namespace orvalt::audio;

constexpr double Rate = 400.0;
constexpr int DotSteps = 20;  // 24 WPM
constexpr float Sure = 20.0F;
constexpr float KeyLevel = 100.0F;

// A record keyed on the step grid; the windows over the characters faded
// read as given (weakly key-up, or nothing either way) and heard nothing,
// as a deep null leaves them.
class HandTrack final : public KeyingTrack {
  public:
    HandTrack(const std::string& text, std::size_t fadeFrom, std::size_t fadeTo, float fadedLlr)
        : fadedLlr_(fadedLlr) {
        key(2 * DotSteps * 10, false, false);
        std::size_t character = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ' ') continue;
            const bool faded = character >= fadeFrom && character < fadeTo;
            if (i > 0) key((text[i - 1] == ' ' ? WordGapDots : CharacterGapDots) * DotSteps, false, faded);
            const std::vector<Mark> marks = MarksOf(MorseFor(text[i]));
            for (std::size_t m = 0; m < marks.size(); ++m) {
                if (m > 0) key(ElementGapDots * DotSteps, false, faded);
                key(marks[m].Length * DotSteps, true, faded);
            }
            ++character;
        }
        key(5 * Rate, false, false);
    }

    double StepRate() const override { return Rate; }
    bool SpeedKnown() const override { return true; }
    double Dot() const override { return DotSteps; }
    int Window() const override { return DotSteps; }
    int SpeedVersion() const override { return 1; }
    const KeyingTiming& Timing() const override { return timing_; }
    int TimingVersion() const override { return 1; }
    std::int64_t Begin() const override { return 0; }
    std::int64_t End() const override { return static_cast<std::int64_t>(down_.size()); }
    std::int64_t LlrEnd() const override { return End() - DotSteps; }
    float Llr(std::int64_t step) const override {
        if (Faded(step)) return fadedLlr_;
        return Overlap(step) * 2 >= DotSteps ? Sure : -Sure;
    }
    double ErasedShare(std::int64_t, int) const override { return 0.0; }
    bool FadedWithin(std::int64_t step, std::int64_t count) const override {
        for (std::int64_t n = step; n < step + count; ++n)
            if (Faded(n)) return true;
        return false;
    }
    float Level(std::int64_t) const override { return KeyLevel; }
    float Heard(std::int64_t step) const override {
        return Faded(step) ? 0.0F : KeyLevel * static_cast<float>(Overlap(step)) / DotSteps;
    }

  private:
    void key(double steps, bool down, bool faded) {
        down_.insert(down_.end(), static_cast<std::size_t>(steps), down);
        faded_.insert(faded_.end(), static_cast<std::size_t>(steps), faded);
    }
    int Overlap(std::int64_t step) const {
        int on = 0;
        for (std::int64_t k = step; k < step + DotSteps; ++k)
            on += down_[static_cast<std::size_t>(k)] ? 1 : 0;
        return on;
    }
    bool Faded(std::int64_t step) const {
        const auto at = static_cast<std::size_t>(step + DotSteps / 2);
        return at < faded_.size() && faded_[at];
    }

    float fadedLlr_;
    KeyingTiming timing_;
    std::vector<bool> down_;
    std::vector<bool> faded_;
};

struct FadeCase {
    const char* Name;
    std::size_t From;  // first character faded
    std::size_t To;    // after the last
    bool Kept;
    int Seed = 5;
    float FadedLlr = -0.5F;  // what the faded windows read
};

class FadedCharacters : public ::testing::TestWithParam<FadeCase> {};

// A fade takes the characters under it, not the record: they are kept, in
// doubt, and every character away from it is sure. A record a fade took
// two fifths of is not taken at all.
TEST_P(FadedCharacters, AreKeptInDoubtUpToAQuarterOfTheRecord) {
    const FadeCase& c = GetParam();
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.Seed));
    const std::string record = synth::RandomRecord(rng);
    const HandTrack track(synth::Regroup(record, synth::Grouping::Usual), c.From, c.To, c.FadedLlr);
    SenderGrouping grouping;
    RecordDecoder decoder(track, grouping);
    std::vector<DecodedRecord> out;
    decoder.Process(true, out);
    if (!c.Kept) {
        EXPECT_TRUE(out.empty());
        return;
    }
    ASSERT_EQ(out.size(), 1u);
    const DecodedRecord& copy = out[0];
    ASSERT_EQ(copy.Text.size(), record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i >= c.From && i < c.To) {
            EXPECT_LT(copy.Confidence[i], DoubtThreshold) << "character " << i << " faded, yet sure";
        } else if (i + 1 >= c.From && i <= c.To && c.To > c.From) {
            // A neighbour may lend a fade a mark or take one from it.
            if (copy.Text[i] != record[i]) {
                EXPECT_LT(copy.Confidence[i], DoubtThreshold) << "character " << i << " wrong, yet sure";
            }
        } else {
            EXPECT_EQ(copy.Text[i], record[i]) << "character " << i;
            EXPECT_GE(copy.Confidence[i], DoubtThreshold) << "character " << i;
        }
    }
}

const FadeCase FadeCases[] = {
    {"no_fade", 0, 0, true},
    {"three_characters", 40, 43, true},
    {"a_tenth", 30, 40, true},
    {"two_fifths", 30, 70, false},
    // A null that reads neither way can be read as more characters than were
    // sent: that reading ends inside the record's last character, and only
    // the marks after it and a word gap show it ended early.
    {"silent_null", 50, 62, true, 1, 0.0F},
    {"silent_null_other_record", 50, 62, true, 2, 0.0F},
};

INSTANTIATE_TEST_SUITE_P(Track, FadedCharacters, ::testing::ValuesIn(FadeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
