// SPDX-License-Identifier: GPL-3.0-or-later
// The record decoder's tests that keying was sent as the beacon's, each at
// its margin: rows just under, at and over it, so a change of a margin or a
// closeness fails here.
#include "explained.h"

#include <gtest/gtest.h>

namespace {

using namespace orvalt::audio;

constexpr float Tiny = 1e-3F;

struct Row {
    const char* Name;
    float Score;
    float Free;
    int Marks;
    float Level;
    bool Heard;
};

TEST(HeaderExplained, MarginAndClosenessAtTheirEdges) {
    // 20 marks: the margin is 0.5 × 3 × 20 = 30 nats over free keying,
    // which scores nothing here so closeness plays no part.
    const float margin = 30.0F;
    // Free keying scores 400: within 10 % in strong sound, 5 % in weak.
    const float strong = 360.0F, weak = 380.0F;
    const Row rows[] = {
        {"margin-", margin - 0.01F, 0.0F, 20, 5.0F, false},
        {"margin", margin, 0.0F, 20, 5.0F, true},
        {"margin+", margin + 0.01F, 0.0F, 20, 5.0F, true},
        {"strong closeness-", strong - 0.1F, 400.0F, 20, CloseLevel, false},
        {"strong closeness", strong, 400.0F, 20, CloseLevel, true},
        {"weak closeness-", weak - 0.1F, 400.0F, 20, CloseLevel - Tiny, false},
        {"weak closeness", weak, 400.0F, 20, CloseLevel - Tiny, true},
        {"weak level, strong closeness", 360.0F, 400.0F, 20, CloseLevel - Tiny, false},
        // Closeness counts only where free keying scores over nothing.
        {"free keying negative", -10.0F, -5.0F, 20, 100.0F, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(HeaderExplained(r.Score, r.Free, r.Marks, r.Level), r.Heard) << r.Name;
}

TEST(RecordExplained, MarginClosenessAndUnheardCharactersAtTheirEdges) {
    // 250 marks: the margin is 0.4 × 3 × 250 = 300 nats over free keying
    // (free keying scoring nothing); within 3 % of its 5000.
    const float margin = 300.0F, close = 4850.0F;
    struct RecordRow {
        const char* Name;
        float Score;
        float Free;
        int Unheard;
        int Lost;
        bool Heard;
    };
    const RecordRow rows[] = {
        {"margin-", margin - 0.1F, 0.0F, 0, 0, false},
        {"margin", margin + 1e-3F, 0.0F, 0, 0, true},
        {"margin+", margin + 0.1F, 0.0F, 0, 0, true},
        {"closeness-", close - 0.1F, 5000.0F, 0, 0, false},
        {"closeness", close + 1e-3F, 5000.0F, 0, 0, true},
        {"closeness+", close + 1.0F, 5000.0F, 0, 0, true},
        // At most a tenth of 100 characters may be unheard...
        {"unheard at the limit", 10000.0F, 0.0F, 10, 0, true},
        {"unheard over the limit", 10000.0F, 0.0F, 11, 0, false},
        // ...and a quarter lost to fades, beside them.
        {"lost at the limit", 10000.0F, 0.0F, 10, 25, true},
        {"lost over the limit", 10000.0F, 0.0F, 0, 26, false},
    };
    for (const RecordRow& r : rows)
        EXPECT_EQ(RecordExplained(r.Score, r.Free, 250, r.Unheard, r.Lost, 100), r.Heard) << r.Name;
}

TEST(CharacterExplained, WithinATenthOfFreeKeying) {
    const struct {
        const char* Name;
        float Score;
        float Free;
        bool Heard;
    } rows[] = {
        {"positive free, under", 90.0F - 0.01F, 100.0F, false},
        {"positive free, at", 90.0F + 1e-4F, 100.0F, true},
        {"positive free, over", 90.0F + 0.01F, 100.0F, true},
        {"negative free, under", -22.0F - 0.01F, -20.0F, false},
        {"negative free, at", -22.0F + 1e-4F, -20.0F, true},
    };
    for (const auto& r : rows) EXPECT_EQ(CharacterExplained(r.Score, r.Free), r.Heard) << r.Name;
}

TEST(MarksFaded, FromHalfTheLevelToAnEighthWhereAFadeShows) {
    const struct {
        const char* Name;
        double Level;
        double Heard;
        double Faded;
    } rows[] = {
        {"at half the level", 100.0, 50.0, 0.0},
        {"just under half", 100.0, 49.0, 0.0146},
        {"at a quarter", 100.0, 25.0, 0.5},
        {"at an eighth", 100.0, 12.5, 1.0},
        {"under an eighth", 100.0, 1.0, 1.0},
        {"nothing heard", 100.0, 0.0, 1.0},
        // Too weak a level for a fade to show, or so clear that marks
        // 20 dB down still stand clear of the noise.
        {"level just under where fades show", FadeShowsLevel - 0.01, 0.0, 0.0},
        {"level where fades show", FadeShowsLevel, 0.0, 1.0},
        {"level where fades are heard", FadeHeardLevel, 0.0, 1.0},
        {"level over where fades are heard", FadeHeardLevel + 1.0, 0.0, 0.0},
    };
    for (const auto& r : rows) EXPECT_NEAR(MarksFaded(r.Level, r.Heard), r.Faded, 1e-3) << r.Name;
}

}  // namespace
