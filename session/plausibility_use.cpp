// SPDX-License-Identifier: GPL-3.0-or-later
#include "plausibility_use.h"

#include <optional>

namespace orvalt::session {

namespace {

// Records in the range, or nullopt when the archive cannot count them.
std::optional<std::uint64_t> CountIn(const Archive& archive, const TimeRange& range) {
    const ArchiveResult<std::uint64_t> count = archive.Count(range);
    if (!count) return std::nullopt;
    return count.Value();
}

// Feeds at most `most` records of the range to the history, in time order;
// false when the archive cannot be read.
bool Feed(const Archive& archive, const TimeRange& range, std::uint64_t most, ChannelHistory& history) {
    ArchiveResult<RecordCursor> cursor = archive.Records(range);
    if (!cursor) return false;
    for (std::uint64_t read = 0; read < most && cursor->Next(); ++read)
        history.Take(cursor->Record().Values, cursor->Record().DoubtMask);
    return cursor->Error().empty();
}

}  // namespace

ChannelRanges RecentChannelRanges(const Archive& archive, std::int64_t beforeUtc) {
    constexpr auto depth = static_cast<std::uint64_t>(HistoryDepth);
    // The weeks before the latest record, not before the clock: an archive
    // not added to for a while still knows its channels.
    const ArchiveResult<std::optional<std::int64_t>> latest = archive.Latest({std::nullopt, beforeUtc});
    if (!latest || !latest.Value()) return {};
    beforeUtc = *latest.Value();
    const std::int64_t since = beforeUtc - RecentHistorySeconds;
    const std::optional<std::uint64_t> all = CountIn(archive, {since, beforeUtc});
    if (!all) return {};
    ChannelHistory history;
    if (*all <= depth) {
        if (!Feed(archive, {since, beforeUtc}, depth, history)) return {};
        return history.Ranges();
    }
    // The earliest start that leaves at most what the history keeps, found
    // by halving, so no more records are read than it keeps.
    std::int64_t low = since;       // more than depth from here on
    std::int64_t high = beforeUtc;  // at most depth from here on
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::optional<std::uint64_t> count = CountIn(archive, {middle, beforeUtc});
        if (!count) return {};
        (*count > depth ? low : high) = middle;
    }
    const std::optional<std::uint64_t> fromHigh = CountIn(archive, {high, beforeUtc});
    if (!fromHigh) return {};
    // The second before holds more than fit: records added without a time of
    // their own share the second of their add. As many as fit come first.
    if (!Feed(archive, {low, low}, depth - *fromHigh, history)) return {};
    if (!Feed(archive, {high, beforeUtc}, depth, history)) return {};
    return history.Ranges();
}

}  // namespace orvalt::session
