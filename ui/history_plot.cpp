// SPDX-License-Identifier: GPL-3.0-or-later
#include "history_plot.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace orvalt {

namespace {

constexpr double Minute = 60;
constexpr double Hour = 60 * Minute;
constexpr double Day = 24 * Hour;
constexpr double Year = 365 * Day;
// 1970-01-05, the first Monday of the epoch: weeks start on Mondays (ISO 8601).
constexpr double FirstMonday = 4 * Day;
// Room between two labels and around them, beyond their text, in pixels:
// Qt Charts pads each label and cuts one with "..." where it has no room.
constexpr double LabelGap = 24;

constexpr TimeStep StepLadder[] = {
    {TimeUnit::Second, 1},  {TimeUnit::Second, 2},  {TimeUnit::Second, 5},  {TimeUnit::Second, 10},
    {TimeUnit::Second, 15}, {TimeUnit::Second, 30}, {TimeUnit::Minute, 1},  {TimeUnit::Minute, 2},
    {TimeUnit::Minute, 5},  {TimeUnit::Minute, 10}, {TimeUnit::Minute, 15}, {TimeUnit::Minute, 30},
    {TimeUnit::Hour, 1},    {TimeUnit::Hour, 2},    {TimeUnit::Hour, 3},    {TimeUnit::Hour, 6},
    {TimeUnit::Hour, 12},   {TimeUnit::Day, 1},     {TimeUnit::Day, 2},     {TimeUnit::Week, 1},
    {TimeUnit::Month, 1},   {TimeUnit::Month, 2},   {TimeUnit::Month, 3},   {TimeUnit::Month, 6},
    {TimeUnit::Year, 1},    {TimeUnit::Year, 2},    {TimeUnit::Year, 5},    {TimeUnit::Year, 10},
    {TimeUnit::Year, 20},   {TimeUnit::Year, 50},   {TimeUnit::Year, 100},  {TimeUnit::Year, 200},
    {TimeUnit::Year, 500},  {TimeUnit::Year, 1000},
};

// The length of a step that has one; 0 for months and years.
double FixedSeconds(TimeStep step) {
    switch (step.Unit) {
        case TimeUnit::Second:
            return step.Count;
        case TimeUnit::Minute:
            return step.Count * Minute;
        case TimeUnit::Hour:
            return step.Count * Hour;
        case TimeUnit::Day:
            return step.Count * Day;
        case TimeUnit::Week:
            return step.Count * 7 * Day;
        case TimeUnit::Month:
        case TimeUnit::Year:
            break;
    }
    return 0;
}

double Seconds(std::chrono::sys_days day) {
    return static_cast<double>(day.time_since_epoch().count()) * Day;
}

// The times of `step` in [since, until]; no more than limit + 1 of them, as
// the caller only asks whether they are too many.
std::vector<double> TickTimes(TimeStep step, double since, double until, std::size_t limit) {
    std::vector<double> times;
    if (const double length = FixedSeconds(step); length > 0) {
        const double anchor = step.Unit == TimeUnit::Week ? FirstMonday : 0;
        for (double t = anchor + std::ceil((since - anchor) / length) * length;
             t <= until && times.size() <= limit; t += length)
            times.push_back(t);
        return times;
    }
    // Months counted from year 0, so a step of 3 starts quarters, 6 half-years;
    // years at multiples of their count.
    using namespace std::chrono;
    // Clamped to the years std::chrono counts; a time beyond them was never received.
    constexpr double dayLimit = 11'000'000;
    const year_month_day first{
        sys_days{days{static_cast<int>(std::clamp(std::floor(since / Day), -dayLimit, dayLimit))}}};
    const int months = step.Unit == TimeUnit::Month ? step.Count : 12 * step.Count;
    long long index = static_cast<long long>(static_cast<int>(first.year())) * 12 +
                      static_cast<long long>(static_cast<unsigned>(first.month())) - 1;
    index -= ((index % months) + months) % months;
    for (; times.size() <= limit; index += months) {
        const long long y = index >= 0 ? index / 12 : -((-index + 11) / 12);
        if (y > static_cast<int>(year::max())) break;
        const year_month_day start{year{static_cast<int>(y)},
                                   month{static_cast<unsigned>(index - y * 12 + 1)}, day{1}};
        const double t = Seconds(sys_days{start});
        if (t > until) break;
        if (t >= since) times.push_back(t);
    }
    return times;
}

// What a label holds, so that labels of one view are unique and no longer
// than the step needs.
struct LabelParts {
    bool Time = false;     // of day
    bool Seconds = false;  // with seconds
    bool Date = false;     // month and day
    bool Year = false;
};

LabelParts PartsFor(TimeStep step, double span) {
    LabelParts parts;
    switch (step.Unit) {
        case TimeUnit::Second:
        case TimeUnit::Minute:
        case TimeUnit::Hour:
            parts.Time = true;
            parts.Seconds = step.Unit == TimeUnit::Second;
            // A time of day repeats after a day; so does "May 2" after a year.
            parts.Date = span >= Day;
            parts.Year = span >= Year;
            break;
        case TimeUnit::Day:
        case TimeUnit::Week:
            parts.Date = true;
            parts.Year = span >= Year;
            break;
        case TimeUnit::Month:
            parts.Date = true;
            parts.Year = true;
            break;
        case TimeUnit::Year:
            parts.Year = true;
            break;
    }
    return parts;
}

QString LabelFormat(TimeStep step, LabelParts parts) {
    if (step.Unit == TimeUnit::Month) return QStringLiteral("MMM yyyy");
    if (step.Unit == TimeUnit::Year) return QStringLiteral("yyyy");
    QStringList format;
    if (parts.Date) format << QStringLiteral("MMM d");
    if (parts.Date && parts.Year) format << QStringLiteral("yyyy");
    if (parts.Time) format << (parts.Seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    return format.join(QLatin1Char(' '));
}

QDateTime UtcTime(double seconds) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)), Qt::UTC);
}

// Month names in English, as every other text of the program.
QString UtcText(double seconds, const QString& format) {
    return QLocale::c().toString(UtcTime(seconds), format);
}

// "UTC" and the part of the date the labels leave out, over the whole view.
QString AxisTitle(TimeSpan view, LabelParts parts) {
    QString format;
    if (parts.Time && !parts.Date)
        format = QStringLiteral("yyyy-MM-dd");
    else if (parts.Date && !parts.Year)
        format = QStringLiteral("yyyy");
    if (format.isEmpty()) return QStringLiteral("UTC");
    const QString since = UtcText(view.Since, format);
    const QString until = UtcText(view.Until, format);
    return since == until ? QStringLiteral("UTC, %1").arg(since)
                          : QStringLiteral("UTC, %1 \u2013 %2").arg(since, until);
}

}  // namespace

TimeTicks MakeTimeTicks(TimeSpan view, double plotWidth, const TextWidth& textWidth) {
    // A wide example, two-digit day and all, stands for every label of a format.
    const double example =
        static_cast<double>(QDateTime(QDate(2000, 9, 28), QTime(20, 58, 58), Qt::UTC).toSecsSinceEpoch());
    TimeTicks ticks;
    for (const TimeStep step : StepLadder) {
        const LabelParts parts = PartsFor(step, view.Length());
        const QString format = LabelFormat(step, parts);
        const double room = plotWidth / (textWidth(UtcText(example, format)) + LabelGap);
        // Qt Charts gives each label an equal share of the axis, one share more
        // than there are ticks.
        const auto limit = static_cast<std::size_t>(std::max(room - 1, 0.0));
        const std::vector<double> times = TickTimes(step, view.Since, view.Until, limit);
        ticks.Step = step;
        if (times.size() > limit && step != std::end(StepLadder)[-1]) continue;
        for (const double t : times) ticks.Ticks.push_back({t, UtcText(t, format)});
        ticks.Title = AxisTitle(view, parts);
        break;
    }
    return ticks;
}

ValueScale MakeValueScale(double low, double high, double resolution, int maxTicks) {
    if (!std::isfinite(low) || !std::isfinite(high) || !(resolution > 0)) {
        low = 0;
        high = 1;
        resolution = 1;
    }
    if (high < low) std::swap(low, high);
    // Values that are never negative (counts, currents) keep the axis at zero or above.
    const double floor = low >= 0 ? 0 : -std::numeric_limits<double>::infinity();
    // A flat line gets a band of its resolution either side.
    if (high - low < resolution / 2) {
        low -= resolution;
        high += resolution;
    }
    // The line stays off the plot's edge.
    const double margin = (high - low) / 20;
    low = std::max(low - margin, floor);
    high += margin;
    maxTicks = std::max(maxTicks, 2);
    // Quotients of decimal fractions miss whole numbers by a little.
    constexpr double slack = 1e-9;
    for (int exponent = static_cast<int>(std::floor(std::log10(resolution) + slack)); exponent < 308;
         ++exponent) {
        for (const double mantissa : {1.0, 2.0, 5.0}) {
            const double step = mantissa * std::pow(10.0, exponent);
            if (step < resolution * (1 - slack)) continue;
            // Ticks counted in steps from zero: each value is a product, never a sum
            // that drifts, and zero is "0", never "-0".
            const auto first = static_cast<long long>(std::floor(low / step + slack));
            const auto last = static_cast<long long>(std::ceil(high / step - slack));
            if (last - first + 1 > maxTicks) continue;
            const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + slack)));
            ValueScale scale{static_cast<double>(first) * step, static_cast<double>(last) * step, step, {}};
            for (long long k = first; k <= last; ++k) {
                const double value = static_cast<double>(k) * step;
                scale.Ticks.push_back({value, QString::number(value, 'f', decimals)});
            }
            return scale;
        }
    }
    return {low, high, high - low, {}};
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
        if (column.Unusual) plot.Unusual.push_back({time, (column.Min + column.Max) / 2});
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
