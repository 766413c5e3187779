// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "diagnostics.h"

namespace orvalt {

namespace {

// Values are stored as the bytes of 30 doubles; the files stay portable among
// the little-endian machines the program is built for.
static_assert(std::endian::native == std::endian::little);

// "ORVA": marks the file as this program's archive.
constexpr int ApplicationId = 0x4F525641;

// A writer waits this long for another one to finish its add.
constexpr int BusyTimeoutMilliseconds = 30000;
constexpr int RetryMilliseconds = 50;

// Envelope buckets: 15 minutes holds about one pass, 4 hours a few passes, 2
// days a dozen or so; each about 16 times the one below, so a chart column
// reads between one and 16 buckets once it spans the smallest.
constexpr std::array<std::int64_t, 3> BucketWidths = {900, 14400, 172800};

// A time stamp without date is taken as the latest such time no later than
// this after the add, which allows for a slow clock at the receiving station.
constexpr std::int64_t ClockSlackSeconds = 600;

constexpr std::size_t BodyLength = RecordLength - RecordHeader.size();
constexpr std::size_t ValuesBytes = sizeof(double) * ChannelCount;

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

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Appended piece by piece: GCC 12 warns falsely about "literal" + string.
std::string Quoted(const std::filesystem::path& file) {
    std::string text(1, '"');
    text.append(file.string()).append(1, '"');
    return text;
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

// The one-line message for a failed SQLite call on the archive.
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

std::shared_ptr<sqlite3> OpenConnection(const std::filesystem::path& file, int flags, std::string& error) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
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

std::uint32_t DoubtMask(std::string_view normalised) {
    std::uint32_t mask = 0;
    for (const int channel : DoubtfulChannels(DiagnoseChannels(normalised))) mask |= 1U << channel;
    return mask;
}

struct Extent {
    std::array<double, ChannelCount> Min;
    std::array<double, ChannelCount> Max;
};
static_assert(sizeof(Extent) == 2 * ValuesBytes);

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
        const TimeSource source = record.Source == TimeSource::AudioClock ? record.Source : TimeSource::Stamp;
        return {record.Time->UtcSeconds(), source};
    }
    const std::int64_t latest = nowUtc + ClockSlackSeconds;
    std::int64_t time = FloorDiv(latest, SecondsPerDay) * SecondsPerDay + record.Time->SecondsOfDay();
    if (time > latest) time -= SecondsPerDay;
    return {time, TimeSource::StampDateAdded};
}

// Keeps the range's open ends open while binding it as two numbers.
std::pair<std::int64_t, std::int64_t> Bounds(const TimeRange& range) {
    return {range.Since.value_or(std::numeric_limits<std::int64_t>::min()),
            range.Until.value_or(std::numeric_limits<std::int64_t>::max())};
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

std::string_view TimeSourceName(TimeSource source) {
    switch (source) {
        case TimeSource::Stamp:
            return "stamp";
        case TimeSource::StampDateAdded:
            return "stamp, date added";
        case TimeSource::AudioClock:
            return "audio clock";
        case TimeSource::Added:
            return "added";
    }
    return "unknown";
}

RecordCursor::RecordCursor(std::shared_ptr<sqlite3> db, sqlite3_stmt* statement,
                           std::vector<std::string> origins)
    : db_(std::move(db)), statement_(statement), origins_(std::move(origins)) {}

RecordCursor::RecordCursor(RecordCursor&& other) noexcept
    : db_(std::move(other.db_)),
      statement_(std::exchange(other.statement_, nullptr)),
      origins_(std::move(other.origins_)),
      row_(other.row_),
      error_(std::move(other.error_)) {}

RecordCursor& RecordCursor::operator=(RecordCursor&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = std::move(other.db_);
        origins_ = std::move(other.origins_);
        row_ = other.row_;
        error_ = std::move(other.error_);
    }
    return *this;
}

RecordCursor::~RecordCursor() { sqlite3_finalize(statement_); }

bool RecordCursor::Next() {
    if (!statement_) return false;
    const int code = sqlite3_step(statement_);
    if (code != SQLITE_ROW) {
        if (code != SQLITE_DONE)
            error_ = std::string("reading the archive failed: ") + sqlite3_errmsg(db_.get());
        sqlite3_finalize(std::exchange(statement_, nullptr));
        return false;
    }
    row_.Time = sqlite3_column_int64(statement_, 0);
    row_.Source = static_cast<TimeSource>(sqlite3_column_int(statement_, 1));
    const auto origin = static_cast<std::size_t>(sqlite3_column_int64(statement_, 2));
    row_.Origin = origin < origins_.size() ? std::string_view(origins_[origin]) : std::string_view();
    row_.DoubtMask = static_cast<std::uint32_t>(sqlite3_column_int64(statement_, 3));
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(statement_, 4));
    row_.RawLine = {raw ? raw : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, 4))};
    const void* values = sqlite3_column_blob(statement_, 5);
    if (values && static_cast<std::size_t>(sqlite3_column_bytes(statement_, 5)) == ValuesBytes) {
        std::memcpy(row_.Values.data(), values, ValuesBytes);
    } else {
        row_.Values.fill(0);
    }
    return true;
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
    if (*version == ArchiveSchemaVersion) return Archive(file, std::move(db), false, "");
    if (*version < ArchiveSchemaVersion) {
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

ArchiveResult<AddCounts> Archive::Add(std::span<const NewRecord> batch, std::int64_t nowUtc) {
    using Result = ArchiveResult<AddCounts>;
    if (readOnly_) return Result::Failure("nothing added: " + notice_);
    sqlite3* db = db_.get();
    constexpr std::string_view doing = "adding records (nothing was added)";

    Statement findSame(db, "SELECT raw_line FROM record WHERE body_key = ?1 AND time BETWEEN ?2 AND ?3");
    Statement insert(
        db,
        "INSERT OR IGNORE INTO record(time, body_key, time_source, origin, doubt, raw_line, vals) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    Statement findOrigin(db, "SELECT id FROM origin WHERE name = ?1");
    Statement insertOrigin(db, "INSERT INTO origin(name) VALUES (?1)");
    Statement readBucket(
        db, "SELECT records, doubt, extent FROM envelope_bucket WHERE width = ?1 AND start = ?2");
    Statement writeBucket(db,
                          "INSERT OR REPLACE INTO envelope_bucket(width, start, records, doubt, extent) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const Statement* statement :
         {&findSame, &insert, &findOrigin, &insertOrigin, &readBucket, &writeBucket}) {
        if (!statement->Prepared()) return Result::Failure(SqliteMessage(db, file_, doing));
    }

    Transaction transaction(db);
    if (!Execute(db, "BEGIN IMMEDIATE")) return Result::Failure(SqliteMessage(db, file_, doing));

    AddCounts counts;
    std::unordered_map<std::string_view, std::int64_t> origins;
    std::map<std::pair<std::int64_t, std::int64_t>, Bucket> buckets;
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

        bool duplicate = false;
        findSame.Reset();
        findSame.Bind(1, key);
        findSame.Bind(2, time - DuplicateWindowSeconds);
        findSame.Bind(3, time + DuplicateWindowSeconds);
        for (int code = findSame.Step(); !duplicate; code = findSame.Step()) {
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) return fail();
            candidate = NormaliseLine(findSame.Text(0));
            duplicate = Body(candidate) == body;
        }
        if (duplicate) {
            ++counts.AlreadyArchived;
            continue;
        }

        auto origin = origins.find(record.Origin);
        if (origin == origins.end()) {
            findOrigin.Reset();
            findOrigin.Bind(1, record.Origin);
            std::int64_t id = 0;
            const int code = findOrigin.Step();
            if (code == SQLITE_ROW) {
                id = findOrigin.Int(0);
            } else if (code == SQLITE_DONE) {
                insertOrigin.Reset();
                insertOrigin.Bind(1, record.Origin);
                if (insertOrigin.Step() != SQLITE_DONE) return fail();
                id = sqlite3_last_insert_rowid(db);
            } else {
                return fail();
            }
            origin = origins.emplace(record.Origin, id).first;
        }

        const ChannelValues values = DecodeChannelValues(normalised);
        const std::uint32_t doubt = DoubtMask(normalised);
        insert.Reset();
        insert.Bind(1, time);
        insert.Bind(2, key);
        insert.Bind(3, static_cast<std::int64_t>(source));
        insert.Bind(4, origin->second);
        insert.Bind(5, static_cast<std::int64_t>(doubt));
        insert.Bind(6, record.Line);
        insert.BindBlob(7, values.data(), ValuesBytes);
        if (insert.Step() != SQLITE_DONE) return fail();
        // Same time and key: the same record (keys of different bodies
        // colliding at the same second is not a practical case).
        if (sqlite3_changes(db) == 0) {
            ++counts.AlreadyArchived;
            continue;
        }
        ++counts.Added;
        for (const std::int64_t width : BucketWidths) {
            buckets[{width, FloorDiv(time, width) * width}].Take(values, doubt);
        }
    }

    for (auto& [where, bucket] : buckets) {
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
    }

    if (!Execute(db, "COMMIT")) return fail();
    return counts;
}

ArchiveResult<RecordCursor> Archive::Records(const TimeRange& range) const {
    using Result = ArchiveResult<RecordCursor>;
    std::vector<std::string> origins;
    Statement names(db_.get(), "SELECT id, name FROM origin");
    if (!names.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
    for (int code = names.Step(); code != SQLITE_DONE; code = names.Step()) {
        if (code != SQLITE_ROW) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
        const auto id = static_cast<std::size_t>(names.Int(0));
        if (id >= origins.size()) origins.resize(id + 1);
        origins[id] = names.Text(1);
    }
    Statement rows(db_.get(),
                   "SELECT time, time_source, origin, doubt, raw_line, vals FROM record "
                   "WHERE time BETWEEN ?1 AND ?2 ORDER BY time, body_key");
    if (!rows.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading"));
    const auto [since, until] = Bounds(range);
    rows.Bind(1, since);
    rows.Bind(2, until);
    return RecordCursor(db_, rows.Release(), std::move(origins));
}

ArchiveResult<std::uint64_t> Archive::Count(const TimeRange& range) const {
    Statement count(db_.get(), "SELECT count(*) FROM record WHERE time BETWEEN ?1 AND ?2");
    const auto [since, until] = Bounds(range);
    if (count.Prepared()) {
        count.Bind(1, since);
        count.Bind(2, until);
        if (count.Step() == SQLITE_ROW) return static_cast<std::uint64_t>(count.Int(0));
    }
    return ArchiveResult<std::uint64_t>::Failure(SqliteMessage(db_.get(), file_, "counting records"));
}

ArchiveResult<std::vector<Pass>> Archive::Passes(const TimeRange& range, std::int64_t maxGapSeconds) const {
    using Result = ArchiveResult<std::vector<Pass>>;
    Statement rows(db_.get(),
                   "SELECT record.time, origin.name FROM record JOIN origin ON origin.id = record.origin "
                   "WHERE record.time BETWEEN ?1 AND ?2 ORDER BY record.time, record.body_key");
    if (!rows.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
    const auto [since, until] = Bounds(range);
    rows.Bind(1, since);
    rows.Bind(2, until);
    std::vector<Pass> passes;
    for (int code = rows.Step(); code != SQLITE_DONE; code = rows.Step()) {
        if (code != SQLITE_ROW) return Result::Failure(SqliteMessage(db_.get(), file_, "reading passes"));
        const std::int64_t time = rows.Int(0);
        if (passes.empty() || time - passes.back().End > maxGapSeconds) passes.push_back({time, time, 0, {}});
        Pass& pass = passes.back();
        pass.End = time;
        ++pass.Records;
        const std::string_view origin = rows.Text(1);
        if (std::find(pass.Origins.begin(), pass.Origins.end(), origin) == pass.Origins.end()) {
            pass.Origins.emplace_back(origin);
        }
    }
    return passes;
}

ArchiveResult<std::vector<EnvelopeColumn>> Archive::Envelope(int channel, std::int64_t t0, std::int64_t t1,
                                                             int columns) const {
    using Result = ArchiveResult<std::vector<EnvelopeColumn>>;
    if (channel < 0 || channel >= ChannelCount) {
        return Result::Failure("channel " + std::to_string(channel) + " does not exist (0 to 29)");
    }
    if (columns <= 0 || t1 < t0) return Result::Failure("the chart's time range or column count is empty");

    std::vector<EnvelopeColumn> envelope(static_cast<std::size_t>(columns));
    const double span = static_cast<double>(t1 - t0) + 1.0;
    const auto take = [&](std::int64_t time, double low, double high, bool doubtful) {
        auto column = static_cast<std::int64_t>(static_cast<double>(time - t0) * columns / span);
        column = std::clamp<std::int64_t>(column, 0, columns - 1);
        EnvelopeColumn& cell = envelope[static_cast<std::size_t>(column)];
        cell.Min = cell.HasData ? std::min(cell.Min, low) : low;
        cell.Max = cell.HasData ? std::max(cell.Max, high) : high;
        cell.HasData = true;
        cell.Doubtful = cell.Doubtful || doubtful;
    };
    const std::uint32_t bit = 1U << channel;
    const auto offset = static_cast<std::size_t>(channel) * sizeof(double);

    Statement raw(db_.get(), "SELECT time, doubt, vals FROM record WHERE time BETWEEN ?1 AND ?2");
    if (!raw.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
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
            take(raw.Int(0), value, value, (static_cast<std::uint32_t>(raw.Int(1)) & bit) != 0);
        }
        return true;
    };

    const double columnWidth = span / columns;
    std::int64_t width = 0;
    for (const std::int64_t candidate : BucketWidths) {
        if (static_cast<double>(candidate) <= columnWidth) width = candidate;
    }
    const std::int64_t firstWhole = width ? FloorDiv(t0 + width - 1, width) * width : 0;
    const std::int64_t lastWholeEnd = width ? FloorDiv(t1 + 1, width) * width - 1 : 0;
    if (width == 0 || firstWhole > lastWholeEnd) {
        if (!readRecords(t0, t1))
            return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
        return envelope;
    }

    Statement buckets(db_.get(),
                      "SELECT start, doubt, extent FROM envelope_bucket "
                      "WHERE width = ?1 AND start BETWEEN ?2 AND ?3");
    if (!buckets.Prepared()) return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
    buckets.Bind(1, width);
    buckets.Bind(2, firstWhole);
    buckets.Bind(3, lastWholeEnd - width + 1);
    for (int code = buckets.Step(); code != SQLITE_DONE; code = buckets.Step()) {
        if (code != SQLITE_ROW)
            return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
        const auto extent = buckets.Blob(2);
        if (extent.size() != sizeof(Extent)) continue;
        double low = 0;
        double high = 0;
        std::memcpy(&low, extent.data() + offset, sizeof low);
        std::memcpy(&high, extent.data() + ValuesBytes + offset, sizeof high);
        take(buckets.Int(0) + width / 2, low, high, (static_cast<std::uint32_t>(buckets.Int(1)) & bit) != 0);
    }
    if (!readRecords(t0, firstWhole - 1) || !readRecords(lastWholeEnd + 1, t1)) {
        return Result::Failure(SqliteMessage(db_.get(), file_, "reading the history"));
    }
    return envelope;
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
