// SPDX-License-Identifier: GPL-3.0-or-later
// What the archive's writing and reading halves share: the layout of values
// and envelope buckets in the file, and a thin layer over SQLite's C calls
// that turns failures into the archive's one-line messages. Internal to the
// archive library.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive.h"

namespace orvalt::archive_store {

// Values are stored as the bytes of 30 doubles; the files stay portable among
// the little-endian machines the program is built for.
static_assert(std::endian::native == std::endian::little);

// Envelope buckets: 15 minutes holds about one pass, 4 hours a few passes, 2
// days a dozen or so; each about 16 times the one below, so a chart column
// reads between one and 16 buckets once it spans the smallest.
constexpr std::array<std::int64_t, 3> BucketWidths = {900, 14400, 172800};

constexpr std::size_t ValuesBytes = sizeof(double) * ChannelCount;

// Every copy of a frame that more than one copy reads, with its own time,
// source and line: the record table holds the frame's combined reading (a
// frame of one copy is that copy and has no rows here). The same in a new
// file and in the upgrade of an older one.
inline constexpr const char* CopyTableSql = R"sql(
CREATE TABLE copy(
  frame_time INTEGER NOT NULL,
  frame_key INTEGER NOT NULL,
  time INTEGER NOT NULL,
  body_key INTEGER NOT NULL,
  time_source INTEGER NOT NULL,
  origin INTEGER NOT NULL REFERENCES origin(id),
  raw_line TEXT NOT NULL,
  confidence BLOB
);
CREATE INDEX copy_by_frame ON copy(frame_time, frame_key);
CREATE INDEX copy_by_body ON copy(body_key, time);
)sql";

// The network observations whose recordings were copied into the archive,
// with what they said of their station, so a fetch again skips them; and
// the copies shared with each server, so none is sent twice.
inline constexpr const char* NetworkTablesSql = R"sql(
CREATE TABLE observation(
  network TEXT NOT NULL,
  id INTEGER NOT NULL,
  station_id INTEGER NOT NULL,
  station_name TEXT NOT NULL,
  latitude REAL,
  longitude REAL,
  altitude REAL,
  start INTEGER NOT NULL,
  records INTEGER NOT NULL,
  archived INTEGER NOT NULL,
  PRIMARY KEY(network, id)
) WITHOUT ROWID;
CREATE TABLE shared(
  server TEXT NOT NULL,
  time INTEGER NOT NULL,
  frame TEXT NOT NULL,
  sent INTEGER NOT NULL,
  PRIMARY KEY(server, time, frame)
) WITHOUT ROWID;
)sql";

// The confidence column holds the doubt digit of each character of the
// normalised record (NoDoubt where sure) and, where the copier gave it, its
// confidence in percent after them.
constexpr std::size_t DoubtBytes = RecordLength;
inline std::span<const unsigned char> DoubtPart(std::span<const unsigned char> blob) {
    return blob.size() == DoubtBytes || blob.size() == 2 * DoubtBytes ? blob.first(DoubtBytes)
                                                                      : std::span<const unsigned char>();
}
inline std::span<const unsigned char> PercentPart(std::span<const unsigned char> blob) {
    return blob.size() == 2 * DoubtBytes ? blob.subspan(DoubtBytes) : std::span<const unsigned char>();
}

// The two parts as arrays, NoDoubt (and UnknownPercent, the same byte) where
// the column holds none.
inline CharacterDoubts DoubtsOf(std::span<const unsigned char> blob) {
    CharacterDoubts doubts{};
    doubts.fill(NoDoubt);
    if (const auto part = DoubtPart(blob); !part.empty()) std::ranges::copy(part, doubts.begin());
    return doubts;
}
inline CharacterPercent PercentOf(std::span<const unsigned char> blob) {
    CharacterPercent percent{};
    percent.fill(UnknownPercent);
    if (const auto part = PercentPart(blob); !part.empty()) std::ranges::copy(part, percent.begin());
    return percent;
}

// Whether any character is marked in doubt.
inline bool AnyMarked(std::span<const std::uint8_t> doubts) {
    return std::ranges::any_of(doubts, [](std::uint8_t digit) { return digit != NoDoubt; });
}

// Whether a stored record or copy came from sound: it carries confidences, or
// its time is the sound's.
inline bool HeardCopy(bool hasConfidence, TimeSource source) {
    return hasConfidence || source == TimeSource::AudioClock || source == TimeSource::FileDate;
}

// Per channel the least and the greatest value of a bucket, as stored.
struct Extent {
    std::array<double, ChannelCount> Min;
    std::array<double, ChannelCount> Max;
};
static_assert(sizeof(Extent) == 2 * ValuesBytes);

// The start of the bucket of the given width that holds a time; the very
// earliest times, whose bucket would start before the earliest time there
// is, share one that starts there.
inline std::int64_t BucketStart(std::int64_t time, std::int64_t width) {
    const std::int64_t bucket = FloorDiv(time, width);
    constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    return bucket < earliest / width ? earliest : bucket * width;
}

// The last second of a bucket, no later than the latest time there is.
inline std::int64_t BucketLast(std::int64_t start, std::int64_t width) {
    return start > std::numeric_limits<std::int64_t>::max() - (width - 1)
               ? std::numeric_limits<std::int64_t>::max()
               : start + (width - 1);
}

// Keeps the range's open ends open while binding it as two numbers.
inline std::pair<std::int64_t, std::int64_t> Bounds(const TimeRange& range) {
    return {range.Since.value_or(std::numeric_limits<std::int64_t>::min()),
            range.Until.value_or(std::numeric_limits<std::int64_t>::max())};
}

// Finalises on scope exit; the statement comes from sqlite3_prepare_v2.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    bool Prepared() const { return statement_ != nullptr; }
    sqlite3_stmt* Get() const { return statement_; }
    sqlite3_stmt* Release() { return std::exchange(statement_, nullptr); }

    void Reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void Bind(int index, std::string_view text) {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void BindBlob(int index, const void* data, std::size_t size) {
        sqlite3_bind_blob(statement_, index, data, static_cast<int>(size), SQLITE_STATIC);
    }
    int Step() { return sqlite3_step(statement_); }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return {text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
    }
    std::span<const unsigned char> Blob(int column) const {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
        return {data, data ? static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)) : 0};
    }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

// Checks a read of records against the counts of the smallest envelope
// buckets, which every add writes in the same transaction as its records:
// SQLite may walk past a damaged page without a word, and a read must not
// pass the rest off as the whole. Reads cover whole buckets for it.
class BucketCheck {
  public:
    static constexpr std::int64_t Width = BucketWidths[0];

    // The whole buckets around [since, until].
    static std::pair<std::int64_t, std::int64_t> Cover(std::int64_t since, std::int64_t until);
    // Loads what the buckets of [from, to] (whole buckets) say; false on a
    // failed query.
    bool Load(sqlite3* db, std::int64_t from, std::int64_t to);
    // Each record read, in time order.
    void Take(std::int64_t time);
    // After the last record: the records the buckets hold that were not
    // read, and whether any bucket disagrees at all.
    std::int64_t Missing();
    bool Agrees() { return Missing() == 0 && !extra_; }
    // What a read that does not agree tells: how many records could not be
    // read, or, where records turned up that no bucket holds (a file edited
    // by hand), only that they disagree.
    std::string Message(const std::filesystem::path& file);

  private:
    void Close();

    std::vector<std::pair<std::int64_t, std::int64_t>> expected_;  // bucket start, records
    std::size_t next_ = 0;
    std::optional<std::int64_t> current_;  // bucket being counted
    std::int64_t counted_ = 0;
    std::int64_t currentExpected_ = 0;
    std::int64_t missing_ = 0;
    bool extra_ = false;
    bool finished_ = false;
};

// The file name in double quotes, for messages.
std::string Quoted(const std::filesystem::path& file);

// The one-line message for a failed SQLite call on the archive; `doing` says
// what failed, e.g. "reading".
std::string SqliteMessage(sqlite3* db, const std::filesystem::path& file, std::string_view doing);

bool Execute(sqlite3* db, const char* sql);

// The first column of the first row, or nullopt on any failure.
std::optional<std::int64_t> QueryInt(sqlite3* db, const char* sql);

}  // namespace orvalt::archive_store
