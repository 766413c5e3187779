// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics of one channel over the stored records 1..FrameCount, and the
// line of text the chart shows them in. Pure computation, no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame_store.h"

namespace orvalt {

struct ChannelStatistics {
    int Records = 0;  // FrameCount; the other fields mean nothing when 0
    // Values left out of minimum, maximum and mean: a doubtful value is
    // counted as doubtful even when it is unusual too.
    int Doubtful = 0;
    int Unusual = 0;
    // Of the values kept; they mean nothing when every value was left out.
    double Minimum = 0.0;
    double Maximum = 0.0;
    double Mean = 0.0;
    // Every value that occurs, ascending, each once: what a status number
    // (channel 3) is summed up by, since its mean means nothing.
    std::vector<double> DistinctValues;
};

// A channel's values over records 1..FrameCount and their statistics,
// gathered in one pass for the chart.
struct ChannelSeries {
    int Channel = 0;
    std::vector<double> Values;  // record r's value at r - 1
    ChannelStatistics Statistics;
};

// channel must lie in 0..ChannelCount - 1. doubtful and unusual hold record
// r's channel mask at r - 1 (see StoreJudgement); a value marked in either is
// left out of minimum, maximum and mean, and a record beyond them counts as
// clean. Every value stays in Values, to be drawn.
ChannelSeries MakeChannelSeries(const FrameStore& store, int channel,
                                std::span<const std::uint32_t> doubtful = {},
                                std::span<const std::uint32_t> unusual = {});

// "minimum 4,81 V · maximum 6,81 V · mean 5,12 V": minimum and maximum as
// value texts, the mean rounded to two decimals, both with the given decimal
// separator, each followed by the channel's unit where it has one, then what
// was left out: "· 2 doubtful and 1 unusual left out"; "all values left out:
// 2 doubtful and 1 unusual" when nothing was kept. Channel 3 gives its
// distinct values instead: "values: 10, 101, 111". Empty when the store holds
// no records.
std::string ChannelStatisticsText(const ChannelSeries& series, std::string_view decimalSeparator);

// x rounded to two decimals, "12.50" with "." as separator; never "-0.00".
std::string TwoDecimalsText(double x, std::string_view decimalSeparator);

}  // namespace orvalt
