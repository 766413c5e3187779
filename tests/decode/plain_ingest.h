// SPDX-License-Identifier: GPL-3.0-or-later
// The window's ingest read the plain way: every line through the time
// tracker in order, each question asked of every line. The ingest itself
// skips the lines that cannot change its answer; it must tell the same.
// Shared by the ingest tests and the fuzz target.
#pragma once

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "frame_store.h"
#include "reception_time.h"
#include "record_line.h"

namespace orvalt::testkit {

struct PlainRecord {
    std::string RawLine;  // upper-cased
    std::optional<ReceptionTime> Time;
    std::string DoubtLine;
};

struct PlainIngest {
    std::vector<PlainRecord> Records;  // the first FrameStoreCapacity
    IngestResult Result;
    std::string CurrentLine;
};

inline PlainIngest IngestPlainly(std::string_view text) {
    PlainIngest plain;
    ReceptionTimeTracker clock;
    bool afterStoredRecord = false;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\r\n", start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        const TrackedLine tracked = clock.Feed(line);
        const std::size_t headerEnd = RecordHeaderEnd(line);
        const bool wasAfterStoredRecord = afterStoredRecord;
        afterStoredRecord = false;
        if (headerEnd != std::string_view::npos) {
            if (plain.Records.size() < FrameStoreCapacity) {
                plain.Records.push_back({UpperCase(line), tracked.Time, ""});
                afterStoredRecord = true;
            } else {
                ++plain.Result.IgnoredRecords;
            }
        } else if (wasAfterStoredRecord && IsDoubtLine(line)) {
            plain.Records.back().DoubtLine = line;
        } else if (tracked.LineKind == TrackedLine::Kind::TimeStamp) {
        } else if (tracked.LineKind == TrackedLine::Kind::Record) {
            ++plain.Result.HeaderAfterTextLines;
            ++plain.Result.StampedRecordLines;
        } else if (HoldsHeaderAfterText(line)) {
            ++plain.Result.HeaderAfterTextLines;
        } else if (!IsBlankText(line)) {
            ++plain.Result.PassedOverLines;
        }
        if (end == std::string_view::npos) {
            plain.CurrentLine = NormaliseLine(line);
            break;
        }
        start = end + 2;
    }
    plain.Result.FrameCount = static_cast<std::int16_t>(plain.Records.size());
    return plain;
}

// Where the ingest of a non-empty text, its result and the store it filled,
// differs from the plain reading; empty when it does not.
inline std::string DifferenceFromPlainIngest(std::string_view text, const IngestResult& result,
                                             const FrameStore& store) {
    const PlainIngest plain = IngestPlainly(text);
    std::ostringstream out;
    const auto compare = [&out](const char* what, auto ingested, auto plainly) {
        if (ingested != plainly) out << what << ": " << ingested << " against " << plainly << "; ";
    };
    compare("frame count", result.FrameCount, plain.Result.FrameCount);
    compare("store's frame count", store.FrameCount, plain.Result.FrameCount);
    compare("ignored records", result.IgnoredRecords, plain.Result.IgnoredRecords);
    compare("passed over", result.PassedOverLines, plain.Result.PassedOverLines);
    compare("header after text", result.HeaderAfterTextLines, plain.Result.HeaderAfterTextLines);
    compare("stamped records", result.StampedRecordLines, plain.Result.StampedRecordLines);
    compare("current line", store.CurrentLine, plain.CurrentLine);
    for (std::size_t k = 0; k < plain.Records.size() && k < FrameStoreCapacity; ++k) {
        const FrameRecord& record = store.Record(static_cast<int>(k) + 1);
        const PlainRecord& expected = plain.Records[k];
        out << (record.RawLine == expected.RawLine ? ""
                                                   : "raw line of record " + std::to_string(k + 1) + "; ");
        if (record.Time != expected.Time) {
            out << "time of record " << k + 1 << ": " << CsvTime(record.Time) << " against "
                << CsvTime(expected.Time) << "; ";
        }
        compare(("doubt line of record " + std::to_string(k + 1)).c_str(), record.DoubtLine,
                expected.DoubtLine);
    }
    return out.str();
}

}  // namespace orvalt::testkit
