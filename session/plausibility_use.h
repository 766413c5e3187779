// SPDX-License-Identifier: GPL-3.0-or-later
// The history the window judges values by: the usual ranges of the channels
// over the archive's most recent records.
#pragma once

#include <cstdint>

#include "archive.h"
#include "plausibility.h"
#include "reception_time.h"

namespace orvalt::session {

// The usual ranges from the archive's records of the RecentHistorySeconds up
// to its latest record no later than beforeUtc, at most the HistoryDepth latest of them, so the read takes a
// bounded time however full the archive is. No ranges (all empty) when the
// archive cannot be read: values are then judged by their groups alone.
ChannelRanges RecentChannelRanges(const Archive& archive, std::int64_t beforeUtc);

}  // namespace orvalt::session
