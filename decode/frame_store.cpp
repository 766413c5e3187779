// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_store.h"

#include <algorithm>
#include <array>

#include "record_line.h"

namespace orvalt {

namespace {

void UpperCaseInto(std::string_view piece, std::string& line) {
    line.assign(piece);
    for (char& c : line) c = UpperCaseChar(c);
}

}  // namespace

IngestResult IngestTelemetryText(std::string_view text, FrameStore& store) {
    IngestResult result;
    store.FrameCount = 0;
    if (text.empty()) return result;  // no pieces at all, so CurrentLine stays

    constexpr std::string_view lineBreak = "\r\n";
    ReceptionTimeTracker clock;
    FrameRecord* previousRecord = nullptr;  // the record on the piece just before
    std::string_view piece;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(lineBreak, start);
        const bool last = end == std::string_view::npos;
        piece = text.substr(start, last ? std::string_view::npos : end - start);

        const TrackedLine tracked = clock.Feed(piece);
        const std::size_t headerEnd = RecordHeaderEnd(piece);
        FrameRecord* record = nullptr;
        if (headerEnd != std::string_view::npos) {
            // The store holds the first 100 records; later ones are only counted.
            if (store.FrameCount < FrameStoreCapacity) {
                ++store.FrameCount;
                record = &store.Record(store.FrameCount);
                UpperCaseInto(piece, record->RawLine);
                record->Values = DecodeRecordValues(record->RawLine, headerEnd);
                record->Time = tracked.Time;
                record->DoubtLine.clear();
            } else {
                ++result.IgnoredRecords;
            }
        } else if (previousRecord != nullptr && IsDoubtLine(piece)) {
            previousRecord->DoubtLine.assign(piece);
        } else if (tracked.LineKind == TrackedLine::Kind::TimeStamp) {
            // A time line tells when the records below it came; no loss.
        } else if (tracked.LineKind == TrackedLine::Kind::Record) {
            ++result.HeaderAfterTextLines;
            ++result.StampedRecordLines;
        } else if (HoldsHeaderAfterText(piece)) {
            ++result.HeaderAfterTextLines;
        } else if (!IsBlankText(piece)) {
            ++result.PassedOverLines;
        }
        previousRecord = record;
        if (last) break;
        start = end + lineBreak.size();
    }
    NormaliseLineInto(piece, store.CurrentLine);
    result.FrameCount = store.FrameCount;
    return result;
}

}  // namespace orvalt
