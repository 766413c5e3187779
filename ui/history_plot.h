// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic behind the history window, free of widgets: where the axes
// put their ticks and what the labels say, how an archive envelope becomes
// line segments with gaps and doubt marks, and how zoom, pan and a pass turn
// into the visible time span. Times are UTC seconds.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "archive.h"

namespace orvalt {

// A visible stretch of time, UTC seconds, Since < Until.
struct TimeSpan {
    double Since = 0;
    double Until = 0;

    double Length() const { return Until - Since; }
    bool operator==(const TimeSpan&) const = default;
};

// The narrowest span zooming reaches; a few records still show in it.
inline constexpr double MinimumSpanSeconds = 60;

// The distance between two time ticks: Count of a Unit. Seconds to weeks
// have one length; months and years follow the calendar.
enum class TimeUnit { Second, Minute, Hour, Day, Week, Month, Year };
struct TimeStep {
    TimeUnit Unit = TimeUnit::Second;
    int Count = 1;
    bool operator==(const TimeStep&) const = default;
};

// A labelled tick of an axis. The window draws both axes' ticks itself, as
// Qt's own placement adds up its step and so lands beside round values
// ("-0.00", a last tick missing) and has no calendar.
struct AxisTick {
    double Value = 0;
    QString Label;
};

struct TimeTicks {
    TimeStep Step;
    std::vector<AxisTick> Ticks;  // UTC seconds in order, each label unique
    // "UTC, 2024-05-01": the axis title, with the date or year the labels leave out.
    QString Title;
};

// The width of a label's text in pixels, as the axis draws it.
using TextWidth = std::function<double(const QString&)>;

// Ticks on round UTC times inside `view`: whole seconds, minutes, hours,
// midnights, Mondays, firsts of months or new years, at the finest step of
// a fixed ladder (1 s, 2 s, 5 s ... 1 week, 1 month ... 1000 years) whose
// labels still stand side by side in plotWidth pixels. Labels are UTC and
// say no more than the step needs ("10:05", "May 2 06:00", "May 2",
// "Jun 2024", "2024").
TimeTicks MakeTimeTicks(TimeSpan view, double plotWidth, const TextWidth& textWidth);

// The value axis of a channel: its range, from tick to tick, and ticks at
// multiples of Step labelled with as many decimals as Step has: none for a
// count ("400", not "400.0").
struct ValueScale {
    double Min = 0;
    double Max = 1;
    double Step = 1;
    std::vector<AxisTick> Ticks;  // from Min to Max
};

// A range around [low, high] with a small margin, not below zero when low is
// not, ticked at a 1-2-5 step no finer than `resolution` (1 for a count, 0.01
// for hundredths of a volt), with at most maxTicks ticks.
ValueScale MakeValueScale(double low, double high, double resolution, int maxTicks);

struct PlotPoint {
    double Time = 0;  // UTC seconds
    double Value = 0;
};

// What the chart draws for one envelope: a line per run of columns with data
// (through each column's minimum and maximum, so one pixel column shows its
// whole range), a mark on every column holding a doubtful value and one on
// every column holding an unusual one.
struct EnvelopePlot {
    std::vector<std::vector<PlotPoint>> Segments;
    std::vector<PlotPoint> Doubtful;
    std::vector<PlotPoint> Unusual;
    bool HasData = false;
    double Min = 0;  // over all columns with data
    double Max = 0;
};

// Columns are equal slices of `span`, each placed at its middle. Two runs of
// data stay apart when empty columns lie between them and their distance is
// more than maxGapSeconds: the line never crosses the time between passes,
// yet records of one pass seen closer than their spacing stay joined.
EnvelopePlot PlotEnvelope(std::span<const EnvelopeColumn> columns, TimeSpan span, double maxGapSeconds);

// The times of the first and the last archived record, UTC seconds.
struct RecordExtent {
    std::int64_t First = 0;
    std::int64_t Last = 0;
};

// Found with a few index look-ups instead of a pass over every record, so
// the chart can be drawn before the passes are listed. Empty for an empty
// archive.
ArchiveResult<std::optional<RecordExtent>> FindRecordExtent(const Archive& archive);

// The whole history: first to last record with a small margin, at least
// MinimumSpanSeconds; a day ending at `fallbackEnd` without records.
TimeSpan WholeSpan(std::optional<RecordExtent> extent, double fallbackEnd);

// One pass with a margin of a tenth of its length on each side.
TimeSpan PassSpan(const Pass& pass);

// `view` scaled by `factor` (< 1 zooms in) around `anchor`, which keeps its
// place on screen; never narrower than MinimumSpanSeconds nor wider than `whole`,
// and kept inside `whole`.
TimeSpan ZoomedSpan(TimeSpan view, double anchor, double factor, TimeSpan whole);

// `view` moved by `seconds`, stopped at the ends of `whole`.
TimeSpan PannedSpan(TimeSpan view, double seconds, TimeSpan whole);

}  // namespace orvalt
