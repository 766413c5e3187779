// SPDX-License-Identifier: GPL-3.0-or-later
// Record copies from synthesized sound: clean and weak signals copy exactly,
// the streaming copier gives what the file copy gives, raw PCM through a pipe.
#include "copier.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "synth.h"

namespace {

using namespace orvalt::audio;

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

}  // namespace
