// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic behind the history window, free of widgets: which time
// format the axis shows for a span, how an archive envelope becomes line
// segments with gaps and doubt marks, and how zoom, pan and a pass turn into
// the visible time span. Times are UTC seconds.
#pragma once

#include <QString>
#include <cstdint>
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

// A QDateTime format that tells the ticks of a span apart without noise:
// dates for weeks, date and minute for days, minutes for hours, seconds below.
QString TimeAxisFormat(double spanSeconds);

struct PlotPoint {
    double Time = 0;  // UTC seconds
    double Value = 0;
};

// What the chart draws for one envelope: a line per run of columns with data
// (through each column's minimum and maximum, so one pixel column shows its
// whole range) and a mark on every column holding a doubtful value.
struct EnvelopePlot {
    std::vector<std::vector<PlotPoint>> Segments;
    std::vector<PlotPoint> Doubtful;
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
