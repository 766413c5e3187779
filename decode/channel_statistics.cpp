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

// Puts the unit after one space, and only when the channel has a unit: "4,81" with "V" gives "4,81
// V", and a channel with no unit keeps the bare number.
std::string WithUnit(std::string text, std::string_view unit) {
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// "2 doubtful and 1 unusual", leaving out a count of 0.
std::string LeftOutText(const ChannelStatistics& statistics) {
    // With both counts 0 the text stays empty, so callers use it only when something was left out.
    // With 2 and 0 it gives "2 doubtful".
    std::string text;
    if (statistics.Doubtful > 0) text = std::to_string(statistics.Doubtful) + " doubtful";
    if (statistics.Doubtful > 0 && statistics.Unusual > 0) text += " and ";
    if (statistics.Unusual > 0) text += std::to_string(statistics.Unusual) + " unusual";
    return text;
}

// record is 0-based here, the record number minus one. A record beyond the end of the span counts
// as unmarked, so the default empty spans mark nothing.
bool Marked(std::span<const std::uint32_t> masks, std::size_t record, int channel) {
    return record < masks.size() && ((masks[record] >> channel) & 1U) != 0;
}

}  // namespace

ChannelSeries MakeChannelSeries(const FrameStore& store, int channel, std::span<const std::uint32_t> doubtful,
                                std::span<const std::uint32_t> unusual) {
    ChannelSeries series;
    series.Channel = channel;
    ChannelStatistics& statistics = series.Statistics;
    // The clamp keeps a negative or oversized FrameCount from reading outside the store, and every
    // later loop runs over Records.
    statistics.Records = std::clamp<int>(store.FrameCount, 0, FrameStoreCapacity);
    if (statistics.Records == 0) return series;

    const auto index = static_cast<std::size_t>(channel);
    series.Values.reserve(static_cast<std::size_t>(statistics.Records));
    // store.Record counts from 1, so record r lands at Values[r - 1], the layout the masks use
    // too.
    for (int record = 1; record <= statistics.Records; ++record) {
        series.Values.push_back(store.Record(record).Values[index]);
    }
    double sum = 0.0;
    int kept = 0;
    for (std::size_t record = 0; record < series.Values.size(); ++record) {
        // The doubtful mask is tested first, so a value marked in both masks counts only as
        // doubtful. Doubtful plus Unusual therefore never exceeds Records.
        if (Marked(doubtful, record, channel)) {
            ++statistics.Doubtful;
            continue;
        }
        if (Marked(unusual, record, channel)) {
            ++statistics.Unusual;
            continue;
        }
        const double value = series.Values[record];
        // The first kept value seeds both minimum and maximum; otherwise the 0.0 defaults would
        // win over all-positive or all-negative data. Kept values 5 then 3 give minimum 3 and
        // maximum 5.
        statistics.Minimum = kept == 0 ? value : std::min(statistics.Minimum, value);
        statistics.Maximum = kept == 0 ? value : std::max(statistics.Maximum, value);
        sum += value;
        ++kept;
    }
    // Mean stays 0.0 when nothing was kept; the text checks that case before using it.
    if (kept > 0) statistics.Mean = sum / kept;

    // Every value goes in, left out or not. Sorting first lets unique drop the duplicates, which
    // are then adjacent: {111, 10, 111} becomes {10, 111}.
    std::vector<double> distinct = series.Values;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    statistics.DistinctValues = std::move(distinct);
    return series;
}

std::string TwoDecimalsText(double x, std::string_view decimalSeparator) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 2);
    // to_chars fails only when the fixed text would not fit in 64 characters, and then the value
    // text is used instead.
    if (error != std::errc{}) return ValueText(x, decimalSeparator);  // beyond any decoded value
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    // A small negative mean rounds to zero, which has no sign.
    if (digits.front() == '-' && digits.find_first_not_of("-0.") == std::string_view::npos) {
        digits.remove_prefix(1);
    }
    std::string text;
    for (const char c : digits) {
        // The separator may be longer than one byte, so each '.' is replaced by the whole string:
        // "12.50" with "," gives "12,50".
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

    // The status channel is summed up by its distinct values alone, with no minimum, maximum, mean
    // or left-out counts.
    if (channel == StatusChannel) {
        std::string text = "values: ";
        for (std::size_t i = 0; i < statistics.DistinctValues.size(); ++i) {
            if (i > 0) text += ", ";
            text += ValueText(statistics.DistinctValues[i], decimalSeparator);
        }
        return text;
    }
    const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel)].Unit;
    // A doubtful value is never also counted as unusual, so a sum that reaches Records means no
    // value was kept. Minimum, maximum and mean would then be meaningless.
    if (statistics.Doubtful + statistics.Unusual >= statistics.Records) {
        return "all values left out: " + LeftOutText(statistics);
    }
    std::string text = "minimum ";
    text += WithUnit(ValueText(statistics.Minimum, decimalSeparator), unit);
    text += PartSeparator;
    text += "maximum ";
    text += WithUnit(ValueText(statistics.Maximum, decimalSeparator), unit);
    text += PartSeparator;
    text += "mean ";
    text += WithUnit(TwoDecimalsText(statistics.Mean, decimalSeparator), unit);
    // The left-out part is added only when at least one value was left out.
    if (statistics.Doubtful + statistics.Unusual > 0) {
        text += PartSeparator;
        text += LeftOutText(statistics) + " left out";
    }
    return text;
}

}  // namespace orvalt
