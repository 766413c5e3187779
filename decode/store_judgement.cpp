// SPDX-License-Identifier: GPL-3.0-or-later
#include "store_judgement.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

#include "diagnostics.h"
#include "record_line.h"
#include "utf8.h"

namespace orvalt {

namespace {

// Counter positions 11 to 13, 0-based.
constexpr std::size_t CounterStart = 10;

// Seconds between two reception times, or nullopt when one is unknown or
// only one has a date. Times without a date may lie either side of midnight.
std::optional<std::int64_t> Apart(const std::optional<ReceptionTime>& a,
                                  const std::optional<ReceptionTime>& b) {
    // A dated time and an undated one cannot be compared, so they give nullopt.
    if (!a || !b || a->HasDate() != b->HasDate()) return std::nullopt;
    if (a->HasDate()) {
        const std::int64_t d = b->UtcSeconds() - a->UtcSeconds();
        return d < 0 ? -d : d;
    }
    // The difference is brought into 0..SecondsPerDay-1, then the shorter way round the clock is
    // taken. With a day of 86400 seconds, 23:59:00 (86340) to 00:01:00 (60) gives -86280, then
    // 120, then min(120, 86280) = 120.
    const std::int64_t d =
        ((b->SecondsOfDay() - a->SecondsOfDay()) % SecondsPerDay + SecondsPerDay) % SecondsPerDay;
    return std::min(d, SecondsPerDay - d);
}

}  // namespace

std::vector<int> PassStarts(const FrameStore& store) {
    std::vector<int> starts;
    // The clamp keeps a negative or oversized FrameCount from reading records outside the store.
    const int count = std::clamp<int>(store.FrameCount, 0, FrameStoreCapacity);
    for (int record = 1; record <= count; ++record) {
        const std::optional<std::int64_t> apart =
            record == 1 ? std::nullopt : Apart(store.Record(record - 1).Time, store.Record(record).Time);
        // The gap must exceed PassGapSeconds, so records 600 s apart stay in one pass and 601 s
        // starts a new one. When either time is unknown, Apart gives nullopt and no pass starts.
        if (record == 1 || (apart && *apart > PassGapSeconds)) starts.push_back(record);
    }
    return starts;
}

CounterReading ReadCounter(std::string_view rawLine, std::span<const std::uint8_t> doubts,
                           std::optional<std::int64_t> utc) {
    CounterReading reading;
    const std::string line = NormaliseLine(rawLine);
    const std::string_view counter = CharacterSpan(line, CounterStart, reading.Characters.size());
    std::size_t k = 0;
    // k counts character positions and i counts bytes. CharacterSpan measured the span with the
    // same CharacterBytes, so k stays below Characters.size(). A multi-byte character takes one
    // slot as NonAsciiPosition.
    for (std::size_t i = 0; i < counter.size(); ++k) {
        const std::size_t bytes = CharacterBytes(counter, i);
        reading.Characters[k] = bytes == 1 ? counter[i] : NonAsciiPosition;
        i += bytes;
    }
    // Positions past the end of doubts, or all of them when doubts is empty, count as sure. A
    // doubt at 0-based position 11 sets bit 1.
    for (std::size_t c = 0; c < reading.Characters.size() && CounterStart + c < doubts.size(); ++c) {
        if (doubts[CounterStart + c] != NoDoubt) reading.Doubts |= static_cast<std::uint8_t>(1U << c);
    }
    reading.Utc = utc;
    return reading;
}

CounterReading ReadCounter(const FrameRecord& record) {
    CharacterDoubts doubts{};
    doubts.fill(NoDoubt);
    // Without a doubt line, every counter character stays NoDoubt.
    if (!record.DoubtLine.empty()) doubts = CopyCharacterDoubts(record.RawLine, record.DoubtLine);
    std::optional<std::int64_t> utc;
    // Utc holds UTC seconds for a dated time and seconds of day for an undated one.
    if (record.Time) utc = record.Time->HasDate() ? record.Time->UtcSeconds() : record.Time->SecondsOfDay();
    return ReadCounter(record.RawLine, doubts, utc);
}

std::uint32_t RecordDoubtMask(const FrameRecord& record) {
    if (record.RawLine.empty()) return 0;  // never filled: no line to doubt
    // The line's own doubts (stray characters, cut short) are joined with the copy's doubt digits.
    std::uint32_t mask = TextDoubtMask(record.RawLine, RecordHeaderEnd(record.RawLine));
    if (!record.DoubtLine.empty())
        mask |= CharacterDoubtMask(CopyCharacterDoubts(record.RawLine, record.DoubtLine));
    return mask;
}

StoreJudgement JudgeStore(const FrameStore& store, const ChannelRanges* ranges) {
    StoreJudgement judgement;
    if (ranges != nullptr) judgement.Ranges = *ranges;
    const int count = std::clamp<int>(store.FrameCount, 0, FrameStoreCapacity);
    const auto size = static_cast<std::size_t>(count);
    judgement.Doubtful.reserve(size);
    judgement.Unusual.reserve(size);
    judgement.Counters.reserve(size);
    for (int record = 1; record <= count; ++record) {
        const FrameRecord& frame = store.Record(record);
        const std::uint32_t doubtful = RecordDoubtMask(frame);
        judgement.Doubtful.push_back(doubtful);
        // Doubtful channels are masked out here, so no channel is both doubtful and unusual.
        judgement.Unusual.push_back(UnusualMask(frame.Values, &judgement.Ranges) & ~doubtful);
        judgement.Counters.push_back(ReadCounter(frame));
    }

    std::vector<int> starts = PassStarts(store);
    // The sentinel count + 1 closes the last pass. Starts {1, 5} with count 8 give passes 1..4 and
    // 5..8. An empty store gives {1} and no pass.
    starts.push_back(count + 1);
    judgement.CounterVerdicts.reserve(size);
    for (std::size_t pass = 0; pass + 1 < starts.size(); ++pass) {
        const auto first = static_cast<std::size_t>(starts[pass] - 1);
        const auto length = static_cast<std::size_t>(starts[pass + 1] - starts[pass]);
        // Each pass is judged on its own, so a counter run never spans a gap between passes.
        const std::vector<CounterVerdict> verdicts =
            AssessCounterRun(std::span<const CounterReading>(judgement.Counters).subspan(first, length));
        judgement.CounterVerdicts.insert(judgement.CounterVerdicts.end(), verdicts.begin(), verdicts.end());
    }
    for (std::size_t k = 0; k < size; ++k) {
        if (judgement.CounterVerdicts[k].BreaksRun && (judgement.Doubtful[k] & 1U) == 0)
            judgement.Unusual[k] |= 1U;
    }
    return judgement;
}

}  // namespace orvalt
