// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "header_scan.h"
#include "record_line.h"

namespace orvalt {

namespace {

constexpr std::string_view LineBreak = "\r\n";

void UpperCaseInto(std::string_view piece, std::string& line) {
    line.assign(piece);
    for (char& c : line) c = UpperCaseChar(c);
}

// A piece of the text as the ingest cuts it: where it ends (at its CR LF, or
// npos at the end of the text), and whether it holds the header after its
// first byte, as HoldsHeaderAfterText tells.
struct ScannedPiece {
    std::size_t End = std::string_view::npos;
    bool HeaderAfterText = false;
};

// Finding the line break and looking for the header took most of the
// ingest's time, each a pass over every byte: here they share one. A header
// match never runs over a CR, so one tried on the rest of the text is the
// one tried on the rest of the piece.
ScannedPiece ScanPiece(std::string_view text, std::size_t start) {
    ScannedPiece piece;
    const auto tryHeader = [&](std::size_t at) {
        if (!piece.HeaderAfterText && RecordHeaderEnd(text.substr(at)) != std::string_view::npos)
            piece.HeaderAfterText = true;
    };
    std::size_t k = start;
#if defined(__SSE2__)
    // 16 bytes at a time, with the two bytes after them: the same test for
    // where the header may start as HoldsHeaderAfterText's, and a CR with an
    // LF after it.
    static_assert(RecordHeader.substr(0, 3) == "CAS");
    constexpr std::size_t Block = 16;
    constexpr std::size_t Reach = Block + 2;
    for (; k + Reach <= text.size(); k += Block) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + k));
        // A CR; the LF after it is looked at only where there is one.
        auto breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, _mm_set1_epi8('\r'))));
        while (breaks != 0 && text[k + static_cast<std::size_t>(std::countr_zero(breaks)) + 1] != '\n')
            breaks &= breaks - 1;
        unsigned hits = HeaderStartMask(text.data() + k);
        if ((breaks | hits) == 0) continue;
        if (breaks != 0) hits &= (breaks & (0U - breaks)) - 1;  // the starts before the first break
        if (k == start) hits &= ~1U;                            // not at the piece's first byte
        for (; hits != 0; hits &= hits - 1) tryHeader(k + static_cast<std::size_t>(std::countr_zero(hits)));
        if (breaks != 0) {
            piece.End = k + static_cast<std::size_t>(std::countr_zero(breaks));
            return piece;
        }
    }
#endif
    // The last bytes of the text, or all of it where there is no SSE2.
    for (; k < text.size(); ++k) {
        if (text.substr(k, LineBreak.size()) == LineBreak) {
            piece.End = k;
            return piece;
        }
        if (k > start && UpperCaseChar(text[k]) == RecordHeader.front()) tryHeader(k);
    }
    return piece;
}

// Brings the clock, which has taken every line before `fed`, up to the line
// that starts at `to` (both starts of lines), as if it had been fed each line
// between. Reading stamps was most of the ingest's cost, and only the lines
// since the last one that names a date can change what the clock tells: so
// the lines are read from `to` back to that one, and the stamps met on the way
// are then taken in order. In a log whose chatter carries dated stamps, that
// is one line read per record.
void CatchUp(ReceptionTimeTracker& clock, std::string_view text, std::size_t fed, std::size_t to,
             std::vector<LineTimeReading>& stamps) {
    stamps.clear();
    for (std::size_t lineEnd = to; lineEnd > fed;) {
        lineEnd -= LineBreak.size();  // the break that ends the line above
        const std::size_t lastBreak = text.substr(fed, lineEnd - fed).rfind(LineBreak);
        const std::size_t lineStart =
            lastBreak == std::string_view::npos ? fed : fed + lastBreak + LineBreak.size();
        const LineTimeReading reading =
            ReceptionTimeTracker::Read(text.substr(lineStart, lineEnd - lineStart));
        if (reading.LineEffect == LineTimeReading::Effect::NewDate) {
            clock.Apply(reading);
            break;
        }
        if (reading.LineEffect == LineTimeReading::Effect::Stamp) stamps.push_back(reading);
        lineEnd = lineStart;
    }
    for (auto stamp = stamps.rbegin(); stamp != stamps.rend(); ++stamp) clock.Apply(*stamp);
}

}  // namespace

IngestResult IngestTelemetryText(std::string_view text, FrameStore& store) {
    IngestResult result;
    store.FrameCount = 0;
    if (text.empty()) return result;  // no pieces at all, so CurrentLine stays

    ReceptionTimeTracker clock;
    std::size_t clockAt = 0;  // the clock has taken every line that starts before this
    std::vector<LineTimeReading> stamps;
    FrameRecord* previousRecord = nullptr;  // the record on the piece just before
    std::string_view piece;
    std::size_t start = 0;
    for (;;) {
        const ScannedPiece scanned = ScanPiece(text, start);
        const bool last = scanned.End == std::string_view::npos;
        piece = text.substr(start, last ? std::string_view::npos : scanned.End - start);
        const std::size_t next = last ? text.size() : scanned.End + LineBreak.size();

        // A record starts with the header's first letter or a blank.
        const bool mayBeRecord =
            !piece.empty() && (piece.front() == ' ' || UpperCaseChar(piece.front()) == RecordHeader.front());
        const std::size_t headerEnd = mayBeRecord ? RecordHeaderEnd(piece) : std::string_view::npos;
        FrameRecord* record = nullptr;
        if (headerEnd != std::string_view::npos) {
            // The store holds the first 100 records; later ones are only
            // counted, and need no time.
            if (store.FrameCount < FrameStoreCapacity) {
                ++store.FrameCount;
                record = &store.Record(store.FrameCount);
                UpperCaseInto(piece, record->RawLine);
                record->Values = DecodeRecordValues(record->RawLine, headerEnd);
                CatchUp(clock, text, clockAt, start, stamps);
                record->Time = clock.Feed(piece).Time;
                clockAt = next;
                record->DoubtLine.clear();
            } else {
                ++result.IgnoredRecords;
            }
        } else if (previousRecord != nullptr && IsDoubtLine(piece)) {
            previousRecord->DoubtLine.assign(piece);
        } else {
            // Only a line that may be a time line, or that holds the header
            // after other text, needs its stamp read to be told apart.
            TrackedLine::Kind kind = TrackedLine::Kind::Other;
            if (scanned.HeaderAfterText || MayBeTimeStampLine(piece))
                kind = ReceptionTimeTracker::Read(piece).LineKind;
            if (kind == TrackedLine::Kind::TimeStamp) {
                // A time line tells when the records below it came; no loss.
            } else if (kind == TrackedLine::Kind::Record) {
                ++result.HeaderAfterTextLines;
                ++result.StampedRecordLines;
            } else if (scanned.HeaderAfterText) {
                ++result.HeaderAfterTextLines;
            } else if (!IsBlankText(piece)) {
                ++result.PassedOverLines;
            }
        }
        previousRecord = record;
        if (last) break;
        start = next;
    }
    NormaliseLineInto(piece, store.CurrentLine);
    result.FrameCount = store.FrameCount;
    return result;
}

}  // namespace orvalt
