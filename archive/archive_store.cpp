// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_store.h"

namespace orvalt::archive_store {

// Appended piece by piece: GCC 12 warns falsely about "literal" + string.
std::string Quoted(const std::filesystem::path& file) {
    // The path is wrapped in double quotes as it is, with nothing inside it escaped.
    std::string text(1, '"');
    text.append(file.string()).append(1, '"');
    return text;
}

// Builds the message from the connection's most recent error code and text, so it must be called
// before any other call on db changes them. Full disk, lock, and damage get their own wording.
std::string SqliteMessage(sqlite3* db, const std::filesystem::path& file, std::string_view doing) {
    const int code = sqlite3_errcode(db);
    switch (code) {
        case SQLITE_FULL:
            return "the disk holding " + Quoted(file) + " is full; " + std::string(doing) + " failed";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "archive " + Quoted(file) + " stayed busy with another program; " + std::string(doing) +
                   " failed";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "archive " + Quoted(file) + " is damaged (" + sqlite3_errmsg(db) + "); " +
                   std::string(doing) + " failed, the file is left as it is";
        default:
            return "archive " + Quoted(file) + ": " + std::string(doing) + " failed: " + sqlite3_errmsg(db);
    }
}

// Result rows are discarded, and the error text is left on the connection for SqliteMessage.
bool Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Gives the first column of the first row, or nothing if the statement fails to prepare or yields
// no row.
std::optional<std::int64_t> QueryInt(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    if (!statement.Prepared() || statement.Step() != SQLITE_ROW) return std::nullopt;
    return statement.Int(0);
}

// Widens since and until to whole buckets of Width, stopping at the int64 limits so the arithmetic
// cannot overflow. For a Width of 60, since 130 and until 250 give 120 and 299.
std::pair<std::int64_t, std::int64_t> BucketCheck::Cover(std::int64_t since, std::int64_t until) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t from = since < lowest + Width ? lowest : FloorDiv(since, Width) * Width;
    const std::int64_t to = until > highest - Width ? highest : FloorDiv(until, Width) * Width + Width - 1;
    return {from, to};
}

// The expected counts are loaded in start order, so Take can walk them with a single forward
// index.
bool BucketCheck::Load(sqlite3* db, std::int64_t from, std::int64_t to) {
    Statement buckets(
        db,
        "SELECT start, records FROM envelope_bucket WHERE width = ?1 AND start BETWEEN ?2 AND ?3 "
        "ORDER BY start");
    if (!buckets.Prepared()) return false;
    buckets.Bind(1, Width);
    buckets.Bind(2, from);
    buckets.Bind(3, to);
    int code = SQLITE_ROW;
    for (code = buckets.Step(); code == SQLITE_ROW; code = buckets.Step())
        expected_.emplace_back(buckets.Int(0), buckets.Int(1));
    return code == SQLITE_DONE;
}

// Compares the bucket just left with its expected count: a shortfall adds to missing, and a
// surplus marks the index as disagreeing.
void BucketCheck::Close() {
    if (!current_) return;
    if (counted_ < currentExpected_) missing_ += currentExpected_ - counted_;
    if (counted_ > currentExpected_) extra_ = true;
    current_.reset();
}

// Times must arrive in ascending order, as every query feeding it sorts by time. A bucket with no
// index entry expects 0, so any record in it counts as extra.
void BucketCheck::Take(std::int64_t time) {
    const std::int64_t start = BucketStart(time, Width);
    if (current_ && *current_ == start) {
        ++counted_;
        return;
    }
    Close();
    // Buckets passed without a record were lost whole.
    while (next_ < expected_.size() && expected_[next_].first < start) missing_ += expected_[next_++].second;
    current_ = start;
    counted_ = 1;
    currentExpected_ = 0;
    if (next_ < expected_.size() && expected_[next_].first == start)
        currentExpected_ = expected_[next_++].second;
}

// The first call settles the current bucket and every expected bucket never reached; later calls
// return the same total.
std::int64_t BucketCheck::Missing() {
    if (!finished_) {
        Close();
        while (next_ < expected_.size()) missing_ += expected_[next_++].second;
        finished_ = true;
    }
    return missing_;
}

// A zero shortfall, or any surplus, means the counts disagree without a number of lost records to
// give.
std::string BucketCheck::Message(const std::filesystem::path& file) {
    const std::int64_t missing = Missing();
    if (missing == 0 || extra_)
        return "archive " + Quoted(file) + " is damaged: its records and their index disagree";
    return "archive " + Quoted(file) + " is damaged: " + std::to_string(missing) +
           (missing == 1 ? " record" : " records") + " could not be read";
}

}  // namespace orvalt::archive_store
