// SPDX-License-Identifier: GPL-3.0-or-later
// The frame store and the ingest that fills it from the input box's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame_format.h"
#include "reception_time.h"

namespace orvalt {

struct FrameRecord {
    ChannelValues Values{};
    std::string RawLine;  // the line as pasted, upper-cased, blanks kept
    // When it was received, from the time stamps of the text; none if unknown.
    std::optional<ReceptionTime> Time;
    // A copy from sound marks the characters it was unsure of on a line of
    // its own below the record ("~", then blanks and confidence digits under
    // those characters); that line as written, or empty.
    std::string DoubtLine;
};

inline constexpr int FrameStoreCapacity = 100;

// Records are numbered 1 to 100. Never cleared: an ingest overwrites records
// 1..FrameCount and leaves the rest as earlier ingests left them.
struct FrameStore {
    std::array<FrameRecord, FrameStoreCapacity> Records{};
    std::int16_t FrameCount = 0;
    std::string CurrentLine;  // normalised form of the last piece examined

    // n must lie in 1..FrameStoreCapacity.
    const FrameRecord& Record(int n) const { return Records[static_cast<std::size_t>(n - 1)]; }
    FrameRecord& Record(int n) { return Records[static_cast<std::size_t>(n - 1)]; }
};

struct IngestResult {
    std::int16_t FrameCount = 0;
    // Matching lines after the 100th, which the store cannot hold.
    std::size_t IgnoredRecords = 0;
    // Lines without the header that hold more than blanks: what the operator
    // may have meant as records but that were not recognised.
    std::size_t PassedOverLines = 0;
    // Lines passed over that hold the header after other text (a time
    // stamp, a stray letter): records the operator surely meant.
    std::size_t HeaderAfterTextLines = 0;
    // Of those, the ones whose header follows a time stamp, as in many
    // decoder logs.
    std::size_t StampedRecordLines = 0;
};

// Cuts the text at CR LF pairs and stores every piece that carries the header.
IngestResult IngestTelemetryText(std::string_view text, FrameStore& store);

}  // namespace orvalt
