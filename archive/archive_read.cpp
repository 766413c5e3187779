// SPDX-License-Identifier: GPL-3.0-or-later
// The reading half of the archive: the cursor, counts, passes and the chart
// envelope. Open, Add and the schema live in archive.cpp.
#include "archive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive_store.h"
#include "diagnostics.h"

namespace orvalt {

using namespace archive_store;

// Takes over a prepared statement already bound to the bucket-aligned cover of range, and the
// bucket check for that cover. The shared connection keeps the database open for as long as the
// statement lives, and the destructor finalizes the statement.
RecordCursor::RecordCursor(std::shared_ptr<sqlite3> db, sqlite3_stmt* statement,
                           std::vector<std::string> origins, std::filesystem::path file, TimeRange range,
                           std::unique_ptr<BucketCheck> check)
    : db_(std::move(db)),
      statement_(statement),
      origins_(std::move(origins)),
      file_(std::move(file)),
      range_(range),
      check_(std::move(check)) {}

// The moved-from cursor is left with a null statement, so its destructor's sqlite3_finalize does
// nothing and its Next returns false at once.
RecordCursor::RecordCursor(RecordCursor&& other) noexcept
    : db_(std::move(other.db_)),
      statement_(std::exchange(other.statement_, nullptr)),
      origins_(std::move(other.origins_)),
      file_(std::move(other.file_)),
      range_(other.range_),
      check_(std::move(other.check_)),
      row_(other.row_),
      error_(std::move(other.error_)) {}

// The statement this cursor holds is finalized first, while db_ still keeps its connection alive,
// and only then are the other cursor's members taken.
RecordCursor& RecordCursor::operator=(RecordCursor&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = std::move(other.db_);
        origins_ = std::move(other.origins_);
        file_ = std::move(other.file_);
        range_ = other.range_;
        check_ = std::move(other.check_);
        row_ = other.row_;
        error_ = std::move(other.error_);
    }
    return *this;
}

RecordCursor::~RecordCursor() { sqlite3_finalize(statement_); }

// Steps past every row in the cover but returns only rows within range. Once the rows are
// exhausted, it records a read error, or a bucket-count mismatch if the read ended cleanly, and
// then finalizes the statement. Views in Record() point into the statement's current row, so they
// hold only until the next call.
bool RecordCursor::Next() {
    if (!statement_) return false;
    const auto [since, until] = Bounds(range_);
    std::int64_t time = 0;
    for (;;) {
        const int code = sqlite3_step(statement_);
        // Any code other than SQLITE_ROW ends the cursor. SQLITE_DONE counts as a failure only
        // when the bucket counts disagree.
        if (code != SQLITE_ROW) {
            if (code != SQLITE_DONE) {
                error_ = SqliteMessage(db_.get(), file_, "reading");
            } else if (check_ && !check_->Agrees()) {
                error_ = check_->Message(file_);
            }
            sqlite3_finalize(std::exchange(statement_, nullptr));
            return false;
        }
        time = sqlite3_column_int64(statement_, 0);
        // Every row read, even one outside range, goes to the check, since its buckets are counted
        // whole.
        if (check_) check_->Take(time);
        if (time >= since && time <= until) break;
    }
    row_.Time = time;
    row_.Source = static_cast<TimeSource>(sqlite3_column_int(statement_, 1));
    const auto origin = static_cast<std::size_t>(sqlite3_column_int64(statement_, 2));
    // Origin ids index the names loaded by Records; an id with no name gives an empty origin.
    row_.Origin = origin < origins_.size() ? std::string_view(origins_[origin]) : std::string_view();
    row_.DoubtMask = static_cast<std::uint32_t>(sqlite3_column_int64(statement_, 3));
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(statement_, 4));
    row_.RawLine = {raw ? raw : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, 4))};
    const void* values = sqlite3_column_blob(statement_, 5);
    // A missing or wrongly sized vals blob yields all-zero values rather than a partial copy.
    if (values && static_cast<std::size_t>(sqlite3_column_bytes(statement_, 5)) == ValuesBytes) {
        std::memcpy(row_.Values.data(), values, ValuesBytes);
    } else {
        row_.Values.fill(0);
    }
    // An SQL NULL column, as the older queries select for confidence and agree, gives an empty
    // span.
    const auto record = [this](int column) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        return bytes != nullptr ? std::span<const std::uint8_t>(bytes, size)
                                : std::span<const std::uint8_t>();
    };
    row_.CharacterDoubts = DoubtPart(record(6));
    // A copy from sound keeps its confidences where it marked nothing too.
    if (!AnyMarked(row_.CharacterDoubts)) row_.CharacterDoubts = {};
    row_.Copies = sqlite3_column_int(statement_, 7);
    const auto agreeing = record(8);
    // Agreement counts are kept only for a combined frame whose blob has one byte per character of
    // the record, so AppendCopyRows writes no agreeing row otherwise.
    row_.Agreeing = row_.Copies > 1 && agreeing.size() == static_cast<std::size_t>(RecordLength)
                        ? agreeing
                        : std::span<const std::uint8_t>();
    row_.UnusualMask = static_cast<std::uint32_t>(sqlite3_column_int64(statement_, 9));
    // The body key, together with Time, is what CopiesOf uses to find this frame's copies.
    row_.Key = sqlite3_column_int64(statement_, 10);
    return true;
}

// Origin names are read once into a vector indexed by id, so the cursor can name each row's origin
// without a join.
ArchiveResult<RecordCursor> Archive::Records(const TimeRange& range) const {
    using Result = ArchiveResult<RecordCursor>;
    std::vector<std::string> origins;
    Statement names(db_.get(), "SELECT id, name FROM origin");
    if (!names.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
    for (int code = names.Step(); code != SQLITE_DONE; code = names.Step()) {
        if (code != SQLITE_ROW) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
        const auto id = static_cast<std::size_t>(names.Int(0));
        // Ids may have gaps; unused slots stay empty strings.
        if (id >= origins.size()) origins.resize(id + 1);
        origins[id] = names.Text(1);
    }
    // An older file, read without upgrading it, has no character doubts
    // (version 1) and frames of one copy only (versions 1 and 2).
    const char* const sql[] = {
        "SELECT time, time_source, origin, doubt, raw_line, vals, NULL, 1, NULL, 0, body_key "
        "FROM record WHERE time BETWEEN ?1 AND ?2 ORDER BY time, body_key",
        "SELECT time, time_source, origin, doubt, raw_line, vals, confidence, 1, NULL, 0, body_key "
        "FROM record WHERE time BETWEEN ?1 AND ?2 ORDER BY time, body_key",
        "SELECT time, time_source, origin, doubt, raw_line, vals, confidence, copies, agree, unusual, "
        "body_key "
        "FROM record WHERE time BETWEEN ?1 AND ?2 ORDER BY time, body_key"};
    // Schemas below 1 use the first query and any above 3 use the third, so a version 4 file reads
    // like version 3.
    Statement rows(db_.get(), sql[std::clamp(schema_, 1, 3) - 1]);
    if (!rows.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
    const auto [since, until] = Bounds(range);
    // The query spans whole check buckets around the range, so each bucket's recorded count can be
    // compared with the rows read. Next trims the rows back to since and until.
    const auto [from, to] = BucketCheck::Cover(since, until);
    auto check = std::make_unique<BucketCheck>();
    if (!check->Load(db_.get(), from, to)) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
    rows.Bind(1, from);
    rows.Bind(2, to);
    // Release hands the prepared statement to the cursor, which finalizes it.
    return RecordCursor(db_, rows.Release(), std::move(origins), file_, range, std::move(check));
}

// Gives the copies a frame combines, in the order they were stored. A frame of one copy, or any
// frame in a file before version 3, yields a single copy built from the frame itself.
ArchiveResult<std::vector<ArchivedCopy>> Archive::CopiesOf(const ArchivedRecord& frame) const {
    using Result = ArchiveResult<std::vector<ArchivedCopy>>;
    std::vector<ArchivedCopy> copies;
    // Each copy's values are decoded again from its normalised line. Its doubt mask joins the
    // line's diagnosed doubts with the per-character ones, which are stored only where a character
    // is marked.
    const auto take = [&](std::int64_t time, TimeSource source, std::string_view origin,
                          std::string_view line, std::span<const unsigned char> confidence) {
        ArchivedCopy& copy = copies.emplace_back();
        copy.Time = time;
        copy.Source = source;
        copy.Origin = origin;
        copy.RawLine = line;
        copy.Values = DecodeChannelValues(NormaliseLine(line));
        const CharacterDoubts doubts = DoubtsOf(confidence);
        copy.DoubtMask = DiagnosedDoubtMask(line) | CharacterDoubtMask(doubts);
        if (AnyMarked(doubts)) copy.CharacterDoubts.assign(doubts.begin(), doubts.end());
    };
    // Files before version 3 have no copy table, so this path is the only one they can take.
    if (frame.Copies <= 1 || schema_ < 3) {
        take(frame.Time, frame.Source, frame.Origin, frame.RawLine,
             {reinterpret_cast<const unsigned char*>(frame.CharacterDoubts.data()),
              frame.CharacterDoubts.size()});
        return copies;
    }
    // Copies are matched on both the frame's time and its body key, so different frames at the
    // same second stay apart.
    Statement rows(
        db_.get(),
        "SELECT copy.time, copy.time_source, origin.name, copy.raw_line, copy.confidence FROM copy "
        "JOIN origin ON origin.id = copy.origin WHERE frame_time = ?1 AND frame_key = ?2 "
        "ORDER BY copy.rowid");
    if (!rows.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading copies"));
    rows.Bind(1, frame.Time);
    rows.Bind(2, frame.Key);
    int code = SQLITE_ROW;
    for (code = rows.Step(); code == SQLITE_ROW; code = rows.Step()) {
        take(rows.Int(0), static_cast<TimeSource>(rows.Int(1)), rows.Text(2), rows.Text(3), rows.Blob(4));
    }
    // The loop stops at SQLITE_DONE or at the first error; only an error gives a failure.
    if (code != SQLITE_DONE) return Result::Failure(SqliteMessage(db_.get(), file_, "reading copies"));
    return copies;
}

// Returns whether an observation with this network and id was noted. A failed prepare or step
// returns a failure rather than false.
ArchiveResult<bool> Archive::HasObservation(const std::string& network, std::int64_t id) const {
    // An archive from before observations were noted has noted none.
    if (schema_ < 4) return false;
    Statement find(db_.get(), "SELECT 1 FROM observation WHERE network = ?1 AND id = ?2");
    if (find.Prepared()) {
        find.Bind(1, network);
        find.Bind(2, id);
        const int step = find.Step();
        if (step == SQLITE_ROW) return true;
        if (step == SQLITE_DONE) return false;
    }
    return ArchiveResult<bool>::Failure(SqliteMessage(db_.get(), file_, "reading the observations noted"));
}

// Returns whether a row exists for this server, time and frame. Version 4 is the first that keeps
// the shared table.
ArchiveResult<bool> Archive::WasShared(const std::string& server, std::int64_t time,
                                       const std::string& frame) const {
    if (schema_ < 4) return false;
    Statement find(db_.get(), "SELECT 1 FROM shared WHERE server = ?1 AND time = ?2 AND frame = ?3");
    if (find.Prepared()) {
        find.Bind(1, server);
        find.Bind(2, time);
        find.Bind(3, frame);
        const int step = find.Step();
        if (step == SQLITE_ROW) return true;
        if (step == SQLITE_DONE) return false;
    }
    return ArchiveResult<bool>::Failure(SqliteMessage(db_.get(), file_, "reading the frames shared"));
}

// Counts over the exact bounds. Unlike Records and Passes, it runs no bucket check, so damage does
// not show here.
ArchiveResult<std::uint64_t> Archive::Count(const TimeRange& range) const {
    Statement count(db_.get(), "SELECT count(*) FROM record WHERE time BETWEEN ?1 AND ?2");
    const auto [since, until] = Bounds(range);
    if (count.Prepared()) {
        count.Bind(1, since);
        count.Bind(2, until);
        // count(*) always returns one row, so anything else means the step failed.
        if (count.Step() == SQLITE_ROW) return static_cast<std::uint64_t>(count.Int(0));
    }
    return ArchiveResult<std::uint64_t>::Failure(SqliteMessage(db_.get(), file_, "counting records"));
}

// max over no rows is NULL, which comes back as an empty optional rather than as a failure.
ArchiveResult<std::optional<std::int64_t>> Archive::Latest(const TimeRange& range) const {
    Statement latest(db_.get(), "SELECT max(time) FROM record WHERE time BETWEEN ?1 AND ?2");
    const auto [since, until] = Bounds(range);
    if (latest.Prepared()) {
        latest.Bind(1, since);
        latest.Bind(2, until);
        if (latest.Step() == SQLITE_ROW) {
            if (sqlite3_column_type(latest.Get(), 0) == SQLITE_NULL) return std::optional<std::int64_t>();
            return std::optional<std::int64_t>(latest.Int(0));
        }
    }
    return ArchiveResult<std::optional<std::int64_t>>::Failure(SqliteMessage(db_.get(), file_, "reading"));
}

// Groups records in time order into passes, starting a new one when a record comes more than
// maxGapSeconds after the last pass ended. For example, times 100, 130 and 500 with a gap of 60
// give passes 100 to 130 and 500 to 500.
ArchiveResult<std::vector<Pass>> Archive::Passes(const TimeRange& range, std::int64_t maxGapSeconds) const {
    using Result = ArchiveResult<std::vector<Pass>>;
    Statement rows(db_.get(),
                   schema_ >= 3
                       ? "SELECT record.time, origin.name, record.copies FROM record JOIN origin "
                         "ON origin.id = record.origin "
                         "WHERE record.time BETWEEN ?1 AND ?2 ORDER BY record.time, record.body_key"
                       : "SELECT record.time, origin.name, 1 FROM record JOIN origin "
                         "ON origin.id = record.origin "
                         "WHERE record.time BETWEEN ?1 AND ?2 ORDER BY record.time, record.body_key");
    if (!rows.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
    const auto [since, until] = Bounds(range);
    const auto [from, to] = BucketCheck::Cover(since, until);
    BucketCheck check;
    if (!check.Load(db_.get(), from, to))
        return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
    rows.Bind(1, from);
    rows.Bind(2, to);
    std::vector<Pass> passes;
    for (int code = rows.Step(); code != SQLITE_DONE; code = rows.Step()) {
        if (code != SQLITE_ROW) return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
        const std::int64_t time = rows.Int(0);
        check.Take(time);
        // Rows in the cover but outside range feed the check only.
        if (time < since || time > until) continue;
        if (passes.empty() || time - passes.back().End > maxGapSeconds)
            passes.push_back({time, time, 0, 0, {}});
        Pass& pass = passes.back();
        pass.End = time;
        ++pass.Records;
        // Each frame adds at least one copy, even where the stored count is below one.
        pass.Copies += static_cast<std::size_t>(std::max<std::int64_t>(rows.Int(2), 1));
        const std::string_view origin = rows.Text(1);
        if (std::find(pass.Origins.begin(), pass.Origins.end(), origin) == pass.Origins.end()) {
            pass.Origins.emplace_back(origin);
        }
    }
    // Damage is reported only after every covered row has been counted, and then instead of the
    // passes.
    if (!check.Agrees()) return Result::Failure(check.Message(file_));
    if (schema_ < 3 || passes.empty()) return passes;
    // The stations whose copies a frame combines heard the pass too.
    Statement copies(db_.get(),
                     "SELECT copy.frame_time, origin.name FROM copy JOIN origin ON origin.id = copy.origin "
                     "WHERE copy.frame_time BETWEEN ?1 AND ?2 ORDER BY copy.frame_time, copy.rowid");
    if (!copies.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
    // Copies are read only between the first pass's start and the last pass's end.
    copies.Bind(1, passes.front().Start);
    copies.Bind(2, passes.back().End);
    auto pass = passes.begin();
    for (int code = copies.Step(); code != SQLITE_DONE; code = copies.Step()) {
        if (code != SQLITE_ROW) return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
        const std::int64_t time = copies.Int(0);
        while (pass != passes.end() && pass->End < time) ++pass;
        if (pass == passes.end()) break;
        // A copy whose frame time lies in the gap between two passes belongs to neither.
        if (time < pass->Start) continue;
        const std::string_view origin = copies.Text(1);
        if (std::find(pass->Origins.begin(), pass->Origins.end(), origin) == pass->Origins.end()) {
            pass->Origins.emplace_back(origin);
        }
    }
    return passes;
}

// Builds one min/max cell per chart column for a channel over t0 to t1 inclusive. Whole envelope
// buckets are used where they fit a column, and single records are read at the edges.
ArchiveResult<std::vector<EnvelopeColumn>> Archive::Envelope(int channel, std::int64_t t0, std::int64_t t1,
                                                             int columns) const {
    using Result = ArchiveResult<std::vector<EnvelopeColumn>>;
    if (channel < 0 || channel >= ChannelCount) {
        return Result::Failure("channel " + std::to_string(channel) + " does not exist (0 to 29)");
    }
    if (columns <= 0 || t1 < t0) return Result::Failure("the chart's time range or column count is empty");

    std::vector<EnvelopeColumn> envelope(static_cast<std::size_t>(columns));
    // The +1 counts both ends of the range, so for t0 0, t1 99 and 10 columns, time 57 maps to
    // column 5.
    const double span = static_cast<double>(t1 - t0) + 1.0;
    const auto take = [&](std::int64_t time, double low, double high, bool doubtful, bool unusual) {
        auto column = static_cast<std::int64_t>(static_cast<double>(time - t0) * columns / span);
        // The clamp keeps rounding at t1, and bucket midpoints, inside the last column.
        column = std::clamp<std::int64_t>(column, 0, columns - 1);
        EnvelopeColumn& cell = envelope[static_cast<std::size_t>(column)];
        cell.Min = cell.HasData ? std::min(cell.Min, low) : low;
        cell.Max = cell.HasData ? std::max(cell.Max, high) : high;
        cell.HasData = true;
        cell.Doubtful = cell.Doubtful || doubtful;
        cell.Unusual = cell.Unusual || unusual;
    };
    // bit picks this channel in the doubt and unusual masks; offset is its double's place in the
    // vals blob.
    const std::uint32_t bit = 1U << channel;
    const auto offset = static_cast<std::size_t>(channel) * sizeof(double);

    Statement raw(db_.get(),
                  schema_ >= 3 ? "SELECT time, doubt, vals, unusual FROM record WHERE time BETWEEN ?1 AND ?2"
                               : "SELECT time, doubt, vals, 0 FROM record WHERE time BETWEEN ?1 AND ?2");
    if (!raw.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
    // One prepared statement serves every edge read; Reset lets it be bound again for the second
    // edge. An empty span (from > to) reads nothing and succeeds.
    const auto readRecords = [&](std::int64_t from, std::int64_t to) {
        if (from > to) return true;
        raw.Reset();
        raw.Bind(1, from);
        raw.Bind(2, to);
        for (int code = raw.Step(); code != SQLITE_DONE; code = raw.Step()) {
            if (code != SQLITE_ROW) return false;
            const auto values = raw.Blob(2);
            if (values.size() != ValuesBytes) continue;
            double value = 0;
            std::memcpy(&value, values.data() + offset, sizeof value);
            take(raw.Int(0), value, value, (static_cast<std::uint32_t>(raw.Int(1)) & bit) != 0,
                 (static_cast<std::uint32_t>(raw.Int(3)) & bit) != 0);
        }
        return true;
    };

    // width becomes the last BucketWidths entry no wider than a column, or 0 if none fits.
    const double columnWidth = span / columns;
    std::int64_t width = 0;
    for (const std::int64_t candidate : BucketWidths) {
        if (static_cast<double>(candidate) <= columnWidth) width = candidate;
    }
    // These are the first bucket start at or after t0 and the end of the last whole bucket before
    // t1. With width 60, t0 10 and t1 250, they are 60 and 239, so buckets 60 to 180 are used and
    // times 10 to 59 and 240 to 250 come from records.
    const std::int64_t firstWhole = width ? FloorDiv(t0 + width - 1, width) * width : 0;
    const std::int64_t lastWholeEnd = width ? FloorDiv(t1 + 1, width) * width - 1 : 0;
    // With no fitting width, or no whole bucket inside the range, every record in the range is
    // read instead.
    if (width == 0 || firstWhole > lastWholeEnd) {
        if (!readRecords(t0, t1))
            return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
        return envelope;
    }

    Statement buckets(db_.get(), schema_ >= 3 ? "SELECT start, doubt, extent, unusual FROM envelope_bucket "
                                                "WHERE width = ?1 AND start BETWEEN ?2 AND ?3"
                                              : "SELECT start, doubt, extent, 0 FROM envelope_bucket "
                                                "WHERE width = ?1 AND start BETWEEN ?2 AND ?3");
    if (!buckets.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
    buckets.Bind(1, width);
    buckets.Bind(2, firstWhole);
    // The upper bound is the start of the last whole bucket, not its end.
    buckets.Bind(3, lastWholeEnd - width + 1);
    for (int code = buckets.Step(); code != SQLITE_DONE; code = buckets.Step()) {
        if (code != SQLITE_ROW)
            return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
        const auto extent = buckets.Blob(2);
        // An extent holds every channel's lows, ValuesBytes of them, followed by every channel's
        // highs. A blob of any other size is skipped.
        if (extent.size() != sizeof(Extent)) continue;
        double low = 0;
        double high = 0;
        std::memcpy(&low, extent.data() + offset, sizeof low);
        std::memcpy(&high, extent.data() + ValuesBytes + offset, sizeof high);
        // A bucket is placed at its midpoint, so it lands in the column covering most of it.
        take(buckets.Int(0) + width / 2, low, high, (static_cast<std::uint32_t>(buckets.Int(1)) & bit) != 0,
             (static_cast<std::uint32_t>(buckets.Int(3)) & bit) != 0);
    }
    if (!readRecords(t0, firstWhole - 1) || !readRecords(lastWholeEnd + 1, t1)) {
        return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
    }
    return envelope;
}

}  // namespace orvalt
