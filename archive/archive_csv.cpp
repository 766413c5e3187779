// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_csv.h"

#include <algorithm>

#include "atomic_file.h"
#include "plausibility.h"
#include "reception_time.h"
#include "store_judgement.h"

namespace orvalt {

namespace {

// The Source names where a time came from unless the text stamped it.
void AssignSource(std::string& source, std::string_view origin, TimeSource from) {
    source.assign(origin);
    if (const std::string_view note = TimeSourceNote(from); !note.empty()) {
        source.append(" (").append(note).append(")");
    }
}

// The rows under a frame: each copy as it was added, labelled "3 copy 1",
// and, where copies were combined, "3 agreeing": how many of them read each
// character of the normalised record as the frame does, in the raw line's
// column.
std::string AppendCopyRows(std::string& out, const Archive& archive, const ArchivedRecord& frame,
                           std::uint64_t number) {
    const auto copies = archive.CopiesOf(frame);
    if (!copies) return copies.Error();
    std::string row;
    std::string source;
    const std::string label = std::to_string(number);
    for (std::size_t k = 0; k < copies->size(); ++k) {
        const ArchivedCopy& copy = copies.Value()[k];
        AssignSource(source, copy.Origin, copy.Source);
        row.clear();
        AppendCsvRecordRow(row, number, ReceptionTime::FromUtc(copy.Time), copy.Values, copy.RawLine,
                           {source, copy.DoubtMask, {0, 0}});
        out += label;
        out += " copy ";
        out += std::to_string(k + 1);
        out.append(row, row.find(','));
    }
    if (frame.Agreeing.empty()) return {};
    out += label;
    out += " agreeing";
    out.append(static_cast<std::size_t>(CsvColumnCount - 3), ',');
    for (const std::uint8_t count : frame.Agreeing) out += static_cast<char>('0' + std::min<int>(count, 9));
    out += ",,\r\n";
    return {};
}

}  // namespace

namespace {

// The frames of one pass wait for its end, where the frame counter's run
// through them is known: a frame breaking it has its counter unusual.
class PassRows {
  public:
    bool Empty() const { return rows_.empty(); }
    std::int64_t Last() const { return last_; }
    std::size_t Size() const { return rows_.size(); }

    // The row's text up to its unusual cell, and its copy rows, are written
    // into the strings given back.
    std::pair<std::string&, std::string&> Add(const ArchivedRecord& frame) {
        if (rows_.size() == used_) rows_.emplace_back();
        Row& row = rows_[used_++];
        row.Head.clear();
        row.Copies.clear();
        row.Unusual = frame.UnusualMask;
        counters_.push_back(ReadCounter(frame.RawLine, frame.CharacterDoubts, frame.Time));
        last_ = frame.Time;
        return {row.Head, row.Copies};
    }

    void Flush(std::string& out) {
        const std::vector<CounterVerdict> verdicts = AssessCounterRun(counters_);
        for (std::size_t k = 0; k < used_; ++k) {
            const Row& row = rows_[k];
            out += row.Head;
            AppendCsvChannelsField(out, row.Unusual | (verdicts[k].BreaksRun ? 1U : 0U));
            out += "\r\n";
            out += row.Copies;
        }
        used_ = 0;
        counters_.clear();
    }

  private:
    struct Row {
        std::string Head;
        std::string Copies;
        std::uint32_t Unusual = 0;
    };
    std::vector<Row> rows_;  // reused, so a row costs no allocation once warm
    std::size_t used_ = 0;
    std::vector<CounterReading> counters_;
    std::int64_t last_ = 0;
};

// A pass longer than this is flushed in parts: the run is judged within each.
constexpr std::size_t LongestPassRows = 4096;

}  // namespace

std::string AppendArchiveCsvRows(std::string& out, const Archive& archive, const TimeRange& range,
                                 std::uint64_t* rows, const std::function<bool()>& afterRow, bool copies) {
    ArchiveResult<RecordCursor> cursor = archive.Records(range);
    if (!cursor) return cursor.Error();
    std::uint64_t number = 0;
    std::string source;  // reused, so a row costs no allocation
    std::string failed;
    PassRows pass;
    bool stopped = false;
    const auto flush = [&] {
        pass.Flush(out);
        if (afterRow && !afterRow()) stopped = true;
    };
    while (!stopped && cursor->Next()) {
        const ArchivedRecord& record = cursor->Record();
        if (!pass.Empty() &&
            (record.Time - pass.Last() > DefaultPassGapSeconds || pass.Size() >= LongestPassRows))
            flush();
        if (stopped) break;
        AssignSource(source, record.Origin, record.Source);
        auto [head, copyRows] = pass.Add(record);
        AppendCsvRecordRow(
            head, ++number, ReceptionTime::FromUtc(record.Time), record.Values, record.RawLine,
            {source, record.DoubtMask, {static_cast<std::uint32_t>(std::max(record.Copies, 1)), 0}});
        head.resize(head.size() - 2);  // the unusual cell comes at the pass's end
        if (copies) {
            failed = AppendCopyRows(copyRows, archive, record, number);
            if (!failed.empty()) break;
        }
    }
    if (!pass.Empty() && !stopped) flush();
    if (rows != nullptr) *rows = number;
    return failed.empty() ? cursor->Error() : failed;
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
