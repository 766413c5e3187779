// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_store.h"

#include <algorithm>
#include <array>

namespace orvalt {

namespace {

// Where the header ends in the piece when its normalised form begins with
// the header, else npos. Found without normalising: most pieces of a decoder
// log are no record.
std::size_t HeaderEnd(std::string_view piece) {
    std::size_t matched = 0;
    for (std::size_t k = 0; k < piece.size(); ++k) {
        const char c = piece[k];
        if (c == ' ') continue;
        if (UpperCaseChar(c) != RecordHeader[matched]) return std::string_view::npos;
        if (++matched == RecordHeader.size()) return k + 1;
    }
    return std::string_view::npos;
}

using RecordBuffer = std::array<char, RecordLength>;

// The first RecordLength characters of a record's normalised line, which is
// all that decoding reads, built from its upper-cased piece; kept on the
// stack so a record costs no allocation.
std::string_view NormalisedRecord(std::string_view upperPiece, std::size_t headerEnd, RecordBuffer& buffer) {
    std::copy(RecordHeader.begin(), RecordHeader.end(), buffer.begin());
    std::size_t length = RecordHeader.size();
    std::size_t next = headerEnd;
    // Every character adds at most one to the length, so a run as long as the
    // room left cannot overflow; the inner loop then needs no bounds test, and
    // unrolled it runs about a third faster (the hot spot of a full box).
    while (next < upperPiece.size() && length < buffer.size()) {
        const std::size_t run = std::min(upperPiece.size() - next, buffer.size() - length);
#pragma GCC unroll 8
        for (const char c : upperPiece.substr(next, run)) {
            buffer[length] = c;
            length += c != ' ' ? 1 : 0;
        }
        next += run;
    }
    return {buffer.data(), length};
}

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
    RecordBuffer normalised;
    std::string_view piece;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(lineBreak, start);
        const bool last = end == std::string_view::npos;
        piece = text.substr(start, last ? std::string_view::npos : end - start);

        const std::size_t headerEnd = HeaderEnd(piece);
        if (headerEnd != std::string_view::npos) {
            // The store holds the first 100 records; later ones are only counted.
            if (store.FrameCount < FrameStoreCapacity) {
                ++store.FrameCount;
                FrameRecord& record = store.Record(store.FrameCount);
                UpperCaseInto(piece, record.RawLine);
                record.Values = DecodeChannelValues(NormalisedRecord(record.RawLine, headerEnd, normalised));
            } else {
                ++result.IgnoredRecords;
            }
        } else if (piece.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) {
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
