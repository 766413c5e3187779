// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "archive_store.h"
#include "diagnostics.h"

namespace orvalt {

namespace {

using namespace archive_store;

// "ORVA": marks the file as this program's archive.
constexpr int ApplicationId = 0x4F525641;

// A writer waits this long for another one to finish its add.
constexpr int BusyTimeoutMilliseconds = 30000;
// Open sleeps this long between attempts when making a new file meets a busy lock. The loop stops
// once attempt * 50 reaches 30000, so it makes about 600 attempts, about as long as the busy
// timeout.
constexpr int RetryMilliseconds = 50;

// Records are keyed by (time, body_key) without a rowid, so no two rows share both values.
// record_by_body finds a body key within a time window. Each envelope_bucket row holds, for one
// bucket width and start, a record count, the OR of the doubt and unusual masks, and an extent
// blob.
constexpr const char* SchemaSql = R"sql(
CREATE TABLE origin(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE record(
  time INTEGER NOT NULL,
  body_key INTEGER NOT NULL,
  time_source INTEGER NOT NULL,
  origin INTEGER NOT NULL REFERENCES origin(id),
  doubt INTEGER NOT NULL,
  raw_line TEXT NOT NULL,
  vals BLOB NOT NULL,
  confidence BLOB,
  copies INTEGER NOT NULL DEFAULT 1,
  agree BLOB,
  unusual INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(time, body_key)
) WITHOUT ROWID;
CREATE INDEX record_by_body ON record(body_key, time);
CREATE TABLE envelope_bucket(
  width INTEGER NOT NULL,
  start INTEGER NOT NULL,
  records INTEGER NOT NULL,
  doubt INTEGER NOT NULL,
  extent BLOB NOT NULL,
  unusual INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(width, start)
) WITHOUT ROWID;
)sql";

// Reads the bytes most significant first. For example, 0x20 0x00 with count 2 gives 8192. A count
// above 4 would shift bytes out of the 32-bit value.
std::uint32_t ReadBigEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int k = 0; k < count; ++k) value = value << 8 | bytes[k];
    return value;
}

// Checks the header of an existing, non-empty file before SQLite sees it, so
// a file cut short is refused instead of read until a missing page.
std::optional<std::string> HeaderProblem(const std::filesystem::path& file, std::uintmax_t size) {
    std::array<unsigned char, 100> header{};
    std::ifstream in(file, std::ios::binary);
    // Any file under 100 bytes fails this read, which is why it is reported as too short.
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
        return Quoted(file) + " is no archive (too short for an SQLite file); left untouched";
    }
    // Sixteen bytes are compared, so the terminating NUL of the literal is checked as well, as the
    // SQLite header string carries it.
    if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) {
        return Quoted(file) + " is no archive (not an SQLite file); left untouched";
    }
    // In the SQLite file format, the page size is at offset 16, and the stored value 1 stands for
    // 65536.
    std::uint32_t pageSize = ReadBigEndian(header.data() + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    // The page count at offset 28 is trusted only when the change counter at 24 matches the
    // version-valid-for number at 92, and only when it is non-zero.
    const std::uint32_t pages = ReadBigEndian(header.data() + 28, 4);
    const bool pagesValid =
        pages != 0 && ReadBigEndian(header.data() + 24, 4) == ReadBigEndian(header.data() + 92, 4);
    // A checkpoint cut short may leave the file shorter than its new header
    // says until the log is replayed, so the check waits for an empty log.
    std::error_code error;
    // Any error, such as no -wal file at all, counts as an empty log.
    const auto logSize = std::filesystem::file_size(file.string() + "-wal", error);
    const bool logEmpty = error || logSize == 0;
    // The page size must be a power of two of at least 512. For example, 4096 passes, but 3000
    // fails because 3000 & 2999 is non-zero.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        return Quoted(file) + " is damaged (bad page size in its header); left untouched";
    }
    // Example: a header of 10 pages of 4096 bytes needs at least 40960 bytes. A 40000-byte file
    // already fails because it is not a whole number of pages.
    if (logEmpty && (size % pageSize != 0 || (pagesValid && size < std::uintmax_t{pages} * pageSize))) {
        return Quoted(file) + " is damaged (shorter than its header says: cut short); left untouched";
    }
    return std::nullopt;
}

// The file as an SQLite URI that opens it immutable. Every byte that could
// mean something in a URI is escaped, so no name can add a parameter.
std::string UnchangingFileUri(const std::filesystem::path& file) {
    // The path is made absolute first, so the URI does not depend on the current directory.
    const std::string path = std::filesystem::absolute(file).string();
    std::string uri = "file:";
    constexpr char Hex[] = "0123456789ABCDEF";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Only letters, digits and "/-_.~" pass as they are. Every other byte, including '?', '#',
        // '%', '&' and each byte of a non-ASCII name, is percent-encoded; for example, a space
        // becomes %20.
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += Hex[byte >> 4];
            uri += Hex[byte & 15];
        }
    }
    // immutable=1 makes SQLite read the file without locks and without the WAL shared-memory file.
    return uri + "?immutable=1";
}

// uri, when given, is what SQLite opens; messages name the file.
std::shared_ptr<sqlite3> OpenConnection(const std::filesystem::path& file, int flags, std::string& error,
                                        const std::string& uri = {}) {
    sqlite3* raw = nullptr;
    // With NOMUTEX the connection has no locking of its own, so each Archive must stay on one
    // thread at a time.
    const int code =
        sqlite3_open_v2(uri.empty() ? file.c_str() : uri.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is owned here even when opening failed, so returning nullptr on failure closes
    // whatever SQLite handed back.
    std::shared_ptr<sqlite3> db(raw, [](sqlite3* d) { sqlite3_close_v2(d); });
    if (code != SQLITE_OK) {
        error =
            "cannot open archive " + Quoted(file) + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
        return nullptr;
    }
    // A writer waits up to 30 seconds for another process's transaction before reporting busy.
    sqlite3_busy_timeout(raw, BusyTimeoutMilliseconds);
    // Every committed add reaches the disk before Add returns, not only the
    // file's consistency.
    Execute(raw, "PRAGMA synchronous = FULL");
    // Extended codes are turned off so that sqlite3_errcode gives primary codes, and Open can
    // compare CreateSchema's code with plain SQLITE_BUSY.
    sqlite3_extended_result_codes(raw, 0);
    return db;
}

// Makes the tables of a new archive unless another process did meanwhile.
// The SQLite result code tells a busy file from a real failure.
struct SchemaOutcome {
    // SQLITE_OK with an empty message means the tables now exist, made either here or by another
    // process.
    int Code = SQLITE_OK;
    std::string Message;
};
SchemaOutcome CreateSchema(sqlite3* db, const std::filesystem::path& file) {
    const auto failed = [&](bool rollBack) {
        // The code and message are captured before ROLLBACK runs, since ROLLBACK would replace
        // them.
        SchemaOutcome outcome{sqlite3_errcode(db), SqliteMessage(db, file, "making the archive")};
        if (rollBack) Execute(db, "ROLLBACK");
        return outcome;
    };
    // Page size and WAL must be set before the first table is written.
    Execute(db, "PRAGMA page_size = 8192");
    {
        Statement wal(db, "PRAGMA journal_mode = WAL");
        if (!wal.Prepared() || wal.Step() != SQLITE_ROW || wal.Text(0) != "wal") return failed(false);
    }
    // BEGIN IMMEDIATE takes the write lock, so the version check and the creation below happen as
    // one step against other processes.
    if (!Execute(db, "BEGIN IMMEDIATE")) return failed(false);
    const auto version = QueryInt(db, "PRAGMA user_version");
    // The version is read again under the lock. If another process made the tables first, it is
    // non-zero and only COMMIT runs.
    if (version && *version == 0) {
        const std::string pragmas = "PRAGMA application_id = " + std::to_string(ApplicationId) +
                                    "; PRAGMA user_version = " + std::to_string(ArchiveSchemaVersion) + ";";
        if (!Execute(db, SchemaSql) || !Execute(db, CopyTableSql) || !Execute(db, NetworkTablesSql) ||
            !Execute(db, pragmas.c_str()))
            return failed(true);
    }
    if (!Execute(db, "COMMIT")) return failed(true);
    return {};
}

}  // namespace

ArchiveResult<std::filesystem::path> DefaultArchivePath(const ArchiveEnvironment& environment) {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (!environment.XdgDataHome.empty() && std::filesystem::path(environment.XdgDataHome).is_absolute()) {
        // A relative XDG_DATA_HOME such as "data" falls through to HOME.
        return std::filesystem::path(environment.XdgDataHome) / "orvalt" / "archive.sqlite";
    }
    if (!environment.Home.empty()) {
        return std::filesystem::path(environment.Home) / ".local" / "share" / "orvalt" / "archive.sqlite";
    }
    return ArchiveResult<std::filesystem::path>::Failure(
        "neither XDG_DATA_HOME nor HOME is set, so the archive has no place; name its file");
}

bool TimeIsHeard(TimeSource source) {
    return source == TimeSource::Stamp || source == TimeSource::AudioClock;
}

std::string_view TimeSourceNote(TimeSource source) {
    switch (source) {
        case TimeSource::Stamp:
            return {};
        case TimeSource::AudioClock:
            return "time from the sound's clock";
        case TimeSource::StampDateAdded:
            return "date of the add";
        case TimeSource::FileDate:
            return "start time guessed from the file's date";
        case TimeSource::Added:
            return "time of the add";
    }
    return {};
}

// The ranks follow quality, not the stored enum numbers, which cannot change. For example,
// AudioClock (stored 2) ranks 1, ahead of StampDateAdded (stored 1). Any value outside the enum,
// such as one read from a newer file, ranks 5, the worst.
int TimeRank(TimeSource source) {
    switch (source) {
        case TimeSource::Stamp:
            return 0;
        case TimeSource::AudioClock:
            return 1;
        case TimeSource::StampDateAdded:
            return 2;
        case TimeSource::FileDate:
            return 3;
        case TimeSource::Added:
            return 4;
    }
    return 5;
}

Archive::Archive(std::filesystem::path file, std::shared_ptr<sqlite3> db, bool readOnly, std::string notice)
    : file_(std::move(file)), db_(std::move(db)), readOnly_(readOnly), notice_(std::move(notice)) {}

Archive::~Archive() = default;

ArchiveResult<Archive> Archive::Open(const std::filesystem::path& file) {
    using Result = ArchiveResult<Archive>;
    std::error_code error;
    // A bare file name has no parent path, so no folder is made for it.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            return Result::Failure("cannot make the folder " + Quoted(file.parent_path()) +
                                   " for the archive: " + error.message());
        }
    }
    const bool exists = std::filesystem::exists(file, error);
    // The error codes are not checked. A failed exists reads as false and is treated as a new
    // file.
    if (exists && !std::filesystem::is_regular_file(file, error)) {
        return Result::Failure(Quoted(file) + " is no archive (not a regular file)");
    }
    const std::uintmax_t size = exists ? std::filesystem::file_size(file, error) : 0;
    // An empty or new file skips the header check, because SQLite writes that header itself.
    if (size > 0) {
        if (auto problem = HeaderProblem(file, size)) return Result::Failure(*problem);
    }

    std::string message;
    std::shared_ptr<sqlite3> db;
    std::optional<std::int64_t> tables, version, application;
    for (int attempt = 0;; ++attempt) {
        db = OpenConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, message);
        if (!db) return Result::Failure(message);
        tables = QueryInt(db.get(), "SELECT count(*) FROM sqlite_master");
        version = QueryInt(db.get(), "PRAGMA user_version");
        application = QueryInt(db.get(), "PRAGMA application_id");
        if (!tables || !version || !application)
            return Result::Failure(SqliteMessage(db.get(), file, "opening"));
        // A fresh or empty SQLite file reads zero tables, version 0 and application id 0. Any
        // non-zero value means the file is already made, or belongs to something else.
        if (*tables != 0 || *version != 0 || *application != 0) break;
        const SchemaOutcome made = CreateSchema(db.get(), file);
        // A newly made archive keeps the default schema_, which is the program's own version.
        if (made.Code == SQLITE_OK) return Archive(file, std::move(db), false, "");
        // Two processes making the same new file: SQLite may tell the later
        // one "busy" at once instead of waiting, while the file turns to
        // WAL. Starting over finds the tables the other one made.
        if (made.Code != SQLITE_BUSY || attempt * RetryMilliseconds >= BusyTimeoutMilliseconds) {
            return Result::Failure(made.Message);
        }
        // The connection is closed before sleeping, so the next attempt opens afresh and finds the
        // other process's tables.
        db.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryMilliseconds));
    }
    // The application id is checked before the version, so a foreign SQLite file is refused
    // whatever its user_version says.
    if (*application != ApplicationId) {
        return Result::Failure(Quoted(file) +
                               " is an SQLite file of another program, not an archive; left untouched");
    }
    // Versions 1 to 4 open writable. An older file is upgraded by the upgrade steps when Add runs.
    if (*version >= 1 && *version <= ArchiveSchemaVersion) {
        Archive archive(file, std::move(db), false, "");
        archive.schema_ = static_cast<int>(*version);
        return archive;
    }
    if (*version < 1) {
        return Result::Failure(Quoted(file) + " is damaged (archive without schema version); left untouched");
    }
    // For a newer schema, the writable connection is closed and replaced by a read-only one, and
    // Notice carries the reason.
    db.reset();
    auto readOnly = OpenConnection(file, SQLITE_OPEN_READONLY, message);
    if (!readOnly) return Result::Failure(message);
    return Archive(file, std::move(readOnly), true,
                   "archive " + Quoted(file) + " has schema version " + std::to_string(*version) +
                       ", newer than this program's " + std::to_string(ArchiveSchemaVersion) +
                       "; opened read-only");
}

ArchiveResult<Archive> Archive::OpenForReading(const std::filesystem::path& file) {
    using Result = ArchiveResult<Archive>;
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    // A failed exists also reads as false here, so it is reported as no archive.
    if (!exists) return Result::Failure("no archive at " + Quoted(file));
    if (!std::filesystem::is_regular_file(file, error))
        return Result::Failure(Quoted(file) + " is no archive (not a regular file)");
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // An empty file is refused here, whereas Open would turn it into a new archive.
    if (size == 0) return Result::Failure(Quoted(file) + " holds no archive yet (the file is empty)");
    if (auto problem = HeaderProblem(file, size)) return Result::Failure(*problem);

    std::string message;
    auto db = OpenConnection(file, SQLITE_OPEN_READONLY, message);
    if (!db) return Result::Failure(message);
    auto version = QueryInt(db.get(), "PRAGMA user_version");
    // A failed read on the plain read-only connection is retried once through the immutable URI.
    // SQLITE_OPEN_URI is needed so the name is parsed as a URI.
    if (!version) {
        // A WAL file shares a memory index beside itself; where that cannot be
        // made (a folder this user cannot write) and no writer can be at
        // work, the file is read as it stands.
        db = OpenConnection(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, message, UnchangingFileUri(file));
        if (!db) return Result::Failure(message);
        version = QueryInt(db.get(), "PRAGMA user_version");
    }
    const auto application = QueryInt(db.get(), "PRAGMA application_id");
    if (!version || !application) return Result::Failure(SqliteMessage(db.get(), file, "opening"));
    if (*application != ApplicationId) {
        return Result::Failure(Quoted(file) + " is no archive of this program; left untouched");
    }
    if (*version < 1) {
        return Result::Failure(Quoted(file) + " is damaged (archive without schema version); left untouched");
    }
    std::string notice;
    if (*version > ArchiveSchemaVersion) {
        notice = "archive " + Quoted(file) + " has schema version " + std::to_string(*version) +
                 ", newer than this program's " + std::to_string(ArchiveSchemaVersion) + "; opened read-only";
    }
    Archive archive(file, std::move(db), true, notice);
    // The version is capped at the program's own, so a file at version 6 reports 4 while Notice
    // names 6.
    archive.schema_ = static_cast<int>(std::min<std::int64_t>(*version, ArchiveSchemaVersion));
    return archive;
}

ArchiveResult<std::string> Archive::IntegrityCheck() const {
    Statement check(db_.get(), "PRAGMA integrity_check");
    std::string report;
    if (check.Prepared()) {
        // Rows are joined with "; ". A healthy file gives the single row "ok".
        for (int code = check.Step(); code == SQLITE_ROW; code = check.Step()) {
            if (!report.empty()) report += "; ";
            report += check.Text(0);
        }
    }
    // No rows at all, because preparing failed or the first step erred, becomes a failure carrying
    // SQLite's message.
    if (report.empty())
        return ArchiveResult<std::string>::Failure(SqliteMessage(db_.get(), file_, "checking"));
    return report;
}

}  // namespace orvalt
