// SPDX-License-Identifier: GPL-3.0-or-later
// A picture put together from deltas: rows continue at the right row, a gap
// keeps later rows at their times, and a live picture keeps its last stretch
// with the marks in it.
#include "waterfall.h"

#include <gtest/gtest.h>

namespace orvalt::audio {
namespace {

// rows rows of 2 columns from row `first`, each cell holding its row number.
Waterfall Rows(std::int64_t first, int rows) {
    Waterfall w;
    w.RowSeconds = 0.5;
    w.ColumnHz = 1500.0;
    w.Columns = 2;
    w.FirstRow = first;
    for (int r = 0; r < rows; ++r) w.Levels.insert(w.Levels.end(), 2, static_cast<std::uint8_t>(first + r));
    return w;
}

TEST(WaterfallAppend, RowsContinueGapsStayQuietAndOldRowsGo) {
    struct Case {
        const char* Name;
        std::vector<std::pair<std::int64_t, int>> Deltas;  // first row, rows
        double Keep;
        std::int64_t FirstRow;
        std::vector<std::uint8_t> Column0;
    };
    const Case cases[] = {
        {"Continuing", {{0, 2}, {2, 2}}, 0.0, 0, {0, 1, 2, 3}},
        {"Gap", {{0, 1}, {3, 1}}, 0.0, 0, {0, 0, 0, 3}},
        {"Overlap", {{0, 3}, {2, 2}}, 0.0, 0, {0, 1, 2, 3}},
        {"KeepsTheLastSecond", {{0, 3}, {3, 2}}, 1.0, 3, {3, 4}},
    };
    for (const Case& c : cases) {
        Waterfall picture;
        for (const auto& [first, rows] : c.Deltas) picture.Append(Rows(first, rows), c.Keep);
        EXPECT_EQ(picture.FirstRow, c.FirstRow) << c.Name;
        std::vector<std::uint8_t> column0;
        for (std::size_t k = 0; k < picture.Levels.size(); k += 2) column0.push_back(picture.Levels[k]);
        EXPECT_EQ(column0, c.Column0) << c.Name;
    }
}

TEST(WaterfallAppend, MarksOutsideTheKeptStretchGo) {
    Waterfall picture;
    Waterfall early = Rows(0, 4);
    early.Track = {{0.2, 700.0}, {1.8, 702.0}};
    early.Candidates = {{0.1, 1000.0}};
    early.Records = {{0.0, 0.4, 700.0}, {0.5, 1.9, 702.0}};
    picture.Append(early);
    picture.Append(Rows(4, 2), 1.5);  // rows 3..5: from 1.5 s on
    ASSERT_EQ(picture.Track.size(), 1U);
    EXPECT_EQ(picture.Track[0].Hz, 702.0);
    EXPECT_TRUE(picture.Candidates.empty());
    ASSERT_EQ(picture.Records.size(), 1U);
    EXPECT_EQ(picture.Records[0].Hz, 702.0);  // it ends within the stretch
}

}  // namespace
}  // namespace orvalt::audio
