// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_store.h"

#include <algorithm>
#include <array>

#include "record_line.h"

namespace orvalt {

namespace {

// NormaliseLine into an existing string, reusing its capacity.
void NormaliseInto(std::string_view piece, std::string& line) {
    line.resize(piece.size());
    std::size_t length = 0;
    for (const char c : piece) {
        line[length] = UpperCaseChar(c);
        length += c != ' ' ? 1 : 0;
    }
    line.resize(length);
}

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
    std::string_view piece;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(lineBreak, start);
        const bool last = end == std::string_view::npos;
        piece = text.substr(start, last ? std::string_view::npos : end - start);

        const std::size_t headerEnd = RecordHeaderEnd(piece);
        if (headerEnd != std::string_view::npos) {
            // The store holds the first 100 records; later ones are only counted.
            if (store.FrameCount < FrameStoreCapacity) {
                ++store.FrameCount;
                FrameRecord& record = store.Record(store.FrameCount);
                UpperCaseInto(piece, record.RawLine);
                record.Values = DecodeRecordValues(record.RawLine, headerEnd);
            } else {
                ++result.IgnoredRecords;
            }
        } else if (HoldsHeaderAfterText(piece)) {
            ++result.HeaderAfterTextLines;
        } else if (!IsBlankText(piece)) {
            ++result.PassedOverLines;
        }
        if (last) break;
        start = end + lineBreak.size();
    }
    NormaliseInto(piece, store.CurrentLine);
    result.FrameCount = store.FrameCount;
    return result;
}

}  // namespace orvalt
