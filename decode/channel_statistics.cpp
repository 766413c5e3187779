// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "frame_format.h"
#include "frame_view.h"

namespace orvalt {

namespace {

// U+00B7 MIDDLE DOT in UTF-8, as between the parts of the quality line.
constexpr std::string_view PartSeparator = " \xC2\xB7 ";

std::string WithUnit(std::string text, std::string_view unit) {
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

}  // namespace

ChannelSeries MakeChannelSeries(const FrameStore& store, int channel) {
    ChannelSeries series;
    series.Channel = channel;
    ChannelStatistics& statistics = series.Statistics;
    statistics.Records = std::clamp<int>(store.FrameCount, 0, FrameStoreCapacity);
    if (statistics.Records == 0) return series;

    const auto index = static_cast<std::size_t>(channel);
    series.Values.reserve(static_cast<std::size_t>(statistics.Records));
    for (int record = 1; record <= statistics.Records; ++record) {
        series.Values.push_back(store.Record(record).Values[index]);
    }
    const auto [lowest, highest] = std::minmax_element(series.Values.begin(), series.Values.end());
    statistics.Minimum = *lowest;
    statistics.Maximum = *highest;
    double sum = 0.0;
    for (const double value : series.Values) sum += value;
    statistics.Mean = sum / static_cast<double>(series.Values.size());

    std::vector<double> distinct = series.Values;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    statistics.DistinctValues = std::move(distinct);
    return series;
}

std::string TwoDecimalsText(double x, std::string_view decimalSeparator) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 2);
    if (error != std::errc{}) return ValueText(x, decimalSeparator);  // beyond any decoded value
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    // A small negative mean rounds to zero, which has no sign.
    if (digits.front() == '-' && digits.find_first_not_of("-0.") == std::string_view::npos) {
        digits.remove_prefix(1);
    }
    std::string text;
    for (const char c : digits) {
        if (c == '.') {
            text += decimalSeparator;
        } else {
            text += c;
        }
    }
    return text;
}

std::string ChannelStatisticsText(const ChannelSeries& series, std::string_view decimalSeparator) {
    const ChannelStatistics& statistics = series.Statistics;
    const int channel = series.Channel;
    if (statistics.Records == 0) return {};

    if (channel == StatusChannel) {
        std::string text = "values: ";
        for (std::size_t i = 0; i < statistics.DistinctValues.size(); ++i) {
            if (i > 0) text += ", ";
            text += ValueText(statistics.DistinctValues[i], decimalSeparator);
        }
        return text;
    }
    const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel)].Unit;
    std::string text = "minimum ";
    text += WithUnit(ValueText(statistics.Minimum, decimalSeparator), unit);
    text += PartSeparator;
    text += "maximum ";
    text += WithUnit(ValueText(statistics.Maximum, decimalSeparator), unit);
    text += PartSeparator;
    text += "mean ";
    text += WithUnit(TwoDecimalsText(statistics.Mean, decimalSeparator), unit);
    return text;
}

}  // namespace orvalt
