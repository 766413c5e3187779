// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_csv.h"

#include "atomic_file.h"
#include "reception_time.h"

namespace orvalt {

std::string AppendArchiveCsvRows(std::string& out, const Archive& archive, const TimeRange& range,
                                 std::uint64_t* rows, const std::function<bool()>& afterRow) {
    ArchiveResult<RecordCursor> cursor = archive.Records(range);
    if (!cursor) return cursor.Error();
    std::uint64_t number = 0;
    std::string source;  // reused, so a row costs no allocation
    while (cursor->Next()) {
        const ArchivedRecord& record = cursor->Record();
        // The Source names where a time came from unless the text stamped it.
        source.assign(record.Origin);
        if (const std::string_view note = TimeSourceNote(record.Source); !note.empty()) {
            source.append(" (").append(note).append(")");
        }
        AppendCsvRecordRow(out, ++number, ReceptionTime::FromUtc(record.Time), record.Values, record.RawLine,
                           {source, record.DoubtMask});
        if (afterRow && !afterRow()) break;
    }
    if (rows != nullptr) *rows = number;
    return cursor->Error();
}

CsvResult WriteArchiveCsvFile(const std::string& path, const Archive& archive, const TimeRange& range) {
    CsvResult result;
    result.Path = path;
    std::string csv = CsvHeaderRow();
    std::uint64_t rows = 0;
    // What could be read of a damaged archive is still worth having.
    result.Incomplete = AppendArchiveCsvRows(csv, archive, range, &rows);
    if (!result.Incomplete.empty() && rows == 0) {
        result.Error = std::move(result.Incomplete);
        result.Incomplete.clear();
        return result;
    }
    const AtomicFileResult written = ReplaceFileAtomically(path, csv);
    if (!written.Written()) {
        result.Error = written.Error;
        return result;
    }
    result.Written = true;
    result.Records = static_cast<int>(rows);
    return result;
}

}  // namespace orvalt
