// SPDX-License-Identifier: GPL-3.0-or-later
#include "plausibility_use.h"

namespace orvalt::session {

namespace {

// Records from since to beforeUtc, or nullopt when the archive cannot count them.
std::optional<std::uint64_t> CountFrom(const Archive& archive, std::int64_t since, std::int64_t beforeUtc) {
    const ArchiveResult<std::uint64_t> count = archive.Count({since, beforeUtc});
    if (!count) return std::nullopt;
    return count.Value();
}

}  // namespace

ChannelRanges RecentChannelRanges(const Archive& archive, std::int64_t beforeUtc) {
    constexpr auto depth = static_cast<std::uint64_t>(HistoryDepth);
    std::int64_t since = beforeUtc - RecentHistorySeconds;
    const std::optional<std::uint64_t> all = CountFrom(archive, since, beforeUtc);
    if (!all) return {};
    if (*all > depth) {
        // The earliest start that leaves no more than the history keeps, found
        // by halving: records that share a second (an add's own time) cannot
        // make the read longer.
        std::int64_t low = since;       // more than depth from here on
        std::int64_t high = beforeUtc;  // at most depth from here on
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            const std::optional<std::uint64_t> count = CountFrom(archive, middle, beforeUtc);
            if (!count) return {};
            (*count > depth ? low : high) = middle;
        }
        since = high;
    }
    ArchiveResult<RecordCursor> cursor = archive.Records({since, beforeUtc});
    if (!cursor) return {};
    ChannelHistory history;
    while (cursor->Next()) history.Take(cursor->Record().Values, cursor->Record().DoubtMask);
    if (!cursor->Error().empty()) return {};
    return history.Ranges();
}

}  // namespace orvalt::session
