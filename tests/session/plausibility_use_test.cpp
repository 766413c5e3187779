// SPDX-License-Identifier: GPL-3.0-or-later
// The history the window judges by: the archive's latest records of the last
// four weeks, never more than the history keeps.
#include "plausibility_use.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive_testkit.h"

namespace orvalt {
namespace {

// 2024-05-29T00:00:00Z, four weeks after 2024-05-01.
constexpr std::int64_t Now = 1716940800;

// Records of channel 6 ("VU 12V Current") at one value, `count` of them from
// `first` on, `spacing` seconds apart; channels 0 and 1 count them, and the
// thousands repeat in twelve more characters, so no two are the same record
// or copies of one frame.
struct Batch {
    std::int64_t First;
    int Count;
    int Spacing;
    int Milliamperes;
};

struct HistoryCase {
    const char* Name;
    std::vector<Batch> Batches;
    int Count;  // values the range is drawn from; 0 for no range
    double Median;
};

void PrintTo(const HistoryCase& row, std::ostream* out) { *out << row.Name; }

// A number 0..999 as three digits.
std::string ThreeDigits(int n) { return std::to_string(1000 + n).substr(1); }

std::string Line(int k, int milliamperes) {
    std::string line = "CAS9DFHDFH";
    line += ThreeDigits(k % 1000);
    line += ThreeDigits(k / 1000 % 1000);
    line.append(84, '0');
    line.replace(28, 3, ThreeDigits(milliamperes));  // channel 6 at positions 29..31
    line.replace(40, 12, std::string(12, static_cast<char>('0' + k / 1000 % 10)));
    return line;
}

class RecentChannelRangesTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(RecentChannelRangesTest, LatestRecordsOfTheLastFourWeeks) {
    testkit::TempFolder folder;
    auto archive = Archive::Open(folder.Path() / "archive.sqlite");
    ASSERT_TRUE(archive) << archive.Error();
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    int k = 0;
    for (const Batch& batch : GetParam().Batches) {
        for (int n = 0; n < batch.Count; ++n, ++k) {
            lines.push_back(Line(k, batch.Milliamperes));
            times.push_back(batch.First + static_cast<std::int64_t>(n) * batch.Spacing);
        }
    }
    std::vector<NewRecord> records;
    for (std::size_t i = 0; i < lines.size(); ++i)
        records.push_back({lines[i], ReceptionTime::FromUtc(times[i]), TimeSource::Stamp, "paste"});
    const ArchiveResult<AddCounts> added = archive->Add(records, Now);
    ASSERT_TRUE(added) << added.Error();
    ASSERT_EQ(added->Added, records.size());

    const std::optional<UsualRange> range = session::RecentChannelRanges(archive.Value(), Now)[6];
    if (GetParam().Count == 0) {
        EXPECT_FALSE(range);
        return;
    }
    ASSERT_TRUE(range);
    EXPECT_EQ(range->Count, GetParam().Count);
    EXPECT_EQ(range->Median, GetParam().Median);
}

constexpr std::int64_t Day = 86400;

INSTANTIATE_TEST_SUITE_P(
    Session, RecentChannelRangesTest,
    ::testing::Values(HistoryCase{"empty_archive", {}, 0, 0},
                      HistoryCase{"recent_records", {{Now - 3 * Day, 300, 60, 100}}, 300, 100},
                      HistoryCase{"older_than_four_weeks_left_out",
                                  {{Now - 35 * Day, 400, 60, 300}, {Now - 3 * Day, 300, 60, 100}},
                                  300,
                                  100},
                      HistoryCase{"later_than_now_left_out",
                                  {{Now - 3 * Day, 300, 60, 100}, {Now + 60, 400, 60, 300}},
                                  300,
                                  100},
                      HistoryCase{"too_few", {{Now - 3 * Day, LeastHistory - 1, 60, 100}}, 0, 0},
                      // Weeks without an add still leave the channels known.
                      HistoryCase{"weeks_since_the_last_add", {{Now - 60 * Day, 300, 60, 100}}, 300, 100},
                      HistoryCase{"more_than_kept_gives_the_latest",
                                  {{Now - 20 * Day, 3000, 60, 300}, {Now - 10 * Day, HistoryDepth, 60, 100}},
                                  HistoryDepth,
                                  100},
                      HistoryCase{"crowded_second",
                                  {{Now - 2 * Day, HistoryDepth + 100, 0, 100}, {Now - Day, 50, 60, 100}},
                                  HistoryDepth,
                                  100}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt
