// SPDX-License-Identifier: GPL-3.0-or-later
#include "history_plot.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvalt {

QString TimeAxisFormat(double spanSeconds) {
    constexpr double hour = 3600;
    constexpr double day = 24 * hour;
    if (spanSeconds > 20 * day) return QStringLiteral("dd.MM.yyyy");
    if (spanSeconds > 12 * hour) return QStringLiteral("dd.MM. HH:mm");
    if (spanSeconds > 20 * 60) return QStringLiteral("HH:mm");
    return QStringLiteral("HH:mm:ss");
}

EnvelopePlot PlotEnvelope(std::span<const EnvelopeColumn> columns, TimeSpan span, double maxGapSeconds) {
    EnvelopePlot plot;
    if (columns.empty()) return plot;
    const double width = span.Length() / static_cast<double>(columns.size());
    double lastTime = 0;
    bool emptySinceLast = false;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const EnvelopeColumn& column = columns[k];
        if (!column.HasData) {
            emptySinceLast = true;
            continue;
        }
        const double time = span.Since + (static_cast<double>(k) + 0.5) * width;
        const bool apart = emptySinceLast && time - lastTime > maxGapSeconds;
        if (!plot.HasData || apart) plot.Segments.emplace_back();
        std::vector<PlotPoint>& segment = plot.Segments.back();
        segment.push_back({time, column.Min});
        if (column.Max != column.Min) segment.push_back({time, column.Max});
        if (column.Doubtful) plot.Doubtful.push_back({time, (column.Min + column.Max) / 2});
        plot.Min = plot.HasData ? std::min(plot.Min, column.Min) : column.Min;
        plot.Max = plot.HasData ? std::max(plot.Max, column.Max) : column.Max;
        plot.HasData = true;
        lastTime = time;
        emptySinceLast = false;
    }
    return plot;
}

namespace {

TimeSpan AtLeastMinimum(double since, double until) {
    if (until - since >= MinimumSpanSeconds) return {since, until};
    const double middle = (since + until) / 2;
    return {middle - MinimumSpanSeconds / 2, middle + MinimumSpanSeconds / 2};
}

}  // namespace

ArchiveResult<std::optional<RecordExtent>> FindRecordExtent(const Archive& archive) {
    using Result = ArchiveResult<std::optional<RecordExtent>>;
    std::string error;
    // Whether a record lies at or after `time`: one seek on the time key.
    auto anyFrom = [&archive, &error](std::int64_t time) {
        auto cursor = archive.Records({time, std::nullopt});
        if (!cursor) {
            error = cursor.Error();
            return false;
        }
        const bool found = cursor->Next();
        if (!cursor->Error().empty()) error = cursor->Error();
        return found;
    };
    auto cursor = archive.Records();
    if (!cursor) return Result::Failure(cursor.Error());
    if (!cursor->Next()) {
        if (!cursor->Error().empty()) return Result::Failure(cursor->Error());
        return std::optional<RecordExtent>{};
    }
    const std::int64_t first = cursor->Record().Time;
    // The last time is the largest t with a record at or after it: double a
    // step until none follows, then halve the interval.
    std::int64_t found = first;
    std::int64_t step = 1;
    while (step < (std::int64_t{1} << 40) && anyFrom(found + step)) {
        found += step;
        step *= 2;
    }
    std::int64_t none = found + step;
    while (none - found > 1 && error.empty()) {
        const std::int64_t middle = found + (none - found) / 2;
        (anyFrom(middle) ? found : none) = middle;
    }
    if (!error.empty()) return Result::Failure(error);
    return std::optional<RecordExtent>{RecordExtent{first, found}};
}

TimeSpan WholeSpan(std::optional<RecordExtent> extent, double fallbackEnd) {
    if (!extent) return {fallbackEnd - 86400, fallbackEnd};
    const double first = static_cast<double>(extent->First);
    const double last = static_cast<double>(extent->Last);
    const double margin = (last - first) / 50;
    return AtLeastMinimum(first - margin, last + margin);
}

TimeSpan PassSpan(const Pass& pass) {
    const double margin = static_cast<double>(pass.End - pass.Start) / 10;
    return AtLeastMinimum(static_cast<double>(pass.Start) - margin, static_cast<double>(pass.End) + margin);
}

namespace {

TimeSpan Inside(TimeSpan view, TimeSpan whole) {
    if (view.Length() >= whole.Length()) return whole;
    if (view.Since < whole.Since) return {whole.Since, whole.Since + view.Length()};
    if (view.Until > whole.Until) return {whole.Until - view.Length(), whole.Until};
    return view;
}

}  // namespace

TimeSpan ZoomedSpan(TimeSpan view, double anchor, double factor, TimeSpan whole) {
    const double length = std::clamp(view.Length() * factor, MinimumSpanSeconds, whole.Length());
    const double before = (anchor - view.Since) / view.Length();
    const double since = anchor - before * length;
    return Inside({since, since + length}, whole);
}

TimeSpan PannedSpan(TimeSpan view, double seconds, TimeSpan whole) {
    return Inside({view.Since + seconds, view.Until + seconds}, whole);
}

}  // namespace orvalt
