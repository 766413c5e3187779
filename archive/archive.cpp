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
constexpr int RetryMilliseconds = 50;

// A time stamp without date is taken as the latest such time no later than
// this after the add, which allows for a slow clock at the receiving station.
constexpr std::int64_t ClockSlackSeconds = 600;

constexpr std::size_t BodyLength = RecordLength - RecordHeader.size();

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
  PRIMARY KEY(time, body_key)
) WITHOUT ROWID;
CREATE INDEX record_by_body ON record(body_key, time);
CREATE TABLE envelope_bucket(
  width INTEGER NOT NULL,
  start INTEGER NOT NULL,
  records INTEGER NOT NULL,
  doubt INTEGER NOT NULL,
  extent BLOB NOT NULL,
  PRIMARY KEY(width, start)
) WITHOUT ROWID;
)sql";

// The steps from each older schema to the next, in order; each runs once,
// inside the transaction of the add that finds the file at its version.
struct Upgrade {
    int From;
    const char* Sql;
};
constexpr Upgrade Upgrades[] = {
    // The doubt of each character a copy from sound marked; none for older rows.
    {1, "ALTER TABLE record ADD COLUMN confidence BLOB"},
};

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
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
        return Quoted(file) + " is no archive (too short for an SQLite file); left untouched";
    }
    if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) {
        return Quoted(file) + " is no archive (not an SQLite file); left untouched";
    }
    std::uint32_t pageSize = ReadBigEndian(header.data() + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    const std::uint32_t pages = ReadBigEndian(header.data() + 28, 4);
    const bool pagesValid =
        pages != 0 && ReadBigEndian(header.data() + 24, 4) == ReadBigEndian(header.data() + 92, 4);
    // A checkpoint cut short may leave the file shorter than its new header
    // says until the log is replayed, so the check waits for an empty log.
    std::error_code error;
    const auto logSize = std::filesystem::file_size(file.string() + "-wal", error);
    const bool logEmpty = error || logSize == 0;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        return Quoted(file) + " is damaged (bad page size in its header); left untouched";
    }
    if (logEmpty && (size % pageSize != 0 || (pagesValid && size < std::uintmax_t{pages} * pageSize))) {
        return Quoted(file) + " is damaged (shorter than its header says: cut short); left untouched";
    }
    return std::nullopt;
}

// The file as an SQLite URI that opens it immutable. Every byte that could
// mean something in a URI is escaped, so no name can add a parameter.
std::string UnchangingFileUri(const std::filesystem::path& file) {
    const std::string path = std::filesystem::absolute(file).string();
    std::string uri = "file:";
    constexpr char Hex[] = "0123456789ABCDEF";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += Hex[byte >> 4];
            uri += Hex[byte & 15];
        }
    }
    return uri + "?immutable=1";
}

// uri, when given, is what SQLite opens; messages name the file.
std::shared_ptr<sqlite3> OpenConnection(const std::filesystem::path& file, int flags, std::string& error,
                                        const std::string& uri = {}) {
    sqlite3* raw = nullptr;
    const int code =
        sqlite3_open_v2(uri.empty() ? file.c_str() : uri.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    std::shared_ptr<sqlite3> db(raw, [](sqlite3* d) { sqlite3_close_v2(d); });
    if (code != SQLITE_OK) {
        error =
            "cannot open archive " + Quoted(file) + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
        return nullptr;
    }
    sqlite3_busy_timeout(raw, BusyTimeoutMilliseconds);
    // Every committed add reaches the disk before Add returns, not only the
    // file's consistency.
    Execute(raw, "PRAGMA synchronous = FULL");
    sqlite3_extended_result_codes(raw, 0);
    return db;
}

// Makes the tables of a new archive unless another process did meanwhile.
// The SQLite result code tells a busy file from a real failure.
struct SchemaOutcome {
    int Code = SQLITE_OK;
    std::string Message;
};
SchemaOutcome CreateSchema(sqlite3* db, const std::filesystem::path& file) {
    const auto failed = [&](bool rollBack) {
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
    if (!Execute(db, "BEGIN IMMEDIATE")) return failed(false);
    const auto version = QueryInt(db, "PRAGMA user_version");
    if (version && *version == 0) {
        const std::string pragmas = "PRAGMA application_id = " + std::to_string(ApplicationId) +
                                    "; PRAGMA user_version = " + std::to_string(ArchiveSchemaVersion) + ";";
        if (!Execute(db, SchemaSql) || !Execute(db, pragmas.c_str())) return failed(true);
    }
    if (!Execute(db, "COMMIT")) return failed(true);
    return {};
}

// The normalised 90 characters after the header, or nullopt for no record.
std::optional<std::string_view> Body(std::string_view normalised) {
    if (!normalised.starts_with(RecordHeader)) return std::nullopt;
    return normalised.substr(RecordHeader.size(), BodyLength);
}

// FNV-1a: a cheap key that lets the duplicate check find candidates by index;
// equal keys are confirmed by comparing the bodies.
std::int64_t BodyKey(std::string_view body) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

struct Bucket {
    std::int64_t Records = 0;
    std::uint32_t Doubt = 0;
    Extent Range{};

    void Take(const ChannelValues& values, std::uint32_t doubt) {
        for (std::size_t c = 0; c < values.size(); ++c) {
            Range.Min[c] = Records == 0 ? values[c] : std::min(Range.Min[c], values[c]);
            Range.Max[c] = Records == 0 ? values[c] : std::max(Range.Max[c], values[c]);
        }
        ++Records;
        Doubt |= doubt;
    }
    void Merge(const Bucket& other) {
        if (other.Records == 0) return;
        for (std::size_t c = 0; c < ChannelCount; ++c) {
            Range.Min[c] = Records == 0 ? other.Range.Min[c] : std::min(Range.Min[c], other.Range.Min[c]);
            Range.Max[c] = Records == 0 ? other.Range.Max[c] : std::max(Range.Max[c], other.Range.Max[c]);
        }
        Records += other.Records;
        Doubt |= other.Doubt;
    }
};

// The archived time and its source for a record added at nowUtc.
std::pair<std::int64_t, TimeSource> ArchivedTime(const NewRecord& record, std::int64_t nowUtc) {
    if (!record.Time) return {nowUtc, TimeSource::Added};
    if (record.Time->HasDate()) {
        const bool fromSound =
            record.Source == TimeSource::AudioClock || record.Source == TimeSource::FileDate;
        return {record.Time->UtcSeconds(), fromSound ? record.Source : TimeSource::Stamp};
    }
    const std::int64_t latest = nowUtc + ClockSlackSeconds;
    std::int64_t time = FloorDiv(latest, SecondsPerDay) * SecondsPerDay + record.Time->SecondsOfDay();
    if (time > latest) time -= SecondsPerDay;
    return {time, TimeSource::StampDateAdded};
}

class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!sqlite3_get_autocommit(db_)) Execute(db_, "ROLLBACK");
    }

  private:
    sqlite3* db_;
};

}  // namespace

ArchiveResult<std::filesystem::path> DefaultArchivePath(const ArchiveEnvironment& environment) {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (!environment.XdgDataHome.empty() && std::filesystem::path(environment.XdgDataHome).is_absolute()) {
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
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            return Result::Failure("cannot make the folder " + Quoted(file.parent_path()) +
                                   " for the archive: " + error.message());
        }
    }
    const bool exists = std::filesystem::exists(file, error);
    if (exists && !std::filesystem::is_regular_file(file, error)) {
        return Result::Failure(Quoted(file) + " is no archive (not a regular file)");
    }
    const std::uintmax_t size = exists ? std::filesystem::file_size(file, error) : 0;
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
        if (*tables != 0 || *version != 0 || *application != 0) break;
        const SchemaOutcome made = CreateSchema(db.get(), file);
        if (made.Code == SQLITE_OK) return Archive(file, std::move(db), false, "");
        // Two processes making the same new file: SQLite may tell the later
        // one "busy" at once instead of waiting, while the file turns to
        // WAL. Starting over finds the tables the other one made.
        if (made.Code != SQLITE_BUSY || attempt * RetryMilliseconds >= BusyTimeoutMilliseconds) {
            return Result::Failure(made.Message);
        }
        db.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryMilliseconds));
    }
    if (*application != ApplicationId) {
        return Result::Failure(Quoted(file) +
                               " is an SQLite file of another program, not an archive; left untouched");
    }
    if (*version >= 1 && *version <= ArchiveSchemaVersion) {
        Archive archive(file, std::move(db), false, "");
        archive.schema_ = static_cast<int>(*version);
        return archive;
    }
    if (*version < 1) {
        return Result::Failure(Quoted(file) + " is damaged (archive without schema version); left untouched");
    }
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
    if (!exists) return Result::Failure("no archive at " + Quoted(file));
    if (!std::filesystem::is_regular_file(file, error))
        return Result::Failure(Quoted(file) + " is no archive (not a regular file)");
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (size == 0) return Result::Failure(Quoted(file) + " holds no archive yet (the file is empty)");
    if (auto problem = HeaderProblem(file, size)) return Result::Failure(*problem);

    std::string message;
    auto db = OpenConnection(file, SQLITE_OPEN_READONLY, message);
    if (!db) return Result::Failure(message);
    auto version = QueryInt(db.get(), "PRAGMA user_version");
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
    archive.schema_ = static_cast<int>(std::min<std::int64_t>(*version, ArchiveSchemaVersion));
    return archive;
}

ArchiveResult<AddCounts> Archive::Add(std::span<const NewRecord> batch, std::int64_t nowUtc) {
    using Result = ArchiveResult<AddCounts>;
    if (readOnly_) return Result::Failure("nothing added: " + notice_);
    sqlite3* db = db_.get();
    constexpr std::string_view doing = "adding records (nothing was added)";

    Transaction transaction(db);
    if (!Execute(db, "BEGIN IMMEDIATE")) return Result::Failure(SqliteMessage(db, file_, doing));
    // Another program may have upgraded the file since it was opened.
    const auto version = QueryInt(db, "PRAGMA user_version");
    if (!version) return Result::Failure(SqliteMessage(db, file_, doing));
    int schema = static_cast<int>(*version);
    if (schema > ArchiveSchemaVersion) {
        return Result::Failure("nothing added: archive " + Quoted(file_) + " has schema version " +
                               std::to_string(schema) + ", newer than this program's " +
                               std::to_string(ArchiveSchemaVersion));
    }
    for (const Upgrade& step : Upgrades) {
        if (step.From != schema) continue;
        const std::string next = "PRAGMA user_version = " + std::to_string(step.From + 1);
        if (!Execute(db, step.Sql) || !Execute(db, next.c_str()))
            return Result::Failure(SqliteMessage(db, file_, "upgrading the archive (nothing was added)"));
        schema = step.From + 1;
    }

    Statement findSame(
        db,
        "SELECT time, time_source, raw_line FROM record WHERE body_key = ?1 AND time BETWEEN ?2 "
        "AND ?3");
    Statement retime(db,
                     "UPDATE OR IGNORE record SET time = ?1, time_source = ?2, origin = ?3 "
                     "WHERE time = ?4 AND body_key = ?5");
    Statement insert(db,
                     "INSERT OR IGNORE INTO record(time, body_key, time_source, origin, doubt, raw_line, "
                     "vals, confidence) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    Statement findOrigin(db, "SELECT id FROM origin WHERE name = ?1");
    Statement insertOrigin(db, "INSERT INTO origin(name) VALUES (?1)");
    Statement readBucket(
        db, "SELECT records, doubt, extent FROM envelope_bucket WHERE width = ?1 AND start = ?2");
    Statement writeBucket(db,
                          "INSERT OR REPLACE INTO envelope_bucket(width, start, records, doubt, extent) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
    Statement countRecords(db, "SELECT count(*) FROM record WHERE time BETWEEN ?1 AND ?2");
    for (const Statement* statement : {&findSame, &retime, &insert, &findOrigin, &insertOrigin, &readBucket,
                                       &writeBucket, &countRecords}) {
        if (!statement->Prepared()) return Result::Failure(SqliteMessage(db, file_, doing));
    }

    AddCounts counts;
    std::unordered_map<std::string_view, std::int64_t> origins;
    std::map<std::pair<std::int64_t, std::int64_t>, Bucket> buckets;
    // Buckets a record left or joined when it took a better time: counted
    // again whole once every record is in.
    std::set<std::pair<std::int64_t, std::int64_t>> stale;
    std::string normalised;
    std::string candidate;
    const auto fail = [&] { return Result::Failure(SqliteMessage(db, file_, doing)); };

    for (const NewRecord& record : batch) {
        normalised = NormaliseLine(record.Line);
        const auto body = Body(normalised);
        if (!body) {
            ++counts.NotRecords;
            continue;
        }
        const auto [time, source] = ArchivedTime(record, nowUtc);
        const std::int64_t key = BodyKey(*body);

        std::optional<std::pair<std::int64_t, TimeSource>> same;  // the archived copy
        findSame.Reset();
        findSame.Bind(1, key);
        findSame.Bind(2, time - GuessedDuplicateWindowSeconds);
        findSame.Bind(3, time + GuessedDuplicateWindowSeconds);
        for (int code = findSame.Step(); !same; code = findSame.Step()) {
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) return fail();
            const std::int64_t at = findSame.Int(0);
            const auto archivedSource = static_cast<TimeSource>(findSame.Int(1));
            const std::int64_t window = TimeIsHeard(source) && TimeIsHeard(archivedSource)
                                            ? DuplicateWindowSeconds
                                            : GuessedDuplicateWindowSeconds;
            if (at < time - window || at > time + window) continue;
            candidate = NormaliseLine(findSame.Text(2));
            if (Body(candidate) == body) same.emplace(at, archivedSource);
        }
        const auto originId = [&]() -> std::optional<std::int64_t> {
            if (const auto known = origins.find(record.Origin); known != origins.end()) return known->second;
            findOrigin.Reset();
            findOrigin.Bind(1, record.Origin);
            std::int64_t id = 0;
            const int code = findOrigin.Step();
            if (code == SQLITE_ROW) {
                id = findOrigin.Int(0);
            } else if (code == SQLITE_DONE) {
                insertOrigin.Reset();
                insertOrigin.Bind(1, record.Origin);
                if (insertOrigin.Step() != SQLITE_DONE) return std::nullopt;
                id = sqlite3_last_insert_rowid(db);
            } else {
                return std::nullopt;
            }
            origins.emplace(record.Origin, id);
            return id;
        };
        if (same) {
            ++counts.AlreadyArchived;
            if (TimeRank(source) >= TimeRank(same->second) || same->first == time) continue;
            // The copy archived before has a worse time: it takes this one.
            const auto id = originId();
            if (!id) return fail();
            retime.Reset();
            retime.Bind(1, time);
            retime.Bind(2, static_cast<std::int64_t>(source));
            retime.Bind(3, *id);
            retime.Bind(4, same->first);
            retime.Bind(5, key);
            if (retime.Step() != SQLITE_DONE) return fail();
            if (sqlite3_changes(db) == 0) continue;
            for (const std::int64_t width : BucketWidths) {
                stale.emplace(width, BucketStart(same->first, width));
                stale.emplace(width, BucketStart(time, width));
            }
            continue;
        }

        const auto origin = originId();
        if (!origin) return fail();

        const ChannelValues values = DecodeChannelValues(normalised);
        // Red in the window is red here: the text's own doubts and those of
        // the copy from sound.
        const std::uint32_t doubt = record.Doubts
                                        ? DiagnosedDoubtMask(record.Line) | CharacterDoubtMask(*record.Doubts)
                                        : DiagnosedDoubtMask(record.Line, record.DoubtLine);
        const CharacterDoubts characters =
            record.Doubts ? *record.Doubts : CopyCharacterDoubts(record.Line, record.DoubtLine);
        const bool marked = std::any_of(characters.begin(), characters.end(),
                                        [](std::uint8_t digit) { return digit != NoDoubt; });
        insert.Reset();
        insert.Bind(1, time);
        insert.Bind(2, key);
        insert.Bind(3, static_cast<std::int64_t>(source));
        insert.Bind(4, *origin);
        insert.Bind(5, static_cast<std::int64_t>(doubt));
        insert.Bind(6, record.Line);
        insert.BindBlob(7, values.data(), ValuesBytes);
        if (marked) insert.BindBlob(8, characters.data(), characters.size());
        if (insert.Step() != SQLITE_DONE) return fail();
        // Same time and key: the same record (keys of different bodies
        // colliding at the same second is not a practical case).
        if (sqlite3_changes(db) == 0) {
            ++counts.AlreadyArchived;
            continue;
        }
        ++counts.Added;
        for (const std::int64_t width : BucketWidths) {
            buckets[{width, BucketStart(time, width)}].Take(values, doubt);
        }
    }

    for (auto& [where, bucket] : buckets) {
        if (stale.contains(where)) continue;
        readBucket.Reset();
        readBucket.Bind(1, where.first);
        readBucket.Bind(2, where.second);
        const int code = readBucket.Step();
        if (code == SQLITE_ROW) {
            Bucket stored;
            stored.Records = readBucket.Int(0);
            stored.Doubt = static_cast<std::uint32_t>(readBucket.Int(1));
            const auto extent = readBucket.Blob(2);
            if (extent.size() == sizeof(Extent)) {
                std::memcpy(&stored.Range, extent.data(), sizeof(Extent));
                bucket.Merge(stored);
            }
        } else if (code != SQLITE_DONE) {
            return fail();
        }
        writeBucket.Reset();
        writeBucket.Bind(1, where.first);
        writeBucket.Bind(2, where.second);
        writeBucket.Bind(3, bucket.Records);
        writeBucket.Bind(4, static_cast<std::int64_t>(bucket.Doubt));
        writeBucket.BindBlob(5, &bucket.Range, sizeof(Extent));
        if (writeBucket.Step() != SQLITE_DONE) return fail();
        // The records of every stretch written to must be as many as its
        // bucket says: SQLite may write into a damaged file without a word.
        if (where.first != BucketCheck::Width) continue;
        countRecords.Reset();
        countRecords.Bind(1, where.second);
        countRecords.Bind(2, BucketLast(where.second, BucketCheck::Width));
        if (countRecords.Step() != SQLITE_ROW) return fail();
        if (countRecords.Int(0) != bucket.Records) {
            return Result::Failure("archive " + Quoted(file_) +
                                   " is damaged: its records and their index disagree; nothing was added, "
                                   "the file is left as it is");
        }
    }

    if (!stale.empty()) {
        Statement bucketRecords(db, "SELECT vals, doubt FROM record WHERE time BETWEEN ?1 AND ?2");
        Statement dropBucket(db, "DELETE FROM envelope_bucket WHERE width = ?1 AND start = ?2");
        if (!bucketRecords.Prepared() || !dropBucket.Prepared()) return fail();
        for (const auto& [width, start] : stale) {
            Bucket bucket;
            bucketRecords.Reset();
            bucketRecords.Bind(1, start);
            bucketRecords.Bind(2, BucketLast(start, width));
            ChannelValues values{};
            int code = SQLITE_ROW;
            for (code = bucketRecords.Step(); code == SQLITE_ROW; code = bucketRecords.Step()) {
                const auto bytes = bucketRecords.Blob(0);
                if (bytes.size() != ValuesBytes) continue;
                std::memcpy(values.data(), bytes.data(), ValuesBytes);
                bucket.Take(values, static_cast<std::uint32_t>(bucketRecords.Int(1)));
            }
            if (code != SQLITE_DONE) return fail();
            Statement& write = bucket.Records == 0 ? dropBucket : writeBucket;
            write.Reset();
            write.Bind(1, width);
            write.Bind(2, start);
            if (bucket.Records > 0) {
                write.Bind(3, bucket.Records);
                write.Bind(4, static_cast<std::int64_t>(bucket.Doubt));
                write.BindBlob(5, &bucket.Range, sizeof(Extent));
            }
            if (write.Step() != SQLITE_DONE) return fail();
        }
    }

    if (!Execute(db, "COMMIT")) return fail();
    schema_ = schema;
    return counts;
}

ArchiveResult<std::string> Archive::IntegrityCheck() const {
    Statement check(db_.get(), "PRAGMA integrity_check");
    std::string report;
    if (check.Prepared()) {
        for (int code = check.Step(); code == SQLITE_ROW; code = check.Step()) {
            if (!report.empty()) report += "; ";
            report += check.Text(0);
        }
    }
    if (report.empty())
        return ArchiveResult<std::string>::Failure(SqliteMessage(db_.get(), file_, "checking"));
    return report;
}

}  // namespace orvalt
