// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the window shows about one stored record, computed once from
// the store: the 30 value texts with their doubt marks and tooltips, the raw
// line and the quality line. The grid, the quality line and the report all
// take this one value, so the report holds exactly what the window shows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "frame_format.h"
#include "frame_store.h"
#include "store_judgement.h"

namespace orvalt {

struct ShownRecord {
    int Number = 0;  // the record shown, 1..FrameCount; 0 when none is
    std::array<std::string, ChannelCount> BoxTexts;
    std::array<bool, ChannelCount> Doubtful{};
    std::array<std::string, ChannelCount> Tooltips;  // empty for a clean value
    // Not doubtful, but outside what its group can hold or the channel's
    // usual range, or a counter that breaks its pass's run; with the reason.
    std::array<bool, ChannelCount> Unusual{};
    std::array<std::string, ChannelCount> UnusualTooltips;
    // Channel 0 copied with doubtful characters, and the counter its
    // neighbours' run proves; its tooltip starts with how it was found.
    std::optional<int> InferredCounter;
    // Channel 0 contradicts its neighbours' run, doubtful or not.
    bool CounterBreaksRun = false;
    std::string RawLine;
    std::string QualityLine;
};

// The record `number` of the store as the window shows it after an ingest
// that gave `ingest`; number 0 (or one outside 1..FrameCount) shows none,
// with empty texts. stampsMoved: the text is what putting time stamps on
// lines of their own left; timeNote: where the text's times came from, when
// not from its own stamps (see QualityLine); judgement: what JudgeStore
// made of the store, without which nothing is unusual or inferred.
ShownRecord MakeShownRecord(const FrameStore& store, int number, std::string_view decimalSeparator,
                            const IngestResult& ingest, bool stampsMoved = false,
                            std::string_view timeNote = {}, const StoreJudgement* judgement = nullptr);

}  // namespace orvalt
