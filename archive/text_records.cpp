// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_records.h"

#include "reception_time.h"
#include "record_line.h"
#include "utf8.h"

namespace orvalt {

std::vector<NewRecord> ArchiveRecordsOfText(std::string_view text, std::string_view origin,
                                            TimeSource stampSource, StampedLines stamped) {
    std::vector<NewRecord> records;
    ReceptionTimeTracker clock;
    text = WithoutByteOrderMark(text);
    bool doubtsMayFollow = false;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crLf ? 2 : 1));
        }
        // A copy's doubt line belongs to the record on the line just above,
        // whose columns it marks as written.
        if (doubtsMayFollow && IsDoubtLine(line)) {
            records.back().DoubtLine = line;
            doubtsMayFollow = false;
            continue;
        }
        doubtsMayFollow = false;
        const TrackedLine tracked = clock.Feed(line);
        if (tracked.LineKind != TrackedLine::Kind::Record) continue;
        if (tracked.RecordStart > 0 && stamped == StampedLines::Passed) continue;
        doubtsMayFollow = tracked.RecordStart == 0;
        line.remove_prefix(tracked.RecordStart);
        records.push_back({line, tracked.Time, stampSource, origin, {}});
    }
    return records;
}

}  // namespace orvalt
