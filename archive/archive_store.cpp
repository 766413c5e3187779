// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_store.h"

namespace orvalt::archive_store {

// Appended piece by piece: GCC 12 warns falsely about "literal" + string.
std::string Quoted(const std::filesystem::path& file) {
    std::string text(1, '"');
    text.append(file.string()).append(1, '"');
    return text;
}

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

bool Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<std::int64_t> QueryInt(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    if (!statement.Prepared() || statement.Step() != SQLITE_ROW) return std::nullopt;
    return statement.Int(0);
}

}  // namespace orvalt::archive_store
