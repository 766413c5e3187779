// SPDX-License-Identifier: GPL-3.0-or-later
// The window's judgement of the records its store holds: which values are
// doubtful, which are unusual, and the frame counter's run through each pass
// of the box. Made once per ingest and taken by the grid and the statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "frame_store.h"
#include "plausibility.h"

namespace orvalt {

// Records that lie further apart than this belong to different passes: a
// pass lasts some 10 to 20 minutes, the next comes about 90 minutes later.
inline constexpr std::int64_t PassGapSeconds = 600;

struct StoreJudgement {
    ChannelRanges Ranges{};  // the usual ranges judged by; none without history
    // Record r's at r - 1, for records 1..FrameCount; bit c for channel c.
    std::vector<std::uint32_t> Doubtful;
    // Unusual and not doubtful (UnusualMask); bit 0 also for a firm counter
    // that breaks its pass's run.
    std::vector<std::uint32_t> Unusual;
    std::vector<CounterReading> Counters;
    std::vector<CounterVerdict> CounterVerdicts;
};

// The 1-based numbers of the records that start a pass, ascending: record 1,
// and every record more than PassGapSeconds from the one before when both
// carry a time. A text without times is one pass. Empty for an empty store.
std::vector<int> PassStarts(const FrameStore& store);

// Channel 0's characters, the copy's doubts about them and the time.
CounterReading ReadCounter(const FrameRecord& record);
// The same for a record line and the doubt digits of its normalised record's
// characters (NoDoubt where sure; may be empty), at a time when known.
CounterReading ReadCounter(std::string_view rawLine, std::span<const std::uint8_t> doubts,
                           std::optional<std::int64_t> utc);

// The channels of a record that the window shows red.
std::uint32_t RecordDoubtMask(const FrameRecord& record);

// Judges records 1..FrameCount; ranges may be nullptr (no history).
StoreJudgement JudgeStore(const FrameStore& store, const ChannelRanges* ranges = nullptr);

}  // namespace orvalt
